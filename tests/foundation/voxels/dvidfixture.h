// The fake DVID server of the slice source tests (dvid_fake.py) and a project metadata store
// that names it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fakeserver.h"
#include "common/testutil.h"
#include "online/curlhttp.h"
#include "projectfileio/dbaccessor.h"

namespace DvidFixture
{
constexpr const char* kScript = "foundation/voxels/dvid_fake.py";
constexpr int kSizeX = 150, kSizeY = 70, kSizeZ = 40;

// The served volume, (z, y, x) uint8, as the script makes it.
inline std::vector<uint8_t> Volume()
{
    std::string bytes;
    const std::string command = std::string(LUMETRA_PYTHON) + " " +
                                TestUtil::ShellQuote(TestUtil::SourceDir() + "/tests/" + kScript) + " --dump";
    EXPECT_EQ(TestUtil::RunCommand(command, &bytes), 0);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The voxel at (x, y, z); 0 outside the volume.
inline uint8_t Voxel(const std::vector<uint8_t>& volume, int x, int y, int z)
{
    if (x < 0 || y < 0 || z < 0 || x >= kSizeX || y >= kSizeY || z >= kSizeZ)
        return 0;
    return volume[(size_t(z) * kSizeY + size_t(y)) * kSizeX + size_t(x)];
}

inline std::vector<std::string> LogLines(const std::filesystem::path& log)
{
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline bool Control(const TestUtil::FakeServer& server, const std::string& path)
{
    CurlHttp::Result result = CurlHttp::Get(server.Url() + path, {}, CurlHttp::Settings());
    return result.completed && result.status == 200;
}

// A metadata store in dir with the given "dvid_*" values of the experiment "default" (empty
// values are left out).
inline std::shared_ptr<ProjectIO::DBAccessor> Store(const TestUtil::TempDir& dir, const std::string& server,
                                                    const std::string& uuid, const std::string& name)
{
    auto db = std::make_shared<ProjectIO::DBAccessor>();
    EXPECT_TRUE(db->Open((dir / "db").string(), true, false));
    const std::pair<const char*, std::string> values[] = {
        {"dvid_server", server}, {"dvid_uuid", uuid}, {"dvid_datatypename", name}};
    for (const auto& [key, value] : values)
        if (!value.empty())
        {
            EXPECT_TRUE(db->Put<std::string>(db->FullKey(key).c_str(), value));
        }
    return db;
}

// Calls step until done holds, at most timeoutSeconds.
inline bool WaitFor(const std::function<bool()>& done, const std::function<void()>& step, int timeoutSeconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
} // namespace DvidFixture
