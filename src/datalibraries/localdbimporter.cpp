#include "datalibraries/localdbimporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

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

// Runs "SELECT * FROM table;" and hands every row to row. False (logged) when the table cannot
// be read or has fewer columns than needed; rows read before a failure were handed on.
template <typename Row>
bool ReadTable(sqlite3* db, const char* table, int columns, Row row)
{
    const std::string sql = std::string("SELECT * FROM `") + table + "`;";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    {
        Print(PRINT_WARNING, "Notebook import: the table %s cannot be read: %s", table, sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        return false;
    }
    if (sqlite3_column_count(statement) < columns)
    {
        Print(PRINT_WARNING, "Notebook import: the table %s has %d columns, fewer than the %d it needs", table,
              sqlite3_column_count(statement), columns);
        sqlite3_finalize(statement);
        return false;
    }
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW)
        row(statement);
    const bool ok = status == SQLITE_DONE;
    if (!ok)
        Print(PRINT_WARNING, "Notebook import: reading the table %s stopped: %s", table, sqlite3_errmsg(db));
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
    bool complete = true;
    std::map<int64_t, Attachment> attachments;
    complete &= ReadTable(db, "OstrelNotebookBackend_volumeattachment", 6,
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
    complete &= ReadTable(db, "OstrelNotebookBackend_slidertable", 4,
                          [&](sqlite3_stmt* row)
                          {
                              sliders[sqlite3_column_int64(row, 3)].push_back(
                                  Slider{Text(row, 1), float(sqlite3_column_double(row, 2))});
                          });
    complete &= ReadTable(
        db, "OstrelNotebookBackend_card", 13,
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
            card.PoseFromJson(Json::Value(Text(row, 7)));
            card.ScenePoseFromJson(Json::Value(attachment.poseText));
            card.m_projectName = attachment.projectName;
            card.m_title = Text(row, 1);
            card.m_description = Text(row, 3);
            card.m_imageFilename = Text(row, 2);
            card.m_shaderSettings = RenderSettings(a != attachments.end() ? attachment.renderName : std::string(),
                                                   attachment.options, list);
            const std::string id = Text(row, 10);
            const fs::path picture = fs::path(kMedia) / card.m_imageFilename;
            std::string bytes;
            if (!LibraryFiles::IsConfinedPath(fs::path(card.m_imageFilename)) ||
                !LibraryFiles::ReadFile(picture, kLocation, bytes) || bytes.size() > kMaxPictureBytes)
            {
                Print(PRINT_WARNING, "Notebook import: the card \"%s\" (%s) is not imported: its picture \"%s\" cannot "
                                     "be read",
                      card.m_title.c_str(), id.c_str(), card.m_imageFilename.c_str());
                ++m_skipped;
                return;
            }
            card.m_imageDataFull = bytes.empty() ? std::string()
                                                 : Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                                uint32_t(bytes.size()));
            card.m_imageDataThumbnail = Thumbnail(bytes, card.m_imageFilename);
            if (cards->SaveCardToDB(card.m_projectName, id, card))
                ++m_imported;
            else
            {
                Print(PRINT_WARNING, "Notebook import: the card \"%s\" (%s) is not imported: the card store refused it",
                      card.m_title.c_str(), id.c_str());
                ++m_skipped;
            }
        });
    sqlite3_close(db);
    if (complete && m_skipped == 0)
    {
        FileSystem::Delete(kDatabase, kLocation);
        FileSystem::Delete(kMedia, kLocation);
        Print(PRINT_INFO, "Notebook import: %d cards imported; the notebook database is removed", m_imported);
        return;
    }
    Print(PRINT_WARNING, "Notebook import: %d cards imported, %d left out%s", m_imported, m_skipped,
          complete ? "" : ", and a table could not be read");
    SetAside(kDatabase);
    SetAside(kMedia);
}
