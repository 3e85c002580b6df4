// The object mover of both hands on a box of the object scene, with the world turned and moved:
// hover and its pulses, the rigid one-handed carry, the two-handed scale about the midpoint and
// the half-way turn, the hand-over without a jump, hands that start at one point, callbacks and
// flags, the tutorial's gate and the hand poses reported every frame. The expected poses come
// from a numpy/scipy script that builds the same matrices in its own way (scipy's Rotation for
// every turn, the half-way turn as half the rotation vector of the shortest arc).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/imagearc/imagearc.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "presentations/podium.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolobjectmover.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// The reference: argv holds the world (angle, translation), the box (corner, scale) and poses
// of the hands as "x y z rx ry rz" (position in tracking space, rotation vector), then the kind
// of the case. It prints the expected box matrix, 16 numbers in column order.
const char* const kReference = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation as R

v = [float(a) for a in sys.argv[1:-1]]
kind = sys.argv[-1]
angle, t = v[0], np.array(v[1:4])
corner, scale = np.array(v[4:7]), v[7]
poses = [(np.array(v[i:i + 3]), R.from_rotvec(v[i + 3:i + 6]).as_matrix()) for i in range(8, len(v), 6)]
Rz = R.from_rotvec([0, 0, angle]).as_matrix()

def h(m3=np.eye(3), p=np.zeros(3)):
    m = np.eye(4); m[:3, :3] = m3; m[:3, 3] = p; return m

def world(pose):  # the controller in the scene
    p, m = pose
    return h(Rz @ m, Rz @ p + t)

def grab(pose):  # 7 cm out along the pointing axis (-z of the controller)
    p, m = pose
    return Rz @ (p - 0.07 * m[:, 2]) + t

def local(o, x):
    return (np.linalg.inv(o) @ np.append(x, 1.0))[:3]

O0 = h(np.eye(3) * scale, corner)
if kind == 'carry':
    a0, a1 = poses
    out = world(a1) @ np.linalg.inv(world(a0)) @ O0
else:
    l0, r0, l1, r1 = poses[:4]
    la0, lb0 = local(O0, grab(r0)), local(O0, grab(l0))
    v0, m0 = la0 - lb0, (la0 + lb0) / 2
    la1, lb1 = local(O0, grab(r1)), local(O0, grab(l1))
    vn, mid = la1 - lb1, (la1 + lb1) / 2
    axis = np.cross(v0, vn)
    cos = np.dot(v0, vn) / np.linalg.norm(v0) / np.linalg.norm(vn)
    turn = np.arccos(np.clip(cos, -1, 1))
    half = R.from_rotvec(axis / np.linalg.norm(axis) * turn / 2).as_matrix() if np.linalg.norm(axis) > 0 else np.eye(3)
    d0 = np.linalg.norm(world(r0)[:3, 3] - world(l0)[:3, 3])
    d1 = np.linalg.norm(r1[0] - l1[0])
    s = d1 / d0 if d0 > 1e-4 else 1.0
    out = O0 @ h(p=mid) @ h(half) @ h(np.eye(3) * s) @ h(p=-m0)
    if kind == 'handover':  # the right hand lets go, the left one moves on to its fifth pose
        out = world(poses[4]) @ np.linalg.inv(world(l1)) @ out
print(' '.join('%.9g' % x for x in out.T.flatten()))
)";

struct Pose
{
    glm::vec3 position;
    glm::vec3 rotvec;
};

glm::mat4 Rotation(const glm::vec3& rotvec)
{
    const float a = glm::length(rotvec);
    return a > 0.0f ? glm::rotate(glm::mat4(1.0f), a, rotvec / a) : glm::mat4(1.0f);
}

constexpr float kAngle = 0.3f;
const glm::vec3 kTranslation(0.5f, -0.2f, 0.1f);

class ObjectMoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = headset.core.get();
        toolchain = headset.toolchain;
        world = core->GetVRWorldTransform();
        world->SetRotation(kAngle);
        world->SetTranslation(kTranslation);
        left = std::make_shared<SB::VR::VRController>("left", 0);
        right = std::make_shared<SB::VR::VRController>("right", 1, true);
        toolchain->SetControllers({left, right}, left, right);
        for (bool isRight : {false, true})
        {
            auto tool = std::make_shared<Tool>(core, "transformTool");
            tool->AddComponent<DefaultToolDevices>();
            tool->AddComponent<DefaultToolObjectMover>();
            tool->RebuildInputOrder();
            tool->SetToolchain(toolchain);
            (isRight ? rightTool : leftTool) = tool;
            if (isRight)
                toolchain->SetRightTool(tool);
            else
                toolchain->SetLeftTool(tool);
        }
        box = std::make_shared<InteractiveBox>();
        box->SetSize(glm::vec3(0.6f));
        core->GetObjectScene()->AddObject(box);
    }
    void TearDown() override
    {
        world->SetRotation(0.0f);
        world->SetTranslation(glm::vec3(0.0f));
    }
    DefaultToolObjectMover* Mover(bool isRight) { return (isRight ? rightTool : leftTool)->GetObjectMover(); }
    void Place(const SB::VR::IControllerPtr& c, const Pose& pose)
    {
        c->SetPosition(pose.position);
        c->SetTransform(Rotation(pose.rotvec));
    }
    // One frame: the right hand's components, then the left's (the toolchain's order).
    void Frame() { toolchain->Update(0.0f); }
    // Both triggers pressed (the left first), the hands moved to l and r, one frame.
    void GrabWithBothAndMove(const Pose& l, const Pose& r)
    {
        toolchain->OnButtonPress(left, right, SB::VR::BUTTON_TRIGGER);
        toolchain->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER);
        Place(left, l);
        Place(right, r);
        Frame();
    }
    // The box placed so that the tracking-space point lies at its centre (scale s, no turn).
    void CentreBoxAt(const glm::vec3& tracking, float s)
    {
        const glm::vec3 centre = world->LocalToWorld(tracking);
        box->SetTransformation(glm::translate(glm::mat4(1.0f), centre - glm::vec3(0.3f * s)) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(s)));
    }
    glm::mat4 Expected(const std::vector<Pose>& poses, const char* kind, float s)
    {
        const glm::vec3 corner(box->GetTransformation()[3]);
        std::vector<std::string> args;
        auto add = [&](float x)
        {
            std::ostringstream text;
            text.precision(9);
            text << x;
            args.push_back(text.str());
        };
        add(kAngle);
        for (int i = 0; i < 3; ++i)
            add(kTranslation[i]);
        for (int i = 0; i < 3; ++i)
            add(corner[i]);
        add(s);
        for (const Pose& pose : poses)
        {
            for (int i = 0; i < 3; ++i)
                add(pose.position[i]);
            for (int i = 0; i < 3; ++i)
                add(pose.rotvec[i]);
        }
        args.push_back(kind);
        std::string out;
        EXPECT_EQ(TestUtil::RunPython(kReference, args, &out), 0) << out;
        std::istringstream in(out);
        glm::mat4 m(0.0f);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                in >> m[c][r];
        EXPECT_FALSE(in.fail()) << out;
        return m;
    }
    static void ExpectNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 2e-5f)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
    }
    // The box's turn about z (its first column's heading).
    float Heading() const
    {
        const glm::vec3 x(box->GetTransformation()[0]);
        return std::atan2(x.y, x.x);
    }

    TestUtil::HeadsetCore headset;
    Core* core = nullptr;
    std::shared_ptr<Toolchain> toolchain;
    SB::VRWorldTransform* world = nullptr;
    SB::VR::IControllerPtr left, right;
    std::shared_ptr<Tool> leftTool, rightTool;
    std::shared_ptr<InteractiveBox> box;
};
} // namespace

// Press while pointing at the box, move the hand 10 cm and turn it a quarter: the box keeps its
// pose relative to the hand; the release runs the release callback once, clears the grabbed
// flag and keeps the moved flag.
TEST_F(ObjectMoverTest, OneHandCarriesTheBoxRigidly)
{
    const Pose a0{{0.1f, 1.2f, 1.4f}, {0.0f, 0.0f, 0.0f}};
    const Pose a1{{0.2f, 1.2f, 1.4f}, {0.0f, 1.5707964f, 0.0f}};
    Place(right, a0);
    Place(left, {{-2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});
    CentreBoxAt(a0.position - glm::vec3(0.0f, 0.0f, 0.05f), 1.0f);
    int grabs = 0, releases = 0;
    box->m_onGrab = [&] { ++grabs; };
    box->m_onRelease = [&] { ++releases; };
    const glm::mat4 expected = Expected({a0, a1}, "carry", 1.0f);

    Frame();
    ASSERT_EQ(Mover(true)->GetGrabState().object, box) << "the pointer is inside the box";
    toolchain->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER);
    EXPECT_TRUE(Mover(true)->GetGrabState().grabbing);
    EXPECT_TRUE(box->m_grabbed);
    EXPECT_TRUE(box->m_grabStarted);
    EXPECT_EQ(grabs, 1);
    Place(right, a1);
    Frame();
    ExpectNear(box->GetTransformation(), expected);

    toolchain->OnButtonUnpress(right, left, SB::VR::BUTTON_TRIGGER);
    toolchain->OnButtonUnpress(right, left, SB::VR::BUTTON_TRIGGER);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(box->m_grabbed);
    EXPECT_TRUE(box->m_grabStarted);
    EXPECT_EQ(Mover(true)->GetGrabState().object, box) << "still the hover target";
    Place(right, a0);
    Frame();
    ExpectNear(box->GetTransformation(), expected, 1e-6f);
}

// Both hands hold the box; the hands move apart to twice their distance and the pair turns by
// 60 degrees about the vertical: the box doubles its size about the midpoint and turns half of
// that, 30 degrees, on a small box and on one three times as large with the hands closer.
TEST_F(ObjectMoverTest, TwoHandsScaleAndTurnTheBoxAboutTheirMidpoint)
{
    struct Case
    {
        float scale;
        float halfSpan;
    };
    for (const Case c : {Case{1.0f, 0.1f}, Case{3.0f, 0.03f}})
    {
        SCOPED_TRACE(c.scale);
        const glm::vec3 centre(0.0f, 1.0f, 1.3f);
        const glm::vec3 tilt(0.2f, 0.0f, 0.1f);
        const Pose l0{centre - glm::vec3(c.halfSpan, 0.0f, 0.0f), tilt};
        const Pose r0{centre + glm::vec3(c.halfSpan, 0.0f, 0.0f), tilt};
        const glm::vec3 turned = glm::vec3(Rotation({0.0f, 0.0f, 1.0471976f}) * glm::vec4(2.0f * c.halfSpan, 0, 0, 0));
        const Pose l1{centre - turned, tilt};
        const Pose r1{centre + turned, tilt};
        Place(left, l0);
        Place(right, r0);
        CentreBoxAt(centre, c.scale);
        const float headingBefore = Heading();
        const glm::mat4 expected = Expected({l0, r0, l1, r1}, "two", c.scale);

        Frame();
        ASSERT_EQ(Mover(false)->GetGrabState().object, box);
        ASSERT_EQ(Mover(true)->GetGrabState().object, box);
        toolchain->OnButtonPress(left, right, SB::VR::BUTTON_TRIGGER);
        toolchain->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER);
        Place(left, l1);
        Place(right, r1);
        Frame();
        ExpectNear(box->GetTransformation(), expected, 2e-5f * c.scale);
        EXPECT_NEAR(box->GetScale(), 2.0f * c.scale, 1e-4f * c.scale);
        EXPECT_NEAR(Heading() - headingBefore, 0.5235988f, 1e-4f) << "half of the hands' 60 degrees";
        toolchain->OnButtonUnpress(right, left, SB::VR::BUTTON_TRIGGER);
        toolchain->OnButtonUnpress(left, right, SB::VR::BUTTON_TRIGGER);
        Frame();
    }

    // The right hand grabs alone and carries the box with a turn of the hand; the left hand's
    // grab then takes the box from where it is: the pair moves it as two hands that grabbed it
    // there together do.
    const glm::vec3 centre(0.0f, 1.0f, 1.3f), shift(0.0f, 0.04f, 0.0f), tilt(0.2f, 0.0f, 0.1f);
    const glm::vec3 turned = glm::vec3(Rotation({0.0f, 0.0f, 1.0471976f}) * glm::vec4(0.2f, 0, 0, 0));
    const Pose l0{centre - glm::vec3(0.1f, 0.0f, 0.0f), tilt}, r0{centre + glm::vec3(0.1f, 0.0f, 0.0f), tilt};
    const Pose l1{centre - turned, tilt}, r1{centre + turned, tilt};
    Place(left, l0);
    Place(right, {r0.position - shift, {0.0f, 0.0f, 0.0f}});
    CentreBoxAt(centre - shift, 1.0f);
    Frame();
    ASSERT_EQ(Mover(true)->GetGrabState().object, box);
    toolchain->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER);
    Place(right, r0);
    Frame();
    const glm::mat4 carried = box->GetTransformation();
    ASSERT_GT(glm::length(glm::vec3(carried[0]) - glm::vec3(1.0f, 0.0f, 0.0f)), 0.05f) << "the carry turned the box";
    Frame();
    ASSERT_EQ(Mover(false)->GetGrabState().object, box);
    toolchain->OnButtonPress(left, right, SB::VR::BUTTON_TRIGGER);
    Place(left, l1);
    Place(right, r1);
    Frame();
    const glm::mat4 afterCarry = box->GetTransformation();
    toolchain->OnButtonUnpress(right, left, SB::VR::BUTTON_TRIGGER);
    toolchain->OnButtonUnpress(left, right, SB::VR::BUTTON_TRIGGER);
    box->SetTransformation(carried);
    Place(left, l0);
    Place(right, r0);
    Frame();
    GrabWithBothAndMove(l1, r1);
    ExpectNear(afterCarry, box->GetTransformation());
}

// Releasing the right hand of a two-handed grab: the left hand carries on from the box's pose
// at that moment, without a jump, and then carries it rigidly.
TEST_F(ObjectMoverTest, TheRemainingHandTakesOverWithoutAJump)
{
    const glm::vec3 centre(0.0f, 1.0f, 1.3f);
    const Pose l0{centre - glm::vec3(0.1f, 0.0f, 0.0f), {}};
    const Pose r0{centre + glm::vec3(0.1f, 0.0f, 0.0f), {}};
    const Pose l1{centre - glm::vec3(0.15f, 0.02f, 0.0f), {}};
    const Pose r1{centre + glm::vec3(0.15f, -0.02f, 0.01f), {}};
    const Pose l2{centre - glm::vec3(0.1f, -0.1f, 0.05f), {0.0f, 0.4f, 0.0f}};
    Place(left, l0);
    Place(right, r0);
    CentreBoxAt(centre, 1.0f);
    const glm::mat4 expected = Expected({l0, r0, l1, r1, l2}, "handover", 1.0f);
    Frame();
    GrabWithBothAndMove(l1, r1);
    const glm::mat4 held = box->GetTransformation();
    toolchain->OnButtonUnpress(right, left, SB::VR::BUTTON_TRIGGER);
    Frame();
    ExpectNear(box->GetTransformation(), held, 1e-5f);
    Place(left, l2);
    Frame();
    ExpectNear(box->GetTransformation(), expected);
}

// Hands that take hold at one and the same point give no ratio of distances: the box keeps its
// size and stays finite while they move apart.
TEST_F(ObjectMoverTest, HandsStartingAtOnePointDoNotScale)
{
    const glm::vec3 centre(0.0f, 1.0f, 1.3f);
    Place(left, {centre, {}});
    Place(right, {centre, {}});
    CentreBoxAt(centre, 1.0f);
    Frame();
    toolchain->OnButtonPress(left, right, SB::VR::BUTTON_TRIGGER);
    toolchain->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER);
    Place(left, {centre - glm::vec3(0.1f, 0.0f, 0.0f), {}});
    Place(right, {centre + glm::vec3(0.1f, 0.0f, 0.0f), {}});
    Frame();
    const glm::mat4 m = box->GetTransformation();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_TRUE(std::isfinite(m[c][r]));
    EXPECT_NEAR(box->GetScale(), 1.0f, 1e-5f);
}

// Hover: moving onto the box gives one pulse of 1.0, staying gives none, leaving gives none;
// a disabled box is never the target.
TEST_F(ObjectMoverTest, HoverPulsesOnceAndSkipsDisabledObjects)
{
    auto pulses = std::make_shared<int>(0);
    struct Counting final : SB::VR::VRController
    {
        Counting(std::shared_ptr<int> n) : VRController("counting", 3, true), count(std::move(n)) {}
        void TriggerHapticPulse(float duration, int axis) override
        {
            if (duration == 1.0f && axis == 0)
                ++*count;
        }
        std::shared_ptr<int> count;
    };
    auto counting = std::make_shared<Counting>(pulses);
    toolchain->SetControllers({left, counting}, left, counting);
    toolchain->SetRightTool(rightTool);
    ASSERT_EQ(rightTool->GetController(), counting);
    const Pose on{{0.1f, 1.2f, 1.4f}, {}};
    CentreBoxAt(on.position - glm::vec3(0.0f, 0.0f, 0.05f), 1.0f);
    Place(counting, {{5.0f, 5.0f, 5.0f}, {}});
    Frame();
    EXPECT_EQ(*pulses, 0);
    Place(counting, on);
    Frame();
    Frame();
    EXPECT_EQ(*pulses, 1);
    Place(counting, {{5.0f, 5.0f, 5.0f}, {}});
    Frame();
    EXPECT_EQ(*pulses, 1);
    EXPECT_EQ(Mover(true)->GetGrabState().object, nullptr);
    box->m_enabled = false;
    Place(counting, on);
    Frame();
    EXPECT_EQ(Mover(true)->GetGrabState().object, nullptr);
    EXPECT_EQ(*pulses, 1);
}

// The holding mark another component sets while its hand carries something else (the
// transformation tool holding a project): a box found under the pointer just before is dropped,
// so moving the hand leaves it where it was and the trigger's release is not taken by the mover;
// while marked nothing is hovered; after the mark ends the box is found again. A grab of the
// mover's own is neither ended nor taken over by the mark.
TEST_F(ObjectMoverTest, AHoldingMarkFromAnotherToolLeavesSceneObjectsAlone)
{
    const Pose on{{0.1f, 1.2f, 1.4f}, {}};
    Place(right, on);
    Place(left, {{-2.0f, 0.0f, 0.0f}, {}});
    CentreBoxAt(on.position - glm::vec3(0.0f, 0.0f, 0.05f), 1.0f);
    const glm::mat4 start = box->GetTransformation();
    Frame();
    ASSERT_EQ(Mover(true)->GetGrabState().object, box);

    Mover(true)->SetHolding(true);
    EXPECT_TRUE(Mover(true)->IsHolding());
    EXPECT_EQ(Mover(true)->GetGrabState().object, nullptr);
    EXPECT_FALSE(Mover(true)->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER));
    Place(right, {{0.3f, 1.1f, 1.4f}, {0.0f, 0.8f, 0.0f}});
    Frame();
    Place(right, on);
    Frame();
    EXPECT_EQ(Mover(true)->GetGrabState().object, nullptr) << "no hover while marked";
    ExpectNear(box->GetTransformation(), start, 0.0f);
    EXPECT_FALSE(Mover(true)->OnButtonRelease(right, left, SB::VR::BUTTON_TRIGGER))
        << "the release belongs to the tool that holds";
    EXPECT_FALSE(box->m_grabbed);

    Mover(true)->SetHolding(false);
    EXPECT_FALSE(Mover(true)->IsHolding());
    Frame();
    EXPECT_EQ(Mover(true)->GetGrabState().object, box);

    // The mover's own grab: the mark changes nothing, the release still ends it.
    ASSERT_TRUE(Mover(true)->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER));
    Mover(true)->SetHolding(true);
    Mover(true)->SetHolding(false);
    EXPECT_TRUE(Mover(true)->IsHolding());
    EXPECT_EQ(Mover(true)->GetGrabState().object, box);
    EXPECT_TRUE(Mover(true)->OnButtonRelease(right, left, SB::VR::BUTTON_TRIGGER));
    EXPECT_FALSE(box->m_grabbed);
}

// Kept last: the tutorial cannot be stopped once started, so tests after it would run gated.
// The tutorial's "NoObjectMover" step: the trigger neither grabs nor releases and the target
// does not change; the podium and the image arc still get both hands' poses every frame.
TEST_F(ObjectMoverTest, TheTutorialGateStopsGrabbingButNotThePoseReports)
{
    const Pose on{{0.1f, 1.2f, 1.4f}, {}};
    Place(right, on);
    Place(left, {{-0.3f, 0.9f, 1.0f}, {0.0f, 0.0f, 0.7f}});
    CentreBoxAt(on.position - glm::vec3(0.0f, 0.0f, 0.05f), 1.0f);
    // The shipped tutorial's first step locks the mover.
    Tutorial* tutorial = Tutorial::GetInstance();
    tutorial->Init(core);
    tutorial->Start();
    ASSERT_TRUE(tutorial->GetStepVariable("NoObjectMover"));
    Frame();
    EXPECT_EQ(Mover(true)->GetGrabState().object, nullptr) << "no hover while gated";
    EXPECT_FALSE(Mover(true)->OnButtonPress(right, left, SB::VR::BUTTON_TRIGGER));
    EXPECT_FALSE(Mover(true)->GetGrabState().grabbing);

    const Podium* podium = core->GetPodium();
    const ImageArc* arc = core->GetImageArc();
    const glm::vec3 rightScene = world->LocalToWorld(on.position);
    const glm::vec3 leftScene = world->LocalToWorld(glm::vec3(-0.3f, 0.9f, 1.0f));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(podium->GetPosition()[i], rightScene[i], 1e-5f);
        EXPECT_NEAR(podium->GetSecondaryPosition()[i], leftScene[i], 1e-5f);
        EXPECT_NEAR(arc->GetDragPoint()[i], rightScene[i], 1e-5f);
        EXPECT_NEAR(arc->GetSecondaryDragPoint()[i], leftScene[i], 1e-5f);
    }
    // The left hand's orientation turned with the world: 0.7 + 0.3 about z.
    const glm::mat4 turned = podium->GetSecondaryTransform();
    EXPECT_NEAR(std::atan2(turned[0][1], turned[0][0]), 1.0f, 1e-5f);
    tutorial->ReleaseCore(core);
}

