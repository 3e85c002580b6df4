// Helpers for the readers of formats no installed tool writes (CZI, LIF): the fixtures a
// generator script beside the tests lays out byte by byte, made once per test program, with
// the expectation files it writes beside each file, and damaged copies of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"

namespace GeneratedFixtures
{
// One field the reader relies on: "name|offset|width" lines of NAME.fields.
struct Field
{
    std::string name;
    uint64_t offset = 0;
    int width = 0;
};

template <const char* Script> class Test : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir;
        const std::string script = TestUtil::SourceDir() + "/tests/foundation/voxels/" + Script;
        s_made = TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(script) + " " +
                                      TestUtil::ShellQuote(s_dir->Str()) + " 2>&1") == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made) << Script << " failed"; }

    static std::string P(const std::string& name) { return (*s_dir / name).string(); }

    // "key value" lines of NAME.info.
    static std::map<std::string, std::string> Info(const std::string& name)
    {
        std::map<std::string, std::string> fields;
        std::ifstream in(P(name + ".info"));
        std::string line;
        while (std::getline(in, line))
        {
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                fields[line.substr(0, space)] = line.substr(space + 1);
        }
        return fields;
    }

    static std::vector<uint64_t> Cuts(const std::string& name)
    {
        std::vector<uint64_t> cuts;
        std::ifstream in(P(name + ".cuts"));
        uint64_t cut;
        while (in >> cut)
            cuts.push_back(cut);
        return cuts;
    }

    static std::vector<Field> Fields(const std::string& name)
    {
        std::vector<Field> fields;
        std::ifstream in(P(name + ".fields"));
        std::string line;
        while (std::getline(in, line))
        {
            const size_t a = line.find('|'), b = line.rfind('|');
            if (a == std::string::npos || a == b)
                continue;
            fields.push_back({line.substr(0, a), std::stoull(line.substr(a + 1, b - a - 1)),
                              std::stoi(line.substr(b + 1))});
        }
        return fields;
    }

    // A copy of file cut to length bytes.
    static std::string Truncated(const std::string& file, const std::string& out, uint64_t length)
    {
        std::vector<unsigned char> data = TestUtil::ReadBytes(P(file));
        data.resize(std::min<size_t>(data.size(), length));
        TestUtil::WriteBytes(*s_dir / out, data.data(), data.size());
        return P(out);
    }

    // A copy of file with a little-endian field of width bytes set to value.
    static std::string Patched(const std::string& file, const std::string& out, const Field& field,
                               uint64_t value)
    {
        std::vector<unsigned char> data = TestUtil::ReadBytes(P(file));
        EXPECT_LE(field.offset + uint64_t(field.width), data.size()) << field.name;
        for (int i = 0; i < field.width && field.offset + i < data.size(); ++i)
            data[field.offset + i] = (unsigned char)(value >> (8 * i));
        TestUtil::WriteBytes(*s_dir / out, data.data(), data.size());
        return P(out);
    }

    static inline TestUtil::TempDir* s_dir = nullptr;
    static inline bool s_made = false;
};

// Three floats of a "key a b c" value.
inline std::vector<float> Floats(const std::string& text)
{
    std::istringstream in(text);
    std::vector<float> values;
    double v;
    while (in >> v)
        values.push_back(float(v));
    return values;
}

// The values a damaged size field is set to: 2^31 and 2^31 - 1 for 4-byte fields (the first is
// negative where the field is signed), 2^31 and 2^63 for 8-byte fields.
inline std::vector<uint64_t> HostileValues(int width)
{
    if (width == 4)
        return {uint64_t(1) << 31, (uint64_t(1) << 31) - 1};
    return {uint64_t(1) << 31, uint64_t(1) << 63};
}
} // namespace GeneratedFixtures
