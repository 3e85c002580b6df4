// The trackball controller with the real core, camera and world transform, and small fakes of
// the project, its transformation, octree driver and mesh set, and of the multi-user client.
// Ray directions are checked against glm::unProject.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/testutil.h"
#include "core.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/defaulttransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbtrackballcontroller.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
using namespace SB::BasicEvents;

::testing::AssertionResult VectorsNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance)
{
    // A NaN component makes the comparison false and so reports a failure; a tolerance of 0 asks
    // for equality.
    if (glm::length(actual - expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of (" << expected.x
           << ", " << expected.y << ", " << expected.z << ")";
}

::testing::AssertionResult MatricesNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance)
{
    // The comparison inside is negated rather than written as greater-than, so that a NaN element
    // fails too.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(actual[c][r] - expected[c][r]) <= tolerance))
                return ::testing::AssertionFailure() << "element [" << c << "][" << r << "] is "
                                                     << actual[c][r] << ", expected " << expected[c][r];
    return ::testing::AssertionSuccess();
}

// The real placement, counting the turns the controller applies.
class FakeTransformation : public DefaultTransformation
{
public:
    // The base class does the real turn, so tests can compare the resulting matrix; the count also
    // tells a turn by the identity from no turn.
    void Rotate(const glm::mat4& m) override
    {
        DefaultTransformation::Rotate(m);
        ++rotations;
    }
    void SetBox(const glm::vec3& min, const glm::vec3& max) { SetBoundingBox(BoundingBox{min, max}); }
    void SetBoxMax(const glm::vec3& max) { SetBox(GetBoundingBox().min, max); }

    int rotations = 0;
};

// Stands in for the connection to other users: it keeps a copy of each plane list it is given and
// ignores the other updates.
class FakeClient : public TestUtil::IdleMultiplayerClient
{
public:
    void UpdateCutplanes(std::vector<glm::vec4>& planes) override { sent.push_back(planes); }
    void UpdateColorMatrix(const glm::ivec4&) override {}
    void UpdateAttachedColorMatrix(const glm::ivec4&) override {}
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}
    std::vector<std::vector<glm::vec4>> sent;
};

// A voxel project with a transformation the tests can reach. Cut planes are recorded and not
// passed on to the base class, so an octree driver keeps exactly the planes a test gave it.
class FakeProject : public VoxelProject
{
public:
    // The base class works through this pointer, so the controller and the test see the same
    // placement object.
    FakeProject() { m_transformation = &transformation; }
    void SetCutPlaneObject(const glm::vec4& plane, bool share) override
    {
        cutPlanes.push_back(plane);
        shared.push_back(share);
    }
    // The project owns the driver; the returned pointer is for setting it up while the project
    // lives.
    OctreeDriver* AddOctree()
    {
        auto octree = std::make_unique<OctreeDriver>();
        OctreeDriver* raw = octree.get();
        m_octree = std::move(octree);
        return raw;
    }

    FakeTransformation transformation;
    std::vector<glm::vec4> cutPlanes;
    // Grows together with cutPlanes, so the same index in both belongs to one call.
    std::vector<bool> shared;
};

// Records the handle it is asked to draw.
class RecordingTrackball : public SB::TrackballController
{
public:
    using SB::TrackballController::TrackballController;
    std::vector<std::pair<glm::vec3, glm::vec3>> handles;

protected:
    // Replaces the drawing, so this subclass adds nothing to the geometry renderer; the last test
    // uses the plain controller for that.
    void DrawCutPlaneHandle(const glm::vec3& centre, const glm::vec3& handleEnd) override
    {
        handles.emplace_back(centre, handleEnd);
    }
};

constexpr int kPress = 1, kRelease = 2, kRepeat = 4;
// The window the simulated cursor moves in, unrelated to the size given to the core. Its ball is
// centred at (400, 300) with radius 300, half the shorter side.
constexpr int kWidth = 800, kHeight = 600;

// Wires a real core, its camera and a recording controller together, and sends input through the
// core's event manager as the application would. A project is not opened here, so that tests can
// also cover the state without one.
class TrackballTest : public ::testing::Test
{
protected:
    TrackballTest() : core(glm::ivec2(96, 96), true), camera(*core.GetCamera()), trackball(&camera)
    {
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        // The eye stands at (0, -5, 1) and looks along +y with z up. The expected directions below
        // start from here: a project at (2, 0, 1) lies along (2, 5, 0).
        camera.SetPosition(glm::vec3(0.0f, -5.0f, 1.0f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetPerspective(60.0f, static_cast<float>(kWidth) / kHeight);
        camera.SetClipPlanes(0.07f, 100.0f);
        camera.UpdateProjectionMatrix();
        trackball.SetCore(&core);
        SB::EventManager* events = core.GetEventManager();
        events->AddReceiver<OnKeyEvent>(&trackball, 255);
        events->AddReceiver<OnScrollEvent>(&trackball, 255);
        events->AddReceiver<OnMouseButtonEvent>(&trackball, 255);
        events->AddReceiver<OnMouseMoveEvent>(&trackball, 255);
        auto clientOwned = std::make_unique<FakeClient>();
        // Taken before ownership moves to the core; the pointer is good as long as the core keeps
        // this client.
        client = clientOwned.get();
        core.SetMultiplayerClient(std::move(clientOwned));
    }
    ~TrackballTest() override { core.GetEventManager()->RemoveReceiver<OnKeyEvent>(&trackball); }

    FakeProject* OpenProject()
    {
        // Opening another project replaces the current one in the core, so a pointer from an
        // earlier call must not be used after that.
        project = new FakeProject;
        core.SetProject(project);
        return project;
    }
    void Key(int code, int action)
    {
        OnKeyEvent event;
        event.key = code;
        event.action = action;
        core.GetEventManager()->SendEvent(event, 255);
    }
    void Button(int button, int action)
    {
        OnMouseButtonEvent event;
        event.button = button;
        event.action = action;
        core.GetEventManager()->SendEvent(event, 255);
    }
    // The event carries the window size along with the cursor, which lets a test send a window
    // without size.
    void Move(float x, float y, int width = kWidth, int height = kHeight)
    {
        OnMouseMoveEvent event;
        event.x = x;
        event.y = y;
        event.width = width;
        event.height = height;
        core.GetEventManager()->SendEvent(event, 255);
    }
    void Wheel(float delta)
    {
        OnScrollEvent event;
        event.delta = delta;
        event.fromWheel = true;
        core.GetEventManager()->SendEvent(event, 255);
    }

    // The order of these members matters: camera refers into core and trackball is built from the
    // camera's address, so core has to be constructed first and destroyed last.
    Core core;
    SB::Camera& camera;
    RecordingTrackball trackball;
    FakeClient* client = nullptr;
    FakeProject* project = nullptr; // owned by the core
};

// The cursor is measured from the window's centre in units of half the shorter side, with y
// pointing up. At (400, 150) in 800 x 600 that is y = (300 - 150) / 300 = 0.5, and z = -sqrt(1 -
// 0.25) puts the point on the unit ball's near half.
TEST(TrackballPoint, CursorPositionsMapOntoTheBallOrItsRim)
{
    struct Case
    {
        std::string name;
        float x, y;
        int width, height;
        glm::vec3 expected;
    };
    // Coordinate of a rim point on the diagonal. The top-left corner of the wide window is (-1.33,
    // 1); x is first limited to -1 and then (-1, 1) is scaled to length 1, giving (-0.707, 0.707).
    // Scaling alone would give (-0.8, 0.6).
    const float half = std::sqrt(0.5f);
    const std::vector<Case> cases = {
        {"centre of a wide window", 400, 300, 800, 600, {0, 0, -1}},
        {"half way up", 400, 150, 800, 600, {0, 0.5f, -std::sqrt(0.75f)}},
        {"right edge of the ball (wide window)", 700, 300, 800, 600, {1, 0, 0}},
        {"right window edge, clamped to the rim", 800, 300, 800, 600, {1, 0, 0}},
        {"top-left corner, outside the ball", 0, 0, 800, 600, {-half, half, 0}},
        {"centre of a tall window", 300, 400, 600, 800, {0, 0, -1}},
        {"tall window, right of centre", 450, 400, 600, 800, {0.5f, 0, -std::sqrt(0.75f)}},
        {"tall window, top of the ball", 300, 100, 600, 800, {0, 1, 0}},
        {"square window, bottom-right corner", 512, 512, 512, 512, {half, -half, 0}},
    };
    for (const Case& c : cases)
    {
        const glm::vec4 point = SB::TrackballController::TrackballPoint(c.x, c.y, c.width, c.height);
        EXPECT_TRUE(VectorsNear(glm::vec3(point), c.expected, 1e-6f)) << c.name;
        // With w = 1 a matrix treats the result as a point and applies its translation.
        EXPECT_EQ(point.w, 1.0f) << c.name;
    }
}

// Independent direction of the view ray through NDC point p, in the model space of M, from
// glm::unProject: the model-space point on the ray minus the eye in model space.
glm::vec3 RayInModelSpace(const SB::Camera& camera, const glm::mat4& model, const glm::vec4& p)
{
    // A 2 x 2 viewport at the origin turns NDC into window coordinates by adding 1, while depth
    // goes from -1..1 to 0..1. The ball's centre (0, 0, -1) becomes (1, 1, 0), a point on the near
    // plane.
    const glm::vec4 viewport(0.0f, 0.0f, 2.0f, 2.0f);
    const glm::vec3 window(p.x + 1.0f, p.y + 1.0f, (p.z + 1.0f) * 0.5f);
    const glm::mat4 modelView = camera.GetViewMatrix() * model;
    const glm::vec3 onRay = glm::unProject(window, modelView, camera.GetProjectionMatrix(), viewport);
    const glm::vec3 eye = glm::vec3(glm::inverse(model) * glm::vec4(camera.GetPosition(), 1.0f));
    // Normalizing removes the model's scale, so the rays of the project scaled by 0.01 compare
    // like the others.
    return glm::normalize(onRay - eye);
}

TEST_F(TrackballTest, ComputeRotationTurnsTheCurrentRayOntoThePreviousOne)
{
    struct Case
    {
        std::string name;
        glm::vec2 from, to; // cursor positions
        glm::mat4 model;
    };
    // Translation, turn and scale together: the result must still be a pure rotation, with neither
    // the 0.01 nor the offset left in it.
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, 0.8f)) *
                             glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(0.01f));
    const std::vector<Case> cases = {
        {"centre to the right", {400, 300}, {500, 300}, glm::mat4(1.0f)},
        {"up and left", {400, 300}, {350, 200}, glm::mat4(1.0f)},
        {"across the rim", {100, 500}, {790, 10}, glm::mat4(1.0f)},
        {"placed, turned and scaled project", {420, 280}, {480, 330}, placed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const glm::vec4 a = SB::TrackballController::TrackballPoint(c.from.x, c.from.y, kWidth, kHeight);
        const glm::vec4 b = SB::TrackballController::TrackballPoint(c.to.x, c.to.y, kWidth, kHeight);
        const glm::mat4 r = trackball.ComputeRotation(a, b, c.model);
        const glm::vec3 rayA = RayInModelSpace(camera, c.model, a);
        const glm::vec3 rayB = RayInModelSpace(camera, c.model, b);
        // A rotation (orthonormal, determinant 1, no translation) by the angle between the
        // rays, carrying the current ray onto the previous one.
        EXPECT_TRUE(MatricesNear(glm::transpose(r) * r, glm::mat4(1.0f), 1e-5f));
        // Orthonormal columns alone would also allow a mirror image, whose determinant is -1.
        EXPECT_NEAR(glm::determinant(r), 1.0f, 1e-5f);
        EXPECT_TRUE(VectorsNear(glm::vec3(r[3]), glm::vec3(0.0f), 0.0f));
        EXPECT_TRUE(VectorsNear(glm::mat3(r) * rayB, rayA, 1e-4f));
        // Rounding can lift the dot product of two unit vectors just above 1, where acos gives
        // NaN; fmin prevents that.
        const float angle = std::acos(std::fmin(1.0f, glm::dot(rayA, rayB)));
        // The diagonal of a rotation matrix sums to 1 + 2 cos(angle), which gives the angle back
        // without knowing the axis.
        EXPECT_NEAR(std::acos(std::fmin(1.0f, (r[0][0] + r[1][1] + r[2][2] - 1.0f) * 0.5f)), angle, 1e-3f);
        // Makes sure the case really turns something, since an identity result would satisfy the
        // checks above for two equal rays.
        EXPECT_GT(angle, 0.01f);
    }
    // The same point twice gives the identity.
    const glm::vec4 p = SB::TrackballController::TrackballPoint(420, 280, kWidth, kHeight);
    // Parallel rays leave no axis to turn about, so the result has to be the exact identity; the
    // tolerance is 0.
    EXPECT_TRUE(MatricesNear(trackball.ComputeRotation(p, p, glm::mat4(1.0f)), glm::mat4(1.0f), 0.0f));
    // A model matrix that cannot be inverted gives the identity rather than NaN.
    const glm::vec4 q = SB::TrackballController::TrackballPoint(500, 300, kWidth, kHeight);
    EXPECT_TRUE(MatricesNear(trackball.ComputeRotation(p, q, glm::mat4(0.0f)), glm::mat4(1.0f), 0.0f));
}

TEST_F(TrackballTest, RightDragAimsTheCameraAndTurnsTheProject)
{
    FakeProject* p = OpenProject();
    // At the eye's height, so the expected direction has no vertical part.
    p->transformation.SetPosition(glm::vec3(2.0f, 0.0f, 1.0f));
    SB::VRWorldTransform* world = core.GetVRWorldTransform();
    world->SetRotation(0.25f);

    // The press aims the camera at the project's origin; the world turns with the heading.
    Button(1, kPress);
    EXPECT_TRUE(trackball.GetRotating());
    EXPECT_TRUE(camera.GetLookAtMode());
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::normalize(glm::vec3(2.0f, 5.0f, 0.0f)), 1e-6f));
    // The camera first looks along +y, an angle of pi/2. The new heading is atan2(5, 2) = 1.190, a
    // change of -0.381, and this is added to the 0.25 the world already had.
    EXPECT_NEAR(world->GetRotationAngle(), 0.25f + std::atan2(5.0f, 2.0f) - glm::half_pi<float>(), 1e-6f);
    // The press changed the camera's direction. The view matrix is brought up to date before the
    // expected rotation is computed, so that it and the move work from the same camera.
    camera.UpdateViewMatrix();

    // The first move only records its point.
    Move(400, 300);
    EXPECT_EQ(p->transformation.rotations, 0);
    EXPECT_FALSE(p->GetIsTransformationDirty());
    // The next turns the project by the rotation between the two points.
    const glm::mat4 model = p->transformation.GetCorrectedTransform();
    const glm::mat4 expected =
        trackball.ComputeRotation(SB::TrackballController::TrackballPoint(400, 300, kWidth, kHeight),
                                  SB::TrackballController::TrackballPoint(460, 300, kWidth, kHeight), model);
    Move(460, 300);
    EXPECT_EQ(p->transformation.rotations, 1);
    EXPECT_TRUE(MatricesNear(p->transformation.GetRotation(), expected, 1e-6f));
    EXPECT_TRUE(p->GetIsTransformationDirty());

    // Release ends the drag and the aim; after a new press the first move records again.
    Button(1, kRelease);
    EXPECT_FALSE(trackball.GetRotating());
    EXPECT_FALSE(camera.GetLookAtMode());
    // The button is up, so this move neither turns the project nor leaves a point for the next
    // drag.
    Move(500, 300);
    EXPECT_EQ(p->transformation.rotations, 1);
    Button(1, kPress);
    // Had the point at 460 survived the release, this move would turn the project by the jump
    // between the drags.
    Move(520, 300);
    EXPECT_EQ(p->transformation.rotations, 1);
    Move(540, 300);
    EXPECT_EQ(p->transformation.rotations, 2);
    // A window without size is ignored.
    Move(560, 300, 0, 0);
    EXPECT_EQ(p->transformation.rotations, 2);
    Button(1, kRelease);

    // Other buttons do nothing.
    Button(0, kPress);
    Button(2, kPress);
    EXPECT_FALSE(trackball.GetRotating());
}

TEST_F(TrackballTest, PressAndReleaseWithoutMovementOnlyAimsTheCamera)
{
    FakeProject* p = OpenProject();
    p->transformation.SetPosition(glm::vec3(-1.0f, 0.0f, 1.0f));
    // Kept to show that the aim moves the camera and the world but leaves the project's own
    // rotation exactly as it was.
    const glm::mat4 rotationBefore = p->transformation.GetRotation();
    Button(1, kPress);
    Button(1, kRelease);
    EXPECT_TRUE(MatricesNear(p->transformation.GetRotation(), rotationBefore, 0.0f));
    EXPECT_FALSE(p->GetIsTransformationDirty());
    // From the eye (0, -5, 1) to (-1, 0, 1) is (-1, 5, 0). The heading atan2(5, -1) = 1.768 lies
    // 0.197 past +y, so here the world turns the other way than for a project on the right.
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::normalize(glm::vec3(-1.0f, 5.0f, 0.0f)), 1e-6f));
    EXPECT_NEAR(core.GetVRWorldTransform()->GetRotationAngle(),
                std::atan2(5.0f, -1.0f) - glm::half_pi<float>(), 1e-6f);
}

TEST_F(TrackballTest, WithoutAProjectOrWhenDisabledTheButtonDoesNothing)
{
    // The aim needs a project's position, so without one neither the drag nor the look-at mode may
    // start.
    Button(1, kPress);
    EXPECT_FALSE(trackball.GetRotating());
    EXPECT_FALSE(camera.GetLookAtMode());

    OpenProject();
    Button(1, kPress);
    EXPECT_TRUE(trackball.GetRotating());
    trackball.SetDisabled(true);
    Button(1, kRelease); // disabled: clears the drag and nothing else
    EXPECT_FALSE(trackball.GetRotating());
    EXPECT_TRUE(camera.GetLookAtMode());
}

// A wheel event only notes a step, and Update applies it as a factor of 1.02 or 0.98. Small
// offsets add up until they complete a step (0.5 and 0.5 make one), while a single large offset
// such as 3 still counts as one.
TEST_F(TrackballTest, WheelStepsScaleTheProjectAtTheNextUpdate)
{
    FakeProject* p = OpenProject();
    struct Case
    {
        std::string name;
        std::vector<float> offsets;
        float factor;
    };
    const std::vector<Case> cases = {
        {"one notch away", {1.0f}, 1.02f},
        {"one notch towards", {-1.0f}, 0.98f},
        {"offsets of 0.5 take a step every second event", {0.5f, 0.5f}, 1.02f},
        {"an offset of 3 takes one step", {3.0f}, 1.02f},
        {"half a notch is not yet a step", {0.5f}, 1.0f},
        {"the step goes the way of the event that completes it", {0.75f, -1.8f}, 0.98f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from scale 1 makes the scale after the update equal to the case's factor.
        p->transformation.SetScale(1.0f);
        p->SetIsTransformationDirty(false);
        for (float offset : c.offsets)
            Wheel(offset);
        // The case with factor 1 is the one that must leave nothing pending.
        EXPECT_EQ(trackball.GetZoomPending(), c.factor != 1.0f);
        EXPECT_EQ(p->transformation.GetScale(), 1.0f) << "applied before the update";
        trackball.Update();
        EXPECT_FLOAT_EQ(p->transformation.GetScale(), c.factor);
        EXPECT_EQ(p->GetIsTransformationDirty(), c.factor != 1.0f);
        EXPECT_FALSE(trackball.GetZoomPending());
        // Empty the sum for the next case.
        Wheel(-0.5f);
        Wheel(0.5f);
        // Uses up a step the two events may have completed; the line after it takes back the
        // scaling.
        trackball.Update();
        p->transformation.SetScale(1.0f);
    }
}

TEST_F(TrackballTest, AWheelStepWithoutAProjectIsDropped)
{
    // The step is refused when the event arrives, so opening a project afterwards finds nothing to
    // apply.
    Wheel(1.0f);
    EXPECT_FALSE(trackball.GetZoomPending());
    // Update must also cope with having no project.
    trackball.Update();
    FakeProject* p = OpenProject();
    trackball.Update();
    EXPECT_EQ(p->transformation.GetScale(), 1.0f);

    // A step pending when the project closes is not kept for the next one.
    Wheel(1.0f);
    EXPECT_TRUE(trackball.GetZoomPending());
    core.CloseProjects();
    // This update finds a step but no project, and has to discard it; otherwise the project opened
    // next would start at 1.02.
    trackball.Update();
    EXPECT_FALSE(trackball.GetZoomPending());
    p = OpenProject();
    trackball.Update();
    EXPECT_EQ(p->transformation.GetScale(), 1.0f);

    // Disabled, the wheel is ignored altogether.
    trackball.SetDisabled(true);
    // Well over one step, so that nothing pending means the event was ignored and not that the
    // offset was too small.
    Wheel(5.0f);
    EXPECT_FALSE(trackball.GetZoomPending());
}

TEST_F(TrackballTest, ShiftPlacesTheCutPlaneAndTheWheelMovesIt)
{
    FakeProject* p = OpenProject();
    // The largest coordinate of the far corner is 20, which sizes the cutting plane; the project's
    // scale of 0.05 does not enter the radius.
    p->transformation.SetBox(glm::vec3(-10.0f, -20.0f, -5.0f), glm::vec3(10.0f, 20.0f, 5.0f));
    p->transformation.SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
    p->transformation.SetScale(0.05f);
    OctreeDriver* octree = p->AddOctree();
    octree->SetCutPlane(glm::vec4(1, 0, 0, 3), false);
    // Moves the driver on to its next plane, so that the second SetCutPlane does not overwrite the
    // first.
    octree->NextPlane();
    octree->SetCutPlane(glm::vec4(0, 1, 0, -2), false);
    // The list has a fixed length of kMaxPlanes; entries without a plane are zero, and they are
    // sent along with the two that are set.
    std::vector<glm::vec4> planes(OctreeDriver::kMaxPlanes, glm::vec4(0.0f));
    planes[0] = glm::vec4(1, 0, 0, 3);
    planes[1] = glm::vec4(0, 1, 0, -2);

    // Without Shift nothing is placed.
    trackball.Update();
    EXPECT_TRUE(p->cutPlanes.empty());

    // Key 30 acts as Shift and key 31 as Space in these tests. The press only switches the mode;
    // the plane is placed by the next update.
    Key(30, kPress);
    EXPECT_TRUE(trackball.GetPlaneMode());
    trackball.Update();
    EXPECT_TRUE(p->HasOnScreenCutPlaneConfig());
    // 20 x 1.733 = 34.66. The factor lies just above the square root of 3, so a sphere of this
    // radius holds the corners of a cube with half side 20.
    const float radius = 20.0f * 1.733f;
    EXPECT_FLOAT_EQ(trackball.GetPlaneRadius(), radius);
    ASSERT_EQ(p->cutPlanes.size(), 1u);
    EXPECT_TRUE(VectorsNear(glm::vec3(p->cutPlanes[0]), glm::vec3(-1.0f, 0.0f, 0.0f), 0.0f));
    // The plane is stored as (normal, w) with normal . x + w = 0. For the normal (-1, 0, 0) and w
    // = 0.6 x 34.66 = 20.796 it lies at x = 20.796 in the project's space.
    EXPECT_FLOAT_EQ(p->cutPlanes[0].w, 0.6f * radius);
    EXPECT_TRUE(p->shared[0]);
    // The handle: the plane's centre in the scene, and 0.15 along the turned normal behind it.
    ASSERT_EQ(trackball.handles.size(), 1u);
    // The point of the plane nearest the origin is -normal x offset x radius, moved into the scene
    // by the project's transform.
    const glm::vec3 centre(p->transformation.GetCorrectedTransform() *
                           glm::vec4(0.6f * radius * glm::vec3(1.0f, 0.0f, 0.0f), 1.0f));
    EXPECT_TRUE(VectorsNear(trackball.handles[0].first, centre, 1e-5f));
    // The 0.15 is a length in the scene: the project's scale of 0.05 does not shorten the handle.
    EXPECT_TRUE(VectorsNear(trackball.handles[0].second, centre + glm::vec3(0.15f, 0.0f, 0.0f), 1e-5f));
    // The driver's plane list went to the other users.
    ASSERT_EQ(client->sent.size(), 1u);
    // The fake project does not hand the new plane to the driver, so what is sent is the driver's
    // own list with the two planes set above.
    EXPECT_EQ(client->sent[0], planes);

    // Wheel steps move the plane, 0.02 of the radius each, and stop at the edge.
    for (int step = 0; step < 20; ++step)
        Wheel(1.0f);
    // 0.6 + 20 x 0.02 = 1, reached by repeated addition, hence the tolerance.
    EXPECT_NEAR(trackball.GetPlaneOffset(), 1.0f, 1e-5f);
    for (int step = 0; step < 5; ++step)
        Wheel(1.0f);
    // Now the limit itself is the value, so exact equality holds.
    EXPECT_EQ(trackball.GetPlaneOffset(), 1.0f);
    EXPECT_FALSE(trackball.GetZoomPending()) << "in plane mode the wheel does not scale";
    Wheel(-1.0f);
    EXPECT_NEAR(trackball.GetPlaneOffset(), 0.98f, 1e-5f);
    trackball.Update();
    // The wheel changes the controller's offset; the project receives the moved plane with the
    // next update, w = 0.98 x 34.66.
    EXPECT_NEAR(p->cutPlanes.back().w, 0.98f * radius, 1e-3f);
    // The set-up happens once per project: the offset is not reset.
    EXPECT_NEAR(trackball.GetPlaneOffset(), 0.98f, 1e-5f);

    Key(30, kRelease);
    EXPECT_FALSE(trackball.GetPlaneMode());
    // Counted after the release, so the update that follows must not add a plane.
    const size_t placed = p->cutPlanes.size();
    trackball.Update();
    EXPECT_EQ(p->cutPlanes.size(), placed);
}

TEST_F(TrackballTest, SpaceFlipsThePlaneOnlyWhileShiftIsHeld)
{
    FakeProject* p = OpenProject();
    p->transformation.SetBoxMax(glm::vec3(1.0f));
    // Without Shift the press must leave the starting normal (-1, 0, 0) alone.
    Key(31, kPress);
    EXPECT_TRUE(VectorsNear(trackball.GetPlaneNormal(), glm::vec3(-1.0f, 0.0f, 0.0f), 0.0f));

    Key(30, kPress);
    // The first update in plane mode does the set-up for this project, giving radius 1.733 and
    // offset 0.6. It runs before the flip, so the flip starts from known values.
    trackball.Update();
    // Only a press flips. If repeats counted, holding the key would turn the plane back and forth.
    Key(31, kRepeat);
    Key(31, kRelease);
    EXPECT_FLOAT_EQ(trackball.GetPlaneOffset(), 0.6f);
    Key(31, kPress);
    EXPECT_FLOAT_EQ(trackball.GetPlaneOffset(), -0.6f);
    EXPECT_TRUE(VectorsNear(trackball.GetPlaneNormal(), glm::vec3(1.0f, 0.0f, 0.0f), 0.0f));
    trackball.Update();
    // The flipped plane is the same plane: normal and offset both negated.
    EXPECT_TRUE(VectorsNear(glm::vec3(p->cutPlanes.back()), glm::vec3(1.0f, 0.0f, 0.0f), 0.0f));
    // Negating both parts of (normal, w) describes the same points but swaps the two sides of the
    // plane: w goes from 1.0398 to -1.0398.
    EXPECT_FLOAT_EQ(p->cutPlanes.back().w, -0.6f * 1.733f);
}

TEST_F(TrackballTest, InPlaneModeTheDragTurnsThePlaneNotTheProject)
{
    FakeProject* p = OpenProject();
    p->transformation.SetBoxMax(glm::vec3(1.0f));
    Key(30, kPress);
    // Lets the set-up for the project happen before the drag, so the drag starts from a placed
    // plane.
    trackball.Update();
    Button(1, kPress);
    // The press aims the camera in plane mode as well, so the view matrix has to follow before
    // rotations are compared.
    camera.UpdateViewMatrix();
    Move(400, 300);
    const glm::mat4 r =
        trackball.ComputeRotation(SB::TrackballController::TrackballPoint(400, 300, kWidth, kHeight),
                                  SB::TrackballController::TrackballPoint(500, 300, kWidth, kHeight),
                                  p->transformation.GetCorrectedTransform());
    Move(500, 300);
    EXPECT_EQ(p->transformation.rotations, 0);
    EXPECT_FALSE(p->GetIsTransformationDirty());
    // The move turns the normal at once, with no update in between, by the same rotation that
    // would otherwise go to the project.
    EXPECT_TRUE(VectorsNear(trackball.GetPlaneNormal(), glm::mat3(r) * glm::vec3(-1.0f, 0.0f, 0.0f), 1e-6f));
    // Rules out a rotation so small that an unchanged normal would pass the check above.
    EXPECT_GT(glm::length(trackball.GetPlaneNormal() - glm::vec3(-1.0f, 0.0f, 0.0f)), 0.01f);
}

TEST_F(TrackballTest, AProjectWithoutVolumeExtentIsSizedByItsMeshes)
{
    // A set's box holds the origin and, per mesh, the sphere around the mesh's box centre of
    // radius 1.733 x its largest half extent (here 1, so 1.733); the plane's radius is 1.733 x
    // the largest magnitude of the box's farther corner.
    struct Case
    {
        std::string name;
        std::vector<std::pair<glm::vec3, glm::vec3>> meshes;
        float radius;
    };
    // The first mesh has centre 2 and half extent 1, so the box reaches 2 + 1.733 = 3.733 and the
    // radius is 3.733 x 1.733 = 6.469. The second reaches -6.733, which is farther from the
    // origin, and the radius becomes 11.668.
    const std::vector<Case> cases = {
        {"far corner positive", {{{1, 1, 1}, {3, 3, 3}}}, (2.0f + 1.733f) * 1.733f},
        {"far corner negative", {{{1, 1, 1}, {3, 3, 3}}, {{-6, -6, -6}, {-4, -4, -4}}}, (5.0f + 1.733f) * 1.733f},
        {"empty set", {}, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new project for each case makes the set-up run again; with the same one the first
        // radius would stay.
        FakeProject* p = OpenProject();
        // A box without extent is what sends the controller to the meshes for a size.
        p->transformation.SetBox(glm::vec3(0.0f), glm::vec3(0.0f));
        auto meshes = std::make_shared<MeshSet>();
        for (size_t i = 0; i < c.meshes.size(); ++i)
        {
            auto mesh = std::make_shared<SurfaceMesh>("mesh" + std::to_string(i) + ".obj");
            mesh->SetBoundingBox(c.meshes[i].first, c.meshes[i].second);
            meshes->AddMesh(mesh);
        }
        p->SetMeshSetPtr(meshes);
        Key(30, kPress);
        trackball.Update();
        EXPECT_NEAR(trackball.GetPlaneRadius(), c.radius, 1e-4f);
        ASSERT_FALSE(p->cutPlanes.empty());
        // For the empty set the radius is 0, and the plane must still come out as a usable number:
        // w = 0.6 x 0 = 0.
        EXPECT_TRUE(std::isfinite(p->cutPlanes.back().w));
        // Ends plane mode, so the next case enters it through its own press.
        Key(30, kRelease);
    }
}

TEST_F(TrackballTest, DisablingEndsPlaneModeUntilShiftIsPressedAgain)
{
    OpenProject();
    Key(30, kPress);
    EXPECT_TRUE(trackball.GetPlaneMode());
    trackball.SetDisabled(true);
    EXPECT_FALSE(trackball.GetPlaneMode());
    Key(30, kPress); // ignored while disabled
    trackball.SetDisabled(false);
    // Enabling does not bring the mode back, nor does the press made while disabled count later; a
    // new press is needed.
    EXPECT_FALSE(trackball.GetPlaneMode());
    Key(30, kPress);
    EXPECT_TRUE(trackball.GetPlaneMode());

    // Without a project any key ends plane mode.
    core.CloseProjects();
    // Space and not a release of Shift, to show that the missing project is what ends the mode.
    Key(31, kPress);
    EXPECT_FALSE(trackball.GetPlaneMode());
}

TEST_F(TrackballTest, TheHandleIsDrawnIntoTheCoreGeometryRenderer)
{
    // The plain controller (no recording subclass) draws the handle: a glow cylinder from the
    // plane's centre to the handle end and a trace sphere at the end.
    SB::TrackballController plain(&camera);
    plain.SetCore(&core);
    FakeProject* p = OpenProject();
    p->transformation.SetBoxMax(glm::vec3(2.0f));
    p->transformation.SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    // Radius 2 x 1.733, offset 0.6 of it along the normal (-1, 0, 0): the centre lies at
    // x = 0.6 x 3.466 (then moved by the position); the handle reaches 0.15 further along -normal.
    const glm::vec3 centre(0.6f * 2.0f * 1.733f, 0.0f, 1.0f);
    const glm::vec3 end = centre + glm::vec3(0.15f, 0.0f, 0.0f);

    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    // Empties the renderer so that vertex numbers start at 0 and the three below belong to the
    // handle.
    renderer.Clear(false);
    // Called directly, so neither Shift nor an update is needed.
    plain.UpdateCutPlane();
    ASSERT_EQ(renderer.GetVertices().size(), 3u);
    // The first two rows are the cylinder's ends, thin at the plane and wide at the tip; the third
    // is the sphere, at the tip with the same size but a brighter colour.
    struct Expected
    {
        glm::vec3 position;
        float size;
        std::array<uint8_t, 4> colour;
    } const expected[] = {{centre, 0.001f, {38, 77, 94, 255}},
                          {end, 0.05f, {38, 77, 94, 255}},
                          {end, 0.05f, {76, 157, 189, 255}}};
    for (size_t i = 0; i < 3; ++i)
    {
        const GeometryRenderer::Vertex& v = renderer.GetVertices()[i];
        EXPECT_TRUE(VectorsNear(v.position, expected[i].position, 1e-5f)) << "vertex " << i;
        EXPECT_EQ(v.size, expected[i].size) << "vertex " << i;
        EXPECT_EQ((std::array<uint8_t, 4>{v.color[0], v.color[1], v.color[2], v.color[3]}), expected[i].colour)
            << "vertex " << i;
    }
    // The index lists say how vertices are drawn: 0 and 1 together as one cylinder, 2 alone as a
    // sphere.
    EXPECT_EQ(renderer.GetGlowCylinderIndices(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(renderer.GetSWCSphereIndices(), (std::vector<uint32_t>{2}));
    // The batch start has moved past the three vertices, so what is drawn next does not join the
    // handle's batch.
    EXPECT_EQ(renderer.GetBatchStart(), 3);
    EXPECT_EQ(p->cutPlanes.size(), 1u);

    // Without a client or an octree the planes are simply not shared.
    core.SetMultiplayerClient(nullptr);
    plain.UpdateCutPlane();
    // The plane is still placed a second time: sharing it is a separate step that may be left out.
    EXPECT_EQ(p->cutPlanes.size(), 2u);
}
} // namespace
