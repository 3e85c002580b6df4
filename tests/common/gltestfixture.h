// The shared GL fixture: one hidden GLFW window with an OpenGL 4.5 compatibility context,
// opened on first use and kept for the whole test program. When no display or no such context
// can be had, every GL test fails with the reason; GL tests are never skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sbframework/sbglloader.h"

namespace TestUtil
{
class GLTest : public ::testing::Test
{
protected:
    // Makes the context current, resets the per-frame program record, binds the default
    // frame buffer and fails the test when the context could not be made.
    void SetUp() override;
    // Fails the test when GL errors are left pending.
    void TearDown() override;

public:
    // Empty when the context is usable, else why it is not.
    static const std::string& ContextError();
};

// Reads an RGBA8 rectangle from the bound read frame buffer (rows bottom to top).
std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height);

// Keeps the GL driver's libraries that are loaded now (Mesa's DRI driver and what it loaded)
// loaded until the process ends. Mesa unloads its driver when the last context's display
// closes; a leak the driver made is then reported from an unknown module, which no
// suppression can name. The fixture calls it once its context exists; a test that makes a
// context of its own calls it after making it.
void KeepGLDriverLoaded();
} // namespace TestUtil
