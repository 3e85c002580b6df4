/*
 * Turns comma-separated text into typed columns, keeps the table as one record in the metadata
 * store and reads it back by name. An import splits the text into lines, settles each column's
 * type from the first data row, then passes the fields of each row to the columns' AddValue, where
 * number columns turn text that does not fit into a missing value and widen their range with the
 * rest. Nothing is stored until the whole text has passed. The serialiser puts the type list ahead
 * of the columns, because reading needs it to create each column before filling it, so both
 * directions must keep one field order.
 */
#include "foundation/multivariatedata/mvdloader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>

#include <boost/filesystem/path.hpp>

#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{
constexpr const char* kWhiteSpace = " \t\n\r\v\f";
// Full keys must stay below this many bytes (the store's key buffer).
constexpr size_t kKeyBufferSize = 1024;

// Compares characters directly, so the locale has no say and a negative char is a valid argument,
// which std::isdigit does not promise.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Text of nothing but white space comes back empty. As '\r' counts as white space, trimming also
// removes what a "\r\n" line end leaves after a split at '\n'.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// NaN or an infinity, in any spelling strtod reads ("nan", "-Inf", "1e999", "0x1p9999"): values
// the import refuses rather than keeping them as text or reading them as missing. (A number
// beyond the range of a float that is finite, such as 1e60 written out, is a missing value.)
bool IsNonFiniteNumber(const std::string& text)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end); // an overflow gives an infinity
    // The number must take up the whole text: "nan" ends at its last character and goes on to the
    // test, while "nancy" stops after three characters and stays ordinary text.
    if (end != text.c_str() + text.size())
        return false;
    return !std::isfinite(value);
}

// Gives one piece more than there are separators, keeping empty ones: "a,,b" gives "a", "" and
// "b", and empty text gives a single empty piece, so the result is never empty. Quotes have no
// meaning here; a separator between them still splits.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos)
        {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}
} // namespace

// ---- Columns ------------------------------------------------------------------------------------

bool MVD::IsDecimalText(const std::string& text)
{
    // Accepts an optional sign and digits, with or without a fraction: "12", "-3.5" and ".5" pass.
    // A point needs a digit after it, so "3." fails, and so do exponents such as "1e5", blanks and
    // empty text.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++digits;
    if (i == text.size())
        return digits > 0;
    if (text[i] != '.')
        return false;
    ++i;
    size_t fraction = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i, ++fraction;
    return i == text.size() && fraction > 0;
}

bool MVD::IsIntegerText(const std::string& text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t start = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    // The start lies after the sign, so a sign alone fails: for "-" both i and start are 1.
    return i == text.size() && i > start;
}

// An unknown type gives null, which the record reader relies on to detect a type it cannot read.
std::shared_ptr<MVD::Column> MVD::MakeColumn(int32_t type)
{
    switch (type)
    {
    case FLOAT_COLUMN: return std::make_shared<FloatColumn>();
    case INT_COLUMN: return std::make_shared<IntColumn>();
    case STRING_COLUMN: return std::make_shared<StringColumn>();
    default: return nullptr;
    }
}

// Adds exactly one entry whatever the text holds, so positions in the column stay in step with the
// calls. A missing value leaves the range untouched.
void MVD::FloatColumn::AddValue(const std::string& text)
{
    if (IsDecimalText(text))
    {
        // strtof sets errno on a range error but does not clear it on success, so an old ERANGE
        // would turn a good number into a missing one.
        errno = 0;
        const float v = std::strtof(text.c_str(), nullptr);
        // Beyond the range of a float: a missing value, as any other value that does not fit.
        if (errno != ERANGE)
        {
            m_values.push_back(v);
            m_max = std::max(m_max, v);
            m_min = std::min(m_min, v);
            return;
        }
    }
    m_values.push_back(kMissingFloat);
}

void MVD::IntColumn::AddValue(const std::string& text)
{
    if (IsIntegerText(text))
    {
        errno = 0;
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        // strtoll covers 64 bits, so the 32-bit limits need their own test before the cast:
        // 2147483647 is kept, 2147483648 becomes a missing value.
        if (errno != ERANGE && v >= -2147483648LL && v <= 2147483647LL)
        {
            m_values.push_back(int32_t(v));
            m_max = std::max(m_max, float(v));
            m_min = std::min(m_min, float(v));
            return;
        }
    }
    m_values.push_back(kMissingInt);
}

void MVD::StringColumn::AddValue(const std::string& text)
{
    m_values.push_back(text);
    // The map holds how often a text came back after its first appearance: one occurrence leaves
    // 0, three leave 2. Its size is therefore the number of different texts.
    const auto [it, added] = m_categories.emplace(text, 0);
    if (!added)
        ++it->second;
    // The range covers category numbers, not the texts: three different texts give 0 to 2, the
    // span of what GetNumber returns for stored values.
    m_min = 0.0f;
    m_max = float(m_categories.size()) - 1.0f;
}

// The number is the text's position in the map's iteration order, counted at each call and not
// stored with the value. k must be below the number of values, as the index is not checked.
float MVD::StringColumn::GetNumber(size_t k) const
{
    const auto it = m_categories.find(m_values[k]);
    if (it == m_categories.end())
        return kMissingFloat;
    return float(std::distance(m_categories.begin(), it));
}

// ---- The stored record --------------------------------------------------------------------------

namespace
{
// The order is name, values, maximum, minimum, categories, and ReadColumn must follow it step by
// step. The element type T also shapes the stored bytes, so the caller has to pass the values of
// the column's real class.
template <typename T>
void WriteColumn(SB::FileHandle& file, const MVD::Column& column, const std::vector<T>& values)
{
    SB::Write(file, column.GetName());
    SB::Write(file, values);
    SB::Write(file, column.GetMax());
    SB::Write(file, column.GetMin());
    SB::Write(file, column.GetCategories());
}

// C must be the class that wrote the column, since the element type of its m_values decides how
// the values are read. The stored range is restored as it was, not computed again from the values.
template <typename C>
void ReadColumn(const SB::FileHandle& file, C& column)
{
    std::string name;
    float max = 0.0f, min = 0.0f;
    SB::Read(file, name);
    SB::Read(file, column.m_values);
    SB::Read(file, max);
    SB::Read(file, min);
    SB::Read(file, column.Categories());
    column.SetName(name);
    column.SetRange(max, min);
}
} // namespace

void SB::Serialiser<MVD::DataSet>::Write(FileHandle& file, const MVD::DataSet& x)
{
    SB::Write(file, x.columnCount);
    SB::Write(file, x.name);
    SB::Write(file, x.columnTypes);
    // Bounded by both lists, so a type without a column is not followed out of range. The casts
    // below rest on columnTypes[i] naming the real class of columns[i], as the import sets them up
    // together.
    for (size_t i = 0; i < x.columnTypes.size() && i < x.columns.size(); ++i)
    {
        const MVD::Column& column = *x.columns[i];
        switch (x.columnTypes[i])
        {
        case MVD::FLOAT_COLUMN: WriteColumn(file, column, static_cast<const MVD::FloatColumn&>(column).m_values); break;
        case MVD::INT_COLUMN: WriteColumn(file, column, static_cast<const MVD::IntColumn&>(column).m_values); break;
        case MVD::STRING_COLUMN: WriteColumn(file, column, static_cast<const MVD::StringColumn&>(column).m_values); break;
        default: break;
        }
    }
}

void SB::Serialiser<MVD::DataSet>::Read(const FileHandle& file, MVD::DataSet& x)
{
    // The target is emptied first and filled only after the last check, so both early returns
    // leave an empty data set, not part of a record.
    x = MVD::DataSet();
    int32_t count = 0;
    std::string name;
    std::vector<int32_t> types;
    SB::Read(file, count);
    SB::Read(file, name);
    SB::Read(file, types);
    std::vector<std::shared_ptr<MVD::Column>> columns;
    for (int32_t type : types)
    {
        // A column's layout depends on its type, so after an unknown type there is no telling
        // where the next column begins, and reading stops.
        std::shared_ptr<MVD::Column> column = MVD::MakeColumn(type);
        if (!column)
        {
            Print(PRINT_WARNING, "Multivariate data %s: column type %d is none of 0, 1, 2; the record is not read",
                  name.c_str(), int(type));
            return;
        }
        switch (type)
        {
        case MVD::FLOAT_COLUMN: ReadColumn(file, static_cast<MVD::FloatColumn&>(*column)); break;
        case MVD::INT_COLUMN: ReadColumn(file, static_cast<MVD::IntColumn&>(*column)); break;
        // Only the string type gets here, since MakeColumn has already returned null for anything
        // outside the three types.
        default: ReadColumn(file, static_cast<MVD::StringColumn&>(*column)); break;
        }
        columns.push_back(std::move(column));
    }
    if (count != int32_t(types.size()))
    {
        Print(PRINT_WARNING, "Multivariate data %s: %d columns announced, %zu typed; the record is not read",
              name.c_str(), int(count), types.size());
        return;
    }
    x.columnCount = count;
    x.name = std::move(name);
    x.columnTypes = std::move(types);
    x.columns = std::move(columns);
}

// ---- Loader -------------------------------------------------------------------------------------

bool MVD::Loader::IngestFromCSV(ProjectIO::DBAccessor db, const std::string& path, bool hasHeader)
{
    try
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (!file.Valid())
        {
            Print(PRINT_WARNING, "Path provided to MVD::Loader::IngestFromCSV could not be used to open file.");
            SB::ReportLocation(SB_SOURCE_NAME, 14);
            return false;
        }
        std::vector<std::string> lines = Split(file.ReadAllText(), '\n');

        std::vector<std::string> header;
        size_t row = 0;
        // With hasHeader the very first line is the header, even a blank one; blank lines are
        // skipped only after it.
        if (hasHeader && !lines.empty())
        {
            for (const std::string& piece : Split(lines[0], ','))
                header.push_back(Trim(piece));
            row = 1;
        }

        while (row < lines.size() && Trim(lines[row]).empty())
            ++row;
        // Text without any data row leaves both lists empty, and the import goes on to store a
        // table of no columns.
        std::vector<std::shared_ptr<Column>> columns;
        std::vector<int32_t> types;
        if (row < lines.size())
        {
            const std::vector<std::string> fields = Split(lines[row], ',');
            if (fields.size() < 3)
            {
                Print(PRINT_WARNING, "Multivariate data %s not imported: its first row has %zu fields, at least 3 "
                                     "are needed", path.c_str(), fields.size());
                NotificationMessage("%s", "CSV must contain at least 3 columns, delimited by commas.");
                return false;
            }
            // This row settles the types for good: a later field that does not suit its column
            // does not change the type. Columns beyond the header's last name get no name from it,
            // and surplus header names are dropped.
            for (size_t i = 0; i < fields.size(); ++i)
            {
                const std::string field = Trim(fields[i]);
                const int32_t type = IsDecimalText(field) ? FLOAT_COLUMN
                                     : IsIntegerText(field) ? INT_COLUMN
                                                            : STRING_COLUMN;
                std::shared_ptr<Column> column = MakeColumn(type);
                if (i < header.size())
                    column->SetName(header[i]);
                columns.push_back(std::move(column));
                types.push_back(type);
            }
        }

        // Rows: the line is trimmed, its fields are not (a field with a blank before its number
        // is a missing value in a number column). A short row fills its first columns (later
        // columns come out shorter); a row with more fields than the table has columns would
        // put its values under the wrong names: it is skipped. A blank line is no row, so a
        // final line end adds none.
        int32_t rows = 0;
        // Starts at the row that settled the types, so that row is also read as data.
        for (size_t r = row; r < lines.size(); ++r)
        {
            const std::string line = Trim(lines[r]);
            if (line.empty())
                continue;
            const std::vector<std::string> fields = Split(line, ',');
            if (fields.size() > columns.size())
            {
                Print(PRINT_WARNING,
                      "Multivariate data %s: line %zu has %zu fields, the table has %zu columns; "
                      "the line is skipped",
                      path.c_str(), r + 1, fields.size(), columns.size());
                continue;
            }
            if (fields.size() < columns.size())
                Print(PRINT_WARNING,
                      "Multivariate data %s: line %zu has %zu fields, the table has %zu columns; "
                      "its values go to the first %zu",
                      path.c_str(), r + 1, fields.size(), columns.size(), fields.size());
            for (size_t j = 0; j < fields.size(); ++j)
            {
                // Also in a column typed as text (its first row spelled NaN): a plot axis would
                // read the column's numbers as categories.
                const std::string spelled = Trim(fields[j]);
                if (IsNonFiniteNumber(spelled))
                {
                    Print(PRINT_ERROR,
                          "Multivariate data %s not imported: line %zu column %zu holds %s, which is not "
                          "a finite number",
                          path.c_str(), r + 1, j + 1, spelled.c_str());
                    // Leaving in the middle of the rows is harmless to the store, because the
                    // columns so far exist only in memory.
                    return false;
                }
                columns[j]->AddValue(fields[j]);
            }
            ++rows;
        }

        DataSet data;
        data.columns = std::move(columns);
        data.columnCount = int32_t(data.columns.size());
        data.columnTypes = std::move(types);
        // The name is the file name without folder and extension, so "runs/a.csv" and "old/a.csv"
        // both give "a" and share one key.
        data.name = boost::filesystem::path(path).stem().string();
        const std::string key = db.FullKey("multivariateData::" + data.name);
        // One byte is kept for the terminating null: a key of 1023 bytes passes, one of 1024 is
        // refused, and the message counts that byte too.
        if (key.size() >= kKeyBufferSize)
        {
            Print(PRINT_WARNING, "Multivariate data %s not imported: its key would take %zu bytes, the store's limit "
                                 "is %zu", path.c_str(), key.size() + 1, kKeyBufferSize);
            return false;
        }
        // The count is written only after the data set has been accepted. It is the number of rows
        // taken in, without blank lines and lines skipped for too many fields.
        if (!db.Put<DataSet>(key.c_str(), data) || !db.PutInt("mvdCount", rows))
        {
            Print(PRINT_ERROR, "Multivariate data %s not imported: the metadata store refused it", path.c_str());
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        // Exceptions derived from std::exception, from opening the file to storing the record, end
        // here as a reported failure, so callers need only test the result.
        Print(PRINT_ERROR, "Multivariate data %s not imported: %s", path.c_str(), e.what());
        return false;
    }
}

// Takes the name the import derived from the file and must build the key in the same way. A failed
// lookup returns an empty data set without a report, so the caller has to look for columns.
MVD::DataSet MVD::Loader::LoadFromDB(ProjectIO::DBAccessor db, const std::string& name)
{
    DataSet data;
    if (!db.Get<DataSet>(db.FullKey("multivariateData::" + name).c_str(), data))
        return DataSet();
    return data;
}
