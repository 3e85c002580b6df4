// A scripted web service for the online tests (http_fake.py): routes given as JSON, every
// request it received read back from its log.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "common/fakeserver.h"
#include "common/testutil.h"
#include "misc/base64.h"

namespace OnlineTest
{
// One request rebuilt from a log line by Service::Requests. The headers stay a list of pairs, so
// their logged order and repeated names survive, which a map would lose.
struct Received
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (any case), or "" with found false.
    std::string Header(const std::string& name, bool* found = nullptr) const
    {
        for (const auto& [key, value] : headers)
        {
            if (key.size() != name.size())
                continue;
            bool same = true;
            // The casts matter because tolower is undefined for negative char values, which bytes
            // above 127 can be.
            for (size_t i = 0; i < key.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
            {
                if (found)
                    *found = true;
                return value;
            }
        }
        if (found)
            *found = false;
        return "";
    }
};

// Start must come before the first request. Requests can be called repeatedly while the server
// runs, so a test can poll it.
class Service
{
public:
    // routes: the JSON array of http_fake.py.
    bool Start(const Json::Value& routes)
    {
        // The temporary stream closes at the end of this statement, so the routes are fully on
        // disk before the server starts.
        std::ofstream(m_dir / "routes.json") << Json::FastWriter().write(routes);
        return m_server.Start("online/http_fake.py", {(m_dir / "routes.json").string(), (m_dir / "log").string()});
    }
    std::string Url() const { return m_server.Url(); }
    const TestUtil::TempDir& Dir() const { return m_dir; }

    std::vector<Received> Requests() const
    {
        std::vector<Received> out;
        // A log that does not exist yet reads as no lines and gives an empty list.
        std::ifstream in(m_dir / "log");
        std::string line;
        while (std::getline(in, line))
        {
            Json::Value entry;
            std::istringstream text(line);
            std::string errors;
            // A line that does not parse, such as one only partly written during a poll, is
            // skipped, and a later call reads it again.
            if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &entry, &errors))
                continue;
            Received r;
            r.method = entry["method"].asString();
            r.path = entry["path"].asString();
            for (const Json::Value& pair : entry["headers"])
                r.headers.emplace_back(pair[0].asString(), pair[1].asString());
            r.body = Base64Decode(entry["body"].asString());
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    // Declared before m_server and so destroyed after it: the directory outlives the server object
    // that was given its files.
    TestUtil::TempDir m_dir;
    TestUtil::FakeServer m_server;
};

// One route of http_fake.py.
inline Json::Value Route(const std::string& method, const std::string& path, int status, const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    // The caller may add further keys, such as "raw" or "stall", to the returned object before
    // passing it to Start.
    Json::Value route;
    route["method"] = method;
    if (!path.empty() && path.back() == '*')
        route["prefix"] = path.substr(0, path.size() - 1);
    else
        route["path"] = path;
    route["status"] = status;
    route["body"] = body;
    // Set explicitly so that a route without headers is written as [] and not null.
    route["headers"] = Json::Value(Json::arrayValue);
    for (const auto& [name, value] : headers)
    {
        Json::Value pair(Json::arrayValue);
        pair.append(name);
        pair.append(value);
        route["headers"].append(pair);
    }
    return route;
}

// The body is not parsed here, so it must already be JSON text.
inline Json::Value JsonRoute(const std::string& method, const std::string& path, int status, const std::string& body)
{
    return Route(method, path, status, body, {{"Content-Type", "application/json"}});
}
} // namespace OnlineTest
