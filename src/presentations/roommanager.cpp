#include "presentations/roommanager.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmodels.h"
#include "projects/itransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

namespace
{
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kEighthTurn = 0.7853982f;
constexpr float kRoundTableRadius = 1.3f;
constexpr float kDimLevel = 0.4f;
constexpr float kFadeSeconds = 3.0f;
constexpr float kThird = 0.33333334f;
constexpr int kGreenScreen = -2;
constexpr size_t kMaxLineLength = 1023;

constexpr const char* kRoomModel = "models/room/room_0_windows.bdae";
constexpr const char* kConferenceTableModel = "models/ConferenceTable/ConferenceTable.bdae";
constexpr const char* kRoundTableModel = "models/RoundTable/RoundTable.bdae";
constexpr const char* kChairModel = "models/OfficeChair/OfficeChair.bdae";
constexpr const char* kFloorAndScreens[] = {"Box001", "Box002", "Box003", "Plane014", "Plane007"};
constexpr const char* kScreenNames[] = {"TV", "TV001", "TV002"};

glm::mat4 Seat(const glm::vec3& position, float angle)
{
    return glm::rotate(glm::translate(glm::mat4(1.0f), position), angle, glm::vec3(0.0f, 0.0f, 1.0f));
}

bool IsFloorOrScreen(const std::string& name)
{
    return std::any_of(std::begin(kFloorAndScreens), std::end(kFloorAndScreens),
                       [&](const char* part) { return name == part; });
}

// Appends to node and every descendant a copy of its first transform (one reserved instance)
// and, to the first proxy of each descendant with proxies, a white instance colour.
void ReserveInstance(SB::SceneNode& node, bool root)
{
    node.m_localMatrices.push_back(node.m_localMatrices.empty() ? glm::mat4(1.0f) : node.m_localMatrices.front());
    node.MarkDirty();
    if (!root && !node.m_proxies.empty())
        node.m_proxies.front().AddColor(glm::vec4(1.0f));
    for (int i = 0; i < node.GetChildCount(); ++i)
        ReserveInstance(*node.GetChild(i), false);
}

void Scale(SB::SceneNode* root, float scale)
{
    if (!root)
        return;
    const glm::mat4 matrix = glm::scale(glm::mat4(1.0f), glm::vec3(scale));
    if (root->m_localMatrices.empty())
        root->m_localMatrices.push_back(matrix);
    else
        root->m_localMatrices.front() = matrix;
    root->MarkDirty();
}

glm::vec3 WorldPosition(SB::SceneNode* node)
{
    if (!node)
        return glm::vec3(0.0f);
    return glm::vec3(*node->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

} // namespace

RoomManager::RoomManager() = default;

RoomManager::~RoomManager()
{
    m_screens.clear();
}

void RoomManager::Init(Core* core)
{
    m_core = core;
    m_displayFont = TextEngine::GetInstance()->GetFontId("Regular");
    m_displayWidth = kDisplayWidth;
    m_displayHeight = kDisplayHeight;
    m_brightnessState = 0;
    m_displayState = 0;
    m_brightness = 1.0f;
    m_brightnessTimer = 0.0f;
    m_chairCount = 0;
    // Models, programs and the frame buffer are GL objects.
    if (!SB::GLFunctionsLoaded())
        return;
    SB::SceneNode* room = LoadPresentationModel(core, kRoomModel, true);
    m_highlightShader = SB::ShaderManager::Instance()->GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");
    SB::SceneNode* conference = LoadPresentationModel(core, kConferenceTableModel, true);
    SB::SceneNode* round = LoadPresentationModel(core, kRoundTableModel, true);
    SB::SceneNode* chair = LoadPresentationModel(core, kChairModel, false);
    SetModels(room, conference, round, chair);
    m_displayFrameBuffer = std::make_unique<SB::FBO>();
    if (m_displayFrameBuffer->Init(m_displayWidth, m_displayHeight, false, true, false, true) != 0)
        Print(PRINT_ERROR, "RoomManager: the screens' frame buffer of %d x %d could not be made", m_displayWidth,
              m_displayHeight);
}

void RoomManager::SetModels(SB::SceneNode* room, SB::SceneNode* conferenceTable, SB::SceneNode* roundTable,
                            SB::SceneNode* chair)
{
    m_screens.clear();
    m_room.reset(room);
    m_conferenceTable.reset(conferenceTable);
    m_roundTable.reset(roundTable);
    m_chair.reset(chair);
    if (m_room)
        HideWindows(SkyboxValue() < 0);
    Scale(m_room.get(), 1.0f);
    Scale(m_conferenceTable.get(), 0.8f);
    Scale(m_roundTable.get(), 1.1f);
    for (SB::SceneNode* furniture : {m_conferenceTable.get(), m_roundTable.get(), m_chair.get()})
        if (furniture)
            furniture->m_visible = false;
    if (m_chair)
        for (int i = 0; i < kMaxChairs; ++i)
            ReserveInstance(*m_chair, true);
    if (!m_room)
        return;
    for (const char* name : kScreenNames)
    {
        if (SB::SceneNode* screen = m_room->FindNode(name))
            m_screens.push_back(screen);
        else
            Print(PRINT_WARNING, "RoomManager: the room model has no screen \"%s\"", name);
    }
    m_walkingAreaMax = WorldPosition(m_room->FindNode("WalkingDummyMax"));
    m_walkingAreaMin = WorldPosition(m_room->FindNode("WalkingDummyMin"));
}

// --- Shared state -----------------------------------------------------------------------------

bool RoomManager::IsSharedMode() const
{
    if (!m_core || !m_core->GetWorldState())
        return false;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
        return true;
    const NarrationPlayer* player = m_core->GetNarrationPlayer();
    const int state = player ? player->GetState() : NarrationPlayer::STATE_IDLE;
    return state == NarrationPlayer::STATE_PLAYING || state == NarrationPlayer::STATE_PAUSED;
}

bool RoomManager::RoomOn() const
{
    if (IsSharedMode())
        return m_core->GetWorldState()->GetBlockValue<uint8_t>(StateSync::StateBlock::kIsRoomOn) != 0;
    return m_roomVisible;
}

// The sky value in force: the shared one as stored in shared mode, else the setting.
int RoomManager::SkyboxValue() const
{
    if (IsSharedMode())
        return m_core->GetWorldState()->GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID);
    return ConfigManager::GetIntVariable("skyboxID");
}

// --- Room model and visibility ------------------------------------------------------------------

SB::SceneNode* RoomManager::GetNode()
{
    if (!m_room)
        return nullptr;
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (m_roomVisible && keyFrames && keyFrames->GetIsCapturing())
        return m_room.get();
    if (!m_keepFloorAndTV && (!RoomOn() || SkyboxValue() == kGreenScreen))
        return nullptr;
    return m_room.get();
}

void RoomManager::HideWindows(bool hide)
{
    SB::SceneNode* windows = m_room ? m_room->FindNode("wall_px002") : nullptr;
    if (!windows)
        return;
    SB::SceneNode* plain = m_room->FindNode("wall_px001");
    const bool anyVisible = windows->m_visible || (plain && plain->m_visible);
    if (!anyVisible)
        return;
    if (plain)
        plain->m_visible = hide;
    windows->m_visible = !hide;
}

void RoomManager::KeepFloorAndTV(bool keep)
{
    const bool shared = IsSharedMode();
    const int skybox = shared ? SharedSkyboxIdentifier(SkyboxValue()) : SkyboxValue();
    const bool full = m_roomVisible && skybox != kGreenScreen;
    if (m_room)
        for (int i = 0; i < m_room->GetChildCount(); ++i)
        {
            SB::SceneNode* child = m_room->GetChild(i);
            child->m_visible = full || !keep || IsFloorOrScreen(child->GetName());
        }
    if (full || !keep)
        HideWindows(skybox < 0);
    m_keepFloorAndTV = keep;
}

void RoomManager::SetRoomVisibleState(bool visible)
{
    if (visible == m_roomVisible)
        return;
    m_roomVisible = visible;
    if (IsSharedMode())
        KeepFloorAndTV(SharedSkyboxKeepsFloorAndTV(SkyboxValue()));
    else
        KeepFloorAndTV(m_keepFloorAndTV);
}

void RoomManager::SetBrightness(float level)
{
    if (!m_room)
        return;
    std::vector<SB::SceneNode*> stack{m_room.get()};
    while (!stack.empty())
    {
        SB::SceneNode* node = stack.back();
        stack.pop_back();
        for (int i = 0; i < node->GetChildCount(); ++i)
            stack.push_back(node->GetChild(i));
        const bool screen = std::find(m_screens.begin(), m_screens.end(), node) != m_screens.end();
        const float grey = screen ? 1.0f : level;
        for (SB::RenderProxy& proxy : node->m_proxies)
            proxy.SetColor(glm::vec4(grey, grey, grey, 1.0f));
    }
}

void RoomManager::SetLevel(float level)
{
    m_brightness = level;
    SetBrightness(level);
}

void RoomManager::Turn()
{
    m_brightnessTimer = std::max(kFadeSeconds - m_brightnessTimer, 0.0f);
}

void RoomManager::RunBrightness(bool projectOpen)
{
    switch (m_brightnessState)
    {
    case 0:
        if (projectOpen)
        {
            m_brightnessState = 1;
            Turn();
        }
        break;
    case 1:
        if (m_brightnessTimer > kFadeSeconds)
        {
            m_brightnessState = 2;
            SetLevel(kDimLevel);
        }
        else
            SetLevel(1.0f + (m_brightnessTimer * kThird) * (kDimLevel - 1.0f));
        if (!projectOpen)
        {
            m_brightnessState = 3;
            Turn();
        }
        break;
    case 2:
        if (!projectOpen)
        {
            m_brightnessState = 3;
            Turn();
        }
        break;
    case 3:
        if (m_brightnessTimer > kFadeSeconds)
        {
            m_brightnessState = 0;
            SetLevel(1.0f);
        }
        else
            SetLevel(kDimLevel + (m_brightnessTimer * kThird) * (1.0f - kDimLevel));
        if (projectOpen)
        {
            m_brightnessState = 1;
            Turn();
        }
        break;
    default:
    {
        const float target = IsSharedMode()
                                 ? m_core->GetWorldState()->GetBlockValue<float>(StateSync::StateBlock::kRoomBrightness)
                                 : ConfigManager::GetFloatVariable("roomBrightness");
        // A level that is not a number is no level: the room keeps its tint.
        if (std::isfinite(target) && target != m_brightness)
            SetLevel(target);
        break;
    }
    }
}

int RoomManager::MaxChairsOfMode(int mode)
{
    switch (mode)
    {
    case 1: return kMaxChairs;
    case 2: return 8;
    case 3: return 2;
    default: return 0;
    }
}

void RoomManager::Update(float seconds)
{
    if (std::isfinite(seconds))
        m_brightnessTimer += seconds;
    bool automatic = false;
    if (IsSharedMode())
    {
        const StateSync::WorldState* shared = m_core->GetWorldState();
        automatic = shared->GetBlockValue<uint8_t>(StateSync::StateBlock::kUseAutoBrightness) != 0;
        m_tableMode = shared->GetBlockValue<uint8_t>(StateSync::StateBlock::kFurnitureSettingID);
        m_chairCount =
            std::min<int>(shared->GetBlockValue<uint8_t>(StateSync::StateBlock::kChairCount), MaxChairsOfMode(m_tableMode));
    }
    else
        automatic = ConfigManager::GetBoolVariable("useAutoRoomBrightness");
    const bool projectOpen = m_core && m_core->GetProject() != nullptr;
    if (!automatic)
    {
        m_brightnessState = 4;
        m_brightnessWasManual = true;
    }
    else
    {
        if (m_brightnessWasManual)
            m_brightnessState = projectOpen ? 0 : 2;
        m_brightnessWasManual = false;
    }
    RunBrightness(projectOpen);

    if (m_displayState == 0)
    {
        if (m_displayFrameBuffer)
        {
            int width = 0, height = 0;
            m_displayFrameBuffer->GetSize(width, height);
            if (width != m_displayWidth || height != m_displayHeight)
                m_displayFrameBuffer->Resize(m_displayWidth, m_displayHeight);
        }
        UpdateDisplayContent();
    }
    m_textLines.clear();
    UpdateChairLayout();
}

// --- Seats -------------------------------------------------------------------------------------

void RoomManager::UpdateChairLayout()
{
    const int n = std::clamp(m_chairCount, 0, kMaxChairs);
    if (m_tableMode < 1 || m_tableMode > 3)
        return;
    if (m_conferenceTable)
        m_conferenceTable->m_visible = m_tableMode == 1;
    if (m_roundTable)
        m_roundTable->m_visible = m_tableMode == 2;
    if (m_chair)
    {
        m_chair->m_visible = m_tableMode == 3 || n != 0;
        m_chair->m_localMatrices.clear();
        m_chair->MarkDirty();
    }
    m_chairTransforms.clear();
    switch (m_tableMode)
    {
    case 1:
        for (int i = 0; i < (n + 1) / 2; ++i)
            m_chairTransforms.push_back(Seat(glm::vec3(float(i) - 2.0f, -1.0f, 0.0f), -kQuarterTurn));
        for (int i = 0; i < n / 2; ++i)
            m_chairTransforms.push_back(Seat(glm::vec3(float(i) - 2.0f, 1.0f, 0.0f), kQuarterTurn));
        break;
    case 2:
        for (int i = 0; i < n; ++i)
        {
            const float a = float(i) * kEighthTurn;
            const glm::vec3 p(kRoundTableRadius * std::sin(a), -kRoundTableRadius * std::cos(a), 0.0f);
            // Columns: the table-facing direction d turned a quarter back, d, up, position; then a
            // quarter turn back about z, which leaves the chair's +x pointing away from the table.
            const glm::vec3 d = glm::normalize(-p);
            const glm::mat4 frame(glm::vec4(d.y, -d.x, 0.0f, 0.0f), glm::vec4(d, 0.0f), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
                                  glm::vec4(p, 1.0f));
            m_chairTransforms.push_back(glm::rotate(frame, -kQuarterTurn, glm::vec3(0.0f, 0.0f, 1.0f)));
        }
        break;
    default:
        m_chairTransforms.push_back(Seat(glm::vec3(0.0f, -1.0f, 0.0f), -kQuarterTurn));
        m_chairTransforms.push_back(Seat(glm::vec3(0.0f, 1.0f, 0.0f), kQuarterTurn));
        break;
    }
    if (m_chair)
        m_chair->m_localMatrices = m_chairTransforms;
}

void RoomManager::RenderNodes(SB::RenderQueue& queue)
{
    if (!m_chair || !SB::GLFunctionsLoaded())
        return;
    if (m_highlightedChairShown && !m_highlightedChairs.empty())
        DrawChairInstances(*m_chair, queue, m_highlightedChairs, true);
    if (!m_chair->m_localMatrices.empty())
        DrawChairInstances(*m_chair, queue, m_chair->m_localMatrices, false);
}

void RoomManager::DrawChairInstances(SB::SceneNode& node, SB::RenderQueue& queue,
                                     const std::vector<glm::mat4>& transforms, bool highlight)
{
    const SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera)
        return;
    // The instance buffers hold the reserved instances only.
    const size_t count = std::min<size_t>(transforms.size(), kMaxChairs);
    GLint depthFunction = GL_LESS;
    if (highlight)
    {
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
        glDisable(GL_CULL_FACE);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
    }
    for (int i = 0; i < node.GetChildCount(); ++i)
    {
        SB::SceneNode& child = *node.GetChild(i);
        const glm::mat4 local = child.m_localMatrices.empty() ? glm::mat4(1.0f) : child.m_localMatrices.front();
        std::vector<glm::mat4> composed;
        composed.reserve(count);
        for (size_t t = 0; t < count; ++t)
            composed.push_back(transforms[t] * local);
        if (child.m_proxies.empty())
        {
            DrawChairInstances(child, queue, composed, highlight);
            continue;
        }
        SB::RenderProxy& proxy = child.m_proxies.front();
        const std::shared_ptr<SB::IMesh>& mesh = proxy.GetMesh();
        if (!mesh || !child.m_visible)
            continue;
        // Every mesh of the chair holds at least kMaxChairs instance colours (SetModels).
        std::vector<glm::vec4> colours = proxy.GetColors();
        colours.resize(std::max(colours.size(), count), glm::vec4(1.0f));
        mesh->SetInstanceCount(int(count));
        mesh->SetInstanceColors(colours.data());
        mesh->UploadInstanceColors();
        mesh->SetInstanceMatrices(composed.data());
        mesh->UploadInstanceMatrices();
        queue.AddNode(child);
        if (highlight && m_highlightShader && m_highlightShader->IsUsable())
        {
            const SB::Shader& shader = *m_highlightShader;
            SB::UseProgram(shader.GetProgramID());
            const GLuint program = shader.GetProgramID();
            const glm::vec4 colour = GUILoader::GetInstance()->GetColorVariable(
                ConfigManager::GetBoolVariable("useColorBlindMode") ? "Accent" : "GreenTeleport");
            if (const GLint at = glGetUniformLocation(program, "u_instanced"); at != -1)
                glUniform1f(at, 2.0f);
            if (const GLint at = glGetUniformLocation(program, "u_model_matrix_tbo"); at != -1)
                glUniform1i(at, 1);
            if (const GLint at = glGetUniformLocation(program, "u_highlightColor"); at != -1)
                glUniform4fv(at, 1, &colour.x);
            const GLint mode = glGetUniformLocation(program, "u_mode");
            if (mode != -1)
                glUniform1f(mode, 1.0f);
            queue.DrawWithShader(*camera, shader, false);
            if (mode != -1)
                glUniform1f(mode, 0.0f);
            queue.DrawWithShader(*camera, shader, true);
        }
        else if (highlight)
            queue.Clear();
        else
            queue.Draw(*camera);
    }
    if (highlight)
    {
        glDepthFunc(GLenum(depthFunction));
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
    }
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& seat)
{
    m_highlightedChairShown = on;
    if (!on)
        m_highlightedChairs.clear();
    else if (std::find(m_highlightedChairs.begin(), m_highlightedChairs.end(), seat) == m_highlightedChairs.end())
        m_highlightedChairs.push_back(seat);
}

void RoomManager::SetSelectedChairTransform(const glm::mat4& seat)
{
    m_selectedChair = seat;
    m_selectedChairValid = true;
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    if (!transformation || !m_selectedChairValid)
        return;
    transformation->SetCoordinateFrame(m_selectedChair);
    const glm::vec3 position = transformation->GetCoordinateFrameOrigin();
    const glm::mat4 rotation = transformation->GetCoordinateFrameRotation();
    // The seat's -x axis (a row vector through the inverse rotation): towards the table.
    const glm::vec4 towardsTable = glm::vec4(-1.0f, 0.0f, 0.0f, 1.0f) * glm::inverse(rotation);
    const glm::vec3 d(towardsTable);
    const float length = glm::length(d);
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    transformation->SetCoordinateFrameOrigin(position + d / length);
    transformation->SetCoordinateFrameRotation(glm::rotate(rotation, kQuarterTurn, glm::vec3(0.0f, 0.0f, 1.0f)));
}

// --- Text lines ---------------------------------------------------------------------------------

void RoomManager::PushTextline(const char* format, ...)
{
    char buffer[kMaxLineLength + 1];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    m_textLines.emplace_back(length > 0 ? buffer : "");
}

std::string RoomManager::GetPageText() const
{
    std::string page;
    for (const std::string& line : m_textLines)
        page += "\n" + line;
    return page;
}

// --- Screens ------------------------------------------------------------------------------------

void RoomManager::GiveScreensTheDisplay()
{
    if (!m_displayFrameBuffer)
        return;
    for (SB::SceneNode* screen : m_screens)
        if (!screen->m_proxies.empty())
            if (const std::shared_ptr<SB::MaterialInstance>& material = screen->m_proxies.front().GetMaterial())
            {
                if (material->m_textures.empty())
                    material->m_textures.resize(1);
                material->m_textures[0] = m_displayFrameBuffer->GetColorTexture();
            }
}

void RoomManager::SetScreensFullyLit(bool lit)
{
    for (SB::SceneNode* screen : m_screens)
        if (!screen->m_proxies.empty())
            screen->m_proxies.front().SetFullyLit(lit);
}

namespace
{
// The frame-buffer binding, viewport, blending and depth test of the caller, put back when the
// screens' page has been drawn.
class SavedDrawState
{
public:
    SavedDrawState()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_frameBuffer);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
        m_blend = glIsEnabled(GL_BLEND);
        m_depth = glIsEnabled(GL_DEPTH_TEST);
    }
    ~SavedDrawState()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_frameBuffer));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        if (m_blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        if (m_depth)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
    }
    SavedDrawState(const SavedDrawState&) = delete;
    SavedDrawState& operator=(const SavedDrawState&) = delete;

private:
    GLint m_frameBuffer = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};
    GLboolean m_blend = GL_FALSE;
    GLboolean m_depth = GL_FALSE;
};
} // namespace

void RoomManager::UpdateDisplayContent()
{
    if (!m_displayFrameBuffer || !SB::GLFunctionsLoaded())
        return;
    const SavedDrawState saved;
    m_displayFrameBuffer->Bind();
    glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, m_displayWidth, m_displayHeight);
    // The lines need the text program (the application's); without it the page stays empty.
    TextEngine* text = TextEngine::GetInstance();
    if (text->GetShader())
    {
        text->SetDPI(72, 72);
        text->SetViewportSize(m_displayWidth, m_displayHeight);
        text->DrawText(GetPageText(), glm::ivec4(255), m_displayFont, glm::vec2(30.0f, 10.0f), 0);
        text->Flush();
    }
    m_displayFrameBuffer->Unbind();
    GiveScreensTheDisplay();
}

void RoomManager::ShowOnScreens(const Raster& raster)
{
    const ScreenPicture picture = ScreenPicture::FromRaster(raster);
    if (!picture.Valid())
        return;
    if (m_displayFrameBuffer && SB::GLFunctionsLoaded())
    {
        m_displayFrameBuffer->Resize(picture.width, picture.height);
        if (const std::shared_ptr<SB::Texture> texture = m_displayFrameBuffer->GetColorTexture())
        {
            texture->Bind(0);
            picture.UploadSubImage();
            texture->Unbind();
        }
        GiveScreensTheDisplay();
    }
    SetScreensFullyLit(true);
}

void RoomManager::DisplayRaster(const Raster& raster, bool keep)
{
    if (!raster.Valid() || raster.GetSize().z != 1)
    {
        Print(PRINT_WARNING, "Room display: only a valid picture of one plane can be shown");
        return;
    }
    ShowOnScreens(raster);
    m_displayState = 1;
    if (keep)
        m_keptSlide = raster;
}

void RoomManager::DisplaySlideRaster()
{
    if (m_keptSlide.Valid() && m_displayState == 1)
        DisplayRaster(Raster(m_keptSlide), false);
}

void RoomManager::DisplayOffscreenCapture(const Raster& raster, float progress)
{
    UpdateProgressBar(progress);
    const int state = m_displayState;
    DisplayRaster(raster, false);
    m_displayState = state;
    if (state == 0)
        SetScreensFullyLit(false);
}

void RoomManager::ClearFrameBuffer()
{
    if (!m_displayFrameBuffer || !SB::GLFunctionsLoaded())
        return;
    const SavedDrawState saved;
    m_displayFrameBuffer->Bind();
    glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_displayFrameBuffer->Unbind();
}

void RoomManager::SetDisplayState(int state)
{
    m_displayState = state;
    if (state == 0)
        SetScreensFullyLit(false);
}

// --- Progress bar -------------------------------------------------------------------------------

void RoomManager::OpenProgressBar(const std::string& caption)
{
    if (!m_openCallback)
        return;
    m_progressCaption = caption;
    m_progressFraction = 0.0f;
    m_openCallback(caption);
    m_progressOpen = true;
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowProgress();
}

void RoomManager::UpdateProgressBar(float fraction)
{
    // Only a fraction in [0, 1): the end is the close, and a negative or non-finite value is no
    // progress at all.
    if (!m_updateCallback || !std::isfinite(fraction) || fraction < 0.0f || fraction >= 1.0f)
        return;
    m_progressFraction = fraction;
    m_updateCallback(int(fraction * 100.0f));
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->SetProgress(fraction);
}

void RoomManager::CloseProgressBar()
{
    if (!m_closeCallback)
        return;
    m_closeCallback();
    m_progressOpen = false;
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->HideProgress();
}
