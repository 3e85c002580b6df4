// Making and freeing engine objects through the exported C names: every destruction export
// ignores null, every class the host can make without arguments is made and freed (AddressSanitizer
// and LeakSanitizer watch), objects are destroyed as what they are, shared pointers and adopted
// files keep their objects as long as someone holds them, and what belongs to the engine is
// not deleted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture/capturereceiver.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/tiffreader.h"
#include "generated/flatapi/flatapihost.h"
#include "interactiveobject/interactiveobject.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "statesync/istateprocessor.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using FlatApiHost::Host;
using FlatApiHost::kNull;


// The names listed in the checked-in export lists.
std::vector<std::string> ListedExports()
{
    std::vector<std::string> names;
    const std::filesystem::path folder = std::filesystem::path(TestUtil::SourceDir()) / "tests/generated/flatapi/exports";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                names.push_back(line);
    }
    return names;
}

// How many of this process's file descriptors are open on path.
int OpenDescriptors(const std::filesystem::path& path)
{
    int count = 0;
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == wanted)
            ++count;
    }
    return count;
}
} // namespace

TEST(FlatApiLifetime, EveryDestructionIgnoresNull)
{
    Host host;
    Host::TakeReports();
    int deletions = 0;
    for (const std::string& name : ListedExports())
    {
        if (name.rfind("CSharp_delete_", 0) != 0)
            continue;
        host.Call<void>(name, kNull);
        ++deletions;
    }
    // 183 classes, the 5 opaque value results, and the 11 releases of other results the member
    // rows hand out (key-frame tracks, JSON values, a card with its restoring flag, counting
    // points, counts per colour, proofreading points, onion-tracking scenes, grab handles, a
    // project implementation's shared pointer, a memory budget, the room's seat transforms).
    EXPECT_EQ(deletions, 199);
    const auto reports = Host::TakeReports();
    EXPECT_TRUE(reports.empty()) << FlatApiHost::Describe(reports);
}

// Every class whose construction takes no argument, made and freed; plain records start zeroed.
TEST(FlatApiLifetime, ClassesWithoutArgumentsAreMadeAndFreed)
{
    Host host;
    Host::TakeReports();
    const char* const classes[] = {
        "AboutJSONParser", "AudioDeviceSelector", "BossDBReader", "CardRecord", "CorvailRelay", "CountingPointManager",
        "CZIReader", "DBAccessor", "DecoratorToolManager", "DICOMReader", "DirectoryDescription", "ElastixRegistration",
        "ExecutionDriver", "Generator", "Graph", "HDF5Reader", "JPEGReader", "LIFReader", "MemoryReservation",
        "MultiplayerServer", "NarrationFile", "NarrationFile_Narration", "NarrationLibrary", "Nd2Reader", "OlympusReader",
        "OnionTrackingManager", "Parser", "PNGReader", "PointTraceManager", "PresentationFile",
        "PresentationFile_Narration", "PresentationFile_SupplementaryFile", "PresentationLibrary",
        "PresentationsDataSupplier", "ViewDataSupplier", "PythonScriptLibrary", "TeleprompterScriptLibrary", "Raster",
        "RenderSchemes", "RenderSchemes_Render_Variant", "RoomManager", "ServerSecretaryRelay", "StateProcessorRegister",
        "SupplementalLibrary", "SWCManager", "TIFFReader", "VirtualDisplay", "VolumeLibrary", "VolumeLibrary_LibraryEntry",
        "ZipReader_Directory", "vxApplication", "CSharpCallback",
        // Plain records.
        "AboutJSONParser_AboutLicenseEntry", "AboutJSONParser_LicenseJson", "AudioScene_AudioBuffer",
        "CountingPointManager_ColorPoint", "DecoratorToolManager_Arrow", "DecoratorToolManager_Box", "IReaderPtr",
        "LiveProjectBuilder_DataFrame", "MenuViewIntersection", "MultiplayerServer_ClientInfo",
        "NarrationFile_NarrationFileHeader", "PointTraceManager_Trace", "PresentationEntry",
        "PresentationFile_NarrationProject", "PresentationFile_PresentationFileHeader", "PrivateRoomInfo",
        "RenderSchemes_Render_Option", "RenderSchemes_Render_Rule", "ROIManager_RoiMeta", "ScreenBufferSizes",
        "ServerInfo", "SHA256", "SWCManager_ContractedNode", "SupplementalLibrary_SupplementalFileEntry",
        "TCPPacketHeader", "UDPPacketHeader", "UsageReporter_Session", "ViewProject", "ZIP64EndOfCD",
        "ZIP64EndOfCDLocator", "ZIPEndOfCD", "ZIPFileExtendedInformationExtraField", "ZIPCDFileHeader",
        "ZIPFileCDExtendedInformationExtraField", "ZIPFileHeader", "ZipFileEntry",
        // Holders of static members, and the record with one set field.
        "ConfigManager", "FileSystem", "Location", "LogType", "ZIP_ENUMS", "comparator", "DICOMReader_Description",
    };
    EXPECT_EQ(std::size(classes), 95u);
    for (const char* name : classes)
    {
        SCOPED_TRACE(name);
        void* object = host.Call<void*>(std::string("CSharp_new_") + name);
        EXPECT_NE(object, nullptr);
        host.Call<void>(std::string("CSharp_delete_") + name, object);
    }
    // The forms without arguments of the classes with several.
    for (const char* name : {"CardManager__SWIG_1", "ConversionDriver__SWIG_0", "CoordinateFrame__SWIG_0", "Core__SWIG_0",
                             "DataProvider__SWIG_0", "DICOMFileInfo__SWIG_0", "EmptyReader__SWIG_0", "FileHandle__SWIG_0",
                             "MemoryFileAppenable__SWIG_0", "OnionTrackingManager_OnionPointSeries__SWIG_0",
                             "Project__SWIG_0", "RenderSchemes_Render__SWIG_0", "IntPair__SWIG_0", "BoolPair__SWIG_0"})
    {
        SCOPED_TRACE(name);
        const std::string form(name);
        const std::string cls = form.substr(0, form.find("__SWIG_"));
        void* object = host.Call<void*>("CSharp_new_" + form);
        EXPECT_NE(object, nullptr);
        host.Call<void>("CSharp_delete_" + cls, object);
    }
    EXPECT_TRUE(Host::TakeReports().empty());

    // Records start at zero, also those whose fields the engine leaves to its callers.
    auto* description = static_cast<DICOMReader::Description*>(host.Call<void*>("CSharp_new_DICOMReader_Description"));
    EXPECT_EQ(description->width, 0);
    EXPECT_EQ(description->samples, 0);
    EXPECT_TRUE(description->pixels.empty());
    host.Call<void>("CSharp_delete_DICOMReader_Description", static_cast<void*>(description));
    auto* vertex = static_cast<SWCP::Vertex*>(host.Call<void*>("CSharp_new_Vertex__SWIG_1"));
    EXPECT_EQ(vertex->id, 0);
    EXPECT_EQ(vertex->x, 0.0);
    EXPECT_EQ(vertex->radius, 0.0f);
    EXPECT_FALSE(vertex->visited);
    host.Call<void>("CSharp_delete_Vertex", static_cast<void*>(vertex));
    auto* edge = static_cast<SWCP::Edge*>(host.Call<void*>("CSharp_new_Edge__SWIG_1"));
    EXPECT_EQ(edge->idParent, 0);
    EXPECT_EQ(edge->idChild, 0);
    host.Call<void>("CSharp_delete_Edge", static_cast<void*>(edge));
    auto* pair = static_cast<std::pair<int, int>*>(host.Call<void*>("CSharp_new_IntPair__SWIG_0"));
    EXPECT_EQ(*pair, std::make_pair(0, 0));
    host.Call<void>("CSharp_delete_IntPair", static_cast<void*>(pair));

    // The forms with fields fill them in their declared order.
    vertex = static_cast<SWCP::Vertex*>(host.Call<void*>("CSharp_new_Vertex__SWIG_0", int64_t(7), 3, 1.5, -2.0, 4.25, 0.5f));
    EXPECT_EQ(vertex->id, 7);
    EXPECT_EQ(vertex->type, 3);
    EXPECT_EQ(vertex->x, 1.5);
    EXPECT_EQ(vertex->y, -2.0);
    EXPECT_EQ(vertex->z, 4.25);
    EXPECT_EQ(vertex->radius, 0.5f);
    EXPECT_FALSE(vertex->visited);
    host.Call<void>("CSharp_delete_Vertex", static_cast<void*>(vertex));
    edge = static_cast<SWCP::Edge*>(host.Call<void*>("CSharp_new_Edge__SWIG_0", int64_t(4), int64_t(9)));
    EXPECT_EQ(edge->idParent, 4);
    EXPECT_EQ(edge->idChild, 9);
    host.Call<void>("CSharp_delete_Edge", static_cast<void*>(edge));
}

// The managers made over a Core keep it without owning it; the narration player (an interface
// so far) and a project extractor without a Core are not made.
TEST(FlatApiLifetime, ManagersOverTheCore)
{
    Host host;
    Host::TakeReports();
    void* core = host.Call<void*>("CSharp_new_Core__SWIG_0");
    ASSERT_NE(core, nullptr);
    for (const char* name : {"AudioScene", "AvatarManager", "CaptureManager", "DDEHandler", "DroneCamera", "KeyFrameManager",
                             "PresentationManager", "ScreenSaver", "SupplementalFileManager", "VRSelector",
                             "CombinedVolumeReader"})
    {
        SCOPED_TRACE(name);
        void* manager = host.Call<void*>(std::string("CSharp_new_") + name, core);
        EXPECT_NE(manager, nullptr);
        host.Call<void>(std::string("CSharp_delete_") + name, manager);
    }
    void* manager = host.Call<void*>("CSharp_new_CardManager__SWIG_0", core);
    host.Call<void>("CSharp_delete_CardManager", manager);
    for (unsigned attached : {0u, 1u})
    {
        void* roi = host.Call<void*>("CSharp_new_ROIManager", core, attached);
        EXPECT_NE(roi, nullptr);
        host.Call<void>("CSharp_delete_ROIManager", roi);
        void* project = host.Call<void*>("CSharp_new_VoxelProject", core, attached);
        EXPECT_NE(project, nullptr);
        // Destroyed as the voxel project it is, through its base class's export.
        host.Call<void>("CSharp_delete_BaseProject", project);
    }
    {
        TestUtil::LogCapture log;
        void* extractor = host.Call<void*>("CSharp_new_ProjectExtractorReader", core);
        EXPECT_NE(extractor, nullptr);
        EXPECT_TRUE(log.Contains("no voxel project is bound")) << log.Text();
        host.Call<void>("CSharp_delete_IReader", extractor);
        EXPECT_EQ(host.Call<void*>("CSharp_new_ProjectExtractorReader", kNull), nullptr);
        EXPECT_TRUE(log.Contains("needs the application's Core")) << log.Text();
        // A player of the host's own, idle, beside the one the Core made.
        void* player = host.Call<void*>("CSharp_new_NarrationPlayer", core);
        ASSERT_NE(player, nullptr);
        EXPECT_NE(player, host.Call<void*>("CSharp_Core_GetNarrationPlayer", core));
        EXPECT_EQ(host.Call<int>("CSharp_NarrationPlayer_GetState", player), 0);
        host.Call<void>("CSharp_delete_NarrationPlayer", player);
    }
    host.Call<void>("CSharp_delete_Core", core);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// A filter holds its own references to its sources: the host's IReaderPtr objects can go, the
// source stays until the filter goes.
TEST(FlatApiLifetime, FiltersHoldTheirSources)
{
    Host host;
    Host::TakeReports();
    struct Case
    {
        const char* name;
        int sources;
    } const cases[] = {{"ColorInverse", 1},      {"ConverterTo16Bit", 1}, {"ConverterToFloat", 1},
                       {"ConvertorTo8Bit", 1},   {"ChannelExtracter", 1}, {"LinearTransform", 1},
                       {"ChannelCombiner2", 2}, {"ChannelCombiner3", 3}, {"ChannelCombiner4", 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<void*> handles;
        std::vector<std::weak_ptr<IReader>> sources;
        for (int i = 0; i < c.sources; ++i)
        {
            auto reader = std::make_shared<EmptyReader>(glm::ivec3(6, 5, 4), ProjectIO::SingleChannel, ProjectIO::UINT8, 1);
            sources.push_back(reader);
            handles.push_back(new std::shared_ptr<IReader>(std::move(reader)));
        }
        const std::string name = std::string("CSharp_new_") + c.name;
        void* filter = nullptr;
        if (c.name == std::string("ChannelExtracter"))
            filter = host.Call<void*>(name, handles[0], 0);
        else if (c.name == std::string("LinearTransform"))
            filter = host.Call<void*>(name, handles[0], 2.0f, 1.0f);
        else if (c.sources == 1)
            filter = host.Call<void*>(name, handles[0]);
        else if (c.sources == 2)
            filter = host.Call<void*>(name, handles[0], handles[1]);
        else if (c.sources == 3)
            filter = host.Call<void*>(name, handles[0], handles[1], handles[2]);
        else
            filter = host.Call<void*>(name, handles[0], handles[1], handles[2], handles[3]);
        ASSERT_NE(filter, nullptr);
        for (void* handle : handles)
            host.Call<void>("CSharp_delete_IReaderPtr", handle);
        for (const auto& source : sources)
            EXPECT_FALSE(source.expired());
        EXPECT_EQ(static_cast<IReader*>(filter)->GetSize(), glm::ivec3(6, 5, 4));
        host.Call<void>("CSharp_delete_IReader", filter);
        for (const auto& source : sources)
            EXPECT_TRUE(source.expired());
    }
    // A provider over a reader shares it the same way.
    auto reader = std::make_shared<EmptyReader>(glm::ivec3(2, 2, 2), ProjectIO::SingleChannel, ProjectIO::UINT16, 1);
    std::weak_ptr<IReader> source = reader;
    void* handle = new std::shared_ptr<IReader>(std::move(reader));
    void* provider = host.Call<void*>("CSharp_new_DataProvider__SWIG_2", handle);
    void* copy = host.Call<void*>("CSharp_new_DataProvider__SWIG_1", provider);
    host.Call<void>("CSharp_delete_IReaderPtr", handle);
    host.Call<void>("CSharp_delete_DataProvider", provider);
    EXPECT_FALSE(source.expired());
    host.Call<void>("CSharp_delete_IReader", copy);
    EXPECT_TRUE(source.expired());
    EXPECT_TRUE(Host::TakeReports().empty());
}

// A TIFFReader freed through the reader interface's export runs its own destructor: the file it
// keeps open is closed (and LeakSanitizer sees nothing of it left). The TIFF file is written by
// tifffile.
TEST(FlatApiLifetime, AReaderIsDestroyedAsWhatItIs)
{
    Host host;
    Host::TakeReports();
    TestUtil::TempDir dir;
    const std::filesystem::path file = dir / "stack.tif";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "tifffile.imwrite(sys.argv[1], np.arange(3 * 4 * 5, dtype=np.uint16).reshape(3, 4, 5), photometric='minisblack')\n",
                                  {file.string()}, &output),
              0)
        << output;
    void* handle = host.Call<void*>("CSharp_new_TIFFReader");
    auto* reader = static_cast<TIFFReader*>(static_cast<IReader*>(handle));
    reader->OpenFile(file.string());
    ASSERT_EQ(reader->GetSize(), glm::ivec3(5, 4, 3));
    const Raster plane = reader->ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 4, 1), 0);
    ASSERT_TRUE(plane.Valid());
    EXPECT_GT(OpenDescriptors(file), 0);
    host.Call<void>("CSharp_delete_IReader", handle);
    EXPECT_EQ(OpenDescriptors(file), 0);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// Files: a file object given to a handle belongs to it and its copies (the last one frees it);
// an adopted malloc block is freed with its memory file; a no-copy file reads the host's block.
TEST(FlatApiLifetime, FilesBelongToTheirHandles)
{
    Host host;
    Host::TakeReports();
    void* file = host.Call<void*>("CSharp_new_MemoryFileAppenable__SWIG_0");
    void* path = host.Call<void*>("CSharp_new_path", "memory/notes.bin");
    void* handle = host.Call<void*>("CSharp_new_FileHandle__SWIG_1", file, path);
    host.Call<void>("CSharp_delete_path", path);
    auto* fileHandle = static_cast<SB::FileHandle*>(handle);
    EXPECT_EQ(fileHandle->GetPath().string(), "memory/notes.bin");
    ASSERT_TRUE(fileHandle->Write("abc", 3));
    SB::FileHandle copy = *fileHandle;
    host.Call<void>("CSharp_delete_FileHandle", handle);
    copy.Seek(0);
    char text[4] = {};
    ASSERT_TRUE(copy.Read(text, 3));
    EXPECT_STREQ(text, "abc");

    char* block = static_cast<char*>(std::malloc(5));
    std::memcpy(block, "hello", 5);
    void* adopted = host.Call<void*>("CSharp_new_MemoryFileAppenable__SWIG_1", static_cast<void*>(block), 5u);
    EXPECT_EQ(static_cast<SB::IFile*>(adopted)->GetSize(), 5u);
    host.Call<void>("CSharp_delete_IFile", adopted);

    char view[] = "view";
    void* noCopy = host.Call<void*>("CSharp_new_MemoryFileNoCopy", static_cast<void*>(view), 4u);
    char read[5] = {};
    ASSERT_TRUE(static_cast<SB::IFile*>(noCopy)->Read(read, 4));
    EXPECT_STREQ(read, "view");
    host.Call<void>("CSharp_delete_MemoryFileNoCopy", noCopy);

    // A null path for the handle: reported, no handle, and the file stays the host's.
    void* kept = host.Call<void*>("CSharp_new_MemoryFileAppenable__SWIG_0");
    EXPECT_EQ(host.Call<void*>("CSharp_new_FileHandle__SWIG_1", kept, kNull), nullptr);
    const auto reports = Host::TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, std::string("boost::filesystem::path const & type is null"));
    host.Call<void>("CSharp_delete_IFile", kept);
}

// Shared pointers: deleting the host's handle of a capture receiver drops one owner; the state
// processors belong to the engine's register and are never deleted.
TEST(FlatApiLifetime, SharedAndEngineOwnedObjects)
{
    Host host;
    Host::TakeReports();
    auto receiver = std::make_shared<FrameCallbackReceiver>(glm::ivec2(4, 4), false, nullptr);
    std::weak_ptr<CaptureReciever> watch = receiver;
    void* handle = new std::shared_ptr<CaptureReciever>(receiver);
    receiver.reset();
    host.Call<void>("CSharp_delete_CaptureReciever", handle);
    EXPECT_TRUE(watch.expired());

    StateProcessorRegister registry;
    ASSERT_FALSE(StateProcessorRegister::m_processors.empty());
    const auto [id, processor] = *StateProcessorRegister::m_processors.begin();
    {
        TestUtil::LogCapture log;
        for (const char* name : {"CSharp_delete_IStateProcessor", "CSharp_delete_IStateProcessorGlobal",
                                 "CSharp_delete_IStateProcessorUser"})
            host.Call<void>(name, static_cast<void*>(processor));
        EXPECT_TRUE(log.Contains("belongs to the engine's register and is not deleted")) << log.Text();
    }
    EXPECT_EQ(StateProcessorRegister::m_processors.at(id), processor);
    // Still alive (AddressSanitizer would see a freed one).
    EXPECT_EQ(processor->IsGlobalState(), dynamic_cast<IStateProcessorGlobal*>(processor) != nullptr);
    EXPECT_TRUE(Host::TakeReports().empty());
}

// A zip reader made without a key reads plain archives as one made with the empty key would; the
// archive is written by Python's zipfile. The onion series' field form copies its arguments.
TEST(FlatApiLifetime, ConstructorsWithArguments)
{
    Host host;
    Host::TakeReports();
    TestUtil::TempDir dir;
    const std::filesystem::path archive = dir / "plain.zip";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    z.writestr('a/b.txt', 'bee')\n"
                                  "    z.writestr('c.txt', 'sea', compress_type=zipfile.ZIP_DEFLATED)\n",
                                  {archive.string()}, &output),
              0)
        << output;
    SB::FileHandle file(new SB::DiskFile(archive.string(), SB::IFile::FILE_READ), archive.string());
    ASSERT_TRUE(file.Valid());
    void* keyless = host.Call<void*>("CSharp_new_ZipReader__SWIG_1", static_cast<void*>(&file));
    void* emptyKey = host.Call<void*>("CSharp_new_ZipReader__SWIG_0", static_cast<void*>(&file), "");
    for (void* reader : {keyless, emptyKey})
    {
        auto* zip = static_cast<SB::ZipReader*>(reader);
        EXPECT_TRUE(zip->IsValid());
        EXPECT_TRUE(zip->FileExists("a/b.txt"));
        EXPECT_TRUE(zip->FileExists("c.txt"));
        EXPECT_TRUE(zip->DirExists("a"));
        host.Call<void>("CSharp_delete_ZipReader", reader);
    }
    EXPECT_EQ(host.Call<void*>("CSharp_new_ZipReader__SWIG_1", kNull), nullptr);
    ASSERT_EQ(Host::TakeReports().size(), 1u);

    void* position = host.Call<void*>("CSharp_new_vec3", 1.0f, 2.0f, 3.0f);
    void* colour = host.Call<void*>("CSharp_new_ivec3", 10, 20, 30);
    auto* handlePtr = new std::shared_ptr<InteractivePoint>();
    auto* series = static_cast<OnionTrackingManager::OnionPointSeries*>(host.Call<void*>(
        "CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_1", 4, position, colour, static_cast<void*>(handlePtr)));
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->m_color, glm::ivec3(10, 20, 30));
    ASSERT_EQ(series->m_framePositions.count(4), 1u);
    EXPECT_EQ(series->m_framePositions.at(4), glm::vec3(1.0f, 2.0f, 3.0f));
    host.Call<void>("CSharp_delete_OnionTrackingManager_OnionPointSeries", static_cast<void*>(series));
    EXPECT_EQ(host.Call<void*>("CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_1", 4, position, colour, kNull),
              nullptr);
    const auto reports = Host::TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, std::string("Attempt to dereference null InteractivePointPtr"));
    delete handlePtr;
    host.Call<void>("CSharp_delete_vec3", position);
    host.Call<void>("CSharp_delete_ivec3", colour);
}
