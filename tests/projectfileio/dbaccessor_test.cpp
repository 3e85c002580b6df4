#include <gtest/gtest.h>

#include <thread>

#include "common/testutil.h"
#include "projectfileio/dbaccessor.h"

using namespace ProjectIO;

namespace
{
std::string StorePath(const TestUtil::TempDir& dir)
{
    return (dir / ".p_meta").string();
}
} // namespace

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
    it.Next();
    EXPECT_FALSE(it.Valid());
}

TEST(DBAccessor, RawValuesIntsAndExperimentKeys)
{
    TestUtil::TempDir dir;
    DBAccessor db;
    std::string error;
    ASSERT_TRUE(db.Open(StorePath(dir), true, false, &error)) << error;
    ASSERT_TRUE(db.Put("raw", std::string("a\0b", 3)));
    std::string value;
    ASSERT_TRUE(db.Get("raw", value));
    EXPECT_EQ(value, std::string("a\0b", 3));
    EXPECT_FALSE(db.Get("absent", value));

    EXPECT_EQ(db.GetInt("count", -5), -5);
    ASSERT_TRUE(db.PutInt("count", -2));
    ASSERT_TRUE(db.Get("default::count", value));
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
    EXPECT_EQ(db.GetInt("count", 0), 0);
    ASSERT_TRUE(db.Put(db.FullKey("s").c_str(), EncodeSerialisedString("text")));
    EXPECT_EQ(copy.GetString("s", ""), "text");
    EXPECT_EQ(copy.GetStringValue("exp2::s", ""), "text");
    // Deleting a missing key is no error.
    EXPECT_TRUE(db.Delete("never-there"));
    EXPECT_TRUE(db.Delete("s"));
    EXPECT_EQ(copy.GetString("s", "gone"), "gone");

    // Names longer than the stored key buffer are kept whole, so they cannot collide.
    std::string longA(1100, 'a'), longB = longA + "b";
    ASSERT_TRUE(db.PutInt(longA.c_str(), 1));
    ASSERT_TRUE(db.PutInt(longB.c_str(), 2));
    EXPECT_EQ(db.GetInt(longA.c_str(), 0), 1);
    EXPECT_EQ(db.GetInt(longB.c_str(), 0), 2);
}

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
        const std::string& name = db.GetCurrentExperiment();
        EXPECT_FALSE(name.empty());
    }
    writer.join();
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
    EXPECT_EQ(keys, (std::vector<std::string>{"default::pre::", "default::pre::a", "default::pre::b", "default::pre::c",
                                              "default::pre::empty"}));
    EXPECT_EQ(empty, (std::vector<bool>{false, false, false, false, true}));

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
    ASSERT_TRUE(db.ReplaceWithPrefixCopy("a::g::", "b::g::"));
    ASSERT_TRUE(db.GetAllRawWithPrefix("b::", left));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], std::make_pair(std::string("b::g::1"), std::string("one")));
    EXPECT_EQ(left[1], std::make_pair(std::string("b::g::2"), std::string("two")));
}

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
    it.Next();
    EXPECT_EQ(it.GetKey(), "k2");
}

TEST(DBAccessor, DirectoriesAndCurrentExperimentPersist)
{
    TestUtil::TempDir dir;
    {
        DBAccessor db;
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
    ASSERT_TRUE(db.Open(StorePath(dir), false, false));
    EXPECT_EQ(db.GetCurrentExperiment(), "default");
    db.LoadCurrentExperiment();
    EXPECT_EQ(db.GetCurrentExperiment(), "beta");
    EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"alpha", "beta", "default"}));
    // A second open of the same store in this process fails while the first holds it.
    DBAccessor other;
    std::string error;
    EXPECT_FALSE(other.Open(StorePath(dir), false, false, &error));
    EXPECT_FALSE(error.empty());
}

TEST(DBAccessor, SerialisedStringCodec)
{
    EXPECT_EQ(EncodeSerialisedString("abc"), std::string("\x03\0\0\0abc", 7));
    EXPECT_EQ(EncodeSerialisedString(""), std::string(4, '\0'));
    std::string text;
    EXPECT_TRUE(DecodeSerialisedString(std::string("\x03\0\0\0abc", 7), text));
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(DecodeSerialisedString(std::string("\x04\0\0\0abc", 7), text));
    EXPECT_FALSE(DecodeSerialisedString(std::string("\xFF\xFF\xFF\xFF", 4), text));
    EXPECT_FALSE(DecodeSerialisedString("ab", text));
}
