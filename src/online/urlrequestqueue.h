// URLRequestQueue: the process's queue of HTTP requests, run by worker threads. The online
// subsystem builds the requests and the workers; so far Start keeps the worker count and the
// options that start-up gives it, and no request can be submitted.
#pragma once

#include <string>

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

    static URLRequestQueue* GetInstance()
    {
        static URLRequestQueue queue;
        return &queue;
    }
    URLRequestQueue(const URLRequestQueue&) = delete;
    URLRequestQueue& operator=(const URLRequestQueue&) = delete;

    void Start(int workers, const Options& options)
    {
        m_workers = workers;
        m_options = options;
    }
    int GetRequestedWorkers() const { return m_workers; }
    const Options& GetOptions() const { return m_options; }

private:
    URLRequestQueue() = default;
    int m_workers = 0;
    Options m_options;
};
