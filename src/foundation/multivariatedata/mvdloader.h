// Multivariate data: a table of named columns of numbers or texts, imported from a CSV file into
// the project's metadata store and shown as a scatter plot beside the volume (mvdvisualization.h).
// A project carries at most one dataset (the project's import stores its name under "mvdName").
//
// Columns. The type of each column is decided from the first data row: a field matching
// "^[-+]?[0-9]*\.?[0-9]+$" makes a float column (so every number does), otherwise one matching
// "^[-+]?[0-9]+$" an integer column, otherwise a text column. A value the column cannot take,
// and a number beyond the range of its type, is that type's missing value (-3.4028235e38 for
// floats, -2147483648 for integers) and moves neither max nor min. A text column counts its
// categories: categories[t] is 0 when t first appears and grows by one with every repeat; its
// min is 0 and its max the number of distinct texts - 1.
//
// Stored values (full keys "<experiment>::<name>", little-endian):
//   "multivariateData::" + dataset name   the DataSet record: int32 columnCount; string name;
//        int32 count and the int32 type codes (0 float, 1 int, 2 text); then per column, by its
//        code: string name; int32 n and n values (float32, int32 or strings); float32 max;
//        float32 min; categories (int32 count, then per entry in key order string and int32).
//   "mvdCount"   4 raw bytes: the int32 number of rows ingested.
// Strings are an int32 length followed by the bytes.
//
// Threads: any thread (the store handle is safe to share); one call at a time per dataset.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

namespace MVD
{
enum ColumnType : int32_t
{
    FLOAT_COLUMN = 0,
    INT_COLUMN = 1,
    STRING_COLUMN = 2,
};

constexpr float kMissingFloat = -3.4028235e38f;
constexpr int32_t kMissingInt = -2147483647 - 1;

class Column
{
public:
    virtual ~Column() = default;
    virtual std::string GetName() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }
    virtual int GetType() const = 0;
    // Appends one value parsed from text (see the header comment).
    virtual void AddValue(const std::string& text) = 0;
    virtual float GetMax() const { return m_max; }
    virtual float GetMin() const { return m_min; }
    virtual const std::map<std::string, int32_t>& GetCategories() const { return m_categories; }

    // The number of values.
    virtual size_t GetSize() const = 0;
    // Value k as a number: the float, the integer as a float, or for a text its position in the
    // categories (the number of distinct texts that sort before it).
    virtual float GetNumber(size_t k) const = 0;

    // Written by the store's reader.
    void SetRange(float max, float min)
    {
        m_max = max;
        m_min = min;
    }
    std::map<std::string, int32_t>& Categories() { return m_categories; }

protected:
    std::string m_name;
    float m_max = -3.4028235e38f;
    float m_min = 3.4028235e38f;
    std::map<std::string, int32_t> m_categories;
};

class FloatColumn : public Column
{
public:
    int GetType() const override { return FLOAT_COLUMN; }
    void AddValue(const std::string& text) override;
    size_t GetSize() const override { return m_values.size(); }
    float GetNumber(size_t k) const override { return m_values[k]; }
    std::vector<float> m_values;
};

class IntColumn : public Column
{
public:
    int GetType() const override { return INT_COLUMN; }
    void AddValue(const std::string& text) override;
    size_t GetSize() const override { return m_values.size(); }
    float GetNumber(size_t k) const override { return float(m_values[k]); }
    std::vector<int32_t> m_values;
};

class StringColumn : public Column
{
public:
    int GetType() const override { return STRING_COLUMN; }
    void AddValue(const std::string& text) override;
    size_t GetSize() const override { return m_values.size(); }
    float GetNumber(size_t k) const override;
    std::vector<std::string> m_values;
};

struct DataSet
{
    std::vector<std::shared_ptr<Column>> columns;
    int32_t columnCount = 0;
    std::vector<int32_t> columnTypes;
    std::string name;

    const std::string& GetName() const { return name; }
};

// Whether text matches "^[-+]?[0-9]*\.?[0-9]+$" / "^[-+]?[0-9]+$" (the whole text).
bool IsDecimalText(const std::string& text);
bool IsIntegerText(const std::string& text);
// A new column of a type code; null for another code.
std::shared_ptr<Column> MakeColumn(int32_t type);

class Loader
{
public:
    // Reads the CSV file at path (relative to the working directory) and stores its table under
    // "multivariateData::" + the file's stem, and the number of rows ingested under "mvdCount".
    // With hasHeader the first line names the columns. Rows with more fields than columns are
    // skipped; shorter rows fill their first columns. False, with nothing stored, when the file
    // cannot be read (logged), when the first data row has fewer than 3 fields (the host is
    // notified, without waiting for an answer), when the dataset's key would not fit the store's
    // key buffer or the store refuses the values (logged). Never throws.
    static bool IngestFromCSV(ProjectIO::DBAccessor db, const std::string& path, bool hasHeader);
    // The stored dataset of that name; an empty one (no columns, empty name) when there is none
    // or the record is damaged (logged).
    static DataSet LoadFromDB(ProjectIO::DBAccessor db, const std::string& name);
};
} // namespace MVD

template <>
struct SB::Serialiser<MVD::DataSet>
{
    static constexpr size_t kMinSize = 12;
    static void Write(FileHandle& file, const MVD::DataSet& x);
    // Reads the record; an unknown type code leaves the dataset empty.
    static void Read(const FileHandle& file, MVD::DataSet& x);
};
