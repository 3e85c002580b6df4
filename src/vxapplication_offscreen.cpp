// Off-screen pictures of the application: OffScreenRender draws the scene as the camera sees it
// into the off-screen target and reads it back as a raster, OffScreenRenderStereoVR assembles a
// stereo 360-degree panorama from twelve such pictures, GrabScreen reads the bound texture, and
// GenerateCubeMap writes the room as six cube-face TGA files.
#include "vxapplication.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "equirectangularmapper.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{
// Handed to SB::ReportLocation together with __LINE__ on each logged failure below.
constexpr const char* kSource = "vxapplication";
constexpr float kPixelsPerRadianPerPixel = 0.9549297f;
constexpr int kCubeFace = 512;
constexpr double kPi = 3.14159265358979323846;
// Half the distance between the eyes of the stereo panorama, in world units.
constexpr float kEyeOffset = 0.016f;

// The octree drivers of the bound and the attached voxel project (either may be null).
void ForEachOctree(Core* core, void (*apply)(OctreeDriver&, bool), bool value)
{
    // Only a bound project that converts to a voxel project with an octree is reached, and the
    // attached project is looked up on its own, so one can be missing without the other being
    // skipped. The core must not be null. The callback is a plain function pointer, so a lambda
    // passed here cannot capture anything; what it needs has to travel through the flag.
    BaseProject* bound = core->GetProject();
    VoxelProject* pv = bound ? bound->ToVoxelProject() : nullptr;
    if (pv && pv->GetOctree())
        apply(*pv->GetOctree(), value);
    if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetOctree())
        apply(*attached->GetOctree(), value);
}

// Writes one cube face as an uncompressed 24-bit TGA (pixels in the buffer's order, blue, green,
// red). The file is written beside its name and renamed over it, so a failed write leaves no
// partial picture; false (logged) when any step fails.
bool WriteTGA(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    uint8_t header[18] = {};
    // Type 2 is uncompressed true colour. The sizes are little-endian 16-bit values: a width of
    // 512 is stored as 0, 2. The descriptor byte header[17] stays 0, which in TGA puts the first
    // row at the bottom, the order in which GL returns rows.
    header[2] = 2;
    header[12] = uint8_t(width & 0xFF);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height & 0xFF);
    header[15] = uint8_t(height >> 8);
    header[16] = 24;
    std::vector<uint8_t> bgr(rgb.size());
    // The bound i + 2 < size keeps an incomplete last triple from being read past the end.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
    {
        Print(PRINT_ERROR, "GenerateCubeMap: cannot create %s: %s", temporary.c_str(), std::strerror(errno));
        SB::ReportLocation(kSource, __LINE__);
        return false;
    }
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    ok = ok && std::fwrite(bgr.data(), 1, bgr.size(), file) == bgr.size();
    // The call stands before the test of ok, here and for fclose, so the file is flushed and
    // closed even after a short write. Flushing also brings out errors of buffered data, such as a
    // full disk, before the rename can replace an earlier picture.
    ok = std::fflush(file) == 0 && ok;
    const int error = errno;
    ok = std::fclose(file) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
    {
        Print(PRINT_ERROR, "GenerateCubeMap: writing %s failed: %s", path.c_str(),
              std::strerror(error ? error : errno));
        SB::ReportLocation(kSource, __LINE__);
        std::remove(temporary.c_str());
    }
    return ok;
}
} // namespace

// The picture goes through up to three stages: a draw into the single-sample or the multisample
// target, a resolve in the second case, and GrabScreen on the resulting colour texture. The two
// early returns stand before any state is changed, so they have nothing to restore.
Raster vxApplication::OffScreenRender(glm::ivec2 size, bool alpha, float fieldOfView)
{
    if (!m_core || !m_offScreenTarget || !SB::GLFunctionsLoaded())
    {
        Print(PRINT_ERROR, "OffScreenRender: no scene to draw (the application has no GL scene)");
        SB::ReportLocation(kSource, __LINE__);
        return Raster();
    }
    if (size.x <= 0 || size.y <= 0)
    {
        Print(PRINT_ERROR, "OffScreenRender: the picture size %d x %d has no pixels", size.x, size.y);
        SB::ReportLocation(kSource, __LINE__);
        return Raster();
    }
    Core* core = m_core.get();
    SB::Camera* camera = core->GetCamera();
    // Foveated drawing follows the headset wearer's gaze, not this picture's: off for the pass.
    VoxelProject* boundVoxels = BaseProject::ToVoxelProject(core->GetProject());
    VoxelProject* attachedVoxels = core->GetAttachedProject();
    // The former states are kept so that only projects that had foveated drawing on get it back;
    // one that had it off stays off.
    const bool boundFoveated = boundVoxels && boundVoxels->GetIsFoveatedEnabled();
    const bool attachedFoveated = attachedVoxels && attachedVoxels->GetIsFoveatedEnabled();
    if (boundFoveated)
        boundVoxels->SetFoveated(false);
    if (attachedFoveated)
        attachedVoxels->SetFoveated(false);
    const DroneCamera* droneCamera = core->GetDroneCamera();
    const bool drone = droneCamera && droneCamera->GetIsDroneEnabled();
    const bool hasProject = core->GetProject() != nullptr;
    // Head clipping is off for the drone's pass and is switched on again after the blit below
    // under the same condition. An early return added between the two would leave it off.
    if (drone && hasProject)
        ForEachOctree(
            core, [](OctreeDriver& octree, bool use) { octree.SetUseHeadClipping(use); }, false);
    const bool msaa = ConfigManager::GetBoolVariable("useMSAA");

    // This target is sized even when the scene is drawn multisampled, since the resolve writes
    // into it and GrabScreen reads from it.
    m_offScreenTarget->Resize(size.x, size.y);
    m_offScreenTarget->Bind();
    // The drone's picture never uses the multisample target, whatever the setting says.
    const bool multisampled = !drone && msaa;
    if (multisampled)
    {
        m_offScreenTarget->Unbind();
        // The multisample target is created at its first use and only resized later, so a run
        // without multisampling never allocates it.
        if (!m_offScreenMultisampleTarget)
        {
            m_offScreenMultisampleTarget = std::make_unique<SB::FBO>();
            m_offScreenMultisampleTarget->InitMultisample(size.x, size.y, true, false, true, true);
        }
        else
        {
            m_offScreenMultisampleTarget->ResizeMultisample(size.x, size.y);
        }
        m_offScreenMultisampleTarget->Bind();
    }
    if (camera)
    {
        camera->SetPerspective(fieldOfView, float(size.x) / float(size.y));
        // The scale follows the picture's height alone: 1000 rows give about 955 pixels per
        // radian.
        camera->SetPixelsPerRadian(float(size.y) * kPixelsPerRadianPerPixel);
    }
    SetVRViewportSize(SB::ScreenBufferSizes{size.x, size.y, size.x, size.y});
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // A drone pass counts as capturing even when the key frame manager is not recording.
    const bool capturing = (keyFrames && keyFrames->GetIsCapturing()) || drone;

    // Gives the GL name of the target's depth texture, or 0 when it has none. It has to be asked
    // of the target that is being drawn into, which differs between the branches below.
    const auto depthOf = [](const SB::FBO& target)
    {
        const auto depth = target.GetDepthTexture();
        return depth ? int(depth->m_id) : 0;
    };
    if (drone)
    {
        NonGUIDraw(depthOf(*m_offScreenTarget), false, true, true, capturing, fieldOfView);
        // The drone's picture is shown in the window as well.
        const GLboolean sRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        // With GL_FRAMEBUFFER_SRGB enabled a blit may convert colours between linear and sRGB;
        // switched off, the stored values are copied as they are. The former state comes back
        // after the copy.
        glDisable(GL_FRAMEBUFFER_SRGB);
        m_offScreenTarget->BindRead();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The copy is cut, not scaled: a 1920 x 1080 picture in a 1280 x 720 framebuffer shows its
        // lower left 1280 x 720 pixels, and a smaller picture leaves the rest of the window
        // untouched.
        const int width = std::min(size.x, m_screenViewportSizes.m_framebufferWidth);
        const int height = std::min(size.y, m_screenViewportSizes.m_framebufferHeight);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (sRGB)
            glEnable(GL_FRAMEBUFFER_SRGB);
        if (hasProject)
            ForEachOctree(
                core, [](OctreeDriver& octree, bool use) { octree.SetUseHeadClipping(use); }, true);
    }
    else if (multisampled)
    {
        NonGUIDraw(depthOf(*m_offScreenMultisampleTarget), true, true, true, capturing, fieldOfView);
        // Resolves the samples: the whole picture, whatever the window's size.
        m_offScreenMultisampleTarget->BindRead();
        m_offScreenTarget->BindDraw();
        // GL resolves samples only between rectangles of equal size, hence the same numbers twice.
        // The resolve is needed because a multisample texture cannot be read back directly.
        glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, size.x, size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
    {
        NonGUIDraw(depthOf(*m_offScreenTarget), false, true, true, capturing, fieldOfView);
    }
    m_offScreenTarget->Unbind();
    // GrabScreen takes whatever 2-D texture is bound to the active unit, so the unit is selected
    // and the colour texture bound right before the call.
    glActiveTexture(GL_TEXTURE0);
    m_offScreenTarget->BindColorTexture(0);
    if (attachedFoveated)
        attachedVoxels->SetFoveated(true);
    Raster picture = GrabScreen(size, alpha);
    if (boundFoveated)
        boundVoxels->SetFoveated(true);
    return picture;
}

// Works on the GL binding rather than on a parameter: the caller binds the texture to the active
// unit first. An invalid raster is returned on failure.
Raster vxApplication::GrabScreen(glm::ivec2 size, bool alpha)
{
    if (!SB::GLFunctionsLoaded() || size.x <= 0 || size.y <= 0)
    {
        Print(PRINT_ERROR, "GrabScreen: nothing to read into a picture of %d x %d", size.x, size.y);
        SB::ReportLocation(kSource, __LINE__);
        return Raster();
    }
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    if (texture == 0)
    {
        Print(PRINT_ERROR, "GrabScreen: no texture is bound");
        SB::ReportLocation(kSource, __LINE__);
        return Raster();
    }
    Raster raster =
        Raster::ConstructEmpty(alpha ? Raster::RGBA8 : Raster::RGB8, glm::ivec3(size.x, size.y, 1));
    if (!raster.Valid())
        return Raster();
    // Only the requested box is read, and no more than the texture holds: a texture larger than
    // the picture is cut, a smaller one leaves the rest of the picture black.
    GLint textureWidth = 0, textureHeight = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    const int width = std::min(size.x, int(textureWidth));
    const int height = std::min(size.y, int(textureHeight));
    if (width < size.x || height < size.y)
        Print(PRINT_WARNING, "GrabScreen: the bound texture (%d x %d) is smaller than the picture (%d x %d)",
              int(textureWidth), int(textureHeight), size.x, size.y);
    if (width > 0 && height > 0)
    {
        // Pack settings are global GL state, so the caller's values are saved here and put back
        // after the read.
        GLint packAlignment = 4, packRowLength = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // The row length is the picture's width, not the width read, so each row starts at the
        // raster's own stride even when the texture is narrower. A picture 101 pixels wide in RGB
        // has 303 bytes a row, padded to 304 by the alignment of 4; the raster's scan lines must
        // be laid out the same way.
        glPixelStorei(GL_PACK_ROW_LENGTH, size.x);
        // The buffer size passed along makes GL report an error instead of writing past the
        // raster.
        glGetTextureSubImage(GLuint(texture), 0, 0, 0, 0, width, height, 1, alpha ? GL_RGBA : GL_RGB,
                             GL_UNSIGNED_BYTE, GLsizei(raster.GetDataSize()), raster.GetData());
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    }
    return raster;
}

// Only size.x counts; the height follows from it. A width of 4096 gives faces of 1024 pixels, two
// eye pictures of 4096 x 2048 and a result of 4096 x 4096. In the phone mode the faces are 2048
// pixels and the result has the same size, but each eye covers half a turn. The width is rounded
// down to a multiple of the face size.
Raster vxApplication::OffScreenRenderStereoVR(glm::ivec2 size, bool)
{
    if (!m_core || !m_core->GetCamera())
        return Raster();
    Core* core = m_core.get();
    SB::Camera* camera = core->GetCamera();
    const bool phone = ConfigManager::GetStringVariable("videoCaptureMode") == "Stereo for Phone";
    const int faceSize = std::max(0, size.x / (phone ? 2 : 4));
    EquirectangularMapper mapper(faceSize, phone);
    if (faceSize == 0)
        return Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(0, 0, 1));
    // The table depends only on the face size and the mode, so one build serves both eyes. It must
    // exist before the first At().
    mapper.BuildTable();
    const unsigned rows = phone ? mapper.outputHeight / 2 : mapper.outputHeight;
    Raster eyes[2];
    for (Raster& eye : eyes)
        eye = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(int(mapper.outputWidth), int(rows), 1));

    glm::vec3 pos = camera->GetPosition();
    glm::vec3 dir = camera->GetDirection();
    const float angle = core->GetVRWorldTransform() ? core->GetVRWorldTransform()->GetRotationAngle() : 0.0f;
    // The views straight up and down lean by this tiny amount, because a look direction exactly
    // parallel to the vertical would leave the picture's rotation undefined. With an angle of 0
    // the lean is towards +y.
    glm::vec3 tilt(-std::sin(angle) * 1e-5f, std::cos(angle) * 1e-5f, 1.0f);
    // A narration's panorama is taken where the narrator stood (or, in the third person, where
    // the recorded viewer stood), looking the way they looked.
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    const StateSync::WorldState* shared = core->GetWorldState();
    if (keyFrames && keyFrames->GetIsCapturing() && narration &&
        narration->GetState() == NarrationPlayer::STATE_PLAYING && shared)
    {
        if (narration->GetIsThirdPerson())
        {
            pos = shared->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerPosition);
            dir = shared->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerLookDirection);
        }
        else
        {
            // Column 3 of the head matrix is its position and column 2 its z axis; the viewer
            // looks along the negative z axis.
            const glm::mat4 head = shared->GetHeadTransform(0);
            pos = glm::vec3(head[3]);
            dir = -glm::vec3(head[2]);
        }
        // The lean has to follow the narrator's or viewer's heading now, so that the top and
        // bottom faces join the side faces.
        const float heading = std::atan2(dir.y, dir.x);
        tilt = glm::vec3(std::cos(heading) * 1e-5f, std::sin(heading) * 1e-5f, 1.0f);
    }
    glm::vec2 forward(dir.x, dir.y);
    // Looking exactly up or down leaves no horizontal part, and normalizing a zero vector would
    // give NaN; +y stands in for it.
    forward = glm::length(forward) > 0.0f ? glm::normalize(forward) : glm::vec2(0.0f, 1.0f);
    // A quarter turn clockwise seen from above: forward (0, 1) gives right (1, 0).
    const glm::vec2 right = glm::normalize(glm::vec2(forward.y, -forward.x));

    // The first pass is the right eye and the second the left. The offset is horizontal, and one
    // eye position serves all six views.
    for (int e = 0; e < 2; ++e)
    {
        const float offset = e == 0 ? kEyeOffset : -kEyeOffset;
        const glm::vec3 eyePos(pos.x + right.x * offset, pos.y + right.y * offset, pos.z);
        camera->SetPosition(eyePos);
        // The octrees hold an eye position of their own, so they are told about the move along
        // with the camera.
        if (BaseProject* bound = core->GetProject();
            bound && bound->ToVoxelProject() && bound->ToVoxelProject()->GetOctree())
            bound->ToVoxelProject()->GetOctree()->SetEyePosition(eyePos);
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetOctree())
            attached->GetOctree()->SetEyePosition(eyePos);

        // The face numbers must agree with those MapPixel assigns: 1 left, 2 ahead, 3 right, 4
        // behind, 5 up, 0 down. Ahead lands in the middle column of the panorama.
        const struct
        {
            glm::vec3 offset;
            int face;
        } views[] = {{glm::vec3(-right, 0.0f), 1},         {glm::vec3(right, 0.0f), 3},
                     {glm::vec3(forward, 0.0f), 2},        {glm::vec3(-forward, 0.0f), 4},
                     {glm::vec3(tilt.x, tilt.y, 1.0f), 5}, {glm::vec3(tilt.x, tilt.y, -1.0f), 0}};
        Raster faces[6];
        for (const auto& view : views)
        {
            camera->LookAt(eyePos + view.offset);
            // Six square views of 90 degrees cover the whole sphere without gaps. Pictures without
            // alpha have 3 bytes per pixel, which the copy below relies on.
            faces[view.face] = OffScreenRender(glm::ivec2(faceSize), false, 90.0f);
        }
        for (unsigned c = 0; c < mapper.outputWidth; ++c)
            for (unsigned r = 0; r < rows; ++r)
            {
                // The phone picture has half as many rows as the table, so it takes every second
                // one: row 100 reads table row 200.
                const EquirectangularMapper::Entry& entry = mapper.At(c, phone ? 2 * r : r);
                const Raster& face = faces[std::clamp(entry.face, 0, 5)];
                // A face that could not be drawn leaves its part of the panorama as ConstructEmpty
                // made it.
                if (!face.Valid())
                    continue;
                const uint8_t* source =
                    face.GetScanLinePtr(mapper.PixelV(entry), 0) + 3 * mapper.PixelU(entry);
                uint8_t* target = eyes[e].GetScanLinePtr(int(r), 0) + 3 * c;
                std::memcpy(target, source, 3);
            }
    }
    // The camera ends at this fixed pose, not at the one it had on entry.
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetPosition(glm::vec3(0.0f, 1.0f, 2.0f));

    const int m = phone ? 2 : 4;
    Raster result = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(faceSize * m, faceSize * m, 1));
    // The second eye starts right below the rows of the first: at row 2048 for faces of 1024
    // pixels, or for phone faces of 2048.
    const int secondRow = phone ? faceSize : 2 * faceSize;
    for (int e = 0; e < 2; ++e)
        for (unsigned r = 0; r < rows && int(r) + (e ? secondRow : 0) < faceSize * m; ++r)
            std::memcpy(result.GetScanLinePtr(int(r) + (e ? secondRow : 0), 0),
                        eyes[e].GetScanLinePtr(int(r), 0),
                        std::min<size_t>(eyes[e].GetScanLineSize(), result.GetScanLineSize()));
    return result;
}

bool vxApplication::GenerateCubeMap()
{
    if (!m_core || !SB::GLFunctionsLoaded())
    {
        Print(PRINT_ERROR, "GenerateCubeMap: the application has no GL scene");
        SB::ReportLocation(kSource, __LINE__);
        return false;
    }
    SB::Camera* camera = m_core->GetCamera();
    SB::FBO target;
    if (target.Init(kCubeFace, kCubeFace, false, false, false, true) != 0)
        return false;
    glViewport(0, 0, kCubeFace, kCubeFace);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);

    // Without a room the six files are still written, holding just the clear colour.
    SB::SceneNode* node = m_roomAvailable ? m_core->GetRoom()->GetNode() : nullptr;
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    std::vector<uint8_t> buffer(size_t(kCubeFace) * kCubeFace * 3);
    // Each up vector is perpendicular to its view direction, which the view matrix needs. The
    // names are relative, so the files land in the current directory.
    const struct
    {
        const char* file;
        glm::vec3 direction;
        glm::vec3 up;
    } faces[] = {{"xp.tga", {1, 0, 0}, {0, 1, 0}},   {"xn.tga", {-1, 0, 0}, {0, 1, 0}},
                 {"yp.tga", {0, -1, 0}, {0, 0, -1}}, {"yn.tga", {0, 1, 0}, {0, 0, 1}},
                 {"zp.tga", {0, 0, 1}, {0, 1, 0}},   {"zn.tga", {0, 0, -1}, {0, 1, 0}}};
    bool ok = true;
    for (const auto& face : faces)
    {
        camera->SetUp(face.up);
        camera->SetPerspective(90.0f, 1.0f);
        camera->SetDirection(face.direction);
        camera->UpdateProjectionMatrix();
        target.Bind();
        // Each face starts from the clear colour, so that what the room does not cover is
        // defined.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (m_renderQueue)
        {
            // The queue is emptied for every face; otherwise the room would be added once more
            // each time. Only the room is drawn, no projects.
            m_renderQueue->Clear();
            if (node)
            {
                m_renderQueue->AddNode(*node);
                m_renderQueue->Draw(*camera);
            }
        }
        target.Unbind();
        glActiveTexture(GL_TEXTURE0);
        target.BindColorTexture(0);
        GLint packAlignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
        // Alignment 1 packs the rows tightly, as the buffer and WriteTGA expect. Rows of 512
        // pixels take 1536 bytes and need no padding anyway, but 510 pixels would take 1530 and be
        // padded to 1532.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, buffer.data());
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        // The texture is released so that it is not bound for reading while the next face is drawn
        // into it.
        glBindTexture(GL_TEXTURE_2D, 0);
        // The write stands before ok, so one failed face does not stop the others from being
        // written.
        ok = WriteTGA(face.file, buffer, kCubeFace, kCubeFace) && ok;
    }
    return ok;
}

// ---- EquirectangularMapper --------------------------------------------------------------------

EquirectangularMapper::EquirectangularMapper(int faceSize, bool phone)
{
    if (faceSize <= 0)
        return;
    faceWidth = faceSize;
    faceHeight = faceSize;
    halfFace = faceSize / 2.0;
    verticalRange = kPi;
    horizontalRange = phone ? kPi : 2.0 * kPi;
    outputHeight = unsigned(2 * faceSize);
    outputWidth = unsigned((phone ? 2 : 4) * faceSize);
    // A twentieth of the angle between two columns: for faces of 512 pixels a column spans about
    // 0.00307 radians and this is about 0.00015. It is enough to absorb rounding at the face
    // borders without moving a column to the wrong face.
    epsilon = (kPi / 40.0) / faceSize;
    longitudeScale = horizontalRange / (2.0 * kPi);
    latitudeScale = 1.0;
}

// Turns an output pixel into a direction, picks the cube face it hits and finds the spot on that
// face. The results stay in the members, so they must be taken before the next call. With faces of
// 512 pixels and the full turn, column 1024, row 512 has longitude and latitude 0 and gives face 2
// at u = v = 256.
void EquirectangularMapper::MapPixel(unsigned column, unsigned row)
{
    const double xs = (column * 2.0 / outputWidth - 1.0) * longitudeScale;
    const double ys = (row * 2.0 / outputHeight - 1.0) * latitudeScale;
    longitude = xs * kPi;
    latitude = ys * kPi / 2.0;
    // In the mapper's own axes x points ahead, y up and z to the right.
    x = std::cos(latitude) * std::cos(longitude);
    y = std::sin(latitude);
    z = std::sin(longitude) * std::cos(latitude);
    const double e = epsilon;
    // Shifting both limits by e makes each quarter include its lower border and exclude its upper
    // one. With 2048 columns, face 2 gets columns 768 to 1279, exactly 512.
    if (longitude > -kPi / 4 - e && longitude <= kPi / 4 - e)
    {
        face = 2;
        faceAngle = longitude;
    }
    else if (longitude > -3 * kPi / 4 - e && longitude <= -kPi / 4 - e)
    {
        face = 1;
        faceAngle = longitude + kPi / 2;
    }
    else if (longitude > kPi / 4 - e && longitude <= 3 * kPi / 4 - e)
    {
        face = 3;
        faceAngle = longitude - kPi / 2;
    }
    else
    {
        face = 4;
        // The rear face straddles the seam at 180 degrees, so the angle from its centre is
        // wrapped: 170 degrees becomes -10 and -170 becomes 10.
        faceAngle = longitude > 0 ? longitude - kPi : longitude + kPi;
    }
    // The latitude at which the side face ends, the arc tangent of cos(faceAngle): 45 degrees at
    // the middle of the face but only about 35.3 at its corners. Beyond it the pixel belongs to
    // the top or bottom face.
    faceEdgeLatitude = std::atan2(1.0, 1.0 / std::cos(faceAngle));
    if (faceEdgeLatitude < latitude)
        face = 5;
    else if (latitude < -faceEdgeLatitude)
        face = 0;

    const double h = halfFace;
    double p = 0, q = 0, phi = 0;
    // Dividing by the axis the face looks along projects the direction onto a plane at distance h
    // from the centre. That component cannot be near 0 on the chosen face, so p and q stay within
    // about -h to h.
    switch (face)
    {
    case 0:
        p = (h / y) * z;
        q = (h / y) * x;
        phi = kPi;
        break;
    case 1:
        p = (h / z) * x;
        q = (h / z) * y;
        phi = kPi;
        break;
    case 2:
        p = (h / x) * z;
        q = (h / x) * y;
        phi = 0;
        break;
    case 3:
        p = (h / z) * y;
        q = (h / z) * x;
        phi = kPi / 2;
        break;
    case 4:
        p = (h / x) * y;
        q = (h / x) * z;
        phi = -kPi / 2;
        break;
    default:
        p = (h / y) * x;
        q = (h / y) * z;
        phi = -kPi / 2;
        break;
    }
    // Turns p and q by phi about the face's centre, so that u and v run along the columns and rows
    // of the picture the camera drew. At longitude 60 degrees and latitude 0 on a 512-pixel face
    // 3, u is about 108: left of the middle, towards the front.
    const double c = std::cos(phi), s = std::sin(phi);
    u = h + (p * c - q * s);
    v = h + (p * s + q * c);
}

void EquirectangularMapper::BuildTable()
{
    table.clear();
    table.resize(size_t(outputHeight) * outputWidth);
    for (unsigned column = 0; column < outputWidth; ++column)
        for (unsigned row = 0; row < outputHeight; ++row)
        {
            MapPixel(column, row);
            // The table is stored column by column, and At() has to index it in the same order.
            // The cast to size_t keeps the product from overflowing 32 bits.
            table[size_t(column) * outputHeight + row] = Entry{face, u, v};
        }
}

int EquirectangularMapper::PixelU(const Entry& entry) const
{
    const double value = std::isfinite(entry.u) ? entry.u : 0.0;
    // The first clamp comes before the conversion because casting a double outside the range of
    // int is undefined. The second brings border values onto the face: 512.0 on a 512-pixel face
    // becomes 511. The inner max keeps the limits in order when the face size is 0.
    return std::clamp(int(std::clamp(value, -1.0, double(faceWidth))), 0, std::max(0, faceWidth - 1));
}

int EquirectangularMapper::PixelV(const Entry& entry) const
{
    // Same handling as in PixelU: a value that is not finite falls back to row 0.
    const double value = std::isfinite(entry.v) ? entry.v : 0.0;
    return std::clamp(int(std::clamp(value, -1.0, double(faceHeight))), 0, std::max(0, faceHeight - 1));
}
