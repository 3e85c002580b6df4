#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtimelibraries.h"

using Platform::RuntimeLibraries;

namespace
{
// A symbol is looked up across every opened library, the first that has it winning; every
// missing name ends up in one reason, and a library that cannot be opened says why.
TEST(RuntimeLibraries, FindsAcrossTheOpenedLibrariesAndNamesWhatIsMissing)
{
    RuntimeLibraries libraries;
    ASSERT_TRUE(libraries.Open({"libc.so.6", "libm.so.6"})) << libraries.Reason();
    using Cos = double (*)(double);
    const auto cosine = reinterpret_cast<Cos>(libraries.Find("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));
    EXPECT_NE(libraries.Find("strlen"), nullptr);
    EXPECT_TRUE(libraries.FoundAll("maths"));

    EXPECT_EQ(libraries.Find("lumetra_no_such_call"), nullptr);
    EXPECT_EQ(libraries.Find("lumetra_nor_this_one"), nullptr);
    EXPECT_FALSE(libraries.FoundAll("maths"));
    EXPECT_EQ(libraries.Reason(), "maths lacks lumetra_no_such_call, lumetra_nor_this_one");
}

TEST(RuntimeLibraries, ALibraryThatCannotBeOpenedStopsWithTheLoadersReason)
{
    RuntimeLibraries libraries;
    EXPECT_FALSE(libraries.Open({"libm.so.6", "liblumetra-not-installed.so.1", "libc.so.6"}));
    EXPECT_NE(libraries.Reason().find("liblumetra-not-installed.so.1"), std::string::npos) << libraries.Reason();
    // Only what opened before the failure is searched.
    EXPECT_NE(libraries.Find("cos"), nullptr);
}
} // namespace
