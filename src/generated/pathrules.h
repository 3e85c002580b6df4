// The path queries the host bindings (the Python module and the flat C API) offer beyond
// boost::filesystem::path's own members, with Boost.Filesystem's POSIX rules: "/" is the only
// separator and there are no root names.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace lumetra::bindings
{
// p /= text: a separator joins them unless the path is empty or already ends in one, no
// separator is doubled when text begins with one, and an empty text changes nothing.
inline boost::filesystem::path& Append(boost::filesystem::path& p, const std::string& text)
{
    return p /= text;
}

// The path replaced by its lexically normal form.
inline boost::filesystem::path& Normalize(boost::filesystem::path& p)
{
    p = p.lexically_normal();
    return p;
}

// The text ends in "..", which is either the whole text or follows a separator.
inline bool FilenameIsDotDot(const boost::filesystem::path& p)
{
    const std::string& text = p.native();
    const size_t n = text.size();
    return n >= 2 && text[n - 1] == '.' && text[n - 2] == '.' && (n == 2 || text[n - 3] == '/');
}

inline bool FilenameIsDot(const boost::filesystem::path& p)
{
    return p.filename() == ".";
}

// Any non-empty path has a file name here, also one that ends in a separator.
inline bool HasFilename(const boost::filesystem::path& p)
{
    return !p.empty();
}
} // namespace lumetra::bindings
