/*
 * Runs real uploads through the relay client against two local fake HTTP services, one standing
 * for the relay and one for the storage behind it. The client asks the relay for an upload
 * address, PUTs the file there and returns a page address, which the tests compare segment by
 * segment. What the services received or stored is then checked with outside tools such as cmp,
 * zipinfo and Python. The fixture shares the request queue and the configuration variables with
 * the rest of the process, so it sets them before each test and puts them back after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "corvail/corvailrelay.h"
#include "misc/base64.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"
#include "presentations/roommanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

using OnlineTest::Route;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class CorvailRelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The queue must run before a test uploads; TearDown stops it again, so each test has its
        // own run.
        URLRequestQueue::GetInstance()->Start(2, URLConnectionOptions());
        Json::Value storage(Json::arrayValue);
        for (const char* item : {"thumb", "project", "other"})
        {
            Json::Value put = Route("PUT", std::string("/up/") + item, 200, "");
            // The service keeps the PUT body in this file, for example "project.stored", for a
            // byte comparison later.
            put["store"] = (m_dir / (std::string(item) + ".stored")).string();
            storage.append(put);
        }
        storage.append(Route("PUT", "/up/refused", 403, "no"));
        // The storage starts before the relay because the relay's answers below contain the
        // storage's address.
        ASSERT_TRUE(m_storage.Start(storage));
        Json::Value relay(Json::arrayValue);
        // The query lets a test tell two rules apart: the PUT must use the address with it, the
        // page must show the address without it.
        relay.append(Route("GET", "/getUrlUpload/thumbnails/*", 200, R"({"url":")" + m_storage.Url() + R"(/up/thumb?sig=1&x=2"})"));
        relay.append(Route("GET", "/getUrlUpload/projects/*", 200, R"({"url":")" + m_storage.Url() + R"(/up/project?sig=2"})"));
        relay.append(Route("GET", "/getUrlUpload/presentations/*", 200, R"({"url":")" + m_storage.Url() + R"(/up/other"})"));
        // "refused" serves as an upload kind of its own, leading to the 403 route.
        relay.append(Route("GET", "/getUrlUpload/refused/*", 200, R"({"url":")" + m_storage.Url() + R"(/up/refused?s=1"})"));
        ASSERT_TRUE(m_relay.Start(relay));
        ConfigManager::SetStringVariable("sharingRelayURL", m_relay.Url());
        ConfigManager::SetStringVariable("sharingFrontEndURL", "https://share.example/");
    }
    void TearDown() override
    {
        // The variables outlive the fixture; left set, they would point later tests at services
        // that have stopped.
        ConfigManager::SetStringVariable("sharingRelayURL", "");
        ConfigManager::SetStringVariable("sharingFrontEndURL", "");
        URLRequestQueue::GetInstance()->Stop();
    }

    static std::string Base64Of(const std::string& text)
    {
        return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), uint32_t(text.size()));
    }
    // coreutils' base64 -d of a segment.
    static std::string Decoded(const std::string& segment)
    {
        // An outside decoder checks the encoding independently of the encoder under test.
        std::string out;
        EXPECT_EQ(TestUtil::RunCommand("printf '%s' " + TestUtil::ShellQuote(segment) + " | base64 -d", &out), 0) << segment;
        return out;
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before an upload reads them.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Declared first and so destroyed last, after the services that store into it.
    TestUtil::TempDir m_dir;
    OnlineTest::Service m_storage;
    OnlineTest::Service m_relay;
};
} // namespace

// A project zipped with its metadata archive (stored entries, checked by zipinfo and Python),
// uploaded with a PUT of exactly the archive's bytes, with a thumbnail given as base64; the page
// address carries the addresses without their queries, the notes and the name in base64; the
// temporary files are gone and the progress bar was shown.
TEST_F(CorvailRelayTest, ZippedProjectWithThumbnail)
{
    // The pattern repeats every 251 bytes (0, 138, 25, ...), out of step with power-of-two
    // buffers, so a lost or repeated block shows up in the comparison.
    std::string project(150000, '\0');
    for (size_t i = 0; i < project.size(); ++i)
        project[i] = char((i * 7919) % 251);
    Write(m_dir / "brain.vxg", project);
    // Only the .vxg is passed to the upload; this file with the same stem must be found beside it
    // and zipped too.
    Write(m_dir / "brain.vxm", "metadata archive");
    // No NUL byte inside, so the 23 bytes survive both the string literal and the shell's printf.
    const std::string png = "\x89PNG\r\n\x1a\nthumbnail bytes";
    RoomManager room;
    std::vector<std::string> bar;
    room.SetProgressBarCallback([&bar](const std::string& caption) { bar.push_back("open " + caption); });
    // The caption is read from the room at closing time, which also checks that it is still set
    // then.
    room.SetCloseProgressBarCallback([&bar, &room] { bar.push_back("close " + room.GetProgressCaption()); });
    CorvailRelay relay;
    relay.SetRoomManager(&room);
    // One character over the limit: the page is expected to carry 700.
    const std::string notes(701, 'n');
    // The first flag says whether the thumbnail argument is a file path (here it is base64 data),
    // the second whether to zip the project.
    const std::string page =
        relay.HandleUpload("projects", "brain", Base64Of(png), false, true, (m_dir / "brain.vxg").string(), notes);

    // The kind loses its last letter: "projects" becomes "project".
    const std::string expected = "https://share.example/upload/project/" + Base64Of(m_storage.Url() + "/up/project") + "/" +
                                 Base64Of(m_storage.Url() + "/up/thumb") + "/" + Base64Of(std::string(700, 'n')) + "/" +
                                 Base64Of("brain");
    EXPECT_EQ(page, expected);
    EXPECT_EQ(Decoded(Base64Of(m_storage.Url() + "/up/project")), m_storage.Url() + "/up/project");
    EXPECT_EQ(Decoded(Base64Of(std::string(700, 'n'))), std::string(700, 'n'));
    EXPECT_EQ(Decoded(Base64Of("brain")), "brain");

    // The stored thumbnail is the PNG; the stored archive passes both zip checkers, entries stored.
    EXPECT_EQ(TestUtil::RunCommand("printf '%s' " + TestUtil::ShellQuote(png) + " | cmp - " + (m_dir / "thumb.stored").string()), 0);
    const std::string archive = (m_dir / "project.stored").string();
    // Info-ZIP's zipinfo reads the directory (unzip 6.0 would skip the entries: the system's
    // archives say they need version 6.2 to extract, which it does not claim).
    std::string listing;
    EXPECT_EQ(TestUtil::RunCommand("zipinfo -v " + archive, &listing), 0) << listing;
    size_t stored = 0;
    // 19 is the length of "compression method:"; the 13 characters after the padding must read
    // "none (stored)", once for each of the two entries.
    for (size_t at = listing.find("compression method:"); at != std::string::npos; at = listing.find("compression method:", at + 1))
        stored += listing.compare(listing.find_first_not_of(' ', at + 19), 13, "none (stored)") == 0;
    EXPECT_EQ(stored, 2u) << listing;
    EXPECT_EQ(TestUtil::RunCommand("/usr/bin/python3 -m zipfile -t " + archive), 0);
    std::string entries;
    ASSERT_EQ(TestUtil::RunPython("import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size)\n"
                                  "assert z.read('brain.vxg') == open(sys.argv[2], 'rb').read()\n",
                                  {archive, (m_dir / "brain.vxg").string()}, &entries),
              0)
        << entries;
    // Type 0 is zipfile's stored method, and 16 is the length of "metadata archive".
    EXPECT_EQ(entries, "brain.vxg 0 150000\nbrain.vxm 0 16\n");

    const std::vector<OnlineTest::Received> asked = m_relay.Requests();
    ASSERT_EQ(asked.size(), 2u);
    // The thumbnail is requested first, and the path ends with the byte count, here 23.
    EXPECT_EQ(asked[0].path, "/getUrlUpload/thumbnails/brain_thumbnailForUpload.png/" + std::to_string(png.size()) + "/");
    std::error_code error;
    // On an error this overload returns the largest value instead of throwing, so the comparisons
    // below fail.
    const auto archiveSize = std::filesystem::file_size(archive, error);
    EXPECT_EQ(asked[1].path, "/getUrlUpload/projects/brain_ForUpload.zip/" + std::to_string(archiveSize) + "/");
    const std::vector<OnlineTest::Received> puts = m_storage.Requests();
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[1].method, "PUT");
    EXPECT_EQ(puts[1].path, "/up/project?sig=2");
    // S3's canned setting for objects readable without a signed request; the page's address has no
    // query.
    EXPECT_EQ(puts[1].Header("x-amz-acl"), "public-read");
    EXPECT_EQ(puts[1].Header("Content-Length"), std::to_string(archiveSize));

    EXPECT_FALSE(SB::FileSystem::IsFile("brain_ForUpload.zip", SB::Location::LocalAppData));
    EXPECT_FALSE(SB::FileSystem::IsFile("brain_thumbnailForUpload.png", SB::Location::LocalAppData));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "brain.vxg"));
    // One open and close pair for each of the two uploads.
    EXPECT_EQ(bar, (std::vector<std::string>{"open Uploading to the Corvail ...", "close Uploading to the Corvail ...",
                                             "open Uploading to the Corvail ...", "close Uploading to the Corvail ..."}));
    EXPECT_FALSE(room.IsProgressBarOpen());
}

// A file uploaded as it is: the PUT body equals it (cmp); a caller's ".zip" and thumbnail file
// are never deleted; empty notes and no thumbnail have their words; "presentations" gives the
// segment "presentation".
TEST_F(CorvailRelayTest, FileAsItIs)
{
    std::string bytes(70001, 'p');
    // A body handled as a C string would end after five bytes.
    bytes[5] = '\0';
    // The name has the same ending as the client's own temporary archives, so deleting by name
    // alone would remove the caller's file.
    Write(m_dir / "talk_ForUpload.zip", bytes);
    Write(m_dir / "shot.png", "png");
    CorvailRelay relay;
    TestUtil::LogCapture log;
    const std::string page = relay.HandleUpload("presentations", "Talk", "", false, false,
                                                (m_dir / "talk_ForUpload.zip").string(), "");
    EXPECT_EQ(page, "https://share.example/upload/presentation/" + Base64Of(m_storage.Url() + "/up/other") +
                        "/noThumbnail/noNotes/" + Base64Of("Talk"));
    EXPECT_EQ(TestUtil::RunCommand("cmp " + (m_dir / "talk_ForUpload.zip").string() + " " + (m_dir / "other.stored").string()), 0);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "talk_ForUpload.zip"));
    EXPECT_TRUE(log.Contains("We won't delete something we didn't create")) << log.Text();

    relay.HandleUpload("presentations", "Talk", (m_dir / "shot.png").string(), true, false,
                       (m_dir / "talk_ForUpload.zip").string(), "n");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "shot.png"));
}

// Failures: a missing file, a refused PUT and a missing relay address give the message asking
// for the file on the form in place of the address; names cannot leave the temporary folder.
TEST_F(CorvailRelayTest, Failures)
{
    const std::string failed = Base64Of(CorvailRelay::kUploadFailed);
    CorvailRelay relay;
    // A failure still yields a complete page address; only the file's segment changes.
    EXPECT_EQ(relay.HandleUpload("projects", "x", "", false, false, (m_dir / "missing.vxg").string(), ""),
              "https://share.example/upload/project/" + failed + "/noThumbnail/noNotes/" + Base64Of("x"));

    Write(m_dir / "data.bin", "data");
    TestUtil::LogCapture log;
    EXPECT_EQ(relay.HandleUpload("refused", "x", "", false, false, (m_dir / "data.bin").string(), ""),
              "https://share.example/upload/refuse/" + failed + "/noThumbnail/noNotes/" + Base64Of("x"));
    EXPECT_TRUE(log.Contains("The storage refused the upload of data.bin (HTTP status 403)")) << log.Text();

    // The file exists, so the empty relay address is the only cause of failure.
    ConfigManager::SetStringVariable("sharingRelayURL", "");
    EXPECT_EQ(relay.HandleUpload("projects", "x", "", false, false, (m_dir / "data.bin").string(), ""),
              "https://share.example/upload/project/" + failed + "/noThumbnail/noNotes/" + Base64Of("x"));

    // Slashes become underscores and the leading dots go, while the space stays; a name of dots
    // alone falls back to "upload".
    EXPECT_EQ(CorvailRelay::SafeFileName("../../etc/x y"), "_.._etc_x y");
    EXPECT_EQ(CorvailRelay::SafeFileName(".."), "upload");
    // Without a file nothing has failed, so the segment encodes an empty text and not the message.
    EXPECT_EQ(relay.HandleUpload("", "n", "", false, false, "", ""),
              "https://share.example/upload//" + Base64Of("") + "/noThumbnail/noNotes/" + Base64Of("n"));
}

// A storage that takes the upload and then drips its answer, a byte every 0.2 s, passes the
// low-speed limit for ever; the upload's whole-transfer limit (httpRequestSeconds and a second
// per 16 KiB: 2 + 2 s here) ends it as a failure.
TEST_F(CorvailRelayTest, AStorageThatDripsItsAnswerEndsTheUpload)
{
    Json::Value storage(Json::arrayValue);
    Json::Value slow = Route("PUT", "/up/slow", 200, "");
    // At five bytes a second this body would take 20000 s, so only the limit can end the transfer
    // in time.
    slow["bodySize"] = 100000;
    slow["drip"] = 0.2;
    storage.append(slow);
    OnlineTest::Service slowStorage;
    ASSERT_TRUE(slowStorage.Start(storage));
    Json::Value relayRoutes(Json::arrayValue);
    relayRoutes.append(Route("GET", "/getUrlUpload/projects/*", 200, R"({"url":")" + slowStorage.Url() + R"(/up/slow"})"));
    OnlineTest::Service slowRelay;
    ASSERT_TRUE(slowRelay.Start(relayRoutes));
    ConfigManager::SetStringVariable("sharingRelayURL", slowRelay.Url());
    ConfigManager::SetIntVariable("httpRequestSeconds", 2);
    // 40000 bytes hold two whole 16 KiB blocks, which gives the 2 s added to the base of 2 s.
    Write(m_dir / "data.bin", std::string(40000, 'd'));
    CorvailRelay relay;
    std::string result;
    std::atomic<bool> done{false};
    // A separate thread lets the test watch the clock while HandleUpload blocks.
    std::thread upload([&] {
        result = relay.HandleUpload("projects", "x", "", false, false, (m_dir / "data.bin").string(), "");
        done = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Copied before the join, after which the flag would be true however long the upload took.
    const bool ended = done;
    // The result may be read only after the join, as the thread writes it.
    upload.join();
    EXPECT_TRUE(ended) << "the upload went on past its limit";
    EXPECT_EQ(result, "https://share.example/upload/project/" + Base64Of(CorvailRelay::kUploadFailed) +
                          "/noThumbnail/noNotes/" + Base64Of("x"));
    // TearDown does not restore this variable.
    ConfigManager::ResetVariable("httpRequestSeconds");
}
