// NarrationPlayer: construction, the host's wiring, playing, pausing, stopping, the video, the
// library queries and the narration-file writers. The per-frame replay is in
// narrationplayer_replay.cpp, recording, trimming and the redub in narrationplayer_recording.cpp.
#include "narration/narrationplayer.h"

#include <ctime>

#include "capture/videorecording.h"
#include "core.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/narrationfile.h"
#include "datalibraries/narrationlibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "presentations/presentationmanager.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"
#include "statesync/worldstate.h"

// The voice chunk buffer gets its full kAudioChunkBytes size here, zero-filled, and the accessor
// object is created once, so InjectDB assigns into it and references from CurrentDBAccessor() stay
// good for the player's life.
NarrationPlayer::NarrationPlayer(Core* core)
    : m_core(core), m_dbAccessor(std::make_shared<ProjectIO::DBAccessor>()), m_audioChunk(kAudioChunkBytes, 0),
      m_alive(std::make_shared<bool>(true))
{
    // A handle without a file until something is recorded or played.
    m_narrationFile.narration.recording = SB::FileHandle();
}

// The flag is shared, so whoever holds another copy of the pointer can still read it after the
// player is gone and sees false.
NarrationPlayer::~NarrationPlayer()
{
    *m_alive = false;
}

// The caller passes its own __LINE__, so the log points at the refusing check and not at this
// helper. The message goes through "%s" so that a percent sign in it is never read as a format.
void NarrationPlayer::Refuse(int line, const char* message)
{
    SB_ERROR_REPORT(SB_SOURCE_NAME, line, "%s", message);
}

// Null without a core, so callers test the result before using it.
StateSync::WorldState* NarrationPlayer::WorldState() const
{
    return m_core ? m_core->GetWorldState() : nullptr;
}

// ---- Wiring -------------------------------------------------------------------------------------

void NarrationPlayer::InjectDB(const ProjectIO::DBAccessor& db)
{
    *m_dbAccessor = db;
}

// Returns by value; CurrentDBAccessor() is the way to reach the player's own object.
ProjectIO::DBAccessor NarrationPlayer::GetCurrentDBAccessor() const
{
    return *m_dbAccessor;
}

void NarrationPlayer::PerformVolumeCallback()
{
    // Calling an empty std::function throws std::bad_function_call, so an unset callback is
    // skipped here and at the other callback sites.
    if (m_volumeCallback)
        m_volumeCallback();
}

// ---- Playback -----------------------------------------------------------------------------------

void NarrationPlayer::PopMenus(bool orThird)
{
    // A stack on which IsThirdLevel() is not true at any step is popped down to its root even with
    // orThird.
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (!menus)
        return;
    // Never below the root: an empty stack has nothing left to pop.
    while (menus->GetStateCount() > 1 && !(orThird && menus->IsThirdLevel()))
        menus->PopState();
}

void NarrationPlayer::SetNarrationMenuState(uint16_t state)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->SetNarrationMenuState(state);
}

// The common start of Play and PlayPresentation. Both have checked the state and put a valid
// stream, positioned at its start, into m_stream before they call it; nothing here can refuse.
void NarrationPlayer::StartPlaying(const std::string& name)
{
    m_playingNarrationName = name;
    PopMenus(true);
    // The client may be null. That counts as being outside a session, so the world state is still
    // reset below.
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client)
        client->SetIsNarrationPlaying(true);
    m_elapsedSeconds = 0.0f;
    m_state = STATE_PLAYING;
    if (client)
        client->UpdateNarrationState(STATE_PLAYING);
    // Outside a session the narration starts from the default scene; a session keeps its own.
    if (!client || client->GetState() != MultiplayerClient::STATE_CONNECTED)
        if (StateSync::WorldState* world = WorldState())
            world->Init();
    // The viewer position belongs to one playback, so a position applied by an earlier narration
    // must not count for this one.
    m_hasAppliedViewerPosition = false;
    m_lastViewerPosition = glm::vec3(0.0f);
}

bool NarrationPlayer::Play(const std::string& name)
{
    if (m_state == STATE_RECORDING || m_state == STATE_PLAYING)
    {
        Refuse(__LINE__, "NarrationPlayer is in wrong state for playing.");
        return false;
    }
    // The whole file record is kept, not just its recording: when a redub ends, StopPlaying swaps
    // in the new voice track and hands this record, with its other fields intact, back to the
    // library.
    m_narrationFile = ReadNarrationFile(name);
    m_stream = m_narrationFile.narration.recording;
    // One test covers a missing file, a file that could not be opened and a file without a
    // recording, because ReadNarrationFile reports the first two through an invalid handle.
    if (!m_stream.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Recording named '%s' not found. Not playing.",
                        name.c_str());
        return false;
    }
    // Play is also accepted in Paused, where StopPlaying has not run, so whatever a paused
    // presentation narration left in these fields is cleared here.
    m_playsPresentationNarration = false;
    m_presentationFadeOut = 0.0f;
    m_presentationFadeIn = 0.0f;
    m_nextTimeMultiplier = 1.0f;
    StartPlaying(name);
    // Called last, when the state is already Playing and the name is set, so the host can query
    // the player from inside the callback.
    if (m_narrationPlayCallback)
        m_narrationPlayCallback();
    return true;
}

bool NarrationPlayer::PlayPresentation(const PresentationFile::Narration& narration)
{
    if (m_state == STATE_RECORDING || m_state == STATE_PLAYING)
    {
        Refuse(__LINE__, "NarrationPlayer is in wrong state for playing.");
        return false;
    }
    // The stream comes straight from the presentation's record. m_narrationFile is not filled on
    // this path, so code that rewrites the library file must test m_playsPresentationNarration
    // first, as StopPlaying does.
    m_stream = narration.narrationRecording;
    if (!m_stream.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Recording named '%s' not found. Not playing.",
                        narration.narrationName.c_str());
        return false;
    }
    // ReadNarrationFile rewinds a library recording; this handle comes from the caller and may
    // stand anywhere, for example at its end after an earlier playback.
    m_stream.Seek(0);
    m_playsPresentationNarration = true;
    m_presentationFadeOut = kPresentationFadeSeconds;
    m_presentationFadeIn = 0.0f;
    StartPlaying(narration.narrationName);
    return true;
}

bool NarrationPlayer::RestoreState(const std::string& name)
{
    // Set before Play, because Play runs the play callback, which may already ask
    // GetIsRestoringState().
    m_isRestoringState = true;
    return Play(name);
}

bool NarrationPlayer::PausePlaying()
{
    if (m_state != STATE_PLAYING)
    {
        Refuse(__LINE__, "Must be playing to pause. Not pausing.");
        return false;
    }
    // Only the state changes. The stream position and the elapsed time stay as they are, which
    // lets ResumePlaying continue at the same record.
    m_state = STATE_PAUSED;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateNarrationState(STATE_PAUSED);
    return true;
}

bool NarrationPlayer::ResumePlaying()
{
    if (m_state != STATE_PAUSED)
    {
        Refuse(__LINE__, "Must be paused to resume. Not resuming.");
        return false;
    }
    m_state = STATE_PLAYING;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateNarrationState(STATE_PLAYING);
    return true;
}

// Finishes a running redub first, while the name, file record and stream it needs are still there,
// then clears the playback fields, tells the session, and ends in one of two ways: a normal stop,
// or the check that a restored scene matches the projects now open.
bool NarrationPlayer::StopPlaying()
{
    SetNarrationMenuState(0);
    if (m_state != STATE_PLAYING && m_state != STATE_PAUSED)
    {
        Refuse(__LINE__, "NarrationPlayer is in wrong state to stop playing.");
        return false;
    }
    if (m_isRedubbingAudio)
    {
        // The new voice track replaces the old one; the narration ends where playback stopped.
        m_redubStream.Seek(0);
        if (m_playsPresentationNarration)
        {
            Print(PRINT_WARNING, "The new voice of \"%s\" is not saved: the narration belongs to a presentation",
                  m_playingNarrationName.c_str());
        }
        else
        {
            // Both the stream and the record's recording are replaced, since the library is given
            // m_narrationFile and not m_stream.
            m_stream = m_redubStream;
            m_narrationFile.narration.recording = m_stream;
            if (NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr)
                library->UpdateNarrationFile(m_narrationFile, m_playingNarrationName);
        }
        m_isRedubbingAudio = false;
        m_redubStream = SB::FileHandle();
    }

    // From here the playback data is dropped. This must come after the redub block, which uses the
    // name both to update the library file and to log.
    m_playingNarrationName.clear();
    m_presentationFadeOut = 0.0f;
    m_presentationFadeIn = 0.0f;
    m_narrationFile = NarrationFile();
    m_narrationFile.narration.recording = SB::FileHandle();
    m_stream = SB::FileHandle();
    m_isPlayingAll = false;
    m_hasAppliedViewerPosition = false;
    m_isThirdPerson = false;
    m_playsPresentationNarration = false;
    // The state is Idle before the stop callback runs, so a callback that starts the next
    // narration is not refused by Play's state check.
    m_state = STATE_IDLE;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client)
    {
        client->UpdateNarrationState(STATE_IDLE);
        // Undoes the SetIsNarrationPlaying(true) of StartPlaying.
        client->SetIsNarrationPlaying(false);
        // The narrator's avatar is cleared.
        client->UpdateUserAvatarInfo("", 0, true);
    }
    SupplementalFileManager* supplemental = m_core ? m_core->GetSupplementalFileManager() : nullptr;

    if (!m_isRestoringState)
    {
        const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
        // The slide index is left alone while the presentation manager reports state 1; otherwise,
        // including when there is no manager, it is set to -1.
        if (supplemental && !(presentations && presentations->GetState() == 1))
            supplemental->SetSlideIndex(-1);
        // The function returns right after the callback, so a narration started from inside it is
        // not disturbed by further clean-up.
        if (m_narrationStopCallback)
            m_narrationStopCallback();
        return true;
    }

    // A restore ran to its first pending record: the scene it recorded is in the world state.
    const StateSync::WorldState* world = WorldState();
    // Without a world state the names are empty, which the none test below treats as no project.
    const std::string opened = world ? world->GetOpenedProject() : std::string();
    const std::string attached = world ? world->GetAttachedProject() : std::string();
    // The recorded picture's name reaches the file system only as one name in the library folder.
    const std::string image =
        world ? LibraryFiles::ToFileNameComponent(boost::filesystem::path(world->m_imageName).filename().string())
              : std::string();
    // An empty name is passed on as an empty path; joining it to "supplemental" would name the
    // folder itself.
    if (supplemental)
        supplemental->SetDisplayImage(image.empty() ? boost::filesystem::path()
                                                    : boost::filesystem::path("supplemental") / image);
    const BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    const VoxelProject* attachedProject = m_core ? m_core->GetAttachedProject() : nullptr;
    // "\n" is recorded for no project; a name never recorded (a recording made without an
    // attached project writes none, and the scene starts from its defaults) means none as well.
    const auto none = [](const std::string& name) { return name == "\n" || name.empty(); };
    // True when the names agree or when neither side has a project. With "A" recorded, only an
    // open project "A" matches; with "\n" recorded, having no open project matches.
    const bool openedMatches = (project && opened == project->GetProjectName()) || (none(opened) && !project);
    const bool attachedMatches =
        (attachedProject && attached == attachedProject->GetProjectName()) || (none(attached) && !attachedProject);
    // On a mismatch the flag stays set, so GetIsRestoringState() still reports the restore after
    // this call returns.
    if (openedMatches && attachedMatches)
        m_isRestoringState = false;
    // The flag is settled before the callback, so the host can tell from it whether the projects
    // matched.
    if (m_narrationStopCallback)
        m_narrationStopCallback();
    return true;
}

void NarrationPlayer::RecordVideo()
{
    // The capture takes its name from the narration being played; StopPlaying clears that name, so
    // this belongs between a successful start and the stop.
    VideoRecording::Start(m_core, m_playingNarrationName, "Recording Narration Video");
}

float NarrationPlayer::GetPlaybackPercentage() const
{
    if (!m_stream.Valid())
        return 0.0f;
    const size_t size = m_stream.GetSize();
    // An empty stream would otherwise divide by zero.
    if (size == 0)
        return 0.0f;
    // A fraction, not a percentage: position 250 of 1000 gives 0.25. Both values become float
    // first, because an integer division would give 0 until the very end.
    return float(m_stream.Tell()) / float(size);
}

bool NarrationPlayer::InterfacesShouldHide() const
{
    // Both conditions are needed, so frames left in the counter hide nothing once recording has
    // ended.
    return m_state == STATE_RECORDING && m_hideInterfacesFrames > 0;
}

// ---- Library queries ----------------------------------------------------------------------------

NarrationFile NarrationPlayer::ReadNarrationFile(const std::string& name) const
{
    NarrationFile file;
    // Without a file the recording is a handle without one, which Play refuses.
    file.narration.recording = SB::FileHandle();
    const std::string fileName = name + ".vxn";
    const NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr;
    // Callers pass the name without its extension: "tour" is looked up as "tour.vxn". A missing
    // library is reported like a missing file.
    if (!library || !library->HasFile(fileName))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Narration Library does not contain file '%s'",
                        fileName.c_str());
        return file;
    }
    SB::FileHandle handle = SB::FileSystem::OpenFile(library->GetPathFromFilename(fileName), SB::IFile::FILE_READ,
                                                     SB::Location::ProgramData);
    if (!handle.Valid())
    {
        Refuse(__LINE__, "Failed to open selected vxn file");
        return file;
    }
    // Deserialising starts from a fresh record, not from the one prepared above for the failure
    // returns.
    file = NarrationFile();
    SB::Deserialise(handle, file);
    // Rewound so that Play can hand the recording to the replay as it is.
    if (file.narration.recording.Valid())
        file.narration.recording.Seek(0);
    return file;
}

std::vector<std::string> NarrationPlayer::GetRecordingNames() const
{
    std::vector<std::string> names;
    // The stem drops the extension, so "tour.vxn" is listed as "tour", the form that Play and
    // ReadNarrationFile expect. Without a library the list is empty.
    if (const NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr)
        for (const boost::filesystem::path& p : library->GetFiles())
            names.push_back(p.stem().string());
    return names;
}

uint32_t NarrationPlayer::GetRecordingDurationSeconds(const std::string& name) const
{
    // Each of these three queries reads and deserialises the whole narration file, and logs an
    // error for an unknown name, so avoid calling them every frame.
    return static_cast<uint32_t>(ReadNarrationFile(name).narration.narrationDurationSeconds);
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredProjects(const std::string& name) const
{
    return ReadNarrationFile(name).projectNames;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredSupplementalFiles(const std::string& name) const
{
    return ReadNarrationFile(name).supplementaryFilePaths;
}

std::string NarrationPlayer::GetTimeStampFilename()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[100];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so it is not returned. This format needs 19 characters and a terminator for a
    // four-digit year, well within 100.
    if (std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local) == 0)
        return std::string();
    return text;
}

int64_t NarrationPlayer::GetSerializedSize(const std::vector<std::string>& strings)
{
    // Four bytes for the count, then four for each string's length plus its bytes: {"ab", "cde"}
    // gives 4 + 6 + 7 = 17, and an empty list gives 4.
    int64_t size = 4;
    for (const std::string& text : strings)
        size += int64_t(text.size()) + 4;
    return size;
}

int32_t NarrationPlayer::GetSerializedSize(const std::string& text)
{
    // "abc" takes 3 + 4 = 7 bytes, and an empty string still takes 4.
    return int32_t(text.size()) + 4;
}

// ---- Narration files ----------------------------------------------------------------------------

bool SaveNarrationFile(NarrationFile file, const boost::filesystem::path& libraryPath)
{
    // Checked before any work is done, so a refused path leaves nothing behind.
    if (!LibraryFiles::IsConfinedPath(libraryPath))
    {
        Print(PRINT_ERROR, "The narration file \"%s\" is not written: it is not a path inside the program-data folder",
              libraryPath.string().c_str());
        return false;
    }
    // The record is serialised completely in memory, and SaveFile then receives the finished bytes
    // in one piece.
    SB::FileHandle bytes(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Serialise(bytes, file);
    // The length is passed explicitly because the data is binary and may contain zero bytes. The
    // empty literal stands in for a null pointer, from which a std::string must not be built.
    const std::string text(bytes.GetPointerConst() ? bytes.GetPointerConst() : "", bytes.GetSize());
    return LibraryFiles::SaveFile(libraryPath, text, SB::Location::ProgramData, "narration file");
}

bool WriteNarrationFile(int minBuildNumber, const std::string& name, SB::FileHandle recording,
                        int narrationDurationSeconds, std::vector<std::string> projectNames,
                        std::vector<std::string> supplementaryFilePaths, SB::FileHandle preview)
{
    // The name is tested together with its extension, as it will be written. SaveNarrationFile
    // only asks for a path inside the program-data folder; this stricter test keeps the file
    // directly in "narration".
    if (!LibraryFiles::IsPlainName(name + ".vxn"))
    {
        Print(PRINT_ERROR, "The narration \"%s\" is not written: its name is not one plain file name", name.c_str());
        return false;
    }
    NarrationFile file;
    file.header.formatVersion = 1;
    file.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
    // The lists were taken by value, so moving them leaves the caller's own lists untouched.
    file.projectNames = std::move(projectNames);
    file.supplementaryFilePaths = std::move(supplementaryFilePaths);
    file.narration.narrationDurationSeconds = narrationDurationSeconds;
    file.narration.recording = recording;
    file.preview = preview;
    // The name "tour" is written as "narration/tour.vxn", and the result of the save is passed on
    // to the caller.
    return SaveNarrationFile(file, boost::filesystem::path("narration") / (name + ".vxn"));
}
