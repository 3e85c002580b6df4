/*
 * Compares the sha256 functions and the SHA256 class with digests from outside: fixed vectors, the
 * sha256sum command and Python's hashlib. The reference digests are collected first, and
 * WithBothFunctions then repeats the comparison with the processor's SHA instructions allowed and
 * forbidden. Piecewise updates and file hashing are held against the one-shot digest, so they lean
 * on the tests before them. The choice of function is shared state, and whatever forbids the
 * instructions allows them again at its end.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "misc/sha256.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace
{
// The digest coreutils' sha256sum gives for the bytes.
std::string Sha256sum(const TestUtil::TempDir& dir, const std::string& name, const std::string& bytes)
{
    const auto path = dir / name;
    TestUtil::WriteBytes(path, bytes.data(), bytes.size());
    std::string out;
    EXPECT_EQ(TestUtil::RunCommand("sha256sum " + TestUtil::ShellQuote(path.string()), &out), 0);
    // sha256sum prints the digest and then the file name; the first 64 characters are the 32 bytes
    // in hex.
    return out.substr(0, 64);
}

// Runs the check with the processor's SHA instructions (where it has them) and with the portable
// function, which must give the same digests.
template <typename Check>
void WithBothFunctions(Check check)
{
    // On a processor without the instructions both rounds run the portable function.
    for (bool extensions : {true, false})
    {
        SHA256::SetProcessorExtensions(extensions);
        // The trace asks which function is in use, not which was requested, and is added to any
        // failure inside check.
        SCOPED_TRACE(SHA256::UsesProcessorExtensions() ? "SHA instructions" : "portable function");
        check();
    }
    SHA256::SetProcessorExtensions(true);
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes in every run.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}
} // namespace

TEST(Sha256, FipsVectorsAndRandomFileMatchSha256sum)
{
    struct Case
    {
        const char* name;
        std::string input;
        const char* expected; // FIPS 180-4 example digests; empty where only sha256sum decides
    };
    const Case cases[] = {
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"million", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"random", RandomBytes(1 << 20, 20240601), ""},
    };
    TestUtil::TempDir dir;
    std::vector<std::string> reference;
    // Collected outside the check, so the command runs once per case although the comparison runs
    // twice.
    for (const Case& c : cases)
        reference.push_back(Sha256sum(dir, c.name, c.input));
    WithBothFunctions(
        [&]
        {
            for (size_t i = 0; i < std::size(cases); ++i)
            {
                const Case& c = cases[i];
                const std::string ours = sha256(c.input);
                EXPECT_EQ(ours, reference[i]) << c.name;
                // False for the empty text of the random case, which has only the sha256sum digest
                // to meet.
                if (*c.expected)
                {
                    EXPECT_EQ(ours, c.expected) << c.name;
                }
                EXPECT_EQ(sha256(c.input.data(), c.input.size()), ours) << c.name;
            }
        });
}

// Every length around the padding boundaries (55, 56, 63, 64, 119, 120, 128 ...) against
// python's hashlib.
TEST(Sha256, EveryShortLengthMatchesHashlib)
{
    std::string out;
    ASSERT_EQ(TestUtil::RunPython("import hashlib\n"
                                  "for n in range(0, 300):\n"
                                  "    print(hashlib.sha256(bytes((i * 7 + 3) & 255 for i in range(n))).hexdigest())\n",
                                  {}, &out),
              0);
    std::istringstream lines(out);
    std::vector<std::string> expected(300);
    // Too few lines from Python stop the test here, before empty texts are taken for digests.
    for (std::string& digest : expected)
        ASSERT_TRUE(std::getline(lines, digest));
    WithBothFunctions(
        [&]
        {
            for (size_t n = 0; n < expected.size(); ++n)
            {
                std::string input(n, '\0');
                // This formula must stay equal to the one in the Python script, or the two sides
                // hash different bytes.
                for (size_t i = 0; i < n; ++i)
                    input[i] = static_cast<char>((i * 7 + 3) & 255);
                EXPECT_EQ(sha256(input), expected[n]) << "length " << n;
            }
        });
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigest)
{
    const std::string data = RandomBytes(200003, 7);
    const std::string whole = sha256(data);
    // Each list is repeated until the data runs out. 63 + 1 and 55 + 9 fill a 64-byte block in two
    // steps, and {0, 17} mixes in empty updates. A list needs at least one size above zero, or the
    // loop below never ends.
    const std::vector<std::vector<uint32_t>> splits = {{1}, {63, 1, 64}, {55, 9}, {64}, {65535}, {100000, 3}, {0, 17}};
    for (const auto& pieces : splits)
    {
        SHA256 context;
        context.init();
        size_t at = 0;
        for (size_t k = 0; at < data.size(); ++k)
        {
            uint32_t piece = pieces[k % pieces.size()];
            // The last piece is cut to what is left: with {64}, 3125 pieces cover 200000 bytes and
            // the last holds 3.
            if (piece > data.size() - at)
                piece = static_cast<uint32_t>(data.size() - at);
            context.update(reinterpret_cast<const unsigned char*>(data.data()) + at, piece);
            at += piece;
        }
        unsigned char digest[SHA256::DIGEST_SIZE];
        context.final(digest);
        // 64 digits and the closing zero. Each snprintf writes two digits and a zero, which the
        // next one overwrites.
        char hex[65];
        for (int i = 0; i < 32; ++i)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(std::string(hex), whole) << "first piece " << pieces[0];
    }
}

TEST(Sha256, FileDigestCoversTheFirstBytesAndKeepsThePosition)
{
    const std::string data = RandomBytes(200000, 11);
    SB::FileHandle file(new SB::MemoryFileAppenable(), "memory");
    file.Write(data.data(), data.size());
    // A position away from both ends reveals hashing that starts at the current position or fails
    // to return to it.
    file.Seek(1234);
    EXPECT_EQ(sha256(file, data.size()), sha256(data));
    EXPECT_EQ(file.Tell(), 1234u);
    EXPECT_EQ(sha256(file, 70000), sha256(data.substr(0, 70000)));
    EXPECT_EQ(file.Tell(), 1234u);

    TestUtil::LogCapture log;
    EXPECT_EQ(sha256(file, data.size() + 1), "") << "a file shorter than the size is not hashed";
    EXPECT_TRUE(log.Contains("E: File memory is shorter than the bytes to hash")) << log.Text();
    // The position is restored after a refusal as well.
    EXPECT_EQ(file.Tell(), 1234u);
    // An empty handle gives the failure value even for size 0, not the digest of no bytes.
    EXPECT_EQ(sha256(SB::FileHandle(), 0), "");
}

// The processor check agrees with the kernel's own reading of the processor: the instructions
// are used exactly where /proc/cpuinfo lists both "sha_ni" and "sse4_1".
TEST(Sha256, ProcessorExtensionsFollowTheKernelsCpuFlags)
{
    std::string text;
    // One processor's line is enough. grep fails when nothing matches, which stops the test here.
    ASSERT_EQ(TestUtil::RunCommand("grep -m1 '^flags' /proc/cpuinfo", &text), 0);
    std::istringstream words(text);
    bool sha = false, sse41 = false;
    for (std::string word; words >> word;)
    {
        sha = sha || word == "sha_ni";
        sse41 = sse41 || word == "sse4_1";
    }
    // Passing true only permits the instructions; they must stay unused where the kernel does not
    // list both flags.
    SHA256::SetProcessorExtensions(true);
    EXPECT_EQ(SHA256::UsesProcessorExtensions(), sha && sse41) << text;
    SHA256::SetProcessorExtensions(false);
    EXPECT_FALSE(SHA256::UsesProcessorExtensions());
    SHA256::SetProcessorExtensions(true);
}
