// URLConnection: one request worker's libcurl easy handle, kept for the worker's life so that
// connections to a server are reused, and the transfer it runs: Prepare configures the handle
// for one request (starting from a reset handle, so nothing of the previous request remains),
// Perform runs it and fills the response, Cancel stops a running transfer from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "online/urlrequest.h"

// The transfer options the request queue's connections use.
struct URLConnectionOptions
{
    // Seconds without received data after which a transfer is stopped; 0 = no limit.
    int32_t inactivityTimeout = 20;
    // Seconds the whole transfer of a request that sets no limit of its own may take (a reply
    // that drips a byte at a time never passes the inactivity limit); at least 1.
    int32_t requestTimeout = 60;
    bool followRedirects = true;
    int32_t connectTimeout = 5;
    // Sent as the "User-Agent" header.
    std::string userAgent = "Voxaria";
    // Offer every content encoding the library can decode.
    bool acceptEncodings = true;
    // Log the library's transfer trace (header values of credentials and cookies, and queries,
    // redacted).
    bool trace = false;
};

// What the library's callbacks of one transfer work on.
struct URLTransfer
{
    std::vector<std::string> headerLines;
    bool abort = false;
    uint64_t lastDataTime = 0; // milliseconds
    uint64_t inactivityLimit = 600000; // milliseconds
    SB::FileHandle body;
    uint64_t bytesWritten = 0;
    uint64_t maxBodyBytes = uint64_t(1) << 30; // the request's limit, at most URLConnection::kMaxBodyBytes
    int percentage = 0;
    URLRequest request;
    std::mutex* lock = nullptr; // the connection's mutex, for the abort flag
    const std::atomic<bool>* cancelled = nullptr; // the response's cancel flag
    int timeoutSeconds = 0;     // the whole transfer's limit
    uint64_t startTime = 0;     // milliseconds
};

class URLConnection
{
public:
    explicit URLConnection(const URLConnectionOptions& options);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // Takes the job's request and response and configures the handle; false (request and
    // response failed) when the connection still runs or the request is not ready.
    bool Prepare(const URLRequest& request, const std::shared_ptr<URLResponse>& response);
    // Runs the prepared transfer on the calling thread and fills the response.
    void Perform();
    // Stops a running transfer at its next callback; false when none runs.
    bool Cancel();
    // Cancel, when the running transfer is the one of this response.
    bool CancelIfRunning(const std::shared_ptr<URLResponse>& response);
    int32_t GetState() const;

    // The largest body a response takes; a longer one fails the transfer.
    static constexpr uint64_t kMaxBodyBytes = uint64_t(1) << 30;
    // The longest whole-transfer limit taken (one day).
    static constexpr int kMaxTimeoutSeconds = 86400;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* transfer);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* transfer);
    static int ProgressCallback(void* transfer, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);

private:
    // Cancel with the connection's mutex held.
    bool CancelLocked();

    int32_t m_state = 0; // 0 idle or failed, 1 completed, 2 running
    URLRequest m_request;
    std::shared_ptr<URLResponse> m_response;
    mutable std::mutex m_mutex;
    void* m_handle = nullptr;
    std::unique_ptr<URLTransfer> m_transfer;
    URLConnectionOptions m_options;
};

// Splits one collected header line into name and value the way responses store them: the name
// is what precedes the first colon without trailing blanks and colons, the value what follows
// it without leading blanks and colons; false when there is no colon or no value. Blanks are
// ASCII control characters and space.
bool SplitHeaderLine(const std::string& line, std::string& name, std::string& value);
// A header line or trace line with the values of credentials and cookies, and any query,
// replaced by "[redacted]".
std::string RedactHeaderLine(const std::string& line);
