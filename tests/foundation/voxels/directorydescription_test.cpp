/*
 * Checks how DirectoryDescription turns one reference file into a file type, a name template with
 * numbered keys, and an ordered file list. Each test fills its own temporary directory, calls
 * InspectByReferenceFile on one path and compares the getters afterwards. Empty files are enough
 * where the names decide the result; the DICOM test has Python write real headers, because there
 * the series and order come from the file contents. The same description object is inspected again
 * in some tests, so a later inspection must replace what an earlier one left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/voxels/directorydescription.h"

namespace fs = std::filesystem;

namespace
{
// The ND2 probe reads the setting that names the ND2 reading library.
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Empty files stand for image files: the inspection reads only their names.
void Touch(const fs::path& file)
{
    TestUtil::WriteBytes(file, "", 0);
}

// Strips the directories, which differ from run to run, but keeps the order, so a comparison still
// checks the sorting.
std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& p : paths)
        names.push_back(fs::path(p).filename().string());
    return names;
}

// One buffer shared by all calls of F: a returned pointer shows the new text after the next call,
// so use or copy it before calling F again.
char Name[64];
// Formats with a single number leave b at 0; printf ignores surplus arguments.
const char* F(const char* format, int a, int b = 0)
{
    std::snprintf(Name, sizeof Name, format, a, b);
    return Name;
}
} // namespace

TEST(DirectoryDescription, OneNumberedRunOrdersNumerically)
{
    TestUtil::TempDir dir;
    // Written from 100 down to 1, so the order of creation cannot pass for the ascending order
    // expected below.
    for (int z = 100; z >= 1; --z)
        Touch(dir / F("img_t01_z%03d.tif", z));
    Touch(dir / "other_t01_z500.tif"); // another prefix: not in the series, varies nothing
    Touch(dir / "img_t01_z001.png");   // another extension
    DirectoryDescription d;
    EXPECT_EQ(d.GetFileType(), DirectoryDescription::Null);
    d.InspectByReferenceFile((dir / "img_t01_z050.tif").string());
    EXPECT_EQ(d.GetFileType(), DirectoryDescription::TIFF);
    // Only a number that varies within the series becomes a key: t01 is the same in all 100 names
    // and stays literal, while z becomes <0>.
    EXPECT_EQ(d.GetTemplateString(), "img_t01_z<0>");
    EXPECT_EQ(d.GetKeyPosCount(), 1);
    EXPECT_EQ(d.GetOnlyReferenceFile(), "img_t01_z050.tif");
    const std::vector<std::string> list = d.GetFileList();
    ASSERT_EQ(list.size(), 100u);
    for (int z = 1; z <= 100; ++z)
        EXPECT_EQ(list[size_t(z - 1)], (dir / F("img_t01_z%03d.tif", z)).string());
}

TEST(DirectoryDescription, TwoKeysListOneFilePerValueOfTheChosenKey)
{
    TestUtil::TempDir dir;
    for (int t = 1; t <= 3; ++t)
        for (int z = 1; z <= 5; ++z)
            Touch(dir / F("img_t%d_z%d.tif", t, z));
    DirectoryDescription d;
    d.InspectByReferenceFile((dir / "img_t2_z3.tif").string());
    EXPECT_EQ(d.GetTemplateString(), "img_t<0>_z<1>");
    ASSERT_EQ(d.GetKeyPosCount(), 2);
    // No key has been chosen yet, so this also checks that key 0 is the default: 3 of the 15
    // files.
    EXPECT_EQ(d.GetFileList().size(), 3u) << "key 0: one file per t";
    d.SetKeyPos(1);
    const std::vector<std::string> byZ = Names(d.GetFileList());
    EXPECT_EQ(byZ.size(), 5u) << "key 1: one file per z";
    // With two keys the valid positions are 0 and 1; 5 and -1 must both leave the earlier choice
    // of 1 in place.
    d.SetKeyPos(5);
    EXPECT_EQ(d.GetKeyPos(), 1) << "out of range: ignored";
    d.SetKeyPos(-1);
    EXPECT_EQ(d.GetKeyPos(), 1);
}

TEST(DirectoryDescription, NamesWithoutKeys)
{
    TestUtil::TempDir dir;
    Touch(dir / "Stack.TIF");
    Touch(dir / "Other.TIF");
    // On a file system that ignores case this names the same file as Stack.TIF; the expected list
    // holds one entry either way.
    Touch(dir / "stack.tif");
    DirectoryDescription d;
    d.InspectByReferenceFile((dir / "Stack.TIF").string());
    EXPECT_EQ(d.GetFileType(), DirectoryDescription::TIFF);
    EXPECT_EQ(d.GetTemplateString(), "Stack");
    EXPECT_EQ(d.GetKeyPosCount(), 0);
    EXPECT_EQ(d.GetFileList(), std::vector<std::string>{(dir / "Stack.TIF").string()});

    // Time stamps that differ only beyond single precision stay literal.
    Touch(dir / "scan_20240101120000.png");
    // Near 2.0e13 neighbouring floats are 2097152 apart, so stamps ending in 0000 and 0001 become
    // the same float and the number does not seem to vary.
    Touch(dir / "scan_20240101120001.png");
    d.InspectByReferenceFile((dir / "scan_20240101120000.png").string());
    EXPECT_EQ(d.GetFileType(), DirectoryDescription::PNG);
    EXPECT_EQ(d.GetTemplateString(), "scan_20240101120000");
    EXPECT_EQ(d.GetKeyPosCount(), 0);

    // Types by extension; containers list their reference name alone; unknown ones are Invalid.
    struct Case
    {
        const char* file;
        DirectoryDescription::FileType type;
        std::vector<std::string> list;
    };
    Touch(dir / "a.ims");
    Touch(dir / "b.JPEG");
    Touch(dir / "c.czi");
    Touch(dir / "d.bmp");
    Touch(dir / "e.nd2");
    // The order matters because d is reused: d.bmp follows c.czi and must end with an empty list,
    // not the "c" left before it. Containers give the bare stem without directory or extension,
    // whereas JPEG gives the full path. The file missing.tif is never created, so a known
    // extension alone does not make a type.
    for (const Case& c : {Case{"a.ims", DirectoryDescription::Imaris, {"a"}},
                          Case{"b.JPEG", DirectoryDescription::JPEG, {(dir / "b.JPEG").string()}},
                          Case{"c.czi", DirectoryDescription::CZI, {"c"}},
                          Case{"d.bmp", DirectoryDescription::Invalid, {}},
                          Case{"e.nd2", DirectoryDescription::Invalid, {}},
                          Case{"missing.tif", DirectoryDescription::Invalid, {}}})
    {
        SCOPED_TRACE(c.file);
        d.InspectByReferenceFile((dir / c.file).string());
        EXPECT_EQ(d.GetFileType(), c.type);
        EXPECT_EQ(d.GetFileList(), c.list);
    }
}

TEST(DirectoryDescription, DICOMFilesAreListedByTheirSeries)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(R"(
import os, sys
import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
def write(name, series, index):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SeriesNumber = series
    if index is not None:
        ds.InstanceNumber = index
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.BitsAllocated, ds.BitsStored = 2, 2, 1, 8, 8
    ds.PhotometricInterpretation, ds.PixelRepresentation = "MONOCHROME2", 0
    ds.PixelData = bytes(4)
    ds.save_as(os.path.join(sys.argv[1], name), write_like_original=False)
for name, series, index in (("x0.dcm", 1, 3), ("x1.dcm", 1, 1), ("x2.dcm", 2, 1), ("x3.dcm", 1, 2), ("x4.dcm", 2, 2)):
    write(name, series, index)
open(os.path.join(sys.argv[1], "junk.dcm"), "wb").write(b"not a DICOM file at all" * 10)
)",
                                  {dir.Str()}, &output),
              0)
        << output;
    DirectoryDescription d;
    d.InspectByReferenceFile((dir / "x3.dcm").string());
    EXPECT_EQ(d.GetFileType(), DirectoryDescription::DICOM);
    EXPECT_EQ(d.GetTemplateString(), "<0>");
    EXPECT_EQ(d.GetKeyPosCount(), 1);
    // Series 1 holds x1, x3 and x0 with instance numbers 1, 2 and 3, so sorting by name would fail
    // here; x2 and x4 belong to series 2 and are left out.
    EXPECT_EQ(Names(d.GetFileList()), (std::vector<std::string>{"x1.dcm", "x3.dcm", "x0.dcm"}));
    d.InspectByReferenceFile((dir / "x4.dcm").string());
    EXPECT_EQ(Names(d.GetFileList()), (std::vector<std::string>{"x2.dcm", "x4.dcm"}));
    // The extension fits but the content does not parse, so the type is Invalid and the list of
    // series 2 must be gone.
    d.InspectByReferenceFile((dir / "junk.dcm").string());
    EXPECT_EQ(d.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_TRUE(d.GetFileList().empty());
}
