// The metadata store's batched writer: changes applied in order, a batch at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "projectfileio/dbaccessor.h"

using namespace ProjectIO;

namespace
{
std::vector<std::string> Keys(const DBAccessor& db, const std::string& prefix)
{
    std::vector<std::pair<std::string, std::string>> raw;
    db.GetAllRawWithPrefix(prefix, raw);
    std::vector<std::string> keys;
    for (const auto& [key, value] : raw)
        keys.push_back(key + "=" + value);
    return keys;
}
} // namespace

// Puts and deletes in the order given, over many small batches and in one large one alike: a
// prefix delete takes what was put before it (also what was still pending) and nothing after it,
// and keys beside the prefix stay.
TEST(DBBatchWriter, ChangesApplyInOrderOverBatches)
{
    for (size_t batchBytes : {size_t(1), size_t(64), size_t(1) << 20})
    {
        SCOPED_TRACE(batchBytes);
        TestUtil::TempDir dir;
        DBAccessor db;
        ASSERT_TRUE(db.Open((dir / "meta").string(), true, false));
        ASSERT_TRUE(db.Put("a::old", "1"));
        ASSERT_TRUE(db.Put("b::kept", "2"));
        DBBatchWriter writer(db, batchBytes);
        EXPECT_TRUE(writer.Put("a::pending", "3"));
        EXPECT_TRUE(writer.DeleteWithFullPrefix("a::"));
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(writer.Put("a::" + std::to_string(i), std::string(i, 'x')));
        EXPECT_TRUE(writer.Delete("a::7"));
        EXPECT_TRUE(writer.Put("a::7", "again"));
        EXPECT_TRUE(writer.Delete("a::8"));
        EXPECT_TRUE(writer.Finish());
        EXPECT_EQ(writer.Written(), size_t(1 + 2 + 100 + 3));
        const std::vector<std::string> a = Keys(db, "a::");
        ASSERT_EQ(a.size(), 99u);
        std::string value;
        EXPECT_FALSE(db.Get("a::old", value));
        EXPECT_FALSE(db.Get("a::pending", value));
        EXPECT_FALSE(db.Get("a::8", value));
        ASSERT_TRUE(db.Get("a::7", value));
        EXPECT_EQ(value, "again");
        ASSERT_TRUE(db.Get("a::99", value));
        EXPECT_EQ(value, std::string(99, 'x'));
        EXPECT_EQ(Keys(db, "b::"), (std::vector<std::string>{"b::kept=2"}));
        // The batches are written as they fill: with small ones, before Finish (by the writer's
        // thread, while the caller goes on).
        if (batchBytes == 1)
        {
            DBBatchWriter more(db, batchBytes);
            EXPECT_TRUE(more.Put("c::1", "x"));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (more.Written() < 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            EXPECT_EQ(more.Written(), 1u);
            EXPECT_TRUE(db.Get("c::1", value));
        }
    }
}

TEST(DBBatchWriter, WithoutStoreEveryCallFails)
{
    DBAccessor db;
    DBBatchWriter writer(db);
    EXPECT_FALSE(writer.Put("k", "v"));
    EXPECT_FALSE(writer.Delete("k"));
    EXPECT_FALSE(writer.DeleteWithFullPrefix("k"));
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(writer.Written(), 0u);
}
