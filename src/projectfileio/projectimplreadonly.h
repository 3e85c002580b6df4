// The common part of the projects whose blocks are made from image data that lies elsewhere (an
// Imaris file, a MouseLight octree of TIFF files): blocks cannot be added, GetBlockSynchronous
// gives none, and GetBlock reads a block on the project's serial read queue into the block cache,
// whose memory the project's reserver keeps within the cache budget. A subclass opens its source,
// sets the geometry and reads one block.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "projectfileio/blockcache.h"
#include "projectfileio/projectimplinterface.h"

class SerialTaskQueue;

namespace ProjectIO
{
class ProjectImplReadOnly : public ProjectImplInterface
{
public:
    ProjectImplReadOnly();
    ~ProjectImplReadOnly() override;

    void InitMemoryReservation() override { m_cache.InitMemoryReservation(); }
    // Nothing to initialise, finalise or add: the source is read-only.
    void Init(DataType, Channels, glm::ivec3, int, int) override {}
    void FinalizeConversion() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    Raster GetBlockSynchronous(int, int, MemoryReservation, bool) override { return Raster(); }
    void Terminate() override;
    void Wait() override;
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool load, std::function<bool()> wanted) override;
    void FreeBlock() override { m_cache.EvictOne(); }
    void UpdateCacheSize() override { m_cache.UpdateCacheSize(); }
    ProjectStatus GetStatus() const override { return m_status.load(); }
    MemoryReserver GetReserver() override { return m_cache.GetReserver(); }
    int GetFrameCount() const override { return m_frames; }
    int GetPyramidHeight() const override { return m_height; }
    int GetTreeK() const override { return m_treeK; }
    glm::ivec3 GetBlockSize() const override { return m_blockSize; }
    std::string GetProjectHash() const override { return std::string(); }
    std::string GetRawProjectHash() const override { return std::string(); }
    Channels GetChannelCount() const override { return m_channels; }
    DataType GetDataType() const override { return m_dataType; }
    boost::filesystem::path GetPathToVxgFile() const override { return m_path; }
    uint64_t GetCacheSize() override { return m_cache.GetCacheSize(); }
    void SetMinCacheSize(uint64_t bytes) override { m_cache.SetMinCacheSize(bytes); }
    void SetMaxCacheSize(uint64_t bytes) override { m_cache.SetMaxCacheSize(bytes); }
    uint64_t GetMaxCacheSize() const override { return m_cache.GetMaxCacheSize(); }
    glm::mat4 GetSWCTransform() const override { return glm::mat4(1.0f); }
    bool CreateIndex() override { return m_status == PS_VALID; }
    bool DoesBlockExist(int frame, int node) override;

    // Blocks in the cache (for tests and diagnostics).
    size_t GetCachedBlockCount() const { return m_cache.Count(); }

protected:
    // A new implementation of type Impl that knows its owner, with its memory reservation set up.
    template <class Impl> static std::shared_ptr<Impl> MakeShared()
    {
        auto impl = std::make_shared<Impl>();
        impl->SetPointer(impl);
        impl->InitMemoryReservation();
        return impl;
    }
    // Reads the block of (frame, node): a raster of the block size and the project's type, or an
    // invalid one after a report.
    virtual Raster ReadNode(int frame, int node) = 0;
    // Opens the metadata store "." + name + "_meta" in directory, making it when it is missing.
    bool OpenStore(const boost::filesystem::path& directory, const std::string& name);
    // Nodes per frame of the tree of the project's arity and height.
    int64_t NodesPerFrame() const;
    // Marks the node's block as failed (DoesBlockExist then answers false).
    void MarkFailed(int node);

    std::atomic<ProjectStatus> m_status{PS_INVALID};
    boost::filesystem::path m_path;
    glm::ivec3 m_blockSize{0, 0, 0};
    int m_height = 0;
    int m_treeK = 8;
    int m_frames = 0;
    DataType m_dataType = UINT8;
    Channels m_channels = SingleChannel;

private:
    void LoadIntoCache(int frame, int node, uint64_t slot);
    std::shared_ptr<SerialTaskQueue> ReadQueue();

    boost::filesystem::path m_storeDirectory;
    std::string m_storeName;
    BlockCache m_cache; // the blocks, their memory budget and the project's reserver
    std::mutex m_mutex; // the queue and the failed nodes
    std::shared_ptr<SerialTaskQueue> m_readQueue;
    bool m_closing = false;
    std::unordered_set<int> m_failedNodes;
};
} // namespace ProjectIO
