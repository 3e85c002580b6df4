// The start-up picture shown while the engine opens its window and GL context. Created and
// shown by ExecutionDriver during initialisation, hidden and deleted at its first frame.
//
// The picture is the resource "SplashScreen.png". This platform has no splash window (a
// borderless, per-pixel transparent top-level window) yet: when the picture is present the
// construction logs that it cannot be shown and the object stays unloaded; without the
// picture it stays unloaded silently. An unloaded splash screen ignores Show and Hide.
#pragma once

class SplashScreen
{
public:
    SplashScreen();
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    void Show();
    void Hide();

private:
    bool m_loaded = false;
    bool m_hidden = true;
};
