/*
 * Checks the experiment data that ProjectMeta keeps in a key-value store, mostly by writing raw
 * records and reading them through its members, or the other way round. Keys of an experiment
 * start with its name and "::", while project-wide values have bare keys. Most tests share a
 * fixture that gives each one a fresh store in a temporary folder, and they compare exact bytes
 * because the record layout is part of what is tested. Several tests build on state left by their
 * earlier steps, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <json/json.h>

#include "common/testutil.h"
#include "projectfileio/projectmeta.h"

using namespace ProjectIO;

namespace
{
// A ProjectMeta over a store of its own, as a project implementation holds one.
class TestMeta : public ProjectMeta
{
public:
    // Registers the "default" experiment by hand, since the tests expect it in the directory list
    // from the start. The project name set here is the fallback that GetProjectName returns while
    // none is stored.
    explicit TestMeta(const std::string& directory)
    {
        EXPECT_TRUE(m_db.Open(directory, true, false));
        EXPECT_TRUE(m_db.Put("::dirs::default", EncodeSerialisedString("default")));
        m_projectName = "stem";
    }
    DBAccessor& Db() { return m_db; }
};

// Reads the stored bytes without decoding them. The "<absent>" marker keeps a missing key apart
// from one that holds an empty string.
std::string Raw(DBAccessor& db, const std::string& key)
{
    std::string value;
    return db.Get(key.c_str(), value) ? value : "<absent>";
}

// Gives the in-memory bytes of a value, so it suits plain types only, not ones that own memory
// elsewhere. Callers cast integers to a fixed width because sizeof(T) decides the record length.
template <typename T>
std::string Bytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The member order is needed: meta builds its path from dir, and db refers into meta. Destruction
// runs in reverse, so the store goes before the folder that holds it.
class ProjectMetaTest : public ::testing::Test
{
protected:
    TestUtil::TempDir dir;
    TestMeta meta{(dir / ".p_meta").string()};
    DBAccessor& db = meta.Db();
};
} // namespace

TEST_F(ProjectMetaTest, ExperimentSelectionAddAndDelete)
{
    meta.AddExperiment("e1");
    EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default", "e1"}));
    {
        // Names that would make key groups overlap are refused.
        TestUtil::LogCapture log;
        // An empty name or one with a colon would blur the "name::key" scheme. Both calls must
        // leave the list at its two entries, "default" and "e1".
        meta.AddExperiment("");
        meta.AddExperiment("a:b");
        EXPECT_EQ(db.GetDirectories().size(), 2u);
    }
    {
        TestUtil::LogCapture log;
        // Selecting an unknown experiment logs and keeps the old selection. The reads that follow
        // give zero or empty values for it, and creating a label in it fails without changing the
        // selection.
        meta.SetExperiment("missing");
        EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
        EXPECT_EQ(meta.GetCurrentExperiment(), "default");
        EXPECT_EQ(meta.GetNumberOfCounts("missing"), 0);
        EXPECT_TRUE(meta.GetLabels("missing").empty());
        EXPECT_EQ(meta.GetMinROIPoint("missing"), glm::vec3(0.0f));
        EXPECT_FALSE(meta.CreateLabel("missing", "x"));
        EXPECT_EQ(meta.GetCurrentExperiment(), "default");
    }
    meta.SetExperiment("e1");
    EXPECT_EQ(meta.GetCurrentExperiment(), "e1");
    EXPECT_EQ(db.GetStringValue("currentExp", ""), "e1");

    // Written under a bare name while e1 is selected, then looked up after the deletion as
    // "e1::value". The selection above therefore has to come first.
    ASSERT_TRUE(db.PutInt("value", 5));
    // The name e1x begins with e1, so a deletion that matched on the bare name instead of "e1::"
    // would take this record too.
    ASSERT_TRUE(db.Put("e1x::value", "neighbour")); // a different key group
    // e1 is the selected experiment here, so deleting it must also move the selection back to
    // "default", both in the object and in the stored "currentExp".
    meta.DeleteExperiment("e1");
    EXPECT_EQ(Raw(db, "e1::value"), "<absent>");
    EXPECT_EQ(Raw(db, "e1x::value"), "neighbour");
    EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default"}));
    EXPECT_EQ(meta.GetCurrentExperiment(), "default");
    EXPECT_EQ(db.GetStringValue("currentExp", ""), "default");

    // Deleting "default" empties it; it stays.
    ASSERT_TRUE(db.PutInt("value", 3));
    meta.DeleteExperiment("default");
    EXPECT_EQ(db.GetInt("value", -1), -1);
    EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default"}));
}

TEST_F(ProjectMetaTest, CopyAnnotationsAndExperiments)
{
    meta.AddExperiment("src");
    meta.AddExperiment("dst");
    ASSERT_TRUE(db.Put("src::countingPoints::1", "p1"));
    ASSERT_TRUE(db.Put("src::countingPoints::2", "p2"));
    ASSERT_TRUE(db.Put("src::other", "o"));
    ASSERT_TRUE(db.Put("dst::countingPoints::9", "old"));
    ASSERT_TRUE(db.Put("dst::keep", "k"));

    // The copy replaces the target's whole group: point 9 disappears although the source has no
    // such key. Keys outside the given prefix stay as they were on both sides.
    EXPECT_TRUE(meta.CopyAnnotations("countingPoints::", "src", "dst"));
    EXPECT_EQ(Raw(db, "dst::countingPoints::1"), "p1");
    EXPECT_EQ(Raw(db, "dst::countingPoints::2"), "p2");
    EXPECT_EQ(Raw(db, "dst::countingPoints::9"), "<absent>");
    EXPECT_EQ(Raw(db, "dst::other"), "<absent>");
    EXPECT_EQ(Raw(db, "dst::keep"), "k");

    // Copying an experiment replaces all of the target, so "keep", which survived the narrower
    // copy above, is now gone.
    EXPECT_TRUE(meta.CopyExperiment("src", "dst"));
    EXPECT_EQ(Raw(db, "dst::other"), "o");
    EXPECT_EQ(Raw(db, "dst::keep"), "<absent>");
    EXPECT_EQ(Raw(db, "src::other"), "o");

    TestUtil::LogCapture log;
    EXPECT_FALSE(meta.CopyExperiment("src", "nowhere"));
    EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
}

TEST_F(ProjectMetaTest, AnnotationCountsAndDeletes)
{
    meta.AddExperiment("e");
    ASSERT_TRUE(db.Put("e::countingPoints::1", "x"));
    ASSERT_TRUE(db.Put("e::countingPoints::2", "x"));
    // An empty record does not count as a point, so the three keys give a count of 2.
    ASSERT_TRUE(db.Put("e::countingPoints::3", ""));
    ASSERT_TRUE(db.Put("e::multiTracking::1", "x"));
    ASSERT_TRUE(db.Put("e::swcVertices::1", "x"));
    ASSERT_TRUE(db.Put("e::swcVertices::2", "x"));
    ASSERT_TRUE(db.Put("e::edge::1", "x"));
    ASSERT_TRUE(db.Put("e::sectionMapping::1", "x"));
    // The number of measurements comes from these two stored counters, 2 angles + 3 distances = 5,
    // and not from the single angle and distance records below.
    ASSERT_TRUE(db.Put("e::numberOfAngles", Bytes(int32_t(2))));
    ASSERT_TRUE(db.Put("e::numberOfMeasurements", Bytes(int32_t(3))));
    ASSERT_TRUE(db.Put("e::distanceMeasurements::1::1", "x"));
    ASSERT_TRUE(db.Put("e::angleMeasurements::1", "x"));
    ASSERT_TRUE(db.Put("e::measurementsLabelPos::1", "x"));
    ASSERT_TRUE(db.Put("e::mvdCount", Bytes(int32_t(12))));
    ASSERT_TRUE(db.Put("e::mvdName", "x"));
    ASSERT_TRUE(db.Put("e::multivariateData::a", "x"));
    // Trace records: name length, name, point count, 16 bytes per point.
    auto trace = [](const std::string& name, int32_t count) {
        // The points are zero bytes, as only their number matters here. For "Red" with 3 points
        // the record is 4 + 3 + 4 + 48 = 59 bytes.
        return Bytes(int32_t(name.size())) + name + Bytes(count) + std::string(size_t(count) * 16, '\0');
    };
    ASSERT_TRUE(db.Put("e::tracking::Red", trace("Red", 3)));
    ASSERT_TRUE(db.Put("e::tracking::Blue", trace("Blue", 2)));
    // This record announces 1000 points but ends after the count, at 11 bytes. It must be left out
    // of the total and named in the log, so the traces add up to 3 + 2 = 5 points.
    ASSERT_TRUE(db.Put("e::tracking::Bad", Bytes(int32_t(3)) + "Bad" + Bytes(int32_t(1000))));

    EXPECT_EQ(meta.GetNumberOfCounts("e"), 2);
    EXPECT_EQ(meta.GetNumberOfOnionSeries("e"), 1);
    EXPECT_EQ(meta.GetNumberOfSkeletonNodes("e"), 2);
    EXPECT_EQ(meta.GetNumberOfMeasurements("e"), 5);
    EXPECT_EQ(meta.GetNumberOfMVDPoints("e"), 12);
    {
        TestUtil::LogCapture log;
        EXPECT_EQ(meta.GetNumberOfTraces("e"), 5);
        EXPECT_TRUE(log.Contains("e::tracking::Bad"));
    }

    // Deleting the points also sets the ID counter back to a stored 0 instead of removing its key.
    meta.DeleteCounts("e");
    EXPECT_EQ(meta.GetNumberOfCounts("e"), 0);
    EXPECT_EQ(Raw(db, "e::countUniqueID"), Bytes(int32_t(0)));
    meta.DeleteOnionSeries("e");
    EXPECT_EQ(meta.GetNumberOfOnionSeries("e"), 0);
    meta.DeleteSkeletons("e");
    // The count must be 0 at once, before the background work is waited for. The raw keys are
    // looked at only after that wait, since they may still be there until then.
    EXPECT_EQ(meta.GetNumberOfSkeletonNodes("e"), 0);
    // The records of the deleted trace go in the background.
    db.WaitForBackgroundWork();
    EXPECT_EQ(Raw(db, "e::edge::1"), "<absent>");
    EXPECT_EQ(Raw(db, "e::sectionMapping::1"), "<absent>");
    meta.DeleteMeasurements("e");
    EXPECT_EQ(meta.GetNumberOfMeasurements("e"), 0);
    // The counters are kept with the value 0, while the measurement records and their label
    // positions are removed.
    EXPECT_EQ(Raw(db, "e::numberOfAngles"), Bytes(int32_t(0)));
    EXPECT_EQ(Raw(db, "e::angleMeasurements::1"), "<absent>");
    EXPECT_EQ(Raw(db, "e::measurementsLabelPos::1"), "<absent>");
    meta.DeleteTraces("e");
    EXPECT_EQ(meta.GetNumberOfTraces("e"), 0);
    meta.DeleteMultivariateData("e");
    EXPECT_EQ(meta.GetNumberOfMVDPoints("e"), 0);
    EXPECT_EQ(Raw(db, "e::mvdName"), "<absent>");
    EXPECT_EQ(Raw(db, "e::multivariateData::a"), "<absent>");
}

TEST_F(ProjectMetaTest, MeshesColoursAndTags)
{
    meta.AddExperiment("e");
    // A mesh is spread over these seven key groups, each holding one record under the mesh's name.
    // Rename and delete have to treat all seven alike, or parts of a mesh would be left behind.
    const char* prefixes[] = {"meshes::",          "meshBoundingBoxes::", "meshMeta::",     "meshColors::",
                              "meshSpecificTags::", "meshMaterials::",     "meshTransform::"};
    for (const char* mesh : {"a", "b", "c"})
        for (const char* prefix : prefixes)
            ASSERT_TRUE(db.Put(("e::" + std::string(prefix) + mesh).c_str(), std::string("v_") + mesh));
    // Replaces the placeholder text with a real record: two 32-bit integers, which
    // GetMeshNamesAndSizes returns as a pair in the same order, here (100, 50).
    ASSERT_TRUE(db.Put("e::meshMeta::a", Bytes(int32_t(100)) + Bytes(int32_t(50))));
    ASSERT_TRUE(db.Put("e::meshMeta::b", Bytes(int32_t(8)) + Bytes(int32_t(4))));
    ASSERT_TRUE(db.Put("e::meshMeta::c", Bytes(int32_t(3)) + Bytes(int32_t(1))));
    // This key lacks the trailing "::" of the "meshTransform::" group, so it belongs to no single
    // mesh and must survive DeleteAllMeshes below.
    ASSERT_TRUE(db.Put("e::meshTransform", "set"));

    auto sizes = meta.GetMeshNamesAndSizes("e");
    EXPECT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes["a"], std::make_pair(100, 50));

    // Colours: 0xRRGGBB as three floats on a 0-255 scale.
    EXPECT_TRUE(meta.SetMeshColor("e", "a", 0x10FF80));
    EXPECT_EQ(Raw(db, "e::meshColors::a"), Bytes(16.0f) + Bytes(255.0f) + Bytes(128.0f));
    EXPECT_FALSE(meta.SetMeshColor("e", "nomesh", 0));
    // Out-of-range channels are clamped and fractions rounded when read: 300 becomes 255, -4
    // becomes 0 and 1.4 becomes 1, which packs to 0xFF0001.
    ASSERT_TRUE(db.Put("e::meshColors::b", Bytes(300.0f) + Bytes(-4.0f) + Bytes(1.4f)));
    auto colors = meta.GetMeshColors("e");
    EXPECT_EQ(colors["a"], 0x10FF80);
    EXPECT_EQ(colors["b"], 0xFF0001);
    EXPECT_EQ(colors.count("c"), 0u); // not a colour record
    // Mesh c still has the text "v_c" where its colour should be. Randomizing writes a valid
    // record for each mesh, so the next read finds three colours instead of two.
    EXPECT_TRUE(meta.RandomizeMeshColors("e"));
    colors = meta.GetMeshColors("e");
    EXPECT_EQ(colors.size(), 3u);

    // Rename moves the seven keys; renaming over another mesh is refused.
    meta.RenameMesh("e", "a", "z");
    EXPECT_EQ(Raw(db, "e::meshes::a"), "<absent>");
    EXPECT_EQ(Raw(db, "e::meshMaterials::z"), "v_a");
    EXPECT_EQ(meta.GetMeshNamesAndSizes("e")["z"], std::make_pair(100, 50));
    {
        TestUtil::LogCapture log;
        // Both meshes must keep their own records. A rename that went ahead would overwrite b's
        // data with that of z.
        meta.RenameMesh("e", "z", "b");
        EXPECT_EQ(Raw(db, "e::meshes::z"), "v_a");
        EXPECT_EQ(Raw(db, "e::meshes::b"), "v_b");
    }

    meta.DeleteMeshByName("e", "z");
    for (const char* prefix : prefixes)
        EXPECT_EQ(Raw(db, "e::" + std::string(prefix) + "z"), "<absent>") << prefix;
    EXPECT_EQ(Raw(db, "e::meshes::b"), "v_b");
    meta.DeleteAllMeshes("e");
    EXPECT_TRUE(meta.GetMeshNamesAndSizes("e").empty());
    EXPECT_EQ(Raw(db, "e::meshes::c"), "<absent>");
    EXPECT_EQ(Raw(db, "e::meshTransform"), "set");

    // Tags: string lists under "meshTags" and "meshSpecificTags::" + mesh.
    EXPECT_TRUE(meta.CreateTag("e", "t1"));
    EXPECT_TRUE(meta.CreateTag("e", "t2"));
    EXPECT_FALSE(meta.CreateTag("e", "t1"));
    EXPECT_EQ(meta.GetTags("e"), (std::vector<std::string>{"t1", "t2"}));
    // A string list is stored as its count, then each string's length and characters, with all
    // numbers as 32-bit integers: 4 + (4 + 2) + (4 + 2) = 16 bytes here.
    EXPECT_EQ(Raw(db, "e::meshTags"), Bytes(int32_t(2)) + Bytes(int32_t(2)) + "t1" + Bytes(int32_t(2)) + "t2");
    EXPECT_TRUE(meta.DeleteTag("e", "t1"));
    EXPECT_FALSE(meta.DeleteTag("e", "t1"));
    EXPECT_EQ(meta.GetTags("e"), (std::vector<std::string>{"t2"}));
    // Tagging a mesh needs neither mesh records for "m" nor an entry in the experiment's tag list,
    // where "t3" was never created.
    EXPECT_TRUE(meta.AddTagToMesh("e", "m", "t2"));
    EXPECT_TRUE(meta.AddTagToMesh("e", "m", "t3"));
    // A repeated add reports success but leaves the list unchanged, unlike CreateTag, which
    // returns false for a name it already has.
    EXPECT_TRUE(meta.AddTagToMesh("e", "m", "t2"));
    EXPECT_EQ(meta.GetMeshTags("e", "m"), (std::vector<std::string>{"t2", "t3"}));
    EXPECT_TRUE(meta.RemoveTagFromMesh("e", "m", "t2"));
    EXPECT_FALSE(meta.RemoveTagFromMesh("e", "m", "t2"));
    EXPECT_EQ(meta.GetMeshTags("e", "m"), (std::vector<std::string>{"t3"}));
    meta.SetTagOpacity("e", "t3", 0.25f);
    EXPECT_EQ(Raw(db, "e::tagOpacities::t3"), Bytes(0.25f));
}

TEST_F(ProjectMetaTest, ReviewDvidLabelsAndRegions)
{
    meta.AddExperiment("e");
    Json::Value review;
    review["meshReview"][0]["grade"] = "Good";
    review["meshReview"][1]["grade"] = "Unreviewed";
    review["meshReview"][2]["grade"] = "Bad";
    ASSERT_TRUE(db.Put<Json::Value>("e::meshReview", review));
    // Entries with the grade "Unreviewed" are not counted, so the three entries give 2.
    EXPECT_EQ(meta.GetNumberOfReviewedMeshes("e"), 2);
    meta.DeleteMeshReview("e");
    EXPECT_EQ(meta.GetNumberOfReviewedMeshes("e"), 0);

    EXPECT_TRUE(meta.SetDVIDFields("e", "http://h", "u1", "grayscale"));
    EXPECT_EQ(meta.GetDVIDServer("e"), "http://h");
    EXPECT_EQ(meta.GetDVIDUUID("e"), "u1");
    EXPECT_EQ(meta.GetDVIDDataTypeName("e"), "grayscale");
    EXPECT_EQ(Raw(db, "e::dvid_uuid"), EncodeSerialisedString("u1"));
    EXPECT_EQ(meta.GetDVIDServer("default"), "");

    EXPECT_TRUE(meta.CreateLabel("e", "a"));
    EXPECT_TRUE(meta.CreateLabel("e", "b c"));
    // The stored key has a space between "labels::" and the label. Existing stores would not be
    // read correctly if it were dropped.
    EXPECT_EQ(Raw(db, "e::labels:: a"), EncodeSerialisedString("a"));
    EXPECT_EQ(meta.GetLabels("e"), (std::vector<std::string>{"a", "b c"}));
    EXPECT_TRUE(meta.DeleteLabel("e", "a"));
    EXPECT_EQ(meta.GetLabels("e"), (std::vector<std::string>{"b c"}));

    // ROI corners are stored in voxels; the getters give physical units.
    ASSERT_TRUE(db.Put<glm::vec3>("voxelSize", glm::vec3(2.0f, 1.0f, 0.5f)));
    // The record is a 32-bit integer and two corners, 28 bytes in all. The corners are given in
    // mixed order on purpose: the smallest values per axis are (4, 2, 2), and times the voxel size
    // (2, 1, 0.5) that makes (8, 2, 1). The largest, (10, 6, 8), make (20, 6, 4).
    ASSERT_TRUE(db.Put("e::roiMeta::1", Bytes(int32_t(1)) + Bytes(glm::vec3(10, 2, 8)) + Bytes(glm::vec3(4, 6, 2))));
    EXPECT_EQ(meta.GetMinROIPoint("e"), glm::vec3(8.0f, 2.0f, 1.0f));
    EXPECT_EQ(meta.GetMaxROIPoint("e", 1), glm::vec3(20.0f, 6.0f, 4.0f));
    EXPECT_EQ(meta.GetMaxROIPoint("e", 2), glm::vec3(0.0f));
    // Five bytes are too few for the 28-byte record, so the getter answers with zeros, as it does
    // for a region without a record.
    ASSERT_TRUE(db.Put("e::roiMeta::3", "short"));
    EXPECT_EQ(meta.GetMinROIPoint("e", 3), glm::vec3(0.0f));

    // Cut planes of an experiment.
    std::vector<glm::vec4> planes = {{0, 0, 1, -0.5f}};
    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>("e::cutPlaneList", planes));
    EXPECT_EQ(meta.GetCutplanes("e"), planes);
    EXPECT_TRUE(meta.GetCutplanes("default").empty());
}

TEST_F(ProjectMetaTest, ProjectWideValues)
{
    EXPECT_EQ(meta.GetCitation(), "");
    meta.SetCitation("Doe 2024");
    EXPECT_EQ(Raw(db, "citation"), EncodeSerialisedString("Doe 2024"));
    EXPECT_EQ(meta.GetCitation(), "Doe 2024");

    EXPECT_EQ(meta.GetAcquisitionCoordinate(), glm::vec3(0.0f));
    meta.SetAcquisitionCoordinate(glm::vec3(1, 2, 3));
    EXPECT_EQ(meta.GetAcquisitionCoordinate(), glm::vec3(1, 2, 3));

    EXPECT_EQ(meta.GetProjectName(), "stem");
    // The name given by the constructor is used only until a stored one exists; the stored name
    // then takes precedence.
    ASSERT_TRUE(db.Put<std::string>("projectName", "Stored"));
    EXPECT_EQ(meta.GetProjectName(), "Stored");

    EXPECT_EQ(meta.GetLiveAcquisitionDirectory(), "");
    meta.SetLiveAcquisitionDirectory("/data/live");
    EXPECT_EQ(meta.GetLiveAcquisitionDirectory(), "/data/live");
    EXPECT_EQ(meta.GetLiveFilesPerImage(), 0);
    meta.SetLiveFilesPerImage(3);
    EXPECT_EQ(Raw(db, "liveFilesPerImage"), Bytes(int32_t(3)));
    EXPECT_EQ(meta.GetLiveFilesPerImage(), 3);

    EXPECT_EQ(meta.GetBlockHash(), "");
    meta.SetBlockHash("ab12");
    EXPECT_EQ(meta.GetBlockHash(), "ab12");

    EXPECT_EQ(meta.GetSampleWeight(), 0.0f);
    meta.SetSampleWeight(1.5f);
    EXPECT_EQ(Raw(db, "sampleWeight"), Bytes(1.5f));
    EXPECT_EQ(meta.GetSampleWeight(), 1.5f);

    EXPECT_EQ(meta.GetTotalGrayLevelEstimate(0), 0u);
    // The member counts channels from 0 but the key counts from 1, so channel 0 reads "Ch1". The
    // value is larger than 32 bits can hold, which shows that it is not cut short on the way.
    ASSERT_TRUE(db.Put("estimatedGrayLevelCh1", Bytes(uint64_t(123456789012ull))));
    EXPECT_EQ(meta.GetTotalGrayLevelEstimate(0), 123456789012ull);
    EXPECT_EQ(meta.GetTotalGrayLevelEstimate(1), 0u);
}

TEST_F(ProjectMetaTest, MaskRasterIsResizedAndStored)
{
    meta.AddExperiment("e");
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(2, 1, 1));
    reinterpret_cast<uint16_t*>(mask.GetData())[0] = 7;
    reinterpret_cast<uint16_t*>(mask.GetData())[1] = 9;
    // Stretching two voxels to four repeats each one, giving 7, 7, 9, 9 with no blended values
    // between. Blending would invent mask values that the input does not have.
    EXPECT_TRUE(meta.SetMaskRaster(mask, 4, "e", glm::ivec3(4, 1, 1)));
    std::string stored = Raw(db, "e::roiMask::4");
    std::string expected = Bytes(int32_t(1)) + Bytes(glm::ivec3(4, 1, 1));
    // The braces hold plain ints; the loop variable's type narrows them, so Bytes adds two bytes
    // per voxel and not four. The whole record is 4 + 12 + 8 = 24 bytes.
    for (uint16_t v : {7, 7, 9, 9})
        expected += Bytes(v);
    EXPECT_EQ(stored, expected);

    TestUtil::LogCapture log;
    // An unknown experiment, an empty raster and a target size with a zero are each refused, and
    // none of them may leave a record behind.
    EXPECT_FALSE(meta.SetMaskRaster(mask, 5, "missing", glm::ivec3(4, 1, 1)));
    EXPECT_FALSE(meta.SetMaskRaster(Raster(), 5, "e", glm::ivec3(4, 1, 1)));
    EXPECT_FALSE(meta.SetMaskRaster(mask, 5, "e", glm::ivec3(0, 1, 1)));
    EXPECT_EQ(Raw(db, "e::roiMask::5"), "<absent>");
}

// A box mask gives its region the box of its voxels (the mask covers the volume, here of the
// mask's own size): the region's corners come back in physical units from the volume centre.
// A region with a stored box keeps it; a mask of zeros makes no box.
TEST_F(ProjectMetaTest, MaskRasterGivesItsRegionABox)
{
    meta.AddExperiment("e");
    ASSERT_TRUE(db.Put("voxelSize", Bytes(glm::vec3(0.5f, 0.5f, 2.0f))));
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 4, 2));
    for (int y = 1; y <= 2; ++y)
        for (int x = 2; x <= 5; ++x)
            reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, 1))[x] = 1;
    EXPECT_EQ(meta.GetMinROIPoint("e", 3), glm::vec3(0.0f));
    ASSERT_TRUE(meta.SetMaskRaster(mask, 3, "e", glm::ivec3(8, 4, 2)));
    // Voxels x 2..5, y 1..2, z 1 of 8 x 4 x 2: from the centre (4, 2, 1) the box runs from
    // (-2, -1, 0) to (2, 1, 1) voxels, times the voxel size.
    EXPECT_EQ(meta.GetMinROIPoint("e", 3), glm::vec3(-1.0f, -0.5f, 0.0f));
    // The upper corner is the far edge of the last voxel, not its index: x 5 ends at 6, and (6 -
    // 4) * 0.5 = 1. Along z, voxel 1 ends at 2, and (2 - 1) * 2 = 2.
    EXPECT_EQ(meta.GetMaxROIPoint("e", 3), glm::vec3(1.0f, 0.5f, 2.0f));

    // Its one voxel sits at the origin and would give an upper corner of (-1.5, -0.5, 0), so the
    // check below can tell a replaced box from a kept one.
    Raster other = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 4, 2));
    reinterpret_cast<uint16_t*>(other.GetScanLinePtr(0, 0))[0] = 1;
    ASSERT_TRUE(meta.SetMaskRaster(other, 3, "e", glm::ivec3(8, 4, 2)));
    EXPECT_EQ(meta.GetMaxROIPoint("e", 3), glm::vec3(1.0f, 0.5f, 2.0f)) << "the stored box stays";

    Raster zeros = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    ASSERT_TRUE(meta.SetMaskRaster(zeros, 6, "e", glm::ivec3(2, 2, 2)));
    EXPECT_EQ(Raw(db, "e::roiMeta::6"), "<absent>");
}

// The mesh review of an experiment, exported and imported through a review manager: entries per
// mesh tag, checked whole before anything is stored.
TEST_F(ProjectMetaTest, MeshReviewFiles)
{
    meta.AddExperiment("e");
    TestUtil::TempDir files;
    const std::string out = (files / "review.json").string();
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(meta.ExportMeshReviewJSON("e", out));
        EXPECT_TRUE(log.Contains("Mesh review not exported: experiment e holds no mesh review")) << log.Text();
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The tags have to exist before the import, because an entry whose label is not a tag of the
    // experiment is refused.
    ASSERT_TRUE(meta.CreateTag("e", "A"));
    ASSERT_TRUE(meta.CreateTag("e", "B"));
    const std::string in = (files / "in.json").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the import opens the file.
    std::ofstream(in) << R"({"meshReview": [{"label": "A", "grade": "Bad", "reviewTime": 2.5,
        "pointMarkers": [{"color": 0, "x": 1, "y": 2, "z": 3, "direction_x": 0, "direction_y": 0, "direction_z": 1}]},
        {"label": "B", "grade": "Good", "reviewTime": 1, "pointMarkers": null}]})";
    ASSERT_TRUE(meta.ImportMeshReviewJSON("e", in));
    EXPECT_EQ(meta.GetNumberOfReviewedMeshes("e"), 2); // B is graded without markers
    ASSERT_TRUE(meta.ExportMeshReviewJSON("e", out));
    Json::Value document;
    std::ifstream(out) >> document;
    ASSERT_TRUE(document["meshReview"].isArray());
    ASSERT_EQ(document["meshReview"].size(), 2u);
    EXPECT_EQ(document["meshReview"][1]["label"].asString(), "B");
    EXPECT_EQ(document["meshReview"][1]["grade"].asString(), "Good");
    EXPECT_TRUE(document["meshReview"][1]["pointMarkers"].isNull());
    const Json::Value& a = document["meshReview"][0];
    EXPECT_EQ(a["label"].asString(), "A");
    EXPECT_EQ(a["grade"].asString(), "Bad");
    EXPECT_EQ(a["reviewTime"].asDouble(), 2.5);
    EXPECT_EQ(a["pointMarkers"][0]["z"].asDouble(), 3.0);
    EXPECT_EQ(a["pointMarkers"][0]["direction_z"].asDouble(), 1.0);

    struct Refusal
    {
        const char* text;
        const char* logged;
    };
    // Each text breaks one rule and is paired with the report expected for it. Entries and markers
    // are numbered from 1 in these messages.
    const Refusal refusals[] = {
        {"{\"meshReview\": [{\"label\": \"C\"}]}", "entry 1 names the mesh tag \"C\", which the experiment does not have"},
        {"{\"meshReview\": [{\"label\": \"A\", \"grade\": \"Fine\"}]}", "entry 1 has a \"grade\" other than"},
        {"{\"meshReview\": [{\"label\": \"A\", \"pointMarkers\": [{\"color\": 9, \"x\": 1, \"y\": 1, \"z\": 1}]}]}",
         "marker 1 of entry 1 has no \"color\" from 0 to 8"},
        {"{\"meshReview\": [{\"label\": \"A\", \"pointMarkers\": [{\"color\": 1, \"x\": 1, \"y\": \"2\", \"z\": 1}]}]}",
         "marker 1 of entry 1 has no number \"y\""},
        {"{\"other\": 1}", "the document is not an object with a \"meshReview\" member"},
        {"{\"meshReview\": [", "is not JSON"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.text);
        std::ofstream(in) << r.text;
        TestUtil::LogCapture log;
        EXPECT_FALSE(meta.ImportMeshReviewJSON("e", in));
        EXPECT_TRUE(log.Contains(r.logged)) << log.Text();
        // The review imported earlier is still in place, so a refused file has changed nothing,
        // not even in part.
        EXPECT_EQ(meta.GetNumberOfReviewedMeshes("e"), 2);
    }
}

// Point lists (an Imaris file's spot sets) become counting points, list k of colour k.
TEST_F(ProjectMetaTest, CountLists)
{
    meta.AddExperiment("e");
    // ImportCountLists takes no experiment name, so the points go to the selected one. Without
    // this line the counts of "e" would stay at 0.
    meta.SetExperiment("e");
    // The empty second list still takes up its colour: the first list is Red and the third is
    // Yellow, with nothing written for the one between. The total is 2 + 0 + 1 = 3 points.
    ASSERT_TRUE(meta.ImportCountLists({{glm::vec3(1, 2, 3), glm::vec3(4, 5, 6)}, {}, {glm::vec3(-1, 0, 0.5f)}}));
    EXPECT_EQ(meta.GetNumberOfCounts("e"), 3);
    TestUtil::TempDir files;
    const std::string out = (files / "c.csv").string();
    ASSERT_TRUE(meta.ExportCountCSV("e", out));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "color,x,y,z\nRed,1.000000,2.000000,3.000000\nRed,4.000000,5.000000,6.000000\n"
                          "Yellow,-1.000000,0.000000,0.500000\n");
    TestUtil::LogCapture log;
    // Eight lists are refused for their number alone, though they hold no points, as there are
    // only seven colours. In the next call a single NaN coordinate is enough to refuse the import.
    EXPECT_FALSE(meta.ImportCountLists(std::vector<std::vector<glm::vec3>>(8)));
    EXPECT_FALSE(meta.ImportCountLists({{glm::vec3(std::nanf(""), 0, 0)}}));
    EXPECT_TRUE(log.Contains("8 point lists given, one per colour Red..Violet (at most 7)")) << log.Text();
    EXPECT_TRUE(log.Contains("point 0 of list 0 has a coordinate that is not a finite number")) << log.Text();
    EXPECT_EQ(meta.GetNumberOfCounts("e"), 3);
}

TEST_F(ProjectMetaTest, ManagerBackedMembersReportFailures)
{
    meta.AddExperiment("e");
    // One capture spans the whole test, so the log checks near the end can look for reports from
    // any of the calls above them.
    TestUtil::LogCapture log;
    // The count files are built: a file that cannot be read gives false.
    EXPECT_FALSE(meta.ImportCountCSVFromVaa3D("e", "/nonexistent/x.marker", glm::vec3(1)));
    // The onion, trace and measurement files are built: a file that cannot be read or written
    // gives false.
    EXPECT_FALSE(meta.ImportOnionSeriesCSV("e", "/nonexistent-folder/x"));
    EXPECT_FALSE(meta.ExportTraceCSV("e", "/nonexistent-folder/x"));
    EXPECT_FALSE(meta.ImportMeasurementJSON("e", "/nonexistent-folder/x"));
    // The skeleton members are built: they fail here for a missing folder or file.
    EXPECT_FALSE(meta.ExportAdjacencyListCSV("e", "/nonexistent-folder/x"));
    EXPECT_FALSE(meta.ImportSkeletonSWC("e", {"a.swc"}));
    // The mesh file jobs are built: an experiment that does not exist starts none.
    EXPECT_FALSE(meta.ImportMeshOBJs("none", "a.obj"));
    EXPECT_FALSE(meta.ImportMeshOBJsSync("none", {}));
    EXPECT_FALSE(meta.ExportMeshOBJs("none", "a", "a.obj"));
    // Fails because "e" has no review to write, as the log check below confirms, not because of
    // the file name.
    EXPECT_FALSE(meta.ExportMeshReviewJSON("e", "x"));
    EXPECT_FALSE(meta.ImportMultivariateDataCSV("e", "x"));
    EXPECT_FALSE(meta.GetMaskRaster("e", glm::ivec3(1), 1, Raster()).Valid());
    EXPECT_TRUE(log.Contains("Mesh review not exported: experiment e holds no mesh review"));
    EXPECT_TRUE(log.Contains("Point traces not exported: CSV file /nonexistent-folder/x cannot be written"));
    // The mask export is built: without a stored mask it gives an empty raster and says why.
    EXPECT_TRUE(log.Contains("Region 1 of experiment e has no stored mask"));
    // Nothing is running, so there is no progress and nothing to cancel.
    meta.CancelMeshIO();
    EXPECT_EQ(meta.GetMeshIOPercentage(), 0.0f);
    EXPECT_EQ(meta.GetMeshIOName(), "");
    EXPECT_EQ(meta.GetMeshIOItemizedProgress(), std::make_pair(0, 0));
}

// Uses the base class without ever opening its store. Getters then answer with their defaults, and
// a setter has no lasting effect: the citation reads back empty after being set.
TEST(ProjectMeta, WithoutStoreMembersGiveFailureValues)
{
    class Bare : public ProjectMeta
    {
    };
    Bare meta;
    TestUtil::LogCapture log;
    EXPECT_EQ(meta.GetCurrentExperiment(), "default");
    EXPECT_EQ(meta.GetNumberOfCounts("default"), 0);
    EXPECT_TRUE(meta.GetTags("default").empty());
    EXPECT_EQ(meta.GetCitation(), "");
    EXPECT_EQ(meta.GetProjectName(), "");
    EXPECT_EQ(meta.GetSampleWeight(), 0.0f);
    meta.SetCitation("x");
    EXPECT_EQ(meta.GetCitation(), "");
}
