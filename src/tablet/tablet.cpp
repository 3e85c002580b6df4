/*
 * Runs a hand-held panel in a VR scene: a GUI page is drawn into a frame buffer, whose texture is
 * put on the "Screen" node of a model that follows a grabbable box. A controller's ray is
 * intersected with the box's screen area, and the normalised hit goes to the page as pointer
 * events; the page's actions come back as GUIAction events that switch tabs, choose channels or
 * clear the whiteboard. Strokes are painted by a compute shader into the board's own texture,
 * passing through the multi-user client first when it is connected. Init has to come first, and
 * DrawScreen before Draw, because it sets the texture and matrix that Draw shows.
 */
#include "tablet/tablet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "presentations/roommanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbhistogram.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{
// The three arrays are parallel: one index names the header, content and label of the same tab.
// SelectTab builds these names itself from the bare tab name plus "Tab", "Content" or "TabLabel",
// so a renamed element has to follow that pattern too.
constexpr std::array<const char*, 3> kTabElements = {"HistogramTab", "ColocalizationTab", "WhiteboardTab"};
constexpr std::array<const char*, 3> kTabContents = {"HistogramContent", "ColocalizationContent", "WhiteboardContent"};
constexpr std::array<const char*, 3> kTabLabels = {"HistogramTabLabel", "ColocalizationTabLabel", "WhiteboardTabLabel"};
// The position in this array is also the index under which the ROI manager keeps the chosen
// channel.
constexpr const char* kColocButtons[2] = {"coloc_1_radio_button", "coloc_2_radio_button"};
const glm::vec4 kColocOptionColour(0.298f, 0.616f, 0.741f, 1.0f);

// The first n characters of a value printed with "%f".
std::string FixedPrefix(double value, size_t n)
{
    // The largest double has 309 digits before the point in "%f", so 512 characters hold any
    // value. The result is cut, not rounded: 12.3456789 prints as "12.345679", and n = 6 gives
    // "12.345".
    char text[512];
    const int length = std::snprintf(text, sizeof text, "%f", value);
    if (length <= 0)
        return std::string();
    // snprintf returns the length of the untruncated text, so it is held to what the buffer can
    // contain before it serves as a count.
    return std::string(text, std::min(n, std::min(static_cast<size_t>(length), sizeof text - 1)));
}

// A colour component 0..1 as a byte (x 255, truncated); values outside are held at the ends.
int ComponentByte(float c)
{
    // Written as a negated comparison so that NaN also ends here; converting NaN to int would be
    // undefined.
    if (!(c > 0.0f))
        return 0;
    // The upper limit is applied before the multiplication, so infinity gives 255 as well. A
    // component of 0.5 gives 127.
    return static_cast<int>(std::min(c, 1.0f) * 255.0f);
}

// A normalised coordinate held within a range an int conversion survives.
double Bounded(double v)
{
    // 2^30 is well inside the range of a 32-bit int. NaN passes through std::clamp unchanged, so
    // it has to be kept out earlier; StrokeStep does so with isfinite.
    constexpr double kLimit = 1 << 30;
    return std::clamp(v, -kLimit, kLimit);
}

MultiplayerClient* Client(Core* core) { return core ? core->GetMultiplayerClient() : nullptr; }
} // namespace

// The core may be null. The methods then go on without what it would supply, except
// SelectColocChannel, which relies on its caller's check.
Tablet::Tablet(Core* core, int hand) : m_core(core), m_hand(hand), m_renderQueue(std::make_unique<SB::RenderQueue>())
{
}

// The receiver leaves the event manager in its own destructor, the page's elements with it.
Tablet::~Tablet() = default;

// Without loaded GL functions only the event receiver, the page and the box are set up; the GL
// members stay null, and the drawing methods return early on that.
void Tablet::Init(glm::ivec2 size, glm::ivec2 dpi)
{
    m_size = size;
    m_dpi = dpi;
    const bool gl = SB::GLFunctionsLoaded();

    // The model and the screen's frame buffer are GL objects.
    if (gl)
    {
        // The scene serves only as a loader and ends with this block; m_model takes over the node
        // that Load returns.
        SB::Scene scene;
        scene.SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
        m_model.reset(scene.Load(kModelFile, false));
        if (m_model)
            m_model->UploadMeshes(true);
        m_frameBuffer = std::make_unique<SB::FBO>();
        // An empty size skips the allocation but keeps the FBO object, so DrawScreen asks for the
        // buffer's real size instead of relying on the pointer alone.
        if (size.x > 0 && size.y > 0 && m_frameBuffer->Init(size.x, size.y, false, true, false, true) != 0)
        {
            Print(PRINT_ERROR, "Tablet: the screen's frame buffer of %d x %d could not be made", size.x, size.y);
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
    }

    SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
    // Actions raised by the page arrive in EventReceiver_OnEvent through this registration.
    if (events)
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);

    m_page = GUILoader::GetInstance()->LoadDOC(kPageFile);
    if (m_page)
    {
        for (const char* name : kColocButtons)
        {
            // Each group gets exactly four options, the number from which SelectTab later counts
            // back to hide those without a channel.
            if (auto* radio = dynamic_cast<SB::RadioButton*>(m_page->GetElement(name)))
                radio->SetItems(1, 4, 0, {"#1", "#2", "#3", "#4"}, kColocOptionColour);
            else
            {
                Print(PRINT_WARNING, "Tablet: the page has no radio button \"%s\"", name);
                SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            }
        }
        // The page has to listen on the channel that CursorDown, CursorMove and CursorUp send to,
        // or the pointer would not reach it.
        if (events)
            m_page->AttachEvents(events, kPointerChannel);
        // Reset comes first: it hides the content of all tabs, and SelectTab then shows just one.
        // The other way round, the chosen content would be hidden again.
        ResetTabs();
        SelectTab("Histogram");
    }

    // The box is shared with the object scene. Its transformation is the tablet's pose, both for
    // hit tests and for placing the model.
    m_grabBox = std::make_shared<InteractiveBox>();
    m_grabBox->SetSize(kBoxSize);
    if (ObjectScene* objects = m_core ? m_core->GetObjectScene() : nullptr)
        objects->AddObject(m_grabBox);
    m_grabBox->m_enabled = true;

    if (gl)
    {
        m_sprite = std::make_shared<SB::QuadMesh>();
        const glm::vec2 origin(0.0f), unit(1.0f);
        m_sprite->Regenerate(&origin, &unit);
        m_cursorTexture = SB::TextureManager::GetInstance()->GetTexture("LaserPointer.pvr", true);
        m_spriteShader = SB::ShaderManager::Instance()->GetShader("SpriteTextured.fs", "SpriteTextured.vs", "");
        // An unusable shader is dropped to null, so DrawCursors needs to test only the pointer.
        if (m_spriteShader && m_spriteShader->IsUsable())
        {
            // glUniform calls write to the program in use, so it has to be made current first. A
            // location of -1 means that the linked program has no such active uniform.
            SB::UseProgram(m_spriteShader->GetProgramID());
            const glm::mat4 identity(1.0f);
            if (m_spriteShader->u_WVP.location != -1)
                glUniformMatrix4fv(m_spriteShader->u_WVP.location, 1, GL_FALSE, &identity[0][0]);
            if (m_spriteShader->u_texture.location != -1)
                glUniform1i(m_spriteShader->u_texture.location, 0);
            if (m_spriteShader->u_time.location != -1)
                glUniform1f(m_spriteShader->u_time.location, 0.0f);
        }
        else
            m_spriteShader = nullptr;
    }
    // Called last because it looks the board up in the page loaded above.
    SetupWhiteboard();
}

// Only the box moves here; the model takes over the new pose at the next DrawScreen.
void Tablet::SetTransformation(const glm::mat4& transformation)
{
    if (m_grabBox)
        m_grabBox->SetTransformation(transformation);
}

// ---- Tabs -----------------------------------------------------------------------------------

void Tablet::ResetTabs()
{
    if (!m_page)
        return;
    const glm::vec4 faint = GUILoader::GetInstance()->GetColorVariable("FaintBackground");
    for (size_t i = 0; i < kTabElements.size(); ++i)
    {
        if (SB::GUIElement* tab = m_page->GetElement(kTabElements[i]))
        {
            tab->GetProxy().SetColor(faint);
            // ActiveLine is visible on the tabs that are not selected; SelectTab hides it on the
            // selected one.
            if (SB::GUIElement* line = tab->GetElement("ActiveLine"))
                line->SetVisible(true);
        }
        if (SB::GUIElement* content = m_page->GetElement(kTabContents[i]))
            content->SetVisible(false);
        // Writing the plain name also removes the bold and colour markup that SelectTab put around
        // it.
        SetLabelText(kTabLabels[i], kTabNames[i]);
    }
}

// Expects the bare name, such as "Histogram", and changes that tab only; the previous one keeps
// its selected look unless ResetTabs has run before.
void Tablet::SelectTab(const std::string& name)
{
    // Stored before the page is tested, because Update and StrokeStep decide by this name whether
    // the whiteboard is active.
    m_currentTab = name;
    if (!m_page)
        return;
    if (SB::GUIElement* tab = m_page->GetElement(name + "Tab"))
    {
        tab->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("DarkBackground"));
        if (SB::GUIElement* line = tab->GetElement("ActiveLine"))
            line->SetVisible(false);
    }
    SetLabelText((name + "TabLabel").c_str(), "<b><c#e89c38ff>" + name + "</c></b>");
    if (SB::GUIElement* content = m_page->GetElement(name + "Content"))
        content->SetVisible(true);

    if (name != "Colocalization")
        return;
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    // A missing project counts as zero channels. Both groups then hide all their options, and the
    // test for more than one channel below also guarantees a non-null project.
    const int channels = project ? project->GetChannelCount() : 0;
    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    for (int b = 0; b < 2; ++b)
    {
        auto* radio = dynamic_cast<SB::RadioButton*>(m_page->GetElement(kColocButtons[b]));
        if (!radio)
            continue;
        if (channels > 1)
        {
            // The buttons take their selection from the ROI manager each time the tab opens, so
            // they show the channels actually in use.
            if (roi)
                radio->SetSelectedIndex(roi->GetColocChannels()[b]);
            // With 3 channels the last 4 - 3 = 1 option is hidden. With 6 channels the count is
            // held at 4 and nothing is hidden, as a negative number would make no sense here.
            radio->HideLastItems(4 - std::min(channels, 4));
        }
        else
            radio->HideLastItems(4);
    }
    if (channels > 1)
        project->CalculateColoc();
}

void Tablet::SetLabelText(const char* element, const std::string& text)
{
    // A missing page, a missing element or one that is not a label is passed over silently, so
    // callers can set texts without checking the page.
    if (auto* label = m_page ? dynamic_cast<SB::Label*>(m_page->GetElement(element)) : nullptr)
        label->SetText(text);
}

void Tablet::ShowRoomDefault()
{
    // When a display image is named, the room's display stays as it is; otherwise it goes back to
    // state 0.
    const SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    if (files && !files->GetDisplayImageName().empty())
        return;
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
        room->SetDisplayState(0);
}

// Writes channel only on success, so the caller's value survives a refusal. With 3 channels "2"
// and "02" both give 2, while "3", "-1" and "" are refused.
bool Tablet::ParseChannel(const std::string& argument, int channelCount, int& channel)
{
    // Decimal digits only: no sign, blank or other text; at most two digits keep the value small.
    if (argument.empty() || argument.size() > 2)
        return false;
    int value = 0;
    for (char c : argument)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // Only the upper end needs a test, as digits without a sign cannot give a negative value. A
    // channel count of 0 refuses everything.
    if (value >= channelCount)
        return false;
    channel = value;
    return true;
}

// Needs a non-null core and current project, which EventReceiver_OnEvent has checked. The argument
// comes from the event as text, and one that does not parse leaves all settings unchanged.
void Tablet::SelectColocChannel(int index, const std::string& argument)
{
    VoxelProject* project = m_core->GetCurrentProject();
    int channel = 0;
    if (!ParseChannel(argument, project->GetChannelCount(), channel))
    {
        Print(PRINT_WARNING, "Tablet: colocalisation channel \"%s\" ignored (the project has %d channels)",
              argument.c_str(), project->GetChannelCount());
        return;
    }
    if (ROIManager* roi = project->GetROIManager())
        roi->SetColocChannels(index, channel);
    project->CalculateColoc();
    // The previous project gets the same choice, so that the selection is kept across the two. Its
    // colocalisation is not recalculated here, and the comparison avoids setting the same project
    // twice.
    VoxelProject* other = m_core->GetPreviousProject();
    if (other && other != project)
        if (ROIManager* roi = other->GetROIManager())
            roi->SetColocChannels(index, channel);
}

void Tablet::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    // Without a current project no action has an effect, the tab switches and the whiteboard's
    // clearing included.
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (!project)
        return;
    const std::string& action = event.name;
    if (action == "histogramTab")
    {
        ResetTabs();
        SelectTab("Histogram");
        ShowRoomDefault();
    }
    else if (action == "colocalizationTab")
    {
        // Colocalisation compares two channels, so with fewer the current tab stays selected.
        if (project->GetChannelCount() > 1)
        {
            ResetTabs();
            SelectTab("Colocalization");
        }
        ShowRoomDefault();
    }
    else if (action == "whiteboardTab")
    {
        ResetTabs();
        SelectTab("Whiteboard");
    }
    else if (action == "select_coloc_1")
        SelectColocChannel(0, event.argument);
    else if (action == "select_coloc_2")
        SelectColocChannel(1, event.argument);
    else if (action == "clearWhiteboard")
    {
        // When connected, only the shared request is set; UpdateWhiteboard does the clearing once
        // it reads the flag from the world state. Otherwise the board is cleared at once.
        MultiplayerClient* client = Client(m_core);
        if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
            client->UpdateShouldClearWhiteboard(true);
        else
            ClearWhiteboard();
    }
}

// ---- Measurements ---------------------------------------------------------------------------

std::string Tablet::AverageIntensityText(float mean, const glm::vec4& colour)
{
    // An empty string blanks the label, so a negative mean serves to show nothing for a channel.
    if (std::isnan(mean) || mean < 0.0f)
        return std::string();
    char hex[16];
    // ComponentByte keeps each value within 0 to 255, so there are always eight hex digits and the
    // buffer suffices. The colour (1, 0.5, 0, 1) gives "ff7f00ff".
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", ComponentByte(colour.r), ComponentByte(colour.g),
                  ComponentByte(colour.b), ComponentByte(colour.a));
    return std::string("<c#") + hex + ">\u25A0</c>" + FixedPrefix(mean, 6);
}

std::string Tablet::PorosityText(float porosity)
{
    std::string text = "<b><c#3C3C3C46>POROSITY </c></b> ";
    // Five characters, cut and not rounded: 0.25 gives "25.00%" and 1 gives "100.0%". For NaN only
    // the caption remains.
    if (!std::isnan(porosity))
        text += FixedPrefix(static_cast<double>(porosity * 100.0f), 5) + "%";
    return text;
}

std::string Tablet::ColocalizationText(int which, float fraction)
{
    char text[256];
    // Unlike the porosity, this is rounded to two decimals: 0.125 gives "12.50%". Any value of
    // which other than 1 reads as "2nd".
    std::snprintf(text, sizeof text, "<b><c#e89c38ff>%1.2f%%</c></b> of the %s channel's volume",
                  static_cast<double>(fraction * 100.0f), which == 1 ? "1st" : "2nd");
    return text;
}

void Tablet::SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix)
{
    // HistogramContent is both the histogram itself and the content element that the tab switch
    // shows or hides, so values can be set while it is hidden.
    if (auto* histogram = m_page ? dynamic_cast<SB::Histogram*>(m_page->GetElement("HistogramContent")) : nullptr)
    {
        histogram->SetColorMatrix(colorMatrix);
        histogram->SetValues(bins);
    }
}

void Tablet::SetAverageIntensities(const glm::vec4& means, const glm::mat4& colorMatrix)
{
    // Column i of the matrix is the colour of channel i and tints the small square before its
    // number.
    for (int i = 0; i < 4; ++i)
        SetLabelText(("AverageIntenText_" + std::to_string(i)).c_str(), AverageIntensityText(means[i], colorMatrix[i]));
}

void Tablet::SetPorosity(float porosity) { SetLabelText("PorosityText", PorosityText(porosity)); }

void Tablet::SetColocalizationResults(const glm::vec2& fractions)
{
    SetLabelText("coloc_result_1", ColocalizationText(1, fractions.x));
    SetLabelText("coloc_result_2", ColocalizationText(2, fractions.y));
}

// ---- Pointer --------------------------------------------------------------------------------

MenuViewIntersection Tablet::IntersectScreen(const glm::vec3& origin, const glm::vec3& direction,
                                             const glm::mat4& boxRotation, const glm::vec3& boxPosition, float scale,
                                             bool rightHand)
{
    MenuViewIntersection hit;
    // Normalising removes any scale from the axes, so the dot products below give lengths in world
    // units; the box's size enters only through the scale argument.
    const glm::vec3 x = glm::normalize(glm::vec3(boxRotation[0]));
    const glm::vec3 y = glm::normalize(glm::vec3(boxRotation[1]));
    const glm::vec3 z = glm::normalize(glm::vec3(boxRotation[2]));
    // One corner of the screen rectangle, inset from the box's position along x and z. The hit is
    // measured from here, so lx and lz start at 0.
    const glm::vec3 planePoint = boxPosition + x * (kScreenInsetX * scale) + z * (kScreenInsetZ * scale);
    const float facing = glm::dot(direction, y);
    // Parallel to the screen, from behind it, or not a number: no hit.
    if (!(facing > 0.00001f))
        return hit;
    // The plane's distance along y divided by the ray's advance along y: 0.3 away at a facing of
    // 0.5 gives t = 0.6. It is a true distance only when direction has unit length.
    const float t = glm::dot(planePoint - origin, y) / facing;
    // Refuses a plane behind the ray's origin, and NaN with it.
    if (!(t >= 0.0f))
        return hit;
    const glm::vec3 point = origin + direction * t;
    const float lx = glm::dot(point - planePoint, x);
    const float lz = glm::dot(point - planePoint, z);
    const float width = scale * (kBoxSize.x - 2.0f * kScreenInsetX);
    const float height = scale * (kBoxSize.z - 2.0f * kScreenInsetZ);
    // The margin at the left and right edges does not grow with the scale. A hit inside it counts,
    // so the normalised x can lie slightly outside -1 to 1, while the z limits are strict.
    if (!(lx > -0.01125f && lx < 0.01125f + width && lz > 0.0f && lz < height))
        return hit;
    hit.distance = t;
    // Maps 0 to width onto -1 to 1: a quarter of the width gives -0.5 and the middle gives 0.
    hit.normalizedPosition = glm::vec2(2.0f * lx / width - 1.0f, 2.0f * lz / height - 1.0f);
    hit.view = kView;
    // The id is the pointer index used in the events, in m_pointerPositions and in m_drawingHand.
    hit.id = rightHand ? 0 : 1;
    return hit;
}

MenuViewIntersection Tablet::GetIntersection(const std::shared_ptr<SB::VR::IController>& controller) const
{
    if (!controller || !m_grabBox)
        return MenuViewIntersection();
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 position = controller->GetPosition();
    const glm::mat4 transform = controller->GetTransform();
    // The box is placed in world space, so the controller's local pose has to be brought there
    // before the two are compared.
    const glm::vec3 origin = world ? world->LocalToWorld(position) : position;
    const glm::mat4 pose = world ? world->ApplyToMatrix(transform) : transform;
    // The controller points along the negative third column of its pose. The box's scale is passed
    // separately because IntersectScreen normalises the axes.
    return IntersectScreen(origin, -glm::vec3(pose[2]), m_grabBox->m_rotation, m_grabBox->m_position,
                           m_grabBox->GetScale(), controller->IsRight());
}

void Tablet::CursorDown(const MenuViewIntersection& i)
{
    // Only the two hands have pointer state.
    if (i.id != 0 && i.id != 1)
        return;
    SB::BasicEvents::OnPointerButtonEvent event;
    event.pressed = true;
    event.handled = false;
    event.index = i.id;
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->SendEvent(event, kPointerChannel);
    // The hand that pressed last holds the pen; StrokeStep ignores moves of the other one.
    m_drawingHand = i.id;
}

void Tablet::CursorMove(const MenuViewIntersection& i)
{
    if (i.id != 0 && i.id != 1)
        return;
    // Only a hit in front of the controller moves the pointer; the negated test also drops a NaN
    // distance. The height is tested because it is a divisor below.
    if (!(i.distance > 0.0f) || m_size.y <= 0)
        return;
    SB::BasicEvents::OnPointerMoveEvent event;
    // The page is 1 high from its centre and as wide as the aspect ratio, as laid out in Update.
    // On a 1600 x 800 screen a normalised x of 0.5 becomes 1.0.
    event.x = static_cast<float>(m_size.x) / static_cast<float>(m_size.y) * i.normalizedPosition.x;
    event.y = i.normalizedPosition.y;
    event.index = i.id;
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->SendEvent(event, kPointerChannel);
    // Kept in page units for DrawCursors, which uses each position once. The id test at the top
    // keeps the index in range.
    m_pointerPositions[static_cast<size_t>(i.id)] = glm::vec2(event.x, event.y);
    // The stroke gets the original hit, since WhiteboardPixel works on the normalised position,
    // not on the page units above.
    StrokeStep(i);
}

void Tablet::CursorUp(const MenuViewIntersection& i)
{
    if (i.id != 0 && i.id != 1)
        return;
    SB::BasicEvents::OnPointerButtonEvent event;
    event.pressed = false;
    event.handled = false;
    event.index = i.id;
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->SendEvent(event, kPointerChannel);
    // Ends the stroke. Without this the next one would begin with a line from the point where this
    // one stopped.
    m_previousStrokePoint = kNoPoint;
    m_drawingHand = -1;
}

// ---- Frame ----------------------------------------------------------------------------------

void Tablet::Update(float dt)
{
    if (m_page && m_size.x > 0 && m_size.y > 0)
    {
        SB::GUIScreen screen;
        screen.halfHeight = 1.0f;
        screen.aspect = static_cast<float>(m_size.x) / static_cast<float>(m_size.y);
        screen.width = m_size.x;
        screen.height = m_size.y;
        // A point is 1/72 inch, so 144 dpi gives 0.5 points per pixel. A resolution of zero or
        // less is taken as 72, which gives 1 and avoids the division by zero.
        screen.pointsPerPixelX = 72.0f / static_cast<float>(m_dpi.x > 0 ? m_dpi.x : 72);
        screen.pointsPerPixelY = 72.0f / static_cast<float>(m_dpi.y > 0 ? m_dpi.y : 72);
        m_page->Layout(screen, dt, true);
    }
    if (m_grabBox)
        m_grabBox->m_enabled = m_visible;
    // Received strokes are read only while this tab is selected.
    if (m_currentTab == "Whiteboard")
        UpdateWhiteboard();
}

void Tablet::DrawScreen()
{
    if (!m_visible || !m_frameBuffer || !SB::GLFunctionsLoaded())
        return;
    int w = 0, h = 0;
    m_frameBuffer->GetSize(w, h);
    if (w <= 0 || h <= 0)
        return;
    glDisable(GL_CULL_FACE);
    // The drawing goes to the tablet's own buffer, so the target and viewport in use are
    // remembered and put back, letting the caller continue with its own view.
    GLint savedFrameBuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFrameBuffer);
    GLint savedViewport[4];
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    // The GUI's colours are linear: written through the sRGB encoding, blended over what lies
    // below them (the transparent whiteboard shows its paper).
    const GLboolean savedSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    const GLboolean savedBlend = glIsEnabled(GL_BLEND);
    const GLboolean savedDepth = glIsEnabled(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    m_frameBuffer->Bind();
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT);

    // The text engine is a shared instance. Its viewport and resolution are borrowed for this
    // screen and returned afterwards, or text drawn elsewhere would get the tablet's size.
    TextEngine* text = TextEngine::GetInstance();
    const glm::ivec2 savedTextViewport = text->GetViewportSize();
    const glm::ivec2 savedDPI = text->GetDPI();
    text->SetViewportSize(w, h);
    text->SetDPI(m_dpi.x, m_dpi.y);
    if (m_page)
    {
        glm::mat4 matrix(1.0f);
        // Brings the page's x, which reaches to the aspect ratio, back to -1 to 1: at 1600 x 800
        // the edge at 2 is multiplied by 0.5.
        matrix[0][0] = static_cast<float>(h) / static_cast<float>(w);
        m_page->Draw(matrix, true);
    }
    DrawCursors();
    // Flushed while the frame buffer is still bound and the text engine still has this screen's
    // size.
    text->Flush();
    text->SetViewportSize(savedTextViewport.x, savedTextViewport.y);
    text->SetDPI(savedDPI.x, savedDPI.y);

    m_frameBuffer->Unbind();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedFrameBuffer));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    if (!savedSRGB)
        glDisable(GL_FRAMEBUFFER_SRGB);
    if (!savedBlend)
        glDisable(GL_BLEND);
    if (savedDepth)
        glEnable(GL_DEPTH_TEST);

    if (!m_model)
        return;
    if (SB::SceneNode* screen = m_model->FindNode("Screen"))
        for (SB::RenderProxy& proxy : screen->m_proxies)
            if (const std::shared_ptr<SB::MaterialInstance>& material = proxy.GetMaterial())
            {
                // Slot 0 has to exist before the assignment below, as a material may come without
                // textures.
                if (material->m_textures.empty())
                    material->m_textures.resize(1);
                material->m_textures[0] = m_frameBuffer->GetColorTexture();
            }
    if (m_model->m_localMatrices.empty())
        m_model->m_localMatrices.emplace_back(1.0f);
    // This is where the model takes over the box's pose, so moving the box shows only after this
    // has run.
    m_model->m_localMatrices[0] = m_grabBox ? m_grabBox->GetTransformation() : glm::mat4(1.0f);
    m_model->m_dirty = true;
    m_model->MarkDirty();
}

void Tablet::DrawCursors()
{
    if (!m_spriteShader || !m_sprite || m_size.x <= 0 || m_size.y <= 0)
        return;
    const float aspect = static_cast<float>(m_size.y) / static_cast<float>(m_size.x); // h / w
    // Taken by reference, because the position is cleared once drawn. A cursor therefore shows
    // only if CursorMove has supplied a position since the last drawing.
    for (glm::vec2& position : m_pointerPositions)
    {
        if (position == glm::vec2(-1.0f))
            continue;
        SB::UseProgram(m_spriteShader->GetProgramID());
        if (m_cursorTexture)
            m_cursorTexture->Bind(0);
        const glm::mat4 identity(1.0f);
        if (m_spriteShader->u_WVP.location != -1)
            glUniformMatrix4fv(m_spriteShader->u_WVP.location, 1, GL_FALSE, &identity[0][0]);
        const glm::vec4 colour(0.5f, 0.5f, 0.5f, 0.5f);
        if (m_spriteShader->u_color.location != -1)
            glUniform4fv(m_spriteShader->u_color.location, 1, &colour[0]);
        // The columns are the x scale, the y scale and the offset. Scaling x by h / w keeps the
        // cursor square: at 1600 x 800, 0.05 of the half width and 0.1 of the half height are both
        // 40 pixels. The same factor turns page units back into -1 to 1.
        const glm::mat3 place(glm::vec3(0.1f * aspect, 0.0f, 0.0f), glm::vec3(0.0f, 0.1f, 0.0f),
                              glm::vec3(position.x * aspect * 0.945f, position.y, 1.0f));
        if (m_spriteShader->u_local2dTransform.location != -1)
            glUniformMatrix3fv(m_spriteShader->u_local2dTransform.location, 1, GL_FALSE, &place[0][0]);
        m_sprite->Draw(*m_spriteShader);
        position = glm::vec2(-1.0f);
    }
}

void Tablet::Draw()
{
    if (!m_visible || !m_model || !SB::GLFunctionsLoaded())
        return;
    SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera)
        return;
    m_renderQueue->AddNode(*m_model);
    m_renderQueue->Draw(*camera);
}

// ---- Whiteboard -----------------------------------------------------------------------------

void Tablet::SetupWhiteboard()
{
    // Cleared first, so that every early return below leaves the whiteboard off; painting and
    // read-back both test this pointer.
    m_whiteboardTexture.reset();
    m_whiteboardSize = glm::ivec2(0);
    SB::GUIElement* board = m_page ? m_page->GetElement("Whiteboard") : nullptr;
    if (!board || !SB::GLFunctionsLoaded())
        return;
    const std::shared_ptr<SB::MaterialInstance>& material = board->GetProxy().GetMaterial();
    // This is the very texture the page draws for the board, so painted strokes appear on the
    // screen without another copy.
    std::shared_ptr<SB::Texture> texture =
        material && !material->m_textures.empty() ? material->m_textures[0] : nullptr;
    if (!texture || texture->m_id == 0xFFFFFFFFu || texture->m_width <= 0 || texture->m_height <= 0 ||
        texture->m_cube)
    {
        Print(PRINT_ERROR, "Tablet: the whiteboard has no picture; the whiteboard is off");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Image stores need a plain 8-bit RGBA texture: a picture loaded otherwise (sRGB, with mip
    // levels) is made one level of RGBA8 holding the same stored values.
    GLint format = 0;
    glGetTextureLevelParameteriv(texture->m_id, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (format != GL_RGBA8 || texture->m_mipCount > 1)
    {
        Raster initial = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(texture->m_width, texture->m_height, 1));
        if (!initial.Valid())
        {
            Print(PRINT_ERROR, "Tablet: no memory for the whiteboard's %d x %d picture; the whiteboard is off",
                  texture->m_width, texture->m_height);
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            return;
        }
        // The pixels are read out first because glTexImage2D below replaces the texture's storage.
        glGetTextureImage(texture->m_id, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(initial.GetDataSize()),
                          initial.GetData());
        texture->Bind(0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture->m_width, texture->m_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     initial.GetData());
        // With a single level, the maximum level and a filter without mip levels keep the texture
        // complete; otherwise it could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        texture->Unbind();
        // The texture object's own record has to match the new storage, or a later setup would
        // convert it again.
        texture->m_mipCount = 1;
        texture->m_colourSpace = 0;
    }
    m_whiteboardShader = SB::ShaderManager::Instance()->GetComputeShader(kWhiteboardShader);
    if (!m_whiteboardShader || !m_whiteboardShader->IsUsable())
    {
        m_whiteboardShader = nullptr;
        Print(PRINT_ERROR, "Tablet: the whiteboard's program %s could not be built; the whiteboard is off",
              kWhiteboardShader);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Set only now, when both the picture and the program are usable, so a non-null texture means
    // a working board.
    m_whiteboardTexture = texture;
    m_whiteboardSize = glm::ivec2(texture->m_width, texture->m_height);
    // Allocated once at the board's size and reused by UpdateWhiteboard for each read-back.
    m_whiteboardRaster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(m_whiteboardSize, 1));
}

// Paints or clears according to the clear flag, through one shader. Returns false, with nothing
// changed, while the whiteboard is off.
bool Tablet::BindWhiteboard(const WhiteboardStroke& stroke, int clear)
{
    if (!m_whiteboardTexture || !m_whiteboardShader)
        return false;
    // The RGBA8 texture is bound as unsigned integers of the same texel size, so the shader
    // handles the stored bytes 0 to 255 directly. That is why stroke colours are integers.
    glBindImageTexture(0, m_whiteboardTexture->m_id, 0, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA8UI);
    SB::UseProgram(m_whiteboardShader->GetProgramID());
    auto location = [&](const char* name) { return m_whiteboardShader->GetUniform(name).location; };
    glUniform2i(location("u_lineSegmentPoint1"), stroke.point1.x, stroke.point1.y);
    glUniform2i(location("u_lineSegmentPoint2"), stroke.point2.x, stroke.point2.y);
    glUniform1f(location("u_radius"), stroke.radius);
    glUniform4i(location("u_color"), stroke.color.r, stroke.color.g, stroke.color.b, stroke.color.a);
    glUniform1i(location("u_clear"), clear);
    // The group counts are a quarter of the board's size in each direction: 1024 x 512 texels give
    // 256 x 128 groups.
    glDispatchCompute(static_cast<GLuint>(m_whiteboardSize.x / 4), static_cast<GLuint>(m_whiteboardSize.y / 4), 1);
    // The stores are seen by later image access, the screen's sampling and the read-back.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    return true;
}

void Tablet::PaintStroke(const WhiteboardStroke& stroke) { BindWhiteboard(stroke, 0); }

void Tablet::ClearWhiteboard() { BindWhiteboard(WhiteboardStroke(), 1); }

glm::ivec4 Tablet::PenColor() const
{
    const MultiplayerClient* client = Client(m_core);
    if (client && (client->IsActiveState() || client->GetState() == MultiplayerClient::STATE_PAUSED))
    {
        // The cast to unsigned keeps the shifts free of sign extension when the top byte is set.
        // In a session the pen has the user's avatar colour.
        const uint32_t argb = static_cast<uint32_t>(ConfigManager::GetIntVariable("avatarColorARGB"));
        // The stored alpha is ignored and the pen is opaque: 0xFF3366CC gives (51, 102, 204, 255).
        return glm::ivec4((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 255);
    }
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    return glm::ivec4(ComponentByte(accent.r), ComponentByte(accent.g), ComponentByte(accent.b),
                      ComponentByte(accent.a));
}

glm::ivec2 Tablet::WhiteboardPixel(const glm::vec2& normalized, const glm::ivec2& textureSize, int screenHeight)
{
    const double w = textureSize.x, h = textureSize.y, screen = screenHeight;
    const double nx = normalized.x, ny = normalized.y;
    // The texture spans the middle kWhiteboardWidthShare of the screen's width: the pointer's
    // offset from the centre is divided by that share, so that the stroke lands under the pointer
    // everywhere on the board, not only at its centre.
    const double x = w * (nx * 0.5 / kWhiteboardWidthShare + 0.5);
    // The tab bar takes the top of the screen and y runs downwards from its lower edge. If the bar
    // took 100 of 1100 pixels, a pointer 500 pixels above the bottom would give h / 2, and one on
    // the bar a negative y. A screen no taller than the bar gives 0 instead of a division by zero.
    const double y = screenHeight > kTabBarPixels ? h * (1.0 - screen / (screen - kTabBarPixels) * (ny + 1.0) * 0.5) : 0.0;
    // Points off the board are not pulled onto it; they are only limited to what an int can hold.
    return glm::ivec2(static_cast<int>(Bounded(x)), static_cast<int>(Bounded(y)));
}

void Tablet::StrokeStep(const MenuViewIntersection& i)
{
    // After a release m_drawingHand is -1, which matches no hand, so moving without pressing draws
    // nothing.
    if (m_currentTab != "Whiteboard" || i.id != m_drawingHand)
        return;
    if (!std::isfinite(i.normalizedPosition.x) || !std::isfinite(i.normalizedPosition.y))
        return;
    // The frame buffer's height is preferred, since the page is drawn at that size; the requested
    // size serves when there is no buffer.
    int h = m_size.y;
    if (m_frameBuffer)
    {
        int w = 0;
        m_frameBuffer->GetSize(w, h);
    }
    const glm::ivec2 point = WhiteboardPixel(i.normalizedPosition, m_whiteboardSize, h);
    WhiteboardStroke stroke;
    // At the first step both ends are the same point, which makes a dot; later steps join on to
    // the last point without gaps.
    stroke.point1 = m_previousStrokePoint == kNoPoint ? point : m_previousStrokePoint;
    stroke.point2 = point;
    stroke.color = PenColor();
    stroke.radius = 1.0f;
    // When connected, the stroke is only sent. It is painted when UpdateWhiteboard reads it from
    // the world state, so painting it here as well would do the work twice.
    MultiplayerClient* client = Client(m_core);
    if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
        client->UpdateWhiteboardStrokes(stroke);
    else
        PaintStroke(stroke);
    m_previousStrokePoint = point;
}

void Tablet::UpdateWhiteboard()
{
    MultiplayerClient* client = Client(m_core);
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (client && world && client->GetState() == MultiplayerClient::STATE_CONNECTED)
    {
        // Strokes are painted before the clear flag is looked at, so those read together with a
        // clear request are wiped as well.
        std::vector<WhiteboardStroke> strokes;
        world->m_items.ReadState(StateSync::Item::WhiteboardStrokes, strokes);
        for (const WhiteboardStroke& stroke : strokes)
            PaintStroke(stroke);
        if (world->GetBlockValue<bool>(StateSync::StateBlock::kShouldClearWhiteboard))
        {
            ClearWhiteboard();
            // Takes the request back, so that the board is not cleared again in the following
            // frames.
            client->UpdateShouldClearWhiteboard(false);
        }
    }
    if (!m_whiteboardTexture || !m_whiteboardRaster.Valid())
        return;
    // Reads the board back whether connected or not, so local strokes reach the room too. The call
    // waits for the GPU to finish the painting, a cost paid at each update while the tab is open.
    glGetTextureImage(m_whiteboardTexture->m_id, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      static_cast<GLsizei>(m_whiteboardRaster.GetDataSize()), m_whiteboardRaster.GetData());
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
    {
        room->ClearFrameBuffer();
        // The board's rows run from the top down, as WhiteboardPixel places them, and are mirrored
        // for the room's display.
        room->DisplayRaster(Raster(m_whiteboardRaster).MirrorY(), false);
    }
}
