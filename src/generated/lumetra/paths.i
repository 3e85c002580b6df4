// File-system paths: boost::filesystem::path as the class `path`, with its queries and
// decompositions, and the module function `exists`. Paths follow Boost.Filesystem's (version 3)
// POSIX rules: "/" is the only separator and there are no root names.
//
// append, normalize and remove_leaf change the path and return it as a borrowed object that
// keeps the path it refers to alive (and refuses use once that path is deleted).

%{
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace fs = boost::filesystem;

namespace lumetra::python
{
// Whether the file-system entry at p exists. A status query that fails for another reason than
// the entry being absent (a folder that may not be searched) raises OSError instead of
// answering.
inline bool PathExists(const fs::path& p)
{
    boost::system::error_code error;
    const fs::file_status status = fs::status(p, error);
    if (status.type() == fs::status_error)
        throw fs::filesystem_error("exists", p, error);
    return fs::exists(status);
}
} // namespace lumetra::python
%}

%typemap(ret, noblock=1, fragment="StdTraits", fragment="reference_container_owner")
  boost::filesystem::path & append, boost::filesystem::path & normalize, boost::filesystem::path & remove_leaf {
  (void)swig::container_owner<swig::pointer_category>::back_reference($result, $self);
}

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

    path root_path() const;
    path root_name() const;
    path root_directory() const;
    path relative_path() const;
    path parent_path() const;
    path filename() const;
    path stem() const;
    path extension() const;
    bool empty() const;
    bool has_root_path() const;
    bool has_root_name() const;
    bool has_root_directory() const;
    bool has_relative_path() const;
    bool has_parent_path() const;
    bool has_stem() const;
    bool has_extension() const;
    bool is_absolute() const;
    bool is_relative() const;

    %extend {
        // p /= text: a separator joins them unless the path is empty or already ends in one,
        // and no separator is doubled when text begins with one.
        path& append(const std::string& text)
        {
            return *$self /= text;
        }
        std::string string() const
        {
            return $self->string();
        }
        path leaf() const
        {
            return $self->filename();
        }
        path branch_path() const
        {
            return $self->parent_path();
        }
        path generic() const
        {
            return $self->generic_path();
        }
        path& normalize()
        {
            *$self = $self->lexically_normal();
            return *$self;
        }
        path& remove_leaf()
        {
            return $self->remove_filename();
        }
        bool filename_is_dot() const
        {
            return $self->filename() == ".";
        }
        // The text ends in "..", which is either the whole text or follows a separator.
        bool filename_is_dot_dot() const
        {
            const std::string& text = $self->native();
            const size_t n = text.size();
            return n >= 2 && text[n - 1] == '.' && text[n - 2] == '.' && (n == 2 || text[n - 3] == '/');
        }
        bool has_branch_path() const
        {
            return $self->has_parent_path();
        }
        // Any non-empty path has a file name here, also one that ends in a separator.
        bool has_filename() const
        {
            return !$self->empty();
        }
        bool has_leaf() const
        {
            return !$self->empty();
        }
        bool is_complete() const
        {
            return $self->is_absolute();
        }
    }
};
} // namespace filesystem
} // namespace boost

// The module names the argument of `exists` "fs::path const &".
namespace fs
{
typedef boost::filesystem::path path;
}

%rename(exists) lumetra::python::PathExists;
namespace lumetra
{
namespace python
{
bool PathExists(fs::path const& p);
}
}
