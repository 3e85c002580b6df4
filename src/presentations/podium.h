// Podium: the presenter's desk in virtual reality, a half-ring desk that floats in front of the
// user with twenty buttons (PodiumButton) for recording and playing narrations, paging slides and
// teleprompter scripts, the teleprompter and studio-camera switches, and drag handles that move
// the podium, the teleprompter and the studio (drone) camera. It also places a play button, shown
// while a narration is paused, and a microphone that shows and toggles the local mute state in a
// shared scene.
//
// Modes: recorder (1, at start) shows the slides (the preview Core created at start-up), viewer
// (0) the scenes of the current presentation (the podium's own presentation preview). Switching
// puts the mode's preview in Core (Core::SetPreview), shows that mode's image kind in the image
// display and hides the other's, and resets the image arc's angles. A narration that starts
// playing switches to viewer mode; back to recorder only while the narration player is idle.
//
// Everything runs only while the setting "usePodium" is on; the desk shows only while the view
// uses the virtual display. The podium starts minimised: only the red "Maximize Podium" sphere
// shows, at the play anchor (one controller). The desk follows the view lazily: it swings round
// only when the view turns more than 60 degrees away, at a rate proportional to the frame time.
// "podiumOffset" (distance ahead of the head, height relative to it) is kept in the settings.
//
// The button table (angle and radius on the arc round the arc centre, 90 = straight ahead; R
// recorder mode, V viewer mode), with its actions:
//   prevSlide 60/0.6 R, nextSlide 50/0.6 R              the core's preview pages
//   autoScroll 125/0.7 R                                the teleprompter's auto scroll
//   prevScript 130/0.6 R, nextScript 120/0.6 R          the teleprompter's scripts (wrapping;
//                                                       prev at the scroll limit rewinds)
//   record 90/0.5 R                                     start (not in a session) / stop recording
//   recordAccept 80/0.5, recordDecline 100/0.5          keep / delete a finished recording
//   minimize 130/0.5 all                                minimise or maximise the podium
//   fullScript 120/0.5 R, toggleTeleprompter 105/0.6 R, toggleDroneCamera 105/0.7 R
//   toggleFixedPosition 50/0.5 all, resetPosition (on the controller, while fixed)
//   showPreview 65/0.5 all, stateSwitch 90/0.7 all      slides or scenes, the mode switch
//   togglePlay 90/0.5 V, stop 105/0.5 V, toggleFastForward 80/0.5 V (held)
//   resetTeleprompterPosition 70/0.7 (while the teleprompter is enabled)
//
// Ownership: Core keeps the slides preview, the podium its presentation preview; a podium that
// goes while its preview is Core's puts the slides preview back first. The podium owns its
// buttons and its four models. Main-loop thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

class Core;
class FixedInteractivePoint;
class InteractivePoint;
class PodiumButton;
class Preview;
class PresentationPreview;
namespace SB
{
class RenderQueue;
class SceneNode;
class Texture;
} // namespace SB

class Podium
{
public:
    static constexpr int kViewerMode = 0;
    static constexpr int kRecorderMode = 1;

    explicit Podium(Core* core);
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    // The desk shows (expanded, in the virtual display's view, with "usePodium" on).
    bool GetIsShown() const { return m_shown; }
    // 1 recorder, 0 viewer; other values are only stored.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // The preview the podium shows in recorder mode (the slides); may be null.
    Preview* GetRecorderPreview() const { return m_slidesPreview; }
    Preview* GetSlidesPreview() const { return m_slidesPreview; }
    // The preview the podium shows in viewer mode (the scenes).
    Preview* GetScenesPreview() const;

    // Per frame, with the frame time in seconds.
    void Update(float seconds);
    // Draws the desk and the buttons (instanced) with the core's camera.
    void Draw(SB::RenderQueue& queue);

    // The play anchor (one controller) and the microphone anchor (the other), set every frame by
    // the object mover.
    void SetSecondaryPosition(const glm::vec3& position) { m_playAnchorPosition = position; }
    void SetSecondaryTransform(const glm::mat4& rotation) { m_playAnchorRotation = rotation; }
    void SetPosition(const glm::vec3& position) { m_micAnchorPosition = position; }
    void SetTransform(const glm::mat4& rotation) { m_micAnchorRotation = rotation; }
    const glm::vec3& GetSecondaryPosition() const { return m_playAnchorPosition; }
    const glm::mat4& GetSecondaryTransform() const { return m_playAnchorRotation; }
    const glm::vec3& GetPosition() const { return m_micAnchorPosition; }
    const glm::mat4& GetTransform() const { return m_micAnchorRotation; }

    bool GetIsExpanded() const { return m_expanded; }
    bool GetSlidesShown() const { return m_slidesShown; }
    SB::SceneNode* GetPlayButton() const { return m_playButtonModel.get(); }
    SB::SceneNode* GetMicrophone() const { return m_microphoneModel.get(); }
    SB::SceneNode* GetDesk() const { return m_deskModel.get(); }
    // The button of that name; null for a name not in the table.
    PodiumButton* GetButton(const std::string& name) const;
    const std::map<std::string, std::unique_ptr<PodiumButton>>& GetButtons() const { return m_buttons; }
    const std::shared_ptr<InteractivePoint>& GetPodiumHandle() const { return m_podiumHandle; }
    const std::shared_ptr<InteractivePoint>& GetTeleprompterHandle() const { return m_teleprompterHandle; }
    const std::shared_ptr<InteractivePoint>& GetCameraHandle() const { return m_cameraHandle; }
    const std::shared_ptr<FixedInteractivePoint>& GetPlayTouchPoint() const { return m_playTouchPoint; }
    const std::shared_ptr<FixedInteractivePoint>& GetMicrophoneTouchPoint() const { return m_microphoneTouchPoint; }
    const glm::vec3& GetForward() const { return m_forward; }
    const glm::vec3& GetDeskPosition() const { return m_deskPosition; }
    const glm::vec2& GetPodiumOffset() const { return m_podiumOffset; }
    // The page icons ("previous_icon.pvr", "next_icon.pvr"; null where the texture manager has
    // none) and the textures of the podium's own labels (null before they could be made).
    const std::shared_ptr<SB::Texture>& GetPreviousIcon() const { return m_previousIcon; }
    const std::shared_ptr<SB::Texture>& GetNextIcon() const { return m_nextIcon; }
    std::shared_ptr<SB::Texture> GetLabelTexture(const std::string& text) const;
    // Icons: 256 x 256 texels of 0.0001 world units, their middle on the spot.
    static constexpr int kIconTexels = 256;
    static constexpr float kIconScale = 0.0001f;
    // The spheres that mark the three drag handles, and the line that joins a held joystick
    // handle (teleprompter, studio camera) to its rest point.
    static constexpr float kHandleSize = 0.03f;
    static constexpr glm::ivec4 kHandleColour{80, 80, 210, 255};
    static constexpr float kJoystickLineWidth = 0.0025f;
    static constexpr glm::ivec4 kJoystickLineColour{255, 0, 0, 255};

    // The actions (also run by the buttons' touch points).
    void ToggleAutoScroll();
    void PreviousScript();
    void NextScript();
    void ToggleRecording();
    void TogglePlay();

private:
    void CreateButtons();
    void Press(const std::string& name);
    void ColourAndShowButtons(int narrationState);
    void LayOutDesk(float seconds, int narrationState);
    void HideEverything();
    void Action(const std::string& name);
    // Queues a handle's sphere at position.
    void DrawHandle(const glm::vec3& position) const;
    // Queues the line from a joystick handle's rest point to the held handle.
    void DrawJoystickLine(const glm::vec3& rest, const glm::vec3& handle) const;
    // Queues the podium's own label text (one of the six made at construction) at position.
    void DrawLabel(const std::string& text, const glm::vec3& position);

    Core* m_core;
    std::unique_ptr<SB::SceneNode> m_buttonModel;
    std::map<std::string, std::unique_ptr<PodiumButton>> m_buttons;
    std::shared_ptr<InteractivePoint> m_podiumHandle;
    std::shared_ptr<InteractivePoint> m_teleprompterHandle;
    std::shared_ptr<InteractivePoint> m_cameraHandle;
    std::shared_ptr<FixedInteractivePoint> m_playTouchPoint;
    std::shared_ptr<FixedInteractivePoint> m_microphoneTouchPoint;
    glm::vec3 m_forward{0.0f};
    glm::vec3 m_side{0.0f};
    glm::vec3 m_deskPosition{0.0f};
    glm::vec3 m_playAnchorPosition{0.0f};
    glm::mat4 m_playAnchorRotation{1.0f};
    glm::vec3 m_micAnchorPosition{0.0f};
    glm::mat4 m_micAnchorRotation{1.0f};
    bool m_slidesShown = false;
    std::unique_ptr<SB::SceneNode> m_deskModel;
    std::unique_ptr<SB::SceneNode> m_playButtonModel;
    std::unique_ptr<SB::SceneNode> m_microphoneModel;
    glm::vec2 m_podiumOffset{0.5f, -0.3f};
    int m_mode = kRecorderMode;
    Preview* m_slidesPreview = nullptr;
    std::unique_ptr<PresentationPreview> m_scenesPreview;
    bool m_expanded = false;
    bool m_shown = false;
    struct Label
    {
        std::shared_ptr<SB::Texture> texture;
        glm::ivec2 size{0};
    };
    std::map<std::string, Label> m_labels;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
};
