#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/testutil.h"
#include "foundation/voxels/dicomfixtures.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/imagefixtures.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"

using DICOMFixtures::Floats;
using DICOMFixtures::FromHex;
using ImageFixtures::MatchesReference;
using ImageFixtures::Packed;
using ImageFixtures::ReadPlane;

namespace
{
class DICOMTest : public DICOMFixtures::Test
{
protected:
    static void SetUpTestSuite()
    {
        DICOMFixtures::Test::SetUpTestSuite();
        DICOMReader::RegisterDecoderCodecs();
    }

    // A copy of a fixture with bytes replaced at an offset, or cut at a length.
    std::string Patched(const std::string& name, const std::string& out, size_t at, const std::string& bytes)
    {
        std::vector<unsigned char> data = TestUtil::ReadBytes(P(name));
        EXPECT_LE(at + bytes.size(), data.size());
        std::memcpy(data.data() + at, bytes.data(), bytes.size());
        TestUtil::WriteBytes(*s_dir / out, data.data(), data.size());
        return P(out);
    }
    static size_t Find(const std::string& name, const std::string& pattern, size_t from = 0)
    {
        const std::vector<unsigned char> data = TestUtil::ReadBytes(P(name));
        const std::string text(data.begin(), data.end());
        const size_t at = text.find(pattern, from);
        EXPECT_NE(at, std::string::npos) << "no such bytes in " << name;
        return at;
    }

    static bool Parse(const std::string& file, std::string* reason = nullptr)
    {
        DICOMFileInfo info(file);
        return DICOMReader::ParseFile(file, info, reason);
    }
};

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}
} // namespace

// Every header field and the pixel-data offset equal what pydicom reads from the same files,
// in every encoding the walker handles.
TEST_F(DICOMTest, HeaderFieldsEqualPydicom)
{
    for (const char* name : {"ex16.dcm", "im16.dcm", "im16g.dcm", "be16.dcm", "ex16defined.dcm", "nopre.dcm",
                             "odd8.dcm", "bare.dcm", "jpeg50.dcm", "jpeg70.dcm", "j2k.dcm", "jls.dcm",
                             "s_frames40/multi.dcm", "s_rgb1/rgb.dcm", "s_j2k12/a.dcm"})
    {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> e = Fields(std::string(name) + ".hdr");
        ASSERT_FALSE(e.empty());
        DICOMReader reader;
        DICOMFileInfo info(P(name));
        ASSERT_TRUE(reader.GetDICOMFileInfo(P(name), info));
        EXPECT_EQ(info.m_strFileName, P(name));
        EXPECT_EQ(info.m_ivSize, glm::ivec3(std::stoi(e["columns"]), std::stoi(e["rows"]), std::stoi(e["frames"])));
        EXPECT_EQ(info.m_iComponentCount, std::stoi(e["samples"]));
        EXPECT_EQ(info.m_iAllocated, std::stoi(e["allocated"]));
        EXPECT_EQ(info.m_iStored, std::stoi(e["stored"]));
        EXPECT_EQ(info.m_iPlanarConfig, std::stoi(e["planar"]));
        EXPECT_EQ(info.m_bSigned, e["signed"] == "1");
        EXPECT_EQ(info.m_iSeries, std::stoi(e["series"]));
        EXPECT_EQ(info.m_hasImageIndex, e["hasindex"] == "1");
        EXPECT_EQ(info.m_iImageIndex, std::stoi(e["index"]));
        const std::vector<float> position = Floats(e["position"]), aspect = Floats(e["aspect"]);
        ASSERT_EQ(position.size(), 3u);
        ASSERT_EQ(aspect.size(), 3u);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(info.m_fvPatientPosition[i], position[size_t(i)]) << i;
            EXPECT_FLOAT_EQ(info.m_fvfAspect[i], aspect[size_t(i)]) << i;
        }
        EXPECT_FLOAT_EQ(info.m_fSliceLocation, std::stof(e["slicelocation"]));
        EXPECT_FLOAT_EQ(info.m_fWindowWidth, std::stof(e["windowwidth"]));
        EXPECT_FLOAT_EQ(info.m_fWindowCenter, std::stof(e["windowcenter"]));
        EXPECT_FLOAT_EQ(info.m_fBias, std::stof(e["bias"]));
        EXPECT_FLOAT_EQ(info.m_fScale, std::stof(e["scale"]));
        EXPECT_EQ(info.m_strModality, FromHex(e["modality"]));
        EXPECT_EQ(info.m_strDesc, FromHex(e["desc"]));
        EXPECT_EQ(info.m_strAcquDate, FromHex(e["date"]));
        EXPECT_EQ(info.m_strAcquTime, FromHex(e["time"]));
        EXPECT_EQ(info.m_bIsBigEndian, e["bigendian"] == "1");
        EXPECT_EQ(info.m_bIsJPEGEncoded, e["jpeg"] == "1");
        EXPECT_EQ(info.m_isJ2K, e["j2k"] == "1");
        EXPECT_EQ(info.GetOffsetToData(), std::stoull(e["offset"]));
        EXPECT_EQ(info.GetDataSize(), std::stoull(e["datasize"]));
        EXPECT_EQ(info.m_strTransferSyntax, e["syntax"] == "-" ? std::string() : e["syntax"]);
    }
}

TEST_F(DICOMTest, HeaderDetails)
{
    // The Window Center inside the nested sequences of ex16 is not taken (checked above: 40);
    // a missing Slice Thickness leaves 1; a file without Instance Number has none.
    DICOMFileInfo bare(P("bare.dcm"));
    ASSERT_TRUE(DICOMReader::ParseFile(P("bare.dcm"), bare));
    // Pixel Spacing "0.5\\0.25": 0.5 between rows (y), 0.25 between columns (x).
    EXPECT_EQ(bare.m_fvfAspect, glm::vec3(0.25f, 0.5f, 1.0f));
    EXPECT_FALSE(bare.m_hasImageIndex);
    EXPECT_EQ(bare.m_iImageIndex, 0);

    // SetOffsetToData recomputes the size; GetData reads it; GetJ2kData starts at the marker.
    DICOMFileInfo ex;
    ASSERT_TRUE(DICOMReader::ParseFile(P("ex16.dcm"), ex));
    const uint64_t offset = ex.GetOffsetToData();
    ex.m_iDataSize = 0;
    ex.SetOffsetToData(offset);
    EXPECT_EQ(ex.GetDataSize(), 64u * 48u * 2u);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ex.GetData(data));
    const std::vector<unsigned char> file = TestUtil::ReadBytes(P("ex16.dcm"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + std::ptrdiff_t(offset)));
    ex.SetOffsetToData(file.size() - 10);
    EXPECT_FALSE(ex.GetData(data)) << "a short read is a failure";

    // A Pixel Data length that does not match the geometry: the search finds no better header
    // and takes the last bytes of the file.
    const uint32_t shorter = 64 * 48 * 2 - 2;
    const std::string searched = Patched("ex16.dcm", "searched.dcm", size_t(offset) - 4,
                                         std::string(reinterpret_cast<const char*>(&shorter), 4));
    DICOMFileInfo search(searched);
    ASSERT_TRUE(DICOMReader::ParseFile(searched, search));
    EXPECT_EQ(search.GetOffsetToData(), file.size() - 64 * 48 * 2);

    DICOMFileInfo j2k;
    ASSERT_TRUE(DICOMReader::ParseFile(P("j2k.dcm"), j2k));
    ASSERT_TRUE(j2k.GetJ2kData(data));
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0x4F);

    // The reader takes pixel spacing and slice thickness from the files it parses.
    DICOMReader reader;
    DICOMFileInfo info;
    ASSERT_TRUE(reader.GetDICOMFileInfo(P("ex16.dcm"), info));
    reader.OpenFiles({P("ex16.dcm")});
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 2.0f)) << "one file: the slice thickness as z";
}

// Damaged and foreign files are refused with the reason, never read past their end.
TEST_F(DICOMTest, DamagedFilesAreRefusedWithTheReason)
{
    struct Case
    {
        const char* what;
        std::string file;
        std::string reason;
    };
    const size_t uid = Find("ex16.dcm", "1.2.840.10008.1.2.1");
    const size_t modality = Find("im16.dcm", Bytes({0x08, 0x00, 0x60, 0x00}));
    const size_t nopreModality = Find("nopre.dcm", Bytes({0x08, 0x00, 0x60, 0x00}));
    const size_t firstElement = Find("ex16.dcm", Bytes({0x08, 0x00, 0x16, 0x00}) + "UI");
    const std::vector<Case> cases = {
        {"an unlisted transfer syntax (RLE)", P("rle.dcm"),
         "the transfer syntax RLE Lossless (1.2.840.10008.1.2.5) is not supported"},
        {"a syntax padded with a space", Patched("ex16.dcm", "space.dcm", uid + 19, " "), "is not supported"},
        {"a meta group length of 2 bytes", Patched("ex16.dcm", "meta2.dcm", 132 + 6, Bytes({2})),
         "the meta group length (0002,0000) is 2 bytes long instead of 4"},
        {"no DICM and another first group", Patched("nopre.dcm", "group10.dcm", 0, Bytes({0x10, 0x00})),
         "does not start with a group-0008 element"},
        {"a length past the end", Patched("im16.dcm", "pastend.dcm", modality + 4, Bytes({0xF0, 0xFF, 0x00, 0x00})),
         "runs past the end of the file"},
        {"an undefined length on a plain element",
         Patched("nopre.dcm", "undefined.dcm", nopreModality + 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF})),
         "runs past the end of the file"},
        {"a huge value length", Patched("im16.dcm", "huge.dcm", modality + 4, Bytes({0x00, 0x00, 0x00, 0x7F})),
         "bytes long; at most 65536 are read"},
        // pydicom reads this one by guessing: "Expected explicit VR, but found implicit VR".
        {"implicit VR under an explicit VR syntax", P("vrmismatch.dcm"),
         "the file's encoding does not match its transfer syntax: its data set is written in implicit VR (its first "
         "element (0008,0016), at byte " +
             std::to_string(Find("vrmismatch.dcm", Bytes({0x08, 0x00, 0x16, 0x00, 0x1A, 0x00, 0x00, 0x00}))) +
             ", has the bytes 1A 00 where its value representation belongs), but its transfer syntax Explicit VR "
             "Little Endian (1.2.840.10008.1.2.1) calls for explicit VR"},
        {"no representation, and no implicit length either",
         Patched("ex16.dcm", "novr.dcm", firstElement + 4, Bytes({0xFF, 0xFE})),
         "the file's encoding does not match its transfer syntax: its data set is not in explicit VR (its first "
         "element (0008,0016), at byte "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_FALSE(Parse(c.file, &reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }

    // Cut anywhere, the file is refused: every byte through the pixel data header, then in
    // steps through the pixel data.
    const std::vector<unsigned char> whole = TestUtil::ReadBytes(P("im16.dcm"));
    DICOMFileInfo info;
    ASSERT_TRUE(DICOMReader::ParseFile(P("im16.dcm"), info));
    const std::filesystem::path cut = *s_dir / "cut.dcm";
    for (size_t length = 0; length < whole.size(); length += length < info.GetOffsetToData() + 8 ? 1 : 61)
    {
        TestUtil::WriteBytes(cut, whole.data(), length);
        EXPECT_FALSE(Parse(cut.string())) << "cut at " << length;
    }
}

TEST_F(DICOMTest, DeeplyNestedSequencesAreRefusedAndClosedOnesSkipped)
{
    // Implicit VR without preamble: Modality, then nested sequences of undefined length.
    auto element = [](uint16_t group, uint16_t number, const std::string& value)
    {
        std::string out = Bytes({group & 0xFF, group >> 8, number & 0xFF, number >> 8});
        const uint32_t length = uint32_t(value.size());
        out += std::string(reinterpret_cast<const char*>(&length), 4);
        return out + value;
    };
    const std::string open = Bytes({0x08, 0x00, 0x40, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}) +  // SQ, undefined
                             Bytes({0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF});    // item, undefined
    const std::string close = Bytes({0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0}) +               // item end
                              Bytes({0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});                // sequence end
    auto build = [&](int depth, bool closed)
    {
        std::string file = element(0x0008, 0x0060, "CT");
        for (int i = 0; i < depth; ++i)
            file += open + element(0x0028, 0x1050, "99");
        for (int i = 0; closed && i < depth; ++i)
            file += close;
        const uint16_t two = 2, one = 1, sixteen = 16;
        file += element(0x0028, 0x0010, std::string(reinterpret_cast<const char*>(&two), 2));
        file += element(0x0028, 0x0011, std::string(reinterpret_cast<const char*>(&two), 2));
        file += element(0x0028, 0x0002, std::string(reinterpret_cast<const char*>(&one), 2));
        file += element(0x0028, 0x0100, std::string(reinterpret_cast<const char*>(&sixteen), 2));
        file += element(0x7FE0, 0x0010, std::string(8, '\x01'));
        return file;
    };
    const std::filesystem::path file = *s_dir / "nested.dcm";
    const std::string closed = build(10, true);
    TestUtil::WriteBytes(file, closed.data(), closed.size());
    DICOMFileInfo info;
    std::string reason;
    ASSERT_TRUE(DICOMReader::ParseFile(file.string(), info, &reason)) << reason;
    EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 2, 1));
    EXPECT_EQ(info.m_fWindowCenter, 0.0f) << "values inside sequences are not taken";
    EXPECT_EQ(info.GetOffsetToData(), closed.size() - 8);

    const std::string deep = build(100, false);
    TestUtil::WriteBytes(file, deep.data(), deep.size());
    EXPECT_FALSE(DICOMReader::ParseFile(file.string(), info, &reason));
    EXPECT_NE(reason.find("sequences nested deeper than 64 levels"), std::string::npos) << reason;
}

// Every series reads plane by plane equal to pydicom's pixel_array after the reader's order,
// series offset and narrowing, with the size, type and voxel size pydicom's values give.
TEST_F(DICOMTest, SeriesPlanesEqualPydicom)
{
    for (const char* series :
         {"s_order", "s_dup", "s_noindex", "s_signed", "s_be", "s_12", "s_rgb0", "s_rgb1", "s_frames40", "s_jpeg50",
          "s_jpeg70", "s_j2k", "s_j2k12", "s_j2ksigned", "s_nonsquare", "s_jpegmulti", "s_jpegfrag", "s_jpegnobot",
          "s_badspacing", "s_ybr0", "s_ybr1", "s_ybrim", "s_ybrbe", "s_ybrj2k", "s_j2kpixrep"})
    {
        SCOPED_TRACE(series);
        std::map<std::string, std::string> info = Fields(std::string(series) + ".info");
        TestUtil::LogCapture log;
        DataProvider source = OpenDICOMs(Files(series));
        ASSERT_TRUE(source.Valid());
        EXPECT_EQ(source.GetSize().z, std::stoi(info["depth"])) << log.Text();
        EXPECT_EQ(source.GetDataType(), info["type"] == "u8" ? ProjectIO::UINT8 : ProjectIO::UINT16);
        EXPECT_EQ(int(source.GetChannelsCount()), std::stoi(info["channels"]));
        EXPECT_EQ(source.GetFrameCount(), 1);
        EXPECT_FALSE(source.HasSupportOfArbitraryReads());
        const std::vector<float> voxel = Floats(info["voxel"]);
        ASSERT_EQ(voxel.size(), 3u);
        EXPECT_EQ(source.GetVoxelDimensions(), glm::vec3(voxel[0], voxel[1], voxel[2]));
        EXPECT_TRUE(MatchesReference(source, *s_dir / (std::string(series) + ".ref"))) << log.Text();
    }
}

TEST_F(DICOMTest, OrderOffsetsAndFrames)
{
    // Ten files given shuffled come back in instance order; slice locations 10 and 12.5 give
    // a slice distance of 2.5 (the shuffled input is checked against the ref above).
    auto order = std::dynamic_pointer_cast<DICOMReader>(OpenDICOMs(Files("s_order")).GetReader());
    ASSERT_TRUE(order);
    ASSERT_EQ(order->GetFiles().size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(std::filesystem::path(order->GetFiles()[i]).filename(), "img0" + std::to_string(9 - i) + ".dcm");

    // Two files with the same instance number: the later one in the list stays, with a log line.
    TestUtil::LogCapture log;
    auto dup = std::dynamic_pointer_cast<DICOMReader>(OpenDICOMs(Files("s_dup")).GetReader());
    EXPECT_EQ(dup->GetSize().z, 2);
    EXPECT_EQ(std::filesystem::path(dup->GetFiles()[1]).filename(), "d2.dcm");
    EXPECT_TRUE(log.Contains("has the same instance number (2) as a later file")) << log.Text();

    // One offset for the whole signed series: plane 0's own minimum is -10, the series' -1024.
    auto signedSeries = std::dynamic_pointer_cast<DICOMReader>(OpenDICOMs(Files("s_signed")).GetReader());
    EXPECT_EQ(signedSeries->GetSeriesOffset(), 1024);

    // 40 frames of one file: plane 17 is bytes 17 x L/40 to 18 x L/40 of the pixel data.
    DataProvider frames = OpenDICOMs(Files("s_frames40"));
    DICOMFileInfo multi;
    ASSERT_TRUE(DICOMReader::ParseFile(P("s_frames40/multi.dcm"), multi));
    std::vector<uint8_t> all;
    ASSERT_TRUE(multi.GetData(all));
    const size_t part = all.size() / 40;
    EXPECT_EQ(Packed(ReadPlane(frames, 17)),
              std::vector<uint8_t>(all.begin() + std::ptrdiff_t(17 * part), all.begin() + std::ptrdiff_t(18 * part)));
}

TEST_F(DICOMTest, WholePlanesOnly)
{
    DataProvider source = OpenDICOMs(Files("s_order"));
    const glm::ivec3 size = source.GetSize();
    EXPECT_TRUE(source.ReadBlock(glm::ivec3(0, 0, 5), glm::ivec3(size.x, size.y, 1), 0).Valid());
    TestUtil::LogCapture log;
    EXPECT_FALSE(source.ReadBlock(glm::ivec3(0, 0, 5), glm::ivec3(size.x - 1, size.y, 1), 0).Valid());
    EXPECT_TRUE(log.Contains("Reading arbitrary block from dicom not supported")) << log.Text();
    EXPECT_TRUE(log.Contains("foundation/voxels/dicomreader")) << log.Text();
    log.Clear();
    EXPECT_FALSE(source.ReadBlock(glm::ivec3(0, 0, 10), glm::ivec3(size.x, size.y, 1), 0).Valid());
    EXPECT_TRUE(log.Contains("Plane 10 is outside the DICOM series of 10 planes")) << log.Text();
}

// Syntaxes that cannot be decoded are refused when the series is opened, with the reason.
TEST_F(DICOMTest, UndecodableSeriesAreRefusedAtOpen)
{
    struct Case
    {
        const char* series;
        const char* message;
    };
    for (const Case& c : {Case{"s_jls", "is compressed with JPEG-LS Lossless (1.2.840.10008.1.2.4.80)"},
                          Case{"s_rle", "the transfer syntax RLE Lossless (1.2.840.10008.1.2.5) is not supported"}})
    {
        SCOPED_TRACE(c.series);
        TestUtil::LogCapture log;
        DataProvider source = OpenDICOMs(Files(c.series));
        ASSERT_TRUE(source.Valid());
        EXPECT_EQ(source.GetSize(), glm::ivec3(0));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
    {
        TestUtil::LogCapture log;
        EXPECT_EQ(OpenDICOMs({}).GetSize(), glm::ivec3(0));
        EXPECT_EQ(OpenDICOMs({P("missing.dcm")}).GetSize(), glm::ivec3(0));
        EXPECT_TRUE(log.Contains("cannot open the file")) << log.Text();
    }

    // A reader that meets a JPEG frame registers the decoders itself when nobody has.
    DICOMReader::CleanupDecoderCodecs();
    DICOMReader::CleanupDecoderCodecs();
    EXPECT_EQ(OpenDICOMs(Files("s_jpeg50")).GetSize(), glm::ivec3(64, 48, 1));
    DICOMReader::RegisterDecoderCodecs();
    DICOMReader::RegisterDecoderCodecs();
    EXPECT_EQ(OpenDICOMs(Files("s_jpeg50")).GetSize(), glm::ivec3(64, 48, 1));
}

// A code stream the decoder rejects gives an empty plane and a report; nothing is thrown.
TEST_F(DICOMTest, ADamagedCodeStreamGivesAnEmptyPlane)
{
    const std::vector<std::string> files = Files("s_j2ksigned");
    ASSERT_EQ(files.size(), 2u);
    const std::string second = "s_j2ksigned/s1.dcm";
    const size_t soc = Find(second, Bytes({0xFF, 0x4F, 0xFF, 0x51}));
    const std::string damaged = Patched(second, "s_j2ksigned/bad.dcm", soc + 2, Bytes({0x00, 0x00}));
    TestUtil::LogCapture log;
    DataProvider source = OpenDICOMs({files[0], damaged});
    ASSERT_EQ(source.GetSize().z, 2);
    EXPECT_TRUE(ReadPlane(source, 0).Valid());
    Raster plane;
    EXPECT_NO_THROW(plane = ReadPlane(source, 1));
    EXPECT_FALSE(plane.Valid());
    EXPECT_TRUE(log.Contains("JPEG 2000 decoding failed")) << log.Text();
}

// Pixel Spacing "0.5\\0.8" is 0.5 between rows and 0.8 between columns: the reader's voxel is
// 0.8 wide (x) and 0.5 high (y), as GDCM's gdcminfo reads the file and as pydicom's PixelSpacing
// (rows first) says.
TEST_F(DICOMTest, NonSquarePixelsAreReadInTheDICOMOrder)
{
    std::map<std::string, std::string> read = Fields("s_nonsquare.spacing");
    const std::vector<float> pydicom = Floats(read["pydicom"]), gdcm = Floats(read["gdcminfo"]);
    ASSERT_EQ(pydicom.size(), 2u);
    ASSERT_GE(gdcm.size(), 2u);
    DataProvider source = OpenDICOMs(Files("s_nonsquare"));
    const glm::vec3 voxel = source.GetVoxelDimensions();
    EXPECT_EQ(voxel, glm::vec3(0.8f, 0.5f, 1.25f));
    EXPECT_FLOAT_EQ(voxel.x, gdcm[0]);
    EXPECT_FLOAT_EQ(voxel.y, gdcm[1]);
    EXPECT_FLOAT_EQ(voxel.x, pydicom[1]);
    EXPECT_FLOAT_EQ(voxel.y, pydicom[0]);
    EXPECT_EQ(source.GetVoxelUnit(), "mm");
    DICOMFileInfo info;
    ASSERT_TRUE(DICOMReader::ParseFile(P("s_nonsquare/ns0.dcm"), info));
    EXPECT_EQ(info.m_fvfAspect, glm::vec3(0.8f, 0.5f, 2.0f));
}

// Files that claim more than they hold, or disagree with themselves, are refused with the
// reason before anything is allocated or decoded by their numbers.
TEST_F(DICOMTest, HostileFilesAreRefusedWithTheReason)
{
    struct Case
    {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        // Rows and Columns as 32-bit values whose plane byte count wraps to the bytes held.
        {"hostile/wrap-planar1.dcm", "Rows (0028,0010) is 1431724848; at most 65535 are possible"},
        {"hostile/wrap-planar0.dcm", "Rows (0028,0010) is 1431724848; at most 65535 are possible"},
        {"hostile/rows-ul.dcm", "Rows (0028,0010) is 70000; at most 65535 are possible"},
        {"hostile/frames-overflow.dcm", "is too large"},
        {"hostile/short.dcm", "holds 100 bytes where the image needs 512, and the file's last 512 bytes would "
                              "begin before it"},
        {"hostile/ybr.dcm", "uncompressed YBR_FULL_422 pixel data (colour with subsampled chroma) are not "
                            "supported"},
        {"hostile/jpeg-sof.dcm", "the JPEG frame header describes 65535 x 65535 pixels of 1 components; the file "
                                 "says 64 x 48 of 1"},
        {"hostile/jpeg-corrupt.dcm", "the JPEG decoder reports damaged data"},
        {"hostile/j2k-components.dcm", "the code stream holds 3 components; the image has 1 samples per pixel"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestUtil::LogCapture log;
        DICOMReader reader;
        EXPECT_FALSE(reader.OpenFiles({P(c.file)}));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_NE(reader.GetOpenError().find(c.reason), std::string::npos) << reader.GetOpenError();
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
    }
}

// YCbCr samples of 16 bits become RGB as DCMTK's dcm2pnm renders them (DCMTK rounds its
// coefficients, so within 8 of 65535); the 8-bit cases equal pydicom (SeriesPlanesEqualPydicom).
TEST_F(DICOMTest, SixteenBitYCbCrBecomesRGB)
{
    DataProvider source = OpenDICOMs(Files("s_ybr16"));
    ASSERT_EQ(source.GetSize(), glm::ivec3(14, 12, 1));
    ASSERT_EQ(int(source.GetChannelsCount()), 3);
    const std::vector<uint8_t> plane = Packed(ReadPlane(source, 0));
    ASSERT_EQ(plane.size(), 14u * 12u * 3u * 2u);
    std::ifstream ppm(P("s_ybr16.ppm"));
    std::string magic;
    int width = 0, height = 0, top = 0;
    ppm >> magic >> width >> height >> top;
    ASSERT_EQ(magic, "P3");
    ASSERT_EQ(glm::ivec3(width, height, top), glm::ivec3(14, 12, 65535));
    const uint16_t* rgb = reinterpret_cast<const uint16_t*>(plane.data());
    int worst = 0;
    for (size_t i = 0; i < 14u * 12u * 3u; ++i)
    {
        int expected = -1;
        ppm >> expected;
        worst = std::max(worst, std::abs(int(rgb[i]) - expected));
    }
    EXPECT_LE(worst, 8);
    // Y 0 with neutral chroma is black, Y 65535 white.
    EXPECT_EQ(std::vector<uint16_t>(rgb, rgb + 6), (std::vector<uint16_t>{0, 0, 0, 65535, 65535, 65535}));
}

// A JPEG 2000 code stream that says unsigned under a Pixel Representation of 1 is read as signed,
// as pydicom reads it (SeriesPlanesEqualPydicom: 8191 is -1); the disagreement is logged once for
// the series, though both files and both reads of each have it.
TEST_F(DICOMTest, AJPEG2000SignAgainstThePixelRepresentationIsTheFiles)
{
    TestUtil::LogCapture log;
    DataProvider source = OpenDICOMs(Files("s_j2kpixrep"));
    EXPECT_EQ(source.GetValueMapping(), "signed samples shifted by +4096 (the series minimum -4096 became 0)");
    for (int z = 0; z < 2; ++z)
        EXPECT_TRUE(ReadPlane(source, z).Valid());
    EXPECT_EQ(log.Count("its JPEG 2000 code stream says its samples are unsigned, its Pixel Representation "
                        "(0028,0103) is 1 (signed); the samples are read as signed"),
              1u)
        << log.Text();
}

// Which voxel sizes the files give; the others are 1.
TEST_F(DICOMTest, GivenVoxelSizes)
{
    struct Case
    {
        std::vector<std::string> files;
        glm::bvec3 given;
    };
    const Case cases[] = {
        {Files("s_order"), glm::bvec3(true)},                    // spacing, slice distance
        {{P("bare.dcm")}, glm::bvec3(true, true, false)},        // spacing only
        {Files("s_frames40"), glm::bvec3(false, false, true)},   // thickness only
        {Files("s_noindex"), glm::bvec3(false, false, true)},    // thickness, no slice locations
        {Files("s_signed"), glm::bvec3(false)},                  // nothing
        {Files("s_badspacing"), glm::bvec3(false)},              // no usable size
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.files[0]);
        DICOMReader reader;
        ASSERT_TRUE(reader.OpenFiles(c.files));
        EXPECT_EQ(reader.GetGivenVoxelSizes(), c.given);
    }
}

// Sizes that are no lengths (not a number, negative, zero) become 1, each with a warning.
TEST_F(DICOMTest, UnusableVoxelSizesBecomeOne)
{
    TestUtil::LogCapture log;
    DataProvider source = OpenDICOMs(Files("s_badspacing"));
    EXPECT_EQ(source.GetVoxelDimensions(), glm::vec3(1.0f));
    for (const char* text : {"pixel spacing x (between columns) of -0.5 is not a usable size; 1 is used instead",
                             "pixel spacing y (between rows) of nan is not a usable size",
                             "slice distance of 0 is not a usable size"})
        EXPECT_TRUE(log.Contains(text)) << text << "\n" << log.Text();
}

// A series whose values were shifted or narrowed says so, with the offset or window; the
// conversion keeps that in the project, with the unit of the voxel size.
TEST_F(DICOMTest, ShiftedAndNarrowedValuesAreTold)
{
    struct Case
    {
        const char* series;
        const char* mapping;
    };
    const Case cases[] = {
        {"s_signed", "signed samples shifted by +1024 (the series minimum -1024 became 0)"},
        {"s_12", "12-bit samples narrowed to 8 bits (window 0 to 4095, each value x 0.062271 and truncated: 4095 "
                 "became 254)"},
        {"s_j2k12", "12-bit samples narrowed to 8 bits (window 0 to 4095, each value x 255/4095 and truncated: 4095 "
                    "became 255)"},
        {"s_j2ksigned", "signed samples shifted by +1000 (the series minimum -1000 became 0)"},
        {"s_order", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.series);
        TestUtil::LogCapture log;
        DataProvider source = OpenDICOMs(Files(c.series));
        EXPECT_EQ(source.GetValueMapping(), c.mapping);
        if (*c.mapping)
        {
            EXPECT_TRUE(log.Contains(c.mapping)) << log.Text();
        }
    }

    TestUtil::TempDir dir;
    ProjectIO::Project project = ProjectIO::CreateProject(dir.Str(), "signed");
    ConversionDriver driver;
    driver.SetInput(OpenDICOMs(Files("s_signed")));
    driver.SetOutput(project);
    driver.Start();
    EXPECT_EQ(project.GetValueMapping(), cases[0].mapping);
    EXPECT_EQ(project.GetVoxelUnit(), "mm");
}

// Planes read from several threads at once, in any order, or one after another (with the
// following planes decoded ahead on the workers) are the same planes; a reader dropped while
// planes are decoded ahead leaves nothing behind.
TEST_F(DICOMTest, PlanesReadInParallelAndAheadAreTheSame)
{
    for (const char* series : {"s_order", "s_j2ksigned", "s_jpegmulti"})
    {
        SCOPED_TRACE(series);
        DataProvider source = OpenDICOMs(Files(series));
        const int depth = source.GetSize().z;
        std::vector<std::vector<uint8_t>> sequential(static_cast<size_t>(depth)), parallel(static_cast<size_t>(depth));
        for (int z = 0; z < depth; ++z)
            sequential[size_t(z)] = Packed(ReadPlane(source, z));
        std::vector<std::thread> threads;
        std::atomic<int> next{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = next++; i < depth; i = next++)
                {
                    const int z = depth - 1 - i; // backwards: nothing is read ahead
                    parallel[size_t(z)] = Packed(ReadPlane(source, z));
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_TRUE(sequential == parallel);
        EXPECT_TRUE(MatchesReference(source, *s_dir / (std::string(series) + ".ref")));
    }
    for (int i = 0; i < 20; ++i)
    {
        DataProvider source = OpenDICOMs(Files("s_jpegmulti"));
        EXPECT_TRUE(ReadPlane(source, 0).Valid());
    }
}
