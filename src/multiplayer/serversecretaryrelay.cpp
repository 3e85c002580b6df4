/*
 * Makes each broker operation one blocking HTTP exchange: BaseURL supplies the address, Call sends
 * the request and reduces a failure to a null pointer, and the operation turns the answer into its
 * result or its own failure value. The FromReply functions do the JSON reading and send nothing,
 * so they work on any parsed value; those that return lists share the bound in ForEachListed. The
 * only state an object holds is the license ID, which goes into the paths of GetPrivateRooms and
 * SchedulePrivateInstance, so it has to be set before these two are called.
 */
#include "multiplayer/serversecretaryrelay.h"

#include <algorithm>
#include <cmath>

#include <json/value.h>
#include <json/writer.h>
#include <sodium.h>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "multiplayer/urlpath.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"
#include "statesync/istateprocessor.h"

namespace
{

// The broker's base address without trailing "/"; empty (logged) when not set.
std::string BaseURL()
{
    std::string base = ConfigManager::GetStringVariable("roomBrokerURL");
    // A setting made of slashes alone ends up empty here and counts as not set.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.empty())
    {
        Print(PRINT_WARNING, "The room broker address (setting roomBrokerURL) is not set; no request is sent");
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    }
    return base;
}

// Sends the request and waits for it; the answer when it finished with status 200, else null.
// A reply longer than what any list of the broker can be fails.
std::shared_ptr<URLResponse> Call(int method, const std::string& url, const std::string& body = "")
{
    URLRequest request;
    request.SetMethod(method);
    request.SetURL(url);
    // The limit has to be on the request before it is submitted, since it bounds what is taken in,
    // not what is parsed later.
    request.SetMaxBodyBytes(ServerSecretaryRelay::MaxReplyBytes());
    if (!body.empty())
        request.SetData(body);
    std::shared_ptr<URLResponse> response = URLRequestQueue::SubmitAndWait(request, ServerSecretaryRelay::kMaxWaitSeconds);
    // A request still unfinished after the wait fails just like one with another status. Callers
    // see null for both, and neither is logged unless the finished response carries an error text.
    if (!response->IsFinished() || response->GetStatusCode() != 200)
    {
        // The URL is logged through RedactURL because the paths built below can contain access
        // codes and the license ID.
        if (response->IsFinished() && !response->GetError().empty())
            Print(PRINT_WARNING, "The room broker's answer to [%s] is refused: %s", RedactURL(url).c_str(),
                  response->GetError().c_str());
        return nullptr;
    }
    return response;
}

// Elements of a reply array, at most the rooms a list keeps; the rest is reported once.
template <typename Read>
void ForEachListed(const Json::Value& reply, const char* what, Read read)
{
    // A null value, as from a reply that was no JSON, ends here and leaves the caller's list
    // empty.
    if (!reply.isArray())
        return;
    const size_t limit = ServerSecretaryRelay::MaxListedRooms();
    if (reply.size() > limit)
        Print(PRINT_WARNING, "The room broker lists %u %s; the first %zu are kept (setting roomBrokerMaxRooms)",
              reply.size(), what, limit);
    size_t kept = 0;
    for (const Json::Value& element : reply)
    {
        // Counts elements visited, not those the reader accepts. With a limit of 2, the codes [5,
        // "a", "b"] give only "a": the number is skipped but uses up a place.
        if (kept++ >= limit)
            break;
        read(element);
    }
}

std::string Text(const Json::Value& object, const char* name)
{
    // JsonCpp's lookup by name is only valid on an object or null, so a list element such as a
    // bare number must be turned away before it.
    if (!object.isObject())
        return std::string();
    const Json::Value& value = object[name];
    return value.isString() ? value.asString() : std::string();
}

int32_t Integer(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[name];
    // isInt also checks the range: 3000000000 does not fit 32 bits and reads as 0, where asInt
    // alone would raise an error.
    return value.isInt() ? value.asInt() : 0;
}

// Leaves accessCode and pingTime at their defaults. An element that is not an object still yields
// an entry, with empty texts and a user count of 0, so a list keeps its length.
ServerInfo ReadServer(const Json::Value& object)
{
    ServerInfo info;
    std::string ip = Text(object, "public_ip");
    info.address = str2ip(ip);
    info.name = Text(object, "instance_id");
    info.region = Text(object, "region");
    info.procHash = Text(object, "proc_hash");
    info.userCount = Integer(object, "usercount");
    return info;
}
} // namespace

ServerSecretaryRelay::ServerSecretaryRelay() : m_licenseID("-1")
{
}

std::vector<ServerInfo> ServerSecretaryRelay::GetServerInfos()
{
    std::vector<ServerInfo> servers;
    const std::string base = BaseURL();
    if (base.empty())
        return servers;
    Json::Value body(Json::objectValue);
    body["Processor hash"] = StateProcessorRegister::GetProcessorHash();
    Json::StreamWriterBuilder writer;
    // Without indentation the body is written as a single line.
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, body) + "\n";
    std::shared_ptr<URLResponse> response = Call(URL_METHOD_POST, JoinURLPath(base, "serverApp", "prepareAndSendRooms"), text);
    if (!response)
        return servers;
    return ServersFromReply(response->GetJSON());
}

std::vector<ServerInfo> ServerSecretaryRelay::ServersFromReply(const Json::Value& reply)
{
    std::vector<ServerInfo> servers;
    ForEachListed(reply, "servers", [&servers](const Json::Value& element) { servers.push_back(ReadServer(element)); });
    return servers;
}

ServerInfo ServerSecretaryRelay::ServerFromReply(const Json::Value& reply)
{
    return ReadServer(reply);
}

std::vector<std::string> ServerSecretaryRelay::CodesFromReply(const Json::Value& reply)
{
    std::vector<std::string> codes;
    ForEachListed(reply, "access codes", [&codes](const Json::Value& code) {
        if (code.isString())
            codes.push_back(code.asString());
    });
    return codes;
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::RoomsFromReply(const Json::Value& reply)
{
    std::vector<PrivateRoomInfo> rooms;
    // The duration is not read from the reply, so it stays 0 in each room returned.
    ForEachListed(reply, "rooms", [&rooms](const Json::Value& element) {
        PrivateRoomInfo room;
        room.year = Integer(element, "year");
        room.month = Integer(element, "month");
        room.day = Integer(element, "day");
        room.hour = Integer(element, "hour");
        room.minute = Integer(element, "minute");
        room.accessCode = Text(element, "accessCode");
        rooms.push_back(room);
    });
    return rooms;
}

uint64_t ServerSecretaryRelay::MaxReplyBytes()
{
    // Clamped to 1 KB through 1 GB: a setting of 0 or below still allows 1024 bytes, and the
    // product cannot overflow.
    return uint64_t(std::clamp(ConfigManager::GetIntVariable("roomBrokerMaxReplyKB"), 1, 1 << 20)) * 1024;
}

size_t ServerSecretaryRelay::MaxListedRooms()
{
    return size_t(std::clamp(ConfigManager::GetIntVariable("roomBrokerMaxRooms"), 1, 1 << 20));
}

ServerInfo ServerSecretaryRelay::FindPrivateRoom(const std::string& accessCode)
{
    ServerInfo info;
    // Stays the answer when no address is set or the call fails. Once the broker answers with 200,
    // the name is whatever the reply holds, which may be empty.
    info.name = "DNE";
    const std::string base = BaseURL();
    if (base.empty())
        return info;
    std::shared_ptr<URLResponse> response =
        Call(URL_METHOD_POST, JoinURLPath(base, "serverApp", "findPrivateInstance", URLPathPart(accessCode)));
    if (!response)
        return info;
    return ServerFromReply(response->GetJSON());
}

std::string ServerSecretaryRelay::GenerateAccessCode() const
{
    static const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    // May be called repeatedly: libsodium returns 1 when it is already initialised and a negative
    // value only on failure. The code is then empty, and GetAccessCode passes that on.
    if (sodium_init() < 0)
        return std::string();
    std::string code;
    for (int i = 0; i < 6; ++i)
        code += alphabet[randombytes_uniform(36)];
    return code;
}

std::string ServerSecretaryRelay::GetAccessCode() const
{
    // Stays empty when the broker cannot be asked, and the first code generated is then returned
    // unchecked.
    std::vector<std::string> inUse;
    const std::string base = BaseURL();
    if (!base.empty())
        if (std::shared_ptr<URLResponse> response = Call(URL_METHOD_GET, JoinURLPath(base, "serverApp", "getAccessCodes")))
            inUse = CodesFromReply(response->GetJSON());
    std::string code = GenerateAccessCode();
    // Bounded: with 36^6 codes a listed one comes up rarely; a broker that lists them all
    // gets the last one generated.
    for (int attempt = 0; attempt < 10000 && std::find(inUse.begin(), inUse.end(), code) != inUse.end(); ++attempt)
        code = GenerateAccessCode();
    return code;
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::GetPrivateRooms() const
{
    std::vector<PrivateRoomInfo> rooms;
    const std::string base = BaseURL();
    if (base.empty())
        return rooms;
    std::shared_ptr<URLResponse> response =
        Call(URL_METHOD_POST, JoinURLPath(base, "serverApp", "getScheduledRoomsForKey", URLPathPart(m_licenseID)));
    if (!response)
        return rooms;
    return RoomsFromReply(response->GetJSON());
}

bool ServerSecretaryRelay::SchedulePrivateInstance(const PrivateRoomInfo& room) const
{
    const std::string base = BaseURL();
    if (base.empty())
        return false;
    // The duration rounded up to whole units, as a 16-bit value.
    double hours = std::ceil(room.duration);
    // Infinity and NaN become 0 first, because std::clamp would let a NaN through and converting
    // it to an integer is undefined.
    if (!std::isfinite(hours))
        hours = 0;
    // Clamping comes before the cast for the same reason: 1.5 gives 2, and 40000 gives 32767.
    const int16_t duration = int16_t(std::clamp(hours, -32768.0, 32767.0));
    const std::string url = JoinURLPath(base, "serverApp", "schedulePrivateInstance", std::to_string(room.year),
                                        std::to_string(room.month), std::to_string(room.day), std::to_string(room.hour),
                                        std::to_string(room.minute), URLPathPart(room.accessCode),
                                        URLPathPart(m_licenseID), std::to_string(duration),
                                        URLPathPart(StateProcessorRegister::GetProcessorHash()));
    // Success means status 200 only; the content of the answer is not looked at.
    return Call(URL_METHOD_POST, url) != nullptr;
}

bool ServerSecretaryRelay::DeleteScheduledRoom(const std::string& accessCode)
{
    const std::string base = BaseURL();
    if (base.empty())
        return false;
    return Call(URL_METHOD_POST, JoinURLPath(base, "serverApp", "cancelScheduledRoom", URLPathPart(accessCode))) != nullptr;
}

bool ServerSecretaryRelay::checkValidRoomHash(const std::string& hash)
{
    const std::string base = BaseURL();
    if (base.empty())
        return false;
    std::shared_ptr<URLResponse> response =
        Call(URL_METHOD_GET, JoinURLPath(base, "serverApp", "checkValidRoomHash", URLPathPart(hash)));
    if (!response)
        return false;
    std::string text;
    response->GetText(text);
    // The comparison is exact, so "true" or a trailing line break counts as not valid.
    return text == "True";
}

void ServerSecretaryRelay::DeleteTokenPath()
{
    // Only the file goes; a license ID already set in an object stays in use.
    SB::FileSystem::Delete("token.json", SB::Location::ProgramData);
}
