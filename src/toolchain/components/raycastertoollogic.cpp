/*
 * Lets the user place a box with the controller, cast rays through it and read or adjust the
 * result in a tool menu. The logic recomputes the box each frame until the caster holds a result;
 * a trigger release hands the last box to the caster and requests the cast through the octree. The
 * menu handler keeps no results of its own but reads them from the caster whenever it refreshes
 * its elements. The two hands' menus stay in step through the caster's pair of flags: a change
 * raises them, and each menu's Update clears its own after refreshing.
 */
#include "toolchain/components/raycastertoollogic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/raycaster/raycaster.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbhistogram.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"

namespace
{

float ClampExtent(float v)
{
    return std::clamp(v, RayCasterToolLogic::kMinExtent, RayCasterToolLogic::kMaxExtent);
}

std::string Unit(const std::string& unit) { return unit.empty() ? std::string("units") : unit; }

std::string Format(const char* format, float value, const std::string& unit)
{
    // A text longer than 127 characters, for instance from a very long unit name, is cut off
    // rather than written past the buffer.
    char text[128];
    std::snprintf(text, sizeof text, format, double(value), unit.c_str());
    return text;
}

// Parses a whole decimal integer; false for anything else.
bool ParseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    // The parse must end at the last character: "12a" reads 12 but stops before the "a" and is
    // refused, as are an empty text and a number too large for int. On false, value may have been
    // changed and must not be used.
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}
} // namespace

// --- Logic -------------------------------------------------------------------------------------

RayCasterToolLogic::~RayCasterToolLogic() = default;

int RayCasterToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

VoxelProject* RayCasterToolLogic::Project() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

RayCaster* RayCasterToolLogic::Caster() const
{
    VoxelProject* project = Project();
    return project ? project->GetRayCaster() : nullptr;
}

void RayCasterToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    // A tool without a radial menu gets no callbacks, and so no way here to stretch, reset or
    // save.
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    if (!radial)
        return;
    using R = RadialMenuComponent;
    radial->SetLabel(R::Up, "Increase Max Distance");
    // The callbacks hold a bare this, so they must not be called once this component is gone.
    radial->SetCallback(R::Up, R::KindEnter, [this] { StartIncreasing(); });
    radial->SetCallback(R::Up, R::KindLeave, [this] { StopChanging(); });
    // Activation clears the radial menu's selection without a leave callback, so the stretching
    // has to be stopped here as well, or it would go on after the menu closes.
    radial->SetCallback(R::Up, R::KindActivate, [this] { StopChanging(); });
    radial->SetLabel(R::Down, "Decrease Max Distance");
    radial->SetCallback(R::Down, R::KindEnter, [this] { StartDecreasing(); });
    radial->SetCallback(R::Down, R::KindLeave, [this] { StopChanging(); });
    radial->SetCallback(R::Down, R::KindActivate, [this] { StopChanging(); });
    radial->SetLabel(R::Left, "Reset Ray Caster");
    // Reset and save react to activation alone, so sliding the finger across them changes nothing.
    radial->SetCallback(R::Left, R::KindActivate, [this] { ResetCaster(); });
    radial->SetLabel(R::Right, "Save Active Site");
    radial->SetCallback(R::Right, R::KindActivate, [this] { SaveSite(); });
    // Has a label but no callback: activating it just closes the menu.
    radial->SetLabel(R::Center, "Cancel");
}

void RayCasterToolLogic::LoadIcons()
{
    // Textures need the GL context of the frame-loop thread: loaded by the first update.
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    if (m_iconsLoaded || !radial || !SB::GLFunctionsLoaded())
        return;
    // Set only once the menu and GL are both there, so earlier frames simply try again.
    m_iconsLoaded = true;
    SB::TextureManager* textures = SB::TextureManager::GetInstance();
    m_upIcon = textures->GetTexture("Drone_SelfieStickUP.pvr", true);
    m_downIcon = textures->GetTexture("Drone_SelfieStickDOWN.pvr", true);
    m_resetIcon = textures->GetTexture("Cutplane_ResetCut.pvr", true);
    m_siteIcon = textures->GetTexture("roiButton.pvr", true);
    radial->SetIcon(RadialMenuComponent::Up, m_upIcon);
    radial->SetIcon(RadialMenuComponent::Down, m_downIcon);
    radial->SetIcon(RadialMenuComponent::Left, m_resetIcon);
    radial->SetIcon(RadialMenuComponent::Right, m_siteIcon);
}

bool RayCasterToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         unsigned button)
{
    (void)controller;
    (void)other;
    VoxelProject* project = Project();
    RayCaster* caster = Caster();
    // A caster that already holds a result refuses a new cast, and the release is then reported as
    // not handled. The result has to be reset first.
    if (!project || !caster || button != kTrigger || !GetOwner()->GetController() || caster->HasCastResult())
        return false;
    // The box of the latest Update is stored before the cast is requested, so the request finds
    // the pose the user last placed.
    caster->SetRayTransform(m_rayTransform);
    caster->SetSiteActive(true);
    if (OctreeDriver* octree = project->GetOctree())
        octree->RequestRayCast(true);
    // Raises the flags of both hands, so that whichever menu is open refreshes in its next update.
    caster->SetFlags(true, true);
    return true;
}

void RayCasterToolLogic::SetBoxScale(float s)
{
    // A NaN compares false with both limits, so the clamp cannot be relied on to stop it.
    // Infinities are refused too instead of being moved to a limit.
    if (!std::isfinite(s))
        return;
    // The scale sets x and z alike, which keeps the footprint square; y is the length changed from
    // the radial menu and is only held within its range.
    m_boxExtent.x = ClampExtent(s);
    m_boxExtent.z = ClampExtent(s);
    m_boxExtent.y = ClampExtent(m_boxExtent.y);
}

void RayCasterToolLogic::ResetCaster()
{
    if (RayCaster* caster = Caster())
    {
        caster->Reset();
        caster->SetSiteActive(false);
        caster->SetFlags(true, true);
    }
    if (const SB::VR::IControllerPtr& controller = GetOwner()->GetController())
        controller->TriggerHapticPulse(2.0f, 0);
    // Goes back to the extent of the last saved site, or to the initial one if none was saved, and
    // ends a stretch still in progress.
    m_boxExtent = m_savedExtent;
    StopChanging();
}

void RayCasterToolLogic::SaveSite()
{
    RayCaster* caster = Caster();
    if (!caster || !caster->IsSiteActive())
        return;
    // The labels stand by the box the site was measured in (saving resets the caster's box).
    const glm::mat4 box = caster->GetRayTransform();
    // While the cast of the site's box has not come back (the trigger was just released), or
    // its voxels are still being counted, the save is put off: the site stays active with its
    // box, for the save once its own result and figures are there. A site whose cast was reset
    // is not saved at all (the caster says why).
    if (!caster->SaveActiveSite())
        return;
    caster->AddSiteLabels(box);
    caster->SetFlags(true, true);
    // From now on ResetCaster returns to this extent.
    m_savedExtent = m_boxExtent;
}

// Builds the box's pose in project space. Unlocked, the box follows the controller's full
// orientation; in modes 1 to 3 the controller gives the position and only decides which of two
// opposite directions the box faces. flipped reports that choice and is false when unlocked.
glm::mat4 RayCasterToolLogic::BoxPose(int lockMode, const glm::mat4& W, const glm::vec3& position, const glm::mat4& N,
                                      const glm::mat4& Q, const glm::mat4& G, bool& flipped)
{
    const glm::vec4 p = N * glm::vec4(position, 1.0f);
    if (lockMode < 1 || lockMode > 3)
    {
        // The matrix product supplies the orientation; its translation column is then replaced by
        // the separately transformed position.
        glm::mat4 pose = N * W;
        pose[3] = p;
        flipped = false;
        return pose;
    }
    glm::mat4 R(1.0f);
    glm::vec3 axis(0.0f);
    if (lockMode == 1)
    {
        // A quarter turn about x that takes the box's -y to -z. The axis is therefore the negated
        // z column of G, the direction in which the box would point unflipped.
        R[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        R[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
        axis = -glm::vec3(G[2]);
    }
    else if (lockMode == 2)
    {
        // A quarter turn about z that takes -y to +x, hence the x column of G. Mode 3 needs no
        // turn and uses the negated y column.
        R[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        R[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
        axis = glm::vec3(G[0]);
    }
    else
        axis = -glm::vec3(G[1]);
    glm::mat4 pose = R * N * Q;
    // Drops whatever translation N and Q brought in, so that a locked box still sits at the
    // controller.
    pose[3] = p;
    const glm::vec3 d = glm::vec3(W * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
    // Compares the controller's own -y direction with the box's. In mode 2 with G as identity the
    // axis is (1, 0, 0); a controller pointing along (-0.6, 0.8, 0) gives -0.6 and flips the box.
    // A result of exactly 0 does not.
    flipped = glm::dot(axis, d) < 0.0f;
    // A half turn about the box's own x axis. Negating both y and z keeps the handedness, and
    // multiplying on the right leaves the position column as it is.
    if (flipped)
        pose = pose * glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, -1, 0),
                                glm::vec4(0, 0, 0, 1));
    return pose;
}

void RayCasterToolLogic::Update(float dt)
{
    (void)dt;
    LoadIcons();
    VoxelProject* project = Project();
    RayCaster* caster = Caster();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Once a result is there the box stops following the controller, and it starts again when the
    // caster is reset.
    if (!caster || !controller || !transformation || caster->HasCastResult())
        return;
    // Moves by one fixed step per frame, whatever dt is. The clamp below then holds the length in
    // range even while the button stays selected.
    if (m_increasing)
        m_boxExtent.y += kExtentStep;
    else if (m_decreasing)
        m_boxExtent.y -= kExtentStep;
    m_boxExtent.y = ClampExtent(m_boxExtent.y);

    const float k = transformation->GetScale() * transformation->GetNormalizationScale();
    // The shift is applied before the scale, so the local point (0, 1, 1) lands on the pose's
    // origin for any extent, and a growing box extends away from the controller. With k = 0.5 and
    // extent (0.2, 0.4, 0.2) the local origin goes to (0, -0.2, -0.1).
    const glm::mat4 B = glm::scale(glm::mat4(1.0f), k * m_boxExtent) *
                        glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, -1.0f));
    const SB::VRWorldTransform* world = GetOwner()->GetCore()->GetVRWorldTransform();
    // Without a world transform the controller's own pose is taken as the world pose.
    const glm::mat4 W = world ? world->ApplyToMatrix(controller->GetTransform()) : controller->GetTransform();
    const glm::vec3 position = world ? world->LocalToWorld(controller->GetPosition()) : controller->GetPosition();
    m_pose = BoxPose(m_lockMode, W, position, transformation->GetInverseCorrectedTransform(),
                     transformation->GetRotation(), transformation->GetTransform(), m_flipped);
    m_rayTransform = m_pose * B;
    // The pose is kept current during an export; only the drawing is left out.
    if (!caster->IsExporting())
        caster->DrawRayBox(m_rayTransform);
}

// --- Menu --------------------------------------------------------------------------------------

RayCasterToolMenuHandler::~RayCasterToolMenuHandler() = default;

// The thresholds are fractions of the box's y extent: from 0.25 to 0.75 of 40 gives 20.00.
std::string RayCasterToolMenuHandler::ThicknessText(const glm::vec2& t, const glm::vec3& b, const std::string& unit)
{
    return Format("Thickness: %.2f %s", (t.y - t.x) * b.y, Unit(unit));
}

std::string RayCasterToolMenuHandler::VolumeText(const glm::vec2& t, const glm::vec3& b, const std::string& unit)
{
    // The thickness times the x and z extents: with extents (10, 40, 5) and thresholds 0.25 and
    // 0.75 that is 5 * 10 * 20 = 1000.00.
    return Format("Volume: %.2f cubic %s", b.z * b.x * ((t.y - t.x) * b.y), Unit(unit));
}

std::string RayCasterToolMenuHandler::BoxScaleText(float s, float largestSide, const std::string& unit)
{
    // The area of a square whose side is 2 * s * largestSide: s = 0.1 and a largest side of 200
    // give a side of 40 and an area of 1600.00.
    return Format("%.2f %s2", 4.0f * s * s * largestSide * largestSide, Unit(unit));
}

RayCasterToolLogic* RayCasterToolMenuHandler::Logic() const { return GetOwner()->GetComponent<RayCasterToolLogic>(); }

VoxelProject* RayCasterToolMenuHandler::Project() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

RayCaster* RayCasterToolMenuHandler::Caster() const
{
    VoxelProject* project = Project();
    return project ? project->GetRayCaster() : nullptr;
}

// Gives null until LoadMenu has set the root. The callers' dynamic_cast turns that null, or an
// element of another type, into null as well, so one test covers all these cases.
SB::GUIElement* RayCasterToolMenuHandler::Find(const char* name) const
{
    return m_root ? m_root->FindElement(name) : nullptr;
}

void RayCasterToolMenuHandler::MarkOtherDirty()
{
    if (RayCaster* caster = Caster())
    {
        const bool hand = GetOwner()->GetHand();
        // Hand true gives (false, true): the first flag belongs to the menu of hand true, the
        // second to the other. This menu's own flag is lowered, because the event handler
        // refreshes what it needs itself.
        caster->SetFlags(!hand, hand);
    }
}

void RayCasterToolMenuHandler::RefreshPlot()
{
    RayCaster* caster = Caster();
    auto* plot = dynamic_cast<SB::Histogram*>(Find("IntensityVsDisHistogram"));
    if (!caster || !plot)
        return;
    plot->SetValues(caster->GetProfileTexture());
    plot->SetThresholds(caster->GetDistanceThresholds());
}

void RayCasterToolMenuHandler::RefreshThresholdSlider()
{
    RayCaster* caster = Caster();
    auto* slider = dynamic_cast<SB::DoubleSlider*>(Find("RayThresholdsSlider"));
    if (!caster || !slider)
        return;
    const glm::vec2 t = caster->GetDistanceThresholds();
    slider->SetLowValue(t.x);
    slider->SetHighValue(t.y);
}

void RayCasterToolMenuHandler::RefreshFigures()
{
    VoxelProject* project = Project();
    RayCaster* caster = Caster();
    if (!project || !caster)
        return;
    const glm::vec2 t = caster->GetDistanceThresholds();
    const glm::vec3 b = caster->GetBoxExtents();
    const std::string unit = project->GetProjectUnit();
    if (auto* label = dynamic_cast<SB::Label*>(Find("ThicknessText")))
        label->SetText(ThicknessText(t, b, unit));
    if (auto* label = dynamic_cast<SB::Label*>(Find("VolumeText")))
        label->SetText(VolumeText(t, b, unit));
}

void RayCasterToolMenuHandler::RefreshLockRadio()
{
    RayCasterToolLogic* logic = Logic();
    auto* radio = dynamic_cast<SB::RadioButton*>(Find("ray_lock_radio_button"));
    if (!logic || !radio)
        return;
    // The names stand in the order of the lock modes 0 to 3 that BoxPose tells apart.
    radio->SetItems(2, 2, logic->GetLockMode(), {"Unlocked", "Axial", "Sagittal", "Coronal"},
                    GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
}

void RayCasterToolMenuHandler::RefreshShowRays()
{
    RayCaster* caster = Caster();
    if (auto* box = dynamic_cast<SB::CheckBox*>(Find("show_ray_checkbox")); box && caster)
        box->SetChecked(caster->IsShowingRays());
}

void RayCasterToolMenuHandler::RefreshBoxScale()
{
    VoxelProject* project = Project();
    RayCasterToolLogic* logic = Logic();
    if (!project || !logic)
        return;
    const float s = logic->GetBoxScale();
    const glm::vec3 stack = project->GetStackSize();
    const float largest = std::max({stack.x, stack.y, stack.z});
    if (auto* label = dynamic_cast<SB::Label*>(Find("boxScaleValue")))
        label->SetText(BoxScaleText(s, largest, project->GetProjectUnit()));
    if (auto* slider = dynamic_cast<SB::Slider*>(Find("boxScaleSlider")))
        slider->SetValue(s);
}

void RayCasterToolMenuHandler::RefreshAutoCast()
{
    if (auto* box = dynamic_cast<SB::CheckBox*>(Find("auto_ray_cast_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
}

std::unique_ptr<SB::GUIElement> RayCasterToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kRayCaster);
    // Set before the refreshes, since they find their elements through it. The caller receives
    // ownership of the tree, so this pointer is good only as long as the caller keeps it.
    m_root = root.get();
    if (!root)
        return root;
    RefreshThresholdSlider();
    RefreshFigures();
    RefreshPlot();
    RefreshLockRadio();
    RefreshShowRays();
    RefreshBoxScale();
    RefreshAutoCast();
    return root;
}

void RayCasterToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    RayCaster* caster = Caster();
    const std::string& name = event.name;
    if (name == "select_ray_lock_mode" || name == "select_ray_map_mode")
    {
        int mode = 0;
        // Both selections carry their mode as text; one that is not a whole number is logged and
        // leaves the current mode alone.
        if (!ParseInt(event.argument, mode))
        {
            Print(PRINT_WARNING, "Ray caster menu: %s with the argument \"%s\" ignored: not a whole number",
                  name.c_str(), event.argument.c_str());
            return;
        }
        if (name == "select_ray_lock_mode")
        {
            if (RayCasterToolLogic* logic = Logic())
                logic->SetLockMode(mode);
        }
        else if (caster)
        {
            caster->SetColorMapMode(mode);
            MarkOtherDirty();
        }
    }
    else if (name == "ray_distance_thresholds")
    {
        if (!caster || !std::isfinite(event.value) || !std::isfinite(event.value2))
            return;
        // Puts the lower value first, so 0.8 and 0.3 become (0.3, 0.8); otherwise the thickness
        // and volume would come out negative.
        caster->SetDistanceThresholds(
            glm::vec2(std::min(event.value, event.value2), std::max(event.value, event.value2)));
        // The refreshes read the thresholds back from the caster and so must follow the change.
        // This menu's slider is left alone as the source of the event; the other hand's follows
        // through its flag.
        RefreshPlot();
        MarkOtherDirty();
        RefreshFigures();
    }
    else if (name == "cast_ray_on_launching")
    {
        ConfigManager::SetBoolVariable("rayCastOnLaunch", event.checked);
        ConfigManager::SaveConfig();
    }
    else if (name == "export")
    {
        if (caster)
            caster->RequestExport();
    }
    else if (name == "deleteSavedSites")
    {
        if (caster)
        {
            // Sites and labels are cleared together, so no label stays behind without its site.
            caster->ClearSites();
            caster->ClearSiteLabels();
        }
    }
    else if (name == "show_rays")
    {
        if (caster)
        {
            caster->SetShowRays(event.checked);
            MarkOtherDirty();
        }
    }
    else if (name == "boxScale")
    {
        RayCasterToolLogic* logic = Logic();
        if (!caster || !logic || !std::isfinite(event.value))
            return;
        logic->SetBoxScale(event.value);
        // Reads the scale back from the logic, so the label and slider show the value after
        // clamping, not the one requested.
        RefreshBoxScale();
    }
}

void RayCasterToolMenuHandler::Update(float dt)
{
    (void)dt;
    RayCaster* caster = Caster();
    if (!caster)
        return;
    const std::pair<bool, bool> flags = caster->GetFlags();
    const bool hand = GetOwner()->GetHand();
    if (hand ? flags.first : flags.second)
    {
        // Lowers this hand's flag and passes the other on unchanged: for hand true, (true, true)
        // becomes (false, true), and the other menu still gets its refresh.
        caster->SetFlags(hand ? false : flags.first, hand ? flags.second : false);
        RefreshPlot();
        RefreshThresholdSlider();
        RefreshFigures();
        RefreshShowRays();
    }
    // Done in every frame because a change of this setting raises no flag, so the other hand's
    // menu would not otherwise notice it.
    RefreshAutoCast();
}
