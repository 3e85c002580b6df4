/*
 * Puts one PNG or card picture at a time on the room's display, taking it from a playing
 * presentation, the library or the bytes in the world state. A request enters through
 * SetSlideIndex or SetDisplayImage and is shown directly, unless a multi-user session is
 * connected. In that case a pool task prepares the bytes, a callback gives them to the client, and
 * the display changes when Update sees the new name in the world state. Every successful showing
 * ends in ShowPNGFile and then Shown, which sets the displayed name that Update compares against.
 * The publish callbacks share an alive flag with the manager and may outlast it.
 */
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "capture/saveimage.h"
#include "cards/cardmanager.h"
#include "core.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/pngreader.h"
#include "logging.h"
#include "misc/base64.h"
#include "misc/fdwrite.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/podium.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
#include "preview/preview.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
// The width and height a PNG's header gives; false when the bytes do not begin like a PNG.
bool PngSize(const std::string& bytes, uint32_t& width, uint32_t& height)
{
    // The eight bytes that open every PNG. They are compared with an explicit length, so the
    // literal's terminating zero plays no part.
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // 24 bytes are the least that hold both sizes: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then width at 16 and height at 20. Testing the length first keeps the later comparison
    // and the reads below inside the string.
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    // PNG stores numbers with the highest byte first. The cast to uint8_t keeps a byte above 127
    // from being sign-extended where char is signed. The bytes 00 00 02 80 give 2 * 256 + 128 =
    // 640.
    const auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    width = be32(16);
    height = be32(20);
    return true;
}

// A private temporary file of this process holding bytes; removed when it goes.
class PrivateFile
{
public:
    explicit PrivateFile(const std::string& bytes)
    {
        const char* folder = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR are treated alike: both fall back to /tmp. mkstemp replaces
        // the six X characters at the end, so they must stay last.
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/lumetra-picture-XXXXXX";
        // mkstemp writes the final name into its argument, so it needs a writable copy that ends
        // in a zero byte.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data()); // mode 0600
        if (fd < 0)
            return;
        // The path is stored before the write, so a file that was only partly written is still
        // removed by the destructor. When mkstemp fails the path stays empty and there is nothing
        // to remove.
        m_path = name.data();
        m_ok = SB::WriteAllToFd(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
    ~PrivateFile()
    {
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_ok = false;
};

// Returns an empty string both for an invalid handle and for a file over the limit; tooLarge tells
// the two apart. A file of exactly limit bytes is still read.
std::string ReadAll(const SB::FileHandle& file, size_t limit, bool& tooLarge)
{
    tooLarge = false;
    if (!file.Valid())
        return std::string();
    // The size is asked before anything is read, so an oversized file never gets into memory.
    const size_t size = file.GetSize();
    if (size > limit)
    {
        tooLarge = true;
        return std::string();
    }
    // The whole file, wherever its position stands: a file embedded in a presentation is left
    // at its end by the presentation's reader. The position is kept for the handle's other users.
    const size_t position = file.Tell();
    file.Seek(0);
    std::string bytes = file.ReadAllText();
    file.Seek(position);
    return bytes;
}

// The last element of a name that came from outside (a peer, a recording, a caller).
std::string LastElement(const std::string& name)
{
    return boost::filesystem::path(name).filename().string();
}

// While a presentation plays, its embedded file of that name (the first one), else an empty
// handle; false when no presentation plays (the library is searched then).
bool PresentationFileNamed(Core* core, const boost::filesystem::path& name, SB::FileHandle& file)
{
    PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
    if (!presentations || presentations->GetState() != 1)
        return false;
    const PresentationFile presentation = presentations->GetCurrentPresentation();
    // Names are compared as whole paths, folders included. DisplayImageFile asks with a bare file
    // name, DisplayCardFile with the path it was given.
    for (const PresentationFile::SupplementaryFile& entry : presentation.files)
        if (boost::filesystem::path(entry.name) == name)
        {
            file = entry.file;
            break;
        }
    // True even when no entry matched: file is then left as the caller passed it, and the caller
    // must test it. The result says only whether the presentation replaces the library as the
    // source.
    return true;
}

// The card's picture: the base-64 text of its PNG decoded; empty when there is none.
std::string CardPicture(const CardRecord& card)
{
    return card.m_imageDataFull.empty() ? std::string() : Base64Decode(card.m_imageDataFull);
}
} // namespace

SupplementalFileManager::SupplementalFileManager(Core* core)
    : m_core(core), m_alive(std::make_shared<std::atomic<bool>>(true))
{
    // The index one past the last file stands for the blank display. With 3 active files, 0 to 2
    // are pictures and 3 is blank, so a new manager starts on blank.
    m_slideIndex = ActiveFileCount();
}

SupplementalFileManager::~SupplementalFileManager()
{
    // Publish callbacks hold their own reference to the flag, so it can still be read after the
    // manager is gone. Clearing it makes them return before they use the core pointer.
    m_alive->store(false);
}

int SupplementalFileManager::ActiveFileCount() const
{
    SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
    return library ? int(library->GetActiveFilesList().size()) : 0;
}

// Widens or heightens the frame to 3:2 around the unscaled picture and centres the picture in it.
// 1920 x 1080 is wider than 3:2, so the frame is 1920 x 1280 with the picture at (0, 100). 1000 x
// 1000 is narrower, so the frame is 1500 x 1000 with the picture at (250, 0).
void SupplementalFileManager::FrameSize(const glm::ivec3& picture, glm::ivec3& frame, glm::ivec3& position)
{
    const int w = picture.x;
    // A height of zero would divide by zero in the ratio below.
    const int h = std::max(picture.y, 1);
    // The factor 0.6666667f lies just above two thirds as a float, so cutting to int loses no row
    // when the width is a multiple of 3.
    if (float(w) / float(h) >= 1.5f)
        frame = glm::ivec3(w, int(float(w) * 0.6666667f), picture.z);
    else
        frame = glm::ivec3(int(float(h) * 1.5f), h, picture.z);
    position = glm::ivec3((frame.x - w) / 2, int(float(frame.y - picture.y) * 0.5f), 0);
}

void SupplementalFileManager::SetDisplayImage(const boost::filesystem::path& path)
{
    // The narration is told before the file is looked up, so it hears of the name even when the
    // file turns out to be missing.
    if (m_core)
        if (NarrationPlayer* narration = m_core->GetNarrationPlayer())
            narration->RequireSupplementalFile(path.filename().string());
    const boost::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
    // With an error code the status call reports failure instead of throwing. Only a definite "not
    // found" ends the request; other outcomes go on to the format switch.
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(absolute, error);
    if (status.type() == boost::filesystem::file_not_found)
        return;
    switch (SupplementalLibrary::GetFileFormat(path))
    {
    case SupplementalLibrary::Png:
        ShowImageFile(path);
        break;
    case SupplementalLibrary::Card:
        ShowCardFile(path);
        break;
    default:
        ClearDisplay();
        break;
    }
}

void SupplementalFileManager::ClearDisplay()
{
    // The name is emptied before the core is tested, so it is blank in every case. Update then
    // finds an empty shared name equal to it and does not clear a second time.
    m_displayImageName.clear();
    if (!m_core)
        return;
    if (RoomManager* room = m_core->GetRoom())
        room->SetDisplayState(0);
    // An empty name with an empty handle tells the client that no picture is shown any more.
    if (MultiplayerClient* client = m_core->GetMultiplayerClient(); client && client->IsActiveState())
        client->UpdateSupplementalImage("", SB::FileHandle());
}

void SupplementalFileManager::ShowImageFile(const boost::filesystem::path& path)
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
    {
        // Shown when the shared name comes back through the world state (Update).
        PublishImageFile(path);
        return;
    }
    if (path.empty())
    {
        ClearDisplay();
        return;
    }
    DisplayImageFile(path.filename().string());
}

void SupplementalFileManager::ShowCardFile(const boost::filesystem::path& path)
{
    // Follows the same rule as ShowImageFile: while connected the card is only published, and this
    // user's display waits for the name to return through the world state.
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
    {
        PublishCardFile(path);
        return;
    }
    DisplayCardFile(path);
}

bool SupplementalFileManager::DisplayImageFile(const std::string& name)
{
    if (!m_core)
        return false;
    // While a presentation plays its embedded files stand for the library; then the bytes
    // another user shared.
    SB::FileHandle embedded;
    // A playing presentation shuts the library out completely. If it has no such file, or an empty
    // one, the search goes straight to the shared bytes at the end.
    if (PresentationFileNamed(m_core, name, embedded))
    {
        if (embedded.Valid() && embedded.GetSize() > 0)
            return ShowSourceBytes(name, embedded, name);
    }
    // The library first (files of the program-data folder), then the bytes another user shared.
    else if (SupplementalLibrary* library = m_core->GetSupplementalLibrary())
    {
        const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
        const auto pngs = files.find(SupplementalLibrary::Png);
        // The first entry with this file name decides. If it cannot be shown the method returns
        // false and does not try the shared bytes, which serve only a name the library lacks.
        if (pngs != files.end())
            for (const boost::filesystem::path& p : pngs->second)
                if (p.filename().string() == name)
                {
                    const std::string local =
                        SB::FileSystem::GetAbsolutePath(p, SB::Location::ProgramData).string();
                    if (!ShowPNGFile(local))
                        return false;
                    Shown(name, name);
                    return true;
                }
    }
    return ShowSharedBytes(name, name);
}

bool SupplementalFileManager::ShowSharedBytes(const std::string& name, const std::string& recorded)
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    // The world state holds one set of bytes, and they are not checked against name here. The name
    // serves only for the log and for Shown.
    if (!world || !world->m_imageFile.Valid() || world->m_imageFile.GetSize() == 0)
        return false;
    return ShowSourceBytes(name, world->m_imageFile, recorded);
}

bool SupplementalFileManager::ShowSourceBytes(const std::string& name, const SB::FileHandle& source,
                                              const std::string& recorded)
{
    bool tooLarge = false;
    const std::string bytes = ReadAll(source, kMaxSharedImageBytes, tooLarge);
    if (tooLarge)
    {
        Print(PRINT_WARNING, "Supplemental picture %s not shown: the file is larger than %zu bytes", name.c_str(),
              kMaxSharedImageBytes);
        return false;
    }
    // An invalid or empty source gives an empty string, which fails the PNG header test here.
    // Shown must come after this, so that a failed picture leaves the displayed name as it was.
    if (!ShowPNGBytes(bytes, "the shared picture"))
        return false;
    Shown(name, recorded);
    return true;
}

void SupplementalFileManager::Shown(const std::string& name, const std::string& recorded)
{
    m_displayImageName = name;
    // A recording gets the name with an empty handle, so the picture's bytes are not passed along.
    // For a PNG the recorded name is the bare file name, for a card the path as it was given.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
        client && client->GetState() == MultiplayerClient::STATE_RECORDING)
        client->UpdateSupplementalImage(recorded, SB::FileHandle());
}

bool SupplementalFileManager::DisplayCardFile(const boost::filesystem::path& path)
{
    if (!m_core)
        return false;
    const std::string name = path.filename().string();
    // The card's picture comes from the playing presentation's embedded card, else from the
    // library's card file of that name; without either, from the bytes another user shared.
    std::string picture;
    // Separates a card that was not found, which falls back to the shared bytes, from a card that
    // was found but holds no picture, which ends with a warning.
    bool found = false;
    SB::FileHandle embedded;
    if (PresentationFileNamed(m_core, path, embedded))
    {
        if (embedded.Valid() && embedded.GetSize() > 0)
        {
            // The presentation's reader leaves embedded files at their end, so the handle is
            // rewound before the card is read from it.
            embedded.Seek(0);
            CardRecord card;
            SB::Read(embedded, card);
            picture = CardPicture(card);
            found = true;
        }
    }
    else if (SupplementalLibrary* library = m_core->GetSupplementalLibrary())
    {
        const SupplementalLibrary::SupplementalFileMap files = library->GetFiles();
        const auto cards = files.find(SupplementalLibrary::Card);
        if (cards != files.end())
            for (const boost::filesystem::path& p : cards->second)
                if (p.filename().string() == name)
                {
                    picture = CardPicture(CardManager::GetSupplementalCard(
                        SB::FileSystem::GetAbsolutePath(p, SB::Location::ProgramData)));
                    found = true;
                    break;
                }
    }
    // Shared bytes can stand in for a card because PublishCardFile sends the card's picture as a
    // PNG, not the card file itself.
    if (!found)
        return ShowSharedBytes(name, path.string());
    if (picture.empty())
    {
        Print(PRINT_WARNING, "Supplemental display: the card %s holds no picture", name.c_str());
        return false;
    }
    if (!ShowPNGBytes(picture, "the card's picture"))
        return false;
    Shown(name, path.string());
    return true;
}

bool SupplementalFileManager::ShowPNGBytes(const std::string& bytes, const char* origin)
{
    uint32_t width = 0, height = 0;
    // The header is judged before any pixel is decoded, so a few bytes claiming a huge picture
    // cannot cause a large allocation. A side of 16384 passes, 16385 does not.
    if (!PngSize(bytes, width, height))
    {
        Print(PRINT_WARNING, "Supplemental display: %s is not a PNG picture", origin);
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxSharedImageSide || height > kMaxSharedImageSide)
    {
        Print(PRINT_WARNING, "Supplemental display: %s of %u x %u pixels is not shown (at most %u per side)", origin,
              width, height, kMaxSharedImageSide);
        return false;
    }
    // PNGReader opens files by path, so the bytes have to go through a file. This object lives
    // until ShowPNGFile has returned, and the file is removed only then.
    PrivateFile file(bytes);
    if (!file.Ok())
    {
        Print(PRINT_WARNING, "Supplemental display: %s could not be put into a temporary file", origin);
        return false;
    }
    return ShowPNGFile(file.Path());
}

bool SupplementalFileManager::ShowPNGFile(const std::string& path)
{
    PNGReader reader;
    if (!reader.OpenFiles({path}))
    {
        Print(PRINT_WARNING, "Supplemental display: %s could not be read as a PNG picture", path.c_str());
        return false;
    }
    const glm::ivec3 size = reader.GetSize();
    Raster picture = reader.ReadBlock(glm::ivec3(0), size, 0);
    if (!picture.Valid())
    {
        Print(PRINT_WARNING, "Supplemental display: %s could not be decoded", path.c_str());
        return false;
    }
    // The rows are flipped before framing, so the position from FrameSize applies to the flipped
    // picture.
    picture = picture.MirrorY();
    glm::ivec3 frameSize, position;
    FrameSize(picture.GetSize(), frameSize, position);
    // The frame takes the picture's data type, and Place copies the picture in at its own size.
    // What the picture does not cover forms the margin.
    Raster framed = Raster::ConstructEmpty(picture.GetDataType(), frameSize);
    if (!framed.Valid())
        return false;
    framed.Place(picture, position);
    // Without a room nothing is displayed, yet the result is true, so callers still record the
    // name through Shown.
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
        room->DisplayRaster(framed, true);
    return true;
}

void SupplementalFileManager::PublishImageFile(const boost::filesystem::path& path)
{
    TaskManager* pool = TaskManager::GetInstance();
    const std::string name = path.filename().string();
    const std::string absolute = SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData).string();
    // The task captures copies and the flag, never this, because it may finish after the manager
    // is gone.
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    Core* core = m_core;
    // The file is read on a pool thread; the client is told on the frame thread (the task's
    // completion callback), where every other caller of the client runs.
    pool->AddTask(new Task([absolute, name, alive, core](std::function<void()>& callback) {
        std::ifstream in(absolute, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The stream is already in a failed state when the file could not be opened. Returning
        // without setting callback leaves the client untold.
        if (!in)
        {
            Print(PRINT_WARNING, "Supplemental picture %s could not be read to share it", absolute.c_str());
            return;
        }
        // std::function needs a copyable callable. Holding the bytes by shared pointer means that
        // copying the callback does not copy the picture.
        auto text = std::make_shared<std::string>(bytes.str());
        callback = [text, name, alive, core] {
            // The flag is tested before core is used. The callback runs on the frame thread, as
            // the manager's other operations do, so the manager cannot go away between this test
            // and the call below.
            if (!alive->load() || !core)
                return;
            MultiplayerClient* client = core->GetMultiplayerClient();
            if (!client)
                return;
            auto* memory = new SB::MemoryFileAppenable();
            SB::FileHandle file(memory, "");
            file.Write(text->data(), text->size());
            // Writing leaves the position at the end, so the handle is rewound for whoever reads
            // it next.
            file.Seek(0);
            client->UpdateSupplementalImage(name, file);
        };
    }));
}

void SupplementalFileManager::PublishCardFile(const boost::filesystem::path& path)
{
    TaskManager* pool = TaskManager::GetInstance();
    const std::string name = path.filename().string();
    const boost::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    Core* core = m_core;
    // The card is read, its picture decoded, made 640 x 360 and encoded again on a pool thread;
    // the client hears of it on the frame thread.
    pool->AddTask(new Task([absolute, name, alive, core](std::function<void()>& callback) {
        const std::string picture = CardPicture(CardManager::GetSupplementalCard(absolute));
        uint32_t width = 0, height = 0;
        // The order matters: PngSize fills width and height before they are tested. The limits are
        // those of ShowPNGBytes, applied before the decode.
        if (picture.empty() || !PngSize(picture, width, height) || width == 0 || height == 0 ||
            width > kMaxSharedImageSide || height > kMaxSharedImageSide)
        {
            Print(PRINT_WARNING, "Supplemental display: the card %s holds no picture to share", name.c_str());
            return;
        }
        // Declared before the reader, so it is destroyed after it and the file outlives its use.
        // Ok is tested first below, which keeps a failed file's path from being opened.
        PrivateFile file(picture);
        PNGReader reader;
        if (!file.Ok() || !reader.OpenFiles({file.Path()}))
        {
            Print(PRINT_WARNING, "Supplemental display: the picture of the card %s cannot be read", name.c_str());
            return;
        }
        Raster image = reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 0);
        // Receivers frame this like any picture: 640 x 360 goes into 640 x 426, at y = 33.
        Raster small = image.Valid() ? ConvertRasterToImage(image, glm::ivec2(640, 360)) : Raster();
        // A failed decode or conversion passes on an invalid raster, which becomes an empty vector
        // here. The single test below therefore covers decoding, resizing and encoding.
        const std::vector<uint8_t> png = small.Valid() ? SavePNG(small.MirrorY()) : std::vector<uint8_t>();
        if (png.empty())
        {
            Print(PRINT_WARNING, "Supplemental display: the picture of the card %s cannot be shared", name.c_str());
            return;
        }
        auto bytes = std::make_shared<std::vector<uint8_t>>(png);
        callback = [bytes, name, alive, core] {
            if (!alive->load() || !core)
                return;
            MultiplayerClient* client = core->GetMultiplayerClient();
            if (!client)
                return;
            auto* memory = new SB::MemoryFileAppenable();
            SB::FileHandle shared(memory, "");
            shared.Write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            shared.Seek(0);
            // The name stays the card's while the bytes are a PNG. A receiver therefore takes the
            // card route in Update, looks for its own copy first and uses these bytes only if it
            // has none.
            client->UpdateSupplementalImage(name, shared);
        };
    }));
}

void SupplementalFileManager::SetSlideIndex(int index)
{
    const int count = ActiveFileCount();
    // Stepping past either end wraps around through the blank slide. With 3 files, 4 becomes 0 and
    // -1 becomes 3, which is blank. With no files every index ends at 0, which equals count and
    // clears the display.
    if (index > count)
    {
        m_slideIndex = 0;
        index = 0;
    }
    else if (index < 0)
    {
        m_slideIndex = count;
        index = count;
    }
    else
        m_slideIndex = index;
    // The request goes to the core's own manager when it has one, while the slide index is kept in
    // this object.
    SupplementalFileManager* target = m_core && m_core->GetSupplementalFileManager() ? m_core->GetSupplementalFileManager() : this;
    if (index == count)
    {
        target->SetDisplayImage(boost::filesystem::path());
        return;
    }
    SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
    const SupplementalLibrary::PathList files = library ? library->GetActiveFilesList() : SupplementalLibrary::PathList();
    // The list is fetched again after the count was taken, so the index is checked against the
    // list actually used. It cannot be negative here, which makes the cast to size_t sound.
    if (size_t(m_slideIndex) < files.size())
        target->SetDisplayImage(files[size_t(m_slideIndex)]);
}

void SupplementalFileManager::LaunchVXC(const boost::filesystem::path& path)
{
    CardManager* cards = m_core ? m_core->GetCardManager() : nullptr;
    if (!cards)
        return;
    const boost::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
    // A missing file would restore a default card, closing what is open: nothing happens.
    boost::system::error_code error;
    // A folder or a path that cannot be examined is refused as well, since the error-code form
    // returns false for both.
    if (!boost::filesystem::is_regular_file(absolute, error))
    {
        Print(PRINT_ERROR, "The card file %s cannot be opened", absolute.string().c_str());
        return;
    }
    CardRecord card = CardManager::GetSupplementalCard(absolute);
    if (card.m_has_2)
    {
        // The name is copied out before the card is moved. Taking it inside the same call could
        // read a card that had already been moved from.
        std::string attached = card.m_projectName_2;
        cards->RestoreState(std::move(card), std::move(attached));
    }
    else
        cards->RestoreState(std::move(card), true, false);
}

void SupplementalFileManager::Update(float)
{
    if (!m_core)
        return;
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    StateSync::WorldState* world = m_core->GetWorldState();
    const int narrationState = narration ? narration->GetState() : 0;
    // A paused narration counts as following, so its picture stays under the world state's
    // control. Without a narration player the state is taken as 0.
    const bool follow = narrationState == NarrationPlayer::STATE_PLAYING ||
                        narrationState == NarrationPlayer::STATE_PAUSED ||
                        (client && client->GetState() == MultiplayerClient::STATE_CONNECTED);
    if (follow && world)
    {
        const std::string name = world->m_imageName;
        // Each change of the shared name is acted on once. It is remembered before the picture is
        // tried, so one that cannot be shown is not retried every frame. While nothing is followed
        // the remembered name is a single newline, so when following starts again even an empty or
        // unchanged name is handled afresh.
        if (name != m_sharedImageName)
        {
            m_sharedImageName = name;
            const std::string file = LastElement(name);
            // A picture already on display under this name is not loaded again. "a/x.png" and
            // "x.png" count as the same one, as only the last element is compared.
            if (file != m_displayImageName)
            {
                if (file.empty())
                    ClearDisplay();
                else
                    switch (SupplementalLibrary::GetFileFormat(file))
                    {
                    case SupplementalLibrary::Png:
                        DisplayImageFile(file);
                        break;
                    case SupplementalLibrary::Card:
                        DisplayCardFile(file);
                        break;
                    // A name of another format leaves the current picture in place, whereas
                    // SetDisplayImage clears the display for one.
                    default:
                        break;
                    }
            }
        }
    }
    else
        m_sharedImageName.assign(1, '\n');

    if (SupplementalLibrary* library = m_core->GetSupplementalLibrary(); library && library->GetIsActiveDirectoryDirty())
    {
        // Old indexes may point at other files after the folder changed, so the index returns to
        // the blank position. The picture on display is not touched.
        m_slideIndex = ActiveFileCount();
        if (Podium* podium = m_core->GetPodium())
            if (Preview* slides = podium->GetRecorderPreview())
                slides->SetDirty(true);
        // Cleared last, so one change of the folder is handled in one frame and not again in the
        // next.
        library->SetIsActiveDirectoryDirty(false);
    }
}
