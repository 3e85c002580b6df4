/*
 * Opens one hidden GLFW window for the test program and hands its context to each GL test in a
 * known state. The first call of TheContext() runs Open(), whose result, a window or the reason
 * there is none, stays in a static for later calls. SetUp() stops on that reason, or else makes
 * the context current, drops old errors and binds the defaults; TearDown() turns errors still
 * pending into a test failure. A GLEnvironment registered after a successful open takes the window
 * down once the tests are over.
 */
#include "common/gltestfixture.h"

#include "sbframework/sbshader/sbshader.h"

#include <cstdlib>

#include <dlfcn.h>
#include <link.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace
{
constexpr int kWindowSize = 64;

std::string g_glfwError;

void OnGlfwError(int code, const char* text)
{
    g_glfwError = "GLFW error " + std::to_string(code) + ": " + (text ? text : "");
}

struct Context
{
    GLFWwindow* window = nullptr;
    std::string error;
};

Context& TheContext();

// Closes the window after the last test, before static objects go away.
class GLEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        Context& context = TheContext();
        if (!context.window)
            return;
        // The entry points are given up while their context still exists, and the cleared pointer
        // makes a further TearDown() return at once.
        SB::UnloadGLFunctions();
        glfwDestroyWindow(context.window);
        glfwTerminate();
        context.window = nullptr;
    }
};

Context Open()
{
    Context context;
    // Mesa's on-disk shader cache would write below the home folder and, on a cache hit,
    // skip the compiler: its warnings and logs would then be missing.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // Set before glfwInit(), which GLFW allows, so that a failed start also leaves its reason in
    // g_glfwError.
    glfwSetErrorCallback(&OnGlfwError);
    if (!glfwInit())
    {
        context.error = "no display for the GL tests (run them under xvfb-run -a): " + g_glfwError;
        return context;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    context.window = glfwCreateWindow(kWindowSize, kWindowSize, "Lumetra GL test", nullptr, nullptr);
    if (!context.window)
    {
        context.error = "no OpenGL 4.5 compatibility context: " + g_glfwError;
        glfwTerminate();
        return context;
    }
    glfwMakeContextCurrent(context.window);
    if (!SB::LoadGLFunctions())
    {
        context.error = "the GL entry points could not be loaded";
        return context;
    }
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);
    TestUtil::KeepGLDriverLoaded();
    return context;
}

Context& TheContext()
{
    // Open() runs once even when it fails, so later tests get the same error without another try.
    // It must not call TheContext(), which would re-enter the initialisation of this static.
    static Context context = Open();
    return context;
}
} // namespace

const std::string& TestUtil::GLTest::ContextError() { return TheContext().error; }

void TestUtil::GLTest::SetUp()
{
    const Context& context = TheContext();
    ASSERT_TRUE(context.error.empty()) << context.error;
    glfwMakeContextCurrent(context.window);
    // Errors left from before this test are dropped here, or TearDown() would charge them to it.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    SB::g_currentProgram = 0xFFFFFFFFu;
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kWindowSize, kWindowSize);
}

void TestUtil::GLTest::TearDown()
{
    if (!TheContext().error.empty())
        return;
    std::vector<GLenum> errors;
    // The bound of 16 ends the loop even if glGetError() keeps returning an error, as it may when
    // no context is current.
    for (GLenum e = glGetError(); e != GL_NO_ERROR && errors.size() < 16; e = glGetError())
        errors.push_back(e);
    if (!errors.empty())
    {
        ::testing::Message text;
        for (GLenum e : errors)
            text << " 0x" << std::hex << e;
        ADD_FAILURE() << "GL errors left pending:" << text;
    }
}

std::vector<uint8_t> TestUtil::ReadPixelsRGBA(int x, int y, int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Rows must be packed tightly to fit the vector: 3 x 2 pixels take 24 bytes, but with an
    // alignment of 8 each 12-byte row would start 16 bytes after the last and the read would end
    // at byte 28.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void TestUtil::KeepGLDriverLoaded()
{
    // Mesa's libraries: the DRI driver ("*_dri.so"), the GL dispatch and the compiler it loads.
    static const char* const kDriverLibraries[] = {"_dri.so", "libgallium", "libLLVM", "libglapi", "libGLX_mesa"};
    std::vector<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* names)
        {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
            return 0;
        },
        &loaded);
    for (const std::string& name : loaded)
        for (const char* library : kDriverLibraries)
            if (name.find(library) != std::string::npos)
            {
                // One more reference, and the library is marked never to be unloaded; the
                // handle is kept on purpose.
                dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                break;
            }
}
