/*
 * Loads the licence list from a resource file and answers lookups by name. ParseAboutInfo opens
 * the file and checks its size, then hands the text to ParseText, which rebuilds m_entries from
 * the parsed JSON. Both empty the list first, so a failed load leaves no entries from an earlier
 * one.
 */
#include "aboutjsonparser.h"

#include <memory>

#include <json/json.h>

#include "logging.h"
#include "misc/jsonparse.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"

namespace
{
constexpr const char* kLicenseFile = "licenses.json";
// The list is a few kilobytes; anything far larger is not the about list.
constexpr size_t kMaxFileSize = 1 << 20;
// The source lines the two warnings report.
constexpr int kMissingFileLine = 21;
constexpr int kParseErrorLine = 32;

// The string under key of an object; empty when absent or not a string.
std::string StringMember(const Json::Value& object, const char* key)
{
    // JsonCpp's operator[] with a string key accepts only an object or null, so other types are
    // turned away first. On a const object an absent key yields a null value, which isString()
    // then rejects.
    if (!object.isObject())
        return {};
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}
} // namespace

bool AboutJSONParser::ParseText(const std::string& text)
{
    m_entries.clear();
    Json::Value root;
    std::string messages;
    if (!SB::ParseJSON(text, root, &messages))
    {
        Print(PRINT_WARNING, "Failed to parse licenses.json: %s", messages.c_str());
        SB::ReportLocation("aboutjsonparser", kParseErrorLine);
        return false;
    }
    // Read and not kept.
    (void)StringMember(root, "version");
    (void)StringMember(root, "revisionDate");
    // Valid JSON of an unexpected shape still counts as parsed: a root of [] or a missing array
    // returns true with an empty list.
    if (!root.isObject())
        return true;
    const Json::Value& libraries = root["VoxariaLibs"];
    if (!libraries.isArray())
        return true;
    for (const Json::Value& element : libraries)
    {
        AboutLicenseEntry entry;
        entry.license = StringMember(element, "license");
        entry.name = StringMember(element, "name");
        entry.website = StringMember(element, "website");
        m_entries.push_back(std::move(entry));
    }
    return true;
}

void AboutJSONParser::ParseAboutInfo()
{
    // Needed here because the early returns below never reach ParseText.
    m_entries.clear();
    Print(PRINT_INFO, "Reading Licenses JSON file: %s", kLicenseFile);
    SB::FileHandle file = SB::FileSystem::OpenFile(kLicenseFile);
    if (!file.Valid())
    {
        Print(PRINT_WARNING, "Missing About JSON file: %s", kLicenseFile);
        SB::ReportLocation("aboutjsonparser", kMissingFileLine);
        return;
    }
    // Tested before ReadAllText, so an oversized file is not read; exactly 1048576 bytes still
    // passes.
    if (file.GetSize() > kMaxFileSize)
    {
        Print(PRINT_WARNING, "Failed to parse licenses.json: %s",
              ("the file holds " + std::to_string(file.GetSize()) + " bytes, more than the " +
               std::to_string(kMaxFileSize) + " allowed")
                  .c_str());
        SB::ReportLocation("aboutjsonparser", kParseErrorLine);
        return;
    }
    ParseText(file.ReadAllText());
}

AboutJSONParser::AboutLicenseEntry AboutJSONParser::GetLicenseEntry(const std::string& name) const
{
    for (const AboutLicenseEntry& entry : m_entries)
        if (entry.name == name)
            return entry;
    return {};
}
