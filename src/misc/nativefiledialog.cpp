#include "misc/nativefiledialog.h"

#include "logging.h"
#include "platform/filedialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// The filter and the result travel through fixed buffers of this many bytes (one reserved
// for the terminating zero).
constexpr size_t kBufferSize = 2048;

// The filter text becomes a list of zero-terminated parts ended by an empty one; every "|"
// ends a part. Parts pair up as (display text, pattern); a display text without a pattern
// is dropped.
std::vector<Platform::FileDialogFilter> ParseFilter(const std::string& filter)
{
    std::vector<char> buffer(kBufferSize, '\0');
    if (filter.size() >= kBufferSize)
    {
        Print(PRINT_WARNING, "File dialog filter of %zu bytes cut to %zu bytes", filter.size(), kBufferSize - 1);
        PrintFunc("File:%s\nline:%d\n", "misc/nativefiledialog", __LINE__);
    }
    std::memcpy(buffer.data(), filter.data(), std::min(filter.size(), kBufferSize - 1));
    for (char& c : buffer)
    {
        if (c == '|')
            c = '\0';
    }

    std::vector<std::string> parts;
    for (size_t i = 0; i < kBufferSize && buffer[i] != '\0';)
    {
        std::string part(buffer.data() + i);
        i += part.size() + 1;
        parts.push_back(std::move(part));
    }
    std::vector<Platform::FileDialogFilter> filters;
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        filters.push_back({parts[i], parts[i + 1]});
    return filters;
}
} // namespace

void NativeFileDialog::Show(const std::string& filter, bool save)
{
    Platform::FileDialogRequest request;
    request.save = save;
    request.title = save ? "Save dialog" : "Open dialog";
    request.filters = ParseFilter(filter);
    request.selectedFilter = 0;
    request.flags = Platform::FILE_DIALOG_PATH_MUST_EXIST | Platform::FILE_DIALOG_FILE_MUST_EXIST;

    std::string chosen;
    m_ok = Platform::ShowFileDialog(request, chosen);
    if (m_ok && (chosen.empty() || chosen.size() >= kBufferSize || chosen.find('\0') != std::string::npos))
    {
        // The answer would not fit the result buffer as one path: treat it as a failed dialog.
        Print(PRINT_ERROR, "File dialog returned an unusable path of %zu bytes", chosen.size());
        PrintFunc("File:%s\nline:%d\n", "misc/nativefiledialog", __LINE__);
        m_ok = false;
    }
    m_path = m_ok ? chosen : std::string();
}

bool ShowOpenProjectDialog(std::string& path)
{
    NativeFileDialog dialog;
    dialog.Show("Project file (*.json)|*.json|", false);
    if (!dialog.IsOk())
        return false;
    path = dialog.GetPath();
    std::printf("Opening file: %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}
