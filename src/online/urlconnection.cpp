/*
 * Runs one HTTP transfer at a time on a reusable libcurl handle. Prepare checks the request,
 * builds a new URLTransfer and sets the handle up; Perform then blocks in the library, whose
 * callbacks write the body, collect header lines, report progress and watch for cancellation; at
 * the end Perform publishes the result in the response. Other threads can cancel meanwhile, so
 * m_mutex guards the state, and the callbacks take it too through the transfer. Prepare must not
 * be called again before Perform has returned, because it resets the handle and replaces the
 * transfer the callbacks point to.
 */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curllibrary.h"
#include "online/urlconnection.h"
#include "sbframework/sbsourcename.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "logging.h"
#include "sbframework/sbtime.h"

namespace
{

#define CONNECTION_WARNING(...)                                                                              \
    do                                                                                                       \
    {                                                                                                        \
        Print(PRINT_WARNING, __VA_ARGS__);                                                                   \
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);                                           \
    } while (0)

// ASCII control characters and space; bytes 0x80 to 0xFF are text (UTF-8), not blanks.
bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32 || c == 127;
}

std::string Trim(const char* data, size_t size)
{
    size_t begin = 0;
    size_t end = size;
    while (begin < end && IsBlank(data[begin]))
        ++begin;
    while (end > begin && IsBlank(data[end - 1]))
        --end;
    return std::string(data + begin, end - begin);
}

bool NameIs(const std::string& line, size_t nameEnd, const char* name)
{
    const size_t length = std::strlen(name);
    if (nameEnd != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The library's trace, one logged line per text line, with credentials and queries redacted.
int TraceCallback(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    const char* prefix = nullptr;
    switch (type)
    {
    case CURLINFO_TEXT:
        prefix = "* ";
        break;
    case CURLINFO_HEADER_IN:
        prefix = "< ";
        break;
    case CURLINFO_HEADER_OUT:
        prefix = "> ";
        break;
    default:
        return 0; // body and TLS bytes are not traced
    }
    size_t start = 0;
    while (start < size)
    {
        // data has no terminating zero, so size bounds the search. One call can bring several
        // lines: A: 1, a line end and B: 2 are logged, and redacted, separately.
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        const std::string line = Trim(data + start, end - start);
        if (!line.empty())
            Print(PRINT_INFO, "HTTP %s%s", prefix, RedactHeaderLine(line).c_str());
        start = end + 1;
    }
    return 0;
}
} // namespace

// Splits at the first colon only, so Date: 10:15 gives Date and 10:15. Lines without a colon, such
// as HTTP/1.1 200 OK, and headers with an empty value give false and leave name and value
// untouched.
bool SplitHeaderLine(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    size_t nameEnd = colon;
    while (nameEnd > 0 && (line[nameEnd - 1] == ':' || IsBlank(line[nameEnd - 1])))
        --nameEnd;
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ':' || IsBlank(line[valueStart])))
        ++valueStart;
    if (valueStart >= line.size())
        return false;
    name = line.substr(0, nameEnd);
    value = line.substr(valueStart);
    return true;
}

std::string RedactHeaderLine(const std::string& line)
{
    static const char* secret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "X-Api-Key"};
    const size_t colon = line.find(':');
    // A header has no space before its first colon; GET /a:b HTTP/1.1 has one and goes on to the
    // query part below. A line without spaces passes as a header, since npos is larger than any
    // position.
    if (colon != std::string::npos && line.find(' ') > colon)
    {
        for (const char* name : secret)
            if (NameIs(line, colon, name))
                return line.substr(0, colon) + ": [redacted]";
        if (NameIs(line, colon, "Location"))
            return line.substr(0, colon) + ": " + RedactURL(Trim(line.data() + colon + 1, line.size() - colon - 1));
        return line;
    }
    // A request line ("GET /path?query HTTP/1.1") or library text naming an address: queries go.
    std::string out;
    size_t i = 0;
    while (i < line.size())
    {
        const size_t question = line.find('?', i);
        if (question == std::string::npos)
        {
            out += line.substr(i);
            break;
        }
        // GET /a?k=1 HTTP/1.1 becomes GET /a?[redacted] HTTP/1.1: the text up to the next space is
        // skipped, and the search goes on from there for further queries.
        out += line.substr(i, question - i) + "?[redacted]";
        i = question;
        while (i < line.size() && line[i] != ' ')
            ++i;
    }
    return out;
}

URLConnection::URLConnection(const URLConnectionOptions& options) : m_options(options)
{
    if (CurlLibrary::Load())
        m_handle = curl_easy_init();
}

URLConnection::~URLConnection()
{
    if (m_handle)
        curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

// 2 stands for a running transfer, 1 for one the library completed, whatever its HTTP status, and
// 0 for a failed or cancelled one.
int32_t URLConnection::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool URLConnection::Prepare(const URLRequest& request, const std::shared_ptr<URLResponse>& response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_request = URLRequest();
    m_response.reset();
    if (m_state == 2)
    {
        CONNECTION_WARNING("Cannot run request, as connection still running");
        m_state = 0;
        // The reason is stored before the state changes, so a thread that sees the failed state
        // finds the text. Perform keeps the same order.
        response->m_error = "the connection still runs";
        response->m_state.exchange(URL_STATE_FAILED);
        const_cast<URLRequest&>(request).SetState(URL_STATE_FAILED);
        return false;
    }
    if (response->IsCancelled())
    {
        m_state = 0;
        response->m_error = "cancelled";
        response->m_state.exchange(URL_STATE_FAILED);
        const_cast<URLRequest&>(request).SetState(URL_STATE_FAILED);
        return false;
    }
    m_request = request;
    m_response = response;
    m_transfer = std::make_unique<URLTransfer>();
    m_transfer->request = request;
    m_transfer->lastDataTime = SB::GetTimeMilliseconds();
    m_transfer->startTime = m_transfer->lastDataTime;
    m_transfer->lock = &m_mutex;
    m_transfer->cancelled = &response->m_cancelled;

    CURL* h = static_cast<CURL*>(m_handle);
    if (h)
        curl_easy_reset(h); // nothing of the previous request (method, body, headers) remains
    // The request's settings follow the reset, which would wipe them, and come before the
    // connection's own, which therefore win where both set an option.
    if (!h || !m_request.ApplyToHandle(h))
    {
        CONNECTION_WARNING("failed to run request");
        m_state = 0;
        m_response->m_error = h ? "the request is not ready (submitted again without a new address?)"
                                : "the HTTP library cannot be loaded";
        m_request.SetState(URL_STATE_FAILED);
        m_response->m_state.exchange(URL_STATE_FAILED);
        m_request = URLRequest();
        m_response.reset();
        return false;
    }
    m_transfer->body = m_response->m_body;
    m_transfer->maxBodyBytes = std::min<uint64_t>(m_request.GetMaxBodyBytes(), kMaxBodyBytes);
    // Milliseconds, to match the clock: 30 becomes 30000. Zero or a negative option gives 0, which
    // switches the check in ProgressCallback off.
    m_transfer->inactivityLimit = uint64_t(std::max(0, m_options.inactivityTimeout)) * 1000;
    // One limit for every transfer: the request's own, else the queue's; never none.
    const int ownLimit = m_request.GetTimeoutSeconds();
    // A request limit of 5 beats a queue limit of 60; with both at 0 the result is 1, because
    // libcurl takes 0 as no limit at all.
    m_transfer->timeoutSeconds = std::clamp(ownLimit > 0 ? ownLimit : m_options.requestTimeout, 1, kMaxTimeoutSeconds);

    // libcurl calls the progress function only with this at 0; cancelling a silent connection and
    // the inactivity limit depend on it.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // Keeps libcurl from using signals for timeouts, which does not work in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &URLConnection::ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, m_transfer.get());
    if (m_options.followRedirects)
    {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &URLConnection::WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, m_transfer.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &URLConnection::HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, m_transfer.get());
    // Only http and https, also after redirects; https peers and host names are verified.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_options.acceptEncodings)
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(std::max(0, m_options.connectTimeout)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, long(m_transfer->timeoutSeconds));
    if (!m_options.userAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, m_options.userAgent.c_str());
    if (m_options.trace)
    {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &TraceCallback);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }

    m_request.SetState(URL_STATE_RUNNING);
    m_response->m_state.exchange(URL_STATE_RUNNING);
    m_state = 2;
    return true;
}

void URLConnection::Perform()
{
    CURL* h = static_cast<CURL*>(m_handle);
    std::shared_ptr<URLResponse> response;
    URLRequest request;
    {
        // Copied under the lock, then used without it. The lock must be free during
        // curl_easy_perform, because the callbacks and Cancel take it.
        std::lock_guard<std::mutex> lock(m_mutex);
        response = m_response;
        request = m_request;
    }
    if (!response || !h)
        return;
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
    {
        request.SetState(URL_STATE_FAILED);
        response->m_error = curl_easy_strerror(code);
        const std::string address = RedactURL(request.GetURL());
        curl_off_t received = 0, expected = -1;
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        // Tells the whole-transfer limit from a shorter connect timeout, with half a second of
        // tolerance: under a 30 s limit, 29600 ms counts as the limit reached, 10000 ms keeps the
        // library's own text.
        const uint64_t elapsed = SB::GetTimeMilliseconds() - m_transfer->startTime;
        // The order matters: a cancelled transfer also ends with a write error or an abort code,
        // so the cancel flag is asked first.
        if (response->IsCancelled())
            response->m_error = "cancelled";
        else if (code == CURLE_WRITE_ERROR && m_transfer->bytesWritten >= m_transfer->maxBodyBytes)
            response->m_error = "the reply is longer than " + std::to_string(m_transfer->maxBodyBytes) + " bytes";
        else if (code == CURLE_OPERATION_TIMEDOUT && elapsed + 500 >= uint64_t(m_transfer->timeoutSeconds) * 1000)
            response->m_error = "no complete reply from " + address + " within " +
                                std::to_string(m_transfer->timeoutSeconds) + " s (" + std::to_string(received) +
                                " bytes received)";
        else if (code == CURLE_PARTIAL_FILE)
            response->m_error = "the reply from " + address + " ended after " + std::to_string(received) + " of " +
                                (expected >= 0 ? std::to_string(expected) : std::string("the announced")) + " bytes";
        response->m_state.exchange(URL_STATE_FAILED);
        if (response->m_error != curl_easy_strerror(code))
            CONNECTION_WARNING("Request ended with error : [%d] %s", int(code), response->m_error.c_str());
        else
            CONNECTION_WARNING("Request ended with error : [%d] %s", int(code), curl_easy_strerror(code));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = 0;
    }
    else
    {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        response->m_status = int(status);
        // These are the lines of the last reply only, as HeaderCallback drops earlier ones. They
        // are stored before the state changes, so a reader that sees success finds them complete.
        for (const std::string& line : m_transfer->headerLines)
        {
            std::string name, value;
            if (SplitHeaderLine(line, name, value))
                response->SetHeader(name.c_str(), value.c_str());
        }
        // A status below 400 counts as success, so 304 succeeds and 404 fails. In both cases
        // m_state becomes 1.
        if (status < 400)
        {
            request.SetState(URL_STATE_SUCCEEDED);
            response->m_state.exchange(URL_STATE_SUCCEEDED);
        }
        else
        {
            request.SetState(URL_STATE_FAILED);
            response->m_error = "HTTP status " + std::to_string(status);
            response->m_state.exchange(URL_STATE_FAILED);
            CONNECTION_WARNING("Server returned error: [%ld]", status);
            for (const std::string& line : m_transfer->headerLines)
                Print(PRINT_INFO, "%s", RedactHeaderLine(line).c_str());
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = 1;
    }
    // Dropping the response here means a late CancelIfRunning for it no longer matches. The guards
    // above ended with their blocks, so locking again does not deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_request = URLRequest();
    m_response.reset();
}

// Comparing and cancelling under one lock ensures that a transfer started for another response is
// not hit.
bool URLConnection::CancelIfRunning(const std::shared_ptr<URLResponse>& response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_response == response && CancelLocked();
}

bool URLConnection::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CancelLocked();
}

// The caller holds m_mutex. This only raises a flag: the transfer ends when a callback next sees
// it, so Perform may still be running after m_state has become 0.
bool URLConnection::CancelLocked()
{
    if (m_state != 2)
        return false;
    if (m_transfer)
        m_transfer->abort = true;
    m_request.SetState(URL_STATE_FAILED);
    m_state = 0;
    return true;
}

// Returning anything but the number of bytes received makes libcurl end the transfer with a write
// error.
size_t URLConnection::WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<URLTransfer*>(user);
    transfer->lastDataTime = SB::GetTimeMilliseconds();
    const size_t bytes = size * count;
    {
        std::lock_guard<std::mutex> lock(*transfer->lock);
        if (transfer->abort || transfer->cancelled->load(std::memory_order_acquire))
            return 0;
    }
    const uint64_t limit = transfer->maxBodyBytes;
    // Written as a subtraction so that the sum cannot overflow. With a limit of 1000 and 900
    // written, 100 more bytes fit (900 > 900 is false) and 200 do not (900 > 800).
    if (!transfer->body.Valid() || bytes > limit || transfer->bytesWritten > limit - bytes)
    {
        transfer->bytesWritten = limit;
        return 0;
    }
    if (bytes && !transfer->body.Write(data, bytes))
        return 0;
    transfer->bytesWritten += bytes;
    return bytes;
}

size_t URLConnection::HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<URLTransfer*>(user);
    transfer->lastDataTime = SB::GetTimeMilliseconds();
    const size_t bytes = size * count;
    {
        std::lock_guard<std::mutex> lock(*transfer->lock);
        if (bytes == 0 || transfer->abort || transfer->cancelled->load(std::memory_order_acquire))
            return 0;
    }
    std::string line = Trim(data, bytes);
    // A status line starts a new response (after a redirect or an interim reply).
    if (line.compare(0, 4, "HTTP") == 0)
        transfer->headerLines.clear();
    // Bounded: a server cannot make the collected lines grow without end.
    if (transfer->headerLines.size() >= 1000)
        return 0;
    transfer->headerLines.push_back(std::move(line));
    return bytes;
}

// libcurl calls this about once a second even when nothing arrives, so a cancel also reaches a
// stalled connection; a result other than 0 aborts.
int URLConnection::ProgressCallback(void* user, int64_t dltotal, int64_t dlnow, int64_t, int64_t)
{
    auto* transfer = static_cast<URLTransfer*>(user);
    {
        std::lock_guard<std::mutex> lock(*transfer->lock);
        if (transfer->abort || transfer->cancelled->load(std::memory_order_acquire))
            return -1;
    }
    // An unknown total is given as 0 and reported as 0 percent. 2 of 3 MB give 67.
    const int percentage =
        dltotal > 0 ? int(std::lround(double(dlnow) * 100.0 / double(dltotal))) : 0;
    transfer->percentage = percentage;
    // Called after the lock is released, so a progress handler may cancel this connection itself.
    transfer->request.CallProgress(percentage);
    if (dltotal > 0 && transfer->request.CallTotalSize(double(dltotal)))
        return -1; // the caller only wanted the size
    // The time counts from the last header or body data. With a limit of 30000, silence of 30000
    // ms goes on and 30001 ms aborts.
    if (transfer->inactivityLimit > 0 &&
        SB::GetTimeMilliseconds() - transfer->lastDataTime > transfer->inactivityLimit)
        return -1;
    return 0;
}
