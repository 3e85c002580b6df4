// The implementation behind a project handle: a block file with its metadata store, or (later)
// an Imaris file or a MouseLight octree. The virtual members keep a fixed order after those of
// ProjectMeta (the order of the host interface).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/blockbox.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectmeta.h"

namespace ProjectIO
{
class ProjectImplInterface;
using ProjectImplInterfacePtr = std::shared_ptr<ProjectImplInterface>;

class ProjectImplInterface : public ProjectMeta
{
public:
    ~ProjectImplInterface() override = default;

    // Sets up the block cache's memory reserver; its limit becomes two thirds of the
    // available physical memory.
    virtual void InitMemoryReservation() = 0;
    virtual void Init(DataType type, Channels channels, glm::ivec3 blockSize, int frames,
                      int pyramidHeight) = 0;
    // Stops the task queues: queued reads are dropped, queued writes are completed first.
    virtual void Terminate() = 0;
    // Blocks until no block work (compression, write, read) is queued or running.
    virtual void Wait() = 0;
    virtual bool AddBlock(Raster raster, int frame, int node, MemoryReservation reservation,
                          bool keepInCache) = 0;
    // The four-argument form with a predicate that always answers true.
    virtual Raster GetBlock(int frame, int node, bool load);
    // The cached block (a copy), or an empty raster; with load set, a block neither cached nor
    // requested is queued for a background read, which first asks wanted() and reads nothing
    // when it answers false.
    virtual Raster GetBlock(int frame, int node, bool load, std::function<bool()> wanted) = 0;
    virtual Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation,
                                       bool keepInCache) = 0;
    virtual void FinalizeConversion() = 0;
    // Evicts one cached block (the least recently used).
    virtual void FreeBlock() = 0;
    // The reserver's limit becomes GetCacheSize().
    virtual void UpdateCacheSize() = 0;
    virtual ProjectStatus GetStatus() const = 0;
    virtual MemoryReserver GetReserver() = 0;
    virtual int GetFrameCount() const = 0;
    virtual int GetPyramidHeight() const = 0;
    virtual int GetTreeK() const = 0;
    virtual glm::ivec3 GetBlockSize() const = 0;
    // 64 lowercase hex digits; "" when the project has none.
    virtual std::string GetProjectHash() const = 0;
    virtual Channels GetChannelCount() const = 0;
    virtual DataType GetDataType() const = 0;
    virtual boost::filesystem::path GetPathToVxgFile() const = 0;
    virtual uint64_t GetCacheSize() = 0;
    virtual void SetMinCacheSize(uint64_t bytes) = 0;
    virtual void SetMaxCacheSize(uint64_t bytes) = 0;
    virtual uint64_t GetMaxCacheSize() const = 0;
    virtual glm::mat4 GetSWCTransform() const = 0;
    // The stored "voxelSize" (default (1, 1, 1)).
    virtual glm::vec3 GetVoxelSize();
    // Reads the header, tail and index of the opened file and sets the status.
    virtual bool CreateIndex() = 0;
    // 2^pyramid height x block size x voxelSize.
    virtual glm::vec3 GetProjectDimensions(glm::vec3 voxelSize) const;
    virtual bool DoesBlockExist(int frame, int node) = 0;
    // The project hash as its 32 bytes; "" when the project has none.
    virtual std::string GetRawProjectHash() const = 0;
    // Copies each box of a block of frame into target (a raster of the project's raster type),
    // reading its block with GetBlockSynchronous and keeping it in the cache, and returns for
    // each box whether it was copied; a box whose block gave nothing, or that does not fit its
    // block and the target, is left as it was. Here one block after another, each with twice
    // its bytes reserved on the reserver first; a block file reads several at once.
    virtual std::vector<bool> CopyBlockBoxes(int frame, const std::vector<BlockBox>& boxes, Raster& target);

    ProjectIO::DBAccessor GetDBAccessor() const { return m_db; }
    // Keeps a weak reference to the shared pointer that owns this implementation.
    void SetPointer(const ProjectImplInterfacePtr& self) { m_self = self; }
    ProjectImplInterfacePtr Lock() const { return m_self.lock(); }

protected:
    std::weak_ptr<ProjectImplInterface> m_self;
};
} // namespace ProjectIO
