// IReader: the interface every volume source is read through (image files, services,
// projects, filters, the empty reader). DataProvider is the copyable handle that holds a
// reader and forwards to it; copies share one reader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/datatypes.h"

class HDF5Reader;

class IReader
{
public:
    // A read at a resolution level; by default the level is ignored and the full-resolution
    // box is read.
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);
    virtual Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) = 0;
    virtual glm::ivec3 GetSize() const = 0;
    virtual int GetFrameCount() const = 0;
    // No source supplies the form with a unit: it is always (0, 0, 0).
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    virtual glm::vec3 GetVoxelDimensions();
    virtual ProjectIO::DataType GetDataType() const = 0;
    virtual ProjectIO::Channels GetChannelsCount() const = 0;
    virtual bool HasSupportOfArbitraryReads() const = 0;
    // Bytes of one voxel of the raster type for (GetDataType(), GetChannelsCount()); 0 when
    // the pair has no raster type.
    virtual size_t GetBytesPerVoxel() const;
    // Byte estimate of a block: bytes per voxel x (size.x rounded up to 4) x size.z x size.y;
    // SIZE_MAX when that does not fit, 0 for a negative size.
    virtual size_t GetDataSizeForBlock(glm::ivec3 size) const;
    virtual int GetResolutionLayersCount() const;
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    // "Channel 1", "Channel 2", ... for the channel count.
    virtual std::vector<std::string> GetChannelNames();
    virtual std::vector<int> GetIncludedChannels() const;
    virtual void SetIncludedChannels(const std::vector<int>& channels);
    virtual HDF5Reader* GetNativeHDF5Reader();
    virtual ~IReader();
    // The unit of GetVoxelDimensions() as the source states it ("μm", "nm", "mm", ...); empty
    // when the source does not say (the size is then in voxels).
    virtual std::string GetVoxelUnit() const;
    // How the source changed its stored values to fit the voxel type (a shift or a narrowing,
    // with the offset or window used), for the user to see; empty when the voxels are the
    // stored values.
    virtual std::string GetValueMapping() const;
    // Advice that the box will be read soon: a source whose reads wait for a device may start
    // loading it (by default nothing happens). Nothing is read into the caller's memory and
    // nothing is reported. A reader whose reads may run on several threads at once takes it
    // from any thread.
    virtual void Prefetch(glm::ivec3 offset, glm::ivec3 size, int frame);

protected:
    IReader() = default;
    IReader(const IReader&) = default;
    IReader& operator=(const IReader&) = default;

    std::vector<int> m_includedChannels;
};

class DataProvider : public IReader
{
public:
    DataProvider() = default;
    explicit DataProvider(std::shared_ptr<IReader> reader);
    DataProvider(const DataProvider& other) = default;
    DataProvider& operator=(const DataProvider& other) = default;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    void Prefetch(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::vec3 GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    size_t GetBytesPerVoxel() const override;
    size_t GetDataSizeForBlock(glm::ivec3 size) const override;
    int GetResolutionLayersCount() const override;
    float GetSampleMagnitude() const override;
    void SetSampleMagnitude(float magnitude) override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int> GetIncludedChannels() const override;
    void SetIncludedChannels(const std::vector<int>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override;
    ~DataProvider() override;
    std::string GetVoxelUnit() const override;
    std::string GetValueMapping() const override;

    // Passes the level on to the held reader's read with a resolution level.
    Raster ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer);

    std::shared_ptr<IReader> GetReader() { return m_reader; }
    bool Valid() const { return m_reader != nullptr; }

private:
    std::shared_ptr<IReader> m_reader;
};
