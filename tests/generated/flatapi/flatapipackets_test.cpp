// Packet files and the room's seat list through the exported C names, from a host that can make
// the engine's buffers itself: a datagram started in a 1400-byte buffer holds the protocol id and
// the header at the offsets of the wire layout (written here byte by byte), the file stands after
// them and refuses to write past the buffer; a packet's file reads and writes the packet's own
// bytes and keeps them alive after the packet is gone (AddressSanitizer watches); the room hands
// over copies of its seat transforms in a list the host releases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "common/engineenvironment.h"
#include "generated/flatapi/flatapihost.h"
#include "multiplayer/wireformat.h"
#include "network/packet.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using FlatApiHost::Host;
using FlatApiHost::kNull;

template <typename T> T Little(const std::vector<char>& bytes, size_t offset)
{
    T value{};
    for (size_t i = 0; i < sizeof(T); ++i)
        value = T(value | T(T(uint8_t(bytes[offset + i])) << (8 * i)));
    return value;
}

void ExpectNullReport(const char* message)
{
    const auto reports = Host::TakeReports();
    ASSERT_EQ(reports.size(), 1u) << FlatApiHost::Describe(reports);
    EXPECT_EQ(reports[0].callback, "argument-null");
    EXPECT_EQ(reports[0].message, std::optional<std::string>(message));
}
} // namespace

TEST(FlatApiPackets, ADatagramStartsWithTheIdAndTheHeader)
{
    Host host;
    Host::TakeReports();
    std::vector<char> buffer(1400, char(0x5A));
    UDPPacketHeader header;
    header.sequence = -7;
    header.ack = 0x01020304;
    header.ackBitfield = 0x80000001u;
    header.type = 'u';
    header.retries = 3;
    header.time = 12345;
    header.clientSlots = 0xA5u;
    header.groupID = 65535;
    header.groupSize = 2;
    // The stamp reads the precise real-time clock; std::time reads the kernel's coarse one, which
    // can still show the last second for a few milliseconds after the precise clock has passed it.
    const auto seconds = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    const int64_t before = seconds();
    auto* file = host.Call<SB::FileHandle*>("CSharp_ConstructPacketBody", static_cast<void*>(&buffer),
                                            static_cast<void*>(&header));
    const int64_t after = seconds();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(Host::TakeReports().empty());
    EXPECT_EQ(std::string(buffer.data(), 4), std::string(vx_protocol_id, 4));
    EXPECT_EQ(Little<int32_t>(buffer, 4), -7);
    EXPECT_EQ(Little<int32_t>(buffer, 8), 0x01020304);
    EXPECT_EQ(Little<uint32_t>(buffer, 12), 0x80000001u);
    EXPECT_EQ(uint8_t(buffer[16]), uint8_t('u'));
    EXPECT_EQ(uint8_t(buffer[17]), 3);
    // The time is the clock's, in whole seconds, not the one given.
    const int64_t stamped = Little<int64_t>(buffer, 18);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(header.time, 12345) << "the host's header is a copy";
    EXPECT_EQ(Little<uint32_t>(buffer, 26), 0xA5u);
    EXPECT_EQ(Little<uint16_t>(buffer, 30), 65535);
    EXPECT_EQ(Little<uint16_t>(buffer, 32), 2);
    EXPECT_EQ(uint8_t(buffer[34]), 0x5A) << "nothing beyond the header";
    EXPECT_EQ(file->Tell(), 34u);
    EXPECT_EQ(buffer.size(), 1400u);
    // The body fills the buffer and no more.
    const std::vector<char> body(1400 - 34, char(0x11));
    EXPECT_TRUE(file->Write(body.data(), body.size()));
    EXPECT_EQ(buffer[1399], char(0x11));
    const char extra = 1;
    EXPECT_FALSE(file->Write(&extra, 1));
    host.Call<void>("CSharp_delete_FileHandle", static_cast<void*>(file));

    void* empty = host.Call<void*>("CSharp_new_UDPPacketHeader");
    EXPECT_EQ(host.Call<void*>("CSharp_ConstructPacketBody", kNull, empty), nullptr);
    ExpectNullReport("std::vector< char > & type is null");
    EXPECT_EQ(host.Call<void*>("CSharp_ConstructPacketBody", static_cast<void*>(&buffer), kNull), nullptr);
    ExpectNullReport("Attempt to dereference null UDPPacketHeader");
    host.Call<void>("CSharp_delete_UDPPacketHeader", empty);
}

TEST(FlatApiPackets, APacketsFileWorksOnThePacketsOwnBytes)
{
    Host host;
    Host::TakeReports();
    const char bytes[] = "packet bytes";
    auto* packet = new Network::Packet(bytes, 12);
    auto* file = host.Call<SB::FileHandle*>("CSharp_ConstructFileHandle", static_cast<void*>(packet));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->GetPath().empty());
    EXPECT_EQ(file->GetSize(), 12u);
    // A write lands in the packet (no copy) ...
    ASSERT_TRUE(file->Write("PACK", 4));
    EXPECT_EQ(std::string(packet->GetData(), 12), "PACKet bytes");
    // ... and the file keeps the bytes when the packet is gone.
    delete packet;
    file->Seek(0);
    char back[12] = {};
    EXPECT_TRUE(file->Read(back, 12));
    EXPECT_EQ(std::string(back, 12), "PACKet bytes");
    EXPECT_FALSE(file->Read(back, 1)) << "the packet's length is the file's size";
    host.Call<void>("CSharp_delete_FileHandle", static_cast<void*>(file));

    // An empty packet gives an empty file.
    Network::Packet none;
    auto* nothing = host.Call<SB::FileHandle*>("CSharp_ConstructFileHandle", static_cast<void*>(&none));
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->GetSize(), 0u);
    host.Call<void>("CSharp_delete_FileHandle", static_cast<void*>(nothing));
    EXPECT_EQ(host.Call<void*>("CSharp_ConstructFileHandle", kNull), nullptr);
    ExpectNullReport("Network::Packet & type is null");
}

// Round table: n seats on a circle of radius 1.3 about the table, 45 degrees apart from -y.
TEST(FlatApiPackets, TheRoomHandsOverCopiesOfItsSeats)
{
    Host host;
    Host::TakeReports();
    void* room = host.Call<void*>("CSharp_new_RoomManager");
    host.Call<void>("CSharp_RoomManager_SetTableSeating", room, 2);
    host.Call<void>("CSharp_RoomManager_SetChairCount", room, 3);
    host.Call<void>("CSharp_RoomManager_Update", room, 0.0f);
    auto* seats = host.Call<std::vector<glm::mat4>*>("CSharp_RoomManager_GetChairTransforms", room);
    ASSERT_NE(seats, nullptr);
    ASSERT_EQ(seats->size(), 3u);
    const float expected[3][2] = {{0.0f, -1.3f}, {0.919239f, -0.919239f}, {1.3f, 0.0f}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR((*seats)[i][3][0], expected[i][0], 1e-5);
        EXPECT_NEAR((*seats)[i][3][1], expected[i][1], 1e-5);
        EXPECT_NEAR((*seats)[i][3][2], 0.0f, 1e-6);
    }
    // A copy: changing it changes nothing in the room.
    (*seats)[0][3][0] = 100.0f;
    auto* again = host.Call<std::vector<glm::mat4>*>("CSharp_RoomManager_GetChairTransforms", room);
    ASSERT_EQ(again->size(), 3u);
    EXPECT_NEAR((*again)[0][3][0], 0.0f, 1e-5);
    host.Call<void>("CSharp_delete_Mat4Vector", static_cast<void*>(seats));
    host.Call<void>("CSharp_delete_Mat4Vector", static_cast<void*>(again));
    host.Call<void>("CSharp_delete_RoomManager", room);
    EXPECT_TRUE(Host::TakeReports().empty());
}
