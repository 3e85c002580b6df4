// CardManager: saved scene states ("cards"): the card store, card files, and restoring a card.
//
// The store is a LevelDB database "cards" in the per-user application-data folder
// (SB::Location::LocalAppData), opened at its first use and kept open for the manager's life. Keys are the project name, "::"
// and the card id as raw bytes, so that the cards of one project lie together; values are the
// card's binary form (CardRecord). Card ids of SaveCard are random version-4 UUIDs written as
// 32 lower-case hexadecimal digits; ids never hold ':' (a key then splits in one way only).
// When the store cannot be opened every store operation fails (false, a default card, no cards).
//
// SaveCard encodes the picture (PNG and base 64, a 1/8 thumbnail) and writes the card on the
// shared thread pool; the picture also goes to a PNG file in the user's pictures folder below a
// folder named after the project. The host hears of a stored card through its callback, on the
// thread that runs TaskManager::Update.
//
// Restoring a card opens its projects from their volume-library entries. RestoreState only
// queues the work: it runs as a main-thread job in the next TaskManager::Update (the frame's
// update), which closes the menus, opens the card's project as the bound project (it replaces
// the bound one only once its file opened) and its attached project, names them, applies their
// render settings and, for a card with a pose, turns and moves the world so that the user
// stands and looks as when the card was taken. In a multi-user session a card of another
// project is first announced to the session and kept as the pending shared card; the session's
// opening of that project restores it. Names the session gives are taken by the opened projects
// only: the volume library is never changed on a peer's word. A job that runs after its manager
// was destroyed does nothing.
//
// Threads: the frame-loop thread and the host's calls; the save task on the pool. LevelDB
// serialises its writers; the members are not locked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "cards/cardrecord.h"

class Core;
class Raster;

namespace SB
{
class Camera;
class VRWorldTransform;
} // namespace SB

namespace leveldb
{
class DB;
}

// The cards of one project keyed by card id, in ascending byte order.
using ProjectCards = std::map<std::string, CardRecord>;

class CardManager
{
public:
    // Opens the store; with a null core the manager has no scene (CreateCard gives default
    // cards, RestoreState does nothing).
    explicit CardManager(Core* core = nullptr);
    ~CardManager();
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;

    // A card of the current scene: poses, the bound project's name, frame and render settings,
    // the attached project's; title the local time (fourteen digits), "No Description". A
    // default card without a core or without a bound project.
    CardRecord CreateCard();
    // Queues the save (picture file, encoded pictures, new id, store write) and returns.
    void SaveCard(CardRecord card, const Raster& picture);
    // Stores the card under projectName and cardId (replacing what was there). False when there
    // is no store, the id is empty or holds ':', or the write failed.
    bool SaveCardToDB(const std::string& projectName, const std::string& cardId, const CardRecord& card);
    // The stored card, or a default card.
    CardRecord GetCard(const std::string& projectName, const std::string& cardId);
    // The project's cards: every key that begins with projectName + "::" and whose remainder
    // (the id) holds no ':'.
    ProjectCards GetProjectCards(const std::string& projectName);
    // Removes the card; true also when it was not there; false without a store.
    bool DeleteCard(const std::string& projectName, const std::string& cardId);
    // Whether the store is open.
    bool HasStore() { return Store() != nullptr; }

    // Card files (".vxc"): the binary form as the whole file, path used as given.
    static bool SaveCardToFile(const CardRecord& card, const boost::filesystem::path& path);
    // The card in the file, or a default card when it cannot be opened.
    static CardRecord GetSupplementalCard(const boost::filesystem::path& path);

    // Host callbacks (empty functions clear them): a card was stored by SaveCard; a restore
    // opened a project (with the project's voxel type text).
    using CardSavedCallback = std::function<void()>;
    using RefreshProjectInfoCallback = std::function<void(const std::string& dataType)>;
    void SetCardSavedCallback(CardSavedCallback callback) { m_cardSavedCallback = std::move(callback); }
    void SetRefreshProjectInfoCallback(RefreshProjectInfoCallback callback)
    {
        m_refreshProjectInfoCallback = std::move(callback);
    }
    void CreateTest() {}

    // Whether a shared card waits to be restored, and a copy of it.
    std::pair<bool, CardRecord> GetIsRestoringSharedCard() const { return {m_isRestoringSharedCard, m_sharedCard}; }
    // Sets the flag and drops the held shared card (a default card from now on).
    void SetIsRestoringSharedCard(bool value);

    // Restores the card (see the header comment). restoringSharedCard: the card is the shared
    // one (the opened projects are reset into the room and shared); adoptSessionNames: the
    // projects take the names the session gives them. Nothing without a core.
    void RestoreState(CardRecord card, bool restoringSharedCard = false, bool adoptSessionNames = false);
    // Restores the card with the library entry attachedProjectName as its attached project
    // (empty: none); a card file of a supplemental folder is restored so.
    void RestoreState(CardRecord card, std::string attachedProjectName);

    // The picture file of a card saved now: the project name made one safe folder name, then
    // the local date and time (".png"), relative to the user's pictures folder.
    static boost::filesystem::path PictureFileName(const std::string& projectName);
    // A new card id: 16 random bytes with the version-4 and variant bits, as 32 lower-case
    // hexadecimal digits; empty (logged) when the system's random source fails.
    static std::string NewCardId();
    // Turns the world about its vertical axis so that the user looks in the card's horizontal
    // direction, moves it so that the head stands at the card's position (also as the target of
    // the timed move), and points the camera along the card's view. Either may be null.
    static void ApplyViewerPose(const CardRecord& card, SB::VRWorldTransform* world, SB::Camera* camera);
    // Blocks until every queued SaveCard has written its card (or was dropped by the pool).
    void WaitForSaves();

    struct PendingSaves;

private:
    // The restore jobs of the two RestoreState forms, on the frame-loop thread.
    void RunRestore(const CardRecord& card, bool restoringSharedCard, bool adoptSessionNames);
    void RunRestoreWithAttached(const CardRecord& card, const std::string& attachedProjectName);
    // The save task's work on the pool; true when the card was stored.
    bool RunSave(CardRecord& card, const Raster& picture);

    // The open store, opened at its first use (so that an engine that never touches cards never
    // holds the store's lock); null when that open failed, which is not tried again.
    leveldb::DB* Store();

    Core* m_core;
    std::mutex m_openMutex;
    bool m_openTried = false;
    std::unique_ptr<leveldb::DB> m_db;
    bool m_isRestoringSharedCard = false;
    CardRecord m_sharedCard;
    CardSavedCallback m_cardSavedCallback;
    RefreshProjectInfoCallback m_refreshProjectInfoCallback;
    // Queued jobs hold a weak reference: a job that outlives the manager finds it gone.
    std::shared_ptr<CardManager*> m_self;
    std::shared_ptr<PendingSaves> m_pending;
};
