// The engine's application object. ExecutionDriver holds one by value and drives it on the
// thread that owns the window: SetupFileSystem before the window exists, SetDPI and
// SetHasGlfw, Init, InjectHWND, then Update and (while the window is in the foreground)
// DrawAll once per frame.
//
// The application core (Core and the managers it owns) is not part of this build yet. Init
// therefore creates no scene: it prepares what needs no manager and says in the log that the
// core is missing; Update and DrawAll run only the per-frame work that needs no manager.
#pragma once

#include <string>

#include "sbframework/sbbasicevents.h"

class Core;

class vxApplication
{
public:
    vxApplication() = default;
    // Releases what Init created (Free).
    ~vxApplication();
    // Member by member: the driver resets its application by assigning a new one.
    vxApplication(const vxApplication&) = default;
    vxApplication& operator=(const vxApplication&) = default;

    // Mounts the resource archive "data.sb", reads "buildInfo.txt", loads the user's settings
    // and sets the base folders of the resource loaders. Runs once, before other threads use
    // the file system.
    void SetupFileSystem();

    // Start-up; 0 when every step it ran succeeded.
    int Init();
    // Releases everything Init created; without a core only logs that there is nothing to free.
    void Free();

    // One frame of updates; dt in seconds.
    void Update(float dt);
    // One frame of drawing into the window's frame buffer (the GL context is current).
    void DrawAll();
    // The window is about to come to the foreground.
    void OnShow();
    void OnIconifyEvent(bool iconified) { m_isIconified = iconified; }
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
    void* m_hwnd = nullptr;
    bool m_frameInputFlag = false;
    SB::ScreenBufferSizes m_screenViewportSizes;
    int m_dpi[2] = {0, 0};
    Core* m_core = nullptr;
    bool m_isIconified = false;
    bool m_hasGlfw = false;
    std::string m_buildNumber;
    std::string m_gitDescribe;
};
