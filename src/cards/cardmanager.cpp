/*
 * Keeps saved scene states in a key-value store and brings them back on screen. A save travels
 * from the caller to a pool task, which encodes the picture, writes the record through Store, and
 * leaves a callback to report success. A restore travels from RestoreState through a main-thread
 * job into RunRestore or RunRestoreWithAttached, which open the projects through the menus and
 * then place the viewer. Two shared objects tie this to the manager's lifetime: m_pending makes
 * the destructor wait for unfinished saves, and weak references to m_self turn late jobs and
 * callbacks into no-ops.
 */
#include "cards/cardmanager.h"

#include <boost/filesystem/path.hpp>

#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <glm/gtc/quaternion.hpp>
#include <json/json.h>
#include <leveldb/db.h>

#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "keyframes/keyframemanager.h"
#include "menustates/mainmenustate.h"
#include "menustates/openprojectmenustate.h"
#include "menustates/rootmenustate.h"
#include "misc/base64.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbassert.h"
#include "projectfileio/projectpath.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace fs = boost::filesystem;

namespace
{
// Part of every stored key: with another separator, the cards already in the store would no longer
// be found by GetCard or GetProjectCards.
const char* const kSeparator = "::";
// The longest folder name made from a project name (file systems allow 255 bytes).
constexpr size_t kMaxFolderName = 200;

// The project name goes in unchecked and may itself hold colons. The key can still be split in one
// way because SaveCardToDB refuses ids with a colon. Project "Heart" and id "ab12" give
// "Heart::ab12".
std::string Key(const std::string& projectName, const std::string& cardId)
{
    return projectName + kSeparator + cardId;
}

// The binary form of a card as bytes.
std::string Encode(const CardRecord& card)
{
    // The record is serialised into a growing memory file, and the result is copied out before the
    // handle goes out of scope. SaveCardToFile writes these same bytes, so a store value and a
    // card file share one format.
    SB::FileHandle file(new SB::MemoryFileAppenable(), fs::path());
    SB::Write(file, card);
    return std::string(file.GetPointerConst(), file.GetSize());
}

// Counterpart of Encode. The memory file reads straight from the caller's buffer, so bytes has to
// stay alive and unchanged until the read is over; the const_cast only satisfies the constructor,
// as nothing is written here.
CardRecord Decode(const std::string& bytes)
{
    CardRecord card;
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), fs::path());
    SB::Read(file, card);
    return card;
}

std::string Base64(const std::vector<uint8_t>& bytes)
{
    // An empty vector may have a null data pointer, so it is answered here without calling the
    // encoder. The card's image field then simply stays empty.
    if (bytes.empty())
        return std::string();
    return Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The JSON text of a project's render settings (styled, as the JSON library streams it).
std::string RenderSettingsText(VoxelProject* project)
{
    // No project or no render schemes gives an empty text, which ApplyRenderSettings takes as
    // "leave the settings alone" when the card is restored.
    if (!project || !project->GetRenderSchemes())
        return std::string();
    std::ostringstream text;
    text << project->GetRenderSchemes()->Serialize();
    return text.str();
}

// The rotation part of a transformation as a quaternion.
glm::quat RotationOf(const ITransformation& t)
{
    return glm::quat_cast(glm::mat3(t.GetRotation()));
}

// Applies a card's render settings text to a project and shares them.
void ApplyRenderSettings(VoxelProject* project, const std::string& text)
{
    if (text.empty() || !project || !project->GetRenderSchemes())
        return;
    project->GetRenderSchemes()->Deserialize(Json::Value(text));
    project->ShareProjectSettings();
}

// Whether the manager may act on this core's scene: the menus and the library exist.
int ClientState(Core* core)
{
    // A missing client counts as state 0, the value RestoreState takes to mean that there is no
    // session to announce a card to.
    const MultiplayerClient* client = core->GetMultiplayerClient();
    return client ? client->GetState() : 0;
}

bool NarrationPlaying(Core* core)
{
    const NarrationPlayer* player = core->GetNarrationPlayer();
    return player && player->GetState() == NarrationPlayer::STATE_PLAYING;
}

// A narration that restores its recorded scene waited for this project: the scene's shared state
// is applied to it now (the world state's changed flag, which the application's update keeps
// while it applies), and the restore is over.
void FinishNarrationRestore(Core* core)
{
    NarrationPlayer* player = core->GetNarrationPlayer();
    if (!player || !player->GetIsRestoringState())
        return;
    // The changed flag is raised before the restoring flag is dropped, so the recorded scene is
    // already marked for applying when the narration stops waiting.
    if (StateSync::WorldState* world = core->GetWorldState())
        world->m_changed = true;
    player->SetIsRestoringState(false);
}

// Both names come back empty without a world state. RunRestore relies on that: an empty session
// name is never adopted by a project.
void SessionNames(Core* core, std::string& opened, std::string& attached)
{
    const StateSync::WorldState* world = core->GetWorldState();
    opened = world ? world->GetOpenedProject() : std::string();
    attached = world ? world->GetAttachedProject() : std::string();
}

// The browsing stack: every menu closed, then the root state and the main menu.
void ResetMenus(Core* core)
{
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
    {
        // Closing the menus also closes the open projects, so whatever can refuse a restore
        // cheaply is checked before this. The two states pushed afterwards are the first two
        // levels of the stack, which makes the state pushed by OpenMain the third level it tests
        // for.
        menus->CloseAll();
        menus->PushState<RootMenuState>();
        menus->PushState<MainMenuState>();
    }
}
} // namespace

CardManager::CardManager(Core* core)
    : m_core(core), m_self(std::make_shared<CardManager*>(this)), m_pending(std::make_shared<PendingSaves>())
{
}

// Opens the database on the first call and hands out the same pointer afterwards. The mutex
// matters because the frame-loop thread and a save task on the pool can both arrive here first,
// and LevelDB allows a database to be opened only once at a time.
leveldb::DB* CardManager::Store()
{
    std::lock_guard<std::mutex> lock(m_openMutex);
    if (m_openTried)
        return m_db.get();
    // Set before the attempt, so a failed open is remembered too: later calls return null at once,
    // and the log line and the notification appear a single time per manager.
    m_openTried = true;
    const fs::path directory = SB::FileSystem::GetAbsolutePath("cards", SB::Location::LocalAppData);
    // The store creates its own folder; the product's folder above it may not exist yet.
    boost::system::error_code error;
    // LevelDB creates only the last folder of its path. An error here is not reported separately,
    // because the open below then fails and logs the reason.
    boost::filesystem::create_directories(directory.parent_path(), error);
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, directory.string(), &db);
    if (status.ok())
    {
        m_db.reset(db);
        return m_db.get();
    }
    Print(PRINT_ERROR, "The card store %s cannot be opened: %s", directory.string().c_str(),
          status.ToString().c_str());
    if (ConfigManager::GetBoolVariable("childWindow"))
        NotificationMessage("%s", "Voxaria can't seem to access your cards. Card features will be disabled "
                                  "for now, and pictures taken in Voxaria will just be saved in your user "
                                  "pictures directory.");
    return nullptr;
}

CardManager::~CardManager()
{
    // Queued tasks use a plain pointer to this manager and its database. Waiting in the
    // destructor's body, before any member is destroyed, keeps both valid until the last task has
    // let go.
    WaitForSaves();
}

// ---- the store ----------------------------------------------------------------------------

bool CardManager::SaveCardToDB(const std::string& projectName, const std::string& cardId, const CardRecord& card)
{
    leveldb::DB* db = Store();
    if (!db)
        return false;
    // A colon in the id would make keys ambiguous: project "A" with id "B::c" and project "A::B"
    // with id "c" would both be stored as "A::B::c".
    if (cardId.empty() || cardId.find(':') != std::string::npos)
    {
        Print(PRINT_ERROR, "The card \"%s\" of \"%s\" is not stored: a card id is not empty and holds no ':'",
              cardId.c_str(), projectName.c_str());
        return false;
    }
    // With default write options LevelDB does not wait for the disk. A stored card survives a
    // crash of the process, but the latest writes can be lost if the whole machine goes down.
    const leveldb::Status status = db->Put(leveldb::WriteOptions(), Key(projectName, cardId), Encode(card));
    if (!status.ok())
        Print(PRINT_ERROR, "The card \"%s\" of \"%s\" is not stored: %s", cardId.c_str(), projectName.c_str(),
              status.ToString().c_str());
    return status.ok();
}

// A missing store, an unknown key and a read error all give the same default card, so the caller
// cannot tell them apart from the result.
CardRecord CardManager::GetCard(const std::string& projectName, const std::string& cardId)
{
    leveldb::DB* db = Store();
    if (!db)
        return CardRecord();
    std::string value;
    if (!db->Get(leveldb::ReadOptions(), Key(projectName, cardId), &value).ok())
        return CardRecord();
    return Decode(value);
}

// LevelDB keeps its keys sorted by bytes, so a project's cards form one run: the iterator jumps to
// the first key with the prefix and stops at the first key without it. The iterator is a local
// object because it has to be destroyed before the database.
ProjectCards CardManager::GetProjectCards(const std::string& projectName)
{
    ProjectCards cards;
    leveldb::DB* db = Store();
    if (!db)
        return cards;
    const std::string prefix = projectName + kSeparator;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
    {
        // Keys of project "A::B" also begin with "A::". For the key "A::B::c" the remainder is
        // "B::c", whose colon gives it away, and it is skipped. The scan goes on rather than
        // stopping, since cards of this project can follow.
        std::string id(it->key().data() + prefix.size(), it->key().size() - prefix.size());
        // The key of a longer project name that begins with this one and "::".
        if (id.empty() || id.find(':') != std::string::npos)
            continue;
        cards[id] = Decode(it->value().ToString());
    }
    return cards;
}

bool CardManager::DeleteCard(const std::string& projectName, const std::string& cardId)
{
    leveldb::DB* db = Store();
    if (!db)
        return false;
    const leveldb::Status status = db->Delete(leveldb::WriteOptions(), Key(projectName, cardId));
    if (!status.ok())
        Print(PRINT_ERROR, "The card \"%s\" of \"%s\" is not deleted: %s", cardId.c_str(), projectName.c_str(),
              status.ToString().c_str());
    return status.ok();
}

bool CardManager::SaveCardToFile(const CardRecord& card, const fs::path& path)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_ERROR, "The card file %s cannot be opened for writing", path.string().c_str());
        return false;
    }
    const std::string bytes = Encode(card);
    const bool written = file.Write(bytes.data(), bytes.size());
    file.Flush();
    if (!written)
        Print(PRINT_ERROR, "The card file %s was not written whole", path.string().c_str());
    return written;
}

// Reads a record written by SaveCardToFile. A file that cannot be opened gives a default card, so
// callers that need to know the difference have to look at the card's contents.
CardRecord CardManager::GetSupplementalCard(const fs::path& path)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_ERROR, "The card file %s cannot be opened", path.string().c_str());
        return CardRecord();
    }
    CardRecord card;
    SB::Read(file, card);
    return card;
}

// ---- new cards ----------------------------------------------------------------------------

CardRecord CardManager::CreateCard()
{
    CardRecord card;
    if (!m_core)
        return card;
    BaseProject* project = m_core->GetProject();
    if (!project)
    {
        Print(PRINT_WARNING, "CreateCard: no project is open; the card is a default card");
        return card;
    }
    if (const SB::VRWorldTransform* world = m_core->GetVRWorldTransform())
    {
        card.m_user_position = world->GetWorldHeadPosition();
        card.m_user_rotation = glm::quat_cast(glm::mat3(world->GetWorldEyeMatrix()));
    }
    // Set for every card of an open project, even when the world or the transformation was missing
    // and the pose fields kept their defaults. On restore this flag decides between the full pose
    // path and just showing the first frame.
    card.m_hasPose = true;
    if (const ITransformation* t = project->GetTransformation())
    {
        card.m_scene_position = t->GetPosition();
        card.m_scene_rotation = RotationOf(*t);
        card.m_scene_scale = glm::vec3(t->GetScale());
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char title[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions: March has tm_mon 2 and
    // is written "03". The fixed widths give fourteen digits, so titles sort by time as plain
    // text.
    std::snprintf(title, sizeof(title), "%04u%02u%02u%02u%02u%02u", unsigned(local.tm_year + 1900),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
                  unsigned(local.tm_min), unsigned(local.tm_sec));
    card.m_title = title;
    card.m_description = "No Description";
    card.m_projectName = project->GetProjectName();
    // Frame and render settings exist only for voxel projects. For another kind of project the
    // card keeps the default frame and an empty settings text.
    if (auto* voxels = dynamic_cast<VoxelProject*>(project))
    {
        card.m_currentFrame = voxels->GetCurrentFrameId();
        card.m_shaderSettings = RenderSettingsText(voxels);
    }
    if (VoxelProject* attached = m_core->GetAttachedProject())
    {
        card.m_has_2 = true;
        if (const ITransformation* t = attached->GetTransformation())
        {
            card.m_position_2 = t->GetPosition();
            card.m_rotation_2 = RotationOf(*t);
            card.m_scale_2 = glm::vec3(t->GetScale());
        }
        card.m_projectName_2 = attached->GetProjectName();
        card.m_shaderSettings_2 = RenderSettingsText(attached);
    }
    return card;
}

// Turns a free-form project name into a single path component, so the picture lands exactly one
// folder below the pictures folder. "a/b:c" becomes "a_b_c". Different names can map to the same
// folder, which only mixes their pictures, as the store uses the unchanged name.
fs::path CardManager::PictureFileName(const std::string& projectName)
{
    std::string folder;
    for (char c : projectName.substr(0, kMaxFolderName))
    {
        // Compared as unsigned: where char is signed, the bytes of non-ASCII letters are negative
        // and would count as control characters. This way UTF-8 names keep their letters.
        const auto u = static_cast<unsigned char>(c);
        folder.push_back(u < 0x20 || c == '/' || c == '\\' || c == ':' || u == 0x7F ? '_' : c);
    }
    // "." and ".." hold no forbidden character but mean the current and the parent folder, and an
    // empty component would vanish from the path. All three become "_".
    if (folder.empty() || folder == "." || folder == "..")
        folder.assign(1, '_');
    return fs::path(folder) / (SB::FileSystem::GenDateTimeSecStr() + ".png");
}

std::string CardManager::NewCardId()
{
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 16 are filled. Any other failure gives an empty id, which RunSave takes as
    // a reason not to store the card.
    while (got < sizeof(bytes))
    {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            Print(PRINT_ERROR, "getrandom failed: %s; no card id", std::strerror(errno));
            return std::string();
        }
        got += size_t(n);
    }
    // The high half of byte 6 becomes 4 (the version) and the top two bits of byte 8 become binary
    // 10 (the variant); the other 122 bits stay random. For example 0xA7 turns into 0x47 in byte
    // 6, and 0xF3 into 0xB3 in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char* const digits = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes)
    {
        id.push_back(digits[b >> 4]);
        id.push_back(digits[b & 0x0F]);
    }
    return id;
}

// Runs on a pool thread, on the task's own copies of card and picture. The picture file is started
// first and does not depend on the store, so the user gets it even when the card cannot be stored.
// A card without a usable picture is still stored, with a warning.
bool CardManager::RunSave(CardRecord& card, const Raster& picture)
{
    const bool image = picture.Valid() && picture.GetSize().z == 1;
    if (image)
    {
        SaveImageAsync(picture, PictureFileName(card.m_projectName).string(), SB::Location::UserPictures, true);
        card.m_imageDataFull = Base64(SavePNG(picture));
        const glm::ivec3 size = picture.GetSize();
        // Integer division: 1920 by 1080 gives a 240 by 135 thumbnail. A picture less than 8
        // pixels wide or high would give a side of 0, so its card gets the full picture but no
        // thumbnail.
        const glm::ivec2 small(size.x / 8, size.y / 8);
        if (small.x > 0 && small.y > 0)
            card.m_imageDataThumbnail = Base64(SavePNG(ConvertRasterToImage(picture, small)));
    }
    else
        Print(PRINT_WARNING, "SaveCard: the card of \"%s\" has no picture (%s)", card.m_projectName.c_str(),
              picture.Valid() ? "not a 2-D image" : "none was given");
    const std::string id = NewCardId();
    if (id.empty())
        return false;
    return SaveCardToDB(card.m_projectName, id, card);
}

// Saves in flight: the manager's destructor waits until none is left, so a task never writes
// through a store that is gone. A token is held by each queued task and released when its work
// ends (or when the pool drops the task unrun).
struct CardManager::PendingSaves
{
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

namespace
{
// Counts one save for as long as it exists. It shares ownership of the counter, so releasing the
// token stays valid even if the manager is destroyed the moment the count reaches zero. It cannot
// be copied, since a copy would lower the count twice.
struct SaveToken
{
    explicit SaveToken(std::shared_ptr<CardManager::PendingSaves> pending) : m_pending(std::move(pending))
    {
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        ++m_pending->count;
    }
    ~SaveToken()
    {
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        --m_pending->count;
        m_pending->done.notify_all();
    }
    SaveToken(const SaveToken&) = delete;
    SaveToken& operator=(const SaveToken&) = delete;
    std::shared_ptr<CardManager::PendingSaves> m_pending;
};
} // namespace

// Returns at once when nothing is pending. The count falls when the pool finishes or drops a task,
// not when the completion callback runs, so the main thread can wait here without
// TaskManager::Update being called.
void CardManager::WaitForSaves()
{
    std::unique_lock<std::mutex> lock(m_pending->mutex);
    m_pending->done.wait(lock, [this] { return m_pending->count == 0; });
}

void CardManager::SaveCard(CardRecord card, const Raster& picture)
{
    // Two references with different jobs: the plain pointer serves the pool work, during which the
    // token keeps the manager alive, and the weak one serves the later callback, when the manager
    // may be gone.
    std::weak_ptr<CardManager*> self = m_self;
    CardManager* manager = this;
    // Taken before the task is queued, so a manager destroyed right after this call already waits
    // for the save. The shared pointer lets the task's function be copied while the save is still
    // counted once.
    auto token = std::make_shared<SaveToken>(m_pending);
    // The task owns a copy of the voxels: the caller may reuse its raster at once.
    Raster copy;
    // A raster without data, or one whose copy does not come out at the same size, leaves the copy
    // empty. RunSave then stores the card without a picture instead of failing.
    if (picture.Valid() && picture.GetData())
    {
        copy = Raster::ConstructEmpty(picture);
        if (copy.Valid() && copy.GetDataSize() == picture.GetDataSize())
            std::memcpy(copy.GetData(), picture.GetData(), picture.GetDataSize());
        else
            copy = Raster();
    }
    auto* task = new Task(
        [manager, self, token, card = std::move(card), picture = copy](std::function<void()>& callback) mutable
        {
            const bool stored = manager->RunSave(card, picture);
            // Released by hand, because the task object may live on after its work. Everything
            // from here on may use only self and stored, not manager.
            token.reset(); // the manager may go from here on
            // On the main thread, only while the manager lives; only for a stored card.
            callback = [self, stored]
            {
                std::shared_ptr<CardManager*> alive = self.lock();
                if (alive && stored && (*alive)->m_cardSavedCallback)
                    (*alive)->m_cardSavedCallback();
            };
        });
    TaskManager::GetInstance()->AddPriorityTask(task);
}

// ---- restoring ----------------------------------------------------------------------------

void CardManager::SetIsRestoringSharedCard(bool value)
{
    m_isRestoringSharedCard = value;
    // The held card is dropped for either value, so passing true does not keep a card. That is why
    // RestoreState sets the two members directly when it has one to hold.
    m_sharedCard = CardRecord();
}

void CardManager::RestoreState(CardRecord card, bool restoringSharedCard, bool adoptSessionNames)
{
    if (!m_core)
        return;
    const int clientState = ClientState(m_core);
    std::string sessionName, sessionAttachedName;
    SessionNames(m_core, sessionName, sessionAttachedName);
    // A card of another project in a session is announced first; a connected session restores
    // it when it opens that project (the opening calls again with restoringSharedCard).
    if (!adoptSessionNames && clientState != 0 && !NarrationPlaying(m_core) &&
        (card.m_projectName != sessionName || card.m_projectName_2 != sessionAttachedName))
    {
        m_isRestoringSharedCard = true;
        m_sharedCard = card;
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        {
            client->UpdateOpenedProject(card.m_projectName);
            // A single line feed is sent in place of an empty name when the card has no attached
            // project. RunRestoreWithAttached uses the same convention.
            client->UpdateAttachedProject(card.m_projectName_2.empty() ? std::string("\n") : card.m_projectName_2);
        }
        // Only a connected client stops here, with the card held as pending. In the other non-zero
        // states, or when the card is already the shared one, the restore is queued right away and
        // RunRestore clears the pending card.
        if (clientState == MultiplayerClient::STATE_CONNECTED && !restoringSharedCard)
            return;
    }
    std::weak_ptr<CardManager*> self = m_self;
    TaskManager::GetInstance()->AddMainThreadJob(
        [self, card = std::move(card), restoringSharedCard, adoptSessionNames]
        {
            if (std::shared_ptr<CardManager*> manager = self.lock())
                (*manager)->RunRestore(card, restoringSharedCard, adoptSessionNames);
        });
}

// Unlike the other form, this one announces nothing yet: the session hears of the projects inside
// the job, in RunRestoreWithAttached. The attached project comes from the argument, not from the
// card.
void CardManager::RestoreState(CardRecord card, std::string attachedProjectName)
{
    if (!m_core)
        return;
    std::weak_ptr<CardManager*> self = m_self;
    TaskManager::GetInstance()->AddMainThreadJob(
        [self, card = std::move(card), attachedProjectName = std::move(attachedProjectName)]
        {
            if (std::shared_ptr<CardManager*> manager = self.lock())
                (*manager)->RunRestoreWithAttached(card, attachedProjectName);
        });
}

namespace
{
// Whether the card's project is in the library but its file is not a project any more: such a
// restore is refused before the menus close, because closing them closes the open projects.
bool ProjectFileGone(const VolumeLibrary* library, const std::string& name)
{
    // A missing library or an unknown name is not reported here. The callers find it themselves
    // after resetting the menus and log their own warning.
    if (!library || !library->HasEntry(name))
        return false;
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    if (ProjectIO::IsAProjectFile(entry.path))
        return false;
    Print(PRINT_ERROR, "Card not restored: the project \"%s\" (%s) did not open", name.c_str(), entry.path.c_str());
    return true;
}

// Opens the library entry as the bound project through the project-opening menu: pushed as the
// third state of the stack (root, main menu, project opening), that menu binds an empty project.
// Null (logged) when the menus did not reach that depth or the file did not open.
VoxelProject* OpenMain(Core* core, const VolumeLibrary::LibraryEntry& entry, const std::string& name, bool share)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    if (!menus)
        return nullptr;
    menus->PushState<OpenProjectMenuState>();
    // The project is fetched only after the push, because it is the pushed menu that binds the
    // empty project to load into. If the stack has another depth, the core's project could be a
    // different one, so it is not touched.
    VoxelProject* main = menus->IsThirdLevel() ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!main)
    {
        Print(PRINT_ERROR, "Card not restored: the menus did not reach the project \"%s\"", name.c_str());
        return nullptr;
    }
    if (!main->OpenProjectFile(entry.path.c_str(), false, share))
    {
        Print(PRINT_ERROR, "Card not restored: the project \"%s\" (%s) did not open", name.c_str(),
              entry.path.c_str());
        return nullptr;
    }
    return main;
}

// Opens the library entry as the attached project; null (logged) when it did not open.
VoxelProject* OpenAttached(Core* core, const VolumeLibrary::LibraryEntry& entry, const std::string& name)
{
    auto* attached = new VoxelProject(core, true);
    attached->Init();
    attached->SetIsCurrent(false);
    attached->SetIsBound(true);
    // The project is handed to the core before its file is loaded. A failed load therefore has to
    // set the core back to no attached project, and the pointer is not used after that.
    core->SetAttachedProject(attached);
    attached->ResetFrameHz();
    if (!attached->OpenProjectFile(entry.path.c_str(), true, true))
    {
        Print(PRINT_ERROR, "The attached project \"%s\" (%s) did not open", name.c_str(), entry.path.c_str());
        core->SetAttachedProject(nullptr);
        return nullptr;
    }
    return attached;
}
} // namespace

// Works in two steps, turn and then move. Only the heading is taken over by the world, so the
// floor stays level; up and down tilt reaches just the camera, which gets the full direction.
void CardManager::ApplyViewerPose(const CardRecord& card, SB::VRWorldTransform* world, SB::Camera* camera)
{
    const glm::mat3 m = glm::mat3_cast(card.m_user_rotation);
    if (world)
    {
        // Turn the world about z so that the user looks in the card's horizontal direction,
        // then move it so that the head stands where the card's did.
        const glm::vec4 f = world->GetWorldEyeMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        // The horizontal headings of now and of the card. A view looks along its negative z axis,
        // and m[2] is the z column of the card's rotation, hence the minus signs. Looking along +x
        // now (0) with a card looking along +y (pi/2) adds pi/2 to the world's angle.
        const float a1 = std::atan2(f.y, f.x);
        const float a2 = std::atan2(-m[2][1], -m[2][0]);
        world->SetRotation(world->GetRotationAngle() + (a2 - a1));
        // Read only after the turn, because turning the world also shifts the head's position.
        // With the head at (1, 0, 2) and the card at (3, 2, 2), the translation grows by (2, 2,
        // 0).
        const glm::vec3 h = world->GetWorldHeadPosition();
        const glm::vec3 target = world->GetTranslation() + (card.m_user_position - h);
        world->SetTranslation(target);
        world->StartTranslationTransition(target);
    }
    if (camera)
        camera->SetDirection(-m[2]);
}

namespace
{
// An entry of a placeholder project ("empty.vxg" or "empty2.vxg", stem given).
bool IsPlaceholderEntry(const VolumeLibrary::LibraryEntry& entry, const char* stem)
{
    // Only the file name without folder and extension is compared, so the library entry may have
    // any name.
    return boost::filesystem::path(entry.path).stem() == stem;
}
} // namespace

void CardManager::RunRestore(const CardRecord& card, bool restoringSharedCard, bool adoptSessionNames)
{
    Core* core = m_core;
    VolumeLibrary* library = core->GetVolumeLibrary();
    std::string sessionName, sessionAttachedName;
    // Read again when the job runs, not carried over from RestoreState, so the names are those the
    // session has at this update.
    SessionNames(core, sessionName, sessionAttachedName);
    const int clientState = ClientState(core);

    // Whatever happens below, the pending shared card has had its turn.
    struct ClearShared
    {
        CardManager* manager;
        ~ClearShared() { manager->SetIsRestoringSharedCard(false); }
    } clearShared{this};

    if (ProjectFileGone(library, card.m_projectName))
        return;
    ResetMenus(core);
    if (!library || !library->HasEntry(card.m_projectName))
    {
        Print(PRINT_WARNING, "Card not restored: the project \"%s\" is not in the volume library",
              card.m_projectName.c_str());
        return;
    }
    // A copy, not a reference into the library: the entry may be deleted a few lines below, and
    // its data type is still needed for the callback after that.
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(card.m_projectName);
    VoxelProject* main = OpenMain(core, entry, card.m_projectName, restoringSharedCard);
    if (!main)
        return;
    // A name the session gives goes on the project. A placeholder standing in for the session's
    // project leaves the library then: it is nothing the user could open again. (Only the
    // placeholders' entries go: a real project opened under a session's name keeps its entry.)
    const bool adoptName = adoptSessionNames && !sessionName.empty() && entry.name != sessionName;
    if (adoptName && IsPlaceholderEntry(entry, "empty"))
        library->DeleteEntry(entry.name);
    if (m_refreshProjectInfoCallback)
        m_refreshProjectInfoCallback(entry.dataType);

    // The attached project is optional. If its entry is missing, its file is no project or it does
    // not open, the restore goes on with the main project alone.
    if (card.m_has_2 && library->HasEntry(card.m_projectName_2))
    {
        const VolumeLibrary::LibraryEntry attachedEntry = library->GetEntry(card.m_projectName_2);
        if (ProjectIO::IsAProjectFile(attachedEntry.path))
        {
            if (VoxelProject* attached = OpenAttached(core, attachedEntry, card.m_projectName_2))
            {
                // If the card names "empty2" and the session's attached project is "Lung", the
                // opened project is called "Lung". The library entry is then removed only if its
                // file is the placeholder; otherwise it keeps its own name.
                const bool adoptAttached = adoptSessionNames && !sessionAttachedName.empty() &&
                                           card.m_projectName_2 != sessionAttachedName;
                attached->SetProjectName(adoptAttached ? sessionAttachedName : card.m_projectName_2);
                if (adoptAttached && IsPlaceholderEntry(attachedEntry, "empty2"))
                    library->DeleteEntry(attachedEntry.name);
                ApplyRenderSettings(attached, card.m_shaderSettings_2);
                if (card.m_hasPose)
                {
                    // The card's placement is stored as the project's defaults before
                    // ResetPositionInRoom is called, so the reset comes after the new values are
                    // in place.
                    attached->SetProjectDefaultScale(card.m_scale_2);
                    attached->SetProjectDefaultRotation(card.m_rotation_2);
                    attached->SetProjectDefaultPosition(card.m_position_2);
                }
                // In a connected session the placement in the room is left as it is, unless this
                // is the shared card. The same condition guards the main project below.
                if (clientState != MultiplayerClient::STATE_CONNECTED || restoringSharedCard)
                    attached->ResetPositionInRoom();
                attached->LoadFirstFrame();
                attached->FadeBoundingBox();
            }
        }
    }

    if (MenuStateMachine* menus = core->GetMenuStateMachine())
        menus->SetWristMenuMode(main->GetChannelCount());
    // Cards without a pose only show the project's first frame: the viewer, the main project's
    // render settings and its default placement stay untouched. The narration has to be released
    // here too, as this path returns early.
    if (!card.m_hasPose)
    {
        main->SetProjectName(adoptName ? sessionName : card.m_projectName);
        main->LoadFirstFrame();
        main->FadeBoundingBox();
        FinishNarrationRestore(core);
        return;
    }
    main->SetProjectName(card.m_projectName);
    main->LoadFrame(card.m_currentFrame, true);
    ApplyRenderSettings(main, card.m_shaderSettings);
    ApplyViewerPose(card, core->GetVRWorldTransform(), core->GetCamera());
    main->LoadFrame(card.m_currentFrame, true);
    main->FadeBoundingBox();
    main->SetProjectDefaultPosition(card.m_scene_position);
    main->SetProjectDefaultRotation(card.m_scene_rotation);
    main->SetProjectDefaultScale(card.m_scene_scale);
    // The frustum gets the viewer's position and rotation separately; the matrix is built from the
    // rotation alone and has no translation.
    main->SetFrustum(card.m_user_position, glm::mat4(glm::mat3_cast(card.m_user_rotation)));
    if (clientState != MultiplayerClient::STATE_CONNECTED || restoringSharedCard)
        main->ResetPositionInRoom();
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
        keyFrames->SetPlayIntroSequence(false);
    FinishNarrationRestore(core);
}

// Differs from RunRestore in three ways: the opened project is shared and reset into the room
// whatever the session's state, the session's names are not adopted, and the card's own
// attached-project fields are ignored.
void CardManager::RunRestoreWithAttached(const CardRecord& card, const std::string& attachedProjectName)
{
    Core* core = m_core;
    VolumeLibrary* library = core->GetVolumeLibrary();
    MultiplayerClient* client = core->GetMultiplayerClient();
    // The announcement comes before the checks below, so the session is told of the projects even
    // when the restore is then refused.
    if (client && client->IsActiveState())
    {
        client->UpdateOpenedProject(card.m_projectName);
        client->UpdateAttachedProject(attachedProjectName.empty() ? std::string("\n") : attachedProjectName);
    }
    if (ProjectFileGone(library, card.m_projectName))
        return;
    ResetMenus(core);
    // The early exits keep a pending shared card.
    if (!library || !library->HasEntry(card.m_projectName))
    {
        Print(PRINT_WARNING, "Card not restored: the project \"%s\" is not in the volume library",
              card.m_projectName.c_str());
        return;
    }
    VoxelProject* main = OpenMain(core, library->GetEntry(card.m_projectName), card.m_projectName, true);
    if (!main)
        return;
    if (m_refreshProjectInfoCallback)
        m_refreshProjectInfoCallback(library->GetEntry(card.m_projectName).dataType);
    // The card holds no placement for this project, so it is put into the room with its own
    // defaults and shows its first frame. A failure to open is logged by OpenAttached and does not
    // stop the main project.
    if (!attachedProjectName.empty() && library->HasEntry(attachedProjectName))
    {
        if (VoxelProject* attached = OpenAttached(core, library->GetEntry(attachedProjectName), attachedProjectName))
        {
            attached->ResetPositionInRoom();
            attached->LoadFirstFrame();
            attached->FadeBoundingBox();
        }
    }
    main->SetProjectName(card.m_projectName);
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
        menus->SetWristMenuMode(main->GetChannelCount());
    if (!card.m_hasPose)
    {
        main->LoadFirstFrame();
        main->FadeBoundingBox();
    }
    else
    {
        main->LoadFrame(card.m_currentFrame, true);
        ApplyRenderSettings(main, card.m_shaderSettings);
        ApplyViewerPose(card, core->GetVRWorldTransform(), core->GetCamera());
        main->LoadFrame(card.m_currentFrame, true);
        main->FadeBoundingBox();
        main->SetProjectDefaultPosition(card.m_scene_position);
        main->SetProjectDefaultRotation(card.m_scene_rotation);
        main->SetProjectDefaultScale(card.m_scene_scale);
        main->SetFrustum(card.m_user_position, glm::mat4(glm::mat3_cast(card.m_user_rotation)));
        main->ResetPositionInRoom();
        if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
            keyFrames->SetPlayIntroSequence(false);
    }
    FinishNarrationRestore(core);
    // Reached only when the main project opened. Using the scope guard of RunRestore here would
    // also drop the pending card on the early returns.
    SetIsRestoringSharedCard(false);
}
