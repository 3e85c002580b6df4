// The decorator tool in the right hand of the tool fixture, against the project's real
// DecoratorToolManager: the finishing click's hold counted by the frames (released within
// 0.75 s it makes the decoration, held 0.75 s it cancels with a 2000 us pulse), a type switch
// from the menu in the middle of a placement, erase mode entered from the radial menu and from
// the eraser colour (what stays selected, what the radio buttons show), the key frame written
// again only where one stands, decorations that survive reopening the project, the scene's
// colour table and thickness, the waiting marker, the box preview and the erase cross it draws,
// and menu values that are no number.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <cmath>

#include "common/toolrig.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "toolchain/components/decoratortool/decoratortoollogic.h"
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Logic = DecoratorToolLogic;

class Decorator : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        OpenAndEquip("DecoratorTool");
        if (HasFatalFailure())
            return;
        Bind();
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr) << "DecoratorToolMenu.xml";
    }
    void TearDown() override
    {
        page.reset();
        ToolRig::TearDown();
    }
    void Bind()
    {
        logic = tool->GetComponent<DecoratorToolLogic>();
        scene = dynamic_cast<DecoratorToolScene*>(tool->GetScene());
        menu = dynamic_cast<DecoratorToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(menu, nullptr);
    }
    DecoratorToolManager& Manager() { return *core->GetCurrentProject()->GetDecoratorToolManager(); }
    // Puts the pointer at a voxel of the project; answers the point in project coordinates.
    glm::vec4 PointAt(const glm::vec3& voxel)
    {
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
        return glm::vec4(project->GetTransformation()->WorldToVoxel(Tip(kRight)), 1.0f);
    }
    void Action(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        menu->OnEvent(action);
    }
    int Selected(const char* radio)
    {
        auto* button = dynamic_cast<SB::RadioButton*>(page->GetElement(radio));
        EXPECT_NE(button, nullptr) << radio;
        return button ? button->GetSelectedIndex() : -1;
    }
    std::vector<unsigned short> PulseLengths()
    {
        std::vector<unsigned short> lengths;
        for (const TestUtil::FakeOpenVR::Pulse& pulse : Pulses(kRight))
            lengths.push_back(pulse.microseconds);
        return lengths;
    }
    static bool Near(const glm::vec4& a, const glm::vec4& b) { return glm::distance(glm::vec3(a), glm::vec3(b)) < 1e-4f; }

    DecoratorToolLogic* logic = nullptr;
    DecoratorToolScene* scene = nullptr;
    DecoratorToolMenuHandler* menu = nullptr;
    std::unique_ptr<SB::GUIElement> page;
};

// The finishing press is timed by the frames alone: the release makes the arrow while the
// counted time is at most 0.75 s; once a frame has counted 0.75 s the placement is gone (with a
// strong pulse) and the release makes nothing.
TEST_F(Decorator, TheHoldCountedByTheFramesCancelsAtThreeQuartersOfASecond)
{
    struct Row
    {
        int frames;       // frames of 0.25 s between the finishing press and its release
        bool made;        // an arrow was made
    };
    for (const Row row : {Row{0, true}, Row{1, true}, Row{2, true}, Row{3, false}, Row{5, false}})
    {
        const size_t before = Manager().GetArrowCount();
        const glm::vec4 tip = PointAt(glm::vec3(-3.0f, 1.0f, 0.5f));
        Click(kRight, kTrigger);
        ASSERT_EQ(logic->GetState(), Logic::ArrowPlacing) << row.frames;
        Frame(0.25f);
        Frame(0.25f);
        EXPECT_EQ(logic->GetState(), Logic::ArrowPlacing) << "a first click alone waits as long as it takes";
        const glm::vec4 tail = PointAt(glm::vec3(4.0f, -2.0f, 1.5f));
        Press(kRight, kTrigger);
        Pulses(kRight);
        for (int i = 0; i < row.frames; ++i)
            Frame(0.25f);
        const std::vector<unsigned short> pulses = PulseLengths();
        Release(kRight, kTrigger);
        ASSERT_EQ(Manager().GetArrowContainer().size(), before + (row.made ? 1 : 0)) << row.frames;
        EXPECT_EQ(logic->GetState(), Logic::ArrowWaiting) << row.frames;
        EXPECT_FALSE(logic->IsHoldTimerRunning()) << row.frames;
        EXPECT_EQ(std::count(pulses.begin(), pulses.end(), 2000), row.made ? 0 : 1) << row.frames;
        if (row.made)
        {
            const DecoratorToolManager::Arrow arrow = Manager().GetArrowContainer().back();
            EXPECT_TRUE(Near(arrow.a, tip)) << "the first click places the tip";
            EXPECT_TRUE(Near(arrow.b, tail));
        }
        EXPECT_FALSE(scene->HasArrowPreview()) << row.frames;
    }
}

// The menu's type switch is taken over by the next frame; what is under way keeps its first
// point in either direction, and the radio button follows the state.
TEST_F(Decorator, ATypeSwitchFromTheMenuKeepsTheFirstPoint)
{
    const glm::vec4 first = PointAt(glm::vec3(2.0f, 3.0f, -1.0f));
    Click(kRight, kTrigger);
    Action("select_decorator_mode", "1");
    EXPECT_TRUE(logic->GetTypeChangeRequested());
    EXPECT_EQ(logic->GetState(), Logic::ArrowPlacing) << "only the next frame switches";
    Pulses(kRight);
    Frame();
    EXPECT_EQ(logic->GetState(), Logic::BoxPlacing);
    EXPECT_EQ(PulseLengths(), std::vector<unsigned short>{1000});
    EXPECT_TRUE(scene->HasBoxPreview());
    EXPECT_FALSE(scene->HasArrowPreview());
    EXPECT_TRUE(Near(scene->GetFirstPoint(), first));
    EXPECT_EQ(Selected("decorator_mode_radio_button"), 1);
    EXPECT_EQ(tool->GetRadialMenuComponent()->GetLabel(RadialMenuComponent::Left), "Arrow Mode");

    const glm::vec4 second = PointAt(glm::vec3(-4.0f, -1.0f, 2.0f));
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetBoxContainer().size(), 1u);
    const DecoratorToolManager::Box box = Manager().GetBoxContainer()[0];
    EXPECT_TRUE(Near(box.min, glm::min(first, second)));
    EXPECT_TRUE(Near(box.max, glm::max(first, second)));
    EXPECT_EQ(box.color, glm::ivec4(240, 0, 15, 255));
    // The thickness: 0.0104 world units at the start detent, in project units.
    EXPECT_NEAR(box.edgeRadius, 0.0104f / project->GetTransformation()->GetScale(), 1e-7f);

    // Back to arrows while a box is under way: the same first point.
    const glm::vec4 corner = PointAt(glm::vec3(1.0f, 1.0f, 1.0f));
    Click(kRight, kTrigger);
    Action("select_decorator_mode", "0");
    Frame();
    EXPECT_EQ(logic->GetState(), Logic::ArrowPlacing);
    EXPECT_TRUE(Near(scene->GetFirstPoint(), corner));
    EXPECT_EQ(Selected("decorator_mode_radio_button"), 0);
    // The type already chosen asks for nothing.
    Action("select_decorator_mode", "0");
    EXPECT_FALSE(logic->GetTypeChangeRequested());
}

// Erase mode from the radial menu clears the selection when it ends; from the eraser colour it
// keeps it. Either way the radio buttons and the erase mark follow.
TEST_F(Decorator, TheEraseSelectionSurvivesAColourChangeInTheMenu)
{
    const glm::vec4 a = PointAt(glm::vec3(-4.0f, 0.0f, 0.0f));
    Click(kRight, kTrigger);
    PointAt(glm::vec3(4.0f, 0.0f, 0.0f));
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
    (void)a;

    struct Row
    {
        const char* how;
        bool stillSelected;
    };
    for (const Row row : {Row{"menu", true}, Row{"radial", false}})
    {
        const std::string how = row.how;
        Action("select_decorator_color", "3");
        if (how == "menu")
            Action("select_decorator_color", "7");
        else
            logic->ToggleEraseMode();
        EXPECT_EQ(logic->GetState(), Logic::EraseFromArrow) << how;
        EXPECT_TRUE(scene->IsErasing()) << how;
        // A click on the page moves its own radio button; the radial menu's switch moves it here.
        if (how == "radial")
        {
            EXPECT_EQ(Selected("decorator_color_radio_button"), 7) << how;
        }
        EXPECT_EQ(menu->GetStoredColorIndex(), 7) << how;
        EXPECT_EQ(tool->GetLabelState(), 1) << how;
        EXPECT_EQ(tool->GetRadialMenuComponent()->GetLabel(RadialMenuComponent::Down), "Draw Mode") << how;
        // The pointer on the shaft: selected by the frame.
        PointAt(glm::vec3(1.0f, 0.0f, 0.0f));
        Frame();
        ASSERT_TRUE(Manager().GetArrowContainer()[0].isSelected) << how;
        if (how == "menu")
            Action("select_decorator_color", "5");
        else
            logic->ToggleEraseMode();
        EXPECT_EQ(logic->GetState(), Logic::ArrowWaiting) << how;
        EXPECT_EQ(Manager().GetArrowContainer()[0].isSelected, row.stillSelected) << how;
        EXPECT_EQ(tool->GetLabelState(), 0) << how;
        const int colour = how == "menu" ? 5 : 3;
        EXPECT_EQ(scene->GetColorIndex(), colour) << how;
        if (how == "radial")
        {
            EXPECT_EQ(Selected("decorator_color_radio_button"), colour) << how;
        }
        EXPECT_EQ(scene->GetColor(), DecoratorToolScene::kColors[size_t(colour)]) << how;
    }
    // Choosing the eraser changed no colour; choosing the stored colour again does nothing.
    Action("select_decorator_color", "7");
    EXPECT_EQ(scene->GetColorIndex(), 3);
    Action("select_decorator_color", "7");
    EXPECT_EQ(logic->GetState(), Logic::EraseFromArrow);

    // A press deletes what the pointer selected; a press over nothing deletes nothing.
    PointAt(glm::vec3(0.0f, 6.0f, 3.0f));
    Frame();
    Click(kRight, kTrigger);
    EXPECT_EQ(Manager().GetArrowContainer().size(), 1u);
    PointAt(glm::vec3(1.0f, 0.0f, 0.0f));
    Frame();
    Click(kRight, kTrigger);
    EXPECT_TRUE(Manager().GetArrowContainer().empty());
    // The erased arrow stays erased when the project is opened again.
    page.reset();
    project = ReopenProject();
    ASSERT_NE(project, nullptr);
    EXPECT_TRUE(Manager().GetArrowContainer().empty());
}

// The world-state key frame standing at the current time is written again by a press; with none
// standing (-1, -1) nothing is written to the track.
TEST_F(Decorator, TheKeyFrameIsWrittenOnlyWhereOneStands)
{
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    ASSERT_NE(keyFrames, nullptr);
    const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1);
    ASSERT_NE(track, nullptr);
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(db.Open((dir.Path() / "keys").string(), true, false));
    track->InjectDB(db);
    const std::string key = db.FullKey("worldStateTrack");
    std::string stored;

    keyFrames->SetTime(0, false);
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(-1, -1));
    PointAt(glm::vec3(0.0f));
    Click(kRight, kTrigger);
    PointAt(glm::vec3(2.0f, 2.0f, 0.0f));
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
    EXPECT_FALSE(db.Get(key.c_str(), stored)) << "no key frame stands: nothing written";

    track->AddKeyFrame(0, 1000, false);
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(0, 1000));
    ASSERT_TRUE(db.DeleteFullKey(key.c_str()));
    PointAt(glm::vec3(1.0f));
    Press(kRight, kTrigger);
    EXPECT_TRUE(db.Get(key.c_str(), stored)) << "the first click records the key frame again";
    Release(kRight, kTrigger);
    ASSERT_TRUE(db.DeleteFullKey(key.c_str()));
    PointAt(glm::vec3(-1.0f));
    Press(kRight, kTrigger);
    ASSERT_TRUE(db.DeleteFullKey(key.c_str()));
    Release(kRight, kTrigger);
    EXPECT_EQ(Manager().GetArrowContainer().size(), 2u);
    EXPECT_TRUE(db.Get(key.c_str(), stored)) << "the release that made the arrow records it again";
}

TEST_F(Decorator, ArrowsAndBoxesSurviveReopeningTheProject)
{
    const glm::vec4 tip = PointAt(glm::vec3(-3.0f, 2.0f, 1.0f));
    Click(kRight, kTrigger);
    const glm::vec4 tail = PointAt(glm::vec3(3.0f, -2.0f, -1.0f));
    Click(kRight, kTrigger);
    logic->ToggleDecorationType();
    EXPECT_EQ(logic->GetState(), Logic::BoxWaiting);
    EXPECT_TRUE(logic->GetChosenType());
    Action("select_decorator_color", "4");
    const glm::vec4 p = PointAt(glm::vec3(1.0f, 1.0f, 1.0f));
    Click(kRight, kTrigger);
    const glm::vec4 q = PointAt(glm::vec3(-2.0f, 3.0f, 2.0f));
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
    ASSERT_EQ(Manager().GetBoxContainer().size(), 1u);

    page.reset();
    project = ReopenProject();
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
    ASSERT_EQ(Manager().GetBoxContainer().size(), 1u);
    const DecoratorToolManager::Arrow arrow = Manager().GetArrowContainer()[0];
    EXPECT_TRUE(Near(arrow.a, tip));
    EXPECT_TRUE(Near(arrow.b, tail));
    EXPECT_EQ(arrow.color, glm::ivec4(240, 0, 15, 255));
    const DecoratorToolManager::Box box = Manager().GetBoxContainer()[0];
    EXPECT_TRUE(Near(box.min, glm::min(p, q)));
    EXPECT_TRUE(Near(box.max, glm::max(p, q)));
    EXPECT_EQ(box.color, glm::ivec4(0, 255, 255, 255));
}

// The scene's colours by index (7 and out-of-range indexes change no colour) and the thickness
// per detent of the dial's fine face.
TEST_F(Decorator, TheSceneColourTableAndThickness)
{
    struct Row
    {
        int index;
        glm::ivec4 colour; // afterwards
        int stored;        // GetColorIndex afterwards
    };
    const Row rows[] = {
        {1, {255, 127, 0, 255}, 1},  {2, {255, 240, 15, 255}, 2}, {7, {255, 240, 15, 255}, 2},
        {5, {0, 0, 255, 255}, 5},    {9, {0, 0, 255, 255}, 9},    {6, {139, 0, 139, 255}, 6},
        {0, {240, 0, 15, 255}, 0},   {3, {0, 240, 15, 255}, 3},   {4, {0, 255, 255, 255}, 4},
    };
    for (const Row& row : rows)
    {
        scene->SetColorIndex(row.index);
        EXPECT_EQ(scene->GetColor(), row.colour) << row.index;
        EXPECT_EQ(scene->GetTranslucentColor(), glm::ivec4(glm::ivec3(row.colour), 100)) << row.index;
        EXPECT_EQ(scene->GetColorIndex(), row.stored) << row.index;
    }
    EXPECT_EQ(scene->GetDial().index[1], 25);
    EXPECT_NEAR(scene->GetDecorationRadius(), 0.0104f, 1e-7f);
    EXPECT_NEAR(DecoratorToolScene::RadiusOfStep(0), 0.0004f, 1e-7f);
    EXPECT_NEAR(DecoratorToolScene::RadiusOfStep(49), 0.02f, 1e-7f);
}

// The thickness dial: a touch shorter than 0.3 s never turns it; an engaged touch turns the fine
// face (shown from the 16th frame on) and stops at its last detent (0.02 world units).
TEST_F(Decorator, TheThicknessDialEngagesAfterAThirdOfASecondAndClamps)
{
    TouchpadDial& dial = scene->GetDial();
    for (int i = 0; i < 16; ++i)
        Frame(0.05f);
    ASSERT_EQ(dial.activeFace, 1) << "the display has turned over to the fine face";
    const auto stroke = [&](float radians) {
        const float last = std::atan2(dial.lastDirection.y, dial.lastDirection.x);
        Thumb(kRight, 0.9f * std::cos(last + radians), 0.9f * std::sin(last + radians));
        Frame(0.05f);
    };
    Thumb(kRight, 0.9f, 0.0f);
    Touch(kRight, kTouchpad);
    for (int i = 0; i < 5; ++i)
        stroke(0.3f); // 0.25 s in all
    Untouch(kRight, kTouchpad);
    EXPECT_EQ(dial.index[1], 25) << "a short touch turned the dial";
    EXPECT_FALSE(scene->IsEngaged());

    Touch(kRight, kTouchpad);
    for (int i = 0; i < 8; ++i)
        Frame(0.05f);
    ASSERT_TRUE(scene->IsEngaged());
    for (int i = 0; i < 60; ++i)
        stroke(0.3f);
    const int end = dial.index[1];
    EXPECT_TRUE(end == 0 || end == 49) << end;
    EXPECT_NEAR(scene->GetDecorationRadius(), end == 49 ? 0.02f : 0.0004f, 1e-7f);
    for (int i = 0; i < 80; ++i)
        stroke(-0.3f);
    EXPECT_EQ(dial.index[1], 49 - end) << "the other end";
    Untouch(kRight, kTouchpad);
}

// A first click shows the arrow preview in the project's front renderer: four vertices of one
// cylinder strip from the tip through the head's base to the pointer.
TEST_F(Decorator, TheArrowPreviewRunsFromTheTipToThePointer)
{
    const glm::vec4 tip = PointAt(glm::vec3(-3.0f, 0.0f, 0.0f));
    Click(kRight, kTrigger);
    const glm::vec4 pointer = PointAt(glm::vec3(3.0f, 0.0f, 0.0f));
    GeometryRenderer* front = project->GetGrFront();
    ASSERT_NE(front, nullptr);
    UserGeometrySync* sync = core->GetUserGeometrySync();
    ASSERT_NE(sync, nullptr);
    sync->Send(); // empties what earlier frames recorded
    front->Clear(false);
    Frame();
    const std::vector<GeometryRenderer::Vertex>& vertices = front->GetVertices();
    ASSERT_GE(vertices.size(), 4u);
    // The other users get the same strip, placed in the scene: the last cylinder strip of the
    // shared text, its four vertices the project's points through the project's transform.
    const std::string text = sync->GetText();
    const size_t key = text.rfind(";c:");
    ASSERT_NE(key, std::string::npos) << text;
    const size_t start = text.rfind(':', key);
    std::vector<glm::vec3> shared;
    std::stringstream strip(text.substr(start == std::string::npos ? 0 : start + 1, key + 1 - (start == std::string::npos ? 0 : start + 1)));
    for (std::string vertex; std::getline(strip, vertex, ';');)
    {
        glm::vec3 p(0.0f);
        ASSERT_EQ(std::sscanf(vertex.c_str(), "%f,%f,%f", &p.x, &p.y, &p.z), 3) << vertex;
        shared.push_back(p);
    }
    ASSERT_EQ(shared.size(), 4u) << text;
    const glm::mat4 toScene = project->GetTransformation()->GetCorrectedTransform();
    EXPECT_LT(glm::distance(shared[0], glm::vec3(toScene * tip)), 2e-3f);
    EXPECT_LT(glm::distance(shared[3], glm::vec3(toScene * pointer)), 2e-3f);
    // The strip is the last four vertices (the dashed guide comes first).
    const size_t n = vertices.size();
    const glm::vec3 m = glm::vec3(tip) + 0.33f * (glm::vec3(pointer) - glm::vec3(tip));
    EXPECT_LT(glm::distance(vertices[n - 4].position, glm::vec3(tip)), 1e-4f);
    EXPECT_LT(glm::distance(vertices[n - 3].position, m), 1e-4f);
    EXPECT_LT(glm::distance(vertices[n - 2].position, m), 1e-4f);
    EXPECT_LT(glm::distance(vertices[n - 1].position, glm::vec3(pointer)), 1e-4f);
    EXPECT_NEAR(vertices[n - 3].size, 1.75f * vertices[n - 2].size, 1e-6f);
    EXPECT_EQ(vertices[n - 1].color[3], 100);
}

// Menu values are read from their start: blanks, a sign and trailing text are taken; text
// without a number, or a number past the int range, changes nothing (and throws nothing).
TEST_F(Decorator, MenuValuesThatAreNoNumberChangeNothing)
{
    struct Row
    {
        const char* value;
        int colour; // the scene's colour index afterwards
    };
    for (const Row row : {Row{" 2", 2}, Row{"+4", 4}, Row{"3 apples", 3}, Row{"apples", 3}, Row{"", 3},
                          Row{"99999999999", 3}, Row{"-", 3}, Row{"+-1", 3}, Row{"1", 1}})
    {
        Action("select_decorator_color", row.value);
        EXPECT_EQ(scene->GetColorIndex(), row.colour) << '"' << row.value << '"';
    }
    Action("select_decorator_mode", "x");
    EXPECT_FALSE(logic->GetTypeChangeRequested());
    // Clearing without a project does nothing; with one it empties that kind.
    PointAt(glm::vec3(0.0f));
    Click(kRight, kTrigger);
    PointAt(glm::vec3(1.0f));
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
    Action("boxes_clear");
    EXPECT_EQ(Manager().GetArrowContainer().size(), 1u);
    Action("arrows_clear");
    EXPECT_TRUE(Manager().GetArrowContainer().empty());
    // The wrist selection ends a placement and shows ARROW.
    logic->ToggleDecorationType();
    Click(kRight, kTrigger);
    EXPECT_EQ(logic->GetState(), Logic::BoxPlacing);
    Action("wrist_selection_action");
    EXPECT_EQ(logic->GetState(), Logic::ArrowWaiting);
    EXPECT_FALSE(scene->HasBoxPreview());
    EXPECT_EQ(Selected("decorator_mode_radio_button"), 0);
}

// Without a project no button is used and the frame resets a placement.
TEST_F(Decorator, WithoutAProjectNothingIsPlaced)
{
    PointAt(glm::vec3(0.0f));
    Click(kRight, kTrigger);
    ASSERT_EQ(logic->GetState(), Logic::ArrowPlacing);
    page.reset();
    core->CloseProjects();
    Frame();
    EXPECT_EQ(logic->GetState(), Logic::ArrowWaiting);
    EXPECT_FALSE(scene->HasArrowPreview());
    EXPECT_FALSE(logic->OnButtonPress(Controller(kRight), Controller(kLeft), kTrigger));
    logic->ToggleEraseMode();
    EXPECT_EQ(logic->GetState(), Logic::ArrowWaiting) << "the radial callbacks need a bound project";
}

// Erase mode erases both kinds of decoration, whichever kind it was entered from: the pointer
// inside a box or on an arrow's shaft selects it and the trigger deletes it, and only it; what
// the project keeps is read back by opening it again.
TEST_F(Decorator, EraseModeErasesArrowsAndBoxesFromEitherType)
{
    struct Row
    {
        const char* from;
        bool boxType;       // erase mode entered while boxes were being drawn
        bool boxFirst;      // the box is erased before the arrow
        Logic::State erase; // the erase state entered
    };
    const Row rows[] = {
        {"from the arrow type, the box first", false, true, Logic::EraseFromArrow},
        {"from the box type, the arrow first", true, false, Logic::EraseFromBox},
    };
    const glm::vec3 onTheShaft(1.0f, 0.0f, 0.0f), inTheBox(4.5f, 4.5f, 4.5f);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.from);
        PointAt(glm::vec3(-4.0f, 0.0f, 0.0f));
        Click(kRight, kTrigger);
        PointAt(glm::vec3(4.0f, 0.0f, 0.0f));
        Click(kRight, kTrigger);
        logic->ToggleDecorationType();
        PointAt(glm::vec3(3.0f, 3.0f, 3.0f));
        Click(kRight, kTrigger);
        PointAt(glm::vec3(6.0f, 6.0f, 6.0f));
        Click(kRight, kTrigger);
        ASSERT_EQ(Manager().GetArrowContainer().size(), 1u);
        ASSERT_EQ(Manager().GetBoxContainer().size(), 1u);
        if (!row.boxType)
            logic->ToggleDecorationType();
        logic->ToggleEraseMode();
        ASSERT_EQ(logic->GetState(), row.erase);

        PointAt(row.boxFirst ? inTheBox : onTheShaft);
        Frame();
        Click(kRight, kTrigger);
        EXPECT_EQ(Manager().GetBoxContainer().size(), row.boxFirst ? 0u : 1u);
        EXPECT_EQ(Manager().GetArrowContainer().size(), row.boxFirst ? 1u : 0u);
        PointAt(row.boxFirst ? onTheShaft : inTheBox);
        Frame();
        Click(kRight, kTrigger);
        EXPECT_TRUE(Manager().GetBoxContainer().empty());
        EXPECT_TRUE(Manager().GetArrowContainer().empty());
        logic->ToggleEraseMode();

        page.reset();
        project = ReopenProject();
        ASSERT_NE(project, nullptr);
        EXPECT_TRUE(Manager().GetArrowContainer().empty()) << "stored";
        EXPECT_TRUE(Manager().GetBoxContainer().empty()) << "stored";
        page = menu->LoadMenu();
        Frame();
    }
}
} // namespace

namespace
{
struct Segment
{
    GeometryRenderer::Vertex a, b;
};
// The line segments (glow lines) of a renderer.
std::vector<Segment> Segments(const GeometryRenderer& renderer)
{
    std::vector<Segment> out;
    const std::vector<uint32_t>& indices = renderer.GetGlowLineIndices();
    for (size_t i = 0; i + 1 < indices.size(); i += 2)
        out.push_back({renderer.GetVertices()[indices[i]], renderer.GetVertices()[indices[i + 1]]});
    return out;
}
glm::ivec4 Colour(const GeometryRenderer::Vertex& v) { return {v.color[0], v.color[1], v.color[2], v.color[3]}; }
} // namespace

// What the scene draws into the project's front renderer while the tool waits, places a box and
// erases, in project coordinates: waiting, one small sphere (0.003) at the pointer in the
// translucent colour; placing a box, dashed edges of the box between the first point and the
// pointer (every dash along one edge, every edge dashed, half the decoration radius wide);
// erasing, a red cross through the pointer, 0.01 world units to each side along each axis.
TEST_F(Decorator, TheMarkerTheBoxPreviewAndTheEraseCross)
{
    GeometryRenderer* front = project->GetGrFront();
    ASSERT_NE(front, nullptr);
    const glm::ivec4 translucent(240, 0, 15, 100);
    const auto drawn = [&] {
        front->Clear(false);
        Frame();
    };

    // Waiting for the first click of an arrow, then of a box.
    for (const char* mode : {"0", "1"})
    {
        SCOPED_TRACE(std::string("mode ") + mode);
        Action("select_decorator_mode", mode);
        Frame();
        const glm::vec4 pointer = PointAt(glm::vec3(2.0f, -1.0f, 1.0f));
        drawn();
        const std::vector<uint32_t>& spheres = front->GetSWCSphereIndices();
        ASSERT_EQ(spheres.size(), 1u);
        const GeometryRenderer::Vertex& marker = front->GetVertices()[spheres[0]];
        EXPECT_LT(glm::distance(marker.position, glm::vec3(pointer)), 1e-4f);
        EXPECT_FLOAT_EQ(marker.size, 0.003f);
        EXPECT_EQ(Colour(marker), translucent);
        EXPECT_TRUE(Segments(*front).empty());
    }

    // A box under way from a to the pointer b.
    const glm::vec3 a(PointAt(glm::vec3(-3.0f, -2.0f, -1.0f)));
    Click(kRight, kTrigger);
    ASSERT_EQ(logic->GetState(), Logic::BoxPlacing);
    const glm::vec3 b(PointAt(glm::vec3(4.0f, -5.0f, 2.0f))); // not the far corner on y
    drawn();
    EXPECT_TRUE(front->GetSWCSphereIndices().empty()) << "no marker while placing";
    const glm::vec3 lo = glm::min(a, b), hi = glm::max(a, b);
    const std::vector<Segment> dashes = Segments(*front);
    ASSERT_GT(dashes.size(), 12u);
    std::set<std::string> edges;
    for (const Segment& dash : dashes)
    {
        EXPECT_EQ(Colour(dash.a), translucent);
        EXPECT_NEAR(dash.a.size, 0.5f * scene->GetDecorationRadius(), 1e-7f);
        // Along one axis, the other two coordinates at a face of the box.
        int along = -1;
        std::string edge;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float p = dash.a.position[axis], q = dash.b.position[axis];
            EXPECT_GE(std::min(p, q), lo[axis] - 1e-4f);
            EXPECT_LE(std::max(p, q), hi[axis] + 1e-4f);
            if (std::fabs(p - q) > 1e-4f)
            {
                EXPECT_EQ(along, -1) << "a dash along two axes";
                along = axis;
                edge += "*";
                continue;
            }
            const bool atLow = std::fabs(p - lo[axis]) < 1e-4f, atHigh = std::fabs(p - hi[axis]) < 1e-4f;
            EXPECT_TRUE(atLow || atHigh) << "a dash inside a face, axis " << axis;
            edge += atLow ? "-" : "+";
        }
        edges.insert(edge);
    }
    EXPECT_EQ(edges.size(), 12u) << "every edge of the box is dashed";

    // Erasing: the cross at the pointer.
    logic->ToggleEraseMode();
    ASSERT_TRUE(scene->IsErasing());
    const glm::vec3 p(PointAt(glm::vec3(1.0f, 2.0f, -2.0f)));
    drawn();
    const float e = project->GetTransformation()->WorldToVoxelDistance(0.01f);
    const std::vector<Segment> cross = Segments(*front);
    ASSERT_EQ(cross.size(), 3u);
    for (int axis = 0; axis < 3; ++axis)
    {
        SCOPED_TRACE(axis);
        glm::vec3 offset(0.0f);
        offset[axis] = e;
        EXPECT_LT(glm::distance(cross[size_t(axis)].a.position, p - offset), 1e-4f);
        EXPECT_LT(glm::distance(cross[size_t(axis)].b.position, p + offset), 1e-4f);
        EXPECT_EQ(Colour(cross[size_t(axis)].a), glm::ivec4(255, 0, 0, 100));
        EXPECT_FLOAT_EQ(cross[size_t(axis)].b.size, 0.001f);
    }
    EXPECT_TRUE(front->GetSWCSphereIndices().empty());
}
