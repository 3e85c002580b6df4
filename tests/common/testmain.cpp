// The main function of every test program. A program holds the tests of every file of one folder
// of tests/; ctest runs each file's tests in a process of their own by naming the file:
//
//   folder_tests --source_file=NAME_test.cpp [--gtest_filter=...]
//
// runs the tests defined in that file (and among them only those the filter selects, when one is
// given). A file that defines no selected test fails the run, so that a misnamed file never
// passes with no test run. Global test environments that other files of the program register
// stay idle meanwhile (TestUtil::RunsTestsOf). Without --source_file the program runs as any
// GoogleTest program. Started with --lumetra-child-role=NAME first, it runs that role as a
// test's second process instead (common/childprocess.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/childprocess.h"
#include "common/gltestfixture.h"
#include "common/testutil.h"

namespace
{
constexpr std::string_view kSourceFlag = "--source_file=";

// The file whose tests run (--source_file), empty when every test runs.
std::string g_source;

// GoogleTest's wildcard match: '*' any run of characters, '?' one character.
bool WildcardMatch(const char* pattern, const char* name)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name)
    {
        if (*pattern == '?' || (*pattern != '*' && *pattern == *name))
        {
            ++pattern;
            ++name;
        }
        else if (*pattern == '*')
        {
            star = pattern++;
            resume = name;
        }
        else if (star)
        {
            pattern = star + 1;
            name = ++resume;
        }
        else
            return false;
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool MatchesAny(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    while (start <= patterns.size())
    {
        size_t end = patterns.find(':', start);
        if (end == std::string::npos)
            end = patterns.size();
        const std::string pattern = patterns.substr(start, end - start);
        if (!pattern.empty() && WildcardMatch(pattern.c_str(), name.c_str()))
            return true;
        start = end + 1;
    }
    return false;
}

// Whether a test's full name passes a --gtest_filter value (positive patterns, then after a '-'
// the negative ones).
bool PassesFilter(const std::string& filter, const std::string& name)
{
    const size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
    if (positive.empty())
        positive = "*";
    return MatchesAny(positive, name) && !MatchesAny(negative, name);
}

// Whether path names the file name (the compiler may have been given an absolute or a relative
// path).
bool SameFile(const char* path, const std::string& name)
{
    const std::string_view p(path ? path : "");
    if (p.size() < name.size() || p.substr(p.size() - name.size()) != name)
        return false;
    return p.size() == name.size() || p[p.size() - name.size() - 1] == '/';
}
} // namespace

bool TestUtil::RunsTestsOf(const char* file) { return g_source.empty() || SameFile(file, g_source); }

int main(int argc, char** argv)
{
    // A program started again by a test to play a second process (common/childprocess.h).
    int childStatus = 0;
    if (TestUtil::RunChildRoleIfAsked(argc, argv, &childStatus))
        return childStatus;

    ::testing::InitGoogleMock(&argc, argv);

    std::string& source = g_source;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, kSourceFlag.size()) == kSourceFlag)
            source = std::string(arg.substr(kSourceFlag.size()));
    }

    constexpr std::string_view kGLSuffix = "_gltest.cpp";
    if (source.size() >= kGLSuffix.size() && source.compare(source.size() - kGLSuffix.size(), kGLSuffix.size(), kGLSuffix) == 0)
        TestUtil::PreloadGLDriver();

    if (!source.empty())
    {
        const std::string userFilter = GTEST_FLAG_GET(filter);
        std::string filter;
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s)
        {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t)
            {
                const ::testing::TestInfo& info = *suite.GetTestInfo(t);
                if (!SameFile(info.file(), source))
                    continue;
                const std::string name = std::string(info.test_suite_name()) + "." + info.name();
                if (!PassesFilter(userFilter, name))
                    continue;
                filter += (filter.empty() ? "" : ":") + name;
            }
        }
        if (filter.empty())
        {
            std::fprintf(stderr, "no test of this program is defined in %s (or passes the filter %s)\n",
                         source.c_str(), userFilter.c_str());
            return 1;
        }
        GTEST_FLAG_SET(filter, filter);
    }
    return RUN_ALL_TESTS();
}
