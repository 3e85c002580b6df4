/*
 * Turns presentations into bytes and back, and saves new ones to the library folder. Writing goes
 * from WritePresentationFile through PresentationFileBytes to the serialiser's Write; reading goes
 * through DeserialisePresentation, where a CheckedReader tests each field against the bytes left
 * and stays failed after the first bad one. The data carries no field names, so the writing and
 * reading code must keep the same fields in the same order.
 */
#include "presentations/presentationfile.h"

#include <ctime>

#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfile.h"

// The serialiser writes this handle without testing it, so an entry starts out with an embedded
// file even when no content is ever set.
PresentationFile::SupplementaryFile::SupplementaryFile() : file(NewEmbeddedFile()) {}

PresentationFile::Narration::Narration()
    : narrationRecording(NewEmbeddedFile()), narrationThumbnail(NewEmbeddedFile())
{
}

PresentationFile::PresentationFile() : preview(NewEmbeddedFile()) {}

Raster PresentationFile::Narration::GetRaster() const
{
    Raster raster;
    if (narrationThumbnail.Valid() && narrationThumbnail.GetSize() != 0)
    {
        // The handle's position is shared state that outlasts this const call: it is rewound first
        // because it may stand anywhere, and again afterwards so that the next reader starts at
        // the first byte.
        narrationThumbnail.Seek(0);
        SB::Read(narrationThumbnail, raster);
        narrationThumbnail.Seek(0);
    }
    return raster;
}

// A change to these fields has to be repeated in Read below, in DeserialisePresentation, which
// reads the header field by field itself, and in kMinSize: 2 + 4 bytes plus four string lengths of
// 4 make 22.
void SB::Serialiser<PresentationFile::PresentationFileHeader>::Write(FileHandle& file,
                                                                     const PresentationFile::PresentationFileHeader& h)
{
    SB::Write(file, h.formatVersion);
    SB::Write(file, h.minBuildNumber);
    SB::Write(file, h.title);
    SB::Write(file, h.author);
    SB::Write(file, h.creationDateString);
    SB::Write(file, h.description);
}

void SB::Serialiser<PresentationFile::PresentationFileHeader>::Read(const FileHandle& file,
                                                                    PresentationFile::PresentationFileHeader& h)
{
    SB::Read(file, h.formatVersion);
    SB::Read(file, h.minBuildNumber);
    SB::Read(file, h.title);
    SB::Read(file, h.author);
    SB::Read(file, h.creationDateString);
    SB::Read(file, h.description);
}

void SB::Serialiser<PresentationFile>::Write(FileHandle& file, const PresentationFile& p)
{
    SB::Write(file, p.header);
    SB::Write(file, p.tags);
    SB::Write(file, p.preview);
    // Counts are stored as int32 whatever the width of size_t, which is what CheckedReader::Count
    // reads back.
    SB::Write(file, static_cast<int32_t>(p.projects.size()));
    for (const auto& project : p.projects)
    {
        SB::Write(file, project.name);
        SB::Write(file, project.hash);
        SB::Write(file, project.url);
    }
    SB::Write(file, static_cast<int32_t>(p.files.size()));
    for (const auto& f : p.files)
    {
        SB::Write(file, f.name);
        SB::Write(file, f.format);
        SB::Write(file, f.file);
    }
    SB::Write(file, static_cast<int32_t>(p.narrations.size()));
    for (const auto& n : p.narrations)
    {
        SB::Write(file, n.narrationName);
        SB::Write(file, n.narrationDurationSeconds);
        SB::Write(file, n.narrationRecording);
        // This condition must match the one in DeserialisePresentation. A thumbnail held by a
        // version 1 presentation is left out, and writing it would shift everything read after it.
        if (p.header.formatVersion >= 2)
            SB::Write(file, n.narrationThumbnail);
    }
}

namespace
{
// Reads field by field and tells whether every field was there. A field is looked at before it
// is read (a string's length, a blob's size, a list's count against the bytes left); one that
// cannot be there is still handed to the serialiser, which reports it ("IO Error"), and the
// reading stops: nothing after a failed field is trusted.
class CheckedReader
{
public:
    explicit CheckedReader(const SB::FileHandle& file) : m_file(file) {}

    bool Ok() const { return m_ok; }

    template <typename T>
    void Fixed(T& value)
    {
        // Fits only types that are stored in exactly sizeof(T) bytes, such as the integers used
        // here.
        if (m_ok && Left() < sizeof(T))
            m_ok = false;
        if (m_ok)
            SB::Read(m_file, value);
        else
            Report(value);
    }
    void Text(std::string& text)
    {
        int32_t length = -1;
        // Peek succeeds only with at least 4 bytes left, so the subtraction cannot wrap below
        // zero. With 10 bytes left, a length of 6 passes and 7 fails.
        if (m_ok && !(Peek(length) && length >= 0 && uint64_t(length) <= Left() - 4))
            m_ok = false;
        if (m_ok)
            SB::Read(m_file, text);
        else
            Report(text);
    }
    void Blob(SB::FileHandle& blob)
    {
        uint64_t size = 0;
        // The same order matters here: Peek has proved that the 8 size bytes are there before they
        // are subtracted.
        if (m_ok && !(Peek(size) && size <= Left() - 8))
            m_ok = false;
        if (m_ok)
            SB::Read(m_file, blob);
        else
            Report(blob);
    }
    // A list count bounded by the bytes left at elementSize bytes per element (at least).
    bool Count(size_t elementSize, int32_t& count)
    {
        count = 0;
        if (m_ok && !SB::Serialiser<int32_t>::ReadCount(m_file, count, elementSize))
            m_ok = false;
        // A failed count is reported as 0, so a loop over it does nothing even if the caller
        // ignores the result.
        if (!m_ok)
            count = 0;
        return m_ok;
    }

private:
    uint64_t Left() const { return SB::SerialDetail::BytesLeft(m_file); }
    template <typename T>
    bool Peek(T& value) const
    {
        if (Left() < sizeof(T))
            return false;
        // The position is restored whether or not the read worked, because the serialiser must
        // read the same bytes again as part of the field. The raw copy relies on a little-endian
        // host, like the file layout.
        const size_t position = m_file.Tell();
        const bool read = m_file.Read(reinterpret_cast<char*>(&value), sizeof(T));
        m_file.Seek(position);
        return read;
    }
    // The first failed field is read once more for the serialiser's report; later ones are not.
    template <typename T>
    void Report(T& value)
    {
        if (m_reported)
            return;
        m_reported = true;
        // The failed read goes into a scratch object, so the caller's value is left as it was;
        // value serves only to choose T.
        T scratch{};
        SB::Read(m_file, scratch);
        (void)value;
    }

    const SB::FileHandle& m_file;
    bool m_ok = true;
    bool m_reported = false;
};
} // namespace

// Fills p as it goes, so after a false result p holds the fields read so far and must not be taken
// for a whole presentation.
bool DeserialisePresentation(const SB::FileHandle& file, PresentationFile& p)
{
    CheckedReader in(file);
    PresentationFile::PresentationFileHeader& h = p.header;
    in.Fixed(h.formatVersion);
    in.Fixed(h.minBuildNumber);
    in.Text(h.title);
    in.Text(h.author);
    in.Text(h.creationDateString);
    in.Text(h.description);
    int32_t count = 0;
    // The header texts need no checks of their own: a failure in one of them sticks, and Count
    // then returns false here.
    if (!in.Count(4, count))
        return false;
    p.tags.assign(size_t(count), std::string());
    for (std::string& tag : p.tags)
        in.Text(tag);
    in.Blob(p.preview);
    // The least a project can take is three empty strings of 4 length bytes each, hence 12.
    if (!in.Count(12, count))
        return false;
    p.projects.assign(size_t(count), PresentationFile::NarrationProject());
    for (auto& project : p.projects)
    {
        in.Text(project.name);
        in.Text(project.hash);
        in.Text(project.url);
    }
    // A name length, the format and a blob size take at least 4 + 4 + 8 = 16 bytes.
    if (!in.Count(16, count))
        return false;
    p.files.clear();
    // The loop ends after the first failed entry, but that entry is still appended, so the last
    // one can be partly filled when the result is false.
    for (int32_t i = 0; i < count && in.Ok(); ++i)
    {
        PresentationFile::SupplementaryFile f;
        in.Text(f.name);
        in.Fixed(f.format);
        in.Blob(f.file);
        p.files.push_back(f);
    }
    // Every later version has the layout of version 2.
    const bool thumbnails = h.formatVersion >= 2;
    // Name length, duration and recording size make 16 bytes, and the thumbnail's size adds 8
    // more. The minimum has to follow the version, or a valid older file with small narrations
    // could be refused.
    if (!in.Count(thumbnails ? 24 : 16, count))
        return false;
    p.narrations.clear();
    for (int32_t i = 0; i < count && in.Ok(); ++i)
    {
        PresentationFile::Narration n;
        in.Text(n.narrationName);
        in.Fixed(n.narrationDurationSeconds);
        in.Blob(n.narrationRecording);
        if (thumbnails)
            in.Blob(n.narrationThumbnail);
        p.narrations.push_back(n);
    }
    return in.Ok();
}

void SB::Serialiser<PresentationFile>::Read(const FileHandle& file, PresentationFile& p)
{
    // The result is dropped because this interface returns nothing; a caller that must know
    // whether the data was whole calls DeserialisePresentation.
    DeserialisePresentation(file, p);
}

std::string PresentationFileBytes(const PresentationFile& presentation)
{
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Serialise(bytes, presentation);
    // A std::string must not be built from a null pointer, so an empty literal takes its place.
    // The explicit size keeps zero bytes inside the data.
    return std::string(bytes.GetPointerConst() ? bytes.GetPointerConst() : "", bytes.GetSize());
}

bool WritePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                           int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                           const std::vector<PresentationFile::SupplementaryFile>& files,
                           const std::vector<PresentationFile::Narration>& narrations)
{
    // The title is joined to the folder path below, so one containing a separator would name a
    // different folder. The test runs before anything is built or written.
    if (!LibraryFiles::IsPlainName(title + ".vxp"))
    {
        Print(PRINT_ERROR, "The presentation \"%s\" is not written: its title does not make one plain file name",
              title.c_str());
        return false;
    }
    PresentationFile presentation;
    // The version also steers the serialiser: with the default of 0 the narrations' thumbnails
    // would not be written.
    presentation.header.formatVersion = 2;
    presentation.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
    presentation.header.title = title;
    presentation.header.author = author;
    presentation.header.description = description;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The UTC conversion is what makes the literal Z in the format true. A four-digit year gives
    // 20 characters, well within the buffer.
    gmtime_r(&now, &utc);
    char date[64];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%TZ", &utc);
    presentation.header.creationDateString = date;
    presentation.projects = projects;
    presentation.files = files;
    presentation.narrations = narrations;
    return LibraryFiles::SaveFile(boost::filesystem::path("presentation") / (title + ".vxp"),
                                  PresentationFileBytes(presentation), SB::Location::ProgramData, "presentation");
}
