// The words for a write that failed: why, in terms a user can act on, with the error's name
// where it is one of those a full disk or a size limit gives ("the disk is full (ENOSPC)"), so
// that a full disk is never told as a mere "cannot be written".
#pragma once

#include <string>

namespace SB
{
// An errno value in words: "the disk is full (ENOSPC)", "the disk quota is used up (EDQUOT)",
// "the file size limit is reached (EFBIG)", "the file system is read-only (EROFS)"; otherwise
// strerror's text with the number ("Input/output error (errno 5)"); "no error code" for 0.
std::string DescribeWriteError(int error);
// A library's error text that ends in strerror's words (LevelDB's "IO error: FILE: No space left
// on device"): the words above for the errors named there, followed by the text in brackets;
// the text alone otherwise.
std::string DescribeWriteFailure(const std::string& text);
} // namespace SB
