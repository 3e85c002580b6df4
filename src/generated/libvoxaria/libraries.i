// The data libraries (volumes, presentations, supplemental files, scripts, teleprompter
// scripts), presentation files with their records, the presentation manager and room, and the
// web data suppliers with their records.

%{
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/pythonscriptlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "online/presentationsdatasupplier.h"
#include "online/viewdatasupplier.h"
#include "generated/flatapimembers.h"
#include "logging.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
%}

class Core;

class VolumeLibrary
{
public:
    VolumeLibrary();
    ~VolumeLibrary();

    struct LibraryEntry
    {
    };
};

class PresentationLibrary
{
public:
    PresentationLibrary();
    ~PresentationLibrary();
};

class SupplementalLibrary
{
public:
    enum SupplementalFileFormat
    {
        Other = 0,
        Png = 1,
        Card = 2,
        Folder = 3
    };

    SupplementalLibrary();
    ~SupplementalLibrary();

    struct SupplementalFileEntry
    {
    };
};

class PythonScriptLibrary
{
public:
    PythonScriptLibrary();
    ~PythonScriptLibrary();
};

class TeleprompterScriptLibrary
{
public:
    TeleprompterScriptLibrary();
    ~TeleprompterScriptLibrary();
};

struct PresentationFile
{
    PresentationFile();
    ~PresentationFile();

    struct PresentationFileHeader
    {
    };
    struct NarrationProject
    {
    };
    struct SupplementaryFile
    {
        SupplementaryFile();
        ~SupplementaryFile();
    };
    struct Narration
    {
        Narration();
        ~Narration();
    };
};

class PresentationManager
{
public:
    PresentationManager(Core* core);
    ~PresentationManager();
};

// The narration player: recording, playing and the library queries of narrations. The host's
// callback objects are kept by the player (the host keeps them alive while they are set; null
// sets none).
class NarrationPlayer
{
public:
    NarrationPlayer(Core* core);
    virtual ~NarrationPlayer();

    void DiscardRecording();
    void SaveRecording();
    void RecordVideo();
    void Update(float seconds);
    std::pair<bool, bool> GetAreMenusDirty();
    void SetAreMenusDirty(std::pair<bool, bool> const& dirty);
    std::pair<bool, bool> GetHidePrompt();
    void SetHidePrompt(std::pair<bool, bool> const& hide);
    std::pair<bool, bool> GetShouldUpdateVolumeSlider();
    void SetShouldUpdateVolumeSlider(bool first, bool second);
    std::string GetCurrentRecordingName();
    std::string GetPlayingNarrationName();
    std::string GetTimeStampFilename();
    double GetElapsedSeconds();
    float GetPlaybackPercentage();
    bool GetHasAppliedViewerPosition();
    bool GetIsThirdPerson();
    bool InterfacesShouldHide();
    bool GetIsRedubbingAudio();
    void SetIsRedubbingAudio(bool on);
    bool GetIsRestoringState();
    void SetIsRestoringState(bool restoring);
    glm::vec3 GetLastViewerPosition();
    float GetNextTimeMultiplier();
    void SetNextTimeMultiplier(float multiplier);
    std::vector<std::string> GetRecordingNames();
    std::vector<std::string> GetRecordingRequiredProjects(std::string name);
    std::vector<std::string> GetRecordingRequiredSupplementalFiles(std::string name);
    int GetState();
    void InjectDB(ProjectIO::DBAccessor db);
    bool PausePlaying();
    bool ResumePlaying();
    bool StopPlaying();
    bool StopRecording();
    bool TrimRemaining();
    void PerformVolumeCallback();
    bool Play(std::string name);
    bool PlayPresentation(PresentationFile::Narration const& narration);
    NarrationFile ReadNarrationFile(std::string name);
    void RecordWithCountdown(std::string name);
    void RedubAudioBuffer(SB::FileHandle packet, SB::FileHandle output, double time, int length);
    void RequireSupplementalFile(std::string path);
    bool RestoreState(std::string name);
    void SetFastForwardPressed(bool pressed);
    void SetIsPlayingAll(bool playingAll);
    %extend {
        // The player's own accessor (borrowed: InjectDB changes what it reads).
        ProjectIO::DBAccessor& GetCurrentDBAccessor() { return $self->CurrentDBAccessor(); }
        // A duration that does not fit an int reads as the largest int.
        int GetRecordingDurationSeconds(std::string name)
        {
            return int(std::min<uint32_t>($self->GetRecordingDurationSeconds(name), INT32_MAX));
        }
        // The bytes the binary serialiser writes for a list of texts and for one text.
        size_t GetSerializedSize(std::vector<std::string> const& texts) { return lumetra::flatapi::GetSerializedSize(texts); }
        size_t GetSerializedSize(std::string const& text) { return lumetra::flatapi::GetSerializedSize(text); }
        void SetNarrationPlayCallback(CSharpCallback* callback) { $self->SetNarrationPlayCallback(lumetra::flatapi::VoidCallback(callback)); }
        void SetNarrationPlayingCallback(CSharpCallback* callback) { $self->SetNarrationPlayingCallback(lumetra::flatapi::VoidCallback(callback)); }
        void SetNarrationStopCallback(CSharpCallback* callback) { $self->SetNarrationStopCallback(lumetra::flatapi::VoidCallback(callback)); }
        void SetVolumeCallback(CSharpCallback* callback) { $self->SetVolumeCallback(lumetra::flatapi::VoidCallback(callback)); }
        // Takes the newest microphone chunk: at most one chunk's bytes are read from samples (a
        // count beyond 32 bits reads as the largest).
        void UpdateAudioBuffer(short const* samples, size_t bytes, double timestamp)
        {
            $self->UpdateAudioBuffer(samples, unsigned(std::min<size_t>(bytes, UINT32_MAX)), timestamp);
        }
    }
};

// The presentation room: its models and visibility, seats, screens and the host's progress bar.
// Pictures and transforms are passed by value; the seat transforms come back as a list the host
// releases with CSharp_delete_Mat4Vector.
namespace SB
{
class RenderQueue;
}
class ITransformation;

%inline %{
namespace lumetra::flatapi
{
inline void delete_Mat4Vector(std::vector<glm::mat4>* list)
{
    delete list;
}
} // namespace lumetra::flatapi
%}

class RoomManager
{
public:
    RoomManager();
    ~RoomManager();

    void Init(Core* core);
    void Update(float dt);
    SB::SceneNode* GetNode();
    SB::SceneNode* GetTable();
    SB::SceneNode* GetRoundTable();
    SB::SceneNode* GetChair();
    glm::vec3 GetMinWalkingArea();
    glm::vec3 GetMaxWalkingArea();
    int GetChairCount();
    void SetChairCount(int count);
    std::vector<glm::mat4> GetChairTransforms();
    void SetSelectedChairTransform(glm::mat4 transform);
    void MoveTransformToFrontOfChair(ITransformation* transformation);
    void SetHighlightedChair(bool highlight, glm::mat4 const& transform);
    int GetTableMode();
    bool GetKeepTVandFloor();
    void KeepFloorAndTV(bool keep);
    bool GetRoomVisibilityState();
    void SetRoomVisibleState(bool visible);
    void HideWindows(bool hide);
    void SetBrightness(float brightness);
    void SetDisplayState(int state);
    void DisplayRaster(Raster image, bool keepAsSlide = false);
    void DisplaySlideRaster();
    void DisplayOffscreenCapture(Raster capture, float progress = -1.0f);
    void ClearFrameBuffer();
    void UpdateDisplayContent();
    void OpenProgressBar(std::string caption);
    void UpdateProgressBar(float fraction);
    void CloseProgressBar();
    bool HasProgressBar();
    %extend {
        // Queues the seats (the highlighted ones first); nothing without a queue.
        void RenderNodes(SB::RenderQueue* queue)
        {
            if (queue)
                $self->RenderNodes(*queue);
            else
                Print(PRINT_ERROR, "RoomManager::RenderNodes: no render queue was given; nothing is queued");
        }
        // A seating the room knows by a small number (0 to 255) is stored; another is refused
        // with a log line and the old one kept.
        void SetTableSeating(int seating)
        {
            if (seating < 0 || seating > 255)
                Print(PRINT_ERROR, "RoomManager::SetTableSeating: %d is not a table seating; the seating stays %d",
                      seating, $self->GetTableMode());
            else
                $self->SetTableSeating(uint8_t(seating));
        }
        // The host's text becomes one line of the screens' page as it is (never read as a
        // format); null adds nothing.
        void PushTextline(const char* text)
        {
            if (text)
                $self->PushTextline("%s", text);
        }
        void SetProgressBarCallback(CSharpCallback* callback) { $self->SetProgressBarCallback(lumetra::flatapi::TextCallback(callback)); }
        void SetUpdateProgressBarCallback(CSharpCallback* callback) { $self->SetUpdateProgressBarCallback(lumetra::flatapi::IntCallback(callback)); }
        void SetCloseProgressBarCallback(CSharpCallback* callback) { $self->SetCloseProgressBarCallback(lumetra::flatapi::VoidCallback(callback)); }
    }
};

struct PresentationEntry
{
};

class PresentationsDataSupplier
{
public:
    PresentationsDataSupplier();
    ~PresentationsDataSupplier();
};

struct ViewProject
{
};

class ViewDataSupplier
{
public:
    ViewDataSupplier();
    ~ViewDataSupplier();
};
