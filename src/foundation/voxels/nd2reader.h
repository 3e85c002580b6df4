// Nd2Reader: the reader of Nikon ND2 files, through the ND2 reading library. The library
// describes a file in two JSON texts, the attributes ("widthPx", "heightPx",
// "bitsPerComponentInMemory", "componentCount") and the metadata (the voxel size from the first
// channel's "volume" "axesCalibration"), and lists the file's loops: "TimeLoop" and "ZStackLoop"
// give the frame count and the depth, and their order the numbering of the sequence entries.
// Each entry is one picture of all components; a block read copies the requested rows and
// columns of one picture per plane.
//
// The library is opened at run time by the name in the setting "nd2Library"; this build brings a
// stand-in of it (platform/vendorlibs/nd2readsdk) that reads only its own container files. Real
// ND2 files need the vendor's library.
//
// Block reads hold the reader's mutex; OpenFile runs while no block is read.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/voxels/ireader.h"

namespace Json
{
class Value;
}
struct Nd2Calls;

class Nd2Reader : public IReader
{
public:
    Nd2Reader();
    ~Nd2Reader() override;
    Nd2Reader(const Nd2Reader&) = delete;
    Nd2Reader& operator=(const Nd2Reader&) = delete;

    // Planes offset.z to offset.z + size.z - 1 of time point frame; the part of the box outside
    // the pictures, and planes or frames the file does not have, read as zeros.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return glm::ivec3(m_width, m_height, m_depth); }
    int GetFrameCount() const override { return m_frameCount; }
    using IReader::GetVoxelDimensions;
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    // "bitsPerComponentInMemory": 8 UINT8, 32 FLOAT, any other UINT16.
    ProjectIO::DataType GetDataType() const override;
    // "componentCount" 2, 3 or 4; any other count gives 1 (the first component is read).
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }

    // Opens the file, closing the one open before. A file the library does not open, or whose
    // JSON texts hold values of the wrong kind or a picture that cannot be read, is logged and
    // leaves no file open (LastOpenFileSucceeded() false).
    virtual void OpenFile(const std::string& path);
    // Whether a file is open.
    bool LastOpenFileSucceeded() const { return m_file != nullptr; }

private:
    void CloseFile();

    const Nd2Calls* m_calls = nullptr;
    void* m_file = nullptr;
    // The parsed attributes and metadata texts.
    std::unique_ptr<Json::Value> m_attributes;
    std::unique_ptr<Json::Value> m_metadata;
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_depth = 0;
    int32_t m_frameCount = 1;
    bool m_timeOutermost = true;
    int32_t m_bitsPerComponent = 0;
    int32_t m_componentCount = 0;
    std::mutex m_mutex;
};

// An Nd2Reader over the file, in a provider (also when the file did not open).
DataProvider OpenNd2(std::string path);
