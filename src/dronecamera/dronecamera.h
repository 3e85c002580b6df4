// DroneCamera: a free-flying studio camera that films the data and the user at once. A small
// camera model floats at the drone position and looks at a focus point; while the drone is
// enabled, Core's camera follows it, the capture manager captures what it sees (the drone owns
// the capture manager's receiver), and the last captured picture shows on a screen at the back
// of the model (an image of kind 2 in the image renderer). So that the user is seen in the
// picture, the drone also draws the user's head: the avatar model through the drawing pass
// (GetShouldDrawAvatarMesh, GetAvatarHeadMatrix, GetAvatarMouthOpen) when the user has one,
// else the built-in head through the geometry renderer.
//
// The world is z up. The view frame: forward f = normalize(focus - drone), right r =
// normalize(-f.y, f.x, 0), up u = normalize(cross(f, r)); the model matrix has the columns r, u,
// f and the drone position.
//
// The drone refuses to be enabled while the key-frame manager captures. While a narration is
// recorded the drone (and Core's camera) stay where they were when the recording began; while a
// narration plays the drone looks at the recorded narrator's head. With the user's head closer
// than 0.4 the model and the screen are hidden. The drone position survives a restart in the
// setting "lastDronePosition".
//
// Core owns the one drone camera; everything runs on the main-loop thread.
#pragma once

#include <memory>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "capture/capturereceiver.h"
#include "sbframework/sbbasicevents.h"

class Core;
class ImageObject;
namespace SB
{
class FBO;
class SceneNode;
} // namespace SB

class DroneCamera
{
public:
    static constexpr float kTooClose = 0.4f;
    static constexpr int kDefaultCaptureWidth = 870;
    static constexpr int kDefaultCaptureHeight = 546;

    explicit DroneCamera(Core* core);
    ~DroneCamera();
    DroneCamera(const DroneCamera&) = delete;
    DroneCamera& operator=(const DroneCamera&) = delete;

    const glm::vec3& GetDronePosition() const { return m_dronePosition; }
    // Moves the drone and carries the teleprompter along, so that it keeps its distance and its
    // place in the drone's view.
    void SetDronePosition(const glm::vec3& position);
    const glm::vec3& GetFocusPoint() const { return m_focusPoint; }
    void SetFocusPoint(const glm::vec3& point) { m_focusPoint = point; }
    int GetFocusMode() const { return m_focusMode; }
    // 1: look at the current project's origin (kept without a project); else at the user's eyes.
    void SetFocusMode(int mode);

    bool GetIsDroneEnabled() const { return m_enabled; }
    // Refused (nothing happens) while the key-frame manager captures.
    void SetDroneEnabled(bool on);
    // Asks for the drone to be enabled at the next Update (dropped while capturing).
    void SetShouldEnableDrone() { m_shouldEnable = true; }

    void SetCaptureSize(const SB::ScreenBufferSizes& sizes)
    {
        m_captureSize = sizes;
        m_captureSizeDirty = true;
    }
    const SB::ScreenBufferSizes& GetCaptureSize() const { return m_captureSize; }
    // The receiver of the drone's live view (kept after the drone is disabled); empty before
    // the first enabling.
    std::shared_ptr<DroneCaptureReceiver> GetCaptureReceiver() const { return m_captureReceiver; }
    SB::SceneNode* GetNode() const { return m_model.get(); }
    // The drone's screen (an image of kind 2); null without an image renderer.
    const std::shared_ptr<ImageObject>& GetScreen() const { return m_screen; }
    SB::FBO* GetScreenFrameBuffer() const { return m_screenFrameBuffer.get(); }

    float GetAvatarMouthOpen() const { return m_avatarMouthOpen; }
    bool GetShouldDrawAvatarMesh() const { return m_shouldDrawAvatarMesh; }
    // The head matrix and the emotion the user's head is drawn with this frame.
    const glm::mat4& GetAvatarHeadMatrix() const { return m_avatarHeadMatrix; }
    int GetAvatarEmotion() const { return m_avatarEmotion; }
    bool GetIsTooClose() const { return m_tooClose; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

    // Once per frame (the frame time is not used).
    void Update(float seconds = 0.0f);

private:
    bool Capturing() const;
    int NarrationState() const;
    void Enable();
    bool ProjectOrigin(glm::vec3& origin) const;
    glm::vec3 SharedHeadPosition() const;
    void DrawUserHead(bool playing, bool recording, const glm::vec3& head);
    void ShowLastPicture();

    Core* m_core;
    glm::vec3 m_dronePosition{0.0f};
    glm::vec3 m_focusPoint{0.0f, 0.0f, 2.0f};
    glm::vec3 m_heldFocusPoint{0.0f, 0.0f, 2.0f};
    glm::vec3 m_heldDronePosition{0.0f};
    int m_focusMode = 0;
    bool m_enabled = false;
    float m_avatarMouthOpen = 0.0f;
    bool m_captureSizeDirty = false;
    bool m_tooClose = false;
    bool m_shouldEnable = false;
    bool m_shouldDrawAvatarMesh = false;
    std::pair<bool, bool> m_areMenusDirty{true, true};
    SB::ScreenBufferSizes m_captureSize{};
    std::shared_ptr<DroneCaptureReceiver> m_captureReceiver;
    std::unique_ptr<SB::FBO> m_screenFrameBuffer;
    std::unique_ptr<SB::SceneNode> m_model;
    std::shared_ptr<ImageObject> m_screen;
    glm::mat4 m_avatarHeadMatrix{1.0f};
    int m_avatarEmotion = 0;
};
