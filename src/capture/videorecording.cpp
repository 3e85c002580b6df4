/*
 * Starts a video recording of the key frames. Start turns a display name into an unused file name,
 * installs a KeyFrameCaptureReceiver of the configured size in the capture manager, and then asks
 * the key frame manager to begin capturing.
 */
#include "capture/videorecording.h"

#include <climits>
#include <cstdint>
#include <memory>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/libraryfiles.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "presentations/roommanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace VideoRecording
{
// The setting gives the height: 1080 makes 1920 x 1080, or 1080 x 1080 in the two stereo modes.
glm::ivec2 CaptureSize()
{
    const int resolution = ConfigManager::GetIntVariable("videoCaptureResolution");
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    if (mode == "Stereo for PC" || mode == "Stereo for Phone")
        return glm::ivec2(resolution, resolution);
    // Widened: a resolution near INT_MAX / 16 must not overflow before the division.
    return glm::ivec2(int(int64_t(resolution) * 16 / 9), resolution);
}

// Numbering starts at 2: if clip.mp4 and clip2.mp4 exist, the result is clip3. The extension is
// left off because the receiver appends it.
std::string FreeVideoBase(const std::string& base)
{
    std::string candidate = base;
    for (int n = 2; SB::FileSystem::IsFile(candidate + ".mp4", SB::Location::WorkingDir) && n < INT_MAX; ++n)
        candidate = base + std::to_string(n);
    return candidate;
}

bool Start(Core* core, const std::string& name, const std::string& caption)
{
    KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
    // Done before the checks below, so playback is switched off even when Start then returns
    // false.
    if (keyFrames)
        keyFrames->SetPlayKeyFrameSequence(false);
    const std::string component = LibraryFiles::ToFileNameComponent(name);
    if (component.empty())
    {
        Print(PRINT_ERROR, "No video is recorded: \"%s\" does not make a file name", name.c_str());
        return false;
    }
    if (!keyFrames || !capture)
    {
        Print(PRINT_ERROR, "No video is recorded: there is no capture in this application");
        return false;
    }
    const std::string base = SB::FileSystem::GetAbsolutePath(component, SB::Location::UserVideos).string();
    const glm::ivec2 size = CaptureSize();
    // INT_MAX is the receiver's value for no fixed end, so it records until SetEndTime is called.
    capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(FreeVideoBase(base), size, INT_MAX, core));
    keyFrames->SetShouldStartCapture(true);
    // The room is optional; without one the recording starts with no progress bar.
    if (RoomManager* room = core->GetRoom())
        room->OpenProgressBar(caption);
    return true;
}
} // namespace VideoRecording
