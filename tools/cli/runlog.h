// The log of a command of the tool ("run", "view"). The terminal is kept for the tool's own
// lines: of the engine's log it shows only error lines (without the source location that follows
// them), and everything with --verbose. Every line, and the texts of assertion reports and
// message boxes, is kept (up to a bound) for the project's "log.txt".
#pragma once

#include <filesystem>

namespace RunLog
{
// Becomes the engine's log callback and the echo of its message boxes.
void Install(bool verbose);
// Appends the lines kept so far to the file (a project's log, begun by the project).
void AppendTo(const std::filesystem::path& file);
// While held, error lines go to the log alone and are kept back from the terminal (a step whose
// failure the tool tells in one line of its own, with the reason). Showing them lets them out;
// a step that failed drops them, its own line having said why. --verbose shows them at once.
void HoldErrors();
void ShowHeldErrors();
void DropHeldErrors();
} // namespace RunLog
