/*
 * Checks Base64Encode and Base64Decode against the coreutils base64 command, a few fixed texts and
 * a table of irregular input. In the round trip, each input is encoded, the text is compared with
 * the command's, and that text is then decoded both by our function and by the command. The last
 * test fixes where decoding ends: the bytes completed before that point are still returned.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/testutil.h"
#include "misc/base64.h"

namespace
{
std::string Encode(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// coreutils base64 on a file holding the bytes; decode adds -d.
std::string Coreutils(const TestUtil::TempDir& dir, const std::string& bytes, bool decode)
{
    // Each call uses the same file name, so the calls have to run one after another.
    const auto path = dir / "input";
    TestUtil::WriteBytes(path, bytes.data(), bytes.size());
    std::string out;
    // With -w 0 the command neither wraps its output nor ends it with a newline, so the text
    // compares as it is.
    EXPECT_EQ(TestUtil::RunCommand(std::string("base64 ") + (decode ? "-d " : "-w 0 ") + TestUtil::ShellQuote(path.string()), &out),
              0);
    return out;
}
} // namespace

TEST(Base64, EncodeAndDecodeMatchCoreutils)
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    std::string longer;
    // The bytes run 17, 148, 23 and so on. 1001 is 3 * 333 + 2, so this input ends in one "=",
    // while the 256 bytes above end in two.
    for (int i = 0; i < 1001; ++i)
        longer += static_cast<char>((i * 131 + 17) & 0xFF);
    // The explicit length 3 keeps the leading zero byte, which would otherwise end the string at
    // once.
    const std::string inputs[] = {"", "a", "ab", "abc", "abcd", std::string("\0\xff\x80", 3), allBytes, longer};
    TestUtil::TempDir dir;
    for (const std::string& input : inputs)
    {
        const std::string encoded = Encode(input);
        EXPECT_EQ(encoded, Coreutils(dir, input, false)) << "size " << input.size();
        EXPECT_EQ(Base64Decode(encoded), input) << "size " << input.size();
        EXPECT_EQ(Coreutils(dir, encoded, true), input) << "size " << input.size();
    }
}

TEST(Base64, KnownTexts)
{
    EXPECT_EQ(Encode("abc"), "YWJj");
    EXPECT_EQ(Encode("ab"), "YWI=");
    EXPECT_EQ(Encode("a"), "YQ==");
    EXPECT_EQ(Encode(""), "");
}

TEST(Base64, DecodeStopsAtTheFirstCharacterOutsideTheAlphabet)
{
    struct Case
    {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YW", "a"},          // two leftover characters give one byte
        {"YWJ", "ab"},        // three give two
        {"YWJjY", "abc"},     // a single leftover character gives nothing
        {"YWJj\nYWJj", "abc"}, // a line break ends the decoding
        {"YWI=YWJj", "ab"},   // so does "="
        {"YW*Jj", "a"},
        {"-_", ""},           // the URL-safe alphabet is outside ours
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}
