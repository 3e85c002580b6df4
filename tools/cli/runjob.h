// The main job of the command-line host: converts an image file or folder (or, without one, a
// generated sample volume) into a ".vxg" project with a progress bar, then opens the project and
// prints its summary.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The arguments of "lumetra-cli run".
struct RunOptions
{
    std::filesystem::path input;       // empty: the generated sample volume
    std::filesystem::path output;      // the folder that receives the project's folder
    std::string name;                  // empty: from the input
    bool overwrite = false;            // an existing project of that name is replaced
    bool verbose = false;              // the engine's warnings and information lines on the terminal
    bool picture = true;               // a picture of the volume is written
    std::filesystem::path picturePath; // empty: NAME.png in the project's folder
};

// The usage of "lumetra-cli run" with every option.
void PrintRunUsage(std::FILE* out);
// Reads the arguments of "lumetra-cli run" (output defaults to the working folder); false, after
// the reason and the usage on the standard error stream, for an unknown option, an option without
// its value or a second input.
bool ParseRunArguments(const std::vector<std::string>& args, RunOptions& options);

// args: [INPUT] [--output FOLDER] [--name NAME] [--overwrite] [--verbose]
// [--picture PNG | --no-picture]. A project of that name that exists already is replaced only
// with --overwrite. The tool's own lines and the engine's errors are shown as they happen; the
// engine's warnings and information lines only with --verbose. After the summary the project is
// opened in the application and a picture of its volume is written (by default "NAME.png" in the
// project's folder) and its path printed. Every log line goes to the project's "log.txt". A run
// in which any read of the input failed, or whose conversion stopped (with the reason printed),
// exits with 1 and keeps its project only as NAME.incomplete; wrong arguments give the usage and
// 2. Returns the process exit code; no exception leaves it.
int RunConversionJob(const std::vector<std::string>& args);
