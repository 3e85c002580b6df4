// The log of a command of the tool ("run", "view"). The terminal is kept for the tool's own
// lines: of the engine's log it shows only error lines (without the source location that follows
// them), the warning lines too where the command asks for them (the first kMaxShownWarnings
// distinct ones), each distinct line once (libraries repeat theirs, for every page of a file),
// and everything with --verbose; where it leaves lines out, one line says that they are in the
// log. Every line, and the texts of assertion reports and message boxes, is kept (up to a bound)
// for the project's "log.txt". A line goes out only once it is whole, and at most
// ErrorCapture::kMaxTextBytes of it, its start and its end (ErrorCapture::Bounded).
#pragma once

#include <cstddef>
#include <filesystem>

namespace RunLog
{
// The most warning lines shown on the terminal; a line after them says that the others are in
// the log only.
inline constexpr size_t kMaxShownWarnings = 16;

// Becomes the engine's log callback and the echo of its message boxes. warnings: the terminal
// shows the engine's warning lines as well as its error lines.
void Install(bool verbose, bool warnings = false);
// Appends the lines kept so far to the file (a project's log, begun by the project).
void AppendTo(const std::filesystem::path& file);
// While held, error and warning lines go to the log alone and are kept back from the terminal
// (a step whose failure the tool tells in one line of its own, with the reason; a progress bar
// that a line would break): the distinct ones, up to a bound for each kind (the errors' own,
// which warnings never take), and where lines are left out, the line that says so. Showing them
// lets them out in the order they came; a step that failed drops the error lines, its own line
// having said why, and lets the warnings out. Showing the warnings alone lets those held so far
// out and keeps holding. --verbose shows every line at once.
void HoldErrors();
void ShowHeldErrors();
void DropHeldErrors();
void ShowHeldWarnings();
} // namespace RunLog
