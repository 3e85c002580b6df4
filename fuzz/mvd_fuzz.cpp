// Multivariate data: CSV files imported into a project's metadata store (after a first byte whose
// low bit says whether the first line names the columns), the stored dataset loaded back; and the
// same bytes as a stored dataset record, as a damaged store hands it over; each dataset then laid
// out by the scatter plot.
//
// Checked: a dataset loaded from the store writes the record it was loaded from, so that what an
// import stores is what the plot shows.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "misc/textnumbers.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{
std::string Record(const MVD::DataSet& data)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "record");
    SB::Write(file, data);
    const char* p = file.GetPointerConst();
    return p ? std::string(p, file.GetSize()) : std::string();
}

// The dataset as the scatter plot takes it: every column on every axis, colour included.
void Walk(const MVD::DataSet& data)
{
    MVD::Visualization plot(nullptr, data);
    plot.UpdateAxes();
    const int columns = data.columnCount;
    for (int c = -1; c <= columns && c < 16; ++c)
    {
        plot.SetAxisIndex(c, c < 0 ? 0 : c % 4);
        plot.UpdateAxes();
    }
    for (const MVD::Glyph& glyph : plot.GetGlyphs())
        MVD::Visualization::Ramp(glyph.position.x);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ProjectIO::DBAccessor store = Fuzz::EmptyStore();
    const bool hasHeader = data[0] & 1;
    const std::string path = Fuzz::WriteInput("table.csv", data + 1, size - 1);
    if (MVD::Loader::IngestFromCSV(store, path, hasHeader))
    {
        std::string stored;
        if (!store.Get(store.FullKey("multivariateData::table").c_str(), stored))
            std::abort();
        const MVD::DataSet loaded = MVD::Loader::LoadFromDB(store, "table");
        Walk(loaded);
        // Every line that is not blank (the header aside) and has no more fields than the table
        // has columns is one row (a longer one is skipped), and no row spells NaN or an infinity.
        const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
        int lines = 0;
        for (const auto& [number, line] : TextNumbers::Lines(text))
        {
            if ((number == 1 && hasHeader) || line.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
                continue;
            const std::vector<std::string> pieces = TextNumbers::SplitFields(line, ',');
            if (pieces.size() > size_t(loaded.columnCount))
                continue;
            ++lines;
            for (const std::string& piece : pieces)
            {
                const std::string field(TextNumbers::Trimmed(piece));
                char* stop = nullptr;
                const double value = field.empty() ? 0.0 : std::strtod(field.c_str(), &stop);
                if (!field.empty() && stop == field.c_str() + field.size() && !std::isfinite(value))
                {
                    std::fprintf(stderr, "mvd: a value that is not finite (%s) was taken\n", field.c_str());
                    std::abort();
                }
            }
        }
        if (store.GetInt("mvdCount", -1) != lines)
        {
            std::fprintf(stderr, "mvd: %d rows counted for %d lines\n", store.GetInt("mvdCount", -1), lines);
            std::abort();
        }
        if (Record(loaded) != stored)
        {
            std::fprintf(stderr, "mvd: the stored record (%zu bytes) loads to a dataset of %zu columns that writes "
                                 "another record\n", stored.size(), loaded.columns.size());
            std::abort();
        }
    }
    const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    store.Put(store.FullKey("multivariateData::raw").c_str(), raw);
    Walk(MVD::Loader::LoadFromDB(store, "raw"));
    return 0;
}
