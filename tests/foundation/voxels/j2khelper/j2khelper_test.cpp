/*
 * Checks the JPEG 2000 decoder against known samples: sample depth, sign, component order, refusal
 * of unsuitable streams and behaviour on damaged ones. A Python script makes the streams once for
 * the suite, and each test reads them from a shared folder, decodes them and compares the pixels
 * with the raw reference beside them. Decoding errors arrive as std::logic_error, which ErrorOf
 * turns into text to compare. The tests change no fixture files, so they do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/testutil.h"
#include "foundation/voxels/j2khelper/j2khelper.h"

namespace
{
// Code streams written by opj_compress from samples made with numpy; the samples are kept
// beside them (NAME.npy-like raw little-endian files) as the reference.
class J2KTest : public ::testing::Test
{
protected:
    // The random generator has a fixed seed, so the samples are the same in each run. Some samples
    // are planted because tests rely on them: 4095 and 2048 in the twelve-bit image, -1000 as the
    // minimum of the signed one, and the ends of the 13-bit ranges.
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir;
        std::string output;
        // The 16-bit inputs are written big-endian for the compressor and the references
        // little-endian, because the tests read those through 16-bit pointers. A failing
        // compressor raises in the script (check=True), which makes the exit code non-zero and
        // leaves s_made false.
        s_made = TestUtil::RunPython(R"(
import subprocess, sys, os
import numpy as np
out = sys.argv[1]
def p(n): return os.path.join(out, n)
def compress(src, dst, *extra):
    subprocess.run(["opj_compress", "-i", p(src), "-o", p(dst), "-n", "3"] + list(extra), check=True,
                   stdout=subprocess.DEVNULL)
r = np.random.default_rng(1)
twelve = r.integers(0, 4095, (24, 20), dtype=np.uint16, endpoint=True)
twelve[0, 0], twelve[0, 1] = 4095, 2048
open(p("twelve.pgm"), "wb").write(b"P5\n20 24\n4095\n" + twelve.astype(">u2").tobytes())
compress("twelve.pgm", "twelve.j2k")
twelve.astype("<u2").tofile(p("twelve.ref"))
signed = r.integers(-900, 30000, (16, 18), dtype=np.int16)
signed[3, 3] = -1000
signed.astype(">i2").tofile(p("signed_in.raw"))
compress("signed_in.raw", "signed.j2k", "-F", "18,16,1,16,s")
signed.astype("<i2").tofile(p("signed.ref"))
rgb = r.integers(0, 255, (16, 20, 3), dtype=np.uint8, endpoint=True)
open(p("rgb.ppm"), "wb").write(b"P6\n20 16\n255\n" + rgb.tobytes())
compress("rgb.ppm", "rgb.j2k")
rgb.tofile(p("rgb.ref"))
thirteen = r.integers(0, 8191, (10, 12), dtype=np.uint16, endpoint=True)
thirteen[0, :4] = [0, 4095, 4096, 8191]
open(p("thirteen.pgm"), "wb").write(b"P5\n12 10\n8191\n" + thirteen.astype(">u2").tobytes())
compress("thirteen.pgm", "thirteen.j2k")
thirteen.astype("<u2").tofile(p("thirteen.ref"))
negative = r.integers(-4096, 4095, (10, 12), dtype=np.int16, endpoint=True)
negative[0, :4] = [-4096, -1, 0, 4095]
negative.astype(">i2").tofile(p("negative_in.raw"))
compress("negative_in.raw", "negative.j2k", "-F", "12,10,1,13,s")
negative.astype("<i2").tofile(p("negative.ref"))
yuv = r.integers(0, 255, 16 * 16 + 2 * 8 * 8, dtype=np.uint8, endpoint=True)
yuv.tofile(p("sub_in.raw"))
compress("sub_in.raw", "sub.j2k", "-F", "16,16,3,8,u@1x1:2x2:2x2")
)",
                                     {s_dir->Str()}, &output) == 0;
        // The script's output is printed once here; the tests themselves then stop in SetUp with
        // no more than s_made as the reason.
        if (!s_made)
            std::fprintf(stderr, "%s\n", output.c_str());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made); }
    static std::vector<unsigned char> Bytes(const std::string& name) { return TestUtil::ReadBytes(*s_dir / name); }
    // Decodes with the default options, under which signed samples are shifted to unsigned. The
    // stream is a local buffer, so the returned description has to own its pixels.
    static DICOMReader::Description Decode(const std::string& name)
    {
        const std::vector<unsigned char> stream = Bytes(name);
        return DecodeJ2K(stream.data(), stream.size());
    }

    static inline TestUtil::TempDir* s_dir = nullptr;
    static inline bool s_made = false;
};

// Returns the message of the std::logic_error thrown by the call, or a fixed marker if nothing was
// thrown, so a test can compare with an exact reason or merely require some error. Exceptions not
// derived from std::logic_error pass through and fail the test.
std::string ErrorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::logic_error& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}
} // namespace

// Samples deeper than 8 bits but no deeper than 12 lose precision here: 0..4095 is scaled to
// 0..255 and reported as 8-bit. Compare the 13-bit streams further down, which stay 16-bit.
TEST_F(J2KTest, TwelveBitSamplesBecomeEightBit)
{
    const DICOMReader::Description d = Decode("twelve.j2k");
    EXPECT_EQ(d.dataType, ProjectIO::UINT8);
    EXPECT_EQ(d.bits, 8);
    EXPECT_EQ(int(d.channels), 1);
    EXPECT_EQ(d.samples, 1);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 24);
    const std::vector<unsigned char> raw = Bytes("twelve.ref");
    const uint16_t* in = reinterpret_cast<const uint16_t*>(raw.data());
    // The reference has two bytes per sample and the result one, hence the halved size.
    ASSERT_EQ(d.pixels.size(), raw.size() / 2);
    EXPECT_EQ(d.pixels[0], 255) << "4095";
    // 2048 * 255 / 4095 is about 127.5 and becomes 127, so the scaling truncates instead of
    // rounding.
    EXPECT_EQ(d.pixels[1], 127) << "2048";
    for (size_t i = 0; i < d.pixels.size(); ++i)
        ASSERT_EQ(d.pixels[i], uint8_t(float(in[i]) * (255.0f / 4095.0f))) << i;
}

// With the default options the smallest sample is moved to 0. The planted minimum is -1000, so
// 1000 is added to every sample: -1000 becomes 0 and -900 becomes 100. The result is then
// unsigned, which is why isSigned is false.
TEST_F(J2KTest, SignedSamplesAreShiftedByTheirMinimum)
{
    const DICOMReader::Description d = Decode("signed.j2k");
    EXPECT_EQ(d.dataType, ProjectIO::UINT16);
    EXPECT_EQ(d.bits, 16);
    EXPECT_FALSE(d.isSigned);
    const std::vector<unsigned char> raw = Bytes("signed.ref");
    const int16_t* in = reinterpret_cast<const int16_t*>(raw.data());
    const uint16_t* out = reinterpret_cast<const uint16_t*>(d.pixels.data());
    ASSERT_EQ(d.pixels.size(), raw.size());
    for (size_t i = 0; i < raw.size() / 2; ++i)
        ASSERT_EQ(out[i], uint16_t(in[i] + 1000)) << i;

    // Left to the caller, the samples stay two's complement.
    const std::vector<unsigned char> stream = Bytes("signed.j2k");
    // The third argument turns the shift off and the last sets the size limit, here 2 to the power
    // 30. The bytes must then equal the reference unchanged.
    const DICOMReader::Description unshifted = DecodeJ2K(stream.data(), stream.size(), false, uint64_t(1) << 30);
    EXPECT_TRUE(unshifted.isSigned);
    EXPECT_EQ(std::vector<unsigned char>(unshifted.pixels.begin(), unshifted.pixels.end()), raw);
}

// Where the file's sign of the samples disagrees with the code stream's, each sample's 13 bits
// are read with the file's: unsigned 4096 to 8191 are -4096 to -1 as signed, signed -4096 to -1
// are 4096 to 8191 as unsigned. Where they agree, nothing changes.
TEST_F(J2KTest, TheFilesSignOfTheSamplesHolds)
{
    // One stream, the sign the file claims (empty if it claims none), and the two expected
    // results: the sign reported and whether it came from the file instead of the stream.
    struct Case
    {
        const char* stream;
        std::optional<bool> fileSigned;
        bool isSigned, fromFile;
    };
    // fromFile is true just where the claim contradicts the stream; an agreeing or absent claim
    // leaves the stream's own sign in force.
    const Case cases[] = {
        {"thirteen.j2k", true, true, true},   {"thirteen.j2k", false, false, false},
        {"thirteen.j2k", {}, false, false},   {"negative.j2k", false, false, true},
        {"negative.j2k", true, true, false},  {"negative.j2k", {}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stream) + " read as " +
                     (!c.fileSigned ? "the stream says" : *c.fileSigned ? "signed" : "unsigned"));
        const std::vector<unsigned char> stream = Bytes(c.stream);
        J2KOptions options;
        // With the shift on, signed samples would be moved by their minimum and could not be
        // compared with the values worked out below.
        options.shiftSigned = false;
        options.fileSigned = c.fileSigned;
        const DICOMReader::Description d = DecodeJ2K(stream.data(), stream.size(), options);
        EXPECT_EQ(d.isSigned, c.isSigned);
        EXPECT_EQ(d.signFromFile, c.fromFile);
        EXPECT_EQ(d.dataType, ProjectIO::UINT16);
        const std::vector<unsigned char> raw =
            Bytes(c.stream == std::string("thirteen.j2k") ? "thirteen.ref" : "negative.ref");
        ASSERT_EQ(d.pixels.size(), raw.size());
        // Reading both references as signed is sound, since the unsigned one ends at 8191, well
        // inside the signed 16-bit range.
        const int16_t* in = reinterpret_cast<const int16_t*>(raw.data());
        const int16_t* out = reinterpret_cast<const int16_t*>(d.pixels.data());
        for (size_t i = 0; i < raw.size() / 2; ++i)
        {
            // 13 bits hold 8192 values, so changing the sign moves the affected half of the range
            // by 8192. Read as signed, 8191 becomes -1 and 4096 becomes -4096; read as unsigned,
            // -1 becomes 8191. Samples from 0 to 4095 are the same either way.
            int expected = in[i];
            if (c.isSigned && expected >= 4096)
                expected -= 8192;
            if (!c.isSigned && expected < 0)
                expected += 8192;
            // The output bits are widened according to the expected sign, which also checks that
            // negative samples are sign-extended from 13 to 16 bits.
            ASSERT_EQ(c.isSigned ? int(out[i]) : int(uint16_t(out[i])), expected) << i;
        }
    }
}

// OpenJPEG's information lines go to the log at level 0.
TEST_F(J2KTest, TheLibrarysInformationIsLogged)
{
    // The capture has to exist before decoding, as the messages are logged during the call.
    TestUtil::LogCapture log;
    Decode("rgb.j2k");
    EXPECT_TRUE(log.Contains("I: [INFO] Main header has been correctly decoded.\n")) << log.Text();
}

// The reference is stored pixel by pixel as R, G, B, whereas the library delivers one plane per
// component. Equality of the bytes therefore proves the interleaving: sample c of pixel i must be
// at 3 * i + c.
TEST_F(J2KTest, ColourComponentsAreInterleaved)
{
    const DICOMReader::Description d = Decode("rgb.j2k");
    EXPECT_EQ(int(d.channels), 3);
    EXPECT_EQ(d.samples, 3);
    EXPECT_EQ(d.dataType, ProjectIO::UINT8);
    const std::vector<unsigned char> raw = Bytes("rgb.ref");
    EXPECT_EQ(std::vector<unsigned char>(d.pixels.begin(), d.pixels.end()), raw);
}

TEST_F(J2KTest, FailuresThrowWithTheReason)
{
    // The null pointer comes with a non-zero length, so it is the pointer that is checked and not
    // merely the size.
    EXPECT_EQ(ErrorOf([] { DecodeJ2K(nullptr, 10); }), "input data is null");
    // This stream has a 16 x 16 first component and two subsampled to 8 x 8. The decoder refuses
    // it, since such components cannot be interleaved one to one.
    EXPECT_EQ(ErrorOf([&] { Decode("sub.j2k"); }), "Components have different sizes or precisions.");

    TestUtil::LogCapture log;
    const std::vector<unsigned char> garbage(300, 0x5A);
    // The wording for garbage is left open; what counts is that something is thrown and that the
    // library's own error reaches the log.
    EXPECT_NE(ErrorOf([&] { DecodeJ2K(garbage.data(), garbage.size()); }), "(nothing thrown)");
    EXPECT_TRUE(log.Contains("E: [ERROR] ")) << log.Text();
    EXPECT_TRUE(log.Contains("File:foundation/voxels/j2khelper/j2khelper")) << log.Text();

    // Cut anywhere, a stream throws (or decodes what it holds) and never reads past its end.
    const std::vector<unsigned char> stream = Bytes("rgb.j2k");
    // Starts with an empty stream and grows by 7 bytes, so the cuts fall in the headers as well as
    // in the tile data.
    for (size_t length = 0; length < stream.size(); length += 7)
    {
        // Each cut is copied into a buffer of exactly that length. Passing the full stream with a
        // shorter length would let an overrun land in valid bytes and go unnoticed by a memory
        // checker.
        std::vector<unsigned char> cut(stream.begin(), stream.begin() + std::ptrdiff_t(length));
        // Both outcomes are accepted, a result or a std::logic_error; an exception of another type
        // would leave the loop and fail the test.
        try
        {
            DecodeJ2K(cut.data(), cut.size());
        }
        catch (const std::logic_error&)
        {
        }
    }

    // An image larger than the caller allows is refused before it is decoded.
    EXPECT_NE(ErrorOf([&] { DecodeJ2K(stream.data(), stream.size(), true, 100); }).find("larger than allowed"),
              std::string::npos);
    // Unlike DecodeJ2K, this entry point does not throw on null but returns a description without
    // pixels.
    EXPECT_EQ(ConvertJ2KImage(nullptr).pixels.size(), 0u);
}

// The caller's expectations are checked against the stream's header before decoding, and the
// library's warnings of damaged data fail the decoding when asked.
TEST_F(J2KTest, ExpectationsAreCheckedBeforeDecoding)
{
    const std::vector<unsigned char> stream = Bytes("rgb.j2k"); // 20 x 16, three components
    // One options object serves the whole test. Each expectation is put right again before the
    // next is broken, so each failure has a single cause.
    J2KOptions options;
    options.width = 20;
    options.height = 16;
    options.components = 3;
    options.warningsFail = true;
    options.threads = 4;
    // With matching expectations the decoding succeeds and gives 20 * 16 * 3 = 960 bytes, which
    // shows that warningsFail does not reject an intact stream.
    EXPECT_EQ(DecodeJ2K(stream.data(), stream.size(), options).pixels.size(), 20u * 16u * 3u);
    options.components = 1;
    EXPECT_EQ(ErrorOf([&] { DecodeJ2K(stream.data(), stream.size(), options); }),
              "the code stream holds 3 components; the image has 1 samples per pixel");
    options.components = 3;
    options.height = 15;
    EXPECT_EQ(ErrorOf([&] { DecodeJ2K(stream.data(), stream.size(), options); }),
              "the code stream holds a 20 x 16 image; the header says 20 x 15");

    // Cut in its tile data, the stream fails rather than giving a partial image.
    options.height = 16;
    // Two thirds of the stream keep the main header whole, so the size and component checks still
    // pass and the failure has to come from the missing tile data. warningsFail is set here; the
    // cuts in the test above ran without it and were allowed to decode.
    const std::vector<unsigned char> cut(stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() * 2 / 3));
    TestUtil::LogCapture log;
    EXPECT_NE(ErrorOf([&] { DecodeJ2K(cut.data(), cut.size(), options); }), "(nothing thrown)");
}
