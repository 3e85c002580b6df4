// DICOM files and series.
//
// DICOMFileInfo is the header summary of one DICOM file: geometry, pixel format, rescale and
// window values, a few descriptive strings, the instance number and where the pixel data lie.
// DICOMReader::GetDICOMFileInfo fills it with a small element walker of its own (the DICOM
// toolkit is not used for parsing). The walker reads the file meta group, follows the data set
// in the byte order and VR encoding of the transfer syntax up to the Pixel Data element
// (7FE0,0010), skipping sequences, and locates the first byte of the pixel data:
//
//   bytes 0..127   preamble (absent in old files, which then start with a group-0008 element)
//   bytes 128..131 "DICM"
//   group 0002     explicit VR little endian, led by (0002,0000) UL group length; (0002,0010)
//                  names the transfer syntax of the rest of the file
//   data set       elements (group, element, [VR,] length, value) until (7FE0,0010)
//   (7FE0,0010)    uncompressed: the frames' samples, rows packed, frames one after another;
//                  compressed: items (FFFE,E000) - a basic offset table, then the fragments
//                  of the code streams - closed by (FFFE,E0DD)
//
// Every length is checked against the bytes left in the file before it is used, and every byte
// count built from header values is an overflow-checked product; a file that ends early, whose
// lengths point past its end or whose geometry does not fit (Rows and Columns are 16-bit) is
// refused.
//
// Pixel Spacing (0028,0030) holds the distance between rows (the y spacing) first, then the
// distance between columns (x).
//
// DICOMReader is the IReader over a DICOM series: single-frame files that together form a
// volume, one multi-frame file, or several multi-frame files whose frames follow one another.
// OpenFiles parses every header, orders the files and decodes the first plane to learn the
// pixel format. Every ReadBlock delivers one whole plane: uncompressed pixel data are read
// directly, JPEG 2000 code streams are decoded by OpenJPEG (j2khelper) and the other JPEG
// syntaxes by DCMTK, in memory, one frame at a time. Planes may be read from several threads at
// once (each decodes its own); a caller reading planes one after another gets the next planes
// decoded ahead on the task manager's workers. The reader may be read from any thread once
// OpenFiles has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"

class DICOMFileInfo
{
public:
    // Everything zero or empty; m_hasImageIndex false.
    DICOMFileInfo();
    // The defaults of a file about to be parsed: scale 1, one sample per pixel, one frame,
    // aspect (1, 1, 1), the path as m_strFileName.
    explicit DICOMFileInfo(const std::string& path);

    uint64_t GetOffsetToData() const { return m_iOffsetToData; }
    uint64_t GetDataSize() const { return m_iDataSize; }
    // Stores the offset and recomputes m_iDataSize from the geometry.
    void SetOffsetToData(uint64_t offset);
    // The uncompressed pixel data of all frames: out is resized to m_iDataSize bytes.
    bool GetData(std::vector<uint8_t>& out) const;
    // size bytes at file position m_iOffsetToData + offset into out, which must hold at least
    // size bytes. False when the file cannot be opened or holds fewer bytes there.
    bool GetData(std::vector<uint8_t>& out, uint64_t size, uint64_t offset) const;
    // Everything from m_iOffsetToData to the end of the file (the first code stream and what
    // follows it).
    bool GetJ2kData(std::vector<uint8_t>& out) const;

    // Bytes of the uncompressed pixel data of all frames, by the geometry fields; 0 when the
    // product does not fit in 64 bits.
    uint64_t ComputeDataSize() const;
    // Bytes of one uncompressed frame (Columns x Rows x Samples x Bits Allocated / 8); 0 when it
    // does not fit in 64 bits.
    uint64_t ComputeFrameSize() const;
    // Where the bytes of one fragment of encapsulated pixel data lie in the file.
    struct Fragment
    {
        uint64_t offset = 0;
        uint32_t length = 0;
    };
    // Compressed files: the fragments of every frame, in frame order. A single frame takes every
    // fragment; otherwise one fragment per frame when their counts agree, else the basic offset
    // table, else every fragment that begins a code stream (FF D8, or FF 4F for JPEG 2000)
    // begins a frame. False, with the reason, when the items are damaged or do not make Number
    // of Frames frames.
    bool GetEncapsulatedFrames(std::vector<std::vector<Fragment>>& frames, std::string& reason) const;
    // The bytes of the fragments, joined; false with the reason when they cannot be read.
    bool ReadFragments(const std::vector<Fragment>& fragments, std::vector<uint8_t>& out, std::string& reason) const;

    bool m_bSigned = false;        // Pixel Representation (0028,0103) is 1
    float m_fBias = 0;             // Rescale Intercept (0028,1052)
    float m_fScale = 0;            // Rescale Slope (0028,1053)
    float m_fWindowWidth = 0;      // minus Window Width (0028,1051)
    float m_fWindowCenter = 0;     // Window Center (0028,1050)
    float m_fSliceLocation = 0;    // minus Slice Location (0020,1041)
    int32_t m_iComponentCount = 0; // Samples per Pixel (0028,0002)
    int32_t m_iSeries = 0;         // Series Number (0020,0011)
    glm::vec3 m_fvPatientPosition = glm::vec3(0); // Image Position (Patient) (0020,0032)
    glm::ivec3 m_ivSize = glm::ivec3(0);          // Columns, Rows, Number of Frames
    glm::vec3 m_fvfAspect = glm::vec3(0);         // Pixel Spacing x, y; Slice Thickness
    int32_t m_iAllocated = 0;      // Bits Allocated (0028,0100)
    int32_t m_iStored = 0;         // Bits Stored (0028,0101)
    int32_t m_iPlanarConfig = 0;   // Planar Configuration (0028,0006)
    bool m_bIsBigEndian = false;   // explicit VR big endian data set
    bool m_bIsJPEGEncoded = false; // one of the compressed transfer syntaxes
    bool m_isJ2K = false;          // JPEG 2000
    std::string m_strAcquDate;     // Acquisition Date (0008,0022), as stored
    std::string m_strAcquTime;     // Acquisition Time (0008,0032), as stored
    std::string m_strModality;     // Modality (0008,0060), as stored
    std::string m_strDesc;         // Study Description (0008,1030), as stored
    std::string m_strFileName;     // the parsed file
    int32_t m_iImageIndex = 0;     // Instance Number (0020,0013)
    bool m_hasImageIndex = false;  // an Instance Number was read
    // From the start of the file to the pixel data (for compressed files: to the first marker
    // of the first code stream).
    uint64_t m_iOffsetToData = 0;
    // Bytes of the uncompressed pixel data of all frames.
    uint64_t m_iDataSize = 0;
    // The Transfer Syntax UID without its padding; empty for files without a meta group.
    std::string m_strTransferSyntax;
    // Compressed files: the file position of the first item of the encapsulated pixel data
    // (the basic offset table); 0 otherwise.
    uint64_t m_iOffsetToItems = 0;
    // Photometric Interpretation (0028,0004) without its padding.
    std::string m_strPhotometric;
    // Whether a Series Number (m_iSeries) was read.
    bool m_hasSeries = false;
    // Series Instance UID (0020,000E) without its padding.
    std::string m_strSeriesUID;
    // Whether a Pixel Representation (m_bSigned) was read.
    bool m_hasPixelRepresentation = false;
};

class DICOMReader : public IReader
{
public:
    // One decoded plane.
    struct Description
    {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channels = ProjectIO::Channels(0);
        int32_t width = 0;
        int32_t height = 0;
        int32_t frames = 0;
        int32_t bits = 0;
        int16_t samples = 0;
        // Rows of width x samples x bits / 8 bytes, samples interleaved, no padding; empty
        // when the plane could not be decoded.
        std::vector<uint8_t> pixels;
        // The samples are two's-complement values still to be shifted by the series offset.
        bool isSigned = false;
        // 12-bit samples in 16-bit words, still to be narrowed to 8 bits.
        bool narrow12 = false;
        // 12-bit samples were narrowed to 8 bits.
        bool narrowed12 = false;
        // JPEG 2000: the code stream's sign of the samples disagreed with the file's Pixel
        // Representation, which was taken.
        bool signFromFile = false;
    };

    DICOMReader();
    DICOMReader(const DICOMReader&) = delete;
    DICOMReader& operator=(const DICOMReader&) = delete;
    ~DICOMReader() override;

    // Parses the header of one file into info; true when it parsed and has Columns, Rows and
    // frames. The reader's pixel spacing and slice thickness take the file's values. Nothing is
    // logged.
    bool GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info);
    // The same, with the reason for a refusal in *reason (when given); the reader is not
    // touched.
    static bool ParseFile(const std::string& path, DICOMFileInfo& info, std::string* reason = nullptr);
    // A transfer syntax UID with its standard name, for messages: "RLE Lossless
    // (1.2.840.10008.1.2.5)"; an unknown UID is named as such.
    static std::string DescribeTransferSyntax(const std::string& uid);

    // Whether two files belong to one series: by their Series Numbers when both have one, else
    // by their Series Instance UIDs (which every DICOM file carries); files with neither are
    // taken as one series.
    static bool SameSeries(const DICOMFileInfo& a, const DICOMFileInfo& b);
    // The series of a file as messages name it: "series 4", or "series 1.2.3" (its Series
    // Instance UID) for a file without a Series Number.
    static std::string DescribeSeries(const DICOMFileInfo& info, const DICOMFileInfo& other);

    // The order of the files of a series, as indices into infos: by Instance Number when
    // every file has one (of files with the same number only the later one stays, and the
    // others are listed in *dropped); otherwise by Image Position along the axis on which the
    // positions spread most, then by Slice Location, then in the given order.
    static std::vector<size_t> OrderFiles(const std::vector<DICOMFileInfo>& infos,
                                          std::vector<size_t>* dropped = nullptr);

    // Opens a series (see the class comment in the .cpp for the order of planes). Files that do
    // not parse are left out with a log line; a series with a syntax that cannot be decoded, or
    // whose first plane does not decode, is refused with a log line. False when nothing is
    // open; the reader then has size (0, 0, 0) and GetOpenError says why.
    bool OpenFiles(const std::vector<std::string>& paths);
    // Why the last OpenFiles opened nothing; empty after a successful one.
    const std::string& GetOpenError() const { return m_openError; }

    using IReader::ReadBlock;
    // One whole plane (offset (0, 0, z), size (width, height, 1)); other requests, and planes
    // that cannot be decoded, are reported and give an empty raster. The frame is not used.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override { return 1; }
    // (pixel spacing x, pixel spacing y, |slice distance|), or the slice thickness as z when
    // the slice distance is 0. A size that is not a positive finite number is 1 (OpenFiles warns
    // of it).
    glm::vec3 GetVoxelDimensions() override;
    using IReader::GetVoxelDimensions;
    // DICOM sizes are millimetres.
    std::string GetVoxelUnit() const override { return "mm"; }
    // Which of the voxel sizes the files give: x and y by a usable Pixel Spacing, z by a usable
    // slice distance or Slice Thickness. A size they do not give is 1 (assumed).
    glm::bvec3 GetGivenVoxelSizes();
    // Whether the series' samples were shifted (signed samples, by the series offset) or
    // narrowed (12-bit samples to 8 bits), with the offset and window; empty when neither.
    std::string GetValueMapping() const override { return m_valueMapping; }
    ProjectIO::DataType GetDataType() const override { return m_description.dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_description.channels; }
    bool HasSupportOfArbitraryReads() const override { return false; }

    // The value added to every signed sample of the series (the negated series minimum, or 0).
    int32_t GetSeriesOffset() const { return m_seriesOffset; }
    const std::vector<std::string>& GetFiles() const { return m_files; }

    // Makes DCMTK's decoders of the JPEG baseline, extended, spectral selection, progressive
    // and lossless syntaxes available to every reader of the process; CleanupDecoderCodecs
    // removes them (it waits for decodings under way). Both may be called more than once. A
    // reader that meets a JPEG frame while they are not registered registers them itself.
    static void RegisterDecoderCodecs();
    static void CleanupDecoderCodecs();

private:
    struct Series; // the open series, shared with the planes decoded ahead (dicomreader.cpp)

    // The walker with the spacing and thickness it read (when it read them).
    static bool ParseHeader(const std::string& path, DICOMFileInfo& info, std::string* reason, bool* hasSpacing,
                            glm::vec2* spacing, bool* hasThickness, float* thickness);
    // Decodes one frame of a parsed file (fragments: the frame's code stream for compressed
    // files): samples in little-endian order, signed samples not yet shifted, 12-bit samples
    // not yet narrowed. threads: OpenJPEG threads for a JPEG 2000 frame. False (with the
    // reason) when it cannot.
    static bool ReadDICOM(const DICOMFileInfo& info, const std::vector<DICOMFileInfo::Fragment>* fragments, int frame,
                          int threads, Description& out, std::string& reason);
    // Applies the series offset to signed samples and narrows 12-bit samples to 8 bits.
    static void Finish(Description& d, int32_t seriesOffset);
    Raster ReadImagePlane(int plane);
    static void Read(Raster& raster, const Description& d);
    void Cleanup();
    // The voxel size; with warn, each size that is not a positive finite number is reported.
    // given: which sizes the files give.
    glm::vec3 VoxelSize(bool warn, glm::bvec3* given = nullptr);

    Description m_description; // the first plane's format; its pixels are released
    int32_t m_seriesOffset = 0;
    float m_pixelSpacingX = 1;
    float m_pixelSpacingY = 1;
    float m_sliceThickness = 1;
    // Whether a parsed file gave the pixel spacing, the slice thickness.
    bool m_spacingRead = false;
    bool m_thicknessRead = false;
    float m_sliceDistance = 0;
    std::vector<std::string> m_files;
    std::string m_valueMapping;
    std::string m_openError;
    std::shared_ptr<Series> m_series;
};
