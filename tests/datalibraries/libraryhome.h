// A fresh engine home (LUMETRA_HOME) for each library test, so that every test starts with an
// empty program-data folder, and small file helpers for what the tests lay out there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testutil.h"

namespace LibraryTest
{
class LibraryHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("LUMETRA_HOME");
        m_previous = previous ? previous : "";
        setenv("LUMETRA_HOME", (m_dir.Path() / "home").c_str(), 1);
        std::filesystem::create_directories(Data());
    }
    void TearDown() override
    {
        if (m_previous.empty())
            unsetenv("LUMETRA_HOME");
        else
            setenv("LUMETRA_HOME", m_previous.c_str(), 1);
    }

    // The program-data folder of the product.
    std::filesystem::path Data() const { return m_dir.Path() / "home" / "ProgramData" / "Voxaria"; }
    // A folder for files outside the engine's folders.
    std::filesystem::path Outside() const
    {
        std::filesystem::create_directories(m_dir.Path() / "outside");
        return m_dir.Path() / "outside";
    }
    const TestUtil::TempDir& Dir() const { return m_dir; }

    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

private:
    TestUtil::TempDir m_dir;
    std::string m_previous;
};
} // namespace LibraryTest
