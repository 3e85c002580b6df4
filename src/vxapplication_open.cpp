// Opening and closing projects, and the menu entry points of the application.
#include "vxapplication.h"

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "cards/cardmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "logging.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/serversecretaryrelay.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "projectfileio/project.h"
#include "projectfileio/projectpath.h"

namespace
{
// Makes sure the library holds an entry for the project file at path and returns it. An entry
// that already names this file (under any name) is taken as it is; otherwise a new entry is
// keyed by the file's full path, so that two projects of one file name in different folders are
// two entries and opening one never opens the other. The entry of a placeholder project
// (placeholder: the file's stem) is always made afresh.
VolumeLibrary::LibraryEntry EnterProject(VolumeLibrary& library, const boost::filesystem::path& path,
                                         const char* placeholder)
{
    const std::string key = vxApplication::LibraryKeyForPath(path);
    if (path.stem() != placeholder)
    {
        if (library.HasEntry(key))
        {
            VolumeLibrary::LibraryEntry existing = library.GetEntry(key);
            if (!existing.path.empty() && vxApplication::LibraryKeyForPath(existing.path) == key)
                return existing;
        }
        for (VolumeLibrary::LibraryEntry& existing : library.GetLibraryEntries())
            if (!existing.path.empty() && vxApplication::LibraryKeyForPath(existing.path) == key)
                return existing;
    }
    VolumeLibrary::LibraryEntry entry;
    entry.type = VolumeLibrary::LibraryEntry::DENSE;
    entry.path = key;
    entry.name = key;
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        if (project.GetStatus() != ProjectIO::PS_INVALID)
            VolumeLibrary::FillFromProject(entry, project);
        project.Close();
    }
    library.PutEntry(entry, "", true);
    return entry;
}
} // namespace

std::string vxApplication::LibraryKeyForPath(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    boost::filesystem::path absolute = boost::filesystem::absolute(path);
    // Symbolic links are resolved where the file exists, so that two spellings of one file
    // are one entry; the lexical form stands in for a file that has gone.
    boost::filesystem::path canonical = boost::filesystem::canonical(absolute, error);
    return (error ? absolute.lexically_normal() : canonical).string();
}

bool vxApplication::OpenProjectByPath(const char* path, const char* attachedPath, bool flag)
{
    if (!path)
    {
        Print(PRINT_ERROR, "OpenProjectByPath: no path was given");
        return false;
    }
    const boost::filesystem::path primaryPath(path);
    const boost::filesystem::path secondPath(attachedPath ? attachedPath : "");
    if (!ProjectIO::IsAProjectFile(primaryPath))
    {
        Print(PRINT_ERROR, "OpenProjectByPath: %s is not a project file", path);
        return false;
    }
    const bool hasAttached = !secondPath.empty();
    if (hasAttached && !ProjectIO::IsAProjectFile(secondPath))
    {
        Print(PRINT_ERROR, "OpenProjectByPath: %s (attached) is not a project file", attachedPath);
        return false;
    }
    if (!m_core)
    {
        Print(PRINT_ERROR, "OpenProjectByPath: %s not opened: the application has not been initialised", path);
        return false;
    }

    VolumeLibrary& library = *m_core->GetVolumeLibrary();
    const VolumeLibrary::LibraryEntry primary = EnterProject(library, primaryPath, "empty");
    VolumeLibrary::LibraryEntry attached;
    if (hasAttached)
        attached = EnterProject(library, secondPath, "empty2");

    CardManager* cards = m_core->GetCardManager();
    auto [restoring, card] = cards->GetIsRestoringSharedCard();
    card.m_projectName = primary.name;
    card.m_projectName_2 = hasAttached ? attached.name : std::string("\n");
    card.m_has_2 = hasAttached;
    cards->RestoreState(card, restoring, flag);
    return true;
}

void vxApplication::CloseOpenedProject()
{
    if (!m_core || !m_core->GetProject())
        return;
    m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->CloseAll();
        menus->PushState<RootMenuState>();
    }
    // The menus' grammar states go with them.
    if (m_voiceCommandManager)
        m_voiceCommandManager->ResetGrammarRules();
    // The viewer goes back to the start place, unless a narration or presentation is steering it.
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const PresentationManager* presentations = m_core->GetPresentationManager();
    const bool narrationPlays = narration && narration->GetState() == NarrationPlayer::STATE_PLAYING;
    const bool presentationPlays = presentations && presentations->GetState() == 1;
    if (!narrationPlays && !presentationPlays)
        ResetCameraTransformation();
}

void vxApplication::ToggleVisibleRoom()
{
    if (m_core)
        ToggleVisibleRoom(*m_core);
}

void vxApplication::ToggleVisibleRoom(Core& core)
{
    RoomManager* room = core.GetRoom();
    if (!room)
        return;
    const bool visible = !room->GetRoomVisibilityState();
    room->SetRoomVisibleState(visible);
    if (MultiplayerClient* client = core.GetMultiplayerClient())
        client->UpdateIsRoomOn(visible);
    // The project menu's pages listen on the menu channel.
    if (SB::EventManager* events = core.GetEventManager())
    {
        SB::BasicEvents::GUIAction refresh;
        refresh.name = "button_octreeTab";
        refresh.argument = "refresh";
        events->SendEvent(refresh, MenuStateMachine::kStateChannel);
    }
}

void vxApplication::OpenProjectList()
{
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (!menus)
    {
        Print(PRINT_ERROR, "OpenProjectList: there are no VR menus (no application, or one without graphics); "
                           "nothing was opened");
        return;
    }
    if (m_core->GetProject())
        m_core->CloseProjects();
    menus->CloseAll();
    menus->PushState<RootMenuState>();
    menus->PushState<MainMenuState>();
}

void vxApplication::OpenHelpMenu()
{
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (!menus)
    {
        Print(PRINT_ERROR, "OpenHelpMenu: there are no VR menus (no application, or one without graphics); "
                           "nothing was opened");
        return;
    }
    while (menus->AreMenusOpen() && menus->GetStateCount() > 1)
        menus->PopState();
    menus->PushState<HelpMenuState>();
}

std::vector<ServerInfo> vxApplication::DiscoverLocalServers()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
    {
        Print(PRINT_ERROR, "DiscoverLocalServers: the application has not been initialised; no servers listed");
        return {};
    }
    client->Init();
    client->DiscoverLocalServers();
    // The replies arrive on the client's receive thread; the update below reads what came.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client->Update(0.1f);
    return client->GetLocalServerList();
}
