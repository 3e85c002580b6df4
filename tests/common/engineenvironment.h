// A test program's engine folders: every location root lies below one temporary folder
// (LUMETRA_HOME), and the source tree's resources folder is a resource search folder, so
// that start-up finds its settings defaults and never touches the real home. A test file
// registers it for its tests (AddGlobalTestEnvironment); it stays idle in a run of another
// file's tests of the same program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace TestUtil
{
class EngineEnvironment : public ::testing::Environment
{
public:
    // where: the file that registers the environment.
    explicit EngineEnvironment(std::source_location where = std::source_location::current())
        : m_file(where.file_name())
    {
    }
    void SetUp() override
    {
        if (!RunsTestsOf(m_file))
            return;
        m_root = std::make_unique<TempDir>();
        const char* previous = std::getenv("LUMETRA_HOME");
        m_previousHome = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("LUMETRA_HOME", (m_root->Path() / "home").c_str(), 1);
        SB::FileSystem::AddResourcesSearchPath(SourceDir() + "/resources");
    }
    void TearDown() override
    {
        if (!m_root)
            return;
        // The home the program was started with comes back (the test's own, under ctest).
        if (m_previousHome)
            setenv("LUMETRA_HOME", m_previousHome->c_str(), 1);
        else
            unsetenv("LUMETRA_HOME");
        m_root.reset();
    }
    const TempDir& Root() const { return *m_root; }

private:
    const char* m_file;
    std::optional<std::string> m_previousHome;
    std::unique_ptr<TempDir> m_root;
};
} // namespace TestUtil
