// The flat C API's rules as a host sees them, through the exported C names: messages of the
// argument checks and who receives them, default results, bools, texts, counts, engine
// exceptions, the globals and the host's callback objects. Expected messages and values are the
// host contract's literal texts, not the generator's.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/voxels/raster.h"
#include "generated/flatapi/flatapihost.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using FlatApiHost::Host;
using FlatApiHost::kNull;
using FlatApiHost::Report;


void ExpectOneReport(const std::vector<Report>& reports, const std::string& callback,
                     const std::optional<std::string>& message, const std::optional<std::string>& parameter)
{
    ASSERT_EQ(reports.size(), 1u) << FlatApiHost::Describe(reports);
    EXPECT_EQ(reports[0].callback, callback);
    EXPECT_EQ(reports[0].message, message);
    EXPECT_EQ(reports[0].parameter, parameter);
}
} // namespace

// Every form of the argument-null message, each with the default result and nothing else
// reported. The engine is not called: the string callback is not called for a string result.
TEST(FlatApiConventions, NullArgumentsReportTheDeclaredTypeAndReturnTheDefault)
{
    Host host;
    Host::TakeReports();
    void* app = host.Call<void*>("CSharp_new_vxApplication");
    void* cells = host.Call<void*>("CSharp_new_IntList__SWIG_0");
    int32_t cell = 0;
    struct Case
    {
        const char* what;
        std::function<bool()> call; // true when the result is the default one
        const char* message;
    };
    const Case cases[] = {
        {"string argument", [&] { return host.Call<void*>("CSharp_new_path", kNull) == nullptr; }, "null string"},
        {"const reference",
         [&] { host.Call<void>("CSharp_vxApplication_SetScreenViewportSize", app, kNull); return true; },
         "SB::ScreenBufferSizes const & type is null"},
        {"const reference of a typedef", [&] { return host.Call<unsigned>("CSharp_exists", kNull) == 0; },
         "fs::path const & type is null"},
        {"reference", [&] { return host.Call<unsigned>("CSharp_VoxariaPrefix", kNull) == 0; },
         "SB::FileHandle & type is null"},
        {"reference to a string object", [&] { return host.Call<unsigned>("CSharp_str2ip", kNull) == 0; },
         "std::string & type is null"},
        {"reference to an enumeration cell",
         [&] { host.Call<void>("CSharp_RasterTypeToDataTypeAndChannel", 3, static_cast<void*>(&cell), kNull); return true; },
         "ProjectIO::Channels & type is null"},
        {"by value", [&] { return host.Call<unsigned>("CSharp_WasProjectFileOpened", kNull) == 0; },
         "Attempt to dereference null fs::path"},
        {"by value, shared pointer", [&] { return host.Call<void*>("CSharp_new_ColorInverse", kNull) == nullptr; },
         "Attempt to dereference null IReaderPtr"},
        {"by value, vector", [&] { return host.Call<void*>("CSharp_vxApplication_GrabScreen__SWIG_1", app, kNull) == nullptr; },
         "Attempt to dereference null glm::ivec2"},
        {"by value, file handle", [&] { return host.Call<const char*>("CSharp_sha256__SWIG_1", kNull, 4u) == nullptr; },
         "Attempt to dereference null SB::FileHandle"},
        {"va_list", [&] { host.Call<void>("CSharp_PrintFunc__SWIG_1", "%d", kNull); return true; },
         "Attempt to dereference null va_list"},
        {"list element", [&] { host.Call<void>("CSharp_NarrationsList_Add", cells, kNull); return true; },
         "PresentationFile::Narration const & type is null"},
        {"list argument", [&] { host.Call<void>("CSharp_IntList_AddRange", cells, kNull); return true; },
         "std::vector< int > const & type is null"},
        {"list of point lists", [&] { return host.Call<void*>("CSharp_new_CountVector__SWIG_1", kNull) == nullptr; },
         "std::vector< std::vector< glm::tvec3< float,glm::highp > > > const & type is null"},
        {"map value",
         [&] {
             void* map = host.Call<void*>("CSharp_new_SupplementalFileMap__SWIG_0");
             host.Call<void>("CSharp_SupplementalFileMap_setitem", map, 1, kNull);
             host.Call<void>("CSharp_delete_SupplementalFileMap", map);
             return true;
         },
         "std::map< enum SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > >::mapped_type "
         "const & type is null"},
        {"pair copy", [&] { return host.Call<void*>("CSharp_new_IntPair__SWIG_2", kNull) == nullptr; },
         "std::pair< int,int > const & type is null"},
        {"text of a string result",
         [&] { return host.Call<const char*>("CSharp_RunPythonScript", "print(1)", kNull) == nullptr; },
         "std::vector< std::string > const & type is null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int stringCalls = FlatApiHost::StringCalls();
        EXPECT_TRUE(c.call());
        ExpectOneReport(Host::TakeReports(), "argument-null", std::string(c.message), std::nullopt);
        EXPECT_EQ(FlatApiHost::StringCalls(), stringCalls);
    }
    host.Call<void>("CSharp_delete_IntList", cells);
    host.Call<void>("CSharp_delete_vxApplication", app);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// With several null arguments only the first (in parameter order) is reported, and a string
// turned into a temporary before a later check fails is let go (LeakSanitizer watches).
TEST(FlatApiConventions, OnlyTheFirstNullArgumentIsReported)
{
    Host host;
    Host::TakeReports();
    int32_t cell = 0;
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* message;
    } const cases[] = {
        {"two cells", [&] { host.Call<void>("CSharp_RasterTypeToDataTypeAndChannel", 3, kNull, kNull); },
         "ProjectIO::DataType & type is null"},
        {"first cell given", [&] { host.Call<void>("CSharp_RasterTypeToDataTypeAndChannel", 3, static_cast<void*>(&cell), kNull); },
         "ProjectIO::Channels & type is null"},
        {"three sources", [&] { host.Call<void*>("CSharp_new_ChannelCombiner3", kNull, kNull, kNull); },
         "Attempt to dereference null IReaderPtr"},
        {"two vectors", [&] { host.Call<void*>("CSharp_new_CoordinateFrame__SWIG_1", kNull, kNull); },
         "glm::vec3 const & type is null"},
        {"three rasters", [&] { host.Call<void*>("CSharp_SLIC", kNull, kNull, kNull, 1.0f, 4); }, "Raster const & type is null"},
        {"text before the list", [&] { host.Call<const char*>("CSharp_RunPythonScript", kNull, kNull); }, "null string"},
        {"four texts", [&] { host.Call<void*>("CSharp_new_RenderSchemes_Render__SWIG_1", "a", kNull, kNull, "d"); },
         "null string"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.call();
        ExpectOneReport(Host::TakeReports(), "argument-null", std::string(c.message), std::nullopt);
    }
}

// Bools: any non-zero argument is true, results are exactly 0 or 1. A field setter with a null
// object reports one argument-null that names the object's type.
TEST(FlatApiConventions, BoolsAndFieldAccessors)
{
    Host host;
    Host::TakeReports();
    void* app = host.Call<void*>("CSharp_new_vxApplication");
    for (unsigned value : {2u, 1u, 0x80000000u, 0u})
    {
        host.Call<void>("CSharp_vxApplication_SetHasGlfw", app, value);
        EXPECT_EQ(host.Call<unsigned>("CSharp_vxApplication_GetHasGlfw", app), value ? 1u : 0u) << value;
    }
    host.Call<void>("CSharp_delete_vxApplication", app);

    void* pair = host.Call<void*>("CSharp_new_BoolPair__SWIG_1", 7u, 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_BoolPair_first_get", pair), 1u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_BoolPair_second_get", pair), 0u);
    host.Call<void>("CSharp_delete_BoolPair", pair);

    void* sizes = host.Call<void*>("CSharp_new_ScreenBufferSizes");
    EXPECT_EQ(host.Call<int>("CSharp_ScreenBufferSizes_m_windowWidth_get", sizes), 0);
    host.Call<void>("CSharp_ScreenBufferSizes_m_windowWidth_set", sizes, 640);
    host.Call<void>("CSharp_ScreenBufferSizes_m_framebufferHeight_set", sizes, 480);
    EXPECT_EQ(host.Call<int>("CSharp_ScreenBufferSizes_m_windowWidth_get", sizes), 640);
    EXPECT_EQ(host.Call<int>("CSharp_ScreenBufferSizes_m_framebufferHeight_get", sizes), 480);
    EXPECT_EQ(host.Call<int>("CSharp_ScreenBufferSizes_m_windowHeight_get", sizes), 0);
    host.Call<void>("CSharp_ScreenBufferSizes_m_windowWidth_set", kNull, 5);
    ExpectOneReport(Host::TakeReports(), "argument-null", std::string("Attempt to dereference null SB::ScreenBufferSizes"),
                    std::nullopt);
    host.Call<void>("CSharp_delete_ScreenBufferSizes", sizes);

    void* v = host.Call<void*>("CSharp_new_vec3", 1.5f, -2.0f, 0.25f);
    EXPECT_EQ(host.Call<float>("CSharp_vec3_y_get", v), -2.0f);
    host.Call<void>("CSharp_vec3_z_set", v, 9.0f);
    EXPECT_EQ(host.Call<float>("CSharp_vec3_z_get", v), 9.0f);
    host.Call<void>("CSharp_vec3_x_set", kNull, 9.0f);
    ExpectOneReport(Host::TakeReports(), "argument-null",
                    std::string("Attempt to dereference null glm::tvec3< float,glm::highp >"), std::nullopt);
    host.Call<void>("CSharp_delete_vec3", v);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// Texts: read up to the first NUL, "" is a valid text; string results reach the host up to their
// first NUL through the string callback.
TEST(FlatApiConventions, TextsStopAtTheirFirstNul)
{
    Host host;
    Host::TakeReports();
    const char withNul[] = "ab\0cd";
    void* p = host.Call<void*>("CSharp_new_path", withNul);
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_path_string_", p)), "ab");
    host.Call<void>("CSharp_delete_path", p);
    void* empty = host.Call<void*>("CSharp_new_path", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(host.Call<unsigned>("CSharp_path_empty", empty), 1u);
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_path_string_", empty)), "");
    host.Call<void>("CSharp_delete_path", empty);

    std::vector<std::string> engineList = {std::string("xy\0z", 4)};
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_StringList_getitem", static_cast<void*>(&engineList), 0)), "xy");
    EXPECT_TRUE(Host::TakeReports().empty());
}

// A second registration replaces the first; before any registration a report goes to the log.
TEST(FlatApiConventions, RegistrationReplacesAndUnregisteredReportsAreLogged)
{
    Host host;
    Host::TakeReports();
    static std::vector<std::string> second;
    auto other = [](const char* message, const char*) { second.push_back(message ? message : "(null)"); };
    using ArgumentFn = void (*)(const char*, const char*);
    host.Call<void>("SWIGRegisterExceptionArgumentCallbacks_libVoxaria", ArgumentFn(other), ArgumentFn(other),
                    ArgumentFn(other));
    host.Call<void*>("CSharp_new_path", kNull);
    EXPECT_TRUE(Host::TakeReports().empty());
    EXPECT_EQ(second, std::vector<std::string>{"null string"});

    // Callbacks registered as null: the report is logged, nothing crashes; a string result
    // without a string callback is null.
    host.Call<void>("SWIGRegisterExceptionArgumentCallbacks_libVoxaria", ArgumentFn(nullptr), ArgumentFn(nullptr),
                    ArgumentFn(nullptr));
    host.Call<void>("SWIGRegisterStringCallback_libVoxaria", FlatApiHost::StringFn(nullptr));
    {
        TestUtil::LogCapture log;
        host.Call<void*>("CSharp_new_path", kNull);
        EXPECT_TRUE(log.Contains("message \"null string\"")) << log.Text();
        EXPECT_EQ(host.Call<const char*>("CSharp_ip2str", 1u), nullptr);
        EXPECT_TRUE(log.Contains("without the host's string callback")) << log.Text();
    }
    host.Register();
    host.Call<void*>("CSharp_new_path", kNull);
    ExpectOneReport(Host::TakeReports(), "argument-null", std::string("null string"), std::nullopt);
    EXPECT_EQ(second.size(), 1u);
}

// An engine exception goes to the application-exception callback with its text and the export
// returns its default result: here the file-system library's error for a name longer than any
// file system allows.
TEST(FlatApiConventions, EngineExceptionsBecomeApplicationExceptions)
{
    Host host;
    Host::TakeReports();
    TestUtil::TempDir dir;
    const std::string longName = (dir.Path() / std::string(300, 'n')).string();
    void* p = host.Call<void*>("CSharp_new_path", longName.c_str());
    EXPECT_EQ(host.Call<unsigned>("CSharp_exists", p), 0u);
    const std::vector<Report> reports = Host::TakeReports();
    ASSERT_EQ(reports.size(), 1u) << FlatApiHost::Describe(reports);
    EXPECT_EQ(reports[0].callback, "application");
    ASSERT_TRUE(reports[0].message);
    EXPECT_NE(reports[0].message->find("name too long"), std::string::npos) << *reports[0].message;
    host.Call<void>("CSharp_delete_path", p);

    // A missing entry is an answer, not an error.
    void* missing = host.Call<void*>("CSharp_new_path", (dir.Path() / "missing").c_str());
    EXPECT_EQ(host.Call<unsigned>("CSharp_exists", missing), 0u);
    void* folder = host.Call<void*>("CSharp_new_path", dir.Str().c_str());
    EXPECT_EQ(host.Call<unsigned>("CSharp_exists", folder), 1u);
    host.Call<void>("CSharp_delete_path", missing);
    host.Call<void>("CSharp_delete_path", folder);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// Counts cross as 32 bits; one that does not fit reads as 4,294,967,295, never as a small one.
// The rasters claim their sizes without holding the bytes (ConstructFromData reads nothing).
TEST(FlatApiConventions, CountsAboveThirtyTwoBitsSaturate)
{
    Host host;
    Host::TakeReports();
    const std::shared_ptr<uint8_t> byte(new uint8_t[1], std::default_delete<uint8_t[]>());
    struct Case
    {
        glm::ivec3 size;
        unsigned dataSize;
        unsigned serialised; // the byte length plus 16
    } const cases[] = {
        {{4, 2, 1}, 8u, 24u},
        {{65536, 65535, 1}, 4294901760u, 4294901776u},          // 2^32 - 2^16
        {{65536, 65536, 1}, 4294967295u, 4294967295u},          // 2^32: one more than fits
        {{4096, 4096, 1024}, 4294967295u, 4294967295u},         // 16 GiB
        {{65532, 65535, 1}, 4294639620u, 4294639636u},
        {{6960, 617093, 1}, 4294967280u, 4294967295u},          // the serialised length 2^32
    };
    for (const Case& c : cases)
    {
        Raster raster = Raster::ConstructFromData(Raster::R8, c.size, byte);
        SCOPED_TRACE(std::to_string(raster.GetDataSize()));
        EXPECT_EQ(host.Call<unsigned>("CSharp_Raster_GetDataSize", static_cast<void*>(&raster)), c.dataSize);
        EXPECT_EQ(host.Call<unsigned>("CSharp_Raster_size", static_cast<void*>(&raster)), c.serialised);
    }
    EXPECT_TRUE(Host::TakeReports().empty());
}

// The multi-user protocol id: exactly four characters, anything else refused with the old id
// kept (reported through the argument callback); the prefix test of a file follows it.
TEST(FlatApiConventions, ProtocolIdAndPrefixTest)
{
    Host host;
    Host::TakeReports();
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_vx_protocol_id_get")), "vx01");
    for (const char* refused : {static_cast<const char*>(nullptr), "vx1", "vx012", ""})
    {
        SCOPED_TRACE(refused ? refused : "(null)");
        host.Call<void>("CSharp_vx_protocol_id_set", refused);
        ExpectOneReport(Host::TakeReports(), "argument",
                        std::string("The protocol id takes exactly four characters; the previous one is kept"),
                        std::string("value"));
        EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_vx_protocol_id_get")), "vx01");
    }

    auto prefixOf = [&](const std::string& bytes) {
        SB::FileHandle file(new SB::MemoryFileAppenable(), "");
        file.Write(bytes.data(), bytes.size());
        file.Seek(0);
        const bool result = host.Call<unsigned>("CSharp_VoxariaPrefix", static_cast<void*>(&file)) != 0;
        EXPECT_EQ(file.Tell(), std::min<size_t>(4, bytes.size()));
        return result;
    };
    EXPECT_TRUE(prefixOf("vx01 and more"));
    EXPECT_TRUE(prefixOf("vx01"));
    EXPECT_FALSE(prefixOf("vx0"));
    EXPECT_FALSE(prefixOf("vx02"));
    host.Call<void>("CSharp_vx_protocol_id_set", "ab12");
    EXPECT_TRUE(Host::TakeReports().empty());
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_vx_protocol_id_get")), "ab12");
    EXPECT_TRUE(prefixOf("ab12"));
    EXPECT_FALSE(prefixOf("vx01"));
    host.Call<void>("CSharp_vx_protocol_id_set", "vx01");
    EXPECT_TRUE(prefixOf("vx01"));
}

// The constants, the host's copy of the audio key (a null key hands null to the string
// callback), the integer power, the colour text and the dotted address of a string object.
TEST(FlatApiConventions, GlobalValues)
{
    Host host;
    Host::TakeReports();
    EXPECT_EQ(host.Call<int>("CSharp_s_maxPacketSize_get"), 1400);
    EXPECT_EQ(host.Call<int>("CSharp_SHA256_DIGEST_SIZE_get"), 32);

    const std::string clientKey = MultiplayerClient::GetAudioKey();
    EXPECT_EQ(clientKey.size(), 32u);
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_s_audioEncryptionKey_get")), clientKey);
    host.Call<void>("CSharp_s_audioEncryptionKey_set", "another key");
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_s_audioEncryptionKey_get")), "another key");
    EXPECT_EQ(MultiplayerClient::GetAudioKey(), clientKey);
    host.Call<void>("CSharp_s_audioEncryptionKey_set", kNull);
    const int nullCalls = FlatApiHost::NullStringCalls();
    EXPECT_EQ(host.Call<const char*>("CSharp_s_audioEncryptionKey_get"), nullptr);
    EXPECT_EQ(FlatApiHost::NullStringCalls(), nullCalls + 1);
    host.Call<void>("CSharp_s_audioEncryptionKey_set", clientKey.c_str());

    const struct
    {
        int base, exp, result;
    } powers[] = {{2, 10, 1024}, {3, 0, 1}, {-2, 3, -8}, {2, 31, int(0x80000000u)}, {2, 32, 0}, {7, 1, 7}};
    for (const auto& p : powers)
        EXPECT_EQ(host.Call<int>("CSharp_ipow", p.base, p.exp), p.result) << p.base << "^" << p.exp;

    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_argbInt2rgbaHexStr", int(0xFF102030u))), "102030ff");
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_argbInt2rgbaHexStr", 0x0A0B0C0D)), "0b0c0d0a");

    std::string dotted = "192.168.1.20";
    EXPECT_EQ(host.Call<unsigned>("CSharp_str2ip", static_cast<void*>(&dotted)), 0xC0A80114u);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// Host text is written as it is, '%' directives included; PrintFunc with a list hands the host's
// own format and arguments to the log.
TEST(FlatApiConventions, HostTextIsNeverAFormat)
{
    Host host;
    Host::TakeReports();
    TestUtil::LogCapture log;
    host.Call<void>("CSharp_Print", 1, "100% %s %n %x done");
    EXPECT_TRUE(log.Contains("W: 100% %s %n %x done\n")) << log.Text();
    host.Call<void>("CSharp_PrintFunc__SWIG_0", "%p%p%s|");
    EXPECT_TRUE(log.Contains("%p%p%s|")) << log.Text();
    host.Call<void>("CSharp_Print", 0, kNull);
    EXPECT_TRUE(log.Contains("I: \n")) << log.Text();

    auto withList = [&](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        host.Call<void>("CSharp_PrintFunc__SWIG_1", format, static_cast<void*>(&arguments));
        va_end(arguments);
    };
    withList("[%d-%s]", 42, "x");
    EXPECT_TRUE(log.Contains("[42-x]")) << log.Text();
    EXPECT_TRUE(Host::TakeReports().empty());
}

// The wildcard matchers take the host's pointers: null text or pattern is no match.
TEST(FlatApiConventions, WildcardsOverHostPointers)
{
    Host host;
    const char* none = nullptr;
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildCmp__SWIG_0", "plane_012.tif", "plane_*.tif"), 1u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildCmp__SWIG_0", "plane_012.tif", "plane_?.tif"), 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildCmp__SWIG_0", none, "*"), 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildCmp__SWIG_0", "a", none), 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildDigit__SWIG_0", "plane_012.tif", "plane_*.tif"), 1u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildDigit__SWIG_0", "plane_0a2.tif", "plane_*.tif"), 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildDigit__SWIG_1", none, "*", 0, none, none), 0u);
    // The positions are the host's values, copied for the call: the host's cells keep them.
    const char* begin = nullptr;
    const char* end = nullptr;
    EXPECT_EQ(host.Call<unsigned>("CSharp_WildCmp__SWIG_1", "abc", "a*", 0, begin, end), 1u);
    EXPECT_EQ(begin, nullptr);
    EXPECT_EQ(end, nullptr);
}
