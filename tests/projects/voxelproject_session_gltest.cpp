// A project with a stored surface mesh opened in a shared scene: two applications in one session
// over 127.0.0.1 (A hosts the local server, both join). Both users' meshes keep the opacity
// they were stored with, and the other user's picture shows the mesh where the camera projects
// its corners, in its stored colour, and nothing else changed by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/raster.h"
#include "multiplayer/applicationpair.h"
#include "multiplayer/loopbacksession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "presentations/roommanager.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

// The stored mesh: a cube of side 8 voxels beside the 16 x 16 x 8 volume (x from 28 to 36), in
// an orange whose proportions (4 : 2 : 1) lighting keeps.
const glm::vec3 kCubeMin(28.0f, 4.0f, 0.0f), kCubeMax(36.0f, 12.0f, 8.0f);
const glm::vec3 kCubeColor(200.0f, 100.0f, 50.0f);
const char* const kMeshName = "cube.obj";

std::array<glm::vec3, 8> CubeCorners()
{
    std::array<glm::vec3, 8> corners;
    for (int i = 0; i < 8; ++i)
        corners[i] = glm::vec3((i & 1) ? kCubeMax.x : kCubeMin.x, (i & 2) ? kCubeMax.y : kCubeMin.y,
                               (i & 4) ? kCubeMax.z : kCubeMin.z);
    return corners;
}

// Stores the cube in the project's metadata store as a meshing run would: vertices with their
// corner's direction as the packed normal, outward faces counter-clockwise.
void StoreCube(const std::string& projectPath)
{
    ProjectIO::Project project = ProjectIO::OpenProject(projectPath);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << projectPath;
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    auto mesh = std::make_shared<SurfaceMesh>(kMeshName);
    std::vector<float> words;
    const std::array<glm::vec3, 8> corners = CubeCorners();
    for (int i = 0; i < 8; ++i)
    {
        const int8_t n[4] = {int8_t((i & 1) ? 73 : -73), int8_t((i & 2) ? 73 : -73), int8_t((i & 4) ? 73 : -73), 0};
        float normal;
        std::memcpy(&normal, n, 4);
        words.insert(words.end(), {corners[i].x, corners[i].y, corners[i].z, normal});
    }
    mesh->SetVertexData(words, 4);
    std::vector<uint16_t> indices{0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh->SetIndices16(indices);
    mesh->SetBoundingBox(kCubeMin, kCubeMax);
    ASSERT_TRUE(mesh->Save(db, kCubeColor));
}

// The linear intensity of an sRGB-encoded 8-bit value (the sRGB transfer function's inverse).
float Linear(uint8_t value)
{
    const float s = float(value) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

// Whether p lies inside the convex polygon hull (counter-clockwise) by more than margin.
bool InsideBy(const std::vector<glm::vec2>& hull, glm::vec2 p, float margin)
{
    for (size_t i = 0; i < hull.size(); ++i)
    {
        const glm::vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
        const glm::vec2 edge = glm::normalize(b - a);
        const float cross = edge.x * (p.y - a.y) - edge.y * (p.x - a.x);
        if (cross < margin)
            return false;
    }
    return true;
}

// The convex hull of the points, counter-clockwise (Andrew's monotone chain).
std::vector<glm::vec2> ConvexHull(std::vector<glm::vec2> points)
{
    std::sort(points.begin(), points.end(),
              [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const auto turn = [](glm::vec2 o, glm::vec2 a, glm::vec2 b)
    { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<glm::vec2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, t = k + 1; i-- > 0;)
    {
        while (k >= t && turn(hull[k - 2], hull[k - 1], points[i]) <= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

class SharedMeshGL : public NetworkTest::ApplicationPairGL
{
protected:
    static constexpr int kSize = 128;

    void SetUp() override
    {
        NetworkTest::ApplicationPairGL::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        ConfigManager::SetIntVariable("skyboxID", -1);
        volume = ConversionTest::ConvertSynthetic(dir.Path(), "meshes", glm::ivec3(16, 16, 8));
        StoreCube(volume);
        AddToLibraries(volume);
    }

    static std::shared_ptr<SurfaceMesh> Mesh(Core* core)
    {
        VoxelProject* project = core->GetCurrentProject();
        const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
        return set ? set->GetMeshByName(kMeshName) : nullptr;
    }

    // B's picture as RGBA rows, bottom first.
    std::vector<uint8_t> PictureOfB(float fieldOfView)
    {
        const Raster shot = b.OffScreenRender(glm::ivec2(kSize, kSize), false, fieldOfView);
        EXPECT_TRUE(shot.Valid());
        std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4, 0);
        for (int y = 0; y < kSize && shot.Valid(); ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* s = shot.GetScanLinePtr(y, 0) + x * 3;
                std::copy(s, s + 3, &rgba[(size_t(y) * kSize + x) * 4]);
                rgba[(size_t(y) * kSize + x) * 4 + 3] = 255;
            }
        return rgba;
    }

    std::string volume;
};
} // namespace

TEST_F(SharedMeshGL, AStoredMeshKeepsItsOpacityAndIsDrawnForTheOtherUser)
{
    Join();
    if (HasFatalFailure())
        return;

    // A opens the project; B follows the session; both load the stored mesh.
    ASSERT_TRUE(a.OpenProjectByPath(volume.c_str(), "", false));
    ASSERT_TRUE(FramesUntil([&] { return Mesh(coreA) && Mesh(coreB); })) << "the stored mesh did not load";
    // Some twenty of the session's states later, the meshes are drawn as they were stored.
    const int32_t version = coreB->GetMultiplayerClient()->GetStateVersion();
    ASSERT_TRUE(FramesUntil([&] { return coreB->GetMultiplayerClient()->GetStateVersion() >= version + 20; }));
    for (Core* core : {coreA, coreB})
    {
        SCOPED_TRACE(core == coreA ? "A" : "B");
        EXPECT_FLOAT_EQ(Mesh(core)->GetOpacity(), 1.0f);
        EXPECT_FLOAT_EQ(core->GetCurrentProject()->GetMeshManager()->GetGlobalOpacity(), 1.0f);
        EXPECT_EQ(Mesh(core)->GetColor(), kCubeColor);
    }

    // B looks at the cube from beside the volume: horizontally, across the line from the
    // volume's centre to the cube's, from twice the cube's diagonal away.
    VoxelProject* project = coreB->GetCurrentProject();
    const glm::mat4 toWorld = project->GetTransformation()->GetCorrectedTransform() *
                              project->GetMeshSetPtr()->GetModelMatrix();
    const auto world = [&](const glm::vec3& p) { return glm::vec3(toWorld * glm::vec4(p, 1.0f)); };
    const glm::vec3 cube = world((kCubeMin + kCubeMax) * 0.5f);
    const glm::vec3 away = world(kCubeMax) - world(kCubeMin);
    const glm::vec3 offset = cube - world(glm::vec3(8.0f, 8.0f, 4.0f));
    const glm::vec3 direction = glm::normalize(glm::cross(glm::vec3(0.0f, 0.0f, 1.0f), offset));
    glm::vec3 eye = cube - direction * (2.0f * glm::length(away));
    glm::vec3 look = direction;
    b.SetCameraTransformation(eye, look);
    coreB->GetRoom()->SetRoomVisibleState(false);
    coreB->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    const float fieldOfView = 40.0f;
    ConfigManager::SetStringVariable("avatarName", "Bert");
    b.Update(0.016f);
    coreB->GetRoom()->SetRoomVisibleState(false);

    const std::vector<uint8_t> with = PictureOfB(fieldOfView);
    const std::shared_ptr<SurfaceMesh> mesh = Mesh(coreB);
    mesh->SetVisible(false);
    const std::vector<uint8_t> without = PictureOfB(fieldOfView);
    mesh->SetVisible(true);
    const fs::path folder = TestUtil::PictureFolder(dir, "sharedmesh");
    TestUtil::SavePicture(folder / "with.png", with, kSize, kSize);
    TestUtil::SavePicture(folder / "without.png", without, kSize, kSize);

    // Where the camera projects the cube's corners (pixel centres at +0.5, bottom row first).
    const SB::Camera* camera = coreB->GetCamera();
    const glm::mat4 clip = camera->GetProjectionMatrix() * camera->GetViewMatrix();
    std::vector<glm::vec2> projected;
    for (const glm::vec3& corner : CubeCorners())
    {
        const glm::vec4 c = clip * glm::vec4(world(corner), 1.0f);
        ASSERT_GT(c.w, 0.0f) << "a corner behind the camera";
        projected.push_back((glm::vec2(c) / c.w + 1.0f) * 0.5f * float(kSize));
    }
    const std::vector<glm::vec2> hull = ConvexHull(projected);
    int inside = 0, wrongInside = 0, changedOutside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const glm::vec2 centre(float(x) + 0.5f, float(y) + 0.5f);
            const uint8_t* p = &with[(size_t(y) * kSize + x) * 4];
            const uint8_t* q = &without[(size_t(y) * kSize + x) * 4];
            if (InsideBy(hull, centre, 1.5f))
            {
                ++inside;
                // Lighting scales the stored colour; the picture is sRGB-encoded, and decoded
                // its proportions (4 : 2 : 1) stay.
                const glm::vec3 linear(Linear(p[0]), Linear(p[1]), Linear(p[2]));
                const bool orange = p[0] > 40 && std::abs(linear.r / linear.g - 2.0f) < 0.2f &&
                                    std::abs(linear.g / linear.b - 2.0f) < 0.25f;
                wrongInside += !orange;
            }
            else if (!InsideBy(hull, centre, -1.5f))
            {
                const int difference =
                    std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) + std::abs(int(p[2]) - int(q[2]));
                changedOutside += difference > 6;
            }
        }
    EXPECT_GT(inside, kSize * kSize / 20) << "the cube is in view; pictures in " << folder;
    EXPECT_EQ(wrongInside, 0) << "pictures in " << folder;
    EXPECT_EQ(changedOutside, 0) << "pictures in " << folder;
}
