// The card store on a fresh engine home: keys, listing, card files, saving on the pool (checked
// with LevelDB's Python binding and Pillow), and the restore's shared-card rules and pose maths.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "cards/cardmanager.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "core.h"
#include "datalibraries/libraryhome.h"
#include "foundation/voxels/raster.h"
#include "multiplayer/loopbacksession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "network/networktestutil.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace stdfs = std::filesystem;

namespace
{
class CardStore : public LibraryTest::LibraryHome
{
protected:
    stdfs::path Store() const { return Dir().Path() / "home" / "LocalAppData" / "Voxaria" / "cards"; }
    stdfs::path Pictures() const { return Dir().Path() / "home" / "UserPictures" / "Voxaria"; }
};

CardRecord Titled(const std::string& title)
{
    CardRecord card;
    card.m_title = title;
    return card;
}

std::vector<std::string> Ids(const ProjectCards& cards)
{
    std::vector<std::string> ids;
    for (const auto& [id, card] : cards)
        ids.push_back(id + "=" + card.m_title);
    return ids;
}

// A picture whose pixels tell their place: red = x, green = y, blue 7.
Raster Picture(int w, int h)
{
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(w, h, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = r.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 7;
        }
    return r;
}

class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    explicit RecordingClient(int state) : m_state(state) {}
    int GetState() const override { return m_state; }
    void UpdateOpenedProject(const std::string& name) override { announced.push_back("opened:" + name); }
    void UpdateAttachedProject(const std::string& name) override { announced.push_back("attached:" + name); }
    int m_state;
    std::vector<std::string> announced;
};
} // namespace

TEST_F(CardStore, KeysListingAndDeletion)
{
    CardManager cards;
    ASSERT_TRUE(cards.HasStore());
    EXPECT_TRUE(stdfs::is_directory(Store()));
    ASSERT_TRUE(cards.SaveCardToDB("Brain-2", "x", Titled("x")));
    ASSERT_TRUE(cards.SaveCardToDB("Brain", "b", Titled("b")));
    ASSERT_TRUE(cards.SaveCardToDB("Brain", "a", Titled("a")));
    ASSERT_TRUE(cards.SaveCardToDB("BrainX", "c", Titled("c")));
    EXPECT_EQ(Ids(cards.GetProjectCards("Brain")), (std::vector<std::string>{"a=a", "b=b"}));
    EXPECT_EQ(Ids(cards.GetProjectCards("Brain-2")), (std::vector<std::string>{"x=x"}));
    EXPECT_TRUE(cards.GetProjectCards("Bra").empty());

    // Project names with ':' list their own cards, and only those.
    ASSERT_TRUE(cards.SaveCardToDB("A", "1", Titled("A1")));
    ASSERT_TRUE(cards.SaveCardToDB("A:", "2", Titled("A:2")));
    ASSERT_TRUE(cards.SaveCardToDB("A::B", "3", Titled("A::B3")));
    EXPECT_EQ(Ids(cards.GetProjectCards("A")), (std::vector<std::string>{"1=A1"}));
    EXPECT_EQ(Ids(cards.GetProjectCards("A:")), (std::vector<std::string>{"2=A:2"}));
    EXPECT_EQ(Ids(cards.GetProjectCards("A::B")), (std::vector<std::string>{"3=A::B3"}));
    // Ids that could not be listed are refused.
    TestUtil::LogCapture log;
    EXPECT_FALSE(cards.SaveCardToDB("A", "x:y", Titled("no")));
    EXPECT_FALSE(cards.SaveCardToDB("A", "", Titled("no")));

    EXPECT_EQ(cards.GetCard("Brain", "a").m_title, "a");
    EXPECT_EQ(cards.GetCard("Brain", "zz").m_currentFrame, -1);
    EXPECT_TRUE(cards.DeleteCard("Brain", "a"));
    EXPECT_TRUE(cards.DeleteCard("Brain", "a")) << "a missing key deletes fine";
    EXPECT_EQ(Ids(cards.GetProjectCards("Brain")), (std::vector<std::string>{"b=b"}));

    // A second manager finds the store locked: everything fails, nothing crashes.
    CardManager locked;
    EXPECT_FALSE(locked.HasStore());
    EXPECT_FALSE(locked.DeleteCard("Brain", "b"));
    EXPECT_FALSE(locked.SaveCardToDB("Brain", "q", Titled("q")));
    EXPECT_TRUE(locked.GetProjectCards("Brain").empty());
    EXPECT_EQ(locked.GetCard("Brain", "b").m_title, "");
    // Without a core: a default card.
    const CardRecord made = cards.CreateCard();
    EXPECT_EQ(made.m_currentFrame, -1);
    EXPECT_FALSE(made.m_hasPose);
    EXPECT_EQ(made.m_title, "");
}

TEST_F(CardStore, StoreIsReadAndWrittenByLevelDBsPythonBinding)
{
    {
        CardManager cards;
        CardRecord card;
        card.m_title = "Scene";
        card.m_description = "Caf\xC3\xA9 at night";
        card.m_projectName = "Brain";
        card.m_shaderSettings = R"({"ActiveRenderer":"Emission"})";
        card.m_imageFilename = "cards/scene.png";
        card.m_imageDataFull = "iVBORw0KGgoAAAANSUhEUgAA";
        card.m_imageDataThumbnail = "R0lGODlh";
        card.m_currentFrame = 9;
        card.m_hasPose = true;
        card.m_user_position = glm::vec3(1.5f, -2, 3);
        ASSERT_TRUE(cards.SaveCardToDB("Brain", "0123", card));
    }
    const std::string script = R"(
import json, plyvel, struct, sys
db = plyvel.DB(sys.argv[1])
v = db.get(b'Brain::0123')
floats = struct.unpack('<17f', v[:68])
pos = 68
strings = []
for i in range(7):
    n, = struct.unpack('<i', v[pos:pos + 4]); pos += 4
    strings.append(v[pos:pos + n].decode()); pos += n
frame, pose = struct.unpack('<i?', v[pos:pos + 5])
print(floats[0], floats[1], floats[2], floats[6], frame, pose, len(v))
print(json.dumps(strings))
# A card written by another program: the default card titled "Other" for project "P".
rec = struct.pack('<17f', 0,0,0, 0,0,0,1, 0,0,0, 0,0,0,1, 1,1,1)
for s in [b'Other', b'', b'P', b'', b'', b'', b'']:
    rec += struct.pack('<i', len(s)) + s
rec += struct.pack('<i?', 5, False)
db.put(b'P::feed', rec)
db.close()
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {Store().string()}, &output), 0) << output;
    // The seven strings in their order (title, description, project, render settings, picture
    // file, picture, thumbnail), 101 bytes besides them and the 49-byte optional block of a card
    // with a pose.
    EXPECT_EQ(output, "1.5 -2.0 3.0 1.0 9 True 250\n"
                      "[\"Scene\", \"Caf\\u00e9 at night\", \"Brain\", \"{\\\"ActiveRenderer\\\":\\\"Emission\\\"}\", "
                      "\"cards/scene.png\", \"iVBORw0KGgoAAAANSUhEUgAA\", \"R0lGODlh\"]\n");
    CardManager cards;
    const CardRecord other = cards.GetCard("P", "feed");
    EXPECT_EQ(other.m_title, "Other");
    EXPECT_EQ(other.m_projectName, "P");
    EXPECT_EQ(other.m_currentFrame, 5);
    EXPECT_EQ(Ids(cards.GetProjectCards("P")), (std::vector<std::string>{"feed=Other"}));
}

TEST_F(CardStore, SaveCardStoresPicturesAndCallsBackOnlyForAStoredCard)
{
    int saved = 0;
    {
        CardManager cards;
        cards.SetCardSavedCallback([&saved] { ++saved; });
        CardRecord card;
        card.m_projectName = "/data/../brain.vxg";
        cards.SaveCard(card, Picture(64, 48));
        cards.SaveCard(card, Picture(64, 48));
        cards.WaitForSaves();
        TaskManager::GetInstance()->WaitForAll();
        TaskManager::GetInstance()->Update();
        EXPECT_EQ(saved, 2);

        const ProjectCards stored = cards.GetProjectCards("/data/../brain.vxg");
        ASSERT_EQ(stored.size(), 2u) << "two saves, two ids";
        for (const auto& [id, c] : stored)
        {
            ASSERT_EQ(id.size(), 32u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
            EXPECT_EQ(id[12], '4') << id;
            EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        }
        const CardRecord& c = stored.begin()->second;
        // The pictures decode with Pillow at full and 1/8 size, upright (the last raster row is
        // the PNG's first).
        const std::string script = R"(
import base64, io, sys
from PIL import Image
full = Image.open(io.BytesIO(base64.b64decode(sys.argv[1])))
thumb = Image.open(io.BytesIO(base64.b64decode(sys.argv[2])))
print(full.format, full.size, full.convert('RGB').getpixel((5, 0)), thumb.size)
)";
        std::string output;
        ASSERT_EQ(TestUtil::RunPython(script, {c.m_imageDataFull, c.m_imageDataThumbnail}, &output), 0) << output;
        EXPECT_EQ(output, "PNG (64, 48) (5, 47, 7) (8, 6)\n");

        // The picture file lies in one folder named after the project, inside the pictures.
        std::vector<stdfs::path> files;
        for (const auto& entry : stdfs::recursive_directory_iterator(Pictures()))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        ASSERT_FALSE(files.empty());
        for (const stdfs::path& file : files)
        {
            EXPECT_EQ(file.parent_path(), Pictures() / "_data_.._brain.vxg") << file;
            EXPECT_EQ(file.extension(), ".png");
        }
    }
    // A store that is not open: the picture file still, no card, no callback.
    CardManager holder;
    ASSERT_TRUE(holder.HasStore()) << "the store opens at its first use and stays open";
    CardManager locked;
    ASSERT_FALSE(locked.HasStore());
    int lockedSaved = 0;
    locked.SetCardSavedCallback([&lockedSaved] { ++lockedSaved; });
    CardRecord card;
    card.m_projectName = "Other";
    locked.SaveCard(card, Picture(16, 16));
    locked.WaitForSaves();
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(lockedSaved, 0);
    EXPECT_TRUE(stdfs::is_directory(Pictures() / "Other"));
}

TEST_F(CardStore, CardFiles)
{
    CardRecord card;
    card.m_title = "File";
    card.m_has_2 = true;
    card.m_projectName_2 = "Two";
    const stdfs::path path = Outside() / "scene.vxc";
    EXPECT_TRUE(CardManager::SaveCardToFile(card, path.string()));
    // 101 bytes, "File", and the block: flag, 10 floats, empty settings, "Two".
    EXPECT_EQ(stdfs::file_size(path), 101u + 4 + 1 + 40 + 4 + 7);
    const CardRecord back = CardManager::GetSupplementalCard(path.string());
    EXPECT_EQ(back.m_title, "File");
    EXPECT_TRUE(back.m_has_2);
    EXPECT_EQ(back.m_projectName_2, "Two");
    TestUtil::LogCapture log;
    EXPECT_EQ(CardManager::GetSupplementalCard((Outside() / "missing.vxc").string()).m_title, "");
    EXPECT_FALSE(CardManager::SaveCardToFile(card, (Outside() / "no" / "such" / "dir" / "x.vxc").string() + "/"));
}

TEST_F(CardStore, SharedCardIsAnnouncedAndWaitsForTheSession)
{
    Core core;
    auto client = std::make_unique<RecordingClient>(MultiplayerClient::STATE_CONNECTED);
    RecordingClient* fake = client.get();
    core.SetMultiplayerClient(std::move(client));
    CardManager* cards = core.GetCardManager();
    TaskManager::GetInstance()->Update();
    TestUtil::LogCapture log;

    CardRecord card;
    card.m_projectName = "Brain";
    cards->RestoreState(card);
    EXPECT_EQ(fake->announced, (std::vector<std::string>{"opened:Brain", "attached:\n"}));
    auto [pending, shared] = cards->GetIsRestoringSharedCard();
    EXPECT_TRUE(pending);
    EXPECT_EQ(shared.m_projectName, "Brain");
    TaskManager::GetInstance()->Update();
    EXPECT_FALSE(log.Contains("Card not restored")) << "nothing restores before the session opens it";

    // The session's opening restores it: announced again, restored (the project is not in the
    // library here) and the shared card cleared.
    card.m_projectName_2 = "Second";
    cards->RestoreState(card, true);
    EXPECT_EQ(fake->announced.back(), "attached:Second");
    TaskManager::GetInstance()->Update();
    EXPECT_TRUE(log.Contains("Card not restored: the project \"Brain\" is not in the volume library")) << log.Text();
    EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);

    // Adopting the session's names announces nothing.
    fake->announced.clear();
    cards->RestoreState(card, false, true);
    EXPECT_TRUE(fake->announced.empty());
    TaskManager::GetInstance()->Update();

    // Recording: announced and restored at once; not in a session: just restored.
    fake->m_state = MultiplayerClient::STATE_RECORDING;
    log.Clear();
    cards->RestoreState(card);
    EXPECT_EQ(fake->announced.size(), 2u);
    TaskManager::GetInstance()->Update();
    EXPECT_TRUE(log.Contains("Card not restored")) << log.Text();
    fake->m_state = 0;
    fake->announced.clear();
    cards->RestoreState(card);
    EXPECT_TRUE(fake->announced.empty());
    EXPECT_FALSE(cards->GetIsRestoringSharedCard().first);
    TaskManager::GetInstance()->Update();

    // The second form keeps a pending shared card when the project is not in the library.
    cards->SetIsRestoringSharedCard(true);
    fake->m_state = MultiplayerClient::STATE_CONNECTED;
    cards->RestoreState(card, std::string());
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(fake->announced, (std::vector<std::string>{"opened:Brain", "attached:\n"}));
    EXPECT_TRUE(cards->GetIsRestoringSharedCard().first);
}

// The announce path through a real session: a server on 127.0.0.1, the core's own client and a
// second user's client. A card of projects the session does not show is announced: the other
// user's world state receives the two project names from the server, and the card waits for
// the session to open them.
TEST_F(CardStore, SharedCardReachesAnotherUserThroughASession)
{
    MultiplayerServer server;
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "cards"));

    // A core without graphics has no world state of its own: its client keeps one here.
    Core core;
    StateSync::WorldState ownWorld;
    auto owned = std::make_unique<MultiplayerClient>(&ownWorld);
    MultiplayerClient* client = owned.get();
    core.SetMultiplayerClient(std::move(owned));
    StateSync::WorldState otherWorld;
    MultiplayerClient other(&otherWorld);
    ServerInfo info;
    info.address = NetworkTest::kLoopback;
    for (MultiplayerClient* c : {client, &other})
    {
        c->Init();
        c->Connect(info, "");
    }
    auto frame = [&] {
        client->Update(0.016f);
        other.Update(0.016f);
        TaskManager::GetInstance()->Update();
    };
    ASSERT_TRUE(NetworkTest::WaitFor([&] {
        frame();
        return client->GetState() == MultiplayerClient::STATE_CONNECTED && client->GetStateVersion() > 0 &&
               other.GetState() == MultiplayerClient::STATE_CONNECTED && other.GetStateVersion() > 0;
    }));

    CardRecord card;
    card.m_projectName = "Brain";
    card.m_projectName_2 = "Second";
    TestUtil::LogCapture log;
    core.GetCardManager()->RestoreState(card);
    EXPECT_TRUE(NetworkTest::WaitFor([&] {
        frame();
        return otherWorld.GetOpenedProject() == "Brain" && otherWorld.GetAttachedProject() == "Second";
    })) << "the other user sees \"" << otherWorld.GetOpenedProject() << "\" and \"" << otherWorld.GetAttachedProject()
        << "\"";
    const auto [pending, shared] = core.GetCardManager()->GetIsRestoringSharedCard();
    EXPECT_TRUE(pending);
    EXPECT_EQ(shared.m_projectName_2, "Second");
    EXPECT_FALSE(log.Contains("Card not restored")) << "nothing restores before the session opens the projects";

    other.Deinit();
    client->Deinit();
    server.Stop();
}

TEST(CardPose, ViewerStandsAndLooksAsOnTheCard)
{
    SB::VRWorldTransform world;
    SB::Camera camera;
    // The headset looks along +x (its -z axis turned there) from (0.5, 0, 1.7), world turned by 0.3.
    const glm::mat4 eye = glm::mat4(glm::mat3(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1), glm::vec3(-1, 0, 0)));
    world.SetEyeMatrix(eye);
    world.SetHeadPosition(glm::vec3(0.5f, 0.0f, 1.7f));
    world.SetRotation(0.3f);
    world.SetTranslation(glm::vec3(2, 0, 0));

    // The card's user looked along +y (local z axis along -y), from (3, 4, 1.6).
    CardRecord card;
    card.m_hasPose = true;
    card.m_user_position = glm::vec3(3, 4, 1.6f);
    card.m_user_rotation = glm::quat_cast(glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0, -1, 0)));
    CardManager::ApplyViewerPose(card, &world, &camera);

    // The eye looked along +x turned by the world's 0.3; looking along +y needs a turn of pi/2.
    EXPECT_NEAR(world.GetRotationAngle(), 1.5707963f, 1e-5f);
    const glm::vec3 forward = glm::vec3(world.GetWorldEyeMatrix() * glm::vec4(0, 0, -1, 0));
    EXPECT_NEAR(forward.x, 0.0f, 1e-5f);
    EXPECT_NEAR(forward.y, 1.0f, 1e-5f);
    // The head stands where the card's did.
    const glm::vec3 head = world.GetWorldHeadPosition();
    EXPECT_NEAR(head.x, 3.0f, 1e-5f);
    EXPECT_NEAR(head.y, 4.0f, 1e-5f);
    EXPECT_NEAR(head.z, 1.6f, 1e-5f);
    const glm::vec3 direction = camera.GetDirection();
    EXPECT_NEAR(direction.x, 0.0f, 1e-5f);
    EXPECT_NEAR(direction.y, 1.0f, 1e-5f);
    EXPECT_NEAR(direction.z, 0.0f, 1e-5f);
}
