// DICOM test helpers: the fixtures of tests/foundation/voxels/dicom_fixtures.py (pydicom, DCMTK,
// GDCM and OpenJPEG tools), made once per test program, and readers of the expectation files it
// writes beside them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"

namespace DICOMFixtures
{
class Test : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir;
        const std::string script = TestUtil::SourceDir() + "/tests/foundation/voxels/dicom_fixtures.py";
        s_made = TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(script) + " " +
                                          TestUtil::ShellQuote(s_dir->Str()) + " >/dev/null 2>&1") == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made) << "dicom_fixtures.py failed"; }

    static std::string P(const std::string& name) { return (*s_dir / name).string(); }

    // "key value" lines of an expectation file.
    static std::map<std::string, std::string> Fields(const std::string& name)
    {
        std::map<std::string, std::string> fields;
        std::ifstream in(P(name));
        std::string line;
        while (std::getline(in, line))
        {
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                fields[line.substr(0, space)] = line.substr(space + 1);
        }
        return fields;
    }

    // The files of a series case, in the order the test passes them, as full paths.
    static std::vector<std::string> Files(const std::string& series)
    {
        std::vector<std::string> files;
        std::ifstream in(P(series + ".files"));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                files.push_back(P(line));
        return files;
    }

    static inline TestUtil::TempDir* s_dir = nullptr;
    static inline bool s_made = false;
};

// Text of hexadecimal byte pairs as bytes.
inline std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<float> Floats(const std::string& text)
{
    std::istringstream in(text);
    std::vector<float> values;
    double v;
    while (in >> v)
        values.push_back(float(v));
    return values;
}
} // namespace DICOMFixtures
