#include <gtest/gtest.h>

#include "common/testutil.h"
#include "misc/xorscramble.h"

#include <cstring>
#include <random>

namespace
{
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    return data;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char b[3];
    for (uint8_t v : bytes)
    {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// The keystream itself: scrambling zeros.
std::vector<uint8_t> Keystream(const char* key, size_t size)
{
    std::vector<uint8_t> zeros(size, 0);
    XorScramble(zeros.data(), size, key);
    return zeros;
}
} // namespace

TEST(XorScramble, UndoesItselfForEverySize)
{
    for (size_t size = 0; size <= 40; ++size)
    {
        const auto plain = Pattern(size);
        auto data = plain;
        XorScramble(data.data(), size, "key");
        EXPECT_EQ(data == plain, size == 0) << size;
        XorScramble(data.data(), size, "key");
        EXPECT_EQ(data, plain) << size;

        XorScrambleWithSeeds(data.data(), size, 1, 2);
        EXPECT_EQ(data == plain, size == 0) << size;
        XorScrambleWithSeeds(data.data(), size, 1, 2);
        EXPECT_EQ(data, plain) << size;
    }
    XorScramble(nullptr, 0, "key"); // size 0 touches nothing
}

TEST(XorScramble, KeystreamLayout)
{
    // 13 bytes: all 8 bytes of the first output, then the low 5 bytes of the second.
    Xorshift128Plus state(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    const uint64_t first = state.Next(), second = state.Next();
    std::vector<uint8_t> data(13, 0);
    XorScrambleWithSeeds(data.data(), data.size(), 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data[i], uint8_t(first >> (8 * i))) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(data[8 + i], uint8_t(second >> (8 * i))) << i;

    // Every call restarts the keystream: two calls of 16 differ from one call of 32.
    auto whole = Pattern(32), halves = Pattern(32);
    XorScramble(whole.data(), 32, "k");
    XorScramble(halves.data(), 16, "k");
    XorScramble(halves.data() + 16, 16, "k");
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 16),
              std::vector<uint8_t>(halves.begin(), halves.begin() + 16));
    EXPECT_NE(whole, halves);

    // Different keys, the empty one included, give different keystreams; the empty key is not
    // the identity.
    EXPECT_NE(Keystream("", 16), std::vector<uint8_t>(16, 0));
    EXPECT_NE(Keystream("", 16), Keystream("a", 16));
    EXPECT_NE(Keystream("a", 16), Keystream("b", 16));
    EXPECT_EQ(Keystream(nullptr, 16), Keystream("", 16));
}

// Stored files depend on the seed constants: the keystreams of two keys are frozen here, and a
// reference built from python3-xxhash and the generator's definition agrees for many keys.
TEST(XorScramble, FrozenSeedsMatchReference)
{
    EXPECT_EQ(Hex(Keystream("", 16)), "1a37ef9a0a1e25b2c66bb2f1455d6253");
    EXPECT_EQ(Hex(Keystream("tamBUSKwopelRIDnuvhaxy", 16)), "d2b253dcb37a2f69fb332f3578ad4cc4");

    const char* keys[] = {"", "a", "data.sb", "Hq4Zt7Rw", "a somewhat longer key text with spaces 0123456789"};
    const std::string script = R"(
import sys, xxhash
A, B, M = 0x5B8D3A2F91C64E07, 0xE2A4C7193F0B6D58, (1 << 64) - 1
for key in sys.argv[1:]:
    k = key.encode()
    s0, s1 = xxhash.xxh64(k, seed=A).intdigest(), xxhash.xxh64(k, seed=B).intdigest()
    out = b''
    for _ in range(5):
        t, u = s0, s1
        s0 = u
        t ^= (t << 23) & M
        s1 = t ^ u ^ (t >> 17) ^ (u >> 26)
        out += ((s1 + u) & M).to_bytes(8, 'little')
    print(out[:37].hex())
)";
    std::vector<std::string> args(std::begin(keys), std::end(keys));
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, args, &output), 0) << output;
    std::string expected;
    for (const char* key : keys)
        expected += Hex(Keystream(key, 37)) + "\n";
    EXPECT_EQ(output, expected);
}
