#include "datalibraries/localdbimporter.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include <json/json.h>
#include <sqlite3.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "capture/saveimage.h"
#include "cards/cardmanager.h"
#include "datalibraries/libraryfiles.h"
#include "foundation/voxels/raster.h"
#include "logging.h"
#include "misc/base64.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = boost::filesystem;
using SB::FileSystem;

namespace
{
constexpr SB::Location::Type kLocation = SB::Location::LocalAppData;
const char* const kDatabase = "localdb.sqlite";
const char* const kMedia = "media";
// A notebook picture larger than this is not read.
constexpr uint64_t kMaxPictureBytes = uint64_t(256) << 20;
// A picture of more pixels than this (8192 x 8192) is not decoded for its thumbnail: its four
// 8-bit channels alone would take 256 MiB.
constexpr uint64_t kMaxPicturePixels = uint64_t(8192) * 8192;
// The most rows read from each table: far more cards than a notebook ever held, with a few dozen
// sliders each. A table with more is not read whole.
constexpr int64_t kMaxCards = 100000;
constexpr int64_t kMaxSliders = 64 * kMaxCards;
// The longest text or blob SQLite hands over (titles, poses, option lists); longer values end
// the read of their table.
constexpr int kMaxValueBytes = 16 << 20;
// The virtual-machine instructions one table's read may take. Reading a table takes a few dozen
// per row; the budget only stops reads that would not end.
constexpr int kProgressStep = 1000;
constexpr int64_t kMaxInstructions = int64_t(400) * kMaxSliders;

struct Attachment
{
    std::string projectName;
    std::string renderName;
    std::string poseText;
    std::string options;
    int frame = 0;
};

struct Slider
{
    std::string name;
    float value = 0.0f;
};

// A text column; SQL NULL reads as the empty text.
std::string Text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    const int bytes = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(bytes > 0 ? bytes : 0)) : std::string();
}

// Stops a statement once its instruction budget is spent (SQLite calls this every
// kProgressStep instructions; non-zero interrupts).
int SpendBudget(void* budget)
{
    int64_t& left = *static_cast<int64_t*>(budget);
    left -= kProgressStep;
    return left < 0 ? 1 : 0;
}

// Whether the database names a table (not a view) so.
bool IsTable(sqlite3* db, const char* table, std::string& kind)
{
    sqlite3_stmt* statement = nullptr;
    kind = "nothing";
    if (sqlite3_prepare_v2(db, "SELECT type FROM sqlite_master WHERE name = ?1;", -1, &statement, nullptr) != SQLITE_OK)
    {
        kind = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW)
        kind = Text(statement, 0);
    sqlite3_finalize(statement);
    return kind == "table";
}

// Runs "SELECT * FROM table;" and hands every row to row. False (logged, naming the database)
// when the table cannot be read, is no table (a view, whose query may never end), has fewer
// columns than needed, holds more than maxRows rows or a value longer than kMaxValueBytes, or
// takes more than kMaxInstructions to read; rows read before a failure were handed on.
template <typename Row>
bool ReadTable(sqlite3* db, const std::string& path, const char* table, int columns, int64_t maxRows, Row row)
{
    std::string kind;
    if (!IsTable(db, table, kind))
    {
        Print(PRINT_WARNING, "Notebook import: %s: %s is not a table (%s); it is not read", path.c_str(), table,
              kind.c_str());
        return false;
    }
    const std::string sql = std::string("SELECT * FROM `") + table + "`;";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    {
        Print(PRINT_WARNING, "Notebook import: %s: the table %s cannot be read: %s", path.c_str(), table,
              sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        return false;
    }
    if (sqlite3_column_count(statement) < columns)
    {
        Print(PRINT_WARNING, "Notebook import: %s: the table %s has %d columns, fewer than the %d it needs",
              path.c_str(), table, sqlite3_column_count(statement), columns);
        sqlite3_finalize(statement);
        return false;
    }
    int64_t budget = kMaxInstructions;
    sqlite3_progress_handler(db, kProgressStep, &SpendBudget, &budget);
    int status = SQLITE_ROW;
    int64_t rows = 0;
    while (rows <= maxRows && (status = sqlite3_step(statement)) == SQLITE_ROW)
        if (++rows <= maxRows)
            row(statement);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    bool ok = status == SQLITE_DONE;
    if (rows > maxRows)
        Print(PRINT_WARNING, "Notebook import: %s: the table %s holds more than %lld rows; the rest is not read",
              path.c_str(), table, static_cast<long long>(maxRows));
    else if (status == SQLITE_INTERRUPT)
        Print(PRINT_WARNING, "Notebook import: %s: reading the table %s took too long and was stopped after %lld rows",
              path.c_str(), table, static_cast<long long>(rows));
    else if (!ok)
        Print(PRINT_WARNING, "Notebook import: %s: reading the table %s stopped: %s", path.c_str(), table,
              sqlite3_errmsg(db));
    ok = ok && rows <= maxRows;
    sqlite3_finalize(statement);
    return ok;
}

std::string RenderName(const std::string& letter)
{
    if (letter == "s")
        return "Surface";
    if (letter == "c")
        return "Cinematic";
    return "MultipurposeShader";
}

std::string Fixed(float value, bool space)
{
    char text[64];
    std::snprintf(text, sizeof(text), space ? "%f " : "%f", double(value));
    return text;
}

// The render settings of an attachment as compact JSON text.
std::string RenderSettings(const std::string& renderName, const std::string& options,
                           const std::vector<Slider>& sliders)
{
    Json::Value enabled(Json::arrayValue);
    size_t start = 0;
    bool first = true;
    while (true)
    {
        const size_t comma = options.find(',', start);
        const std::string piece = options.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!first)
            enabled.append(piece);
        first = false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    Json::Value values(Json::objectValue);
    std::string red, green, blue;
    for (const Slider& slider : sliders)
    {
        if (slider.name == "intensityR")
            red = Fixed(slider.value, true);
        else if (slider.name == "intensityG")
            green = Fixed(slider.value, true);
        else if (slider.name == "intensityB")
            blue = Fixed(slider.value, false);
        else
            values["u_" + slider.name] = double(slider.value);
    }
    values["u_intensity_rgb"] = red + green + blue;
    Json::Value render(Json::objectValue);
    render["EnabledOptions"] = enabled;
    render["Sliders"] = values;
    Json::Value root(Json::objectValue);
    root["ActiveRenderer"] = renderName;
    root["Renders"][renderName] = render;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Base 64 of a PNG of the picture at a quarter of its size; empty (logged) when the bytes do not
// decode as a picture or the quarter has no pixel.
std::string Thumbnail(const std::string& bytes, const std::string& name)
{
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &channels) &&
        uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) > kMaxPicturePixels)
    {
        Print(PRINT_WARNING, "Notebook import: the picture %s (%d x %d) has more than %llu pixels; the card has no "
                             "thumbnail",
              name.c_str(), w, h, static_cast<unsigned long long>(kMaxPicturePixels));
        return std::string();
    }
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w,
                                            &h, &channels, 4);
    if (!pixels)
    {
        Print(PRINT_WARNING, "Notebook import: the picture %s does not decode (%s); the card has no thumbnail",
              name.c_str(), stbi_failure_reason());
        return std::string();
    }
    Raster image = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(w, h, 1));
    std::string result;
    if (image.Valid() && w / 4 > 0 && h / 4 > 0)
    {
        const size_t row = size_t(w) * 4;
        const size_t stride = image.GetDataSize() / size_t(h);
        for (int y = 0; y < h; ++y)
            std::memcpy(image.GetData() + size_t(y) * stride, pixels + size_t(y) * row, row);
        Raster small = ConvertRasterToImage(image, glm::ivec2(w / 4, h / 4));
        const glm::ivec3 size = small.GetSize();
        std::vector<uint8_t> png;
        if (small.Valid() &&
            stbi_write_png_to_func(AppendBytes, &png, size.x, size.y, 4, small.GetData(),
                                   int(small.GetDataSize() / size_t(size.y))) != 0 &&
            !png.empty())
            result = Base64Encode(png.data(), uint32_t(png.size()));
    }
    else
        Print(PRINT_WARNING, "Notebook import: the picture %s (%d x %d) is too small for a thumbnail", name.c_str(),
              w, h);
    stbi_image_free(pixels);
    return result;
}

// Whether the picture may be read whole: a plain relative name, a regular file (not a device or a
// pipe, which may never end) of at most kMaxPictureBytes. why (", ...") says what is wrong.
bool PictureReadable(const fs::path& picture, const std::string& name, std::string& why)
{
    if (!LibraryFiles::IsConfinedPath(fs::path(name)))
    {
        why = ": the name leaves the picture folder";
        return false;
    }
    boost::system::error_code error;
    const fs::path absolute = FileSystem::GetAbsolutePath(picture, kLocation);
    if (!fs::is_regular_file(absolute, error))
    {
        why = error ? ": " + error.message() : ": it is not a file";
        return false;
    }
    const uintmax_t size = fs::file_size(absolute, error);
    if (error || size > kMaxPictureBytes)
    {
        why = error ? ": " + error.message()
                    : " (" + std::to_string(size) + " bytes, more than " + std::to_string(kMaxPictureBytes) + ")";
        return false;
    }
    return true;
}

// Renames the legacy file or folder aside (".imported", then ".imported2", ...), replacing
// nothing.
void SetAside(const char* name)
{
    if (!FileSystem::IsFile(name, kLocation) && !FileSystem::IsDirectory(name, kLocation))
        return;
    for (int k = 1; k <= 1000; ++k)
    {
        const std::string candidate = std::string(name) + ".imported" + (k == 1 ? "" : std::to_string(k));
        if (FileSystem::IsFile(candidate, kLocation) || FileSystem::IsDirectory(candidate, kLocation))
            continue;
        if (FileSystem::Rename(name, candidate, kLocation))
            Print(PRINT_WARNING, "Notebook import: %s is kept as %s", name,
                  FileSystem::GetAbsolutePath(candidate, kLocation).string().c_str());
        else
            Print(PRINT_ERROR, "Notebook import: %s could not be renamed aside; it stays", name);
        return;
    }
}
} // namespace

LocalDBImporter::LocalDBImporter(CardManager* cards)
{
    m_dbPath = FileSystem::GetAbsolutePath(kDatabase, kLocation).string();
    if (!FileSystem::IsFile(kDatabase, kLocation) || !cards)
        return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        Print(PRINT_ERROR, "Notebook import: %s cannot be opened: %s", m_dbPath.c_str(),
              db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        SetAside(kDatabase);
        SetAside(kMedia);
        return;
    }
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    bool complete = true;
    std::map<int64_t, Attachment> attachments;
    complete &= ReadTable(db, m_dbPath, "OstrelNotebookBackend_volumeattachment", 6, kMaxCards,
                          [&](sqlite3_stmt* row)
                          {
                              Attachment a;
                              a.projectName = Text(row, 1);
                              a.renderName = RenderName(Text(row, 2));
                              a.poseText = Text(row, 3);
                              a.options = Text(row, 4);
                              a.frame = sqlite3_column_int(row, 5);
                              attachments[sqlite3_column_int64(row, 0)] = a;
                          });
    std::map<int64_t, std::vector<Slider>> sliders;
    complete &= ReadTable(db, m_dbPath, "OstrelNotebookBackend_slidertable", 4, kMaxSliders,
                          [&](sqlite3_stmt* row)
                          {
                              sliders[sqlite3_column_int64(row, 3)].push_back(
                                  Slider{Text(row, 1), float(sqlite3_column_double(row, 2))});
                          });
    // The cards stored so far, by their key in the card store (project name, card id): a second
    // notebook card of one key would replace the first.
    std::set<std::pair<std::string, std::string>> stored;
    complete &= ReadTable(
        db, m_dbPath, "OstrelNotebookBackend_card", 13, kMaxCards,
        [&](sqlite3_stmt* row)
        {
            const int64_t key = sqlite3_column_int64(row, 12);
            const auto a = attachments.find(key);
            const Attachment attachment = a != attachments.end() ? a->second : Attachment();
            const auto s = sliders.find(key);
            const std::vector<Slider> list = s != sliders.end() ? s->second : std::vector<Slider>();
            CardRecord card;
            card.m_currentFrame = attachment.frame;
            card.m_hasPose = true;
            const std::string poseText = Text(row, 7);
            const bool posed = card.PoseFromJson(Json::Value(poseText));
            card.ScenePoseFromJson(Json::Value(attachment.poseText));
            card.m_projectName = attachment.projectName;
            card.m_title = Text(row, 1);
            card.m_description = Text(row, 3);
            card.m_imageFilename = Text(row, 2);
            card.m_shaderSettings = RenderSettings(a != attachments.end() ? attachment.renderName : std::string(),
                                                   attachment.options, list);
            const std::string id = Text(row, 10);
            if (stored.count({card.m_projectName, id}))
            {
                Print(PRINT_WARNING, "Notebook import: %s: the card \"%s\" (%s) is not imported: an earlier card of "
                                     "\"%s\" has the same id",
                      m_dbPath.c_str(), card.m_title.c_str(), id.c_str(), card.m_projectName.c_str());
                ++m_skipped;
                return;
            }
            const fs::path picture = fs::path(kMedia) / card.m_imageFilename;
            std::string bytes, why;
            if (!PictureReadable(picture, card.m_imageFilename, why) || !LibraryFiles::ReadFile(picture, kLocation, bytes))
            {
                Print(PRINT_WARNING, "Notebook import: %s: the card \"%s\" (%s) is not imported: its picture \"%s\" "
                                     "cannot be read%s",
                      m_dbPath.c_str(), card.m_title.c_str(), id.c_str(), card.m_imageFilename.c_str(), why.c_str());
                ++m_skipped;
                return;
            }
            card.m_imageDataFull = bytes.empty() ? std::string()
                                                 : Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                                uint32_t(bytes.size()));
            card.m_imageDataThumbnail = Thumbnail(bytes, card.m_imageFilename);
            if (!cards->SaveCardToDB(card.m_projectName, id, card))
            {
                Print(PRINT_WARNING, "Notebook import: the card \"%s\" (%s) is not imported: the card store refused it",
                      card.m_title.c_str(), id.c_str());
                ++m_skipped;
                return;
            }
            stored.insert({card.m_projectName, id});
            ++m_imported;
            // A pose that is there but does not parse is lost: the card is kept, and so is the
            // database, which still holds the pose.
            if (!posed && !poseText.empty())
            {
                Print(PRINT_WARNING, "Notebook import: %s: the pose of the card \"%s\" (%s) does not parse; the card is "
                                     "imported without it",
                      m_dbPath.c_str(), card.m_title.c_str(), id.c_str());
                ++m_partial;
            }
        });
    sqlite3_close(db);
    if (complete && m_skipped == 0 && m_partial == 0)
    {
        FileSystem::Delete(kDatabase, kLocation);
        FileSystem::Delete(kMedia, kLocation);
        Print(PRINT_INFO, "Notebook import: %d cards imported from %s; the notebook database is removed", m_imported,
              m_dbPath.c_str());
        return;
    }
    Print(PRINT_WARNING, "Notebook import: %d cards imported from %s (%d of them without a part), %d left out%s",
          m_imported, m_dbPath.c_str(), m_partial, m_skipped, complete ? "" : ", and a table could not be read whole");
    SetAside(kDatabase);
    SetAside(kMedia);
}
