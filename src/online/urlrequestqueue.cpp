#include "online/urlrequestqueue.h"

#include <chrono>

#include "logging.h"

namespace
{
constexpr const char* kSource = "online/urlrequestqueue";
}

URLRequestQueue* URLRequestQueue::GetInstance()
{
    static URLRequestQueue queue;
    return &queue;
}

URLRequestQueue::URLRequestQueue() = default;

URLRequestQueue::~URLRequestQueue()
{
    StopWorkers(true);
}

void URLRequestQueue::Start(int workerCount, const URLConnectionOptions& options)
{
    StopWorkers(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop.store(false);
    m_workerCount = std::max(0, workerCount);
    m_connections.clear();
    for (int i = 0; i < m_workerCount; ++i)
        m_connections.push_back(std::make_shared<URLConnection>(options));
    for (int i = 0; i < m_workerCount; ++i)
        m_workers.emplace_back(&URLRequestQueue::WorkerLoop, this, m_connections[size_t(i)]);
}

void URLRequestQueue::Stop()
{
    StopWorkers(true);
}

void URLRequestQueue::StopWorkers(bool failQueued)
{
    std::vector<std::thread> workers;
    std::deque<URLRequestJob> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failQueued)
            dropped.swap(m_jobs);
        if (failQueued)
            for (const auto& connection : m_connections)
                connection->Cancel();
        m_stop.store(true);
        workers.swap(m_workers);
    }
    m_condition.notify_all();
    for (std::thread& worker : workers)
        if (worker.joinable())
            worker.join();
    for (URLRequestJob& job : dropped)
        Finish(job, "the request queue stopped");
}

std::shared_ptr<URLResponse> URLRequestQueue::Submit(const URLRequest& request)
{
    auto response = std::make_shared<URLResponse>();
    URLRequestJob job{request, response};
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_workers.empty() && !m_stop.load())
        {
            m_jobs.push_back(std::move(job));
            lock.unlock();
            m_condition.notify_one();
            return response;
        }
    }
    // Nothing would ever run it: it fails at once, and its handler runs here.
    Print(PRINT_WARNING, "The HTTP request queue is not started; [%s] is not requested",
          RedactURL(request.GetURL()).c_str());
    PrintFunc("File:%s\nline:%d\n", kSource, __LINE__);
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
    m_condition.wait(lock, [this] { return m_stop.load() || !m_jobs.empty(); });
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
        if (connection->Prepare(job.request, job.response))
            connection->Perform();
        Finish(job, nullptr);
    }
}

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
    return true;
}

std::shared_ptr<URLResponse> URLRequestQueue::SubmitAndWait(const URLRequest& request, int maxSeconds)
{
    // The copy shares the caller's request state.
    URLRequest limited = request;
    if (limited.GetTimeoutSeconds() <= 0)
        limited.SetTimeoutSeconds(std::max(1, maxSeconds));
    std::shared_ptr<URLResponse> response = GetInstance()->Submit(request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, maxSeconds));
    while (!response->IsFinished())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            Print(PRINT_WARNING, "No answer from [%s] within %d s; the request is cancelled",
                  RedactURL(request.GetURL()).c_str(), maxSeconds);
            PrintFunc("File:%s\nline:%d\n", kSource, __LINE__);
            GetInstance()->Cancel(response);
            break;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    return response;
}
