// A project implementation for the octree driver's tests whose background reads the test runs
// itself (CompleteReads, on any thread), with blocks it does not have, and a placement of the
// volume in the world.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projects/defaulttransformation.h"

namespace OctreeTest
{
// The voxel byte (x, y, z) of block (frame, node).
inline uint8_t Voxel(int frame, int node, int x, int y, int z)
{
    return uint8_t(node * 5 + frame * 50 + x + 3 * y + 7 * z);
}

class FakeProjectImpl : public ProjectIO::ProjectImplInterface
{
public:
    // One-channel 8-bit blocks of the given size in a tree of arity k and height h.
    FakeProjectImpl(int k, int height, glm::ivec3 blockSize, int frames)
        : m_k(k), m_height(height), m_blockSize(blockSize), m_frames(frames)
    {
        int64_t level = 1;
        for (int d = 0; d <= height; ++d, level *= k)
            m_nodes += level;
    }

    // Nodes the project does not have: their reads fail, and DoesBlockExist answers false
    // once one has failed (as for projects that learn it by reading).
    std::set<int> lacking;
    // When set, GetBlock answers every request at once (as a block already in the cache).
    bool immediate = false;

    // Runs the reads queued so far, each after asking its predicate; returns how many read.
    int CompleteReads()
    {
        std::deque<Request> requests;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            requests.swap(m_queue);
        }
        int read = 0;
        for (Request& r : requests)
        {
            const bool wanted = !r.wanted || r.wanted();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.erase(Slot(r.frame, r.node));
            if (!wanted)
            {
                ++m_skipped;
                continue;
            }
            if (lacking.count(r.node))
                m_failed.insert(r.node);
            else
                m_cache[Slot(r.frame, r.node)] = MakeBlock(r.frame, r.node);
            ++read;
        }
        return read;
    }
    bool HasQueuedReads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_queue.empty();
    }
    // How often node was asked for with the load flag (all frames).
    int Asked(int node) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_asked.find(node);
        return it == m_asked.end() ? 0 : it->second;
    }
    // How often a read of node was queued (all frames).
    int Requests(int node) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_requests.find(node);
        return it == m_requests.end() ? 0 : it->second;
    }
    int TotalRequests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int total = 0;
        for (const auto& [node, count] : m_requests)
            total += count;
        return total;
    }
    std::set<int> RequestedNodes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::set<int> nodes;
        for (const auto& [node, count] : m_requests)
            nodes.insert(node);
        return nodes;
    }
    int Skipped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_skipped;
    }
    void ClearRequestCounts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
        m_asked.clear();
    }

    Raster MakeBlock(int frame, int node) const
    {
        Raster block = Raster::ConstructEmpty(Raster::R8, m_blockSize);
        for (int z = 0; z < m_blockSize.z; ++z)
            for (int y = 0; y < m_blockSize.y; ++y)
            {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < m_blockSize.x; ++x)
                    row[x] = Voxel(frame, node, x, y, z);
            }
        return block;
    }

    // ProjectImplInterface
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool load, std::function<bool()> wanted) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame < 0 || frame >= m_frames || node < 0 || node >= m_nodes)
            return Raster();
        const int64_t slot = Slot(frame, node);
        auto cached = m_cache.find(slot);
        if (cached != m_cache.end())
            return cached->second;
        if (!load)
            return Raster();
        ++m_asked[node];
        if (m_pending.count(slot) || m_failed.count(node))
            return Raster();
        ++m_requests[node];
        if (immediate && !lacking.count(node))
            return m_cache[slot] = MakeBlock(frame, node);
        if (immediate)
        {
            m_failed.insert(node);
            return Raster();
        }
        m_pending.insert(slot);
        m_queue.push_back(Request{frame, node, std::move(wanted)});
        return Raster();
    }
    bool DoesBlockExist(int frame, int node) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return frame >= 0 && frame < m_frames && node >= 0 && node < m_nodes && !m_failed.count(node);
    }
    int GetFrameCount() const override { return m_frames; }
    int GetPyramidHeight() const override { return m_height; }
    int GetTreeK() const override { return m_k; }
    glm::ivec3 GetBlockSize() const override { return m_blockSize; }
    ProjectIO::Channels GetChannelCount() const override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
    glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }

    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::ivec3, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    Raster GetBlockSynchronous(int, int, MemoryReservation, bool) override { return Raster(); }
    void FinalizeConversion() override {}
    void FreeBlock() override {}
    void UpdateCacheSize() override {}
    ProjectIO::ProjectStatus GetStatus() const override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return MemoryReserver(); }
    std::string GetProjectHash() const override { return std::string(); }
    boost::filesystem::path GetPathToVxgFile() const override { return boost::filesystem::path(); }
    uint64_t GetCacheSize() override { return 0; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() const override { return 0; }
    glm::mat4 GetSWCTransform() const override { return glm::mat4(1.0f); }
    bool CreateIndex() override { return true; }
    std::string GetRawProjectHash() const override { return std::string(); }

private:
    struct Request
    {
        int frame;
        int node;
        std::function<bool()> wanted;
    };
    int64_t Slot(int frame, int node) const { return int64_t(frame) * m_nodes + node; }

    int m_k;
    int m_height;
    glm::ivec3 m_blockSize;
    int m_frames;
    int64_t m_nodes = 0;
    mutable std::mutex m_mutex;
    std::map<int64_t, Raster> m_cache;
    std::set<int64_t> m_pending;
    std::deque<Request> m_queue;
    std::map<int, int> m_requests;
    std::map<int, int> m_asked;
    std::set<int> m_failed;
    int m_skipped = 0;
};

// A volume placed in the world by a translation and a uniform scale: the real placement.
using Placement = DefaultTransformation;

// The box of a tree of height h with blocks of size bs, centred on the origin.
inline ITransformation::BoundingBox CentredBox(int height, glm::ivec3 blockSize, int k = 8)
{
    glm::vec3 extent = glm::vec3(blockSize) * float(1 << height);
    if (k == 4)
        extent.z = float(blockSize.z);
    return ITransformation::BoundingBox{-extent * 0.5f, extent * 0.5f};
}

// The level of a node in a tree of arity k.
inline int LevelOf(int node, int k)
{
    int level = 0;
    int64_t first = 0, count = 1;
    while (node >= first + count)
    {
        first += count;
        count *= k;
        ++level;
    }
    return level;
}
} // namespace OctreeTest
