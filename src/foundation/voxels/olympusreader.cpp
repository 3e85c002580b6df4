/*
 * Reads blocks of microscope images through a table of library calls and interleaves the chosen
 * channels into one raster. OpenFile fills the accessor and file handles that the other methods
 * use, and CloseAccessor gives them back. The size, frame count, type and channel queries go
 * through WithFirstArea and keep a fallback when there is no area. ReadBlock builds its raster
 * from those answers, then walks groups, levels and areas, asks SetAxisPositions for each plane's
 * position and copies the clipped pixels. Without a loaded library the queries give their
 * fallbacks and nothing is read.
 */
#include "foundation/voxels/olympusreader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <utf8.h>

#include "foundation/voxels/olympushelpers/framemanager.h"
#include "foundation/voxels/olympushelpers/idallibrary.h"
#include "foundation/voxels/olympushelpers/olympusmetadata.h"
#include "logging.h"
#include "projectfileio/datatypes.h"

namespace
{
// The library lives while any reader does: the first reader initialises it, the last one
// terminates it.
std::mutex s_instanceMutex;
// Guarded by s_instanceMutex. It counts only readers whose library load succeeded; the destructor
// applies the same test, so additions and subtractions balance.
int32_t s_instanceCount = 0;

// Counts from the library above this are taken as damage.
constexpr int32_t kMaxCount = 4096;

// Makes a count usable as a loop bound: -1 becomes 0, so the loop does not run, and 5000 becomes
// 4096.
int32_t Bounded(int32_t count)
{
    return std::clamp(count, 0, kMaxCount);
}

// True when at least one region has one of the given types, compared as whole texts; an empty
// region list gives false.
bool HasType(const std::vector<Olympus::RoiInfo>& rois, std::initializer_list<const char16_t*> types)
{
    for (const Olympus::RoiInfo& roi : rois)
        for (const char16_t* type : types)
            if (roi.type == type)
                return true;
    return false;
}

std::u16string ToUtf16(const std::string& text)
{
    std::string valid;
    // utf8to16 throws on malformed UTF-8, so bad sequences in a path are replaced before the
    // conversion.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::u16string out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}
} // namespace

OlympusReader::OlympusReader()
{
    std::string reason;
    m_calls = Olympus::LoadIdal(&reason);
    // m_calls stays null for the reader's whole life after a failed load, which is why the other
    // methods test it before they call the library.
    if (!m_calls)
    {
        Print(PRINT_ERROR, "The Olympus image access library cannot be opened: %s", reason.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    // The old count is tested, so only the step from 0 to 1 initialises. The lock is held across
    // the call, so a second reader cannot go on before initialisation has finished.
    if (s_instanceCount++ == 0)
        m_calls->Initialize(nullptr);
}

OlympusReader::~OlympusReader()
{
    if (!m_calls)
        return;
    // Must come before the count drops: closing still calls the library, which Terminate may shut
    // down.
    CloseAccessor();
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (--s_instanceCount == 0)
        m_calls->Terminate();
}

// Gives back whatever is open, also after an OpenFile that stopped halfway. The handles are
// zeroed, so calling it again does nothing.
void OlympusReader::CloseAccessor()
{
    if (!m_calls)
        return;
    // The file goes first because closing it needs the accessor that is released below.
    if (m_file)
        m_calls->Close(m_accessor, m_file);
    m_file = 0;
    if (m_accessor)
    {
        m_calls->Disconnect(m_accessor);
        m_calls->ReleaseAccessor(&m_accessor);
    }
    m_accessor = 0;
}

void OlympusReader::OpenFile(const std::string& path)
{
    CloseAccessor();
    if (!m_calls)
    {
        Print(PRINT_ERROR, "Can not open %s: the Olympus image access library is not available.", path.c_str());
        return;
    }
    const std::u16string widePath = ToUtf16(path);
    // The steps short-circuit: each runs only when the one before succeeded, and a zero handle
    // counts as failure even with a success code. CloseAccessor then undoes the steps that were
    // completed.
    if (m_calls->GetAccessor(widePath.c_str(), &m_accessor) != 0 || !m_accessor || m_calls->Connect(m_accessor) != 0 ||
        m_calls->Open(m_accessor, widePath.c_str(), 0, &m_file) != 0 || !m_file)
    {
        Print(PRINT_ERROR, "Can not open %s with the Olympus image access library.", path.c_str());
        CloseAccessor();
    }
}

// The query runs before this returns, and the area handle is valid only during it, so the query
// must copy out what it needs. When there is no area the query is not run and the caller's preset
// value stands.
template <typename Query> bool OlympusReader::WithFirstArea(Query query) const
{
    if (!m_calls || !m_file)
        return false;
    IdalHandle group = 0, area = 0;
    if (m_calls->GetGroup(m_accessor, m_file, 0, &group) != 0 || !group)
        return false;
    const bool found = m_calls->GetArea(m_accessor, group, 0, 0, &area) == 0 && area;
    if (found)
    {
        query(area);
        m_calls->ReleaseArea(m_accessor, area);
    }
    m_calls->ReleaseGroup(m_accessor, group);
    return found;
}

glm::ivec3 OlympusReader::GetSize() const
{
    glm::ivec3 size(0, 0, 1);
    WithFirstArea([&](IdalHandle area) {
        const Olympus::ImageSize image = Olympus::ReadImageSize(*m_calls, m_accessor, area);
        const Olympus::AxisList axes = Olympus::ReadAxes(*m_calls, m_accessor, area);
        size = glm::ivec3(image.width, image.height, axes.MaxSize(u"ZSTACK", 1));
    });
    return size;
}

int OlympusReader::GetFrameCount() const
{
    int frames = 1;
    WithFirstArea([&](IdalHandle area) { frames = Olympus::ReadAxes(*m_calls, m_accessor, area).MaxSize(u"TIMELAPSE", 1); });
    return frames;
}

ProjectIO::DataType OlympusReader::GetDataType() const
{
    // Stays 0 when there is no area or no channel depth, which ends in the default case below.
    int32_t depth = 0;
    WithFirstArea([&](IdalHandle area) {
        const Olympus::ChannelInfo channels = Olympus::ReadChannels(*m_calls, m_accessor, area);
        if (!channels.depths.empty())
            depth = channels.depths[0];
    });
    switch (depth)
    {
    case 1:
        return ProjectIO::UINT8;
    case 2:
        return ProjectIO::UINT16;
    case 4:
        return ProjectIO::UINT32;
    default:
        return ProjectIO::FLOAT;
    }
}

ProjectIO::Channels OlympusReader::GetChannelsCount() const
{
    // An inclusion list decides the count without asking the library, so ReadBlock sizes its
    // voxels for the included channels only.
    if (m_includedChannelCount > 0)
        return ProjectIO::Channels(m_includedChannelCount);
    int count = 0;
    WithFirstArea([&](IdalHandle area) { count = Olympus::ReadChannels(*m_calls, m_accessor, area).GetChannelCount(); });
    return ProjectIO::Channels(count);
}

std::vector<std::string> OlympusReader::GetChannelNames()
{
    std::vector<std::string> names;
    WithFirstArea([&](IdalHandle area) {
        const Olympus::ChannelInfo channels = Olympus::ReadChannels(*m_calls, m_accessor, area);
        for (int i = 0; i < channels.GetChannelCount(); ++i)
        {
            // Each UTF-16 unit gives one byte: U+00E9 becomes E9, and U+03B1 becomes B1. The
            // result is therefore not UTF-8 for units above 7F.
            std::string name;
            // An area may list fewer names than enabled channels: those channels have none.
            if (size_t(i) < channels.names.size())
                for (char16_t unit : channels.names[size_t(i)])
                    name += char(uint8_t(unit & 0xFF));
            names.push_back(name);
        }
    });
    return names;
}

void OlympusReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    m_includedChannelCount = int32_t(channels.size());
}

// Region types are tested first, in a fixed order of precedence; the axes decide only when none of
// those types is present. The array must have room for three entries, and count is reset here, so
// earlier contents do not matter.
void OlympusReader::SetAxisPositions(int k, int z, int frame, const std::vector<Olympus::RoiInfo>& rois,
                                     const Olympus::AxisList& axes, IdalAxisPosition* positions, int& count)
{
    enum : int32_t
    {
        kTime = 0,
        kZ = 1,
        kLambda = 2,
    };
    const bool lambda = axes.HasAxis(u"LAMBDA"), zStack = axes.HasAxis(u"ZSTACK"), time = axes.HasAxis(u"TIMELAPSE");
    const int32_t nL = axes.MaxSize(u"LAMBDA", 0), nZ = axes.MaxSize(u"ZSTACK", 0), nT = axes.MaxSize(u"TIMELAPSE", 0);
    auto put = [&](int32_t axis, int64_t index) {
        positions[count] = IdalAxisPosition{axis, 0, index};
        ++count;
    };
    count = 0;
    // Point regions are addressed by time alone; k and z are ignored.
    if (HasType(rois, {u"PointROI", u"MultiPointROI"}))
        put(kTime, frame);
    else if (HasType(rois, {u"MappingROI"}))
    {
        if (zStack)
            put(kZ, z);
        put(kTime, frame);
    }
    else if (HasType(rois, {u"LineROI", u"FreeLineROI"}))
    {
        // Line regions with a lambda axis get no positions at all, so count stays 0.
        if (lambda)
            return;
        if (zStack)
            put(kZ, z);
        if (time)
            put(kTime, frame);
    }
    else if (nL != 0)
    {
        put(kLambda, k);
        if (nZ != 0)
            put(kZ, z);
        if (nT != 0)
            put(kTime, frame);
    }
    else
    {
        if (nZ != 0)
            put(kZ, z);
        // The second test covers an image without axes, which still gets one time entry. With nZ =
        // 5 and nT = 0 only the Z entry is written.
        if (nT != 0 || nZ == 0)
            put(kTime, frame);
    }
}

Raster OlympusReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // Checked before the raster is built, because the count selects the raster type and divides
    // the voxel size below.
    const int nc = int(GetChannelsCount());
    if (nc < 1 || nc > 4)
    {
        Print(PRINT_ERROR, "Olympus reader: %d channels cannot be read into one raster (1 to 4 can).", nc);
        return Raster();
    }
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return Raster();
    Raster result = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), nc), size);
    if (!result.Valid() || !m_calls || !m_file)
        return result;
    if (m_includedChannels.empty() && !m_warnedNoChannels)
    {
        m_warnedNoChannels = true;
        Print(PRINT_WARNING, "Olympus reader: no channels are included; blocks read as zeros.");
    }
    // D is the bytes of a whole voxel and s those of one sample: three UINT16 channels give D = 6
    // and s = 2.
    const size_t D = result.GetBytesPerVoxel();
    const size_t s = D / size_t(nc);
    // Taken from the first area; the boxes of all areas are clipped to this width and height.
    const glm::ivec3 V = GetSize();
    const std::vector<int> included = m_includedChannels;

    int32_t groups = 0;
    m_calls->GetNumOfGroups(m_accessor, m_file, &groups);
    for (int32_t g = 0; g < Bounded(groups); ++g)
    {
        IdalHandle group = 0;
        if (m_calls->GetGroup(m_accessor, m_file, g, &group) != 0 || !group)
            continue;
        int32_t levels = 0;
        m_calls->GetNumOfLevels(m_accessor, group, &levels);
        for (int32_t level = 0; level < Bounded(levels); ++level)
        {
            int32_t areas = 0;
            m_calls->GetNumOfArea(m_accessor, group, level, &areas);
            for (int32_t a = 0; a < Bounded(areas); ++a)
            {
                IdalHandle area = 0;
                if (m_calls->GetArea(m_accessor, group, level, a, &area) != 0 || !area)
                    continue;
                const std::vector<Olympus::RoiInfo> rois =
                    Olympus::ReadRois(*m_calls, m_accessor, area, u"ImagingROIList", u"ImagingROIInfo");
                const Olympus::AxisList axes = Olympus::ReadAxes(*m_calls, m_accessor, area);
                const Olympus::ChannelInfo channels = Olympus::ReadChannels(*m_calls, m_accessor, area);
                // The fallback of 1 here and for Z lets the loops run once when an area lacks the
                // axis.
                const int32_t nLambda = Bounded(axes.MaxSize(u"LAMBDA", 1));
                const int32_t nZ = axes.MaxSize(u"ZSTACK", 1);
                // Planes outside the stack are skipped and keep their raster slices: offset.z = -2
                // with size.z = 5 reads planes 0 to 2 into slices 2 to 4.
                for (int32_t k = 0; k < nLambda; ++k)
                    for (int z = std::max(offset.z, 0); z < offset.z + size.z && z < nZ; ++z)
                    {
                        IdalAxisPosition positions[3];
                        int count = 0;
                        SetAxisPositions(k, z, frame, rois, axes, positions, count);
                        // The sample slot within a voxel. Slots follow the library's channel
                        // order, not the order of the inclusion list: including {2, 0} puts
                        // channel 0 in slot 0 and channel 2 in slot 1.
                        int n = 0;
                        for (int l = 0; l < channels.GetChannelCount(); ++l)
                        {
                            if (std::find(included.begin(), included.end(), l) == included.end())
                                continue;
                            // All image ids of a channel write to the same slot, so where several
                            // deliver pixels the last one stays.
                            for (const std::u16string& id : channels.imageChannelIds[size_t(l)])
                            {
                                Olympus::FrameManager frameManager(*m_calls, m_accessor, area, id, positions, count);
                                if (!frameManager.HasImage())
                                    continue;
                                // The part of the box inside the image.
                                const int x0 = std::max(offset.x, 0), y0 = std::max(offset.y, 0);
                                // For offset.x = -10, size.x = 50 and V.x = 30, x0 is 0 and w is
                                // min(40, 30) - 0 = 30; the pixels land from raster column 10 on.
                                const int w = std::min(offset.x + size.x, V.x) - x0;
                                const int h = std::min(offset.y + size.y, V.y) - y0;
                                if (w <= 0 || h <= 0)
                                    continue;
                                int64_t bytes = 0;
                                const uint8_t* body =
                                    frameManager.GetBody(IdalRect{x0, y0, w, h}, bytes);
                                // The copy below trusts w, h and s, so a body of another length
                                // would be read past its end or with shifted rows.
                                if (!body || bytes != int64_t(w) * h * int64_t(s))
                                {
                                    Print(PRINT_ERROR,
                                          "Olympus reader: plane %d of channel %d came back with %lld bytes where %lld "
                                          "were expected; it reads as zeros.",
                                          z, l, (long long)bytes, (long long)(int64_t(w) * h * int64_t(s)));
                                    continue;
                                }
                                for (int r = 0; r < h; ++r)
                                {
                                    uint8_t* line = result.GetScanLinePtr(y0 - offset.y + r, z - offset.z);
                                    // Source rows are packed without padding, w samples each,
                                    // while the raster line is strided by whole voxels. With D =
                                    // 6, s = 2 and n = 1, raster column 5 is written at byte 5 * 6
                                    // + 2 = 32.
                                    const uint8_t* source = body + size_t(r) * size_t(w) * s;
                                    for (int x = 0; x < w; ++x)
                                        std::memcpy(line + size_t(x0 - offset.x + x) * D + size_t(n) * s,
                                                    source + size_t(x) * s, s);
                                }
                                frameManager.FreeBody();
                            }
                            // Advances even when no image was delivered, so a missing channel
                            // leaves its own slot alone and later channels keep theirs.
                            ++n;
                        }
                    }
                m_calls->ReleaseArea(m_accessor, area);
            }
        }
        m_calls->ReleaseGroup(m_accessor, group);
    }
    return result;
}
