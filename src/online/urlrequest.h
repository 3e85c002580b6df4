// URLRequest: one HTTP request (method, address, data, header lines, handlers), run by the
// process's request queue (URLRequestQueue); URLResponse: what came back; URLEncode: percent
// encoding of text put into an address.
//
// A URLRequest is a value handle on a shared request state: copies share it, so the caller's
// handle sees every state change while a worker runs the request. Setters lock the state and
// refuse (warning, false) while the request runs. A finished request runs again only after
// SetURL has made it ready again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace Json
{
class Value;
}

// Request and response states.
enum URLState : int32_t
{
    URL_STATE_FAILED = 0,  // transfer error, HTTP status 400 or above, or it failed to start
    URL_STATE_READY = 1,   // request: new or given an address again; response: waiting in the queue
    URL_STATE_RUNNING = 2,
    URL_STATE_SUCCEEDED = 3, // HTTP status below 400
};

enum URLMethod : int32_t
{
    URL_METHOD_NONE = 0,   // no method option: a plain GET
    URL_METHOD_GET = 1,    // non-empty data is appended to the address after "?"
    URL_METHOD_POST = 2,   // the data is the body
    URL_METHOD_DELETE = 3, // the data is not sent
};

class URLResponse
{
public:
    URLResponse();

    bool HasSucceeded() const { return m_state.load() == URL_STATE_SUCCEEDED; }
    bool HasFailed() const { return m_state.load() == URL_STATE_FAILED; }
    int32_t GetState() const { return m_state.load(); }
    // The HTTP status; 0 unless the transfer itself completed.
    int GetStatusCode() const { return m_status; }
    // The stored value of the header field named exactly name, or null.
    const char* GetHeader(const char* name) const;
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
    // The body bytes (valid while the response lives).
    void GetData(const uint8_t*& data, size_t& size) const;
    void GetText(std::string& out) const;
    // (Include <json/value.h> to call it.) The body parsed as JSON when the reply's content
    // type (header name in any case) begins with "application/json" or
    // "application/vnd.api+json"; a null value otherwise. A parse error is not reported: the
    // value is what the reader left.
    Json::Value GetJSON() const;
    void SetHeader(const char* name, const char* value);
    // Why the request failed, in words ("" when it did not).
    const std::string& GetError() const { return m_error; }
    // The completion handler (if any) has returned: nothing will change any more.
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }
    // URLRequestQueue::Cancel was called for it: it does not start, or stops at the transfer's
    // next callback, and ends failed.
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    friend class URLConnection;
    friend class URLRequestQueue;

    SB::FileHandle m_body;
    int m_status = 0;
    std::map<std::string, std::string> m_headers;
    std::atomic<int32_t> m_state{URL_STATE_READY};
    std::string m_error;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_cancelled{false};
};

class URLRequest
{
public:
    using FinishedHandler = std::function<void(std::shared_ptr<URLResponse>)>;
    using ProgressHandler = std::function<void(int)>;
    using TotalSizeHandler = std::function<void(double)>;

    // A new request state: no address, method 0, no data, ready.
    URLRequest();

    bool SetMethod(int method);
    // Copies the address and makes the request ready (runnable again after a finished run).
    bool SetURL(const std::string& url);
    bool SetData(const std::string& data);
    // Appends "&" when the data is not empty, then key, "=" and value; nothing is encoded.
    bool AddData(const std::string& key, const std::string& value);
    // Appends the line name + ": " + value. Names or values holding a line break, and names
    // holding a colon, are refused.
    bool AddHeader(const std::string& name, const std::string& value);
    bool SetOnFinished(FinishedHandler handler);
    bool SetOnProgress(ProgressHandler handler);
    // Called once the total download size is known; the transfer then stops (and fails).
    bool SetOnTotalSize(TotalSizeHandler handler);
    // The longest body this request takes (at most URLConnection's limit); a longer reply fails.
    bool SetMaxBodyBytes(uint64_t bytes);
    uint64_t GetMaxBodyBytes() const;
    // The longest the whole transfer may take, in seconds (connecting, sending and every byte of
    // the reply); a transfer still running then fails. 0 (as made): the queue's default (the
    // setting "httpRequestSeconds").
    bool SetTimeoutSeconds(int seconds);
    int GetTimeoutSeconds() const;

    int32_t GetState() const;
    int GetMethod() const;
    std::string GetURL() const;
    std::string GetData() const;
    std::vector<std::string> GetHeaders() const;

    // Configures an easy handle of the HTTP library (freshly reset) for this request: address,
    // method, body and header lines. False (with a warning) when the request is not ready. The
    // handle reads the request's own buffers while the transfer runs.
    bool ApplyToHandle(void* handle);

private:
    friend class URLConnection;
    friend class URLRequestQueue;
    struct State;

    void SetState(int32_t state);
    void CallProgress(int percentage) const;
    // Calls the total-size handler when there is one; false when there is none.
    bool CallTotalSize(double total) const;
    FinishedHandler GetFinishedHandler() const;

    std::shared_ptr<State> m_state;
};

// Percent-encodes in into out: ASCII letters, digits and "$-_.+!*'()," stay, every other byte
// becomes "%" and two upper-case hexadecimal digits. Always true.
bool URLEncode(const std::string& in, std::string& out);
// One path part of an address made from outside text (codes, hashes, keys): URLEncode, and a
// part that is only dots ("." or "..") has its dots encoded, so that it cannot name another
// path of the service.
std::string URLPathPart(const std::string& text);
// The address for log lines: without its query and with any user name and password removed.
std::string RedactURL(const std::string& url);
