// FrameManager: the pixel body of one image of one channel of an area at given axis positions,
// fetched from the Olympus image access library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/voxels/olympushelpers/idallibrary.h"

namespace Olympus
{
class FrameManager
{
public:
    // Copies the arguments (at most three positions) and asks the library for the image.
    FrameManager(const IdalCalls& calls, IdalHandle accessor, IdalHandle area, const std::u16string& imageChannelId,
                 const IdalAxisPosition* positions, int count);
    ~FrameManager();
    FrameManager(const FrameManager&) = delete;
    FrameManager& operator=(const FrameManager&) = delete;

    bool HasImage() const { return m_hImage != 0; }
    // The pixel bytes of the rectangle, one sample per pixel, rows without padding; size gets
    // their count. Null (size 0) when there is no image, the library reports no bytes, or the
    // buffer cannot be made. The buffer belongs to the FrameManager.
    const uint8_t* GetBody(const IdalRect& rect, int64_t& size);
    // Frees the body buffer early.
    void FreeBody();

private:
    const IdalCalls& m_calls;
    IdalHandle m_accessor;
    IdalHandle m_area;
    std::u16string m_imageChannelId;
    std::vector<IdalAxisPosition> m_positions;
    IdalHandle m_hImage = 0;
    IdalRect m_rect{};
    std::unique_ptr<uint8_t[]> m_body;
    int64_t m_bodySize = 0;
};
} // namespace Olympus
