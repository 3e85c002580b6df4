// The SWC tool as a user holds it, against the project's real trace manager on a project with
// an uneven voxel size: clicks that place and link vertices, a loop back to the first vertex, a
// long press that drags, no edge from a vertex to itself, erase and type editing while the
// trigger is held, hidden traces, the radius lock, the touchpad hiding the hover, a traced tree
// that NEURON's Import3d reads with the expected sections; the radius dial and its label; the
// menu's type list, channel list and options; the wrist menu's project choice ending a segment.
#include "common/toolrig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "common/neuronimport.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/convertedvolumes.h"

#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/coordinateframe.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sblabel.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/components/swctool/swctoolscene.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class SWCTool : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* key : {"lockRadiusR", "lockRadiusL", "swcCutR", "swcCutL", "cylinderPreviewSWC"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
        ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
        ConfigManager::SetStringVariable("swcTypes", "3:Dendrite;1:Soma;2:Axon");
        project = OpenProject();
        ASSERT_NE(project, nullptr);
        traces = project->GetSWCManager();
        tool = Equip("SWCTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<SWCToolLogic>();
        scene = dynamic_cast<SWCToolScene*>(tool->GetScene());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        centre = project->GetTransformation()->VoxelToWorld(glm::vec3(0.0f));
        Frame();
    }
    void TearDown() override
    {
        // The tool goes before the core whose event manager its menu may be registered with.
        tool.reset();
        ToolRig::TearDown();
    }

    // The pointer at a scene point (relative to the volume's centre), then a frame.
    void At(const glm::vec3& offset)
    {
        PlaceTip(kRight, centre + offset);
        Frame();
    }
    void ClickAt(const glm::vec3& offset)
    {
        At(offset);
        Click(kRight, kTrigger);
        Frame();
    }
    // Frames of the given length in total with the controller where it is.
    void Hold(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.1f)
            Frame(0.1f);
    }

    VoxelProject* project = nullptr;
    SWCManager* traces = nullptr;
    std::shared_ptr<Tool> tool;
    SWCToolLogic* logic = nullptr;
    SWCToolScene* scene = nullptr;
    glm::vec3 centre{0.0f};
    // The folder of a project attached by a test (it outlives the project, which TearDown closes).
    TestUtil::TempDir attachedDir;
};

TEST_F(SWCTool, ClicksPlaceLinkAndLoop)
{
    // The tool was made with the shipped types, whose first entry is 0; the tests trace with 3.
    EXPECT_EQ(logic->GetNodeType(), 0);
    EXPECT_EQ(SWCToolLogic::FirstNodeType(), 3);
    logic->SetNodeType(3);
    EXPECT_EQ(logic->GetHoveredVertex(), -1) << "an empty trace hovers nothing";
    ClickAt(glm::vec3(0.0f));
    ASSERT_EQ(traces->GetVertexCount(), 1u);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Extending);
    const int64_t first = logic->GetCurrentVertex();

    ClickAt(glm::vec3(0.05f, 0.0f, 0.0f));
    ASSERT_EQ(traces->GetVertexCount(), 2u);
    EXPECT_EQ(traces->GetEdgeCount(), 1u);
    const int64_t second = logic->GetCurrentVertex();
    EXPECT_NE(second, first);
    EXPECT_EQ(traces->GetAdjacency(second), std::vector<int64_t>{first});

    // A second click on the open end without moving adds neither a vertex nor an edge to itself.
    Click(kRight, kTrigger);
    Frame();
    EXPECT_EQ(traces->GetVertexCount(), 2u);
    EXPECT_EQ(traces->GetEdgeCount(), 1u);

    // Back on the first vertex: the segment joins it and it becomes the open end.
    ClickAt(glm::vec3(0.0f));
    EXPECT_EQ(traces->GetVertexCount(), 2u);
    EXPECT_EQ(logic->GetCurrentVertex(), first);

    // The vertices keep the dial's radius in trace units and the chosen type.
    const SWCP::Graph graph = traces->GetGraph();
    ASSERT_EQ(graph.vertices.size(), 2u);
    EXPECT_EQ(graph.vertices[0].type, 3);
    const float S = project->GetTransformation()->GetScale(), s = SWCToolLogic::TraceScale(*traces);
    EXPECT_NEAR(graph.vertices[0].radius, scene->GetRadiusStep() * 0.003f / S / s, 1e-5f);
}

// Holding the trigger 1 s after a click closes the segment and drags the vertex just placed.
TEST_F(SWCTool, LongPressDragsTheVertex)
{
    At(glm::vec3(0.0f));
    Press(kRight, kTrigger);
    EXPECT_EQ(traces->GetVertexCount(), 1u);
    Hold(1.2f);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::MovingVertex);
    EXPECT_EQ(logic->GetCurrentVertex(), -1);
    const glm::vec3 target = centre + glm::vec3(0.004f, 0.0f, 0.002f);
    PlaceTip(kRight, target);
    Frame();
    Release(kRight, kTrigger);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Idle);
    Frame();
    EXPECT_EQ(logic->GetState(), SWCToolLogic::OverVertex) << "the dragged vertex is under the pointer";
    ASSERT_EQ(traces->GetVertexCount(), 1u);
    const glm::vec4 vertex = traces->GetVertex(traces->GetGraph().vertices[0].id);
    const glm::vec3 world = project->GetTransformation()->VoxelToWorld(glm::vec3(vertex.y, vertex.z, vertex.w));
    EXPECT_NEAR(glm::distance(world, target), 0.0f, 1e-4f);
}

TEST_F(SWCTool, EraseAndEditTypeWhileHeld)
{
    ClickAt(glm::vec3(0.0f));
    ClickAt(glm::vec3(0.05f, 0.0f, 0.0f));
    ClickAt(glm::vec3(0.1f, 0.0f, 0.0f));
    ASSERT_EQ(traces->GetVertexCount(), 3u);

    logic->SetNodeType(2);
    logic->SetState(SWCToolLogic::EditingType);
    At(glm::vec3(0.05f, 0.0f, 0.0f));
    Press(kRight, kTrigger);
    Frame();
    Release(kRight, kTrigger);
    int types[3] = {0, 0, 0};
    const SWCP::Graph edited = traces->GetGraph();
    for (size_t i = 0; i < edited.vertices.size(); ++i)
        types[i] = edited.vertices[i].type;
    EXPECT_EQ(types[0], 3);
    EXPECT_EQ(types[1], 2);
    EXPECT_EQ(types[2], 3);

    // Entering erase mode drops the open segment; holding the trigger deletes what it passes.
    logic->SetState(SWCToolLogic::Extending);
    logic->ToggleEraseMode();
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Erasing);
    EXPECT_EQ(logic->GetCurrentVertex(), -1);
    At(glm::vec3(0.0f));
    Press(kRight, kTrigger);
    Frame();
    At(glm::vec3(0.1f, 0.0f, 0.0f));
    Release(kRight, kTrigger);
    EXPECT_EQ(traces->GetVertexCount(), 1u);
    logic->ToggleEraseMode();
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Idle);
    // Leaving erase mode never links the next vertex to an old one.
    ClickAt(glm::vec3(0.0f, 0.05f, 0.0f));
    EXPECT_EQ(traces->GetVertexCount(), 2u);
    EXPECT_EQ(traces->GetEdgeCount(), 0u);
}

TEST_F(SWCTool, FirstTypeOfTheSetting)
{
    const std::pair<const char*, int> cases[] = {{"3:Dendrite;1:Soma", 3}, {" 7:Custom", 7}, {"-2:x", -2},
                                                 {"Soma:1", 0}, {"", 0}, {"99999999999:big", 0}};
    for (const auto& [types, first] : cases)
    {
        ConfigManager::SetStringVariable("swcTypes", types);
        EXPECT_EQ(SWCToolLogic::FirstNodeType(), first) << types;
    }
}

TEST_F(SWCTool, HiddenTracesAreOnlyShownByTheNextPress)
{
    ClickAt(glm::vec3(0.0f));
    logic->ToggleShowTraces(project, true);
    EXPECT_FALSE(traces->GetShowSWC());
    EXPECT_EQ(logic->GetState(), SWCToolLogic::TracesHidden);
    ClickAt(glm::vec3(0.05f, 0.0f, 0.0f));
    EXPECT_TRUE(traces->GetShowSWC());
    EXPECT_EQ(traces->GetVertexCount(), 1u);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Idle);
}

// Choosing the attached project on the wrist page (as the page's button sends it, through the
// core's event manager on the wrist channel) ends the segment under way in the bound project: the
// next click starts a new trace in the attached project's graph and links nothing, although
// that graph has a vertex under the id of the bound trace's open end.
TEST_F(SWCTool, WristSelectionEndsTheSegmentOfTheOtherProject)
{
    core->GetMenuStateMachine()->SetActiveTool(1, "SWCTool");
    ASSERT_EQ(toolchain->GetActiveTool(Controller(kRight)), tool);
    logic->SetNodeType(3);
    ClickAt(glm::vec3(0.0f));
    ClickAt(glm::vec3(0.05f, 0.0f, 0.0f));
    ASSERT_EQ(logic->GetState(), SWCToolLogic::Extending);
    const int64_t openEnd = logic->GetCurrentVertex();

    const std::string path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(8, 8, 8), 1), attachedDir,
                                                       "attached", 1, nullptr);
    auto* attached = new VoxelProject(core, true);
    attached->Init();
    ASSERT_TRUE(attached->OpenProjectFile(path.c_str(), false, false)) << path;
    core->SetAttachedProject(attached);
    SWCManager* other = attached->GetSWCManager();
    ASSERT_NE(other, nullptr);
    // Far from the pointer, so that nothing there is hovered.
    for (int64_t id = 0; id <= openEnd; ++id)
        other->InsertPoint(glm::vec3(500.0f + float(id), 500.0f, 500.0f), 1.0f, 3);
    ASSERT_EQ(other->GetVertexCount(), size_t(openEnd + 1));

    SB::BasicEvents::GUIAction choice;
    choice.name = "ToggleSelection";
    choice.argument = "1";
    core->GetEventManager()->SendEvent(choice, MenuStateMachine::kWristChannel);
    ASSERT_EQ(core->GetCurrentProject(), attached);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Idle);

    ClickAt(glm::vec3(0.0f, 0.05f, 0.0f));
    EXPECT_EQ(other->GetVertexCount(), size_t(openEnd + 2));
    EXPECT_EQ(other->GetEdgeCount(), 0u) << "the new vertex is linked to another graph's id";
    EXPECT_EQ(traces->GetVertexCount(), 2u);
    EXPECT_EQ(traces->GetEdgeCount(), 1u);
}

// While the finger rests on the touchpad no vertex counts as hovered; with the radius locked,
// picking a vertex leaves the dial where it is, otherwise the dial takes the vertex's radius.
TEST_F(SWCTool, TouchpadAndRadiusLock)
{
    scene->SetRadiusStep(20);
    Frame();
    Touch(kRight, kTouchpad);
    Frame();
    Untouch(kRight, kTouchpad);
    ClickAt(glm::vec3(0.0f)); // radius 0.06
    logic->FinishSegment();
    Frame();
    EXPECT_GE(logic->GetHoveredVertex(), 0);
    Touch(kRight, kTouchpad);
    Frame();
    EXPECT_EQ(logic->GetHoveredVertex(), -1);
    Untouch(kRight, kTouchpad);
    Frame();

    scene->SetRadiusStep(5);
    Touch(kRight, kTouchpad);
    Thumb(kRight, 0.0f, 0.0f);
    Frame();
    Untouch(kRight, kTouchpad);
    Frame();
    ASSERT_EQ(scene->GetRadiusStep(), 5);
    ConfigManager::SetBoolVariable("lockRadiusR", true);
    ClickAt(glm::vec3(0.0f));
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Extending);
    Frame();
    EXPECT_EQ(scene->GetRadiusStep(), 5) << "locked";
    logic->FinishSegment();
    Frame();
    ConfigManager::SetBoolVariable("lockRadiusR", false);
    Click(kRight, kTrigger);
    Frame();
    EXPECT_EQ(scene->GetRadiusStep(), 20) << "the picked vertex's radius, 0.06 = step 20";
}

// The dial's steps run 1 to 50; SetRadiusStep shows after the next dial update; the label gives
// the radius in the project's unit and trace units.
TEST_F(SWCTool, RadiusDialAndLabel)
{
    TouchpadDial& dial = scene->GetDial();
    EXPECT_EQ(dial.steps[0], 4);
    EXPECT_EQ(dial.steps[1], 50);
    scene->SetRadiusStep(10);
    Touch(kRight, kTouchpad);
    Frame();
    EXPECT_EQ(scene->GetRadiusStep(), 10);
    dial.angle[1] = 100.0f;
    Frame();
    EXPECT_EQ(scene->GetRadiusStep(), 50);
    dial.angle[1] = -3.0f;
    Frame();
    EXPECT_EQ(scene->GetRadiusStep(), 1);
    // A short touch shows the label but does not engage the dial; a rest of 0.3 s does.
    EXPECT_FALSE(scene->IsDialEngaged());
    Frame(0.2f);
    EXPECT_FALSE(scene->IsDialEngaged());
    Frame(0.2f);
    EXPECT_TRUE(scene->IsDialEngaged());
    Untouch(kRight, kTouchpad);
    EXPECT_FALSE(scene->IsDialEngaged());

    project->GetTransformation()->SetScale(2.0f);
    scene->SetRadiusStep(20);
    Touch(kRight, kTouchpad);
    Frame();
    Untouch(kRight, kTouchpad);
    const std::string text = scene->RadiusLabelText();
    EXPECT_NE(text.find("</c> 0.03 <b>"), std::string::npos) << text;
}

// A small tree traced with the tool, exported by the manager, read by NEURON's Import3d and
// instantiated: a soma and three dendrite sections (one branch point).
TEST_F(SWCTool, TracedTreeLoadsInNeuron)
{
    logic->SetNodeType(1);
    ClickAt(glm::vec3(0.0f));
    logic->SetNodeType(3);
    ClickAt(glm::vec3(0.03f, 0.0f, 0.0f));
    ClickAt(glm::vec3(0.06f, 0.02f, 0.0f));
    logic->FinishSegment();
    Frame();
    At(glm::vec3(0.03f, 0.0f, 0.0f));
    ASSERT_GE(logic->GetHoveredVertex(), 0);
    Click(kRight, kTrigger); // continue from the middle vertex: a branch
    Frame();
    ClickAt(glm::vec3(0.06f, -0.02f, 0.0f));
    ASSERT_EQ(traces->GetVertexCount(), 4u);
    ASSERT_EQ(traces->GetEdgeCount(), 3u);

    TestUtil::TempDir dir;
    const auto file = dir / "traced.swc";
    ASSERT_TRUE(traces->DumpSWC(boost::filesystem::path(file.string()), ProjectIO::CoordinateFrame(), "traced"));
    // One file per connected tree: the first is "traced00000.swc".
    EXPECT_EQ(TestUtil::NeuronSectionsAndPoints(dir / "traced00000.swc"), "4 4\n");
}

// The menu: three types with the node type's entry selected, 70 points each; the channel list
// shows options 0 to the channel count; the options apply to this hand only.
TEST_F(SWCTool, MenuListsTypesChannelsAndOptions)
{
    auto* menu = dynamic_cast<SWCToolMenuHandler*>(tool->GetMenuHandler());
    ASSERT_NE(menu, nullptr);
    logic->SetNodeType(1);
    std::unique_ptr<SB::GUIElement> page = menu->LoadMenu();
    ASSERT_NE(page, nullptr);
    auto* radio = dynamic_cast<SB::RadioButton*>(page->GetElement("swc_color_radio_button"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->GetOptionCount(), 3);
    EXPECT_EQ(radio->GetSelectedIndex(), 1);
    const SB::LayoutConstraint* height = radio->FindLayoutConstraint(SB::LayoutConstraint::HEIGHT);
    ASSERT_NE(height, nullptr);
    EXPECT_FLOAT_EQ(height->value, 210.0f);

    // One channel: options 0 and 1 shown, the rest hidden.
    EXPECT_EQ(menu->GetChannelCount(), 1);
    SB::GUIElement* list = page->GetElement("channel_list");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->GetChildren().size(), 6u);
    EXPECT_TRUE(list->GetChildren()[2]->IsVisible());
    EXPECT_FALSE(list->GetChildren()[4]->IsVisible());
    menu->UpdateChannelList(1, 2);
    EXPECT_TRUE(list->GetChildren()[4]->IsVisible());
    EXPECT_FALSE(list->GetChildren()[6]->IsVisible());
    EXPECT_TRUE(dynamic_cast<SB::CheckBox*>(list->GetChildren()[2].get())->IsChecked());

    const auto action = [&](const char* name, const std::string& argument = "", bool checked = false,
                            float value = 0.0f)
    {
        SB::BasicEvents::GUIAction event;
        event.name = name;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        menu->OnEvent(event);
    };
    ConfigManager::SetIntVariable("assistedTracingCh.L", 1);
    action("swctool_snapping", "1");
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 1);
    action("swctool_snapping", "0");
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 1) << "the other hand keeps its channel";
    action("swctool_snapping", "abc");
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 0);

    action("select_swc_color", "2");
    EXPECT_EQ(logic->GetNodeType(), 2);
    action("select_swc_color", "7");
    EXPECT_EQ(logic->GetNodeType(), 2) << "no such entry";

    action("swc_patch_size", "", false, 0.125f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("patchSizeR"), 0.125f);
    auto* value = dynamic_cast<SB::Label*>(page->GetElement("patch_size_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetText(), "0.12");

    action("swctool_cut", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("swcCutR"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("swcCutL"));
    action("edit_node_type", "", true);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::EditingType);
    logic->ToggleEraseMode();
    EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(page->GetElement("edit_node_type_checkbox"))->IsChecked());

    ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
    menu->ResetAssistedTracing();
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.R"), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("assistedTracingCh.L"), 0);
    EXPECT_EQ(logic->GetState(), SWCToolLogic::Idle);
}
} // namespace

namespace
{
// Assisted tracing on a converted phantom with voxels of 0.4 x 0.9 x 0.4: a bright rod along the
// volume's y axis crossing the square ahead of the pointer. The lock position (where the next
// click places the vertex) lies on the rod's axis, which numpy finds from the stack's voxels,
// within one voxel, the radius is about the rod's, and a click places the vertex there.
TEST_F(SWCTool, AssistedTracingLocksOntoARod)
{
    TestUtil::TempDir dir;
    const auto tiff = dir / "rod.tif";
    const std::string writer = R"(
import sys, numpy as np, tifffile
z, y, x = np.mgrid[0:16, 0:24, 0:32]
volume = np.where((x - 20) ** 2 + (z - 7) ** 2 <= 6.25, 50000, 200).astype(np.uint16)
tifffile.imwrite(sys.argv[1], volume)
# The rod's axis: the centre of its voxels in one y slice, in voxel indices (x, z).
cz, cx = np.argwhere(volume[:, 12, :] > 1000).mean(axis=0)
print(cx, cz)
)";
    std::string axis;
    ASSERT_EQ(TestUtil::RunPython(writer, {tiff.string()}, &axis), 0) << axis;
    float axisX = 0.0f, axisZ = 0.0f;
    ASSERT_EQ(std::sscanf(axis.c_str(), "%f %f", &axisX, &axisZ), 2) << axis;
    const glm::vec3 voxelSize(0.4f, 0.9f, 0.4f);
    const std::string path = ConvertedVolumes::Convert(
        tiff.string(), dir, "rod", 1,
        [&](ProjectIO::Project& p)
        {
            const float size[3] = {voxelSize.x, voxelSize.y, voxelSize.z};
            EXPECT_TRUE(p.GetDBAccessor().Put("voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
        });
    core->CloseProjects();
    auto* rod = new VoxelProject(core, false);
    rod->Init();
    core->SetProject(rod);
    ASSERT_TRUE(rod->OpenProjectFile(path.c_str(), false, true));
    OctreeDriver* octree = rod->GetOctree();
    ASSERT_NE(octree, nullptr);
    for (int i = 0; i < 40; ++i) // the blocks onto the card
    {
        octree->Update(0.0f);
        rod->GetProjectFile().Wait();
    }

    // Voxel indices to the project's space, the box centred on the origin with the voxel size.
    const ITransformation* placement = rod->GetTransformation();
    const ITransformation::BoundingBox box = placement->GetBoundingBox();
    const glm::vec3 extent(32, 24, 16);
    const auto at = [&](float ix, float iy, float iz)
    { return placement->VoxelToWorld(box.min + (glm::vec3(ix, iy, iz) + 0.5f) / extent * (box.max - box.min)); };
    const glm::vec3 onAxis = at(axisX, 12.0f, axisZ);
    const glm::vec3 along = glm::normalize(at(axisX, 13.0f, axisZ) - onAxis);
    const float voxelWorld = glm::length(at(1, 0, 0) - at(0, 0, 0)); // one voxel along x and z
    // The controller's up axis along the rod: the square it captures lies across the rod.
    const glm::vec3 across = glm::normalize(glm::cross(along, glm::vec3(0, 0, 1)));
    const glm::vec3 back = glm::cross(across, along);
    const glm::mat4 rotation(glm::vec4(across, 0), glm::vec4(along, 0), glm::vec4(back, 0), glm::vec4(0, 0, 0, 1));

    // A square of 15 voxels (the patch size is twice the square's side); the pointer half a
    // square before the rod and 1.8 voxels aside.
    const float patch = 30.0f * voxelWorld;
    ConfigManager::SetFloatVariable("patchSizeR", patch);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
    // The controller's pointer pose is tilted against its stored pose (as the devices hold
    // them): the stored pose is chosen so that the pointer's axes are the ones above.
    Place(kRight, glm::vec3(0.0f));
    const glm::mat4 tilt = glm::mat4(glm::mat3(Controller(kRight)->GetTransform()));
    const glm::mat4 stored = rotation * glm::inverse(tilt);
    Place(kRight, glm::vec3(0.0f), stored);
    const glm::vec3 tipOffset = Tip(kRight);
    const glm::vec3 pointer = onAxis + 0.25f * patch * back + 0.06f * patch * across;
    Place(kRight, pointer - tipOffset, stored);
    Frame();
    Frame();

    const AssistedTracingResult& found = logic->GetLastAnalysis();
    ASSERT_FALSE(found.black) << "the picture shows the rod";
    const glm::vec3 lockWorld = placement->VoxelToWorld(logic->GetLockPosition());
    const glm::vec3 offAxis = (lockWorld - onAxis) - glm::dot(lockWorld - onAxis, along) * along;
    EXPECT_LT(glm::length(offAxis) / voxelWorld, 1.0f) << "centre " << found.centreX << ", " << found.centreY;
    EXPECT_NEAR(logic->GetRadius() / voxelWorld, 2.5f, 1.0f) << found.radiusPixels << " pixels";

    Click(kRight, kTrigger);
    Frame();
    ASSERT_EQ(rod->GetSWCManager()->GetVertexCount(), 1u);
    const glm::vec4 placed = rod->GetSWCManager()->GetVertex(rod->GetSWCManager()->GetGraph().vertices[0].id);
    EXPECT_LT(glm::distance(placement->VoxelToWorld(glm::vec3(placed.y, placed.z, placed.w)), lockWorld), 1e-4f);
    core->CloseProjects();
    project = nullptr;
}
} // namespace
