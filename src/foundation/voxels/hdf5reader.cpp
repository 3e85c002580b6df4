#include "foundation/voxels/hdf5reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <glm/common.hpp>
#include <hdf5.h>
#include <zlib.h>

#include "foundation/voxels/decodelimits.h"
#include "foundation/voxels/hdf5library.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/tiffdescription.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "projectfileio/datatypes.h"
#include "sbframework/sbassert.h"

#define HDF5_ASSERT(condition, ...)                                                                          \
    VXASSERT_AT("foundation/voxels/hdf5reader", __LINE__, condition, __VA_ARGS__)

namespace
{
using SB::SaturatingProduct;

// Text attributes are read into buffers of this size at most.
constexpr size_t kMaxText = 1024;
constexpr int kMaxResolutionLevels = 8;
// The largest chunk the library is asked to decode (Imaris writes chunks of a few megabytes).
constexpr uint64_t kMaxChunkBytes = uint64_t(64) << 20;
// The HDF5 filter id of LZ4, which newer Imaris files use (through a filter plugin).
constexpr H5Z_filter_t kLZ4Filter = 32004;
// LZ4 turns one stored byte into at most 255.
constexpr uint64_t kLZ4Expansion = 255;

// The HDF5 library decodes a file's object headers without checking them against their own
// sizes: a damaged attribute message makes it read past its buffers (in H5Aexists_by_name), and
// no call that reads attributes avoids the decoding. A file's metadata are therefore read first
// in a child process, which the library may bring down without harm; only a file whose metadata
// the child read to the end is opened here. The library serves every thread under one lock of
// its own, which a fork must not copy held: the readers' calls into it share g_libraryGuard,
// which the fork takes alone.
std::shared_mutex g_libraryGuard;
// Set in the child that reads the metadata: its reader opens the file without a child of its
// own.
bool g_inMetadataChild = false;
// How long the child may take.
constexpr int kMetadataSeconds = 30;

std::shared_lock<std::shared_mutex> InLibrary()
{
    return g_inMetadataChild ? std::shared_lock<std::shared_mutex>() : std::shared_lock<std::shared_mutex>(g_libraryGuard);
}

// HDF5 reports failures on its own error stack; the reader reports them itself.
void SilenceErrors()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

class Handle
{
public:
    Handle(hid_t id, herr_t (*close)(hid_t)) : m_id(id), m_close(close) {}
    ~Handle()
    {
        if (m_id >= 0)
            m_close(m_id);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return m_id; }
    bool ok() const { return m_id >= 0; }

private:
    hid_t m_id;
    herr_t (*m_close)(hid_t);
};

// The most a filter of the chunk pipeline expands its input.
uint64_t FilterExpansion(H5Z_filter_t filter)
{
    switch (filter)
    {
    case H5Z_FILTER_SHUFFLE:
    case H5Z_FILTER_FLETCHER32:
        return 1;
    case H5Z_FILTER_DEFLATE:
        return DecodeLimits::kDeflate;
    case kLZ4Filter:
        return kLZ4Expansion;
    default:
        return DecodeLimits::kOther;
    }
}

// What CheckDataset found: the extent (rank at most 3) and the component type.
struct Shape
{
    int rank = 0;
    hsize_t dims[3] = {0, 0, 0};
    H5T_class_t typeClass = H5T_NO_CLASS;
    size_t typeSize = 0;
    hsize_t points = 0;
};

// Checks what the file says about a dataset against itself and against the file, before the
// library is asked for any of its data: a simple extent of at most three non-zero dimensions;
// numbers (integers or floats of at most 8 bytes) as components; data stored in this file
// (no external files, no virtual layout); compact and contiguous data of exactly extent times
// component bytes, inside the file; chunks of at most kMaxChunkBytes whose stored bytes can
// decode (through the dataset's filters) to the extent. False with the reason otherwise.
bool CheckDataset(hid_t dataset, uint64_t fileSize, Shape& shape, std::string& reason)
{
    Handle space(H5Dget_space(dataset), H5Sclose);
    Handle type(H5Dget_type(dataset), H5Tclose);
    Handle plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!space.ok() || !type.ok() || !plist.ok())
    {
        reason = "its description cannot be read";
        return false;
    }
    shape.rank = H5Sget_simple_extent_type(space.get()) == H5S_SIMPLE ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (shape.rank < 1 || shape.rank > 3 || H5Sget_simple_extent_dims(space.get(), shape.dims, nullptr) != shape.rank)
    {
        reason = "its extent is not one of one to three dimensions";
        return false;
    }
    shape.typeClass = H5Tget_class(type.get());
    shape.typeSize = H5Tget_size(type.get());
    if ((shape.typeClass != H5T_INTEGER && shape.typeClass != H5T_FLOAT) || shape.typeSize == 0 ||
        shape.typeSize > 8)
    {
        reason = "its components are not numbers";
        return false;
    }
    uint64_t points = 1;
    for (int i = 0; i < shape.rank; ++i)
    {
        if (shape.dims[i] == 0)
        {
            reason = "it is empty";
            return false;
        }
        points = SaturatingProduct(points, shape.dims[i]);
    }
    shape.points = points;
    const uint64_t bytes = SaturatingProduct(points, shape.typeSize);
    if (H5Pget_external_count(plist.get()) != 0)
    {
        reason = "its data lie in other files";
        return false;
    }
    const uint64_t storage = H5Dget_storage_size(dataset);
    const std::string sizes =
        std::to_string(storage) + " bytes stored for " + std::to_string(bytes) + " bytes of data in a file of " +
        std::to_string(fileSize) + " bytes";
    switch (H5Pget_layout(plist.get()))
    {
    case H5D_COMPACT:
        if (storage != bytes)
        {
            reason = "compact layout with " + sizes;
            return false;
        }
        return true;
    case H5D_CONTIGUOUS:
    {
        const haddr_t offset = H5Dget_offset(dataset);
        // Data never written read as the fill value: they must be small, as nothing bounds them.
        const bool unwritten = offset == HADDR_UNDEF && DecodeLimits::Fits(bytes, 0, 1);
        if (offset == HADDR_UNDEF && !unwritten)
        {
            reason = "contiguous layout never written, " + sizes;
            return false;
        }
        if (!unwritten && (storage != bytes || offset > fileSize || storage > fileSize - offset))
        {
            reason = "contiguous layout at offset " + std::to_string(offset) + " with " + sizes;
            return false;
        }
        return true;
    }
    case H5D_CHUNKED:
    {
        hsize_t chunk[H5S_MAX_RANK];
        uint64_t chunkBytes = shape.typeSize;
        if (H5Pget_chunk(plist.get(), H5S_MAX_RANK, chunk) != shape.rank)
        {
            reason = "its chunks have another rank than its extent";
            return false;
        }
        for (int i = 0; i < shape.rank; ++i)
            chunkBytes = SaturatingProduct(chunkBytes, chunk[i] ? chunk[i] : UINT64_MAX);
        uint64_t expansion = 1;
        const int filters = H5Pget_nfilters(plist.get());
        for (int f = 0; f < filters; ++f)
        {
            unsigned flags = 0, config = 0;
            size_t values = 0;
            expansion = SaturatingProduct(
                expansion, FilterExpansion(H5Pget_filter2(plist.get(), unsigned(f), &flags, &values, nullptr, 0,
                                                          nullptr, &config)));
        }
        if (filters < 0 || chunkBytes > kMaxChunkBytes || storage > fileSize ||
            !DecodeLimits::Fits(bytes, storage, expansion))
        {
            reason = "chunked layout with chunks of " + std::to_string(chunkBytes) + " bytes, " +
                     std::to_string(filters) + " filters and " + sizes;
            return false;
        }
        return true;
    }
    default:
        reason = "its layout is not one this reader reads";
        return false;
    }
}

// A chunked dataset whose filters this reader undoes itself (see ReadChunks): shuffles and at
// most one deflate, which is what Imaris files use.
struct ChunkPipeline
{
    bool decodable = false;
    hsize_t chunk[3] = {0, 0, 0};
    // In the order they were applied when the chunk was written, each with the element size
    // (for a shuffle) it works on.
    std::vector<std::pair<H5Z_filter_t, size_t>> filters;
};

ChunkPipeline Pipeline(hid_t dataset)
{
    ChunkPipeline pipeline;
    Handle plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist.ok() || H5Pget_layout(plist.get()) != H5D_CHUNKED || H5Pget_chunk(plist.get(), 3, pipeline.chunk) != 3)
        return pipeline;
    const int filters = H5Pget_nfilters(plist.get());
    int deflates = 0;
    bool known = filters >= 0;
    for (int f = 0; known && f < filters; ++f)
    {
        unsigned flags = 0, config = 0, values[4] = {0, 0, 0, 0};
        size_t count = 4;
        const H5Z_filter_t id =
            H5Pget_filter2(plist.get(), unsigned(f), &flags, &count, values, 0, nullptr, &config);
        deflates += id == H5Z_FILTER_DEFLATE;
        known = id == H5Z_FILTER_DEFLATE || (id == H5Z_FILTER_SHUFFLE && count >= 1);
        pipeline.filters.emplace_back(id, id == H5Z_FILTER_SHUFFLE ? size_t(values[0]) : 0);
    }
    pipeline.decodable = known && deflates <= 1;
    return pipeline;
}

// Undoes the shuffle filter: the bytes were grouped by their place within an element; bytes past
// the last whole element were left as they were.
void Unshuffle(const uint8_t* in, uint8_t* out, size_t bytes, size_t elementSize)
{
    if (elementSize <= 1 || bytes < elementSize)
    {
        std::memcpy(out, in, bytes);
        return;
    }
    const size_t elements = bytes / elementSize;
    for (size_t b = 0; b < elementSize; ++b)
        for (size_t e = 0; e < elements; ++e)
            out[e * elementSize + b] = in[b * elements + e];
    std::memcpy(out + elements * elementSize, in + elements * elementSize, bytes - elements * elementSize);
}

// Reads the box start + count (z, y, x) of a chunked dataset with a decodable pipeline into out
// (count elements of memType, rows of x): for every chunk the box touches, the library hands over
// the chunk's stored bytes once their place and length in the file have been checked, and the
// filters are undone here into exactly one chunk's bytes. The library's own pipeline copies a
// whole chunk out of a damaged chunk that decodes to less. Chunks never written read as the
// dataset's fill value. False with the reason for a chunk that does not add up.
bool ReadChunks(hid_t dataset, const ChunkPipeline& pipeline, uint64_t fileSize, hid_t fileType, hid_t memType,
                const hsize_t start[3], const hsize_t count[3], uint8_t* out, std::string& reason)
{
    const hsize_t* c = pipeline.chunk;
    const size_t element = H5Tget_size(memType);
    const size_t elements = size_t(c[0] * c[1] * c[2]);
    const size_t chunkBytes = elements * element;
    const bool convert = H5Tequal(fileType, memType) <= 0;
    std::vector<uint8_t> current, next, fill;
    for (hsize_t cz = start[0] / c[0]; cz <= (start[0] + count[0] - 1) / c[0]; ++cz)
        for (hsize_t cy = start[1] / c[1]; cy <= (start[1] + count[1] - 1) / c[1]; ++cy)
            for (hsize_t cx = start[2] / c[2]; cx <= (start[2] + count[2] - 1) / c[2]; ++cx)
            {
                const hsize_t origin[3] = {cz * c[0], cy * c[1], cx * c[2]};
                unsigned skipped = 0;
                haddr_t address = HADDR_UNDEF;
                hsize_t stored = 0;
                if (H5Dget_chunk_info_by_coord(dataset, origin, &skipped, &address, &stored) < 0)
                {
                    reason = "its chunk index cannot be read";
                    return false;
                }
                const uint8_t* chunk = nullptr;
                if (address == HADDR_UNDEF)
                {
                    if (fill.empty())
                    {
                        fill.assign(chunkBytes, 0);
                        Handle plist(H5Dget_create_plist(dataset), H5Pclose);
                        H5D_fill_value_t defined = H5D_FILL_VALUE_UNDEFINED;
                        if (plist.ok() && H5Pfill_value_defined(plist.get(), &defined) >= 0 &&
                            defined != H5D_FILL_VALUE_UNDEFINED && H5Pget_fill_value(plist.get(), memType, fill.data()) >= 0)
                            for (size_t i = 1; i < elements; ++i)
                                std::memcpy(&fill[i * element], fill.data(), element);
                    }
                    chunk = fill.data();
                }
                else
                {
                    // A deflated chunk is at most a little larger than its bytes.
                    if (stored == 0 || stored > fileSize || address > fileSize - stored || stored > 2 * chunkBytes + 4096)
                    {
                        reason = "a chunk of " + std::to_string(stored) + " bytes at " + std::to_string(address) +
                                 " does not lie in the file of " + std::to_string(fileSize) + " bytes";
                        return false;
                    }
                    current.resize(size_t(stored));
                    uint32_t applied = 0;
                    if (H5Dread_chunk(dataset, H5P_DEFAULT, origin, &applied, current.data()) < 0)
                    {
                        reason = "a chunk cannot be read";
                        return false;
                    }
                    // Filters are undone in the reverse order of their application; a set bit of
                    // the chunk's mask marks a filter that was not applied to it.
                    for (size_t f = pipeline.filters.size(); f-- > 0;)
                    {
                        if (skipped & (1u << f))
                            continue;
                        next.resize(chunkBytes);
                        if (pipeline.filters[f].first == H5Z_FILTER_DEFLATE)
                        {
                            uLongf length = uLongf(chunkBytes);
                            if (uncompress(next.data(), &length, current.data(), uLong(current.size())) != Z_OK ||
                                length != chunkBytes)
                            {
                                reason = "a chunk does not inflate to its " + std::to_string(chunkBytes) + " bytes";
                                return false;
                            }
                        }
                        else if (current.size() == chunkBytes)
                            Unshuffle(current.data(), next.data(), chunkBytes, pipeline.filters[f].second);
                        else
                            break; // the size check below reports it
                        current.swap(next);
                    }
                    if (current.size() != chunkBytes)
                    {
                        reason = "a chunk holds " + std::to_string(current.size()) + " bytes where it needs " +
                                 std::to_string(chunkBytes);
                        return false;
                    }
                    if (convert && H5Tconvert(fileType, memType, elements, current.data(), nullptr, H5P_DEFAULT) < 0)
                    {
                        reason = "a chunk's values cannot be converted";
                        return false;
                    }
                    chunk = current.data();
                }
                // The part of the chunk inside the box.
                hsize_t low[3], high[3];
                for (int a = 0; a < 3; ++a)
                {
                    low[a] = std::max(start[a], origin[a]);
                    high[a] = std::min(start[a] + count[a], origin[a] + c[a]);
                }
                const size_t row = size_t(high[2] - low[2]) * element;
                for (hsize_t z = low[0]; z < high[0]; ++z)
                    for (hsize_t y = low[1]; y < high[1]; ++y)
                        std::memcpy(out + size_t(((z - start[0]) * count[1] + (y - start[1])) * count[2] + (low[2] - start[2])) * element,
                                    chunk + size_t(((z - origin[0]) * c[1] + (y - origin[1])) * c[2] + (low[2] - origin[2])) * element,
                                    row);
            }
    return true;
}

bool Exists(hid_t location, const std::string& path)
{
    return location >= 0 && H5Lexists(location, path.c_str(), H5P_DEFAULT) > 0;
}

// The text of an attribute of the object at path (below location): character arrays, fixed and
// variable-length strings. False when it is absent, not text, or 1024 bytes or longer.
bool ReadText(hid_t location, const std::string& path, const char* name, std::string& text)
{
    text.clear();
    if (location < 0 || (path != "." && !Exists(location, path)))
        return false;
    if (H5Aexists_by_name(location, path.c_str(), name, H5P_DEFAULT) <= 0)
        return false;
    Handle attribute(H5Aopen_by_name(location, path.c_str(), name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attribute.ok())
        return false;
    Handle type(H5Aget_type(attribute.get()), H5Tclose);
    Handle space(H5Aget_space(attribute.get()), H5Sclose);
    if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_STRING)
        return false;
    // The library copies points x component bytes out of a buffer of the stored size: the two
    // must agree before it is asked to.
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    const hsize_t storage = H5Aget_storage_size(attribute.get());
    if (points < 0 || SaturatingProduct(uint64_t(points), H5Tget_size(type.get())) != storage)
        return false;
    if (H5Tis_variable_str(type.get()) > 0)
    {
        if (points != 1)
            return false;
        char* value = nullptr;
        Handle memType(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(memType.get(), H5T_VARIABLE);
        if (H5Aread(attribute.get(), memType.get(), &value) < 0 || !value)
            return false;
        text.assign(value, strnlen(value, kMaxText));
        H5free_memory(value);
        return text.size() < kMaxText;
    }
    if (storage >= kMaxText)
        return false;
    std::vector<char> buffer(kMaxText, 0);
    if (H5Aread(attribute.get(), type.get(), buffer.data()) < 0)
        return false;
    text.assign(buffer.data(), strnlen(buffer.data(), size_t(storage)));
    return true;
}

bool ParseInt(const std::string& text, int& value)
{
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = int(parsed);
    return true;
}

float ParseFloat(const std::string& text)
{
    return std::strtof(text.c_str(), nullptr);
}

std::string DataPath(int level, int frame, int channel)
{
    return "DataSet/ResolutionLevel " + std::to_string(level) + "/TimePoint " + std::to_string(frame) +
           "/Channel " + std::to_string(channel) + "/Data";
}

hid_t NativeType(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT16:
        return H5T_NATIVE_UINT16;
    case ProjectIO::UINT32:
        return H5T_NATIVE_UINT32;
    case ProjectIO::FLOAT:
        return H5T_NATIVE_FLOAT;
    default:
        return H5T_NATIVE_UINT8;
    }
}

} // namespace

HDF5Reader::HDF5Reader() = default;

HDF5Reader::~HDF5Reader()
{
    if (m_file < 0 && m_dataSetGroup < 0 && m_dataSetInfoGroup < 0)
        return;
    const auto inLibrary = InLibrary();
    Close();
}

bool HDF5Reader::MetadataReadableInChild(const std::string& path, std::string& why)
{
    pid_t child = -1;
    {
        const std::unique_lock<std::shared_mutex> alone(g_libraryGuard);
        // What the streams hold would otherwise be written twice, once by the child.
        std::fflush(nullptr);
        child = fork();
        if (child == 0)
        {
            // The lock is this thread's own here, and nothing of the child is for the log, the
            // terminal or the engine's crash report.
            g_libraryGuard.unlock();
            g_inMetadataChild = true;
            LoggingFunc = nullptr;
            MessageEchoFunc = nullptr;
            for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                std::signal(signal, SIG_DFL);
            HDF5Reader probe;
            probe.OpenFile(path);
            if (probe.GetSize() != glm::ivec3(0))
            {
                probe.GetChannelNames();
                probe.GetDataRangeUsage();
                probe.GetCounts();
                for (int level = 0; level < probe.GetResolutionLayersCount(); ++level)
                    probe.GetLevelSize(level);
            }
            _exit(0);
        }
    }
    if (child < 0)
    {
        why = std::string("no child process to read its metadata in (") + std::strerror(errno) + ")";
        return false;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMetadataSeconds);
    for (;;)
    {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
            why = "the HDF5 library did not finish reading its metadata within " + std::to_string(kMetadataSeconds) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        why = "the HDF5 library fails on its metadata (signal " + std::to_string(WTERMSIG(status)) + ", " +
              strsignal(WTERMSIG(status)) + ")";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why = "the HDF5 library fails on its metadata (status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    return why.empty();
}

void HDF5Reader::Close()
{
    if (m_dataSetGroup >= 0)
        H5Gclose(m_dataSetGroup);
    if (m_dataSetInfoGroup >= 0)
        H5Gclose(m_dataSetInfoGroup);
    if (m_file >= 0)
        H5Fclose(m_file);
    m_dataSetGroup = m_dataSetInfoGroup = m_file = -1;
}

std::string HDF5Reader::GetVoxelUnit() const
{
    std::string unit;
    double metres = 0.0;
    return TIFFDescription::NormaliseUnit(GetUnits(), unit, metres) ? unit : std::string();
}

void HDF5Reader::OpenFile(std::string path)
{
    {
        const auto inLibrary = InLibrary();
        Close();
    }
    m_size = glm::ivec3(0);
    m_frameCount = 0;
    m_resolutionLayers = 0;
    m_channelCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_verdictMutex);
        m_verdicts.clear();
    }
    std::string reason;
    if (!HDF5Library::Load(&reason))
    {
        Print(PRINT_ERROR, "Can not open %s: the HDF5 library could not be loaded (%s).", path.c_str(),
              reason.c_str());
        return;
    }
    if (!g_inMetadataChild && !MetadataReadableInChild(path, reason))
    {
        Print(PRINT_ERROR, "Can not open %s: %s.", path.c_str(), reason.c_str());
        return;
    }
    const auto inLibrary = InLibrary();
    SilenceErrors();
    m_file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    HDF5_ASSERT(-1 != m_file, "Can not open file!");
    if (m_file < 0)
        return;
    hsize_t fileSize = 0;
    m_fileSize = H5Fget_filesize(m_file, &fileSize) < 0 ? 0 : uint64_t(fileSize);
    if (Exists(m_file, "DataSet"))
        m_dataSetGroup = H5Gopen2(m_file, "DataSet", H5P_DEFAULT);
    if (Exists(m_file, "DataSetInfo"))
        m_dataSetInfoGroup = H5Gopen2(m_file, "DataSetInfo", H5P_DEFAULT);

    while (m_resolutionLayers < kMaxResolutionLevels &&
           Exists(m_dataSetGroup, "ResolutionLevel " + std::to_string(m_resolutionLayers)))
        ++m_resolutionLayers;

    // The component type from the first dataset.
    m_dataType = ProjectIO::UINT8;
    if (Exists(m_file, DataPath(0, 0, 0)))
    {
        Handle dataset(H5Dopen2(m_file, DataPath(0, 0, 0).c_str(), H5P_DEFAULT), H5Dclose);
        Handle type(dataset.ok() ? H5Dget_type(dataset.get()) : -1, H5Tclose);
        const H5T_class_t typeClass = type.ok() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
        const size_t size = type.ok() ? H5Tget_size(type.get()) : 0;
        if (typeClass == H5T_INTEGER)
        {
            if (size == 1)
                m_dataType = ProjectIO::UINT8;
            else if (size == 2)
                m_dataType = ProjectIO::UINT16;
            else if (size == 4)
                m_dataType = ProjectIO::UINT32;
            else
                HDF5_ASSERT(false, "Data type is not supported");
        }
        else if (typeClass == H5T_FLOAT)
        {
            HDF5_ASSERT(size == 4, "Only 32b floats supported");
            if (size == 4)
                m_dataType = ProjectIO::FLOAT;
        }
        else
            HDF5_ASSERT(false, "Data type is not supported");
    }
    else
        HDF5_ASSERT(false, "Data type is not supported");

    std::string text;
    int frames = 0;
    if (ReadText(m_dataSetInfoGroup, "TimeInfo", "FileTimePoints", text) && ParseInt(text, frames) &&
        frames >= 0)
        m_frameCount = frames;

    glm::ivec3 size(0);
    bool sizeOk = true;
    for (int a = 0; a < 3; ++a)
    {
        const char* name[] = {"X", "Y", "Z"};
        sizeOk = ReadText(m_dataSetInfoGroup, "Image", name[a], text) && ParseInt(text, size[a]) &&
                 size[a] > 0 && sizeOk;
    }
    if (!sizeOk)
    {
        Print(PRINT_ERROR,
              "%s: the image size (DataSetInfo/Image X, Y, Z) is missing or not a positive number.",
              path.c_str());
        m_frameCount = 0;
        return;
    }
    // The first dataset must be readable and hold the whole image (Imaris may pad it).
    std::array<uint64_t, 3> extent{};
    const Handle first(OpenData(DataPath(0, 0, 0), extent), H5Dclose);
    if (!first.ok() || extent[2] < uint64_t(size.x) || extent[1] < uint64_t(size.y) || extent[0] < uint64_t(size.z))
    {
        Print(PRINT_ERROR, "%s: the image of %d x %d x %d voxels has no readable data of that size (%s).",
              path.c_str(), size.x, size.y, size.z, DataPath(0, 0, 0).c_str());
        m_frameCount = 0;
        return;
    }
    m_size = size;

    while (Exists(m_dataSetGroup, "ResolutionLevel 0/TimePoint 0/Channel " + std::to_string(m_channelCount)))
        ++m_channelCount;

    glm::vec3 extMin(0.0f), extMax(0.0f);
    for (int a = 0; a < 3; ++a)
    {
        const std::string index = std::to_string(a);
        if (ReadText(m_dataSetInfoGroup, "Image", ("ExtMax" + index).c_str(), text))
            extMax[a] = ParseFloat(text);
        if (ReadText(m_dataSetInfoGroup, "Image", ("ExtMin" + index).c_str(), text))
            extMin[a] = ParseFloat(text);
    }
    m_translation = -extMin;
    m_voxelSize = (extMax - extMin) / glm::vec3(m_size);
    m_unit.clear();
    if (ReadText(m_dataSetInfoGroup, "Image", "Unit", text))
        m_unit = text.substr(0, text.find_first_of(" \t"));
    if (m_unit == "um")
        m_unit = "\xB5m";
}

ProjectIO::Channels HDF5Reader::GetChannelsCount() const
{
    return ProjectIO::Channels(std::min(m_channelCount, 4));
}

Raster HDF5Reader::ReadBlockOfChannel(glm::ivec3 offset, glm::ivec3 size, int frame, int channel,
                                      int resolutionLayer)
{
    const auto inLibrary = InLibrary();
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel), size);
    if (frame < 0 || frame >= m_frameCount || !raster.Valid())
        return raster;
    SilenceErrors();
    const std::string path = DataPath(resolutionLayer, frame, channel);
    std::array<uint64_t, 3> dims{};
    Handle dataset(OpenData(path, dims), H5Dclose);
    // Voxels the file should hold but does not give are no voxels: zeros would pass for data.
    if (!dataset.ok())
    {
        Print(PRINT_ERROR, "Can not read %s of the HDF5 file: it is missing or cannot be read.", path.c_str());
        return Raster();
    }

    // The part of the box inside the dataset; the rest stays zero.
    auto axis = [](uint64_t d) { return int64_t(std::min<uint64_t>(d, INT_MAX)); };
    const glm::i64vec3 extent{axis(dims[2]), axis(dims[1]), axis(dims[0])};
    const glm::i64vec3 low = glm::max(glm::i64vec3(offset), glm::i64vec3(0));
    const glm::i64vec3 high = glm::min(glm::i64vec3(offset) + glm::i64vec3(size), extent);
    if (high.x <= low.x || high.y <= low.y || high.z <= low.z)
        return raster;
    const glm::i64vec3 count = high - low;
    const hsize_t start[3] = {hsize_t(low.z), hsize_t(low.y), hsize_t(low.x)};
    const hsize_t counts[3] = {hsize_t(count.z), hsize_t(count.y), hsize_t(count.x)};
    const size_t bpv = raster.GetBytesPerVoxel();
    std::vector<uint8_t> buffer(size_t(count.x) * size_t(count.y) * size_t(count.z) * bpv);
    std::string reason;
    bool read = false;
    const ChunkPipeline pipeline = Pipeline(dataset.get());
    if (pipeline.decodable)
    {
        Handle fileType(H5Dget_type(dataset.get()), H5Tclose);
        read = fileType.ok() && ReadChunks(dataset.get(), pipeline, m_fileSize, fileType.get(), NativeType(m_dataType),
                                           start, counts, buffer.data(), reason);
    }
    else
    {
        Handle fileSpace(H5Dget_space(dataset.get()), H5Sclose);
        Handle memorySpace(H5Screate_simple(3, counts, nullptr), H5Sclose);
        read = fileSpace.ok() && memorySpace.ok() &&
               H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, counts, nullptr) >= 0 &&
               H5Dread(dataset.get(), NativeType(m_dataType), memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
                       buffer.data()) >= 0;
    }
    if (!read)
    {
        if (reason.empty())
            Print(PRINT_ERROR, "Can not read %s of the HDF5 file.", path.c_str());
        else
            Print(PRINT_ERROR, "Can not read %s of the HDF5 file: %s.", path.c_str(), reason.c_str());
        return Raster();
    }
    const glm::ivec3 at(low - glm::i64vec3(offset));
    const size_t row = size_t(count.x) * bpv;
    for (int64_t z = 0; z < count.z; ++z)
        for (int64_t y = 0; y < count.y; ++y)
            std::memcpy(raster.GetScanLinePtr(at.y + int(y), at.z + int(z)) + size_t(at.x) * bpv,
                        buffer.data() + size_t(z * count.y + y) * row, row);
    return raster;
}

Raster HDF5Reader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer)
{
    HDF5_ASSERT(resolutionLayer >= 0 && resolutionLayer < m_resolutionLayers, "Wrong resolution layer");
    std::vector<int> channels = m_includedChannels;
    if (channels.empty())
        for (int c = 0; c < m_channelCount; ++c)
            channels.push_back(c);
    if (channels.empty())
        return Raster();
    std::vector<Raster> parts;
    for (size_t i = 0; i < channels.size() && i < 4; ++i)
    {
        parts.push_back(ReadBlockOfChannel(offset, size, frame, channels[i], resolutionLayer));
        // A channel that could not be read fails the whole box (reported by the channel's read).
        if (!parts.back().Valid())
            return Raster();
    }
    switch (parts.size())
    {
    case 1:
        return parts[0];
    case 2:
        return Raster::Combine(parts[0], parts[1]);
    case 3:
        return Raster::Combine(parts[0], parts[1], parts[2]);
    default:
        return Raster::Combine(parts[0], parts[1], parts[2], parts[3]);
    }
}

Raster HDF5Reader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return ReadBlock(offset, size, frame, 0);
}

std::vector<std::string> HDF5Reader::GetChannelNames()
{
    const auto inLibrary = InLibrary();
    std::vector<std::string> names;
    for (int i = 1; i <= m_channelCount; ++i)
    {
        std::string name;
        ReadText(m_dataSetInfoGroup, "Channel " + std::to_string(i - 1), "Name", name);
        names.push_back("Channel " + std::to_string(i) + ": " + name);
    }
    return names;
}

void HDF5Reader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_includedChannels = channels;
    m_channelCount = int(channels.size());
}

float HDF5Reader::GetDataRangeUsage() const
{
    const auto inLibrary = InLibrary();
    SilenceErrors();
    int highest = -1;
    for (int t = 0; t < m_frameCount; ++t)
        for (int c = 0; c < m_channelCount; ++c)
        {
            const std::string path = "DataSet/ResolutionLevel 0/TimePoint " + std::to_string(t) +
                                     "/Channel " + std::to_string(c) + "/Histogram";
            if (!Exists(m_file, path))
                continue;
            Handle dataset(H5Dopen2(m_file, path.c_str(), H5P_DEFAULT), H5Dclose);
            Shape shape;
            std::string reason;
            if (!dataset.ok() || !CheckDataset(dataset.get(), m_fileSize, shape, reason) || shape.points != 256)
                continue;
            int32_t bins[256] = {};
            if (H5Dread(dataset.get(), H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, bins) < 0)
                continue;
            for (int b = 255; b > highest; --b)
                if (bins[b] > 0)
                {
                    highest = b;
                    break;
                }
        }
    return highest < 0 ? 0.0f : float(highest) * 0.003921569f;
}

std::vector<std::vector<glm::vec3>> HDF5Reader::GetCounts()
{
    const auto inLibrary = InLibrary();
    SilenceErrors();
    std::vector<std::vector<glm::vec3>> lists;
    for (int k = 0;; ++k)
    {
        const std::string group = "Scene/Content/Points" + std::to_string(k);
        if (!Exists(m_file, "Scene") || !Exists(m_file, "Scene/Content") || !Exists(m_file, group))
            break;
        const std::string path = group + "/CoordsXYZR";
        if (!Exists(m_file, path))
            continue;
        Handle dataset(H5Dopen2(m_file, path.c_str(), H5P_DEFAULT), H5Dclose);
        Shape shape;
        std::string reason;
        if (!dataset.ok() || !CheckDataset(dataset.get(), m_fileSize, shape, reason) || shape.rank != 2 ||
            shape.dims[1] != 4)
            continue;
        const hsize_t* dims = shape.dims;
        std::vector<float> rows(size_t(dims[0]) * 4);
        if (H5Dread(dataset.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()) < 0)
            continue;
        std::vector<glm::vec3> points;
        for (size_t i = 0; i < size_t(dims[0]); ++i)
            points.push_back(glm::vec3(rows[4 * i], rows[4 * i + 1], rows[4 * i + 2]) + m_translation);
        lists.push_back(std::move(points));
    }
    return lists;
}

bool HDF5Reader::ReadTable(const std::string& path, size_t columns, bool floats, std::vector<uint8_t>& bytes,
                           size_t& rows) const
{
    rows = 0;
    if (!Exists(m_file, path))
        return false;
    Handle dataset(H5Dopen2(m_file, path.c_str(), H5P_DEFAULT), H5Dclose);
    Shape shape;
    std::string reason;
    if (!dataset.ok() || !CheckDataset(dataset.get(), m_fileSize, shape, reason))
    {
        Print(PRINT_ERROR, "%s of the HDF5 file is not read: %s.", path.c_str(),
              reason.empty() ? "it cannot be opened" : reason.c_str());
        return false;
    }
    if (shape.rank != 2 || shape.dims[1] != columns || (floats ? shape.typeClass != H5T_FLOAT : shape.typeClass != H5T_INTEGER))
    {
        Print(PRINT_ERROR, "%s of the HDF5 file is not read: it is not a table of %zu %s columns.", path.c_str(),
              columns, floats ? "floating-point" : "integer");
        return false;
    }
    const size_t element = floats ? sizeof(float) : sizeof(int64_t);
    bytes.assign(size_t(shape.dims[0]) * columns * element, 0);
    if (H5Dread(dataset.get(), floats ? H5T_NATIVE_FLOAT : H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                bytes.data()) < 0)
    {
        Print(PRINT_ERROR, "Can not read %s of the HDF5 file.", path.c_str());
        return false;
    }
    rows = size_t(shape.dims[0]);
    return true;
}

SWCP::Graph HDF5Reader::GetSWCGraph()
{
    const auto inLibrary = InLibrary();
    SilenceErrors();
    SWCP::Graph graph;
    if (!Exists(m_file, "Scene") || !Exists(m_file, "Scene/Content"))
        return graph;
    // The id of the next object's first vertex: the importers key vertices by id, so ids that
    // restarted at 0 in every object would merge the filaments.
    int64_t firstId = 0;
    for (int k = 0;; ++k)
    {
        const std::string group = "Scene/Content/Filaments" + std::to_string(k);
        if (!Exists(m_file, group))
            break;
        const std::string graphs = group + "/Graphs";
        if (!Exists(m_file, graphs))
            continue;
        std::vector<uint8_t> vertexBytes, segmentBytes;
        size_t vertexRows = 0, segmentRows = 0;
        if (!ReadTable(graphs + "/Vertices", 5, true, vertexBytes, vertexRows))
            continue;
        // A graph without segments is its vertices alone.
        if (Exists(m_file, graphs + "/Segments") &&
            !ReadTable(graphs + "/Segments", 2, false, segmentBytes, segmentRows))
            continue;
        const auto* vertices = reinterpret_cast<const float*>(vertexBytes.data());
        for (size_t n = 0; n < vertexRows; ++n)
        {
            const float* row = vertices + 5 * n;
            SWCP::Vertex vertex;
            vertex.id = firstId + int64_t(n);
            vertex.x = double(row[0] + m_translation.x);
            vertex.y = double(row[1] + m_translation.y);
            vertex.z = double(row[2] + m_translation.z);
            vertex.radius = row[3];
            vertex.type = 0;
            vertex.visited = false;
            graph.vertices.push_back(vertex);
        }
        const auto* segments = reinterpret_cast<const int64_t*>(segmentBytes.data());
        const auto isRow = [&](int64_t row) { return row >= 0 && uint64_t(row) < vertexRows; };
        size_t outside = 0;
        for (size_t n = 0; n < segmentRows; ++n)
        {
            const int64_t parent = segments[2 * n], child = segments[2 * n + 1];
            // Shifted, a row beyond this object would name a vertex of another one.
            if (!isRow(parent) || !isRow(child))
            {
                ++outside;
                continue;
            }
            graph.edges.push_back(SWCP::Edge{firstId + parent, firstId + child});
        }
        if (outside)
            Print(PRINT_ERROR, "%s/Segments of the HDF5 file: %zu segments name a row that Vertices does not have; "
                               "they are left out.",
                  graphs.c_str(), outside);
        firstId += int64_t(vertexRows);
    }
    return graph;
}

glm::ivec3 HDF5Reader::GetLevelSize(int resolutionLayer) const
{
    const auto inLibrary = InLibrary();
    SilenceErrors();
    std::array<uint64_t, 3> dims{};
    Handle dataset(OpenData(DataPath(resolutionLayer, 0, 0), dims), H5Dclose);
    if (!dataset.ok() || dims[0] > INT_MAX || dims[1] > INT_MAX || dims[2] > INT_MAX)
        return glm::ivec3(0);
    return glm::ivec3(int(dims[2]), int(dims[1]), int(dims[0]));
}

int64_t HDF5Reader::OpenData(const std::string& path, std::array<uint64_t, 3>& extent) const
{
    {
        std::lock_guard<std::mutex> lock(m_verdictMutex);
        auto known = m_verdicts.find(path);
        if (known != m_verdicts.end() && !known->second.usable)
            return -1;
    }
    if (!Exists(m_file, path))
        return -1;
    const hid_t dataset = H5Dopen2(m_file, path.c_str(), H5P_DEFAULT);
    if (dataset < 0)
        return -1;
    Verdict verdict;
    {
        std::lock_guard<std::mutex> lock(m_verdictMutex);
        auto known = m_verdicts.find(path);
        if (known != m_verdicts.end())
            verdict = known->second;
    }
    if (!verdict.usable)
    {
        // Components of the file's type: the one the first dataset decided.
        const H5T_class_t wantedClass = m_dataType == ProjectIO::FLOAT ? H5T_FLOAT : H5T_INTEGER;
        const size_t wantedSize =
            Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel));
        Shape shape;
        std::string reason;
        verdict.usable = CheckDataset(dataset, m_fileSize, shape, reason);
        if (verdict.usable && shape.rank != 3)
            reason = "it is not three-dimensional";
        else if (verdict.usable && (shape.typeClass != wantedClass || shape.typeSize != wantedSize))
            reason = "its components are not of the file's type";
        verdict.usable = verdict.usable && reason.empty();
        verdict.extent = {shape.dims[0], shape.dims[1], shape.dims[2]};
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(m_verdictMutex);
            first = m_verdicts.emplace(path, verdict).second;
        }
        if (!verdict.usable)
        {
            if (first)
                Print(PRINT_ERROR, "%s of the HDF5 file is not read: %s.", path.c_str(), reason.c_str());
            H5Dclose(dataset);
            return -1;
        }
    }
    extent = verdict.extent;
    return dataset;
}
