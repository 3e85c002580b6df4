// Multivariate data from CSV files into a real metadata store: the documented example (typed
// columns, categories, the row count), short, long and trailing rows and untrimmed fields, unparsable and
// out-of-range numbers as missing values, the refusal of a first row of two fields (notified to
// the host without waiting), an unreadable path, the record's bytes read by an independent
// reader, and damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "platform/messagebox.h"
#include "projectfileio/dbaccessor.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// An independent reader of the record: little-endian fields at a cursor.
struct Cursor
{
    const std::string& bytes;
    size_t at = 0;
    template <typename T>
    T Get()
    {
        T v{};
        if (at + sizeof(T) > bytes.size())
            throw std::runtime_error("short record");
        std::memcpy(&v, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    std::string Text()
    {
        const int32_t n = Get<int32_t>();
        std::string s = bytes.substr(at, size_t(n));
        at += size_t(n);
        return s;
    }
};

struct Csv : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override
    {
        ASSERT_TRUE(db.Open((dir.Path() / "store").string(), true, false));
        db.SetCurrentExperiment("default");
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = (dir.Path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db.Get(db.FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
    const MVD::Column& Col(const MVD::DataSet& d, size_t i) { return *d.columns.at(i); }
    template <typename C>
    const C& As(const MVD::DataSet& d, size_t i)
    {
        return dynamic_cast<const C&>(*d.columns.at(i));
    }
};
} // namespace

// x, y, z, kind with rows 1,2,3,a and 4,5.5,6,b: three float columns and a text column with
// categories a and b; "mvdCount" 2; the record's bytes read field by field.
TEST_F(Csv, TheDocumentedExample)
{
    ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, Write("cells.csv", "x,y,z,kind\n1,2,3,a\n4,5.5,6,b"), true));
    EXPECT_EQ(Raw("mvdCount"), std::string("\x02\x00\x00\x00", 4));
    const std::string record = Raw("multivariateData::cells");
    Cursor c{record};
    EXPECT_EQ(c.Get<int32_t>(), 4);
    EXPECT_EQ(c.Text(), "cells");
    ASSERT_EQ(c.Get<int32_t>(), 4);
    for (int32_t type : {0, 0, 0, 2})
        EXPECT_EQ(c.Get<int32_t>(), type);
    EXPECT_EQ(c.Text(), "x");
    ASSERT_EQ(c.Get<int32_t>(), 2);
    EXPECT_EQ(c.Get<float>(), 1.0f);
    EXPECT_EQ(c.Get<float>(), 4.0f);
    EXPECT_EQ(c.Get<float>(), 4.0f); // max
    EXPECT_EQ(c.Get<float>(), 1.0f); // min
    EXPECT_EQ(c.Get<int32_t>(), 0);  // no categories
    for (const char* name : {"y", "z"})
    {
        EXPECT_EQ(c.Text(), name);
        ASSERT_EQ(c.Get<int32_t>(), 2);
        c.at += 8 + 8 + 4;
    }
    EXPECT_EQ(c.Text(), "kind");
    ASSERT_EQ(c.Get<int32_t>(), 2);
    EXPECT_EQ(c.Text(), "a");
    EXPECT_EQ(c.Text(), "b");
    EXPECT_EQ(c.Get<float>(), 1.0f);
    EXPECT_EQ(c.Get<float>(), 0.0f);
    ASSERT_EQ(c.Get<int32_t>(), 2);
    EXPECT_EQ(c.Text(), "a");
    EXPECT_EQ(c.Get<int32_t>(), 0);
    EXPECT_EQ(c.Text(), "b");
    EXPECT_EQ(c.Get<int32_t>(), 0);
    EXPECT_EQ(c.at, record.size());

    const MVD::DataSet d = MVD::Loader::LoadFromDB(db, "cells");
    EXPECT_EQ(d.GetName(), "cells");
    ASSERT_EQ(d.columnCount, 4);
    EXPECT_EQ(Col(d, 1).GetName(), "y");
    EXPECT_EQ(As<MVD::FloatColumn>(d, 1).m_values, (std::vector<float>{2.0f, 5.5f}));
    EXPECT_EQ(Col(d, 3).GetType(), MVD::STRING_COLUMN);
    EXPECT_EQ(As<MVD::StringColumn>(d, 3).m_values, (std::vector<std::string>{"a", "b"}));
}

// The line is trimmed, its fields are not: a blank before a number makes it a missing value
// (the first row's fields are trimmed only to type the columns). A short row fills its first
// columns and counts; a row longer than the table is skipped with a log line naming it; blank
// lines (a final line end among them) make no row; repeated texts count their repeats. A value
// that spells NaN or an infinity refuses the file naming the line, and nothing is stored.
TEST_F(Csv, RowsOfEveryLength)
{
    TestUtil::LogCapture log;
    ASSERT_TRUE(MVD::Loader::IngestFromCSV(
        db, Write("t.csv", "a,b,c,d\n 1, 2 ,3,a\n\n7,8\n9, 10,11,b\n12,13,14,a,5\n15,16,17,a \n\n"), true));
    const std::string file = (dir.Path() / "t.csv").string();
    EXPECT_TRUE(log.Contains("Multivariate data " + file +
                             ": line 4 has 2 fields, the table has 4 columns; its values go to the first 2"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Multivariate data " + file +
                             ": line 6 has 5 fields, the table has 4 columns; the line is skipped"))
        << log.Text();
    EXPECT_EQ(db.GetInt("mvdCount", -1), 4);
    const MVD::DataSet d = MVD::Loader::LoadFromDB(db, "t");
    ASSERT_EQ(d.columnCount, 4);
    ASSERT_EQ(d.columnTypes, (std::vector<int32_t>{MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN, MVD::FLOAT_COLUMN,
                                                   MVD::STRING_COLUMN}));
    EXPECT_EQ(As<MVD::FloatColumn>(d, 0).m_values, (std::vector<float>{1, 7, 9, 15}));
    EXPECT_EQ(As<MVD::FloatColumn>(d, 1).m_values,
              (std::vector<float>{MVD::kMissingFloat, 8, MVD::kMissingFloat, 16}));
    EXPECT_EQ(As<MVD::FloatColumn>(d, 2).m_values, (std::vector<float>{3, 11, 17}));
    EXPECT_EQ(Col(d, 1).GetMax(), 16.0f);
    EXPECT_EQ(Col(d, 1).GetMin(), 8.0f);
    const MVD::Column& kind = Col(d, 3);
    EXPECT_EQ(As<MVD::StringColumn>(d, 3).m_values, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(kind.GetCategories(), (std::map<std::string, int32_t>{{"a", 1}, {"b", 0}}));
    EXPECT_EQ(kind.GetMin(), 0.0f);
    EXPECT_EQ(kind.GetMax(), 1.0f);

    const std::pair<const char*, const char*> refused[] = {
        {"a,b,c,d\n1,2,3,a\nnan,2,3,b\n", "line 3 column 1 holds nan, which is not a finite number"},
        {"a,b,c,d\n1,2,3,a\n1, -Inf,3,b\n", "line 3 column 2 holds -Inf, which is not a finite number"},
        {"a,b,c,d\n1,2,3,a\n1,2,1e999\n", "line 3 column 3 holds 1e999, which is not a finite number"},
        {"a,b,c,d\ninf,2,3,a\n", "line 2 column 1 holds inf, which is not a finite number"},
    };
    for (const auto& [text, why] : refused)
    {
        SCOPED_TRACE(text);
        TestUtil::LogCapture refusal;
        EXPECT_FALSE(MVD::Loader::IngestFromCSV(db, Write("r.csv", text), true));
        EXPECT_TRUE(refusal.Contains("Multivariate data " + (dir.Path() / "r.csv").string() +
                                     " not imported: " + why))
            << refusal.Text();
        EXPECT_EQ(Raw("multivariateData::r"), "<absent>");
    }
}

// Numbers beyond a float's range are missing values, never an error out of the import; text
// that only looks like a number ("1.", "-", "1e5") is none.
TEST_F(Csv, OutOfRangeAndMalformedNumbers)
{
    const std::string huge = "1" + std::string(60, '0');
    ASSERT_TRUE(MVD::Loader::IngestFromCSV(
        db, Write("n.csv", "1,2,3\n" + huge + ",-" + huge + ",0." + std::string(60, '0') + "1\n1.,-,1e5\n.5,+7,-0.25"),
        false));
    const MVD::DataSet d = MVD::Loader::LoadFromDB(db, "n");
    ASSERT_EQ(d.columnCount, 3);
    EXPECT_EQ(As<MVD::FloatColumn>(d, 0).m_values, (std::vector<float>{1, MVD::kMissingFloat, MVD::kMissingFloat, 0.5f}));
    EXPECT_EQ(As<MVD::FloatColumn>(d, 1).m_values, (std::vector<float>{2, MVD::kMissingFloat, MVD::kMissingFloat, 7}));
    EXPECT_EQ(As<MVD::FloatColumn>(d, 2).m_values,
              (std::vector<float>{3, MVD::kMissingFloat, MVD::kMissingFloat, -0.25f}));
    EXPECT_EQ(Col(d, 0).GetMax(), 1.0f);
    EXPECT_EQ(Col(d, 0).GetMin(), 0.5f);

    MVD::IntColumn ints;
    for (const char* t : {"12", "-2147483648", "2147483648", "1.5", ""})
        ints.AddValue(t);
    EXPECT_EQ(ints.m_values, (std::vector<int32_t>{12, -2147483647 - 1, MVD::kMissingInt, MVD::kMissingInt,
                                                   MVD::kMissingInt}));
    EXPECT_EQ(ints.GetMax(), 12.0f);
    EXPECT_EQ(ints.GetMin(), -2147483648.0f);
}

// A first data row of two fields is refused with a notification to the host (its message box
// provider is called once and the import goes on to return false); nothing is stored. An
// unreadable path is refused with its log line.
TEST_F(Csv, Refusals)
{
    std::vector<std::string> notices;
    Platform::SetMessageBoxProvider([&](const std::string& text, const std::string& caption, unsigned,
                                        const std::vector<std::string>&)
                                    {
                                        notices.push_back(caption + ": " + text);
                                        return int(Platform::MB_RESULT_OK);
                                    });
    EXPECT_FALSE(MVD::Loader::IngestFromCSV(db, Write("two.csv", "x,y\n1,2\n3,4,5\n"), true));
    Platform::SetMessageBoxProvider(nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Notification: CSV must contain at least 3 columns, delimited by commas.\n");
    EXPECT_EQ(Raw("multivariateData::two"), "<absent>");
    EXPECT_EQ(Raw("mvdCount"), "<absent>");

    TestUtil::LogCapture log;
    EXPECT_FALSE(MVD::Loader::IngestFromCSV(db, (dir.Path() / "missing.csv").string(), true));
    EXPECT_TRUE(log.Contains("Path provided to MVD::Loader::IngestFromCSV could not be used to open file."));
    EXPECT_TRUE(log.Contains("foundation/multivariatedata/mvdloader"));

    // A header alone: a dataset without columns and no rows.
    ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, Write("h.csv", "x,y,z"), true));
    EXPECT_EQ(db.GetInt("mvdCount", -1), 0);
    EXPECT_EQ(MVD::Loader::LoadFromDB(db, "h").columnCount, 0);
}

// Damaged records load as the empty dataset: an unknown column type, a count that does not match
// the types, a truncated record; a name that is not stored too.
TEST_F(Csv, DamagedRecords)
{
    ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, Write("ok.csv", "1,2,3\n"), false));
    const std::string good = Raw("multivariateData::ok");
    std::string unknownType = good;
    const size_t typesAt = 4 + 4 + 2 + 4; // count, name "ok", type count
    unknownType[typesAt] = 7;
    std::string wrongCount = good;
    wrongCount[0] = 5;
    const struct
    {
        const char* what;
        std::string bytes;
    } table[] = {{"unknown type", unknownType}, {"count", wrongCount}, {"truncated", good.substr(0, good.size() - 3)}};
    for (const auto& row : table)
    {
        ASSERT_TRUE(db.Put(db.FullKey("multivariateData::bad").c_str(), row.bytes));
        const MVD::DataSet d = MVD::Loader::LoadFromDB(db, "bad");
        EXPECT_TRUE(d.columns.empty()) << row.what;
        EXPECT_EQ(d.GetName(), "") << row.what;
    }
    EXPECT_TRUE(MVD::Loader::LoadFromDB(db, "nothing").columns.empty());
    EXPECT_EQ(MVD::Loader::LoadFromDB(db, "ok").columnCount, 3);
}

TEST(MvdPatterns, DecimalAndInteger)
{
    const struct
    {
        const char* text;
        bool decimal, integer;
    } table[] = {{"1", true, true},     {"-1", true, true},   {"+12", true, true}, {".5", true, false},
                 {"-0.25", true, false}, {"1.", false, false}, {".", false, false}, {"", false, false},
                 {"-", false, false},    {"1e5", false, false}, {" 1", false, false}, {"1.2.3", false, false},
                 {"+-1", false, false}};
    for (const auto& row : table)
    {
        EXPECT_EQ(MVD::IsDecimalText(row.text), row.decimal) << row.text;
        EXPECT_EQ(MVD::IsIntegerText(row.text), row.integer) << row.text;
    }
}
