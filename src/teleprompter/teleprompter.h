// Teleprompter: a script text on a floating panel in the scene, for a presenter to read while
// recording a narration. The text is laid out by the text engine on the page "Teleprompter.xml"
// (a scroll window "ScrollingList" holding the label "TeleprompterText"), rendered into a 600 x
// 400 off-screen frame buffer (Render), and drawn every frame (Update) as one textured plane
// centred on the panel position and turned towards the viewer's head. It can scroll by itself
// until the end of the text, where auto scroll switches itself off.
//
// Scripts come from the core's teleprompter script library; any change there brings the first
// script back at the next Update. Without a script the panel shows how to add one.
//
// Settings: "teleprompterPosition" (read by Init, stored by the destructor), "scrollSpeed" and
// "SingleScript" (read by Init), "teleprompterFontSize" (read at every layout; 0 "Large", 1
// "Medium", 2 "Regular", 3 "Small", 4 "Smaller", 5 "Smallest"; a value outside 0..5 is clamped
// into it, since the settings file is the user's to edit).
//
// Core owns the one teleprompter. Everything runs on the main-loop thread with the GL context
// current; without GL functions the page is laid out but nothing is rendered or drawn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

class Core;
namespace SB
{
class FBO;
class GUIElement;
class Texture;
} // namespace SB

class Teleprompter
{
public:
    static constexpr int kPanelWidth = 600;
    static constexpr int kPanelHeight = 400;
    static constexpr int kWrapWidth = 580;
    static constexpr const char* kNoScriptText =
        "To add a new script to the teleprompter, return to the 2D menu and click <b>File > Edit Scripts</b>.";

    explicit Teleprompter(Core* core);
    ~Teleprompter();
    Teleprompter(const Teleprompter&) = delete;
    Teleprompter& operator=(const Teleprompter&) = delete;

    // Loads the page, makes the frame buffer, reads the settings and lays out the first script
    // (or the message when there is none).
    void Init();
    // The stems of the library's scripts, in the library's order.
    std::vector<std::string> GetScriptNames() const;
    void SetScript(const std::string& name);
    void SetText(const std::string& text);
    // Lays the current script out again; nothing while a fixed text is shown.
    void RefreshScript();
    // Empty while a fixed text is shown.
    const std::string& GetScriptName() const { return m_scriptName; }
    // The text laid out last, with its line breaks.
    const std::string& GetLaidOutText() const { return m_laidOutText; }
    // Renders the page into the frame buffer; nothing while the panel is hidden.
    void Render();
    // Per frame: reload after a library change, scroll, place and draw the panel.
    void Update(float dt);

    bool GetIsEnabled() const { return m_enabled; }
    void SetIsEnabled(bool enabled) { m_enabled = enabled; }
    // Kept for the drawing passes that ask whether the panel shows.
    bool GetIsShown() const { return m_enabled; }
    bool GetSingleScript() const { return m_singleScript; }
    // Also lays the text out again at the next Update.
    void SetSingleScript(bool single);
    bool GetIsAutoScroll() const { return m_autoScroll; }
    void ToggleAutoScroll() { m_autoScroll = !m_autoScroll; }
    const glm::vec3& GetPosition() const { return m_position; }
    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetScrollSpeed(float speed) { m_scrollSpeed = speed; }
    float GetScrollSpeed() const { return m_scrollSpeed; }
    void ResetScroll() { m_scrollOffset = 0.0f; }
    float GetScrollOffset() const { return m_scrollOffset; }
    float GetScrollLimit() const { return m_scrollLimit; }
    bool IsScrollAtLimit() const { return m_scrollOffset == m_scrollLimit; }
    // The frame-buffer height while a single script is shown whole.
    float GetPanelHeight() const { return m_panelHeight; }
    SB::FBO* GetFrameBuffer() const { return m_frameBuffer.get(); }
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }

    // The font style of a "teleprompterFontSize" value (clamped into 0..5).
    static const char* FontStyleName(int size);
    // The largest scroll offset for a scroll window of that internal length (points).
    static float ScrollLimitFor(float internalLength);

private:
    void Layout(const std::string& text);
    void ShowFirstScript();

    Core* m_core;
    std::unique_ptr<SB::FBO> m_frameBuffer;
    int m_savedFrameBuffer = 0;
    std::unique_ptr<SB::GUIElement> m_page;
    std::string m_scriptName;
    std::string m_laidOutText;
    std::shared_ptr<SB::Texture> m_texture;
    glm::vec3 m_position{0.0f};
    float m_scrollSpeed = 0.2f;
    float m_scrollOffset = 0.0f;
    float m_scrollLimit = 0.0f;
    bool m_autoScroll = false;
    bool m_enabled = false;
    bool m_dirty = false;
    bool m_singleScript = false;
    float m_panelHeight = 0.0f;
};
