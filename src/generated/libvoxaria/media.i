// Sound, capture, key frames, narrations, cards and the drone camera: the managers the host makes
// over the application's Core (they keep the Core* and do not own it; the Core must outlive
// them), the capture receiver (held through a shared pointer: the host's handle is the address
// of a heap std::shared_ptr<CaptureReciever>), and their records.

%{
#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "cards/cardmanager.h"
#include "cards/cardrecord.h"
#include "datalibraries/narrationfile.h"
#include "datalibraries/narrationlibrary.h"
#include "dronecamera/dronecamera.h"
#include <json/value.h>

#include "generated/flatapimembers.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
%}

class Core;
class vxApplication;
class VoxelProject;
class CSharpCallback;

// The receiver's handles are shared pointers (declared before the rows that pass them).
%shared_ptr(CaptureReciever)
// The object handle of the receiver's members is the address of its shared pointer: null, or a
// pointer that holds no receiver, is reported like every null object handle (runtime.i).
%typemap(in, canthrow=1) CaptureReciever *self (std::shared_ptr< CaptureReciever > *smartarg = 0) %{
  smartarg = (std::shared_ptr< CaptureReciever > *)$input;
  $1 = ($1_ltype)(smartarg ? smartarg->get() : 0);
  if (!$1 && !lumetra::flatapi::IsRelease("$symname")) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null CaptureReciever", 0);
    return $null;
  } %}


class AudioDeviceSelector;
namespace SB
{
class Camera;
class SceneNode;
struct ScreenBufferSizes;
}

class AudioScene
{
public:
    AudioScene(Core* core);
    ~AudioScene();

    // One block of captured sound: 1354 mono 16-bit samples (the getter gives their address
    // inside the record, the setter copies 1354 samples from the address given) and its time.
    struct AudioBuffer
    {
        int16_t buffer[1354];
        double timestamp;
    };

    int GetCaptureAmplitude() const;
    %extend {
        // The scene's device selector (borrowed: the scene keeps it).
        AudioDeviceSelector* GetDeviceSelector() { return $self->GetDeviceSelector().get(); }
    }
    int GetUserAmplitude(int user) const;
    float GetUserGain(int user) const;
    void SetUserGain(int user, float gain);
    void QueueTone();
    void SetListenerOrientation(glm::vec3 const& forward, glm::vec3 const& up);
    void SetListenerPosition(glm::vec3 const& position);
    void SetUseSpatialAudio(bool spatial);
    void Update(float dt);
};

// The audio devices; the capture device and playback context are opaque handles for the host.
class AudioDeviceSelector
{
public:
    AudioDeviceSelector();
    ~AudioDeviceSelector();

    std::vector<std::string> GetAvailableInputDeviceNames() const;
    std::vector<std::string> GetAvailableOutputDeviceNames() const;
    ALCdevice* GetCurrentInputDevice() const;
    ALCcontext* GetCurrentOutputContext() const;
    std::string GetCurrentInputDeviceName() const;
    std::string GetCurrentOutputDeviceName() const;
    std::string GetDefaultInputDeviceName() const;
    std::string GetDefaultOutputDeviceName() const;
    bool GetIsContextDirty() const;
    void SetIsContextDirty(bool dirty);
    bool SetInputDevice(std::string name);
    bool SetOutputDevice(std::string name);
};

class AvatarManager
{
public:
    AvatarManager(Core* core);
    ~AvatarManager();

    void AddModel(int userIndex, std::string fileName = "");
    bool DownloadAvatar(std::string url, unsigned char version = 0, int userIndex = -1, bool forRemoteUser = false);
    void Draw(SB::Camera* camera, int userIndex, glm::mat4 headMatrix, float mouthOpen, Avatar::Emotion emotion);
    bool HasUserAvatar(int userIndex) const;
    void Update(float dt);
};

class CaptureManager
{
public:
    CaptureManager(Core* core);
    ~CaptureManager();

    void DoOffScreenRender(vxApplication* app);
    void OnScreenRenderDone(vxApplication* app);
    // One more owner of the current receiver (a new shared pointer the host deletes); the null
    // handle when there is none.
    std::shared_ptr<CaptureReciever> GetCaptureReceiver();
    bool GetIsThumbnailCapture();
    void SetIsThumbnailCapture(bool thumbnail);
    Raster GetLastRaster();
    void PushAudioBuffer(char const* data, int byteCount);
    // The null handle removes the receiver.
    void SetReciever(std::shared_ptr<CaptureReciever> receiver);
    void Update(float dt);
};

%nodefaultctor CaptureReciever;
class CaptureReciever
{
public:
    virtual ~CaptureReciever();

    virtual void Update(float dt);
    virtual void PushFrame(Raster frame);
    virtual void PushAudioBuffer(char const* data, int byteCount);
    virtual bool IsFrameNeeded();
    virtual bool IsDone();
    virtual bool IsOffscreen();
    virtual glm::ivec2 GetSize();
    virtual bool IsAlphaNeeded();
    virtual float GetNextFrameTime();
    virtual void SetEndTime(int endTime);
};

// A key-frame track handed to the host: one more owner of the track, until the host deletes the
// handle (CSharp_delete_ITrackPtr).
%nodefaultctor std::shared_ptr<ITrack>;
%template(ITrackPtr) std::shared_ptr<ITrack>;

class KeyFrameManager
{
public:
    KeyFrameManager(Core* core);
    ~KeyFrameManager();

    void DeleteAllKeyFrames();
    void DeleteCurrentKeyFrame(int track);
    std::pair<bool, bool> GetAreMenusDirty();
    void SetAreMenusDirty(bool first, bool second);
    int GetEndTime();
    int GetLastTime();
    int GetTime();
    int GetTotalTime();
    bool GetIsCapturing();
    void SetIsCapturing(bool capturing);
    %extend {
        // The track's first and last key-frame times.
        std::pair<int, int> GetKeyFrameTime(int track)
        {
            const glm::ivec2 times = $self->GetKeyFrameTime(track);
            return {times.x, times.y};
        }
    }
    %extend {
        // One more owner of the track (CSharp_delete_ITrackPtr); a track the manager does not
        // have is reported and gives the null handle.
        std::shared_ptr<ITrack>* GetKeyFrameTrack(int track)
        {
            std::shared_ptr<ITrack> found = $self->GetKeyFrameTrack(track);
            if (!found)
            {
                lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                 "the track index is outside the manager's tracks", "track");
                return nullptr;
            }
            return new std::shared_ptr<ITrack>(std::move(found));
        }
    }
    bool GetPlayIntroSequence();
    void SetPlayIntroSequence(bool play);
    bool GetPlayKeyFrameSequence();
    void SetPlayKeyFrameSequence(bool play);
    glm::vec3 GetRotationDirection();
    bool GetShouldStartCapture();
    void SetShouldStartCapture(bool start);
    bool GetShowIndicators();
    void SetShowIndicators(bool show);
    bool GetUsePrevCamera();
    void SetUsePrevCamera(bool use);
    void InjectDB(ProjectIO::DBAccessor db);
    void JumpTimeToKeyFrame(int track, bool forward);
    void ResetCameraTransformation();
    void ResetUserKeyFrames();
    void SaveStrideAndFoveation(VoxelProject* project);
    void SetShowRotationHandle(bool show);
    void SetTime(int time, bool applyTracks);
    void SetTimeAndMoveKeyFrame(int track, int newTime);
    void Update(float deltaSeconds);
};

struct NarrationFile
{
    NarrationFile();
    ~NarrationFile();

    struct NarrationFileHeader
    {
        unsigned short formatVersion;
        int minBuildNumber;
    };
    struct Narration
    {
        Narration();
        ~Narration();
        int narrationDurationSeconds;
        SB::FileHandle recording;
    };

    NarrationFile::NarrationFileHeader header;
    std::vector<std::string> projectNames;
    std::vector<std::string> supplementaryFilePaths;
    NarrationFile::Narration narration;
    SB::FileHandle preview;
};

// The narrations of the program-data folder. The callback objects are kept (null: none).
class NarrationLibrary
{
public:
    NarrationLibrary();
    ~NarrationLibrary();

    void CreateFolder(boost::filesystem::path const& folder);
    void CreateNarrationFile(int minBuildNumber, std::string& name, SB::FileHandle recording, int narrationDurationSeconds,
                             std::vector<std::string> projectNames, std::vector<std::string> supplementaryFilePaths,
                             SB::FileHandle preview);
    void ExportNarration(boost::filesystem::path const& libraryPath, boost::filesystem::path const& destination);
    std::vector<std::string> GetFileNames() const;
    std::vector<boost::filesystem::path> GetFiles() const;
    std::vector<boost::filesystem::path> GetFolders() const;
    int GetIndexByPath(boost::filesystem::path const& p) const;
    boost::filesystem::path GetPathFromFilename(std::string fileName) const;
    Raster GetThumbnailImage(boost::filesystem::path& p) const;
    void SetThumbnailImage(boost::filesystem::path& p, Raster image);
    bool HasCollision(std::string name) const;
    bool HasFile(std::string fileName) const;
    void ImportFile(boost::filesystem::path const& source);
    void MoveFilePath(boost::filesystem::path const& from, boost::filesystem::path const& to, int index);
    void NarrationDeletedFromVR();
    void ReloadLibrary();
    bool RemoveFile(boost::filesystem::path const& p);
    void RenameFile(boost::filesystem::path const& from, boost::filesystem::path const& to);
    %extend {
        void SetNarrationSavedCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetNarrationSavedCallback([callback] { callback->PerformVoidCallback(); });
            else
                $self->SetNarrationSavedCallback({});
        }
        void SetNarrationStrSavedCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetNarrationStrSavedCallback(
                    [callback](const std::string& path) { callback->PerformVoidCallbackStringArg(path); });
            else
                $self->SetNarrationStrSavedCallback({});
        }
        void SetNarrationVRDeleteCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetNarrationVRDeleteCallback([callback] { callback->PerformVoidCallback(); });
            else
                $self->SetNarrationVRDeleteCallback({});
        }
    }
    void UpdateIndex(int newIndex, int oldIndex, boost::filesystem::path const& p);
    void UpdateNarrationFile(NarrationFile file, std::string const& name);
};

// The drone camera: its switch and pose, what it films the user with, its capture size and
// receiver, and its camera model.
class DroneCamera
{
public:
    DroneCamera(Core* core);
    ~DroneCamera();

    void Update();
    bool GetIsDroneEnabled();
    void SetDroneEnabled(bool on);
    void SetShouldEnableDrone();
    glm::vec3 GetDronePosition();
    void SetDronePosition(glm::vec3 const& position);
    int GetFocusMode();
    void SetFocusMode(int mode);
    glm::vec3 GetFocusPoint();
    void SetFocusPoint(glm::vec3 point);
    float GetAvatarMouthOpen();
    bool GetShouldDrawAvatarMesh();
    std::pair<bool, bool> GetAreMenusDirty();
    void SetAreMenusDirty(std::pair<bool, bool> dirty);
    void SetCaptureSize(SB::ScreenBufferSizes sizes);
    // The root node of the drone's camera model (borrowed; null before the model is loaded).
    SB::SceneNode* GetNode();
    %extend {
        // One more owner of the drone's receiver; the null handle when there is none.
        std::shared_ptr<CaptureReciever> GetCaptureReceiver() { return $self->GetCaptureReceiver(); }
    }
};

// A JSON value the host receives (a card's JSON form) is its own, released with
// CSharp_delete_Value.
namespace Json
{
%nodefaultctor Value;
class Value
{
public:
    ~Value();
};
}

struct CardRecord
{
    void FromJson(Json::Value value);
    void ScenePoseFromJson(Json::Value value);
    bool PoseFromJson(Json::Value value);
    Json::Value ToJson();
    glm::vec3 m_user_position;
    glm::vec3 m_scene_position;
    glm::vec3 m_scene_scale;
    glm::vec3 m_position_2;
    glm::vec3 m_scale_2;
    std::string m_title;
    std::string m_description;
    std::string m_projectName;
    std::string m_projectName_2;
    std::string m_shaderSettings;
    std::string m_shaderSettings_2;
    std::string m_imageFilename;
    std::string m_imageDataFull;
    std::string m_imageDataThumbnail;
    int m_currentFrame;
    bool m_hasPose;
    bool m_has_2;
};
LUMETRA_VALUE_FIELD(CardRecord, glm::quat, m_user_rotation)
LUMETRA_VALUE_FIELD(CardRecord, glm::quat, m_scene_rotation)
LUMETRA_VALUE_FIELD(CardRecord, glm::quat, m_rotation_2)

// The flag and the remembered card of GetIsRestoringSharedCard are the host's: it reads the flag
// (a bool at the handle's address) and releases them with CSharp_delete_BoolCardRecordPair.
%inline %{
namespace lumetra::flatapi
{
inline void delete_BoolCardRecordPair(std::pair<bool, CardRecord>* pair)
{
    delete pair;
}
} // namespace lumetra::flatapi
%}

class CardManager
{
public:
    CardManager(Core* core);
    CardManager();
    ~CardManager();

    CardRecord CreateCard();
    void CreateTest();
    bool DeleteCard(std::string projectName, std::string cardId);
    CardRecord GetCard(std::string projectName, std::string cardId);
    std::pair<bool, CardRecord> GetIsRestoringSharedCard();
    void SetIsRestoringSharedCard(bool value);
    std::map<std::string, CardRecord> GetProjectCards(std::string projectName);
    static CardRecord GetSupplementalCard(boost::filesystem::path const& path);
    void RestoreState(CardRecord card, bool restoringSharedCard = false, bool adoptSessionNames = false);
    void RestoreState(CardRecord card, std::string attachedProjectName);
    void SaveCard(CardRecord card, Raster picture);
    bool SaveCardToDB(std::string projectName, std::string cardId, CardRecord const& card);
    static bool SaveCardToFile(CardRecord const& card, boost::filesystem::path const& path);
    %extend {
        // The manager keeps the host's object (null: no callback) and calls its void callback when
        // a card was saved, its string callback with the kind of data when the project's
        // information changed.
        void SetCardSavedCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetCardSavedCallback([callback] { callback->PerformVoidCallback(); });
            else
                $self->SetCardSavedCallback({});
        }
        void SetRefreshProjectInfoCallback(CSharpCallback* callback)
        {
            if (callback)
                $self->SetRefreshProjectInfoCallback(
                    [callback](const std::string& dataType) { callback->PerformVoidCallbackStringArg(dataType); });
            else
                $self->SetRefreshProjectInfoCallback({});
        }
    }
};
