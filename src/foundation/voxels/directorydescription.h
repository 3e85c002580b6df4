// DirectoryDescription: the data set that one picked image file (the reference file) belongs
// to. It finds the kind of file, its folder and the other files of its series, writes the
// file-name template in which the numbered parts that change from file to file are keys
// ("img_t01_z<0>"), and lists the series' files in the order of a chosen key. DICOM files are
// grouped by their Series Number instead (template "<0>"); container formats that hold a whole
// volume in one file are described as that file alone.
//
// A key is a maximal run of decimal digits in the reference file's name (without extension)
// whose value is not the same in all files of the series; keys are numbered from 0 in name
// order and written "<" + ('0' + number) + ">".
//
// One object is used from one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class DirectoryDescription
{
public:
    enum FileType : int32_t
    {
        Invalid = 0,
        Imaris = 1,
        DICOM = 2,
        TIFF = 3,
        PNG = 4,
        JPEG = 5,
        BMP = 6,
        VSI = 7,
        OIR = 8,
        ND2 = 9,
        CZI = 10,
        LIF = 11,
        Null = 12,
    };

    DirectoryDescription() = default;

    // Describes the data set of the file. A missing file, a DICOM file whose header does not
    // parse and an ND2 file that cannot be opened give the type Invalid; fields an early stop
    // does not reach keep their previous values. The key position is kept.
    void InspectByReferenceFile(std::string path);

    FileType GetFileType() const { return m_fileType; }
    std::string GetTemplateString() const { return m_templateString; }
    int GetKeyPosCount() const { return m_keyPosCount; }
    // Takes pos when 0 <= pos < GetKeyPosCount(); other values are ignored.
    void SetKeyPos(int pos);
    int GetKeyPos() const { return m_keyPos; }
    // The files to open: empty for Invalid; the reference name without folder and extension
    // for types opened through the reference path (Imaris, VSI, OIR, ND2, CZI, LIF); the
    // series in order for DICOM; otherwise one file per value of the chosen key, by ascending
    // value (a later file with the same value replaces an earlier one). Paths are folder + name.
    std::vector<std::string> GetFileList() const;
    // The reference file's name with its extension.
    std::string GetOnlyReferenceFile() const;

private:
    std::filesystem::path m_referenceFile;
    FileType m_fileType = Null;
    std::vector<std::string> m_folderFiles;
    std::filesystem::path m_directory;
    std::string m_extension;
    std::string m_templateString;
    std::string m_wildcardStem;
    std::vector<int32_t> m_varyingRuns;
    int32_t m_keyPosCount = 0;
    int32_t m_keyPos = 0;
};
