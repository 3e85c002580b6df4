#include <gtest/gtest.h>

#include "sbframework/sbsourcename.h"

#include <string>

namespace
{
// The name is the path up to the extension of its last component: a dot in a folder's name or
// an earlier dot in the file's name stays.
template <std::size_t N>
std::string NameOf(const char (&path)[N])
{
    return SB::SourceNameDetail::Stem<N>(path).text;
}

TEST(SourceName, IsThePathWithoutTheFilesExtension)
{
    const struct
    {
        const char* name;
        std::string got;
    } cases[] = {
        {"sbframework/sbfilesystem/sbzipreader", NameOf("sbframework/sbfilesystem/sbzipreader.cpp")},
        {"hud/hud", NameOf("hud/hud.cpp")},
        {"core", NameOf("core.cpp")},
        {"a.b/c", NameOf("a.b/c.cpp")},
        {"a.b/c", NameOf("a.b/c")},
        {"a/b.c", NameOf("a/b.c.cpp")},
        {"", NameOf("")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.name);
}

TEST(SourceName, IsOneConstantArrayPerName)
{
    static_assert(SB_SOURCE_NAME[0] != '\0');
    constexpr const char* first = SB_SOURCE_NAME;
    const char* second = SB_SOURCE_NAME;
    EXPECT_EQ(first, second);
    // This file's path, whatever the folder it compiles from, ends with its name.
    const std::string name = SB_SOURCE_NAME;
    const std::string ending = "sbframework/sbsourcename_test";
    ASSERT_GE(name.size(), ending.size()) << name;
    EXPECT_EQ(name.substr(name.size() - ending.size()), ending);
}
} // namespace
