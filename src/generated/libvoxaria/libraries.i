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

// The library of projects known to the viewer, with its folders (synced: the list of synced
// folders instead of the library folders). The remote-project callback the host sets is kept
// (the host keeps the object alive while it is set; null: none) and receives the entry's name.
class VolumeLibrary
{
public:
    VolumeLibrary();
    ~VolumeLibrary();

    void AddFolder(std::string const& folder, bool synced = false, bool save = true);
    VolumeLibrary::LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder = "",
                                                    bool synced = false);
    void DeleteEntry(std::string const& name);
    void DeleteFolder(std::string const& folder, bool removeEntries = true, bool synced = false, bool save = true);
    VolumeLibrary::LibraryEntry GetEntry(std::string const& name) const;
    VolumeLibrary::LibraryEntry GetEntryFromPath(std::string const& path) const;
    VolumeLibrary::LibraryEntry GetProjectByHash(std::string const& hash) const;
    std::vector< VolumeLibrary::LibraryEntry > GetLibraryEntries() const;
    std::string GetFilePath();
    std::string GetHashByProject(std::string const& name) const;
    std::vector< std::string > GetFolders(bool synced = false) const;
    bool HasEntry(std::string const& name) const;
    bool HasProjectFile(std::string const& path) const;
    void PutEntry(VolumeLibrary::LibraryEntry const& entry, std::string const& hash = "", bool save = true);
    std::string RenameEntry(std::string const& newName, std::string const& path);
    void ReloadLibrary();
    %extend {
        void SaveLibrary() { $self->SaveLibrary(); }
        void SetRemoteProjectOpenedCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetRemoteProjectOpenedCallback(
                    [callback](const std::string& name) { callback->PerformVoidCallbackStringArg(name); });
            else
                $self->SetRemoteProjectOpenedCallback({});
        }
    }
    void UpdateFolder(std::string const& oldFolder, std::string const& newFolder, bool synced = false);
    void TriggerRemoteProjectOpenedCallback(std::string const& name) const;

    // One project of the library. type (0 dense, 1 sparse) and isSigned (0 not signed, 1 signed,
    // 2 unknown) cross as plain numbers, unchecked.
    struct LibraryEntry
    {
        %extend {
            static std::string GetTypeString(int type)
            {
                VolumeLibrary::LibraryEntry entry;
                entry.type = static_cast<VolumeLibrary::LibraryEntry::Type>(type);
                return entry.GetTypeString();
            }
            int type_get() { return static_cast<int>($self->type); }
            void type_set(int type) { $self->type = static_cast<VolumeLibrary::LibraryEntry::Type>(type); }
        }
        std::string path;
        std::string displayPath;
        std::string notes;
        std::string name;
        std::string voxelSize;
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        %extend {
            int isSigned_get() { return static_cast<int>($self->isSigned); }
            void isSigned_set(int isSigned)
            {
                $self->isSigned = static_cast<VolumeLibrary::LibraryEntry::Signed>(isSigned);
            }
        }
        int grade;
        bool mandatory;
        bool local;
    };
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

    // A path with its index, as the host exchanges them (the path reached in place, set by copy).
    struct SupplementalFileEntry
    {
        boost::filesystem::path path;
        int index;
    };

    %extend {
        void AddFile(boost::filesystem::path const& source) { $self->AddFile(source); }
        void AddFolder(boost::filesystem::path const& folder) { $self->AddFolder(folder); }
        void AddPath(boost::filesystem::path const& p) { $self->AddPath(p); }
        void ExportSlideShow(boost::filesystem::path const& folder, boost::filesystem::path const& destination)
        {
            $self->ExportSlideShow(folder, destination);
        }
        // The index of each listed path, keyed by the index.
        std::map< int,boost::filesystem::path > GetIndexMap()
        {
            std::map<int, boost::filesystem::path> byIndex;
            for (const auto& [p, index] : $self->GetIndexMap())
                byIndex[index] = p;
            return byIndex;
        }
    }
    void RemoveFile(boost::filesystem::path const& p);
    void RenameFile(boost::filesystem::path const& from, boost::filesystem::path const& to);
    void MoveFilePath(boost::filesystem::path const& from, boost::filesystem::path const& to, int newIndex);
    std::vector< boost::filesystem::path > ImportSlideShow(boost::filesystem::path const& archive);
    void SetActiveFilesList(boost::filesystem::path const& directory);
    std::vector< boost::filesystem::path > GetActiveFilesList() const;
    std::vector< boost::filesystem::path > GetFolders() const;
    boost::filesystem::path GetActivePath() const;
    static SupplementalLibrary::SupplementalFileFormat GetFileFormat(boost::filesystem::path const& p);
    std::map< enum SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > > GetFiles() const;
    int GetIndexByPath(boost::filesystem::path const& p);
    void UpdateIndex(int newIndex, int oldIndex, boost::filesystem::path const& p);
    std::string GetPath(std::string const& name);
    bool HasFile(std::string const& name);
    bool GetIsActiveDirectoryDirty() const;
    void SetIsActiveDirectoryDirty(bool dirty);
    void ReloadLibrary();
};

// An ordered library of Python script files.
class PythonScriptLibrary
{
public:
    PythonScriptLibrary();
    ~PythonScriptLibrary();

    bool AddScript(std::string const& name, std::string const& path);
    void RemoveScript(std::string const& name);
    void IncreasePosition(std::string const& name);
    void DecreasePosition(std::string const& name);
    bool HasScript(std::string const& name) const;
    std::vector< boost::filesystem::path > GetScriptNames() const;
    bool GetIsDirty() const;
    void SetIsDirty(bool dirty);
    void ReloadLibrary();
};

// An ordered library of teleprompter scripts (texts).
class TeleprompterScriptLibrary
{
public:
    TeleprompterScriptLibrary();
    ~TeleprompterScriptLibrary();

    bool CreateScript(std::string const& name, char const* text);
    void ReplaceScriptText(std::string const& name, char const* text);
    void RenameScript(std::string const& oldName, std::string const& newName);
    std::string GetScript(std::string const& name);
    void RemoveScript(std::string const& name);
    void IncreasePosition(std::string const& name);
    void DecreasePosition(std::string const& name);
    bool HasScript(std::string const& name) const;
    std::vector< boost::filesystem::path > GetScriptNames() const;
    bool GetIsDirty() const;
    void SetIsDirty(bool dirty);
    void ReloadLibrary();
};

// A presentation file. Its record fields are reached in place (the getters lend the field) and
// set by copy (a file handle field shares the given file); a setter given the field itself
// changes nothing.
struct PresentationFile
{
    PresentationFile();
    ~PresentationFile();

    // The format version keeps the low 16 bits of what the host gives.
    struct PresentationFileHeader
    {
        unsigned short formatVersion;
        unsigned int minBuildNumber;
        std::string title;
        std::string author;
        std::string creationDateString;
        std::string description;
    };
    struct NarrationProject
    {
        std::string name;
        std::string hash;
        std::string url;
    };
    struct SupplementaryFile
    {
        SupplementaryFile();
        ~SupplementaryFile();
        std::string name;
        int format;
        SB::FileHandle file;
    };
    struct Narration
    {
        Narration();
        ~Narration();
        std::string narrationName;
        int narrationDurationSeconds;
        SB::FileHandle narrationRecording;
        SB::FileHandle narrationThumbnail;
        // The thumbnail image (an empty raster when there is none).
        Raster GetRaster() const;
    };

    PresentationFile::PresentationFileHeader header;
    std::vector< std::string > tags;
    SB::FileHandle preview;
    std::vector< PresentationFile::NarrationProject > projects;
    std::vector< PresentationFile::SupplementaryFile > files;
    std::vector< PresentationFile::Narration > narrations;
};

// The presentation files (".vxp") of the presentation folder.
class PresentationLibrary
{
public:
    PresentationLibrary();
    ~PresentationLibrary();

    %extend {
        void CreatePresentationFile(std::string const& title, std::string const& author, std::string const& description,
                                    int minBuildNumber,
                                    std::vector< PresentationFile::NarrationProject > const& projects,
                                    std::vector< PresentationFile::SupplementaryFile > const& files,
                                    std::vector< PresentationFile::Narration > const& narrations)
        {
            $self->CreatePresentationFile(title, author, description, minBuildNumber, projects, files, narrations);
        }
    }
    PresentationFile GetPresentationFile(std::string const& name) const;
    std::vector< boost::filesystem::path > GetFiles() const;
    bool HasFile(std::string const& fileName) const;
    %extend {
        void ImportFile(boost::filesystem::path const& source) { $self->ImportFile(source); }
        void RemoveFile(boost::filesystem::path const& libraryPath) { $self->RemoveFile(libraryPath); }
        void ExportPresentation(boost::filesystem::path const& libraryPath, boost::filesystem::path const& destination)
        {
            $self->ExportPresentation(libraryPath, destination);
        }
        static int GetFileFormat(boost::filesystem::path p) { return PresentationLibrary::GetFileFormat(p); }
        Raster GetThumbnailImage(boost::filesystem::path& libraryPath) { return $self->GetThumbnailImage(libraryPath); }
        void SetThumbnailImage(boost::filesystem::path& libraryPath, Raster image)
        {
            $self->SetThumbnailImage(libraryPath, image);
        }
    }
    void ReloadLibrary();
};

// Plays presentations, one narration after the other. The three callbacks the host sets are kept
// (the host keeps each object alive while it is set; null: none).
class PresentationManager
{
public:
    PresentationManager(Core* core);
    ~PresentationManager();

    bool PlayPresentation(std::string const& name, int index = 0);
    %extend {
        bool PlayPresentation(boost::filesystem::path& path) { return $self->PlayPresentation(path); }
        PresentationFile ReadPresentationFile(boost::filesystem::path& path,
                                              SB::Location::Type location = SB::Location::Resources)
        {
            return $self->ReadPresentationFile(path, location);
        }
    }
    void StopPlaying();
    void RecordVideo();
    void Update(float dt);
    int GetState() const;
    PresentationFile GetCurrentPresentation() const;
    boost::filesystem::path GetCurrentPresentationFilePath() const;
    size_t GetCurrentNarrationsSize() const;
    int GetNarrationIndex() const;
    void SetNarrationIndex(int index);
    int GetCurrentPlayingPresentationDuration() const;
    int GetPresentationDuration(std::string const& name) const;
    float GetElapsedPresentationTime(std::string const& narrationName) const;
    %extend {
        float GetElapsedSeconds() { return static_cast<float>($self->GetElapsedSeconds()); }
        std::vector< std::string > CheckProjects(std::string const& name) { return $self->CheckProjects(name); }
        void SetPlayPresentationCallback(CSharpCallback* callback)
        {
            $self->SetPlayPresentationCallback(lumetra::flatapi::VoidCallback(callback));
        }
        void SetStopPresentationCallback(CSharpCallback* callback)
        {
            $self->SetStopPresentationCallback(lumetra::flatapi::VoidCallback(callback));
        }
        void SetUpdateHighlightedNarrationCallback(CSharpCallback* callback)
        {
            $self->SetUpdateHighlightedNarrationCallback(lumetra::flatapi::VoidCallback(callback));
        }
    }
    void SetElapsedSeconds(float seconds);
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

// One presentation the sharing service lists.
struct PresentationEntry
{
    int id;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;
    std::string dataURL;
    std::string thumbnailURL;
    bool published;
    float dataSizeMB;
};

// A client of the sharing service (the setting "dataServiceURL"; with none set nothing is sent
// and every call answers false, an empty record or an empty text).
class PresentationsDataSupplier
{
public:
    PresentationsDataSupplier();
    ~PresentationsDataSupplier();

    bool CreateEntry(std::string const& hyperlink, std::string const& title, std::string const& author,
                     std::string const& description, std::string const& contact, std::string const& thumbnailUrl);
    bool DeleteEntry(int id);
    bool SetPublished(int id, bool publish);
    bool DownloadPresentation(std::string const& url, boost::filesystem::path const& path);
    int GetDownloadPercentage() const;
    std::string GetThumbnail(std::string const& url);
    PresentationEntry GetPresentation(int id);
};

// One project the sharing service lists.
struct ViewProject
{
    int id;
    std::string projectName;
    std::string dataURL;
    std::string thumbnailURL;
    std::string thumbnailData;
    std::string citation;
    float dataSizeMB;
    bool published;
};

// A client of the sharing service (the setting "dataServiceURL"; with none set nothing is sent
// and every call answers false, an empty record or an empty text).
class ViewDataSupplier
{
public:
    ViewDataSupplier();
    ~ViewDataSupplier();

    bool CreateEntry(std::string const& hyperlink, std::string const& title, std::string const& author,
                     std::string const& description, std::string const& contact, std::string const& thumbnailUrl);
    bool DeleteEntry(int id);
    bool SetPublished(int id, bool publish);
    bool DownloadProject(std::string const& url, boost::filesystem::path const& path);
    int GetDownloadPercentage() const;
    std::string GetThumbnail(std::string const& url);
    ViewProject GetViewProject(int id);
};
