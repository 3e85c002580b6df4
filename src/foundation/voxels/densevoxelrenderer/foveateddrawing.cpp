// The drawing side of DenseVoxelRenderer: grids, off-screen targets, the depth conversion, the
// per-block uniforms, the blit, blend modes and cut planes (see densevoxelrenderer.h).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <glm/gtc/type_ptr.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/uniforms.h"
#include "logging.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
const char* const kSource = "foundation/voxels/densevoxelrenderer/densevoxelrenderer";

// These numbers tie two places together: the unit a texture is bound to and the value its sampler
// uniform receives must agree. DrawBlock also names units 0, 1 and 5 as plain numbers, so a new
// unit has to avoid those too.
constexpr int kNoiseUnit = 2;
constexpr int kColorUnit = 3;
constexpr int kDepthUnit = 4;
constexpr int kMaskUnit = 6;
// A grid step is 2 / (side - 1), so a side of 1 would divide by zero, and a grid needs two
// vertices each way to form a cell.
constexpr int kMinGridSide = 2;
// 256 x 256 vertices is the most 16-bit indices can number.
constexpr int kMaxGridSide = 256;
// Marks a shader without a usable program. It is checked apart from 0, which OpenGL itself takes
// as "no program".
constexpr GLuint kNoProgram = 0xFFFFFFFFu;

// The id is tested before OpenGL is asked about it. If the query itself fails it leaves its output
// untouched, so the initial GL_FALSE makes that case count as not linked.
bool ProgramLinked(const SB::Shader* shader)
{
    if (!shader || shader->GetProgramID() == kNoProgram)
        return false;
    GLint linked = GL_FALSE;
    glGetProgramiv(shader->GetProgramID(), GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

// The first three columns of an affine matrix are the transformed axes, so their lengths are the
// scale along each one. Scales of 1, 2 and 3 give 2; a uniform scale comes back unchanged.
float MeanAxisLength(const glm::mat4& m)
{
    return (glm::length(glm::vec3(m[0])) + glm::length(glm::vec3(m[1])) + glm::length(glm::vec3(m[2]))) / 3.0f;
}

} // namespace

// ---- grids --------------------------------------------------------------------------------------

std::vector<DenseVoxelRenderer::GridVertex> DenseVoxelRenderer::BuildGrid(int columns, int rows, float k)
{
    // Each vertex carries two places: the undistorted one (u, v), evenly spaced over [-1, 1], and
    // the one where it is drawn (x, y). Vertices are stored row by row, which BuildGridIndices
    // relies on.
    std::vector<GridVertex> vertices;
    if (columns < kMinGridSide || rows < kMinGridSide)
        return vertices;
    vertices.reserve(size_t(columns) * size_t(rows));
    const float stepX = 2.0f / float(columns - 1), stepY = 2.0f / float(rows - 1);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
        {
            const float u = float(2 * j) / float(columns - 1) - 1.0f;
            const float v = float(2 * i) / float(rows - 1) - 1.0f;
            const float r = std::sqrt(u * u + v * v);
            // The factor is k at the centre (r = 0) and 1 on the unit circle (r = 1). With k = 2
            // and (u, v) = (0.5, 0), r is 0.5, f is 1 / (0.25 + 0.5) = 1.333 and x becomes 0.667:
            // the middle is magnified. With k = 1 the factor is 1 everywhere and the grid stays
            // regular. k must not be 0.
            const float f = 1.0f / ((1.0f - r) / k + r);
            float x = u * f, y = v * f;
            // The edge vertices go one cell further out, so the distorted grid still covers
            // the whole target; undistorted, they lie exactly on the border.
            if (j == 0)
                x = k != 1.0f ? x - stepX : -1.0f;
            if (j == columns - 1)
                x = k != 1.0f ? x + stepX : 1.0f;
            if (i == 0)
                y = k != 1.0f ? y - stepY : -1.0f;
            if (i == rows - 1)
                y = k != 1.0f ? y + stepY : 1.0f;
            vertices.push_back(GridVertex{glm::vec2(x, y), glm::vec2(u, v)});
        }
    return vertices;
}

std::vector<uint16_t> DenseVoxelRenderer::BuildGridIndices(int columns, int rows)
{
    std::vector<uint16_t> indices;
    // The product is taken in 64 bits and compared with the number of values a uint16_t has: 256 x
    // 256 vertices still pass, since their highest index is 65535. An empty result leaves
    // m_gridIndexCount at 0, and DrawGrid then draws nothing.
    if (columns < kMinGridSide || rows < kMinGridSide || int64_t(columns) * rows > 65536)
        return indices;
    indices.reserve(size_t(rows - 1) * size_t(columns - 1) * 6);
    for (int i = 0; i < rows - 1; ++i)
        for (int j = 1; j < columns; ++j)
        {
            // t is the first corner of a cell, and t + columns is the same corner one row on. With
            // 3 columns and 2 rows the first cell gives 0, 1, 3 and 1, 4, 3, the second 1, 2, 4
            // and 2, 5, 4: two triangles per cell that share a diagonal.
            const int t = i * columns + (j - 1);
            for (int index : {t, t + 1, t + columns, t + 1, t + 1 + columns, t + columns})
                indices.push_back(uint16_t(index));
        }
    return indices;
}

void DenseVoxelRenderer::UploadGrid(GLuint buffer, const std::vector<GridVertex>& vertices)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(GridVertex)), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void DenseVoxelRenderer::InitDrawing()
{
    // The sides are settled before any grid is built and written back to the members, because
    // SetFoveated rebuilds the distorted grid from the members and must get the same vertex count
    // as the index buffer made here.
    const int columns = std::clamp<int>(m_gridColumns, kMinGridSide, kMaxGridSide);
    const int rows = std::clamp<int>(m_gridRows, kMinGridSide, kMaxGridSide);
    if (columns != m_gridColumns || rows != m_gridRows)
    {
        Print(PRINT_WARNING, "Dense voxel renderer: a grid of %d x %d vertices is drawn as %d x %d", int(m_gridColumns),
              int(m_gridRows), columns, rows);
        m_gridColumns = int16_t(columns);
        m_gridRows = int16_t(rows);
    }

    SB::ShaderManager* shaders = SB::ShaderManager::Instance();
    m_voxelBlitShader = shaders->GetShader("DVR/voxelBlit.fs", "DVR/voxelBlit.vs", "");
    m_depthBlitShader = shaders->GetShader("DVR/depthBlit.fs", "DVR/depthBlit.vs", "");
    m_depthBlitMSShader = shaders->GetShader("DVR/depthBlitMS.fs", "DVR/depthBlit.vs", "");

    // The volume pass starts with blending off, while the blit lays the finished colours over the
    // screen with mode 4 (see ApplyBlendMode).
    m_volumeBlendMode = 0;
    m_blitBlendMode = 4;
    m_distanceFade = ConfigManager::GetBoolVariable("distanceFade");
    m_noiseTexture = SB::TextureManager::GetInstance()->GetTexture("noise.pvr", false);

    m_offscreenSize = glm::ivec2(kFoveatedSize, kFoveatedSize);
    m_targetsReady = m_colorTarget.Init(kFoveatedSize, kFoveatedSize, false, true, true, false) == 0;
    // The call stands on the left of the && so that the depth target is initialised even when the
    // colour target has failed; the flag is true only if both succeeded.
    m_targetsReady = m_depthTarget.Init(kFoveatedSize, kFoveatedSize) == 0 && m_targetsReady;
    m_foveated = true;
    m_distortion = ConfigManager::GetFloatVariable("voxelDistortionCoeff");

    // The buffer names are made once, so a second call refills the same four: 0 the distorted
    // grid, 1 the indices, 2 the undistorted grid, 3 the single triangle. The two grids share the
    // index buffer because they have the same number of rows and columns.
    if (m_gridBuffers[0] == 0)
        glGenBuffers(4, m_gridBuffers);
    UploadGrid(m_gridBuffers[0], BuildGrid(columns, rows, m_distortion));
    UploadGrid(m_gridBuffers[2], BuildGrid(columns, rows, 1.0f));
    // The undistorted grid as one triangle whose legs run from the corner (-1, -1) to 3: it
    // covers the square [-1, 1]^2, and every point keeps its place (a_pos = a_uv).
    const std::vector<GridVertex> triangle = {GridVertex{glm::vec2(-1.0f, -1.0f), glm::vec2(-1.0f, -1.0f)},
                                              GridVertex{glm::vec2(3.0f, -1.0f), glm::vec2(3.0f, -1.0f)},
                                              GridVertex{glm::vec2(-1.0f, 3.0f), glm::vec2(-1.0f, 3.0f)}};
    UploadGrid(m_gridBuffers[3], triangle);
    const std::vector<uint16_t> indices = BuildGridIndices(columns, rows);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridBuffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_gridIndexCount = int32_t(indices.size());
}

void DenseVoxelRenderer::SetFoveated(bool on)
{
    // Switching off needs no upload: DrawGrid then passes over buffer 0. Switching on reads the
    // coefficient again and rebuilds buffer 0, but only once InitDrawing has made the buffers;
    // before that just the members change.
    m_foveated = on;
    if (!on)
    {
        m_distortion = 1.0f;
        return;
    }
    m_distortion = ConfigManager::GetFloatVariable("voxelDistortionCoeff");
    if (m_gridBuffers[0] != 0 && SB::GLFunctionsLoaded())
        UploadGrid(m_gridBuffers[0], BuildGrid(m_gridColumns, m_gridRows, m_distortion));
}

void DenseVoxelRenderer::DrawGrid(const SB::Shader& program) const
{
    if (m_gridBuffers[0] == 0 || m_gridIndexCount == 0)
        return;
    const bool triangle = Undistorted() && m_gridBuffers[3] != 0;
    // The triangle replaces the grid when nothing is distorted, as three vertices then give the
    // same interpolated values as the whole grid. What lies beyond the square [-1, 1] is clipped
    // away, so the shader sees no a_uv outside it.
    glBindBuffer(GL_ARRAY_BUFFER, triangle ? m_gridBuffers[3] : m_foveated ? m_gridBuffers[0] : m_gridBuffers[2]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gridBuffers[1]);
    const GLint pos = program.a_pos.location, uv = program.a_uv.location;
    // A location is negative when the linked program doesn't use that attribute; cast to GLuint it
    // would be a huge, invalid index.
    if (pos >= 0)
    {
        glEnableVertexAttribArray(GLuint(pos));
        glVertexAttribPointer(GLuint(pos), 2, GL_FLOAT, GL_FALSE, sizeof(GridVertex), nullptr);
        // The divisor belongs to the attribute slot and outlives a draw. An instanced draw that
        // left it at 1 would otherwise give every vertex here the same value.
        glVertexAttribDivisor(GLuint(pos), 0);
    }
    if (uv >= 0)
    {
        glEnableVertexAttribArray(GLuint(uv));
        glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, sizeof(GridVertex),
                              reinterpret_cast<const void*>(sizeof(glm::vec2)));
        glVertexAttribDivisor(GLuint(uv), 0);
    }
    if (triangle)
        glDrawArrays(GL_TRIANGLES, 0, 3);
    else
        glDrawElements(GL_TRIANGLES, m_gridIndexCount, GL_UNSIGNED_SHORT, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (pos >= 0)
        glDisableVertexAttribArray(GLuint(pos));
    if (uv >= 0)
        glDisableVertexAttribArray(GLuint(uv));
}

// Projects the eight corners of the volume's box and takes their bounds in pixels of the
// off-screen target. False means that no bounds can be given and the whole target has to be drawn;
// true with a zero width or height means that the box lies outside it. m_targetSize comes from
// BeginOffscreen or BeginOffscreenColorOnly, so one of them must have run.
bool DenseVoxelRenderer::BlockRectangle(const glm::mat4& viewProjection, glm::ivec4& rectangle) const
{
    const glm::ivec2 size = glm::max(m_targetSize, glm::ivec2(0));
    const glm::mat4 toClip = viewProjection * m_world;
    const glm::vec3 half = 0.5f * m_mapSize;
    glm::vec2 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (int corner = 0; corner < 8; ++corner)
    {
        // The three bits of the counter choose the sign on each axis. The box is centred on the
        // volume's origin, which matches the half size DrawBlock passes as u_map.
        const glm::vec4 p(corner & 1 ? half.x : -half.x, corner & 2 ? half.y : -half.y, corner & 4 ? half.z : -half.z,
                          1.0f);
        const glm::vec4 clip = toClip * p;
        // At or behind the eye plane the projection wraps around: any pixel may be covered.
        if (!(clip.w > 1e-6f) || !std::isfinite(clip.x) || !std::isfinite(clip.y))
            return false;
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        low = glm::min(low, ndc);
        high = glm::max(high, ndc);
    }
    const glm::vec2 pixels(size);
    // One pixel is added on each side against rounding. On a target 1000 pixels wide, bounds of
    // -0.5 to 0.5 become 250 and 750, then 249 and 751, a width of 502.
    const glm::vec2 from = glm::floor((low * 0.5f + 0.5f) * pixels) - 1.0f;
    const glm::vec2 to = glm::ceil((high * 0.5f + 0.5f) * pixels) + 1.0f;
    // Clamping comes before the conversion to integers, since a corner close to the eye plane can
    // project to a value no int can hold. A box wholly to the right, say from 1.2 on, has both
    // ends clamped to 1000 and gets the width 0.
    const glm::ivec2 x0 = glm::ivec2(glm::clamp(from, glm::vec2(0.0f), pixels));
    const glm::ivec2 x1 = glm::ivec2(glm::clamp(to, glm::vec2(0.0f), pixels));
    rectangle = glm::ivec4(x0, glm::max(x1 - x0, glm::ivec2(0)));
    return true;
}

void DenseVoxelRenderer::ReportMissingProgram(const char* what)
{
    // One flag serves all the programs: only the first one found missing is reported, and the pass
    // doesn't flood the log on every frame.
    if (m_reportedMissingProgram)
        return;
    m_reportedMissingProgram = true;
    SB_ERROR_REPORT(kSource, __LINE__, "The %s program is not available: the volume pass draws nothing", what);
}

// ---- blend modes, planes ------------------------------------------------------------------------

void DenseVoxelRenderer::ApplyBlendMode(int mode)
{
    // Blending is global OpenGL state, so each blending mode sets equation and factors together
    // and takes nothing over from the mode before. An unknown mode changes nothing.
    switch (mode)
    {
    case 0:
        glDisable(GL_BLEND);
        break;
    case 1:
        glEnable(GL_BLEND);
        // Keeps the larger value per channel. GL_MAX ignores the blend factors.
        glBlendEquation(GL_MAX);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 2:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 3:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // For colours not yet multiplied by their alpha: 0.6 at alpha 0.5 over 0.8 gives 0.3 + 0.4
        // = 0.7.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 4:
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // For colours already multiplied by their alpha: 0.3 at alpha 0.5 over 0.8 gives the same
        // 0.7. A source of all zeros leaves the destination as it was.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    default:
        break;
    }
}

void DenseVoxelRenderer::SetPlane(int index, glm::vec4 plane)
{
    if (index < 0 || index >= kMaxPlanes)
        return;
    m_planes[size_t(index)] = plane;
    if (index + 1 > m_planeCount)
        m_planeCount = index + 1;
    else if (plane == glm::vec4(0.0f))
        m_planeCount = std::max(0, m_planeCount - 1);
}

glm::vec4 DenseVoxelRenderer::GetPlane(int index) const
{
    // An index out of range reads as the zero plane, so a caller can't tell it from a plane that
    // was set to zero.
    return index >= 0 && index < kMaxPlanes ? m_planes[size_t(index)] : glm::vec4(0.0f);
}

// ---- the pass -----------------------------------------------------------------------------------

glm::ivec2 DenseVoxelRenderer::OffscreenSize(glm::ivec2 targetSize) const
{
    // With distortion the target has a fixed size, whatever the caller asks for. Otherwise the
    // requested size holds, and (0, 0) stands for the size of the viewport, which SaveState must
    // have read first. A size such as (0, 5) isn't that special case; the callers raise it to (1,
    // 5).
    if (m_foveated && m_distortion != 1.0f)
        return m_offscreenSize;
    if (targetSize != glm::ivec2(0, 0))
        return targetSize;
    return glm::ivec2(m_savedViewport[2], m_savedViewport[3]);
}

void DenseVoxelRenderer::SaveState()
{
    // This has to run before an off-screen target is bound, or the pass would return to its own
    // target. There is one set of saved values, so a second Begin before BlitToScreen or
    // EndOffscreen would overwrite the caller's state. Whether the depth test was on isn't
    // recorded: both of those switch it on.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &m_savedDepthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &m_savedDepthFunc);
    m_savedSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
}

void DenseVoxelRenderer::BeginOffscreen(const SB::Camera& camera, bool multisampleDepth, glm::ivec2 targetSize)
{
    SaveState();
    // The depth conversion below switches programs, so the one in use is remembered and put back
    // before the volume is drawn.
    const uint32_t savedProgram = SB::g_currentProgram;
    const glm::ivec2 size = glm::max(OffscreenSize(targetSize), glm::ivec2(1));
    m_targetSize = size;
    m_depthTarget.Resize(size.x, size.y);
    m_colorTarget.Resize(size.x, size.y);
    glDisable(GL_FRAMEBUFFER_SRGB);

    // The scene depth as distances from the eye in the volume's voxel units.
    SB::Shader* depthBlit = multisampleDepth ? m_depthBlitMSShader : m_depthBlitShader;
    m_depthTarget.Bind();
    glViewport(0, 0, size.x, size.y);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (ProgramLinked(depthBlit))
    {
        SB::UseProgram(depthBlit->GetProgramID());
        const VolumeUniforms u(*depthBlit);
        // Nothing here binds the scene's depth texture: the caller must have it on this unit
        // already. Once the conversion is done, the same unit is given to the converted distances,
        // which the volume shaders read as u_depth.
        u.Int("u_texture", kDepthUnit);
        u.Vec2("u_size", glm::vec2(float(m_savedViewport[2]), float(m_savedViewport[3])));
        // Together the two inverses lead from clip space to eye space and on into the volume's own
        // space, where the distances are measured.
        u.Mat4("u_IWV", glm::inverse(camera.GetViewMatrix() * m_world));
        u.Mat4("u_IP", glm::inverse(camera.GetProjectionMatrix()));
        DrawGrid(*depthBlit);
    }
    else
        ReportMissingProgram("depth blit");

    if (savedProgram != kNoProgram)
        SB::UseProgram(savedProgram);
    m_colorTarget.Bind();
    glViewport(0, 0, size.x, size.y);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // glClear obeys the depth mask, so writing is switched off only after the clear. The other way
    // round, the target would keep its old depth.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    m_depthTarget.BindTexture(kDepthUnit);
    ApplyBlendMode(m_volumeBlendMode);
    m_maskTexture.Bind(kMaskUnit);
}

void DenseVoxelRenderer::BeginOffscreenColorOnly(const SB::Camera& /*camera*/, glm::ivec2 targetSize)
{
    // Unlike BeginOffscreen, this runs no shader to fill the distances, so no scene depth texture
    // is needed and the current program stays as it is.
    SaveState();
    const glm::ivec2 size = glm::max(OffscreenSize(targetSize), glm::ivec2(1));
    m_targetSize = size;
    m_colorTarget.Resize(size.x, size.y);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);

    // No scene stands in the way: the rays run through the whole volume.
    m_depthTarget.Resize(size.x, size.y);
    m_depthTarget.Bind();
    glViewport(0, 0, size.x, size.y);
    const GLfloat far[4] = {3.0e38f, 3.0e38f, 3.0e38f, 3.0e38f};
    // Clears to the given values directly and leaves the clear colour state alone. 3.0e38 is just
    // below the largest finite 32-bit float.
    glClearBufferfv(GL_COLOR, 0, far);

    m_colorTarget.Bind();
    glViewport(0, 0, size.x, size.y);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    m_depthTarget.BindTexture(kDepthUnit);
    ApplyBlendMode(m_volumeBlendMode);
    m_maskTexture.Bind(kMaskUnit);
}

void DenseVoxelRenderer::BindColorTarget()
{
    // Puts the colour target on the unit DrawBlock passes as u_texture, which lets a block read
    // what has been drawn before it.
    m_colorTarget.BindColorTexture(kColorUnit);
}

float DenseVoxelRenderer::HeadClippingRadius()
{
    // A negative setting counts as 0, so the radius is never below zero for a positive unit.
    return kHeadClippingUnit * std::max(ConfigManager::GetFloatVariable("headClippingRadius"), 0.0f);
}

// Sets every uniform for one block, limits drawing to the block's rectangle where that is
// possible, and draws the grid. It belongs between a Begin call and BlitToScreen or EndOffscreen.
// The textures for units 0, 1 and 5 aren't bound here, so the caller must do it.
void DenseVoxelRenderer::DrawBlock(const SB::Camera& camera, SB::Shader* program, glm::vec3 headPosition)
{
    m_distanceFade = ConfigManager::GetBoolVariable("distanceFade");
    if (!ProgramLinked(program))
    {
        ReportMissingProgram("volume");
        return;
    }
    SB::UseProgram(program->GetProgramID());
    const VolumeUniforms u(*program);
    const glm::mat4& view = camera.GetViewMatrix();
    const glm::mat4& projection = camera.GetProjectionMatrix();
    // Leads from eye space through world space into the volume's space, so a shader can work on
    // its rays there.
    u.Mat4("u_cameraTransform", m_worldInverse * camera.GetInverseViewMatrix());
    u.Mat4("u_View", view);
    u.Int("u_voxels", 0);
    u.Int("u_voxelsG", 1);
    u.Int("u_noise", kNoiseUnit);
    u.Int("u_texture", kColorUnit);
    u.Int("u_depth", kDepthUnit);
    u.Int("u_colormap", 5);
    u.Int("u_mask", kMaskUnit);
    u.Int("u_overlapMask", m_overlapMask ? 1 : 0);
    u.UInt("u_overlapMaskID", m_maskID);
    u.Vec3("u_map", 0.5f * m_mapSize);
    // Moves the sine from [-1, 1] to [0, 1]: at time 0 the value is 0.5, and it repeats every pi /
    // 2 units of m_time.
    u.Float("u_time", (std::sin(4.0f * m_time) + 1.0f) / 2.0f);
    u.Mat4("u_colorMatrix", m_colorMatrix);
    u.Mat4("u_roiITransform", m_roiInverseTransform);
    u.Int("u_fillCarved", m_fillCarved ? 1 : 0);
    u.Int("u_distanceFade", m_distanceFade ? 1 : 0);
    u.Int("u_planeSize", m_planeCount);
    // The whole array is sent every time; u_planeSize tells how many entries count.
    u.Vec4Array("u_planeList[0]", m_planes.data(), kMaxPlanes);
    u.Mat4("u_IWVP", glm::inverse(projection * view * m_world));
    u.Mat4("u_W", m_world);
    u.Mat4("u_IW", m_worldInverse);
    u.Float("u_scale", MeanAxisLength(m_world));
    // The 1 in the fourth component makes the translation of the matrix apply, as it must for a
    // point.
    u.Vec3("u_headPosition", glm::vec3(m_worldInverse * glm::vec4(headPosition, 1.0f)));
    u.Float("u_headClippingRadius", ConfigManager::GetFloatVariable("headClippingRadius"));
    u.Float("u_headClippingUnit", kHeadClippingUnit);
    // Both values lie in [0, 1) in steps of 1/1024 and are drawn anew for each block, so the noise
    // offset changes from one draw to the next.
    const float a = float(std::rand() % 1024) / 1024.0f;
    const float b = float(std::rand() % 1024) / 1024.0f;
    u.Vec2("u_noise_vec2", glm::vec2(a, b));

    if (m_noiseTexture)
        m_noiseTexture->Bind(kNoiseUnit);
    // Pixels whose rays miss the block keep what the target holds: without distortion only
    // the block's rectangle on the target is drawn.
    glm::ivec4 rectangle(0);
    const bool clipped = Undistorted() && BlockRectangle(projection * view, rectangle);
    // An empty rectangle means no pixel can be hit. Leaving here comes before the scissor state is
    // touched, so there is nothing to restore.
    if (clipped && (rectangle.z == 0 || rectangle.w == 0))
        return;
    GLint savedScissor[4] = {0, 0, 0, 0};
    const bool scissorWasOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    if (clipped)
    {
        // The old box is read before glScissor replaces it. It is put back after the draw even if
        // the test was off, because the box is state of its own.
        glGetIntegerv(GL_SCISSOR_BOX, savedScissor);
        glEnable(GL_SCISSOR_TEST);
        glScissor(rectangle.x, rectangle.y, rectangle.z, rectangle.w);
    }
    // The block reads what the nearer blocks wrote into the target it draws to. A program that
    // reads it in place (framebuffer fetch) has no u_texture and needs no barrier; on Mesa's
    // rasteriser a barrier, or sampling the target, also ends the batch of the blocks before.
    if (program->GetUniform("u_texture").location >= 0)
        glTextureBarrier();
    DrawGrid(*program);
    if (clipped)
    {
        glScissor(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
        if (!scissorWasOn)
            glDisable(GL_SCISSOR_TEST);
    }
}

void DenseVoxelRenderer::BlitToScreen()
{
    // The mask was bound as a 3D texture by the Begin call; unbinding it keeps it from staying on
    // this unit after the pass.
    glActiveTexture(GL_TEXTURE0 + kMaskUnit);
    glBindTexture(GL_TEXTURE_3D, 0);
    // The colour target was cleared to zero, alpha included. In mode 4 a pixel that no block
    // touched therefore adds 0 and keeps the screen's colour in full.
    ApplyBlendMode(m_blitBlendMode);
    // From here on drawing goes to the framebuffer and viewport SaveState found, so the grid
    // stretches the off-screen image over that viewport whatever its own size is.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    if (ProgramLinked(m_voxelBlitShader))
    {
        SB::UseProgram(m_voxelBlitShader->GetProgramID());
        const VolumeUniforms u(*m_voxelBlitShader);
        u.Int("u_texture", 0);
        u.Float("u_distortion", m_distortion);
        m_colorTarget.BindColorTexture(0);
        DrawGrid(*m_voxelBlitShader);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    else
        ReportMissingProgram("voxel blit");
    // The saved state returns only after the draw: the blit needs the depth test still off, and
    // with sRGB conversion off its colours are written without being encoded.
    glDepthMask(m_savedDepthMask);
    glDepthFunc(GLenum(m_savedDepthFunc));
    glEnable(GL_DEPTH_TEST);
    if (m_savedSRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
}

void DenseVoxelRenderer::EndOffscreen()
{
    // Ends the pass without drawing the colour target to the screen, and restores the same saved
    // state as BlitToScreen.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    glDepthMask(m_savedDepthMask);
    glDepthFunc(GLenum(m_savedDepthFunc));
    glEnable(GL_DEPTH_TEST);
    if (m_savedSRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
    // With the flag cleared, a second call doesn't switch sRGB conversion on again unless
    // SaveState has found it on in between.
    m_savedSRGB = false;
}
