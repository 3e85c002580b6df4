// JPEG 2000 code streams of DICOM files, decoded from memory with OpenJPEG into a
// DICOMReader::Description: 8-bit or 16-bit samples, components interleaved per pixel. 12-bit
// samples are scaled to 8 bits (4095 becomes 255); signed samples are shifted so that the
// smallest becomes 0 unless the caller shifts them itself. The library's messages are logged:
// information at level 0 ("[INFO] ..."), warnings and errors with the source location.
//
// Failures throw std::logic_error with the library's message or one of ours. The library's
// messages are recorded by its callbacks and the exception is thrown only after the library
// call has returned, so no exception passes through OpenJPEG's C frames. Calls on different
// threads share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/voxels/dicomreader.h"

typedef struct opj_image opj_image_t;

// The stream's view of the caller's buffer, which must outlive the decoding.
struct J2KMemorySource
{
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* current = nullptr;
};

// What a caller expects of a code stream, checked after its header is read and before it is
// decoded; and how it is decoded.
struct J2KOptions
{
    // false leaves signed samples as two's-complement values (isSigned set).
    bool shiftSigned = true;
    // An image whose decoded samples would take more bytes is refused.
    uint64_t maxBytes = UINT64_MAX;
    // The image's width, height and component count must be these (0: any).
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    // A warning of the library that tells of damaged data (a stream cut short or inconsistent
    // with itself) fails the decoding; other warnings are only logged.
    bool warningsFail = false;
    // OpenJPEG's own worker threads for one image (1: none).
    int threads = 1;
    // The sign the file gives its samples (its Pixel Representation), when it gives one. Where
    // the code stream's own sign disagrees, the file's holds: each sample's bits are read with
    // it (a 13-bit 8191 read as signed is -1), and the description's signFromFile is set.
    std::optional<bool> fileSigned;
};

// Decodes a raw code stream (starting with its FF 4F marker; bytes after the stream's end are
// ignored). Throws "input data is null" for a null buffer.
DICOMReader::Description DecodeJ2K(const uint8_t* data, size_t size);
// The same with the caller's expectations and settings.
DICOMReader::Description DecodeJ2K(const uint8_t* data, size_t size, const J2KOptions& options);
// The same; shiftSigned false leaves signed samples as two's-complement values (isSigned set),
// and an image whose decoded samples would take more than maxBytes is refused before it is
// decoded.
DICOMReader::Description DecodeJ2K(const uint8_t* data, size_t size, bool shiftSigned, uint64_t maxBytes);
// The conversion of a decoded image; a null image or one without components gives a
// description without pixels. fileSigned: as in J2KOptions.
DICOMReader::Description ConvertJ2KImage(const opj_image_t* image, bool shiftSigned = true,
                                         std::optional<bool> fileSigned = std::nullopt);
