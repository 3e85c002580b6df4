// The calls of the Olympus image access library that the Olympus reader makes, declared as the
// reader and this build's stand-in library (idal.cpp) agree on them. A real library that answers
// these calls can be named in the setting "olympusLibrary" in the stand-in's place.
//
// Everything the library hands out is an opaque 64-bit handle, released through its own call.
// Texts are NUL-terminated UTF-16. Every call returns a status, 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>

// Exported by the library (its other symbols stay hidden).
#pragma GCC visibility push(default)
extern "C" {

typedef uint64_t IdalHandle;

// One value of a property (16 bytes): the payload at byte 8 is an int32, two int32, an 8-byte
// number or a pointer to a text that the property owns until it is released.
struct IdalValue
{
    int32_t unused;
    int32_t padding;
    union
    {
        int32_t integer;
        int32_t pair[2];
        double number;
        const char16_t* text;
    } payload;
};

// A key and its value that pick one entry of a keyed property.
struct IdalConditionPair
{
    const char16_t* key;
    union
    {
        const char16_t* text;
        int64_t integer;
    } value;
};

struct IdalCondition
{
    int32_t count;
    int32_t padding;
    const IdalConditionPair* pairs;
};

// A position on one axis: 0 time lapse, 1 Z stack, 2 lambda.
struct IdalAxisPosition
{
    int32_t axis;
    int32_t padding;
    int64_t index;
};

struct IdalRect
{
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

int32_t Initialize(void* reserved);
int32_t Terminate(void);
int32_t GetAccessor(const char16_t* path, IdalHandle* accessor);
int32_t ReleaseAccessor(IdalHandle* accessor);
int32_t Connect(IdalHandle accessor);
int32_t Disconnect(IdalHandle accessor);
int32_t Open(IdalHandle accessor, const char16_t* path, int32_t mode, IdalHandle* file);
int32_t Close(IdalHandle accessor, IdalHandle file);
int32_t GetNumOfGroups(IdalHandle accessor, IdalHandle file, int32_t* count);
int32_t GetGroup(IdalHandle accessor, IdalHandle file, int32_t index, IdalHandle* group);
int32_t ReleaseGroup(IdalHandle accessor, IdalHandle group);
int32_t GetNumOfLevels(IdalHandle accessor, IdalHandle group, int32_t* count);
int32_t GetNumOfArea(IdalHandle accessor, IdalHandle group, int32_t level, int32_t* count);
int32_t GetArea(IdalHandle accessor, IdalHandle group, int32_t level, int32_t index, IdalHandle* area);
int32_t ReleaseArea(IdalHandle accessor, IdalHandle area);
// Status 0 when the property (and the entry the condition picks) exists.
int32_t GetAreaProperty(IdalHandle accessor, IdalHandle area, const char16_t* name, const IdalCondition* condition,
                        IdalHandle* property);
// With values null: the number of values in count. Otherwise up to capacity values.
int32_t GetPropertyValue(IdalHandle accessor, IdalHandle property, const char16_t* key, IdalValue* values,
                         int32_t capacity, int32_t* count);
int32_t ReleaseProperty(IdalHandle accessor, IdalHandle property);
// With null tables: the table length in count. Otherwise up to capacity entries of each table.
int32_t GetLUT(IdalHandle accessor, IdalHandle area, const char16_t* imageChannelId, int32_t* red, int32_t* green,
               int32_t* blue, int32_t capacity, int32_t* count);
// The image of a channel at the axis positions; a zero handle when there is none.
int32_t GetImage(IdalHandle accessor, IdalHandle area, const char16_t* imageChannelId,
                 const IdalAxisPosition* positions, int32_t count, IdalHandle* image);
// With buffer null: the byte size of the rectangle's pixels in size. Otherwise those pixels, one
// sample per pixel, row after row without padding.
int32_t GetImageBody(IdalHandle accessor, IdalHandle image, const IdalRect* rect, uint8_t* buffer, int64_t capacity,
                     int64_t* size);
int32_t ReleaseImage(IdalHandle accessor, IdalHandle image);
}
#pragma GCC visibility pop

static_assert(sizeof(IdalValue) == 16, "a property value is 16 bytes");
static_assert(offsetof(IdalValue, payload) == 8, "the payload lies at byte 8");
static_assert(sizeof(IdalAxisPosition) == 16, "an axis position is 16 bytes");
