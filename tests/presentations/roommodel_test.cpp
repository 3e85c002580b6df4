// The presentation room as state (no GL): which parts of the room model show for each sky, room
// switch and floor-and-screens switch; the shared sky value; the brightness fades and the manual
// level; the seats in every table mode, from local and from shared values; the progress bar;
// the text lines; and the pictures the screens take.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/stateplayer.h"
#include "common/idlemultiplayerclient.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "presentations/screenpicture.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace Block = StateSync::StateBlock;

class OpenedProject : public VoxelProject
{
};

class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int state = 0;
    int GetState() const override { return state; }
};

using TestUtil::StatePlayer;

// The root's children: the walls, the floor-and-screens parts, the three screens (inside
// "Box002", as a room model may nest them) and the walking-area corners.
const char* const kChildren[] = {"wall_px001", "wall_px002", "Box001", "Box002", "Box003", "Plane014", "Plane007",
                                 "Ceiling", "WalkingDummyMin", "WalkingDummyMax"};

SB::SceneNode* Child(SB::SceneNode& parent, const std::string& name)
{
    auto* node = new SB::SceneNode(name, parent.GetRoot());
    node->m_proxies.emplace_back();
    parent.AddChild(node);
    return node;
}

SB::SceneNode* MakeRoom()
{
    auto* root = new SB::SceneNode("room_0_windows", false);
    for (const char* name : kChildren)
        Child(*root, name);
    SB::SceneNode* box = root->FindNode("Box002");
    for (const char* name : {"TV", "TV001", "TV002"})
        Child(*box, name);
    root->FindNode("WalkingDummyMin")->m_localMatrices[0][3] = glm::vec4(-3.0f, -4.0f, 0.0f, 1.0f);
    root->FindNode("WalkingDummyMax")->m_localMatrices[0][3] = glm::vec4(3.0f, 4.0f, 0.0f, 1.0f);
    // The root starts with the plain walls hidden, as a windowed room is authored.
    root->FindNode("wall_px001")->m_visible = false;
    return root;
}

SB::SceneNode* MakeFurniture(const std::string& name)
{
    auto* root = new SB::SceneNode(name, false);
    Child(*root, name + "_mesh");
    return root;
}

class RoomModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetIntVariable("skyboxID", 0);
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
        ConfigManager::SetFloatVariable("roomBrightness", 1.0f);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto ownClient = std::make_unique<SessionClient>();
        auto ownPlayer = std::make_unique<StatePlayer>();
        client = ownClient.get();
        player = ownPlayer.get();
        core->SetMultiplayerClient(std::move(ownClient));
        core->SetNarrationPlayer(std::move(ownPlayer));
        room = core->GetRoom();
        ASSERT_NE(room, nullptr);
        room->SetModels(MakeRoom(), MakeFurniture("ConferenceTable"), MakeFurniture("RoundTable"),
                        MakeFurniture("OfficeChair"));
        ASSERT_EQ(room->GetScreens().size(), 3u);
    }
    void TearDown() override { core.reset(); }

    StateSync::WorldState& Shared() { return *core->GetWorldState(); }
    // The names of the root's visible direct children, in order.
    std::string VisibleChildren()
    {
        SB::SceneNode* root = room->GetScreens().front()->GetRoot();
        std::string names;
        for (int i = 0; i < root->GetChildCount(); ++i)
            if (root->GetChild(i)->m_visible)
                names += (names.empty() ? "" : " ") + root->GetChild(i)->GetName();
        return names;
    }
    bool Visible(const char* name) { return room->GetScreens().front()->GetRoot()->FindNode(name)->m_visible; }
    float Grey(const char* name)
    {
        // Colours are kept linear: back to the display value.
        const glm::vec4 linear = room->GetScreens().front()->GetRoot()->FindNode(name)->m_proxies.front().GetColor();
        return std::pow(linear.r, 1.0f / 2.2f);
    }
    void OpenProject() { core->SetProject(new OpenedProject()); }
    void CloseProject() { core->SetProject(nullptr); }

    std::unique_ptr<Core> core;
    SessionClient* client = nullptr;
    StatePlayer* player = nullptr;
    RoomManager* room = nullptr;
};

const std::string kAll = "wall_px001 wall_px002 Box001 Box002 Box003 Plane014 Plane007 Ceiling WalkingDummyMin "
                         "WalkingDummyMax";
const std::string kWindowed = "wall_px002 Box001 Box002 Box003 Plane014 Plane007 Ceiling WalkingDummyMin "
                              "WalkingDummyMax";
const std::string kPlain = "wall_px001 Box001 Box002 Box003 Plane014 Plane007 Ceiling WalkingDummyMin "
                           "WalkingDummyMax";
const std::string kFloorAndScreens = "Box001 Box002 Box003 Plane014 Plane007";
} // namespace

TEST_F(RoomModelTest, InitialStateAndWalkingArea)
{
    EXPECT_TRUE(room->GetRoomVisibilityState());
    EXPECT_FALSE(room->GetKeepTVandFloor());
    EXPECT_EQ(room->GetNode(), room->GetScreens().front()->GetRoot());
    EXPECT_EQ(VisibleChildren(), kWindowed);
    EXPECT_EQ(room->GetMinWalkingArea(), glm::vec3(-3.0f, -4.0f, 0.0f));
    EXPECT_EQ(room->GetMaxWalkingArea(), glm::vec3(3.0f, 4.0f, 0.0f));
    EXPECT_EQ(room->GetScreens()[0]->GetName(), "TV");
    EXPECT_EQ(room->GetScreens()[2]->GetName(), "TV002");
    // The furniture starts hidden, the tables scaled 0.8 and 1.1.
    EXPECT_FALSE(room->GetTable()->m_visible);
    EXPECT_FALSE(room->GetRoundTable()->m_visible);
    EXPECT_FALSE(room->GetChair()->m_visible);
    EXPECT_FLOAT_EQ(room->GetTable()->m_localMatrices[0][0][0], 0.8f);
    EXPECT_FLOAT_EQ(room->GetRoundTable()->m_localMatrices[0][1][1], 1.1f);
    // Ten reserved white instances in every chair mesh, besides the transform and the colour it
    // was made with.
    const SB::SceneNode* chairMesh = room->GetChair()->GetChild(0);
    EXPECT_EQ(chairMesh->m_localMatrices.size(), 11u);
    EXPECT_EQ(chairMesh->m_proxies.front().GetColors(), std::vector<glm::vec4>(11, glm::vec4(1.0f)));
}

// What GetNode gives and which of the root's children show, for each sky, room switch and
// floor-and-screens switch (set in this order: sky, switch, keep).
TEST_F(RoomModelTest, GetNodeAndVisibleChildrenTable)
{
    struct Case
    {
        int sky;
        bool on;
        bool keep;
        bool drawn;
        std::string children;
    };
    const Case cases[] = {
        {0, true, false, true, kWindowed},
        {1, false, false, false, kWindowed},
        {-1, true, false, true, kPlain},
        {-2, true, false, false, kPlain},
        {-2, true, true, true, kFloorAndScreens},
        {0, false, true, true, kFloorAndScreens},
        {2, true, true, true, kWindowed},
        {-1, false, false, false, kPlain},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sky " << c.sky << " on " << c.on << " keep " << c.keep);
        // From a fresh state: room on, keep off, walls for the sky.
        room->KeepFloorAndTV(false);
        room->SetRoomVisibleState(true);
        ConfigManager::SetIntVariable("skyboxID", c.sky);
        room->HideWindows(c.sky < 0);
        room->SetRoomVisibleState(c.on);
        room->KeepFloorAndTV(c.keep);
        EXPECT_EQ(room->GetNode() != nullptr, c.drawn);
        EXPECT_EQ(VisibleChildren(), c.children);
    }
}

TEST_F(RoomModelTest, HideWindowsSwapsWallsUnlessBothAreHidden)
{
    room->HideWindows(true);
    EXPECT_TRUE(Visible("wall_px001"));
    EXPECT_FALSE(Visible("wall_px002"));
    room->HideWindows(false);
    EXPECT_FALSE(Visible("wall_px001"));
    EXPECT_TRUE(Visible("wall_px002"));
    // The floor-and-screens view hides both walls: then HideWindows changes nothing ...
    room->SetRoomVisibleState(false);
    room->KeepFloorAndTV(true);
    EXPECT_FALSE(Visible("wall_px001"));
    EXPECT_FALSE(Visible("wall_px002"));
    room->HideWindows(true);
    room->HideWindows(false);
    EXPECT_FALSE(Visible("wall_px001"));
    EXPECT_FALSE(Visible("wall_px002"));
    // ... until the room is shown again, which puts the walls of the sky back.
    room->SetRoomVisibleState(true);
    EXPECT_EQ(VisibleChildren(), kWindowed);
}

TEST_F(RoomModelTest, ARoomWithoutWindowedWallsIgnoresHideWindows)
{
    auto* root = new SB::SceneNode("room", false);
    Child(*root, "wall_px001");
    room->SetModels(root, nullptr, nullptr, nullptr);
    room->HideWindows(false);
    EXPECT_TRUE(root->FindNode("wall_px001")->m_visible);
    EXPECT_EQ(room->GetTable(), nullptr);
    room->SetTableSeating(1);
    room->SetChairCount(3);
    room->Update(0.1f); // no furniture: nothing to show, no crash
    EXPECT_EQ(room->GetChairTransforms().size(), 3u);
}

TEST(RoomSharedSky, ValueSplitsIntoIdentifierAndFloorSwitch)
{
    struct Case
    {
        int value, identifier;
        bool keep;
    };
    const Case cases[] = {{-9, -1, true}, {10, 2, true}, {8, 0, true}, {-10, -2, true}, {-2, -2, false},
                          {2, 2, false},  {0, 0, false}, {-1, -1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RoomManager::SharedSkyboxIdentifier(c.value), c.identifier);
        EXPECT_EQ(RoomManager::SharedSkyboxKeepsFloorAndTV(c.value), c.keep);
    }
}

TEST_F(RoomModelTest, SharedModeTakesRoomSwitchAndSkyFromTheWorldState)
{
    Shared().SetBlockValue<uint8_t>(Block::kIsRoomOn, 0);
    Shared().SetBlockValue<int32_t>(Block::kSkyboxID, -9);
    EXPECT_FALSE(room->IsSharedMode());
    EXPECT_NE(room->GetNode(), nullptr); // local: room on, sky 0
    client->state = MultiplayerClient::STATE_CONNECTED;
    EXPECT_TRUE(room->IsSharedMode());
    EXPECT_EQ(room->GetNode(), nullptr); // shared room off
    // The shared -9: sky "None" (plain walls) with the floor-and-screens switch on.
    room->SetRoomVisibleState(false);
    EXPECT_TRUE(room->GetKeepTVandFloor());
    EXPECT_EQ(VisibleChildren(), kFloorAndScreens);
    EXPECT_NE(room->GetNode(), nullptr);
    room->SetRoomVisibleState(true);
    EXPECT_EQ(VisibleChildren(), kPlain);
    // A paused narration is shared mode too; an idle one with no session is not.
    client->state = 0;
    player->state = NarrationPlayer::STATE_PAUSED;
    EXPECT_TRUE(room->IsSharedMode());
    player->state = NarrationPlayer::STATE_RECORDING;
    EXPECT_FALSE(room->IsSharedMode());
}

// Opening a project with automatic brightness: 0.7 after 1.5 s, 0.4 after more than 3 s; the
// screens stay at 1.
TEST_F(RoomModelTest, BrightnessFadesWhenAProjectOpens)
{
    room->Update(5.0f);
    EXPECT_EQ(room->GetBrightnessState(), 0);
    OpenProject();
    room->Update(0.0f);
    EXPECT_EQ(room->GetBrightnessState(), 1);
    room->Update(1.5f);
    EXPECT_NEAR(room->GetBrightness(), 0.7f, 1e-5f);
    EXPECT_NEAR(Grey("Ceiling"), 0.7f, 1e-4f);
    EXPECT_NEAR(Grey("TV001"), 1.0f, 1e-6f);
    room->Update(1.6f);
    EXPECT_FLOAT_EQ(room->GetBrightness(), 0.4f);
    EXPECT_EQ(room->GetBrightnessState(), 2);
    EXPECT_NEAR(Grey("wall_px002"), 0.4f, 1e-4f);
    CloseProject();
    room->Update(0.0f);
    EXPECT_EQ(room->GetBrightnessState(), 3);
    room->Update(3.5f);
    EXPECT_FLOAT_EQ(room->GetBrightness(), 1.0f);
    EXPECT_EQ(room->GetBrightnessState(), 0);
}

// Closing the project 1 s into the fade (at 0.8) brightens again from 0.8, not from 0.4.
TEST_F(RoomModelTest, AReversedFadeGoesOnFromTheLevelReached)
{
    room->Update(5.0f);
    OpenProject();
    room->Update(0.0f);
    room->Update(1.0f);
    EXPECT_NEAR(room->GetBrightness(), 0.8f, 1e-5f);
    CloseProject();
    room->Update(0.0f);
    EXPECT_EQ(room->GetBrightnessState(), 3);
    room->Update(0.0f);
    EXPECT_NEAR(room->GetBrightness(), 0.8f, 1e-5f);
    room->Update(0.5f);
    EXPECT_NEAR(room->GetBrightness(), 0.9f, 1e-5f);
}

TEST_F(RoomModelTest, ManualBrightnessTintsOnlyOnAChange)
{
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
    ConfigManager::SetFloatVariable("roomBrightness", 0.55f);
    room->Update(0.1f);
    EXPECT_EQ(room->GetBrightnessState(), 4);
    EXPECT_NEAR(Grey("Plane014"), 0.55f, 1e-4f);
    // Someone else tints a node; the same level does not tint the room again.
    SB::SceneNode* ceiling = room->GetScreens().front()->GetRoot()->FindNode("Ceiling");
    ceiling->m_proxies.front().SetColor(glm::vec4(0.2f, 0.2f, 0.2f, 1.0f));
    room->Update(0.1f);
    EXPECT_NEAR(Grey("Ceiling"), 0.2f, 1e-4f);
    ConfigManager::SetFloatVariable("roomBrightness", 0.6f);
    room->Update(0.1f);
    EXPECT_NEAR(Grey("Ceiling"), 0.6f, 1e-4f);
    // Back to automatic without a project: the fade starts from dim and brightens.
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
    room->Update(0.0f);
    EXPECT_EQ(room->GetBrightnessState(), 3);
    room->Update(3.5f);
    EXPECT_FLOAT_EQ(room->GetBrightness(), 1.0f);
}

TEST_F(RoomModelTest, SharedBrightnessAndFurnitureFollowTheWorldState)
{
    client->state = MultiplayerClient::STATE_CONNECTED;
    Shared().SetBlockValue<uint8_t>(Block::kUseAutoBrightness, 0);
    Shared().SetBlockValue<float>(Block::kRoomBrightness, 0.25f);
    // Whatever the local setters stored, the shared furniture holds, clamped as the menu clamps.
    struct Case
    {
        uint8_t mode, count;
        int expectedMode, expectedCount;
        size_t seats;
    };
    const Case cases[] = {{1, 200, 1, 10, 10}, {2, 200, 2, 8, 8}, {3, 9, 3, 2, 2}, {2, 5, 2, 5, 5}, {0, 7, 0, 0, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.count));
        room->SetTableSeating(1);
        room->SetChairCount(4);
        Shared().SetBlockValue<uint8_t>(Block::kFurnitureSettingID, c.mode);
        Shared().SetBlockValue<uint8_t>(Block::kChairCount, c.count);
        room->Update(0.1f);
        EXPECT_EQ(room->GetTableMode(), c.expectedMode);
        EXPECT_EQ(room->GetChairCount(), c.expectedCount);
        EXPECT_EQ(room->GetChairTransforms().size(), c.seats);
    }
    EXPECT_FLOAT_EQ(room->GetBrightness(), 0.25f);
    EXPECT_EQ(room->GetBrightnessState(), 4);
}

// Seats of the layouts: positions and the direction of each chair's +x (away from the table),
// worked out by hand.
TEST_F(RoomModelTest, SeatTablesAndFurnitureVisibility)
{
    room->SetTableSeating(1);
    room->SetChairCount(5);
    room->Update(0.0f);
    const std::vector<glm::mat4> conference = room->GetChairTransforms();
    ASSERT_EQ(conference.size(), 5u);
    const glm::vec3 positions[5] = {{-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {-2, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(glm::distance(glm::vec3(conference[i][3]), positions[i]), 0.0f, 1e-5f);
        EXPECT_NEAR(conference[i][0].y, i < 3 ? -1.0f : 1.0f, 1e-5f);
    }
    EXPECT_TRUE(room->GetTable()->m_visible);
    EXPECT_FALSE(room->GetRoundTable()->m_visible);
    EXPECT_TRUE(room->GetChair()->m_visible);
    // The chair root carries one transform per seat for the instanced draw.
    EXPECT_EQ(room->GetChair()->m_localMatrices, conference);

    room->SetChairCount(0);
    room->Update(0.0f);
    EXPECT_TRUE(room->GetChairTransforms().empty());
    EXPECT_TRUE(room->GetTable()->m_visible);
    EXPECT_FALSE(room->GetChair()->m_visible);

    room->SetTableSeating(2);
    room->SetChairCount(8);
    room->Update(0.0f);
    const std::vector<glm::mat4> round = room->GetChairTransforms();
    ASSERT_EQ(round.size(), 8u);
    // Seat 2 is a quarter turn on: at (1.3, 0, 0), not turned at all.
    const glm::mat4& seat = round[2];
    EXPECT_NEAR(glm::distance(glm::vec3(seat[3]), glm::vec3(1.3f, 0.0f, 0.0f)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(seat[0]), glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(seat[1]), glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
    EXPECT_FALSE(room->GetTable()->m_visible);
    EXPECT_TRUE(room->GetRoundTable()->m_visible);

    room->SetTableSeating(3);
    room->SetChairCount(0);
    room->Update(0.0f);
    EXPECT_EQ(room->GetChairTransforms().size(), 2u);
    EXPECT_FALSE(room->GetTable()->m_visible);
    EXPECT_FALSE(room->GetRoundTable()->m_visible);
    EXPECT_TRUE(room->GetChair()->m_visible);

    // Mode 0 keeps the last layout and what was shown.
    room->SetTableSeating(0);
    room->SetChairCount(7);
    room->Update(0.0f);
    EXPECT_EQ(room->GetChairTransforms().size(), 2u);
    EXPECT_TRUE(room->GetChair()->m_visible);
}

TEST_F(RoomModelTest, ProgressBarForwardsOnlyFractionsInZeroToOne)
{
    std::vector<std::string> calls;
    // Without callbacks nothing is shown.
    room->OpenProgressBar("Auto Counting");
    EXPECT_FALSE(room->HasProgressBar());
    room->SetProgressBarCallback([&](const std::string& caption) { calls.push_back("open " + caption); });
    room->SetUpdateProgressBarCallback([&](int percent) { calls.push_back(std::to_string(percent)); });
    room->SetCloseProgressBarCallback([&] { calls.push_back("close"); });
    room->OpenProgressBar("Auto Counting");
    EXPECT_TRUE(room->HasProgressBar());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float fraction : {0.456f, 1.0f, nan, inf, -inf, -1.0f, 0.0f, 0.999f, 1.5f})
        room->UpdateProgressBar(fraction);
    // A capture's frame without a progress passes -1: nothing.
    room->DisplayOffscreenCapture(Raster(), -1.0f);
    room->DisplayOffscreenCapture(Raster(), 0.5f);
    room->CloseProgressBar();
    EXPECT_FALSE(room->HasProgressBar());
    EXPECT_EQ(calls, (std::vector<std::string>{"open Auto Counting", "45", "0", "99", "50", "close"}));
}

TEST_F(RoomModelTest, TextLinesAreCutAndMakeThePage)
{
    room->PushTextline("%s", "<b>Welcome</b>");
    room->PushTextline("%s", std::string(5000, 'x').c_str());
    room->PushTextline("%d users", 3);
    ASSERT_EQ(room->GetTextlines().size(), 3u);
    EXPECT_EQ(room->GetTextlines()[1].size(), 1023u);
    EXPECT_EQ(room->GetPageText(), "\n<b>Welcome</b>\n" + std::string(1023, 'x') + "\n3 users");
    room->Update(0.0f);
    EXPECT_TRUE(room->GetTextlines().empty());
}

TEST_F(RoomModelTest, DisplayStatesWithoutGL)
{
    Raster grey = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 1));
    room->DisplayRaster(grey, true);
    EXPECT_EQ(room->GetDisplayState(), 1);
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(3, 2, 1));
    room->SetDisplayState(0);
    room->DisplayOffscreenCapture(grey);
    EXPECT_EQ(room->GetDisplayState(), 0);
    // A volume is no picture.
    room->DisplayRaster(Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2)), true);
    EXPECT_EQ(room->GetDisplayState(), 0);
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(3, 2, 1));
}

// The packed 8-bit pictures the screens take, for each raster type (3 x 2 pixels, so that the
// rasters' rows are padded and the pictures' are not).
TEST(ScreenPictureTest, EveryTypeBecomesPackedRGBOrRGBA)
{
    struct Case
    {
        Raster::DataType type;
        std::vector<uint8_t> voxel; // the bytes of every voxel
        int channels;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {Raster::R8, {77}, 3, {77, 77, 77}},
        {Raster::RG8, {10, 200}, 3, {10, 200, 0}},
        {Raster::RGB8, {1, 2, 3}, 3, {1, 2, 3}},
        {Raster::RGBA8, {1, 2, 3, 128}, 4, {1, 2, 3, 128}},
        // 16 bits: 0xAB12 -> 0xAB (the high byte).
        {Raster::R16, {0x12, 0xAB}, 3, {0xAB, 0xAB, 0xAB}},
        {Raster::RGBA16, {0, 0xFF, 0, 0x80, 0, 0x10, 0, 0x20}, 3, {0xFF, 0x80, 0x10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        Raster raster = Raster::ConstructEmpty(c.type, glm::ivec3(3, 2, 1));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                std::copy(c.voxel.begin(), c.voxel.end(), raster.GetScanLinePtr(y, 0) + x * c.voxel.size());
        const ScreenPicture picture = ScreenPicture::FromRaster(raster);
        ASSERT_TRUE(picture.Valid());
        EXPECT_EQ(picture.width, 3);
        EXPECT_EQ(picture.height, 2);
        EXPECT_EQ(picture.channels, c.channels);
        ASSERT_EQ(picture.bytes.size(), size_t(6 * c.channels));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::vector<uint8_t>(picture.bytes.begin() + i * c.channels,
                                           picture.bytes.begin() + (i + 1) * c.channels),
                      c.pixel);
    }
    EXPECT_FALSE(ScreenPicture::FromRaster(Raster()).Valid());
    EXPECT_FALSE(ScreenPicture::FromRaster(Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 3))).Valid());
}
