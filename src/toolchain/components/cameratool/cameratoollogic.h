// CameraToolLogic: the snapshot camera held in the controller. While the trigger is held the tool
// shows the camera's view frustum in front of the eyes (60 degrees high, aspect 1.6, from 0.07 to
// 100 units); the release takes a 2560 x 1440 picture through the capture manager (a one-shot
// FrameCallbackReceiver), flashes for five frames and then shows the picture floating 0.35 in
// front of the eyes. The radial menu then offers "Save" (a card of the scene with the picture as
// its thumbnail, or with no project a PNG file named by the date and time), "Discard" and "Show
// on TV" (the room display, and "TVImage.png" to the other users). Idle, it offers "Previous
// Camera Position": the desktop camera goes back to where the last snapshot was taken and a
// picture is saved from there (it waits until a snapshot has been taken).
//
// Picture files go to the user's pictures folder (below its product folder) and never replace
// another: a name already taken on disk, or handed out before by this process within the same
// second, gets "_1", "_2", ... before ".png". A previous-camera picture lies in a folder named
// after the project, that name made one safe file-name component (so "../x" stays inside).
//
// The picture is taken over only once the receiver installed for it has had its frame; until
// then the tool waits (the capture manager renders the next drawn frame at the receiver's size).
//
// Ownership: a component of its tool; it owns the snapshot raster and its texture. Threads: the
// frame-loop thread (input, update, radial callbacks and the capture callback, which the capture
// manager runs on that thread).
#pragma once

#include <array>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "cards/cardrecord.h"
#include "foundation/voxels/raster.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class CaptureReciever;

class CameraToolLogic : public ToolComponent
{
public:
    static constexpr int kWidth = 2560;
    static constexpr int kHeight = 1440;
    static constexpr float kFieldOfViewDegrees = 60.0f;
    static constexpr float kAspect = 1.6f;
    static constexpr float kNear = 0.07f;
    static constexpr float kFar = 100.0f;
    static constexpr int kFlashFrames = 5;
    static constexpr float kDisplaySeconds = 3.0f;
    static constexpr float kPulse = 2.0f;
    // The file name the room picture travels under.
    static constexpr const char* kTVImageName = "TVImage.png";

    explicit CameraToolLogic(Tool* owner);
    ~CameraToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // Radial actions.
    void SaveSnapshot();
    void DiscardSnapshot();
    void ShowOnTV();
    void RequestPreviousCamera() { m_previousRequested = true; }
    void ShowIdleMenu();
    void ShowSnapshotMenu();

    // The snapshot camera's projection (and the inverse the frustum is drawn with).
    static glm::mat4 Projection();
    const glm::mat4& GetInverseProjection() const { return m_inverseProjection; }

    // A picture path below the pictures folder that names no file there and was not handed out
    // before by this process: wanted itself, or its stem with "_1", "_2", ... (at most 999).
    static std::string FreePictureName(const std::string& wanted);

    bool IsAiming() const { return m_aiming; }
    bool IsShot() const { return m_shot; }
    bool IsCaptureRequested() const { return m_captureRequested; }
    bool IsPreviousRequested() const { return m_previousRequested; }
    bool IsSnapshotReady() const { return m_snapshotReady; }
    bool IsPreviousShot() const { return m_previousShot; }
    bool IsDismissed() const { return m_dismissed; }
    bool HasPrevious() const { return m_hasPrevious; }
    float GetDisplayTime() const { return m_displayTime; }
    const Raster& GetSnapshot() const { return m_snapshot; }
    const std::shared_ptr<SB::Texture>& GetSnapshotTexture() const { return m_snapshotTexture; }
    const std::shared_ptr<SB::Texture>& GetFlashTexture() const { return m_flash; }
    // The picture files this tool asked to be written, in order.
    const std::vector<std::string>& GetSavedPictures() const { return m_savedPictures; }

private:
    // The capture callbacks.
    void StorePreviousCamera(const Raster& picture);
    void SavePreviousCameraImage(const Raster& picture);
    void RequestCapture(void (CameraToolLogic::*callback)(const Raster&));
    void DrawFrustum(const glm::vec3& head, const glm::mat4& eye) const;
    void DrawPicture(float dt);
    void TakeOverPicture();
    void SavePicture(const Raster& picture, const std::string& name);
    void Vibrate(const SB::VR::IControllerPtr& controller) const;

    std::array<glm::vec3, 8> m_frustumCorners{};
    glm::mat4 m_inverseProjection{1.0f};
    glm::vec3 m_previousEye{0.0f};
    glm::vec3 m_previousBack{0.0f};
    glm::vec3 m_previousUp{0.0f};
    bool m_hasPrevious = false;
    bool m_shot = false;
    bool m_aiming = false;
    bool m_captureRequested = false;
    bool m_previousRequested = false;
    bool m_snapshotReady = false;
    bool m_previousShot = false;
    bool m_dismissed = false;
    float m_displayTime = 0.0f;
    int m_displayFrames = 0;
    Raster m_snapshot;
    CardRecord m_card;
    std::shared_ptr<SB::Texture> m_snapshotTexture;
    std::shared_ptr<SB::Texture> m_flash, m_previousIcon, m_blank, m_checkMark, m_x, m_tvIcon;
    // The receiver of the capture under way; the picture is taken over once it is done.
    std::shared_ptr<CaptureReciever> m_receiver;
    std::vector<std::string> m_savedPictures;
    // Cleared when the tool goes, so that a late capture callback does nothing.
    std::shared_ptr<CameraToolLogic*> m_self;
};
