// The main job of the command-line host: converts an image file or folder (or, without one, a
// generated sample volume) into a ".vxg" project with a progress bar, then opens the project and
// prints its summary.
#pragma once

#include <string>
#include <vector>

// args: [INPUT] [--output FOLDER] [--name NAME] [--overwrite] [--verbose] [--picture PNG | --no-picture].
// A project of that name that exists already is replaced only with --overwrite.
// Warnings and errors are shown as they happen; information lines only with --verbose. After
// the summary the project is opened in the application and a picture of its volume is written
// (by default "NAME.png" in the project's folder) and its path printed. Every log line goes to the project's
// "log.txt". A run in which any read of the input failed, or whose conversion stopped (with the
// reason printed), exits with 1 and keeps its project only as NAME.incomplete. Returns the
// process exit code; no exception leaves it.
int RunConversionJob(const std::vector<std::string>& args);
