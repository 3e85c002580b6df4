// Modal open and save file dialogs. The engine has no desktop toolkit of its own: the host
// installs a provider that shows the dialog and reports the chosen file. With no provider
// every dialog counts as cancelled.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Platform
{
// Dialog flags, as the window system numbers them.
enum FileDialogFlags : unsigned
{
    FILE_DIALOG_PATH_MUST_EXIST = 0x800,
    FILE_DIALOG_FILE_MUST_EXIST = 0x1000,
};

struct FileDialogFilter
{
    std::string name;    // display text, for example "Project file (*.json)"
    std::string pattern; // for example "*.json"
};

struct FileDialogRequest
{
    bool save = false;
    std::string title;
    std::vector<FileDialogFilter> filters;
    int selectedFilter = 0; // index into filters
    unsigned flags = 0;     // FileDialogFlags
};

// Shows the dialog; returns true and fills path when the user chose a file.
using FileDialogProvider = std::function<bool(const FileDialogRequest& request, std::string& path)>;

void SetFileDialogProvider(FileDialogProvider provider);
// Shows a dialog through the provider; false (cancelled) when there is none or it throws.
bool ShowFileDialog(const FileDialogRequest& request, std::string& path);
} // namespace Platform
