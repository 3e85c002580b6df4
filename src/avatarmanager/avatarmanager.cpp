/*
 * Turns avatar addresses from shared state into files on disk, parsed models and GL objects. On a
 * frame with changed state, Update works out a file name per slot and starts the one step the slot
 * still lacks: a download, a load, or just taking over a key already in m_models. Tasks do the
 * blocking file, network and parsing work, and their callbacks, run from Update, make the GL
 * objects and clear the slot bits that keep a step from starting twice. The local avatar has its
 * own path: DownloadAvatar stores it under a fixed name, raises its version setting and queues the
 * load itself.
 */
#include "avatarmanager/avatarmanager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "avatarmanager/avatarmodel.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "online/urlrequest.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
// Cannot clash with a remote user's key: GetAvatarFileName ends each name in a version number and
// ".glb". For the same reason a remote file is never stored as "avatar.glb", the local user's
// file.
constexpr const char* kLocalKey = "avatar";
constexpr const char* kAvatarFolder = "avatars";

// glTF attribute names and the shader attributes they feed: the vertex attributes, then the four
// morph-target slots.
constexpr const char* kVertexAttributes[3][2] = {
    {"POSITION", "a_pos"}, {"NORMAL", "a_normal"}, {"TEXCOORD_0", "a_uv"}};
constexpr const char* kTargetAttributes[4][2] = {
    {"TARGET_0", "a_target0"}, {"TARGET_1", "a_target1"}, {"TARGET_2", "a_target2"}, {"TARGET_3", "a_target3"}};

// Seconds to the next blink: 5 to 15.
float NewBlinkTimer()
{
    // The remainder runs from 0 to 32767, so dividing by 32767 reaches both ends: 0 gives 5
    // seconds, 32767 gives 15.
    return 5.0f + 10.0f * float(std::rand() % 32768) / 32767.0f;
}

std::filesystem::path LocalAppDataPath(const std::string& relative)
{
    return std::filesystem::path(SB::FileSystem::GetAbsolutePath(relative, SB::Location::LocalAppData).string());
}

// A file name given for a slot names one file of the avatar folder.
bool IsPlainFileName(const std::string& name)
{
    // The name is appended to the avatar folder as it stands, so a separator or ".." could lead
    // out of that folder. A NUL byte would end the path early once it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Reads at most limit bytes of a file; false when it cannot be read or is longer.
bool ReadWholeFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "Cannot open " + path.string();
        return false;
    }
    // The size is measured and compared with the limit before the vector grows, so an oversized
    // file costs no memory. An empty file passes and leaves bytes empty.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > limit)
    {
        error = "The avatar file " + path.string() + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes.resize(size_t(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    {
        error = "Cannot read " + path.string();
        return false;
    }
    return true;
}

// Writes bytes to path through a temporary file renamed over it, so that a file present under
// the final name is always complete.
bool WriteWholeFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::filesystem::path temporary = path;
    temporary += ".part";
    {
        // The inner block closes the stream before the rename below. The explicit flush brings out
        // write errors, such as a full disk, that buffering would otherwise hide until the
        // destructor, which reports nothing.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || (size && !out.write(reinterpret_cast<const char*>(data), std::streamsize(size))) || !out.flush())
        {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec)
    {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}
} // namespace

// ---- Pure helpers ----------------------------------------------------------------------------
namespace Avatar
{
// A slot with weight 0 adds nothing, whatever its target number. The presets that blink keep
// target 2 in the second slot at weight 0, while Asleep holds the same target at 1.0 and has
// blinking off.
EmotionPreset GetEmotionPreset(int emotion)
{
    switch (emotion)
    {
    case Smiling:
    case RaisedHand:
        return {{0, 2, 1, 0}, {2.0f, 0.0f, 1.0f, 0.0f}, true};
    case Worried:
        return {{0, 2, 30, 40}, {2.0f, 0.0f, 1.0f, 1.5f}, true};
    case Angry:
        return {{0, 30, 41, 42}, {2.0f, 1.0f, 2.0f, 2.0f}, false};
    case Asleep:
        return {{0, 2, 0, 0}, {2.0f, 1.0f, 0.0f, 0.0f}, false};
    default:
        return {{0, 2, 0, 0}, {2.0f, 0.0f, 0.0f, 0.0f}, true};
    }
}

float BlinkWeight(float timer)
{
    return 1.0f - std::min(std::abs(1.0f - 5.0f * timer), 1.0f);
}

std::string GetAvatarFileName(const std::string& url, unsigned char version)
{
    const size_t slash = url.find_last_of("/\\");
    const size_t dot = url.find_last_of('.');
    const long long s = slash == std::string::npos ? -1 : static_cast<long long>(slash);
    const long long d = dot == std::string::npos ? -1 : static_cast<long long>(dot);
    std::string name;
    if (d < s)
        name = url.substr(size_t(s + 1));
    else
        name = url.substr(size_t(s + 1), size_t(d - s));
    return name + std::to_string(unsigned(version)) + ".glb";
}

bool IsAvatarURLAllowed(const std::string& url)
{
    std::string lower;
    for (size_t i = 0; i < url.size() && i < 8; ++i)
        lower += char(std::tolower(static_cast<unsigned char>(url[i])));
    size_t prefix = 0;
    if (lower.rfind("http://", 0) == 0)
        prefix = 7;
    else if (lower.rfind("https://", 0) == 0)
        prefix = 8;
    else
        return false;
    if (url.size() <= prefix || url[prefix] == '/')
        return false;
    // Spaces and control characters are refused anywhere in the address. The cast matters where
    // char is signed: without it, UTF-8 bytes from 0x80 up would be negative and be refused as
    // well.
    for (char c : url)
    {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}
} // namespace Avatar

// ---- The manager -----------------------------------------------------------------------------
struct AvatarManager::Loaded
{
    // Filled by the load task and read by OnModelLoaded: the bytes per buffer view, which images
    // can be used and which meshes can be drawn. A shared pointer carries it from one to the
    // other.
    Avatar::PreparedModel prepared;
};

AvatarManager::AvatarManager(Core* core)
    : m_core(core), m_taskManager(std::make_unique<TaskManager>(3u)), m_userModels(32)
{
    m_blinkTimers[-1] = NewBlinkTimer();
    // Without GL the shader stays null and the white texture 0, but models can still be loaded and
    // stored; the GL steps elsewhere make the same test.
    if (!SB::GLFunctionsLoaded())
        return;
    m_shader = SB::ShaderManager::Instance()->GetShader("Avatar.fs", "Avatar.vs", "");
    if (m_shader && m_shader->IsUsable())
    {
        const uint32_t program = m_shader->GetProgramID();
        SB::UseProgram(program);
        // Locations are stored under the glTF attribute name, not the shader's. An attribute the
        // linked program does not use gets -1.
        for (const auto& pair : kVertexAttributes)
            m_attributeLocations[pair[0]] = glGetAttribLocation(program, pair[1]);
        for (const auto& pair : kTargetAttributes)
            m_attributeLocations[pair[0]] = glGetAttribLocation(program, pair[1]);
    }
    else
    {
        Print(PRINT_ERROR, "The avatar program (Avatar.vs, Avatar.fs) is not available: avatars are not drawn");
        m_shader = nullptr;
    }
    const uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &m_whiteTexture);
    glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glBindTexture(GL_TEXTURE_2D, 0);
}

AvatarManager::~AvatarManager()
{
    // Queued loads and downloads are dropped; their completions never run.
    m_taskManager->StopWorkers();
    // Tasks and their callbacks hold this pointer. The pool is declared before the maps, so by
    // member order it would be destroyed after them; resetting it here ends it while they still
    // exist.
    m_taskManager.reset();
}

// Checks the request, then queues a task that reads, parses and prepares the file. That task makes
// no GL calls and leaves the manager's maps alone; OnModelLoaded does both later, from Update. For
// a negative index fileName is ignored.
void AvatarManager::AddModel(int userIndex, std::string fileName)
{
    if (userIndex >= 32 || (userIndex >= 0 && !IsPlainFileName(fileName)))
    {
        Print(PRINT_WARNING, "Avatar model refused for user %d: \"%s\" is not an avatar file name", userIndex,
              fileName.c_str());
        // Update sets this bit before it calls here. As no task is queued after a refusal, no
        // completion would clear it and Update would skip the slot from then on.
        if (userIndex >= 0 && userIndex < 32)
            m_loadingSlots &= ~(1u << userIndex);
        return;
    }
    const std::string key = userIndex < 0 ? std::string(kLocalKey) : fileName;
    const std::string path = std::string(kAvatarFolder) + "/" + (userIndex < 0 ? std::string("avatar.glb") : fileName);
    auto model = std::make_shared<tinygltf::Model>();
    auto loaded = std::make_shared<Loaded>();
    m_taskManager->AddTask(new Task([this, userIndex, key, path, model, loaded](std::function<void()>& callback) {
        std::string error, warning;
        std::vector<uint8_t> bytes;
        // Each step runs only if the one before succeeded, so PrepareModel never sees a
        // half-parsed model. Warnings and errors are logged either way, as a model that loads may
        // still have warnings.
        bool success = ReadWholeFile(LocalAppDataPath(path), kMaxAvatarBytes, bytes, error) &&
                       Avatar::LoadGLB(bytes.data(), bytes.size(), *model, error, warning);
        if (success && !Avatar::PrepareModel(*model, loaded->prepared, error, warning))
            success = false;
        if (!warning.empty())
            Print(PRINT_INFO, "Warn: %s\n", warning.c_str());
        if (!error.empty())
            Print(PRINT_INFO, "Err: %s\n", error.c_str());
        // The callback is set after a failure too, because OnModelLoaded must clear the slot's
        // loading bit in both cases. The shared pointers it captures keep the model alive until
        // Update runs it.
        callback = [this, userIndex, success, key, model, loaded]() {
            OnModelLoaded(userIndex, success, key, model, loaded);
        };
    }));
}

void AvatarManager::OnModelLoaded(int userIndex, bool success, const std::string& key,
                                  const std::shared_ptr<tinygltf::Model>& model, const std::shared_ptr<Loaded>& loaded)
{
    // Cleared before the success test, so a failed load can be tried again on a later change of
    // state. The slot then keeps the key it had before.
    if (userIndex >= 0 && userIndex < 32)
        m_loadingSlots &= ~(1u << userIndex);
    if (!success)
    {
        Print(PRINT_INFO, "Failed to load the avatar.\n");
        return;
    }
    if (userIndex >= 0 && userIndex < 32)
        m_userModels[size_t(userIndex)] = key;
    // The key may already have objects: the local avatar reloads under the same key, and two slots
    // with the same file can both have queued a load. The old GL names must be deleted before the
    // entries that hold them are overwritten.
    ReleaseModelObjects(key);
    m_models[key] = model;
    m_drawableMeshes[key] = loaded->prepared.drawableMeshes;
    if (!SB::GLFunctionsLoaded())
        return;

    std::map<int, uint32_t> buffers;
    for (size_t i = 0; i < model->bufferViews.size(); ++i)
    {
        const tinygltf::BufferView& view = model->bufferViews[i];
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        // Every view gets an entry, so the map can be looked up by view index. A view that is
        // neither vertex nor index data keeps a buffer name without contents.
        buffers[int(i)] = buffer;
        if (view.target != GL_ARRAY_BUFFER && view.target != GL_ELEMENT_ARRAY_BUFFER)
            continue;
        // The prepared bytes are uploaded rather than the model's raw buffer, since sparse
        // accessors are patched only in this copy.
        const std::vector<uint8_t>& bytes = loaded->prepared.viewBytes[i];
        glBindBuffer(GLenum(view.target), buffer);
        glBufferData(GLenum(view.target), GLsizeiptr(bytes.size()), bytes.empty() ? nullptr : bytes.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GLenum(view.target), 0);
    }
    m_bufferObjects[key] = std::move(buffers);

    // The textures read the checked images only.
    std::vector<uint32_t> textures(model->textures.size(), 0);
    if (!textures.empty())
        glGenTextures(GLsizei(textures.size()), textures.data());
    // The work is done on unit 10, so the texture bound to unit 0 stays as it is. Unit 0 is made
    // active again at the end.
    glActiveTexture(GL_TEXTURE10);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows are read without padding. An RGB image 3 pixels wide has 9 bytes per row, but with an
    // alignment of 4 GL would step 12 and shear the picture. The old value is put back after the
    // loop.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t i = 0; i < textures.size(); ++i)
    {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        // Only level 0 is uploaded. GL's default minifying filter needs mipmaps, and without them
        // the texture would count as incomplete.
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(GL_LINEAR));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(GL_LINEAR));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        const int source = model->textures[i].source;
        // A texture without a usable image keeps its name but gets no pixels, so positions in the
        // vector still match the model's texture indices.
        if (source < 0 || size_t(source) >= model->images.size() || !loaded->prepared.usableImages[size_t(source)])
            continue;
        const tinygltf::Image& image = model->images[size_t(source)];
        const GLenum format = image.component == 1   ? GL_RED
                              : image.component == 2 ? GL_RG
                              : image.component == 3 ? GL_RGB
                                                     : GL_RGBA;
        // 16-bit channels are read at full width but stored with 8 bits, as the internal format is
        // GL_RGBA8 for every image. GL fills channels the source lacks with 0, and alpha with 1.
        const GLenum type = image.bits == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, format, type, image.image.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    m_textures[key] = std::move(textures);
}

// Deletes only the GL side. The parsed model and its mesh flags stay in their maps, and
// OnModelLoaded replaces them right after. An unknown key does nothing.
void AvatarManager::ReleaseModelObjects(const std::string& key)
{
    if (!SB::GLFunctionsLoaded())
        return;
    if (auto it = m_bufferObjects.find(key); it != m_bufferObjects.end())
    {
        for (const auto& [view, buffer] : it->second)
            glDeleteBuffers(1, &buffer);
        m_bufferObjects.erase(it);
    }
    if (auto it = m_textures.find(key); it != m_textures.end())
    {
        if (!it->second.empty())
            glDeleteTextures(GLsizei(it->second.size()), it->second.data());
        m_textures.erase(it);
    }
}

bool AvatarManager::DownloadAvatar(std::string url, unsigned char version, int userIndex, bool forRemoteUser)
{
    if (!Avatar::IsAvatarURLAllowed(url))
    {
        Print(PRINT_WARNING, "Avatar address refused (only http and https are downloaded): %s", RedactURL(url).c_str());
        return false;
    }
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(url);
    // The same limit that ReadWholeFile applies, so a file stored here is not refused for its size
    // when it is loaded.
    request.SetMaxBodyBytes(kMaxAvatarBytes);
    const std::shared_ptr<URLResponse> response = URLRequestQueue::SubmitAndWait(request, kDownloadSeconds);
    if (!response || !response->HasSucceeded())
    {
        Print(PRINT_WARNING, "Avatar download failed: %s (%s)", RedactURL(url).c_str(),
              response ? (response->IsFinished() ? response->GetError().c_str() : "no answer in time") : "not sent");
        return false;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    response->GetData(data, size);

    const std::filesystem::path folder = LocalAppDataPath(kAvatarFolder);
    // Two downloads may create the folder at once: create_directories then reports false to the
    // one that finds it made, so what counts is whether the folder is there afterwards.
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    {
        Print(PRINT_WARNING, "Cannot create the avatar folder %s", folder.string().c_str());
        return false;
    }
    if (forRemoteUser)
    {
        const std::string name = Avatar::GetAvatarFileName(url, version);
        if (!WriteWholeFile(folder / name, data, size))
        {
            Print(PRINT_WARNING, "Cannot write the avatar file %s", name.c_str());
            return false;
        }
        // No load is queued for a remote user. A later Update with changed state finds the file on
        // disk and calls AddModel, on its own thread.
        return true;
    }
    if (!WriteWholeFile(folder / "avatar.glb", data, size))
    {
        Print(PRINT_WARNING, "Cannot write the avatar file avatar.glb");
        return false;
    }
    // A new address starts at version 0, while the same address counts up. The remainder keeps the
    // number within the unsigned char that GetAvatarFileName takes: 255 goes to 0.
    int newVersion = 0;
    if (ConfigManager::GetStringVariable("avatarGlbURL") == url)
        newVersion = (ConfigManager::GetIntVariable("avatarGlbVersion") + 1) % 256;
    else
    {
        ConfigManager::SetStringVariable("avatarGlbURL", url);
        ConfigManager::SaveConfig();
    }
    ConfigManager::SetIntVariable("avatarGlbVersion", newVersion);
    ConfigManager::SaveConfig();
    AddModel(userIndex, "");
    return true;
}

void AvatarManager::Update(float dt)
{
    // Completions come first, so the slot bits they clear and the keys they set already count in
    // the scan further down in the same frame.
    m_taskManager->Update();
    for (auto& [user, timer] : m_blinkTimers)
    {
        // A timer runs just below 0 before it is drawn anew, so the blink plays to its end. Only
        // timers already in the map advance; the constructor makes the one for -1.
        if (timer >= 0.0f)
            timer -= dt;
        else
            timer = NewBlinkTimer();
    }

    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    if (!client || !state)
        return;
    const int id = client->GetUserId();
    bool replaying = false;
    if (NarrationPlayer* player = m_core->GetNarrationPlayer())
        replaying = player->GetState() == 2 || player->GetState() == 3;
    if ((id < 1 && !replaying) || !state->m_changed)
        return;

    const uint32_t slots = client->GetClientSlots();
    std::vector<std::string> urls(32);
    std::vector<std::string> stored;
    state->GetItemFile().ReadState(StateSync::Item::UserAvatarURLs, stored);
    if (!stored.empty())
        urls = stored;
    // The stored list may have any length; this pads or cuts it to the 32 slots the loop indexes.
    urls.resize(32);
    // The loop below passes over empty addresses and so would never drop a key. Slot 0 is cleared
    // here when its address is gone.
    if (urls[0].empty() && !m_userModels[0].empty())
        m_userModels[0].clear();

    for (int i = 0; i < 32; ++i)
    {
        const uint32_t bit = 1u << i;
        // Passes over the user's own slot, slots without an address, slots no client holds (slot 0
        // is exempt from that test) and slots with a download or load still running.
        if ((id > 0 && i == id) || urls[size_t(i)].empty() || (i > 0 && !(slots & bit)) ||
            (m_downloadingSlots & bit) || (m_loadingSlots & bit))
            continue;
        const std::string url = urls[size_t(i)];
        const uint8_t version = state->GetBlockValue<uint8_t>(StateSync::StateBlock::kUserAvatarVersions + size_t(i));
        // Example: ".../alice.glb" at version 3 gives "alice.3.glb". If the file is missing it is
        // downloaded; once there, it is loaded; once in m_models, any other slot with that name
        // just takes the key. A new version changes the name, so the steps start over.
        const std::string name = Avatar::GetAvatarFileName(url, version);
        std::error_code ec;
        if (!std::filesystem::exists(LocalAppDataPath(std::string(kAvatarFolder) + "/" + name), ec))
        {
            m_downloadingSlots |= bit;
            m_taskManager->AddTask(new Task([this, url, version, i](std::function<void()>& callback) {
                DownloadAvatar(url, version, i, true);
                // The bit is cleared whether or not the download worked, so a failed one is tried
                // again when the state next changes. Setting and clearing both happen within
                // Update, never in the task body, so the mask needs no lock.
                callback = [this, i]() { m_downloadingSlots &= ~(1u << i); };
            }));
        }
        else if (m_userModels[size_t(i)] == name)
        {
        }
        else if (m_models.count(name))
            m_userModels[size_t(i)] = name;
        else
        {
            // Must be set before AddModel, which clears it again if it refuses the name.
            m_loadingSlots |= bit;
            AddModel(i, name);
        }
    }
}

bool AvatarManager::HasUserAvatar(int userIndex) const
{
    if (userIndex < 0)
        return m_models.count(kLocalKey) != 0;
    if (userIndex >= 32)
        return false;
    // A slot's key is set only once its model is in m_models, so a download or first load in
    // progress still gives false.
    return !m_userModels[size_t(userIndex)].empty();
}

std::string AvatarManager::GetUserModel(int slot) const
{
    return slot >= 0 && slot < 32 ? m_userModels[size_t(slot)] : std::string();
}

std::vector<uint32_t> AvatarManager::GetBufferObjects(const std::string& key) const
{
    std::vector<uint32_t> out;
    if (auto it = m_bufferObjects.find(key); it != m_bufferObjects.end())
    {
        // The inner map is ordered, so the buffers come out by view index. An unknown key gives an
        // empty list.
        for (const auto& [view, buffer] : it->second)
            out.push_back(buffer);
    }
    return out;
}

void AvatarManager::WaitForTasks()
{
    m_taskManager->WaitForAll();
}

bool AvatarManager::GetBlinkTimer(int userIndex, float& timer) const
{
    auto it = m_blinkTimers.find(userIndex);
    if (it == m_blinkTimers.end())
        return false;
    // Written only when the user has a timer; otherwise the caller's value is left as it was.
    timer = it->second;
    return true;
}
