// The binary delta: golden patches worked out by hand from the patch format, damaged patches,
// seeded random round trips with the size bound, the edit count against a longest common
// subsequence computed in Python (which also applies every patch with a decoder of its own), the
// literal patch where nothing is worth copying, and many scattered changes that still give small
// command patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "multiplayer/bdelta.h"

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Runs DeltaDiff and checks the buffer conventions: a zero byte after the patch.
Bytes Diff(const Bytes& oldBytes, const Bytes& newBytes)
{
    void* patch = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(DeltaDiff(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(), &patch, &size), DELTA_OK);
    if (!patch)
        return {};
    const auto* p = static_cast<const unsigned char*>(patch);
    EXPECT_EQ(p[size], 0) << "a zero byte follows the patch";
    Bytes out(p, p + size);
    std::free(patch);
    return out;
}

// Runs DeltaPatch: the result code, and the bytes on success.
int Apply(const Bytes& oldBytes, const Bytes& patch, Bytes& out)
{
    void* result = reinterpret_cast<void*>(1);
    uint64_t size = 7;
    const int code = DeltaPatch(oldBytes.data(), oldBytes.size(), patch.data(), patch.size(), &result, &size);
    out.clear();
    if (code != DELTA_OK)
    {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(size, 0u);
        return code;
    }
    const auto* p = static_cast<const unsigned char*>(result);
    EXPECT_EQ(p[size], 0) << "a zero byte follows the result";
    out.assign(p, p + size);
    std::free(result);
    return code;
}

// Random bytes with sparse edits: substitutions, insertions and deletions at the given rate.
Bytes Mutate(const Bytes& in, double rate, std::mt19937& random)
{
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    Bytes out;
    for (size_t i = 0; i <= in.size(); ++i)
    {
        if (chance(random) < rate / 3)
            out.push_back(uint8_t(random()));
        if (i == in.size())
            break;
        const double c = chance(random);
        if (c < rate / 3)
            continue; // deleted
        out.push_back(c < 2 * rate / 3 ? uint8_t(random()) : in[i]);
    }
    return out;
}

// Cases for a Python check: each old, new and patch as a uint32 length and the bytes.
void AppendCase(Bytes& file, const Bytes& oldBytes, const Bytes& newBytes, const Bytes& patch)
{
    for (const Bytes* b : {&oldBytes, &newBytes, &patch})
    {
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(b->size() >> (8 * i)));
        file.insert(file.end(), b->begin(), b->end());
    }
}

// A decoder of our own written in Python from the patch format, and the reader of AppendCase's
// file: apply(old, patch) gives (the bytes, the bytes copied; None for a literal patch), cases()
// the (old, new, patch) triples of the file named by the first argument.
const char* const kPythonDecoder = R"(
import struct, sys

def apply(old, patch):
    if patch[0] == 0x0A:
        return patch[1:], None
    assert patch[0] == 0x0B
    out, at, pos, copied = bytearray(), 1, 0, 0
    while at < len(patch):
        header = patch[at]; at += 1
        kind, width = header & 3, header >> 2
        assert kind != 0 and width <= 4
        length = int.from_bytes(patch[at:at + width], "big") if width else 1
        assert length > 0, "a command of length 0"
        at += width
        if kind == 1:
            assert pos + length <= len(old)
            out += old[pos:pos + length]; pos += length; copied += length
        elif kind == 2:
            pos += length
        else:
            assert at + length <= len(patch)
            out += patch[at:at + length]; at += length
    return bytes(out), copied

def cases():
    data = open(sys.argv[1], "rb").read()
    at = 0
    def take():
        nonlocal at
        (size,) = struct.unpack_from("<I", data, at)
        at += 4
        chunk = data[at:at + size]
        at += size
        return chunk
    while at < len(data):
        yield take(), take(), take()
)";

Bytes RandomBytes(size_t n, std::mt19937& random, int alphabet = 256)
{
    Bytes b(n);
    for (unsigned char& c : b)
        c = uint8_t(random() % unsigned(alphabet));
    return b;
}
} // namespace

TEST(BinaryDelta, GoldenPatches)
{
    struct Case
    {
        Bytes oldBytes, newBytes, patch;
    };
    const Bytes block(7845, 0x5A);
    const std::vector<Case> cases = {
        {FromText("abc"), {}, {0x0A}},
        {{}, {}, {0x0A}},
        {block, block, {0x0B, 0x09, 0x1E, 0xA5}},
        {FromText("abcdef"), FromText("abc"), {0x0B, 0x05, 0x03}},
        {FromText("abcdef"), FromText("abcXdef"), {0x0B, 0x05, 0x03, 0x03, 0x58, 0x05, 0x03}},
        {FromText("abcdefgh"), FromText("abdefgh"), {0x0B, 0x05, 0x02, 0x02, 0x05, 0x05}},
        {FromText("abcdef"), FromText("abXdef"), {0x0A, 'a', 'b', 'X', 'd', 'e', 'f'}},
        {{}, FromText("abc"), {0x0A, 'a', 'b', 'c'}},
        // One copy of 70000 bytes (three length bytes).
        {Bytes(70000, 1), Bytes(70000, 1), {0x0B, 0x0D, 0x01, 0x11, 0x70}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Diff(c.oldBytes, c.newBytes), c.patch) << c.oldBytes.size() << " -> " << c.newBytes.size();
        Bytes rebuilt;
        EXPECT_EQ(Apply(c.oldBytes, c.patch, rebuilt), DELTA_OK);
        EXPECT_EQ(rebuilt, c.newBytes);
    }
    // An empty result from anything.
    Bytes rebuilt{1};
    EXPECT_EQ(Apply(FromText("whatever"), {0x0A}, rebuilt), DELTA_OK);
    EXPECT_TRUE(rebuilt.empty());

    // Without a patch out pointer only the size is reported; without a size pointer the patch.
    uint64_t size = 0;
    EXPECT_EQ(DeltaDiff("abcdef", 6, "abcXdef", 7, nullptr, &size), DELTA_OK);
    EXPECT_EQ(size, 7u);
    void* patch = nullptr;
    EXPECT_EQ(DeltaDiff("abcdef", 6, "abc", 3, &patch, nullptr), DELTA_OK);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(std::memcmp(patch, "\x0B\x05\x03", 4), 0);
    std::free(patch);
}

TEST(BinaryDelta, DamagedPatchesAreRefused)
{
    const Bytes old = FromText("abcdef");
    struct Case
    {
        const char* what;
        Bytes patch;
        int code;
    };
    const Case cases[] = {
        {"empty", {}, DELTA_PATCH_INVALID},
        {"unknown form", {0x0C, 0x05, 0x01}, DELTA_PATCH_INVALID},
        {"form byte 0", {0x00}, DELTA_PATCH_INVALID},
        {"header 0x00 (kind 0)", {0x0B, 0x00}, DELTA_PATCH_INVALID},
        {"header 0x14 (kind 0, width 5)", {0x0B, 0x14, 1, 1, 1, 1, 1}, DELTA_PATCH_INVALID},
        {"header 0x15 (width 5)", {0x0B, 0x15, 0, 0, 0, 0, 1}, DELTA_PATCH_INVALID},
        {"header 0xFF", {0x0B, 0xFF}, DELTA_PATCH_INVALID},
        {"length cut off", {0x0B, 0x09, 0x01}, DELTA_PATCH_INVALID},
        {"insert data cut off", {0x0B, 0x07, 0x05, 'x', 'y'}, DELTA_PATCH_INVALID},
        {"copy past the end", {0x0B, 0x05, 0x07}, DELTA_PATCH_MISMATCH},
        {"skip past the end", {0x0B, 0x06, 0x07}, DELTA_PATCH_MISMATCH},
        {"copy after a skip past the end", {0x0B, 0x06, 0x05, 0x05, 0x02}, DELTA_PATCH_MISMATCH},
        {"four-byte length past the end", {0x0B, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}, DELTA_PATCH_MISMATCH},
    };
    for (const Case& c : cases)
    {
        Bytes out;
        EXPECT_EQ(Apply(old, c.patch, out), c.code) << c.what;
    }
    // Commands that fit: skip 2, copy 2, insert "Z", copy 1 (a header with no length byte).
    Bytes out;
    EXPECT_EQ(Apply(old, {0x0B, 0x06, 0x02, 0x05, 0x02, 0x03, 'Z', 0x01}, out), DELTA_OK);
    EXPECT_EQ(out, FromText("cdZe"));
    // A length 0 does nothing.
    EXPECT_EQ(Apply(old, {0x0B, 0x05, 0x00, 0x01}, out), DELTA_OK);
    EXPECT_EQ(out, FromText("a"));
    // A patch for other old data of sufficient length is not detected.
    EXPECT_EQ(Apply(FromText("zzzzzz"), {0x0B, 0x05, 0x03}, out), DELTA_OK);
    EXPECT_EQ(out, FromText("zzz"));
}

// Seeded random pairs from identical to much changed, sizes 0 to 2 KiB: every patch rebuilds the
// new bytes and is at most one byte longer than them.
TEST(BinaryDelta, RandomRoundTrips)
{
    std::mt19937 random(60);
    int commandPatches = 0;
    for (int n = 0; n < 400; ++n)
    {
        const size_t size = random() % 2049;
        const double rate = std::vector<double>{0.0, 0.001, 0.01, 0.05, 0.2}[n % 5];
        const Bytes oldBytes = RandomBytes(size, random, n % 3 == 0 ? 4 : 256);
        const Bytes newBytes = Mutate(oldBytes, rate, random);
        const Bytes patch = Diff(oldBytes, newBytes);
        ASSERT_FALSE(patch.empty());
        EXPECT_LE(patch.size(), newBytes.size() + 1) << "case " << n;
        commandPatches += patch[0] == 0x0B;
        Bytes rebuilt;
        ASSERT_EQ(Apply(oldBytes, patch, rebuilt), DELTA_OK) << "case " << n;
        ASSERT_EQ(rebuilt, newBytes) << "case " << n;
    }
    EXPECT_GT(commandPatches, 200);
}

// The edit count of a command patch (old + new - 2 x copied bytes) equals the count of a shortest
// edit script: old + new - 2 x the longest common subsequence, computed by Python's own dynamic
// program. Python also applies every patch with a decoder written from the patch format.
TEST(BinaryDelta, EditCountIsMinimalAgainstAnIndependentLCS)
{
    std::mt19937 random(11);
    Bytes cases;
    const int count = 300;
    for (int n = 0; n < count; ++n)
    {
        const Bytes oldBytes = RandomBytes(16 + random() % 49, random, n % 2 ? 3 : 256);
        const Bytes newBytes = Mutate(oldBytes, n % 2 ? 0.1 : 0.05, random);
        AppendCase(cases, oldBytes, newBytes, Diff(oldBytes, newBytes));
    }
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "cases.bin", cases.data(), cases.size());
    const std::string script = std::string(kPythonDecoder) + R"(
def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]

commands, n = 0, 0
for old, new, patch in cases():
    rebuilt, copied = apply(old, patch)
    assert rebuilt == new, n
    if copied is not None:
        commands += 1
        assert copied == lcs(old, new), (n, copied, lcs(old, new))
    n += 1
print(n, commands)
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {(dir / "cases.bin").string()}, &output), 0) << output;
    int checked = 0, commands = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%d %d", &checked, &commands), 2) << output;
    EXPECT_EQ(checked, count);
    EXPECT_GT(commands, count / 2) << "most small edits give command patches";
}

// Changes that leave nothing to copy give the literal patch at a bounded cost: unrelated 4 MiB
// images, and a block with every third byte changed (a command patch would cost five bytes per
// three).
TEST(BinaryDelta, LargeChangesFallBackToTheLiteralPatch)
{
    std::mt19937 random(5);
    struct Case
    {
        const char* what;
        Bytes oldBytes, newBytes;
    };
    std::vector<Case> cases;
    cases.push_back({"unrelated 4 MiB", RandomBytes(4 << 20, random), RandomBytes(4 << 20, random)});
    Bytes block = RandomBytes(7845, random);
    Bytes edited = block;
    for (size_t i = 0; i < edited.size(); i += 3)
        edited[i] ^= 0xFF;
    cases.push_back({"a third of a block changed", block, edited});
    for (const Case& c : cases)
    {
        const Bytes patch = Diff(c.oldBytes, c.newBytes);
        ASSERT_EQ(patch.size(), c.newBytes.size() + 1) << c.what;
        EXPECT_EQ(patch[0], 0x0A) << c.what;
        EXPECT_TRUE(std::equal(c.newBytes.begin(), c.newBytes.end(), patch.begin() + 1)) << c.what;
    }
    // A tail appended to a block, or cut from it, is one copy and one insert whatever its length:
    // the exact search's edit bound (2048) does not turn the longer tail into the literal patch.
    for (const size_t appended : {size_t(2048), size_t(2049), size_t(20000)})
    {
        Bytes longer = block;
        const Bytes tail = RandomBytes(appended, random);
        longer.insert(longer.end(), tail.begin(), tail.end());
        const Bytes grown = Diff(block, longer);
        EXPECT_EQ(grown[0], 0x0B) << appended;
        EXPECT_LT(grown.size(), appended + 64) << appended;
        Bytes back;
        ASSERT_EQ(Apply(block, grown, back), DELTA_OK) << appended;
        EXPECT_EQ(back, longer) << appended;
        const Bytes shrunk = Diff(longer, block);
        EXPECT_EQ(shrunk[0], 0x0B) << appended;
        EXPECT_LT(shrunk.size(), 64u) << appended;
        ASSERT_EQ(Apply(longer, shrunk, back), DELTA_OK) << appended;
        EXPECT_EQ(back, block) << appended;
    }
    // A few edits in 4 MiB of zeros give a small command patch.
    const Bytes zeros(4 << 20, 0);
    Bytes few = zeros;
    few[1000] = few[2000000] = few[4000000] = 7;
    const Bytes patch = Diff(zeros, few);
    EXPECT_EQ(patch[0], 0x0B);
    EXPECT_LT(patch.size(), 40u);
    Bytes rebuilt;
    ASSERT_EQ(Apply(zeros, patch, rebuilt), DELTA_OK);
    EXPECT_EQ(rebuilt, few);
}

// Changes too many for the shortest edit script (well over 2,048 single-byte edits) still give
// command patches that cost a few bytes per change. Each isolated changed byte costs at most six
// patch bytes: a copy up to it (a header and at most two length bytes), a skip of one byte (a
// header) and an insert of one byte (a header and the byte). Inserted or removed blocks cost their
// bytes and a few commands. Python applies every patch with a decoder of its own.
TEST(BinaryDelta, ManyScatteredChangesGiveSmallCommandPatches)
{
    std::mt19937 random(77);
    struct Case
    {
        std::string what;
        Bytes oldBytes, newBytes;
        size_t bound; // the most patch bytes the case may take
    };
    std::vector<Case> cases;
    const auto changeBytes = [&random](Bytes bytes, size_t count, size_t& changed)
    {
        std::vector<size_t> places(bytes.size());
        for (size_t i = 0; i < places.size(); ++i)
            places[i] = i;
        std::shuffle(places.begin(), places.end(), random);
        changed = 0;
        for (size_t i = 0; i < count; ++i)
        {
            bytes[places[i]] = uint8_t(bytes[places[i]] + 1 + random() % 255);
            ++changed;
        }
        return bytes;
    };
    // Item records as the world state holds them: three floats and two integers each.
    Bytes records(1 << 20);
    for (size_t r = 0; r + 20 <= records.size(); r += 20)
    {
        const float p[3] = {float(random() % 51200) / 100.0f, float(random() % 51200) / 100.0f,
                            float(random() % 51200) / 100.0f};
        const int32_t c[2] = {int32_t(random() % 8), int32_t(r / 20)};
        std::memcpy(&records[r], p, 12);
        std::memcpy(&records[r + 12], c, 8);
    }
    size_t changed = 0;
    Bytes edited = changeBytes(records, records.size() / 100, changed);
    cases.push_back({"1 MiB of records, 1% of the bytes changed", records, edited, 6 * changed + 8});
    const Bytes zeros(4 << 20, 0);
    Bytes sprinkled = zeros;
    for (size_t i = 0; i < sprinkled.size(); i += 1000)
        sprinkled[i] = 1;
    cases.push_back({"4 MiB of zeros with 4195 edits", zeros, sprinkled, 6 * 4195 + 8});
    const Bytes noise = RandomBytes(1 << 20, random);
    edited = changeBytes(noise, noise.size() / 50, changed);
    cases.push_back({"1 MiB of noise, 2% of the bytes changed", noise, edited, 6 * changed + 8});
    // Blocks inserted and removed between scattered changes.
    Bytes moved = changeBytes(noise, 3000, changed);
    const Bytes added = RandomBytes(5000, random);
    moved.insert(moved.begin() + 300000, added.begin(), added.end());
    moved.erase(moved.begin() + 700000, moved.begin() + 708000);
    cases.push_back({"1 MiB of noise, 3000 changes, 5000 bytes inserted and 8000 removed", noise, moved,
                     6 * changed + 5000 + 64});
    // A small alphabet, where short runs agree by chance everywhere.
    const Bytes fourLetters = RandomBytes(256 << 10, random, 4);
    edited = Mutate(fourLetters, 0.01, random);
    cases.push_back({"256 KiB of four letters, 1% inserted, removed or changed", fourLetters, edited,
                     fourLetters.size() / 4});
    // Seeded 48 KiB pairs with thousands of inserted, removed and changed bytes.
    for (int n = 0; n < 12; ++n)
    {
        const Bytes before = RandomBytes(48 << 10, random);
        const Bytes after = Mutate(before, n % 2 ? 0.05 : 0.1, random);
        cases.push_back({"48 KiB pair " + std::to_string(n), before, after, after.size()});
    }

    Bytes file;
    for (const Case& c : cases)
    {
        const Bytes patch = Diff(c.oldBytes, c.newBytes);
        ASSERT_FALSE(patch.empty()) << c.what;
        EXPECT_EQ(patch[0], 0x0B) << c.what;
        EXPECT_LE(patch.size(), c.bound) << c.what;
        Bytes rebuilt;
        ASSERT_EQ(Apply(c.oldBytes, patch, rebuilt), DELTA_OK) << c.what;
        EXPECT_EQ(rebuilt, c.newBytes) << c.what;
        AppendCase(file, c.oldBytes, c.newBytes, patch);
    }
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "cases.bin", file.data(), file.size());
    const std::string script = std::string(kPythonDecoder) + R"(
n = 0
for old, new, patch in cases():
    assert patch[0] == 0x0B, n
    assert apply(old, patch)[0] == new, n
    n += 1
print(n)
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {(dir / "cases.bin").string()}, &output), 0) << output;
    EXPECT_EQ(std::atoi(output.c_str()), int(cases.size())) << output;
}
