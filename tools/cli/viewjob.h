// Looking at a project through the application object: a picture of its volume written as a PNG
// (the last step of "lumetra-cli run"), and the interactive window of "lumetra-cli view".
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace CliView
{
class OpenedProject;
}
// Opens the project (a ".vxg" file or the folder holding one) in the application of opened
// (started first when it has not been: "lumetra-cli run" starts it while the conversion runs),
// streams its volume and writes what the desktop camera sees, width x height pixels, as an RGB
// PNG (written beside its name and renamed over it). Needs a display; see EnsureDisplay.
// Returns 0 on success, else 1 after a message on the standard error stream.
int WriteProjectPicture(CliView::OpenedProject& opened, const std::filesystem::path& project,
                        const std::filesystem::path& png, int width, int height);

// Whether the folder that is to receive an output file (given: the path as the user gave it,
// absolute: made absolute) exists; false after a message naming the folder on the standard
// error stream. The tool never makes an output's folder: a mistyped one is told, not made.
bool OutputFolderExists(const std::filesystem::path& absolute, const std::filesystem::path& given);

// The usage of "lumetra-cli view" with every option.
void PrintViewUsage(std::FILE* out);

// args: PROJECT [--verbose]. Opens the project in the application's window and runs frames until the window
// closes (Escape or the window's close button): the mouse and the keys move the camera.
int RunViewJob(const std::vector<std::string>& args);

// Without a display (no DISPLAY and no WAYLAND_DISPLAY) the program runs itself again under a
// private virtual X server (xvfb-run), with the same arguments; returns that run's exit code
// through *exitCode and true. False when a display is at hand (nothing was run) or when no
// virtual server can be started (a message says so, *exitCode is 1).
// childTellsSignals: the command says itself that a signal ended it (exiting with 128 + N), so
// that a run ended so is not told twice.
bool RunUnderVirtualDisplay(int argc, char** argv, int* exitCode, bool childTellsSignals = false);
