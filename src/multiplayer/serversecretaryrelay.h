// ServerSecretaryRelay: the client of the room broker, the web service that knows the running
// public multi-user servers, schedules private rooms and checks room hashes. Every call sends
// one HTTP request to the broker (base address: the setting "roomBrokerURL"; with none set
// nothing is sent and the call fails), blocks until the answer is there (bounded) and turns the
// JSON reply into ServerInfo or PrivateRoomInfo values. Failures give an empty list, false, or
// for FindPrivateRoom a ServerInfo named "DNE". A reply is bounded before it is parsed (the
// setting "roomBrokerMaxReplyKB") and a list by the rooms it keeps ("roomBrokerMaxRooms").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

// One server instance: from the broker, or found on the local network.
struct ServerInfo
{
    uint32_t address = 0; // IPv4, host byte order
    std::string accessCode;
    std::string name;
    std::string region;
    std::string procHash;
    int32_t userCount = 0;
    double pingTime = 0.0;
};

// One scheduled private room.
struct PrivateRoomInfo
{
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double duration = 0.0;
    std::string accessCode;
};

class ServerSecretaryRelay
{
public:
    // The account key starts as "-1".
    ServerSecretaryRelay();

    static std::vector<ServerInfo> GetServerInfos();
    static ServerInfo FindPrivateRoom(const std::string& accessCode);
    // A new six-character access code that the broker does not list as in use.
    std::string GetAccessCode() const;
    std::vector<PrivateRoomInfo> GetPrivateRooms() const;
    bool SchedulePrivateInstance(const PrivateRoomInfo& room) const;
    static bool DeleteScheduledRoom(const std::string& accessCode);
    static bool checkValidRoomHash(const std::string& hash);
    void SetLicenseID(const std::string& key) { m_licenseID = key; }
    const std::string& GetLicenseID() const { return m_licenseID; }
    // Deletes "token.json" in the program-data folder.
    static void DeleteTokenPath();

    // The longest a call waits for the broker's answer (the request is then cancelled).
    static constexpr int kMaxWaitSeconds = 60;

    // What the calls read from a reply (its JSON, a null value when it was none): at most
    // MaxListedRooms elements of a list; missing or mistyped fields read as empty or 0.
    static std::vector<ServerInfo> ServersFromReply(const Json::Value& reply);
    static ServerInfo ServerFromReply(const Json::Value& reply);
    static std::vector<std::string> CodesFromReply(const Json::Value& reply);
    static std::vector<PrivateRoomInfo> RoomsFromReply(const Json::Value& reply);
    // The longest reply taken (the setting "roomBrokerMaxReplyKB"; a longer one fails as a
    // failed request), and the most elements a list keeps ("roomBrokerMaxRooms").
    static uint64_t MaxReplyBytes();
    static size_t MaxListedRooms();

private:
    // Six characters of "0123456789abcdefghijklmnopqrstuvwxyz" from the system's secure random
    // numbers.
    std::string GenerateAccessCode() const;

    std::string m_licenseID;
};
