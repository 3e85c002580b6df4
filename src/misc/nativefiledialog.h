// Modal open and save dialogs for picking a file on the desktop. Filters are one text with
// "|" between the parts: display text, pattern, display text, pattern, ..., ending with "|".
#pragma once

#include <string>

class NativeFileDialog
{
public:
    NativeFileDialog() = default;

    // Shows the save dialog when save is true, else the open dialog, and blocks until it
    // closes; then stores the ok flag and the chosen path (empty after a cancel). Both
    // dialogs require the chosen file to exist.
    void Show(const std::string& filter, bool save);
    bool IsOk() const { return m_ok; }
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
    bool m_ok = false;
};

// Shows the open dialog for project description files; when the user chooses one, replaces
// path with it, writes "Opening file: <path>" to the standard output and returns true.
// Otherwise leaves path as it was and returns false.
bool ShowOpenProjectDialog(std::string& path);
