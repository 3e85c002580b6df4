// The file layer: IFile (the engine's byte-level file), FileHandle (a shared file with its path,
// typed little-endian reads and writes, LZ4 blocks), Location (the numbers of the folders that
// paths are resolved against) and FileSystem (static path services).
//
// Bytes cross only towards the file: a buffer argument is a str, copied as its UTF-8 bytes and a
// terminating zero, and the read rows read into that copy and report only whether they read
// everything. Beyond the engine's own checks:
// - a byte count larger than the buffer (for a str: its UTF-8 length plus one; for None: 0) is
//   refused with ValueError, so no read or write ever leaves the buffer;
// - the memory of a memory file is returned up to its first zero byte but never past its size;
// - new_FileHandle takes over a file object only from its Python owner (the object is then
//   disowned); a borrowed one is refused, so no file object gets two owners;
// - FileHandle_GetPath's path keeps its handle alive and refuses use once the handle is deleted.

%fragment("SWIG_FromCharPtrAndSize");
%fragment("reference_container_owner");

%{
#include <cstring>

#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace lumetra::python
{
// Bytes of the buffer argument converted last (the conversions run one at a time, under the
// interpreter lock).
size_t g_bufferCapacity = 0;

// A memory file's contents up to the first zero byte, at most size bytes; None without memory.
inline PyObject* MemoryText(const char* memory, size_t size)
{
    if (!memory)
        return SWIG_Py_Void();
    const void* zero = std::memchr(memory, 0, size);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - memory) : size;
    return SWIG_FromCharPtrAndSize(memory, length);
}

// The location-number holder: the engine keeps the numbers in a namespace.
struct Location
{
};
} // namespace lumetra::python
%}

%typemap(in, noblock=1, fragment="SWIG_AsCharPtrAndSize") char *buffer (int res, char *buf = 0, size_t capacity = 0, int alloc = 0),
                                                        char const *buffer (int res, char *buf = 0, size_t capacity = 0, int alloc = 0) {
  res = SWIG_AsCharPtrAndSize($input, &buf, &capacity, &alloc);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(buf, $1_ltype);
  lumetra::python::g_bufferCapacity = buf ? capacity : 0;
}
%typemap(freearg, noblock=1) char *buffer, char const *buffer {
  if (alloc$argnum == SWIG_NEWOBJ) %delete_array(buf$argnum);
}
%typemap(check, noblock=1) size_t byteCount {
  if ($1 > lumetra::python::g_bufferCapacity) {
    PyErr_Format(PyExc_ValueError, "in method '%s', argument %d of type '%s': %zu bytes do not fit the buffer of %zu bytes",
                 "$symname", $argnum, "$type", (size_t)$1, lumetra::python::g_bufferCapacity);
    SWIG_fail;
  }
}

// A file object given to a new handle: its Python owner hands it over.
%typemap(in, noblock=1) SB::IFile *file (void *argp = 0, int res = 0) {
  if ($input != Py_None) {
    SwigPyObject *sobj = SWIG_Python_GetSwigThis($input);
    if (sobj && sobj->ptr && !(sobj->own & SWIG_POINTER_OWN)) {
      PyErr_SetString(PyExc_ValueError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "': the file belongs to another object");
      SWIG_fail;
    }
  }
  res = SWIG_ConvertPtr($input, &argp, $descriptor, SWIG_POINTER_DISOWN);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}

%typemap(ret, noblock=1, fragment="StdTraits", fragment="reference_container_owner") boost::filesystem::path const & GetPath {
  (void)swig::container_owner<swig::pointer_category>::back_reference($result, $self);
}

namespace SB
{
%nodefaultctor IFile;
class IFile
{
public:
    enum MODE
    {
        FILE_READ = 0,
        FILE_WRITE = 1,
        FILE_APPEND = 2,
        FILE_APPEND_PLUS = 3,
        FILE_READ_UPDATE = 4,
        FILE_WRITE_UPDATE = 5,
        FILE_APPEND_UPDATE = 6
    };

    virtual ~IFile();
    virtual bool Open(boost::filesystem::path const& path, SB::IFile::MODE mode);
    virtual bool Valid() const;
    virtual void Seek(size_t position) const;
    virtual size_t Tell() const;
    virtual size_t GetSize() const;
    virtual bool Read(char *buffer, size_t byteCount, size_t *bytesRead = nullptr) const;
    virtual bool Write(char const *buffer, size_t byteCount);
    virtual void Flush();

    %extend {
        PyObject* GetPointerConst() const { return lumetra::python::MemoryText($self->GetPointerConst(), $self->GetSize()); }
        PyObject* GetPointer() { return lumetra::python::MemoryText($self->GetPointer(), $self->GetSize()); }
    }
};

class FileHandle
{
public:
    FileHandle();
    FileHandle(SB::IFile *file, boost::filesystem::path const& path);
    ~FileHandle();
    boost::filesystem::path const& GetPath() const;
    bool Open(boost::filesystem::path const& path, SB::IFile::MODE mode);
    bool Valid() const;
    void Seek(size_t position) const;
    size_t Tell() const;
    size_t GetSize() const;
    bool Read(char *buffer, size_t byteCount, size_t *bytesRead = nullptr) const;
    bool Write(char const *buffer, size_t byteCount);
    bool ReadCompressed(char *buffer, size_t byteCount, size_t *bytesRead = nullptr) const;
    bool WriteCompressed(char const *buffer, size_t byteCount);
    bool ReadString(std::string& text) const;
    bool WriteString(std::string const& text);
    bool ReadByte(int8_t& value) const;
    bool WriteByte(int8_t value);
    bool ReadInt(int32_t& value) const;
    bool WriteInt(int32_t value);
    bool ReadUInt(uint32_t& value) const;
    bool WriteUInt(uint32_t value);
    bool ReadInt64(int64_t& value) const;
    bool WriteInt64(int64_t value);
    bool ReadUInt64(uint64_t& value) const;
    bool WriteUInt64(uint64_t value);
    bool ReadInt16(int16_t& value) const;
    bool WriteInt16(int16_t value);
    bool ReadUInt16(uint16_t& value) const;
    bool WriteUInt16(uint16_t value);
    bool ReadFloat(float& value) const;
    bool WriteFloat(float value);
    bool ReadDouble(double& value) const;
    bool WriteDouble(double value);
    bool ReadBool(bool& value) const;
    bool WriteBool(bool value);
    void Flush();

    %extend {
        PyObject* GetPointerConst() const { return lumetra::python::MemoryText($self->GetPointerConst(), $self->GetSize()); }
        PyObject* GetPointer() { return lumetra::python::MemoryText($self->GetPointer(), $self->GetSize()); }
    }
};

namespace Location
{
%rename(Location_Resources) Resources;
%rename(Location_RoamingAppData) RoamingAppData;
%rename(Location_LocalAppData) LocalAppData;
%rename(Location_UserPictures) UserPictures;
%rename(Location_UserVideos) UserVideos;
%rename(Location_ProgramData) ProgramData;
%rename(Location_ProgramFiles) ProgramFiles;
%rename(Location_Documents) Documents;
%rename(Location_Temp) Temp;
%rename(Location_WorkingDir) WorkingDir;
%rename(Location_UserMusic) UserMusic;
enum Type
{
    Resources = 0,
    RoamingAppData = 1,
    LocalAppData = 2,
    UserPictures = 3,
    UserVideos = 4,
    ProgramData = 5,
    ProgramFiles = 6,
    Documents = 7,
    Temp = 8,
    WorkingDir = 9,
    UserMusic = 10
};
}

class ZipReader;
typedef std::shared_ptr< SB::ZipReader > ZipReaderPtr;

class FileSystem
{
public:
    FileSystem();
    ~FileSystem();
    static SB::FileHandle OpenFile(char const *p, SB::IFile::MODE mode = SB::IFile::FILE_READ,
                                   SB::Location::Type location = SB::Location::Resources);
    static SB::FileHandle OpenFile(std::string const& p, SB::IFile::MODE mode = SB::IFile::FILE_READ,
                                   SB::Location::Type location = SB::Location::Resources);
    static SB::FileHandle OpenFile(boost::filesystem::path const& p, SB::IFile::MODE mode = SB::IFile::FILE_READ,
                                   SB::Location::Type location = SB::Location::Resources);
    static SB::FileHandle OpenFileAuto(boost::filesystem::path const& p, SB::IFile::MODE mode = SB::IFile::FILE_READ);
    static void Copy(boost::filesystem::path const& source, SB::Location::Type sourceLocation,
                     boost::filesystem::path const& destination,
                     SB::Location::Type destinationLocation = SB::Location::WorkingDir);
    static bool IsDirectory(boost::filesystem::path const& p, SB::Location::Type location = SB::Location::Resources);
    static bool IsFile(boost::filesystem::path const& p, SB::Location::Type location = SB::Location::Resources);
    static bool IsLocal(boost::filesystem::path const p, SB::Location::Type location = SB::Location::Resources);
    static boost::filesystem::path GetAbsolutePath(boost::filesystem::path const& p, SB::Location::Type location);
    static std::string GetNativePathString(boost::filesystem::path const& p);
    static std::string GetNativeParentPathString(boost::filesystem::path const& p);
    static int Rename(boost::filesystem::path const& oldPath, boost::filesystem::path const& newPath,
                      SB::Location::Type location);
    static void Delete(boost::filesystem::path const& p, SB::Location::Type location);
    static void AddResourcesSearchPath(boost::filesystem::path const& directory);
    static void AddArchive(SB::ZipReaderPtr archive);
    static bool GetFileList(std::string const& pattern, std::vector< std::string,std::allocator< std::string > >& names,
                            bool sortByCreationTime = false);
    static int MkDir(boost::filesystem::path const& p);
    static void GetTimes(boost::filesystem::path const& p, time_t& t1, time_t& t2, time_t& t3);
    static boost::filesystem::path GetInstallationPath();
    static void DumpSystemPaths();
    static std::string GenDateTimeSecStr();
    static void GrantAllUsersFilePermission(boost::filesystem::path const& p);
};
}

%rename(Location) lumetra::python::Location;
namespace lumetra
{
namespace python
{
struct Location
{
};
}
}
