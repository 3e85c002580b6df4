// "lumetra-cli video": records a project's key-frame sequence (a still view of the project
// without one) into an MP4 file through the application's capture path, with the video writer
// the key-frame tool uses.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The arguments of "lumetra-cli video".
struct VideoOptions
{
    std::filesystem::path project; // the ".vxg" file or the folder holding one
    std::filesystem::path output;  // the MP4 file written
    double seconds = 0.0;          // 0: the key-frame sequence's length (a still view: 5 s)
    int width = 0, height = 0;     // 0: from the capture settings
    bool verbose = false;          // the engine's warnings and information lines on the terminal
};

// The usage of "lumetra-cli video" with every option.
void PrintVideoUsage(std::FILE* out);
// Reads the arguments of "lumetra-cli video"; false, after the reason and the usage on the
// standard error stream, for an unknown option, an option without its value, a second project, a
// missing project or output, an output not named ".mp4", a length that is no number of seconds
// from 0.001 to 86400, or a size that is no WIDTHxHEIGHT of even numbers from 2 to 16384.
bool ParseVideoArguments(const std::vector<std::string>& args, VideoOptions& options);
// Checks, before any window is opened, that the project exists and that the output's folder
// exists and takes the file; false after a message on the standard error stream.
bool CheckVideoPaths(const VideoOptions& options);

// args: PROJECT --output FILE.mp4 [--seconds N] [--size WxH] [--verbose]. Opens the project as
// "run" draws its picture (framed, streamed, the automatic window), then records its key-frame
// sequence, one video frame per step of the capture frame rate ("captureFrameRate"), each frame
// drawn once every block it shows has arrived. The file is written beside its name and renamed
// over it when complete: a failed recording leaves no file. Needs a display (see
// RunUnderVirtualDisplay). Returns 0 on success, 1 when the recording failed, 2 for wrong
// arguments; no exception leaves it.
int RunVideoJob(const std::vector<std::string>& args);
