// The engine's free functions and global variables that a host needs outside any class:
// logging, hashing, project signing and lock tests, IPv4 texts, wildcard matching, colour
// texts, raster type mapping, the multi-user protocol's identifier, packet limit and audio key,
// and the scripting entry points.
//
// - Host text is never a printf format: Print and PrintFunc write it as it is. PrintFunc with a
//   va_list takes the host's own format and list (the log callback receives both).
// - vx_protocol_id is the one identifier every packet of the engine carries: its setter takes
//   exactly four characters and keeps the old identifier for anything else (null included),
//   which it reports through the argument callback (parameter "value"). Set it before a session
//   starts.
// - s_audioEncryptionKey is the host's own copy of the audio key text: setting it changes only
//   what its getter returns.
// - The wildcard matchers give false for a null text or pattern; their five-argument forms
//   take the star positions by value and do not hand back what the matcher records.

%{
#include <cstdarg>

#include "generated/flatapimembers.h"
#include "generated/pythonsupport.h"
#include "generated/wildcardmatch.h"
#include "misc/sha256.h"
#include "multiplayer/urlpath.h"
#include "multiplayer/wireformat.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projectsigning.h"
#include "sbframework/sbglutils.h"
#include "vxapplication.h"

namespace lumetra::flatapi
{
inline const char* vx_protocol_id_get()
{
    return vx_protocol_id;
}

inline void vx_protocol_id_set(const char* value)
{
    if (!SetProtocolId(value))
        ReportArgument(SWIG_CSharpArgumentException,
                       "The protocol id takes exactly four characters; the previous one is kept", "value");
}

inline const char* s_audioEncryptionKey_get()
{
    return AudioEncryptionKey();
}

inline void s_audioEncryptionKey_set(const char* value)
{
    SetAudioEncryptionKey(value);
}

// The largest datagram of a shared session.
inline int s_maxPacketSize_get()
{
    static_assert(kMaxDatagramSize == 1400, "the packet limit the host knows");
    return int(kMaxDatagramSize);
}

inline int SHA256_DIGEST_SIZE_get()
{
    return int(SHA256::DIGEST_SIZE);
}

inline std::string ip2str(unsigned int address)
{
    return Ip2Str(address);
}
} // namespace lumetra::flatapi
%}

namespace lumetra
{
namespace flatapi
{
struct LogType
{
};

char const* vx_protocol_id_get();
void vx_protocol_id_set(char const* value);
char const* s_audioEncryptionKey_get();
void s_audioEncryptionKey_set(char const* value);
int s_maxPacketSize_get();
int SHA256_DIGEST_SIZE_get();

%rename(Print) PrintText;
void PrintText(int level, char const* text);
%rename(PrintFunc) PrintFuncText;
%rename(PrintFunc) PrintFuncList;
void PrintFuncText(char const* text);
void PrintFuncList(char const* format, va_list arguments);

bool VoxariaPrefix(SB::FileHandle& file);
std::string ip2str(unsigned int address);

bool WildCmp(char const* text, char const* pattern);
bool WildCmp(char const* text, char const* pattern, int starIndex, char const* starBegin, char const* starEnd);
bool WildDigit(char const* text, char const* pattern);
bool WildDigit(char const* text, char const* pattern, int starIndex, char const* starBegin, char const* starEnd);
} // namespace flatapi
} // namespace lumetra

namespace SB
{
void SetConsoleColor(int colour, int flags);
}

namespace ProjectIO
{
bool Sign(fs::path project, fs::path signatureFile);
bool Sign(fs::path project);
bool WasProjectFileOpened(fs::path path);
void RasterTypeToDataTypeAndChannel(Raster::DataType rasterType, ProjectIO::DataType& type, ProjectIO::Channels& channels);
}

// A streaming digest: CSharp_SHA256_init before the first update (a new one is all zeros). The
// message and the digest's buffer (DIGEST_SIZE bytes) must not be null.
%apply SWIGTYPE *NONNULL { unsigned char const* message, unsigned char* digest };
class SHA256
{
public:
    SHA256();
    ~SHA256();
    void init();
    void update(unsigned char const* message, unsigned int length);
    void final(unsigned char* digest);
};
%clear unsigned char const* message, unsigned char* digest;

// 64 lowercase hexadecimal digits.
std::string sha256(std::string text);
std::string sha256(SB::FileHandle file, size_t size);
%apply (SWIGTYPE *BUFFER, size_t LENGTH) { (uint8_t const* data, size_t size) };
std::string sha256(uint8_t const* data, size_t size);

unsigned int str2ip(std::string& text);
int ipow(int base, int exp);
std::string argbInt2rgbaHexStr(int argb);

namespace Lumetra
{
std::string RunPythonScript(std::string const& script, std::vector<std::string> const& arguments);
Raster SLIC(Raster const& image, Raster const& mask, glm::vec3 const& spacing, float compactness, int superVoxels);
}

// Counting, the LZ4 bound, the metadata store's largest key, the log and dump hooks (the host's
// function pointers; null switches them off) and the message boxes. The boxes show the host's
// text as it is: a '%' in it is no printf conversion.
namespace lumetra
{
namespace flatapi
{
int CountSetBits(unsigned int value);
size_t LZ4CompressBound(size_t n);
int MAX_KEY_get();
void* LoggingFunc_get();
void LoggingFunc_set(void* function);
void* DumpLog_get();
void DumpLog_set(void* function);
int Ask(std::vector<std::string> const& options, char const* message);
int AssertMessage(char const* file, int line, char const* condition, char const* message);
void ErrorMessage(char const* message);
void NotificationMessage(char const* message);
bool CheckExtension(char const* name);
} // namespace flatapi
} // namespace lumetra

// Packet files: ConstructPacketBody starts a datagram in the caller's buffer (protocol id and
// header written, positioned after them; writes fail past the buffer's size). ConstructFileHandle
// reads and writes a packet's own bytes in place; the file keeps them alive while it is open.
namespace Network
{
class Packet;
}
SB::FileHandle ConstructPacketBody(std::vector<char>& buffer, UDPPacketHeader header);
namespace lumetra
{
namespace flatapi
{
SB::FileHandle ConstructFileHandle(Network::Packet& packet);
} // namespace flatapi
} // namespace lumetra

// The capability queries of the current GL context (meaningful only on the thread that owns
// it), the time stamp, data-type names, the onion-tracking colour table, the palette tables
// (borrowed, opaque to the host), the reader factories over a Core, the numpy exchange (its
// failure value for a host without an interpreter), the octree tables and the project-signing
// request. A null Core gives a provider without a reader, logged.
%{
#include <ctime>

#include "core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/voxels/renderschemes/renderschemes.h"

namespace lumetra::flatapi
{
inline bool HasGeometryShaders()
{
    return SB::HasGeometryShaderExtension();
}

inline bool HasShader4()
{
    return SB::HasShaderModel4();
}

inline bool HasSPIRV()
{
    return SB::HasSPIRVSupport();
}

// Now in UTC, as "2026-12-19T14:17:12Z".
inline std::string GetCurrentTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    if (!gmtime_r(&now, &utc) || std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc) == 0)
        return std::string();
    return text;
}

inline DataProvider GetCombinedDataProvider(Core* core)
{
    if (!core)
    {
        Print(PRINT_ERROR, "GetCombinedDataProvider: no Core given; the provider holds no reader");
        return DataProvider();
    }
    return ::GetCombinedDataProvider(core);
}

inline DataProvider GetProjectExtractorDataProvider(Core* core)
{
    if (!core)
    {
        Print(PRINT_ERROR, "GetProjectExtractorDataProvider: no Core given; the provider holds no reader");
        return DataProvider();
    }
    return DataProvider(std::make_shared<ProjectExtractorReader>(*core));
}

inline std::map<int, std::string>& GetOldPalettes()
{
    return RenderSchemes::GetOldPalettes();
}

inline std::map<std::string, std::shared_ptr<SB::Texture>>& GetPalettes()
{
    return RenderSchemes::GetPalettes();
}

inline std::map<std::string, Raster>& GetPaletteRaster()
{
    return RenderSchemes::GetPaletteRaster();
}

inline PyObject* GetRasterAsNumpyArray(const Raster& raster, bool withChannelAxis = true)
{
    return Lumetra::GetRasterAsNumpyArray(raster, withChannelAxis);
}

inline Raster GetRasterFromNumpyArray(PyObject* array)
{
    return Lumetra::GetRasterFromNumpyArray(array);
}

inline void InitSkimage()
{
    Lumetra::InitSkimage();
}

inline std::string GenerateKey(boost::filesystem::path project, boost::filesystem::path outputDirectory)
{
    return ProjectIO::GenerateKey(project, outputDirectory);
}
} // namespace lumetra::flatapi
%}

namespace lumetra
{
namespace flatapi
{
bool HasGeometryShaders();
bool HasShader4();
bool HasSPIRV();
std::string GetCurrentTimestamp();
DataProvider GetCombinedDataProvider(Core* core);
DataProvider GetProjectExtractorDataProvider(Core* core);
std::map< int,std::string >& GetOldPalettes();
std::map< std::string,std::shared_ptr< SB::Texture > >& GetPalettes();
std::map< std::string,Raster >& GetPaletteRaster();
PyObject* GetRasterAsNumpyArray(Raster const& raster, bool withChannelAxis = true);
%apply SWIGTYPE *NONNULL { PyObject* array };
Raster GetRasterFromNumpyArray(PyObject* array);
void InitSkimage();
std::string GenerateKey(fs::path project, fs::path outputDirectory);
} // namespace flatapi
} // namespace lumetra

DataProvider GetBossDBDataProvider(std::string collection, std::string experiment, std::string channel,
                                   glm::ivec3 offset, glm::ivec3 size);

namespace ProjectIO
{
std::string GetDataTypeAsString(ProjectIO::DataType type);
}

int GetOnionColorByName(std::string name);
int GetOnionColorByValue(glm::ivec3 const& color);
std::string GetOnionColorName(int id);
glm::ivec3 GetOnionColorValue(int id);
float GetOnionPointRadius();

void FillTable(int childCount, std::map< glm::ivec3,int,comparator >& table, int index, int depth,
               glm::ivec3 origin, int limit, int size);
void FillTable(int childCount, std::map< int,glm::ivec4,std::less< int > >& table, int index, int depth,
               glm::ivec3 position, int maxIndex);
