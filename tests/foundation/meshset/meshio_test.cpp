// Mesh file jobs of MeshManager: import dispatch by extension, progress and cancel, names from
// file names; the OBJ export's exact text, extension rule, pairing of names and paths, index
// widths, cancel, and progress read from another thread while a job runs.
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "projectfileio/dbaccessor.h"

namespace
{
struct MeshIOFixture : ::testing::Test
{
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    MeshManager manager;
    void SetUp() override
    {
        ASSERT_TRUE(db->Open((dir / "meta").string(), true, false));
        manager.InjectDB(db);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        TestUtil::WriteBytes(dir / name, text.data(), text.size());
        return (dir / name).string();
    }
    std::string Read(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Has(const std::string& name)
    {
        MeshMeta meta;
        return MeshRecords::GetMeta(*db, name, meta);
    }
    // Stores a mesh of positions and triangles as the stored records do.
    void Store(const std::string& name, const std::vector<glm::vec3>& positions, const std::vector<uint32_t>& indices,
               bool withMeta = true)
    {
        std::vector<uint32_t> words;
        for (const glm::vec3& p : positions)
        {
            uint32_t w[3];
            std::memcpy(w, &p, 12);
            words.insert(words.end(), {w[0], w[1], w[2], 0u});
        }
        const MeshGeometryRecord record = MeshRecords::MakeGeometryRecord(
            words.data(), int32_t(positions.size()), 4, indices.data(), int32_t(indices.size()), glm::vec3(0), glm::vec3(1));
        ASSERT_TRUE(db->Put(db->FullKey(MeshKeys::Key(MeshKeys::kGeometry, name)).c_str(), MeshRecords::Encode(record)));
        if (withMeta)
        {
            ASSERT_TRUE(db->Put(db->FullKey(MeshKeys::Key(MeshKeys::kMeta, name)).c_str(),
                                MeshRecords::Encode(MeshMeta{int32_t(positions.size()), int32_t(indices.size() / 3)})));
        }
    }
};

const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
} // namespace

TEST_F(MeshIOFixture, ImportDispatchesByLowerCasedExtension)
{
    const std::vector<std::string> paths = {Write("upper.OBJ", kTriangle), Write("model.stl", "solid x\nendsolid\n"),
                                            Write("a:b.obj", kTriangle)};
    {
        // A file of a kind the import does not read is refused with the reason; the job goes on.
        TestUtil::LogCapture refused;
        EXPECT_FALSE(manager.ImportMeshFiles(paths));
        EXPECT_TRUE(refused.Contains("model.stl is not imported: the mesh import reads FBX (.fbx), OBJ (.obj), "
                                     "ngmesh (.ng) and STEP (.stp, .step) files"))
            << refused.Text();
    }
    EXPECT_TRUE(Has("upper.OBJ"));
    EXPECT_FALSE(Has("model.stl"));
    // ':' ends a key prefix: it is replaced in the mesh name.
    EXPECT_TRUE(Has("a_b.obj"));
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>(3, 3)));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_EQ(manager.GetMeshIOName(), "a:b.obj");

    // A PLY file and an ngmesh file named .ngmesh (the layout the import reads as .ng) are refused
    // with the reason, and nothing is stored for them.
    {
        TestUtil::LogCapture refused;
        EXPECT_FALSE(manager.ImportMeshFiles({Write("cube.ply", "ply\nformat ascii 1.0\nend_header\n"),
                                              Write("legacy.ngmesh", std::string(16, '\0'))}));
        EXPECT_TRUE(refused.Contains("cube.ply is not imported: the mesh import reads FBX")) << refused.Text();
        EXPECT_TRUE(refused.Contains("legacy.ngmesh is not imported: the mesh import reads FBX (.fbx), OBJ (.obj), "
                                     "ngmesh (.ng) and STEP (.stp, .step) files; a file of the ngmesh layout"))
            << refused.Text();
        EXPECT_FALSE(Has("cube.ply"));
        EXPECT_FALSE(Has("legacy.ngmesh"));
    }

    // An empty list: true at once, nothing counted.
    EXPECT_TRUE(manager.ImportMeshFiles({}));
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>(0, 0)));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 0.0f);

    // A name too long for the stored keys, and a file that cannot be read: false, the job goes on.
    TestUtil::LogCapture log;
    const std::string longName = std::string(240, 'n') + ".obj";
    EXPECT_FALSE(manager.ImportMeshFiles({Write(longName, kTriangle), (dir / "missing.obj").string(),
                                          Write("after.obj", kTriangle)}));
    EXPECT_TRUE(Has("after.obj"));
    EXPECT_TRUE(log.Contains("is not imported: its name is longer than a mesh name can be"));
}

TEST_F(MeshIOFixture, CancelBeforeTheSecondOfThree)
{
    const std::vector<std::string> paths = {Write("one.obj", kTriangle), Write("two.obj", kTriangle),
                                            Write("three.obj", kTriangle)};
    // A request made before the job starts stops it before its first file, at 100 %.
    manager.CancelMeshIO();
    EXPECT_FALSE(manager.ImportMeshFiles(paths));
    EXPECT_FALSE(Has("one.obj"));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    // The flag was cleared: the next job runs. A request made once the first file is done
    // stops the job before the second.
    const std::vector<std::string> first = {paths[0]};
    EXPECT_TRUE(manager.ImportMeshFiles(first));
    EXPECT_TRUE(Has("one.obj"));
    manager.CancelMeshIO();
    EXPECT_FALSE(manager.ImportMeshFiles({paths[1], paths[2]}));
    EXPECT_FALSE(Has("two.obj"));
    EXPECT_FALSE(Has("three.obj"));
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>(0, 2)));
}

TEST_F(MeshIOFixture, ExportWritesStoredMeshesAsObjText)
{
    Store("a", {{1.5f, -2.0f, 0.25f}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // The same triangle with 32-bit indices (over 65535 vertices are named).
    std::vector<glm::vec3> many(70000, glm::vec3(0));
    many[0] = {1.5f, -2.0f, 0.25f};
    many[1] = {1, 0, 0};
    many[2] = {0, 1, 0};
    Store("wide", many, {0, 1, 2, 69999, 69998, 69997});
    ASSERT_EQ(MeshRecords::GetGeometry(*db, "wide").bytesPerIndex, 4);
    ASSERT_EQ(MeshRecords::GetGeometry(*db, "a").bytesPerIndex, 2);

    // Another extension becomes ".obj"; a path without one is used as given; a third path
    // without a name is not written.
    EXPECT_TRUE(manager.ExportMeshOBJs({"a", "wide"},
                                       {(dir / "a.txt").string(), (dir / "plain").string(), (dir / "c.obj").string()}));
    EXPECT_EQ(Read("a.obj"), "v 1.500000 -2.000000 0.250000\nv 1.000000 0.000000 0.000000\n"
                             "v 0.000000 1.000000 0.000000\nf 1 2 3\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.obj"));
    const std::string wide = Read("plain");
    EXPECT_EQ(wide.substr(0, 30), "v 1.500000 -2.000000 0.250000\n");
    EXPECT_NE(wide.find("\nf 1 2 3\nf 70000 69999 69998\n"), std::string::npos);
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_EQ(manager.GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>(2, 3)));
    EXPECT_EQ(manager.GetMeshIOName(), "plain");

    // Three names and two paths write two files; a name without records gives an empty file;
    // without any "meshMeta::" the export still ends at 100 %.
    Store("nometa", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, false);
    EXPECT_TRUE(manager.ExportMeshOBJs({"nometa", "absent", "a"}, {(dir / "n.obj").string(), (dir / "x.obj").string()}));
    EXPECT_EQ(Read("x.obj"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.obj.obj"));
    EXPECT_TRUE(manager.ExportMeshOBJs({"nometa"}, {(dir / "n.obj").string()}));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);

    // An empty name list: true at once, 0 %.
    EXPECT_TRUE(manager.ExportMeshOBJs({}, {(dir / "e.obj").string()}));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 0.0f);

    // A file that cannot be opened ends the export with false.
    EXPECT_FALSE(manager.ExportMeshOBJs({"a"}, {(dir / "no" / "a.obj").string()}));

    // Cancel: the export stops after the line being written, at 100 %, with the flag cleared.
    manager.CancelMeshIO();
    EXPECT_FALSE(manager.ExportMeshOBJs({"a"}, {(dir / "cut.obj").string()}));
    EXPECT_EQ(Read("cut.obj"), "v 1.500000 -2.000000 0.250000\n");
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    EXPECT_TRUE(manager.ExportMeshOBJs({"a"}, {(dir / "whole.obj").string()}));
}

TEST_F(MeshIOFixture, ProgressPolledFromAnotherThread)
{
    std::vector<glm::vec3> points(20000, glm::vec3(0.5f));
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i + 2 < 20000; i += 3)
        indices.insert(indices.end(), {i, i + 1, i + 2});
    Store("big", points, indices);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(Write("m" + std::to_string(i) + ".obj", kTriangle));
    std::atomic<bool> done{false};
    std::thread poller(
        [&]
        {
            while (!done)
            {
                const float p = manager.GetMeshIOPercentage();
                EXPECT_GE(p, 0.0f);
                EXPECT_LE(p, 100.0f);
                const std::string name = manager.GetMeshIOName();
                EXPECT_TRUE(name.empty() || name.size() == 6 || name == "big.obj") << name;
                manager.GetMeshIOItemizedProgress();
            }
        });
    manager.StartExportMeshOBJs({"big"}, {(dir / "big.obj").string()});
    // A new start waits for the running job.
    manager.StartImportMeshFiles(paths);
    manager.JoinMeshIO();
    done = true;
    poller.join();
    EXPECT_TRUE(Has("m2.obj"));
    EXPECT_EQ(manager.GetMeshIOPercentage(), 100.0f);
    std::ifstream in(dir / "big.obj");
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'), 20000 + 6666);
}
