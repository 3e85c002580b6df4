// The words for failed writes: a full disk and a size limit are named by their errors, in a
// library's text as much as from errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "misc/writeerror.h"

TEST(WriteError, FullDisksAndLimitsAreNamed)
{
    const struct
    {
        int error;
        const char* words;
    } cases[] = {
        {ENOSPC, "the disk is full (ENOSPC)"},
        {EDQUOT, "the disk quota is used up (EDQUOT)"},
        {EFBIG, "the file size limit is reached (EFBIG)"},
        {EROFS, "the file system is read-only (EROFS)"},
        {0, "no error code"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(SB::DescribeWriteError(c.error), c.words);
        // LevelDB's words for a failed write: the file and strerror's text.
        const std::string text = std::string("IO error: /data/.p_meta/000012.log: ") + std::strerror(c.error);
        if (c.error)
        {
            EXPECT_EQ(SB::DescribeWriteFailure(text), std::string(c.words) + " (" + text + ")");
        }
    }
    EXPECT_EQ(SB::DescribeWriteError(EIO), std::string(std::strerror(EIO)) + " (errno " + std::to_string(EIO) + ")");
    EXPECT_EQ(SB::DescribeWriteFailure("Corruption: bad block"), "Corruption: bad block");
}
