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

namespace SB
{
%nodefaultctor IFile;
class IFile
{
public:
    virtual ~IFile();
};

// The memory files' byte buffers cross as plain addresses (char*), not as host text.
%apply void* { char* buffer, char const* data };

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

class FileHandle
{
public:
    FileHandle();
    FileHandle(SB::IFile* file, boost::filesystem::path const& path);
    ~FileHandle();
};

class FileSystem
{
public:
    FileSystem();
    ~FileSystem();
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
// file, so a failed write keeps the previous file).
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
