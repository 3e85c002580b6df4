// Two applications in one shared session over 127.0.0.1: A hosts (its local server) and both
// join as clients. What one user does to the scene reaches the other through the frame loop
// alone: a volume moved, turned and scaled, a mesh set moved (both ways), the head pose of every
// frame, the host's room board with the server lines and the users' names, and the name label
// over the other user's head.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/meshset/meshset.h"
#include "foundation/voxels/raster.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/applicationpair.h"
#include "multiplayer/loopbacksession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "presentations/roommanager.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

float Difference(const glm::mat4& a, const glm::mat4& b)
{
    float most = 0.0f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            most = std::max(most, std::abs(a[c][r] - b[c][r]));
    return most;
}

class SessionGL : public NetworkTest::ApplicationPairGL
{
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        NetworkTest::ApplicationPairGL::SetUp();
        if (HasFatalFailure())
            return;
        volume = ConversionTest::ConvertSynthetic(dir.Path(), "shared", glm::ivec3(16, 16, 8));
        AddToLibraries(volume);
    }
    void OpenInBoth()
    {
        ASSERT_TRUE(a.OpenProjectByPath(volume.c_str(), "", false));
        // B follows the project A's session names.
        ASSERT_TRUE(FramesUntil([&] { return coreA->GetCurrentProject() && coreB->GetCurrentProject(); }));
        ASSERT_EQ(coreB->GetProject()->GetProjectName(), coreA->GetProject()->GetProjectName());
    }

    std::string volume;
};

TEST_F(SessionGL, MovesOfTheVolumeAndItsMeshesTravelBothWays)
{
    Join();
    if (HasFatalFailure())
        return;
    OpenInBoth();
    if (HasFatalFailure())
        return;

    // A moves, turns and scales the volume: B sees the same placement within a second.
    ITransformation* placementA = coreA->GetProject()->GetTransformation();
    ITransformation* placementB = coreB->GetProject()->GetTransformation();
    placementA->SetPosition(glm::vec3(0.4f, 1.1f, 1.3f));
    placementA->SetRotation(glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f))));
    placementA->SetScale(0.35f);
    coreA->GetProject()->SetIsTransformationDirty(true);
    const glm::mat4 moved = placementA->GetTransform();
    EXPECT_TRUE(FramesUntil([&] { return Difference(placementB->GetTransform(), moved) < 1e-5f; },
                            std::chrono::seconds(1)))
        << "B's placement is off by " << Difference(placementB->GetTransform(), moved);
    // A's own shared state catches up with its move (until then the server's older state may
    // stand for a frame or two).
    EXPECT_TRUE(FramesUntil([&] { return Difference(placementA->GetTransform(), moved) < 1e-5f; },
                            std::chrono::seconds(1)))
        << "A keeps its own move";

    // B moves it back elsewhere: A follows.
    placementB->SetPosition(glm::vec3(-0.5f, 0.9f, 1.0f));
    placementB->SetScale(0.6f);
    coreB->GetProject()->SetIsTransformationDirty(true);
    const glm::mat4 back = placementB->GetTransform();
    EXPECT_TRUE(FramesUntil([&] { return Difference(placementA->GetTransform(), back) < 1e-5f; },
                            std::chrono::seconds(1)))
        << "A's placement is off by " << Difference(placementA->GetTransform(), back);

    // The mesh sets move as well, both ways.
    const std::shared_ptr<MeshSet> meshesA = coreA->GetCurrentProject()->GetMeshSetPtr();
    const std::shared_ptr<MeshSet> meshesB = coreB->GetCurrentProject()->GetMeshSetPtr();
    ASSERT_TRUE(meshesA && meshesB);
    const glm::mat4 meshMove =
        glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, -0.3f, 0.1f)) * glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1));
    meshesA->SetTransform(meshMove);
    meshesA->SetTransformDirty(true);
    EXPECT_TRUE(FramesUntil([&] { return Difference(meshesB->GetTransform(), meshMove) < 1e-6f; },
                            std::chrono::seconds(1)));
    const glm::mat4 meshBack = glm::translate(glm::mat4(1.0f), glm::vec3(-0.1f, 0.0f, 0.25f));
    meshesB->SetTransform(meshBack);
    meshesB->SetTransformDirty(true);
    EXPECT_TRUE(FramesUntil([&] { return Difference(meshesA->GetTransform(), meshBack) < 1e-6f; },
                            std::chrono::seconds(1)));
    // Neither set is left marked as moved.
    EXPECT_FALSE(meshesA->IsTransformDirty());
    EXPECT_FALSE(meshesB->IsTransformDirty());

    // A switches the room off (the N key): B's shared scene has it off too.
    const bool shown = coreA->GetRoom()->GetRoomVisibilityState();
    a.ToggleVisibleRoom();
    EXPECT_TRUE(FramesUntil(
        [&] { return coreB->GetWorldState()->GetBlockValue<bool>(StateSync::StateBlock::kIsRoomOn) == !shown; },
        std::chrono::seconds(1)));
    // B's next drawn frame shows the room as the session has it.
    Frame(true);
    EXPECT_EQ(coreB->GetRoom()->GetRoomVisibilityState(), !shown);
}

TEST_F(SessionGL, HeadPoseBoardAndNameLabelReachTheOtherUser)
{
    Join();
    if (HasFatalFailure())
        return;
    const int slotA = coreA->GetMultiplayerClient()->GetUserId();
    const int slotB = coreB->GetMultiplayerClient()->GetUserId();
    ASSERT_NE(slotA, slotB);

    // A stands 0.8 in front of B, facing B; B keeps the start place, looking along +y.
    glm::vec3 positionA(0.0f, -0.7f, 1.5f), directionA(0.0f, -1.0f, 0.0f);
    a.SetCameraTransformation(positionA, directionA);
    glm::vec3 positionB(0.0f, -1.5f, 1.5f), directionB(0.0f, 1.0f, 0.0f);
    b.SetCameraTransformation(positionB, directionB);
    ConfigManager::SetIntVariable("skyboxID", -1);
    for (Core* core : {coreA, coreB})
    {
        core->GetRoom()->SetRoomVisibleState(false);
        core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    }

    // A's drawn frames publish its head: B's world state holds it every frame.
    const SB::VRWorldTransform* worldA = coreA->GetVRWorldTransform();
    auto headOfA = [&]
    {
        return glm::translate(glm::mat4(1.0f), worldA->GetWorldHeadPosition()) * worldA->GetWorldEyeMatrix();
    };
    ASSERT_TRUE(FramesUntil(
        [&] { return Difference(coreB->GetWorldState()->GetHeadTransform(slotA), headOfA()) < 1e-5f; },
        std::chrono::seconds(5), true))
        << "B sees A's head off by " << Difference(coreB->GetWorldState()->GetHeadTransform(slotA), headOfA());
    EXPECT_GT(glm::length(glm::vec3(headOfA()[3])), 0.5f) << "a real position, not the zero matrix";
    // A turns round: the new pose follows.
    glm::vec3 sideways(1.0f, 0.0f, 0.0f);
    a.SetCameraTransformation(positionA, sideways);
    EXPECT_TRUE(FramesUntil(
        [&] { return Difference(coreB->GetWorldState()->GetHeadTransform(slotA), headOfA()) < 1e-5f; },
        std::chrono::seconds(1), true));
    a.SetCameraTransformation(positionA, directionA);

    // The host's board: the server's name, "Users:" and one line per user with its name.
    ASSERT_TRUE(FramesUntil(
        [&]
        {
            const std::vector<std::string> lines = coreA->GetRoom()->GetTextlines();
            const auto has = [&](const std::string& part)
            {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(part) != std::string::npos; });
            };
            return has("<b>Running server: Anna's room</b>") && has("Users:") &&
                   has("127.0.0.1:") && has("\t Anna") && has("\t Bert");
        },
        std::chrono::seconds(5)))
        << [&]
    {
        std::string all;
        for (const std::string& line : coreA->GetRoom()->GetTextlines())
            all += line + "\n";
        return all;
    }();
    // B hosts nothing: no server lines on its board.
    for (const std::string& line : coreB->GetRoom()->GetTextlines())
        EXPECT_EQ(line.find("Running server"), std::string::npos) << line;

    // B's picture shows A's name label under A's head: the label's dark plate with light
    // letters where A's head projects (0.3 below it, 0.1 to the side), absent when A has no
    // name label (B alone).
    const auto picture = [&]
    {
        const Raster shot = b.OffScreenRender(glm::ivec2(256, 256), false, 60.0f);
        EXPECT_TRUE(shot.Valid());
        std::vector<uint8_t> rgba(256 * 256 * 4);
        for (int y = 0; y < 256 && shot.Valid(); ++y)
            for (int x = 0; x < 256; ++x)
            {
                const uint8_t* s = shot.GetScanLinePtr(y, 0) + x * 3;
                std::copy(s, s + 3, &rgba[(size_t(y) * 256 + x) * 4]);
                rgba[(size_t(y) * 256 + x) * 4 + 3] = 255;
            }
        return rgba;
    };
    // A turned back above: B draws the label where A's head is once B holds that pose again, and
    // on a loaded machine the label's first frames may come before its text is made, so the
    // pictures are taken again until the label shows or the time is up.
    ASSERT_TRUE(FramesUntil(
        [&] { return Difference(coreB->GetWorldState()->GetHeadTransform(slotA), headOfA()) < 1e-5f; },
        std::chrono::seconds(5), true));
    const fs::path folder = TestUtil::PictureFolder(dir, "label");
    int bright = 0, plate = 0, changedOutside = 0, cx = 0, cy = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do
    {
        Frame(true);
        ConfigManager::SetStringVariable("avatarName", "Bert");
        b.Update(0.016f);
        const std::vector<uint8_t> withLabel = picture();
        // Where the label's centre projects in B's 256 x 256 picture: 60 degrees of view, camera
        // at B's place looking along +y, z up (rows of the raster counted from the bottom).
        const glm::vec3 label = glm::vec3(headOfA()[3]) + glm::vec3(0.1f, 0.0f, -0.3f);
        const glm::vec3 eye = coreB->GetCamera()->GetPosition();
        const float depth = label.y - eye.y;
        const float focal = 128.0f / std::tan(glm::radians(30.0f));
        cx = int(std::lround(128.0f + focal * (label.x - eye.x) / depth));
        cy = int(std::lround(128.0f + focal * (label.z - eye.z) / depth));
        TestUtil::SavePicture(folder / "withlabel.png", withLabel, 256, 256);
        // The same picture without this frame's queued geometry: no label.
        coreB->GetGeometryRenderer()->Clear(false);
        const std::vector<uint8_t> without = picture();
        TestUtil::SavePicture(folder / "without.png", without, 256, 256);
        // The label of "Anna" in "Large" is about 80 x 50 pixels of 0.00065 each: some 20 x 12
        // pixels here. Inside that box the plate (darker than the letters, lighter than the empty
        // scene) and light letters; outside it the two pictures agree.
        bright = plate = changedOutside = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
            {
                const uint8_t* p = &withLabel[(size_t(y) * 256 + x) * 4];
                const uint8_t* q = &without[(size_t(y) * 256 + x) * 4];
                const bool changed = std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) +
                                         std::abs(int(p[2]) - int(q[2])) > 6;
                if (std::abs(x - cx) > 16 || std::abs(y - cy) > 12)
                {
                    changedOutside += changed;
                    continue;
                }
                const int grey = (p[0] + p[1] + p[2]) / 3;
                bright += changed && grey > 120 && std::abs(int(p[0]) - int(p[2])) < 30;
                plate += changed && grey < 60;
            }
    } while (!(bright > 4 && plate > 100 && changedOutside == 0) && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(bright, 4) << "letters at (" << cx << ", " << cy << "); pictures in " << folder;
    EXPECT_GT(plate, 100) << "the plate at (" << cx << ", " << cy << "); pictures in " << folder;
    EXPECT_EQ(changedOutside, 0) << "pictures in " << folder;
}
} // namespace
