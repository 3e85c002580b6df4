/*
 * Edits, counts and grows a 16-bit label volume on the GPU with compute programs. Requests only
 * set members such as m_editPending, m_clearID or m_dilationState; ApplyEdits, once per frame,
 * turns them into one dispatch sequence, and a pending edit goes before a dilation step. Queued
 * strokes take the same path, one ApplyEdits call each, by being loaded into the brush members in
 * turn. Probes and counts come back through storage buffers and can ask for a further pass. Init
 * must have built the programs and SetVolumeSize must have set a size before any pass does work.
 */
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/uniforms.h"
#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace
{

constexpr int kMaskUnit = 6;         // texture unit of the mask volume
constexpr int kBlockUnit = 2;        // texture unit of a dilation block
constexpr int kIntegerBlockUnit = 3; // the same for blocks held in unsigned integer textures
constexpr GLuint kProbeBinding = 5;
constexpr GLuint kCountBinding = 3;
constexpr GLuint kDilationCountBinding = 4;
// One 32-bit counter for each value a 16-bit voxel can hold: 65536 * 4 = 262144 bytes.
constexpr uint64_t kCountBytes = DenseVoxelRenderer::kMaskValueCount * sizeof(uint32_t);
constexpr GLuint kNoProgram = 0xFFFFFFFFu;

// Init reads the table by Program index, so an entry out of order would make Linked hand out the
// wrong program.
struct ProgramFile
{
    const char* path;
    const char* name;
};
// In the order of DenseVoxelRenderer::Program.
const ProgramFile kProgramFiles[] = {
    {"shaders/Carve.cs", "Carve"},     {"shaders/Mask.cs", "Mask"},
    {"shaders/Count.cs", "Count"},     {"shaders/Histogram.cs", "Histogram"},
    {"shaders/Colocal.cs", "Colocal"}, {"shaders/IntenVsDis.cs", "IntenVsDis"},
    {"shaders/Dilate.cs", "Dilate"},
};

// Dispatches work groups that each cover groupVoxels voxels over a volume of size voxels; the
// programs skip the voxels of groups past the volume's edge.
void Dispatch(glm::ivec3 size, glm::ivec3 groupVoxels = glm::ivec3(4))
{
    // Rounds up, so a partly covered edge still gets a group: 10 voxels in groups of 4 give (10 +
    // 3) / 4 = 3 groups, which span 12 voxels.
    const glm::ivec3 groups = (size + groupVoxels - 1) / groupVoxels;
    glDispatchCompute(static_cast<GLuint>(groups.x), static_cast<GLuint>(groups.y), static_cast<GLuint>(groups.z));
}

// Tells which sampler a block needs: GLSL reads unsigned integer textures through a different
// sampler type than normalised or float ones.
bool IsIntegerFormat(GLint internalFormat)
{
    switch (internalFormat)
    {
    case GL_R32UI:
    case GL_RG32UI:
    case GL_RGB32UI:
    case GL_RGBA32UI:
        return true;
    default:
        return false;
    }
}

// Labels are never interpolated.
void NearestFiltering(const VolumeTexture& texture)
{
    glTextureParameteri(texture.GetTextureID(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(texture.GetTextureID(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void ReleaseProgram(SB::Shader& shader)
{
    // With no program, or with the GL functions not loaded, there is nothing that can be deleted,
    // so the name is simply dropped.
    const uint32_t id = shader.GetProgramID();
    if (id == kNoProgram || !SB::GLFunctionsLoaded())
        return;
    glDeleteProgram(id);
    // A later program may get the same name; it must not be taken as already current.
    if (SB::g_currentProgram == id)
        SB::g_currentProgram = kNoProgram;
}
} // namespace

DenseVoxelRenderer::DenseVoxelRenderer()
{
    // A plane that cuts nothing.
    m_planes[0] = glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f);
    // Init calls Generate again, so an object constructed before the GL functions are loaded still
    // gets its buffer.
    if (SB::GLFunctionsLoaded())
        m_countBuffer.Generate();
}

DenseVoxelRenderer::~DenseVoxelRenderer()
{
    for (ComputeProgram& program : m_programs)
        if (program.shader)
            ReleaseProgram(*program.shader);
    // The first name stands for all four; glDeleteBuffers ignores any that are 0.
    if (m_gridBuffers[0] != 0 && SB::GLFunctionsLoaded())
        glDeleteBuffers(4, m_gridBuffers);
}

void DenseVoxelRenderer::Init(int16_t gridColumns, int16_t gridRows)
{
    if (!SB::GLFunctionsLoaded())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The dense voxel renderer needs a GL context");
        return;
    }
    m_countBuffer.Generate();
    for (int i = 0; i < kProgramCount; ++i)
    {
        ComputeProgram& program = m_programs[static_cast<size_t>(i)];
        // A repeated Init deletes the earlier GL program before its wrapper is replaced.
        if (program.shader)
            ReleaseProgram(*program.shader);
        program.shader = std::make_unique<SB::Shader>();
        SB::FileHandle file =
            SB::FileSystem::OpenFile(kProgramFiles[i].path, SB::IFile::FILE_READ, SB::Location::Resources);
        // LoadCompute returns 0 on success. A program that failed keeps its wrapper but is never
        // handed out, because Linked checks this flag.
        program.linked = program.shader->LoadCompute("", kProgramFiles[i].name, file) == 0;
    }

    m_maskTexture.Create();
    // A small placeholder, so that the mask can be bound and sampled before a volume size is
    // known; ApplyEdits swaps it for a full-size volume once a mask is in use.
    if (m_maskTexture.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4))))
        NearestFiltering(m_maskTexture);
    m_editTexture.Create();
    ResetEditTexture(false);

    m_gridColumns = gridColumns;
    m_gridRows = gridRows;
    InitDrawing();
}

// Null for a program that did not build; the passes test for this and skip their work.
SB::Shader* DenseVoxelRenderer::Linked(Program p) const
{
    const ComputeProgram& program = m_programs[static_cast<size_t>(p)];
    return program.linked ? program.shader.get() : nullptr;
}

// --- Mask volume ---

void DenseVoxelRenderer::SetVolumeSize(glm::ivec3 size)
{
    GLint limit = 1 << 30;
    if (SB::GLFunctionsLoaded())
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    for (int a = 0; a < 3; ++a)
    {
        // Computed in 64 bits, since adding 3 to a size near the top of the int range would
        // overflow. Clearing the low two bits then gives the next multiple of 4: 10 becomes 13,
        // then 12, while 8 becomes 11, then 8.
        const int64_t rounded = (static_cast<int64_t>(size[a]) + 3) & ~int64_t(3);
        if (size[a] < 1 || rounded > limit)
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "Mask volume size %d x %d x %d refused: each axis must lie in 1..%d", size.x,
                            size.y, size.z, limit);
            return;
        }
    }
    // Reached only when all three axes have passed, so a refused size never leaves a half-changed
    // one. The textures are not touched here: the next pass that finds their size different
    // remakes them, zeroed.
    m_volumeSize = glm::ivec3((size.x + 3) & ~3, (size.y + 3) & ~3, (size.z + 3) & ~3);
}

bool DenseVoxelRenderer::HasVolume() const
{
    return m_volumeSize.x > 0 && m_volumeSize.y > 0 && m_volumeSize.z > 0;
}

void DenseVoxelRenderer::ResetMask(bool keepRaster)
{
    // A kept raster is uploaded with its own size. If that differs from m_volumeSize, the next
    // ApplyEdits with the mask active replaces it by an empty one, so writers of the raster must
    // keep to the volume size.
    if (!keepRaster || !m_maskRaster)
    {
        if (!HasVolume())
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The mask volume has no size yet");
            return;
        }
        m_maskRaster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R16, m_volumeSize));
    }
    if (m_maskTexture.Upload(*m_maskRaster))
        NearestFiltering(m_maskTexture);
}

void DenseVoxelRenderer::ResetEditTexture(bool fullSize)
{
    if (fullSize && !HasVolume())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "The mask volume has no size yet");
        return;
    }
    const glm::ivec3 size = fullSize ? m_volumeSize : glm::ivec3(4, 4, 4);
    if (m_editTexture.Upload(Raster::ConstructEmpty(Raster::R16, size)))
        NearestFiltering(m_editTexture);
}

uint16_t DenseVoxelRenderer::StoredID(uint16_t id) const
{
    if (!m_overlapMask)
        return id;
    if (id < 1 || id > 16)
        return 0;
    // Id 1 gives 1, id 5 gives 1 << 4 = 16 and id 16 gives 32768, the top bit of the 16-bit voxel.
    return static_cast<uint16_t>(1u << (id - 1));
}

void DenseVoxelRenderer::SetMaskID(uint16_t id)
{
    // The id is converted under the mode in force now. SetOverlapMask does not convert m_maskID,
    // so the mode has to be set before the id. Outside overlap mode id 0 is accepted.
    const uint16_t stored = StoredID(id);
    if (m_overlapMask && stored == 0)
    {
        Print(PRINT_WARNING, "Mask id %u refused: overlapping masks take ids 1 to 16",
              static_cast<unsigned>(id));
        return;
    }
    m_maskID = stored;
}

// --- Brush and queue ---

void DenseVoxelRenderer::Brush(glm::vec3 position, float radius, bool erase, int brushType)
{
    m_editPending = true;
    m_strokePending = true;
    m_maskActive = true;
    m_brushPosition = position;
    m_brushRadius = radius;
    m_erase = erase;
    // The brush type travels in an element that a pure rotation does not need. SetCubeRotation
    // replaces the whole matrix, so a call after Brush overwrites the type.
    m_cubeRotation[3][3] = static_cast<float>(brushType);
}

// Only stores the stroke. The brush type has to be in cubeRotation[3][3] already, as no separate
// argument carries it.
void DenseVoxelRenderer::QueueEdit(int32_t flags, glm::vec4 positionAndRadius, const glm::mat4& cubeRotation)
{
    MaskEdit edit;
    edit.cubeRotation = cubeRotation;
    edit.position = glm::vec3(positionAndRadius);
    edit.radius = positionAndRadius.w;
    edit.flags = flags;
    m_editQueue.push_back(edit);
}

void DenseVoxelRenderer::ProcessEditQueue()
{
    // The loop below overwrites these three for each stroke. The brush position, radius and cube
    // rotation are not put back: they stay those of the last stroke.
    const bool erase = m_erase;
    const uint16_t clearID = m_clearID;
    const uint16_t maskID = m_maskID;
    while (!m_editQueue.empty())
    {
        const MaskEdit edit = m_editQueue.front();
        m_editQueue.pop_front();
        const uint32_t flags = static_cast<uint32_t>(edit.flags);
        // Flags 0x203, for example, hold id 3 with bit 9 set, an erasing stroke; 0x405 holds id 5
        // with bit 10 set, a clear of that id.
        const uint16_t id = static_cast<uint16_t>(flags & 0xFFu);
        const uint16_t stored = StoredID(id);
        if (m_overlapMask && stored == 0)
        {
            Print(PRINT_WARNING, "Mask stroke with id %u dropped: overlapping masks take ids 1 to 16",
                  static_cast<unsigned>(id));
            continue;
        }
        m_cubeRotation = edit.cubeRotation;
        m_editPending = true;
        m_maskActive = true;
        m_brushPosition = edit.position;
        m_brushRadius = edit.radius;
        if (flags & kClearFlag)
            m_clearID = stored;
        else
        {
            // A clear id left set would send EditPass into its clear branch, which sets no brush.
            m_clearID = 0;
            m_maskID = stored;
            m_strokePending = true;
        }
        m_erase = (flags & kEraseFlag) != 0;
        // Runs at once, because the next stroke overwrites the members this one was loaded into.
        ApplyEdits();
    }
    m_erase = erase;
    m_clearID = clearID;
    m_maskID = maskID;
}

void DenseVoxelRenderer::ClearMaskID(uint16_t id)
{
    const uint16_t stored = StoredID(id);
    if (stored == 0)
    {
        Print(PRINT_WARNING, "Clearing mask id %u refused: %s", static_cast<unsigned>(id),
              m_overlapMask ? "overlapping masks take ids 1 to 16" : "id 0 is no mask");
        return;
    }
    // The clear needs its own request and an active mask, or ApplyEdits would return before
    // reaching it.
    m_editPending = true;
    m_maskActive = true;
    m_clearID = stored;
}

// --- Probe ---

void DenseVoxelRenderer::ProbeAt(glm::vec3 position, float radius, int kind)
{
    m_probeRequested = true;
    m_probePair = kind == 1;
    m_probeClear = kind == 2;
    // B at 0 marks the first of the two passes; EditPass tells them apart by it.
    if (kind == 1)
        m_probeResult2 = 0;
    // Unlike a stroke, a probe does not activate the mask: while no mask is in use ApplyEdits
    // returns early and the request stays pending.
    m_editPending = true;
    m_brushPosition = position;
    m_brushRadius = radius;
}

void DenseVoxelRenderer::SetIDPair(glm::uvec2 pair)
{
    if (pair.x == 0)
        return;
    m_idPair = pair;
    m_idPairPending = true;
    m_editPending = true;
}

// --- Dilation ---

void DenseVoxelRenderer::StartMaskDilation(int channel, glm::vec2 thresholds)
{
    // State 1 starts the cycle at the copy of the mask, whichever step an earlier dilation had
    // reached. Without SetAllowMaskDilation(true) the next step falls back to state 0.
    m_dilationState = 1;
    m_dilationChannel = channel;
    m_dilationThresholds = thresholds;
}

void DenseVoxelRenderer::SetDilationLimitMaskID(uint16_t id)
{
    if (id == 0)
    {
        m_dilationLimitOn = false;
        return;
    }
    EnsureMaskCounts();
    // The table has 65536 entries after EnsureMaskCounts, so any 16-bit id is a valid index. The
    // limit is a copy: later counts do not move it.
    m_dilationLimit = m_maskCounts[id];
    m_dilationLimitOn = true;
}

// --- Transforms ---

void DenseVoxelRenderer::SetROITransform(glm::vec3 boxMin, glm::vec3 boxMax, bool identity)
{
    if (identity)
    {
        m_roiTransform = glm::mat4(1.0f);
        m_roiInverseTransform = glm::mat4(1.0f);
        return;
    }
    // Scales first, then translates: a point p of the unit cube lands at boxMin + p (boxMax -
    // boxMin), so 0.5 in a box from 0.2 to 0.6 gives 0.4. The box needs a non-zero extent on each
    // axis, or the matrix has no inverse.
    m_roiTransform = glm::scale(glm::translate(glm::mat4(1.0f), boxMin), boxMax - boxMin);
    m_roiInverseTransform = glm::inverse(m_roiTransform);
}

void DenseVoxelRenderer::SetTransforms(const glm::mat4& worldInverse, const glm::mat4& world)
{
    m_worldInverse = worldInverse;
    m_world = world;
}

// --- Passes ---

void DenseVoxelRenderer::BindVolumeImage(GLuint unit, const VolumeTexture& texture) const
{
    // Binds level 0 with all its slices (layered). The GL_R16UI view lets the programs read and
    // write labels as whole numbers, where the texture's own GL_R16 format would give fractions of
    // 1.
    glBindImageTexture(unit, texture.GetTextureID(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16UI);
}

void DenseVoxelRenderer::VolumeBarrier()
{
    // The next pass reads the images; drawing and Count sample the mask; read-backs copy it.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                    GL_TEXTURE_UPDATE_BARRIER_BIT);
}

void DenseVoxelRenderer::ApplyEdits()
{
    // Requests are kept, not dropped, while no mask is in use; they run once it is active and has
    // a size.
    if (!m_maskActive || !HasVolume())
    {
        m_maskTexture.Bind(kMaskUnit);
        return;
    }
    // Catches a changed volume size and a mask never made. The new mask is zeroed, so labels do
    // not survive a resize.
    if (m_maskTexture.GetSize() != m_volumeSize || !m_maskRaster)
        ResetMask(false);
    // At most one dilation step runs per call, and only when no edit is pending, so a full growth
    // cycle is spread over three calls.
    if (m_editPending)
        EditPass();
    else if (m_dilationState != 0)
        DilationStep();
}

void DenseVoxelRenderer::EditPass()
{
    // Lowered before the work, because the probe handling at the end may raise it again for a
    // following pass.
    m_editPending = false;
    const SB::Shader* carve = Linked(kCarve);
    if (!carve)
    {
        // Without the program no request could ever be served, so all are dropped.
        m_strokePending = m_probeRequested = m_idPairPending = false;
        m_clearID = 0;
        return;
    }
    // A dilation that has copied the mask into the edit volume would copy that stale copy
    // back over this edit: it starts its cycle again from the edited mask.
    if (m_dilationState == 2 || m_dilationState == 3)
        m_dilationState = 1;

    // Taken now, since m_clearID and m_idPairPending are reset further down. A plain stroke needs
    // no edit volume.
    const bool needEdit = m_idPairPending || m_probeRequested || m_clearID != 0;
    BindVolumeImage(0, m_maskTexture);
    StorageBuffer probeCounts;
    const bool probing = m_probeRequested && probeCounts.Allocate(kCountBytes, nullptr, GL_DYNAMIC_READ);
    if (m_probeRequested && !probing)
        m_probeRequested = false;
    if (probing)
        probeCounts.BindBase(kProbeBinding);

    SB::UseProgram(carve->GetProgramID());
    const VolumeUniforms u(*carve);
    u.Int("u_overlap", m_overlapMask ? 1 : 0);
    // Resetting the id makes this a single pass. The clear takes the whole pass: no brush uniforms
    // are set in this branch.
    if (m_clearID != 0)
    {
        u.Int("u_clear", 1);
        u.UInt("u_maskID", m_clearID);
        m_clearID = 0;
    }
    else
    {
        u.Vec3("u_position", m_brushPosition);
        // The extent must be non-zero on each axis, so SetVolumeExtent has to come before the
        // first stroke or probe.
        u.Vec3("u_scale", 1.0f / m_volumeExtent);
        // Only a stroke or a probe has a brush; other passes paint nothing.
        u.Float("u_radius", m_strokePending || probing ? m_brushRadius : -1.0f);
        u.Int("u_erase", m_erase ? 1 : 0);
        u.Int("u_eraseCurrent", ConfigManager::GetBoolVariable("eraseCurrentMask") ? 1 : 0);
        u.Int("u_clear", 0);
        u.UInt("u_maskID", m_maskID);
        u.Mat4("u_roiTransform", m_roiTransform);
        u.Mat4("u_iCubeRotation", m_cubeRotation);
    }
    u.Int("u_probe", probing ? 1 : 0);
    // The third component tells merging (0) from restoring (1). In a pair probe with A = 3, the
    // first pass sends (3, 0, 0) as B is still unknown; if it finds B = 7, the second sends (3, 7,
    // 0).
    glm::uvec3 idPair(0u);
    if (probing)
    {
        // Only the second pass of a pair probe merges (A, B); picks and deletes leave the
        // volume as it is.
        if (m_probePair)
            idPair = glm::uvec3(m_probeResult, m_probeResult2, 0u);
    }
    else if (m_idPairPending)
        idPair = glm::uvec3(m_idPair.x, m_idPair.y, 1u);
    u.UVec3("u_idPair", idPair);

    if (needEdit)
    {
        // Allocated at full size only when first needed. Resizing zeroes it, which also drops the
        // ids recorded there for a restore.
        if (m_editTexture.GetSize() != m_volumeSize)
            ResetEditTexture(true);
        BindVolumeImage(1, m_editTexture);
        m_idPairPending = false;
    }
    Dispatch(m_volumeSize);
    VolumeBarrier();
    m_strokePending = false;
    if (!probing)
        return;

    std::vector<uint32_t> counts(kMaskValueCount, 0u);
    probeCounts.Read(0, kCountBytes, counts.data());
    StorageBuffer::UnbindTarget();
    probeCounts.Release();
    uint16_t winner = 0;
    uint32_t most = 0;
    // Starts at 1 so that unlabelled voxels never win. The comparison is strict, so on a tie the
    // lowest value is kept, and the winner stays 0 when the brush covered no label.
    for (int id = 1; id < kMaskValueCount; ++id)
        if (counts[static_cast<size_t>(id)] > most)
        {
            most = counts[static_cast<size_t>(id)];
            winner = static_cast<uint16_t>(id);
        }

    if (m_probePair)
    {
        // First pass of a pair. A found B returns with m_probeRequested still set, so the next
        // pass probes again with both ids known. Without an A, or with no B found, the probe ends
        // here.
        if (m_probeResult != 0 && m_probeResult2 == 0)
        {
            m_probeResult2 = winner;
            if (winner != 0)
            {
                m_editPending = true; // one more pass merges B into A, then the probe ends
                return;
            }
        }
        m_probeRequested = false;
        return;
    }
    m_probeRequested = false;
    if (m_probeClear)
    {
        // Kept so that GetProbeResults can report what was deleted, which a caller needs for
        // SetIDPair.
        m_probeResult2 = winner;
        if (winner == 0)
            return;
        // The winner is already in stored form, and ClearMaskID would convert it a second time: 4,
        // the bit of id 3, would become 1 << 3 = 8, the bit of id 4.
        if (m_overlapMask)
        {
            // The winner is the bit set found under the tip: those bits are removed.
            m_clearID = winner;
            m_editPending = true;
        }
        else
            ClearMaskID(winner);
    }
    else
        m_probeResult = winner;
}

// One step of a three-state cycle: 1 copies the mask into the edit volume, 2 grows into the edit
// volume while reading the unchanged mask, 3 copies the result back and counts. Growth therefore
// never reads voxels written in the same step.
void DenseVoxelRenderer::DilationStep()
{
    const SB::Shader* dilate = Linked(kDilate);
    if (!m_allowDilation || !dilate)
    {
        m_dilationState = 0;
        return;
    }
    if (m_editTexture.GetSize() != m_volumeSize)
        ResetEditTexture(true);
    if (m_dilationState == 2)
        EnsureMaskCounts(); // runs Count: before the Dilate program is made current

    SB::UseProgram(dilate->GetProgramID());
    const VolumeUniforms u(*dilate);
    u.Int("u_dilate", m_dilationState == 2 ? 1 : 0);
    // The last valid coordinate on each axis, so 63 for a size of 64. ApplyEdits has made sure
    // that the raster exists.
    u.IVec3("u_maxCoords", m_maskRaster->GetSize() - 1);
    u.Int("u_overlap", m_overlapMask ? 1 : 0);

    if (m_dilationState == 2)
    {
        // Hands the counts of the last CountMaskIDs to the program. The buffer is the one
        // CountMaskIDs fills, here on another binding point.
        m_countBuffer.Allocate(kCountBytes, m_maskCounts.data(), GL_DYNAMIC_READ);
        m_countBuffer.BindBase(kDilationCountBinding);
        u.UInt("u_countLimit", m_dilationLimit);
        u.Int("u_hasCountLimit", m_dilationLimitOn ? 1 : 0);
        // The roles of the units differ from the copy steps below: here unit 0 is the volume grown
        // into, there it is the source.
        BindVolumeImage(1, m_maskTexture);
        BindVolumeImage(0, m_editTexture);
        const bool currentOnly = ConfigManager::GetBoolVariable("dilateCurrentMask");
        const int dirLock = ConfigManager::GetIntVariable("dilateDirLock");
        for (const DilationBlock& block : m_blocks)
        {
            if (!BindDilationBlock(u, block))
                continue;
            u.Vec2("u_thresholds", m_dilationThresholds);
            u.Int("u_channel", m_dilationChannel);
            u.UInt("u_maskID", currentOnly ? m_maskID : 0u);
            u.Int("u_dirLock", dirLock);
            Dispatch(m_volumeSize);
            VolumeBarrier();
            // BindDilationBlock left the block's unit active, so this releases that block before
            // the next one, which may use the other unit.
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        StorageBuffer::UnbindTarget();
        m_dilationState = 3;
        return;
    }

    const bool fromMask = m_dilationState == 1;
    // Unit 0 is the source and unit 1 the destination: mask to edit volume in state 1, the reverse
    // in state 3.
    BindVolumeImage(0, fromMask ? m_maskTexture : m_editTexture);
    BindVolumeImage(1, fromMask ? m_editTexture : m_maskTexture);
    Dispatch(m_volumeSize);
    VolumeBarrier();
    if (fromMask)
        m_dilationState = 2;
    else
    {
        m_dilationState = 1;
        // Counted only after the copy back, so that the next growth step compares its limit with
        // the new sizes.
        CountMaskIDs();
    }
}

bool DenseVoxelRenderer::BindDilationBlock(const VolumeUniforms& u, const DilationBlock& block) const
{
    // The block list holds plain GL names, and a texture may have been deleted since the list was
    // set; such a block is skipped.
    if (!glIsTexture(block.texture))
        return false;
    GLint format = 0;
    glGetTextureLevelParameteriv(block.texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    const bool integer = IsIntegerFormat(format);
    glActiveTexture(GL_TEXTURE0 + (integer ? kIntegerBlockUnit : kBlockUnit));
    glBindTexture(GL_TEXTURE_3D, block.texture);
    u.Mat4("u_roiTransform", m_roiTransform);
    u.Vec3("u_bbMin", block.min);
    u.Vec3("u_bbMax", block.max);
    // Both samplers get their units even though one is used: GL rejects a program whose samplers
    // of different types point at the same unit, as they would by default.
    u.Int("u_voxels", kBlockUnit);
    u.Int("u_voxelsInteger", kIntegerBlockUnit);
    u.Int("u_integerVoxels", integer ? 1 : 0);
    return true;
}

// --- Trim ---

bool DenseVoxelRenderer::TrimMask(int channel, glm::vec2 thresholds, const std::vector<DilationBlock>& blocks)
{
    const SB::Shader* dilate = Linked(kDilate);
    if (!m_maskActive || !HasVolume() || !m_maskRaster || !dilate || blocks.empty())
    {
        Print(PRINT_WARNING, "Mask not trimmed: %s",
              !m_maskActive || !HasVolume() || !m_maskRaster ? "no mask is in use"
              : !dilate                                      ? "the mask program is missing"
                                                             : "no part of the volume is loaded");
        return false;
    }
    // A mask of the wrong size is replaced by an empty one, so the trim then finds nothing to
    // remove.
    if (m_maskTexture.GetSize() != m_volumeSize)
        ResetMask(false);
    SB::UseProgram(dilate->GetProgramID());
    const VolumeUniforms u(*dilate);
    u.Int("u_dilate", 2);
    u.IVec3("u_maxCoords", m_maskRaster->GetSize() - 1);
    u.Int("u_overlap", m_overlapMask ? 1 : 0);
    u.Vec2("u_thresholds", thresholds);
    u.Int("u_channel", channel);
    u.UInt("u_maskID", m_maskID);
    // The trim works on the mask in place, without the edit volume, and so leaves no record for
    // SetIDPair to restore from.
    BindVolumeImage(0, m_maskTexture);
    for (const DilationBlock& block : blocks)
    {
        if (!BindDilationBlock(u, block))
            continue;
        Dispatch(m_volumeSize);
        VolumeBarrier();
        glBindTexture(GL_TEXTURE_3D, 0);
    }
    // Once after all the blocks, because each count covers the whole volume.
    CountMaskIDs();
    return true;
}

// --- Counting ---

void DenseVoxelRenderer::EnsureMaskCounts()
{
    if (m_maskCounts.size() != static_cast<size_t>(kMaskValueCount))
        CountMaskIDs();
    // Still short when the Count program is missing, since CountMaskIDs then returns early. Zeros
    // give callers a full table to index and to upload.
    if (m_maskCounts.size() != static_cast<size_t>(kMaskValueCount))
        m_maskCounts.assign(kMaskValueCount, 0u);
}

void DenseVoxelRenderer::CountMaskIDs()
{
    const SB::Shader* count = Linked(kCount);
    if (!count)
        return;
    // The zeros are also uploaded as the starting values of the counters, and they stay as the
    // result if the buffer cannot be allocated.
    m_maskCounts.assign(kMaskValueCount, 0u);
    if (!m_countBuffer.Allocate(kCountBytes, m_maskCounts.data(), GL_DYNAMIC_READ))
        return;
    m_countBuffer.BindBase(kCountBinding);
    m_maskTexture.Bind(kMaskUnit);
    SB::UseProgram(count->GetProgramID());
    const VolumeUniforms u(*count);
    // The mask serves as both inputs, so the labels themselves are counted. The box, matrix and
    // window values that follow span the full range, so that they restrict nothing.
    u.Int("u_voxels", kMaskUnit);
    u.Int("u_mask", kMaskUnit);
    u.Vec3("u_bbMin", glm::vec3(0.0f));
    u.Vec3("u_bbMax", glm::vec3(1.0f));
    u.Mat4("u_roiITransform", glm::mat4(1.0f));
    u.Int("u_listItem", 0);
    u.Int("u_overlapMask", 0);
    u.Vec4("u_intensity", glm::vec4(1.0f));
    u.Vec4("u_contrast", glm::vec4(1.0f));
    u.Vec4("u_threshold_low", glm::vec4(0.0f));
    u.Vec4("u_threshold_high", glm::vec4(1.0f));
    u.Vec4("u_window_low", glm::vec4(0.0f));
    u.Vec4("u_window_high", glm::vec4(1.0f));
    // The count program's groups cover 8 x 8 x 32 voxels (a column of 32 per invocation).
    Dispatch(m_maskTexture.GetSize(), glm::ivec3(8, 8, 32));
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    m_countBuffer.Read(0, kCountBytes, m_maskCounts.data());
    StorageBuffer::UnbindTarget();
}
