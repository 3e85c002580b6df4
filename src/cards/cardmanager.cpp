#include "cards/cardmanager.h"

#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/projectpath.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

CardManager::CardManager(Core* core) : m_core(core), m_self(std::make_shared<CardManager*>(this)) {}

CardManager::~CardManager() = default;

void CardManager::SetIsRestoringSharedCard(bool value)
{
    m_isRestoringSharedCard = value;
    m_sharedCard = CardRecord();
}

void CardManager::RestoreState(CardRecord card, bool restoringSharedCard, bool adoptSessionNames)
{
    if (!m_core)
        return;
    std::weak_ptr<CardManager*> self = m_self;
    TaskManager::GetInstance()->AddMainThreadJob(
        [self, card = std::move(card), restoringSharedCard, adoptSessionNames]
        {
            if (std::shared_ptr<CardManager*> manager = self.lock())
                (*manager)->RunRestore(card, restoringSharedCard, adoptSessionNames);
        });
}

void CardManager::RunRestore(const CardRecord& card, bool restoringSharedCard, bool adoptSessionNames)
{
    Core* core = m_core;
    VolumeLibrary* library = core->GetVolumeLibrary();
    const StateSync::WorldState* world = core->GetWorldState();
    const std::string sessionName = world ? world->GetOpenedProject() : std::string();
    const std::string sessionAttachedName = world ? world->GetAttachedProject() : std::string();
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const int clientState = client ? client->GetState() : 0;

    // Whatever happens below, the pending shared card has had its turn.
    struct ClearShared
    {
        CardManager* manager;
        ~ClearShared() { manager->SetIsRestoringSharedCard(false); }
    } clearShared{this};

    // The menus close; the root state stays.
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
    {
        menus->CloseAll();
        menus->PushState<MenuState>();
    }

    if (!library->HasEntry(card.m_projectName))
    {
        Print(PRINT_WARNING, "Card not restored: the project \"%s\" is not in the volume library",
              card.m_projectName.c_str());
        return;
    }
    const VolumeLibrary::LibraryEntry entry = library->GetEntry(card.m_projectName);

    // The project replaces the bound one only once its file has opened: a project that cannot
    // be opened leaves what is open as it was.
    auto project = std::make_unique<VoxelProject>(core, false);
    project->Init();
    if (!project->OpenProjectFile(entry.path.c_str(), false, restoringSharedCard))
    {
        Print(PRINT_ERROR, "Card not restored: the project \"%s\" (%s) did not open", card.m_projectName.c_str(),
              entry.path.c_str());
        return;
    }
    VoxelProject* main = project.release();
    core->SetProject(main);

    const bool adoptName = adoptSessionNames && !sessionName.empty() && entry.name != sessionName;
    if (adoptName)
        library->DeleteEntry(entry.name);

    if (card.m_has_2 && library->HasEntry(card.m_projectName_2))
    {
        const VolumeLibrary::LibraryEntry attachedEntry = library->GetEntry(card.m_projectName_2);
        if (ProjectIO::IsAProjectFile(attachedEntry.path))
        {
            auto* attached = new VoxelProject(core, true);
            attached->Init();
            attached->SetIsCurrent(false);
            attached->SetIsBound(true);
            core->SetAttachedProject(attached);
            if (!attached->OpenProjectFile(attachedEntry.path.c_str(), true, true))
            {
                Print(PRINT_ERROR, "The attached project \"%s\" (%s) did not open", card.m_projectName_2.c_str(),
                      attachedEntry.path.c_str());
                core->SetAttachedProject(nullptr);
            }
            else
            {
                if (adoptSessionNames && !sessionAttachedName.empty() && card.m_projectName_2 != sessionAttachedName)
                {
                    library->DeleteEntry(attachedEntry.name);
                    attached->SetProjectName(sessionAttachedName);
                }
                else
                {
                    attached->SetProjectName(card.m_projectName_2);
                }
                if (clientState != MultiplayerClient::STATE_CONNECTED || restoringSharedCard)
                    attached->ResetPositionInRoom();
                attached->LoadFirstFrame();
                attached->FadeBoundingBox();
            }
        }
    }

    if (card.m_hasPose)
        Print(PRINT_WARNING, "Card \"%s\": the saved viewer and project poses are not restored yet",
              card.m_title.c_str());
    main->SetProjectName(adoptName ? sessionName : card.m_projectName);
    main->LoadFirstFrame();
    main->FadeBoundingBox();
}
