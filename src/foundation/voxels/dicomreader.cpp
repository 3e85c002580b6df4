// The DICOM series reader.
//
// Planes: the files are ordered (DICOMReader::OrderFiles) and every frame of every file is one
// plane, file after file, so a series of single-frame files has one plane per file and one
// multi-frame file one plane per frame.
//
// Samples: big-endian words are swapped; three-sample planes stored plane by plane (Planar
// Configuration 1) are interleaved; signed samples are shifted by one offset for the whole
// series, the negated smallest value of all its planes (when negative), so that the smallest
// becomes 0 and planes stay comparable; 12-bit samples (Bits Stored 12 in 16-bit words) are
// then narrowed to 8 bits (w x 0.062271, 4095 becomes 254). JPEG 2000 planes come from the
// decoder already narrowed (4095 becomes 255) and are shifted by the series offset likewise.
#include "foundation/voxels/dicomreader.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include <sys/stat.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include "foundation/voxels/j2khelper/j2khelper.h"
#include "foundation/voxels/planeseries.h"
#include "logging.h"
#include "sbframework/sbassert.h"

namespace
{
constexpr const char* kSource = "foundation/voxels/dicomreader";
// A compressed plane may decode to at most this many bytes: bounds what a small damaged or
// hostile file can make the decoders allocate.
constexpr uint64_t kMaxPlaneBytes = uint64_t(1) << 31;

std::mutex g_codecMutex;
std::atomic<bool> g_codecsRegistered{false};

bool IsJPEGLS(const std::string& syntax)
{
    return syntax == "1.2.840.10008.1.2.4.80" || syntax == "1.2.840.10008.1.2.4.81";
}

float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// The plane bytes of a file's geometry; 0 when it overflows.
uint64_t PlaneBytes(const DICOMFileInfo& info)
{
    const uint64_t bytes = uint64_t(info.m_ivSize.x) * uint64_t(info.m_ivSize.y) *
                           uint64_t(std::max(info.m_iComponentCount, 1)) * uint64_t(info.m_iAllocated / 8);
    return bytes;
}

// Whether the pixel format of a file is one the reader decodes; the reason when not.
bool UsableFormat(const DICOMFileInfo& info, std::string& reason)
{
    if (info.m_iAllocated != 8 && info.m_iAllocated != 16)
    {
        reason = "samples of " + std::to_string(info.m_iAllocated) + " allocated bits are not supported";
        return false;
    }
    if (info.m_iComponentCount != 1 && info.m_iComponentCount != 3)
    {
        reason = std::to_string(info.m_iComponentCount) + " samples per pixel are not supported";
        return false;
    }
    return true;
}

// DCMTK's own messages (its default prints warnings and errors on the standard error stream)
// go to the log at their level.
class DCMTKLogAppender : public dcmtk::log4cplus::Appender
{
public:
    ~DCMTKLogAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        const dcmtk::log4cplus::LogLevel level = event.getLogLevel();
        const int printLevel = level >= dcmtk::log4cplus::ERROR_LOG_LEVEL  ? PRINT_ERROR
                               : level >= dcmtk::log4cplus::WARN_LOG_LEVEL ? PRINT_WARNING
                                                                           : PRINT_INFO;
        Print(printLevel, "DCMTK: %s", event.getMessage().c_str());
    }
};

void RouteDCMTKMessages()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
                       root.removeAllAppenders();
                       root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new DCMTKLogAppender));
                   });
}

// DCMTK decodes the whole file in memory; the bytes of one frame are kept and the file's pixel
// format fields are taken from the decoded data set.
bool DecodeWithDCMTK(DICOMFileInfo& info, int frame, std::vector<uint8_t>& data, std::string& reason)
{
    if (!g_codecsRegistered.load())
    {
        reason = "the JPEG decoders are not registered";
        return false;
    }
    RouteDCMTKMessages();
    DcmFileFormat file;
    OFCondition status =
        file.loadFile(info.m_strFileName.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    if (status.bad())
    {
        reason = std::string("DCMTK cannot load the file: ") + status.text();
        return false;
    }
    DcmDataset* dataset = file.getDataset();
    status = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (status.bad() || !dataset->canWriteXfer(EXS_LittleEndianExplicit, EXS_Unknown))
    {
        reason = std::string("DCMTK cannot decode the transfer syntax ") + info.m_strTransferSyntax + ": " +
                 status.text();
        return false;
    }
    Uint16 samples = 1, planar = 0, allocated = 0, stored = 0, representation = 0, rows = 0, columns = 0;
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset->findAndGetUint16(DCM_PlanarConfiguration, planar);
    dataset->findAndGetUint16(DCM_BitsAllocated, allocated);
    dataset->findAndGetUint16(DCM_BitsStored, stored);
    dataset->findAndGetUint16(DCM_PixelRepresentation, representation);
    dataset->findAndGetUint16(DCM_Rows, rows);
    dataset->findAndGetUint16(DCM_Columns, columns);
    info.m_iComponentCount = samples;
    info.m_iPlanarConfig = planar;
    info.m_iAllocated = allocated;
    info.m_iStored = stored;
    info.m_bSigned = representation == 1;
    info.m_bIsBigEndian = false;
    if (rows != info.m_ivSize.y || columns != info.m_ivSize.x)
    {
        reason = "the decoded image is " + std::to_string(columns) + " x " + std::to_string(rows) +
                 ", the header says " + std::to_string(info.m_ivSize.x) + " x " + std::to_string(info.m_ivSize.y);
        return false;
    }
    if (!UsableFormat(info, reason))
        return false;
    DcmElement* element = nullptr;
    Uint8* bytes = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || !element ||
        element->getUint8Array(bytes).bad() || !bytes)
    {
        reason = "DCMTK gives no decoded pixel data";
        return false;
    }
    const uint64_t planeBytes = PlaneBytes(info);
    const uint64_t length = element->getLength();
    if (planeBytes == 0 || length / planeBytes <= uint64_t(frame))
    {
        reason = "the decoded pixel data hold " + std::to_string(length) + " bytes, fewer than frame " +
                 std::to_string(frame) + " needs";
        return false;
    }
    data.assign(bytes + size_t(planeBytes) * size_t(frame), bytes + size_t(planeBytes) * size_t(frame + 1));
    return true;
}

template <typename T> void Interleave3(std::vector<uint8_t>& data, size_t pixels)
{
    std::vector<uint8_t> out(data.size());
    const T* in = reinterpret_cast<const T*>(data.data());
    T* o = reinterpret_cast<T*>(out.data());
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3; ++c)
            o[i * 3 + c] = in[c * pixels + i];
    data.swap(out);
}

// The smallest sample of a signed plane, or 0 when none is negative.
int32_t SignedMinimum(const DICOMReader::Description& d)
{
    int32_t minimum = 0;
    if (d.bits == 16)
    {
        const size_t n = d.pixels.size() / 2;
        const int16_t* v = reinterpret_cast<const int16_t*>(d.pixels.data());
        for (size_t i = 0; i < n; ++i)
            minimum = std::min<int32_t>(minimum, v[i]);
    }
    else
        for (uint8_t b : d.pixels)
            minimum = std::min<int32_t>(minimum, int8_t(b));
    return minimum;
}
} // namespace

DICOMReader::DICOMReader() = default;

DICOMReader::~DICOMReader()
{
    Cleanup();
}

void DICOMReader::Cleanup()
{
    m_description.pixels = std::vector<uint8_t>();
}

void DICOMReader::RegisterDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (g_codecsRegistered.load())
        return;
    DJDecoderRegistration::registerCodecs();
    g_codecsRegistered = true;
}

void DICOMReader::CleanupDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (!g_codecsRegistered.load())
        return;
    DJDecoderRegistration::cleanup();
    g_codecsRegistered = false;
}

std::vector<size_t> DICOMReader::OrderFiles(const std::vector<DICOMFileInfo>& infos, std::vector<size_t>* dropped)
{
    std::vector<size_t> order;
    if (dropped)
        dropped->clear();
    const bool indexed = !infos.empty() && std::all_of(infos.begin(), infos.end(),
                                                       [](const DICOMFileInfo& i) { return i.m_hasImageIndex; });
    if (indexed)
    {
        std::map<int32_t, size_t> byIndex;
        for (size_t i = 0; i < infos.size(); ++i)
        {
            auto [it, inserted] = byIndex.emplace(infos[i].m_iImageIndex, i);
            if (!inserted)
            {
                if (dropped)
                    dropped->push_back(it->second);
                it->second = i;
            }
        }
        for (const auto& entry : byIndex)
            order.push_back(entry.second);
        return order;
    }
    // No instance numbers: along the axis on which the image positions spread most.
    glm::vec3 low(std::numeric_limits<float>::max()), high(std::numeric_limits<float>::lowest());
    for (const DICOMFileInfo& info : infos)
        for (int a = 0; a < 3; ++a)
        {
            low[a] = std::min(low[a], Finite(info.m_fvPatientPosition[a]));
            high[a] = std::max(high[a], Finite(info.m_fvPatientPosition[a]));
        }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis])
            axis = a;
    order.resize(infos.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const float pa = Finite(infos[a].m_fvPatientPosition[axis]), pb = Finite(infos[b].m_fvPatientPosition[axis]);
        if (pa != pb)
            return pa < pb;
        // The stored location is the negated value in the file.
        return -Finite(infos[a].m_fSliceLocation) < -Finite(infos[b].m_fSliceLocation);
    });
    return order;
}

bool DICOMReader::OpenFiles(const std::vector<std::string>& paths)
{
    m_files.clear();
    m_planes.clear();
    m_description = Description();
    m_seriesOffset = 0;
    m_sliceDistance = 0;

    std::vector<DICOMFileInfo> infos;
    for (const std::string& path : paths)
    {
        DICOMFileInfo info(path);
        std::string reason;
        bool hasSpacing = false, hasThickness = false;
        glm::vec2 spacing;
        float thickness = 1;
        if (!ParseHeader(path, info, &reason, &hasSpacing, &spacing, &hasThickness, &thickness))
        {
            Print(PRINT_WARNING, "Skipping DICOM file %s: %s", path.c_str(), reason.c_str());
            continue;
        }
        if (hasSpacing)
        {
            m_pixelSpacingX = spacing.x;
            m_pixelSpacingY = spacing.y;
        }
        if (hasThickness)
            m_sliceThickness = thickness;
        if (IsJPEGLS(info.m_strTransferSyntax))
        {
            Print(PRINT_ERROR,
                  "Cannot open the DICOM series: %s is compressed with JPEG-LS (transfer syntax %s), which this "
                  "reader cannot decode",
                  path.c_str(), info.m_strTransferSyntax.c_str());
            return false;
        }
        if (!info.m_isJ2K && !UsableFormat(info, reason))
        {
            Print(PRINT_ERROR, "Cannot open the DICOM series: %s: %s", path.c_str(), reason.c_str());
            return false;
        }
        // Every frame needs at least an item header of 8 bytes or its uncompressed samples.
        struct stat status;
        const uint64_t fileBytes = stat(path.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
        const uint64_t frameBytes = info.m_bIsJPEGEncoded ? 8 : std::max<uint64_t>(PlaneBytes(info), 1);
        if (uint64_t(info.m_ivSize.z) > fileBytes / frameBytes)
        {
            Print(PRINT_WARNING, "Skipping DICOM file %s: its %d frames do not fit in its %" PRIu64 " bytes",
                  path.c_str(), info.m_ivSize.z, fileBytes);
            continue;
        }
        infos.push_back(std::move(info));
    }
    if (infos.empty())
    {
        Print(PRINT_ERROR, "No readable DICOM file among the %zu given", paths.size());
        return false;
    }

    std::vector<size_t> dropped;
    const std::vector<size_t> order = OrderFiles(infos, &dropped);
    for (size_t d : dropped)
        Print(PRINT_WARNING, "DICOM file %s has the same instance number (%d) as a later file and is left out",
              infos[d].m_strFileName.c_str(), infos[d].m_iImageIndex);
    if (!infos[order[0]].m_hasImageIndex && infos.size() > 1)
        Print(PRINT_INFO, "The DICOM series has no instance numbers; its %zu files are ordered by image position",
              order.size());
    uint64_t planes = 0;
    for (size_t i : order)
        planes += uint64_t(infos[i].m_ivSize.z);
    if (planes > uint64_t(INT_MAX))
    {
        Print(PRINT_ERROR, "The DICOM series has %" PRIu64 " planes, more than a volume can hold", planes);
        return false;
    }
    std::vector<std::string> files;
    std::vector<PlaneSource> sources;
    for (size_t i : order)
    {
        for (int32_t frame = 0; frame < infos[i].m_ivSize.z; ++frame)
            sources.push_back(PlaneSource{uint32_t(files.size()), uint32_t(frame)});
        files.push_back(infos[i].m_strFileName);
    }
    if (order.size() >= 2)
        m_sliceDistance = infos[order[1]].m_fSliceLocation - infos[order[0]].m_fSliceLocation;

    Description first;
    std::string reason;
    if (!ReadDICOM(files[0], 0, first, reason))
    {
        Print(PRINT_ERROR, "Cannot open the DICOM series: the first plane (%s) does not decode: %s", files[0].c_str(),
              reason.c_str());
        return false;
    }
    if (first.isSigned)
    {
        // One offset for the whole series: the smallest sample of all its planes.
        int32_t minimum = SignedMinimum(first);
        for (size_t p = 1; p < sources.size(); ++p)
        {
            Description plane;
            if (ReadDICOM(files[sources[p].file], int(sources[p].frame), plane, reason) && plane.isSigned)
                minimum = std::min(minimum, SignedMinimum(plane));
        }
        m_seriesOffset = -minimum;
    }
    m_files = std::move(files);
    m_planes = std::move(sources);
    Finish(first);
    m_description = std::move(first);
    Cleanup();
    return true;
}

bool DICOMReader::ReadDICOM(const std::string& path, int frame, Description& out, std::string& reason)
{
    out = Description();
    DICOMFileInfo info(path);
    if (!ParseFile(path, info, &reason))
        return false;
    if (frame < 0 || frame >= info.m_ivSize.z)
    {
        reason = "the file has " + std::to_string(info.m_ivSize.z) + " frames; frame " + std::to_string(frame) +
                 " was asked for";
        return false;
    }
    if (info.m_isJ2K)
    {
        std::vector<uint8_t> stream;
        if (!info.GetEncapsulatedFrame(frame, stream, reason))
            return false;
        try
        {
            out = DecodeJ2K(stream.data(), stream.size(), false, kMaxPlaneBytes);
        }
        catch (const std::exception& e)
        {
            out = Description();
            reason = std::string("JPEG 2000 decoding failed: ") + e.what();
            return false;
        }
        if (out.width != info.m_ivSize.x || out.height != info.m_ivSize.y)
        {
            reason = "the code stream holds a " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                     " image; the header says " + std::to_string(info.m_ivSize.x) + " x " +
                     std::to_string(info.m_ivSize.y);
            out = Description();
            return false;
        }
        out.frames = info.m_ivSize.z;
        return true;
    }

    std::vector<uint8_t> data;
    if (info.m_bIsJPEGEncoded)
    {
        if (PlaneBytes(info) > kMaxPlaneBytes)
        {
            reason = "a plane of " + std::to_string(PlaneBytes(info)) + " bytes is larger than allowed";
            return false;
        }
        if (!DecodeWithDCMTK(info, frame, data, reason))
            return false;
    }
    else
    {
        if (!UsableFormat(info, reason))
            return false;
        const uint64_t planeBytes = PlaneBytes(info);
        data.resize(size_t(planeBytes));
        if (!info.GetData(data, planeBytes, planeBytes * uint64_t(frame)))
        {
            reason = "the file ends before the pixel data of frame " + std::to_string(frame);
            return false;
        }
    }

    const bool sixteen = info.m_iAllocated == 16;
    if (info.m_bIsBigEndian && sixteen)
    {
        uint16_t* words = reinterpret_cast<uint16_t*>(data.data());
        for (size_t i = 0; i < data.size() / 2; ++i)
            words[i] = uint16_t((words[i] >> 8) | (words[i] << 8));
    }
    const size_t pixels = size_t(info.m_ivSize.x) * size_t(info.m_ivSize.y);
    if (info.m_iComponentCount == 3 && info.m_iPlanarConfig == 1)
    {
        if (sixteen)
            Interleave3<uint16_t>(data, pixels);
        else
            Interleave3<uint8_t>(data, pixels);
    }
    out.width = info.m_ivSize.x;
    out.height = info.m_ivSize.y;
    out.frames = info.m_ivSize.z;
    out.samples = int16_t(info.m_iComponentCount);
    out.channels = ProjectIO::Channels(info.m_iComponentCount);
    out.dataType = sixteen ? ProjectIO::UINT16 : ProjectIO::UINT8;
    out.bits = sixteen ? 16 : 8;
    out.isSigned = info.m_bSigned;
    out.narrow12 = sixteen && info.m_iStored == 12;
    out.pixels = std::move(data);
    return true;
}

void DICOMReader::Finish(Description& d) const
{
    if (d.isSigned)
    {
        if (d.bits == 16)
        {
            uint16_t* words = reinterpret_cast<uint16_t*>(d.pixels.data());
            for (size_t i = 0; i < d.pixels.size() / 2; ++i)
                words[i] = uint16_t(std::clamp<int32_t>(int32_t(int16_t(words[i])) + m_seriesOffset, 0, 0xFFFF));
        }
        else
            for (uint8_t& b : d.pixels)
                b = uint8_t(std::clamp<int32_t>(int32_t(int8_t(b)) + m_seriesOffset, 0, 0xFF));
        d.isSigned = false;
    }
    if (d.narrow12)
    {
        const size_t n = d.pixels.size() / 2;
        const uint16_t* words = reinterpret_cast<const uint16_t*>(d.pixels.data());
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = uint8_t(std::min(int(words[i] * 0.062271), 255));
        d.pixels.swap(bytes);
        d.dataType = ProjectIO::UINT8;
        d.bits = 8;
        d.narrow12 = false;
    }
}

glm::ivec3 DICOMReader::GetSize() const
{
    return glm::ivec3(m_description.width, m_description.height, int(m_planes.size()));
}

glm::vec3 DICOMReader::GetVoxelDimensions()
{
    const float distance = std::fabs(m_sliceDistance);
    const bool usable = distance != 0.0f && std::isfinite(distance);
    return glm::vec3(m_pixelSpacingX, m_pixelSpacingY, usable ? distance : m_sliceThickness);
}

Raster DICOMReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int /*frame*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PlaneSeries::ReadBlock(kSource, "Reading arbitrary block from dicom not supported", offset, size,
                                  uint32_t(m_description.width), uint32_t(m_description.height),
                                  [this](int z) { return ReadImagePlane(z); });
}

Raster DICOMReader::ReadImagePlane(int plane)
{
    if (plane < 0 || size_t(plane) >= m_planes.size())
    {
        VXASSERT_AT(kSource, __LINE__, false, "Plane %d is outside the DICOM series of %zu planes", plane,
                    m_planes.size());
        return Raster();
    }
    const PlaneSource& source = m_planes[size_t(plane)];
    const std::string& path = m_files[source.file];
    Description d;
    std::string reason;
    if (!ReadDICOM(path, int(source.frame), d, reason))
    {
        VXASSERT_AT(kSource, __LINE__, false, "Cannot read plane %d of the DICOM series from %s: %s", plane,
                    path.c_str(), reason.c_str());
        return Raster();
    }
    Finish(d);
    const bool same = d.width == m_description.width && d.height == m_description.height &&
                      d.dataType == m_description.dataType && d.channels == m_description.channels;
    if (!same)
    {
        VXASSERT_AT(kSource, __LINE__, false,
                    "DICOM file %s holds a %d x %d plane of %d channel(s) and type %d; the series has %d x %d, %d "
                    "channel(s), type %d",
                    path.c_str(), d.width, d.height, int(d.channels), int(d.dataType), m_description.width,
                    m_description.height, int(m_description.channels), int(m_description.dataType));
        return Raster();
    }
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(m_description.dataType, m_description.channels),
        glm::ivec3(m_description.width, m_description.height, 1));
    if (!raster.Valid())
    {
        VXASSERT_AT(kSource, __LINE__, false, "Not enough memory for plane %d of the DICOM series", plane);
        return Raster();
    }
    Read(raster, d);
    return raster;
}

void DICOMReader::Read(Raster& raster, const Description& d)
{
    const size_t rowBytes = size_t(d.width) * Raster::GetBytesPerVoxel(raster.GetDataType());
    if (d.pixels.size() < rowBytes * size_t(d.height))
        return;
    for (int32_t y = 0; y < d.height; ++y)
        std::memcpy(raster.GetScanLinePtr(y, 0), d.pixels.data() + size_t(y) * rowBytes, rowBytes);
}
