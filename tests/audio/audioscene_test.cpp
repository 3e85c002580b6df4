// The audio scene: the join tone (its samples, and as OpenAL Soft plays it into a wave file,
// read by numpy), the microphone over a fake ALC, the routing of each chunk, and which voices
// are played from where.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "audio/audiorecorder.h"
#include "audio/audioscene.h"
#include "audio/audiodeviceselector.h"
#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "fakeopenal.h"
#include "misc/xorscramble.h"
#include "narration/narrationplayer.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// OpenAL Soft reads its configuration when it is first used: from here on its only output is a
// 12000 Hz mono 16-bit wave file, and no sound card is touched.
struct WaveOutput
{
    std::filesystem::path folder;
    std::filesystem::path wave;
    WaveOutput()
    {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                 ("lumetra-audioscene-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        wave = folder / "out.wav";
        std::ofstream conf(folder / "alsoft.conf");
        conf << "[general]\ndrivers = wave\nchannels = mono\nfrequency = 12000\nsample-type = int16\n"
             << "[wave]\nfile = " << wave.string() << "\n";
        setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
    }
    ~WaveOutput()
    {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};
WaveOutput g_waveOutput;

TEST(AudioSceneTone, FirstSamples)
{
    const auto tone = AudioScene::MakeTone();
    EXPECT_EQ(tone[0], 0);
    EXPECT_EQ(tone[1], 2530);
    EXPECT_EQ(tone[2], 4813);
    EXPECT_EQ(tone[3], 6623);
}

TEST(AudioSceneTone, PlayedIntoAWaveFileHalfASecondFallingInPitch)
{
    {
        AudioScene scene(nullptr);
        ASSERT_NE(scene.GetDeviceSelector()->GetCurrentOutputContext(), nullptr) << "no wave output device";
        scene.QueueTone();
        // The wave device writes in real time: wait (bounded) until a second has been written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code error;
        while (std::filesystem::file_size(g_waveOutput.wave, error) < 44 + 2 * 12000 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } // closing the device finishes the file
    const char* script = R"(
import sys
import numpy as np
from scipy.io import wavfile
rate, data = wavfile.read(sys.argv[1])  # OpenAL Soft writes WAVE_FORMAT_EXTENSIBLE
assert rate == 12000 and data.dtype == np.int16 and data.ndim == 1, (rate, data.dtype, data.shape)
x = data.astype(np.float64)
loud = np.nonzero(np.abs(x) > 200)[0]
start, end = loud[0], loud[-1]
tone = x[start:start + 6000]
half = len(tone) // 2
def peak(part):
    spectrum = np.abs(np.fft.rfft(part * np.hanning(len(part))))
    return np.argmax(spectrum) * 12000.0 / len(part)
def rms(part):
    return np.sqrt(np.mean(part ** 2))
print(round((end - start + 1) / 12000.0, 2), round(peak(tone[:half])), round(peak(tone[half:])),
      rms(tone[:half]) > rms(tone[half:]))
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {g_waveOutput.wave.string()}, &output), 0) << output;
    std::cout << "tone seconds, peak Hz of each half, first half louder: " << output;
    double seconds = 0, first = 0, second = 0;
    std::string louder;
    std::istringstream(output) >> seconds >> first >> second >> louder;
    EXPECT_NEAR(seconds, 0.5, 0.02) << output;
    // The instantaneous pitch falls from 600 Hz by 0.1 Hz per sample: about 450 Hz in the first
    // half, about 150 Hz in the second.
    EXPECT_NEAR(first, 450, 60) << output;
    EXPECT_NEAR(second, 150, 60) << output;
    EXPECT_EQ(louder, "True") << output;
}

class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    int state = 0;
    int userId = 0;
    uint32_t slots = 0;
    std::vector<double> chunkTimes;
    int GetState() const override { return state; }
    int GetUserId() const override { return userId; }
    uint32_t GetClientSlots() const override { return slots; }
    void UpdateAudioBuffer(const short*, size_t bytes, double time) override
    {
        EXPECT_EQ(bytes, 2708u);
        chunkTimes.push_back(time);
    }
};

class FakePlayer : public NarrationPlayer
{
public:
    int state = STATE_IDLE;
    bool redubbing = false;
    int chunks = 0;
    int GetState() const override { return state; }
    bool GetIsRedubbingAudio() const override { return redubbing; }
    void UpdateAudioBuffer(const short*, unsigned bytes, double) override
    {
        EXPECT_EQ(bytes, 2708u);
        ++chunks;
    }
};

class AudioSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetStringVariable("defaultAudioInput", "");
        ConfigManager::SetStringVariable("defaultAudioOutput", "");
        ConfigManager::SetBoolVariable("useSpatialAudio", true);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto ownClient = std::make_unique<RecordingClient>();
        auto ownPlayer = std::make_unique<FakePlayer>();
        client = ownClient.get();
        player = ownPlayer.get();
        core->SetMultiplayerClient(std::move(ownClient));
        core->SetNarrationPlayer(std::move(ownPlayer));
        scene = core->GetAudioScene();
        ASSERT_NE(scene, nullptr);
        mic = al.Get(scene->GetDeviceSelector()->GetCurrentInputDevice());
        ASSERT_NE(mic, nullptr);
    }
    void TearDown() override { core.reset(); }
    void Speak(int samples, int16_t value)
    {
        for (int i = 0; i < samples; ++i)
            mic->samples.push_back(int16_t(i % 2 ? value : -value));
    }
    // The user-slot sources are the first 32 made by the scene (names 1 to 32), the tone's the
    // 33rd.
    ALuint SlotSource(int slot) const { return ALuint(slot + 1); }
    void SetVoice(int slot, double time, int16_t value, bool scramble)
    {
        StateSync::WorldState* world = core->GetWorldState();
        std::vector<int16_t> samples(1354, value);
        if (scramble)
            XorScramble(samples.data(), 2708, ConfigManager::GetStringVariable("audioEncryptionKey").c_str());
        char* record = world->GetAudioRecord(slot);
        ASSERT_NE(record, nullptr);
        std::memcpy(record, samples.data(), 2708);
        std::memcpy(record + StateSync::WorldState::kAudioTimestampOffset, &time, sizeof(double));
        glm::mat4 head(1.0f);
        head[3] = glm::vec4(float(slot), 2.0f, 3.0f, 1.0f);
        world->SetBlockValue(StateSync::StateBlock::kHeadTransform + size_t(slot) * 64, head);
    }

    TestAudio::FakeOpenAL al; // before the core, after it at destruction
    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    FakePlayer* player = nullptr;
    AudioScene* scene = nullptr;
    TestAudio::FakeOpenAL::Device* mic = nullptr;
};

TEST_F(AudioSceneTest, MicrophoneChunksAreTakenOnlyWhenMoreThanOneChunkWaits)
{
    EXPECT_TRUE(mic->started);
    Speak(1354, 300);
    scene->Update(0.1f);
    EXPECT_EQ(scene->GetCaptureAmplitude(), 0);
    EXPECT_EQ(mic->samples.size(), 1354u);
    Speak(1, 7);
    scene->Update(0.1f);
    EXPECT_EQ(mic->samples.size(), 1u);
    EXPECT_EQ(scene->GetCaptureAmplitude(), 300);
    EXPECT_DOUBLE_EQ(scene->GetCaptureBuffer().timestamp, double(0.1f) + double(0.1f));
    EXPECT_EQ(scene->GetCaptureBuffer().buffer[1], 300);

    // The microphone is unplugged: the default one is opened and read in the same update.
    ASSERT_TRUE(scene->GetDeviceSelector()->SetInputDevice("Mic 2"));
    al.inputs = {"Mic 1"};
    scene->Update(0.1f);
    EXPECT_EQ(scene->GetDeviceSelector()->GetCurrentInputDeviceName(), "Mic 1");
    // No microphone at all: silence.
    EXPECT_FALSE(scene->GetDeviceSelector()->SetInputDevice("none"));
    scene->Update(0.1f);
    EXPECT_EQ(scene->GetCaptureAmplitude(), 0);
}

TEST_F(AudioSceneTest, EachChunkGoesWhereTheSessionNeedsIt)
{
    struct Case
    {
        const char* what;
        int clientState;
        int playerState;
        bool redubbing;
        int toClient;
        int toPlayer;
    };
    const Case cases[] = {
        {"alone", 0, FakePlayer::STATE_IDLE, false, 0, 0},
        {"connected", MultiplayerClient::STATE_CONNECTED, FakePlayer::STATE_IDLE, false, 1, 0},
        {"narration recorded", 0, FakePlayer::STATE_RECORDING, false, 1, 0},
        {"narration redubbed", 0, FakePlayer::STATE_PLAYING, true, 0, 1},
        {"narration played", 0, FakePlayer::STATE_PLAYING, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        client->state = c.clientState;
        player->state = c.playerState;
        player->redubbing = c.redubbing;
        client->chunkTimes.clear();
        player->chunks = 0;
        Speak(1355, 100);
        scene->Update(0.05f);
        EXPECT_EQ(int(client->chunkTimes.size()), c.toClient) << c.what;
        EXPECT_EQ(player->chunks, c.toPlayer) << c.what;
        mic->samples.clear();
    }
    // The MP3 recorder gets the chunks while it records, whatever else happens to them.
    client->state = 0;
    player->state = FakePlayer::STATE_IDLE;
    AudioRecorder* recorder = core->GetAudioRecorder();
    recorder->StartRecording();
    ASSERT_TRUE(recorder->GetIsRecording());
    for (int i = 0; i < 3; ++i)
    {
        Speak(1355, 2000);
        scene->Update(0.05f);
        mic->samples.clear();
    }
    recorder->StopRecording();
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("ffmpeg -nostdin -v error -i " +
                                       TestUtil::ShellQuote(recorder->GetCurrentFile()) +
                                       " -f s16le - | wc -c",
                                   &output),
              0);
    EXPECT_GE(std::stol(output), 3 * 2708) << output;
}

TEST_F(AudioSceneTest, VoicesOfTheOthersFromTheirHeads)
{
    client->state = MultiplayerClient::STATE_CONNECTED;
    client->userId = 1;
    client->slots = (1u << 1) | (1u << 3);
    SetVoice(1, 4.0, 500, true); // my own voice as the server sent it back
    SetVoice(3, 5.0, 1200, true);
    scene->Update(0.05f);
    // Slot 3 is played unscrambled from its head; my own slot never.
    ASSERT_EQ(al.Queued(SlotSource(3)).size(), 1u);
    EXPECT_EQ(al.Queued(SlotSource(3))[0], std::vector<int16_t>(1354, 1200));
    EXPECT_EQ(al.SourceOf(SlotSource(3)).vectors[AL_POSITION], glm::vec3(3.0f, 2.0f, 3.0f));
    EXPECT_EQ(al.SourceOf(SlotSource(3)).vectors[AL_DIRECTION], glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(scene->GetUserAmplitude(3), 1200);
    EXPECT_TRUE(al.Queued(SlotSource(1)).empty());
    // The first update after joining plays no tone.
    EXPECT_TRUE(al.Queued(33).empty());

    // The same chunk is not played again; a new one is.
    scene->Update(0.05f);
    EXPECT_EQ(al.Queued(SlotSource(3)).size(), 1u);
    SetVoice(3, 5.1, -40, true);
    scene->Update(0.05f);
    ASSERT_EQ(al.Queued(SlotSource(3)).size(), 2u);
    EXPECT_EQ(al.Queued(SlotSource(3))[1], std::vector<int16_t>(1354, -40));

    // A user joining later gets one tone at their head.
    client->slots |= 1u << 5;
    SetVoice(5, 1.0, 0, true);
    scene->Update(0.05f);
    ASSERT_EQ(al.Queued(33).size(), 1u);
    EXPECT_EQ(al.Queued(33)[0].size(), 6000u);
    EXPECT_EQ(al.SourceOf(33).vectors[AL_POSITION], glm::vec3(5.0f, 2.0f, 3.0f));
    scene->Update(0.05f);
    EXPECT_EQ(al.Queued(33).size(), 1u);

    // A source keeps at most 8 chunks waiting; the rest are dropped.
    for (int i = 0; i < 12; ++i)
    {
        SetVoice(3, 10.0 + i, int16_t(i), true);
        scene->Update(0.05f);
    }
    EXPECT_EQ(al.Queued(SlotSource(3)).size(), 8u);
}

TEST_F(AudioSceneTest, NarrationOutsideASessionSoundsOnlyTheNarrator)
{
    player->state = FakePlayer::STATE_PLAYING;
    client->state = 0;
    client->userId = 7;
    SetVoice(0, 2.0, 900, false); // the narrator's slot is stored as recorded
    SetVoice(2, 2.0, 900, true);
    scene->Update(0.05f);
    ASSERT_EQ(al.Queued(SlotSource(0)).size(), 1u);
    EXPECT_EQ(al.Queued(SlotSource(0))[0], std::vector<int16_t>(1354, 900));
    EXPECT_TRUE(al.Queued(SlotSource(2)).empty());
}

TEST_F(AudioSceneTest, SpatialAudioSwitchesAttenuationAndOrientation)
{
    scene->SetListenerOrientation(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
    EXPECT_EQ(al.listenerOrientation, (std::vector<float>{0, 1, 0, 0, 0, 1}));
    ConfigManager::SetBoolVariable("useSpatialAudio", false);
    scene->SetListenerOrientation(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
    EXPECT_EQ(al.listenerOrientation, (std::vector<float>(6, 0.0f)));
    scene->SetUseSpatialAudio(false);
    for (ALuint source = 1; source <= 33; ++source)
        EXPECT_EQ(al.SourceOf(source).floats[AL_ROLLOFF_FACTOR], 0.0f) << source;
    scene->SetUseSpatialAudio(true);
    EXPECT_EQ(al.SourceOf(33).floats[AL_ROLLOFF_FACTOR], 1.0f);
    EXPECT_EQ(al.SourceOf(1).floats[AL_MAX_GAIN], 5.0f);
    scene->SetUserGain(4, 0.25f);
    EXPECT_EQ(scene->GetUserGain(4), 0.25f);
    EXPECT_EQ(scene->GetUserGain(40), 0.0f);

    // A new output device: the sources are made again in the new context.
    ASSERT_TRUE(scene->GetDeviceSelector()->SetOutputDevice("Headphones B"));
    scene->Update(0.05f);
    EXPECT_EQ(al.sources.size(), 66u);
    EXPECT_FALSE(scene->GetDeviceSelector()->GetIsContextDirty());
}
} // namespace
