#include "online/urlrequestqueue.h"

#include "online/curlhttp.h"

URLRequestQueue* URLRequestQueue::GetInstance()
{
    static URLRequestQueue queue;
    return &queue;
}

URLRequestQueue::~URLRequestQueue()
{
    Stop();
}

void URLRequestQueue::Start(int workers, const Options& options)
{
    StopWorkers(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers = workers;
    m_options = options;
    m_stopping = false;
    m_cancel.store(false, std::memory_order_release);
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back(&URLRequestQueue::WorkerLoop, this);
}

void URLRequestQueue::Stop()
{
    StopWorkers(true);
}

void URLRequestQueue::StopWorkers(bool failQueued)
{
    std::vector<std::thread> threads;
    std::deque<Entry> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (failQueued)
        {
            m_cancel.store(true, std::memory_order_release);
            failed.swap(m_queue);
        }
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    for (Entry& entry : failed)
    {
        entry.response->m_error = "cancelled";
        Finish(entry);
    }
}

std::shared_ptr<URLResponse> URLRequestQueue::Submit(std::shared_ptr<URLRequest> request)
{
    auto response = std::make_shared<URLResponse>();
    if (!request || request->m_submitted.exchange(true))
    {
        response->m_ended = true;
        response->m_error = "the request was submitted before";
        response->m_finished.store(true, std::memory_order_release);
        return response;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(Entry{std::move(request), response});
    }
    m_wake.notify_one();
    return response;
}

int URLRequestQueue::GetRequestedWorkers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers;
}

URLRequestQueue::Options URLRequestQueue::GetOptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

bool URLRequestQueue::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_threads.empty() && !m_stopping;
}

void URLRequestQueue::WorkerLoop()
{
    for (;;)
    {
        Entry entry;
        Options options;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            options = m_options;
        }
        Run(entry, options);
    }
}

void URLRequestQueue::Run(Entry& entry, const Options& options)
{
    CurlHttp::Settings settings;
    settings.requestTimeout = options.requestTimeout;
    settings.connectTimeout = options.connectTimeout;
    settings.followRedirects = options.followRedirects;
    settings.userAgent = options.userAgent;
    settings.acceptAnyEncoding = options.acceptAnyEncoding;
    settings.cancel = &m_cancel;
    CurlHttp::Result result = CurlHttp::Get(entry.request->m_url, entry.request->m_headers, settings);
    URLResponse& response = *entry.response;
    response.m_completed = result.completed;
    response.m_statusCode = result.status;
    response.m_contentType = std::move(result.contentType);
    response.m_body = std::move(result.body);
    response.m_error = std::move(result.error);
    Finish(entry);
}

void URLRequestQueue::Finish(Entry& entry)
{
    entry.response->m_ended = true;
    if (entry.request->m_onFinished)
    {
        try
        {
            entry.request->m_onFinished(*entry.response);
        }
        catch (...)
        {
            // A callback's failure stays with its request; the worker goes on.
        }
    }
    entry.response->m_finished.store(true, std::memory_order_release);
}
