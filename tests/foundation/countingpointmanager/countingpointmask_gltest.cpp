// Counting points burnt into the region-of-interest mask of a voxel project opened in a core:
// the mask texture read back with glGetTextureImage holds mask id 1 exactly at the voxels that
// numpy computes from the inverse of the region matrix for the points strictly inside the box
// (points on the box's faces and outside it leave nothing); the positions' storage buffer is gone
// and unbound after the call; with no point inside the box the zeroed mask is in use and stored.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class CountingPointMaskGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseSourceResources();
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 20, 12), 1), dir, "mask");
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));
        roi = project->GetROIManager();
        counting = project->GetCountingPointManager();
        ASSERT_NE(roi, nullptr);
        ASSERT_NE(counting, nullptr);
        renderer = project->GetDVR().lock();
        ASSERT_NE(renderer, nullptr);
        const ITransformation::BoundingBox b = project->GetTransformation()->GetBoundingBox();
        low = glm::min(b.min, b.max);
        high = glm::max(b.min, b.max);
    }
    void TearDown() override
    {
        renderer.reset();
        WaitForMaskTasks();
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    void WaitForMaskTasks()
    {
        for (int i = 0; i < 20000 && roi && roi->GetHasRunningTasks(); ++i)
        {
            roi->Update(nullptr, project);
            std::this_thread::yield();
        }
    }
    // The mask texture as the GPU holds it, rows padded to 4 bytes, and its size.
    std::vector<uint16_t> ReadMask(glm::ivec3& size) const
    {
        const VolumeTexture texture = renderer->GetMaskTexture();
        size = texture.GetSize();
        const size_t row = size_t(size.x * 2 + 3) / 4 * 2;
        std::vector<uint16_t> voxels(row * size_t(size.y) * size_t(size.z), 0xffff);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTextureImage(texture.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT,
                          GLsizei(voxels.size() * sizeof(uint16_t)), voxels.data());
        return voxels;
    }

    TestUtil::TempDir dir;
    std::string path;
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    ROIManager* roi = nullptr;
    CountingPointManager* counting = nullptr;
    std::shared_ptr<DenseVoxelRenderer> renderer;
    glm::vec3 low{0.0f}, high{0.0f};
};

void WriteFloats(const std::filesystem::path& file, const std::vector<float>& values)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}
} // namespace

TEST_F(CountingPointMaskGL, PointsMarkTheirVoxels)
{
    const glm::ivec3 block = project->GetProjectFile().GetBlockSize();
    ASSERT_TRUE(glm::all(glm::greaterThan(block, glm::ivec3(0))));
    // A box inside the data box, with corners off the voxel grid.
    const glm::vec3 min = low + 0.2f * (high - low) + glm::vec3(0.37f, 0.11f, 0.23f);
    const glm::vec3 max = high - 0.15f * (high - low);
    roi->SetRoiBB(min, max);
    ASSERT_EQ(roi->GetMin(), min);
    ASSERT_EQ(roi->GetMax(), max);

    // Points spread through the box and past it, a few put on its faces: the mask must mark the
    // inside ones only. Pseudo-random, fixed.
    std::vector<glm::vec3> points;
    uint32_t state = 12345u;
    auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 60; ++i)
        points.push_back(min - 0.1f * (max - min) + glm::vec3(next(), next(), next()) * 1.2f * (max - min));
    const glm::vec3 mid = 0.5f * (min + max);
    points.push_back({min.x, mid.y, mid.z});
    points.push_back({mid.x, max.y, mid.z});
    points.push_back({mid.x, mid.y, min.z});
    points.push_back({max.x, max.y, max.z});
    for (const glm::vec3& p : points)
        counting->InsertPoint(p, 2);

    counting->CreateMaskRasterWithPoints(project);
    EXPECT_TRUE(renderer->IsMaskActive());
    GLint bound = -1;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 3, &bound);
    EXPECT_EQ(bound, 0);

    glm::ivec3 size;
    const std::vector<uint16_t> mask = ReadMask(size);
    ASSERT_EQ(size, renderer->GetVolumeSize());

    std::vector<float> positions;
    for (const glm::vec3& p : points)
        positions.insert(positions.end(), {p.x, p.y, p.z});
    WriteFloats(dir.Path() / "points.f32", positions);
    WriteFloats(dir.Path() / "box.f32", {min.x, min.y, min.z, max.x, max.y, max.z});
    {
        std::ofstream out(dir.Path() / "mask.u16", std::ios::binary);
        out.write(reinterpret_cast<const char*>(mask.data()), std::streamsize(mask.size() * 2));
    }
    const std::string script = R"(
import sys
import numpy as np
folder, bx, by, bz, sx, sy, sz = sys.argv[1], *map(int, sys.argv[2:])
points = np.fromfile(folder + "/points.f32", np.float32).reshape(-1, 3).astype(np.float64)
box = np.fromfile(folder + "/box.f32", np.float32).astype(np.float64)
lo, hi = box[:3], box[3:]
inside = np.all((points > lo) & (points < hi), axis=1)
m = np.eye(4)
m[:3, :3] = np.diag((hi - lo) / np.array([bx, by, bz], np.float64))
m[:3, 3] = lo
inverse = np.linalg.inv(m)
h = np.c_[points[inside], np.ones(int(inside.sum()))]
coordinates = (inverse @ h.T).T[:, :3]
voxels = np.floor(coordinates).astype(int)
row = (sx * 2 + 3) // 4 * 2
mask = np.fromfile(folder + "/mask.u16", np.uint16).reshape(sz, sy, row)[:, :, :sx]
expected = np.zeros((sz, sy, sx), np.uint16)
expected[voxels[:, 2], voxels[:, 1], voxels[:, 0]] = 1
# A point within rounding of a voxel face (the GPU maps in float32) may land on either side:
# the voxels on both sides are not compared.
care = np.ones_like(expected, bool)
for c in coordinates[np.any(np.abs(coordinates - np.round(coordinates)) < 1e-3, axis=1)]:
    for v in {tuple(np.floor(c + d).astype(int)) for d in np.array(np.meshgrid(*[[-1e-3, 1e-3]] * 3)).T.reshape(-1, 3)}:
        if all(0 <= v[i] < (sx, sy, sz)[i] for i in range(3)):
            care[v[2], v[1], v[0]] = False
wrong = int(((mask != expected) & care).sum())
assert wrong == 0, (wrong, np.argwhere((mask != expected) & care)[:5].tolist())
print("ok", int(inside.sum()), int(np.count_nonzero(mask)))
)";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script,
                                  {dir.Str(), std::to_string(block.x), std::to_string(block.y), std::to_string(block.z),
                                   std::to_string(size.x), std::to_string(size.y), std::to_string(size.z)},
                                  &output),
              0)
        << output;
    ASSERT_EQ(output.substr(0, 2), "ok") << output;
    // Most of the points lie inside; the four on the faces do not count.
    EXPECT_GT(std::stoi(output.substr(3)), 20) << output;
    std::cout << "mask: " << output;
}

// The positions' buffer goes after the dispatch: every buffer name handed out during the call
// (between a name taken before it and one taken after it) names no buffer any more.
TEST_F(CountingPointMaskGL, StorageBufferIsDeleted)
{
    roi->SetRoiBB(low, high);
    counting->InsertPoint(0.5f * (low + high), 0);
    GLuint before = 0;
    glGenBuffers(1, &before);
    counting->CreateMaskRasterWithPoints(project);
    GLuint after = 0;
    glGenBuffers(1, &after);
    // Mesa hands out names in increasing order: the call's buffer lies between the two.
    ASSERT_GT(after, before + 1) << "the call made no buffer";
    for (GLuint name = before + 1; name < after; ++name)
        EXPECT_FALSE(glIsBuffer(name)) << name;
    glDeleteBuffers(1, &before);
    glDeleteBuffers(1, &after);
}

// No point inside the box: the dispatch has nothing to do, and the zeroed mask replaces the
// old one, is in use and is stored under the region's key.
TEST_F(CountingPointMaskGL, NoPointInsideStoresTheZeroedMask)
{
    const glm::vec3 min = low + 0.25f * (high - low);
    const glm::vec3 max = high - 0.25f * (high - low);
    roi->SetRoiBB(min, max);
    roi->SaveRoiMeta();
    counting->InsertPoint(low + 0.1f * (high - low), 1);
    counting->InsertPoint(glm::vec3(min.x, 0.5f * (min.y + max.y), 0.5f * (min.z + max.z)), 1);

    // An old mask full of ones.
    renderer->ResetMask(false);
    Raster& old = *renderer->GetMaskRaster();
    for (int z = 0; z < old.GetSize().z; ++z)
        for (int y = 0; y < old.GetSize().y; ++y)
            for (int x = 0; x < old.GetSize().x; ++x)
                reinterpret_cast<uint16_t*>(old.GetScanLinePtr(y, z))[x] = 7;
    renderer->ResetMask(true);
    renderer->SetMaskActive(false);

    counting->CreateMaskRasterWithPoints(project);
    EXPECT_TRUE(renderer->IsMaskActive());
    glm::ivec3 size;
    const std::vector<uint16_t> mask = ReadMask(size);
    size_t nonzero = 0;
    const size_t row = size_t(size.x * 2 + 3) / 4 * 2;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                nonzero += mask[(size_t(z) * size_t(size.y) + size_t(y)) * row + size_t(x)] != 0;
    EXPECT_EQ(nonzero, 0u);

    WaitForMaskTasks();
    ASSERT_FALSE(roi->GetHasRunningTasks());
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    std::string bytes;
    ASSERT_TRUE(db.Get(db.FullKey("roiMask::" + std::to_string(roi->GetSelectedRoiID())).c_str(), bytes));
    // Type and three sizes, then the zeroed voxels.
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.find_first_not_of('\0', 16), std::string::npos);
}
