// Plain records of what the Olympus image access library says about one area (its unit of image
// data within a group and a resolution level): the image size, the axes with their extents, the
// enabled channels with their properties and lookup tables, and the regions of interest. Every
// list is fetched in two steps: the count first, then a buffer of that many values.
//
// Texts are copied up to their terminator, at most 259 UTF-16 units for channel ids and channel
// properties and 255 for axis names and ROI fields; longer texts are cut there. A value read
// from the first entry of a query that returned none reads as 0 (or an empty text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "foundation/voxels/olympushelpers/idallibrary.h"

namespace Olympus
{
struct ImageSize
{
    int32_t width = 0;
    int32_t height = 0;
};

struct AxisInfo
{
    std::u16string name;
    double start = 0.0;
    double end = 0.0;
    double step = 0.0;
    int32_t maxSize = 0;
};

class AxisList
{
public:
    std::vector<AxisInfo> axes;

    bool HasAxis(const std::u16string& name) const;
    // Leaves out unchanged when the name is missing.
    void GetAxis(const std::u16string& name, AxisInfo& out) const;
    // The axis's maxSize, or fallback when there is no such axis.
    int32_t MaxSize(const std::u16string& name, int32_t fallback) const;
};

struct ChannelLut
{
    std::vector<int32_t> red;
    std::vector<int32_t> green;
    std::vector<int32_t> blue;
};

struct ChannelInfo
{
    // One per enabled channel, in library order; their count is the channel count.
    std::vector<std::u16string> enabledChannelIds;
    // Per enabled channel, its image channel ids (empty for a channel without any).
    std::vector<std::vector<std::u16string>> imageChannelIds;
    // Per image channel, in the order read.
    std::vector<std::u16string> names;
    std::vector<std::u16string> deviceNames;
    std::vector<int32_t> depths; // bytes per sample
    std::vector<int32_t> bitCounts;
    std::vector<std::u16string> formats;
    std::vector<std::u16string> compressions;
    std::vector<std::u16string> colorSpaces;
    std::vector<std::u16string> imageTypes;
    std::vector<int64_t> parents;
    std::vector<ChannelLut> luts;

    int GetChannelCount() const { return int(enabledChannelIds.size()); }
};

struct RoiInfo
{
    std::u16string id;
    std::u16string name;
    std::u16string type;
    std::u16string shape;
    double rotation = 0.0;
    std::vector<glm::ivec2> points;
    double panX = 0.0;
    double panY = 0.0;
    double zoom = 0.0;
    double zPosition = 0.0;
};

ImageSize ReadImageSize(const IdalCalls& calls, IdalHandle accessor, IdalHandle area);
AxisList ReadAxes(const IdalCalls& calls, IdalHandle accessor, IdalHandle area);
ChannelInfo ReadChannels(const IdalCalls& calls, IdalHandle accessor, IdalHandle area);
std::vector<RoiInfo> ReadRois(const IdalCalls& calls, IdalHandle accessor, IdalHandle area,
                              const std::u16string& listProperty, const std::u16string& infoProperty);
} // namespace Olympus
