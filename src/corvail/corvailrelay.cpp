/*
 * Publishes an item by sending its files to storage and building the page address that finishes
 * the job. HandleUpload drives each run: it makes the temporary thumbnail and archive, passes them
 * to Upload, deletes them and hands the results to FormFrontEndUrl. Upload first gets a
 * destination through GetPostURL, then sends the file with libcurl and blocks until the transfer
 * ends. Failures travel as strings, either empty or kUploadFailed, so a page address comes back
 * even when a transfer failed. m_created is the shared record of temporary files, and
 * DeleteUploadFile removes a file only if it is listed there.
 */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curllibrary.h"
#include "sbframework/sbsourcename.h"

#include "corvail/corvailrelay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "misc/base64.h"
#include "misc/jsonparse.h"
#include "multiplayer/urlpath.h"
#include "online/curlinstance.h"
#include "online/urlrequestqueue.h"
#include "presentations/roommanager.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

namespace
{

// A macro, so that __LINE__ gives the line of the warning itself. The do/while makes it one
// statement, which lets it stand as the body of an if without braces.
#define RELAY_WARNING(...)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        Print(PRINT_WARNING, __VA_ARGS__);                                                                   \
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);                                           \
    } while (0)

std::string Setting(const char* name)
{
    // Trailing slashes are cut because the callers add their own separator: "host/base//" becomes
    // "host/base". A value that is empty or only slashes comes back empty, which GetPostURL treats
    // as not set.
    std::string value = ConfigManager::GetStringVariable(name);
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value;
}

std::string B64(const std::string& text)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), uint32_t(text.size()));
}

// At most count bytes of text, not ending inside a UTF-8 sequence.
std::string Prefix(const std::string& text, size_t count)
{
    if (text.size() <= count)
        return text;
    // text[end] is the first byte left out. While it is a continuation byte (binary 10xxxxxx) the
    // cut would split a character, so end moves back to that character's first byte. With count
    // 700 and a three-byte character at 699 to 701, end stops at 699 and the whole character is
    // dropped.
    size_t end = count;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The storage's reply body is not used (and never reaches the standard output).
size_t DiscardReply(char*, size_t size, size_t count, void*)
{
    // libcurl takes any count other than the one it offered as a write error and ends the
    // transfer, so the full size is reported as consumed.
    return size * count;
}

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* file)
{
    // The element size is 1, so fread returns bytes, the unit libcurl expects. Zero at the end of
    // the file tells it that the body is complete.
    return std::fread(buffer, 1, size * count, static_cast<FILE*>(file));
}
} // namespace

std::string CorvailRelay::SafeFileName(const std::string& name)
{
    std::string out;
    // The bytes are read as unsigned because std::isalnum is undefined for negative values other
    // than EOF.
    for (unsigned char c : name)
    {
        const bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ' ';
        out += keep ? char(c) : '_';
    }
    // This runs after the replacement, so "../a" first becomes ".._a" and then "_a". A name made
    // only of dots ends up empty and takes the fallback below.
    while (!out.empty() && out.front() == '.')
        out.erase(0, 1);
    if (out.size() > 100)
        out.resize(100);
    return out.empty() ? std::string("upload") : out;
}

std::string CorvailRelay::HandleUpload(const std::string& kind, const std::string& name, const std::string& thumbnail,
                                       bool thumbnailIsFile, bool zipFirst, const std::string& path,
                                       const std::string& notes)
{
    // The right to delete a file does not carry over from an earlier call.
    m_created.clear();
    // FormFrontEndUrl compares with this exact word and leaves it unencoded, so the two places
    // must change together.
    std::string thumbnailUrl = "noThumbnail";
    if (!thumbnail.empty())
    {
        const std::string image = thumbnailIsFile ? thumbnail : CreateImageFile(thumbnail, name);
        thumbnailUrl = Upload("thumbnails", image, name);
        // This is also reached for a thumbnail file named by the caller. Such a path is not in
        // m_created, so DeleteUploadFile leaves it alone.
        DeleteUploadFile(image);
    }
    std::string uploadUrl;
    if (zipFirst)
    {
        const std::string archive = ZipProject(path, name);
        // Upload answers an empty path with an empty string, not with the failure message, so a
        // failed zip has to be turned into kUploadFailed here.
        uploadUrl = archive.empty() ? std::string(kUploadFailed) : Upload(kind, archive, name);
        DeleteUploadFile(archive);
    }
    else
    {
        uploadUrl = Upload(kind, path, name);
        if (path.find(".zip") != std::string::npos)
            DeleteUploadFile(path);
    }
    m_created.clear();
    // Drops the last letter: "projects" becomes "project". The test for empty keeps size() - 1
    // from wrapping round.
    const std::string singular = kind.empty() ? kind : kind.substr(0, kind.size() - 1);
    return FormFrontEndUrl(uploadUrl, singular, thumbnailUrl, notes, name);
}

std::string CorvailRelay::ZipProject(const std::string& projectPath, const std::string& name)
{
    const std::string safe = SafeFileName(name);
    const boost::filesystem::path project(projectPath);
    const std::string folder = project.parent_path().string() + "/";
    const std::string archiveName = safe + "_ForUpload.zip";
    SB::FileHandle zipFile = SB::FileSystem::OpenFile(archiveName, SB::IFile::FILE_WRITE, SB::Location::LocalAppData);
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, zipFile.Valid(), "Can not create zip file!");
    if (!zipFile.Valid())
        return std::string();
    const std::string archivePath = SB::FileSystem::GetAbsolutePath(archiveName, SB::Location::LocalAppData).string();
    // Registered as soon as the file exists, so that the failure branch below is allowed to delete
    // a half-written archive.
    m_created.insert(archivePath);
    bool ok = true;
    {
        // The enclosing block ends the writer and the input handles before the archive is flushed
        // and its path is returned.
        SB::ZipWriter writer(zipFile);
        SB::FileHandle projFile = SB::FileSystem::OpenFile(projectPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, projFile.Valid(),
                    "The Upload has failed due to the project files not zipping correctly.");
        ok = projFile.Valid() && writer.AddFile(safe + ".vxg", projFile, 0);
        // The metadata archive beside the project, named after the item (a name cannot reach
        // into another folder).
        SB::FileHandle meta = SB::FileSystem::OpenFile(folder + safe + ".vxm", SB::IFile::FILE_READ, SB::Location::WorkingDir);
        // Metadata is optional: the ".bak" file is tried only when the ".vxm" file is missing, and
        // having neither is no failure. AddFile stands to the left of && so that it runs even if
        // the project file could not be added.
        if (meta.Valid())
            ok = writer.AddFile(safe + ".vxm", meta, 0) && ok;
        else
        {
            SB::FileHandle backup = SB::FileSystem::OpenFile(folder + safe + ".bak", SB::IFile::FILE_READ, SB::Location::WorkingDir);
            if (backup.Valid())
                ok = writer.AddFile(safe + ".bak", backup, 0) && ok;
        }
        ok = writer.Finish() && ok;
    }
    // Upload opens the archive again by its path, so the bytes must have left this handle's
    // buffers by then.
    zipFile.Flush();
    if (!ok)
    {
        RELAY_WARNING("The project %s could not be zipped for the upload", projectPath.c_str());
        DeleteUploadFile(archivePath);
        return std::string();
    }
    return archivePath;
}

std::string CorvailRelay::CreateImageFile(const std::string& base64Png, const std::string& name)
{
    const std::string bytes = Base64Decode(base64Png);
    const std::string fileName = SafeFileName(name) + "_thumbnailForUpload.png";
    SB::FileHandle file = SB::FileSystem::OpenFile(fileName, SB::IFile::FILE_WRITE, SB::Location::LocalAppData);
    if (!file.Valid())
        return std::string();
    const std::string path = SB::FileSystem::GetAbsolutePath(fileName, SB::Location::LocalAppData).string();
    m_created.insert(path);
    if (!bytes.empty() && !file.Write(bytes.data(), bytes.size()))
    {
        RELAY_WARNING("The thumbnail could not be written to %s", path.c_str());
        // Gives up the handle before the file it refers to is deleted.
        file = SB::FileHandle();
        DeleteUploadFile(path);
        return std::string();
    }
    file.Flush();
    return path;
}

std::string CorvailRelay::GetPostURL(const std::string& filePath, const std::string& kind)
{
    const std::string relay = Setting("sharingRelayURL");
    if (relay.empty())
    {
        RELAY_WARNING("The sharing relay address (setting sharingRelayURL) is not set; nothing is uploaded");
        return std::string();
    }
    // With an error_code argument, file_size reports a missing file through it and does not throw.
    boost::system::error_code error;
    const uintmax_t size = boost::filesystem::file_size(filePath, error);
    if (error)
        return std::string();
    std::string fileName;
    // Only the last path component goes to the relay, percent-encoded, so the local folder names
    // are not sent.
    URLEncode(boost::filesystem::path(filePath).filename().string(), fileName);
    URLRequest request;
    request.SetMethod(URL_METHOD_GET);
    request.SetURL(JoinURLPath(relay, "getUrlUpload", URLPathPart(kind), URLPathPart(fileName), std::to_string(size)));
    // Blocks for up to kMaxWaitSeconds. A request that is still unfinished then is handled like a
    // refusal.
    std::shared_ptr<URLResponse> response = URLRequestQueue::SubmitAndWait(request, kMaxWaitSeconds);
    if (!response->IsFinished() || response->GetStatusCode() != 200)
        return std::string();
    std::string text;
    response->GetText(text);
    Json::Value reply;
    if (!SB::ParseJSON(text, reply))
        return std::string();
    // The object test comes first because JsonCpp's lookup by key throws on a value such as an
    // array. A missing "url" gives a null value, which fails isString and ends as an empty string.
    return reply.isObject() && reply["url"].isString() ? reply["url"].asString() : std::string();
}

std::string CorvailRelay::Upload(const std::string& kind, const std::string& filePath, const std::string& name)
{
    if (filePath.empty())
    {
        Print(PRINT_INFO, "%s was empty, returning an empty string", kind.c_str());
        return std::string();
    }
    FILE* file = std::fopen(filePath.c_str(), "rb");
    boost::system::error_code error;
    const uintmax_t size = boost::filesystem::file_size(filePath, error);
    // Either step can fail alone, so the file is closed only if it was opened.
    if (!file || error)
    {
        if (file)
            std::fclose(file);
        return kUploadFailed;
    }
    const std::string postUrl = GetPostURL(filePath, kind);
    bool uploaded = false;
    CurlInstance curl;
    // A missing address, a failed libcurl set-up and a failed handle all give nullptr here. They
    // skip the transfer and meet in the !uploaded branch at the end.
    CURL* handle = postUrl.empty() || !curl.IsInitialized() ? nullptr : curl_easy_init();
    if (handle)
    {
        // libcurl keeps a pointer to this list and makes no copy, so it is freed only after the
        // handle has been cleaned up.
        curl_slist* headers = curl_slist_append(nullptr, "x-amz-acl: public-read");
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_URL, postUrl.c_str());
        // The address comes from the relay's reply, so libcurl is told to refuse other schemes,
        // such as file.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // For HTTP this selects PUT, with the body pulled through ReadFromFile.
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadFromFile);
        curl_easy_setopt(handle, CURLOPT_READDATA, file);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardReply);
        // With the size known in advance, libcurl can announce it as Content-Length.
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        // Keeps libcurl from using signals for its timeouts, which a program with several threads
        // needs.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
        // A transfer that moves less than one byte a second for 20 s is given up; so is one that
        // takes longer in all than the requests' limit ("httpRequestSeconds") and a second for
        // every 16 KiB it sends (a server that reads a byte now and then never ends it otherwise).
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 20L);
        const long base = std::clamp(ConfigManager::GetIntVariable("httpRequestSeconds"), 1, 86400);
        // With a base of 60 s, a 160 MiB file gets 60 + 10240 = 10300 s. The cap of 30 days,
        // 2592000 s, also fits a 32-bit long.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, long(std::min<uintmax_t>(uintmax_t(base) + size / 16384, 30 * 86400)));
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
        // libcurl calls the progress function only while this option is 0.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CorvailRelay::ProgressTrampoline);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        m_progressCalls = 0;
        if (m_roomManager)
            m_roomManager->OpenProgressBar("Uploading to the Corvail ...");
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        // status stays 0 when the transfer broke off before any reply arrived.
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK)
            std::fprintf(stderr, "curl_easy_perform() failed: %s\n", errorText[0] ? errorText : curl_easy_strerror(code));
        else
        {
            curl_off_t speed = 0, total = 0;
            curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &speed);
            curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
            // libcurl gives the total time in microseconds.
            std::fprintf(stderr, "Speed: %.3f bytes/sec during %.3f seconds\n", double(speed), double(total) / 1e6);
        }
        // A refusal such as status 403 still counts as CURLE_OK for libcurl, so the status has to
        // be tested as well.
        uploaded = code == CURLE_OK && status >= 200 && status < 300;
        if (code == CURLE_OK && !uploaded)
            RELAY_WARNING("The storage refused the upload of %s (HTTP status %ld)",
                          boost::filesystem::path(filePath).filename().string().c_str(), status);
        if (m_roomManager)
            m_roomManager->CloseProgressBar();
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    std::fclose(file);
    if (!uploaded)
    {
        RELAY_WARNING("The upload of %s failed", boost::filesystem::path(filePath).filename().string().c_str());
        return kUploadFailed;
    }
    // Cuts off the query, which belongs to this one upload: "host/a.zip?x=1" becomes "host/a.zip".
    // Without a "?" find returns npos and the whole address is kept.
    return postUrl.substr(0, postUrl.find('?'));
}

std::string CorvailRelay::FormFrontEndUrl(const std::string& uploadUrl, const std::string& kindSingular,
                                          const std::string& thumbnailUrl, const std::string& notes,
                                          const std::string& name)
{
    const std::string thumbnailPart = thumbnailUrl == "noThumbnail" ? thumbnailUrl : B64(thumbnailUrl);
    // The limit applies before encoding: 700 bytes become at most 936 characters in padded base64.
    const std::string notesPart = notes.empty() ? std::string("noNotes") : B64(Prefix(notes, 700));
    return Setting("sharingFrontEndURL") + "/upload/" + kindSingular + "/" + B64(uploadUrl) + "/" + thumbnailPart +
           "/" + notesPart + "/" + B64(name);
}

int CorvailRelay::ProgressFunc(int64_t, int64_t, int64_t uploadTotal, int64_t uploaded)
{
    // libcurl calls this very often, so the bar moves on one call in 101: a hundred calls count up
    // to 100, and the next one resets the counter and updates.
    if (m_progressCalls >= 100)
    {
        m_progressCalls = 0;
        // The total is 0 until libcurl knows it, and the test keeps it out of the division.
        if (uploadTotal > 0 && uploaded > 0 && m_roomManager)
            m_roomManager->UpdateProgressBar(float(double(uploaded) / double(uploadTotal)));
    }
    else
        ++m_progressCalls;
    // A non-zero result would make libcurl abort the transfer.
    return 0;
}

// libcurl takes a plain function pointer, so the object travels as the user pointer that Upload
// sets to this.
int CorvailRelay::ProgressTrampoline(void* relay, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                                     int64_t uploaded)
{
    return static_cast<CorvailRelay*>(relay)->ProgressFunc(downloadTotal, downloaded, uploadTotal, uploaded);
}

void CorvailRelay::DeleteUploadFile(const std::string& path)
{
    // An empty path is how ZipProject and CreateImageFile report failure, so HandleUpload can pass
    // their results on untested.
    if (path.empty())
        return;
    // Only the temporary files this upload made: never a file the caller named.
    if (path.find("ForUpload") == std::string::npos || m_created.count(path) == 0)
    {
        Print(PRINT_INFO, "We won't delete something we didn't create");
        return;
    }
    SB::FileSystem::Delete(path, SB::Location::WorkingDir);
    m_created.erase(path);
}
