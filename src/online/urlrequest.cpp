/*
 * Stores the settings of an HTTP request, turns them into options of a libcurl easy handle and
 * gives read access to a stored reply. Copies of a request share one State: its mutex guards the
 * plain fields, and its atomic state decides whether the setters and ApplyToHandle may act. The
 * setters fill the request, ApplyToHandle puts it on a handle while it is ready, and after a run
 * SetURL makes it ready again. The handle then points into the State, which must outlive the
 * transfer. The free functions at the end encode text for addresses and shorten addresses for log
 * lines.
 */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curllibrary.h"
#include "online/urlrequest.h"
#include "sbframework/sbsourcename.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include <json/reader.h>
#include <json/value.h>

#include "logging.h"
#include "misc/jsonparse.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{

// The do/while (0) makes the two calls one statement, so the macro works under an if without
// braces. Being a macro, it logs the line of the place that uses it.
#define URL_WARNING(...)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        Print(PRINT_WARNING, __VA_ARGS__);                                                                   \
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);                                           \
    } while (0)

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare clamps the count to the text's length, so a text shorter than the prefix just
    // compares unequal.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool EqualNoCase(const std::string& a, const char* b)
{
    const size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the casts.
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

// What all copies of one request share. The mutex is not recursive: code that holds it must read
// the fields directly, since a getter such as GetURL would lock it again.
struct URLRequest::State
{
    std::string address;
    int32_t method = URL_METHOD_NONE;
    // The query for GET, the body for POST.
    std::string data;
    // Atomic so that GetState and SetState work without the mutex.
    std::atomic<int32_t> state{URL_STATE_READY};
    // Built from headerLines by ApplyToHandle and owned here, because libcurl keeps only the
    // pointer.
    curl_slist* headers = nullptr;
    std::vector<std::string> headerLines;
    mutable std::mutex mutex;
    FinishedHandler onFinished;
    ProgressHandler onProgress;
    TotalSizeHandler onTotalSize;
    uint64_t maxBodyBytes = UINT64_MAX;
    int timeoutSeconds = 0;

    ~State()
    {
        // The last handle is gone, so no transfer reads the list any more.
        if (headers)
            curl_slist_free_all(headers);
    }
};

// ---------------------------------------------------------------------------------------------
URLResponse::URLResponse() : m_body(new SB::MemoryFileAppenable(), boost::filesystem::path())
{
}

// The lookup is case-sensitive: a field stored as "content-type" is not found as "Content-Type".
// The pointer refers to the map's own string, so setting that field again can invalidate it.
const char* URLResponse::GetHeader(const char* name) const
{
    if (!name)
        return nullptr;
    auto found = m_headers.find(name);
    return found == m_headers.end() ? nullptr : found->second.c_str();
}

void URLResponse::SetHeader(const char* name, const char* value)
{
    if (name && value)
        m_headers[name] = value;
}

void URLResponse::GetData(const uint8_t*& data, size_t& size) const
{
    data = reinterpret_cast<const uint8_t*>(m_body.GetPointerConst());
    // Pointer and size are made to agree: without a body, or with a null pointer, the size is 0.
    size = m_body.Valid() ? m_body.GetSize() : 0;
    if (!data)
        size = 0;
}

void URLResponse::GetText(std::string& out) const
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    GetData(data, size);
    out.assign(reinterpret_cast<const char*>(data), size);
}

Json::Value URLResponse::GetJSON() const
{
    // Header names are case-insensitive in HTTP (HTTP/2 sends them in lower case).
    const std::string* type = nullptr;
    // The loop does not stop at a match, so if two spellings are stored, the later in map order
    // wins: "content-type" sorts after "Content-Type".
    for (const auto& [name, value] : m_headers)
        if (EqualNoCase(name, "Content-Type"))
            type = &value;
    // Only the beginning is compared, so "application/json; charset=utf-8" is accepted too.
    if (!type || (!StartsWith(*type, "application/json") && !StartsWith(*type, "application/vnd.api+json")))
        return Json::Value();
    std::string text;
    GetText(text);
    Json::Value value;
    SB::ParseJSON(text, value); // null when the body does not parse
    return value;
}

// ---------------------------------------------------------------------------------------------
URLRequest::URLRequest() : m_state(std::make_shared<State>())
{
}

// The value is not checked here; ApplyToHandle treats an unknown method like URL_METHOD_NONE.
bool URLRequest::SetMethod(int method)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
    {
        URL_WARNING("Cannot modify method of a running request [%s]", RedactURL(m_state->address).c_str());
        return false;
    }
    m_state->method = method;
    return true;
}

// The only setter that makes a finished request ready again. Data and header lines stay, so
// AddData and AddHeader on a reused request add to those of the run before.
bool URLRequest::SetURL(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
    {
        URL_WARNING("Cannot modify url of a running request");
        return false;
    }
    m_state->state.exchange(URL_STATE_READY);
    m_state->address = url;
    return true;
}

bool URLRequest::SetData(const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
    {
        URL_WARNING("Cannot modify data of a running request [%s]", RedactURL(m_state->address).c_str());
        return false;
    }
    m_state->data = data;
    return true;
}

bool URLRequest::AddData(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
    {
        URL_WARNING("Cannot modify data of a running request [%s]", RedactURL(m_state->address).c_str());
        return false;
    }
    // Starting from empty data, adding a=1 and then b=2 gives "a=1&b=2".
    if (!m_state->data.empty())
        m_state->data += "&";
    m_state->data += key + "=" + value;
    return true;
}

bool URLRequest::AddHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
    {
        URL_WARNING("Cannot modify headers of a running request [%s]", RedactURL(m_state->address).c_str());
        return false;
    }
    // A line break would add header lines of the caller's text; a colon in the name would
    // change which field the value belongs to.
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
    {
        URL_WARNING("Refused header line for [%s]: the name or value holds a line break or colon",
                    RedactURL(m_state->address).c_str());
        return false;
    }
    // Nothing is replaced: adding the same name twice keeps two lines, in the order of the calls.
    m_state->headerLines.push_back(name + ": " + value);
    return true;
}

// Like the other setters below, this one refuses a running request without a log line.
bool URLRequest::SetOnFinished(FinishedHandler handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
        return false;
    m_state->onFinished = std::move(handler);
    return true;
}

bool URLRequest::SetOnProgress(ProgressHandler handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
        return false;
    m_state->onProgress = std::move(handler);
    return true;
}

bool URLRequest::SetOnTotalSize(TotalSizeHandler handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
        return false;
    m_state->onTotalSize = std::move(handler);
    return true;
}

bool URLRequest::SetMaxBodyBytes(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
        return false;
    m_state->maxBodyBytes = bytes;
    return true;
}

uint64_t URLRequest::GetMaxBodyBytes() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->maxBodyBytes;
}

bool URLRequest::SetTimeoutSeconds(int seconds)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() == URL_STATE_RUNNING)
        return false;
    // A negative limit becomes 0, the value for "no limit of its own".
    m_state->timeoutSeconds = std::max(0, seconds);
    return true;
}

int URLRequest::GetTimeoutSeconds() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->timeoutSeconds;
}

int32_t URLRequest::GetState() const
{
    return m_state->state.load();
}

int URLRequest::GetMethod() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->method;
}

std::string URLRequest::GetURL() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->address;
}

std::string URLRequest::GetData() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->data;
}

std::vector<std::string> URLRequest::GetHeaders() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->headerLines;
}

void URLRequest::SetState(int32_t state)
{
    m_state->state.exchange(state);
}

void URLRequest::CallProgress(int percentage) const
{
    // The handler is copied under the mutex and called after its release, so it may use this
    // request's getters and setters without a deadlock, and replacing the stored handler cannot
    // destroy the one being called.
    ProgressHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        handler = m_state->onProgress;
    }
    if (handler)
        handler(percentage);
}

bool URLRequest::CallTotalSize(double total) const
{
    TotalSizeHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        handler = m_state->onTotalSize;
    }
    if (!handler)
        return false;
    handler(total);
    return true;
}

URLRequest::FinishedHandler URLRequest::GetFinishedHandler() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->onFinished;
}

// The mutex is held throughout, so the options come from one consistent set of fields. The state
// is only checked, not changed.
bool URLRequest::ApplyToHandle(void* handle)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->state.load() != URL_STATE_READY)
    {
        URL_WARNING("Request is not initialized properly");
        return false;
    }
    CURL* h = static_cast<CURL*>(handle);
    State& s = *m_state;
    // The address string is copied by the library.
    const std::string address = s.method == URL_METHOD_GET && !s.data.empty() ? s.address + "?" + s.data : s.address;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    // A null custom method clears one set earlier; otherwise a "DELETE" would also replace the
    // verb of a GET or POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    switch (s.method)
    {
    case URL_METHOD_GET:
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
    case URL_METHOD_POST:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // With an explicit size the body may hold zero bytes; without it libcurl would measure it
        // with strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.data.size()));
        // libcurl does not copy this buffer, so the data must stay unchanged until the transfer
        // ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.data.c_str());
        break;
    case URL_METHOD_DELETE:
        // Selects a request without a body; the next option then changes only the verb that is
        // sent.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    default:
        break;
    }
    // The list is rebuilt from the lines for each run and lives with the state (the library
    // reads it during the transfer, while the setters refuse changes).
    if (s.headers)
    {
        curl_slist_free_all(s.headers);
        s.headers = nullptr;
    }
    for (const std::string& line : s.headerLines)
    {
        // The result goes into a separate variable because a failed append returns null and leaves
        // the old list intact. The list stays reachable through s.headers and is freed by the next
        // run or the destructor.
        curl_slist* appended = curl_slist_append(s.headers, line.c_str());
        if (!appended)
        {
            URL_WARNING("No memory for the header lines of [%s]", RedactURL(s.address).c_str());
            return false;
        }
        s.headers = appended;
    }
    if (s.headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, s.headers);
    return true;
}

// ---------------------------------------------------------------------------------------------
bool URLEncode(const std::string& in, std::string& out)
{
    static const char* hex = "0123456789ABCDEF";
    static const char* kept = "$-_.+!*'(),";
    // The output is cleared before the input is read, so in and out must be different strings.
    out.clear();
    for (unsigned char c : in)
    {
        // strchr also matches the terminating zero of kept, so a zero byte needs its own test to
        // be encoded as "%00".
        if (std::isalnum(c) || (c != 0 && std::strchr(kept, c)))
            out += char(c);
        else
        {
            out += '%';
            // High half first: "/" is 0x2F, giving hex[2] and hex[15], so "%2F". "%" is not among
            // the kept characters, so encoding a text twice encodes its percent signs again.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return true;
}

std::string URLPathPart(const std::string& text)
{
    std::string out;
    URLEncode(text, out);
    // URLEncode keeps dots, so these two parts arrive here unchanged; ".." becomes "%2E%2E", while
    // "a.b" stays as it is.
    if (out == "." || out == "..")
    {
        std::string dots;
        for (size_t i = 0; i < out.size(); ++i)
            dots += "%2E";
        return dots;
    }
    return out;
}

std::string RedactURL(const std::string& url)
{
    std::string out = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = out.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = out.find('/', hostStart);
    // Searching backwards from the end of the host part ignores an "@" in the path and finds the
    // last one before it, so a password that itself holds an "@" is removed whole.
    const size_t at = out.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd))
        out.erase(hostStart, at + 1 - hostStart);
    return out;
}
