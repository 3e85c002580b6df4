/*
 * Checks which path the platform layer gives for each known folder under a controlled environment.
 * The tests change process-wide variables through a scoped helper that restores them on exit, then
 * compare the answers with fixed strings, with the password database as Python reads it, or with
 * the xdg-user-dir tool. One test also replaces the process-wide account home lookup and has to
 * put it back by hand. Environment and lookup are shared by the whole process, so these tests must
 * not run in parallel threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "common/testutil.h"
#include "platform/knownfolders.h"

using Platform::KnownFolder;

namespace
{
// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnv
{
public:
    // A null value unsets the variable, which differs from setting it to an empty string.
    void Set(const char* name, const char* value)
    {
        // Only the first call for a name saves the old value. HOME is set four times in one test;
        // saving again would make the destructor restore a test path.
        if (!m_saved.count(name))
        {
            const char* old = std::getenv(name);
            // The text is copied because a later setenv or unsetenv may invalidate getenv's
            // pointer; nullopt records that the variable was unset, as opposed to empty.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (auto& [name, value] : m_saved)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

const KnownFolder kAll[] = {KnownFolder::RoamingAppData, KnownFolder::LocalAppData, KnownFolder::Pictures,
                            KnownFolder::Videos,         KnownFolder::ProgramData,  KnownFolder::ProgramFiles,
                            KnownFolder::Documents,      KnownFolder::Temp,         KnownFolder::Music};
} // namespace

TEST(KnownFolders, LumetraHomeMovesEveryFolder)
{
    TestUtil::TempDir root;
    ScopedEnv env;
    env.Set("LUMETRA_HOME", root.Str().c_str());
    // These would steer single folders if LUMETRA_HOME did not take precedence.
    env.Set("XDG_DATA_HOME", "/elsewhere/data");
    env.Set("TMPDIR", "/elsewhere/tmp");
    std::set<std::string> seen;
    for (KnownFolder folder : kAll)
    {
        std::string path = Platform::GetKnownFolderPath(folder);
        EXPECT_EQ(path, root.Str() + "/" + Platform::GetKnownFolderName(folder));
        seen.insert(path);
    }
    // The set drops duplicates, so two folders sharing a path would make it smaller than kAll.
    EXPECT_EQ(seen.size(), std::size(kAll)); // every folder is distinct
}

TEST(KnownFolders, XdgBaseDirectoriesAndTheirFallbacks)
{
    std::string account;
    ASSERT_EQ(TestUtil::RunPython("import os, pwd\nprint(pwd.getpwuid(os.getuid()).pw_dir, end='')\n", {}, &account), 0);
    TestUtil::TempDir home;
    ScopedEnv env;
    env.Set("LUMETRA_HOME", nullptr);
    env.Set("HOME", home.Str().c_str());
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("XDG_DATA_HOME", "/data/home");
    // A relative value counts as unset, so the state folder below falls back to .local/state under
    // HOME.
    env.Set("XDG_STATE_HOME", "relative/is/ignored");
    env.Set("TMPDIR", nullptr);
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::RoamingAppData), home.Str() + "/.config");
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::LocalAppData), "/data/home");
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::ProgramData), home.Str() + "/.local/state");
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::ProgramFiles), "/opt");
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::Temp), "/tmp");
    env.Set("TMPDIR", "/scratch");
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::Temp), "/scratch");

    // Without HOME (or with a relative one) the account's home in the password database stands
    // in, as Python's pwd module gives it; without that either, the folder is not known.
    env.Set("XDG_DATA_HOME", nullptr);
    // HOME still names the temporary folder here, so this shows that the account's home does not
    // come from HOME.
    EXPECT_EQ(Platform::GetAccountHome(), account);
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce.
    for (const char* home : {static_cast<const char*>(nullptr), "relative/home", ""})
    {
        SCOPED_TRACE(home ? home : "unset");
        env.Set("HOME", home);
        // With an account home of /home/u the result is /home/u/.local/share; an empty or relative
        // one gives an empty path.
        EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::LocalAppData),
                  account.empty() || account[0] != '/' ? std::string() : account + "/.local/share");
        Platform::SetAccountHomeLookup([] { return std::string(); });
        EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::LocalAppData), "");
        EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::RoamingAppData), "");
        Platform::SetAccountHomeLookup([] { return std::string("not/absolute"); });
        EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::LocalAppData), "");
        // Null brings back the real lookup, which the next round's first check relies on.
        Platform::SetAccountHomeLookup(nullptr);
    }
}

// The user folders agree with the desktop's own xdg-user-dir tool, run on the same home.
TEST(KnownFolders, UserFoldersAgreeWithXdgUserDir)
{
    TestUtil::TempDir home;
    std::filesystem::create_directories(home / ".config");
    // Covers a comment line, an absolute path, leading blanks, escaped quotes and a repeated key,
    // where the last entry wins.
    const std::string dirs = "# written by a test\n"
                             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                             "XDG_MUSIC_DIR=\"/srv/music\"\n"
                             "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
                             "XDG_VIDEOS_DIR=\"$HOME/first\"\n"
                             "XDG_VIDEOS_DIR=\"$HOME/second\"\n";
    TestUtil::WriteBytes(home / ".config/user-dirs.dirs", dirs.data(), dirs.size());
    ScopedEnv env;
    env.Set("LUMETRA_HOME", nullptr);
    env.Set("HOME", home.Str().c_str());
    env.Set("XDG_CONFIG_HOME", nullptr);
    // Cleared so that an inherited value cannot stand in for an entry of the file.
    for (const char* name : {"XDG_PICTURES_DIR", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR", "XDG_VIDEOS_DIR"})
        env.Set(name, nullptr);

    const std::pair<KnownFolder, const char*> table[] = {{KnownFolder::Pictures, "PICTURES"},
                                                         {KnownFolder::Music, "MUSIC"},
                                                         {KnownFolder::Documents, "DOCUMENTS"},
                                                         {KnownFolder::Videos, "VIDEOS"}};
    for (auto [folder, key] : table)
    {
        std::string expected;
        ASSERT_EQ(TestUtil::RunCommand(std::string("xdg-user-dir ") + key, &expected), 0);
        // The tool ends its answer with a newline that the returned path lacks.
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        EXPECT_EQ(Platform::GetKnownFolderPath(folder), expected) << key;
    }
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::Pictures), home.Str() + "/Bilder");
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::Videos), home.Str() + "/second");

    // Without an entry the tool answers the home folder, as the file system does.
    TestUtil::WriteBytes(home / ".config/user-dirs.dirs", "", 0);
    EXPECT_EQ(Platform::GetKnownFolderPath(KnownFolder::Music), home.Str());
}
