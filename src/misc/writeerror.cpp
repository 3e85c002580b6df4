#include "misc/writeerror.h"

#include <cerrno>
#include <cstring>

namespace SB
{
namespace
{
struct Named
{
    int error;
    const char* words;
};

// The errors of a write that the user can do something about, in the order they are looked for.
constexpr Named kNamed[] = {
    {ENOSPC, "the disk is full (ENOSPC)"},
    {EDQUOT, "the disk quota is used up (EDQUOT)"},
    {EFBIG, "the file size limit is reached (EFBIG)"},
    {EROFS, "the file system is read-only (EROFS)"},
};
} // namespace

std::string DescribeWriteError(int error)
{
    if (error == 0)
        return "no error code";
    for (const Named& named : kNamed)
        if (named.error == error)
            return named.words;
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

std::string DescribeWriteFailure(const std::string& text)
{
    for (const Named& named : kNamed)
        if (text.find(std::strerror(named.error)) != std::string::npos)
            return std::string(named.words) + " (" + text + ")";
    return text;
}
} // namespace SB
