/*
 * Asks the library for an image handle on construction, holds it for the object's lifetime, and
 * reads pixel rectangles through it into one buffer. Each successful read replaces the buffer, so
 * a pointer from GetBody holds only until the next GetBody, FreeBody or destruction. The calls
 * table is kept by reference and must outlive the object.
 */
#include "foundation/voxels/olympushelpers/framemanager.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "sbframework/sbassert.h"

namespace Olympus
{
FrameManager::FrameManager(const IdalCalls& calls, IdalHandle accessor, IdalHandle area,
                           const std::u16string& imageChannelId, const IdalAxisPosition* positions, int count)
    : m_calls(calls), m_accessor(accessor), m_area(area), m_imageChannelId(imageChannelId.substr(0, 255))
{
    // A count outside 0 to 3 is clamped: 5 copies three positions, -1 none.
    if (positions)
        m_positions.assign(positions, positions + std::clamp(count, 0, 3));
    IdalHandle image = 0;
    if (m_calls.GetImage(m_accessor, m_area, m_imageChannelId.c_str(), m_positions.data(),
                         int32_t(m_positions.size()), &image) == 0)
        m_hImage = image;
    else if (image)
        m_calls.ReleaseImage(m_accessor, image);
}

FrameManager::~FrameManager()
{
    FreeBody();
    if (m_hImage)
        m_calls.ReleaseImage(m_accessor, m_hImage);
}

void FrameManager::FreeBody()
{
    m_body.reset();
    m_bodySize = 0;
}

const uint8_t* FrameManager::GetBody(const IdalRect& rect, int64_t& size)
{
    size = 0;
    m_rect = rect;
    VXASSERT_AT("foundation/voxels/olympushelpers/framemanager", __LINE__, m_hImage != 0, "No image");
    if (!m_hImage)
        return nullptr;
    int64_t bytes = 0;
    // The first call passes no buffer and only asks for the byte count; the second fills the
    // buffer.
    const int32_t status = m_calls.GetImageBody(m_accessor, m_hImage, &m_rect, nullptr, 0, &bytes);
    if (status != 0)
        std::printf("Error:GetImageBody: error code: %d\n", status);
    if (bytes <= 0)
        return m_body.get();
    // At most 8 bytes per sample of the rectangle: a larger claim is not a body of it.
    const int64_t samples = rect.width > 0 && rect.height > 0 && rect.width <= (int64_t(1) << 24) &&
                                    rect.height <= (int64_t(1) << 24)
                                ? rect.width * rect.height
                                : 0;
    // A 100 by 50 rectangle allows 40000 bytes. Sides above 2^24 count as no samples, which keeps
    // this product within 64 bits.
    if (bytes > samples * 8)
    {
        std::printf("Error:GetImageBody: %lld bytes for a rectangle of %lld pixels\n", (long long)bytes,
                    (long long)samples);
        return nullptr;
    }
    // Released before allocating, so two bodies are not held at once.
    FreeBody();
    try
    {
        m_body.reset(new uint8_t[size_t(bytes)]);
    }
    catch (const std::exception& error)
    {
        std::printf("exception %s\n", error.what());
        return nullptr;
    }
    int64_t filled = 0;
    // A short fill counts as failure, so no partly written body is returned.
    if (m_calls.GetImageBody(m_accessor, m_hImage, &m_rect, m_body.get(), bytes, &filled) != 0 || filled != bytes)
    {
        FreeBody();
        return nullptr;
    }
    m_bodySize = bytes;
    size = bytes;
    return m_body.get();
}
} // namespace Olympus
