// The device selector over a fake ALC: name lists, defaults from the settings, switching.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <string>

#include <dlfcn.h>

#include "audio/audiodeviceselector.h"
#include "audio/openalapi.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "fakeopenal.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class AudioDeviceSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetStringVariable("defaultAudioInput", "");
        ConfigManager::SetStringVariable("defaultAudioOutput", "");
    }
    TestAudio::FakeOpenAL al;
};

TEST_F(AudioDeviceSelectorTest, ListsNamesAndOpensTheDefaults)
{
    {
        AudioDeviceSelector selector;
        EXPECT_EQ(selector.GetAvailableInputDeviceNames(), (std::vector<std::string>{"Mic 1", "Mic 2"}));
        EXPECT_EQ(selector.GetAvailableOutputDeviceNames(),
                  (std::vector<std::string>{"Speakers A", "Headphones B"}));
        EXPECT_EQ(selector.GetDefaultInputDeviceName(), "Mic 1");
        EXPECT_EQ(selector.GetDefaultOutputDeviceName(), "Speakers A");
        EXPECT_EQ(selector.GetCurrentInputDeviceName(), "Mic 1");
        EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Speakers A");
        ASSERT_NE(selector.GetCurrentOutputContext(), nullptr);
        EXPECT_EQ(al.current, selector.GetCurrentOutputContext());
        // The default microphone is opened in the capture format, and the audio scene starts it.
        ASSERT_EQ(al.captureFormats.size(), 1u);
        EXPECT_EQ(al.captureFormats[0], (std::vector<int>{12000, AL_FORMAT_MONO16, 1354}));
        EXPECT_FALSE(al.Get(selector.GetCurrentInputDevice())->started);
        EXPECT_FALSE(selector.GetIsContextDirty());
        al.listsMissing = true;
        EXPECT_TRUE(selector.GetAvailableInputDeviceNames().empty());
        EXPECT_TRUE(selector.GetAvailableOutputDeviceNames().empty());
    }
    // Everything opened is closed again, and no context is left current.
    EXPECT_EQ(al.OpenDeviceCount(), 0);
    EXPECT_EQ(al.LiveContextCount(), 0);
    EXPECT_EQ(al.current, nullptr);
}

TEST_F(AudioDeviceSelectorTest, SettingsNameTheDevicesWhenConnected)
{
    ConfigManager::SetStringVariable("defaultAudioInput", "Mic 2");
    ConfigManager::SetStringVariable("defaultAudioOutput", "Headphones B");
    {
        AudioDeviceSelector selector;
        EXPECT_EQ(selector.GetCurrentInputDeviceName(), "Mic 2");
        EXPECT_TRUE(al.Get(selector.GetCurrentInputDevice())->started);
        EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Headphones B");
        EXPECT_TRUE(selector.GetIsContextDirty());
        EXPECT_EQ(al.OpenDeviceCount(), 2); // the first output device and microphone were closed
    }
    // A microphone that is not connected leaves the default one open.
    ConfigManager::SetStringVariable("defaultAudioInput", "USB headset");
    ConfigManager::SetStringVariable("defaultAudioOutput", "HDMI");
    AudioDeviceSelector selector;
    EXPECT_EQ(selector.GetCurrentInputDeviceName(), "Mic 1");
    EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Speakers A");
    EXPECT_FALSE(selector.GetIsContextDirty());
}

TEST_F(AudioDeviceSelectorTest, SwitchingDevices)
{
    AudioDeviceSelector selector;
    ALCcontext* first = selector.GetCurrentOutputContext();

    // An unknown output device changes nothing.
    EXPECT_FALSE(selector.SetOutputDevice("HDMI"));
    EXPECT_EQ(selector.GetCurrentOutputContext(), first);
    EXPECT_FALSE(selector.GetIsContextDirty());
    // A known one moves the context there: the old context and its device are gone.
    EXPECT_TRUE(selector.SetOutputDevice("Headphones B"));
    EXPECT_NE(selector.GetCurrentOutputContext(), first);
    EXPECT_EQ(al.current, selector.GetCurrentOutputContext());
    EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "Headphones B");
    EXPECT_TRUE(selector.GetIsContextDirty());
    EXPECT_EQ(al.LiveContextCount(), 1);
    selector.SetIsContextDirty(false);

    // A known microphone is opened and started; an unknown one leaves none.
    EXPECT_TRUE(selector.SetInputDevice("Mic 2"));
    EXPECT_EQ(selector.GetCurrentInputDeviceName(), "Mic 2");
    EXPECT_TRUE(al.Get(selector.GetCurrentInputDevice())->started);
    EXPECT_FALSE(selector.SetInputDevice("Mic 9"));
    EXPECT_EQ(selector.GetCurrentInputDevice(), nullptr);
    EXPECT_EQ(selector.GetCurrentInputDeviceName(), "");
    EXPECT_EQ(al.OpenDeviceCount(), 1); // only the output device
}

TEST_F(AudioDeviceSelectorTest, NoDevicesAtAll)
{
    al.outputs.clear();
    al.inputs.clear();
    TestUtil::LogCapture log;
    AudioDeviceSelector selector;
    EXPECT_TRUE(log.Contains("Audio: no sound output")) << log.Text();
    EXPECT_TRUE(log.Contains("Audio: no microphone")) << log.Text();
    EXPECT_EQ(selector.GetCurrentOutputContext(), nullptr);
    EXPECT_EQ(selector.GetCurrentInputDevice(), nullptr);
    EXPECT_EQ(selector.GetCurrentOutputDeviceName(), "");
    EXPECT_EQ(selector.GetCurrentInputDeviceName(), "");
}

// ALSA's own error lines (a machine without a sound card has many) go to the engine's log once
// the OpenAL layer has been used, not to standard error. A PCM of an unknown name makes ALSA
// report one.
TEST(OpenALLayer, AlsaMessagesGoToTheLog)
{
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa)
        GTEST_SKIP() << "no ALSA on this machine";
    using Open = int (*)(void**, const char*, int, int);
    const auto open = reinterpret_cast<Open>(::dlsym(alsa, "snd_pcm_open"));
    ASSERT_NE(open, nullptr);

    Audio::OpenALApi real;
    ASSERT_NE(real.GetString(nullptr, ALC_EXTENSIONS), nullptr);
    TestUtil::LogCapture log;
    ::testing::internal::CaptureStderr();
    void* pcm = nullptr;
    EXPECT_LT(open(&pcm, "lumetra_no_such_device", 0 /* playback */, 0), 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.Contains("ALSA: ") && log.Contains("lumetra_no_such_device")) << log.Text();
    EXPECT_EQ(printed.find("lumetra_no_such_device"), std::string::npos) << printed;
    ::dlclose(alsa);
}

// OpenAL Soft's own error lines ("AL lib: (EE) ALCplaybackAlsa_open: ...") stay off the standard
// error stream of any host: the engine silences them as it is loaded (unless the user chose a
// level), and a device that cannot be opened is told in the engine's log, once.
TEST(OpenALLayer, OpenALMessagesStayOffTheTerminal)
{
    const char* level = std::getenv("ALSOFT_LOGLEVEL");
    ASSERT_NE(level, nullptr) << "the engine sets a level when none is given";
    if (std::string(level) != "0")
        GTEST_SKIP() << "a level of the user's: ALSOFT_LOGLEVEL=" << level;
    Audio::OpenALApi real;
    TestUtil::LogCapture log;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(real.OpenDevice("lumetra no such device"), nullptr);
    EXPECT_EQ(real.OpenDevice("lumetra no such device"), nullptr);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("AL lib"), std::string::npos) << printed;
    const std::string text = log.Text();
    const std::string line = "OpenAL: the sound device lumetra no such device cannot be opened; sound is off";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << "told once\n" << text;
}
} // namespace
