/*
 * Plays the part of the Oculus runtime: Install points a file-wide pointer at one fake and hands
 * the shim a table of plain functions, which answer from that fake's scripted fields and write
 * into its records. Swap chains and mirrors live in the fake's maps, keyed by handles that are the
 * addresses of the objects themselves. A frame runs from a commit, which marks the finished
 * texture, through SubmitFrame2, which stores the layer, to Compose, which draws the eyes into the
 * mirrors. Without loaded GL functions the bookkeeping still runs, with texture name 0 and no
 * drawing.
 */
#include "common/fakeoculus.h"

#include <cstring>

#include <epoxy/gl.h>

#include "sbframework/sbglloader.h"

namespace
{
// The table's functions carry no user pointer, so they reach the installed fake through this one.
// They dereference it unchecked: it has to be set before the table is installed and stay set until
// the table is removed.
TestUtil::FakeOculus* g_fake = nullptr;
// Only its address matters: it gives Create a non-null session handle. The functions here ignore
// the session they are passed.
char g_sessionTag;

ovrResult Initialize(const ovrInitParams* params)
{
    g_fake->lastParams = *params;
    return g_fake->initializeResult;
}
void Shutdown() {}
void GetLastErrorInfo(ovrErrorInfo* info)
{
    info->Result = g_fake->initializeResult;
    std::snprintf(info->ErrorString, sizeof(info->ErrorString), "%s", "scripted runtime error");
}
ovrResult ReportClientInfo(unsigned compiler, int product, int major, int minor, int patch, int build)
{
    // The cast is needed because an unsigned value in a braced list of int would be a narrowing
    // error.
    g_fake->clientInfo = {static_cast<int>(compiler), product, major, minor, patch, build};
    return ovrSuccess;
}
ovrResult Create(ovrSession* session, ovrGraphicsLuid*)
{
    // A scripted failure leaves the session pointer unwritten and is not counted in sessions.
    if (!OVR_SUCCESS(g_fake->createResult))
        return g_fake->createResult;
    ++g_fake->sessions;
    *session = reinterpret_cast<ovrSession>(&g_sessionTag);
    return ovrSuccess;
}
ovrHmdDesc GetHmdDesc(ovrSession)
{
    return g_fake->hmd;
}
ovrSizei GetFovTextureSize(ovrSession, int, ovrFovPort, float)
{
    return g_fake->fovTextureSize;
}
ovrEyeRenderDesc GetRenderDesc2(ovrSession, int eye, ovrFovPort fov)
{
    ovrEyeRenderDesc desc{};
    desc.Eye = eye;
    desc.Fov = fov;
    desc.HmdToEyePose.Orientation.w = 1.0f;
    // Eye 0 is the left one: the default eyeOffset of 0.03 gives it x = -0.03 and the other eye
    // 0.03. The w of 1 above, with zeros elsewhere, is the identity rotation.
    desc.HmdToEyePose.Position.x = eye == 0 ? -g_fake->eyeOffset : g_fake->eyeOffset;
    return desc;
}
unsigned int MakeTexture(int width, int height)
{
    // 0 is GL's name for no texture; glDeleteTextures ignores it, so what was made without GL can
    // still be deleted later.
    if (!SB::GLFunctionsLoaded())
        return 0;
    unsigned int texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}
ovrResult CreateTextureSwapChainGL(ovrSession, const ovrTextureSwapChainDesc* desc, ovrTextureSwapChain* chain)
{
    auto made = std::make_unique<TestUtil::FakeOculus::Chain>();
    made->desc = *desc;
    // Without GL this still adds chainLength entries, all 0, so length and index queries work.
    // chainLength has to be at least 1, because a commit takes a remainder by the number of
    // textures.
    for (int i = 0; i < g_fake->chainLength; ++i)
        made->textures.push_back(MakeTexture(desc->Width, desc->Height));
    *chain = reinterpret_cast<ovrTextureSwapChain>(made.get());
    // Moving the unique_ptr leaves the Chain where it is, so the handle taken from its address
    // stays valid until the chain is erased.
    g_fake->chains[*chain] = std::move(made);
    return ovrSuccess;
}
// Looks the handle up instead of casting it back, so a destroyed or null handle gives nullptr and
// not a dangling pointer.
TestUtil::FakeOculus::Chain* Find(ovrTextureSwapChain chain)
{
    const auto found = g_fake->chains.find(chain);
    return found == g_fake->chains.end() ? nullptr : found->second.get();
}
ovrResult GetTextureSwapChainLength(ovrSession, ovrTextureSwapChain chain, int* length)
{
    *length = static_cast<int>(Find(chain)->textures.size());
    return ovrSuccess;
}
ovrResult GetTextureSwapChainBufferGL(ovrSession, ovrTextureSwapChain chain, int index, unsigned int* texture)
{
    *texture = Find(chain)->textures.at(static_cast<size_t>(index));
    return ovrSuccess;
}
ovrResult GetTextureSwapChainCurrentIndex(ovrSession, ovrTextureSwapChain chain, int* index)
{
    *index = Find(chain)->current;
    return ovrSuccess;
}
ovrResult CommitTextureSwapChain(ovrSession, ovrTextureSwapChain chain)
{
    TestUtil::FakeOculus::Chain* c = Find(chain);
    // Taken before current advances, since Compose must read the texture just drawn and not the
    // next one. With three textures the first commit leaves lastCommitted 0 and current 1, the
    // third leaves 2 and 0.
    c->lastCommitted = c->current;
    c->current = (c->current + 1) % static_cast<int>(c->textures.size());
    ++c->commits;
    return ovrSuccess;
}
void DestroyTextureSwapChain(ovrSession, ovrTextureSwapChain chain)
{
    // The textures go before the erase, which frees the Chain holding their names. lastLayer may
    // still name this handle; Compose then finds no chain and skips the eye.
    if (TestUtil::FakeOculus::Chain* c = Find(chain); c && SB::GLFunctionsLoaded())
        glDeleteTextures(static_cast<GLsizei>(c->textures.size()), c->textures.data());
    g_fake->chains.erase(chain);
}
ovrResult CreateMirrorTextureWithOptionsGL(ovrSession, const ovrMirrorTextureDesc* desc, ovrMirrorTexture* mirror)
{
    // A size without area fails before anything is made or recorded; OVR_SUCCESS takes negative
    // results as failures.
    if (desc->Width <= 0 || desc->Height <= 0)
        return -1005;
    auto made = std::make_unique<TestUtil::FakeOculus::Mirror>();
    made->desc = *desc;
    made->texture = MakeTexture(desc->Width, desc->Height);
    g_fake->mirrorOptionsMade.push_back(desc->MirrorOptions);
    *mirror = reinterpret_cast<ovrMirrorTexture>(made.get());
    g_fake->mirrors[*mirror] = std::move(made);
    return ovrSuccess;
}
ovrResult GetMirrorTextureBufferGL(ovrSession, ovrMirrorTexture mirror, unsigned int* texture)
{
    *texture = g_fake->mirrors.at(mirror)->texture;
    return ovrSuccess;
}
void DestroyMirrorTexture(ovrSession, ovrMirrorTexture mirror)
{
    const auto found = g_fake->mirrors.find(mirror);
    if (found == g_fake->mirrors.end())
        return;
    if (SB::GLFunctionsLoaded())
        glDeleteTextures(1, &found->second->texture);
    g_fake->mirrors.erase(found);
}
double GetPredictedDisplayTime(ovrSession, long long)
{
    // Unlike GetTimeInSeconds, this leaves the clock where it is, so repeated predictions agree
    // until the time is read.
    return g_fake->clock + 0.011;
}
double GetTimeInSeconds()
{
    // Time moves only by being read, which keeps runs repeatable: with the default step the first
    // reading gives 0.001 and the second 0.002.
    g_fake->clock += g_fake->clockStep;
    return g_fake->clock;
}
ovrTrackingState GetTrackingState(ovrSession, double, ovrBool)
{
    return g_fake->tracking;
}
// A controller type the test never set gets a zeroed state: operator[] inserts one, and the call
// still succeeds.
ovrResult GetInputState(ovrSession, int type, ovrInputState* state)
{
    *state = g_fake->inputs[type];
    return ovrSuccess;
}
ovrResult SetControllerVibration(ovrSession, int type, float frequency, float amplitude)
{
    g_fake->vibrations.push_back({type, frequency, amplitude});
    return ovrSuccess;
}
ovrResult SubmitFrame2(ovrSession, long long, const ovrViewScaleDesc* viewScale, ovrLayerHeader const* const* layers,
                       unsigned count)
{
    ++g_fake->submits;
    g_fake->lastViewScale = *viewScale;
    // Only the first layer is looked at, and only when it is an eye layer; otherwise lastLayer
    // keeps its earlier value and Compose draws from that. The copy has to come before Compose,
    // which reads it.
    if (count >= 1 && layers[0]->Type == ovrLayerType_EyeFov)
        g_fake->lastLayer = *reinterpret_cast<const ovrLayerEyeFov*>(layers[0]);
    g_fake->Compose();
    return ovrSuccess;
}
ovrResult GetSessionStatus(ovrSession, ovrSessionStatus* status)
{
    *status = ovrSessionStatus{};
    status->HmdMounted = g_fake->mounted;
    return ovrSuccess;
}

// Filled by position, so the order must be that of ovrRuntimeTable's members.
// GetTextureSwapChainLength and GetTextureSwapChainCurrentIndex have the same signature: swapping
// them would still compile.
const ovrRuntimeTable kTable{Initialize,
                             Shutdown,
                             GetLastErrorInfo,
                             ReportClientInfo,
                             Create,
                             GetHmdDesc,
                             GetFovTextureSize,
                             GetRenderDesc2,
                             CreateTextureSwapChainGL,
                             GetTextureSwapChainLength,
                             GetTextureSwapChainBufferGL,
                             GetTextureSwapChainCurrentIndex,
                             CommitTextureSwapChain,
                             DestroyTextureSwapChain,
                             CreateMirrorTextureWithOptionsGL,
                             GetMirrorTextureBufferGL,
                             DestroyMirrorTexture,
                             GetPredictedDisplayTime,
                             GetTimeInSeconds,
                             GetTrackingState,
                             GetInputState,
                             SetControllerVibration,
                             SubmitFrame2,
                             GetSessionStatus};
} // namespace

TestUtil::FakeOculus::FakeOculus()
{
    hmd.Type = 14;
    std::snprintf(hmd.ProductName, sizeof(hmd.ProductName), "%s", "Scripted Headset");
    std::snprintf(hmd.Manufacturer, sizeof(hmd.Manufacturer), "%s", "Test Works");
    // The four tangents differ, so a test can tell swapped sides apart; both eyes get the same
    // ones.
    for (ovrFovPort& fov : hmd.DefaultEyeFov)
        fov = ovrFovPort{1.1f, 0.9f, 1.25f, 1.0f};
    hmd.DisplayRefreshRate = 90.0f;
}

TestUtil::FakeOculus::~FakeOculus()
{
    // A fake that was never installed, or that a later Install replaced, must leave the current
    // runtime alone.
    if (g_fake != this)
        return;
    // The runtime is shut down and removed while g_fake still points here, because the table's
    // functions need it. If GL is loaded, the context that owns the textures has to be current for
    // the deletions below.
    ovr_Shutdown();
    ovrShim_InstallRuntime(nullptr);
    for (auto& [handle, chain] : chains)
        if (SB::GLFunctionsLoaded())
            glDeleteTextures(static_cast<GLsizei>(chain->textures.size()), chain->textures.data());
    for (auto& [handle, mirror] : mirrors)
        if (SB::GLFunctionsLoaded())
            glDeleteTextures(1, &mirror->texture);
    g_fake = nullptr;
}

void TestUtil::FakeOculus::Install()
{
    g_fake = this;
    ovrShim_InstallRuntime(&kTable);
}

void TestUtil::FakeOculus::Compose()
{
    if (!SB::GLFunctionsLoaded())
        return;
    GLuint framebuffers[2] = {0, 0};
    glGenFramebuffers(2, framebuffers);
    for (auto& [handle, mirror] : mirrors)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mirror->texture, 0);
        const int w = mirror->desc.Width, h = mirror->desc.Height;
        // With any option but the default, eye 0 alone fills the full width.
        const bool both = mirror->desc.MirrorOptions == ovrMirrorOption_Default;
        for (int eye = 0; eye < (both ? 2 : 1); ++eye)
        {
            Chain* chain = Find(lastLayer.ColorTexture[eye]);
            // An eye without a chain, or whose chain has no commit yet (lastCommitted is -1),
            // leaves its part of the mirror as it was.
            if (!chain || chain->lastCommitted < 0)
                continue;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   chain->textures[static_cast<size_t>(chain->lastCommitted)], 0);
            // Multiplying before halving leaves no gap at odd widths: w = 101 gives 0 to 50 for
            // eye 0 and 50 to 101 for eye 1. In the blit the destination's y runs from h to 0,
            // which turns the picture over.
            const int x0 = both ? eye * w / 2 : 0, x1 = both ? (eye + 1) * w / 2 : w;
            // Top row first, as a runtime's mirror is.
            glBlitFramebuffer(0, 0, chain->desc.Width, chain->desc.Height, x0, h, x1, 0, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        }
    }
    // Both framebuffer bindings end at 0, whatever was bound before the submit.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, framebuffers);
}
