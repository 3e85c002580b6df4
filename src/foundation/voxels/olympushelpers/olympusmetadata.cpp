/*
 * Reads an area's size, axes, channels and regions from the image library into plain structures.
 * Each reader opens a Property by name, often narrowed by a condition such as a channel id, and
 * copies the values out before the handle is released. Lists are read in two stages: first the ids
 * or names, then one conditioned query for each. A failed query does not stop a reader; it yields
 * an empty list, an empty text or 0.
 */
#include "foundation/voxels/olympushelpers/olympusmetadata.h"

#include <algorithm>
#include <cstring>

namespace Olympus
{
namespace
{
// Texts are kept up to these many units, the terminator included.
constexpr size_t kChannelText = 260;
constexpr size_t kShortText = 256;
// The most values one query may hand over; a larger count is taken as damage and read as none.
constexpr int32_t kMaxValues = 1 << 20;

// Copies at most limit - 1 units and stops at the terminator: with a limit of 4, "abcdef" becomes
// "abc". A null pointer gives an empty text.
std::u16string Text(const char16_t* text, size_t limit)
{
    std::u16string out;
    if (!text)
        return out;
    for (size_t i = 0; i + 1 < limit && text[i]; ++i)
        out += text[i];
    return out;
}

// One property of an area, released when it goes.
class Property
{
public:
    Property(const IdalCalls& calls, IdalHandle accessor, IdalHandle area, const char16_t* name)
        : m_calls(calls), m_accessor(accessor)
    {
        Get(area, name, nullptr);
    }
    // Narrows the query to the entry whose conditionKey equals conditionValue. The condition
    // points to the local pair and to the caller's string, which both live until Get returns.
    Property(const IdalCalls& calls, IdalHandle accessor, IdalHandle area, const char16_t* name,
             const char16_t* conditionKey, const std::u16string& conditionValue)
        : m_calls(calls), m_accessor(accessor)
    {
        IdalConditionPair pair{};
        pair.key = conditionKey;
        pair.value.text = conditionValue.c_str();
        IdalCondition condition{1, 0, &pair};
        Get(area, name, &condition);
    }
    ~Property()
    {
        if (m_handle)
            m_calls.ReleaseProperty(m_accessor, m_handle);
    }
    // The destructor releases the handle, so a copy would release it a second time.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool Exists() const { return m_handle != 0; }

    // The values under key, fetched in two steps; status gets the count query's status.
    std::vector<IdalValue> Values(const char16_t* key, int32_t* status = nullptr) const
    {
        std::vector<IdalValue> values;
        int32_t count = 0;
        // Without a handle the status is -1, which keeps an absent property apart from a status
        // that the library returned.
        const int32_t result = m_handle ? m_calls.GetPropertyValue(m_accessor, m_handle, key, nullptr, 0, &count) : -1;
        if (status)
            *status = result;
        if (result != 0 || count <= 0 || count > kMaxValues)
            return values;
        values.assign(size_t(count), IdalValue{});
        int32_t filled = 0;
        if (m_calls.GetPropertyValue(m_accessor, m_handle, key, values.data(), count, &filled) != 0)
            filled = 0;
        // The list is cut to what the second call delivered. If 5 values were announced and 3
        // filled, 3 remain; a failed second call leaves none, although status still shows the
        // first call's result.
        values.resize(size_t(std::clamp(filled, 0, count)));
        return values;
    }

    // The text is copied into a string of its own, so it stays usable after the property is
    // released.
    std::u16string FirstText(const char16_t* key, size_t limit) const
    {
        std::vector<IdalValue> values = Values(key);
        return values.empty() ? std::u16string() : Text(values[0].payload.text, limit);
    }
    int32_t FirstInteger(const char16_t* key) const
    {
        std::vector<IdalValue> values = Values(key);
        return values.empty() ? 0 : values[0].payload.integer;
    }
    double FirstNumber(const char16_t* key) const
    {
        std::vector<IdalValue> values = Values(key);
        return values.empty() ? 0.0 : values[0].payload.number;
    }

private:
    void Get(IdalHandle area, const char16_t* name, const IdalCondition* condition)
    {
        IdalHandle handle = 0;
        // A handle that comes back along with a failure is released at once and not stored, so
        // Exists is true only after a successful query.
        if (m_calls.GetAreaProperty(m_accessor, area, name, condition, &handle) == 0)
            m_handle = handle;
        else if (handle)
            m_calls.ReleaseProperty(m_accessor, handle);
    }

    const IdalCalls& m_calls;
    IdalHandle m_accessor;
    IdalHandle m_handle = 0;
};

std::vector<std::u16string> Texts(const std::vector<IdalValue>& values, size_t limit)
{
    std::vector<std::u16string> texts;
    for (const IdalValue& value : values)
        texts.push_back(Text(value.payload.text, limit));
    return texts;
}
} // namespace

bool AxisList::HasAxis(const std::u16string& name) const
{
    return std::any_of(axes.begin(), axes.end(), [&](const AxisInfo& axis) { return axis.name == name; });
}

// Takes the first axis of that name. Without a match, out keeps what the caller had in it, so
// check HasAxis first where that matters.
void AxisList::GetAxis(const std::u16string& name, AxisInfo& out) const
{
    for (const AxisInfo& axis : axes)
        if (axis.name == name)
        {
            out = axis;
            return;
        }
}

int32_t AxisList::MaxSize(const std::u16string& name, int32_t fallback) const
{
    if (!HasAxis(name))
        return fallback;
    AxisInfo axis;
    GetAxis(name, axis);
    return axis.maxSize;
}

// Without a value the result keeps ImageSize's initial contents.
ImageSize ReadImageSize(const IdalCalls& calls, IdalHandle accessor, IdalHandle area)
{
    ImageSize size;
    Property property(calls, accessor, area, u"ImageSize");
    std::vector<IdalValue> values = property.Values(u"size");
    if (!values.empty())
    {
        size.width = values[0].payload.pair[0];
        size.height = values[0].payload.pair[1];
    }
    return size;
}

// The scope around the first query releases the name list before the single axes are asked for. An
// axis without details is dropped, so the result can be shorter than the list of names.
AxisList ReadAxes(const IdalCalls& calls, IdalHandle accessor, IdalHandle area)
{
    AxisList list;
    std::vector<std::u16string> names;
    {
        Property property(calls, accessor, area, u"Axes");
        names = Texts(property.Values(u"axisName"), kShortText);
    }
    for (const std::u16string& name : names)
    {
        Property info(calls, accessor, area, u"AxisInfo", u"axisName", name);
        if (!info.Exists())
            continue;
        AxisInfo axis;
        axis.name = name;
        axis.start = info.FirstNumber(u"start");
        axis.end = info.FirstNumber(u"end");
        axis.step = info.FirstNumber(u"step");
        axis.maxSize = info.FirstInteger(u"maxSize");
        list.axes.push_back(axis);
    }
    return list;
}

// Fills imageChannelIds with one entry per enabled channel, while names, depths, luts and the rest
// get one per image channel, counted through the channels in order. If A has images a1 and a2 and
// B is its own image, imageChannelIds has 2 entries and names has 3, with B at index 2.
ChannelInfo ReadChannels(const IdalCalls& calls, IdalHandle accessor, IdalHandle area)
{
    ChannelInfo info;
    {
        Property list(calls, accessor, area, u"EnabledChannelIdList");
        info.enabledChannelIds = Texts(list.Values(u"id"), kChannelText);
    }
    for (const std::u16string& channelId : info.enabledChannelIds)
    {
        std::vector<std::u16string> imageIds;
        {
            Property list(calls, accessor, area, u"ImageChannelIdList", u"channelId", channelId);
            int32_t status = 0;
            std::vector<IdalValue> values = list.Values(u"id", &status);
            // Status 1 from the count query on an existing list is taken to mean that the channel
            // has no separate image channels. Other failures give an empty list.
            if (list.Exists() && status == 1)
                imageIds.push_back(channelId); // the channel is its own only image channel
            else
                imageIds = Texts(values, kChannelText);
        }
        // Added even when empty, so that its index keeps matching enabledChannelIds.
        info.imageChannelIds.push_back(imageIds);
        for (const std::u16string& imageId : imageIds)
        {
            // One entry per image channel in every list, so that index i always names the i-th
            // image channel read; values a channel lacks read as 0 or an empty text.
            Property property(calls, accessor, area, u"ChannelInfo", u"channelId", imageId);
            info.names.push_back(property.FirstText(u"name", kChannelText));
            info.deviceNames.push_back(property.FirstText(u"deviceName", kChannelText));
            info.depths.push_back(property.FirstInteger(u"depth"));
            info.bitCounts.push_back(property.FirstInteger(u"bitCount"));
            info.formats.push_back(property.FirstText(u"format", kChannelText));
            info.compressions.push_back(property.FirstText(u"compression", kChannelText));
            info.colorSpaces.push_back(property.FirstText(u"colorSpace", kChannelText));
            info.imageTypes.push_back(property.FirstText(u"imageType", kChannelText));
            std::vector<IdalValue> parent = property.Values(u"parent");
            int64_t parentValue = 0;
            // Copies the payload's first eight bytes unchanged into the integer, without choosing
            // one of its typed members.
            if (!parent.empty())
                std::memcpy(&parentValue, &parent[0].payload, sizeof parentValue);
            info.parents.push_back(parentValue);

            ChannelLut lut;
            int32_t length = 0;
            // The first call only asks for the length. When either call fails or the length is out
            // of range, an empty table is still added below, so luts stays in step with names.
            if (calls.GetLUT(accessor, area, imageId.c_str(), nullptr, nullptr, nullptr, 0, &length) == 0 &&
                length > 0 && length <= kMaxValues)
            {
                lut.red.assign(size_t(length), 0);
                lut.green.assign(size_t(length), 0);
                lut.blue.assign(size_t(length), 0);
                int32_t filled = 0;
                if (calls.GetLUT(accessor, area, imageId.c_str(), lut.red.data(), lut.green.data(), lut.blue.data(),
                                 length, &filled) != 0)
                    lut = ChannelLut();
            }
            info.luts.push_back(std::move(lut));
        }
    }
    return info;
}

// The caller names the two properties, so one reader serves different kinds of region lists.
// Unlike an axis, a region without details is kept, with its id, empty texts, rotation 0 and no
// points.
std::vector<RoiInfo> ReadRois(const IdalCalls& calls, IdalHandle accessor, IdalHandle area,
                              const std::u16string& listProperty, const std::u16string& infoProperty)
{
    std::vector<RoiInfo> rois;
    std::vector<std::u16string> ids;
    {
        Property list(calls, accessor, area, listProperty.c_str());
        ids = Texts(list.Values(u"id"), kShortText);
    }
    for (const std::u16string& id : ids)
    {
        Property property(calls, accessor, area, infoProperty.c_str(), u"roiId", id);
        RoiInfo roi;
        roi.id = id;
        roi.name = property.FirstText(u"name", kShortText);
        roi.type = property.FirstText(u"type", kShortText);
        roi.shape = property.FirstText(u"shape", kShortText);
        roi.rotation = property.FirstNumber(u"rotation");
        for (const IdalValue& value : property.Values(u"data"))
            roi.points.emplace_back(value.payload.pair[0], value.payload.pair[1]);
        // Pan, zoom and z position are read for this shape only; other shapes keep the initial
        // values of RoiInfo.
        if (roi.shape == u"MULTI_POINT")
        {
            roi.panX = property.FirstNumber(u"panX");
            roi.panY = property.FirstNumber(u"panY");
            roi.zoom = property.FirstNumber(u"zoom");
            roi.zPosition = property.FirstNumber(u"zPosition");
        }
        rois.push_back(std::move(roi));
    }
    return rois;
}
} // namespace Olympus
