// A test program's engine folders: every location root lies below one temporary folder
// (LUMETRA_HOME), and the source tree's resources folder is a resource search folder, so
// that start-up finds its settings defaults and never touches the real home.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace TestUtil
{
class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_root = std::make_unique<TempDir>();
        setenv("LUMETRA_HOME", (m_root->Path() / "home").c_str(), 1);
        SB::FileSystem::AddResourcesSearchPath(SourceDir() + "/resources");
    }
    void TearDown() override
    {
        unsetenv("LUMETRA_HOME");
        m_root.reset();
    }
    const TempDir& Root() const { return *m_root; }

private:
    std::unique_ptr<TempDir> m_root;
};
} // namespace TestUtil
