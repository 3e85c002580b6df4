// ViewDataSupplier: the client of the data service for shared projects: submit, delete,
// publish and withdraw entries, read one entry, fetch thumbnails and download projects. Every
// operation blocks until its request has finished (see datasupplierbase.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

struct ViewProject
{
    int32_t id = 0;
    std::string projectName;
    std::string dataURL;
    std::string thumbnailURL;
    // Never filled here: the host may keep a thumbnail in it.
    std::string thumbnailData;
    std::string citation;
    float dataSizeMB = 0.0f;
    bool published = false;
};

class ViewDataSupplier
{
public:
    ViewDataSupplier();
    ViewDataSupplier(const ViewDataSupplier&) = delete;
    ViewDataSupplier& operator=(const ViewDataSupplier&) = delete;

    bool CreateEntry(const std::string& hyperlink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailUrl);
    bool DeleteEntry(unsigned id);
    bool SetPublished(unsigned id, bool publish);
    ViewProject GetViewProject(unsigned id);
    std::string GetThumbnail(const std::string& url);
    bool DownloadProject(const std::string& url, const boost::filesystem::path& path);
    int GetDownloadPercentage() const { return m_downloadPercentage->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_downloadPercentage;
};
