/*
 * Fills a scroll list with one cloned template row for each entry of the topic table and turns a
 * press on a row into playback of that topic's file. Build wires both ends: a row's button carries
 * the file path as its action argument, and a handler map keyed by action name passes that
 * argument to the presentation manager. Actions arrive in EventReceiver_OnEvent, which looks them
 * up in that map. The destructor takes back the registration made in Build.
 */
#include "menustates/helpmenustate.h"

#include "core.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{
// The text-engine font of the row labels.
constexpr int kLabelFont = 1;
// A row's height inside its pitch.
constexpr float kRowHeightPoints = 80.0f;
} // namespace

const HelpMenuState::Topic HelpMenuState::kTopics[12] = {
    {"Intro to Controls", "OculusControlTutorial.vxp"},
    {"Transformation Tool", "Transformation.vxp"},
    {"Cutting Plane Tool", "CutplaneTool.vxp"},
    {"Visualization Settings", "VisualizationSetting.vxp"},
    {"Watching Narrations", "ResumePlayback.vxp"},
    {"Measuring Tool", "MeasureTool.vxp"},
    {"Decorate Data Tool", "DecorateDataTool.vxp"},
    {"Studio Tool", "StudioTool.vxp"},
    {"Camera Tool", "CameraTool.vxp"},
    {"Label Tool", "LabelTool.vxp"},
    {"Narration Tool", "NarrationTool.vxp"},
    {"Raycaster Tool", "RayCasterTool.vxp"},
};

HelpMenuState::HelpMenuState(MenuStateMachine* machine)
    : MenuState(machine), m_itemTemplate(GUILoader::GetInstance()->LoadDOC("HelpMenuButtonTemplate.xml"))
{
}

HelpMenuState::~HelpMenuState()
{
    m_handlers.clear();
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
}

void HelpMenuState::Build()
{
    // For a mirror the pointer stays null, so it builds the same page but neither registers as a
    // receiver nor attaches its elements to events.
    SB::EventManager* events = IsMirror() ? nullptr : MenuState::GetEventManager();
    if (events)
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
    m_gui = GUILoader::GetInstance()->LoadDOC("HelpMenu.xml");
    if (!m_gui)
        return;
    if (auto* list = dynamic_cast<SB::ScrollWindow*>(m_gui->GetElement("ScrollList")))
    {
        list->DeleteChildren();
        // The template is tested in the loop condition: without it the list stays empty, but its
        // length is still set below.
        for (size_t i = 0; i < std::size(kTopics) && m_itemTemplate; ++i)
        {
            std::unique_ptr<SB::GUIElement> row = m_itemTemplate->Clone();
            row->ClearLayoutConstraints();
            row->AddLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::ABS, 0.0f);
            // Row i starts at 85 * i points: row 0 at 0, row 1 at 85, row 11 at 935. A height of
            // 80 points leaves a gap of 5 between rows.
            row->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT,
                                     kRowPitchPoints * static_cast<float>(i));
            row->AddLayoutConstraint(SB::LayoutConstraint::RIGHT, SB::LayoutConstraint::ABS, 0.0f);
            row->AddLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::PT, kRowHeightPoints);
            if (auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel")))
                label->SetText(kTopics[i].title, kLabelFont);
            if (SB::GUIElement* button = row->GetElement("Button"))
            {
                // Each clone starts with the template's button name; the title tells them apart.
                button->SetName(kTopics[i].title);
                if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(button))
                    interactive->SetArgument(std::string("training/") + kTopics[i].file);
            }
            list->AddChild(std::move(row));
        }
        // Twelve rows of 85 points give a length of 1020.
        list->SetInternalLength(kRowPitchPoints * static_cast<float>(std::size(kTopics)));
        list->SetSnapLength(kRowPitchPoints);
    }
    if (events)
        m_gui->AttachEvents(events, MenuStateMachine::kStateChannel);

    // The core and its presentation manager are looked up at each press; if either is absent, the
    // press does nothing.
    m_handlers["help_menu_action"] = [this](const SB::BasicEvents::GUIAction& action) {
        Core* core = GetCore();
        PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
        if (presentations)
            presentations->PlayPresentation(boost::filesystem::path(action.argument));
    };
    m_handlers["help_exit"] = [this](const SB::BasicEvents::GUIAction&) { m_machine->PopState(); };
}

void HelpMenuState::OnMenuButton() { m_machine->PopState(); }

void HelpMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const auto found = m_handlers.find(action.name);
    if (found == m_handlers.end())
    {
        Print(PRINT_WARNING, "Unknown event: %s", action.name.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, 52);
        return;
    }
    found->second(action);
}
