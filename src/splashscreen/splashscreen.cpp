#include "splashscreen/splashscreen.h"

#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

SplashScreen::SplashScreen()
{
    if (!SB::FileSystem::OpenFile("SplashScreen.png").Valid())
        return;
    Print(PRINT_WARNING,
          "SplashScreen: no splash window on this platform; the start-up picture is not shown");
}

SplashScreen::~SplashScreen()
{
    Hide();
}

void SplashScreen::Show()
{
    if (!m_loaded || !m_hidden)
        return;
    Print(PRINT_INFO, "Show SplashScreen");
    m_hidden = false;
}

void SplashScreen::Hide()
{
    if (!m_loaded || m_hidden)
        return;
    Print(PRINT_INFO, "Hide SplashScreen");
    m_hidden = true;
}
