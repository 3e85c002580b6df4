/*
 * Shows menu views as textures on curved surfaces around the viewer and on the controllers, and
 * turns controller rays into cursor positions and pointer events. A view's content is drawn
 * between Bind and UnBind into its frame buffer, and Draw then puts that texture on the shared
 * grid. GetViewSurface and GetViewModelMatrix feed both the drawing and the ray tests, so the
 * pointer meets what is seen. The large screens hang from m_anchor, which Draw derives from the
 * handle object. GetIntersection records the cursors, and CursorMove, CursorDown and CursorUp pass
 * the result on as events.
 */
#include "virtualdisplay/virtualdisplay.h"

#include <cmath>
#include <limits>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core.h"
#include "interactiveobject/interactiveobject.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbtime.h"
#include "sbframework/sbvrworldtransform.h"

// The most negative float, so a test for distance < 0 covers both a miss and a hit behind the
// ray's origin.
const float VirtualDisplay::kMiss = -std::numeric_limits<float>::max();

namespace
{
constexpr const char* kHandleModel = "models/VirtualDisplayHandle/handle.bdae";
constexpr float kPi = 3.14159265358979f;
// Height in pixels of the main screen's frame buffer.
constexpr float kMainHeight = 1024.0f;
// The lower strip: its half-height, its share of the main screen's angle and its drop and tilt.
constexpr float kStripHalfHeight = 0.135f;
constexpr float kStripWidth = 1.07f;
// The panels on the controllers.
constexpr glm::vec3 kPanelSurface(0.8f, 0.08f, 0.1f);

glm::mat4 Translation(const glm::vec3& v) { return glm::translate(glm::mat4(1.0f), v); }

glm::mat4 Rotation(float angle, const glm::vec3& axis) { return glm::rotate(glm::mat4(1.0f), angle, axis); }

// Guards the public calls that index the per-view arrays with a caller's number.
bool ValidView(int view) { return view >= 0 && view < VirtualDisplay::kViewCount; }

bool ValidHand(int hand) { return hand == 0 || hand == 1; }
} // namespace

VirtualDisplay::VirtualDisplay()
{
    // Views 0 to 2 shown, 3 to 7 hidden; every cursor hidden, no button pressed.
    for (int v = 0; v < kViewCount; ++v)
    {
        m_hidden[v] = v > 2;
        m_aspect[v] = 1.0f;
        m_cursorHidden[v] = {true, true};
        m_pressed[v] = {false, false};
    }
}

VirtualDisplay::~VirtualDisplay()
{
    for (std::unique_ptr<SB::FBO>& frameBuffer : m_frameBuffers)
        frameBuffer.reset();
    m_handleModel.reset();
    m_sprite.reset();
    // The delete functions can be called only once the GL functions are loaded. A buffer name of 0
    // means that MakeGrid made none.
    if (SB::GLFunctionsLoaded())
    {
        if (m_vertexBuffer)
            glDeleteBuffers(1, &m_vertexBuffer);
        if (m_indexBuffer)
            glDeleteBuffers(1, &m_indexBuffer);
    }
}

// Works without GL too: sizes, aspects and matrices are still set, so ray tests can run, and only
// the resources and the grid are left out. The wrist menu's aspect must be set before
// CreateFrameBuffers, which takes that view's width from it.
void VirtualDisplay::Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, glm::vec2 size,
                          float angle, glm::ivec2 dpi)
{
    m_core = core;
    m_materials = materials;
    m_size = size;
    m_angle = angle;
    m_wristSurface = glm::vec2(0.08f, 0.02f);
    m_wristAngle = 0.667f;
    m_wristScale = 1.0f;
    m_aspect[3] = 3.5f;
    m_aspect[4] = 1.0f;
    m_aspect[5] = 1.0f;

    // The fixed parts of the wrist menu's and the panels' places on their controllers.
    m_wristMatrix = Rotation(-kPi / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f)) * Translation(glm::vec3(0.0f, -0.25f, 0.05f));
    // The translation acts first, then the quarter turn, which maps (x, y, z) to (x, z, -y). The
    // middle of a panel's surface, (0, 0, -0.8), moves to (0, 0.0375, 0.05) and ends at (0, 0.05,
    // -0.0375): just above the controller and slightly forward, since the pointer runs along -Z.
    m_panelMatrix = Rotation(-kPi / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f)) * Translation(glm::vec3(0.0f, 0.0375f, 0.85f));
    // -1 stands for no view; CursorMove takes the first view hit without releasing anything.
    m_lastView = {-1, -1};

    for (int v = 0; v < kViewCount; ++v)
    {
        m_pressed[v] = {false, false};
        m_cursorHidden[v] = {true, true};
    }
    CreateFrameBuffers();
    // Set directly rather than through SetMode, since the frame buffers have just been made and
    // the DPI follows below.
    m_mode = 1;
    m_desktopDPI = dpi;
    m_dpi = dpi;
    // Leaves the placing to the first Draw that shows the screens and has a handle object, because
    // only there is the viewer's camera known.
    m_pendingReset = true;

    // The handle hangs below the lower strip, in front of the screens, tilted towards the viewer.
    m_handleOffset = Translation(glm::vec3(0.0f, -(m_size.y + kStripHalfHeight) - 0.2f, -0.6f * m_size.x)) *
                     Rotation(-0.1308997f, glm::vec3(1.0f, 0.0f, 0.0f)) *
                     Rotation(kPi, glm::vec3(0.0f, 1.0f, 0.0f));
    // Kept so that Draw can get back from the handle's place to the anchor: handle = anchor *
    // offset, hence anchor = handle * inverse offset.
    m_inverseHandleOffset = glm::inverse(m_handleOffset);

    if (SB::GLFunctionsLoaded())
    {
        LoadResources();
        MakeGrid(columns, rows);
    }
    UpdateViewTransforms();
}

void VirtualDisplay::LoadResources()
{
    SB::ShaderManager* shaders = SB::ShaderManager::Instance();
    m_curvedShader = shaders->GetShader("VirtualDisplay.fs", "VirtualDisplayCurved.vs", "");
    m_screenSpaceShader = shaders->GetShader("VirtualDisplay.fs", "VirtualDisplayScreenSpace.vs", "");
    m_spriteShader = shaders->GetShader("SpriteTextured.fs", "SpriteTextured.vs", "");
    if (m_curvedShader && m_curvedShader->IsUsable())
    {
        m_sizeLocation = m_curvedShader->GetUniform("u_size").location;
        m_angleLocation = m_curvedShader->GetUniform("u_angle").location;
    }

    m_sprite = std::make_unique<SB::QuadMesh>();
    m_sprite->Regenerate(nullptr, nullptr);
    SB::TextureManager* textures = SB::TextureManager::GetInstance();
    m_cursorTexture = textures->GetTexture("LaserPointer.pvr", false);
    m_radialMenuTexture = textures->GetTexture("fixedRadialMenu.pvr", false);

    m_renderQueue = std::make_unique<SB::RenderQueue>();
    // The scene serves only to load the model. The returned node is owned by m_handleModel; when
    // loading fails it stays null and Draw leaves the handle out.
    SB::Scene scene;
    scene.SetMaterialFactory(m_materials);
    m_handleModel.reset(scene.Load(kHandleModel, false));
    if (m_handleModel)
    {
        m_handleModel->UploadMeshes(true);
        // The glow is drawn in a pass of its own, additively.
        m_glow = m_handleModel->FindNode("glow");
        if (m_glow)
            m_glow->m_visible = false;
        else
            Print(PRINT_WARNING, "[VirtualDisplay] the handle model has no node \"glow\"");
    }
}

// Builds one flat grid with coordinates from 0 to 1 that every view shares. The shader gives it a
// view's shape from u_size and u_angle, so a change of size or angle needs no new vertices.
void VirtualDisplay::MakeGrid(int columns, int rows)
{
    // Fewer than 2 columns or rows would divide by zero below. The upper bound keeps the counts in
    // range: 4096 x 4096 vertices give 6 * 4095 * 4095 = 100,614,150 indices, which fits an int. A
    // refused grid leaves m_indexCount untouched, and Draw draws nothing while that is 0.
    if (columns < 2 || rows < 2 || columns > 4096 || rows > 4096)
    {
        Print(PRINT_ERROR, "[VirtualDisplay] a grid of %d x %d vertices cannot be built", columns, rows);
        return;
    }
    std::vector<float> vertices;
    vertices.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows) * 2);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            vertices.push_back(static_cast<float>(c) / static_cast<float>(columns - 1));
            vertices.push_back(static_cast<float>(r) / static_cast<float>(rows - 1));
        }
    std::vector<uint32_t> indices;
    for (int r = 0; r + 1 < rows; ++r)
    {
        const uint32_t k = static_cast<uint32_t>(r * columns);
        const uint32_t n = static_cast<uint32_t>(columns);
        for (uint32_t c = 1; c < n; ++c)
        {
            // Two triangles for each cell. With 3 columns the first cell gives 0, 1, 3 and 1, 4,
            // 3, where 3 and 4 are the vertices of the next row.
            indices.insert(indices.end(), {k + c - 1, k + c, k + n + c - 1});
            indices.insert(indices.end(), {k + c, k + n + c, k + n + c - 1});
        }
    }
    glGenBuffers(1, &m_vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glGenBuffers(1, &m_indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_indexCount = static_cast<int>(indices.size());
}

// ---- Frame buffers ------------------------------------------------------------------------------

void VirtualDisplay::SizeFrameBuffer(int view, int width, int height)
{
    // Recorded even without GL, because GetProjectionMatrix and GetSurface work from this size and
    // not from the frame buffer.
    m_frameBufferSizes[view] = glm::ivec2(width, height);
    if (!SB::GLFunctionsLoaded() || width <= 0 || height <= 0)
        return;
    std::unique_ptr<SB::FBO>& frameBuffer = m_frameBuffers[view];
    if (!frameBuffer)
    {
        frameBuffer = std::make_unique<SB::FBO>();
        frameBuffer->Init(width, height, false, true, true, false);
        return;
    }
    int w = 0, h = 0;
    // CreateFrameBuffers runs in every frame of a transition, so the storage is replaced only when
    // the size in whole pixels has changed.
    frameBuffer->GetSize(w, h);
    if (w != width || h != height)
        frameBuffer->Resize(width, height);
}

// Derives the sizes of views 0 to 5 from the surfaces and the transition m_t. Views 6 and 7 get no
// frame buffer, since Draw gives them a fixed texture. It must run again whenever m_t changes or
// view 0 was resized for mode 1.
void VirtualDisplay::CreateFrameBuffers()
{
    const float r = m_size.x, h = m_size.y, a = m_angle, t = m_t;
    // The main screen: 1024 pixels high, as wide as its surface's aspect asks.
    m_aspect[0] = r * a / h;
    // Radius times half-angle is half the arc's length, and divided by the half-height it is the
    // aspect. Radius 2, half-angle 0.8 and half-height 0.8 give 2, so the buffer is 2048 x 1024.
    const int width0 = static_cast<int>(m_aspect[0] * kMainHeight);
    SizeFrameBuffer(0, width0, static_cast<int>(kMainHeight));
    // The strip: 7 % wider than the main screen.
    m_aspect[1] = kStripWidth * r * a / kStripHalfHeight;
    // Taking the width from the main screen gives the strip the same pixel density. In the example
    // above it is 2191 wide with an aspect of about 12.68, which makes it 172 pixels high.
    const float width1 = static_cast<float>(width0) * kStripWidth;
    SizeFrameBuffer(1, static_cast<int>(width1), static_cast<int>(width1 / m_aspect[1]));
    // The dedicated screen grows wider and lower with the transition.
    m_aspect[2] = (0.8f + 0.1f * t) * r * a / (0.4f - 0.15f * t);
    // The height falls from 1295 pixels at t = 0 to 1024 at t = 1 while the aspect rises. With a
    // radius of 2 and a half-angle of 0.8 the buffer goes from 4144 x 1295 to 5898 x 1024.
    const float root = std::sqrt(1.6f);
    const float height2 = (root + (1.0f - root) * t) * kMainHeight;
    SizeFrameBuffer(2, static_cast<int>(height2 * m_aspect[2]), static_cast<int>(height2));
    // 175 x 50 at the default aspect of 3.5.
    SizeFrameBuffer(3, static_cast<int>(m_aspect[3] * 50.0f), 50);
    // Square, as the panels are: radius 0.8 times half-angle 0.1 gives 0.08, which is also their
    // half-height.
    SizeFrameBuffer(4, 400, 400);
    SizeFrameBuffer(5, 400, 400);
}

// Returns null for an unknown view and for one without a frame buffer, such as views 6 and 7 or
// any view while GL is not loaded. The display keeps ownership.
SB::FBO* VirtualDisplay::GetFrameBuffer(int view) const
{
    return ValidView(view) ? m_frameBuffers[view].get() : nullptr;
}

glm::ivec2 VirtualDisplay::GetFrameBufferSize(int view) const
{
    return ValidView(view) ? m_frameBufferSizes[view] : glm::ivec2(0);
}

// Scales x by height over width, so content spans -aspect to aspect across and -1 to 1 upwards. At
// 2048 x 1024 the factor is 0.5 and x = 2 lands on the right edge. A view without a size gets the
// identity.
glm::mat4 VirtualDisplay::GetProjectionMatrix(int view) const
{
    glm::mat4 projection(1.0f);
    const glm::ivec2 size = GetFrameBufferSize(view);
    if (size.x > 0 && size.y > 0)
        projection[0][0] = static_cast<float>(size.y) / static_cast<float>(size.x);
    return projection;
}

SB::GUIScreen VirtualDisplay::GetSurface(int view)
{
    // In mode 1 the main view takes the size in m_screenSizes instead of its curved surface's
    // size. The change is made here, when the surface is asked for; SetMode(0) brings the curved
    // size back.
    if (view == 0 && m_mode == 1)
    {
        const int w = m_screenSizes.m_framebufferWidth, h = m_screenSizes.m_framebufferHeight;
        if (w > 0 && h > 0 && (w != m_frameBufferSizes[0].x || h != m_frameBufferSizes[0].y))
            SizeFrameBuffer(0, w, h);
    }
    SB::GUIScreen screen;
    const glm::ivec2 size = GetFrameBufferSize(view);
    screen.halfHeight = 1.0f;
    screen.aspect = size.y > 0 ? static_cast<float>(size.x) / static_cast<float>(size.y) : 1.0f;
    screen.width = size.x;
    screen.height = size.y;
    // A point is 1/72 inch, so 96 DPI gives 0.75 points for a pixel and 72 DPI gives 1. A DPI of
    // zero or less counts as 72.
    screen.pointsPerPixelX = 72.0f / static_cast<float>(m_dpi.x > 0 ? m_dpi.x : 72);
    screen.pointsPerPixelY = 72.0f / static_cast<float>(m_dpi.y > 0 ? m_dpi.y : 72);
    return screen;
}

// Widens or narrows the wrist menu and keeps its height: the aspect, the angle and the pixel width
// all scale from the defaults, so repeated calls do not add up. A scale of 2 gives a 350 x 50
// buffer and a half-angle of 1.334. Zero, negative and non-finite scales are ignored.
void VirtualDisplay::ChangeWristMenuWidthHeight(float scale)
{
    if (!std::isfinite(scale) || scale <= 0.0f)
        return;
    m_wristScale = scale;
    m_aspect[3] = 3.5f * scale;
    m_wristAngle = 0.667f * scale;
    m_wristSurface = glm::vec2(0.08f, 0.02f);
    SizeFrameBuffer(3, static_cast<int>(3.5f * scale * 50.0f), 50);
}

// ---- Views --------------------------------------------------------------------------------------

glm::vec3 VirtualDisplay::GetViewSurface(int view) const
{
    // The result holds the radius, the half-height and the half-angle, in that order. For an
    // unknown view all three are 0, which IntersectCylinder treats as a miss.
    const float r = m_size.x, h = m_size.y, a = m_angle, t = m_t;
    switch (view)
    {
    case 0:
        return {r, h, a};
    case 1:
        return {r, kStripHalfHeight, kStripWidth * a};
    case 2:
        return {r, 0.4f - 0.15f * t, (0.8f + 0.1f * t) * a};
    case 3:
        return {m_wristSurface.x, m_wristSurface.y, m_wristAngle};
    case 4:
    case 5:
    case 6:
    case 7:
        return kPanelSurface;
    default:
        return glm::vec3(0.0f);
    }
}

float VirtualDisplay::GetViewAspect(int view) const { return ValidView(view) ? m_aspect[view] : 0.0f; }

// Places the three large screens relative to the anchor. It must run after each change of
// m_anchor, m_t or m_size, because drawing and ray tests read the stored matrices.
void VirtualDisplay::UpdateViewTransforms()
{
    const float h = m_size.y, t = m_t;
    // The main screen turns to the left by up to 1 radian (about 57 degrees) as the transition
    // goes from 0 to 1.
    m_screenMatrices[0] = m_anchor * Rotation(t, glm::vec3(0.0f, 1.0f, 0.0f));
    // The tilt acts first, about the cylinder's axis, and lowers the front of the strip by about
    // 0.2 times the radius. The 0.2 in the translation makes up for this at radius 1, so the
    // strip's upper edge lies near the main screen's lower edge at -h.
    m_screenMatrices[1] = m_anchor * Translation(glm::vec3(0.0f, 0.2f - (h + kStripHalfHeight), 0.0f)) *
                          Rotation(0.2f, glm::vec3(-1.0f, 0.0f, 0.0f));
    // Starts 0.93 radian to the right and swings to the middle as the main screen leaves it. At t
    // = 1 the half-height is 0.25 and the centre lies at 0.25 - h, so the lower edge is at -h,
    // level with the main screen's.
    m_screenMatrices[2] = m_anchor * Translation(glm::vec3(0.0f, (0.25f - h) * t, 0.0f)) *
                          Rotation(-0.93f * (1.0f - t), glm::vec3(0.0f, 1.0f, 0.0f));
}

// Gives the controller's pose in world space. Without a world transform the tracked pose is used
// as it is, with the position put into the fourth column; a null controller gives the identity.
glm::mat4 VirtualDisplay::ControllerWorldMatrix(const SB::VR::IControllerPtr& controller) const
{
    if (!controller)
        return glm::mat4(1.0f);
    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!world)
    {
        glm::mat4 pose = controller->GetTransform();
        pose[3] = glm::vec4(controller->GetPosition(), 1.0f);
        return pose;
    }
    return world->PoseToWorld(controller->GetTransform(), controller->GetPosition());
}

// Views 0 to 2 use the matrices of the last UpdateViewTransforms, while the others are worked out
// from the controllers' present poses. Views 4 and 6 share the second controller, 5 and 7 the
// first.
glm::mat4 VirtualDisplay::GetViewModelMatrix(int view) const
{
    switch (view)
    {
    case 0:
    case 1:
    case 2:
        return m_screenMatrices[view];
    case 3:
        // Without a first controller the wrist menu stays at the pose that Draw last stored.
        return (m_firstController ? ControllerWorldMatrix(m_firstController) : m_firstControllerMatrix) * m_wristMatrix;
    case 4:
    case 6:
        return ControllerWorldMatrix(m_secondController) * m_panelMatrix;
    case 5:
    case 7:
        return ControllerWorldMatrix(m_firstController) * m_panelMatrix;
    default:
        return glm::mat4(1.0f);
    }
}

// Combines the flag from SetViewVisible with the mode, the transition and the controllers. Both
// Draw and GetIntersection ask here, so a view that is not shown catches no ray.
bool VirtualDisplay::IsViewVisible(int view) const
{
    if (!ValidView(view) || m_hidden[view])
        return false;
    switch (view)
    {
    case 0:
        // In state 1 the transition is complete and the main screen's opacity, 1 - t, is 0, so it
        // is left out. Mode 1 shows it regardless.
        return m_transitionState != 1 || m_mode == 1;
    case 1:
    case 2:
        return m_mode == 0;
    case 3:
        // The menu rides on the first controller, yet it appears only when the second is present
        // as well.
        return m_firstController && m_secondController && m_mode == 0;
    case 4:
    case 6:
        return m_secondController != nullptr;
    default:
        return m_firstController != nullptr;
    }
}

// Sets only the view's own flag. A view switched on still stays out of sight while the mode or a
// missing controller rules it out.
void VirtualDisplay::SetViewVisible(int view, bool on)
{
    if (ValidView(view))
        m_hidden[view] = !on;
}

bool VirtualDisplay::HasHandleMenu() const { return IsViewVisible(3) || IsViewVisible(4) || IsViewVisible(5); }

// The order fixes the hand numbers used by the cursors and events: the first controller is hand 0,
// the second hand 1. Either may be null, which hides the views attached to it.
void VirtualDisplay::SetControllers(SB::VR::IControllerPtr first, SB::VR::IControllerPtr second)
{
    m_firstController = std::move(first);
    m_secondController = std::move(second);
}

void VirtualDisplay::SetMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (mode == 1)
        m_dpi = m_desktopDPI;
    else if (mode == 0)
    {
        // Mode 1 may have resized view 0 in GetSurface, so the sizes for the curved surfaces are
        // set up again. At 72 DPI one text point then equals one pixel.
        CreateFrameBuffers();
        m_dpi = glm::ivec2(72, 72);
    }
}

// ---- Handle -------------------------------------------------------------------------------------

void VirtualDisplay::SetEnabled(bool on)
{
    if (m_handle)
        m_handle->m_enabled = on;
}

void VirtualDisplay::SetHandleObject(std::shared_ptr<InteractivePoint> handle)
{
    m_handle = std::move(handle);
    if (!m_handle)
        return;
    m_handle->SetRadius(0.1f);
    // Stays disabled until Draw has put it in front of the viewer, or until SetEnabled is called.
    m_handle->m_enabled = false;
}

void VirtualDisplay::SetHandleObjectTransform(const glm::mat4& transform)
{
    if (m_handle)
        m_handle->SetTransformation(transform);
    // A place given from outside wins over the pending placement in front of the viewer. The
    // screens follow at the next Draw that shows them.
    m_pendingReset = false;
}

glm::mat4 VirtualDisplay::GetHandleObjectTransfrom() const
{
    return m_handle ? m_handle->GetTransformation() : glm::mat4(1.0f);
}

// ---- Time ---------------------------------------------------------------------------------------

uint64_t VirtualDisplay::Now() const { return m_clock ? m_clock() : SB::GetTimeMilliseconds(); }

// Restarts GetFade at 0, from where it climbs back to 1 within 500 ms.
void VirtualDisplay::TrigerFadeOut() { m_fadeStart = Now(); }

float VirtualDisplay::GetFade() const
{
    // A start of 0 means that no fade was asked for, so the screens have full strength.
    if (m_fadeStart == 0)
        return 1.0f;
    const uint64_t now = Now();
    // A clock reading before the start counts as no time elapsed, since the unsigned subtraction
    // would wrap to a huge value. After 250 ms the result is 0.5.
    const uint64_t elapsed = now > m_fadeStart ? now - m_fadeStart : 0;
    return elapsed <= 500 ? static_cast<float>(elapsed) * 0.002f : 1.0f;
}

// Moves the transition m_t between 0 and 1. State 2 runs it up and ends in state 1, state 3 runs
// it down and ends in state 0. The rate of 2 a second makes a full transition last half a second;
// a step of 0.016 s adds 0.032.
void VirtualDisplay::Update(float dt)
{
    // A NaN added to m_t would stay there and fail both end tests, so the transition could never
    // finish.
    if (!std::isfinite(dt))
        dt = 0.0f;
    if (m_transitionState == 2)
    {
        m_t += 2.0f * dt;
        if (m_t > 1.0f)
        {
            m_t = 1.0f;
            m_transitionState = 1;
        }
        // The dedicated screen's aspect and pixel size depend on m_t and must keep up with it.
        CreateFrameBuffers();
    }
    else if (m_transitionState == 3)
    {
        m_t -= 2.0f * dt;
        if (m_t < 0.0f)
        {
            m_t = 0.0f;
            m_transitionState = 0;
        }
        CreateFrameBuffers();
    }
    UpdateViewTransforms();
}

// ---- Rays ---------------------------------------------------------------------------------------

float VirtualDisplay::IntersectCylinder(float halfAngle, float radius, float halfHeight, const glm::mat4& model,
                                        const glm::vec3& origin, const glm::vec3& direction,
                                        glm::vec2* normalizedPosition)
{
    // In the model's own space the cylinder stands on the Y axis around the origin, and the middle
    // of the surface lies towards -Z. The direction gets w = 0 so that the model's translation
    // does not shift it.
    const glm::mat4 inverse = glm::inverse(model);
    const glm::vec3 o = glm::vec3(inverse * glm::vec4(origin, 1.0f));
    const glm::vec3 d = glm::vec3(inverse * glm::vec4(direction, 0.0f));
    const glm::vec2 horizontal(d.x, d.z);
    const float length = glm::length(horizontal);
    // A vertical ray has no horizontal part to divide by and counts as a miss. The negated
    // comparisons also reject NaN, which a plain <= would let through.
    if (!(length > 0.0f) || !std::isfinite(length) || !(halfAngle > 0.0f) || !(halfHeight > 0.0f))
        return kMiss;
    const glm::vec2 n = horizontal / length;
    const glm::vec2 flat(o.x, o.z);
    // |flat + s n|^2 = radius^2 with |n| = 1: s^2 + 2 b s + c = 0.
    const float b = glm::dot(flat, n);
    const float c = glm::dot(flat, flat) - radius * radius;
    const float discriminant = b * b - c;
    if (!(discriminant >= 0.0f))
        return kMiss;
    // The larger root is where the ray leaves the cylinder, which is the wall ahead of a viewer
    // standing inside. From the axis with radius 2, b is 0 and c is -4, so s is 2.
    const float s = -b + std::sqrt(discriminant);
    // s measures horizontal distance only, and dividing by length turns it into a multiple of the
    // given direction. For the direction (0, 0.6, -0.8) length is 0.8, so s = 2 gives 2.5 and a
    // height of 1.5. Being the same multiple in world space, it can be compared between views, and
    // it is a true distance when the direction has length 1.
    const float parameter = s / length;
    const float y = o.y + parameter * d.y;
    if (y < -halfHeight || y > halfHeight)
        return kMiss;
    const glm::vec2 hit = flat + s * n;
    // The angle is 0 in the middle of the surface and grows to the right, towards +X.
    const float theta = std::atan2(hit.x, -hit.y);
    if (theta < -halfAngle || theta > halfAngle)
        return kMiss;
    // Written on a hit only, with both parts from -1 to 1. With a half-angle of 0.8, an angle of
    // 0.4 gives x = 0.5.
    if (normalizedPosition)
        *normalizedPosition = glm::vec2(theta / halfAngle, y / halfHeight);
    return parameter;
}

// Maps a controller to its hand number. Null matches neither slot, even an empty one, so it ends
// in the assertion and -1 like an unknown controller.
int VirtualDisplay::GetControllerIndex(const SB::VR::IControllerPtr& controller) const
{
    if (controller && controller == m_firstController)
        return 0;
    if (controller && controller == m_secondController)
        return 1;
    VXASSERT_AT_TEXT("virtualdisplay/virtualdisplay", __LINE__, "false", false, "%s",
                     "[VirtualDisplay] Uknown controller");
    return -1;
}

// Tests one view and, for hand 0 or 1, records the cursor that DrawCursor will paint. A miss or a
// hit behind the origin hides that cursor. The view number must be valid, as it indexes the cursor
// arrays here.
MenuViewIntersection VirtualDisplay::TestView(int view, const glm::vec3& origin, const glm::vec3& direction, int hand)
{
    MenuViewIntersection hit;
    hit.view = view;
    hit.id = hand;
    const glm::vec3 surface = GetViewSurface(view);
    hit.distance = IntersectCylinder(surface.z, surface.x, surface.y, GetViewModelMatrix(view), origin, direction,
                                     &hit.normalizedPosition);
    if (ValidHand(hand))
    {
        m_cursorPositions[view][hand] = hit.normalizedPosition;
        m_cursorHidden[view][hand] = hit.distance < 0.0f;
    }
    return hit;
}

MenuViewIntersection VirtualDisplay::GetIntersection(SB::VR::IControllerPtr controller, bool allViews)
{
    const int hand = GetControllerIndex(controller);
    if (hand < 0)
    {
        // The id of -1 makes CursorMove, CursorDown and CursorUp ignore this result.
        MenuViewIntersection miss;
        miss.distance = kMiss;
        miss.view = allViews ? 1 : 3;
        miss.id = -1;
        return miss;
    }
    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 origin = world ? world->LocalToWorld(controller->GetPosition()) : controller->GetPosition();
    const glm::mat4 rotation = world ? world->ApplyToMatrix(controller->GetTransform()) : controller->GetTransform();
    // The third column is the controller's Z axis, and the pointer runs along its negative.
    const glm::vec3 direction = -glm::vec3(rotation[2]);
    if (allViews)
        return GetIntersection(origin, direction, hand);

    // The wrist menu alone; a hidden one catches nothing.
    if (IsViewVisible(3))
        return TestView(3, origin, direction, hand);
    MenuViewIntersection miss;
    miss.distance = kMiss;
    miss.view = 3;
    miss.id = hand;
    m_cursorHidden[3][hand] = true;
    return miss;
}

// Returns the nearest hit in front of the origin among the visible views. It does not stop at the
// first hit, because TestView must also refresh the cursors of the views that were missed.
MenuViewIntersection VirtualDisplay::GetIntersection(glm::vec3 origin, glm::vec3 direction, int hand)
{
    MenuViewIntersection result;
    result.distance = kMiss;
    result.view = 1;
    result.id = hand;
    bool first = true;
    const int order[4] = {1, 2, 0, 3};
    for (int view : order)
    {
        // From the middle of the transition on, the main screen takes no pointer, as the dedicated
        // screen is moving into its place.
        if (view == 0 && !(m_t < 0.5f))
            continue;
        // Hidden screens (exhibit mode) catch no pointer.
        if (!IsViewVisible(view))
            continue;
        const MenuViewIntersection hit = TestView(view, origin, direction, hand);
        // The first view tested sets the result even when it is a miss. Later ones replace it only
        // with a hit ahead that is nearer, or when there is none ahead yet: a miss on the strip,
        // 1.9 on the dedicated screen and 0.4 on the wrist menu end with the wrist menu.
        if (first)
            result = hit;
        else if (hit.distance > 0.0f && (hit.distance < result.distance || result.distance < 0.0f))
            result = hit;
        first = false;
    }
    // The wrist menu is in front, so the second controller's spots on the large screens behind it
    // are taken away.
    if (result.view == 3 && result.distance > 0.0f)
        for (int view = 0; view < 3; ++view)
            m_cursorHidden[view][1] = true;
    return result;
}

// ---- Pointer events -----------------------------------------------------------------------------

uint8_t VirtualDisplay::GetMask(int view)
{
    // The masks share no bit, so an event names exactly one view; 28 combines the bits 4, 8 and
    // 16. Views 4 to 7 have no mask of their own and give 0.
    switch (view)
    {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 28;
    case 3:
        return 32;
    default:
        return 0;
    }
}

// Without a core or an event manager nothing is sent. The callers set m_pressed beforehand, so the
// recorded state is right either way.
void VirtualDisplay::SendButton(int view, int hand, bool pressed)
{
    SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
    if (!events)
        return;
    SB::BasicEvents::OnPointerButtonEvent event;
    event.pressed = pressed;
    event.handled = false;
    event.index = hand;
    events->SendEvent(event, GetMask(view));
}

// Sends one release for every view on which this hand still holds a press. The hand must be 0 or
// 1; the callers check it.
void VirtualDisplay::ReleaseButtons(int hand)
{
    for (int view = 0; view < kViewCount; ++view)
        if (m_pressed[view][hand])
        {
            m_pressed[view][hand] = false;
            SendButton(view, hand, false);
        }
}

// Does not look at hit.distance, so the caller decides whether the ray truly met the view.
void VirtualDisplay::CursorDown(const MenuViewIntersection& hit)
{
    if (!ValidHand(hit.id) || !ValidView(hit.view))
        return;
    m_pressed[hit.view][hit.id] = true;
    SendButton(hit.view, hit.id, true);
}

// Sends the release whether or not a press was recorded for this view and hand.
void VirtualDisplay::CursorUp(const MenuViewIntersection& hit)
{
    if (!ValidHand(hit.id) || !ValidView(hit.view))
        return;
    m_pressed[hit.view][hit.id] = false;
    SendButton(hit.view, hit.id, false);
}

// Sends the move to the view that was hit and ends presses the pointer has left behind. A miss
// releases the hand's buttons but keeps m_lastView, so GetPrevIntersection still names the last
// view hit.
void VirtualDisplay::CursorMove(const MenuViewIntersection& hit)
{
    if (!ValidHand(hit.id) || !ValidView(hit.view))
        return;
    const int hand = hit.id;
    if (hit.distance > 0.0f)
    {
        if (m_lastView[hand] == -1)
            m_lastView[hand] = hit.view;
        else if (m_lastView[hand] != hit.view)
        {
            // A press does not follow the pointer onto another view.
            ReleaseButtons(hand);
            m_lastView[hand] = hit.view;
        }
        SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
        if (events)
        {
            SB::BasicEvents::OnPointerMoveEvent event;
            // Uses the units of GetProjectionMatrix: x from -aspect to aspect, y from -1 to 1. On
            // the wrist menu with aspect 3.5, a position of 0.5 becomes 1.75.
            event.x = m_aspect[hit.view] * hit.normalizedPosition.x;
            event.y = hit.normalizedPosition.y;
            event.index = hand;
            events->SendEvent(event, GetMask(hit.view));
        }
    }
    else if (hit.distance < 0.0f)
        ReleaseButtons(hand);
}

// Ends the hand's presses and forgets its last view, so the next hit starts afresh.
void VirtualDisplay::ReleaseCursor(int hand)
{
    if (!ValidHand(hand))
        return;
    ReleaseButtons(hand);
    m_lastView[hand] = -1;
}

// The spots stay hidden until a later ray test meets a view. Presses are left as they are.
void VirtualDisplay::HideCursor(int hand)
{
    if (!ValidHand(hand))
        return;
    for (int view = 0; view < kViewCount; ++view)
        m_cursorHidden[view][hand] = true;
}

int VirtualDisplay::GetPrevIntersection(int hand) const { return ValidHand(hand) ? m_lastView[hand] : -1; }

bool VirtualDisplay::IsCursorHidden(int view, int hand) const
{
    // An unknown view or hand counts as hidden, so a caller has nothing to draw for it.
    return ValidView(view) && ValidHand(hand) ? m_cursorHidden[view][hand] : true;
}

bool VirtualDisplay::IsCursorPressed(int view, int hand) const
{
    return ValidView(view) && ValidHand(hand) && m_pressed[view][hand];
}

glm::vec2 VirtualDisplay::GetCursorPosition(int view, int hand) const
{
    return ValidView(view) && ValidHand(hand) ? m_cursorPositions[view][hand] : glm::vec2(0.0f);
}

// ---- Drawing into the views ---------------------------------------------------------------------

void VirtualDisplay::Bind(int view)
{
    // Directs drawing into the view's frame buffer until UnBind. There is one set of saved values,
    // so Bind calls must not be nested: a second would overwrite what the first one saved.
    SB::FBO* frameBuffer = GetFrameBuffer(view);
    if (!frameBuffer || !SB::GLFunctionsLoaded())
        return;
    glDisable(GL_CULL_FACE);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFrameBuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport.data());
    frameBuffer->Bind();
    int w = 0, h = 0;
    frameBuffer->GetSize(w, h);
    glViewport(0, 0, w, h);
    // Clears to transparent black, so that parts of the view left empty let the scene show
    // through, and puts the former clear colour back at once.
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    TextEngine* text = TextEngine::GetInstance();
    m_savedTextViewport = text->GetViewportSize();
    m_savedTextDPI = text->GetDPI();
    // Text must be laid out for the view's pixels and DPI instead of the window's.
    text->SetViewportSize(w, h);
    text->SetDPI(m_dpi.x, m_dpi.y);
}

void VirtualDisplay::UnBind()
{
    if (!SB::GLFunctionsLoaded())
        return;
    TextEngine* text = TextEngine::GetInstance();
    // Must come before the viewport, the DPI and the frame buffer are put back, so that pending
    // text is finished with the view's settings.
    text->Flush();
    if (m_savedTextViewport.x > 0 && m_savedTextViewport.y > 0)
        text->SetViewportSize(m_savedTextViewport.x, m_savedTextViewport.y);
    if (m_savedTextDPI.x > 0 && m_savedTextDPI.y > 0)
        text->SetDPI(m_savedTextDPI.x, m_savedTextDPI.y);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFrameBuffer));
    if (m_savedViewport[2] > 0 && m_savedViewport[3] > 0)
        glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
}

// Paints the visible spots of both hands into the frame buffer now bound, so it belongs between
// Bind and UnBind and after the view's content. It applies to mode 0 only.
void VirtualDisplay::DrawCursor(int view)
{
    if (m_mode != 0 || !ValidView(view) || !m_sprite || !m_spriteShader || !m_spriteShader->IsUsable())
        return;
    const glm::ivec2 size = GetFrameBufferSize(view);
    if (size.x <= 0 || size.y <= 0)
        return;
    SB::UseProgram(m_spriteShader->GetProgramID());
    // Cursor positions already run from -1 to 1 like clip space, so no projection is needed.
    const glm::mat4 identity(1.0f);
    if (m_spriteShader->u_WVP.location != -1)
        glUniformMatrix4fv(m_spriteShader->u_WVP.location, 1, GL_FALSE, &identity[0][0]);
    const glm::vec4 white(1.0f);
    if (m_spriteShader->u_color.location != -1)
        glUniform4fv(m_spriteShader->u_color.location, 1, &white[0]);
    if (m_spriteShader->u_texture.location != -1)
        glUniform1i(m_spriteShader->u_texture.location, 0);
    if (m_cursorTexture)
        m_cursorTexture->Bind(0);
    // The spot's texture is round through its alpha.
    const GLboolean blend = glIsEnabled(GL_BLEND);
    // The caller's blending state is read first and put back after the loop, since the menus share
    // this context.
    GLint source = GL_ONE, destination = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int hand = 0; hand < kHandCount; ++hand)
    {
        if (m_cursorHidden[view][hand])
            continue;
        const glm::vec2 p = m_cursorPositions[view][hand];
        // The y scale is multiplied by the aspect to keep the spot round. At 2048 x 1024 the
        // scales are 0.02 and 0.04, and both come to 20.48 pixels for a unit of the sprite. The
        // third column moves the spot to the cursor.
        const glm::mat3 transform(glm::vec3(0.02f, 0.0f, 0.0f),
                                  glm::vec3(0.0f, 0.02f * static_cast<float>(size.x) / static_cast<float>(size.y), 0.0f),
                                  glm::vec3(p.x, p.y, 1.0f));
        if (m_spriteShader->u_local2dTransform.location != -1)
            glUniformMatrix3fv(m_spriteShader->u_local2dTransform.location, 1, GL_FALSE, &transform[0][0]);
        m_sprite->Draw(*m_spriteShader);
    }
    if (m_cursorTexture)
        m_cursorTexture->Unbind();
    glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
    if (!blend)
        glDisable(GL_BLEND);
}

// ---- Drawing the views in the scene -------------------------------------------------------------

void VirtualDisplay::DrawView(SB::Shader* shader, const glm::mat4& viewProjection, int view, const glm::vec4& colour,
                              SB::Texture* texture, SB::FBO* frameBuffer)
{
    // Expects the shader to be in use and the grid's buffers to be bound, as Draw arranges. A
    // uniform location of -1 means that the shader lacks that uniform.
    const glm::mat4 matrix = viewProjection * GetViewModelMatrix(view);
    if (shader->u_WVP.location != -1)
        glUniformMatrix4fv(shader->u_WVP.location, 1, GL_FALSE, &matrix[0][0]);
    if (shader->u_color.location != -1)
        glUniform4fv(shader->u_color.location, 1, &colour[0]);
    if (shader->u_texture.location != -1)
        glUniform1i(shader->u_texture.location, 0);
    if (frameBuffer)
        frameBuffer->BindColorTexture(0);
    else if (texture)
        texture->Bind(0);
    const glm::vec3 surface = GetViewSurface(view);
    // Looked up on the shader passed in, because Draw calls this with the curved and the
    // screen-space one and their locations can differ.
    const int32_t sizeLocation = shader->GetUniform("u_size").location;
    const int32_t angleLocation = shader->GetUniform("u_angle").location;
    if (sizeLocation != -1)
        glUniform2f(sizeLocation, surface.x, surface.y);
    if (angleLocation != -1)
        glUniform1f(angleLocation, surface.z);
    // With an index buffer bound, the null pointer is offset 0 into that buffer.
    glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
}

void VirtualDisplay::Draw(SB::Camera* camera, bool drawScreens)
{
    // Done before the early return below, so the pose is kept up to date even when nothing can be
    // drawn. GetViewModelMatrix falls back on it.
    if (m_firstController && m_secondController)
        m_firstControllerMatrix = ControllerWorldMatrix(m_firstController);
    if (!SB::GLFunctionsLoaded() || !camera || m_indexCount == 0)
        return;
    SB::Shader* shader = m_mode == 1 ? m_screenSpaceShader : m_curvedShader;
    if (!shader || !shader->IsUsable())
        return;
    SB::UseProgram(shader->GetProgramID());
    glDisable(GL_CULL_FACE);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    // The grid's 2-D coordinates go to the attribute "a_pos".
    auto bindGrid = [this](SB::Shader* program) {
        if (program->a_pos.location == -1)
            return;
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
        glEnableVertexAttribArray(static_cast<GLuint>(program->a_pos.location));
        glVertexAttribPointer(static_cast<GLuint>(program->a_pos.location), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    };
    auto unbindGrid = [](SB::Shader* program) {
        if (program->a_pos.location != -1)
            glDisableVertexAttribArray(static_cast<GLuint>(program->a_pos.location));
    };
    bindGrid(shader);
    const glm::mat4 viewProjection = camera->GetProjectionMatrix() * camera->GetViewMatrix();
    const float brightness = ConfigManager::GetFloatVariable("menuBrightness");

    if (drawScreens)
    {
        // The placement waits until a handle object exists; until then the request stays pending.
        if (m_pendingReset && m_handle)
        {
            // The screens stand where the viewer looks from now.
            m_anchor = camera->GetInverseViewMatrix();
            m_handle->SetTransformation(m_anchor * m_handleOffset);
            m_handle->m_enabled = true;
            m_pendingReset = false;
        }
        // The handle leads and the screens follow: wherever the user drags it, the anchor is
        // worked out from it again. Right after the placement above this returns the same anchor.
        if (m_handle)
            m_anchor = m_handle->GetTransformation() * m_inverseHandleOffset;
        // Must follow the new anchor and come before DrawView, or the screens would trail the
        // handle by a frame.
        UpdateViewTransforms();
        const float fade = GetFade();
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // The main screen fades out as the transition advances: at t = 0.25 and full fade its
        // opacity is 0.75. The other two screens follow the fade alone.
        if (IsViewVisible(0))
            DrawView(shader, viewProjection, 0, glm::vec4(glm::vec3(brightness), (1.0f - m_t) * fade), nullptr,
                     GetFrameBuffer(0));
        for (int view = 1; view <= 2; ++view)
            if (IsViewVisible(view))
                DrawView(shader, viewProjection, view, glm::vec4(glm::vec3(brightness), fade), nullptr,
                         GetFrameBuffer(view));
    }

    // The small views sit on the controllers in the scene: always bent on their cylinders.
    SB::Shader* curved = m_curvedShader && m_curvedShader->IsUsable() ? m_curvedShader : nullptr;
    if (curved && (IsViewVisible(3) || IsViewVisible(4) || IsViewVisible(5) || IsViewVisible(6) || IsViewVisible(7)))
    {
        if (curved != shader)
        {
            // The two programs may have a_pos at different locations, so the grid is detached from
            // the old one and attached to the new one. Updating shader lets the final unbindGrid
            // switch off the right attribute.
            unbindGrid(shader);
            SB::UseProgram(curved->GetProgramID());
            bindGrid(curved);
            shader = curved;
        }
        if (IsViewVisible(3))
            DrawView(curved, viewProjection, 3, glm::vec4(glm::vec3(brightness), 1.0f), nullptr, GetFrameBuffer(3));
        for (int view = 4; view <= 5; ++view)
            if (IsViewVisible(view))
                DrawView(curved, viewProjection, view, glm::vec4(1.0f), nullptr, GetFrameBuffer(view));
        for (int view = 6; view <= 7; ++view)
            if (IsViewVisible(view))
                DrawView(curved, viewProjection, view, glm::vec4(0.017f, 0.017f, 0.017f, 1.0f),
                         m_radialMenuTexture.get(), nullptr);
    }
    unbindGrid(shader);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    if (m_mode == 0 && drawScreens && m_handleModel && m_renderQueue)
    {
        // The root's matrix is written at index 0, so one must exist before the assignment.
        if (m_handleModel->m_localMatrices.empty())
            m_handleModel->m_localMatrices.emplace_back(1.0f);
        m_handleModel->m_localMatrices[0] = m_anchor * m_handleOffset;
        // Follows the write to the matrix, so that the node does not go on using results worked
        // out from the old place.
        m_handleModel->MarkDirty();
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        m_renderQueue->AddNode(*m_handleModel);
        m_renderQueue->Draw(*camera);
        if (m_glow)
        {
            // Source and destination are both taken in full, so the glow adds its light to the
            // picture. Depth writes are off so that it hides nothing drawn later; they come back
            // on below.
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            glDepthMask(GL_FALSE);
            m_renderQueue->AddNode(*m_glow);
            m_renderQueue->Draw(*camera);
        }
    }
    // Leaves a fixed state behind, whatever the caller had set: culling, depth test and depth
    // writes on, blending off.
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}
