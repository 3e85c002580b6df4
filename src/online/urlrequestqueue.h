// URLRequestQueue: the process's queue of HTTP requests. Start creates the worker threads (two
// in the application), each with its own connection; Submit queues a request and returns its
// response at once; the workers take the requests in the order submitted, run them and call
// their completion handlers.
//
// Every submitted request completes: a request submitted while no workers run, and every request
// still queued when the queue stops, ends failed and its completion handler runs (on the
// submitting or the stopping thread). Stop (also at process exit) cancels running transfers and
// joins the workers. Every transfer has a whole-transfer limit (the request's own, else the
// options' requestTimeout) besides the inactivity limit, and a caller that stops waiting
// cancels its request (Cancel), so that a slow or dripping server holds a worker for a bounded
// time only. Slow transfers do not starve the queue either: a request that has waited
// kSpareAfterMs while no worker was free gets a spare worker (at most kMaxSpareWorkers run at
// once), which ends when it finds the queue empty.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/curlinstance.h"
#include "online/urlconnection.h"
#include "online/urlrequest.h"

// What a transfer carries, which chooses its whole-transfer limit when its caller has none.
enum class URLTransferKind
{
    Request,   // a record, a listing, a post: "httpRequestSeconds" (60)
    Thumbnail, // a small picture: "httpThumbnailSeconds" (20)
    File,      // a download of a whole file: "httpFileSeconds" (1800)
};

class URLRequestQueue
{
public:
    using Options = URLConnectionOptions;

    // The spare workers that may run besides the started ones, and how long a request waits
    // with no worker free before one starts for it.
    static constexpr int kMaxSpareWorkers = 4;
    static constexpr int kSpareAfterMs = 500;

    // The whole-transfer limit of a kind, in seconds (its setting, at least 1).
    static int TransferSeconds(URLTransferKind kind);

    static URLRequestQueue* GetInstance();
    URLRequestQueue(const URLRequestQueue&) = delete;
    URLRequestQueue& operator=(const URLRequestQueue&) = delete;
    ~URLRequestQueue();

    // Starts workerCount workers with the options. Called again, it first stops the running
    // workers (queued requests stay queued for the new ones).
    void Start(int workerCount, const URLConnectionOptions& options);
    // Ends the queued requests as failed, cancels the running ones and joins the workers.
    void Stop();
    // Queues the request (shared with the caller, not copied) and wakes a worker.
    std::shared_ptr<URLResponse> Submit(const URLRequest& request);
    // Whether workers run.
    bool IsRunning() const;
    int GetWorkerCount() const;

    // Ends a submitted request that its caller no longer waits for: a queued one is taken out
    // and fails at once (its handler runs here), a running one stops at its transfer's next
    // callback (within about a second) and frees its worker. False when it has finished already.
    bool Cancel(const std::shared_ptr<URLResponse>& response);

    // Submits and waits, in steps of 10 ms, until the response is finished or maxSeconds have
    // passed. A request without a transfer limit of its own gets maxSeconds as its limit; one
    // that has not finished when the wait ends is cancelled (and fails), so that no worker stays
    // held by an answer nobody waits for. The response is returned in either case.
    static std::shared_ptr<URLResponse> SubmitAndWait(const URLRequest& request, int maxSeconds = 300);

private:
    URLRequestQueue();

    struct URLRequestJob
    {
        URLRequest request;
        std::shared_ptr<URLResponse> response;
        std::chrono::steady_clock::time_point queued;
    };
    // A worker started for a request that found no worker free.
    struct SpareWorker
    {
        std::thread thread;
        std::shared_ptr<URLConnection> connection;
        std::atomic<bool> done{false};
    };

    void StopWorkers(bool failQueued);
    bool PopJob(URLRequestJob& job);
    void WorkerLoop(std::shared_ptr<URLConnection> connection);
    void SpareLoop(SpareWorker* spare);
    // Starts spare workers for requests that wait with no worker free; joins the spares that ended.
    void WatchLoop();
    static void Finish(URLRequestJob& job, const char* error);

    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_workers;
    std::vector<std::shared_ptr<URLConnection>> m_connections;
    std::vector<std::unique_ptr<SpareWorker>> m_spares; // guarded by m_mutex
    std::thread m_watch;
    std::condition_variable m_watchCondition;
    int m_idleWorkers = 0; // started workers waiting for a request, guarded by m_mutex
    URLConnectionOptions m_options;
    std::deque<URLRequestJob> m_jobs;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_workerCount = 0;
    CurlInstance m_curl;
};
