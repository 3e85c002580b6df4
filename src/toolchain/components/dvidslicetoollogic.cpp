/*
 * Places, moves and hides a DVID image slice through the grabber of the current project. The logic
 * part computes slice and cut plane from the controller's pose and moves a loose slice with the
 * hand, the scene part steps a fixed slice with the touch-pad dial, and the menu part writes size
 * and distance per hand to the configuration, where the next placement reads them. The grabber's
 * following flag divides the work: true means the slice stays put and the dial steps it, false
 * means the hand's motion moves it.
 */
#include "toolchain/components/dvidslicetoollogic.h"

#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"
#include "vrselector/vrselector.h"

namespace
{
constexpr const char* kHint = "Set DVID address to use this tool";

// The zero fourth component leaves out the matrix's translation, so a direction is rotated and
// scaled but not moved.
glm::vec3 Direction(const glm::mat4& m, const glm::vec3& v) { return glm::vec3(m * glm::vec4(v, 0.0f)); }

// A zero vector is returned as it is, which avoids a division by zero; the result then has no unit
// length.
glm::vec3 SafeNormalise(const glm::vec3& v)
{
    const float length = glm::length(v);
    return length > 0.0f ? v / length : v;
}

std::string Value(int value)
{
    char text[32];
    std::snprintf(text, sizeof text, " %d ", value);
    return text;
}
} // namespace

// --- Logic -------------------------------------------------------------------------------------

DVIDSliceToolLogic::~DVIDSliceToolLogic() = default;

int DVIDSliceToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

BaseProject* DVIDSliceToolLogic::Project() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetProject() : nullptr;
}

// The grabber is looked up anew on each call and is null if owner, core or project is missing. The
// caller does not own it.
DVIDGrabber* DVIDSliceToolLogic::Grabber() const
{
    BaseProject* project = Project();
    return project ? project->GetDVIDGrabber().get() : nullptr;
}

int DVIDSliceToolLogic::StepsAlong(const glm::vec3& motion, const glm::vec3& normal)
{
    const float along = glm::dot(motion, normal);
    // Converting NaN, infinity or a float outside int's range to int is undefined in C++, so these
    // give no step; 2147483520 is the largest float below 2^31. A motion of 2.7 along the normal
    // gives 2 steps, -2.7 gives -2, and 0.9 gives none.
    if (!std::isfinite(along) || std::fabs(along) >= 2147483520.0f)
        return 0;
    return static_cast<int>(along); // truncates toward zero
}

int DVIDSliceToolLogic::NotchStep(int previous, int current, int notches)
{
    if (notches <= 1)
        return 0;
    // The % operator keeps the sign of the dividend, so notches is added to bring the result into
    // 0..notches - 1. With six notches, 5 to 0 gives -5 and then 1, a step forward; 0 to 5 gives
    // 5, a step back; 1 to 4 gives 3, which counts as no step.
    const int forward = ((current - previous) % notches + notches) % notches;
    if (forward == 1)
        return 1;
    if (forward == notches - 1)
        return -1;
    return 0;
}

bool DVIDSliceToolLogic::ComputePlacement(const glm::mat4& worldPose, const glm::vec3& worldPoint,
                                          const BaseProject& project, int size, int distance,
                                          DVIDGrabber::SlicePlane& plane, glm::vec4& cutPlane)
{
    const ITransformation* transformation = project.GetTransformation();
    if (!transformation)
        return false;
    const float scale = transformation->GetScale();
    // The negated comparison also rejects a NaN scale. Both early returns leave plane and cutPlane
    // untouched.
    if (!(scale > 0.0f))
        return false;
    const glm::mat4 toProject = transformation->GetInverseCorrectedTransform();
    const glm::vec3 c = glm::vec3(toProject * glm::vec4(worldPoint, 1.0f));
    // The slice's axes come from the columns of the pose: the normal is the controller's y axis, u
    // its negative x axis and v its negative z axis. They are normalised after the mapping, since
    // toProject can contain a scale.
    const glm::vec3 n = SafeNormalise(Direction(toProject, glm::vec3(worldPose[1])));
    const glm::vec3 u = SafeNormalise(Direction(toProject, -glm::vec3(worldPose[0])));
    const glm::vec3 v = SafeNormalise(Direction(toProject, -glm::vec3(worldPose[2])));
    const float half = 0.5f * static_cast<float>(size);
    // r lies half the size along u and half along v from the controller's point: a size of 200
    // shifts it by 100 on both axes.
    const glm::vec3 r = c + half * u + half * v;
    const glm::vec3 m = -n;
    // Dividing by scale turns the hundredths of a unit into project units, in which r is given.
    // The two minus signs cancel, so a positive distance moves the plane along n: 50 at scale 2
    // gives 0.25.
    const glm::vec3 through = r + m * (-0.01f * static_cast<float>(distance) / scale);
    // Points on the plane give zero for dot(m, point) + w. In the example above r gives +0.25, so
    // with a positive distance the slice lies on the plane's positive side.
    cutPlane = glm::vec4(m, -glm::dot(m, through));
    for (int a = 0; a < 3; ++a)
    {
        plane.center[a] = r[a];
        plane.normal[a] = n[a];
        plane.dim1[a] = u[a];
        plane.dim2[a] = v[a];
    }
    plane.width = size;
    plane.height = size;
    return true;
}

bool DVIDSliceToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                       unsigned button)
{
    (void)controller;
    (void)other;
    if (button == kTrigger)
    {
        m_triggerHeld = true;
        return true;
    }
    if (button == kTouchpad)
    {
        m_touchpadHeld = true;
        // The time starts over at this press, so several short presses do not add up to a hide.
        m_holdTime = 0.0f;
        return true;
    }
    return false;
}

bool DVIDSliceToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         unsigned button)
{
    (void)controller;
    (void)other;
    if (button == kTrigger)
    {
        m_triggerHeld = false;
        if (!Grabber())
            return false;
        PlaceSlice();
        return true;
    }
    if (button == kTouchpad)
    {
        m_touchpadHeld = false;
        if (DVIDGrabber* grabber = Grabber())
            grabber->SetFollowing(!grabber->IsFollowing());
        return false;
    }
    return false;
}

bool DVIDSliceToolLogic::IsUnavailable()
{
    DVIDGrabber* grabber = Grabber();
    // With no project this is false; a project without a grabber counts as unavailable, just like
    // one whose grabber is not configured.
    return Project() && (!grabber || !grabber->IsConfigured());
}

void DVIDSliceToolLogic::PlaceSlice()
{
    BaseProject* project = Project();
    DVIDGrabber* grabber = Grabber();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!project || !grabber || !controller)
        return;
    Core* core = GetOwner()->GetCore();
    const glm::mat4 pose = controller->GetTransform();
    glm::vec3 offset(0.0f);
    if (core->GetVRSelector() && core->GetVRSelector()->GetCurrentState() == 2)
        offset = Direction(pose, glm::vec3(0.0f, 0.0f, -kSelectorOffset));
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 worldPose = world ? world->ApplyToMatrix(pose) : pose;
    const glm::vec3 local = controller->GetPosition() + offset;
    const glm::vec3 worldPoint = world ? world->LocalToWorld(local) : local;
    const bool right = controller->IsRight();
    DVIDGrabber::SlicePlane plane{};
    glm::vec4 cutPlane(0.0f);
    // ComputePlacement comes before the setters, so when it fails the cut plane and the grabber
    // keep their former state.
    if (!ComputePlacement(worldPose, worldPoint, *project, ConfigManager::GetIntVariable(SizeKey(right)),
                          ConfigManager::GetIntVariable(DistanceKey(right)), plane, cutPlane))
        return;
    project->SetCutPlaneObject(cutPlane, false);
    grabber->SetSlicePlane(plane);
    grabber->SetFollowing(true);
    grabber->SetEnabled(true);
}

void DVIDSliceToolLogic::DrawHint()
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (!controller || !geometry || !labels)
        return;
    const glm::vec3 local = controller->GetPosition() + Direction(controller->GetTransform(), {0.0f, 0.01f, -0.05f});
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 at = world ? world->LocalToWorld(local) : local;
    const int font = TextEngine::GetInstance()->GetFontId("ScaleBar");
    std::shared_ptr<SB::Texture> label =
        labels->GetLabelTexture(kHint, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, {200, 20});
    if (!label)
        return;
    geometry->SetTexture(label, {200, 20}, {100, 10});
    geometry->AddVertex(at, 0.0012f, glm::ivec4(255, 0, 0, 255));
    geometry->EndBillboards();
}

void DVIDSliceToolLogic::Update(float dt)
{
    DVIDGrabber* grabber = Grabber();
    if (!grabber)
        return;
    if (m_touchpadHeld && grabber->IsEnabled())
        m_holdTime += dt;
    // The comparison is strict: at 0.25 s per frame the fourth frame brings exactly 1.0 and the
    // fifth hides the slice.
    if (m_holdTime > kHoldToHide && grabber->IsEnabled())
    {
        m_holdTime = 0.0f;
        if (const SB::VR::IControllerPtr& controller = GetOwner()->GetController())
            controller->TriggerHapticPulse(0.5f, 0);
        grabber->SetEnabled(false);
    }
    if (!grabber->IsConfigured())
    {
        DrawHint();
        return;
    }
    // The pointer in the coordinates of the bound project (whatever its kind).
    const ITransformation* transformation = Project()->GetTransformation();
    // Project() is not null here, because the grabber was reached through it. Without a
    // transformation the pointer stays at the origin, so successive frames yield no motion.
    const glm::vec3 p = transformation ? transformation->WorldToVoxel(GetPointerPosition(GetOwner()->GetController()))
                                       : glm::vec3(0.0f);
    if (!grabber->IsFollowing())
    {
        const int steps = StepsAlong(p - m_lastPointer, grabber->GetSliceNormal());
        if (steps != 0)
            grabber->MoveSlice(steps);
    }
    // The pointer is recorded while the slice is fixed too, so when it is let loose the first step
    // covers one frame's motion and not the whole way since it was placed.
    m_lastPointer = p;
    if (m_triggerHeld)
        PlaceSlice();
}

// --- Scene -------------------------------------------------------------------------------------

DVIDSliceToolScene::DVIDSliceToolScene(Tool* owner) : DefaultToolScene(owner) { m_dial.wrap = true; }

DVIDSliceToolScene::~DVIDSliceToolScene() = default;

void DVIDSliceToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_dial.steps[0] = kNotches;
    m_dial.angle[0] = 0.0f;
}

bool DVIDSliceToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    m_dial.BeginTouch(controller.get());
    return true;
}

bool DVIDSliceToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    // Lifting the thumb starts a new turn as well: the next touch takes its own direction.
    DefaultToolScene::OnUntouch(controller, other, button);
    m_dial.BeginTouch(controller.get());
    return true;
}

void DVIDSliceToolScene::Update(float dt)
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    m_dial.Update(controller.get(), dt);
    Core* core = GetOwner()->GetCore();
    BaseProject* project = core ? core->GetProject() : nullptr;
    DVIDGrabber* grabber = project ? project->GetDVIDGrabber().get() : nullptr;
    if (!grabber || !grabber->IsFollowing())
        return;
    const int notch = m_dial.index[0];
    const int step = DVIDSliceToolLogic::NotchStep(m_previousNotch, notch, kNotches);
    if (step != 0)
        grabber->MoveSlice(step);
    // The notch is stored even when step is 0, so a jump of two or more notches within one frame
    // is dropped and not made up later.
    m_previousNotch = notch;
}

// --- Menu --------------------------------------------------------------------------------------

DVIDSliceToolMenuHandler::~DVIDSliceToolMenuHandler() = default;

// With no controller assigned, the owner's hand flag decides.
bool DVIDSliceToolMenuHandler::RightHand() const
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    return controller ? controller->IsRight() : GetOwner()->GetHand();
}

std::unique_ptr<SB::GUIElement> DVIDSliceToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kDvidSlice);
    m_root = root.get();
    if (!root)
        return root;
    if (GetOwner()->GetController())
    {
        const bool right = RightHand();
        const int size = ConfigManager::GetIntVariable(DVIDSliceToolLogic::SizeKey(right));
        const int distance = ConfigManager::GetIntVariable(DVIDSliceToolLogic::DistanceKey(right));
        if (auto* slider = dynamic_cast<SB::Slider*>(root->FindElement("slice_size_slider")))
            slider->SetValue(static_cast<float>(size));
        if (auto* label = dynamic_cast<SB::Label*>(root->FindElement("slice_size_value")))
            label->SetText(Value(size));
        if (auto* slider = dynamic_cast<SB::Slider*>(root->FindElement("slice_cutplane_dist")))
            slider->SetValue(static_cast<float>(distance));
        if (auto* label = dynamic_cast<SB::Label*>(root->FindElement("slice_dist_value")))
            label->SetText(Value(distance));
    }
    return root;
}

void DVIDSliceToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const char* key = nullptr;
    const char* labelName = nullptr;
    if (event.name == "slice_size")
    {
        key = DVIDSliceToolLogic::SizeKey(RightHand());
        labelName = "slice_size_value";
    }
    else if (event.name == "slice_dist")
    {
        key = DVIDSliceToolLogic::DistanceKey(RightHand());
        labelName = "slice_dist_value";
    }
    else
        return;
    // The limit is checked before the cast below, which is undefined for NaN and for values beyond
    // int's range. A rejected value leaves the setting and the label as they were.
    if (!std::isfinite(event.value) || std::fabs(event.value) > 1.0e6f)
    {
        Print(PRINT_WARNING, "Slice tool: value of %s out of range, ignored", event.name.c_str());
        return;
    }
    // The fraction is cut off, so 12.9 is stored as 12. A slice already placed does not change
    // here; PlaceSlice reads the setting at the next placement.
    const int value = static_cast<int>(event.value);
    ConfigManager::SetIntVariable(key, value);
    ConfigManager::SaveConfig();
    if (m_root)
        if (auto* label = dynamic_cast<SB::Label*>(m_root->FindElement(labelName)))
            label->SetText(Value(value), 4);
}
