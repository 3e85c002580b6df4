// FBX files written by a tool nobody here wrote: assimp exports a cube (six quads) as binary FBX
// (version 7500, nested lists without closing null records, as this assimp writes them) and as
// ASCII FBX. Both read back as 12 triangles with the cube's bounds, as `assimp info` reports
// them for the ASCII file (it cannot read its own binary export back).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "libs/openfbx/fbxtestutil.h"

namespace
{
struct Summary
{
    int triangles = 0;
    double min[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max()};
    double max[3] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     -std::numeric_limits<double>::max()};
};

// What the mesh import takes from a scene: the triangles of every mesh's geometry and the bounds
// of their vertices.
Summary Summarise(const ofbx::Scene& scene)
{
    Summary s;
    for (int i = 0; i < scene.meshCount(); ++i)
    {
        const ofbx::Geometry* g = scene.mesh(i)->geometry();
        if (!g)
            continue;
        s.triangles += g->indexCount() / 3;
        for (int v = 0; v < g->vertexCount(); ++v)
        {
            const double p[3] = {g->vertices()[v].x, g->vertices()[v].y, g->vertices()[v].z};
            for (int k = 0; k < 3; ++k)
            {
                s.min[k] = std::min(s.min[k], p[k]);
                s.max[k] = std::max(s.max[k], p[k]);
            }
        }
    }
    return s;
}

// "Faces:", "Minimum point (x y z)" and "Maximum point (x y z)" of `assimp info`.
bool AssimpInfo(const std::string& path, Summary* s)
{
    std::string output;
    if (TestUtil::RunCommand("assimp info " + TestUtil::ShellQuote(path) + " 2>&1", &output) != 0)
        return false;
    std::istringstream lines(output);
    std::string line;
    bool faces = false, bounds = false;
    while (std::getline(lines, line))
    {
        if (line.rfind("Faces:", 0) == 0)
            faces = bool(std::istringstream(line.substr(6)) >> s->triangles);
        for (const auto& [key, target] : {std::pair<const char*, double*>{"Minimum point", s->min},
                                          std::pair<const char*, double*>{"Maximum point", s->max}})
        {
            if (line.rfind(key, 0) != 0)
                continue;
            std::string numbers = line.substr(line.find('(') + 1);
            std::istringstream in(numbers);
            bounds = bool(in >> target[0] >> target[1] >> target[2]);
        }
    }
    return faces && bounds;
}
} // namespace

TEST(FbxAssimp, CubeReadsBackAsTwelveTriangles)
{
    TestUtil::TempDir dir;
    std::ofstream(dir / "cube.obj") << "v -1 -2 -3\nv 1 -2 -3\nv 1 2 -3\nv -1 2 -3\n"
                                       "v -1 -2 3\nv 1 -2 3\nv 1 2 3\nv -1 2 3\n"
                                       "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    const std::string obj = TestUtil::ShellQuote((dir / "cube.obj").string());
    for (const auto& [format, file] : {std::pair<const char*, const char*>{"fbx", "cube.fbx"},
                                       std::pair<const char*, const char*>{"fbxa", "cube_ascii.fbx"}})
    {
        ASSERT_EQ(TestUtil::RunCommand("assimp export " + obj + " " + TestUtil::ShellQuote((dir / file).string()) +
                                       " -f" + format + " > /dev/null 2>&1"),
                  0)
            << format;
        const std::vector<unsigned char> bytes = TestUtil::ReadBytes(dir / file);
        FbxTest::ScenePtr scene = FbxTest::Load(bytes);
        ASSERT_TRUE(scene) << file << ": " << ofbx::getError();
        EXPECT_EQ(scene->meshCount(), 1) << file;
        const Summary ours = Summarise(*scene);
        EXPECT_EQ(ours.triangles, 12) << file;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(ours.min[k], -double(k + 1)) << file;
            EXPECT_EQ(ours.max[k], double(k + 1)) << file;
        }
        if (std::string(format) == "fbxa")
        {
            Summary theirs;
            ASSERT_TRUE(AssimpInfo((dir / file).string(), &theirs));
            EXPECT_EQ(ours.triangles, theirs.triangles);
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_EQ(ours.min[k], theirs.min[k]);
                EXPECT_EQ(ours.max[k], theirs.max[k]);
            }
        }
        else
            EXPECT_EQ(bytes[23], 0x4c); // version 7500: 8-byte record fields
    }
}
