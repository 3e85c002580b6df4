// DenseVoxelRenderer: the GPU-side companion of a voxel project. One instance per project,
// owned by the project through a shared pointer and handed to others as a weak pointer.
//
// This half holds the mask volume and its edit passes, and the counting of mask ids:
// - the mask volume, a 16-bit label volume laid over the region-of-interest box
//   (m_roiTransform maps its unit cube onto that box, in coordinates normalised to the
//   project's volume), kept both as a CPU Raster (type R16, shared with the region-of-interest
//   manager, which writes it and publishes it with ResetMask(true)) and as a VolumeTexture;
// - the edit volume, a second 16-bit volume of the same size that the passes use as scratch:
//   the clear and merge passes record there the id each voxel lost, which the restore pass of
//   SetIDPair(..) puts back (the undo of a merge or a delete), and the dilation grows into it;
// - the compute programs Carve, Mask, Count, Histogram, Colocal, IntenVsDis and Dilate, built
//   by Init from "shaders/*.cs" in the resources and owned here; Mask, Count, Histogram,
//   Colocal and IntenVsDis are lent to the octree driver and the meshing;
// - the state of mask editing: a queue of brush strokes, the stroke of the current frame, the
//   probe (which mask ids lie under the brush), the clearing of one id from the whole volume,
//   the step-wise dilation of masks inside an intensity window and the trim of the current
//   mask to such a window;
// - the voxel count per mask value (65536 entries after the first CountMaskIDs).
//
// Mask values are 16-bit, 0 meaning no mask. In overlap mode a voxel holds a bit set and id n
// is the bit 1 << (n - 1); ids outside 1..16 are then refused, as they have no bit.
//
// GL conventions of the passes: the mask is texture unit 6 for sampling; compute passes bind
// the mask and edit volumes as image units 0 and 1 (GL_R16UI views of the GL_R16 textures),
// run work groups of 4 x 4 x 4 voxels (the mask size is rounded up to multiples of 4), use
// storage bindings 5 (probe counts), 3 (mask counts) and 4 (counts read by the dilation), and
// issue image, texture-fetch and texture-update barriers after every dispatch that writes the
// volumes, so that the next pass, the drawing and any read-back see the edits.
//
// Threads: everything runs on the render thread with the GL context current. The mask raster
// may be written by a task of the region-of-interest manager; it is uploaded on the render
// thread only (ResetMask(true)).
//
// The drawing side (foveateddrawing.cpp): the octree driver ray-casts the visible blocks not
// straight into the frame but into an off-screen colour target owned here, then blits that
// target to the frame. Each block is drawn as a screen-covering grid of
// gridColumns x gridRows vertices with the block's render program. When foveated drawing is
// on (and the distortion coefficient k, setting "voxelDistortionCoeff", is not 1) the target
// has a fixed 512 x 512 size and the grid is distorted so that the centre of the view gets k
// times the texels of the rim; the blit draws the target back through the same grid. The
// scene depth of the frame is first converted into a float target holding, per target texel,
// the distance from the eye to the first opaque surface in the volume's voxel units, so that
// the rays stop at geometry. Texture units of a block draw: 0 block voxels, 1 second block
// volume, 2 noise, 3 colour target (what nearer blocks left), 4 depth target, 5 palette,
// 6 mask. Blocks are drawn front to back with blending off; each block shader composites its
// block behind what the nearer blocks left at its pixel and writes the sum. Where the driver
// offers framebuffer fetch the shader reads that pixel in place and has no u_texture; otherwise
// it reads unit 3 and draws are separated by a texture barrier (the colour target is read and
// written by the same fragment only).
//
// Grid vertex (GridVertex, 16 bytes): a_pos, where the vertex lands in the target (distorted,
// its edge vertices pushed beyond +-1), and a_uv, its undistorted screen position; both in
// -1..1 screen units. Indices are 16-bit, six per cell.
//
// Blend modes (ApplyBlendMode): 0 blending off; 1 GL_MAX (ONE, ONE); 2 add (ONE, ONE);
// 3 add (SRC_ALPHA, ONE_MINUS_SRC_ALPHA); 4 add (ONE, ONE_MINUS_SRC_ALPHA), the premultiplied
// "over"; any other value changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshader.h"

class VolumeUniforms;

namespace SB
{
class Camera;
class Texture;
} // namespace SB

// One queued brush stroke. Flags: bits 0-7 the mask id (1-255); bit 8 carried but not used;
// bit 9 erase; bit 10 clear the id from the whole volume instead of painting.
struct MaskEdit
{
    glm::mat4 cubeRotation{1.0f};
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    int32_t flags = 0;
};

// A block the dilation samples: its box in coordinates normalised to the volume (0..1 per
// axis) and the GL name of its 3-D texture.
struct DilationBlock
{
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    uint32_t texture = 0;
};

class DenseVoxelRenderer
{
public:
    static constexpr int kMaskValueCount = 65536;
    // The radius, in room units (metres), of the sphere around the viewer's head inside which
    // the volume's voxels are left out while head clipping is on, at the setting
    // "headClippingRadius" 1 (the setting scales it: its menu shows it as "1.0x"). It keeps the
    // voxels right at the eyes out of the way when the head goes into a volume; a room-sized
    // sphere would hide a volume at arm's length (or in front of the desktop camera) whole.
    static constexpr float kHeadClippingUnit = 0.1f;
    // kHeadClippingUnit times the setting "headClippingRadius" (negative settings count as 0).
    static float HeadClippingRadius();
    static constexpr uint32_t kEraseFlag = 1u << 9;
    static constexpr uint32_t kClearFlag = 1u << 10;

    // Sets the members to their initial values and generates the count buffer (when a GL
    // context is current).
    DenseVoxelRenderer();
    ~DenseVoxelRenderer();
    DenseVoxelRenderer(const DenseVoxelRenderer&) = delete;
    DenseVoxelRenderer& operator=(const DenseVoxelRenderer&) = delete;

    // Builds the seven compute programs and gives the mask and edit volumes a zeroed
    // 4 x 4 x 4 R16 volume each; then the drawing side: the blit programs, the noise texture,
    // the 512 x 512 colour and depth targets and the grids (columns x rows vertices, each
    // clamped to 2..256 so that 16-bit indices reach every vertex). Foveation starts on with
    // the distortion of the setting "voxelDistortionCoeff"; blend modes 0 (volume) and 4
    // (blit). The voxel project calls it once, with (100, 100), right after construction.
    // Without a GL context it logs and does nothing.
    void Init(int16_t gridColumns, int16_t gridRows);

    // --- Mask volume ---
    // Each axis rounded up to a multiple of 4. Axes below 1 or, once rounded, above the GL
    // limit of 3-D textures are refused (logged, size unchanged).
    void SetVolumeSize(glm::ivec3 size);
    glm::ivec3 GetVolumeSize() const { return m_volumeSize; }
    // keepRaster false: a new zeroed R16 raster of the volume size replaces the mask raster.
    // Either way the mask raster is uploaded into the mask texture with nearest filtering, so
    // ResetMask(true) publishes CPU edits of the raster (a missing raster is made first).
    void ResetMask(bool keepRaster);
    // A zeroed R16 volume of the volume size (true) or 4 x 4 x 4 (false) into the edit texture.
    void ResetEditTexture(bool fullSize);
    VolumeTexture GetMaskTexture() const { return m_maskTexture; }
    std::shared_ptr<Raster> GetMaskRaster() const { return m_maskRaster; }
    void SetMaskActive(bool active) { m_maskActive = active; }
    bool IsMaskActive() const { return m_maskActive; }
    // The id (overlap mode: the bit of the id) that strokes write. In overlap mode an id
    // outside 1..16 is refused (logged, id unchanged).
    void SetMaskID(uint16_t id);
    uint16_t GetMaskID() const { return m_maskID; }
    void SetOverlapMask(bool overlap) { m_overlapMask = overlap; }
    bool GetOverlapMask() const { return m_overlapMask; }
    void SetFillCarved(bool fill) { m_fillCarved = fill; }
    bool GetFillCarved() const { return m_fillCarved; }

    // --- Brush and queue ---
    // The stroke of this frame: position in voxel space (centred on the volume), radius in
    // voxels, erase flag and brush type (0 sphere, 1 cube oriented by SetCubeRotation). A
    // later stroke before the next edit pass replaces it.
    void Brush(glm::vec3 position, float radius, bool erase, int brushType);
    // The inverse orientation of the cube brush; element [3][3] carries the brush type.
    void SetCubeRotation(const glm::mat4& rotation) { m_cubeRotation = rotation; }
    void QueueEdit(int32_t flags, glm::vec4 positionAndRadius, const glm::mat4& cubeRotation);
    bool HasQueuedEdits() const { return !m_editQueue.empty(); }
    void ClearEditQueue() { m_editQueue.clear(); }
    // Applies every queued stroke now, one edit pass each, in arrival order; the brush id,
    // erase flag and pending clear in force before are restored afterwards. A stroke whose id
    // has no bit in overlap mode (0 or above 16) is dropped with a log line.
    void ProcessEditQueue();
    // Removes the id (overlap mode: its bit) from the whole volume in the next pass. Id 0
    // (nothing to clear) and, in overlap mode, ids above 16 are refused with a log line.
    void ClearMaskID(uint16_t id);

    // --- Probe ---
    // Counts the mask values inside the sphere at the next pass. Kind 0 picks a mask (A);
    // kind 1 finds a second mask (B) and merges it into A in one more pass; kind 2 finds B and
    // clears it from the volume.
    void ProbeAt(glm::vec3 position, float radius, int kind);
    uint16_t GetProbeResult() const { return m_probeResult; }
    // (B, A).
    glm::ivec2 GetProbeResults() const { return glm::ivec2(m_probeResult2, m_probeResult); }
    void ClearProbeResult() { m_probeResult = 0; }
    // Undo of a merge or a delete recorded as (B, A): the next pass gives back id B to the
    // voxels that lost it and now hold A or nothing. Ignored when pair.x is 0.
    void SetIDPair(glm::uvec2 pair);

    // --- Dilation ---
    void SetAllowMaskDilation(bool allow) { m_allowDilation = allow; }
    // State 1; the channel of the block volumes and the intensity window (0..1) in which
    // masks may grow.
    void StartMaskDilation(int channel, glm::vec2 thresholds);
    void StopMaskDilation() { m_dilationState = 0; }
    int GetDilationState() const { return m_dilationState; }
    // The blocks the growth step samples (the octree driver passes them each frame).
    void SetBlocks(const std::vector<DilationBlock>& blocks) { m_blocks = blocks; }
    // Id 0 turns the limit off; otherwise the id's current voxel count becomes the limit (the
    // ids are counted first when they never were).
    void SetDilationLimitMaskID(uint16_t id);

    // --- Trim ---
    // Trims the current mask to an intensity window, at once: every voxel holding the current
    // id (overlap mode: its bit) whose centre lies in one of the blocks and whose intensity in
    // channel (0..1, as the dilation reads it) lies outside thresholds loses the id (overlap
    // mode: only that bit); other ids, and voxels no block covers, stay. The mask counts are
    // taken again. False, changing nothing, without a mask in use, without the program or
    // without blocks (logged).
    bool TrimMask(int channel, glm::vec2 thresholds, const std::vector<DilationBlock>& blocks);

    // --- Per frame and transforms ---
    // The edit pass, once per frame before drawing: with no mask in use it only binds the
    // mask texture on unit 6; else it runs the pending stroke, clear, probe or id-pair pass,
    // or one step of the dilation.
    void ApplyEdits();
    // Extent of the project's bounding box in voxel space.
    void SetVolumeExtent(glm::vec3 extent) { m_volumeExtent = extent; }
    // The region-of-interest box in coordinates normalised to the volume; identity sets both
    // matrices to the identity.
    void SetROITransform(glm::vec3 boxMin, glm::vec3 boxMax, bool identity);
    glm::mat4 GetROIInverseTransform() const { return m_roiInverseTransform; }
    void SetTransforms(const glm::mat4& worldInverse, const glm::mat4& world);
    void SetColorMatrix(const glm::mat4& colors) { m_colorMatrix = colors; }
    glm::mat4 GetColorMatrix() const { return m_colorMatrix; }
    void SetTime(float time) { m_time = time; }

    // --- Drawing (foveated off-screen pass) ---
    struct GridVertex
    {
        glm::vec2 position; // a_pos
        glm::vec2 uv;       // a_uv
    };
    static constexpr int kMaxPlanes = 10;
    // The off-screen size while foveated.
    static constexpr int kFoveatedSize = 512;

    // The grid of columns x rows vertices for distortion k (columns fastest): the screen point
    // (u, v) lands at (u, v) / ((1 - r) / k + r), r = |(u, v)|; edge columns and rows are
    // pushed one cell outwards (k != 1) or lie exactly on -1 and 1 (k == 1).
    static std::vector<GridVertex> BuildGrid(int columns, int rows, float k);
    // Two triangles per cell: (rows - 1) (columns - 1) 6 indices.
    static std::vector<uint16_t> BuildGridIndices(int columns, int rows);
    int GetGridIndexCount() const { return m_gridIndexCount; }

    // On: the distortion becomes the setting "voxelDistortionCoeff" and the distorted grid is
    // rebuilt with it; off: the distortion is 1 (the grids stay).
    void SetFoveated(bool on);
    bool GetIsFoveatedEnabled() const { return m_foveated; }
    float GetDistortion() const { return m_distortion; }
    void SetVolumeBlendMode(int mode) { m_volumeBlendMode = mode; }
    void SetBlitBlendMode(int mode) { m_blitBlendMode = mode; }
    int GetVolumeBlendMode() const { return m_volumeBlendMode; }
    int GetBlitBlendMode() const { return m_blitBlendMode; }
    static void ApplyBlendMode(int mode);

    // Start of the frame's volume pass: saves the frame buffer binding, viewport, depth write
    // mask and function, sRGB flag and current program; sizes the targets (512 x 512 while
    // foveated with a distortion other than 1, else targetSize unless it is (0, 0), else the
    // viewport); converts the scene depth the caller bound on unit 4 (a multisample texture
    // when multisampleDepth) into the depth target; then binds and clears the colour target
    // with depth test, depth writes and face culling off, binds the depth target on unit 4,
    // applies the volume blend mode and binds the mask on unit 6.
    void BeginOffscreen(const SB::Camera& camera, bool multisampleDepth, glm::ivec2 targetSize);
    // Start of a pass without scene depth (pictures): the same saving and sizing, sRGB and
    // blending off, the colour target bound and cleared; the depth target holds "nothing in
    // the way" on unit 4.
    void BeginOffscreenColorOnly(const SB::Camera& camera, glm::ivec2 targetSize);
    // The uniforms of one block on program (made current here; each set only where the
    // program has it), the noise on unit 2, a texture barrier when the program samples the
    // colour target (u_texture) and the grid draw. The caller has bound the block on unit 0
    // and the colour target on unit 3.
    void DrawBlock(const SB::Camera& camera, SB::Shader* program, glm::vec3 headPosition);
    // The colour target's texture on unit 3.
    void BindColorTarget();
    // End of a BeginOffscreen pass: the colour target drawn over the saved frame buffer
    // through the grid with the blit blend mode; the saved state restored.
    void BlitToScreen();
    // End of a BeginOffscreenColorOnly pass: the saved frame buffer, viewport and state back;
    // the picture stays in the colour target.
    void EndOffscreen();
    SB::FBO* GetColorTarget() { return &m_colorTarget; }
    SB::FloatFBO* GetDepthTarget() { return &m_depthTarget; }
    // The size of the targets of the last pass.
    glm::ivec2 GetTargetSize() const { return m_targetSize; }

    // Cut plane index (normal, offset) in the coordinates of the block being drawn; ignored
    // outside 0..9. The count grows to include index; a zero plane at an index inside the
    // count lowers the count by one. ClearPlanes: count 0 (the values stay).
    void SetPlane(int index, glm::vec4 plane);
    void ClearPlanes() { m_planeCount = 0; }
    int GetPlaneCount() const { return m_planeCount; }
    glm::vec4 GetPlane(int index) const;
    // Size of the block being drawn (voxels); the shaders see half of it as u_map.
    void SetMapSize(glm::vec3 size) { m_mapSize = size; }

    // --- Counting ---
    // Counts the mask volume's voxels per value into the count table (entry 0: unlabelled).
    void CountMaskIDs();
    // Empty before the first count, else 65536 entries.
    const std::vector<uint32_t>& GetMaskCounts() const { return m_maskCounts; }
    // The programs, owned here; null when the program could not be built (logged by Init).
    SB::Shader* GetMaskShader() const { return Linked(kMask); }
    SB::Shader* GetCountShader() const { return Linked(kCount); }
    SB::Shader* GetHistogramShader() const { return Linked(kHistogram); }
    SB::Shader* GetColocalShader() const { return Linked(kColocal); }
    SB::Shader* GetIntensityDistanceShader() const { return Linked(kIntensityDistance); }

private:
    enum Program
    {
        kCarve,
        kMask,
        kCount,
        kHistogram,
        kColocal,
        kIntensityDistance,
        kDilate,
        kProgramCount
    };
    struct ComputeProgram
    {
        std::unique_ptr<SB::Shader> shader;
        bool linked = false;
    };

    SB::Shader* Linked(Program p) const;
    // Drawing side of Init.
    void InitDrawing();
    glm::ivec2 OffscreenSize(glm::ivec2 targetSize) const;
    void SaveState();
    void UploadGrid(GLuint buffer, const std::vector<GridVertex>& vertices);
    // Whether the grid in use is the undistorted one (no foveation, or a distortion of 1).
    bool Undistorted() const { return !m_foveated || m_distortion == 1.0f; }
    // Draws the grid with program (current): the distorted grid while foveated. The
    // undistorted grid maps every screen point onto itself, so it is drawn as one triangle
    // that covers the target (its a_pos and a_uv equal): each pixel is then shaded once,
    // where the grid's small triangles shade the pixels along their edges twice or more.
    void DrawGrid(const SB::Shader& program) const;
    // The pixels of the target that the block being drawn (the box of m_mapSize around the
    // origin, placed by m_world) can cover under viewProjection: the bounding rectangle
    // (x, y, width, height) of its projected corners, one pixel wider on every side and
    // clipped to the target. False when the rectangle is the whole target (a corner lies at
    // or behind the eye plane); an empty rectangle has width or height 0.
    bool BlockRectangle(const glm::mat4& viewProjection, glm::ivec4& rectangle) const;
    // Logs, once per renderer, that a pass could not draw for want of its program.
    void ReportMissingProgram(const char* what);
    // The stored form of an id: its bit in overlap mode, else the id; 0 when it has no bit.
    uint16_t StoredID(uint16_t id) const;
    bool HasVolume() const;
    void EditPass();
    void DilationStep();
    // Binds the block's texture for the Dilate program (unit by texture format) and sets its
    // box and sampler uniforms; false for a name that is no texture.
    bool BindDilationBlock(const VolumeUniforms& u, const DilationBlock& block) const;
    void EnsureMaskCounts();
    void BindVolumeImage(GLuint unit, const VolumeTexture& texture) const;
    static void VolumeBarrier();

    glm::mat4 m_roiInverseTransform{1.0f};
    glm::mat4 m_roiTransform{1.0f};
    float m_time = 0.0f;
    std::array<ComputeProgram, kProgramCount> m_programs;
    glm::mat4 m_world{1.0f};
    glm::mat4 m_worldInverse{1.0f};
    glm::mat4 m_cubeRotation{1.0f};
    glm::mat4 m_colorMatrix{1.0f};
    int16_t m_gridColumns = 0;
    int16_t m_gridRows = 0;

    VolumeTexture m_maskTexture;
    std::shared_ptr<Raster> m_maskRaster;
    VolumeTexture m_editTexture;
    std::deque<MaskEdit> m_editQueue;
    glm::ivec3 m_volumeSize{0};
    glm::vec3 m_volumeExtent{0.0f};
    bool m_maskActive = false;
    bool m_editPending = false;
    // A brush stroke (not only a probe, clear or id pair) is due: passes without one paint
    // nothing instead of repeating the last stroke.
    bool m_strokePending = false;
    glm::vec3 m_brushPosition{0.0f};
    float m_brushRadius = 0.0f;
    bool m_erase = false;
    bool m_fillCarved = true;
    bool m_overlapMask = false;
    uint16_t m_maskID = 1;
    uint16_t m_clearID = 0;
    uint16_t m_probeResult = 0;
    uint16_t m_probeResult2 = 0;
    bool m_probeRequested = false;
    bool m_probePair = false;
    bool m_probeClear = false;
    bool m_idPairPending = false;
    glm::uvec2 m_idPair{0u};
    bool m_allowDilation = false;
    glm::vec2 m_dilationThresholds{0.0f, 1.0f};
    int32_t m_dilationChannel = 0;
    std::vector<DilationBlock> m_blocks;
    int32_t m_dilationState = 0;
    std::vector<uint32_t> m_maskCounts;
    bool m_dilationLimitOn = false;
    uint32_t m_dilationLimit = 0;
    StorageBuffer m_countBuffer;

    // Drawing side.
    // Distorted vertices, indices, undistorted vertices, the screen triangle.
    GLuint m_gridBuffers[4] = {0, 0, 0, 0};
    int32_t m_gridIndexCount = 0;
    glm::vec3 m_mapSize{0.0f};
    int32_t m_planeCount = 0;
    std::array<glm::vec4, kMaxPlanes> m_planes{};
    SB::FBO m_colorTarget;
    SB::FloatFBO m_depthTarget;
    bool m_targetsReady = false;
    glm::ivec2 m_offscreenSize{kFoveatedSize, kFoveatedSize};
    glm::ivec2 m_targetSize{0, 0};
    // GL state saved by the Begin calls and restored by the matching end.
    GLint m_savedFramebuffer = 0;
    GLint m_savedViewport[4] = {0, 0, 0, 0};
    GLboolean m_savedDepthMask = GL_TRUE;
    GLint m_savedDepthFunc = GL_LESS;
    bool m_savedSRGB = false;
    bool m_distanceFade = false;
    bool m_foveated = false;
    float m_distortion = 1.0f;
    int32_t m_volumeBlendMode = 0;
    int32_t m_blitBlendMode = 4;
    // Owned by the shader manager; null until Init, or when a program could not be built.
    SB::Shader* m_voxelBlitShader = nullptr;
    SB::Shader* m_depthBlitShader = nullptr;
    SB::Shader* m_depthBlitMSShader = nullptr;
    std::shared_ptr<SB::Texture> m_noiseTexture;
    bool m_reportedMissingProgram = false;
};
