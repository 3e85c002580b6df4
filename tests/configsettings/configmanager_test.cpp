#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/childprocess.h"
#include "common/commalocale.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "configsettings/settingsfile.h"
#include "sbframework/sbfilesystem/fstestutil.h"
#include "sbframework/sbparameterreader.h"
#include "platform/knownfolders.h"
#include "platform/messagebox.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = std::filesystem;
using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;

namespace
{
struct Setting
{
    const char* name;
    const char* type;
};

// Every setting the engine reads or writes, with its type.
const Setting kSettings[] = {
    {"autoCountUseLowRes", "bool"},
    {"autoCountVROff", "bool"},
    {"childWindow", "bool"},
    {"colorMeshesByLabel", "bool"},
    {"componentColoring", "bool"},
    {"cutMesh", "bool"},
    {"cutSWC", "bool"},
    {"cylinderPreviewSWC", "bool"},
    {"demoMode", "bool"},
    {"dilateCurrentMask", "bool"},
    {"distanceFade", "bool"},
    {"dvrStressTest", "bool"},
    {"easierTouchpadControls", "bool"},
    {"enableTeleport", "bool"},
    {"eraseCurrentMask", "bool"},
    {"forceIsotropicity", "bool"},
    {"FXAA", "bool"},
    {"hideKeyFrameIndicatorsByDefault", "bool"},
    {"interpolateVoxels", "bool"},
    {"lockRadiusL", "bool"},
    {"lockRadiusR", "bool"},
    {"loopControl", "bool"},
    {"mcConnectedComponents", "bool"},
    {"mcSegmentation", "bool"},
    {"mcSimpl", "bool"},
    {"measureLineSegments", "bool"},
    {"measureWithinCutplanes", "bool"},
    {"meshTexLuminanceOn", "bool"},
    {"MSAA", "bool"},
    {"positiveMask", "bool"},
    {"rayCastOnLaunch", "bool"},
    {"renderMeshBackFaces", "bool"},
    {"RenderToolsForScreenshot", "bool"},
    {"roiShowDimensions", "bool"},
    {"scaleBar", "bool"},
    {"showAllPlanes", "bool"},
    {"showAllProofPoints", "bool"},
    {"showBoundingBox", "bool"},
    {"showButtonLabels", "bool"},
    {"showCitation", "bool"},
    {"showLabels", "bool"},
    {"showLastCountResult", "bool"},
    {"showOnionSeriesNumbers", "bool"},
    {"showOnionTrails", "bool"},
    {"showPatchL", "bool"},
    {"showPatchR", "bool"},
    {"showProofRegionOvelap", "bool"},
    {"showSubBoundBoxs", "bool"},
    {"SingleScript", "bool"},
    {"snapToAxis", "bool"},
    {"splitEyeDisplay", "bool"},
    {"swcCutL", "bool"},
    {"swcCutR", "bool"},
    {"swipeToRotate", "bool"},
    {"toggleFixedLocation", "bool"},
    {"useAutoRoomBrightness", "bool"},
    {"useColorBlindMode", "bool"},
    {"useHighDataQuality", "bool"},
    {"useHighestMeshTagOpacity", "bool"},
    {"useMSAA", "bool"},
    {"usePodium", "bool"},
    {"useProjectGridView", "bool"},
    {"useSlabClippingL", "bool"},
    {"useSlabClippingR", "bool"},
    {"useSpatialAudio", "bool"},
    {"watertight", "bool"},
    {"httpTrace", "bool"},
    {"assistedTracingCh.L", "int"},
    {"assistedTracingCh.R", "int"},
    {"autoCountChn", "int"},
    {"avatarColorARGB", "int"},
    {"avatarEmotion", "int"},
    {"avatarGlbVersion", "int"},
    {"bossDBAttempts", "int"},
    {"bossDBBlockSeconds", "int"},
    {"bossDBRetryDelayMs", "int"},
    {"bossDBMaxRequestsPerBlock", "int"},
    {"bossDBMaxSplitDepth", "int"},
    {"bossDBRequestSeconds", "int"},
    {"dvidParallelFetches", "int"},
    {"dvidPlaneSeconds", "int"},
    {"dvidRetrySeconds", "int"},
    {"httpFileSeconds", "int"},
    {"httpRequestSeconds", "int"},
    {"httpThumbnailSeconds", "int"},
    {"serverTCPIdleSeconds", "int"},
    {"roomBrokerMaxReplyKB", "int"},
    {"roomBrokerMaxRooms", "int"},
    {"stepImportSeconds", "int"},
    {"captureFrameRate", "int"},
    {"captureResolution", "int"},
    {"createProjectStallSeconds", "int"},
    {"dilateDirLock", "int"},
    {"greenScreenColorARGB", "int"},
    {"localUDP", "int"},
    {"serverUDP", "int"},
    {"serverTCPBase", "int"},
    {"maxLevel", "int"},
    {"ROIBrushType", "int"},
    {"skyboxID", "int"},
    {"sliceDistL", "int"},
    {"sliceDistR", "int"},
    {"sliceSizeL", "int"},
    {"sliceSizeR", "int"},
    {"stereoResolution", "int"},
    {"teleprompterFontSize", "int"},
    {"videoCaptureResolution", "int"},
    {"videoMemoryMB", "int"},
    {"autoCountKernel", "float"},
    {"blockStop", "float"},
    {"cameraSmoothing", "float"},
    {"captureBitRateMbps", "float"},
    {"controllerSmoothing", "float"},
    {"headClippingRadius", "float"},
    {"mcDepth", "float"},
    {"mcSmoothness", "float"},
    {"menuBrightness", "float"},
    {"mirrorSize", "float"},
    {"narratorVolume", "float"},
    {"patchSizeL", "float"},
    {"patchSizeR", "float"},
    {"radiusMultiplier", "float"},
    {"roomBrightness", "float"},
    {"scrollSpeed", "float"},
    {"skyboxBrightness", "float"},
    {"slabWidthL", "float"},
    {"slabWidthR", "float"},
    {"slicePatchSizeL", "float"},
    {"slicePatchSizeR", "float"},
    {"surfaceCutOffset", "float"},
    {"timelineZoomL", "float"},
    {"timelineZoomR", "float"},
    {"voxelDistortionCoeff", "float"},
    {"activeSupplementalDirectory", "string"},
    {"avatarAffiliation", "string"},
    {"audioEncryptionKey", "string"},
    {"discoveryAddress", "string"},
    {"avatarGlbURL", "string"},
    {"avatarName", "string"},
    {"bossDBUrl", "string"},
    {"bossDBToken", "string"},
    {"defaultAudioInput", "string"},
    {"defaultAudioOutput", "string"},
    {"exhibitModeKeywords", "string"},
    {"nd2Library", "string"},
    {"olympusLibrary", "string"},
    {"swcTypes", "string"},
    {"dataServiceURL", "string"},
    {"dataServiceToken", "string"},
    {"metricsKey", "string"},
    {"roomBrokerURL", "string"},
    {"sharingFrontEndURL", "string"},
    {"sharingRelayURL", "string"},
    {"usageServiceURL", "string"},
    {"videoCaptureMode", "string"},
    {"voltageFolder", "string"},
    {"podiumOffset", "vec2"},
    {"lastDronePosition", "vec3"},
    {"teleprompterPosition", "vec3"},
};

// Checks a settings file with Python's own XML parser and xxhash: the root, the declaration,
// tab indentation, names that are not empty, and (when given) exactly the expected names and
// types in the order of a new file: grouped by type (bool first, string last), ascending XXH32
// keys within a type. (A save adds what a file lacks at its end.)
const char* kCheckScript = R"(
import sys, xxhash, xml.etree.ElementTree as ET
path = sys.argv[1]
text = open(path, encoding='utf-8').read()
assert text.startswith('<?xml version="1.0"?>\n<config>\n\t<'), text[:60]
root = ET.parse(path).getroot()
assert root.tag == 'config'
order = ['bool', 'int', 'float', 'vec2', 'vec3', 'vec4', 'quat', 'mat3', 'mat4', 'string']
last = (-1, -1)
seen = set()
for e in root:
    assert list(e.attrib) == ['name', 'value'], e.attrib
    name = e.attrib['name']
    assert name, 'empty name'
    key = (order.index(e.tag), xxhash.xxh32(name.encode('utf-8'), seed=0x01234567).intdigest())
    assert key > last or len(sys.argv) == 2, (e.tag, name)
    last = key
    seen.add((name, e.tag))
if len(sys.argv) > 2:
    expected = set(tuple(l.split('\t')) for l in open(sys.argv[2], encoding='utf-8').read().split('\n') if l)
    assert seen == expected, (sorted(seen - expected), sorted(expected - seen))
print(len(seen))
)";

// Settings live below a temporary LUMETRA_HOME; the defaults come from the source tree's
// resources folder. The tests share the process-wide store and run in order: the first one is
// the first start.
class ConfigManagerTest : public FsTest::TemporaryHomeTest
{
protected:
    static void SetUpTestSuite()
    {
        TemporaryHomeTest::SetUpTestSuite();
        FileSystem::AddResourcesSearchPath(TestUtil::SourceDir() + "/resources");
    }
    static fs::path UserFile(const char* name) { return Product("LocalAppData") / name; }
    // The temporary files of writes left in the settings folder.
    static int TemporaryFiles()
    {
        int count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(Product("LocalAppData")))
            count += entry.path().filename().string().rfind("config.tmp", 0) == 0;
        return count;
    }
    static std::string ConfigText()
    {
        const std::vector<unsigned char> bytes = TestUtil::ReadBytes(UserFile("config.xml"));
        return std::string(bytes.begin(), bytes.end());
    }
    // A settings file of this text, then loaded.
    static void StartWith(const std::string& text)
    {
        fs::remove(UserFile("config.xml"));
        FsTest::WriteText(UserFile("config.xml"), text);
        ConfigManager::LoadConfig();
    }

    // Runs the check script on config.xml; returns the number of variables, -1 on failure.
    static int CheckConfigFile(bool expectExactlyTheSettings)
    {
        std::vector<std::string> args = {UserFile("config.xml").string()};
        if (expectExactlyTheSettings)
        {
            std::string table;
            for (const Setting& s : kSettings)
                table += std::string(s.name) + "\t" + s.type + "\n";
            TestUtil::WriteBytes(Root() / "expected.txt", table.data(), table.size());
            args.push_back((Root() / "expected.txt").string());
        }
        std::string output;
        if (TestUtil::RunPython(kCheckScript, args, &output) != 0)
            return -1;
        return std::atoi(output.c_str());
    }
};

// Reads every setting through the getter of its type from a store.
template <typename Get> void ForEachSetting(Get&& get)
{
    for (const Setting& s : kSettings)
    {
        std::string type = s.type;
        if (type == "bool")
            get(s.name, bool{});
        else if (type == "int")
            get(s.name, int{});
        else if (type == "float")
            get(s.name, float{});
        else if (type == "string")
            get(s.name, std::string{});
        else if (type == "vec2")
            get(s.name, glm::vec2{});
        else
            get(s.name, glm::vec3{});
    }
}

template <typename T> T GetFromManager(const char* name)
{
    if constexpr (std::is_same_v<T, bool>)
        return ConfigManager::GetBoolVariable(name);
    else if constexpr (std::is_same_v<T, int>)
        return ConfigManager::GetIntVariable(name);
    else if constexpr (std::is_same_v<T, float>)
        return ConfigManager::GetFloatVariable(name);
    else if constexpr (std::is_same_v<T, std::string>)
        return ConfigManager::GetStringVariable(name);
    else if constexpr (std::is_same_v<T, glm::vec2>)
        return ConfigManager::GetVec2Variable(name);
    else
        return ConfigManager::GetVec3Variable(name);
}
} // namespace

TEST(SettingKeys, NamesAreDistinctKeys)
{
    std::set<uint32_t> keys;
    for (const Setting& s : kSettings)
        keys.insert(VariableConfigurations::Key(s.name));
    EXPECT_EQ(std::size(kSettings), 159u);
    EXPECT_EQ(keys.size(), std::size(kSettings));
}

// Before the settings are loaded nothing writes "config.xml": a getter of a missing setting
// reads its default, and a save, a reset and a variable's reset change the settings in memory
// only, so the file the user has keeps every setting. Once loaded, the settings stay loaded: the
// check runs in a process of its own (this test program, running only this test), whatever this
// process loaded before.
TEST_F(ConfigManagerTest, BeforeLoadingTheUsersFileIsNeverWritten)
{
    if (!std::getenv("LUMETRA_TEST_SETTINGS_UNLOADED"))
    {
        std::string output;
        const int status = TestUtil::RunCommand(
            "LUMETRA_TEST_SETTINGS_UNLOADED=1 " + TestUtil::ShellQuote(fs::read_symlink("/proc/self/exe").string()) +
                " --gtest_filter=ConfigManagerTest.BeforeLoadingTheUsersFileIsNeverWritten 2>&1",
            &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    const std::string user = "<?xml version=\"1.0\"?>\n<config>\n\t<bool name=\"loopControl\" value=\"False\" />\n"
                             "\t<bool name=\"autoCountVROff\" value=\"True\" />\n</config>\n";
    FsTest::WriteText(UserFile("config.xml"), user);
    const std::vector<unsigned char> before = TestUtil::ReadBytes(UserFile("config.xml"));
    TestUtil::LogCapture log;
    EXPECT_FALSE(ConfigManager::IsLoaded());
    // Not loaded: the default, which the user's file does not say.
    EXPECT_TRUE(ConfigManager::GetBoolVariable("loopControl"));
    ConfigManager::SetIntVariable("skyboxID", 5);
    EXPECT_FALSE(ConfigManager::SaveConfig());
    EXPECT_TRUE(log.Contains("I: The settings are not saved: they were not loaded from config.xml\n")) << log.Text();
    ConfigManager::ResetVariable("skyboxID");
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);
    ConfigManager::ResetConfig();
    EXPECT_EQ(TestUtil::ReadBytes(UserFile("config.xml")), before);
    EXPECT_EQ(TemporaryFiles(), 0);
    fs::remove(UserFile("config.xml"));
}

TEST_F(ConfigManagerTest, FirstStartWritesEveryDefaultGroupedByTypeAndKey)
{
    ASSERT_FALSE(fs::exists(UserFile("config.xml")));
    TestUtil::LogCapture log;
    ConfigManager::LoadConfig();
    ASSERT_TRUE(fs::is_regular_file(UserFile("config.xml")));
    EXPECT_EQ(TemporaryFiles(), 0);
    EXPECT_EQ(CheckConfigFile(true), 159);

    // A getter never warns for a shipped name.
    ForEachSetting([](const char* name, auto zero) { GetFromManager<decltype(zero)>(name); });
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Normal");
    EXPECT_EQ(ConfigManager::GetIntVariable("greenScreenColorARGB"), static_cast<int>(0xFF00FF00u));
    EXPECT_EQ(ConfigManager::GetFloatVariable("controllerSmoothing"), 1.0f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("FXAA"));
}

TEST_F(ConfigManagerTest, SavingAndReloadingGivesBackEveryValue)
{
    ConfigManager::SetFloatVariable("slabWidthL", 0.25f);
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetStringVariable("avatarName", "Ada <\"&'> Lovelace\ttab");
    ConfigManager::SetVec3Variable("teleprompterPosition", glm::vec3(1.5f, -2.0f, 3.25f));
    ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(0.75f, -0.125f));
    ConfigManager::SetBoolVariable("FXAA", false);
    // A name that only a setter has seen is saved under its name.
    ConfigManager::SetIntVariable("setterOnlyCounter", 7);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(TemporaryFiles(), 0);
    EXPECT_EQ(CheckConfigFile(false), 160);

    TestUtil::LogCapture log;
    VariableConfigurations reloaded;
    reloaded.ReadXML(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData));
    int compared = 0;
    ForEachSetting(
        [&](const char* name, auto zero)
        {
            using T = decltype(zero);
            EXPECT_EQ(reloaded.GetVariable<T>(name), GetFromManager<T>(name)) << name;
            ++compared;
        });
    EXPECT_EQ(compared, 159);
    EXPECT_EQ(reloaded.GetVariable<int>("setterOnlyCounter"), 7);
    EXPECT_EQ(reloaded.GetVariable<std::string>("avatarName"), "Ada <\"&'> Lovelace\ttab");
    EXPECT_EQ(reloaded.GetVariable<glm::vec3>("teleprompterPosition"), glm::vec3(1.5f, -2.0f, 3.25f));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(ConfigManagerTest, AFailedTemporaryWriteKeepsTheOldConfig)
{
    const std::vector<unsigned char> before = TestUtil::ReadBytes(UserFile("config.xml"));
    ASSERT_FALSE(before.empty());
    ConfigManager::SetIntVariable("skyboxID", 1);

    TestUtil::LogCapture log;
    // The temporary file takes only a few bytes: the process's limit of a file's size.
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = limit;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = ConfigManager::SaveConfig();
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousSignal);
    EXPECT_FALSE(saved);
    EXPECT_EQ(TestUtil::ReadBytes(UserFile("config.xml")), before);
    EXPECT_TRUE(log.Contains("E: Cannot save the settings: cannot write ")) << log.Text();
    EXPECT_EQ(TemporaryFiles(), 0);

    // The change was kept: the next save writes it.
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_NE(ConfigText().find("<int name=\"skyboxID\" value=\"1\" />"), std::string::npos);
    EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(ConfigManagerTest, AGetterOfTheWrongTypeOrAnUnknownNameReturnsZeroAndLogs)
{
    const std::string reset =
        "W: Trying to get a variable \"slabWidthR\" that does not exist!!! Trying to reset it\n";
    const std::string stop = "W: Reset of settings didn't help. Stopping\n";
    TestUtil::LogCapture log;
    EXPECT_EQ(ConfigManager::GetIntVariable("slabWidthR"), 0);
    EXPECT_TRUE(log.Contains(reset));
    EXPECT_TRUE(log.Contains(stop));
    EXPECT_TRUE(log.Contains("File:configsettings/variableconfigurations\nline:"));
    log.Clear();
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), 0.05f);
    EXPECT_EQ(log.Text(), "");

    EXPECT_FALSE(ConfigManager::GetBoolVariable("noSuchSetting"));
    EXPECT_EQ(ConfigManager::GetStringVariable("noSuchSetting"), "");
    EXPECT_EQ(ConfigManager::GetVec3Variable("noSuchSetting"), glm::vec3(0.0f));
    EXPECT_TRUE(log.Contains("\"noSuchSetting\" that does not exist"));
    EXPECT_EQ(CheckConfigFile(false), 160); // the file stays complete

    // A store of its own that lacks a name the defaults know: the reset fills the manager's
    // store, not this one, so the lookup still fails, gives zero and says the reset did not help.
    log.Clear();
    VariableConfigurations partial;
    EXPECT_EQ(partial.GetVariable<int>("captureFrameRate"), 0);
    EXPECT_TRUE(log.Contains("Reset of settings didn't help"));
}

TEST_F(ConfigManagerTest, ResetConfigRestoresTheDefaultsAndKeepsOtherNames)
{
    ConfigManager::ResetConfig();
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthL"), 0.05f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("FXAA"));
    EXPECT_EQ(ConfigManager::GetIntVariable("setterOnlyCounter"), 7);
    ConfigManager::SetFloatVariable("slabWidthL", 0.5f);
    ConfigManager::ResetVariable("slabWidthL");
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthL"), 0.05f);
}

// A settings file that does not load whole is never written over: it is kept as
// "config.xml.corrupt" (or the next free name: an earlier ".corrupt" file stays as it is), the log
// and one notification box say so, and the new "config.xml" holds the settings with the defaults
// filling in what was not read.
TEST_F(ConfigManagerTest, ADamagedConfigIsKeptAsideAndNeverOverwritten)
{
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("skyboxID", 4242);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    const int names = CheckConfigFile(false);
    ASSERT_GE(names, 156);
    const std::vector<unsigned char> saved = TestUtil::ReadBytes(UserFile("config.xml"));
    const std::string text(saved.begin(), saved.end());
    const size_t skybox = text.find("\"skyboxID\"");
    ASSERT_NE(skybox, std::string::npos);
    std::string settingsRoot = text;
    for (const char* tag : {"<config>", "</config>"})
        settingsRoot.replace(settingsRoot.find(tag), std::strlen(tag), tag[1] == '/' ? "</settings>" : "<settings>");
    std::string binary(4096, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 2654435761u) >> 13);

    const struct
    {
        const char* name;
        std::string bytes;       // the damaged file
        uintmax_t size;          // or, when bytes is empty, a file of this many zero bytes
        bool earlierAside;       // a "config.xml.corrupt" of an earlier start exists
        const char* reason;
    } cases[] = {
        {"wrong root", settingsRoot, 0, false, "the root element is <settings>, not <config>"},
        {"UTF-16 mark", "\xFF\xFE" + text, 0, false, "at offset"},
        {"200 MB", "", 200u << 20, false, "the file is too large (209715200 bytes)"},
        {"cut short", text.substr(0, skybox + 40), 0, true, "at offset"},
        {"binary", binary, 0, false, "at offset"},
        {"JSON", "{\"skyboxID\": 4242, \"FXAA\": true}\n", 0, false, ""},
    };
    int notifications = 0;
    Platform::SetMessageBoxProvider([&](const std::string& message, const std::string& caption, unsigned,
                                        const std::vector<std::string>&) {
        notifications += caption == "Notification" && message.find("config.xml") != std::string::npos;
        return int(Platform::MB_RESULT_OK);
    });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string earlier = "an earlier damaged file";
        if (c.earlierAside)
            TestUtil::WriteBytes(UserFile("config.xml.corrupt"), earlier.data(), earlier.size());
        if (c.bytes.empty())
        {
            std::ofstream(UserFile("config.xml")).close();
            fs::resize_file(UserFile("config.xml"), c.size);
        }
        else
            TestUtil::WriteBytes(UserFile("config.xml"), c.bytes.data(), c.bytes.size());
        const fs::path aside = UserFile(c.earlierAside ? "config.xml.corrupt2" : "config.xml.corrupt");
        notifications = 0;
        TestUtil::LogCapture log;
        ConfigManager::LoadConfig();
        EXPECT_EQ(log.Count("did not load"), 1u) << log.Text();
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        EXPECT_EQ(notifications, 1);
        ASSERT_TRUE(fs::is_regular_file(aside));
        if (c.bytes.empty())
            EXPECT_EQ(fs::file_size(aside), c.size);
        else
            EXPECT_EQ(TestUtil::ReadBytes(aside), std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
        if (c.earlierAside)
        {
            EXPECT_EQ(TestUtil::ReadBytes(UserFile("config.xml.corrupt")),
                      std::vector<unsigned char>(earlier.begin(), earlier.end()));
        }
        EXPECT_EQ(CheckConfigFile(false), names);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 4242);
        // The next start reads the new file whole: nothing more is set aside or said.
        log.Clear();
        ConfigManager::LoadConfig();
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(notifications, 1);
        fs::remove(aside);
        fs::remove(UserFile("config.xml.corrupt"));
    }
    Platform::SetMessageBoxProvider(nullptr);
}

// A write keeps what "config.xml" holds of every setting that no call of this process changed:
// another program (the application beside a script) saved the settings after this one loaded
// them. What this process set is written as it is here, also when the other program changed it
// too; a getter that fills a setting in from the defaults never replaces what the file or the
// store holds of it.
TEST_F(ConfigManagerTest, AWriteKeepsWhatAnotherProgramSavedMeanwhile)
{
    ConfigManager::LoadConfig();
    ASSERT_TRUE(ConfigManager::IsLoaded());
    ConfigManager::SetFloatVariable("slabWidthR", 0.3f);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    // The other program: its own values of two settings, and one of its own.
    const std::string path = UserFile("config.xml").string();
    auto otherProgramSaves = [&](int captureFrameRate)
    {
        VariableConfigurations other;
        ASSERT_TRUE(other.ReadXML(FileSystem::OpenFile(path, IFile::FILE_READ, Location::WorkingDir)));
        other.SetVariable("FXAA", false);
        other.SetVariable("skyboxID", 9);
        other.SetVariable("captureFrameRate", captureFrameRate);
        other.SetVariable("otherProgramsOwn", 3);
        ASSERT_TRUE(other.WriteXML(FileSystem::OpenFile(path, IFile::FILE_WRITE, Location::WorkingDir)));
    };
    otherProgramSaves(30);
    ASSERT_TRUE(ConfigManager::GetBoolVariable("FXAA"));

    TestUtil::LogCapture log;
    ConfigManager::SetIntVariable("captureFrameRate", 24);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    auto reload = [&]
    {
        auto store = std::make_unique<VariableConfigurations>();
        store->ReadXML(FileSystem::OpenFile(path, IFile::FILE_READ, Location::WorkingDir));
        return store;
    };
    auto saved = reload();
    EXPECT_FALSE(saved->GetVariable<bool>("FXAA"));
    EXPECT_EQ(saved->GetVariable<int>("skyboxID"), 9);
    EXPECT_EQ(saved->GetVariable<int>("otherProgramsOwn"), 3);
    EXPECT_EQ(saved->GetVariable<int>("captureFrameRate"), 24);
    EXPECT_EQ(saved->GetVariable<float>("slabWidthR"), 0.3f);
    EXPECT_EQ(log.Text(), "");

    // The other program saves again. A getter of the wrong type fills nothing in: it writes
    // nothing. A later save of this process writes only what it changed since its last save:
    // its earlier captureFrameRate (24, saved) does not go over the other program's 30.
    otherProgramSaves(30);
    const std::string others = ConfigText();
    EXPECT_EQ(ConfigManager::GetIntVariable("slabWidthR"), 0); // a float in the defaults: warns
    EXPECT_TRUE(log.Contains("Reset of settings didn't help"));
    EXPECT_EQ(ConfigText(), others);
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), 0.3f);
    ConfigManager::SetIntVariable("skyboxID", 11);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    saved = reload();
    EXPECT_EQ(saved->GetVariable<int>("captureFrameRate"), 30);
    EXPECT_EQ(saved->GetVariable<int>("skyboxID"), 11);
    EXPECT_FALSE(saved->GetVariable<bool>("FXAA"));
    EXPECT_EQ(saved->GetVariable<int>("otherProgramsOwn"), 3);
    EXPECT_EQ(saved->GetVariable<float>("slabWidthR"), 0.3f);
    EXPECT_GE(CheckConfigFile(false), 160); // whole, grouped and ordered

    // A reset is a change: the defaults replace the other program's values, once. A later save
    // of another setting does not put the defaults back over what the other program saved then.
    ConfigManager::ResetConfig();
    saved = reload();
    EXPECT_TRUE(saved->GetVariable<bool>("FXAA"));
    EXPECT_EQ(saved->GetVariable<int>("skyboxID"), 0);
    EXPECT_EQ(saved->GetVariable<int>("otherProgramsOwn"), 3);
    otherProgramSaves(31);
    ConfigManager::SetFloatVariable("blockStop", 0.75f);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    saved = reload();
    EXPECT_FALSE(saved->GetVariable<bool>("FXAA"));
    EXPECT_EQ(saved->GetVariable<int>("skyboxID"), 9);
    EXPECT_EQ(saved->GetVariable<int>("captureFrameRate"), 31);
    EXPECT_EQ(saved->GetVariable<float>("blockStop"), 0.75f);
}

// Elements of other names and comments are skipped, missing values read as zero, the later of
// two equal elements wins, compound values with too few or non-numeric parts read without
// failing, and everything written reads back.
TEST(VariableConfigurations, FileFormatEdgeCases)
{
    TestUtil::TempDir dir;
    const std::string xml = R"(<?xml version="1.0"?>
<config>
	<!-- a comment -->
	<colour name="ignored" value="1"/>
	<int name="noValue"/>
	<float name="noValueF"/>
	<int name="twice" value="1"/>
	<int name="twice" value="2"/>
	<float name="twice" value="2.5"/>
	<vec3 name="short" value="1.5 x"/>
	<vec2 name="long" value="1 2 3 4"/>
	<quat name="q" value="1 0 0 0"/>
	<mat3 name="m" value="1 2 3 4 5 6 7 8 9"/>
	<mat4 name="m4" value="1"/>
	<vec4 name="v4" value=""/>
	<string name="padded" value="  a &amp; b  "/>
	<bool name="b1" value="1"/>
	<bool name="b2" value="False"/>
</config>)";
    TestUtil::WriteBytes(dir / "in.xml", xml.data(), xml.size());
    TestUtil::LogCapture log;
    VariableConfigurations store;
    store.ReadXML(FileSystem::OpenFile((dir / "in.xml").string(), IFile::FILE_READ, Location::WorkingDir));
    EXPECT_EQ(store.GetVariable<int>("noValue"), 0);
    EXPECT_EQ(store.GetVariable<float>("noValueF"), 0.0f);
    EXPECT_EQ(store.GetVariable<int>("twice"), 2);
    EXPECT_EQ(store.GetVariable<float>("twice"), 2.5f);
    EXPECT_EQ(store.GetVariable<glm::vec3>("short"), glm::vec3(1.5f, 0.0f, 0.0f));
    EXPECT_EQ(store.GetVariable<glm::vec2>("long"), glm::vec2(1.0f, 2.0f));
    EXPECT_EQ(store.GetVariable<glm::quat>("q"), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(store.GetVariable<glm::mat3>("m")[1], glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(store.GetVariable<glm::mat4>("m4")[0], glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(store.GetVariable<glm::vec4>("v4"), glm::vec4(0.0f));
    EXPECT_EQ(store.GetVariable<std::string>("padded"), "  a & b  ");
    EXPECT_TRUE(store.GetVariable<bool>("b1"));
    EXPECT_FALSE(store.GetVariable<bool>("b2"));
    // Each value that does not read as its type whole is told, with what it reads as.
    for (const char* told : {"\"\" of the int setting \"noValue\" does not read as an int (it reads as 0)",
                             "\"\" of the float setting \"noValueF\" does not read as a float",
                             "\"1.5 x\" of the vec3 setting \"short\" does not read as a vec3 (it reads as 1.500000 "
                             "0.000000 0.000000)",
                             "\"1 2 3 4\" of the vec2 setting \"long\"", "\"1\" of the mat4 setting \"m4\"",
                             "\"\" of the vec4 setting \"v4\""})
        EXPECT_TRUE(log.Contains(told)) << told << "\n" << log.Text();
    EXPECT_EQ(log.Count("\n"), 6u) << log.Text();
    log.Clear();

    auto out = dir / "out.xml";
    ASSERT_TRUE(store.WriteXML(FileSystem::OpenFile(out.string(), IFile::FILE_WRITE, Location::WorkingDir)));
    auto bytes = TestUtil::ReadBytes(out);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("ignored"), std::string::npos);
    EXPECT_NE(text.find("<quat name=\"q\" value=\"1.000000 0.000000 0.000000 0.000000\" />"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "value=\"1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000\""),
        std::string::npos);
    VariableConfigurations again;
    again.ReadXML(FileSystem::OpenFile(out.string(), IFile::FILE_READ, Location::WorkingDir));
    EXPECT_EQ(again.GetVariable<std::string>("padded"), "  a & b  ");
    EXPECT_EQ(again.GetVariable<glm::mat3>("m"), store.GetVariable<glm::mat3>("m"));
    EXPECT_EQ(log.Text(), "");

    // A file that does not load whole says why; merging with keepExisting fills in only what
    // the store lacks.
    {
        const struct
        {
            std::string bytes;
            const char* reason;
        } refused[] = {{"<settings><int name=\"a\" value=\"1\"/></settings>", "the root element is <settings>, not <config>"},
                       {"", "No document element found"},
                       {"[1, 2]", "No document element found"}};
        for (const auto& r : refused)
        {
            TestUtil::WriteBytes(dir / "refused.xml", r.bytes.data(), r.bytes.size());
            VariableConfigurations store;
            std::string failure;
            EXPECT_FALSE(store.ReadXML(
                FileSystem::OpenFile((dir / "refused.xml").string(), IFile::FILE_READ, Location::WorkingDir), &failure));
            EXPECT_EQ(failure.substr(0, std::strlen(r.reason)), r.reason) << r.bytes;
        }
        log.Clear();
        const std::string given = "<config><int name=\"kept\" value=\"1\"/><int name=\"added\" value=\"2\"/></config>";
        TestUtil::WriteBytes(dir / "given.xml", given.data(), given.size());
        VariableConfigurations store;
        store.SetVariable<int>("kept", 9);
        std::string failure = "unset";
        EXPECT_TRUE(store.ReadXML(FileSystem::OpenFile((dir / "given.xml").string(), IFile::FILE_READ, Location::WorkingDir),
                                  &failure, true));
        EXPECT_EQ(failure, "");
        EXPECT_EQ(store.GetVariable<int>("kept"), 9);
        EXPECT_EQ(store.GetVariable<int>("added"), 2);
    }

    // A damaged document is reported; what was parsed before the damage is still read, but not
    // the element cut short (its value "42" was "4242").
    const std::string broken = "<config><int name=\"first\" value=\"5\"/><int name=\"cut\" value=\"42";
    TestUtil::WriteBytes(dir / "broken.xml", broken.data(), broken.size());
    VariableConfigurations damaged;
    damaged.ReadXML(
        FileSystem::OpenFile((dir / "broken.xml").string(), IFile::FILE_READ, Location::WorkingDir));
    EXPECT_TRUE(log.Contains("W: Settings file"));
    log.Clear();
    EXPECT_EQ(damaged.GetVariable<int>("first"), 5);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(damaged.GetVariable<int>("cut"), 0);
}

// Getters, setters, saves and resets from several threads at once (run under ThreadSanitizer
// too): every file written is complete.
TEST_F(ConfigManagerTest, ConcurrentUseKeepsTheFileWhole)
{
    TestUtil::LogCapture log; // the unknown-name resets warn
    ConfigManager::LoadConfig();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 40; ++i)
                {
                    switch (t)
                    {
                    case 0:
                        ConfigManager::SetIntVariable("captureFrameRate", i);
                        break;
                    case 1:
                        ConfigManager::SaveConfig();
                        break;
                    case 2:
                        ConfigManager::GetFloatVariable("blockStop");
                        break;
                    default:
                        ConfigManager::SetStringVariable("avatarName", std::to_string(i));
                        if (i % 10 == 0)
                            ConfigManager::GetIntVariable("stillUnknown");
                        break;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(ConfigManager::SaveConfig());
    EXPECT_GE(CheckConfigFile(false), 159);
    VariableConfigurations reloaded;
    reloaded.ReadXML(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData));
    EXPECT_EQ(reloaded.GetVariable<int>("captureFrameRate"), 39);
    EXPECT_EQ(reloaded.GetVariable<std::string>("avatarName"), "39");
}

// A file the user wrote by hand: a save changes the text of what a call changed and adds what
// the file lacks before the root's end; every other byte stays (comments, an element of no
// type, extra attributes, single quotes, the user's spelling of numbers, a second root). Values
// that do not read as their type are told at load, one warning each, and stay in the file as
// written until a call sets them.
TEST_F(ConfigManagerTest, ASaveChangesOnlyTheTextOfWhatACallChanged)
{
    const std::string user = "<?xml version=\"1.0\"?>\n"
                             "<!-- my settings -->\n"
                             "<config>\n"
                             "  <!-- the sky -->\n"
                             "  <int name=\"skyboxID\"   value=\"3\"/>\n"
                             "  <colour name=\"mine\" value=\"red\"/>\n"
                             "  <float name=\"slabWidthL\" value=\"1e-7\" note=\"tiny\"/>\n"
                             "  <float name='blockStop' value='0.1234567'/>\n"
                             "  <float name=\"mcDepth\" value=\"0.5\"/>\n"
                             "  <int name=\"captureResolution\" value=\"99999999999\"/>\n"
                             "  <int name=\"maxLevel\" value=\"12abc\"/>\n"
                             "  <int name=\"dilateDirLock\" value=\"0x10\"/>\n"
                             "  <bool name=\"FXAA\" value=\"banana\"/>\n"
                             "  <string name=\"avatarName\" value=\"A &amp; B\"/>\n"
                             "</config>\n"
                             "<!-- trailing -->\n"
                             "<config><int name=\"secondRoot\" value=\"1\"/></config>\n";
    TestUtil::LogCapture log;
    StartWith(user);
    // Loading writes nothing.
    EXPECT_EQ(ConfigText(), user);
    for (const char* told : {"\"99999999999\" of the int setting \"captureResolution\" does not read as an int",
                             "\"12abc\" of the int setting \"maxLevel\" does not read as an int (it reads as 12)",
                             "\"0x10\" of the int setting \"dilateDirLock\" does not read as an int",
                             "\"banana\" of the bool setting \"FXAA\" does not read as a bool"})
        EXPECT_EQ(log.Count(told), 1u) << told << "\n" << log.Text();
    EXPECT_EQ(log.Count("does not read as"), 4u) << log.Text();
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthL"), 1e-7f);
    EXPECT_EQ(ConfigManager::GetFloatVariable("blockStop"), 0.1234567f);
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 12);
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), "A & B");

    // The first save: skyboxID's value, and the settings the file lacks before the first end tag.
    ConfigManager::SetIntVariable("skyboxID", 7);
    // Set to what it reads as already: the user's spelling stays.
    ConfigManager::SetFloatVariable("mcDepth", 0.5f);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    std::string edited = user;
    edited.replace(edited.find("value=\"3\""), 9, "value=\"7\"");
    const size_t end = edited.find("</config>");
    const std::string saved = ConfigText();
    ASSERT_GT(saved.size(), edited.size());
    EXPECT_EQ(saved.substr(0, end), edited.substr(0, end));
    EXPECT_EQ(saved.substr(saved.size() - (edited.size() - end)), edited.substr(end));
    // What was added: one element a line, indented as the file's last element.
    const std::string added = saved.substr(end, saved.size() - edited.size());
    size_t lines = 0;
    for (size_t at = 0; at < added.size(); ++lines)
    {
        const size_t next = added.find('\n', at);
        ASSERT_NE(next, std::string::npos);
        const std::string line = added.substr(at, next - at);
        EXPECT_EQ(line.substr(0, 3), "  <") << line;
        EXPECT_EQ(line.substr(line.size() - 3), " />") << line;
        at = next + 1;
    }
    // The shipped settings the file lacks, and those of earlier tests that only this store holds.
    EXPECT_GE(lines, 159u - 9u);

    // A save with no change leaves the file as it is; setting a bad value writes it.
    const std::string before = ConfigText();
    ASSERT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(ConfigText(), before);
    ConfigManager::SetBoolVariable("FXAA", true);
    ConfigManager::SetStringVariable("avatarName", "C \"D\"");
    ASSERT_TRUE(ConfigManager::SaveConfig());
    std::string expected = before;
    expected.replace(expected.find("value=\"banana\""), 14, "value=\"True\"");
    expected.replace(expected.find("value=\"A &amp; B\""), 17, "value=\"C &quot;D&quot;\"");
    EXPECT_EQ(ConfigText(), expected);

    // Read again, the file gives back what this process holds, and the bad values it kept.
    log.Clear();
    ConfigManager::LoadConfig();
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), "C \"D\"");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("FXAA"));
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 7);
    EXPECT_EQ(log.Count("does not read as"), 3u) << log.Text();
}

// A save writes only what this process changed since its last save: an earlier change that
// another program (or the user) has saved over since stays theirs.
TEST_F(ConfigManagerTest, ALaterSaveDoesNotPutBackAnEarlierChange)
{
    fs::remove(UserFile("config.xml"));
    ConfigManager::LoadConfig();
    auto otherSets = [](const char* type, const char* name, const std::string& value)
    {
        std::string text = ConfigText();
        const std::string head = "<" + std::string(type) + " name=\"" + name + "\" value=\"";
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t from = at + head.size();
        text.replace(from, text.find('"', from) - from, value);
        FsTest::WriteText(UserFile("config.xml"), text);
    };
    ConfigManager::SetIntVariable("captureFrameRate", 41);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    otherSets("int", "captureFrameRate", "99");
    ConfigManager::SetIntVariable("skyboxID", 2);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    VariableConfigurations saved;
    saved.ReadXML(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData));
    EXPECT_EQ(saved.GetVariable<int>("captureFrameRate"), 99);
    EXPECT_EQ(saved.GetVariable<int>("skyboxID"), 2);

    ConfigManager::ResetConfig();
    otherSets("bool", "FXAA", "False");
    otherSets("int", "captureFrameRate", "77");
    ConfigManager::SetIntVariable("skyboxID", 5);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    VariableConfigurations afterReset;
    afterReset.ReadXML(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData));
    EXPECT_FALSE(afterReset.GetVariable<bool>("FXAA"));
    EXPECT_EQ(afterReset.GetVariable<int>("captureFrameRate"), 77);
    EXPECT_EQ(afterReset.GetVariable<int>("skyboxID"), 5);
}

// config.xml as a link (a dotfiles folder): a save writes the file it names and the link stays;
// the file keeps its mode (0600, 0444). A link to nothing is said at load; the settings start
// from the defaults and are saved where it points when that folder exists.
TEST_F(ConfigManagerTest, ALinkedOrProtectedFileIsWrittenWhereItIsWithItsMode)
{
    const fs::path dotfiles = Root() / "dotfiles";
    const fs::path target = dotfiles / "voxaria.xml";
    const std::string user =
        "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"3\" />\n</config>\n";
    FsTest::WriteText(target, user);
    fs::remove(UserFile("config.xml"));
    fs::remove(UserFile("config.xml.lock"));
    for (const fs::path& link : {fs::path(target), fs::path("../../../dotfiles/voxaria.xml")})
    {
        SCOPED_TRACE(link.string());
        fs::remove(UserFile("config.xml"));
        fs::create_symlink(link, UserFile("config.xml"));
        FsTest::WriteText(target, user);
        ConfigManager::LoadConfig();
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);
        for (const mode_t mode : {mode_t(0600), mode_t(0444), mode_t(0640)})
        {
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            ConfigManager::SetIntVariable("skyboxID", int(mode));
            ASSERT_TRUE(ConfigManager::SaveConfig());
            EXPECT_TRUE(fs::is_symlink(UserFile("config.xml")));
            struct stat info;
            ASSERT_EQ(stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            VariableConfigurations saved;
            saved.ReadXML(FileSystem::OpenFile(target.string(), IFile::FILE_READ, Location::WorkingDir));
            EXPECT_EQ(saved.GetVariable<int>("skyboxID"), int(mode));
        }
        EXPECT_EQ(TemporaryFiles(), 0);
        // The lock is taken beside the file the link reaches; no temporary file is left there.
        std::set<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(dotfiles))
            files.insert(entry.path());
        EXPECT_EQ(files, (std::set<fs::path>{target, dotfiles / "voxaria.xml.lock", dotfiles / "voxaria.xml.queue"}));
        EXPECT_FALSE(fs::exists(UserFile("config.xml.lock")));
    }

    // A link to a file that is not there.
    fs::remove(target);
    TestUtil::LogCapture log;
    ConfigManager::LoadConfig();
    EXPECT_TRUE(log.Contains("W: The settings file " + UserFile("config.xml").string() + " is a link to " +
                             (UserFile("config.xml").parent_path() / "../../../dotfiles/voxaria.xml").string() +
                             ", which does not exist"))
        << log.Text();
    EXPECT_TRUE(fs::is_symlink(UserFile("config.xml")));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 0);

    // A link into a folder that is not there: nothing is made, and each save says why.
    fs::remove(UserFile("config.xml"));
    fs::create_symlink(Root() / "gone" / "config.xml", UserFile("config.xml"));
    log.Clear();
    ConfigManager::LoadConfig();
    EXPECT_TRUE(log.Contains("which does not exist")) << log.Text();
    const std::string noLock = "cannot open the lock file " + (Root() / "gone" / "config.xml.lock").string();
    EXPECT_TRUE(log.Contains("E: The settings are read without the lock: " + noLock)) << log.Text();
    ConfigManager::SetIntVariable("skyboxID", 4);
    log.Clear();
    EXPECT_FALSE(ConfigManager::SaveConfig());
    EXPECT_TRUE(log.Contains("E: The settings are not saved: " + noLock)) << log.Text();
    EXPECT_TRUE(fs::is_symlink(UserFile("config.xml")));
    EXPECT_FALSE(fs::exists(Root() / "gone"));
    fs::remove(UserFile("config.xml"));
    fs::remove_all(dotfiles);
}

// Damage found at load or at a save: the elements whole before it are kept in the new file, the
// damaged file is set aside.
TEST_F(ConfigManagerTest, TheElementsWholeBeforeADamageAreKept)
{
    Platform::SetMessageBoxProvider([](const std::string&, const std::string&, unsigned,
                                       const std::vector<std::string>&) { return int(Platform::MB_RESULT_OK); });
    const std::string head = "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"captureFrameRate\" value=\"55\" />\n"
                             "\t<int name=\"skyboxID\" value=\"3\" />";
    for (const std::string& cut : {head, head + "\n\t<int name=\"maxLevel\" value=\"4"})
    {
        SCOPED_TRACE(cut);
        TestUtil::LogCapture log;
        StartWith(cut);
        EXPECT_EQ(log.Count("did not load"), 1u) << log.Text();
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 3);
        EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 55);
        EXPECT_EQ(TestUtil::ReadBytes(UserFile("config.xml.corrupt")), std::vector<unsigned char>(cut.begin(), cut.end()));
        EXPECT_GE(CheckConfigFile(false), 159);
        fs::remove(UserFile("config.xml.corrupt"));
    }

    // Damaged by another program after this one loaded it.
    ConfigManager::LoadConfig();
    FsTest::WriteText(UserFile("config.xml"), "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"captureFrameRate\" "
                                               "value=\"66\" />\n\t<int name=\"skyboxID\" value=\"3\" /><int");
    ConfigManager::SetIntVariable("skyboxID", 8);
    TestUtil::LogCapture log;
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(log.Count("did not load"), 1u) << log.Text();
    EXPECT_TRUE(fs::exists(UserFile("config.xml.corrupt")));
    VariableConfigurations saved;
    saved.ReadXML(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData));
    EXPECT_EQ(saved.GetVariable<int>("captureFrameRate"), 66);
    EXPECT_EQ(saved.GetVariable<int>("skyboxID"), 8);
    EXPECT_GE(CheckConfigFile(false), 159);
    fs::remove(UserFile("config.xml.corrupt"));
    Platform::SetMessageBoxProvider(nullptr);
}

// Without a home folder (no LUMETRA_HOME, XDG_DATA_HOME or HOME, or a relative HOME, or one that
// does not exist) the home of the account in the password database holds the settings; without
// that either (none, or one that does not exist, as "/nonexistent" of the account nobody), the
// settings are the defaults, nothing is written (not in the working folder either) and the load
// says so, once: a save says nothing more.
TEST_F(ConfigManagerTest, WithoutAHomeFolderNothingIsWritten)
{
    const char* names[] = {"LUMETRA_HOME", "XDG_DATA_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names)
        if (const char* value = std::getenv(name))
            saved.emplace_back(name, value);
    TestUtil::TempDir working;
    const fs::path previous = fs::current_path();
    fs::current_path(working.Path());
    static fs::path s_accountHome;
    Platform::SetAccountHomeLookup([] { return s_accountHome.string(); });
    const fs::path missing = working.Path() / "nonexistent";
    const struct
    {
        std::string home;        // HOME ("" unset)
        fs::path accountHome;    // the password database's
    } cases[] = {{"", ""}, {"relative/home", ""}, {missing.string(), ""}, {"", missing}, {missing.string(), missing}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.home + " / " + c.accountHome.string());
        for (const char* name : names)
            unsetenv(name);
        if (!c.home.empty())
            setenv("HOME", c.home.c_str(), 1);
        s_accountHome = c.accountHome;
        TestUtil::LogCapture log;
        ConfigManager::LoadConfig();
        EXPECT_EQ(log.Text(), "W: No home folder is known (HOME is unset, not an absolute path or not a folder, and "
                              "the account has no home folder in the password database): the settings are the "
                              "defaults, and nothing is saved\n");
        EXPECT_TRUE(ConfigManager::GetBoolVariable("FXAA"));
        ConfigManager::SetIntVariable("skyboxID", 6);
        EXPECT_FALSE(ConfigManager::SaveConfig());
        ConfigManager::ResetConfig();
        EXPECT_EQ(ConfigManager::GetIntVariable("noSuchSetting"), 0);
        EXPECT_EQ(log.Count("No home folder is known"), 1u) << log.Text();
        EXPECT_EQ(log.Count("E: "), 0u) << log.Text();
        EXPECT_TRUE(fs::is_empty(working.Path()));

        // The account's home, when it exists.
        s_accountHome = working.Path() / "account";
        fs::create_directory(s_accountHome);
        log.Clear();
        ConfigManager::LoadConfig();
        EXPECT_EQ(log.Text(), "");
        EXPECT_TRUE(fs::is_regular_file(s_accountHome / ".local/share/Voxaria/config.xml"));
        fs::remove_all(s_accountHome);
    }
    Platform::SetAccountHomeLookup(nullptr);
    for (const char* name : names)
        unsetenv(name);
    for (const auto& [name, value] : saved)
        setenv(name.c_str(), value.c_str(), 1);
    fs::current_path(previous);
    ConfigManager::LoadConfig();
    EXPECT_TRUE(fs::is_regular_file(UserFile("config.xml")));
}

namespace
{
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kChildTime{60};

// A child's settings: those of the home it was given (LUMETRA_HOME), with the defaults of the
// source tree, as the test process has them.
void LoadSettingsInChild()
{
    FileSystem::AddResourcesSearchPath(TestUtil::SourceDir() + "/resources");
    ConfigManager::LoadConfig();
}

// The file config.xml of this process's home reaches through its links.
boost::filesystem::path SettingsTarget()
{
    boost::filesystem::path target;
    std::string failure;
    EXPECT_TRUE(SettingsFile::ResolveLinks(FileSystem::GetAbsolutePath("config.xml", Location::LocalAppData), target,
                                           failure))
        << failure;
    return target;
}

// The lock files of a settings file, as the engine names them.
fs::path LockFileOf(const fs::path& target)
{
    return SettingsFile::LockFileOf(target.string()).string();
}
fs::path QueueFileOf(const fs::path& target)
{
    return SettingsFile::QueueFileOf(target.string()).string();
}

// The log of a child on its standard output, for the test to read (also what it logs at exit).
void LogToStdout(const char* format, va_list arguments)
{
    std::vfprintf(stdout, format, arguments);
    std::fflush(stdout);
}

// The value of an int setting in a settings file, as a read takes it (the last element of the
// name); -1 when there is none. Nothing is logged and nothing looked up elsewhere.
int IntIn(const fs::path& file, const char* name)
{
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(file);
    SettingsDocument document;
    EXPECT_TRUE(document.Parse(std::string(bytes.begin(), bytes.end()))) << file << ": " << document.Failure();
    int value = -1;
    for (const SettingsDocument::Element& e : document.Elements())
        if (e.type == "int" && e.name == name)
            value = std::atoi(e.value.c_str());
    return value;
}

bool Contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}
} // namespace

// Sets its own setting (args[0]) to args[1] * 10 + 0, 1, 2, saving after each; exits 0 once
// they are in the file.
LUMETRA_CHILD_ROLE(SettingsSaveRounds)
{
    LoadSettingsInChild();
    const int round = std::atoi(args.at(1).c_str());
    for (int save = 0; save < 3; ++save)
    {
        ConfigManager::SetIntVariable(args.at(0).c_str(), round * 10 + save);
        ConfigManager::SaveConfig();
    }
    return ConfigManager::WaitForSaves(kChildTime) ? 0 : 2;
}

// Two processes of their own (this test program started again, each loading the settings
// itself) save at once, round after round, each its own setting: both values are in the file
// after every round, it is whole, and nothing is set aside.
TEST_F(ConfigManagerTest, TwoProcessesSavingAtOnceKeepEachOthersValues)
{
    fs::remove(UserFile("config.xml"));
    ConfigManager::LoadConfig();
    for (int round = 1; round <= 6; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<TestUtil::ChildProcess>> children;
        for (const char* name : {"firstProcess", "secondProcess"})
        {
            children.push_back(std::make_unique<TestUtil::ChildProcess>(
                "SettingsSaveRounds", std::vector<std::string>{name, std::to_string(round)}));
            ASSERT_TRUE(children.back()->Started()) << children.back()->Error();
        }
        for (const auto& child : children)
        {
            const std::optional<int> status = child->Wait(kChildTime);
            EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child->Output();
        }
        EXPECT_EQ(IntIn(UserFile("config.xml"), "firstProcess"), round * 10 + 2);
        EXPECT_EQ(IntIn(UserFile("config.xml"), "secondProcess"), round * 10 + 2);
        EXPECT_FALSE(fs::exists(UserFile("config.xml.corrupt")));
        EXPECT_EQ(TemporaryFiles(), 0);
    }
}

// Loads and saves while another program holds the lock of the settings file (the test
// process), saying what each call did; then waits for its change to be written.
LUMETRA_CHILD_ROLE(SettingsSaveBesideAHolder)
{
    TestUtil::LogCapture log;
    LoadSettingsInChild();
    std::printf("loaded skyboxID=%d\n", ConfigManager::GetIntVariable("skyboxID"));
    std::printf("unchanged save: %d\n", int(ConfigManager::SaveConfig()));
    ConfigManager::SetIntVariable("skyboxID", 3);
    std::printf("save of what the file holds: %d\n", int(ConfigManager::SaveConfig()));
    ConfigManager::SetIntVariable("captureFrameRate", 23);
    std::printf("changed save: %d\n", int(ConfigManager::SaveConfig()));
    ConfigManager::SetIntVariable("maxLevel", 7);
    std::printf("second save: %d\n", int(ConfigManager::SaveConfig()));
    std::printf("log:\n%s", log.Text().c_str());
    std::printf("waiting\n");
    std::fflush(stdout);
    std::printf("written: %d\n", int(ConfigManager::WaitForSaves(kChildTime)));
    return 0;
}

// Saves a change while another program holds the lock, and ends: what it changed is told at
// its exit (its log goes to its standard output).
LUMETRA_CHILD_ROLE(SettingsEndBesideAHolder)
{
    LoadSettingsInChild();
    LoggingFunc = &LogToStdout;
    ConfigManager::SetIntVariable("captureFrameRate", 29);
    std::printf("saved: %d\n", int(ConfigManager::SaveConfig()));
    return 0;
}

// A program that holds the lock and does not go on (stopped in a debugger, on a hung network
// file system) stops no other: a load reads the file without the lock, a save with nothing to
// write takes no lock, one that sets what the file holds already does not wait for it, and a
// change is left to the saver (the save says so, once) and written as soon as the holder lets
// go. Two homes whose config.xml link to one file (a script's LUMETRA_HOME beside the
// application's) take one lock: the one beside that file. What is still unsaved when a program
// ends is told.
TEST_F(ConfigManagerTest, ALockHolderThatDoesNotGoOnStopsNoOtherProgram)
{
    // A whole settings file, as this program saves it.
    const auto saveWhole = []
    {
        ConfigManager::LoadConfig();
        ConfigManager::SetIntVariable("skyboxID", 3);
        ConfigManager::SetIntVariable("captureFrameRate", 30);
        ConfigManager::SetIntVariable("maxLevel", 0);
        EXPECT_TRUE(ConfigManager::SaveConfig());
    };
    for (const bool linked : {false, true})
    {
        SCOPED_TRACE(linked ? "two homes linking to one file" : "one home");
        TestUtil::ChildProcess::Options options;
        fs::path target = UserFile("config.xml");
        fs::remove(target);
        if (linked)
        {
            // This test's home and another one link to a file of neither.
            target = Root() / "shared" / "settings.xml";
            const fs::path otherHome = Root() / "otherHome";
            fs::create_directories(otherHome / "LocalAppData" / "Voxaria");
            fs::create_directories(target.parent_path());
            fs::create_symlink(target, otherHome / "LocalAppData" / "Voxaria" / "config.xml");
            fs::create_symlink(target, UserFile("config.xml"));
            options.environment = {{"LUMETRA_HOME", otherHome.string()}};
        }
        saveWhole();
        const std::vector<unsigned char> user = TestUtil::ReadBytes(target);
        // Held as a process of this home holds it while it saves.
        SettingsFile::Lock holder(SettingsTarget());
        ASSERT_TRUE(holder.TryTake()) << holder.Failure();

        TestUtil::ChildProcess child("SettingsSaveBesideAHolder", {}, options);
        ASSERT_TRUE(child.Started()) << child.Error();
        ASSERT_TRUE(child.WaitForOutput("waiting\n", kChildTime)) << child.Output();
        const std::string& said = child.Output();
        EXPECT_TRUE(Contains(said, "loaded skyboxID=3\nunchanged save: 1\nsave of what the file holds: 1\n"
                                   "changed save: 0\nsecond save: 0\n"))
            << said;
        EXPECT_TRUE(Contains(said, "I: Another program holds the lock " + LockFileOf(target).string() +
                                       ": the settings are read without it\n"))
            << said;
        const std::string told = "W: Another program holds the lock " + LockFileOf(target).string() +
                                 " of the settings: the changes are saved when it lets go of it\n";
        EXPECT_TRUE(Contains(said, told)) << said;
        EXPECT_EQ(said.find(told), said.rfind(told)) << said; // once
        EXPECT_FALSE(Contains(said, "E: ")) << said;
        EXPECT_EQ(TestUtil::ReadBytes(target), user);

        holder.Release();
        const std::optional<int> status = child.Wait(kChildTime);
        EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
        EXPECT_TRUE(Contains(child.Output(), "written: 1\n")) << child.Output();
        EXPECT_EQ(IntIn(target, "captureFrameRate"), 23);
        EXPECT_EQ(IntIn(target, "maxLevel"), 7);
        EXPECT_EQ(IntIn(target, "skyboxID"), 3);
        EXPECT_TRUE(fs::is_regular_file(target));
    }

    // The holder goes on holding until the other program ends.
    fs::remove(UserFile("config.xml"));
    saveWhole();
    const std::vector<unsigned char> user = TestUtil::ReadBytes(UserFile("config.xml"));
    SettingsFile::Lock holder(SettingsTarget());
    ASSERT_TRUE(holder.TryTake()) << holder.Failure();
    TestUtil::ChildProcess child("SettingsEndBesideAHolder");
    ASSERT_TRUE(child.Started()) << child.Error();
    const std::optional<int> status = child.Wait(kChildTime);
    EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
    EXPECT_TRUE(Contains(child.Output(), "saved: 0\n")) << child.Output();
    EXPECT_TRUE(Contains(child.Output(), "E: The settings this program changed were not saved (\"captureFrameRate\"): "
                                         "another program held the lock " +
                                             LockFileOf(UserFile("config.xml")).string() +
                                             " until this program ended\n"))
        << child.Output();
    EXPECT_EQ(TestUtil::ReadBytes(UserFile("config.xml")), user);
    fs::remove_all(Root() / "shared");
    fs::remove_all(Root() / "otherHome");
}

// Sets its own setting (args[0]) to args[1] and saves once, saying whether the save wrote it;
// then waits for it to be written.
LUMETRA_CHILD_ROLE(SettingsSaveOnce)
{
    LoadSettingsInChild();
    ConfigManager::SetIntVariable(args.at(0).c_str(), std::atoi(args.at(1).c_str()));
    std::printf("asked: %d\n", int(ConfigManager::SaveConfig()));
    std::fflush(stdout);
    std::printf("written: %d\n", int(ConfigManager::WaitForSaves(kChildTime)));
    return 0;
}

// The lock is handed on in turn: a program that waits for it is the next to have it, before a
// holder that lets go and asks again at once (a script saving in a loop).
TEST_F(ConfigManagerTest, AProgramWaitingForTheLockIsTheNextToHaveIt)
{
    ConfigManager::LoadConfig();
    ASSERT_TRUE(fs::is_regular_file(UserFile("config.xml")));
    SettingsFile::Lock holder(SettingsTarget());
    ASSERT_TRUE(holder.TryTake()) << holder.Failure();
    TestUtil::ChildProcess child("SettingsSaveOnce", {"waitingProgram", "41"});
    ASSERT_TRUE(child.Started()) << child.Error();
    // Its save found the lock held: its saver waits for it.
    ASSERT_TRUE(child.WaitForOutput("asked: 0\n", kChildTime)) << child.Output();

    holder.Release();
    EXPECT_FALSE(holder.TryTake());
    EXPECT_TRUE(holder.Busy());
    const Clock::time_point deadline = Clock::now() + kChildTime;
    ASSERT_TRUE(holder.Take([&] { return Clock::now() < deadline; })) << holder.Failure();
    // The other program had the lock first: its change is there.
    EXPECT_EQ(IntIn(UserFile("config.xml"), "waitingProgram"), 41);
    holder.Release();
    const std::optional<int> status = child.Wait(kChildTime);
    EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
    EXPECT_TRUE(Contains(child.Output(), "written: 1\n")) << child.Output();
}

namespace
{
// The fork of SettingsForkDuringASave: the saving thread, inside its save (it logs a warning
// while it holds the mutex and the lock), waits until the main thread has forked.
struct ForkInASave
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool forked = false;
};
ForkInASave g_forkInASave;

void HoldTheSaveForAFork(const char* format, va_list)
{
    if (!std::strstr(format, "XML 1.0 does not allow"))
        return;
    std::unique_lock<std::mutex> lock(g_forkInASave.mutex);
    if (g_forkInASave.inside)
        return;
    g_forkInASave.inside = true;
    g_forkInASave.changed.notify_all();
    g_forkInASave.changed.wait(lock, [] { return g_forkInASave.forked; });
}
} // namespace

// A child forked while another thread is in the middle of a save (Python's multiprocessing, the
// engine's own importers fork): the child's own save does not hang, and the child does not
// keep the lock of the settings file once the parent lets go of it.
LUMETRA_CHILD_ROLE(SettingsForkDuringASave)
{
    LoadSettingsInChild();
    const boost::filesystem::path target = SettingsTarget();
    LoggingFunc = &HoldTheSaveForAFork;
    ConfigManager::SetStringVariable("avatarName", "held\x01save");
    std::thread saving([] { ConfigManager::SaveConfig(); });
    {
        std::unique_lock<std::mutex> lock(g_forkInASave.mutex);
        g_forkInASave.changed.wait(lock, [] { return g_forkInASave.inside; });
    }
    int report[2];
    if (::pipe(report) != 0)
        return 3;
    std::fflush(stdout);
    const pid_t forked = ::fork();
    if (forked < 0)
        return 3;
    if (forked == 0)
    {
        // The child: only this thread lives on.
        ::close(report[0]);
        ConfigManager::SetIntVariable("forkedChild", 1);
        ConfigManager::SaveConfig();
        const char written = ConfigManager::WaitForSaves(kChildTime) ? 'w' : 'n';
        if (::write(report[1], &written, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    {
        std::lock_guard<std::mutex> lock(g_forkInASave.mutex);
        g_forkInASave.forked = true;
        g_forkInASave.changed.notify_all();
    }
    saving.join();
    pollfd answer{report[0], POLLIN, 0};
    char written = '-';
    if (::poll(&answer, 1, 30000) == 1 && ::read(report[0], &written, 1) != 1)
        written = '-';
    std::printf("the child's save: %c\n", written);
    SettingsFile::Lock probe(target);
    std::printf("the lock is free while the child lives: %d\n", int(probe.TryTake()));
    probe.Release();
    ::kill(forked, SIGKILL);
    ::waitpid(forked, nullptr, 0);
    std::printf("avatarName=%s forkedChild=%d\n", ConfigManager::GetStringVariable("avatarName").c_str(),
                IntIn(target.string(), "forkedChild"));
    return 0;
}

TEST_F(ConfigManagerTest, AChildForkedDuringASaveNeitherHangsNorKeepsTheLock)
{
    ConfigManager::LoadConfig();
    TestUtil::ChildProcess child("SettingsForkDuringASave");
    ASSERT_TRUE(child.Started()) << child.Error();
    const std::optional<int> status = child.Wait(kChildTime);
    EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
    EXPECT_TRUE(Contains(child.Output(), "the child's save: w\nthe lock is free while the child lives: 1\n"))
        << child.Output();
    // Both saves reached the file: the parent's (without the control character) and the child's.
    EXPECT_TRUE(Contains(child.Output(), "forkedChild=1\n")) << child.Output();
    VariableConfigurations saved;
    saved.ReadXML(FileSystem::OpenFile("config.xml", IFile::FILE_READ, Location::LocalAppData));
    EXPECT_EQ(saved.GetVariable<std::string>("avatarName"), "heldsave");
}

// As the account nobody when run as root (else as itself): loads and saves the settings of
// the home it was given, saying what the save did and what it logged.
LUMETRA_CHILD_ROLE(SettingsSaveAsAnotherAccount)
{
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
    {
        std::printf("cannot become nobody: %s\n", std::strerror(errno));
        return 3;
    }
    TestUtil::LogCapture log;
    LoadSettingsInChild();
    ConfigManager::SetIntVariable("skyboxID", 5);
    std::printf("saved: %d\n", int(ConfigManager::SaveConfig()));
    std::printf("log:\n%s", log.Text().c_str());
    return 0;
}

// Files of another account (after one run as root with the user's home) and folders the user
// cannot write stop no save: a lock file that cannot be opened for writing is locked read-only
// (flock needs no write access), and a config.xml that links from a folder the user cannot
// write to a file in one it can is locked and written beside that file.
TEST_F(ConfigManagerTest, ALockFileOfAnotherAccountOrAReadOnlyFolderStopsNoSave)
{
    const bool root = ::geteuid() == 0;
    // The account that saves: nobody when this runs as root (root owns the other files), else
    // this one (whose files made read-only it cannot write either).
    const uid_t account = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    const std::string user = "<?xml version=\"1.0\"?>\n<config>\n\t<int name=\"skyboxID\" value=\"3\" />\n</config>\n";
    for (const bool link : {false, true})
    {
        SCOPED_TRACE(link ? "a link from a folder it cannot write" : "a lock file it cannot write");
        TestUtil::TempDir base;
        fs::permissions(base.Path(), fs::perms(0755));
        const fs::path product = base / "home" / "LocalAppData" / "Voxaria";
        fs::create_directories(product);
        for (fs::path folder = product; folder != base.Path(); folder = folder.parent_path())
            fs::permissions(folder, fs::perms(0755));
        fs::path target = product / "config.xml";
        if (link)
        {
            target = base / "dotfiles" / "voxaria.xml";
            fs::create_directories(target.parent_path());
            ASSERT_EQ(::chown(target.parent_path().c_str(), account, group), 0);
            fs::create_symlink(target, product / "config.xml");
            // Not the account's to write.
            fs::permissions(product, fs::perms(root ? 0755 : 0555));
        }
        else
        {
            ASSERT_EQ(::chown(product.c_str(), account, group), 0);
            for (const fs::path& lock : {LockFileOf(target), QueueFileOf(target)})
            {
                FsTest::WriteText(lock, "");
                fs::permissions(lock, fs::perms(root ? 0644 : 0444));
            }
        }
        FsTest::WriteText(target, user);
        ASSERT_EQ(::chown(target.c_str(), account, group), 0);

        TestUtil::ChildProcess::Options options;
        options.environment = {{"LUMETRA_HOME", (base / "home").string()}};
        TestUtil::ChildProcess child("SettingsSaveAsAnotherAccount", {}, options);
        ASSERT_TRUE(child.Started()) << child.Error();
        const std::optional<int> status = child.Wait(kChildTime);
        fs::permissions(product, fs::perms(0755));
        EXPECT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << child.Output();
        EXPECT_TRUE(Contains(child.Output(), "saved: 1\nlog:\n")) << child.Output();
        EXPECT_FALSE(Contains(child.Output(), "E: ")) << child.Output();
        EXPECT_EQ(IntIn(target, "skyboxID"), 5);
        EXPECT_TRUE(fs::is_regular_file(LockFileOf(target)));
    }
}

// A host that sets a comma-decimal locale for the whole process (GTK programs call
// setlocale(LC_ALL, "")): numbers are still read and written with a point, so other programs
// read the values this one saves, and the defaults read without a warning.
TEST_F(ConfigManagerTest, NumbersKeepTheirPointInACommaDecimalLocale)
{
    TestUtil::CommaLocale comma;
    ASSERT_TRUE(comma.Get());
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale is in force

    TestUtil::LogCapture log;
    StartWith("<?xml version=\"1.0\"?>\n<config>\n\t<float name=\"slabWidthL\" value=\"0.25\" />\n"
              "\t<vec3 name=\"teleprompterPosition\" value=\"1.5 -2 0.125\" />\n</config>\n");
    EXPECT_EQ(ConfigManager::GetFloatVariable("slabWidthL"), 0.25f);
    EXPECT_EQ(ConfigManager::GetVec3Variable("teleprompterPosition"), glm::vec3(1.5f, -2.0f, 0.125f));
    ConfigManager::SetFloatVariable("slabWidthR", 0.375f);
    ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(-0.5f, 2.75f));
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_FALSE(log.Contains("does not read as")) << log.Text();
    EXPECT_EQ(SB::ParameterReader::ToString(glm::quat(1.0f, 0.5f, 0.0f, -0.25f)),
              "1.000000 0.500000 0.000000 -0.250000");
    int whole = 0;
    SB::ParameterReader("2.5").ReadInt(whole);
    EXPECT_EQ(whole, 2);
    std::setlocale(LC_ALL, previous.c_str());

    // Python reads every number of the file as a number.
    std::string output;
    EXPECT_EQ(TestUtil::RunPython("import sys, xml.etree.ElementTree as ET\n"
                                  "values = {e.get('name'): [float(v) for v in e.get('value').split()]\n"
                                  "          for e in ET.parse(sys.argv[1]).getroot()\n"
                                  "          if e.tag in ('float', 'vec2', 'vec3', 'vec4', 'quat', 'mat3', 'mat4')}\n"
                                  "print(values['slabWidthR'], values['podiumOffset'], len(values) > 20)\n",
                                  {UserFile("config.xml").string()}, &output),
              0)
        << output;
    EXPECT_EQ(output, "[0.375] [-0.5, 2.75] True\n");
}

namespace
{
// A program writing config.xml in place (truncating it, then writing) finishes during the
// first pause before the save reads the file again; or it stopped for good.
struct InPlaceWriter
{
    fs::path file;
    std::string rest;
    int pauses = 0;
};
InPlaceWriter g_inPlace;

void WriterGoesOn(std::chrono::milliseconds)
{
    ++g_inPlace.pauses;
    if (g_inPlace.rest.empty())
        return;
    std::ofstream(g_inPlace.file, std::ios::binary | std::ios::app) << g_inPlace.rest;
    g_inPlace.rest.clear();
}
} // namespace

// A save that finds config.xml cut short reads it again before it sets it aside: another
// program writing it in place (as a shell's "cat >" and many editors do) finishes meanwhile,
// and then its text is kept with this program's change. What stays damaged is set aside.
TEST_F(ConfigManagerTest, AFileBeingWrittenInPlaceIsReadAgainBeforeItIsSetAside)
{
    Platform::SetMessageBoxProvider([](const std::string&, const std::string&, unsigned,
                                       const std::vector<std::string>&) { return int(Platform::MB_RESULT_OK); });
    ConfigManager::SetRereadPause(&WriterGoesOn);
    for (const bool finishes : {true, false})
    {
        SCOPED_TRACE(finishes ? "the writer finishes" : "the file stays cut short");
        fs::remove(UserFile("config.xml"));
        ConfigManager::LoadConfig();
        std::string text = ConfigText();
        const std::string mine = "\t<int name=\"captureFrameRate\" value=\"61\" />\n";
        text.insert(text.find("</config>"), mine);
        const size_t half = text.size() / 2;
        g_inPlace = {UserFile("config.xml"), finishes ? text.substr(half) : std::string(), 0};
        // The writer truncated the file (same inode) and wrote half of it.
        std::ofstream(UserFile("config.xml"), std::ios::binary | std::ios::trunc) << text.substr(0, half);

        TestUtil::LogCapture log;
        ConfigManager::SetIntVariable("skyboxID", 12);
        EXPECT_TRUE(ConfigManager::SaveConfig());
        EXPECT_EQ(IntIn(UserFile("config.xml"), "skyboxID"), 12);
        if (finishes)
        {
            EXPECT_EQ(g_inPlace.pauses, 1);
            EXPECT_EQ(log.Text(), "");
            EXPECT_FALSE(fs::exists(UserFile("config.xml.corrupt")));
            EXPECT_EQ(IntIn(UserFile("config.xml"), "captureFrameRate"), 61);
        }
        else
        {
            // Read three times alike.
            EXPECT_EQ(g_inPlace.pauses, 2);
            EXPECT_EQ(log.Count("did not load"), 1u) << log.Text();
            EXPECT_EQ(TestUtil::ReadBytes(UserFile("config.xml.corrupt")).size(), half);
        }
        fs::remove(UserFile("config.xml.corrupt"));
    }
    ConfigManager::SetRereadPause(nullptr);
    Platform::SetMessageBoxProvider(nullptr);
}

// Only characters that XML 1.0 allows are written (other programs' parsers refuse the whole
// file otherwise): a value loses the others, with a warning; a setting whose name holds any is
// not written, with a warning. Python's parser and xmllint read the file.
TEST_F(ConfigManagerTest, OnlyCharactersThatXmlAllowsAreWritten)
{
    ConfigManager::LoadConfig();
    TestUtil::LogCapture log;
    ConfigManager::SetStringVariable("avatarName", std::string("a\x01" "b\x1f" "c\xff" "d\xef\xbf\xbe" "e\xed\xa0\x80"
                                                               "f\tg\xc3\xa9h\xf0\x9f\x99\x82"));
    ConfigManager::SetIntVariable("bad\x02name", 1);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_TRUE(log.Contains("W: The string setting \"avatarName\" holds 5 characters that XML 1.0 does not allow"))
        << log.Text();
    EXPECT_TRUE(log.Contains("W: The int setting \"badname\" is not saved: its name holds characters that XML 1.0 "
                             "does not allow\n"))
        << log.Text();
    std::string output;
    EXPECT_EQ(TestUtil::RunCommand("xmllint --noout " + TestUtil::ShellQuote(UserFile("config.xml").string()) + " 2>&1",
                                   &output),
              0)
        << output;
    EXPECT_EQ(TestUtil::RunPython("import sys, xml.etree.ElementTree as ET\n"
                                  "root = ET.parse(sys.argv[1]).getroot()\n"
                                  "print(ascii([e.get('value') for e in root if e.get('name') == 'avatarName']),\n"
                                  "      [e.get('name') for e in root if 'name' in e.get('name')])\n",
                                  {UserFile("config.xml").string()}, &output),
              0)
        << output;
    EXPECT_EQ(output, "['abcdef\\tg\\xe9h\\U0001f642'] []\n");
    // The next save of another setting says nothing of them.
    log.Clear();
    ConfigManager::SetIntVariable("skyboxID", 2);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(log.Text(), "");
}

// A config.xml of several names (a hard link) is replaced as any: a failed write must not leave
// it half written, and other programs read it without the lock. The save says that the other
// names keep the old settings, once.
TEST_F(ConfigManagerTest, AHardLinkedFileIsReplacedAndTheSaveSaysSo)
{
    ConfigManager::LoadConfig();
    ConfigManager::SetIntVariable("skyboxID", 20);
    ASSERT_TRUE(ConfigManager::SaveConfig());
    const fs::path other = Root() / "other-name.xml";
    fs::remove(other);
    fs::create_hard_link(UserFile("config.xml"), other);
    TestUtil::LogCapture log;
    ConfigManager::SetIntVariable("skyboxID", 21);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(log.Text(), "W: The settings file " + UserFile("config.xml").string() +
                              " had 1 other name (hard links): the save replaced it with a new file, and the other "
                              "names keep the settings as they were (a symbolic link keeps them together)\n");
    EXPECT_EQ(IntIn(UserFile("config.xml"), "skyboxID"), 21);
    EXPECT_EQ(IntIn(other, "skyboxID"), 20);
    EXPECT_EQ(fs::hard_link_count(UserFile("config.xml")), 1u);
    log.Clear();
    ConfigManager::SetIntVariable("skyboxID", 22);
    EXPECT_TRUE(ConfigManager::SaveConfig());
    EXPECT_EQ(log.Text(), "");
    fs::remove(other);
}
