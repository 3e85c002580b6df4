/*
 * Turns one picked image path into a description of its series, and that into an ordered list of
 * files. InspectByReferenceFile does the folder access and stores the type, folder, listing,
 * template and wildcard pattern; GetFileList only combines those stored values with the chosen key
 * position. Inspection therefore comes first, then SetKeyPos, which checks against the key count
 * that inspection found, then GetFileList. DICOM series are settled by file headers, while for
 * other files the digit runs in the name decide the template.
 */
#include "foundation/voxels/directorydescription.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/nd2reader.h"
#include "generated/wildcardmatch.h"
#include "logging.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = std::filesystem;

namespace
{
bool IsDigit(char c)
{
    // A plain range test, unlike std::isdigit, is defined for negative char values, so bytes of a
    // non-ASCII name just count as text.
    return c >= '0' && c <= '9';
}

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The digits that star `key` of the pattern takes in the name; empty when it takes none.
std::string StarDigits(const std::string& name, const std::string& pattern, int key)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    WildDigit(name.c_str(), pattern.c_str(), key, begin, end);
    if (!begin || !end || end <= begin)
        return std::string();
    return std::string(begin, end);
}

std::string KeyText(int number)
{
    return std::string("<") + char('0' + number) + ">";
}
} // namespace

void DirectoryDescription::SetKeyPos(int pos)
{
    // Before the first inspection the count is 0, so no position is accepted.
    if (pos >= 0 && pos < m_keyPosCount)
        m_keyPos = pos;
}

std::string DirectoryDescription::GetOnlyReferenceFile() const
{
    return m_referenceFile.filename().string();
}

void DirectoryDescription::InspectByReferenceFile(std::string path)
{
    m_referenceFile = path;
    // Set before any check, so each early return below leaves the type Invalid. An extension
    // without a branch ends the same way, though its template is still built.
    m_fileType = Invalid;
    std::error_code error;
    if (!fs::exists(m_referenceFile, error))
        return;

    m_extension = m_referenceFile.extension().string();
    // Only the choice of type uses the lowered form. The listing and the pattern keep m_extension
    // as written, so "A.TIF" is TIFF but lists "*.TIF".
    const std::string ext = Lower(m_extension);
    DICOMFileInfo reference(path);
    if (ext == ".tif" || ext == ".tiff")
        m_fileType = TIFF;
    else if (ext == ".ims")
        m_fileType = Imaris;
    else if (ext == ".png")
        m_fileType = PNG;
    else if (ext == ".jpg" || ext == ".jpeg")
        m_fileType = JPEG;
    else if (ext == ".dcm")
    {
        DICOMReader reader;
        if (!reader.GetDICOMFileInfo(path, reference))
            return;
        m_fileType = DICOM;
    }
    else if (ext == ".vsi")
        m_fileType = VSI;
    else if (ext == ".oir")
        m_fileType = OIR;
    else if (ext == ".nd2")
    {
        // A file is ND2 when the ND2 reading library opens it.
        Nd2Reader probe;
        probe.OpenFile(path);
        if (!probe.LastOpenFileSucceeded())
            return;
        m_fileType = ND2;
    }
    else if (ext == ".czi")
        m_fileType = CZI;
    else if (ext == ".lif")
        m_fileType = LIF;

    m_directory = m_referenceFile.parent_path();
    // A bare name such as "a.tif" has no parent path; "." stands for the current folder in the
    // listing and in the returned paths.
    if (m_directory.empty())
        m_directory = ".";
    m_folderFiles.clear();
    SB::FileSystem::GetFileList((m_directory / ("*" + m_extension)).string(), m_folderFiles);
    // Directory listings come in no particular order; name order makes every result repeatable.
    std::sort(m_folderFiles.begin(), m_folderFiles.end());
    const std::string stem = m_referenceFile.stem().string();

    m_templateString.clear();
    m_wildcardStem.clear();
    m_varyingRuns.clear();
    m_keyPosCount = 0;

    if (m_fileType == DICOM)
    {
        // The files of the reference file's series, in series order.
        std::vector<DICOMFileInfo> infos;
        std::vector<std::string> names;
        for (const std::string& name : m_folderFiles)
        {
            const std::string file = (m_directory / name).string();
            DICOMFileInfo info(file);
            if (DICOMReader::ParseFile(file, info) && DICOMReader::SameSeries(info, reference))
            {
                infos.push_back(std::move(info));
                names.push_back(name);
            }
        }
        m_folderFiles.clear();
        // OrderFiles gives positions in infos; they index names too, because both vectors grew in
        // step.
        for (size_t i : DICOMReader::OrderFiles(infos))
            m_folderFiles.push_back(names[i]);
        m_templateString = "<0>";
        m_keyPosCount = 1;
        if (m_folderFiles.empty())
            m_fileType = Invalid;
        return;
    }

    // Every digit run of the name, as a star.
    int runs = 0;
    // Each branch moves i itself, so a run counts once whatever its length: "img_t01_z005" gives
    // "img_t<0>_z<1>" and "img_t*_z*".
    for (size_t i = 0; i < stem.size();)
    {
        if (IsDigit(stem[i]))
        {
            while (i < stem.size() && IsDigit(stem[i]))
                ++i;
            m_templateString += KeyText(runs++);
            m_wildcardStem += "*";
        }
        else
        {
            m_templateString += stem[i];
            m_wildcardStem += stem[i];
            ++i;
        }
    }
    m_keyPosCount = runs;

    // The runs whose value differs (in single precision) between the files of the series.
    const std::string pattern = m_wildcardStem + m_extension;
    for (int k = 0; k < runs; ++k)
    {
        const float reference = float(std::strtod(StarDigits(stem, pattern, k).c_str(), nullptr));
        for (const std::string& name : m_folderFiles)
        {
            if (!WildCmp(name.c_str(), pattern.c_str()))
                continue;
            const float value = float(std::strtod(StarDigits(name, pattern, k).c_str(), nullptr));
            if (value != reference)
            {
                // One differing file settles a run. As k only rises, m_varyingRuns ends up sorted,
                // which the single forward cursor of the next pass needs.
                m_varyingRuns.push_back(k);
                break;
            }
        }
    }

    // The final template: varying runs become keys, fixed runs stay as written.
    m_templateString.clear();
    m_wildcardStem.clear();
    m_keyPosCount = 0;
    // next walks m_varyingRuns while run counts every digit run, fixed or not. With m_varyingRuns
    // = {1}, "img_t01_z005" becomes "img_t01_z<0>" and "img_t01_z*": run 0 is copied with its
    // leading zero, and run 1 becomes the first key.
    size_t next = 0;
    int run = 0;
    for (size_t i = 0; i < stem.size();)
    {
        if (!IsDigit(stem[i]))
        {
            m_templateString += stem[i];
            m_wildcardStem += stem[i];
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < stem.size() && IsDigit(stem[i]))
            ++i;
        if (next < m_varyingRuns.size() && m_varyingRuns[next] == run)
        {
            m_templateString += KeyText(m_keyPosCount++);
            m_wildcardStem += "*";
            ++next;
        }
        else
        {
            m_templateString += stem.substr(start, i - start);
            m_wildcardStem += stem.substr(start, i - start);
        }
        ++run;
    }
}

std::vector<std::string> DirectoryDescription::GetFileList() const
{
    std::vector<std::string> files;
    switch (m_fileType)
    {
    case Invalid:
        return files;
    case Imaris:
    case VSI:
    case OIR:
    case ND2:
    case CZI:
    case LIF:
        files.push_back(m_referenceFile.stem().string());
        return files;
    case DICOM:
        for (const std::string& name : m_folderFiles)
            files.push_back((m_directory / name).string());
        return files;
    default:
        break;
    }
    const std::string pattern = m_wildcardStem + m_extension;
    // Numeric keys put 9 before 10, although name order has "10" first. With the pattern
    // "img_t*_z*.tif" and key position 1, the files t01_z1, t01_z2, t02_z1 and t02_z2 leave two
    // entries, t02_z1 and t02_z2, because the listing is in name order and later names overwrite.
    std::map<double, std::string> byKey;
    for (const std::string& name : m_folderFiles)
    {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!WildDigit(name.c_str(), pattern.c_str(), m_keyPos, begin, end))
            continue;
        const double key = begin && end > begin ? std::strtod(std::string(begin, end).c_str(), nullptr) : 1.0;
        byKey[key] = name;
    }
    for (const auto& entry : byKey)
        files.push_back((m_directory / entry.second).string());
    return files;
}
