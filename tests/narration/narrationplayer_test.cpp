// The narration player's states and its per-frame replay, on a Core with its real managers, the
// real narration library and the real state processors: streams are built byte by byte from the
// record layout (narrationfixture.h), saved as library narrations and played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "common/fakeheadsets.h"
#include "dronecamera/dronecamera.h"
#include "vrselector/vrselector.h"
#include "multiplayer/wireformat.h"
#include "narration/narrationfixture.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"

using namespace NarrationTest;

namespace
{
const char* const kSource = "File:narration/narrationplayer\nline:";

class NarrationPlayerStates : public PlayerTest
{
};
class NarrationReplay : public PlayerTest
{
};
class NarrationSession : public PlayerTest
{
protected:
    // The datagrams on the wire whose bytes after the envelope are payload.
    std::vector<std::string> Carrying(const std::string& payload) const
    {
        std::vector<std::string> found;
        for (const Network::Packet& packet : wire->sent)
        {
            const std::string bytes(packet.GetData(), packet.GetSize());
            if (bytes.size() >= 34 && bytes.compare(34, std::string::npos, payload) == 0)
                found.push_back(bytes);
        }
        return found;
    }
};
} // namespace

// Every operation tried in every state it can meet: the result, the state after it and, when
// refused, the exact message with the player's source location.
TEST_F(NarrationPlayerStates, EveryOperationInEveryState)
{
    const std::string stream = Record(0.0, Skybox(3)) + Record(5.0, Skybox(4));
    Save("talk", stream, 5);
    using Op = std::function<bool(NarrationPlayer&)>;
    struct Operation
    {
        const char* name;
        Op run;
        const char* refusal;
    };
    const std::vector<Operation> operations = {
        {"Play", [](NarrationPlayer& p) { return p.Play("talk"); }, "NarrationPlayer is in wrong state for playing."},
        {"Pause", [](NarrationPlayer& p) { return p.PausePlaying(); }, "Must be playing to pause. Not pausing."},
        {"Resume", [](NarrationPlayer& p) { return p.ResumePlaying(); }, "Must be paused to resume. Not resuming."},
        {"StopPlaying", [](NarrationPlayer& p) { return p.StopPlaying(); },
         "NarrationPlayer is in wrong state to stop playing."},
        {"Record", [](NarrationPlayer& p) { return p.Record(); }, "NarrationPlayer is in wrong state for recording."},
        {"StopRecording", [](NarrationPlayer& p) { return p.StopRecording(); },
         "NarrationPlayer is in wrong state to stop recording."},
        {"Trim", [](NarrationPlayer& p) { return p.TrimRemaining(); },
         "Must be paused to trim narration. Not trimming."},
    };
    struct Start
    {
        const char* name;
        std::function<void(NarrationPlayer&)> reach;
        int state;
    };
    const std::vector<Start> starts = {
        {"Idle", [](NarrationPlayer&) {}, 0},
        {"Recording", [](NarrationPlayer& p) { p.Record(); }, 1},
        {"Playing", [](NarrationPlayer& p) { p.Play("talk"); }, 2},
        {"Paused", [](NarrationPlayer& p) { p.Play("talk"), p.PausePlaying(); }, 3},
        {"Recorded", [](NarrationPlayer& p) { p.Record(), p.StopRecording(); }, 4},
    };
    // The state after each operation from each start; -1: refused, the state stays.
    const int after[7][5] = {
        // Idle Recording Playing Paused Recorded
        {2, -1, -1, 2, 2},  // Play
        {-1, -1, 3, -1, -1}, // Pause
        {-1, -1, -1, 2, -1}, // Resume
        {-1, -1, 0, 0, -1},  // StopPlaying
        {1, -1, -1, -1, -1}, // Record
        {-1, 4, -1, -1, -1}, // StopRecording
        {-1, -1, -1, 0, -1}, // Trim
    };
    for (size_t o = 0; o < operations.size(); ++o)
        for (size_t s = 0; s < starts.size(); ++s)
        {
            SCOPED_TRACE(std::string(operations[o].name) + " in " + starts[s].name);
            // Each case on a fresh player and library narration.
            TearDown();
            SetUp();
            Save("talk", stream, 5);
            starts[s].reach(*player);
            ASSERT_EQ(player->GetState(), starts[s].state);
            TestUtil::LogCapture log;
            const bool done = operations[o].run(*player);
            const int expected = after[o][s];
            EXPECT_EQ(done, expected >= 0);
            EXPECT_EQ(player->GetState(), expected >= 0 ? expected : starts[s].state);
            if (expected < 0)
            {
                EXPECT_TRUE(log.Contains(std::string("E: ") + operations[o].refusal)) << log.Text();
                EXPECT_TRUE(log.Contains(kSource)) << log.Text();
            }
            else
            {
                EXPECT_FALSE(log.Contains(operations[o].refusal)) << log.Text();
            }
        }
}

TEST_F(NarrationPlayerStates, MissingNarrationsCountdownCallbacksAndSizes)
{
    // A name the library does not hold: both messages, the state stays.
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(player->Play("absent"));
        EXPECT_TRUE(log.Contains("Narration Library does not contain file 'absent.vxn'")) << log.Text();
        EXPECT_TRUE(log.Contains("Recording named 'absent' not found. Not playing.")) << log.Text();
        EXPECT_EQ(player->GetState(), 0);
    }
    // Without a stream the playback share is 0.
    EXPECT_EQ(player->GetPlaybackPercentage(), 0.0f);

    // Play calls the play callback, a presentation narration does not; StopPlaying calls stop.
    int plays = 0, stops = 0;
    player->SetNarrationPlayCallback([&] { ++plays; });
    player->SetNarrationStopCallback([&] { ++stops; });
    Save("talk", Record(0.0, Skybox(3)) + Record(1.0, Skybox(4)));
    ASSERT_TRUE(player->Play("talk"));
    EXPECT_EQ(plays, 1);
    // StopPlaying in Idle still takes the narrator's mirrored menu away.
    ASSERT_TRUE(player->StopPlaying());
    EXPECT_EQ(stops, 1);
    menus->SetNarrationMenuState(0x0305);
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(player->StopPlaying());
    }
    EXPECT_EQ(menus->GetNarrationMenuState(), 0);
    PresentationFile::Narration narration;
    narration.narrationName = "from a presentation";
    narration.narrationRecording = Stream(Record(0.0, Skybox(3)));
    ASSERT_TRUE(player->PlayPresentation(narration));
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(player->GetPlayingNarrationName(), "from a presentation");
    player->StopPlaying();

    // A second countdown keeps the first one and its name; recording starts on the update that
    // ends it (3 s: 1.5 + 1.0 + 0.5).
    player->RecordWithCountdown("first");
    player->RecordWithCountdown("second");
    player->Update(1.5f);
    player->Update(1.0f);
    EXPECT_EQ(player->GetState(), 0);
    player->Update(0.5f);
    EXPECT_EQ(player->GetState(), 1);
    EXPECT_EQ(player->GetCurrentRecordingName(), "first");

    EXPECT_EQ(NarrationPlayer::GetSerializedSize(std::vector<std::string>{}), 4);
    EXPECT_EQ(NarrationPlayer::GetSerializedSize(std::vector<std::string>{"ab", ""}), 14);
    EXPECT_EQ(NarrationPlayer::GetSerializedSize(std::string("abc")), 7);
}

// A synthetic stream through the real state processors: the time-0 record on the first update
// even with no time passed, two records of one time in one update, a frame too long to count,
// a fast-forwarded update, a pause that applies nothing but still shows the narrator's menu.
TEST_F(NarrationReplay, RecordsAreAppliedAtTheirTimes)
{
    const std::string stream = Record(0.0, Skybox(3) + MenuOf(0x0002)) + Record(0.25, RoomOn(false)) +
                               Record(0.25, Skybox(5)) + Record(2.0, Skybox(6)) + Record(2.5, Skybox(7));
    Save("talk", stream);
    int playing = 0;
    player->SetNarrationPlayingCallback([&] { ++playing; });
    world->SetBlockValue(StateSync::StateBlock::kSkyboxID, int32_t(42));
    ASSERT_TRUE(player->Play("talk"));
    EXPECT_EQ(SkyboxValue(), -1) << "the scene starts from its defaults";

    player->Update(0.0f);
    EXPECT_EQ(SkyboxValue(), 3);
    EXPECT_EQ(menus->GetNarrationMenuState(), 0x0002) << "the narrator's menu is mirrored";
    EXPECT_EQ(playing, 1);

    player->Update(0.25f);
    EXPECT_EQ(SkyboxValue(), 5);
    EXPECT_FALSE(world->GetBlockValue<bool>(StateSync::StateBlock::kIsRoomOn));
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 0.25);

    // Longer than 0.5 s: the clock stands; exactly 0.5 s moves it.
    player->Update(0.6f);
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 0.25);
    player->Update(0.5f);
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 0.75);

    // Fast forward: three times the frame for one update, then the multiplier is 1 again.
    player->SetNextTimeMultiplier(3.0f);
    player->SetFastForwardPressed(true);
    player->Update(0.25f);
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 1.5);
    EXPECT_EQ(player->GetNextTimeMultiplier(), 1.0f);
    player->Update(0.25f);
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 1.75);
    EXPECT_EQ(SkyboxValue(), 5);
    const float share = player->GetPlaybackPercentage();
    EXPECT_GT(share, 0.0f);
    EXPECT_LT(share, 1.0f);

    // Paused: time stands, nothing is applied, the menu and the callback still run.
    ASSERT_TRUE(player->PausePlaying());
    world->SetBlockValue(StateSync::StateBlock::kNarrationMenuState, uint16_t(0x0004));
    const int before = playing;
    for (int i = 0; i < 3; ++i)
        player->Update(0.4f);
    EXPECT_DOUBLE_EQ(player->GetElapsedSeconds(), 1.75);
    EXPECT_EQ(SkyboxValue(), 5);
    EXPECT_EQ(menus->GetNarrationMenuState(), 0x0004);
    EXPECT_EQ(playing, before + 3);

    ASSERT_TRUE(player->ResumePlaying());
    player->Update(0.25f);
    EXPECT_EQ(SkyboxValue(), 6);
    player->Update(0.5f);
    EXPECT_EQ(SkyboxValue(), 7);
    EXPECT_EQ(player->GetPlaybackPercentage(), 1.0f);
    // The end of the stream stops the player on the next update.
    int stops = 0;
    player->SetNarrationStopCallback([&] { ++stops; });
    player->Update(0.1f);
    EXPECT_EQ(player->GetState(), 0);
    EXPECT_EQ(stops, 1);
}

// A stream damaged after its first records: what is whole is applied, the damage is reported
// with its place, and the narration ends there instead of reading past it or again.
TEST_F(NarrationReplay, ADamagedStreamEndsWhereTheDamageStarts)
{
    const std::string whole = Record(0.0, Skybox(3));
    struct Case
    {
        const char* name;
        std::string damage;
    };
    std::string negative = Record(0.1, Skybox(9));
    std::memset(&negative[8], 0xFF, 4);
    std::string huge = Record(0.1, Skybox(9));
    const uint32_t big = 0x7FFFFFF0u;
    std::memcpy(&huge[8], &big, 4);
    const std::vector<Case> cases = {
        {"a head cut short", Record(0.1, Skybox(9)).substr(0, 10)},
        {"a payload cut short", Record(0.1, Skybox(9)).substr(0, 15)},
        {"a negative length", negative},
        {"a huge length", huge},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string name = Save("damaged", whole + c.damage);
        ASSERT_TRUE(player->Play(name));
        TestUtil::LogCapture log;
        player->Update(0.0f);
        player->Update(0.2f);
        EXPECT_EQ(SkyboxValue(), 3);
        EXPECT_TRUE(log.Contains("is damaged at byte " + std::to_string(whole.size()))) << log.Text();
        player->Update(0.2f);
        EXPECT_EQ(player->GetState(), 0);
        EXPECT_EQ(SkyboxValue(), 3) << "nothing of the damaged record is applied";
    }
}

// Play all: each narration of the library follows the last; the last one's end stops.
TEST_F(NarrationReplay, PlayAllGoesThroughTheLibraryInOrder)
{
    Save("a", Record(0.0, Skybox(1)));
    Save("b", Record(0.0, Skybox(2)));
    const std::vector<std::string> names = player->GetRecordingNames();
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(player->Play(names[0]));
    player->SetIsPlayingAll(true);
    player->Update(0.0f);
    EXPECT_EQ(SkyboxValue(), names[0] == "a" ? 1 : 2);
    player->Update(0.1f); // end of the first: the second follows
    EXPECT_EQ(player->GetState(), 2);
    EXPECT_EQ(player->GetPlayingNarrationName(), names[1]);
    player->Update(0.0f);
    EXPECT_EQ(SkyboxValue(), names[1] == "a" ? 1 : 2);
    player->Update(0.1f);
    EXPECT_EQ(player->GetState(), 0);
}

// A presentation narration fades out for 2 s with nothing replayed, then closes the projects
// and pops the menus to the root, then replays.
TEST_F(NarrationReplay, APresentationNarrationFadesBeforeItsFirstRecord)
{
    menus->PushState<PlainMenuState>();
    menus->PushState<PlainMenuState>();
    menus->PushState<PlainMenuState>();
    PresentationFile::Narration narration;
    narration.narrationName = "intro";
    narration.narrationRecording = Stream(Record(0.0, Skybox(4)));
    ASSERT_TRUE(player->PlayPresentation(narration));
    EXPECT_EQ(menus->GetStateCount(), 3u) << "Play leaves three levels standing";
    const int32_t sky = SkyboxValue();
    for (int i = 0; i < 4; ++i)
    {
        player->Update(0.45f);
        EXPECT_EQ(SkyboxValue(), sky) << "frame " << i;
    }
    EXPECT_EQ(menus->GetStateCount(), 3u);
    player->Update(0.2f); // 2.0 s: the fade-out ends
    EXPECT_EQ(SkyboxValue(), sky);
    EXPECT_EQ(menus->GetStateCount(), 1u);
    player->Update(0.0f);
    EXPECT_EQ(SkyboxValue(), 4);
}

// The viewer is put where the narration was recorded from (no headset: the translation is the
// recorded position, the camera looks the recorded way); a position of (0,0,0) is never applied;
// the narrator's head 0.04 away is the first person, 1 away the third.
TEST_F(NarrationReplay, TheViewerIsPlacedWhereTheNarrationWasRecorded)
{
    struct Case
    {
        const char* name;
        glm::vec3 viewer;
        glm::vec3 head;
        bool applied;
        bool thirdPerson;
    };
    const std::vector<Case> cases = {
        {"first person", {1.0f, 2.0f, 1.5f}, {1.0f, 2.04f, 1.5f}, true, false},
        {"third person", {1.0f, 2.0f, 1.5f}, {1.0f, 3.0f, 1.5f}, true, true},
        {"at the origin", {0.0f, 0.0f, 0.0f}, {1.0f, 3.0f, 1.5f}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string name = Save("view", Record(0.0, Head(HeadPose(c.head)) + ViewerAt(c.viewer) + LookingAlong({0.0f, 1.0f, 0.0f})) +
                         Record(1.0, Skybox(2)));
        // The user had turned the world: the recorded view is taken unturned.
        core->GetVRWorldTransform()->SetRotation(0.7f);
        ASSERT_TRUE(player->Play(name));
        player->Update(0.0f);
        EXPECT_EQ(player->GetHasAppliedViewerPosition(), c.applied);
        EXPECT_EQ(player->GetIsThirdPerson(), c.thirdPerson);
        EXPECT_NEAR(core->GetVRWorldTransform()->GetRotationAngle(), c.applied ? 0.0f : 0.7f, 1e-6f);
        if (c.applied)
        {
            const glm::vec3 translation = core->GetVRWorldTransform()->GetTranslation();
            EXPECT_NEAR(translation.x, c.viewer.x, 1e-5f);
            EXPECT_NEAR(translation.y, c.viewer.y, 1e-5f);
            EXPECT_NEAR(translation.z, c.viewer.z, 1e-5f);
            const glm::vec3 direction = core->GetCamera()->GetDirection();
            EXPECT_NEAR(direction.y, 1.0f, 1e-5f);
            EXPECT_EQ(player->GetLastViewerPosition(), c.viewer);
        }
        EXPECT_EQ(player->GetState(), 2);
    }
}

// A restore replays the time-0 snapshot, puts the viewer at the narrator's head and stops by
// itself; the drone follows the third-person view, the tools come back; the restore flag stays
// set while the recorded project is not open.
TEST_F(NarrationReplay, RestoreAppliesTheSnapshotAndStops)
{
    struct Case
    {
        const char* name;
        glm::vec3 head;
        std::string project;
        bool stillRestoring;
    };
    const glm::vec3 viewer(0.5f, 0.5f, 1.6f);
    const std::vector<Case> cases = {
        {"first person, no project", {0.5f, 0.54f, 1.6f}, "\n", false},
        {"third person, no project", {2.0f, 0.5f, 1.6f}, "\n", false},
        {"a project that is not open", {0.5f, 0.5f, 1.6f}, "cells", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string name = Save("scene", Record(0.0, Opened(c.project) + Head(HeadPose(c.head)) + ViewerAt(viewer) +
                                      Tools("laser", "brush") + Skybox(6)) +
                          Record(3.0, Skybox(7)));
        int stops = 0;
        player->SetNarrationStopCallback([&] { ++stops; });
        ASSERT_TRUE(player->RestoreState(name));
        player->Update(0.0f);
        EXPECT_EQ(player->GetState(), 0) << "the restore stops by itself";
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(SkyboxValue(), 6) << "only the snapshot is applied";
        // Seen from elsewhere than the head, the drone is sent to the recorded viewer's place.
        const bool third = glm::length(c.head - viewer) > 0.05f;
        EXPECT_EQ(core->GetDroneCamera()->GetDronePosition(), third ? viewer : glm::vec3(0.0f));
        EXPECT_FALSE(player->GetIsThirdPerson()) << "cleared when the player stops";
        // The viewer stands at the narrator's head, looking the way the head looked (+y here).
        const glm::vec3 translation = core->GetVRWorldTransform()->GetTranslation();
        EXPECT_NEAR(glm::length(translation - c.head), 0.0f, 1e-5f);
        EXPECT_NEAR(core->GetCamera()->GetDirection().y, 1.0f, 1e-5f);
        EXPECT_EQ(player->GetIsRestoringState(), c.stillRestoring);
    }
}

// In a session the narrator's player sends what it replays: one datagram of the protocol id, a
// header that is zero but for its type 'h' and the payload; a packet above 1366 payload bytes
// goes out in fragments of at most 1400 bytes; a packet naming a state nobody knows is dropped.
TEST_F(NarrationSession, ReplayedPacketsGoToTheSession)
{
    const std::string small = Skybox(11) + RoomOn(false);
    const std::string voice = Voice(0.125, 321);
    std::string unknown = Skybox(12);
    Put(unknown, int32_t(9999));
    Put(unknown, int32_t(5));
    Save("session", Record(0.0, small) + Record(0.1, voice) + Record(0.2, unknown) + Record(5.0, Skybox(13)));
    Connect();
    ASSERT_EQ(client->GetState(), MultiplayerClient::STATE_CONNECTED);
    ASSERT_TRUE(player->Play("session"));
    // The session's echo of the narrator's own state.
    world->SetBlockValue(StateSync::StateBlock::kNarrationState, uint8_t(2));
    TestUtil::LogCapture log;
    Frame(0.0f);
    Frame(0.15f);
    Frame(0.1f);
    Frame(0.0f);
    EXPECT_EQ(player->GetState(), 2);
    // The scene changes through the client, which applies what it sends; the packet with an
    // unknown state (sky box 12) is not sent, so it is not applied either.
    EXPECT_EQ(SkyboxValue(), 11);

    const std::vector<std::string> smallSent = Carrying(small);
    ASSERT_EQ(smallSent.size(), 1u);
    const std::string& datagram = smallSent[0];
    EXPECT_EQ(datagram.size(), 4 + 30 + small.size());
    EXPECT_EQ(datagram.substr(0, 4), "vx01");
    int nonZero = 0;
    for (size_t i = 4; i < 34; ++i)
        if (datagram[i] != 0)
        {
            ++nonZero;
            EXPECT_EQ(uint8_t(datagram[i]), 104u) << "header byte " << i;
        }
    EXPECT_EQ(nonZero, 1) << "only the type is set";

    // The voice packet (2728 bytes): fragments, each at most 1400 bytes, together the payload
    // (every fragment repeats the item's id after its envelope).
    std::string joined;
    int fragments = 0;
    for (const Network::Packet& packet : wire->sent)
    {
        const std::string bytes(packet.GetData(), packet.GetSize());
        EXPECT_LE(bytes.size(), 1400u);
        if (bytes.size() > 38 && bytes.compare(34, 4, voice, 0, 4) == 0 && bytes.size() > 1000)
        {
            ++fragments;
            joined += bytes.substr(38);
        }
    }
    EXPECT_GE(fragments, 2);
    EXPECT_EQ(joined, voice.substr(4));

    // The packet with an unknown state: not sent, in whole or in part.
    for (const Network::Packet& packet : wire->sent)
    {
        const std::string bytes(packet.GetData(), packet.GetSize());
        EXPECT_EQ(bytes.find(unknown.substr(0, 8)), std::string::npos);
    }
    EXPECT_TRUE(log.Contains("unknown state 9999")) << log.Text();
}

// With a headset the user's head is put on the recorded place and the world turned about the
// vertical so that the eyes look the recorded way (here: eyes along +x, recorded along +y, a
// quarter turn).
TEST_F(NarrationReplay, WithAHeadsetTheHeadLandsOnTheRecordedPlace)
{
    // The eye looks along +x; the narration was seen along +y (a quarter turn to the left) or
    // along (-1, -1, 0) (behind the eye: 225 degrees to the left, or 135 to the right).
    const float c = std::sqrt(0.5f);
    const struct
    {
        glm::vec3 look;
        glm::vec2 expected;
    } cases[] = {{{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f}}, {{-1.0f, -1.0f, 0.0f}, {-c, -c}}};
    bool first = true;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.look.x << " " << k.look.y);
        if (!first)
        {
            TearDown();
            SetUp();
        }
        first = false;
        TestUtil::FakeHeadsets headsets(true, false);
        ASSERT_TRUE(core->GetVRSelector()->TrySetState(3));
        ASSERT_TRUE(core->GetVRSelector()->ShouldUseVirtualDisplay());
        SB::VRWorldTransform* transform = core->GetVRWorldTransform();
        glm::mat4 eye(1.0f);
        eye[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        eye[1] = glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        eye[2] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
        transform->SetEyeMatrix(eye);
        transform->SetHeadPosition({0.2f, 0.1f, 1.7f});
        transform->SetEyePosition({0.2f, 0.1f, 1.7f});
        const glm::vec3 viewer(3.0f, -1.0f, 1.2f);
        const std::string name =
            Save("headset", Record(0.0, Head(HeadPose(viewer)) + ViewerAt(viewer) + LookingAlong(k.look)) +
                                Record(1.0, Skybox(2)));
        ASSERT_TRUE(player->Play(name));
        player->Update(0.0f);
        ASSERT_TRUE(player->GetHasAppliedViewerPosition());
        if (k.look.x == 0.0f)
        {
            EXPECT_NEAR(transform->GetRotationAngle(), 1.5707964f, 1e-5f);
        }
        const glm::vec3 head = transform->GetWorldHeadPosition();
        EXPECT_NEAR(head.x, viewer.x, 1e-4f);
        EXPECT_NEAR(head.y, viewer.y, 1e-4f);
        EXPECT_NEAR(head.z, viewer.z, 1e-4f);
        const glm::vec3 direction = core->GetCamera()->GetDirection();
        EXPECT_NEAR(direction.x, k.expected.x, 1e-4f);
        EXPECT_NEAR(direction.y, k.expected.y, 1e-4f);
        EXPECT_NEAR(direction.z, 0.0f, 1e-4f);
        EXPECT_FALSE(player->GetIsThirdPerson());
    }
}

// A play-all that was stopped (playing or paused) is over: the next narration played on its own
// ends by itself instead of running on into the one after it in the library.
TEST_F(NarrationReplay, AStoppedPlayAllDoesNotRunOnAfterTheNextNarration)
{
    for (const int row : {0, 1})
    {
        const bool paused = row == 1;
        SCOPED_TRACE(paused ? "stopped while paused" : "stopped while playing");
        // Two narrations of this row, the second following the first in the library.
        const std::string first = Save("row" + std::to_string(row) + "a", Record(0.0, Skybox(10 * row + 1)));
        const std::string second = Save("row" + std::to_string(row) + "b", Record(0.0, Skybox(10 * row + 2)));
        const std::vector<std::string> names = player->GetRecordingNames();
        const auto at = std::find(names.begin(), names.end(), first);
        ASSERT_TRUE(at != names.end() && at + 1 != names.end() && at[1] == second);
        ASSERT_TRUE(player->Play(first));
        player->SetIsPlayingAll(true);
        player->Update(0.0f);
        if (paused)
        {
            ASSERT_TRUE(player->PausePlaying());
        }
        ASSERT_TRUE(player->StopPlaying());

        ASSERT_TRUE(player->Play(first));
        player->Update(0.0f);
        ASSERT_EQ(SkyboxValue(), 10 * row + 1);
        player->Update(0.1f); // the end of the first narration
        EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
        player->Update(0.1f);
        EXPECT_EQ(SkyboxValue(), 10 * row + 1) << "the second narration's scene never came";
    }
}
