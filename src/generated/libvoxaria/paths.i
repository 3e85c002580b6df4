// File-system paths: boost::filesystem::path as the class `path` (CSharp_new_path from a text,
// CSharp_path_<member>), and the global `exists`. Paths follow Boost.Filesystem's POSIX rules:
// "/" is the only separator and there are no root names (src/generated/pathrules.h, shared with
// the Python module). append, normalize and remove_leaf change the path and return its own
// address; the decompositions return new paths that the host frees with CSharp_delete_path.
//
// Parameters of other classes take paths as `fs::path` (by value: "Attempt to dereference null
// fs::path"), `fs::path const &` or `boost::filesystem::path const &`, as each declares.

%{
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "generated/pathrules.h"

namespace fs = boost::filesystem;
%}

%rename(string_) boost::filesystem::path::string;

namespace boost
{
namespace filesystem
{
%nodefaultctor path;
class path
{
public:
    path(const std::string& text);
    ~path();

    path parent_path() const;
    path filename() const;
    path extension() const;
    path stem() const;
    path relative_path() const;
    path root_directory() const;
    path root_name() const;
    path root_path() const;
    bool empty() const;
    bool has_parent_path() const;
    bool has_extension() const;
    bool has_stem() const;
    bool has_relative_path() const;
    bool has_root_directory() const;
    bool has_root_name() const;
    bool is_absolute() const;

    %extend {
        path& append(const std::string& text) { return lumetra::bindings::Append(*$self, text); }
        path& normalize() { return lumetra::bindings::Normalize(*$self); }
        path& remove_leaf() { return $self->remove_filename(); }
        path branch_path() const { return $self->parent_path(); }
        path leaf() const { return $self->filename(); }
        path generic() const { return $self->generic_path(); }
        bool has_branch_path() const { return $self->has_parent_path(); }
        bool has_filename() const { return lumetra::bindings::HasFilename(*$self); }
        bool has_leaf() const { return lumetra::bindings::HasFilename(*$self); }
        bool has_root_path() const { return $self->has_root_directory() || $self->has_root_name(); }
        bool is_complete() const { return $self->is_absolute(); }
        bool is_relative() const { return !$self->is_absolute(); }
        bool filename_is_dot() const { return lumetra::bindings::FilenameIsDot(*$self); }
        bool filename_is_dot_dot() const { return lumetra::bindings::FilenameIsDotDot(*$self); }
        std::string string() const { return $self->string(); }
    }
};
} // namespace filesystem
} // namespace boost

namespace fs
{
typedef boost::filesystem::path path;
}

// Whether an entry exists at the path (boost::filesystem::exists, found by the argument's
// namespace). A status that cannot be read for another reason than a missing entry (a name too
// long, a loop of links, a folder that may not be searched) is the file-system library's error,
// reported to the host as an application exception (false).
bool exists(fs::path const& p);
