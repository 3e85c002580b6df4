// HUD: the heads-up display, status shown in front of the viewer's eyes in VR: a progress bar, a
// muted-microphone icon, timed notifications, timed warnings with a red warning icon, and a fade
// to black.
//
// Its GUI comes from the GUI file "HUDTemplate.xml" (elements used by name: "MicOffIcon",
// "ProgressBar", "ProgressBarOverlay" and "ProgressValue", whose width constraint carries the
// progress in percent). Each frame Render draws that GUI into an off-screen frame buffer
// (1920 x 1080 at 50 DPI as the core sets it up), and Draw places the frame buffer's texture
// and the last message (a label texture: white text on a tinted background, 20 pixels larger
// than the text) as planes in the scene through the core's geometry renderer, fixed relative to
// the eye (the VR world transform's eye position and orientation):
//   the GUI panel    0.13 x 0.1 at 0.1 in front of the eye (0.65 x 0.5 at 0.7 while a headset
//                    is in use and the bar or the mute icon is shown);
//   the message      0.5 mm per pixel at 0.5, while a warning or notification lasts;
//   the warning icon a square as high as the message, just left of it, while a warning lasts.
// The planes are alpha planes drawn over everything in front of them. Each plane is an upright,
// unmirrored rectangle: the images' tops are up and their left edges to the eye's left.
//
// Time: notifications and warnings last a number of milliseconds of the monotonic clock
// (SB::GetTimeMilliseconds unless the owner hands in another clock); a duration of 0 is never
// shown. A later message replaces the texture of an earlier one at once. When nothing is to be
// shown, Render and Draw return before touching the GPU.
//
// Ownership: the core object owns the HUD (created and initialised when the engine has graphics
// and a GL context). Frame-loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "sbframework/sbfbo.h"

class Core;
namespace SB
{
class GUIElement;
class Texture;
} // namespace SB

class HUD
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    static constexpr const char* kTemplateFile = "HUDTemplate.xml";
    static constexpr const char* kWarningIcon = "warningIconRed.pvr";

    // Makes the frame-buffer object, an empty fade texture and gets the warning icon; both start
    // times are the clock's now. A null clock means the engine's monotonic clock.
    explicit HUD(Core* core, Clock clock = nullptr);
    ~HUD();
    HUD(const HUD&) = delete;
    HUD& operator=(const HUD&) = delete;

    // The frame buffer (no depth, linear filtering, alpha, sRGB) at that size, the GUI from the
    // template and the DPI; hides the mute icon and the bar. A missing template is reported and
    // leaves a HUD that shows only messages.
    void Init(glm::ivec2 size, glm::ivec2 dpi);

    void ShowProgress();
    // Hides the bar and empties it.
    void HideProgress();
    // The bar's fill (0..1); only while the bar is shown.
    void SetProgress(float fraction);
    void ShowNotification(const std::string& text, int milliseconds);
    void ShowWarning(const std::string& text, int milliseconds);
    // Renders the message with the notification colours and keeps the GUI rendering every frame
    // until the next Draw that shows a message (no clock, no duration).
    void ShowMessage(const std::string& text);

    // Per frame, before the scene: the GUI into the frame buffer.
    void Render();
    // Per frame, while the scene is drawn: the panels into the core's geometry renderer.
    void Draw();
    // A black veil of that opacity (0..1) 0.1 in front of the eye.
    void DrawFade(float alpha);

    // --- State, for owners and tests -------------------------------------------------------

    bool IsProgressShown() const { return m_progressShown; }
    bool IsMessagePending() const { return m_messagePending; }
    bool IsWarningActive() const;
    bool IsNotificationActive() const;
    // Muted and a headset in use.
    bool IsMicOff() const;
    // A headset in use (the panel is moved and enlarged).
    bool UsesVirtualDisplay() const;
    SB::GUIElement* GetRoot() const { return m_root.get(); }
    SB::FBO& GetFrameBuffer() { return m_frameBuffer; }
    const std::shared_ptr<SB::Texture>& GetMessageTexture() const { return m_messageTexture; }
    const std::shared_ptr<SB::Texture>& GetWarningIcon() const { return m_warningIcon; }
    const std::shared_ptr<SB::Texture>& GetFadeTexture() const { return m_fadeTexture; }
    glm::ivec2 GetMessageSize() const { return m_messageSize; }

private:
    // The message texture and size of a text in the colours given.
    void RenderMessage(const std::string& text, const glm::vec4& background);
    int64_t Now() const;

    SB::FBO m_frameBuffer;
    std::unique_ptr<SB::GUIElement> m_root;
    std::shared_ptr<SB::Texture> m_fadeTexture;
    std::shared_ptr<SB::Texture> m_warningIcon;
    std::shared_ptr<SB::Texture> m_messageTexture;
    glm::ivec2 m_messageSize{0};
    Core* m_core;
    glm::ivec2 m_dpi{50, 50};
    int64_t m_warningStart = 0;
    int64_t m_notificationStart = 0;
    int64_t m_warningDuration = 0;
    int64_t m_notificationDuration = 0;
    bool m_progressShown = false;
    bool m_messagePending = false;
    Clock m_clock;
};
