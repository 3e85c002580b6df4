// The file layer: the file objects (SB::IFile and the two memory files), file handles
// (SB::FileHandle, which share their file object), and the classes of static members
// FileSystem, Location and ConfigManager (the host makes them only to reach those members).
//
// A file object given to CSharp_new_FileHandle__SWIG_1 belongs to the handle (and its copies)
// from then on: it goes with the last of them, and the host never deletes it itself.
// MemoryFileAppenable__SWIG_1 takes over a block the host allocated with malloc;
// MemoryFileNoCopy reads the host's block in place, which must outlive it.

%{
#include "configsettings/configmanager.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
%}

// Byte buffers cross as plain addresses (char*), not as host text; a null one of a positive
// length is reported.
%apply void* { char* buffer, char const* data };
%apply (SWIGTYPE *BUFFER, size_t LENGTH) { (char* buffer, size_t size), (char const* data, size_t size),
                                          (void* data, size_t size) };

namespace SB
{
namespace Location
{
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

// The file interface, called virtually: a memory file and a disk file each answer with their
// own implementation. Its data pointer reaches the host as text (read up to the first NUL), so
// the host asks for it only on memory files that hold NUL-terminated text.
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

    virtual char const* GetPointerConst() const;
    virtual char* GetPointer();
    virtual bool Open(boost::filesystem::path const& path, SB::IFile::MODE mode);
    virtual bool Valid() const;
    virtual void Seek(size_t position) const;
    virtual size_t Tell() const;
    virtual size_t GetSize() const;
    virtual bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const;
    virtual bool Write(char const* data, size_t size);
    virtual void Flush();
};


class MemoryFileAppenable : public SB::IFile
{
public:
    MemoryFileAppenable();
    MemoryFileAppenable(void* data, size_t size);
    virtual ~MemoryFileAppenable();

    %extend {
        // The file's bytes (null while empty), as an address.
        void* GetPointer() { return $self->GetPointer(); }
        void const* GetPointerConst() { return $self->GetPointerConst(); }
    }
    size_t GetSize();
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr);
    void Seek(size_t position);
    size_t Tell();
    bool Valid();
    bool Write(char const* data, size_t size);
};

class MemoryFileNoCopy : public SB::IFile
{
public:
    MemoryFileNoCopy(void* data, size_t size);
    virtual ~MemoryFileNoCopy();

    %extend {
        void const* GetPointerConst() { return $self->GetPointerConst(); }
    }
    size_t GetSize();
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr);
    void Seek(size_t position);
    size_t Tell();
    bool Valid();
    bool Write(char const* data, size_t size);
};
%clear char* buffer, char const* data;

// A file handle's members other than Valid use the file it holds: the host tests Valid first
// (the handle of a file that could not be opened holds none). The typed reads and writes move
// the value's bytes in memory order (little-endian); a bool is the single byte 0 or 1.
// WriteString writes the text's bytes alone (no length before them); ReadString reads an int32
// length, then that many bytes.
class FileHandle
{
public:
    FileHandle();
    FileHandle(SB::IFile* file, boost::filesystem::path const& path);
    ~FileHandle();

    bool Valid() const;
    bool Open(boost::filesystem::path const& path, SB::IFile::MODE mode);
    bool Read(char* buffer, size_t size, size_t* bytesRead = nullptr) const;
    bool Write(char const* data, size_t size);
    void Seek(size_t position) const;
    size_t Tell() const;
    size_t GetSize() const;
    void Flush();
    char* GetPointer();
    char const* GetPointerConst() const;
    boost::filesystem::path const& GetPath() const;

    bool ReadBool(bool& value) const;
    bool ReadByte(int8_t& value) const;
    bool ReadInt16(int16_t& value) const;
    bool ReadUInt16(uint16_t& value) const;
    bool ReadInt(int32_t& value) const;
    bool ReadUInt(uint32_t& value) const;
    bool ReadInt64(int64_t& value) const;
    bool ReadUInt64(uint64_t& value) const;
    bool ReadFloat(float& value) const;
    bool ReadDouble(double& value) const;
    bool WriteBool(bool value);
    bool WriteByte(int8_t value);
    bool WriteInt16(int16_t value);
    bool WriteUInt16(uint16_t value);
    bool WriteInt(int32_t value);
    bool WriteUInt(uint32_t value);
    bool WriteInt64(int64_t value);
    bool WriteUInt64(uint64_t value);
    bool WriteFloat(float value);
    bool WriteDouble(double value);

    bool ReadString(std::string& text) const;
    bool WriteString(std::string const& text);
    bool ReadCompressed(char* buffer, size_t size, size_t* outSize = nullptr) const;
    bool WriteCompressed(char const* data, size_t size);
};

// Every member static. OpenFile's results are host-owned copies of the file handle; a file that
// could not be opened gives a handle whose Valid is false. A host passes every text path the
// same way, so the text forms are those of const char*. The
// all-users permission grant changes nothing here (files keep the umask's permissions).
class FileSystem
{
public:
    FileSystem();
    ~FileSystem();

    static void AddArchive(SB::ZipReaderPtr archive);
    static void AddResourcesSearchPath(boost::filesystem::path const& directory);
    %apply char const *NONNULL_TEXT { const char* p };
    static SB::FileHandle OpenFile(const char* p, SB::IFile::MODE mode = SB::IFile::FILE_READ,
                                   SB::Location::Type location = SB::Location::Resources);
    %clear const char* p;
    // The path forms keep the numbers after the three text forms of each kind.
    %extend {
        static SB::FileHandle OpenFile__SWIG_6(boost::filesystem::path const& p, SB::IFile::MODE mode,
                                               SB::Location::Type location)
        {
            return SB::FileSystem::OpenFile(p, mode, location);
        }
        static SB::FileHandle OpenFile__SWIG_7(boost::filesystem::path const& p, SB::IFile::MODE mode)
        {
            return SB::FileSystem::OpenFile(p, mode);
        }
        static SB::FileHandle OpenFile__SWIG_8(boost::filesystem::path const& p)
        {
            return SB::FileSystem::OpenFile(p);
        }
    }
    static SB::FileHandle OpenFileAuto(boost::filesystem::path const& p, SB::IFile::MODE mode = SB::IFile::FILE_READ);
    static boost::filesystem::path GetAbsolutePath(boost::filesystem::path const& p, SB::Location::Type location);
    static bool IsFile(boost::filesystem::path const& p, SB::Location::Type location = SB::Location::Resources);
    static bool IsDirectory(boost::filesystem::path const& p, SB::Location::Type location = SB::Location::Resources);
    static bool IsLocal(boost::filesystem::path const p, SB::Location::Type location = SB::Location::Resources);
    static bool GetFileList(std::string const& pattern, std::vector< std::string >& names, bool sortByCreationTime = false);
    static void Copy(boost::filesystem::path const& source, SB::Location::Type sourceLocation,
                     boost::filesystem::path const& destination,
                     SB::Location::Type destinationLocation = SB::Location::WorkingDir);
    static bool Delete(boost::filesystem::path const& p, SB::Location::Type location);
    static bool Rename(boost::filesystem::path const& oldPath, boost::filesystem::path const& newPath,
                       SB::Location::Type location);
    static bool MkDir(boost::filesystem::path const& p);
    static void GetTimes(boost::filesystem::path const& p, time_t& t1, time_t& t2, time_t& t3);
    static boost::filesystem::path GetInstallationPath();
    static std::string GetNativePathString(boost::filesystem::path const& p);
    static std::string GetNativeParentPathString(boost::filesystem::path const& p);
    static std::string GenDateTimeSecStr();
    static void GrantAllUsersFilePermission(boost::filesystem::path const& p);
    static void DumpSystemPaths();
};
} // namespace SB

namespace lumetra
{
namespace flatapi
{
struct Location
{
};
}
}

// The user's settings. Every set is saved at once ("config.xml", written through a temporary
// file, so a failed write keeps the previous file). A null name is reported ("null string").
%apply char const *NONNULL_TEXT { char const* name };
class ConfigManager
{
public:
    ConfigManager();
    ~ConfigManager();

    static void LoadConfig();
    static void ResetConfig();
    static void ResetVariable(char const* name);
    static int GetIntVariable(char const* name);
    static float GetFloatVariable(char const* name);
    static std::string GetStringVariable(char const* name);
    %extend {
        static void SaveConfig() { ConfigManager::SaveConfig(); }
        static void SetIntVariable(char const* name, int value)
        {
            ConfigManager::SetIntVariable(name, value);
            ConfigManager::SaveConfig();
        }
        static void SetFloatVariable(char const* name, float value)
        {
            ConfigManager::SetFloatVariable(name, value);
            ConfigManager::SaveConfig();
        }
        static void SetStringVariable(char const* name, std::string value)
        {
            ConfigManager::SetStringVariable(name, value);
            ConfigManager::SaveConfig();
        }
    }
};
%clear char const* name;
