// Writing a whole buffer to a file descriptor. write() may take fewer bytes than asked (a full
// pipe, a signal); every caller that must get all of them out repeats it the same way.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace SB
{
// write() until every byte is out; false on an error other than an interruption, or on a
// write that takes nothing. Only async-signal-safe calls, no allocation.
inline bool WriteAllToFd(int fd, const void* data, size_t size) noexcept
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}
} // namespace SB
