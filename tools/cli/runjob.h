// The main job of the command-line host: converts an image file or folder (or, without one, a
// generated sample volume) into a ".vxg" project with a progress bar, then opens the project and
// prints its summary.
#pragma once

#include <string>
#include <vector>

// args: [INPUT] [--output FOLDER] [--name NAME]. Returns the process exit code.
int RunConversionJob(const std::vector<std::string>& args);
