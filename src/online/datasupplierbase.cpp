/*
 * Client of the data service: it creates, deletes, publishes and reads entries, and fetches
 * thumbnails and files. The entry calls join the configured base address with a path from the
 * caller's Paths, submit a URLRequest to the URLRequestQueue and hold the calling thread until the
 * reply or the time limit. Deleting and publishing also need the configured token and send nothing
 * without it. Failures come back as false or an empty string. Text, Integer and DataSize read
 * single fields from an entry's JSON and tolerate missing ones.
 */
#include "online/datasupplierbase.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "misc/base64.h"
#include "misc/jsonparse.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace DataSupplier
{
namespace
{

// A macro, so that __LINE__ gives the line of the warning and not that of a helper. The do-while
// makes it one statement, which an if without braces can hold.
#define SUPPLIER_WARNING(...)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        Print(PRINT_WARNING, __VA_ARGS__);                                                                   \
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);                                           \
    } while (0)

// The whole-transfer limit of a record, listing or post.
int RequestSeconds()
{
    return URLRequestQueue::TransferSeconds(URLTransferKind::Request);
}

// The base address, ending in "/"; empty (logged) when not set.
std::string BaseAddress()
{
    std::string base = ConfigManager::GetStringVariable("dataServiceURL");
    if (base.empty())
    {
        SUPPLIER_WARNING("The data service address (setting dataServiceURL) is not set; no request is sent");
        return base;
    }
    // Paths are appended directly, so the setting gives the same addresses with or without its
    // last slash.
    if (base.back() != '/')
        base += '/';
    return base;
}

// Touches spaces only, because the address may already hold escapes and encoding their "%" again
// would change it: "a b%20c" becomes "a%20b%20c".
std::string WithEncodedSpaces(const std::string& url)
{
    std::string out;
    for (char c : url)
        out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// The header value of requests that change an entry; empty (logged) without a token.
std::string Authorization()
{
    const std::string token = ConfigManager::GetStringVariable("dataServiceToken");
    if (token.empty())
    {
        SUPPLIER_WARNING("No access token for the data service (setting dataServiceToken); the change is not sent");
        return std::string();
    }
    return "Bearer " + token;
}

// The response must not be null; one that is not finished counts as a failure.
bool Succeeded(const std::shared_ptr<URLResponse>& response)
{
    return response->IsFinished() && response->HasSucceeded();
}
} // namespace

// A missing field and one of another type both give "", the same as an empty text. The object test
// comes first because jsoncpp's lookup by name is an error on arrays, strings and numbers; on a
// const object a missing name yields null and adds nothing.
std::string Text(const Json::Value& entry, const char* name)
{
    if (!entry.isObject())
        return std::string();
    const Json::Value& value = entry[name];
    return value.isString() ? value.asString() : std::string();
}

// Gives 0 for a field that is missing, of another type or outside the range of int. jsoncpp's
// isInt also accepts a real without a fraction, so 3.0 gives 3 but 3.5 gives 0.
int Integer(const Json::Value& entry, const char* name)
{
    if (!entry.isObject())
        return 0;
    const Json::Value& value = entry[name];
    return value.isInt() ? value.asInt() : 0;
}

// The field is text, as CreateEntry writes it. megabytes is left untouched when the result is
// false.
bool DataSize(const Json::Value& entry, float& megabytes)
{
    const std::string text = Text(entry, "dataSize");
    if (text.empty())
        return false;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // end stays at the start when the text does not begin with a number, and the finite test
    // refuses "nan", "inf" and values too large for a float. Text behind the number is ignored:
    // "12.5 MB" gives 12.5.
    if (end == text.c_str() || !std::isfinite(value))
        return false;
    megabytes = value;
    return true;
}

// Makes two requests in turn, a GET of the hyperlink to learn its size and then the POST of the
// entry, so it can block for about twice RequestSeconds.
bool CreateEntry(const Paths& paths, const std::string& hyperlink, const std::string& title, const std::string& author,
                 const std::string& description, const std::string& contact, const std::string& thumbnailUrl)
{
    const std::string base = BaseAddress();
    if (base.empty())
        return false;
    Json::Value submission(Json::objectValue);
    submission["hyperlink"] = hyperlink;
    submission["title"] = title;
    submission["author"] = author;
    submission["description"] = description;
    submission["contact"] = contact;
    submission["thumbnailUrl"] = thumbnailUrl;

    // The size of the data behind the link, learnt without downloading it: the total-size
    // handler stops the transfer once the server announced a length. The probe's state is
    // shared with both handlers, which may still run after this call returned.
    struct Probe
    {
        std::atomic<bool> done{false};
        std::atomic<double> size{0.0};
    };
    auto probe = std::make_shared<Probe>();
    URLRequest sizeRequest;
    sizeRequest.SetMethod(URL_METHOD_GET);
    sizeRequest.SetURL(hyperlink);
    sizeRequest.SetTimeoutSeconds(RequestSeconds());
    sizeRequest.SetOnTotalSize([probe](double total) {
        // The size is stored before done, so a waiter woken by this handler's done also sees the
        // size.
        probe->size.store(total);
        probe->done.store(true);
    });
    // Ends the wait when the transfer is over without an announced length; size is then still 0.
    sizeRequest.SetOnFinished([probe](std::shared_ptr<URLResponse>) { probe->done.store(true); });
    URLRequestQueue::GetInstance()->Submit(sizeRequest);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RequestSeconds());
    while (!probe->done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double size = probe->size.load();
    // Reached with 0 after a timeout, a failed transfer or a reply without a length, all of which
    // are treated as no data behind the link.
    if (size <= 0.0)
    {
        NotificationMessage("No data was found at the link provided. Please contact %s for support.", kSupportAddress);
        return false;
    }
    char megabytes[64];
    // Decimal megabytes: 2500000 bytes become "2.500000".
    std::snprintf(megabytes, sizeof megabytes, "%f", size * 0.000001);
    submission["dataSize"] = megabytes;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    URLRequest post;
    post.SetMethod(URL_METHOD_POST);
    post.SetURL(base + paths.entry);
    post.SetData(Json::writeString(writer, submission) + "\n");
    const bool result = Succeeded(URLRequestQueue::SubmitAndWait(post, RequestSeconds()));
    if (result)
        NotificationMessage("%s", paths.submittedMessage);
    return result;
}

bool DeleteEntry(const Paths& paths, unsigned id)
{
    const std::string base = BaseAddress();
    if (base.empty())
        return false;
    const std::string authorization = Authorization();
    if (authorization.empty())
        return false;
    URLRequest request;
    request.SetMethod(URL_METHOD_DELETE);
    // The id follows paths.entry directly, so any separator must be part of that path;
    // SetPublished adds its slash itself.
    request.SetURL(base + paths.entry + std::to_string(id));
    request.AddHeader("Authorization", authorization);
    return Succeeded(URLRequestQueue::SubmitAndWait(request, RequestSeconds()));
}

bool SetPublished(const Paths& paths, unsigned id, bool publish)
{
    const std::string base = BaseAddress();
    if (base.empty())
        return false;
    const std::string authorization = Authorization();
    if (authorization.empty())
        return false;
    URLRequest request;
    request.SetMethod(URL_METHOD_POST);
    request.SetURL(base + (publish ? paths.publish : paths.unpublish) + "/" + std::to_string(id));
    request.AddHeader("Authorization", authorization);
    return Succeeded(URLRequestQueue::SubmitAndWait(request, RequestSeconds()));
}

// Needs no token. entry is assigned only on success, so the caller's value survives a failure.
bool GetEntry(const Paths& paths, unsigned id, Json::Value& entry)
{
    const std::string base = BaseAddress();
    if (base.empty())
        return false;
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(base + paths.entry + std::to_string(id));
    std::shared_ptr<URLResponse> response = URLRequestQueue::SubmitAndWait(request, RequestSeconds());
    // Narrower than Succeeded: any status other than 200 is refused before the body is parsed.
    if (!response->IsFinished() || response->GetStatusCode() != 200)
        return false;
    std::string text;
    response->GetText(text);
    Json::Value value;
    // The order matters: names are looked up only in an object, and asBool is called only on a
    // real boolean. An entry that is inactive or lacks is_active gives the same false as a failed
    // request.
    if (!SB::ParseJSON(text, value) || !value.isObject() || !value["is_active"].isBool() || !value["is_active"].asBool())
        return false;
    entry = value;
    return true;
}

std::string GetThumbnail(const std::string& url)
{
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(WithEncodedSpaces(url));
    std::shared_ptr<URLResponse> response =
        URLRequestQueue::SubmitAndWait(request, URLRequestQueue::TransferSeconds(URLTransferKind::Thumbnail));
    if (!Succeeded(response))
        return std::string();
    const uint8_t* data = nullptr;
    size_t size = 0;
    response->GetData(data, size);
    return Base64Encode(data, uint32_t(size));
}

// The whole reply is held in memory and the file is opened only after the transfer succeeded, so a
// failed transfer leaves an existing file alone.
bool Download(const std::string& url, const boost::filesystem::path& path, const std::shared_ptr<std::atomic<int>>& percentage)
{
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(WithEncodedSpaces(url));
    // The handler holds its own reference to the counter, which therefore stays valid for as long
    // as the handler exists.
    request.SetOnProgress([percentage](int value) { percentage->store(value); });
    std::shared_ptr<URLResponse> response =
        URLRequestQueue::SubmitAndWait(request, URLRequestQueue::TransferSeconds(URLTransferKind::File));
    bool result = false;
    if (Succeeded(response))
    {
        const uint8_t* data = nullptr;
        size_t size = 0;
        response->GetData(data, size);
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        // An empty reply counts as success once the file could be opened; there is nothing to
        // write then.
        result = file.Valid() && (size == 0 || file.Write(reinterpret_cast<const char*>(data), size));
        if (file.Valid())
            file.Flush();
        if (!result)
            SUPPLIER_WARNING("The download could not be written to %s", path.string().c_str());
    }
    // Goes back to 0 after success and failure alike, so only the return value tells how the
    // download ended.
    percentage->store(0);
    return result;
}
} // namespace DataSupplier
