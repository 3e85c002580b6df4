/*
 * Forwards its operations to the shared DataSupplier functions, passing kPaths where the service's
 * paths or messages matter. Only GetPresentation adds work of its own, turning the JSON reply into
 * a record. The object's one piece of state is the percentage counter that DownloadPresentation
 * hands on and GetDownloadPercentage reads.
 */
#include "online/presentationsdatasupplier.h"

#include <json/value.h>

#include "online/datasupplierbase.h"

namespace
{
const DataSupplier::Paths kPaths{"presentation/", "publishPresentation", "unpublishPresentation",
                                 "Your presentation has been submitted for review."};
}

PresentationsDataSupplier::PresentationsDataSupplier() : m_downloadPercentage(std::make_shared<std::atomic<int>>(0))
{
}

bool PresentationsDataSupplier::CreateEntry(const std::string& hyperlink, const std::string& title,
                                            const std::string& author, const std::string& description,
                                            const std::string& contact, const std::string& thumbnailUrl)
{
    return DataSupplier::CreateEntry(kPaths, hyperlink, title, author, description, contact, thumbnailUrl);
}

bool PresentationsDataSupplier::DeleteEntry(unsigned id)
{
    return DataSupplier::DeleteEntry(kPaths, id);
}

bool PresentationsDataSupplier::SetPublished(unsigned id, bool publish)
{
    return DataSupplier::SetPublished(kPaths, id, publish);
}

PresentationEntry PresentationsDataSupplier::GetPresentation(unsigned id)
{
    PresentationEntry record;
    Json::Value entry;
    // A failed read returns the default record, whose published is false, so callers can tell it
    // from an active entry by that flag.
    if (!DataSupplier::GetEntry(kPaths, id, entry))
        return record;
    record.id = DataSupplier::Integer(entry, "id");
    record.title = DataSupplier::Text(entry, "title");
    record.author = DataSupplier::Text(entry, "author");
    record.description = DataSupplier::Text(entry, "description");
    record.creationDateString = DataSupplier::Text(entry, "date_submitted");
    record.dataURL = DataSupplier::Text(entry, "hyperlink");
    record.thumbnailURL = DataSupplier::Text(entry, "thumbnailUrl");
    // A missing or unreadable size leaves the default 0.0 in place.
    DataSupplier::DataSize(entry, record.dataSizeMB);
    // GetEntry succeeds only for active entries, so the flag needs no reply member of its own.
    record.published = true;
    return record;
}

std::string PresentationsDataSupplier::GetThumbnail(const std::string& url)
{
    return DataSupplier::GetThumbnail(url);
}

bool PresentationsDataSupplier::DownloadPresentation(const std::string& url, const boost::filesystem::path& path)
{
    return DataSupplier::Download(url, path, m_downloadPercentage);
}
