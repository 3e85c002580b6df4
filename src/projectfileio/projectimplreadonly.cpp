/*
 * Serves blocks out of a cache that one serial queue fills in the background. GetBlock answers at
 * once with a cached block or an invalid raster; on a miss it marks the slot pending and queues a
 * job, which calls the subclass's ReadNode and admits the result, so the caller must ask again
 * later. m_mutex guards the queue pointer, the closing flag and the failed nodes.
 */
#include "projectfileio/projectimplreadonly.h"


#include <boost/filesystem/operations.hpp>

#include "logging.h"
#include "misc/systeminfo.h"
#include "projectfileio/metastore.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbassert.h"
#include "taskmanager/taskmanager.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
ProjectImplReadOnly::ProjectImplReadOnly() = default;

ProjectImplReadOnly::~ProjectImplReadOnly()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before Terminate, so that a late GetBlock cannot make a new queue once the old one
        // is taken.
        m_closing = true;
    }
    Terminate();
    // The store stays beside the source; no archive is made.
    m_db.Close();
}

bool ProjectImplReadOnly::OpenStore(const fs::path& directory, const std::string& name)
{
    m_storeDirectory = directory;
    m_storeName = name;
    boost::system::error_code error;
    if (!fs::exists(GetMetaDirectory(directory, name), error))
        return CreateProjectStore(m_db, directory, name);
    return OpenProjectStore(m_db, directory, name);
}

int64_t ProjectImplReadOnly::NodesPerFrame() const
{
    int64_t nodes = 0, level = 1;
    // Level d holds m_treeK^d nodes: arity 8 and height 2 give 1 + 8 + 64 = 73.
    for (int depth = 0; depth <= m_height; ++depth, level *= m_treeK)
        nodes += level;
    return nodes;
}

void ProjectImplReadOnly::MarkFailed(int node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failedNodes.insert(node);
}

bool ProjectImplReadOnly::DoesBlockExist(int /*frame*/, int node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_failedNodes.count(node);
}

// ---- queues -----------------------------------------------------------------------------------

std::shared_ptr<SerialTaskQueue> ProjectImplReadOnly::ReadQueue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing)
        return nullptr;
    if (!m_readQueue)
        m_readQueue = std::make_shared<SerialTaskQueue>();
    return m_readQueue;
}

void ProjectImplReadOnly::Terminate()
{
    std::shared_ptr<SerialTaskQueue> reads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken under the lock but stopped outside it: a running read may need m_mutex in
        // MarkFailed.
        reads = std::move(m_readQueue);
    }
    if (reads)
    {
        // A read waiting for memory gets it from the blocks dropped here.
        m_cache.Clear();
        reads->Stop();
        // Jobs that never ran have not unmarked their slots; a mark left behind would block later
        // requests for the block.
        m_cache.ClearPending();
    }
}

void ProjectImplReadOnly::Wait()
{
    std::shared_ptr<SerialTaskQueue> reads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied, not moved, so the queue stays in use after the wait.
        reads = m_readQueue;
    }
    if (reads)
        reads->WaitForAll();
}

// ---- blocks -----------------------------------------------------------------------------------

Raster ProjectImplReadOnly::GetBlock(int frame, int node, bool load, std::function<bool()> wanted)
{
    const bool readable = m_status == PS_VALID;
    VXASSERT(readable, "Project is not in correct state for getting block");
    const int64_t nodes = NodesPerFrame();
    const bool inside = frame >= 0 && frame < m_frames && node >= 0 && node < nodes;
    // Passes when the status check has already failed, so one bad call is reported once.
    VXASSERT(!readable || inside, "Out of index.");
    if (!readable || !inside)
        return Raster();
    // With 73 nodes per frame, node 5 of frame 2 gets slot 2 * 73 + 5 = 151.
    const uint64_t slot = uint64_t(frame) * uint64_t(nodes) + uint64_t(node);
    Raster block;
    if (m_cache.Get(slot, block) || !load)
        return block;
    {
        // A block that failed to read is reported once, not read again on every request.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failedNodes.count(node))
            return Raster();
    }
    if (!m_cache.MarkPending(slot))
        return Raster();
    std::shared_ptr<SerialTaskQueue> queue = ReadQueue();
    if (!queue)
    {
        m_cache.UnmarkPending(slot);
        return Raster();
    }
    queue->AddJob(new std::function<void()>(
        [this, frame, node, slot, wanted = std::move(wanted)]
        {
            // Asked when the job runs, not when it is queued; a block no longer wanted is skipped
            // without counting as failed.
            if (!wanted || wanted())
                LoadIntoCache(frame, node, slot);
            m_cache.UnmarkPending(slot);
        }));
    return Raster();
}

void ProjectImplReadOnly::LoadIntoCache(int frame, int node, uint64_t slot)
{
    Raster block = ReadNode(frame, node);
    if (!block.Valid())
    {
        MarkFailed(node);
        return;
    }
    // A block that can never fit the budget is reported by the reserver and not cached.
    m_cache.Admit(slot, std::move(block));
}

} // namespace ProjectIO
