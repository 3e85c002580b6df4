// AboutJSONParser: the list of open-source libraries the engine is built with, each with its
// licence name and web site, for the host's about box. The application creates one during
// start-up and reads the resource file "licenses.json" at once.
//
// "licenses.json" is a JSON object: "version" and "revisionDate" (strings, read and not kept)
// and "VoxariaLibs", an array of objects with the strings "name", "license" and "website", one
// entry per element in array order. A missing key reads as an empty string; a value of another
// type than expected is read as empty too (an element that is not an object gives an entry of
// three empty strings).
//
// Threads: the thread that calls it; no locks.
#pragma once

#include <string>
#include <vector>

class AboutJSONParser
{
public:
    struct AboutLicenseEntry
    {
        std::string name;
        std::string license;
        std::string website;
    };
    // The whole file as the host sees it; the parser itself keeps only the list.
    struct LicenseJson
    {
        bool isValid = false;
        std::string version;
        std::string revisionDate;
        std::vector<AboutLicenseEntry> VoxariaLibs;
    };

    // Empties the list, then reads "licenses.json" from the resources. A missing file or one
    // that does not parse is logged as a warning and leaves the list empty.
    void ParseAboutInfo();
    // Parses the text of such a file into the list (replacing it); false (list empty, the
    // parser's messages logged as a warning) when it does not parse.
    bool ParseText(const std::string& text);
    std::vector<AboutLicenseEntry> GetLicenseList() const { return m_entries; }
    // The first entry whose name equals name byte for byte; three empty strings when none does.
    AboutLicenseEntry GetLicenseEntry(const std::string& name) const;

private:
    std::vector<AboutLicenseEntry> m_entries;
};
