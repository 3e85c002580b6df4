// The supplemental file display: the 3:2 frame, pictures from the library shown on the room's
// screens (read back through a PNG written from the shown raster: Pillow and pngcheck), the
// slide index, the connected mode that shows a picture only when the shared name comes back,
// recording, and shared bytes from other users (bounded, names reduced to a file name).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "capture/saveimage.h"
#include "cards/cardmanager.h"
#include "cards/cardrecord.h"
#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "misc/base64.h"
#include "presentations/roommanager.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace fs = std::filesystem;

// A client whose state the test sets and which records the supplemental images it is given.
class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    int state = 0;
    std::vector<std::pair<std::string, size_t>> images; // name, bytes
    std::string lastBytes;                              // of the last image with bytes
    int GetState() const override { return state; }
    void UpdateSupplementalImage(const std::string& name, SB::FileHandle file) override
    {
        images.emplace_back(name, file.Valid() ? file.GetSize() : 0);
        if (file.Valid() && file.GetSize() > 0)
        {
            file.Seek(0);
            lastBytes = file.ReadAllText();
        }
    }
};

class SupplementalDisplay : public LibraryTest::LibraryHome
{
protected:
    // A w x h picture, top row red, the rest blue, written by Pillow.
    void Picture(const fs::path& path, int w, int h)
    {
        fs::create_directories(path.parent_path());
        std::string output;
        ASSERT_EQ(TestUtil::RunPython("import sys\nfrom PIL import Image\nw, h = int(sys.argv[2]), int(sys.argv[3])\n"
                                      "im = Image.new('RGB', (w, h), (0, 0, 255))\n"
                                      "im.paste((255, 0, 0), (0, 0, w, 1))\nim.save(sys.argv[1])\n",
                                      {path.string(), std::to_string(w), std::to_string(h)}, &output),
                  0)
            << output;
    }
    // Lays out three slides and (unless told otherwise) a text file, then makes the core (whose library reads them).
    void Start(bool withText = true)
    {
        Picture(Data() / "supplemental" / "a_wide.png", 1000, 500);
        Picture(Data() / "supplemental" / "b_square.png", 600, 600);
        Picture(Data() / "supplemental" / "c_small.png", 300, 200);
        if (withText)
            std::ofstream(Data() / "supplemental" / "notes.txt") << "text";
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<RecordingClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        manager = core->GetSupplementalFileManager();
        room = core->GetRoom();
    }
    // Pillow's reading of the room's picture saved as PNG: size and the colours down column 0 at
    // the given rows.
    std::string Shown(const std::vector<int>& rows)
    {
        const std::vector<uint8_t> png = SavePNG(room->GetDisplayRaster());
        const fs::path file = Outside() / "shown.png";
        TestUtil::WriteBytes(file, png.data(), png.size());
        std::string check;
        EXPECT_EQ(TestUtil::RunCommand("pngcheck -q " + TestUtil::ShellQuote(file.string()), &check), 0) << check;
        std::string args;
        for (int r : rows)
            args += std::to_string(r) + ",";
        std::string output;
        EXPECT_EQ(TestUtil::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                      "rows = [int(r) for r in sys.argv[2].strip(',').split(',')]\n"
                                      "print(im.size, [im.getpixel((0, r)) for r in rows])\n",
                                      {file.string(), args}, &output),
                  0);
        return output;
    }
    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    SupplementalFileManager* manager = nullptr;
    RoomManager* room = nullptr;
};
} // namespace

TEST(SupplementalFrame, ThreeToTwo)
{
    struct Case
    {
        glm::ivec3 picture, frame, position;
    };
    const Case cases[] = {
        {{1000, 500, 1}, {1000, 666, 1}, {0, 83, 0}},
        {{600, 600, 1}, {900, 600, 1}, {150, 0, 0}},
        {{601, 600, 1}, {900, 600, 1}, {149, 0, 0}},
        {{300, 200, 1}, {300, 200, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        glm::ivec3 frame, position;
        SupplementalFileManager::FrameSize(c.picture, frame, position);
        EXPECT_EQ(frame, c.frame) << c.picture.x;
        EXPECT_EQ(position, c.position) << c.picture.x;
    }
}

// Alone: a library picture is shown at once, framed, upright; a missing file changes nothing; a
// text file and an empty path clear the display.
TEST_F(SupplementalDisplay, ShowsLibraryPictures)
{
    Start();
    ASSERT_NE(room, nullptr);
    manager->SetDisplayImage("supplemental/a_wide.png");
    EXPECT_EQ(manager->GetDisplayImageName(), "a_wide.png");
    EXPECT_EQ(room->GetDisplayState(), 1);
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(1000, 666, 1));
    // Black bands of 83 rows above and below; the red top row first.
    EXPECT_EQ(Shown({82, 83, 84, 582, 583}),
              "(1000, 666) [(0, 0, 0), (255, 0, 0), (0, 0, 255), (0, 0, 255), (0, 0, 0)]\n");

    manager->SetDisplayImage("supplemental/missing.png");
    EXPECT_EQ(manager->GetDisplayImageName(), "a_wide.png");
    manager->SetDisplayImage("supplemental/notes.txt");
    EXPECT_EQ(manager->GetDisplayImageName(), "");
    EXPECT_EQ(room->GetDisplayState(), 0);
    manager->SetDisplayImage("supplemental/b_square.png");
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(900, 600, 1));
    manager->SetDisplayImage("");
    EXPECT_EQ(room->GetDisplayState(), 0);
}

// Slides: three active files; 3 and -1 clear and leave 3; 4 shows the first and leaves 0.
TEST_F(SupplementalDisplay, SlideIndex)
{
    Start(false);
    const auto files = core->GetSupplementalLibrary()->GetActiveFilesList();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(manager->GetSlideIndex(), 3);
    manager->SetSlideIndex(1);
    EXPECT_EQ(manager->GetSlideIndex(), 1);
    EXPECT_EQ(manager->GetDisplayImageName(), files[1].filename().string());
    for (int index : {3, -1})
    {
        manager->SetSlideIndex(1);
        manager->SetSlideIndex(index);
        EXPECT_EQ(manager->GetSlideIndex(), 3);
        EXPECT_EQ(manager->GetDisplayImageName(), "");
        EXPECT_EQ(room->GetDisplayState(), 0);
    }
    manager->SetSlideIndex(4);
    EXPECT_EQ(manager->GetSlideIndex(), 0);
    EXPECT_EQ(manager->GetDisplayImageName(), files[0].filename().string());
    // A changed active folder: no slide, the display stays.
    core->GetSupplementalLibrary()->SetIsActiveDirectoryDirty(true);
    manager->Update(0.0f);
    EXPECT_EQ(manager->GetSlideIndex(), 3);
    EXPECT_EQ(manager->GetDisplayImageName(), files[0].filename().string());
}

// Connected: the picture is published in the background and shown only when the shared name
// comes back through the world state; recording puts the name alone into the recording.
TEST_F(SupplementalDisplay, ConnectedAndRecording)
{
    Start();
    client->state = MultiplayerClient::STATE_CONNECTED;
    manager->SetDisplayImage("supplemental/c_small.png");
    EXPECT_EQ(manager->GetDisplayImageName(), "");
    // The file is read on the pool; the client hears of it on this thread (bounded wait).
    for (int i = 0; i < 2000 && client->images.empty(); ++i)
    {
        TaskManager::GetInstance()->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(client->images.size(), 1u);
    EXPECT_EQ(client->images[0].first, "c_small.png");
    EXPECT_EQ(client->images[0].second, fs::file_size(Data() / "supplemental" / "c_small.png"));
    // The server's echo.
    StateSync::WorldState* world = core->GetWorldState();
    world->m_imageName = "c_small.png";
    manager->Update(0.0f);
    EXPECT_EQ(manager->GetDisplayImageName(), "c_small.png");
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(300, 200, 1));
    // The same name again changes nothing; a cleared name clears and tells the others.
    room->SetDisplayState(5);
    manager->Update(0.0f);
    EXPECT_EQ(room->GetDisplayState(), 5);
    world->m_imageName = "";
    manager->Update(0.0f);
    EXPECT_EQ(room->GetDisplayState(), 0);
    EXPECT_EQ(client->images.back(), (std::pair<std::string, size_t>{"", 0}));

    client->state = MultiplayerClient::STATE_RECORDING;
    client->images.clear();
    manager->SetDisplayImage("supplemental/a_wide.png");
    EXPECT_EQ(manager->GetDisplayImageName(), "a_wide.png");
    EXPECT_EQ(client->images, (std::vector<std::pair<std::string, size_t>>{{"a_wide.png", 0}}));
}

// Bytes another user shared: shown when no local file has the name; a name with folders is
// reduced to its file name; a picture claiming too many pixels, bytes that are no PNG and a
// name without bytes show nothing and keep the displayed name.
TEST_F(SupplementalDisplay, SharedBytes)
{
    Start();
    client->state = MultiplayerClient::STATE_CONNECTED;
    StateSync::WorldState* world = core->GetWorldState();
    const auto share = [&](const std::string& name, const std::string& bytes) {
        auto* memory = new SB::MemoryFileAppenable();
        world->m_imageFile = SB::FileHandle(memory, "");
        world->m_imageFile.Write(bytes.data(), bytes.size());
        world->m_imageFile.Seek(0);
        world->m_imageName = name;
        manager->Update(0.0f);
    };
    Picture(Outside() / "peer.png", 120, 40);
    const std::vector<unsigned char> peer = TestUtil::ReadBytes(Outside() / "peer.png");
    share("../../elsewhere/peer.png", std::string(peer.begin(), peer.end()));
    EXPECT_EQ(manager->GetDisplayImageName(), "peer.png");
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(120, 80, 1));
    EXPECT_EQ(Shown({19, 20, 21, 59, 60}), "(120, 80) [(0, 0, 0), (255, 0, 0), (0, 0, 255), (0, 0, 255), (0, 0, 0)]\n");

    // A header claiming 100000 x 100000 pixels.
    std::string bomb(peer.begin(), peer.end());
    bomb[16] = 0, bomb[17] = 1, bomb[18] = char(0x86), bomb[19] = char(0xA0);
    bomb[20] = 0, bomb[21] = 1, bomb[22] = char(0x86), bomb[23] = char(0xA0);
    TestUtil::LogCapture log;
    share("bomb.png", bomb);
    EXPECT_TRUE(log.Contains("100000 x 100000 pixels is not shown")) << log.Text();
    share("junk.png", "not a picture at all, just text");
    share("empty.png", "");
    EXPECT_EQ(manager->GetDisplayImageName(), "peer.png");
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(120, 80, 1));
}

// Card files: the picture saved in the card is shown framed (alone), its name and path go into a
// recording, and while connected a 640 x 360 copy of it is shared (read back by Pillow). A card
// without a picture leaves the display as it was.
TEST_F(SupplementalDisplay, CardPictures)
{
    Picture(Outside() / "card.png", 200, 100);
    const std::vector<unsigned char> png = TestUtil::ReadBytes(Outside() / "card.png");
    CardRecord card;
    card.m_projectName = "brain";
    card.m_imageDataFull = Base64Encode(png.data(), uint32_t(png.size()));
    fs::create_directories(Data() / "supplemental");
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (Data() / "supplemental" / "scene.vxc").string()));
    card.m_imageDataFull.clear();
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (Data() / "supplemental" / "blank.vxc").string()));
    Start(false);

    manager->SetDisplayImage("supplemental/scene.vxc");
    EXPECT_EQ(manager->GetDisplayImageName(), "scene.vxc");
    EXPECT_EQ(room->GetDisplayState(), 1);
    EXPECT_EQ(room->GetDisplayRaster().GetSize(), glm::ivec3(200, 133, 1));
    // 16 rows below the picture and 17 above it (the odd row goes to the top band).
    EXPECT_EQ(Shown({16, 17, 18, 116, 117}), "(200, 133) [(0, 0, 0), (255, 0, 0), (0, 0, 255), (0, 0, 255), (0, 0, 0)]\n");

    TestUtil::LogCapture log;
    manager->SetDisplayImage("supplemental/blank.vxc");
    EXPECT_TRUE(log.Contains("the card blank.vxc holds no picture")) << log.Text();
    EXPECT_EQ(manager->GetDisplayImageName(), "scene.vxc");

    client->state = MultiplayerClient::STATE_RECORDING;
    manager->SetDisplayImage("supplemental/scene.vxc");
    ASSERT_FALSE(client->images.empty());
    EXPECT_EQ(client->images.back(), (std::pair<std::string, size_t>{"supplemental/scene.vxc", 0}));

    client->state = MultiplayerClient::STATE_CONNECTED;
    client->images.clear();
    manager->SetDisplayImage("supplemental/scene.vxc");
    for (int i = 0; i < 2000 && client->images.empty(); ++i)
    {
        TaskManager::GetInstance()->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(client->images.size(), 1u);
    EXPECT_EQ(client->images[0].first, "scene.vxc");
    const fs::path shared = Outside() / "shared.png";
    TestUtil::WriteBytes(shared, client->lastBytes.data(), client->lastBytes.size());
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                  "print(im.size, im.getpixel((320, 0)), im.getpixel((320, 359)))\n",
                                  {shared.string()}, &output),
              0);
    // The top row of the picture stays on top: reddish at row 0 (filtered with the blue below it), blue at the bottom.
    EXPECT_EQ(output.substr(0, 11), "(640, 360) ") << output;
    EXPECT_NE(output.find("(0, 0, 255)\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("(0, 0, 255), (0, 0, 255)"), std::string::npos) << output;
}

// Opening a card file's scene: a card naming a second project restores with that project, any
// other card as a card shared with the session (which, connected to a session showing other
// projects, waits for the shared projects first).
TEST_F(SupplementalDisplay, LaunchingCardFiles)
{
    CardRecord card;
    card.m_projectName = "brain";
    card.m_projectName_2 = "\n";
    fs::create_directories(Data() / "supplemental");
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (Data() / "supplemental" / "alone.vxc").string()));
    card.m_has_2 = true;
    card.m_projectName_2 = "atlas";
    ASSERT_TRUE(CardManager::SaveCardToFile(card, (Data() / "supplemental" / "pair.vxc").string()));
    Start(false);
    CardManager* cards = core->GetCardManager();
    ASSERT_NE(cards, nullptr);
    client->state = MultiplayerClient::STATE_CONNECTED;

    manager->LaunchVXC("supplemental/pair.vxc");
    EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
    manager->LaunchVXC("supplemental/alone.vxc");
    const std::pair<bool, CardRecord> pending = cards->GetIsRestoringSharedCard();
    EXPECT_TRUE(pending.first);
    EXPECT_EQ(pending.second.m_projectName, "brain");
    // A missing card file restores nothing (no default card) and says so.
    cards->SetIsRestoringSharedCard(false);
    TestUtil::LogCapture log;
    manager->LaunchVXC("supplemental/none.vxc");
    EXPECT_TRUE(log.Contains("cannot be opened")) << log.Text();
    EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
}
