/*
 * Performs a single blocking GET through libcurl's easy interface and turns its outcome into a
 * Result. Get loads the library, checks the scheme and sets up a handle used for this call alone.
 * During curl_easy_perform, libcurl hands the body to WriteBody piece by piece and asks Progress
 * whether to stop. Both callbacks answer through their return values, and WriteBody also leaves a
 * flag in the Transfer on Get's stack. From that flag and the result code Get then chooses the
 * error text.
 */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curlhttp.h"
#include "online/curllibrary.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace CurlHttp
{
namespace
{
struct Transfer
{
    Result* result;
    uint64_t maxBodyBytes;
    // libcurl reports a refused piece only as a general write error, so WriteBody notes the cause
    // here and Get tests it ahead of the result code.
    bool tooLong = false;
};

// Write callback of libcurl: a return value other than the size of the piece stops the transfer.
// An empty piece also returns 0, but that is then its full size and no error.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::vector<uint8_t>& body = transfer->result->body;
    // The first test keeps the subtraction from wrapping, and the second avoids a sum that could
    // overflow. With a limit of 10 and 7 bytes held, a piece of 3 passes (7 > 7 is false) and a
    // piece of 4 is refused (7 > 6).
    if (bytes > transfer->maxBodyBytes || body.size() > transfer->maxBodyBytes - bytes)
    {
        transfer->tooLong = true;
        return 0; // ends the transfer with a write error
    }
    // A std::bad_alloc must not travel through libcurl's C code, so it is caught here and ends the
    // transfer in the same way as a body over the limit.
    try
    {
        body.insert(body.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + bytes);
    }
    catch (const std::bad_alloc&)
    {
        transfer->tooLong = true;
        return 0;
    }
    return bytes;
}

// A return of 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. libcurl also calls this while
// no data arrives, about once a second, so a stalled transfer can be cancelled too.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load(std::memory_order_acquire) ? 1 : 0;
}

// Whether a timed-out transfer ran into the whole-transfer limit (not the connect limit).
bool WholeLimitReached(CURL* h, const Settings& settings)
{
    // CURLE_OPERATION_TIMEDOUT is the code for both limits, so the elapsed time has to tell them
    // apart.
    curl_off_t micros = 0;
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &micros);
    // Half a second of slack admits a timeout measured slightly early: with a limit of 20 s, 19.5
    // s counts as reaching it, while a connect timeout at 5 s does not. The cast comes before the
    // multiplication because a 32-bit int would overflow from 2148 s on.
    return settings.requestTimeout > 0 && micros + 500000 >= curl_off_t(settings.requestTimeout) * 1000000;
}

// The index is the result code, so the entries for obsolete codes must stay: removing one would
// misname every code after it.
constexpr const char* kCodeNames[] = {
    "CURLE_OK", "CURLE_UNSUPPORTED_PROTOCOL", "CURLE_FAILED_INIT", "CURLE_URL_MALFORMAT", "CURLE_NOT_BUILT_IN",
    "CURLE_COULDNT_RESOLVE_PROXY", "CURLE_COULDNT_RESOLVE_HOST", "CURLE_COULDNT_CONNECT", "CURLE_WEIRD_SERVER_REPLY",
    "CURLE_REMOTE_ACCESS_DENIED", "CURLE_FTP_ACCEPT_FAILED", "CURLE_FTP_WEIRD_PASS_REPLY",
    "CURLE_FTP_ACCEPT_TIMEOUT", "CURLE_FTP_WEIRD_PASV_REPLY", "CURLE_FTP_WEIRD_227_FORMAT",
    "CURLE_FTP_CANT_GET_HOST", "CURLE_HTTP2", "CURLE_FTP_COULDNT_SET_TYPE", "CURLE_PARTIAL_FILE",
    "CURLE_FTP_COULDNT_RETR_FILE", "CURLE_OBSOLETE20", "CURLE_QUOTE_ERROR", "CURLE_HTTP_RETURNED_ERROR",
    "CURLE_WRITE_ERROR", "CURLE_OBSOLETE24", "CURLE_UPLOAD_FAILED", "CURLE_READ_ERROR", "CURLE_OUT_OF_MEMORY",
    "CURLE_OPERATION_TIMEDOUT", "CURLE_OBSOLETE29", "CURLE_FTP_PORT_FAILED", "CURLE_FTP_COULDNT_USE_REST",
    "CURLE_OBSOLETE32", "CURLE_RANGE_ERROR", "CURLE_HTTP_POST_ERROR", "CURLE_SSL_CONNECT_ERROR",
    "CURLE_BAD_DOWNLOAD_RESUME", "CURLE_FILE_COULDNT_READ_FILE", "CURLE_LDAP_CANNOT_BIND",
    "CURLE_LDAP_SEARCH_FAILED", "CURLE_OBSOLETE40", "CURLE_FUNCTION_NOT_FOUND", "CURLE_ABORTED_BY_CALLBACK",
    "CURLE_BAD_FUNCTION_ARGUMENT", "CURLE_OBSOLETE44", "CURLE_INTERFACE_FAILED", "CURLE_OBSOLETE46",
    "CURLE_TOO_MANY_REDIRECTS", "CURLE_UNKNOWN_OPTION", "CURLE_SETOPT_OPTION_SYNTAX", "CURLE_OBSOLETE50",
    "CURLE_OBSOLETE51", "CURLE_GOT_NOTHING", "CURLE_SSL_ENGINE_NOTFOUND", "CURLE_SSL_ENGINE_SETFAILED",
    "CURLE_SEND_ERROR", "CURLE_RECV_ERROR", "CURLE_OBSOLETE57", "CURLE_SSL_CERTPROBLEM", "CURLE_SSL_CIPHER",
    "CURLE_PEER_FAILED_VERIFICATION", "CURLE_BAD_CONTENT_ENCODING", "CURLE_OBSOLETE62", "CURLE_FILESIZE_EXCEEDED",
    "CURLE_USE_SSL_FAILED", "CURLE_SEND_FAIL_REWIND", "CURLE_SSL_ENGINE_INITFAILED", "CURLE_LOGIN_DENIED",
    "CURLE_TFTP_NOTFOUND", "CURLE_TFTP_PERM", "CURLE_REMOTE_DISK_FULL", "CURLE_TFTP_ILLEGAL",
    "CURLE_TFTP_UNKNOWNID", "CURLE_REMOTE_FILE_EXISTS", "CURLE_TFTP_NOSUCHUSER", "CURLE_OBSOLETE75",
    "CURLE_OBSOLETE76", "CURLE_SSL_CACERT_BADFILE", "CURLE_REMOTE_FILE_NOT_FOUND", "CURLE_SSH",
    "CURLE_SSL_SHUTDOWN_FAILED", "CURLE_AGAIN", "CURLE_SSL_CRL_BADFILE", "CURLE_SSL_ISSUER_ERROR",
    "CURLE_FTP_PRET_FAILED", "CURLE_RTSP_CSEQ_ERROR", "CURLE_RTSP_SESSION_ERROR", "CURLE_FTP_BAD_FILE_LIST",
    "CURLE_CHUNK_FAILED", "CURLE_NO_CONNECTION_AVAILABLE", "CURLE_SSL_PINNEDPUBKEYNOTMATCH",
    "CURLE_SSL_INVALIDCERTSTATUS"};
// Stops the build when a name is missing or added, but cannot notice two that are swapped.
// CurlCodeName repeats the 92 as its bound.
static_assert(sizeof(kCodeNames) / sizeof(kCodeNames[0]) == 92, "result codes 0 to 91");
} // namespace

const char* CurlCodeName(int code)
{
    return code >= 0 && code < 92 ? kCodeNames[code] : "";
}

// A slash is encoded as well, so pass one segment at a time, not a whole path: "a/b c" gives
// "a%2Fb%20c".
std::string EncodeURLSegment(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // As unsigned char, bytes from 128 up stay positive, which std::isalnum requires and the two
    // table indices below rely on.
    for (unsigned char c : text)
    {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IsHttpUrl(const std::string& url)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && url.size() > colon + 3;
}

// Every failure returns with completed false, an empty body and error filled in.
Result Get(const std::string& url, const std::vector<std::string>& headerLines, const Settings& settings)
{
    Result result;
    std::string reason;
    // Has to precede any curl call: those names are macros for pointers in the loaded library,
    // which are complete only after a successful load.
    if (!CurlLibrary::Load(&reason))
    {
        result.error = "the HTTP library cannot be loaded (" + reason + ")";
        return result;
    }
    if (!IsHttpUrl(url))
    {
        result.error = "not an http or https address";
        return result;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), [](CURL* handle) { curl_easy_cleanup(handle); });
    if (!curl)
    {
        result.error = "no HTTP handle";
        return result;
    }
    curl_slist* headers = nullptr;
    // curl_slist_append returns null when it fails and leaves the list as it was. Storing that
    // null would lose the head, and with it the lines already added.
    for (const std::string& line : headerLines)
        if (curl_slist* appended = curl_slist_append(headers, line.c_str()))
            headers = appended;
    // libcurl keeps a pointer to this list instead of copying it, so the owner must live until
    // curl_easy_perform has returned.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, [](curl_slist* list) {
        if (list)
            curl_slist_free_all(list);
    });

    Transfer transfer{&result, settings.maxBodyBytes};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets need their own restriction, since IsHttpUrl has seen only the first
    // address.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, long(std::max(0, settings.requestTimeout)));
    // Unlike the limit above, 0 does not switch this one off: libcurl then uses its own default
    // connect limit.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(std::max(0, settings.connectTimeout)));
    // Keeps libcurl from using signals for its timeouts, which would be unsafe when several
    // threads make requests.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!settings.userAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, settings.userAgent.c_str());
    if (settings.acceptAnyEncoding)
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // libcurl calls the progress function only while NOPROGRESS is 0. The flag is read throughout
    // the transfer, so it must outlive this call.
    if (settings.cancel)
    {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, settings.cancel);
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
    {
        result.body.clear();
        if (transfer.tooLong)
            result.error = "the reply is longer than " + std::to_string(settings.maxBodyBytes) + " bytes";
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            result.error = "cancelled";
        else if (code == CURLE_PARTIAL_FILE || (code == CURLE_OPERATION_TIMEDOUT && WholeLimitReached(h, settings)))
        {
            // Which reply, and how much of it came.
            curl_off_t received = 0, expected = -1;
            // The expected length is -1 when the server announced none, and " of N" is then left
            // out. A 20 s limit hit after 1000 of 4000 bytes reads "CURLE_OPERATION_TIMEDOUT: no
            // complete reply within 20 s; received 1000 of 4000 bytes".
            curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
            curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            const std::string of = expected >= 0 ? " of " + std::to_string(expected) : std::string();
            result.error = std::string(CurlCodeName(int(code))) + ": " +
                           (code == CURLE_PARTIAL_FILE ? "the reply ended after " : "no complete reply within " +
                                std::to_string(settings.requestTimeout) + " s; received ") +
                           std::to_string(received) + of + " bytes";
        }
        else
            result.error = std::string(CurlCodeName(int(code))) + ": " +
                           (errorText[0] ? errorText : curl_easy_strerror(code));
        return result;
    }
    result.completed = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    // The string belongs to the handle and is null when the reply named no type, so it is tested
    // and copied before the handle is freed.
    const char* contentType = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        result.contentType = contentType;
    return result;
}
} // namespace CurlHttp
