// File-system paths: boost::filesystem::path as the class `path`, with its queries and
// decompositions, and the module function `exists`. Paths follow Boost.Filesystem's (version 3)
// POSIX rules: "/" is the only separator and there are no root names; the queries beyond
// Boost's own members are those of src/generated/pathrules.h, shared with the flat C API.
//
// append, normalize and remove_leaf change the path and return it as a borrowed object that
// keeps the path it refers to alive (and refuses use once that path is deleted).

%{
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "generated/pathrules.h"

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

// Path arguments. Where a function takes a path (a `path` parameter, or a string parameter
// named `path` or `directory`), a str, bytes or os.PathLike object works as well as a `path`
// object. A str is encoded as the file system encodes names (UTF-8, with the bytes of
// undecodable names kept through surrogate escapes); a path holding a NUL character is refused
// with ValueError, since the engine would read it only up to that character.
%fragment("lumetra_path_arguments", "header", fragment="SWIG_AsPtr_std_string") %{
namespace lumetra::python
{
// The bytes of a str, bytes or os.PathLike object: SWIG_OK, SWIG_ERROR for any other object
// (None included), SWIG_ValueError for a path holding a NUL character. No exception is left set.
inline int PathBytes(PyObject* obj, std::string& bytes)
{
    if (!obj || obj == Py_None)
        return SWIG_ERROR;
    if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) &&
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__"))
        return SWIG_ERROR;
    PyObject* fspath = PyOS_FSPath(obj);
    if (!fspath)
    {
        PyErr_Clear();
        return SWIG_ERROR;
    }
    PyObject* encoded = fspath;
    if (PyUnicode_Check(fspath))
    {
        encoded = PyUnicode_EncodeFSDefault(fspath);
        Py_DECREF(fspath);
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!encoded || PyBytes_AsStringAndSize(encoded, &data, &size) != 0)
    {
        Py_XDECREF(encoded);
        PyErr_Clear();
        return SWIG_ERROR;
    }
    bytes.assign(data, size_t(size));
    Py_DECREF(encoded);
    return bytes.find('\0') == std::string::npos ? SWIG_OK : SWIG_ValueError;
}

inline bool IsPathLike(PyObject* obj)
{
    return obj && (PyUnicode_Check(obj) || PyBytes_Check(obj) ||
                   PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__"));
}

// A path argument: a `path` object (whose address is passed), or a str, bytes or os.PathLike
// object made into temp.
inline int ConvertPath(PyObject* obj, void** argp, swig_type_info* type, boost::filesystem::path& temp)
{
    int res = ConvertPtr(obj, argp, type, 0);
    if (res != SWIG_ERROR)
        return res;
    std::string bytes;
    res = PathBytes(obj, bytes);
    if (SWIG_IsOK(res))
    {
        temp = boost::filesystem::path(bytes);
        *argp = &temp;
    }
    return res;
}

// A string argument that names a path: str, bytes, os.PathLike, or a `std::string` object.
inline int ConvertPathString(PyObject* obj, std::string& out)
{
    if (IsPathLike(obj))
        return PathBytes(obj, out);
    std::string* ptr = nullptr;
    const int res = obj && obj != Py_None ? SWIG_AsPtr_std_string(obj, &ptr) : SWIG_ERROR;
    if (!SWIG_IsOK(res) || !ptr)
        return SWIG_ERROR;
    out = *ptr;
    if (SWIG_IsNewObj(res))
        delete ptr;
    return out.find('\0') == std::string::npos ? SWIG_OK : SWIG_ValueError;
}

// Raises the argument error of a path argument.
inline void FailPathArgument(int res, const char* row, int argument, const char* type)
{
    std::string message = std::string("in method '") + row + "', argument " + std::to_string(argument) +
                          " of type '" + type + "'";
    if (res == SWIG_ValueError)
    {
        PyErr_SetString(PyExc_ValueError, (message + ": the path holds a NUL character").c_str());
        return;
    }
    SetError(SWIG_ArgError(res), message.c_str());
}
} // namespace lumetra::python
%}

%typemap(in, noblock=1, fragment="lumetra_path_arguments")
  boost::filesystem::path const & (boost::filesystem::path temp, void* argp = 0, int res = 0) {
  res = lumetra::python::ConvertPath($input, &argp, $descriptor, temp);
  if (!SWIG_IsOK(res)) {
    lumetra::python::FailPathArgument(res, "$symname", $argnum, "$type");
    SWIG_fail;
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}

%typemap(in, noblock=1, fragment="lumetra_path_arguments")
  boost::filesystem::path (boost::filesystem::path temp, void* argp = 0, int res = 0),
  boost::filesystem::path const (boost::filesystem::path temp, void* argp = 0, int res = 0) {
  res = lumetra::python::ConvertPath($input, &argp, $&descriptor, temp);
  if (!SWIG_IsOK(res)) {
    lumetra::python::FailPathArgument(res, "$symname", $argnum, "$type");
    SWIG_fail;
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = *reinterpret_cast< boost::filesystem::path * >(argp);
}

%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1, fragment="lumetra_path_arguments")
  boost::filesystem::path const &, boost::filesystem::path, boost::filesystem::path const {
  {
    void* vptr = 0;
    $1 = SWIG_CheckState(SWIG_ConvertPtr($input, &vptr, $descriptor(boost::filesystem::path *), SWIG_POINTER_NO_NULL)) ||
         lumetra::python::IsPathLike($input);
  }
}

%typemap(in, noblock=1, fragment="lumetra_path_arguments")
  std::string const & path (std::string temp, int res = 0), std::string const & directory (std::string temp, int res = 0) {
  if ($input == Py_None) {
    %argument_nullref("$type", $symname, $argnum);
  }
  res = lumetra::python::ConvertPathString($input, temp);
  if (!SWIG_IsOK(res)) {
    lumetra::python::FailPathArgument(res, "$symname", $argnum, "$type");
    SWIG_fail;
  }
  $1 = &temp;
}
%typemap(freearg) std::string const & path, std::string const & directory "";

%typemap(in, noblock=1, fragment="lumetra_path_arguments") std::string path (int res = 0) {
  res = lumetra::python::ConvertPathString($input, $1);
  if (!SWIG_IsOK(res)) {
    lumetra::python::FailPathArgument(res, "$symname", $argnum, "$type");
    SWIG_fail;
  }
}
%typemap(freearg) std::string path "";

%typemap(typecheck, precedence=SWIG_TYPECHECK_STDSTRING, noblock=1, fragment="lumetra_path_arguments")
  std::string path, std::string const & path, std::string const & directory {
  $1 = lumetra::python::IsPathLike($input) || SWIG_CheckState(SWIG_AsPtr_std_string($input, (std::string**)0));
}

// What the docstrings say these parameters take.
%typemap(doc, type="PathLike")
  boost::filesystem::path const &, boost::filesystem::path, boost::filesystem::path const "";
%typemap(doc, type="PathLike") std::string path, std::string const & path,
  std::string const & directory "";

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
        path& append(const std::string& text)
        {
            return lumetra::bindings::Append(*$self, text);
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
            return lumetra::bindings::Normalize(*$self);
        }
        path& remove_leaf()
        {
            return $self->remove_filename();
        }
        bool filename_is_dot() const
        {
            return lumetra::bindings::FilenameIsDot(*$self);
        }
        bool filename_is_dot_dot() const
        {
            return lumetra::bindings::FilenameIsDotDot(*$self);
        }
        bool has_branch_path() const
        {
            return $self->has_parent_path();
        }
        bool has_filename() const
        {
            return lumetra::bindings::HasFilename(*$self);
        }
        bool has_leaf() const
        {
            return lumetra::bindings::HasFilename(*$self);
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
