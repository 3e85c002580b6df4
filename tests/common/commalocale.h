// A locale whose decimal point is a comma, for tests of text formats that must keep "." whatever
// locale a host sets.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <string>

#include <gtest/gtest.h>

#include "common/testutil.h"

namespace TestUtil
{
// A locale whose decimal point is a comma (German), compiled from the system's locale sources
// (Debian's locales package) into a folder of the test's own (LOCPATH), so that no installed
// locale is needed.
class CommaLocale
{
public:
    CommaLocale()
    {
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + TestUtil::ShellQuote((m_dir / "de_DE.UTF-8").string()) + " 2>&1";
        std::string output;
        const int status = TestUtil::RunCommand(command, &output);
        EXPECT_TRUE(status == 0 || std::filesystem::exists(m_dir / "de_DE.UTF-8" / "LC_NUMERIC")) << output;
        const char* previous = std::getenv("LOCPATH");
        m_previousPath = previous ? previous : "";
        m_hadPath = previous != nullptr;
        setenv("LOCPATH", m_dir.Str().c_str(), 1);
        // Through setlocale (newlocale keeps a copy of LOCPATH it never frees), then copied for
        // the thread, and the process locale restored.
        const std::string previousLocale = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
            m_locale = duplocale(LC_GLOBAL_LOCALE);
        std::setlocale(LC_ALL, previousLocale.c_str());
    }
    ~CommaLocale()
    {
        if (m_locale)
            freelocale(m_locale);
        if (m_hadPath)
            setenv("LOCPATH", m_previousPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    locale_t Get() const { return m_locale; }

private:
    TestUtil::TempDir m_dir;
    std::string m_previousPath;
    bool m_hadPath = false;
    locale_t m_locale = locale_t(0);
};
} // namespace TestUtil
