/*
 * Resamples two placed voxel projects onto one world-space grid and interleaves their channels
 * into a single raster. The constructor does the checking and copying and leaves the validity flag
 * false on a refusal, which makes the size, frame and channel getters report zero and block reads
 * return an empty raster. A block read walks the output channels, picks the project behind each,
 * and maps grid points through world space into that project's voxels. Two stores cut repeated
 * work: each source holds its last fetched block, and a map holds sampled values of a source's
 * last frame. Both are changed while reading, and the map depends on the current grid spacing.
 */
#include "foundation/voxels/combinedvolumereader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>

#include "core.h"
#include "foundation/voxels/projectregionreader.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
constexpr int kMaxChannels = 4;
// The largest axis a grid may have (the size's components are ints).
constexpr float kMaxAxis = 2147483520.0f;

bool IsFloat(ProjectIO::DataType type)
{
    return type == ProjectIO::HALF_FLOAT || type == ProjectIO::FLOAT;
}

// The narrowest type that holds the values of both types.
ProjectIO::DataType CombinedType(ProjectIO::DataType a, ProjectIO::DataType b)
{
    // Taking the larger enumerator gives the wider type only while the integer types are declared
    // in order of width.
    if (!IsFloat(a) && !IsFloat(b))
        return std::max(a, b);
    if (a == ProjectIO::FLOAT || b == ProjectIO::FLOAT)
        return ProjectIO::FLOAT;
    // One of them is HALF_FLOAT: exact beside bytes and half floats only.
    const ProjectIO::DataType other = a == ProjectIO::HALF_FLOAT ? b : a;
    // A half float has 11 significant bits, so 2049 from a UINT16 project would not survive it;
    // all byte values do.
    return other == ProjectIO::UINT8 || other == ProjectIO::HALF_FLOAT ? ProjectIO::HALF_FLOAT : ProjectIO::FLOAT;
}

// Components are copied out with memcpy because a pointer into a packed scan line need not suit
// the alignment of the wider types.
float ReadComponent(const uint8_t* p, ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8:
        return float(*p);
    case ProjectIO::UINT16:
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return float(v);
    }
    case ProjectIO::UINT32:
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return float(v);
    }
    case ProjectIO::HALF_FLOAT:
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return glm::unpackHalf1x16(v);
    }
    case ProjectIO::FLOAT:
    {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
    return 0.0f;
}

void WriteComponent(uint8_t* p, ProjectIO::DataType type, float value)
{
    // The negated comparison also catches NaN, which std::clamp would pass on and whose conversion
    // to an integer is undefined.
    if (!IsFloat(type) && !(value >= 0.0f))
        value = 0.0f; // negative or not a number
    switch (type)
    {
    case ProjectIO::UINT8:
        *p = uint8_t(std::clamp(value, 0.0f, 255.0f));
        return;
    case ProjectIO::UINT16:
    {
        const uint16_t v = uint16_t(std::clamp(value, 0.0f, 65535.0f));
        std::memcpy(p, &v, 2);
        return;
    }
    case ProjectIO::UINT32:
    {
        // Integer sources only reach a UINT32 output: their values are whole and in range.
        const double d = std::clamp(double(value), 0.0, 4294967295.0);
        // The clamp is done in double because float cannot hold 4294967295: that source value
        // arrives as 4294967296.0f and has to come down to 4294967295 before this cast, which
        // would otherwise be out of range.
        const uint32_t v = uint32_t(d);
        std::memcpy(p, &v, 4);
        return;
    }
    case ProjectIO::HALF_FLOAT:
    {
        const uint16_t v = glm::packHalf1x16(value);
        std::memcpy(p, &v, 2);
        return;
    }
    case ProjectIO::FLOAT:
        std::memcpy(p, &value, 4);
        return;
    }
}
} // namespace

// Source 0 is the bound project and source 1 the attached one; ReadBlock relies on this order for
// its channels. Each early return leaves m_valid false, even when one source has been filled in
// already.
CombinedVolumeReader::CombinedVolumeReader(Core* core)
{
    BaseProject* bound = core ? core->GetProject() : nullptr;
    VoxelProject* projects[2] = {bound ? bound->ToVoxelProject() : nullptr, core ? core->GetAttachedProject() : nullptr};
    if (!projects[0] || !projects[1] || !projects[0]->IsOpen() || !projects[1]->IsOpen())
    {
        Print(PRINT_ERROR, "CombinedVolumeReader: the core has no bound and attached projects; the reader is empty");
        return;
    }
    glm::vec3 worldMin(std::numeric_limits<float>::max());
    glm::vec3 worldMax(-std::numeric_limits<float>::max());
    float magnitude = 0.0f;
    for (int i = 0; i < 2; ++i)
    {
        Source& source = m_sources[i];
        ITransformation* transformation = projects[i]->GetTransformation();
        source.project = ProjectIO::OpenProject(projects[i]->GetPathToProjectFile());
        if (!transformation || int(ProjectIO::DataTypeAndChannelToRasterType(source.project.GetDataType(),
                                                                            source.project.GetChannelCount())) < 0)
        {
            Print(PRINT_ERROR, "CombinedVolumeReader: project %d has no placement or no voxel type", i);
            return;
        }
        source.worldToVoxel = transformation->GetInverseCorrectedTransform();
        const ITransformation::BoundingBox box = transformation->GetBoundingBox();
        source.boxMin = box.min;
        source.boxMax = box.max;
        source.voxelSize = source.project.GetVoxelSize();
        // Shifts box coordinates, which are centred on the project, to voxel indices counted from
        // its corner. With dimension 200 and voxel size 2 there are 100 voxels and the half is 50,
        // so coordinate 10 becomes 10 / 2 + 50 = 55.
        source.halfVoxels = source.project.GetProjectDimensions() / source.voxelSize * 0.5f;
        source.channels = int(source.project.GetChannelCount());
        source.frames = source.project.GetFrameCount();
        source.type = source.project.GetDataType();
        const glm::vec3 extent = box.max - box.min;
        // Written as "not all greater" so that NaN is refused along with zero and negative
        // extents.
        if (!glm::all(glm::greaterThan(extent, glm::vec3(0.0f))) ||
            !glm::all(glm::greaterThan(source.voxelSize, glm::vec3(0.0f))))
        {
            Print(PRINT_ERROR, "CombinedVolumeReader: project %d has a box or voxel size without extent", i);
            return;
        }
        // The bits of corner choose minimum or maximum on x, y and z: corner 5 takes max x, min y,
        // max z. All eight are needed because a rotated box can reach its world extremes at any of
        // them.
        for (int corner = 0; corner < 8; ++corner)
        {
            const glm::vec3 c((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                              (corner & 4) ? box.max.z : box.min.z);
            const glm::vec3 w = transformation->VoxelToWorld(c);
            worldMin = glm::min(worldMin, w);
            worldMax = glm::max(worldMax, w);
        }
        // The default magnitude is the larger of the two box diagonals counted in voxels: a box of
        // 100 x 200 x 200 voxels gives 300.
        magnitude = std::max(magnitude, glm::length(extent / source.voxelSize));
    }
    if (m_sources[0].channels + m_sources[1].channels > kMaxChannels)
    {
        Print(PRINT_ERROR, "CombinedVolumeReader: %d and %d channels make more than %d", m_sources[0].channels,
              m_sources[1].channels, kMaxChannels);
        return;
    }
    const glm::vec3 extent = worldMax - worldMin;
    const float length = glm::length(extent);
    if (!glm::all(glm::greaterThan(extent, glm::vec3(0.0f))) || !std::isfinite(length) || !std::isfinite(magnitude))
    {
        Print(PRINT_ERROR, "CombinedVolumeReader: the common box has no extent on some axis");
        return;
    }
    m_worldMin = worldMin;
    m_worldMax = worldMax;
    // A unit vector whose components are the share of the magnitude each axis gets. None is zero,
    // thanks to the extent check above, so SetSampleMagnitude can divide by them.
    m_direction = glm::abs(extent) / length;
    // Must be set before the call below, which returns at once on an invalid reader. If the
    // magnitude is refused there, m_magnitude is still 0 and the flag is taken back.
    m_valid = true;
    SetSampleMagnitude(magnitude);
    if (m_magnitude <= 0.0f)
        m_valid = false;
}

CombinedVolumeReader::~CombinedVolumeReader() = default;

// A refused magnitude leaves the previous grid and its cached values in force.
void CombinedVolumeReader::SetSampleMagnitude(float magnitude)
{
    if (!m_valid)
        return;
    // Each axis is tested, not just the magnitude, because GetSize converts every component to
    // int.
    if (!std::isfinite(magnitude) || magnitude <= 0.0f ||
        !glm::all(glm::lessThan(magnitude * m_direction, glm::vec3(kMaxAxis))))
    {
        Print(PRINT_ERROR, "CombinedVolumeReader: sample magnitude %g refused", double(magnitude));
        return;
    }
    m_magnitude = magnitude;
    // Comes out equal on the three axes: a world extent of (2, 3, 6) has length 7, so magnitude 70
    // gives 20 x 30 x 60 samples spaced 0.1 apart.
    m_spacing = (m_worldMax - m_worldMin) / (magnitude * m_direction);
    // Cache keys are grid offsets and sizes, which now stand for other world points. The sources'
    // blocks can stay, being held in project voxels.
    m_lastFrameCache.clear();
}

glm::ivec3 CombinedVolumeReader::GetSize() const
{
    // The conversion drops fractions: with direction (2/7, 3/7, 6/7), magnitude 75 gives 21 x 32 x
    // 64.
    return m_valid ? glm::ivec3(m_magnitude * m_direction) : glm::ivec3(0);
}

int CombinedVolumeReader::GetFrameCount() const
{
    return m_valid ? std::max(m_sources[0].frames, m_sources[1].frames) : 0;
}

ProjectIO::DataType CombinedVolumeReader::GetDataType() const
{
    return m_valid ? CombinedType(m_sources[0].type, m_sources[1].type) : ProjectIO::UINT8;
}

ProjectIO::Channels CombinedVolumeReader::GetChannelsCount() const
{
    return ProjectIO::Channels(m_valid ? m_sources[0].channels + m_sources[1].channels : 0);
}

// Expects a frame from 0 up and a channel counted within the source, not within the output.
float CombinedVolumeReader::Sample(Source& source, int frame, int channel, const glm::vec3& p)
{
    const glm::vec3 v(source.worldToVoxel * glm::vec4(p, 1.0f));
    if (!(glm::all(glm::greaterThan(v, source.boxMin)) && glm::all(glm::lessThan(v, source.boxMax))))
        return 0.0f;
    // Voxels of the finest level, from the corner of the project's cube.
    const glm::vec3 point = v / source.voxelSize + source.halfVoxels;
    const int level = source.project.GetPyramidHeight();
    const glm::vec3 block(source.project.GetBlockSize());
    glm::vec3 local = point - source.blockOrigin;
    // Neighbouring samples mostly fall in the same block, so a fetch happens only when the frame
    // changes or the point leaves the block held.
    if (source.blockFrame != frame || !source.block.Valid() ||
        !(glm::all(glm::greaterThanEqual(local, glm::vec3(0.0f))) && glm::all(glm::lessThan(local, block))))
    {
        PositionedBlock fetched = FetchBlockAtPoint(source.project, frame, level, point, true);
        // A failed fetch reads as 0 and keeps the earlier block with its matching origin and
        // frame.
        if (!fetched.raster.Valid())
            return 0.0f;
        source.block = fetched.raster;
        source.blockOrigin = fetched.origin;
        source.blockFrame = frame;
        local = point - source.blockOrigin;
    }
    const glm::ivec3 cell(glm::floor(local));
    const glm::ivec3 size = source.block.GetSize();
    // The reuse test above goes by the project's block size; this one goes by the raster actually
    // held, before a pointer into it is formed.
    if (glm::any(glm::lessThan(cell, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(cell, size)))
        return 0.0f;
    // The raster's voxel size covers all channels. For two UINT16 channels it is 4 / 2 = 2 bytes,
    // so cell 5, channel 1 lies at byte (5 * 2 + 1) * 2 = 22.
    const size_t component = Raster::GetBytesPerVoxel(source.block.GetDataType()) / size_t(source.channels);
    const uint8_t* line = source.block.GetScanLinePtr(cell.y, cell.z);
    return ReadComponent(line + (size_t(cell.x) * size_t(source.channels) + size_t(channel)) * component, source.type);
}

// Fills the raster one output channel at a time. The offset is not range-checked: points outside a
// project's box simply get 0 from Sample.
Raster CombinedVolumeReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    if (!m_valid)
    {
        Print(PRINT_ERROR, "CombinedVolumeReader: the reader has no projects to read");
        return Raster();
    }
    const int channels = int(GetChannelsCount());
    const ProjectIO::DataType type = GetDataType();
    if (frame < 0 || frame >= GetFrameCount() || glm::any(glm::lessThan(size, glm::ivec3(1))))
    {
        Print(PRINT_ERROR, "CombinedVolumeReader: frame %d or size %d x %d x %d refused", frame, size.x, size.y, size.z);
        return Raster();
    }
    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(type, channels), size);
    if (!result.Valid())
        return Raster();
    const size_t component = result.GetBytesPerVoxel() / size_t(channels);
    const int lastFrame = GetFrameCount() - 1;
    const size_t voxels = size_t(size.x) * size_t(size.y) * size_t(size.z);
    for (int e = 0; e < channels; ++e)
    {
        // With 3 bound channels and 1 attached, output channel 3 is channel 0 of source 1.
        const int which = e < m_sources[0].channels ? 0 : 1;
        Source& source = m_sources[which];
        const int channel = which == 0 ? e : e - m_sources[0].channels;
        // The frame is left out of the key because only values of a source's last frame are
        // stored.
        const auto key = std::make_tuple(e, offset.x, offset.y, offset.z, size.x, size.y, size.z);
        // A frame beyond the project's last: its last frame's values, kept per box.
        const bool beyond = frame >= source.frames;
        const int readFrame = beyond ? source.frames - 1 : frame;
        // Keeps values only while a later output frame could ask for them. With 3 and 5 frames,
        // the shorter source is stored at frame 2 and reused at 3 and 4; the longer one reaches
        // its last frame at 4, where nothing follows, and is never stored.
        const bool keep = readFrame == source.frames - 1 && frame < lastFrame;
        std::vector<float>* cached = nullptr;
        if (beyond)
        {
            auto found = m_lastFrameCache.find(key);
            if (found != m_lastFrameCache.end())
                cached = &found->second;
        }
        std::vector<float> values;
        if (!cached)
        {
            values.resize(voxels);
            size_t i = 0;
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x, ++i)
                    {
                        const glm::vec3 p = m_worldMin + (glm::vec3(offset) + glm::vec3(x, y, z)) * m_spacing;
                        // A source without frames gives readFrame -1 and fills its channels with
                        // zeros.
                        values[i] = readFrame >= 0 ? Sample(source, readFrame, channel, p) : 0.0f;
                    }
            if (keep)
                cached = &(m_lastFrameCache[key] = std::move(values));
        }
        // After a store, values has been moved from, so the numbers must be read through cached.
        const std::vector<float>& sourceValues = cached ? *cached : values;
        // This walk must keep the z, y, x order of the sampling loops, since the values carry no
        // positions.
        size_t i = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint8_t* line = result.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x, ++i)
                    WriteComponent(line + (size_t(x) * size_t(channels) + size_t(e)) * component, type, sourceValues[i]);
            }
    }
    return result;
}

DataProvider GetCombinedDataProvider(Core* core)
{
    // The reader is wrapped even if its constructor refused the projects; it then reports size 0.
    return DataProvider(std::make_shared<CombinedVolumeReader>(core));
}
