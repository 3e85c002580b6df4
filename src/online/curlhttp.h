// One HTTP GET made on the calling thread with libcurl: what the request queue's workers and the
// DVID slice client run. Only http and https are spoken (redirects included), the reply body is
// bounded, and a running transfer ends soon after its cancel flag is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace CurlHttp
{
struct Settings
{
    int requestTimeout = 20; // seconds for the whole transfer; 0 = none
    int connectTimeout = 5;  // seconds
    bool followRedirects = true;
    std::string userAgent;
    bool acceptAnyEncoding = true;
    // A longer body ends the transfer as a failure.
    uint64_t maxBodyBytes = uint64_t(1) << 30;
    // When set (by another thread), the transfer ends as a failure.
    const std::atomic<bool>* cancel = nullptr;
};

struct Result
{
    // The exchange completed at the transport level (any HTTP status).
    bool completed = false;
    long status = 0;
    std::string contentType;
    std::vector<uint8_t> body;
    // Why the transport failed ("" when completed).
    std::string error;
};

// GET url with the given header lines ("Name: value").
Result Get(const std::string& url, const std::vector<std::string>& headerLines, const Settings& settings);

// Whether url names the http or https scheme (letters in any case).
bool IsHttpUrl(const std::string& url);

// text with every byte but letters, digits and "-._~" percent-encoded: one path segment or
// query value of an address.
std::string EncodeURLSegment(const std::string& text);

// libcurl's name of a result code ("CURLE_COULDNT_CONNECT") for codes 0 to 91, else "".
const char* CurlCodeName(int code);
} // namespace CurlHttp
