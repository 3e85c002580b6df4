// What the narration and presentation tests share: a Core with its managers (no GL context) in a
// fresh engine home, its real multi-user client on a transport of the test's (datagrams sent are
// kept, nothing reaches a network), a root menu state, and builders of recorded streams written
// byte by byte from the record layout (f64 time, u32 length, payload) and the state processors'
// payloads (i32 id, then the value).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/narrationlibrary.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "network/packet.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/worldstate.h"

namespace NarrationTest
{
// ---- Bytes --------------------------------------------------------------------------------------

template <typename T>
void Put(std::string& bytes, const T& value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

inline std::string Text(const std::string& text)
{
    std::string bytes;
    Put(bytes, int32_t(text.size()));
    return bytes + text;
}

// One record of a stream.
inline std::string Record(double time, const std::string& payload)
{
    std::string bytes;
    Put(bytes, time);
    Put(bytes, uint32_t(payload.size()));
    return bytes + payload;
}

// Items: the state id, then the payload as its processor reads it.
inline std::string Skybox(int32_t id)
{
    std::string bytes;
    Put(bytes, int32_t(225));
    Put(bytes, id);
    return bytes;
}
inline std::string RoomOn(bool on)
{
    std::string bytes;
    Put(bytes, int32_t(224));
    bytes.push_back(on ? 1 : 0);
    return bytes;
}
inline std::string MenuOf(uint16_t state)
{
    std::string bytes;
    Put(bytes, int32_t(231));
    Put(bytes, state);
    return bytes;
}
inline std::string ViewerAt(const glm::vec3& p)
{
    std::string bytes;
    Put(bytes, int32_t(233));
    Put(bytes, p);
    return bytes;
}
inline std::string LookingAlong(const glm::vec3& d)
{
    std::string bytes;
    Put(bytes, int32_t(234));
    Put(bytes, d);
    return bytes;
}
// The narrator's head (slot 0) at p, its face along -z of the matrix (here looking along +y).
inline glm::mat4 HeadPose(const glm::vec3& p)
{
    glm::mat4 m(1.0f);
    m[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    m[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    m[3] = glm::vec4(p, 1.0f);
    return m;
}
inline std::string Head(const glm::mat4& m)
{
    std::string bytes;
    Put(bytes, int32_t(204));
    Put(bytes, int32_t(0));
    Put(bytes, m);
    return bytes;
}
inline std::string Tools(const std::string& first, const std::string& second)
{
    std::string bytes;
    Put(bytes, int32_t(504));
    Put(bytes, int32_t(0));
    return bytes + Text(first) + Text(second);
}
inline std::string Opened(const std::string& name)
{
    std::string bytes;
    Put(bytes, int32_t(500));
    return bytes + Text(name);
}
// A voice item of user slot 0: 1354 samples, every one the value sample.
inline std::string Voice(double stamp, int16_t sample)
{
    std::string bytes;
    Put(bytes, int32_t(400));
    Put(bytes, int32_t(0));
    Put(bytes, stamp);
    Put(bytes, int32_t(2708));
    for (int i = 0; i < 1354; ++i)
        Put(bytes, sample);
    return bytes;
}

inline SB::FileHandle Stream(const std::string& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "stream");
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    file.Seek(0);
    return file;
}

inline std::string Bytes(const SB::FileHandle& file)
{
    if (!file.Valid() || !file.GetPointerConst())
        return std::string();
    return std::string(file.GetPointerConst(), file.GetSize());
}

// ---- The transport ------------------------------------------------------------------------------

struct Wire
{
    std::vector<Network::Packet> sent;
};

class KeptTransport final : public MultiplayerTransport
{
public:
    explicit KeptTransport(std::shared_ptr<Wire> wire) : m_wire(std::move(wire)) {}
    Network::Packet ReceiveDatagram() override { return {}; }
    Network::Packet ReceiveStream() override { return {}; }
    void SendDatagram(const Network::Packet& packet) override { m_wire->sent.push_back(packet); }
    void SendStream(const Network::Packet&) override {}
    bool ConnectStream(uint32_t, uint16_t) override { return true; }
    void SetKeepAliveSuppressed(bool) override {}
    void Close() override {}

private:
    std::shared_ptr<Wire> m_wire;
};

// ---- The fixture --------------------------------------------------------------------------------

class PlayerTest : public LibraryTest::LibraryHome
{
protected:
    void SetUp() override
    {
        LibraryTest::LibraryHome::SetUp();
        TestUtil::UseSourceResources();
        ConfigManager::ResetConfig();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<MultiplayerClient>(core->GetWorldState());
        client = owned.get();
        client->SetTransportFactory([this] { return std::make_unique<KeptTransport>(wire); });
        client->SetClock([] { return int64_t(1000); });
        core->SetMultiplayerClient(std::move(owned));
        player = core->GetNarrationPlayer();
        menus = core->GetMenuStateMachine();
        menus->PushState<MenuState>();
        world = core->GetWorldState();
    }
    void TearDown() override
    {
        core.reset();
        LibraryTest::LibraryHome::TearDown();
    }

    // A narration of the library holding the stream's bytes; its name in the library.
    std::string Save(const std::string& name, const std::string& stream, int seconds = 0,
                     std::vector<std::string> projects = {})
    {
        const boost::filesystem::path path = core->GetNarrationLibrary()->CreateNarrationFile(
            0, name, Stream(stream), seconds, std::move(projects), {}, SB::FileHandle());
        EXPECT_FALSE(path.empty()) << name;
        return path.stem().string();
    }

    // Joins a session of the test's (the client's datagrams go to the wire).
    void Connect()
    {
        client->Init();
        ServerInfo server;
        server.address = 0x7F000001u;
        server.name = "room";
        client->Connect(server, "");
    }

    // One main-loop frame for the two: the client first, as the application does.
    void Frame(float dt)
    {
        client->Update(dt);
        player->Update(dt);
    }

    int32_t SkyboxValue() const { return world->GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID); }

    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::unique_ptr<Core> core;
    MultiplayerClient* client = nullptr;
    NarrationPlayer* player = nullptr;
    MenuStateMachine* menus = nullptr;
    StateSync::WorldState* world = nullptr;
};
} // namespace NarrationTest
