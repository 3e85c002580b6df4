// The avatar manager without a GL context: avatar file names, addresses, emotion presets and
// blinks; GLB files written by hand in the published glTF 2.0 layout (glbfixtures.py) and by
// assimp load with the vertex and face counts `assimp info` reports; damaged files are refused
// or left undrawn; loads and downloads (from a scripted web service on 127.0.0.1), the local
// avatar's version counter and the per-slot download and load of remote users' avatars.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avatarmanager/avatarmanager.h"
#include "avatarmanager/avatarmodel.h"
#include "avatarmanager/emotionpresets.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "multiplayer/multiplayerclient.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "statesync/worldstate.h"

namespace
{
// The fixtures of glbfixtures.py, written once per program.
const std::filesystem::path& Fixtures()
{
    static TestUtil::TempDir dir;
    static bool written = false;
    if (!written)
    {
        written = true;
        const std::string script = TestUtil::SourceDir() + "/tests/avatarmanager/glbfixtures.py";
        EXPECT_EQ(TestUtil::RunCommand("/usr/bin/python3 " + TestUtil::ShellQuote(script) + " " +
                                       TestUtil::ShellQuote(dir.Str()) + " 2>&1"),
                  0);
    }
    return dir.Path();
}

std::vector<uint8_t> Read(const std::filesystem::path& path)
{
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Vertices and faces of the file as `assimp info` counts them (-1 when it refuses the file).
std::pair<int, int> AssimpCounts(const std::filesystem::path& file)
{
    std::string out;
    TestUtil::RunCommand("assimp info " + TestUtil::ShellQuote(file.string()) + " 2>&1", &out);
    int vertices = -1, faces = -1;
    if (const size_t at = out.find("Vertices:"); at != std::string::npos)
        std::sscanf(out.c_str() + at, "Vertices: %d", &vertices);
    if (const size_t at = out.find("Faces:"); at != std::string::npos)
        std::sscanf(out.c_str() + at, "Faces: %d", &faces);
    return {vertices, faces};
}

// Vertices (POSITION count) and triangles (indices / 3) of the drawable first primitives.
std::pair<int, int> OurCounts(const tinygltf::Model& model, const Avatar::PreparedModel& prepared)
{
    int vertices = 0, faces = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        if (!prepared.drawableMeshes[m])
            continue;
        const tinygltf::Primitive& p = model.meshes[m].primitives[0];
        vertices += int(model.accessors[size_t(p.attributes.at("POSITION"))].count);
        faces += int(model.accessors[size_t(p.indices)].count / 3);
    }
    return {vertices, faces};
}

struct Parsed
{
    bool loaded = false;
    bool prepared = false;
    tinygltf::Model model;
    Avatar::PreparedModel data;
    std::string error, warning;
};

Parsed Parse(const std::filesystem::path& file)
{
    Parsed p;
    const std::vector<uint8_t> bytes = Read(file);
    p.loaded = Avatar::LoadGLB(bytes.data(), bytes.size(), p.model, p.error, p.warning);
    if (p.loaded)
        p.prepared = Avatar::PrepareModel(p.model, p.data, p.error, p.warning);
    return p;
}

std::filesystem::path AvatarFolder()
{
    return std::filesystem::path(SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
}

void Install(const std::filesystem::path& fixture, const std::string& name)
{
    std::filesystem::create_directories(AvatarFolder());
    std::filesystem::copy_file(fixture, AvatarFolder() / name, std::filesystem::copy_options::overwrite_existing);
}

// Runs the manager's frames until its tasks are done and their completions have run.
void Settle(AvatarManager& avatars)
{
    avatars.WaitForTasks();
    avatars.Update(0.0f);
}
} // namespace

TEST(AvatarNames, FileNameFromAddressAndVersion)
{
    const struct
    {
        const char* url;
        unsigned char version;
        const char* name;
    } cases[] = {
        {"http://example.org/avatars/bob.glb", 0, "bob.0.glb"},
        {"http://example.org/avatars/bob", 0, "bob0.glb"},
        {"https://h/x/alice.glb", 3, "alice.3.glb"},
        {"https://h/x/alice", 3, "alice3.glb"},
        {"https://h/a.b/c", 255, "c255.glb"},       // the last '.' lies before the last '/'
        {"C:\\models\\w.glb", 7, "w.7.glb"},         // a backslash separates too
        {"plain.name.glb", 1, "plain.name.1.glb"},   // no separator at all
        {"http://h/dir/", 2, "2.glb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Avatar::GetAvatarFileName(c.url, c.version), c.name) << c.url;
}

TEST(AvatarNames, OnlyHttpAddressesAreDownloaded)
{
    EXPECT_TRUE(Avatar::IsAvatarURLAllowed("http://127.0.0.1:8080/a.glb"));
    EXPECT_TRUE(Avatar::IsAvatarURLAllowed("HTTPS://models.example/a.glb"));
    for (const char* refused : {"file:///etc/passwd", "ftp://h/a.glb", "gopher://h/", "http://", "http:///x",
                                "//h/a.glb", "", "http://h/a b.glb", "https://h/a\n.glb", "dict://h:11211/"})
        EXPECT_FALSE(Avatar::IsAvatarURLAllowed(refused)) << refused;
}

TEST(AvatarDrawing, EmotionPresetsAndBlink)
{
    // Every designed preset, then values outside 0 to 5, which take the neutral one.
    std::vector<AvatarTest::DesignedPreset> cases(std::begin(AvatarTest::kDesignedPresets),
                                                  std::end(AvatarTest::kDesignedPresets));
    for (int outside : {6, -1, 255, -2147483647})
    {
        AvatarTest::DesignedPreset neutral = AvatarTest::kDesignedPresets[0];
        neutral.emotion = outside;
        cases.push_back(neutral);
    }
    for (const auto& c : cases)
    {
        const Avatar::EmotionPreset preset = Avatar::GetEmotionPreset(c.emotion);
        EXPECT_EQ(preset.targets, c.targets) << c.emotion;
        EXPECT_EQ(preset.weights, c.weights) << c.emotion;
        EXPECT_EQ(preset.blink, c.blink) << c.emotion;
    }
    // A blink of 0.4 s peaking 0.2 s before the timer runs out.
    EXPECT_FLOAT_EQ(Avatar::BlinkWeight(0.2f), 1.0f);
    EXPECT_FLOAT_EQ(Avatar::BlinkWeight(0.1f), 0.5f);
    EXPECT_FLOAT_EQ(Avatar::BlinkWeight(0.3f), 0.5f);
    EXPECT_FLOAT_EQ(Avatar::BlinkWeight(0.4f), 0.0f);
    EXPECT_FLOAT_EQ(Avatar::BlinkWeight(3.0f), 0.0f);
    EXPECT_FLOAT_EQ(Avatar::BlinkWeight(-0.5f), 0.0f);
}

TEST(AvatarModel, HandWrittenAndAssimpFilesAgreeWithAssimpInfo)
{
    // An OBJ exported to GLB by assimp: a writer nobody here wrote.
    TestUtil::TempDir dir;
    std::ofstream(dir / "shape.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\nf 1 2 5\n";
    ASSERT_EQ(TestUtil::RunCommand("assimp export " + TestUtil::ShellQuote((dir / "shape.obj").string()) + " " +
                                   TestUtil::ShellQuote((dir / "shape.glb").string()) + " -fglb2 >/dev/null 2>&1"),
              0);
    for (const std::filesystem::path& file :
         {dir / "shape.glb", Fixtures() / "quad.glb", Fixtures() / "sparse.glb", Fixtures() / "morph.glb",
          Fixtures() / "blend.glb", Fixtures() / "emotions.glb"})
    {
        SCOPED_TRACE(file.filename().string());
        const Parsed p = Parse(file);
        ASSERT_TRUE(p.loaded && p.prepared) << p.error;
        EXPECT_EQ(OurCounts(p.model, p.data), AssimpCounts(file));
    }
}

TEST(AvatarModel, SparseAccessorPatchesTheUploadCopyOnly)
{
    const Parsed p = Parse(Fixtures() / "sparse.glb");
    ASSERT_TRUE(p.loaded && p.prepared) << p.error;
    const tinygltf::Accessor& positions = p.model.accessors[0];
    ASSERT_TRUE(positions.sparse.isSparse);
    const std::vector<uint8_t>& upload = p.data.viewBytes[size_t(positions.bufferView)];
    ASSERT_EQ(upload.size(), 36u);
    float uploaded[9], stored[9];
    std::memcpy(uploaded, upload.data(), sizeof uploaded);
    const tinygltf::BufferView& view = p.model.bufferViews[size_t(positions.bufferView)];
    std::memcpy(stored, p.model.buffers[0].data.data() + view.byteOffset, sizeof stored);
    // Vertex 1 becomes (2, 3, 0), the largest point `assimp info` reports for the file.
    const float expected[9] = {0, 0, 0, 2, 3, 0, 0, 1, 0};
    const float original[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(uploaded[i], expected[i]) << i;
        EXPECT_EQ(stored[i], original[i]) << i;
    }
    std::string info;
    TestUtil::RunCommand("assimp info " + TestUtil::ShellQuote((Fixtures() / "sparse.glb").string()) + " 2>&1", &info);
    EXPECT_NE(info.find("Maximum point      (2.000000 3.000000 0.000000)"), std::string::npos) << info;
}

TEST(AvatarModel, DamagedFilesAreRefusedOrLeftUndrawn)
{
    // Each of these is refused by `assimp info` too.
    for (const char* name : {"badaccessor.glb", "badsparse.glb", "badindex.glb", "cycle.glb", "outside.glb"})
        EXPECT_EQ(AssimpCounts(Fixtures() / name).first, -1) << name;

    Parsed p = Parse(Fixtures() / "badaccessor.glb");
    EXPECT_TRUE(p.loaded);
    EXPECT_FALSE(p.prepared);
    EXPECT_NE(p.error.find("Accessor 0"), std::string::npos) << p.error;

    // The out-of-range sparse entry is skipped; the copy keeps the view's bytes.
    p = Parse(Fixtures() / "badsparse.glb");
    ASSERT_TRUE(p.loaded && p.prepared) << p.error;
    EXPECT_NE(p.warning.find("outside its data"), std::string::npos) << p.warning;
    EXPECT_EQ(p.data.viewBytes[0], std::vector<uint8_t>(p.model.buffers[0].data.begin(),
                                                        p.model.buffers[0].data.begin() + 36));

    p = Parse(Fixtures() / "badindex.glb");
    ASSERT_TRUE(p.loaded && p.prepared) << p.error;
    EXPECT_EQ(p.data.drawableMeshes, std::vector<bool>{false});
    EXPECT_NE(p.warning.find("indices beyond the vertices of POSITION"), std::string::npos) << p.warning;

    // The outside file is never looked at (the loader is told that no file exists).
    p = Parse(Fixtures() / "outside.glb");
    EXPECT_FALSE(p.loaded);
    EXPECT_NE(p.error.find("secret.bin"), std::string::npos) << p.error;

    // A picture whose buffer view runs 21 bytes past its buffer is refused before anything decodes
    // it; the same file with the view inside the buffer gives the picture's pixels.
    p = Parse(Fixtures() / "picturepast.glb");
    EXPECT_FALSE(p.loaded);
    EXPECT_NE(p.error.find("Buffer view 3 lies outside its buffer"), std::string::npos) << p.error;
    EXPECT_TRUE(p.model.images.empty() || p.model.images[0].image.empty());
    p = Parse(Fixtures() / "pictured.glb");
    ASSERT_TRUE(p.loaded && p.prepared) << p.error;
    ASSERT_EQ(p.model.images.size(), 1u);
    const tinygltf::Image& picture = p.model.images[0];
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.bits, 8);
    ASSERT_EQ(picture.component, 4); // the decoder gives RGBA
    ASSERT_EQ(picture.image.size(), 3u * 2u * 4u);
    for (size_t i = 0; i < picture.image.size(); i += 4)
        EXPECT_EQ(std::vector<unsigned char>(picture.image.begin() + std::ptrdiff_t(i), picture.image.begin() + std::ptrdiff_t(i + 4)),
                  (std::vector<unsigned char>{200, 40, 10, 255}))
            << "pixel " << i / 4;
    EXPECT_EQ(p.data.usableImages, std::vector<bool>{true});

    // Bytes that are no GLB at all, and a GLB cut short.
    const std::vector<uint8_t> quad = Read(Fixtures() / "quad.glb");
    for (size_t cut : {size_t(0), size_t(12), size_t(20), quad.size() / 2, quad.size() - 4})
    {
        tinygltf::Model model;
        std::string error, warning;
        EXPECT_FALSE(Avatar::LoadGLB(quad.data(), cut, model, error, warning)) << cut;
        EXPECT_FALSE(error.empty()) << cut;
    }
}

TEST(AvatarManagerLoading, LocalAndSlotModelsLoadOnWorkers)
{
    TestUtil::LogCapture log;
    AvatarManager avatars(nullptr);
    EXPECT_FALSE(avatars.HasUserAvatar(-1));
    float timer = 0.0f;
    ASSERT_TRUE(avatars.GetBlinkTimer(-1, timer));
    EXPECT_GE(timer, 5.0f);
    EXPECT_LE(timer, 15.0f);

    // No file yet: the load fails with the loader's reason and nothing is stored.
    avatars.AddModel(-1);
    Settle(avatars);
    EXPECT_FALSE(avatars.HasUserAvatar(-1));
    EXPECT_TRUE(log.Contains("Failed to load the avatar.")) << log.Text();

    Install(Fixtures() / "quad.glb", "avatar.glb");
    Install(Fixtures() / "morph.glb", "bob.2.glb");
    avatars.AddModel(-1);
    avatars.AddModel(4, "bob.2.glb");
    Settle(avatars);
    EXPECT_TRUE(avatars.HasUserAvatar(-1));
    EXPECT_TRUE(avatars.HasUserAvatar(4));
    EXPECT_EQ(avatars.GetUserModel(4), "bob.2.glb");
    EXPECT_TRUE(avatars.HasModel("bob.2.glb"));
    EXPECT_FALSE(avatars.HasUserAvatar(5));

    // Names that would leave the avatar folder are refused before any file is touched.
    log.Clear();
    for (const char* name : {"../avatar.glb", "", "..", "a/b.glb", "a\\b.glb"})
        avatars.AddModel(6, name);
    Settle(avatars);
    EXPECT_FALSE(avatars.HasUserAvatar(6));
    EXPECT_TRUE(log.Contains("is not an avatar file name")) << log.Text();

    // A damaged file is logged and not stored.
    log.Clear();
    Install(Fixtures() / "badaccessor.glb", "bad.0.glb");
    avatars.AddModel(7, "bad.0.glb");
    Settle(avatars);
    EXPECT_FALSE(avatars.HasUserAvatar(7));
    EXPECT_TRUE(log.Contains("Err: Accessor 0")) << log.Text();
    EXPECT_TRUE(log.Contains("Failed to load the avatar.")) << log.Text();
}

class AvatarDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        URLConnectionOptions options;
        options.inactivityTimeout = 20;
        URLRequestQueue::GetInstance()->Start(2, options);
        Json::Value quad = OnlineTest::Route("GET", "/models/alice.glb", 200);
        quad["bodyFile"] = (Fixtures() / "quad.glb").string();
        Json::Value morph = OnlineTest::Route("GET", "/models/carol", 200);
        morph["bodyFile"] = (Fixtures() / "morph.glb").string();
        Json::Value big = OnlineTest::Route("GET", "/models/huge.glb", 200);
        big["bodySize"] = Json::UInt64(AvatarManager::kMaxAvatarBytes + 1);
        Json::Value routes(Json::arrayValue);
        for (const Json::Value& route : {quad, morph, big})
            routes.append(route);
        ASSERT_TRUE(m_service.Start(routes));
        std::error_code ignored;
        std::filesystem::remove_all(AvatarFolder(), ignored);
    }
    void TearDown() override { URLRequestQueue::GetInstance()->Stop(); }

    OnlineTest::Service m_service;
};

TEST_F(AvatarDownload, LocalAvatarCountsItsVersion)
{
    AvatarManager avatars(nullptr);
    const std::string url = m_service.Url() + "/models/alice.glb";
    ConfigManager::SetStringVariable("avatarGlbURL", "");
    ConfigManager::SetIntVariable("avatarGlbVersion", 9);
    ASSERT_TRUE(avatars.DownloadAvatar(url));
    EXPECT_EQ(TestUtil::ReadBytes(AvatarFolder() / "avatar.glb"), TestUtil::ReadBytes(Fixtures() / "quad.glb"));
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), url);
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarGlbVersion"), 0); // a new address starts at 0
    Settle(avatars);
    EXPECT_TRUE(avatars.HasUserAvatar(-1));

    ASSERT_TRUE(avatars.DownloadAvatar(url));
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarGlbVersion"), 1);
    ConfigManager::SetIntVariable("avatarGlbVersion", 255);
    ASSERT_TRUE(avatars.DownloadAvatar(url));
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarGlbVersion"), 0); // wraps
    Settle(avatars);
    EXPECT_FALSE(std::filesystem::exists(AvatarFolder() / "avatar.glb.part"));
}

TEST_F(AvatarDownload, RefusedFailedAndOversizedDownloadsWriteNothing)
{
    TestUtil::LogCapture log;
    AvatarManager avatars(nullptr);
    ConfigManager::SetStringVariable("avatarGlbURL", "unchanged");
    EXPECT_FALSE(avatars.DownloadAvatar("file:///etc/passwd", 0, 3, true));
    EXPECT_TRUE(log.Contains("Avatar address refused")) << log.Text();
    EXPECT_FALSE(avatars.DownloadAvatar(m_service.Url() + "/models/missing.glb", 0, 3, true));
    EXPECT_FALSE(avatars.DownloadAvatar(m_service.Url() + "/models/huge.glb", 0, 3, true));
    EXPECT_TRUE(log.Contains("longer than")) << log.Text();
    EXPECT_FALSE(avatars.DownloadAvatar(m_service.Url() + "/models/missing.glb"));
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarGlbURL"), "unchanged");
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(AvatarFolder(), ec) || std::filesystem::is_empty(AvatarFolder(), ec));
}

namespace
{
// A client in a session as the server has placed it: the local user in slot 2, the slots given.
// (The session itself is not what these tests look at.)
class SeatedClient : public MultiplayerClient
{
public:
    explicit SeatedClient(StateSync::WorldState* state) : MultiplayerClient(state) {}
    int GetUserId() const override { return 2; }
    uint32_t GetClientSlots() const override { return m_slots; }
    uint32_t m_slots = 0;
};
} // namespace

TEST_F(AvatarDownload, RemoteSlotsDownloadThenLoadAndShareModels)
{
    // A download or load that fails says why in the log; shown with a failure.
    TestUtil::LogCapture log;
    Core core(glm::ivec2(96, 96), true);
    auto client = std::make_unique<SeatedClient>(core.GetWorldState());
    SeatedClient* seated = client.get();
    core.SetMultiplayerClient(std::move(client));
    AvatarManager& avatars = *core.GetAvatarManager();
    StateSync::WorldState& state = *core.GetWorldState();

    // Slots 0 (no bit needed), 2 (the local user: never fetched), 3 and 5 (same file) and 6 (no
    // bit: not in the session).
    std::vector<std::string> urls(32);
    const std::string alice = m_service.Url() + "/models/alice.glb";
    urls[0] = m_service.Url() + "/models/carol";
    urls[2] = alice;
    urls[3] = alice;
    urls[5] = alice;
    urls[6] = alice;
    state.m_items.WriteState(StateSync::Item::UserAvatarURLs, urls);
    for (int slot : {0, 2, 3, 5, 6})
        state.SetBlockValue<uint8_t>(StateSync::StateBlock::kUserAvatarVersions + size_t(slot), uint8_t(slot == 0 ? 4 : 1));
    seated->m_slots = (1u << 2) | (1u << 3) | (1u << 5);

    // Nothing happens in frames without new shared state.
    state.m_changed = false;
    avatars.Update(0.0f);
    EXPECT_EQ(avatars.GetDownloadingSlots(), 0u);

    state.m_changed = true;
    avatars.Update(0.0f);
    EXPECT_EQ(avatars.GetDownloadingSlots(), (1u << 0) | (1u << 3) | (1u << 5));
    // The frame after the downloads clears their bits, finds the files and starts the loads.
    Settle(avatars);
    EXPECT_EQ(avatars.GetDownloadingSlots(), 0u) << log.Text();
    EXPECT_TRUE(std::filesystem::exists(AvatarFolder() / "alice.1.glb"));
    EXPECT_TRUE(std::filesystem::exists(AvatarFolder() / "carol4.glb"));
    EXPECT_EQ(avatars.GetLoadingSlots(), (1u << 0) | (1u << 3) | (1u << 5));
    EXPECT_FALSE(avatars.HasUserAvatar(3));
    Settle(avatars);
    EXPECT_EQ(avatars.GetLoadingSlots(), 0u);
    EXPECT_EQ(avatars.GetUserModel(0), "carol4.glb");
    EXPECT_EQ(avatars.GetUserModel(3), "alice.1.glb");
    EXPECT_EQ(avatars.GetUserModel(5), "alice.1.glb");
    EXPECT_FALSE(avatars.HasUserAvatar(2));
    EXPECT_FALSE(avatars.HasUserAvatar(6));

    // A new user with a file already loaded shares the model without a load.
    seated->m_slots |= 1u << 6;
    avatars.Update(0.0f);
    EXPECT_EQ(avatars.GetLoadingSlots(), 0u);
    EXPECT_EQ(avatars.GetUserModel(6), "alice.1.glb");

    // An emptied address of slot 0 clears its model; other slots keep theirs.
    urls[0].clear();
    urls[3].clear();
    state.m_items.WriteState(StateSync::Item::UserAvatarURLs, urls);
    avatars.Update(0.0f);
    EXPECT_FALSE(avatars.HasUserAvatar(0));
    EXPECT_EQ(avatars.GetUserModel(3), "alice.1.glb");
    // Fetched once per slot that found its file missing (slots 3 and 5 in the same frame), never
    // again once the files were there.
    int fetches = 0;
    for (const OnlineTest::Received& r : m_service.Requests())
        fetches += r.method == "GET";
    EXPECT_EQ(fetches, 3);
}
