// The counting tool in the right hand of the tool fixture, against the real counting-point
// manager of a temporary project (uneven voxel size): what one trigger pull does in manual
// counting and while proofreading, for a point at half, exactly and one and a half times the
// pick radius 0.02 / scale; the key-frame follow-up; the points after reopening the project;
// the radial layouts and the eraser toggle.
#include "toolchain/components/countingtool/countingtoollogic.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Point = CountingPointManager::ColorPoint;

// Pulls the tool's trigger with known points around the tip and reads the outcome from the
// project's counting-point manager. SetUp puts the tip at a fixed voxel and stores its position in
// p; Away then gives a place at a chosen number of pick radii from p, where a test inserts a point
// before it sets the tool's colour and pulls. Since distances are measured from p, code that moves
// the tip and goes on measuring reads p again. Further tests cover reopening, the radial menu's
// labels and the choices offered after an automatic count.
class Counting : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        OpenAndEquip("CountingTool");
        if (HasFatalFailure())
            return;
        logic = tool->GetComponent<CountingToolLogic>();
        scene = dynamic_cast<CountingToolScene*>(tool->GetScene());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        // The tip in the middle of the volume.
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(glm::vec3(0.5f, -0.25f, 0.125f)));
        // Read back from the rig's tip instead of reusing the constant, so that p carries the same
        // float rounding as the position the tool is given.
        p = project->GetTransformation()->WorldToVoxel(Tip(kRight));
    }
    // Looked up through the current project on each call, because some tests open or reopen a
    // project halfway and a reference kept from before would belong to the old one.
    CountingPointManager& Manager() { return *core->GetCurrentProject()->GetCountingPointManager(); }
    // The pick radius is 0.02 in world space; dividing by the scale brings it into voxel space,
    // where the points are stored. At a scale of 0.1 it is 0.2 voxels, at 0.2 it is 0.1.
    float Radius() const { return 0.02f / project->GetTransformation()->GetScale(); }
    // A position d x r away from the tip. For d = 1 the position is searched (along each axis,
    // either way, near the wanted offset, and over a few tip positions) so that the tool's own
    // distance measure gives exactly r: the boundary case of the pick radius.
    glm::vec3 Away(float d)
    {
        const float target = d * Radius();
        // At 0.5 or 1.5 radii a rounding error cannot carry the point across the limit, so a plain
        // offset along x will do.
        if (d != 1.0f)
            return p + glm::vec3(target, 0.0f, 0.0f);
        // The search may move the tip and p with it, so callers have to ask for the position
        // before they use p or insert anything relative to it.
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            for (int axis = 0; axis < 3; ++axis)
                for (float sign : {1.0f, -1.0f})
                {
                    float offset = target;
                    for (int step = 0; step < 16; ++step)
                    {
                        glm::vec3 there = p;
                        there[axis] += sign * offset;
                        if (glm::distance(there, p) == target)
                            return there;
                        // Adding the offset to a coordinate of p rounds the sum, so the measured
                        // distance can miss the target by a few float steps. The offset goes up by
                        // one representable value when the distance came out short and down by one
                        // otherwise.
                        offset = std::nextafter(offset, glm::distance(there, p) < target ? 1e9f : -1e9f);
                    }
                }
            // Another tip position, a little further along.
            const glm::vec3 voxel(0.5f + 0.013f * static_cast<float>(attempt + 1), -0.25f, 0.125f);
            PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
            p = project->GetTransformation()->WorldToVoxel(Tip(kRight));
        }
        // This records a failure without leaving the test; the inexact position returned next
        // merely lets the remaining checks run.
        ADD_FAILURE() << "no position exactly r away was found";
        return p + glm::vec3(target, 0.0f, 0.0f);
    }
    int Count(int colour)
    {
        const std::map<int, int> counts = Manager().GetCountMap();
        const auto found = counts.find(colour);
        // A colour with no entry in the map counts as 0, so tests can ask for colours that have no
        // points.
        return found == counts.end() ? 0 : found->second;
    }
    bool HasPointAt(const glm::vec3& position, int colour)
    {
        // Both colour and place have to match, so a point that was recoloured where it stood is no
        // longer found under its old colour.
        for (const Point& point : Manager().GetCountPointList())
            if (point.color == colour && glm::distance(point.position, position) < 1e-5f)
                return true;
        return false;
    }

    CountingToolLogic* logic = nullptr;
    CountingToolScene* scene = nullptr;
    glm::vec3 p{0.0f};
};

TEST_F(Counting, OneTriggerPullInManualCounting)
{
    struct Row
    {
        const char* what;
        int colour;         // the tool's colour
        int existing;       // colour of the point already there (-1: none)
        float distance;     // its distance in pick radii
        bool touchpad;      // the thumb rests on the touchpad
        int points;         // points afterwards
        int atTip;          // colour of the point at the tip afterwards (-1: none)
        bool existingStays; // the old point is still there with its colour
    };
    // Near means strictly closer than the radius: at exactly 1.0 the other-coloured point is left
    // alone and a second one is added, and the eraser removes nothing. Colour 7 is the eraser. A
    // near point of the tool's own colour does not block a new one, while a near point of another
    // colour is recoloured unless the thumb touches the pad.
    const Row rows[] = {
        {"same colour near: a second point", 2, 2, 0.5f, false, 2, 2, true},
        {"other colour near: recoloured in place", 2, 5, 0.5f, false, 1, -1, false},
        {"other colour near, touchpad touched: beside", 2, 5, 0.5f, true, 2, 2, true},
        {"other colour exactly r away: far", 2, 5, 1.0f, false, 2, 2, true},
        {"other colour beyond r", 2, 5, 1.5f, false, 2, 2, true},
        {"eraser near: erased", 7, 5, 0.5f, false, 0, -1, false},
        {"eraser exactly r away: kept", 7, 5, 1.0f, false, 1, -1, true},
        {"no point yet", 3, -1, 0.0f, false, 1, 3, false},
        {"eraser, no point", 7, -1, 0.0f, false, 0, -1, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        for (const Point& point : Manager().GetCountPointList())
            Manager().ErasePoint(point);
        // The expected numbers are totals, so a point left from the row before would spoil them.
        ASSERT_TRUE(Manager().GetCountPointList().empty());
        const glm::vec3 there = Away(row.distance);
        if (row.distance == 1.0f)
        {
            // Compared without tolerance on purpose: one float step to either side would test near
            // or far instead of the limit itself.
            EXPECT_EQ(glm::distance(there, p), Radius());
        }
        if (row.existing >= 0)
            Manager().InsertPoint(there, row.existing);
        scene->SetColor(row.colour);
        // The touch has to be in place before the trigger goes down, and it is taken away after
        // the pull so that it does not reach into the next row.
        if (row.touchpad)
            Touch(kRight, kTouchpad);
        Press(kRight, kTrigger);
        Release(kRight, kTrigger);
        if (row.touchpad)
            Untouch(kRight, kTouchpad);
        EXPECT_EQ(Manager().GetCountPointList().size(), size_t(row.points));
        if (row.atTip >= 0)
        {
            EXPECT_TRUE(HasPointAt(p, row.atTip));
        }
        if (row.existing >= 0)
        {
            EXPECT_EQ(HasPointAt(there, row.existing), row.existingStays);
        }
        if (std::string(row.what) == "other colour near: recoloured in place")
        {
            EXPECT_TRUE(HasPointAt(there, 2)) << "the point keeps its place and takes the colour";
            EXPECT_EQ(Count(5), 0);
            EXPECT_EQ(Count(2), 1);
        }
        // The last pointer position is expected to follow the tip in each row, including those
        // where the pull adds and erases nothing.
        EXPECT_NEAR(logic->GetLastPointerPosition().x, p.x, 1e-6f);
    }
}

TEST_F(Counting, ScaleTwoHalvesThePickRadius)
{
    const float r1 = Radius();
    // Inserted while the radius is still r1, at which 0.75 r1 would be near and the point would be
    // recoloured. Its voxel position does not depend on the scale, so the later change alters the
    // reach and not the distance.
    Manager().InsertPoint(p + glm::vec3(0.75f * r1, 0, 0), 5);
    project->GetTransformation()->SetScale(2.0f * project->GetTransformation()->GetScale());
    // The tip stays at the same voxel.
    PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(p));
    p = project->GetTransformation()->WorldToVoxel(Tip(kRight));
    EXPECT_NEAR(Radius(), r1 / 2.0f, 1e-7f);
    scene->SetColor(2);
    Click(kRight, kTrigger);
    // 0.75 r1 is 1.5 r2: far, so a new point; the colour-5 point stays.
    EXPECT_EQ(Count(5), 1);
    EXPECT_EQ(Count(2), 1);
}

TEST_F(Counting, ProofreadingAddsAndMoves)
{
    struct Row
    {
        const char* what;
        bool temporary;   // the point near the tip is a temporary one (else a counting point)
        float distance;   // in pick radii
        int colour;       // the tool's colour
        bool touchpad;
        size_t temps;     // temporary points afterwards
        size_t points;    // counting points afterwards
        bool tempAtTip;   // a temporary point at the tip
        int pointAtTip;   // colour of a counting point at the tip (-1 none)
    };
    // Unlike manual counting, a near point is moved to the tip, and a counting point keeps its
    // colour 5 although the tool holds 2. With nothing near, the new point is a temporary one, so
    // the far row ends with one of each kind.
    const Row rows[] = {
        {"near a temporary point: it jumps to the tip", true, 0.5f, 2, false, 1, 0, true, -1},
        {"near a counting point: it moves and keeps its colour", false, 0.5f, 2, false, 0, 1, false, 5},
        {"near, touchpad touched: a temporary point beside", true, 0.5f, 2, true, 2, 0, true, -1},
        {"far from all: a missed object is added", false, 1.5f, 2, false, 1, 1, true, -1},
        {"eraser near a temporary point: erased", true, 0.5f, 7, false, 0, 0, false, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new project for each row starts with neither counting nor temporary points. The
        // fixture's project pointer, the tool and p have to follow it, since Radius and Away work
        // from them.
        VoxelProject* fresh = OpenProject();
        ASSERT_NE(fresh, nullptr);
        project = fresh;
        tool = Equip("CountingTool", kRight);
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(glm::vec3(0.5f, -0.25f, 0.125f)));
        p = project->GetTransformation()->WorldToVoxel(Tip(kRight));
        CountingPointManager& manager = Manager();
        // State 1 is proofreading; in state 0 the same pull would follow the manual counting
        // rules.
        manager.SetState(1);
        const glm::vec3 there = Away(row.distance);
        if (row.temporary)
            manager.AddTempPoint(there);
        else
            manager.InsertPoint(there, 5);
        scene->SetColor(row.colour);
        if (row.touchpad)
            Touch(kRight, kTouchpad);
        Click(kRight, kTrigger);
        if (row.touchpad)
            Untouch(kRight, kTouchpad);
        const std::vector<glm::vec3> temps = manager.GetTempPoints();
        EXPECT_EQ(temps.size(), row.temps);
        EXPECT_EQ(manager.GetCountPointList().size(), row.points);
        bool tempAtTip = false;
        // Temporary points come as bare positions without a colour, so HasPointAt cannot be used
        // for them.
        for (const glm::vec3& t : temps)
            tempAtTip = tempAtTip || glm::distance(t, p) < 1e-5f;
        EXPECT_EQ(tempAtTip, row.tempAtTip);
        if (row.pointAtTip >= 0)
        {
            EXPECT_TRUE(HasPointAt(p, row.pointAtTip));
        }
        manager.SetState(0);
    }
}

TEST_F(Counting, AnEraserMissStillRecordsTheKeyFrameAgain)
{
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    ASSERT_NE(keyFrames, nullptr);
    const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1);
    ASSERT_NE(track, nullptr);
    TestUtil::TempDir dir;
    // Declared after the directory, so it is destroyed first and the database goes before the
    // folder it lies in.
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(db.Open((dir.Path() / "keys").string(), true, false));
    track->InjectDB(db);
    track->AddKeyFrame(0, 1000, false);
    keyFrames->SetTime(0, false);
    // The test depends on the current time lying on a key frame, so this is made sure of before
    // the trigger is pulled.
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(0, 1000));
    const std::string key = db.FullKey("worldStateTrack");
    std::string stored;
    ASSERT_TRUE(db.Get(key.c_str(), stored));
    // Adding the key frame has already written this entry. With it deleted, finding it again after
    // the pull proves a new write.
    ASSERT_TRUE(db.DeleteFullKey(key.c_str()));

    scene->SetColor(7);
    // At 1.5 radii the point is out of the eraser's reach, so the pull changes no point and the
    // write cannot come from an erasure.
    Manager().InsertPoint(Away(1.5f), 4);
    // Press and release are kept apart here because the key frame is expected as soon as the
    // trigger goes down.
    Press(kRight, kTrigger);
    EXPECT_EQ(Manager().GetCountPointList().size(), 1u) << "nothing erased";
    EXPECT_TRUE(db.Get(key.c_str(), stored)) << "the key frame at the time was recorded again";
    Release(kRight, kTrigger);
}

TEST_F(Counting, PointsSurviveReopeningTheProject)
{
    scene->SetColor(3);
    Click(kRight, kTrigger);
    const glm::vec3 second = project->GetTransformation()->VoxelToWorld(glm::vec3(-2.0f, 1.0f, 0.5f));
    PlaceTip(kRight, second);
    const glm::vec3 p2 = project->GetTransformation()->WorldToVoxel(Tip(kRight));
    scene->SetColor(6);
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetCountPointList().size(), 2u);

    ReopenProject();
    EXPECT_EQ(Manager().GetCountPointList().size(), 2u);
    // The strict check allows 1e-5 and the fallback 1e-3, so a small shift of the position through
    // storing and loading is accepted.
    EXPECT_TRUE(HasPointAt(p, 3) || [&] {
        for (const Point& point : Manager().GetCountPointList())
            if (point.color == 3 && glm::distance(point.position, p) < 1e-3f)
                return true;
        return false;
    }());
    bool found = false;
    for (const Point& point : Manager().GetCountPointList())
        found = found || (point.color == 6 && glm::distance(point.position, p2) < 1e-3f);
    EXPECT_TRUE(found);
    EXPECT_EQ(Count(3), 1);
    EXPECT_EQ(Count(6), 1);
}

TEST_F(Counting, RadialLayoutsAndTheEraserToggle)
{
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");
    // The labels around the centre are read after a press of the pad, which sets them from the
    // manager's state at that moment; this is why the press is repeated after each change below.
    Press(kRight, kTouchpad);
    Release(kRight, kTouchpad);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Erase Mode");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), Manager().GetShowCount() ? "Hide Points" : "Show Points");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left),
              Manager().GetShowOutsideROI() ? "Hide Points Outside ROI" : "Show Points Outside ROI");

    scene->SetColor(4);
    logic->ToggleEraser(true);
    EXPECT_EQ(scene->GetColor(), 7);
    Press(kRight, kTouchpad);
    Release(kRight, kTouchpad);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Draw Mode");
    // The argument does not mean on or off: the same call with true enters the eraser and then
    // leaves it, bringing back colour 4.
    logic->ToggleEraser(true);
    EXPECT_EQ(scene->GetColor(), 4);

    Manager().SetState(1);
    Press(kRight, kTouchpad);
    Release(kRight, kTouchpad);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), "Next Region");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), "Previous Region");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "");
    Manager().SetState(0);
}

TEST_F(Counting, TheColourChoiceComesBeforeTheSaveChoice)
{
    ConfigManager::SetBoolVariable("showLastCountResult", true);
    CountingPointManager& manager = Manager();
    const std::pair<glm::vec3, glm::vec3> bounds(glm::vec3(-100.0f), glm::vec3(100.0f));
    // A previous automatic result kept, and a new one waiting.
    manager.InsertTempPoints({glm::vec3(1.0f), glm::vec3(2.0f)}, bounds);
    manager.ClearTempPoints(false);
    manager.InsertTempPoints({glm::vec3(3.0f), glm::vec3(4.0f), glm::vec3(5.0f)}, bounds);
    manager.SetDrawTempPoints(true);
    manager.SetDrawLastTempPoints(true);
    ASSERT_TRUE(manager.GetDrawLastTempPoints());

    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    Frame();
    EXPECT_TRUE(logic->IsColorChoiceShown());
    EXPECT_FALSE(logic->IsSaveChoiceShown()) << "the colour choice comes first";
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), "Cyan Points");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), "Magenta Points");
    // The trigger is left to the radial menu while a choice is up.
    scene->SetColor(2);
    // Called directly because the return value matters: false says the tool did not take the
    // press, and the empty list below confirms that nothing was counted.
    EXPECT_FALSE(logic->OnButtonPress(Controller(kRight), nullptr, kTrigger));
    EXPECT_TRUE(manager.GetCountPointList().empty());
    Frame();
    EXPECT_TRUE(logic->IsColorChoiceShown());

    logic->ChooseColor(true); // magenta: the new result stays
    EXPECT_FALSE(manager.GetDrawLastTempPoints());
    // The choices are brought up to date by the frame, so one has to run after each decision
    // before the flags and labels are read.
    Frame();
    EXPECT_FALSE(logic->IsColorChoiceShown());
    EXPECT_TRUE(logic->IsSaveChoiceShown());
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Save Points");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Discard Points");

    logic->SavePoints(true);
    EXPECT_EQ(manager.GetCountPointList().size(), 3u) << "the kept result became counting points";
    Frame();
    EXPECT_FALSE(logic->IsSaveChoiceShown());
    EXPECT_TRUE(logic->OnButtonPress(Controller(kRight), nullptr, kTrigger)) << "the trigger counts again";
    // The setting is static and would outlast this test, so it is put back.
    ConfigManager::SetBoolVariable("showLastCountResult", false);
}

TEST_F(Counting, TheRadialMenuTogglesThePointsAsTheThumbChooses)
{
    // Classic touchpad style: press the pad, slide to a button, let go to activate it.
    ConfigManager::SetBoolVariable("easierTouchpadControls", false);
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    // The starting state is remembered rather than assumed, so the test holds whether the points
    // begin shown or hidden.
    const bool shown = Manager().GetShowCount();
    Thumb(kRight, 0.0f, 0.0f);
    Press(kRight, kTouchpad);
    // The thumb moves while the pad is held, and the button under it at release is the one that
    // runs.
    Thumb(kRight, 0.0f, 0.9f); // up: the points-shown toggle
    Frame();
    Release(kRight, kTouchpad);
    EXPECT_EQ(Manager().GetShowCount(), !shown);
    // The next press shows the label of the state at that press.
    Thumb(kRight, 0.0f, 0.0f);
    Press(kRight, kTouchpad);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), !shown ? "Hide Points" : "Show Points");
    Release(kRight, kTouchpad);
}

TEST_F(Counting, WithoutAProjectPressesAreLeftAlone)
{
    core->CloseProjects();
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    // Taken after closing the project; a touchpad press that still rebuilt the menu could change
    // this label.
    const std::string before = radial->GetLabel(RadialMenuComponent::Down);
    EXPECT_FALSE(logic->OnButtonPress(Controller(kRight), nullptr, kTrigger));
    EXPECT_FALSE(logic->OnButtonPress(Controller(kRight), nullptr, kTouchpad));
    EXPECT_FALSE(logic->OnButtonRelease(Controller(kRight), nullptr, kTrigger));
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), before);
    Frame();
    EXPECT_FALSE(logic->IsColorChoiceShown());
    EXPECT_FALSE(logic->IsSaveChoiceShown());
}

TEST_F(Counting, SceneColours)
{
    struct Row
    {
        int set;
        int id;
        const char* name;
    };
    // 9 is read as 1; a negative index is refused and the colour stays.
    const Row rows[] = {{4, 4, "Cyan"}, {9, 1, "Orange"}, {-1, 1, "Orange"}, {7, 7, "Eraser"}, {0, 0, "Red"}};
    for (const Row& row : rows)
    {
        scene->SetColor(row.set);
        EXPECT_EQ(scene->GetColor(), row.id) << row.set;
        EXPECT_EQ(scene->GetColorName(), row.name) << row.set;
    }
    scene->SetColor(4);
    scene->SetColor(7);
    scene->RestorePreviousColor();
    EXPECT_EQ(scene->GetColor(), 4);
    // A second restore stays at 4 and does not swap back to the eraser, so restoring is not a
    // toggle.
    scene->RestorePreviousColor();
    EXPECT_EQ(scene->GetColor(), 4);
}
} // namespace
