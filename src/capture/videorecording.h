// Starting the video recording of a narration or a presentation: the MP4 writer
// (KeyFrameCaptureReceiver) is installed in the capture manager with no fixed end, the key-frame
// manager starts capturing at its next update and the room shows its progress bar. The capture
// runs until the receiver is given the end time 0 (the narration player and the presentation
// manager do that when what they play is over).
//
// The file goes to the user's Videos folder: "<name>.mp4", or "<name>2.mp4", "<name>3.mp4", ...
// when that exists. The picture is "videoCaptureResolution" pixels high and 16:9 wide (integer
// arithmetic), or square in the two stereo modes of "videoCaptureMode".
//
// Threads: the frame-loop thread.
#pragma once

#include <string>

#include <glm/vec2.hpp>

class Core;

namespace VideoRecording
{
// The picture size the settings ask for.
glm::ivec2 CaptureSize();
// The video's path without ".mp4": base, or base + N for the first N from 2 on whose file does
// not exist yet.
std::string FreeVideoBase(const std::string& base);
// Starts the recording of name (made into one file-name component; an empty result is refused)
// with the progress caption. False (logged, nothing started) when there is nothing to record to.
bool Start(Core* core, const std::string& name, const std::string& caption);
} // namespace VideoRecording
