// The engine's application object. ExecutionDriver holds one by value and drives it on the
// thread that owns the window: SetupFileSystem before the window exists, SetDPI and
// SetHasGlfw, Init, InjectHWND, then Update and (while the window is in the foreground)
// DrawAll once per frame. Window input arrives through the On* members, called by the
// window's callbacks inside the event poll of the frame (or by the host in manual mode).
//
// Init creates the Core. With a window it also sets up the main camera and the VR world
// transform and creates the two desktop camera controllers (free flight and trackball), whose
// receivers join the Core's event manager beside the input manager's. The scene, menus and
// tools are not part of this build yet: Update runs the per-frame work of what exists, and
// DrawAll clears the frame.
//
// An application moves but does not copy: it owns its Core and controllers.
#pragma once

#include <memory>
#include <string>

#include "sbframework/sbbasicevents.h"

class Core;
namespace SB
{
class CameraFreeFlightController;
class TrackballController;
} // namespace SB

class vxApplication
{
public:
    vxApplication();
    // Releases what Init created (Free).
    ~vxApplication();
    vxApplication(const vxApplication&) = delete;
    vxApplication& operator=(const vxApplication&) = delete;
    // The driver resets its application by assigning a new one: what this one created is
    // released first (silently when there is nothing), then the other's state moves in.
    vxApplication(vxApplication&& other) noexcept;
    vxApplication& operator=(vxApplication&& other) noexcept;

    // Mounts the resource archive "data.sb", reads "buildInfo.txt", loads the user's settings
    // and sets the base folders of the resource loaders. Runs once, before other threads use
    // the file system.
    void SetupFileSystem();

    // Start-up: creates the Core (with graphics when SetHasGlfw(true) was called) and, with
    // graphics, the camera controllers. Returns 0.
    int Init();
    // Releases everything Init created; without a core only logs that there is nothing to free.
    void Free();
    // The Core created by Init; null before Init and after Free.
    const Core* GetCore() const { return m_core.get(); }
    // The desktop free-flight controller; null without graphics.
    SB::CameraFreeFlightController* GetCameraController() const { return m_cameraController.get(); }

    // One frame of updates; dt in seconds.
    void Update(float dt);
    // One frame of drawing into the window's frame buffer (the GL context is current).
    void DrawAll();
    // The window is about to come to the foreground.
    void OnShow();
    void OnIconifyEvent(bool iconified) { m_isIconified = iconified; }

    // Window input: each event goes to every receiver of its type in the Core's event manager
    // (channel mask 255). Without a Core (before Init, or without graphics) it is dropped.
    void OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event);
    void OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event);
    void OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event);
    void OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event);
    void OnCharEvent(const SB::BasicEvents::OnCharEvent& event);
    void OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event);
    // Closes the project that is open, if any.
    void CloseOpenedProject();

    void SetDPI(int x, int y)
    {
        m_dpi[0] = x;
        m_dpi[1] = y;
    }
    void SetHasGlfw(bool hasGlfw) { m_hasGlfw = hasGlfw; }
    bool GetHasGlfw() const { return m_hasGlfw; }
    void InjectHWND(void* hwnd) { m_hwnd = hwnd; }
    void SetScreenViewportSize(const SB::ScreenBufferSizes& sizes) { m_screenViewportSizes = sizes; }

    std::string GetBuildNumber() const { return m_buildNumber; }
    std::string GetGitDescribe() const { return m_gitDescribe; }

private:
    // Delivers an event to the receivers of its type in the Core's event manager.
    template <typename T>
    void Deliver(const T& event);
    // Free without the report: releases the controllers, then the Core.
    void Release();

    void* m_hwnd = nullptr;
    std::unique_ptr<SB::CameraFreeFlightController> m_cameraController;
    std::unique_ptr<SB::TrackballController> m_trackballController;
    bool m_frameInputFlag = false;
    SB::ScreenBufferSizes m_screenViewportSizes;
    int m_dpi[2] = {0, 0};
    std::unique_ptr<Core> m_core;
    bool m_isIconified = false;
    bool m_hasGlfw = false;
    std::string m_buildNumber;
    std::string m_gitDescribe;
};

// Imbues the file-path library with the user's default locale (the one the locale library
// builds for the empty name), so that narrow path strings convert to and from wide paths in
// it. The process-wide C and C++ locales stay as they are: number formatting elsewhere in the
// process must not change with the user's language. Reports nothing; a locale that cannot be
// built leaves the path library as it was.
void SetupPathLocale();
