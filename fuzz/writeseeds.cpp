// Writes the seeds of the engine's own binary formats with the engine's own writers, into
// OUTDIR/<target>/<case> (make_seeds.py writes the others):
//   mpclient, mpserver   a shared session of two real clients and the real server, driven frame by
//                        frame without sockets, each datagram and side-channel chunk recorded in
//                        the operation form of sessionops.h as the harness's side receives it
//   cardrecord           cards in their binary form and their JSON form
//   narrationfile        narration files whose recording is a real client's recording stream
//   narrationstream      such a recording stream alone, whole and cut short
//   presentationfile     presentations holding projects, files and such narrations
//   keyframes            the stored values of a camera track and of world-state tracks (with
//                        shader uniforms to blend), behind the harness's selector byte
//
// Usage: writeseeds OUTDIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <json/json.h>

#include "cards/cardrecord.h"
#include "datalibraries/narrationfile.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "keyframes/cameratrack.h"
#include "keyframes/worldstatetrack.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/wireformat.h"
#include "presentations/presentationfile.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sessionops.h"
#include "statesync/worldstate.h"

namespace
{
namespace fs = std::filesystem;
using Fuzz::AppendSessionOp;
namespace Op = Fuzz::SessionOp;

fs::path g_out;

void Put(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::create_directories(g_out / target);
    std::ofstream file(g_out / target / name, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file.good())
    {
        std::fprintf(stderr, "writeseeds: cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
}

std::string Contents(const SB::FileHandle& file)
{
    const char* p = file.GetPointerConst();
    return p ? std::string(p, file.GetSize()) : std::string();
}

// ---- Shared session ---------------------------------------------------------------------------

constexpr uint32_t kServerAddress = 0x0A000001u;

uint32_t HostAddress(int n)
{
    return 0x0A000002u + uint32_t(n);
}

struct Wire
{
    std::deque<Network::Packet> toClient;
    std::vector<Network::Packet> datagrams;
    std::vector<Network::Packet> chunks;
};

class Transport final : public MultiplayerTransport
{
public:
    explicit Transport(Wire* wire) : m_wire(wire) {}
    Network::Packet ReceiveDatagram() override
    {
        if (m_wire->toClient.empty())
            return {};
        Network::Packet packet = m_wire->toClient.front();
        m_wire->toClient.pop_front();
        return packet;
    }
    Network::Packet ReceiveStream() override { return {}; }
    void SendDatagram(const Network::Packet& packet) override { m_wire->datagrams.push_back(packet); }
    void SendStream(const Network::Packet& packet) override { m_wire->chunks.push_back(packet); }
    bool ConnectStream(uint32_t, uint16_t) override { return true; }
    void SetKeepAliveSuppressed(bool) override {}
    void Close() override {}

private:
    Wire* m_wire;
};

struct Session
{
    int64_t now = 1000;
    MultiplayerServer server;
    StateSync::WorldState states[2];
    Wire wires[2];
    std::unique_ptr<MultiplayerClient> clients[2];
    std::string clientSeed; // what client 0 receives
    std::string serverSeed; // what the server receives

    Session()
    {
        server.SetClock([this] { return now; });
        // The harness replays with the same join answers: a fixed key and clock.
        server.SetJoinKey({});
        server.SetDatagramSink(
            [this](const Network::Packet& packet)
            {
                for (int n = 0; n < 2; ++n)
                    if (packet.GetAddress() == HostAddress(n))
                    {
                        Network::Packet copy(packet.GetData(), packet.GetSize());
                        copy.SetAddress(kServerUDPPort, kServerAddress);
                        wires[n].toClient.push_back(copy);
                        if (n == 0)
                            AppendSessionOp(clientSeed, Op::kDatagram, 0, packet.GetData(), packet.GetSize());
                    }
            });
        server.PrepareWithoutTransports();
        for (int n = 0; n < 2; ++n)
        {
            states[n].Init();
            clients[n] = std::make_unique<MultiplayerClient>(&states[n]);
            clients[n]->SetClock([this] { return now; });
            Wire* wire = &wires[n];
            clients[n]->SetTransportFactory([wire] { return std::make_unique<Transport>(wire); });
            clients[n]->Init();
        }
    }

    void Connect()
    {
        ServerInfo info;
        info.address = kServerAddress;
        for (auto& client : clients)
            client->Connect(info, "");
    }

    // One frame: the clients step (taking in what the server sent last), their datagrams and
    // chunks reach the server, and the server runs one cycle.
    void Frame()
    {
        for (int n = 0; n < 2; ++n)
        {
            clients[n]->Update(0.02f);
            for (const Network::Packet& packet : wires[n].datagrams)
            {
                AppendSessionOp(serverSeed, Op::kDatagram, uint8_t(n), packet.GetData(), packet.GetSize());
                Network::Packet copy(packet.GetData(), packet.GetSize());
                copy.SetAddress(uint16_t(5000 + n), HostAddress(n));
                server.HandleDatagram(copy);
            }
            wires[n].datagrams.clear();
            const int slot = std::max(0, clients[n]->GetUserId());
            for (const Network::Packet& chunk : wires[n].chunks)
            {
                AppendSessionOp(serverSeed, Op::kStream, uint8_t(slot), chunk.GetData(), chunk.GetSize());
                Network::Packet copy(chunk.GetData(), chunk.GetSize());
                copy.SetAddress(27017, HostAddress(n)); // the connection from the host's own address
                server.HandleStreamChunk(copy, slot);
            }
            wires[n].chunks.clear();
        }
        AppendSessionOp(clientSeed, Op::kFrame, 0);
        AppendSessionOp(serverSeed, Op::kFrame, 0);
        server.Step(0.02);
    }

    void Cut(const std::string& name)
    {
        Put("mpclient", name, clientSeed);
        Put("mpserver", name, serverSeed);
        clientSeed.clear();
        serverSeed.clear();
    }
};

glm::mat4 Pose(float shift)
{
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(shift, 1.5f, -shift, 1.0f);
    return m;
}

void SessionSeeds()
{
    Session session;
    // Discovery: a broadcast request, the server's reply.
    session.clients[0]->DiscoverLocalServers();
    session.Frame();
    session.Connect();
    session.Frame();
    session.Frame();
    session.Frame(); // the answer, its acknowledgement (the join), the first State
    session.Frame();
    // The sessions are seeds of a joined server: both clients have their slots.
    if (session.clients[0]->GetUserId() <= 0 || session.clients[1]->GetUserId() <= 0)
    {
        std::fprintf(stderr, "writeseeds: the clients did not join the server\n");
        std::abort();
    }
    session.Cut("join.bin");

    // Presence and small records, then large ones that travel as groups and make the states
    // large enough for State groups and their deltas.
    for (int frame = 0; frame < 4; ++frame)
    {
        session.clients[0]->UpdateHeadTransform(Pose(0.1f * float(frame)));
        session.clients[1]->UpdateHandleTransforms(Pose(0.2f), Pose(-0.2f * float(frame)));
        session.clients[frame % 2]->UpdateToolNames("laser", frame % 2 ? "brush" : "ruler");
        session.clients[1]->UpdateUserName("Ada");
        session.Frame();
    }
    session.Cut("presence.bin");

    std::string geometry;
    for (int i = 0; geometry.size() < 4000; ++i)
        geometry += std::to_string(i % 7) + ".000,0.500,1.000,0.250,255,0,0,255;";
    geometry += "l:";
    session.clients[0]->UpdateUserGeometry(geometry);
    std::vector<CountingPointManager::ColorPoint> points;
    for (int i = 0; i < 180; ++i)
        points.push_back({glm::vec3(float(i), float(i % 5), 2.0f), i % 6, i});
    session.clients[1]->UpdateCountingPoints(points);
    std::vector<glm::vec4> planes(3, glm::vec4(0.0f, 0.0f, 1.0f, -0.5f));
    session.clients[0]->UpdateCutplanes(planes);
    session.clients[1]->UpdateTransferFunctionColors({{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0, 0)}});
    session.Frame();
    session.Frame();
    session.Frame();
    session.Cut("groups.bin");

    // Voice: a capture block is larger than a datagram, and the server relays it to both.
    std::vector<short> samples(MultiplayerClient::kAudioSamples);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = short((i * 37) % 2000 - 1000);
    for (int frame = 0; frame < 2; ++frame)
    {
        session.clients[frame % 2]->UpdateAudioBuffer(samples.data(), samples.size() * sizeof(short),
                                                      0.02 * frame);
        session.clients[0]->UpdateHeadTransform(Pose(1.0f + float(frame)));
        session.Frame();
    }
    session.Frame();
    session.Cut("voice.bin");

    // The supplemental image over the side channel, and the state that names it.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
    SB::FileHandle image(new SB::MemoryFile(png.data(), png.size()), "scan.png");
    session.clients[1]->UpdateSupplementalImage("scan.png", image);
    session.Frame();
    session.Frame();
    session.Cut("image.bin");

    // What the server pushes on the side channel: a keep-alive and the image message, in two
    // chunks.
    const std::vector<char> record = SupplementalImageRecord("scan.png", png.data(), png.size());
    const std::vector<char> message = BuildTCPMessage(record.data(), record.size());
    std::string stream;
    AppendSessionOp(stream, Op::kStream, 0, std::string(8, '\0').data(), 8);
    AppendSessionOp(stream, Op::kStream, 0, message.data(), 11);
    AppendSessionOp(stream, Op::kStream, 0, message.data() + 11, message.size() - 11);
    AppendSessionOp(stream, Op::kFrame, 0);
    Put("mpclient", "sidechannel.bin", stream);
}

// ---- Recordings, narrations, presentations ---------------------------------------------------

// A recording stream as a recording client writes it.
SB::FileHandle Recording()
{
    StateSync::WorldState state;
    state.Init();
    MultiplayerClient client(&state);
    int64_t now = 1000;
    client.SetClock([&now] { return now; });
    SB::FileHandle file(new SB::MemoryFileAppenable(), "recording");
    client.Record(file);
    for (int frame = 0; frame < 3; ++frame)
    {
        client.UpdateHeadTransform(Pose(0.5f * float(frame)));
        client.UpdateToolNames("laser", "brush");
        if (frame == 1)
            client.UpdateOpenedProject("cells");
        client.Update(0.05f);
    }
    return file;
}

SB::FileHandle RasterFile(int side)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(side, side, 1));
    for (size_t i = 0; i < raster.GetDataSize(); ++i)
        raster.GetData()[i] = uint8_t(i * 13);
    SB::FileHandle file = NewEmbeddedFile();
    SB::Write(file, raster);
    return file;
}

void NarrationSeeds()
{
    auto write = [](const std::string& name, const NarrationFile& record)
    {
        SB::FileHandle file(new SB::MemoryFileAppenable(), name);
        SB::Write(file, record);
        Put("narrationfile", name, Contents(file));
    };
    write("empty.vxn", NarrationFile());
    NarrationFile record;
    record.header.formatVersion = 1;
    record.header.minBuildNumber = 4100;
    record.projectNames = {"cells", "neurons"};
    record.supplementaryFilePaths = {"scan.png"};
    record.narration.narrationDurationSeconds = 12;
    record.narration.recording = Recording();
    record.preview = RasterFile(3);
    write("recorded.vxn", record);

    // The recording stream alone, whole and cut inside its second record.
    const std::string stream = Contents(record.narration.recording);
    Put("narrationstream", "recording.bin", stream);
    Put("narrationstream", "cut.bin", stream.substr(0, std::min<size_t>(stream.size(), 90)));
}

void PresentationSeeds()
{
    PresentationFile presentation;
    presentation.header.formatVersion = 2;
    presentation.header.minBuildNumber = 4100;
    presentation.header.title = "Cells";
    presentation.header.author = "Ada";
    presentation.header.creationDateString = "2026-12-18T11:00:00Z";
    presentation.header.description = "A tour";
    presentation.tags = {"biology", "tour"};
    presentation.preview = RasterFile(2);
    presentation.projects.push_back({"cells", std::string(64, 'a'), "https://example.org/cells"});
    PresentationFile::SupplementaryFile file;
    file.name = "scan.png";
    file.format = 1;
    file.file = NewEmbeddedFile();
    file.file.Write("\x89PNG\r\n\x1a\n", 8);
    presentation.files.push_back(file);
    PresentationFile::Narration narration;
    narration.narrationName = "intro";
    narration.narrationDurationSeconds = 12;
    narration.narrationRecording = Recording();
    narration.narrationThumbnail = RasterFile(2);
    presentation.narrations.push_back(narration);
    Put("presentationfile", "tour.vxp", PresentationFileBytes(presentation));
    presentation.header.formatVersion = 1;
    presentation.narrations[0].narrationThumbnail = SB::FileHandle();
    Put("presentationfile", "version1.vxp", PresentationFileBytes(presentation));
    Put("presentationfile", "empty.vxp", PresentationFileBytes(PresentationFile()));
}

// The binary form behind a 'b', the JSON form behind a 'j' (the harness's selector byte).
void CardSeeds()
{
    auto write = [](const std::string& name, const CardRecord& card)
    {
        SB::FileHandle file(new SB::MemoryFileAppenable(), name);
        SB::Write(file, card);
        Put("cardrecord", name + ".vxc", "b" + Contents(file));
        Json::StreamWriterBuilder builder;
        Put("cardrecord", name + ".json", "j" + Json::writeString(builder, card.ToJson()));
    };
    write("default", CardRecord());
    CardRecord card;
    card.m_user_position = glm::vec3(0.5f, 1.6f, -1.0f);
    card.m_user_rotation = glm::quat(0.9f, 0.1f, 0.3f, 0.0f);
    card.m_scene_position = glm::vec3(0.0f, 1.0f, -0.5f);
    card.m_scene_scale = glm::vec3(2.0f);
    card.m_title = "Nucleus";
    card.m_description = "The nucleus at frame 3";
    card.m_projectName = "cells";
    card.m_shaderSettings = "{\"opacity\": 0.5, \"channels\": [1, 2]}";
    card.m_imageFilename = "nucleus.png";
    card.m_imageDataFull = "iVBORw0KGgo=";
    card.m_imageDataThumbnail = "iVBORw0KGgo=";
    card.m_currentFrame = 3;
    card.m_hasPose = true;
    write("posed", card);
    card.m_has_2 = true;
    card.m_projectName_2 = "neurons";
    card.m_shaderSettings_2 = "not json";
    card.m_position_2 = glm::vec3(1.0f, 0.0f, 0.0f);
    write("attached", card);
}
// 'c' and a camera track's value, 'w' and a world-state track's value.
void KeyFrameSeeds()
{
    std::map<int, CameraTrack::CameraKeyFrame> camera;
    camera[0].durationMs = 500;
    camera[3000].cameraPose.position = glm::vec3(2.0f, 4.0f, -6.0f);
    camera[3000].cameraPose.rotation = glm::quat(0.7071f, 0.0f, 0.0f, 0.7071f);
    camera[3050].cameraPose.position = glm::vec3(1.0f, 0.0f, 0.0f);
    Put("keyframes", "camera.bin", "c" + CameraTrack::Encode(camera));

    std::map<int, WorldStateTrack::WorldStateKeyFrame> world;
    StateSync::WorldState a, b;
    a.Init();
    b.Init();
    a.m_items.WriteState(StateSync::Item::ShaderUniforms, std::string(R"({"u_opacity":"0.2","u_color":"1 0 0"})"));
    b.m_items.WriteState(StateSync::Item::ShaderUniforms, std::string(R"({"u_opacity":"0.8","u_color":"0 0 1 1"})"));
    b.SetBlockValue(StateSync::StateBlock::kRotationCount, int32_t(2));
    b.SetBlockValue(StateSync::StateBlock::kRotationDirection, glm::vec3(0.0f, 1.0f, 0.0f));
    world[0] = {a, 1000};
    world[4000] = {b, 0};
    Put("keyframes", "world.bin", "w" + WorldStateTrack::Encode(world));
    world.erase(4000);
    Put("keyframes", "world-one.bin", "w" + WorldStateTrack::Encode(world));
    Put("keyframes", "world-none.bin", "w" + WorldStateTrack::Encode({}));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: writeseeds OUTDIR\n");
        return 2;
    }
    LoggingFunc = nullptr;
    g_out = argv[1];
    SessionSeeds();
    NarrationSeeds();
    PresentationSeeds();
    CardSeeds();
    KeyFrameSeeds();
    return 0;
}
