// The progress of writing a project's metadata archive (as closing a project does) on the
// standard output, for the command-line host: shown only once the work has taken a second, as a
// line redrawn on a terminal and as a line per tenth otherwise. Included only by the host's
// sources; the reports come on the thread that closes the project.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

#include <unistd.h>

#include "projectfileio/metastore.h"

namespace CliArchive
{
// Watches the archive work of the calling thread while it lives.
class ArchiveProgress
{
public:
    ArchiveProgress() : m_scope([this](double done) { Show(done); }) {}
    ~ArchiveProgress()
    {
        if (m_shown && m_terminal)
            std::printf("\n");
        std::fflush(stdout);
    }
    ArchiveProgress(const ArchiveProgress&) = delete;
    ArchiveProgress& operator=(const ArchiveProgress&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuiet = std::chrono::seconds(1);

    void Show(double done)
    {
        const Clock::time_point now = Clock::now();
        if (!m_start)
            m_start = now;
        // Work that ends within a second shows nothing.
        if (now - *m_start < kQuiet)
            return;
        const double percent = done * 100.0;
        if (m_terminal)
        {
            std::printf("\rwriting the metadata archive: %5.1f%%", percent);
            std::fflush(stdout);
            m_shown = true;
        }
        else if (int(percent / 10.0) > m_lastTenth)
        {
            m_lastTenth = int(percent / 10.0);
            std::printf("writing the metadata archive: %5.1f%%\n", percent);
            std::fflush(stdout);
            m_shown = true;
        }
    }

    ProjectIO::StoreProgressScope m_scope;
    const bool m_terminal = isatty(STDOUT_FILENO);
    std::optional<Clock::time_point> m_start;
    int m_lastTenth = -1;
    bool m_shown = false;
};
} // namespace CliArchive
