/*
 * Runs the snapshot camera as a set of flags that input and menu callbacks set and Update reads
 * once a frame. A trigger press starts aiming and the release asks for a capture; later updates
 * install a receiver, wait for its frame, copy the picture and draw it in front of the eyes.
 * m_receiver and m_snapshotReady tie these steps together: a picture is copied only while the flag
 * is clear and no receiver is still waiting. The radial menu switches between an idle and a
 * snapshot set of entries, whose callbacks work on the copied raster.
 */
#include "toolchain/components/cameratool/cameratoollogic.h"

#include <cstring>
#include <set>

#include <glm/gtc/matrix_transform.hpp>

#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "capture/saveimage.h"
#include "cards/cardmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "presentations/roommanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
constexpr int kTriggerPressed = 2;
constexpr float kVertexSize = 0.001f;
// The picture plane: 0.35 in front of the eyes, a 16:9 rectangle 0.25 x (1.7431516, 0.9805216).
constexpr float kPlaneDistance = 0.35f;
constexpr float kPlaneScale = 0.25f;
constexpr float kPlaneHalfWidth = 0.8715758f;
constexpr float kPlaneHalfHeight = 0.49026078f;
// The radial menu's views of the virtual display: right hand 5, left hand 4.
constexpr int kRightRadialView = 5;
constexpr int kLeftRadialView = 4;
const glm::ivec4 kWhite(255, 255, 255, 255);
constexpr int kMaxNameCounter = 999;

// The names handed out by this process (a save runs on the pool, so its file may not exist yet
// when the next name is chosen).
std::set<std::string>& HandedOutNames()
{
    static std::set<std::string> names;
    return names;
}
// A raster with a buffer of its own (the capture manager's last picture shares its buffer).
Raster Duplicate(const Raster& source)
{
    // An invalid source gives an invalid raster, which the callers detect with Valid().
    if (!source.Valid())
        return Raster();
    Raster copy = Raster::ConstructEmpty(source);
    if (copy.Valid())
        std::memcpy(copy.GetData(), source.GetData(), source.GetDataSize());
    return copy;
}
} // namespace

CameraToolLogic::CameraToolLogic(Tool* owner) : ToolComponent(owner), m_self(std::make_shared<CameraToolLogic*>(this)) {}

// Clears the shared slot that capture callbacks look through. A callback that already holds the
// slot then finds null in it, and one that comes later can no longer lock its weak pointer.
CameraToolLogic::~CameraToolLogic() { *m_self = nullptr; }

int CameraToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

glm::mat4 CameraToolLogic::Projection()
{
    return glm::perspective(glm::radians(kFieldOfViewDegrees), kAspect, kNear, kFar);
}

void CameraToolLogic::Initialize(const pugi::xml_node&)
{
    m_shot = m_aiming = m_captureRequested = m_previousRequested = false;
    m_snapshotReady = m_previousShot = m_dismissed = false;
    m_hasPrevious = false;
    m_displayTime = 0.0f;
    m_displayFrames = 0;
    SB::TextureManager* textures = SB::TextureManager::GetInstance();
    m_flash = textures->GetTexture("cameraFlash.pvr", false);
    m_previousIcon = textures->GetTexture("previous_icon.pvr", true);
    m_blank = textures->GetTexture("blank.pvr", true);
    m_checkMark = textures->GetTexture("checkMark.pvr", true);
    m_x = textures->GetTexture("x.pvr", true);
    m_tvIcon = textures->GetTexture("tvIcon.pvr", true);
    // The corners of the clip-space cube, with bit 0 of the index choosing x, bit 1 y and bit 2 z.
    // Entries 0 to 3 are therefore the near face and 4 to 7 the far face, an order DrawFrustum
    // depends on.
    m_frustumCorners = {glm::vec3(-1, -1, -1), glm::vec3(1, -1, -1), glm::vec3(-1, 1, -1), glm::vec3(1, 1, -1),
                        glm::vec3(-1, -1, 1),  glm::vec3(1, -1, 1),  glm::vec3(-1, 1, 1),  glm::vec3(1, 1, 1)};
    // Computed once here, so DrawFrustum must not run before Initialize: with the default identity
    // matrix it would draw a plain cube.
    m_inverseProjection = glm::inverse(Projection());
    ShowIdleMenu();
}

void CameraToolLogic::ShowIdleMenu()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    // Blanks the entries that the snapshot menu fills. The callbacks are cleared along with the
    // icons, so an entry that looks empty cannot still save or discard.
    for (const int button : {RadialMenuComponent::Up, RadialMenuComponent::Down, RadialMenuComponent::Right})
    {
        radial->SetEntry(button, m_blank, "");
        radial->SetCallback(button, RadialMenuComponent::KindActivate, nullptr);
    }
    radial->SetEntry(RadialMenuComponent::Left, m_previousIcon, "Previous Camera Position");
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate,
                        [this] { RequestPreviousCamera(); });
}

void CameraToolLogic::ShowSnapshotMenu()
{
    // Comes before the check for a menu, so a tool without a radial menu still shows its picture.
    m_dismissed = false;
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetEntry(RadialMenuComponent::Up, m_checkMark, "Save");
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { SaveSnapshot(); });
    radial->SetEntry(RadialMenuComponent::Down, m_x, "Discard");
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { DiscardSnapshot(); });
    radial->SetEntry(RadialMenuComponent::Left, m_blank, "");
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, nullptr);
    radial->SetEntry(RadialMenuComponent::Right, m_tvIcon, "Show on TV");
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { ShowOnTV(); });
}

void CameraToolLogic::Vibrate(const SB::VR::IControllerPtr& controller) const
{
    if (controller)
        controller->TriggerHapticPulse(kPulse, 0);
}

bool CameraToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    // Clearing both flags drops the picture on show, so the next one goes through the whole
    // capture sequence again.
    m_shot = false;
    m_aiming = true;
    m_snapshotReady = false;
    return true;
}

bool CameraToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    Vibrate(controller);
    m_shot = true;
    m_aiming = false;
    // Only a request: the capture starts in a later Update.
    m_captureRequested = true;
    ShowSnapshotMenu();
    return true;
}

void CameraToolLogic::RequestCapture(void (CameraToolLogic::*callback)(const Raster&))
{
    Core* core = GetOwner()->GetCore();
    CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    // The receiver may outlive this component, so its callback holds a weak reference to the slot
    // and not a plain this. The member function to run is passed in, because a new snapshot and a
    // previous-camera picture need different work when their frame arrives.
    const std::weak_ptr<CameraToolLogic*> self = m_self;
    m_receiver = std::make_shared<FrameCallbackReceiver>(glm::ivec2(kWidth, kHeight), false, [self, callback](Raster picture) {
        if (const std::shared_ptr<CameraToolLogic*> tool = self.lock(); tool && *tool)
            ((*tool)->*callback)(picture);
    });
    // m_receiver keeps the same object, which lets Update ask whether the frame has come. Without
    // a capture manager the method returns earlier and leaves m_receiver as it was.
    capture->SetReciever(m_receiver);
}

// Does at most one stage per call, tested in a fixed order: aiming, a new capture, a
// previous-camera capture, waiting for or copying the picture, and drawing. Each stage but the
// last returns, so a request made while aiming stays pending until the trigger is let go.
void CameraToolLogic::Update(float dt)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    if (!core)
        return;
    const SB::VR::IControllerPtr& controller = tool->GetController();
    // A release the controller did not report (the virtual display's emulated controllers).
    if (const VRSelector* selector = core->GetVRSelector(); selector && selector->ShouldUseVirtualDisplay() && controller && m_aiming)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        // The size test guards the index, as the controller may report fewer buttons. Any state
        // below 2 counts as released.
        if (buttons.size() > kTrigger && buttons[kTrigger] < kTriggerPressed)
        {
            Vibrate(controller);
            m_shot = true;
            m_aiming = false;
            m_captureRequested = true;
        }
    }
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    if (m_aiming)
    {
        // Restarts the display counters, so that the next picture begins with its flash.
        m_displayTime = 0.0f;
        m_displayFrames = 0;
        if (world)
            DrawFrustum(world->GetWorldHeadPosition(), world->GetWorldEyeMatrix());
        return;
    }
    if (m_captureRequested && !m_snapshotReady)
    {
        // With a project open the card is created when the capture is requested, and SaveSnapshot
        // later stores the picture in this same card.
        if (core->GetProject())
            if (CardManager* cards = core->GetCardManager())
                m_card = cards->CreateCard();
        RequestCapture(&CameraToolLogic::StorePreviousCamera);
        // m_shot stays set, so with the request cleared the following updates reach the waiting
        // stage below.
        m_captureRequested = false;
        return;
    }
    // A request made before any snapshot was taken stays set, as m_hasPrevious is still false, and
    // is served once a camera pose is stored.
    if (m_previousRequested && m_hasPrevious && !m_snapshotReady)
    {
        m_previousShot = true;
        m_previousRequested = false;
        if (SB::Camera* camera = core->GetCamera())
        {
            camera->SetPosition(m_previousEye);
            camera->SetUp(m_previousUp);
            // The stored vector is the eye's z axis, which points backwards, so the view direction
            // is its negative.
            camera->SetDirection(-m_previousBack);
        }
        RequestCapture(&CameraToolLogic::SavePreviousCameraImage);
        ShowSnapshotMenu();
        return;
    }
    if (((m_shot && !m_captureRequested) || m_previousShot) && !m_snapshotReady)
    {
        // Not before the receiver installed for this picture has had its frame.
        if (m_receiver && !m_receiver->IsDone())
            return;
        TakeOverPicture();
        return;
    }
    if (m_shot || m_previousShot)
        DrawPicture(dt);
}

void CameraToolLogic::TakeOverPicture()
{
    Core* core = GetOwner()->GetCore();
    // Set before the picture is checked, so that a missing or unsuitable picture is reported once
    // and not again on each update.
    m_snapshotReady = true;
    m_receiver.reset();
    const CaptureManager* capture = core->GetCaptureManager();
    m_snapshot = capture ? Duplicate(capture->GetLastRaster()) : Raster();
    const glm::ivec3 size = m_snapshot.GetSize();
    if (!m_snapshot.Valid() || m_snapshot.GetDataType() != Raster::RGB8 || size.z != 1)
    {
        Print(PRINT_WARNING, "Camera tool: the captured picture is missing or not an RGB picture; nothing is shown");
        m_snapshotTexture.reset();
        return;
    }
    // Without GL there is no texture, but the raster is already kept, so saving and sharing can
    // still use it.
    if (!SB::GLFunctionsLoaded())
        return;
    m_snapshotTexture = SB::Texture::Create();
    m_snapshotTexture->Bind(0);
    // The rows are passed without padding. A picture 1001 pixels wide has rows of 3003 bytes, and
    // the default alignment of 4 would step 3004 bytes per row and skew it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, GL_RGB, GL_UNSIGNED_BYTE, m_snapshot.GetData());
    // Puts back GL's default for uploads that rely on it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 is uploaded. The default minifying filter expects mipmaps, without which the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    m_snapshotTexture->Unbind();
    // The image was uploaded with a direct GL call, so the size fields are filled in by hand.
    m_snapshotTexture->m_width = size.x;
    m_snapshotTexture->m_height = size.y;
}

void CameraToolLogic::DrawPicture(float dt)
{
    Tool* tool = GetOwner();
    Core* core = tool->GetCore();
    // Both conditions are needed: a picture the user has not dismissed stays on show however long
    // it has been there.
    if (m_displayTime >= kDisplaySeconds && m_dismissed)
    {
        m_displayTime = 0.0f;
        m_displayFrames = 0;
        m_snapshotReady = false;
        m_previousShot = false;
        return;
    }
    if (m_dismissed)
        return;
    if (VirtualDisplay* display = core->GetVirtualDisplay())
        display->SetViewVisible(tool->GetHand() ? kRightRadialView : kLeftRadialView, true);
    m_displayTime += dt;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!world || !renderer)
        return;
    const glm::vec3 h = world->GetWorldHeadPosition();
    const glm::mat4 eye = world->GetWorldEyeMatrix();
    const glm::vec3 right(eye[0]), up(eye[1]), back(eye[2]);
    // The eye matrix's columns are right, up and back, so stepping against back moves the centre
    // in front of the head.
    const glm::vec3 c = h - kPlaneDistance * back;
    // Lower left, lower right and upper left. The half sizes are 0.25 x 0.8715758 = 0.218 and 0.25
    // x 0.49026078 = 0.123, a rectangle of about 0.436 x 0.245.
    const glm::vec3 corners[3] = {c + kPlaneScale * (-kPlaneHalfWidth * right - kPlaneHalfHeight * up),
                                  c + kPlaneScale * (kPlaneHalfWidth * right - kPlaneHalfHeight * up),
                                  c + kPlaneScale * (-kPlaneHalfWidth * right + kPlaneHalfHeight * up)};
    // The first frames of the display flash; counted as frames, not as a sum of frame times.
    const bool flash = m_displayFrames < kFlashFrames;
    ++m_displayFrames;
    if (flash || m_snapshotReady)
    {
        for (const glm::vec3& corner : corners)
            renderer->AddVertex(corner, kVertexSize, kWhite);
        if (flash)
            renderer->SetTexture(m_flash, glm::ivec2(16, 16), glm::ivec2(8, 8));
        else
            renderer->SetTexture(m_snapshotTexture, glm::ivec2(kWidth, kHeight), glm::ivec2(kWidth / 2, kHeight / 2));
    }
    renderer->EndPlanes();
}

void CameraToolLogic::DrawFrustum(const glm::vec3& head, const glm::mat4& eye) const
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), head) * eye;
    std::array<glm::vec3, 8> corners;
    for (size_t i = 0; i < corners.size(); ++i)
    {
        // Takes a clip-space corner back to eye space; the division by w undoes the perspective.
        // Corner (1, 1, -1) becomes about (0.065, 0.040, -0.07): 0.07 x tan 30 degrees is 0.040
        // high, and 1.6 times that is wide.
        glm::vec4 q = m_inverseProjection * glm::vec4(m_frustumCorners[i], 1.0f);
        q /= q.w;
        corners[i] = glm::vec3(m * q);
    }
    const glm::ivec4 colour(GUILoader::GetInstance()->GetColorVariable("AccentSolid") * 255.0f);
    // Goes round the near rectangle and back to its start. Corners 2 and 3 are swapped because
    // index order would cross the rectangle diagonally.
    for (const size_t i : {0u, 1u, 3u, 2u, 0u})
        renderer->AddVertex(corners[i], kVertexSize, colour);
    renderer->EndLineStrip();
    // Joins each near corner to the far corner with the same x and y, four indices on. The far
    // rectangle itself is not drawn.
    for (const auto& [near, far] : {std::pair<size_t, size_t>{0, 4}, {1, 5}, {3, 7}, {2, 6}})
    {
        renderer->AddVertex(corners[near], kVertexSize, colour);
        renderer->AddVertex(corners[far], kVertexSize, colour);
        renderer->EndLineStrip();
    }
}

// Runs when the frame arrives, so the stored pose is that of the capture and not of the trigger
// release. The picture is ignored here, as TakeOverPicture fetches it from the capture manager.
void CameraToolLogic::StorePreviousCamera(const Raster&)
{
    Core* core = GetOwner()->GetCore();
    if (const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr)
    {
        m_previousEye = world->GetWorldEyePosition();
        const glm::mat4 eye = world->GetWorldEyeMatrix();
        m_previousBack = glm::vec3(eye[2]);
        m_previousUp = glm::vec3(eye[1]);
        m_hasPrevious = true;
    }
    m_snapshotReady = false;
}

std::string CameraToolLogic::FreePictureName(const std::string& wanted)
{
    const boost::filesystem::path path(wanted);
    // The folder is kept in the stem, so "Castle/a.png" is followed by "Castle/a_1.png" in the
    // same folder.
    const std::string stem = (path.parent_path() / path.stem()).string();
    const std::string extension = path.extension().string();
    std::set<std::string>& handedOut = HandedOutNames();
    for (int counter = 0; counter <= kMaxNameCounter; ++counter)
    {
        const std::string name = counter == 0 ? wanted : stem + "_" + std::to_string(counter) + extension;
        if (handedOut.count(name) || SB::FileSystem::IsFile(name, SB::Location::UserPictures))
            continue;
        // Reserves the name at once. It stays reserved for the rest of the process, even if the
        // file is never written.
        handedOut.insert(name);
        return name;
    }
    // Empty means that the wanted name and all 999 numbered ones are taken; SavePicture then gives
    // up.
    return std::string();
}

void CameraToolLogic::SavePicture(const Raster& picture, const std::string& wanted)
{
    if (!picture.Valid() || picture.GetSize().z != 1)
    {
        Print(PRINT_WARNING, "Camera tool: no picture to save as %s", wanted.c_str());
        return;
    }
    const std::string name = FreePictureName(wanted);
    if (name.empty())
    {
        Print(PRINT_ERROR, "Camera tool: picture %s not saved, every numbered name is taken", wanted.c_str());
        return;
    }
    // Recorded when the save is requested, so an entry does not prove that the file has been
    // written.
    m_savedPictures.push_back(name);
    SaveImageAsync(picture, name, SB::Location::UserPictures, true);
}

void CameraToolLogic::SavePreviousCameraImage(const Raster& picture)
{
    Core* core = GetOwner()->GetCore();
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    // The project's name becomes one safe folder name below the pictures folder.
    const std::string name = project ? CardManager::PictureFileName(project->GetProjectName()).string()
                                     : SB::FileSystem::GenDateTimeSecStr() + ".png";
    SavePicture(picture, name);
    // Leaves the flag clear so that Update goes on to copy this picture and show it.
    m_snapshotReady = false;
}

void CameraToolLogic::SaveSnapshot()
{
    m_dismissed = true;
    Core* core = GetOwner()->GetCore();
    // With a project open the picture goes only into the card; the dated file is the fallback for
    // having no project.
    if (core && core->GetCurrentProject())
    {
        if (CardManager* cards = core->GetCardManager(); cards && m_snapshot.Valid())
            cards->SaveCard(m_card, m_snapshot);
    }
    else
    {
        SavePicture(m_snapshot, SB::FileSystem::GenDateTimeSecStr() + ".png");
    }
    ShowIdleMenu();
}

void CameraToolLogic::DiscardSnapshot()
{
    m_dismissed = true;
    ShowIdleMenu();
}

// Leaves the picture and the menu as they are, so it can still be saved or discarded afterwards.
void CameraToolLogic::ShowOnTV()
{
    Core* core = GetOwner()->GetCore();
    if (!core || !m_snapshot.Valid())
        return;
    if (RoomManager* room = core->GetRoom())
        room->DisplayRaster(m_snapshot, false);
    // The local room gets the raster itself, while the other users get it as PNG bytes in a memory
    // file. An encoding failure therefore stops only the sending, after the room has been updated.
    const std::vector<uint8_t> png = SavePNG(m_snapshot);
    if (png.empty())
    {
        Print(PRINT_ERROR, "Camera tool: the picture could not be encoded for the other users");
        return;
    }
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    file.Write(reinterpret_cast<const char*>(png.data()), png.size());
    if (MultiplayerClient* client = core->GetMultiplayerClient())
        client->UpdateSupplementalImage(kTVImageName, file);
}
