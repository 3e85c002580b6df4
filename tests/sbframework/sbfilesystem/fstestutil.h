// Helpers for tests of the file system and of what builds on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace FsTest
{
inline std::string ReadText(const SB::FileHandle& handle)
{
    return handle.Valid() ? handle.ReadAllText() : std::string("<invalid>");
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    TestUtil::WriteBytes(path, text.data(), text.size());
}

// A suite whose location roots all lie below one temporary folder: LUMETRA_HOME is Home(),
// which does not exist until the file system makes it. Suites that add their own set-up call
// TemporaryHomeTest::SetUpTestSuite first.
class TemporaryHomeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = new TestUtil::TempDir();
        setenv("LUMETRA_HOME", Home().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("LUMETRA_HOME");
        delete s_root;
        s_root = nullptr;
    }
    static std::filesystem::path Root() { return s_root->Path(); }
    static std::filesystem::path Home() { return s_root->Path() / "home"; }
    // The product folder of a location, by the location's name.
    static std::filesystem::path Product(const char* location) { return Home() / location / "Voxaria"; }

    inline static TestUtil::TempDir* s_root = nullptr;
};
} // namespace FsTest
