// Our meshes judged by libraries nobody here wrote: scikit-image's marching cubes on the same
// voxels, and open3d's mesh topology checks and quadric decimation (tests/.../mesh_oracle.py).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/testutil.h"
#include "foundation/voxels/marchingcubes/blockmarching.h"
#include "foundation/voxels/marchingcubes/meshdecimator.h"
#include "foundation/voxels/marchingcubes/meshpostprocessing.h"
#include "foundation/voxels/marchingcubes/meshtestutil.h"
#include "taskmanager/taskmanager.h"

namespace
{
std::string Script() { return TestUtil::SourceDir() + "/tests/foundation/voxels/marchingcubes/mesh_oracle.py"; }

// Writes two files without headers in the machine's byte order: prefix.vertices holds three floats
// per vertex (12 bytes), prefix.triangles three int64 indices per triangle (24 bytes). The reader
// learns the counts from the file sizes alone, so a change of element type here has to be matched
// in the script.
void WriteMesh(const MarchingCubesMesh& mesh, const std::filesystem::path& prefix)
{
    // Positions are copied out because each vertex in the mesh carries its packed normal word
    // after x, y and z; writing the vertex array directly would put that word between the
    // coordinates.
    std::vector<float> positions;
    for (uint64_t i = 0; i < mesh.vertexCount; ++i)
    {
        positions.push_back(mesh.vertices[i].x);
        positions.push_back(mesh.vertices[i].y);
        positions.push_back(mesh.vertices[i].z);
    }
    TestUtil::WriteBytes(prefix.string() + ".vertices", positions.data(), positions.size() * sizeof(float));
    TestUtil::WriteBytes(prefix.string() + ".triangles", mesh.indices.get(), mesh.triangleCount * 3 * sizeof(int64_t));
}

// Runs the oracle once over named checks (each a list of its arguments); the findings by check
// name and key. One run spares the libraries' start-up for every check.
using Findings = std::map<std::string, std::map<std::string, double>>;
// Check names come back as the first blank-separated word of an output line, so they must hold no
// blanks, and neither names nor arguments may hold a tab or line break. When the run fails, the
// findings read so far are still returned; callers therefore test for the key they need before
// reading the others.
Findings Judge(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::vector<std::string>>>& checks)
{
    std::string batch;
    for (const auto& [name, args] : checks)
    {
        batch += name;
        for (const std::string& a : args)
            batch += "\t" + a;
        // One line per check, for example "decimated", "open3d", the mesh prefix and the reference
        // prefix, separated by tabs.
        batch += "\n";
    }
    const std::filesystem::path file = dir / "checks.tsv";
    TestUtil::WriteBytes(file, batch.data(), batch.size());
    std::string output;
    // Error output is joined to the normal output so that a Python traceback shows up in the
    // failure message below.
    const int status = TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(Script()) + " batch " +
                                                TestUtil::ShellQuote(file.string()) + " 2>&1",
                                            &output);
    // A fatal ASSERT needs a function returning void, so this one only records the failure and
    // goes on to parse.
    EXPECT_EQ(status, 0) << output;
    Findings found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string name, key;
        double value;
        // A line counts only if it reads as name, key and number: "ball euler 2" sets
        // found["ball"]["euler"] to 2, while warnings of another form are skipped. A repeated name
        // and key keeps the last value.
        if (fields >> name >> key >> value)
            found[name][key] = value;
    }
    return found;
}

// One byte per voxel with x running fastest, then y, then z. In an 18 x 16 x 14 volume voxel (1,
// 2, 3) is byte (3 x 16 + 2) x 18 + 1 = 901. Read as a row-major array the shape is (z, y, x).
void WriteVolume(const Raster& mask, const std::filesystem::path& path)
{
    const glm::ivec3 size = mask.GetSize();
    std::vector<uint8_t> bytes;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                bytes.push_back(MeshTest::MaskAt(mask, x, y, z) ? 1 : 0);
    TestUtil::WriteBytes(path, bytes.data(), bytes.size());
}
} // namespace

TEST(MeshOracle, VerticesAndTrianglesEqualScikitImageOnRandomVolumes)
{
    TestUtil::TempDir dir;
    TaskManager pool(3);
    struct Case
    {
        glm::ivec3 size;
        double density;
        unsigned seed;
        glm::ivec3 blocks; // 0: one block over cubes 0..size-2
    };
    // The seed also names the files and the map entry, so two cases with one seed would overwrite
    // each other. The blocked cases use raster sizes that are no multiple of the block size (17 =
    // 3 x 5 + 2), which leaves cut-off blocks at the far sides.
    const Case cases[] = {
        {{18, 16, 14}, 0.3, 1, {0, 0, 0}},
        {{18, 16, 14}, 0.5, 2, {0, 0, 0}},
        {{17, 19, 13}, 0.7, 3, {5, 6, 4}},
        {{20, 12, 16}, 0.5, 4, {7, 7, 7}},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> checks;
    std::map<std::string, std::shared_ptr<MarchingCubesMesh>> meshes;
    for (const Case& c : cases)
    {
        // Every surface lies inside the volume (its outer layer is empty), so the cubes skimage
        // marches (0..size-2) hold every triangle, and so do our blocks with their zero seams.
        const Raster mask = MeshTest::MaskRaster(c.size, MeshTest::RandomInterior(c.size, c.density, c.seed));
        std::shared_ptr<MarchingCubesMesh> mesh;
        if (c.blocks.x == 0)
        {
            mesh = MeshTest::MarchWhole(mask);
        }
        else
        {
            MarchingCubesResults results(false);
            BlockMarchingOptions options;
            options.blockSize = c.blocks;
            ASSERT_TRUE(MarchRasterBlocks(mask, results, pool, options).ok);
            mesh = MergeBlockResults(results, false, 1);
        }
        const std::string name = "random" + std::to_string(c.seed);
        WriteVolume(mask, dir / (name + ".u8"));
        WriteMesh(*mesh, dir / name);
        meshes[name] = mesh;
        // The sizes go in as z, y, x to match the byte order of WriteVolume; the last argument is
        // the prefix given to WriteMesh, without an extension.
        checks.push_back({name, {"skimage", (dir / (name + ".u8")).string(), std::to_string(c.size.z), std::to_string(c.size.y),
                                 std::to_string(c.size.x), (dir / name).string()}});
    }
    const Findings all = Judge(dir.Path(), checks);
    for (const auto& [name, mesh] : meshes)
    {
        SCOPED_TRACE(name);
        // Tested first because at() throws on a missing key, which would end the test without
        // saying which check broke off.
        ASSERT_TRUE(all.count(name) && all.at(name).count("lewiner_edge_extra")) << "the oracle did not finish";
        const auto& found = all.at(name);
        EXPECT_EQ(found.at("ours_vertices"), double(mesh->vertexCount)) << "our vertices are distinct";
        EXPECT_EQ(found.at("lorensen_missing"), 0);
        EXPECT_EQ(found.at("lorensen_extra"), 0);
        // Counts are compared as well as sets, since a set alone does not show a triangle that
        // occurs twice.
        EXPECT_EQ(found.at("lorensen_triangles"), double(mesh->triangleCount));
        EXPECT_EQ(found.at("lorensen_triangle_sets_equal"), 1);
        EXPECT_EQ(found.at("lewiner_edge_missing"), 0);
        EXPECT_EQ(found.at("lewiner_edge_extra"), 0);
    }
}

TEST(MeshOracle, BallsAreWatertightManifoldSpheres)
{
    TestUtil::TempDir dir;
    // The ball spans about 5.4 to 26.0 in x, 4.6 to 25.2 in y and 3.9 to 24.5 in z, clear of every
    // side of the raster, so its surface closes.
    const Raster mask = MeshTest::MaskRaster({32, 30, 28}, MeshTest::Ball({15.7f, 14.9f, 14.2f}, 10.3f));
    MarchingCubesResults results(false);
    MarchingCubesRegion region;
    // The end is exclusive and one less than the raster size: the last cube in x starts at voxel
    // 30 and reads voxel 31.
    region.end = {31, 29, 27};
    MarchMaskBlock(mask, region, {0, 0, 0}, {32, 30, 28}, results, 0);
    // The same block results are merged three times in this test, so merging has to leave them
    // intact. The smoothed mesh needs a merge of its own because SmoothMesh works in place.
    const auto mesh = MergeBlockResults(results, true, 1);
    ASSERT_EQ(mesh->componentCount, 1u);
    const auto decimated = MergeAndDecimateBlockResults(results, true, 1);
    ASSERT_EQ(decimated->componentCount, 1u);
    auto smoothed = MergeBlockResults(results, false, 1);
    SmoothMesh(*smoothed, 5);
    // A curved surface: the smoothed ball decimated to a third, where collapses cost something.
    MeshDecimator decimator;
    ASSERT_TRUE(decimator.Load(*smoothed));
    decimator.Decimate(int32_t(smoothed->triangleCount / 3), 7.0, false);
    auto smoothedDecimated = MakeMarchingCubesMesh();
    // ExportMesh gets bare pointers, so both buffers must be sized from the decimator's final
    // counts, after Decimate and before the export.
    smoothedDecimated->vertexCount = decimator.Vertices().size();
    smoothedDecimated->triangleCount = decimator.Triangles().size();
    smoothedDecimated->vertices.resize(smoothedDecimated->vertexCount);
    smoothedDecimated->indices.reset(new int64_t[smoothedDecimated->triangleCount * 3]);
    decimator.ExportMesh(smoothedDecimated->vertices.data(), smoothedDecimated->indices.get());
    EXPECT_LE(smoothedDecimated->triangleCount, smoothed->triangleCount / 3);

    WriteMesh(*mesh, dir / "ball");
    WriteMesh(*decimated, dir / "decimated");
    WriteMesh(*smoothed, dir / "smoothed");
    WriteMesh(*smoothedDecimated, dir / "smoothed-decimated");
    const double volume = MeshTest::SignedVolume(*mesh);
    // The name is both the file prefix and the check name. A non-empty reference names the mesh a
    // decimated one is measured against, and so marks the case as reduced.
    struct Case
    {
        std::string name, reference;
        const MarchingCubesMesh* mesh;
    };
    const Case cases[] = {{"ball", "", mesh.get()},
                          {"smoothed", "", smoothed.get()},
                          {"decimated", "ball", decimated.get()},
                          {"smoothed-decimated", "smoothed", smoothedDecimated.get()}};
    std::vector<std::pair<std::string, std::vector<std::string>>> checks;
    for (const Case& c : cases)
    {
        std::vector<std::string> args{"open3d", (dir / c.name).string()};
        // The distance and open3d decimation findings are read below only for cases that pass this
        // extra argument.
        if (!c.reference.empty())
            args.push_back((dir / c.reference).string());
        checks.push_back({c.name, args});
    }
    const Findings all = Judge(dir.Path(), checks);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool reduced = !c.reference.empty();
        ASSERT_TRUE(all.count(c.name) && all.at(c.name).count("area")) << "the oracle did not finish";
        const auto& found = all.at(c.name);
        // open3d's watertightness includes its self-intersection test, which reports coplanar
        // triangles that do not touch; the oracle recounts those pairs exactly.
        if (!reduced)
        {
            EXPECT_EQ(found.at("watertight"), 1);
        }
        EXPECT_EQ(found.at("self_intersections"), 0);
        EXPECT_EQ(found.at("zero_area_triangles"), 0);
        EXPECT_EQ(found.at("edge_manifold"), 1);
        EXPECT_EQ(found.at("vertex_manifold"), 1);
        EXPECT_EQ(found.at("orientable"), 1);
        // Vertices minus edges plus faces is 2 for one closed surface without holes, as in an
        // octahedron: 6 - 12 + 8. A handle would give 0, a second separate sphere 4.
        EXPECT_EQ(found.at("euler"), 2);
        if (c.name == "ball")
        {
            // open3d's volume agrees with ours, and the ball's volume and area are near 4/3 pi r^3
            // and 4 pi r^2 (marching cubes cuts corners: a little less volume, a little more area).
            EXPECT_NEAR(found.at("volume"), volume, 1e-3 * volume);
            // For r = 10.3 the formulas give a volume of about 4577 and an area of about 1333; the
            // tolerances are 5 and 10 percent of the measured values.
            EXPECT_NEAR(volume, 4.0 / 3.0 * M_PI * std::pow(10.3, 3), 0.05 * volume);
            EXPECT_NEAR(found.at("area"), 4.0 * M_PI * 10.3 * 10.3, 0.1 * found.at("area"));
        }
        if (reduced)
        {
            // The decimated surface stays within 0.25 voxel of the original, and on average no
            // farther than open3d's own quadric decimation to the same size.
            EXPECT_LE(found.at("open3d_triangles"), double(c.mesh->triangleCount));
            // The triangle count is checked first because a finer open3d mesh could lie closer
            // merely through its size, and the mean distances would not be comparable.
            EXPECT_LT(found.at("distance_max"), 0.25);
            // An open3d mean of 0.02 allows 1.5 x 0.02 + 0.01 = 0.04 here; the constant leaves
            // room when that mean is close to 0.
            EXPECT_LE(found.at("distance_mean"), 1.5 * found.at("open3d_distance_mean") + 0.01);
            std::printf("%s: surface distance max %.4f mean %.5f; open3d's decimation max %.4f mean %.5f\n",
                        c.name.c_str(), found.at("distance_max"), found.at("distance_mean"), found.at("open3d_distance_max"),
                        found.at("open3d_distance_mean"));
        }
    }
}
