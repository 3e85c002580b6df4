/*
 * Drives the metadata store through its accessor and checks both what the accessor returns and
 * which bytes lie on disk. Values go in either raw or in a serialised form with a leading count,
 * and come back through the same accessor, a copy, a reopened one, an iterator or plyvel. Copies
 * share one store and one current experiment, which is put before short names to form the full
 * key. A store has to be closed before anything else opens it, so tests that reopen it or hand it
 * to Python close it first. The last tests cover closing while threads or queued work still use
 * the store.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include <json/json.h>

#include "errorcapture.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"

using namespace ProjectIO;

namespace
{
// The store is a directory of its own below the temporary one, so a test can keep a second store
// beside it and can sum the table files of this one alone.
std::string StorePath(const TestUtil::TempDir& dir)
{
    return (dir / ".p_meta").string();
}
} // namespace

// An accessor that was never opened answers instead of crashing: reads give false or the caller's
// fallback, writes and deletes give false, and the out-parameter keeps what it held.
TEST(DBAccessor, WithoutStoreEveryOperationFails)
{
    DBAccessor db;
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetCurrentExperiment(), "default");
    std::string value = "unchanged";
    EXPECT_FALSE(db.Get("k", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_FALSE(db.Put("k", "v"));
    EXPECT_FALSE(db.Delete("k"));
    EXPECT_FALSE(db.DeleteWithPrefix("k"));
    EXPECT_EQ(db.GetInt("k", 7), 7);
    EXPECT_EQ(db.GetString("k", "fb"), "fb");
    EXPECT_TRUE(db.GetDirectories().empty());
    DBIterator it(db, "");
    EXPECT_FALSE(it.Valid());
    // Stepping an iterator that is already invalid has to be harmless and leave it invalid.
    it.Next();
    EXPECT_FALSE(it.Valid());
}

TEST(DBAccessor, RawValuesIntsAndExperimentKeys)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    std::string error;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false, &error)) << error;
    // The explicit length of 3 matters: built from the literal alone, the string would end at the
    // zero byte and the test would not show that values are binary.
    ASSERT_TRUE(db.Put("raw", std::string("a\0b", 3)));
    std::string value;
    ASSERT_TRUE(db.Get("raw", value));
    EXPECT_EQ(value, std::string("a\0b", 3));
    EXPECT_FALSE(db.Get("absent", value));

    EXPECT_EQ(db.GetInt("count", -5), -5);
    ASSERT_TRUE(db.PutInt("count", -2));
    // PutInt took the short name and stored it under the current experiment, while the raw Get
    // wants the key written out in full.
    ASSERT_TRUE(db.Get("default::count", value));
    // An int is four bytes, lowest first: -2 is 0xFFFFFFFE, hence FE FF FF FF.
    EXPECT_EQ(value, std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(db.GetInt("count", 0), -2);
    // A value of another size is not an int.
    ASSERT_TRUE(db.Put("default::odd", "abc"));
    {
        TestUtil::LogCapture log;
        EXPECT_EQ(db.GetInt("odd", 9), 9);
    }

    // Keys follow the current experiment, shared by every copy.
    DBAccessor copy = db;
    copy.SetCurrentExperiment("exp2");
    EXPECT_EQ(db.GetCurrentExperiment(), "exp2");
    EXPECT_EQ(db.FullKey("count"), "exp2::count");
    // The -2 stored earlier still lies under default::count; exp2::count does not exist, so the
    // fallback of 0 comes back.
    EXPECT_EQ(db.GetInt("count", 0), 0);
    // Put with a plain string stores the bytes as they are, so the value must be encoded here for
    // GetString to accept it. GetString takes the short name and GetStringValue the full key; both
    // reach exp2::s.
    ASSERT_TRUE(db.Put(db.FullKey("s").c_str(), EncodeSerialisedString("text")));
    EXPECT_EQ(copy.GetString("s", ""), "text");
    EXPECT_EQ(copy.GetStringValue("exp2::s", ""), "text");
    // Deleting a missing key is no error.
    EXPECT_TRUE(db.Delete("never-there"));
    // Delete resolves the short name against the current experiment as well, so this removes
    // exp2::s.
    EXPECT_TRUE(db.Delete("s"));
    EXPECT_EQ(copy.GetString("s", "gone"), "gone");

    // Names longer than the stored key buffer are kept whole, so they cannot collide.
    std::string longA(1100, 'a'), longB = longA + "b";
    // The two names agree in their first 1100 characters. If keys were cut to a common length, the
    // second PutInt would overwrite the first and longA would read 2.
    ASSERT_TRUE(db.PutInt(longA.c_str(), 1));
    ASSERT_TRUE(db.PutInt(longB.c_str(), 2));
    EXPECT_EQ(db.GetInt(longA.c_str(), 0), 1);
    EXPECT_EQ(db.GetInt(longB.c_str(), 0), 2);
}

// GetCurrentExperiment returns a reference, so a switch made through any copy may neither change
// nor free the string that an earlier caller still refers to.
TEST(DBAccessor, CurrentExperimentReferenceStaysValid)
{
    DBAccessor db;
    const std::string& first = db.GetCurrentExperiment();
    std::thread writer([copy = db]() mutable {
        for (int i = 0; i < 200; ++i)
            copy.SetCurrentExperiment("e" + std::to_string(i % 7));
    });
    for (int i = 0; i < 200; ++i)
    {
        // Which name is seen depends on timing, so only its being a whole, non-empty string can be
        // checked.
        const std::string& name = db.GetCurrentExperiment();
        EXPECT_FALSE(name.empty());
    }
    writer.join();
    // The writer's last switch was to e3 (199 % 7 = 3), yet the reference taken before it still
    // reads the old name.
    EXPECT_EQ(first, "default");
}

TEST(DBAccessor, PrefixWalkOrderAndPrefixDelete)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));
    // Inserted out of order; "default:x" and "default::pre" itself border the prefix.
    for (const char* key : {"default::pre::b", "default::pre::a", "default::pre::", "default::prf", "default:x",
                            "default::pre::c", "other::pre::a"})
        ASSERT_TRUE(db.Put(key, std::string(key)));
    ASSERT_TRUE(db.Put("default::pre::empty", ""));

    std::vector<std::string> keys;
    std::vector<bool> empty;
    for (DBIterator it(db, "default::pre::"); it.Valid(); it.Next())
    {
        keys.push_back(it.GetKey());
        empty.push_back(it.IsValueEmpty());
    }
    // The walk goes in byte order whatever the order of insertion, and a key equal to the prefix
    // belongs to the group and comes first. "default::prf" sorts after the group since f follows
    // e, and "default:x" later still since x follows the colon.
    EXPECT_EQ(keys, (std::vector<std::string>{"default::pre::", "default::pre::a", "default::pre::b", "default::pre::c",
                                              "default::pre::empty"}));
    EXPECT_EQ(empty, (std::vector<bool>{false, false, false, false, true}));

    // DeleteWithPrefix puts the current experiment in front, so "pre::" means "default::pre::" and
    // the group of the same name under "other" survives. The iterator above took its prefix in
    // full.
    ASSERT_TRUE(db.DeleteWithPrefix("pre::"));
    std::vector<std::pair<std::string, std::string>> left;
    ASSERT_TRUE(db.GetAllRawWithPrefix("", left));
    std::vector<std::string> leftKeys;
    for (auto& [k, v] : left)
        leftKeys.push_back(k);
    EXPECT_EQ(leftKeys, (std::vector<std::string>{"default::prf", "default:x", "other::pre::a"}));

    // Prefix copy replaces the destination group in one batch.
    ASSERT_TRUE(db.Put("a::g::1", "one"));
    ASSERT_TRUE(db.Put("a::g::2", "two"));
    ASSERT_TRUE(db.Put("b::g::9", "stale"));
    // What follows the source prefix is kept: a::g::1 becomes b::g::1. The old b::g::9 has no
    // counterpart in the source and must be gone afterwards.
    ASSERT_TRUE(db.ReplaceWithPrefixCopy("a::g::", "b::g::"));
    // The vector still holds the three records of the earlier read; the size of 2 below shows that
    // the call empties it before filling it.
    ASSERT_TRUE(db.GetAllRawWithPrefix("b::", left));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], std::make_pair(std::string("b::g::1"), std::string("one")));
    EXPECT_EQ(left[1], std::make_pair(std::string("b::g::2"), std::string("two")));
}

// An iterator holds its own share of the store, so Close detaches the accessor while the iterator
// goes on reading.
TEST(DBAccessor, IteratorKeepsStoreAliveAcrossClose)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));
    ASSERT_TRUE(db.Put("k1", "v1"));
    ASSERT_TRUE(db.Put("k2", "v2"));
    DBIterator it(db, "k");
    ASSERT_TRUE(it.Valid());
    {
        TestUtil::LogCapture log;
        db.Close();
    }
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(it.GetValue(), "v1");
    // Moving on after the close shows that the iterator still reads from the store and did not
    // merely remember the value it stood on.
    it.Next();
    EXPECT_EQ(it.GetKey(), "k2");
}

TEST(DBAccessor, DirectoriesAndCurrentExperimentPersist)
{
    TestUtil::TempDir dir;
    {
        DBAccessor db;
        // Creating with error_if_exists set succeeds here because the directory holds no store
        // yet; the same call is refused further down.
        ASSERT_TRUE(db.Open(StorePath(dir), true, true));
        ASSERT_TRUE(db.Put("::dirs::default", EncodeSerialisedString("default")));
        ASSERT_TRUE(db.Put("::dirs::beta", EncodeSerialisedString("beta")));
        ASSERT_TRUE(db.Put("::dirs::alpha", EncodeSerialisedString("alpha")));
        ASSERT_TRUE(db.Put("currentExp", EncodeSerialisedString("beta")));
        db.Close();
    }
    DBAccessor db;
    // error_if_exists refuses an existing store.
    EXPECT_FALSE(db.Open(StorePath(dir), true, true));
    // The refused open leaves the accessor usable, so the same object can open the store with
    // other flags.
    ASSERT_TRUE(db.Open(StorePath(dir), false, false));
    // Opening does not adopt the stored experiment; that takes the separate call to
    // LoadCurrentExperiment, which reads "currentExp".
    EXPECT_EQ(db.GetCurrentExperiment(), "default");
    db.LoadCurrentExperiment();
    EXPECT_EQ(db.GetCurrentExperiment(), "beta");
    // The names come back in key order, not in the order they were put.
    EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"alpha", "beta", "default"}));
    // A second open of the same store in this process fails while the first holds it.
    DBAccessor other;
    std::string error;
    EXPECT_FALSE(other.Open(StorePath(dir), false, false, &error));
    EXPECT_FALSE(error.empty());
}

TEST(DBAccessor, SerialisedStringCodec)
{
    // The form is a four-byte count, lowest byte first, then the bytes: "abc" gives 03 00 00 00 61
    // 62 63, seven bytes. The explicit lengths keep the zero bytes in the expected strings.
    EXPECT_EQ(EncodeSerialisedString("abc"), std::string("\x03\0\0\0abc", 7));
    EXPECT_EQ(EncodeSerialisedString(""), std::string(4, '\0'));
    std::string text;
    EXPECT_TRUE(DecodeSerialisedString(std::string("\x03\0\0\0abc", 7), text));
    EXPECT_EQ(text, "abc");
    // The count says 4 but only three bytes follow.
    EXPECT_FALSE(DecodeSerialisedString(std::string("\x04\0\0\0abc", 7), text));
    // A count of 0xFFFFFFFF with nothing behind it: added to the 4 bytes of the count in 32 bits
    // it would wrap to 3, so the check must not be fooled by such a sum.
    EXPECT_FALSE(DecodeSerialisedString(std::string("\xFF\xFF\xFF\xFF", 4), text));
    // Two bytes cannot even hold the count.
    EXPECT_FALSE(DecodeSerialisedString("ab", text));
}

TEST(DBAccessor, SerialisedAndRawValuesOnDiskReadByPlyvel)
{
    TestUtil::TempDir dir;
    {
        DBAccessor db;
        ASSERT_TRUE(db.Open(StorePath(dir), true, false));
        // The explicit template argument selects the serialised form; the plain call with the same
        // text on the next line stores just its three bytes.
        ASSERT_TRUE(db.Put<std::string>("serialised", "abc"));
        ASSERT_TRUE(db.Put("raw", "abc"));
        ASSERT_TRUE(db.Put("literal", "xy")); // a string literal takes the raw form
        ASSERT_TRUE(db.Put<std::vector<int>>("ints", {1, -2}));
        ASSERT_TRUE(db.PutSerialised<std::vector<int>>("ints2", {7}));
        ASSERT_TRUE(db.Put<glm::vec3>("voxelSize", glm::vec3(0.5f, 1.0f, 2.0f)));
        // LevelDB lets one process hold a store at a time, so it must be closed before Python can
        // open it.
        db.Close();
    }
    // Read the store with LevelDB's Python binding, an implementation of its own.
    const char* script = R"(
import sys, plyvel
db = plyvel.DB(sys.argv[1], create_if_missing=False)
for k, v in db:
    print(k.decode(), v.hex())
db.close()
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {StorePath(dir)}, &out), 0) << out;
    EXPECT_NE(out.find("serialised 03000000616263\n"), std::string::npos) << out;
    EXPECT_NE(out.find("raw 616263\n"), std::string::npos) << out;
    EXPECT_NE(out.find("literal 7879\n"), std::string::npos) << out;
    // Count 2, then 1 and -2 as four-byte ints, each lowest byte first.
    EXPECT_NE(out.find("ints 0200000001000000feffffff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ints2 0100000007000000\n"), std::string::npos) << out;
    // A vector of fixed size has no count: just three floats, 0.5 being 0x3F000000 and so 00 00 00
    // 3f on disk.
    EXPECT_NE(out.find("voxelSize 0000003f0000803f00000040\n"), std::string::npos) << out;
}

// Tables are written without LevelDB's block compression, and tables written with it (by
// plyvel, LevelDB's Python binding, with snappy) read as before. A MiB of zeros, which snappy
// would shrink to a few KiB, fills a table of at least a MiB once the store's log is turned
// into a table (when the store opens again).
TEST(DBAccessor, TablesAreWrittenUncompressedAndCompressedOnesRead)
{
    TestUtil::TempDir dir;
    const std::string zeros(size_t(1) << 20, '\0');
    {
        DBAccessor db;
        ASSERT_TRUE(db.Open(StorePath(dir), true, false));
        ASSERT_TRUE(db.Put("zeros", zeros));
        db.Close();
        ASSERT_TRUE(db.Open(StorePath(dir), false, false));
        std::string back;
        ASSERT_TRUE(db.Get("zeros", back));
        // Comparing inside EXPECT_TRUE keeps a failure from printing a MiB of zeros twice.
        EXPECT_TRUE(back == zeros);
        db.Close();
    }
    uintmax_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(StorePath(dir)))
        if (entry.path().extension() == ".ldb")
            tables += entry.file_size();
    EXPECT_GE(tables, zeros.size());

    const std::string snappyStore = (dir / ".old_meta").string();
    // compact_range moves the records from the log into table files, so that the sizes summed
    // after the close are those of compressed tables.
    const char* script = R"(
import sys, plyvel
db = plyvel.DB(sys.argv[1], create_if_missing=True, compression="snappy")
db.put(b"zeros", bytes(1 << 20))
db.put(b"text", b"abc" * 1000)
db.compact_range()
db.close()
import os
print(sum(os.path.getsize(os.path.join(sys.argv[1], f)) for f in os.listdir(sys.argv[1]) if f.endswith(".ldb")))
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {snappyStore}, &out), 0) << out;
    // This guards the test itself: were plyvel's tables not compressed, the reads below would
    // prove nothing. The limit is a quarter of a MiB, 262144 bytes.
    EXPECT_LT(std::stoull(out), zeros.size() / 4) << out; // the tables are compressed
    DBAccessor db;
    ASSERT_TRUE(db.Open(snappyStore, false, false));
    std::string back;
    ASSERT_TRUE(db.Get("zeros", back));
    EXPECT_TRUE(back == zeros);
    ASSERT_TRUE(db.Get("text", back));
    EXPECT_EQ(back.size(), 3000u);
    EXPECT_EQ(back.substr(0, 6), "abcabc");
}

// The store writes its table files itself (handing their bytes to the disk every few MiB): a
// table of 10 MiB, written when the store readies itself for its archive, holds every record,
// as the store and plyvel (LevelDB's Python binding) read it.
TEST(DBAccessor, LargeTablesReadBackByTheStoreAndPlyvel)
{
    TestUtil::TempDir dir;
    constexpr int kRecords = 10240;
    // The number is padded to six digits so that the byte order of the keys is the order of the
    // numbers, which the indexed comparison below relies on.
    const auto key = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "k%06d", i);
        return std::string(text);
    };
    // The value repeats its key, so a record that ends up under another key is noticed. A key has
    // 7 characters: 147 copies make 1029 bytes, cut to 1024.
    const auto value = [](const std::string& k) {
        std::string bytes;
        while (bytes.size() < 1024)
            bytes += k;
        return bytes.substr(0, 1024);
    };
    {
        DBAccessor db;
        ASSERT_TRUE(db.Open(StorePath(dir), true, false));
        // The records go in from the highest key to the lowest, so the ascending order read back
        // is the store's doing.
        for (int i = kRecords; i-- > 0;)
            ASSERT_TRUE(db.Put(key(i).c_str(), value(key(i))));
        ASSERT_TRUE(db.CompactForArchive());
        db.Close();
    }
    uintmax_t tables = 0;
    for (const auto& entry : std::filesystem::directory_iterator(StorePath(dir)))
        if (entry.path().extension() == ".ldb")
            tables += entry.file_size();
    // The values alone make 10240 * 1024 bytes, 10 MiB; being so repetitive, they would take far
    // less if the tables were compressed.
    EXPECT_GE(tables, uintmax_t(kRecords) * 1024);
    {
        DBAccessor db;
        ASSERT_TRUE(db.Open(StorePath(dir), false, false));
        std::vector<std::pair<std::string, std::string>> all;
        ASSERT_TRUE(db.GetAllRawWithPrefix("k", all));
        ASSERT_EQ(all.size(), size_t(kRecords));
        for (int i = 0; i < kRecords; ++i)
        {
            ASSERT_EQ(all[size_t(i)].first, key(i));
            ASSERT_TRUE(all[size_t(i)].second == value(key(i))) << key(i);
        }
    }
    const char* script = R"(
import sys, plyvel
db = plyvel.DB(sys.argv[1], create_if_missing=False)
count = 0
for k, v in db:
    expected = (k * (1024 // len(k) + 1))[:1024]
    if v != expected:
        print("wrong value under", k.decode())
    count += 1
db.close()
print(count)
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {StorePath(dir)}, &out), 0) << out;
    // The output must be the count and nothing else, so a single "wrong value" line fails the test
    // too.
    EXPECT_EQ(out, std::to_string(kRecords) + "\n");
}

TEST(DBAccessor, TypedGetsAndFallbacks)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));

    // Absent keys give the fallback; the out-parameter form reports false and leaves the value.
    EXPECT_EQ(db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f)), glm::vec3(1.0f));
    EXPECT_EQ(db.Get<std::string>("s", "fb"), "fb");
    uint64_t big = 42;
    EXPECT_FALSE(db.Get<uint64_t>("estimate", big));
    EXPECT_EQ(big, 42u);

    ASSERT_TRUE(db.Put<uint64_t>("estimate", 0x0123456789ABCDEFull));
    EXPECT_TRUE(db.Get<uint64_t>("estimate", big));
    EXPECT_EQ(big, 0x0123456789ABCDEFull);
    const uint64_t zero = 0;
    // The constant makes this the fallback form, which returns the value. The same call with the
    // modifiable variable above is the out-parameter form, which returns a bool.
    EXPECT_EQ(db.Get<uint64_t>("estimate", zero), 0x0123456789ABCDEFull);

    std::vector<glm::vec4> planes = {{1, 2, 3, 4}, {-1, 0, 0.5f, 9}};
    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>("default::cutPlaneList", planes));
    EXPECT_EQ(db.Get<std::vector<glm::vec4>>("default::cutPlaneList", {}), planes);
    std::string raw;
    ASSERT_TRUE(db.Get("default::cutPlaneList", raw));
    // A count of 4 bytes and two vectors of four floats, 16 bytes each: 36 in all.
    EXPECT_EQ(raw.size(), 4u + 2 * 16);

    // The raw read and the serialised read of one string value.
    ASSERT_TRUE(db.Put<std::string>("s", "hello"));
    std::string text;
    // Without a template argument Get returns the stored bytes, count included; with std::string
    // named it decodes them.
    ASSERT_TRUE(db.Get("s", text));
    EXPECT_EQ(text, std::string("\x05\0\0\0hello", 9));
    ASSERT_TRUE(db.Get<std::string>("s", text));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(db.GetStringValue("s", ""), "hello");

    // Malformed values: too short, too long, a count the bytes cannot hold.
    TestUtil::LogCapture log;
    ASSERT_TRUE(db.Put("short", "ab"));
    ASSERT_TRUE(db.Put("long", std::string(12, 'x')));
    // The count reads as 0x7FFFFFFF elements and no bytes follow, so it has to be checked against
    // the size of the value before room is made for the elements.
    ASSERT_TRUE(db.Put("hugecount", std::string("\xFF\xFF\xFF\x7F", 4)));
    EXPECT_EQ(db.Get<uint64_t>("short", uint64_t(5)), 5u);
    EXPECT_EQ(db.Get<uint64_t>("long", uint64_t(6)), 6u);
    EXPECT_TRUE(db.Get<std::vector<int>>("hugecount", {}).empty());
    // Read as a string, the first four of the twelve x bytes form a count of 0x78787878, far more
    // than the eight bytes left, so the fallback comes back.
    EXPECT_EQ(db.GetStringValue("long", "fb"), "fb");
    EXPECT_TRUE(log.Contains("does not have the expected form"));
}

TEST(DBAccessor, JsonDocuments)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));
    Json::Value document;
    document["meshReview"][0]["label"] = "m";
    document["meshReview"][0]["grade"] = "Good";
    ASSERT_TRUE(db.Put<Json::Value>("default::meshReview", document));
    std::string raw;
    ASSERT_TRUE(db.Get("default::meshReview", raw));
    // The document is stored as compact text with a newline at its end and its members in
    // alphabetical order: grade comes before label although label was set first.
    const std::string text = "{\"meshReview\":[{\"grade\":\"Good\",\"label\":\"m\"}]}\n";
    EXPECT_EQ(raw, EncodeSerialisedString(text));
    EXPECT_EQ(db.Get<Json::Value>("default::meshReview", Json::Value()), document);

    TestUtil::LogCapture log;
    // The string form around the text is correct here, so it is the JSON parser that refuses the
    // value, and the fallback is returned.
    ASSERT_TRUE(db.Put("default::broken", EncodeSerialisedString("{not json")));
    EXPECT_TRUE(db.Get<Json::Value>("default::broken", Json::Value()).isNull());
    EXPECT_TRUE(log.Contains("does not have the expected form"));
}

TEST(DBAccessor, GetAllWithPrefixAndValueFiles)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));
    ASSERT_TRUE(db.Put<std::string>("default::labels:: b", "b"));
    ASSERT_TRUE(db.Put<std::string>("default::labels:: a", "a"));
    ASSERT_TRUE(db.Put("default::labels:: empty", ""));
    ASSERT_TRUE(db.Put<std::string>("default::labelsX", "outside"));

    std::vector<std::pair<std::string, std::string>> labels = {{"stale", "x"}};
    // Of the records under the prefix, the two stored in serialised form come back, decoded and in
    // key order, and the stale entry is dropped. "labelsX" stays out because the prefix ends in
    // the two colons.
    ASSERT_TRUE(db.GetAllWithPrefix<std::string>("default::labels::", labels));
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], std::make_pair(std::string("default::labels:: a"), std::string("a")));
    EXPECT_EQ(labels[1], std::make_pair(std::string("default::labels:: b"), std::string("b")));

    DBIterator it(db, "default::labels::");
    ASSERT_TRUE(it.Valid());
    // The value of the record the iterator stands on can also be read as a file; SB::Read takes
    // the count and then the text from it.
    SB::FileHandle file = it.GetValueFile();
    std::string value;
    SB::Read(file, value);
    EXPECT_EQ(value, "a");
}

TEST(DBAccessor, WorkerThreadsShareOneStoreAndSurviveClose)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));
    std::atomic<bool> closed{false};
    std::atomic<int> failuresBeforeClose{0};
    // The close comes once every worker has done kRoundsAround rounds, and each goes on for as
    // many rounds after it.
    constexpr int kRoundsAround = 40;
    std::atomic<int> roundsBefore{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([copy = db, t, &closed, &failuresBeforeClose, &roundsBefore]() mutable {
            int after = 0;
            // The parts are tried in order: 40 rounds come first, then as many as pass until the
            // close, and only then does after start to count the 40 rounds that follow it.
            for (int i = 0; i < kRoundsAround || !closed.load() || after++ < kRoundsAround; ++i)
            {
                // Reaching round 40 means that rounds 0 to 39 are complete, and each worker passes
                // this point once.
                if (i == kRoundsAround)
                    ++roundsBefore;
                std::string key = "w" + std::to_string(t) + "::" + std::to_string(i);
                bool wasClosed = closed.load();
                bool stored = copy.Put(key.c_str(), key);
                std::string value;
                bool read = copy.Get(key.c_str(), value);
                // A round counts only if the flag was down both before the Put and after the Get.
                // As the flag is raised before Close is called, a failure caused by the close is
                // never taken for a real one.
                if (!wasClosed && !closed.load() && (!stored || !read || value != key))
                    ++failuresBeforeClose;
                // Each worker deletes only its own group, after its check, so it cannot remove a
                // value that another is about to read back.
                if (i % 50 == 0)
                    copy.DeleteWithFullPrefix("w" + std::to_string(t) + "::");
                // The iterator is made in every round, also after the close, but walks only in
                // every hundredth; its prefix covers the records of all workers, which change
                // meanwhile.
                for (DBIterator it(copy, "w"); it.Valid() && i % 100 == 0; it.Next())
                    it.GetValue();
            }
        });
    while (roundsBefore.load() < 4)
        std::this_thread::yield();
    // The flag must go up before Close; the other way round, workers would count the failures that
    // the close brings.
    closed = true;
    db.Close();
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failuresBeforeClose.load(), 0);
    EXPECT_FALSE(db.IsOpen());
    // Every operation after the close is a plain failure, and the store opens again.
    EXPECT_FALSE(db.Put("k", "v"));
    ASSERT_TRUE(db.Open(StorePath(dir), false, false));
}

// Work handed to a store's background thread runs there, in the order given, with an accessor on
// the store and the caller's experiment; an exception that leaves a piece is a warning, the next
// piece runs all the same, and the warning and error lines of the pieces reach the capture of the
// call that waits for them, once. Close waits for the pieces still queued (here behind one held
// up until the close has begun), then closes the store. Without a store nothing is queued.
TEST(DBAccessor, BackgroundWorkRunsInOrderAndTellsTheWaiterItsWarnings)
{
    DBAccessor none;
    EXPECT_FALSE(none.RunInBackground([](DBAccessor&) {}));
    // With nothing queued and no store, the wait has to return instead of blocking.
    none.WaitForBackgroundWork();

    TestUtil::TempDir dir;
    DBAccessor db;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false));
    db.SetCurrentExperiment("e");
    std::vector<std::string> order; // written by the pieces alone, read once they are done
    const std::thread::id caller = std::this_thread::get_id();
    ASSERT_TRUE(db.RunInBackground([&](DBAccessor& own) {
        // The text records both facts at once: the experiment the piece sees and whether it runs
        // on another thread than the caller.
        order.push_back(own.GetCurrentExperiment() + (std::this_thread::get_id() == caller ? " here" : " there"));
        own.Put(own.FullKey("first").c_str(), std::string("1"));
    }));
    ASSERT_TRUE(db.RunInBackground([&](DBAccessor&) {
        order.push_back("throws");
        throw std::runtime_error("the piece gave up");
    }));
    ASSERT_TRUE(db.RunInBackground([&](DBAccessor& own) {
        std::string value;
        // Finding the value under e::first shows that the first piece had finished and that its
        // FullKey used the caller's experiment.
        order.push_back(own.Get("e::first", value) ? "after " + value : "after nothing");
        Print(PRINT_ERROR, "a piece's own error line");
    }));
    {
        // The pieces may have run before this capture exists; their lines still arrive in it
        // because they are handed over by the wait.
        ErrorCapture capture;
        db.WaitForBackgroundWork();
        EXPECT_EQ(order, (std::vector<std::string>{"e there", "throws", "after 1"}));
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                       "Metadata store: work in the background stopped: the piece gave up",
                                       "a piece's own error line"}));
    }
    {
        ErrorCapture capture;
        db.WaitForBackgroundWork();
        // The lines were handed over by the first wait, so a second one brings none.
        EXPECT_EQ(capture.Lines(), std::vector<std::string>());
    }

    // A close waits for what is queued.
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false, done = false;
    ASSERT_TRUE(db.RunInBackground([&](DBAccessor&) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so the piece goes on even if the notification
        // came before it got here.
        changed.wait(lock, [&] { return closing; });
    }));
    ASSERT_TRUE(db.RunInBackground([&](DBAccessor& own) {
        own.Put("last", std::string("2"));
        std::lock_guard lock(mutex);
        done = true;
    }));
    // Close needs a thread of its own: it blocks until the held-up piece ends, and that piece
    // waits for the flag this thread sets next.
    std::thread closer([&] { db.Close(); });
    {
        std::lock_guard lock(mutex);
        // Setting the flag under the mutex keeps the change from falling between the piece's test
        // of it and its sleep, where the notification would be lost.
        closing = true;
    }
    changed.notify_all();
    closer.join();
    EXPECT_FALSE(db.IsOpen());
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(done);
    }
    ASSERT_TRUE(db.Open(StorePath(dir), false, false));
    std::string value;
    // The record written by the last piece is there after reopening, so the store was still open
    // when that piece ran.
    EXPECT_TRUE(db.Get("last", value) && value == "2");
}
