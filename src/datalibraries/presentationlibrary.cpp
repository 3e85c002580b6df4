/*
 * Manages presentations as a flat list of library paths, m_files, which mirrors the ".vxp" files
 * directly in the "presentation" folder. There is no index file: ReloadLibrary rebuilds the list
 * from the disk, and the methods that add or remove a file change the disk and the list together.
 * Reading and thumbnail access load a file whole into a PresentationFile record, and storing a
 * thumbnail writes the whole record back. No lock is taken here, so calls that change the list
 * must not overlap with others.
 */
#include "datalibraries/presentationlibrary.h"

#include <algorithm>
#include <cctype>

#include <boost/filesystem/operations.hpp>

#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"

namespace fs = boost::filesystem;
using SB::FileSystem;

namespace
{
const char* const kRoot = "presentation";
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads a presentation file of the library whole; false when it cannot be opened.
bool ReadRecord(const fs::path& libraryPath, PresentationFile& record)
{
    if (!FileSystem::IsFile(libraryPath, kLocation))
        return false;
    SB::FileHandle file = FileSystem::OpenFile(libraryPath, SB::IFile::FILE_READ, kLocation);
    if (!file.Valid())
        return false;
    SB::Deserialise(file, record);
    return true;
}
} // namespace

// Subfolders are not walked, and the extension has to match exactly, so "Tour.VXP" is passed over.
// If the folder is missing it is created and the list stays empty.
void PresentationLibrary::ReloadLibrary()
{
    m_files.clear();
    if (!FileSystem::IsDirectory(kRoot, kLocation))
    {
        FileSystem::MkDir(FileSystem::GetAbsolutePath(kRoot, kLocation));
        return;
    }
    for (const std::string& name : LibraryFiles::ListNames(kRoot, kLocation))
    {
        const fs::path p = fs::path(kRoot) / name;
        if (p.extension() == ".vxp")
            m_files.push_back(p);
    }
}

// Compares whole library paths with exact letter case, such as "presentation/Tour.vxp"; a bare
// file name never matches.
bool PresentationLibrary::IsListed(const fs::path& libraryPath) const
{
    return std::find(m_files.begin(), m_files.end(), libraryPath) != m_files.end();
}

bool PresentationLibrary::CreatePresentationFile(const std::string& title, const std::string& author,
                                                 const std::string& description, int minBuildNumber,
                                                 const std::vector<PresentationFile::NarrationProject>& projects,
                                                 const std::vector<PresentationFile::SupplementaryFile>& files,
                                                 const std::vector<PresentationFile::Narration>& narrations)
{
    const fs::path p = fs::path(kRoot) / (title + ".vxp");
    // A taken name is refused, not numbered as in ImportFile. The list is asked as well as the
    // disk, since a file that vanished but is still listed would otherwise be listed twice; a
    // folder of that name blocks it too. A title that is no plain file name skips these lookups,
    // and the result of WritePresentationFile decides.
    if (LibraryFiles::IsPlainName(title + ".vxp") &&
        (IsListed(p) || FileSystem::IsFile(p, kLocation) || FileSystem::IsDirectory(p, kLocation)))
    {
        Print(PRINT_WARNING, "Presentation library: \"%s\" is not created: a presentation of that name exists",
              title.c_str());
        return false;
    }
    if (!WritePresentationFile(title, author, description, minBuildNumber, projects, files, narrations))
        return false;
    m_files.push_back(p);
    return true;
}

// The name is given without extension: "Tour" finds "presentation/Tour.vxp". An unknown name and
// an unreadable file both return a default record; only the latter is logged.
PresentationFile PresentationLibrary::GetPresentationFile(const std::string& name) const
{
    PresentationFile record;
    for (const fs::path& p : m_files)
    {
        if (p.stem() != fs::path(name))
            continue;
        if (!ReadRecord(p, record))
        {
            Print(PRINT_ERROR, "Failed to open selected vxp file");
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, 159);
            return PresentationFile();
        }
        return record;
    }
    return record;
}

// Goes by the name alone and never opens the file. The four characters include the dot, so "a.Png"
// is Png, while "a.jpeg" has five and is Other.
int PresentationLibrary::GetFileFormat(fs::path p)
{
    const std::string extension = Upper(LibraryFiles::SplitExtension(p.filename().string()).second);
    if (extension.size() == 4)
    {
        if (extension == ".PNG")
            return Png;
        if (extension == ".JPG")
            return Jpg;
        if (extension == ".PDF")
            return Pdf;
        if (extension == ".VXC")
            return Vxc;
    }
    return Other;
}

// Ignores letter case on both sides, so "tour.VXP" finds "Tour.vxp", unlike IsListed.
bool PresentationLibrary::HasFile(const std::string& fileName) const
{
    const std::string wanted = Upper(fileName);
    for (const fs::path& p : m_files)
        if (Upper(p.filename().string()) == wanted)
            return true;
    return false;
}

fs::path PresentationLibrary::ImportFile(const fs::path& source)
{
    const std::string name = source.filename().string();
    boost::system::error_code error;
    if (!LibraryFiles::IsPlainName(name) || !fs::is_regular_file(source, error))
    {
        Print(PRINT_WARNING, "Presentation library: %s is not imported: it is not a file", source.string().c_str());
        return fs::path();
    }
    // The error is not examined at this point; the check after the copy decides, and file_size
    // sets error afresh there.
    fs::create_directories(FileSystem::GetAbsolutePath(kRoot, kLocation), error);
    const fs::path destination = LibraryFiles::FreeName(kRoot, name, kLocation);
    if (destination.empty())
        return fs::path();
    FileSystem::Copy(source, SB::Location::WorkingDir, destination, kLocation);
    // The outcome of the copy is measured on the disk: 3000 bytes from a source of 5000 count as a
    // failure. Testing error covers the case where both sizes fail to read and so compare equal.
    if (!FileSystem::IsFile(destination, kLocation) ||
        fs::file_size(FileSystem::GetAbsolutePath(destination, kLocation), error) != fs::file_size(source, error) ||
        error)
    {
        Print(PRINT_ERROR, "Presentation library: %s could not be imported as %s", source.string().c_str(),
              destination.string().c_str());
        if (FileSystem::IsFile(destination, kLocation))
            FileSystem::Delete(destination, kLocation);
        return fs::path();
    }
    if (destination.filename().string() != name)
        Print(PRINT_INFO, "Presentation library: %s is imported as %s, since %s is taken", source.string().c_str(),
              destination.string().c_str(), name.c_str());
    m_files.push_back(destination);
    return destination;
}

bool PresentationLibrary::ExportPresentation(const fs::path& libraryPath, const fs::path& destination)
{
    // The file must lie inside "presentation" and exist on the disk, but it need not be in
    // m_files.
    if (!LibraryFiles::IsLibraryPath(libraryPath, kRoot, kLocation, "Presentation library", "exporting") ||
        !FileSystem::IsFile(libraryPath, kLocation))
        return false;
    FileSystem::Copy(libraryPath, kLocation, destination, SB::Location::WorkingDir);
    return true;
}

bool PresentationLibrary::RemoveFile(const fs::path& libraryPath)
{
    // Only listed files can be deleted. This test also ensures that the find below yields an
    // element, as erasing end() would be undefined.
    if (!IsListed(libraryPath))
    {
        Print(PRINT_WARNING, "Presentation library: %s is not removed: it is not a listed presentation",
              libraryPath.string().c_str());
        return false;
    }
    if (!LibraryFiles::IsLibraryPath(libraryPath, kRoot, kLocation, "Presentation library", "removing"))
        return false;
    m_files.erase(std::find(m_files.begin(), m_files.end(), libraryPath));
    FileSystem::Delete(libraryPath, kLocation);
    return true;
}

Raster PresentationLibrary::GetThumbnailImage(const fs::path& libraryPath) const
{
    Raster raster;
    if (!LibraryFiles::IsLibraryPath(libraryPath, kRoot, kLocation, "Presentation library", "reading a thumbnail"))
        return raster;
    PresentationFile record;
    if (!ReadRecord(libraryPath, record))
        return raster;
    // A presentation without a picture has an invalid or empty preview and gives an empty raster,
    // the same as a refused path or an unreadable file.
    if (record.preview.Valid() && record.preview.GetSize() != 0)
    {
        record.preview.Seek(0);
        SB::Read(record.preview, raster);
    }
    return raster;
}

bool PresentationLibrary::SetThumbnailImage(const fs::path& libraryPath, Raster image)
{
    if (!LibraryFiles::IsLibraryPath(libraryPath, kRoot, kLocation, "Presentation library", "storing a thumbnail"))
        return false;
    PresentationFile record;
    if (!ReadRecord(libraryPath, record))
    {
        Print(PRINT_WARNING, "Presentation library: the thumbnail of %s is not stored: the file cannot be read",
              libraryPath.string().c_str());
        return false;
    }
    // Starting from an empty embedded file keeps remains of a longer old picture out of the
    // record.
    record.preview = NewEmbeddedFile();
    SB::Write(record.preview, image);
    // The other parts of the record are written back as they were read. The path stays the same,
    // so m_files needs no change.
    return LibraryFiles::SaveFile(libraryPath, PresentationFileBytes(record), kLocation, "presentation");
}
