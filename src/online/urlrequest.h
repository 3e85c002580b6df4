// URLRequest: one HTTP request (method, address, header lines, completion callback), run by the
// process's request queue (URLRequestQueue); URLResponse: what came back.
//
// A request is filled in, then submitted once. Its setters refuse (false) from the moment it is
// submitted. The completion callback runs exactly once, on the queue's worker that ran the
// request, with the response; the response's finished flag is set after the callback returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

class URLResponse
{
public:
    // The exchange ended: a transport failure or any HTTP status, before the callback ran.
    bool HasEnded() const { return m_ended; }
    // A transport failure, or an HTTP status of 400 or above.
    bool HasFailed() const { return m_ended && (!m_completed || m_statusCode >= 400); }
    // Completed with an HTTP status below 400.
    bool HasSucceeded() const { return m_ended && m_completed && m_statusCode < 400; }
    // (Include <json/value.h> to call it.) The body parsed as JSON when the reply's content type begins with "application/json" or
    // "application/vnd.api+json"; a null value otherwise (also for a body that does not parse).
    Json::Value GetJSON() const;
    // The body bytes and their count.
    void GetData(const uint8_t*& data, size_t& length) const;
    const std::vector<uint8_t>& GetBody() const { return m_body; }
    int GetStatusCode() const { return int(m_statusCode); }
    const std::string& GetContentType() const { return m_contentType; }
    // Why the transport failed; "" when it did not.
    const std::string& GetError() const { return m_error; }
    // The completion callback has returned.
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }

private:
    friend class URLRequestQueue;
    bool m_ended = false;
    bool m_completed = false;
    long m_statusCode = 0;
    std::string m_contentType;
    std::vector<uint8_t> m_body;
    std::string m_error;
    std::atomic<bool> m_finished{false};
};

class URLRequest
{
public:
    enum Method : int
    {
        GET = 1,
    };
    using Callback = std::function<void(const URLResponse&)>;

    URLRequest() = default;
    URLRequest(const URLRequest&) = delete;
    URLRequest& operator=(const URLRequest&) = delete;

    // Only GET (1) is supported; other methods are refused.
    bool SetMethod(int method);
    bool SetURL(const std::string& url);
    // Appends the header line "name: value". Names and values holding line breaks are refused.
    bool AddHeader(const std::string& name, const std::string& value);
    bool SetOnFinished(Callback callback);

    int GetMethod() const { return m_method; }
    const std::string& GetURL() const { return m_url; }
    const std::vector<std::string>& GetHeaders() const { return m_headers; }
    bool IsSubmitted() const { return m_submitted.load(std::memory_order_acquire); }

private:
    friend class URLRequestQueue;
    int m_method = GET;
    std::string m_url;
    std::vector<std::string> m_headers;
    Callback m_onFinished;
    std::atomic<bool> m_submitted{false};
};
