/*
 * Forwards each operation to the DataSupplier functions. Those that address an entry also pass
 * kPaths, which holds the service paths and the submission message for projects, while thumbnails
 * and project downloads take a url instead. The one piece of state is the download percentage,
 * handed to Download and read through GetDownloadPercentage.
 */
#include "online/viewdatasupplier.h"

#include <json/value.h>

#include "online/datasupplierbase.h"

namespace
{
const DataSupplier::Paths kPaths{"project/", "publishProject", "unpublishProject",
                                 "Your project has been submitted for review."};
}

ViewDataSupplier::ViewDataSupplier() : m_downloadPercentage(std::make_shared<std::atomic<int>>(0))
{
}

bool ViewDataSupplier::CreateEntry(const std::string& hyperlink, const std::string& title,
                                            const std::string& author, const std::string& description,
                                            const std::string& contact, const std::string& thumbnailUrl)
{
    return DataSupplier::CreateEntry(kPaths, hyperlink, title, author, description, contact, thumbnailUrl);
}

bool ViewDataSupplier::DeleteEntry(unsigned id)
{
    return DataSupplier::DeleteEntry(kPaths, id);
}

bool ViewDataSupplier::SetPublished(unsigned id, bool publish)
{
    return DataSupplier::SetPublished(kPaths, id, publish);
}

ViewProject ViewDataSupplier::GetViewProject(unsigned id)
{
    ViewProject record;
    Json::Value entry;
    // A failed read returns the default record, so id 0 and published false tell the caller that
    // no entry was read.
    if (!DataSupplier::GetEntry(kPaths, id, entry))
        return record;
    record.id = DataSupplier::Integer(entry, "id");
    record.projectName = DataSupplier::Text(entry, "title");
    record.citation = DataSupplier::Text(entry, "description");
    record.dataURL = DataSupplier::Text(entry, "hyperlink");
    record.thumbnailURL = DataSupplier::Text(entry, "thumbnailUrl");
    DataSupplier::DataSize(entry, record.dataSizeMB);
    // Set for every entry that is read, without consulting a field of the entry.
    record.published = true;
    return record;
}

std::string ViewDataSupplier::GetThumbnail(const std::string& url)
{
    return DataSupplier::GetThumbnail(url);
}

bool ViewDataSupplier::DownloadProject(const std::string& url, const boost::filesystem::path& path)
{
    return DataSupplier::Download(url, path, m_downloadPercentage);
}
