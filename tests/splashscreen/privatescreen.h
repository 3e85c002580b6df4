// A private X server for the splash tests (Xvfb, black root, 800 x 600, no window manager): the
// splash window is the only thing on its screen, so that the whole screen can be compared with
// the picture the splash must show. DISPLAY is pointed at it for the rest of the process.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/testutil.h"

namespace SplashTest
{
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// Compares the screen (Pillow's ImageGrab of the display) with the picture as the splash must
// show it: colours multiplied by alpha, at x, y; everything else black. Prints "ok" or why not,
// and writes the screenshot.
inline const char* const kCheckScreen = R"(
import sys
import numpy as np
from PIL import Image, ImageGrab
display, path, x, y, shot = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
screen = ImageGrab.grab(xdisplay=display).convert('RGB')
screen.save(shot)
s = np.asarray(screen).astype(int)
if path == 'none':
    print('ok' if s.max() == 0 else 'not black: %d pixels' % (s.max(axis=2) > 0).sum())
    sys.exit(0)
pic = Image.open(path)
a = np.asarray(pic).astype(int)
if pic.mode == 'RGBA':
    ref = a[..., :3] * a[..., 3:4] // 255
else:
    ref = a
h, w = ref.shape[:2]
region = s[y:y + h, x:x + w]
outside = s.copy()
outside[y:y + h, x:x + w] = 0
if region.shape == ref.shape and (region == ref).all() and outside.max() == 0:
    print('ok')
else:
    print('differs: %d pixels, outside %d' % ((region != ref).any(axis=2).sum() if region.shape == ref.shape else -1,
                                                (outside.max(axis=2) > 0).sum()))
)";

class PrivateScreen
{
public:
    // Starts the server with its display number written into folder; DISPLAY names it.
    void Start(const std::filesystem::path& folder)
    {
        const std::string number = (folder / "display").string();
        std::string pid;
        ASSERT_EQ(TestUtil::RunCommand("Xvfb -displayfd 3 -br -nolisten tcp -screen 0 " + std::to_string(kScreenWidth) +
                                           "x" + std::to_string(kScreenHeight) + "x24 3>" + number +
                                           " >/dev/null 2>&1 & echo $!",
                                       &pid),
                  0);
        m_pid = std::atoi(pid.c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::ifstream in(number);
            std::getline(in, text);
            if (!text.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(text.empty()) << "Xvfb gave no display number";
        m_display = ":" + text;
        setenv("DISPLAY", m_display.c_str(), 1);
    }
    void Stop()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        m_pid = 0;
    }
    const std::string& Display() const { return m_display; }

    // The screen compared with the picture at x, y ("none": all black), the screenshot written to
    // shot; retried while the X server still shows an earlier drawing, with wait run between
    // tries (the caller's event poll).
    std::string Compare(const std::string& picture, int x, int y, const std::filesystem::path& shot,
                        const std::function<void()>& wait) const
    {
        std::string out;
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            out.clear();
            TestUtil::RunPython(kCheckScreen, {m_display, picture, std::to_string(x), std::to_string(y), shot.string()},
                                &out);
            if (out == "ok\n")
                break;
            if (wait)
                wait();
        }
        return out;
    }

private:
    std::string m_display;
    int m_pid = 0;
};
} // namespace SplashTest
