// URLRequestQueue: the process's queue of HTTP requests, run by worker threads over libcurl.
// Start sets the number of workers and the transfer options; Submit queues a request and returns
// its response at once; a free worker runs the request and then calls its completion callback.
// Without started workers a submitted request waits until Start is called.
//
// Only http and https addresses are fetched (redirects included); a reply body longer than
// 1 GiB ends as a failure. Stop (also at process exit) ends the requests still queued as
// failures, cancels the running ones and joins the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/urlrequest.h"

class URLRequestQueue
{
public:
    // In order: request time-out (s), follow redirects, connect time-out (s), an int passed
    // through, the user agent, accept every content encoding, a bool passed through.
    struct Options
    {
        int requestTimeout = 0;
        bool followRedirects = false;
        int connectTimeout = 0;
        int value = 0;
        std::string userAgent;
        bool acceptAnyEncoding = false;
        bool flag = false;
    };

    static URLRequestQueue* GetInstance();
    URLRequestQueue(const URLRequestQueue&) = delete;
    URLRequestQueue& operator=(const URLRequestQueue&) = delete;
    ~URLRequestQueue();

    // Starts workers threads with the options. Called again, it lets the running requests end,
    // then starts the new number of workers with the new options; queued requests stay queued.
    void Start(int workers, const Options& options);
    // Ends queued requests as failures ("cancelled"), cancels running ones and joins the workers.
    void Stop();
    // Queues the request (refused when it was submitted before: the response then ends at once
    // as a failure) and wakes a worker.
    std::shared_ptr<URLResponse> Submit(std::shared_ptr<URLRequest> request);

    int GetRequestedWorkers() const;
    Options GetOptions() const;
    // Whether workers are running.
    bool IsRunning() const;

private:
    URLRequestQueue() = default;

    struct Entry
    {
        std::shared_ptr<URLRequest> request;
        std::shared_ptr<URLResponse> response;
    };

    void StopWorkers(bool failQueued);
    void WorkerLoop();
    void Run(Entry& entry, const Options& options);
    static void Finish(Entry& entry);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_queue;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    int m_workers = 0;
    Options m_options;
};
