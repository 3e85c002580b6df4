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
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
%}

class Core;

class AudioScene
{
public:
    AudioScene(Core* core);
    ~AudioScene();

    struct AudioBuffer
    {
    };
};

class AudioDeviceSelector
{
public:
    AudioDeviceSelector();
    ~AudioDeviceSelector();
};

class AvatarManager
{
public:
    AvatarManager(Core* core);
    ~AvatarManager();
};

class CaptureManager
{
public:
    CaptureManager(Core* core);
    ~CaptureManager();
};

%shared_ptr(CaptureReciever)
%nodefaultctor CaptureReciever;
class CaptureReciever
{
public:
    virtual ~CaptureReciever();
};

class KeyFrameManager
{
public:
    KeyFrameManager(Core* core);
    ~KeyFrameManager();
};

struct NarrationFile
{
    NarrationFile();
    ~NarrationFile();

    struct NarrationFileHeader
    {
    };
    struct Narration
    {
        Narration();
        ~Narration();
    };
};

class NarrationLibrary
{
public:
    NarrationLibrary();
    ~NarrationLibrary();
};

// An interface until the narration subsystem builds the player: the construction makes no
// player (null, logged).
%nodefaultctor NarrationPlayer;
class NarrationPlayer
{
public:
    %extend {
        NarrationPlayer(Core* core) { return lumetra::flatapi::NewNarrationPlayer(core); }
    }
    virtual ~NarrationPlayer();
};

class DroneCamera
{
public:
    DroneCamera(Core* core);
    ~DroneCamera();
};

class CardManager
{
public:
    CardManager(Core* core);
    CardManager();
    ~CardManager();
};

struct CardRecord
{
};
