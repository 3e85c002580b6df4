/* A host of libLumetra.so: its own window, the application in it, a project opened, frames run
   and a picture taken. README.md ("The flat C API") builds and runs it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <GLFW/glfw3.h>

/* The exports this host calls (members take the object's handle first). */
typedef void (*Failure)(const char* message);
/* Argument errors also carry the parameter's name, hence a second signature and a registration
   function of their own. */
typedef void (*ArgumentFailure)(const char* message, const char* parameter);
/* These prototypes are written by hand. C linking matches names only, so a wrong parameter or
   return type here would build without complaint and fail at run time. */
void SWIGRegisterExceptionCallbacks_libVoxaria(Failure application, Failure arithmetic, Failure divideByZero,
                                               Failure indexOutOfRange, Failure invalidCast, Failure invalidOperation,
                                               Failure io, Failure nullReference, Failure outOfMemory,
                                               Failure overflow, Failure system);
void SWIGRegisterExceptionArgumentCallbacks_libVoxaria(ArgumentFailure argument, ArgumentFailure argumentNull,
                                                       ArgumentFailure argumentOutOfRange);
void SWIGRegisterStringCallback_libVoxaria(char* (*hostString)(const char* text));
/* Objects cross the interface as void pointers, so the compiler cannot catch a handle of the wrong
   class. What a CSharp_new_ function returns is released here by the CSharp_delete_ function of
   the same class; the core and project handles are only borrowed. */
void* CSharp_new_vxApplication(void);
void CSharp_vxApplication_SetupFileSystem(void* app);
void CSharp_vxApplication_SetDPI(void* app, int x, int y);
void CSharp_vxApplication_SetHasGlfw(void* app, unsigned int hasGlfw);
int CSharp_vxApplication_Init(void* app);
void CSharp_vxApplication_InjectHWND(void* app, void* window);
void CSharp_vxApplication_OnShow(void* app);
unsigned int CSharp_vxApplication_OpenProjectByPath__SWIG_2(void* app, char* path);
void CSharp_vxApplication_Update(void* app, float seconds);
void CSharp_vxApplication_SetScreenViewportSize(void* app, void* sizes);
void CSharp_vxApplication_DrawAll(void* app);
void* CSharp_vxApplication_OffScreenRender__SWIG_2(void* app, void* size);
void* CSharp_vxApplication_GetCore(void* app);
void* CSharp_Core_GetProject(void* core);
void CSharp_BaseProject_ResetPositionInRoom(void* project);
void CSharp_vxApplication_Free(void* app);
void CSharp_delete_vxApplication(void* app);
void* CSharp_new_ScreenBufferSizes(void);
void CSharp_ScreenBufferSizes_m_windowWidth_set(void* sizes, int value);
void CSharp_ScreenBufferSizes_m_windowHeight_set(void* sizes, int value);
void CSharp_ScreenBufferSizes_m_framebufferWidth_set(void* sizes, int value);
void CSharp_ScreenBufferSizes_m_framebufferHeight_set(void* sizes, int value);
void CSharp_delete_ScreenBufferSizes(void* sizes);
void* CSharp_new_ivec2(int x, int y);
void CSharp_delete_ivec2(void* vector);
unsigned int CSharp_Raster_GetDataSize(void* raster);
void* CSharp_Raster_GetScanLinePtr__SWIG_1(void* raster, int y, int z);
void CSharp_delete_Raster(void* raster);
/* libglfw's X11 window of a GLFW window (glfw3native.h declares it, and needs libx11-dev). */
unsigned long glfwGetX11Window(GLFWwindow* window);

/* What the engine reports to its host instead of throwing, and the host's copies of its texts. */
static void Failed(const char* message) { fprintf(stderr, "engine: %s\n", message); }
static void ArgumentFailed(const char* message, const char* parameter)
{
    fprintf(stderr, "engine: %s (%s)\n", message, parameter);
}
/* The copy comes from malloc, so it does not depend on how long the engine keeps its text, and it
   has to be released with free. */
static char* HostString(const char* text) { return strdup(text); }

/* Exits with 2 for a wrong command line or when GLFW does not start, with 1 when the window or the
   application cannot be set up, and otherwise with 0. A project that does not open is only
   reported: the frames and the picture still follow. */
int main(int argc, char** argv)
{
    const int width = 640, height = 480;
    /* GLFW is started only if the argument count is right. The comma operator prints the message
       first and then returns the number after it. */
    if (argc != 2 || !glfwInit())
        return fprintf(stderr, "usage: host PROJECT.vxg (with a display)\n"), 2;
    /* Hints apply to windows created after them, so they have to precede glfwCreateWindow. */
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    GLFWwindow* window = glfwCreateWindow(width, height, "host", NULL, NULL);
    if (!window)
        return fprintf(stderr, "no OpenGL 4.5 compatibility context\n"), 1;
    /* OpenGL calls need a current context on their thread, so this comes before the engine is
       created. */
    glfwMakeContextCurrent(window);

    /* Registered before the first engine object exists, so that failures during its construction
       can already be reported. One function serves all eleven kinds, which therefore look alike in
       the output apart from their message. */
    SWIGRegisterExceptionCallbacks_libVoxaria(Failed, Failed, Failed, Failed, Failed, Failed, Failed, Failed, Failed,
                                              Failed, Failed);
    SWIGRegisterExceptionArgumentCallbacks_libVoxaria(ArgumentFailed, ArgumentFailed, ArgumentFailed);
    SWIGRegisterStringCallback_libVoxaria(HostString);
    void* app = CSharp_new_vxApplication();
    CSharp_vxApplication_SetupFileSystem(app);
    CSharp_vxApplication_SetDPI(app, 96, 96);
    CSharp_vxApplication_SetHasGlfw(app, 1);
    /* Zero means success here, while OpenProjectByPath below signals failure with zero. */
    if (CSharp_vxApplication_Init(app) != 0)
        return fprintf(stderr, "the application did not start\n"), 1;
    /* An X11 window is an integer id, not an address. The cast only carries its value through the
       pointer parameter, which must not be dereferenced. */
    CSharp_vxApplication_InjectHWND(app, (void*)glfwGetX11Window(window));
    /* Window and framebuffer sizes are separate because they can differ on scaled displays; this
       host gives both as 640 x 480. The object is handed over again in each frame, so it is
       deleted only after the loop. */
    void* sizes = CSharp_new_ScreenBufferSizes();
    CSharp_ScreenBufferSizes_m_windowWidth_set(sizes, width);
    CSharp_ScreenBufferSizes_m_windowHeight_set(sizes, height);
    CSharp_ScreenBufferSizes_m_framebufferWidth_set(sizes, width);
    CSharp_ScreenBufferSizes_m_framebufferHeight_set(sizes, height);
    if (!CSharp_vxApplication_OpenProjectByPath__SWIG_2(app, argv[1]))
        fprintf(stderr, "not a project: %s\n", argv[1]);
    /* At most 120 frames, which is two seconds of engine time at 1/60 each, or fewer if the window
       is closed. */
    for (int frame = 0; frame < 120 && !glfwWindowShouldClose(window); ++frame)
    {
        /* The step is fixed rather than measured, so the engine's time does not depend on how fast
           frames are drawn. */
        CSharp_vxApplication_Update(app, 1.0f / 60);
        if (frame == 0)
        {
            CSharp_vxApplication_OnShow(app); /* the window is shown: after the first update */
            /* The project opened in that update. Opening by path keeps its stored placement: this
               puts it in front of the viewer. */
            void* project = CSharp_Core_GetProject(CSharp_vxApplication_GetCore(app));
            /* Null when no project was opened, for example after the message above. */
            if (project)
                CSharp_BaseProject_ResetPositionInRoom(project);
        }
        CSharp_vxApplication_SetScreenViewportSize(app, sizes);
        CSharp_vxApplication_DrawAll(app);
        glfwSwapBuffers(window);
        /* Delivers the window's events; without it a request to close would never reach the loop's
           condition. */
        glfwPollEvents();
    }
    /* A picture: a new RGB raster of the asked size, which the host deletes. */
    void* size = CSharp_new_ivec2(width, height);
    void* picture = CSharp_vxApplication_OffScreenRender__SWIG_2(app, size);
    if (picture)
    {
        /* Row 240 of slice 0, with three bytes per pixel: 640 * 3 = 1920 bytes. The pointer leads
           into the raster's own data, so it is read before the raster is deleted. */
        const unsigned char* row = CSharp_Raster_GetScanLinePtr__SWIG_1(picture, height / 2, 0);
        /* Cannot overflow: 1920 bytes of at most 255 add up to no more than 489,600. */
        unsigned long sum = 0;
        for (int x = 0; x < width * 3; ++x)
            sum += row[x];
        printf("picture of %u bytes, mean of its middle row %.1f\n", CSharp_Raster_GetDataSize(picture),
               sum / (width * 3.0));
        CSharp_delete_Raster(picture);
    }
    CSharp_delete_ivec2(size);
    CSharp_delete_ScreenBufferSizes(sizes);
    /* The application goes before the window, because destroying the window also destroys the
       OpenGL context in which the engine's graphics objects live. glfwTerminate comes last, as no
       GLFW window call is valid after it. */
    CSharp_vxApplication_Free(app);
    CSharp_delete_vxApplication(app);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
