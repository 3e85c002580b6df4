// What the two web data suppliers (PresentationsDataSupplier, ViewDataSupplier) share: the
// requests to the data service of shared presentations and projects, which differ between them
// only in paths and messages. Every operation blocks its caller until its request has finished,
// for at most the whole-transfer limit of its kind (a thumbnail, a downloaded file, any other
// request: URLRequestQueue::TransferSeconds); failures give false, an empty text or an empty
// record, with the request layer's warnings.
//
// The service's base address is the setting "dataServiceURL" (ending in "/"); with none nothing
// is sent. Deleting and publishing need the access token of the setting "dataServiceToken";
// without one they send nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Json
{
class Value;
}

namespace DataSupplier
{
struct Paths
{
    const char* entry;             // "presentation/" or "project/"
    const char* publish;           // "publishPresentation" ...
    const char* unpublish;         // "unpublishPresentation" ...
    const char* submittedMessage;  // shown after a successful submission
};

// The support address named when a submitted link holds no data.
constexpr const char* kSupportAddress = "support@voxaria.org";

bool CreateEntry(const Paths& paths, const std::string& hyperlink, const std::string& title, const std::string& author,
                 const std::string& description, const std::string& contact, const std::string& thumbnailUrl);
bool DeleteEntry(const Paths& paths, unsigned id);
bool SetPublished(const Paths& paths, unsigned id, bool publish);
// The entry's reply object when it was read with status 200 and is active; false otherwise.
bool GetEntry(const Paths& paths, unsigned id, Json::Value& entry);
std::string GetThumbnail(const std::string& url);
bool Download(const std::string& url, const boost::filesystem::path& path, const std::shared_ptr<std::atomic<int>>& percentage);

// Reading reply members of the expected type; anything else reads as empty or 0.
std::string Text(const Json::Value& entry, const char* name);
int Integer(const Json::Value& entry, const char* name);
// "dataSize": a decimal number of megabytes as text; false (value unchanged) when empty,
// absent or not a number.
bool DataSize(const Json::Value& entry, float& megabytes);
} // namespace DataSupplier
