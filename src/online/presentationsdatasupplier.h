// PresentationsDataSupplier: the client of the data service for shared presentations: submit,
// delete, publish and withdraw entries, read one entry, fetch thumbnails and download
// presentations. Every operation blocks until its request has finished (see datasupplierbase.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

struct PresentationEntry
{
    int32_t id = 0;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;
    std::string dataURL;
    std::string thumbnailURL;
    bool published = false;
    float dataSizeMB = 0.0f;
};

class PresentationsDataSupplier
{
public:
    PresentationsDataSupplier();
    PresentationsDataSupplier(const PresentationsDataSupplier&) = delete;
    PresentationsDataSupplier& operator=(const PresentationsDataSupplier&) = delete;

    // Learns the size of the data behind hyperlink, then posts the submission; false (with a
    // message) when the link holds no data.
    bool CreateEntry(const std::string& hyperlink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailUrl);
    bool DeleteEntry(unsigned id);
    bool SetPublished(unsigned id, bool publish);
    // The active entry's record; empty texts when it is not there or not active.
    PresentationEntry GetPresentation(unsigned id);
    // The picture behind url in base64; empty when it cannot be fetched.
    std::string GetThumbnail(const std::string& url);
    // Downloads url into the file path; true when it was received and written whole.
    bool DownloadPresentation(const std::string& url, const boost::filesystem::path& path);
    // The running download's percentage; 0 when none runs.
    int GetDownloadPercentage() const { return m_downloadPercentage->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_downloadPercentage;
};
