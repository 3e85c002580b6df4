// Recording a narration with the real multi-user client (its update packets go into the
// player's stream), the snapshot that opens it, saving it into the narration library and reading
// it back, trimming a played narration, and recording a new voice track over one (redub).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "datalibraries/narrationfile.h"
#include "narration/narrationfixture.h"
#include "narration/narrationstream.h"
#include "presentations/roommanager.h"
#include "statesync/istateprocessor.h"

using namespace NarrationTest;

namespace
{
class NarrationRecording : public PlayerTest
{
protected:
    // The state ids of the stream's records with time 0, in stream order, each record's items
    // delimited by the real state processors on a scratch state.
    static std::vector<int32_t> IdsAtTimeZero(const SB::FileHandle& recording)
    {
        std::vector<int32_t> ids;
        StateSync::WorldState scratch;
        scratch.Init();
        const SB::FileHandle stream = recording;
        stream.Seek(0);
        double t = 0.0;
        std::vector<char> payload;
        while (NarrationStream::ReadTime(stream, t).status == NarrationStream::Status::Record && t == 0.0)
        {
            EXPECT_EQ(NarrationStream::ReadPayload(stream, payload).status, NarrationStream::Status::Record);
            SB::FileHandle items(new SB::MemoryFileNoCopy(payload.data(), payload.size()), boost::filesystem::path());
            while (items.Tell() + 4 <= payload.size())
            {
                int32_t id = 0;
                std::memcpy(&id, payload.data() + items.Tell(), 4);
                ids.push_back(id);
                const size_t before = items.Tell();
                StateProcessorRegister::ProcessState(&scratch, items, false);
                if (items.Tell() <= before)
                    break;
            }
        }
        return ids;
    }

    std::string RecordingBytes(const std::string& name) const { return Bytes(player->ReadNarrationFile(name).narration.recording); }
};
} // namespace

// The snapshot's items in the order a replay needs them (the scene's look, the narrator's menu
// and avatar, the project, the viewer last), with "\n" for no open project; the recorded sky box
// carries the keep-floor-and-screens switch as 8.
TEST_F(NarrationRecording, TheSnapshotOpensTheStreamInOrder)
{
    struct Case
    {
        int sky;
        bool keep;
        int32_t recorded;
    };
    for (const Case c : {Case{1, false, 1}, Case{1, true, 9}, Case{-1, true, -9}})
    {
        SCOPED_TRACE(std::to_string(c.sky) + (c.keep ? " keeping floor and screens" : ""));
        TearDown();
        SetUp();
        ConfigManager::SetIntVariable("skyboxID", c.sky);
        core->GetRoom()->KeepFloorAndTV(c.keep);
        const std::string name = "snapshot " + std::to_string(c.recorded);
        player->RecordWithCountdown(name);
        player->Update(3.0f);
        ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_RECORDING);
        EXPECT_TRUE(player->InterfacesShouldHide());
        Frame(0.0f); // the client writes what it was given
        player->Update(0.0f);
        player->Update(0.0f);
        EXPECT_FALSE(player->InterfacesShouldHide()) << "two frames without the interfaces";
        ASSERT_TRUE(player->StopRecording());
        player->SaveRecording();
        ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
        const std::vector<int32_t> ids = IdsAtTimeZero(player->ReadNarrationFile(name).narration.recording);
        std::string text;
        for (int32_t id : ids)
            text += std::to_string(id) + " ";
        // Where each snapshot item stands; all must be there, in this order.
        const std::vector<int32_t> order = {700, 222, 218, 224, 225, 231, 235, 236, 252, 243, 242, 500, 233, 234};
        size_t at = 0;
        for (int32_t id : order)
        {
            const auto found = std::find(ids.begin() + std::ptrdiff_t(at), ids.end(), id);
            EXPECT_NE(found, ids.end()) << id << " missing or out of order in " << text;
            if (found != ids.end())
                at = size_t(found - ids.begin()) + 1;
        }
        // The recorded values, as a replay applies them.
        ASSERT_TRUE(player->Play(name));
        player->Update(0.0f);
        EXPECT_EQ(world->GetOpenedProject(), "\n");
        EXPECT_EQ(SkyboxValue(), c.recorded);
    }
}

// The room's seating goes into the snapshot: a narration recorded with the room in table mode 2
// and four chairs replays with table mode 2 and four chairs, whatever the room had before.
TEST_F(NarrationRecording, TheRoomsSeatingReplaysAsRecorded)
{
    RoomManager* room = core->GetRoom();
    ASSERT_NE(room, nullptr);
    room->SetTableSeating(2);
    room->SetChairCount(4);
    player->RecordWithCountdown("seated");
    player->Update(3.0f);
    ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_RECORDING);
    Frame(0.0f); // the client writes the snapshot
    Frame(0.5f);
    ASSERT_TRUE(player->StopRecording());
    player->SaveRecording();

    room->SetTableSeating(0);
    room->SetChairCount(0);
    ASSERT_TRUE(player->Play("seated"));
    player->Update(0.0f);
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_PLAYING);
    EXPECT_EQ(world->GetBlockValue<uint8_t>(StateSync::StateBlock::kFurnitureSettingID), 2);
    EXPECT_EQ(world->GetBlockValue<uint8_t>(StateSync::StateBlock::kChairCount), 4);
    room->Update(0.0f);
    EXPECT_EQ(room->GetTableMode(), 2);
    EXPECT_EQ(room->GetChairCount(), 4);
}

// A saved recording is a narration of the library: format 1, the build number, the projects
// opened while recording, the required pictures sorted and once each, the stream's own bytes and
// the recording's length in whole seconds of the client's clock.
TEST_F(NarrationRecording, ASavedRecordingReadsBackFromTheLibrary)
{
    player->RecordWithCountdown("lecture");
    player->Update(3.0f);
    ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_RECORDING);
    player->RequireSupplementalFile("b.png");
    player->RequireSupplementalFile("a.png");
    player->RequireSupplementalFile("b.png");
    player->RequireSupplementalFile("");
    client->UpdateOpenedProject("cells");
    for (float dt : {1.0f, 1.0f, 1.0f, 0.7f})
    {
        client->UpdateHeadTransform(HeadPose({0.0f, 0.0f, 1.6f}));
        Frame(dt);
    }
    ASSERT_TRUE(player->StopRecording());
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_RECORDED);
    EXPECT_EQ(player->GetRecordedDurationSeconds(), 3);
    player->SaveRecording();
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_EQ(player->GetAreMenusDirty(), std::make_pair(true, true));

    ASSERT_TRUE(std::filesystem::is_regular_file(Data() / "narration" / "lecture.vxn"));
    const NarrationFile saved = player->ReadNarrationFile("lecture");
    EXPECT_EQ(saved.header.formatVersion, 1);
    EXPECT_EQ(saved.header.minBuildNumber, uint32_t(core->GetBuildNumber()));
    EXPECT_EQ(saved.narration.narrationDurationSeconds, 3);
    EXPECT_EQ(saved.projectNames, std::vector<std::string>{"cells"});
    EXPECT_EQ(saved.supplementaryFilePaths, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(player->GetRecordingDurationSeconds("lecture"), 3u);
    EXPECT_EQ(player->GetRecordingRequiredProjects("lecture"), std::vector<std::string>{"cells"});

    // The stream reads as whole records, at non-decreasing times up to the clock's 3.7 s.
    const SB::FileHandle stream = saved.narration.recording;
    double t = 0.0, last = 0.0;
    std::vector<char> payload;
    int records = 0;
    while (NarrationStream::ReadTime(stream, t).status == NarrationStream::Status::Record)
    {
        ASSERT_EQ(NarrationStream::ReadPayload(stream, payload).status, NarrationStream::Status::Record);
        EXPECT_GE(t, last);
        last = t;
        ++records;
    }
    EXPECT_EQ(stream.Tell(), stream.GetSize());
    EXPECT_GE(records, 4);
    EXPECT_NEAR(last, 3.7, 1e-6);

    // Discarding drops what was recorded.
    player->RecordWithCountdown("dropped");
    player->Update(3.0f);
    Frame(0.5f);
    ASSERT_TRUE(player->StopRecording());
    player->DiscardRecording();
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_FALSE(std::filesystem::exists(Data() / "narration" / "dropped.vxn"));
}

// A recording's name becomes one file name in the narration folder; a name that makes none is
// refused with its reason and nothing is written.
TEST_F(NarrationRecording, RecordingNamesStayInTheNarrationFolder)
{
    struct Case
    {
        const char* name;
        bool saved;
    };
    for (const Case c : {Case{"../../escape", true}, Case{"a/b\\c", true}, Case{"/etc/passwd", true},
                         Case{"", false}, Case{"..", false}, Case{"  ", false}})
    {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        const std::vector<std::string> before = player->GetRecordingNames();
        player->RecordWithCountdown(c.name);
        player->Update(3.0f);
        Frame(0.5f);
        ASSERT_TRUE(player->StopRecording());
        TestUtil::LogCapture log;
        player->SaveRecording();
        const std::vector<std::string> after = player->GetRecordingNames();
        EXPECT_EQ(after.size(), before.size() + (c.saved ? 1 : 0));
        if (!c.saved)
        {
            EXPECT_TRUE(log.Contains("its name does not make a file name")) << log.Text();
        }
        // Everything written lies directly in the narration folder.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Data()))
            if (entry.is_regular_file() && entry.path().extension() == ".vxn")
            {
                EXPECT_EQ(entry.path().parent_path(), Data() / "narration") << entry.path();
            }
        EXPECT_FALSE(std::filesystem::exists(Data().parent_path() / "escape.vxn"));
        EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
    }
}

// Paused after 12.7 s of a narration with a record every second, the trim keeps 12 s and
// exactly the 13 records replayed (times 0 to 12), byte for byte.
TEST_F(NarrationRecording, TrimKeepsWhatWasReplayed)
{
    std::vector<std::string> records;
    std::string stream;
    for (int i = 0; i <= 20; ++i)
    {
        records.push_back(Record(double(i), Skybox(100 + i)));
        stream += records.back();
    }
    const std::string name = Save("long", stream, 20);
    ASSERT_TRUE(player->Play(name));
    player->Update(0.0f);
    for (int i = 0; i < 25; ++i)
        player->Update(0.5f);
    player->Update(0.2f);
    EXPECT_NEAR(player->GetElapsedSeconds(), 12.7, 1e-4);
    EXPECT_EQ(SkyboxValue(), 112);
    ASSERT_TRUE(player->PausePlaying());
    ASSERT_TRUE(player->TrimRemaining());
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);

    std::string kept;
    for (int i = 0; i <= 12; ++i)
        kept += records[size_t(i)];
    const NarrationFile trimmed = player->ReadNarrationFile(name);
    EXPECT_EQ(trimmed.narration.narrationDurationSeconds, 12);
    EXPECT_EQ(Bytes(trimmed.narration.recording), kept);
    EXPECT_EQ(player->GetRecordingNames().size(), 1u) << "rewritten in place";

    // Played again, it ends after its last kept record.
    ASSERT_TRUE(player->Play(name));
    player->Update(0.0f);
    for (int i = 0; i < 30; ++i)
        player->Update(0.5f);
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
    EXPECT_EQ(SkyboxValue(), 112);
}

// Redub: the old voice is dropped, every other item is kept with its time, and each new
// microphone chunk goes in as a voice record stamped with the time of the packet it was heard
// during; a packet mixing voice and scene keeps the scene items with the length they have.
TEST_F(NarrationRecording, RedubReplacesTheVoice)
{
    const std::string mixedScene = Skybox(6);
    const std::string stream = Record(0.0, Skybox(3)) + Record(0.5, Voice(0.5, 100)) +
                               Record(1.0, Skybox(4) + RoomOn(false)) + Record(1.5, mixedScene + Voice(1.5, 100)) +
                               Record(3.0, Skybox(5));
    const std::string name = Save("talk", stream, 3);
    ASSERT_TRUE(player->Play(name));
    player->SetIsRedubbingAudio(true);
    EXPECT_TRUE(player->GetIsRedubbingAudio());
    player->Update(0.0f);
    // A chunk longer than one: only its first 2708 bytes are taken.
    const std::vector<short> longChunk(2000, 55);
    player->UpdateAudioBuffer(longChunk.data(), unsigned(longChunk.size() * sizeof(short)), 0.4);
    player->Update(0.5f);
    player->Update(0.5f);
    const std::vector<short> chunk(1354, 66);
    player->UpdateAudioBuffer(chunk.data(), unsigned(chunk.size() * sizeof(short)), 1.2);
    // The same chunk handed over twice is written once.
    player->UpdateAudioBuffer(chunk.data(), unsigned(chunk.size() * sizeof(short)), 1.2);
    player->Update(0.5f);
    player->Update(0.25f);
    ASSERT_TRUE(player->StopPlaying());
    EXPECT_FALSE(player->GetIsRedubbingAudio());

    const std::string expected = Record(0.0, Skybox(3)) + Record(0.5, Voice(0.5, 55)) +
                                 Record(1.0, Skybox(4) + RoomOn(false)) + Record(1.5, mixedScene) +
                                 Record(1.5, Voice(1.5, 66));
    EXPECT_EQ(RecordingBytes(name), expected);
    EXPECT_EQ(player->GetRecordingNames().size(), 1u);
}
