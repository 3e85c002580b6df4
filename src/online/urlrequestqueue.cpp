/*
 * Runs HTTP requests on threads that share one deque of jobs under m_mutex. Submit appends a job,
 * PopJob or SpareLoop takes the oldest, the thread's own URLConnection prepares and performs it,
 * and Finish calls the handler and marks the response finished. WatchLoop sleeps on a condition of
 * its own and adds spare threads when the oldest job has waited with no worker idle. Start must
 * come before Submit for a request to be run, and Start and Stop both end the old threads through
 * StopWorkers.
 */
#include "online/urlrequestqueue.h"

#include <algorithm>
#include <chrono>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sbsourcename.h"

URLRequestQueue* URLRequestQueue::GetInstance()
{
    static URLRequestQueue queue;
    return &queue;
}

URLRequestQueue::URLRequestQueue() = default;

int URLRequestQueue::TransferSeconds(URLTransferKind kind)
{
    const char* name = kind == URLTransferKind::Thumbnail ? "httpThumbnailSeconds"
                       : kind == URLTransferKind::File    ? "httpFileSeconds"
                                                          : "httpRequestSeconds";
    return std::clamp(ConfigManager::GetIntVariable(name), 1, URLConnection::kMaxTimeoutSeconds);
}

URLRequestQueue::~URLRequestQueue()
{
    StopWorkers(true);
}

void URLRequestQueue::Start(int workerCount, const URLConnectionOptions& options)
{
    // Running transfers are not cancelled here, so this call blocks until they have ended. A
    // request submitted meanwhile fails, because m_workers is already empty.
    StopWorkers(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before the threads exist, since PopJob and WatchLoop return once they see it set.
    // The new threads wait for m_mutex until this function releases it.
    m_stop.store(false);
    m_workerCount = std::max(0, workerCount);
    m_connections.clear();
    m_options = options;
    for (int i = 0; i < m_workerCount; ++i)
        m_connections.push_back(std::make_shared<URLConnection>(options));
    for (int i = 0; i < m_workerCount; ++i)
        m_workers.emplace_back(&URLRequestQueue::WorkerLoop, this, m_connections[size_t(i)]);
    if (m_workerCount > 0)
        m_watch = std::thread(&URLRequestQueue::WatchLoop, this);
}

void URLRequestQueue::Stop()
{
    StopWorkers(true);
}

// Takes the threads out under the lock but joins them outside it, because a worker needs m_mutex
// to see the stop and leave. With failQueued false, jobs stay in m_jobs and transfers run to their
// end. A completion handler running on a worker must not get here, as the join would wait for its
// own thread.
void URLRequestQueue::StopWorkers(bool failQueued)
{
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<SpareWorker>> spares;
    std::thread watch;
    std::deque<URLRequestJob> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failQueued)
            dropped.swap(m_jobs);
        if (failQueued)
        {
            for (const auto& connection : m_connections)
                connection->Cancel();
            for (const auto& spare : m_spares)
                spare->connection->Cancel();
        }
        m_stop.store(true);
        workers.swap(m_workers);
        watch.swap(m_watch);
    }
    m_condition.notify_all();
    m_watchCondition.notify_all();
    // The watch thread starts no spare once stopped, so the list is complete after it ended.
    if (watch.joinable())
        watch.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        spares.swap(m_spares);
    }
    for (std::thread& worker : workers)
        if (worker.joinable())
            worker.join();
    for (const auto& spare : spares)
        if (spare->thread.joinable())
            spare->thread.join();
    for (URLRequestJob& job : dropped)
        Finish(job, "the request queue stopped");
}

std::shared_ptr<URLResponse> URLRequestQueue::Submit(const URLRequest& request)
{
    auto response = std::make_shared<URLResponse>();
    URLRequestJob job{request, response, std::chrono::steady_clock::now()};
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Checked under the same lock as the push: StopWorkers empties m_workers under it, so a
        // job is either queued before the stop, which then sees it, or refused below.
        if (!m_workers.empty() && !m_stop.load())
        {
            m_jobs.push_back(std::move(job));
            lock.unlock();
            m_condition.notify_one();
            m_watchCondition.notify_one();
            return response;
        }
    }
    // Nothing would ever run it: it fails at once, and its handler runs here.
    Print(PRINT_WARNING, "The HTTP request queue is not started; [%s] is not requested",
          RedactURL(request.GetURL()).c_str());
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    job.request.SetState(URL_STATE_FAILED);
    Finish(job, "the request queue is not started");
    return response;
}

bool URLRequestQueue::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_workers.empty() && !m_stop.load();
}

int URLRequestQueue::GetWorkerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workerCount;
}

bool URLRequestQueue::PopJob(URLRequestJob& job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A worker counts as idle only inside this wait, so one that is busy with a transfer or a
    // handler does not hold back a spare. A stop wins over waiting jobs: they remain in m_jobs for
    // the next workers unless StopWorkers took them.
    ++m_idleWorkers;
    m_condition.wait(lock, [this] { return m_stop.load() || !m_jobs.empty(); });
    --m_idleWorkers;
    if (m_stop.load())
        return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return true;
}

void URLRequestQueue::WorkerLoop(std::shared_ptr<URLConnection> connection)
{
    for (;;)
    {
        URLRequestJob job;
        if (!PopJob(job))
            return;
        // Finish runs whether or not Prepare accepted the job, so a refused one completes too;
        // with a null error it leaves the state as it finds it.
        if (connection->Prepare(job.request, job.response))
            connection->Perform();
        Finish(job, nullptr);
    }
}

void URLRequestQueue::SpareLoop(SpareWorker* spare)
{
    for (;;)
    {
        URLRequestJob job;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop.load() || m_jobs.empty())
            {
                spare->done.store(true);
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (spare->connection->Prepare(job.request, job.response))
            spare->connection->Perform();
        Finish(job, nullptr);
    }
    // Wakes WatchLoop, which may be waiting without a time limit, so that it joins this thread and
    // frees its place among the spares.
    m_watchCondition.notify_one();
}

void URLRequestQueue::WatchLoop()
{
    const auto after = std::chrono::milliseconds(kSpareAfterMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop.load())
    {
        // Spares that ended are joined (they no longer take the lock).
        for (auto it = m_spares.begin(); it != m_spares.end();)
            if ((*it)->done.load())
            {
                if ((*it)->thread.joinable())
                    (*it)->thread.join();
                it = m_spares.erase(it);
            }
            else
                ++it;
        if (m_jobs.empty())
        {
            m_watchCondition.wait(lock);
            continue;
        }
        // The front job is the one queued first. At 200 ms the loop sleeps the remaining 300 ms;
        // at 700 ms, with a worker idle or kMaxSpareWorkers reached, it looks again after 500 ms,
        // or sooner when notified.
        const auto waited = std::chrono::steady_clock::now() - m_jobs.front().queued;
        if (m_idleWorkers == 0 && waited >= after && m_spares.size() < size_t(kMaxSpareWorkers))
        {
            auto spare = std::make_unique<SpareWorker>();
            spare->connection = std::make_shared<URLConnection>(m_options);
            SpareWorker* started = spare.get();
            m_spares.push_back(std::move(spare));
            started->thread = std::thread(&URLRequestQueue::SpareLoop, this, started);
            continue;
        }
        m_watchCondition.wait_for(lock, waited < after ? after - waited : after);
    }
}

// Must be called without m_mutex, which is not recursive: the handler may submit or cancel on this
// queue.
void URLRequestQueue::Finish(URLRequestJob& job, const char* error)
{
    if (error)
    {
        job.response->m_error = error;
        job.response->m_state.exchange(URL_STATE_FAILED);
        if (job.request.GetState() != URL_STATE_RUNNING)
            job.request.SetState(URL_STATE_FAILED);
    }
    if (URLRequest::FinishedHandler handler = job.request.GetFinishedHandler())
    {
        try
        {
            handler(job.response);
        }
        catch (...)
        {
            // A handler's failure stays with its request; the worker goes on.
        }
    }
    // Stored last, so a thread that sees the response finished knows the handler has returned. The
    // release order makes the earlier writes visible to a reader that loads with acquire.
    job.response->m_finished.store(true, std::memory_order_release);
}

bool URLRequestQueue::Cancel(const std::shared_ptr<URLResponse>& response)
{
    if (!response || response->IsFinished())
        return false;
    // Set first: a job that a worker has taken but not yet prepared is refused by Prepare.
    response->m_cancelled.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
        if (it->response == response)
        {
            URLRequestJob job = std::move(*it);
            m_jobs.erase(it);
            lock.unlock();
            job.request.SetState(URL_STATE_FAILED);
            Finish(job, "cancelled");
            return true;
        }
    for (const auto& connection : m_connections)
        if (connection->CancelIfRunning(response))
            return true;
    for (const auto& spare : m_spares)
        if (spare->connection->CancelIfRunning(response))
            return true;
    // No connection had it: the job is between PopJob and Prepare, where the flag stops it, or it
    // ended in the meantime. True therefore does not mean that the response is finished already.
    return true;
}

std::shared_ptr<URLResponse> URLRequestQueue::SubmitAndWait(const URLRequest& request, int maxSeconds)
{
    // The copy shares the caller's request state.
    URLRequest limited = request;
    if (limited.GetTimeoutSeconds() <= 0)
        limited.SetTimeoutSeconds(std::max(1, maxSeconds));
    std::shared_ptr<URLResponse> response = GetInstance()->Submit(request);
    // A negative maxSeconds counts as 0, so the first look at an unfinished response cancels it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, maxSeconds));
    while (!response->IsFinished())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            Print(PRINT_WARNING, "No answer from [%s] within %d s; the request is cancelled",
                  RedactURL(request.GetURL()).c_str(), maxSeconds);
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            GetInstance()->Cancel(response);
            // A running transfer ends only later, so the returned response may still be
            // unfinished.
            break;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    return response;
}
