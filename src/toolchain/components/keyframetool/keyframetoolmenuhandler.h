// KeyFrameToolMenuHandler: the key frame tool's menu page ("KeyFrameToolMenu.xml"). It shows the
// user's key frames (the world-state track of the core's KeyFrameManager) on a horizontal
// timeline: one marker per key frame (5 pt wide for a hold of 0, else as wide as its hold;
// numbered from 1 in time order, alternately "AccentSolid" and "AccentBrightSolid"), a bar per
// stretch that turns the scene 360 degrees (from the end of the previous key frame's hold to
// the key frame), and a cursor at the current time that the view glides after. The controls
// zoom the timeline (kept per hand in "timelineZoomR" / "timelineZoomL"), set the hold of the
// key frame under the cursor in whole 100 ms, jump between key frames, move or delete key
// frames, attach a 360-degree turn about an axis (or the pivot handle) to a key frame that is
// not the first, play the sequence, and record the whole animation as an MP4 video.
//
// Videos go to the user's video folder, in a folder named after the bound project (reduced to
// one safe file-name component), as "<date>_<time>.mp4"; a name already taken (two videos in
// one second) gets "_2", "_3" ... so no video overwrites another. The frame is r x r for the
// "videoCaptureMode" values "Stereo for PC" and "Stereo for Phone", else r x 16 / 9 wide and r
// high, r = "videoCaptureResolution".
//
// Deleting everything is a hold: a press on "delete_all_keyframes" arms it, the pressing
// hand's trigger must stay pulled for more than 2.0 s (the bar "delete_all_keyframes_progress"
// fills meanwhile); letting go earlier deletes nothing.
//
// A total time of 0 shows an empty timeline (no markers, cursor at the start). Both hands can
// carry the tool; every key-frame change marks both hands' pages (the manager's pair of menu
// flags: first the right hand's, second the left's), and each page clears its own flag when it
// rebuilds.
//
// Ownership: a component of its tool; the page belongs to whoever LoadMenu handed it to (the
// tool bar), so the handler keeps only pointers into it. Threads: the frame-loop thread.
#pragma once

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "toolchain/components/toolmenuhandler.h"

class KeyFrameManager;
class KeyFrameToolLogic;
namespace SB
{
class MaterialInstance;
class ScrollWindow;
class Timeline;
} // namespace SB

class KeyFrameToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kDeleteAllSeconds = 2.0f;
    // A key frame marker without hold is this wide (points).
    static constexpr float kMarkerPoints = 5.0f;

    explicit KeyFrameToolMenuHandler(Tool* owner);
    ~KeyFrameToolMenuHandler() override;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void OnEvent(const SB::BasicEvents::GUIPress& event) override;
    // Builds the page anew from the file; with a controller it sets the hand's zoom and shows
    // the timeline at once.
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    // The hold to delete everything, then the timeline's refresh.
    void Update(float dt) override;

    // The cursor, the key frame options and the rotation buttons for the current time; the
    // timeline is rebuilt when this hand's page is marked or the time changed.
    void RefreshTimeline();
    // Scrolls the view one step towards the cursor; rebuilds the markers and bars when the
    // timeline's ticks changed, this hand's page is marked or force is set; then sets the
    // timeline's duration to total.
    void RebuildTimeline(int total, bool force);
    // Stores the zoom for the hand (true: right) and applies it to the slider, its value label,
    // the timeline and the scroll window.
    void SetTimelineZoom(float zoom, bool hand);
    // Where the cursor stands in the view: 0.95 x zoom x time / total - 1.015 x scroll
    // position; 0 for a total time of 0.
    float GetCursorViewFraction() const;

    // The video's picture size for a "videoCaptureMode" and "videoCaptureResolution"; (0, 0)
    // for a resolution below 1 or above kMaxResolution.
    static glm::ivec2 CaptureSize(const std::string& mode, int resolution);
    static constexpr int kMaxResolution = 8640;
    // The rotation check box for a direction: "x_pos" ... "z_neg" for the unit axes, "" for
    // (0, 0, 0), "custom" for anything else.
    static std::string RotationButtonName(const glm::vec3& direction);
    // The stored hold (milliseconds) of a hold slider value in seconds: rounded to whole
    // milliseconds, then truncated to whole 100 ms; -1 for a value that is negative or not a
    // number.
    static int HoldOfSliderValue(float seconds);
    // The path of the next video without ".mp4" (see the header comment); the folders are not
    // made here.
    std::string NextVideoPath() const;

    // The page LoadMenu made last (null before).
    SB::GUIElement* GetPage() const { return m_root; }
    bool IsDeleteAllArmed() const { return m_deleteAllArmed; }
    float GetDeleteAllHeldTime() const { return m_deleteAllHeld; }

private:
    KeyFrameManager* Manager() const;
    KeyFrameToolLogic* Logic() const;
    // This hand's menu flag of the manager.
    bool IsMyPageDirty() const;
    void ClearMyPageDirty() const;
    void AddKeyFrameMarker(int time, int hold, int number, int total);
    void AddRotationSpan(int start, int end, int total);
    void HighlightRotationButton(const std::string& name);
    void ResetDeleteAllProgress();
    void StartCapture(bool checked);
    void Rotate360(bool checked, const std::string& argument);
    void SetHold(float seconds);
    void SetChecked(const char* name, bool checked);
    void SetLabel(const char* name, const std::string& text);
    void SetSlider(const char* name, float value);

    std::unique_ptr<SB::GUIElement> m_rotationTemplate;
    SB::GUIElement* m_root = nullptr;
    SB::Timeline* m_timeline = nullptr;
    SB::ScrollWindow* m_scroll = nullptr;
    bool m_loaded = false;
    std::shared_ptr<SB::MaterialInstance> m_markerMaterial;
    bool m_deleteAllArmed = false;
    int m_deleteAllHand = 0;
    float m_deleteAllHeld = 0.0f;
};
