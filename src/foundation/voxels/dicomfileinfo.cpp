// The DICOM element walker behind DICOMReader::GetDICOMFileInfo, and DICOMFileInfo's reads of
// pixel data. Layout notes are in dicomreader.h.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <climits>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "foundation/voxels/dicomreader.h"
#include "misc/checkedsize.h"

namespace
{
// Marks a value whose end is given by a delimiter tag. As a number it is 4294967295, so it has to
// be tested for before a length is used as a byte count.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
// The longest value the walker reads into memory (numbers, dates, descriptions); real values
// are a few dozen bytes.
constexpr uint32_t kMaxReadValue = 64 * 1024;
// Nesting of sequences of undefined length beyond this is refused.
constexpr int kMaxSequenceDepth = 64;
constexpr long kPreambleLength = 128;
// 128 bytes of preamble plus the four letters DICM. Files without a preamble have to meet the same
// bound.
constexpr uint64_t kMinimumFileLength = 132;
// Rows and Columns are US values.
constexpr uint32_t kMaxSide = 0xFFFF;

// Value representations as the walker classifies them: positions in this table, then
// kImplicit for elements read in implicit VR. A code not in the table counts as UN.
const char* const kVRCodes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "OB", "OW",
                                "OF", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT", "UN"};
// The numbers are positions in kVRCodes counted from 0: IS is the tenth entry and so 9, UN the
// 27th and so 26. Inserting a code there shifts them, and VR_Implicit has to stay beyond the last
// entry so that ClassifyVR cannot return it.
enum DICOM_eType : int
{
    VR_IS = 9,
    VR_OB = 12,
    VR_OW = 13,
    VR_OF = 14,
    VR_SQ = 18,
    VR_UL = 23,
    VR_US = 24,
    VR_UT = 25,
    VR_UN = 26,
    VR_Implicit = 27,
};

// Newer codes whose explicit-VR header carries 2 reserved bytes and a 4-byte length, like UN;
// they are classified as UN.
bool HasLongLength(const char code[2])
{
    // A code missing here would be read with a 2-byte length. The reserved bytes would pass for a
    // length of 0, and the next header would be read from the middle of this one.
    static const char* const kLong[] = {"OD", "OL", "OV", "UC", "UR", "UV", "SV"};
    for (const char* c : kLong)
        if (code[0] == c[0] && code[1] == c[1])
            return true;
    return false;
}

int ClassifyVR(const char code[2])
{
    for (int i = 0; i < int(sizeof kVRCodes / sizeof kVRCodes[0]); ++i)
        if (code[0] == kVRCodes[i][0] && code[1] == kVRCodes[i][1])
            return i;
    return VR_UN;
}

// On a little-endian host the group 0x0028 of a big-endian file is read as 0x2800, and this turns
// it back.
uint16_t Swap16(uint16_t v)
{
    return uint16_t((v >> 8) | (v << 8));
}
uint32_t Swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Transfer syntaxes the walker reads.
struct SyntaxInfo
{
    const char* uid;
    // No row below sets both bigEndian and compressed, which lets GetEncapsulatedFrames read item
    // headers without swapping. j2k comes with compressed and selects the start marker FF 4F
    // instead of FF D8.
    bool implicit, bigEndian, compressed, j2k;
};
// ReadMeta accepts a syntax by finding its row here, and the flags then steer the reading of the
// whole data set.
const SyntaxInfo kSyntaxes[] = {
    {"1.2.840.10008.1.2", true, false, false, false},
    {"1.2.840.10008.1.2.1", false, false, false, false},
    {"1.2.840.10008.1.2.2", false, true, false, false},
    {"1.2.840.10008.1.2.4.50", false, false, true, false},
    {"1.2.840.10008.1.2.4.51", false, false, true, false},
    {"1.2.840.10008.1.2.4.55", false, false, true, false},
    {"1.2.840.10008.1.2.4.57", false, false, true, false},
    {"1.2.840.10008.1.2.4.58", false, false, true, false},
    {"1.2.840.10008.1.2.4.70", false, false, true, false},
    {"1.2.840.10008.1.2.4.80", false, false, true, false},
    {"1.2.840.10008.1.2.4.81", false, false, true, false},
    {"1.2.840.10008.1.2.4.90", false, false, true, true},
    {"1.2.840.10008.1.2.4.91", false, false, true, true},
};

// The standard names of transfer syntaxes, for messages.
struct SyntaxName
{
    const char* uid;
    const char* name;
};
// Wider than kSyntaxes, so that a refusal can say what the file uses: RLE Lossless has a name here
// but no row there.
const SyntaxName kSyntaxNames[] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian"},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)"},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"},
    {"1.2.840.10008.1.2.4.52", "JPEG Extended (Process 3 & 5)"},
    {"1.2.840.10008.1.2.4.53", "JPEG Spectral Selection, Non-Hierarchical (Process 6 & 8)"},
    {"1.2.840.10008.1.2.4.54", "JPEG Spectral Selection, Non-Hierarchical (Process 7 & 9)"},
    {"1.2.840.10008.1.2.4.55", "JPEG Full Progression, Non-Hierarchical (Process 10 & 12)"},
    {"1.2.840.10008.1.2.4.56", "JPEG Full Progression, Non-Hierarchical (Process 11 & 13)"},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)"},
    {"1.2.840.10008.1.2.4.58", "JPEG Lossless, Non-Hierarchical (Process 15)"},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, First-Order Prediction (Process 14, Selection Value 1)"},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Near-Lossless"},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 (Lossless Only)"},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Multi-component (Lossless Only)"},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Multi-component"},
    {"1.2.840.10008.1.2.4.94", "JPIP Referenced"},
    {"1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate"},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level"},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level"},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 High Profile / Level 4.2 for 2D Video"},
    {"1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 High Profile / Level 4.2 for 3D Video"},
    {"1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2"},
    {"1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1"},
    {"1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1"},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 (Lossless Only)"},
    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options (Lossless Only)"},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"},
    {"1.2.840.10008.1.2.5", "RLE Lossless"},
};

// The integer of a decimal text (IS), clamped to the 32-bit range; 0 for text without digits.
int64_t ParseInteger(const std::string& text)
{
    char* end = nullptr;
    // strtoll stops at the first character that is no digit, so "12 " gives 12. Beyond 64 bits it
    // saturates by itself, and the clamp below then brings "3000000000" and larger values to
    // 2147483647.
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    return std::clamp<long long>(value, INT32_MIN, INT32_MAX);
}

// A file read with every read and skip checked against the bytes left.
class Stream
{
public:
    explicit Stream(const std::string& path) : m_file(std::fopen(path.c_str(), "rb"))
    {
        // The size is taken once, on opening. If fstat fails it stays 0, and reads of one byte or
        // more are refused.
        struct stat status;
        if (m_file && fstat(fileno(m_file), &status) == 0)
            m_size = uint64_t(status.st_size);
    }
    ~Stream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool Valid() const { return m_file != nullptr; }
    uint64_t Size() const { return m_size; }
    uint64_t Position() const { return m_position; }
    // Cannot wrap: Read and Seek check against m_size before they move m_position, so the position
    // stays within the size.
    uint64_t Left() const { return m_size - m_position; }

    bool Read(void* out, uint64_t count)
    {
        if (count > Left())
            return false;
        // A count of 0 succeeds without calling fread, so the data pointer of an empty vector,
        // which may be null, is not handed over.
        if (count && std::fread(out, 1, size_t(count), m_file) != size_t(count))
        {
            m_size = m_position; // the file shrank: nothing more can be read
            return false;
        }
        m_position += count;
        return true;
    }
    bool Seek(uint64_t position)
    {
        if (position > m_size || fseeko(m_file, off_t(position), SEEK_SET) != 0)
            return false;
        m_position = position;
        return true;
    }
    // The count is compared with the bytes left before it is added, so a huge length from the file
    // cannot wrap the sum around to an earlier position.
    bool Skip(uint64_t count) { return count <= Left() && Seek(m_position + count); }

private:
    std::FILE* m_file;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
};

// Filled by ReadHeader, which leaves the stream at the first byte of the value. Whoever handles
// the element must consume exactly length bytes, or the next header is read from the wrong place.
struct ElementHeader
{
    uint16_t group = 0;
    uint16_t element = 0;
    int vr = VR_UN;
    uint32_t length = 0;
    uint64_t at = 0;          // the file position of the tag
    bool codeValid = true;    // explicit VR: the two bytes of the representation are capital letters
    uint8_t code[2] = {0, 0}; // explicit VR: those two bytes
    bool Is(uint16_t g, uint16_t e) const { return group == g && element == e; }
};

// Walks one file from start to pixel data. Run checks the preamble, ReadMeta settles the encoding
// and leaves the first data set header in m_next, HandleElement stores or skips one element after
// another, and LocatePixelData turns the last header into offsets. Stream, info and reason are
// references and must outlive the walker. A failing step puts its message in m_reason and returns
// false, which the callers pass on.
class Walker
{
public:
    Walker(Stream& stream, DICOMFileInfo& info, std::string& reason) : m_in(stream), m_info(info), m_reason(reason)
    {
    }

    bool Run(bool& hasSpacing, glm::vec2& spacing, bool& hasThickness, float& thickness);

private:
    // Returns false so that callers can write it in a return statement. The attribute says 2 and 3
    // because the hidden this pointer counts as argument 1. Messages longer than 511 characters
    // are cut.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        m_reason = text;
        return false;
    }
    bool Truncated(const ElementHeader& h)
    {
        return Fail("element (%04X,%04X) of %" PRIu32 " bytes at byte %" PRIu64 " runs past the end of the file "
                    "(%" PRIu64 " bytes)",
                    h.group, h.element, h.length, m_in.Position(), m_in.Size());
    }

    bool ReadU16(uint16_t& v, bool big)
    {
        if (!m_in.Read(&v, 2))
            return false;
        if (big)
            v = Swap16(v);
        return true;
    }
    bool ReadU32(uint32_t& v, bool big)
    {
        if (!m_in.Read(&v, 4))
            return false;
        if (big)
            v = Swap32(v);
        return true;
    }

    // ReadHeaderElemStart: one element header in the given encoding (group 0002 always in
    // explicit VR little endian; item and delimiter tags carry no VR).
    bool ReadHeader(ElementHeader& h, bool implicit, bool big)
    {
        // Kept for Run, whose encoding check measures from the tag's position.
        h.at = m_in.Position();
        h.codeValid = true;
        uint16_t group, element;
        if (!m_in.Read(&group, 2) || !m_in.Read(&element, 2))
            return false;
        // Tested before the swap, because the meta group is little endian in big-endian files too.
        // The rule also matters after ReadMeta: without a group length, m_next can be a further
        // group 0002 element although the data set itself is implicit or big endian.
        if (group == 0x0002)
        {
            implicit = false;
            big = false;
        }
        else if (big)
        {
            group = Swap16(group);
            element = Swap16(element);
        }
        h.group = group;
        h.element = element;
        // Such a header has 8 bytes, a tag and a 4-byte length, whatever the encoding of the
        // elements around it.
        if (implicit || group == 0xFFFE)
        {
            h.vr = VR_Implicit;
            return ReadU32(h.length, big);
        }
        char code[2];
        if (!m_in.Read(code, 2))
            return false;
        // An odd code does not stop the reading here; Run looks at this flag for the first element
        // of the data set.
        h.codeValid = code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
        h.code[0] = uint8_t(code[0]);
        h.code[1] = uint8_t(code[1]);
        if ((code[0] == 'U' && code[1] == 'N') || HasLongLength(code))
        {
            h.vr = VR_UN;
            // Two reserved bytes stand between the code and the 4-byte length.
            return m_in.Skip(2) && ReadU32(h.length, big);
        }
        uint16_t shortLength;
        if (!ReadU16(shortLength, big))
            return false;
        h.vr = ClassifyVR(code);
        h.length = shortLength;
        // These representations have two reserved zero bytes where others have their length, so a
        // short length of 0 means that a 4-byte length follows. OW, 00 00, 00 00 08 00 in little
        // endian gives 0x00080000 = 524288 bytes. A non-zero short length is taken as the length
        // itself.
        if ((h.vr == VR_OB || h.vr == VR_OW || h.vr == VR_OF || h.vr == VR_SQ || h.vr == VR_UT) && shortLength == 0)
            return ReadU32(h.length, big);
        return true;
    }

    // ReadSizedElement: the value as bytes, at most kMaxReadValue of them.
    bool ReadValue(const ElementHeader& h, std::string& value)
    {
        // The bound comes before the resize, so a damaged length cannot ask for gigabytes of
        // memory. Padding stays in the value and is stripped by callers such as ReadMeta.
        if (h.length == kUndefinedLength || h.length > kMaxReadValue)
            return Fail("element (%04X,%04X) is %" PRIu32 " bytes long; at most %" PRIu32 " are read", h.group,
                        h.element, h.length, kMaxReadValue);
        value.resize(h.length);
        if (!m_in.Read(value.data(), h.length))
            return Truncated(h);
        return true;
    }

    // GetUInt: IS and implicit values as decimal text, UL and US as binary; other
    // representations give 0. The whole value is consumed in every case.
    bool ReadUInt(const ElementHeader& h, int vr, bool big, uint32_t& out)
    {
        out = 0;
        if (vr == VR_IS || vr == VR_Implicit)
        {
            std::string text;
            if (!ReadValue(h, text))
                return false;
            // The casts carry a negative number through the unsigned result: "-5" becomes
            // 4294967291, which a caller's cast to int32_t turns back into -5.
            out = uint32_t(int32_t(ParseInteger(text)));
            return true;
        }
        // Bytes already taken by the number, so that SkipValue passes the rest: a US value of 4
        // bytes gives its first 2 and skips the other 2. A value too short for its representation,
        // an empty one included, gives 0.
        uint32_t used = 0;
        if (vr == VR_UL && h.length >= 4)
        {
            if (!ReadU32(out, big))
                return Truncated(h);
            used = 4;
        }
        else if (vr == VR_US && h.length >= 2)
        {
            uint16_t v;
            if (!ReadU16(v, big))
                return Truncated(h);
            out = v;
            used = 2;
        }
        return SkipValue(h, used);
    }

    bool ReadFloat(const ElementHeader& h, float& out)
    {
        std::string text;
        if (!ReadValue(h, text))
            return false;
        // atof stops at the backslash between several values, so "40\400" gives 40. Text without a
        // number gives 0.
        out = float(std::atof(text.c_str()));
        return true;
    }

    // SkipUnusedElement: the rest of a value of defined length.
    bool SkipValue(const ElementHeader& h, uint32_t alreadyRead = 0)
    {
        // Has to come first, since the marker is not a byte count. alreadyRead must not exceed the
        // length, or the subtraction below would wrap; ReadUInt checks the length before it reads.
        if (h.length == kUndefinedLength)
            return Fail("element (%04X,%04X) has an undefined length", h.group, h.element);
        if (!m_in.Skip(uint64_t(h.length) - alreadyRead))
            return Truncated(h);
        return true;
    }

    // ParseUndefLengthSequence: skips a sequence (or another value) of undefined length up to
    // and including its sequence delimiter. Items of defined length are skipped whole; the
    // elements of items of undefined length are skipped one by one, recursing into values of
    // undefined length.
    bool SkipUndefined(const ElementHeader& owner, bool implicit, bool big, int depth)
    {
        // Run starts at depth 0, so depths 0 to 64 pass and 65 fails. The bound keeps a file of
        // endlessly nested sequences from using up the call stack.
        if (depth > kMaxSequenceDepth)
            return Fail("sequences nested deeper than %d levels at byte %" PRIu64, kMaxSequenceDepth,
                        m_in.Position());
        for (;;)
        {
            // Remembered because the tag is read ahead: if it is no item or delimiter tag, the
            // stream goes back here and ReadHeader reads the element from its start.
            const uint64_t at = m_in.Position();
            uint16_t group, element;
            if (!ReadU16(group, big) || !ReadU16(element, big))
                return Fail("the value of undefined length of (%04X,%04X) is not closed before the end of the file",
                            owner.group, owner.element);
            if (group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD))
            {
                uint32_t length;
                if (!ReadU32(length, big))
                    return Fail("the file ends inside an item at byte %" PRIu64, at);
                // The length field after the delimiter has been consumed by now, so the caller
                // continues at the next element.
                if (element == 0xE0DD)
                    return true;
                // An item of undefined length is entered, not skipped: the loop goes on with its
                // elements, and its closing E00D tag is simply passed. Depth therefore counts
                // nested values of undefined length, not items.
                if (element == 0xE000 && length != kUndefinedLength && !m_in.Skip(length))
                    return Fail("an item of %" PRIu32 " bytes at byte %" PRIu64 " runs past the end of the file",
                                length, at);
                continue;
            }
            if (!m_in.Seek(at))
                return Fail("cannot seek to byte %" PRIu64, at);
            ElementHeader h;
            if (!ReadHeader(h, implicit, big))
                return Fail("the file ends inside a sequence at byte %" PRIu64, at);
            if (h.length == kUndefinedLength)
            {
                // The contents of a UN value of undefined length are in implicit VR even inside an
                // explicit data set. The flag is handed down, so deeper levels stay implicit too.
                if (!SkipUndefined(h, implicit || h.vr == VR_UN, big, depth + 1))
                    return false;
            }
            else if (!SkipValue(h))
                return false;
        }
    }

    bool ReadMeta();
    bool HandleElement(const ElementHeader& h);
    bool LocatePixelData(ElementHeader h);
    bool ScanForMarker(uint8_t second, uint64_t& position);
    bool SearchPixelData(uint64_t expected, uint64_t valueStart, uint32_t length);

    Stream& m_in;
    DICOMFileInfo& m_info;
    std::string& m_reason;
    // Encoding of the data set, set by ReadMeta from the transfer syntax or by Run for a file
    // without preamble. Both false means explicit VR little endian.
    bool m_implicit = false;
    bool m_big = false;
    ElementHeader m_next; // the first element of the data set, once the meta group is read
    // Separate flags are needed because the default of 1 is also a value that a file can state.
    bool m_hasSpacing = false;
    glm::vec2 m_spacing = glm::vec2(1);
    bool m_hasThickness = false;
    float m_thickness = 1;
};

// Reads group 0002 as far as the transfer syntax, then returns at once. Meta elements after it are
// jumped over when the group length is known; otherwise Run meets them as ordinary elements and
// skips them.
bool Walker::ReadMeta()
{
    uint64_t metaEnd = 0;
    bool haveEnd = false;
    ElementHeader h;
    if (!ReadHeader(h, false, false))
        return Fail("the file ends in its meta information");
    while (h.group == 0x0002)
    {
        if (h.element == 0x0000)
        {
            uint32_t value;
            if (h.length != 4)
                return Fail("the meta group length (0002,0000) is %" PRIu32 " bytes long instead of 4", h.length);
            if (!ReadU32(value, false))
                return Truncated(h);
            // The group length counts from the end of its own value. That element has 12 bytes, so
            // if it starts at byte 132 its value ends at 144, and a length of 190 puts the end of
            // the group at 334.
            metaEnd = m_in.Position() + value;
            haveEnd = true;
        }
        else if (h.element == 0x0010)
        {
            std::string uid;
            if (!ReadValue(h, uid))
                return false;
            // UIDs of odd length are padded with a NUL: 1.2.840.10008.1.2.1 has 19 characters and
            // is stored in 20 bytes. With the NUL kept, the exact comparison below would find no
            // row.
            if (!uid.empty() && uid.back() == '\0')
                uid.pop_back();
            const SyntaxInfo* syntax = nullptr;
            for (const SyntaxInfo& s : kSyntaxes)
                if (uid == s.uid)
                    syntax = &s;
            if (!syntax)
                return Fail("the transfer syntax %s is not supported",
                            DICOMReader::DescribeTransferSyntax(uid).c_str());
            m_info.m_strTransferSyntax = uid;
            m_implicit = syntax->implicit;
            m_big = syntax->bigEndian;
            m_info.m_bIsBigEndian = syntax->bigEndian;
            m_info.m_bIsJPEGEncoded = syntax->compressed;
            m_info.m_isJ2K = syntax->j2k;
            if (haveEnd && !m_in.Seek(metaEnd))
                return Fail("the meta group ends at byte %" PRIu64 ", past the end of the file (%" PRIu64 " bytes)",
                            metaEnd, m_in.Size());
            // The encoding members must be set before this call, as it reads the first header that
            // may be in the new encoding.
            if (!ReadHeader(m_next, m_implicit, m_big))
                return Fail("the file ends after its meta information");
            return true;
        }
        else if (!SkipValue(h))
            return false;
        if (!ReadHeader(h, false, false))
            return Fail("the file ends in its meta information");
    }
    // No transfer syntax: the data set is explicit VR little endian.
    m_next = h;
    return true;
}

// Stores the elements the reader needs and skips the others. A branch that returns has consumed
// the whole value; one that breaks out has consumed nothing and leaves it to the SkipValue at the
// end.
bool Walker::HandleElement(const ElementHeader& h)
{
    DICOMFileInfo& info = m_info;
    uint32_t number = 0;
    switch (h.group)
    {
    case 0x0008:
        switch (h.element)
        {
        case 0x0022: return ReadValue(h, info.m_strAcquDate);
        case 0x0032: return ReadValue(h, info.m_strAcquTime);
        case 0x0060: return ReadValue(h, info.m_strModality);
        case 0x1030: return ReadValue(h, info.m_strDesc);
        }
        break;
    case 0x0018:
        if (h.element == 0x0050)
        {
            if (!ReadFloat(h, info.m_fvfAspect.z))
                return false;
            // Noted in the walker as well as in info, so that Run can report whether the file gave
            // a thickness.
            m_hasThickness = true;
            m_thickness = info.m_fvfAspect.z;
            return true;
        }
        break;
    case 0x0020:
        switch (h.element)
        {
        case 0x000E:
        {
            if (!ReadValue(h, info.m_strSeriesUID))
                return false;
            // UIDs are padded to an even length with a NUL (some writers pad with a blank).
            std::string& uid = info.m_strSeriesUID;
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            return true;
        }
        case 0x0011:
            if (!ReadUInt(h, h.vr, m_big, number))
                return false;
            // The cast restores the sign of a negative series number.
            info.m_iSeries = int32_t(number);
            // Series Number may be present and empty: such a file has none.
            info.m_hasSeries = h.length > 0;
            return true;
        case 0x0013:
            if (!ReadUInt(h, h.vr, m_big, number))
                return false;
            info.m_iImageIndex = int32_t(number);
            info.m_hasImageIndex = true;
            return true;
        case 0x0032:
        {
            std::string text;
            if (!ReadValue(h, text))
                return false;
            // Splits x\y\z at the backslashes: "-120.5\-98\42" gives x = -120.5, y = -98 and z =
            // 42. Coordinates missing at the end keep the value they had.
            const size_t first = text.find('\\');
            info.m_fvPatientPosition.x = float(std::atof(text.substr(0, first).c_str()));
            if (first != std::string::npos)
            {
                const std::string rest = text.substr(first + 1);
                const size_t second = rest.find('\\');
                info.m_fvPatientPosition.y = float(std::atof(rest.substr(0, second).c_str()));
                if (second != std::string::npos)
                    info.m_fvPatientPosition.z = float(std::atof(rest.substr(second + 1).c_str()));
            }
            return true;
        }
        case 0x1041:
        {
            float location;
            if (!ReadFloat(h, location))
                return false;
            info.m_fSliceLocation = -location;
            return true;
        }
        }
        break;
    case 0x0028:
    {
        // In implicit VR the integers of this group are binary US, Number of Frames text.
        const int vr = h.vr != VR_Implicit ? h.vr : (h.element == 0x0008 ? VR_IS : VR_US);
        switch (h.element)
        {
        case 0x0002:
        case 0x0006:
        case 0x0008:
        case 0x0010:
        case 0x0011:
        case 0x0100:
        case 0x0101:
        case 0x0103:
            if (!ReadUInt(h, vr, m_big, number))
                return false;
            // Rows and Columns are US: a larger value (from another representation) is refused.
            if ((h.element == 0x0010 || h.element == 0x0011) && number > kMaxSide)
                return Fail("%s (0028,%04X) is %" PRIu32 "; at most %" PRIu32 " are possible",
                            h.element == 0x0010 ? "Rows" : "Columns", h.element, number, kMaxSide);
            switch (h.element)
            {
            // Capped before the cast, since a UL value above 2147483647 would otherwise turn
            // negative.
            case 0x0002: info.m_iComponentCount = int32_t(std::min<uint32_t>(number, INT32_MAX)); break;
            case 0x0006: info.m_iPlanarConfig = int32_t(std::min<uint32_t>(number, INT32_MAX)); break;
            // Cast without a cap, so text such as "-2" stays negative and Run refuses the image.
            case 0x0008: info.m_ivSize.z = int32_t(number); break;
            case 0x0010: info.m_ivSize.y = int32_t(number); break;
            case 0x0011: info.m_ivSize.x = int32_t(number); break;
            case 0x0100: info.m_iAllocated = int32_t(std::min<uint32_t>(number, INT32_MAX)); break;
            case 0x0101: info.m_iStored = int32_t(std::min<uint32_t>(number, INT32_MAX)); break;
            case 0x0103:
                info.m_bSigned = number == 1;
                // Tells an explicit 0 from an element that is present but empty, as both leave
                // m_bSigned false.
                info.m_hasPixelRepresentation = h.length > 0;
                break;
            }
            return true;
        case 0x0004:
        {
            std::string text;
            if (!ReadValue(h, text))
                return false;
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
                text.pop_back();
            info.m_strPhotometric = text;
            return true;
        }
        case 0x0030:
        {
            // The distance between rows (y) comes first, then the distance between columns (x);
            // a single value holds for both.
            std::string text;
            if (!ReadValue(h, text))
                return false;
            const size_t split = text.find('\\');
            // "0.5\0.7" gives y = 0.5 and x = 0.7. substr with npos as its count takes the whole
            // text when there is no backslash.
            const float rowSpacing = float(std::atof(text.substr(0, split).c_str()));
            const float columnSpacing =
                split == std::string::npos ? rowSpacing : float(std::atof(text.substr(split + 1).c_str()));
            info.m_fvfAspect.x = columnSpacing;
            info.m_fvfAspect.y = rowSpacing;
            m_hasSpacing = true;
            m_spacing = glm::vec2(info.m_fvfAspect.x, info.m_fvfAspect.y);
            return true;
        }
        case 0x1050: return ReadFloat(h, info.m_fWindowCenter);
        case 0x1051:
            if (!ReadFloat(h, info.m_fWindowWidth))
                return false;
            info.m_fWindowWidth = -info.m_fWindowWidth;
            return true;
        case 0x1052: return ReadFloat(h, info.m_fBias);
        case 0x1053: return ReadFloat(h, info.m_fScale);
        }
        break;
    }
    }
    // Unlisted groups and elements end here, including elements of the groups above that matched
    // no inner case.
    return SkipValue(h);
}

// Scans 2-byte words from the current position for the marker FF <second>; its position on
// success.
bool Walker::ScanForMarker(uint8_t second, uint64_t& position)
{
    uint8_t buffer[64 * 1024];
    while (m_in.Left() >= 2)
    {
        const uint64_t start = m_in.Position();
        // Rounded down to whole words. The buffer size is even too, so a marker cannot be split
        // between two buffers, and words keep the same alignment throughout the scan.
        const uint64_t count = std::min<uint64_t>(sizeof buffer, m_in.Left()) & ~uint64_t(1);
        if (!m_in.Read(buffer, count))
            return false;
        for (uint64_t i = 0; i + 1 < count; i += 2)
            if (buffer[i] == 0xFF && buffer[i + 1] == second)
            {
                // The stream has moved to the end of the buffer by now, so the position is rebuilt
                // from where this buffer began.
                position = start + i;
                return true;
            }
    }
    return false;
}

// Finds a Pixel Data header by its tag when the element at hand does not give the offset:
// the first (7FE0,0010) of representation OB, OW, OF or UN whose value can hold the pixel
// data. Without one, the pixel data are taken to be the last bytes of the file, provided those
// start at or after the value of the element at hand (valueStart): header bytes are never
// taken as voxels.
bool Walker::SearchPixelData(uint64_t expected, uint64_t valueStart, uint32_t length)
{
    const uint64_t fileLength = m_in.Size();
    std::vector<uint8_t> buffer(64 * 1024);
    // Tags are looked for at even positions, since DICOM pads values to an even length.
    uint64_t at = m_in.Position() & ~uint64_t(1);
    // The first test protects the subtraction in the second. A tag too close to the end to have
    // the expected bytes after it cannot head the pixel data, so the scan stops there.
    while (expected <= fileLength && at + 2 <= fileLength - expected)
    {
        const uint64_t count = std::min<uint64_t>(buffer.size(), fileLength - at) & ~uint64_t(1);
        if (!m_in.Seek(at) || !m_in.Read(buffer.data(), count))
            break;
        for (uint64_t i = 0; i + 1 < count && at + i + 2 <= fileLength - expected; i += 2)
        {
            // The group 7FE0 as it lies in the file: 7F E0 in big endian, E0 7F in little endian.
            // Voxels can hold the same two bytes, so a hit is a candidate until its full header
            // has been read and has passed the conditions below.
            const bool hit = m_big ? (buffer[i] == 0x7F && buffer[i + 1] == 0xE0)
                                   : (buffer[i] == 0xE0 && buffer[i + 1] == 0x7F);
            if (!hit || !m_in.Seek(at + i))
                continue;
            ElementHeader h;
            if (ReadHeader(h, m_implicit, m_big) && h.Is(0x7FE0, 0x0010) &&
                (h.vr == VR_OB || h.vr == VR_OW || h.vr == VR_OF || h.vr == VR_UN || h.vr == VR_Implicit) &&
                h.length != kUndefinedLength && h.length >= expected && m_in.Left() >= expected)
            {
                // ReadHeader has left the stream at the first byte of the value, which is the
                // offset wanted.
                m_info.m_iOffsetToData = m_in.Position();
                return true;
            }
        }
        // Candidates move the stream, so the next round seeks from this counter and not from
        // wherever the last header ended.
        at += count;
    }
    if (expected > fileLength)
        return Fail("the pixel data (%" PRIu64 " bytes) do not fit in the file (%" PRIu64 " bytes)", expected,
                    fileLength);
    // For a file of 1000 bytes and an image of 800 the data would begin at byte 200, which is
    // accepted if valueStart is 200 or less.
    if (fileLength - expected < valueStart)
    {
        if (length == kUndefinedLength)
            return Fail("the pixel data element at byte %" PRIu64 " has an undefined length and the image "
                        "needs %" PRIu64 " bytes, more than the %" PRIu64 " that follow it",
                        valueStart, expected, fileLength - valueStart);
        return Fail("the pixel data element at byte %" PRIu64 " holds %" PRIu32 " bytes where the image "
                    "needs %" PRIu64 ", and the file's last %" PRIu64 " bytes would begin before it",
                    valueStart, length, expected, expected);
    }
    m_info.m_iOffsetToData = fileLength - expected;
    return true;
}

// Turns the header at hand into file offsets. Compressed data get the start of their items and of
// the first code stream; uncompressed data get the start of the value if it is long enough, or
// else what SearchPixelData finds. The expected size comes from the elements read so far, so the
// walk has to be complete before this is called.
bool Walker::LocatePixelData(ElementHeader h)
{
    DICOMFileInfo& info = m_info;
    // Elements of group 7FE0 before Pixel Data (its group length, offset tables) are passed.
    while (!h.Is(0x7FE0, 0x0010))
    {
        // Elements stand in ascending order, so a tag beyond (7FE0,0010) means that pixel data
        // will not follow.
        if (h.group != 0x7FE0 || h.element > 0x0010)
            return Fail("the file has no pixel data element (7FE0,0010)");
        if (!SkipValue(h))
            return false;
        if (!ReadHeader(h, m_implicit, m_big))
            return Fail("the file ends before its pixel data element (7FE0,0010)");
    }
    // Columns x Bits Allocated x Samples x Frames x Rows / 8, overflow-checked.
    const std::optional<uint64_t> bits =
        SB::CheckedProduct({uint64_t(std::max(info.m_ivSize.x, 0)), uint64_t(std::max(info.m_iAllocated, 0)),
                            uint64_t(std::max(info.m_iComponentCount, 0)), uint64_t(std::max(info.m_ivSize.z, 0)),
                            uint64_t(std::max(info.m_ivSize.y, 0))});
    if (!bits)
        return Fail("the image of %d x %d samples, %d frames, %d samples per pixel of %d bits is too large",
                    info.m_ivSize.x, info.m_ivSize.y, info.m_ivSize.z, info.m_iComponentCount, info.m_iAllocated);
    // 512 columns x 16 bits x 1 sample x 1 frame x 512 rows are 4194304 bits, or 524288 bytes.
    // Dividing last keeps samples that are not whole bytes in the count.
    const uint64_t expected = *bits / 8;
    info.m_iDataSize = info.ComputeDataSize();

    if (info.m_bIsJPEGEncoded)
    {
        // Compressed frames come as a chain of items closed by a delimiter, which is why the
        // element itself carries no length.
        if (h.length != kUndefinedLength)
            return Fail("compressed pixel data must have an undefined length; (7FE0,0010) has %" PRIu32 " bytes",
                        h.length);
        // Two offsets are kept: GetEncapsulatedFrames walks the items from this one, while
        // GetJ2kData reads from the marker found below.
        info.m_iOffsetToItems = m_in.Position();
        uint64_t marker = 0;
        // A JPEG 2000 code stream opens with FF 4F and a JPEG or JPEG-LS one with FF D8.
        const uint8_t second = info.m_isJ2K ? 0x4F : 0xD8;
        if (!ScanForMarker(second, marker))
            return Fail("no %s code stream (marker FF %02X) follows the pixel data element",
                        info.m_isJ2K ? "JPEG 2000" : "JPEG", second);
        info.m_iOffsetToData = marker;
        return true;
    }
    // Chroma-subsampled colour is stored with fewer bytes than the samples need.
    if (info.m_strPhotometric == "YBR_FULL_422" || info.m_strPhotometric == "YBR_PARTIAL_422" ||
        info.m_strPhotometric == "YBR_PARTIAL_420")
        return Fail("uncompressed %s pixel data (colour with subsampled chroma) are not supported",
                    info.m_strPhotometric.c_str());
    const uint64_t valueStart = m_in.Position();
    // A longer value is accepted, as it may end in padding. An undefined or too short length leads
    // to the search.
    if (h.length != kUndefinedLength && h.length >= expected)
    {
        if (m_in.Left() < expected)
            return Fail("the pixel data (%" PRIu64 " bytes from byte %" PRIu64 ") run past the end of the file "
                        "(%" PRIu64 " bytes)",
                        expected, m_in.Position(), m_in.Size());
        info.m_iOffsetToData = m_in.Position();
        return true;
    }
    return SearchPixelData(expected, valueStart, h.length);
}

// Runs the steps in the order they depend on each other: encoding first, then the elements that
// describe the image, then the pixel data whose expected size follows from them. A walker is good
// for one run, since stream position and findings are not reset.
bool Walker::Run(bool& hasSpacing, glm::vec2& spacing, bool& hasThickness, float& thickness)
{
    if (m_in.Size() < kMinimumFileLength)
        return Fail("the file is %" PRIu64 " bytes long, shorter than a DICOM file (%" PRIu64 " bytes)", m_in.Size(),
                    kMinimumFileLength);
    char magic[4];
    if (!m_in.Seek(kPreambleLength) || !m_in.Read(magic, 4))
        return Fail("cannot read the file's preamble");
    if (std::memcmp(magic, "DICM", 4) == 0)
    {
        if (!ReadMeta())
            return false;
    }
    else
    {
        // A file without preamble: implicit VR little endian, starting with group 0008.
        m_implicit = true;
        // The first header serves as the test for such a file: it goes to m_next, just as ReadMeta
        // would leave it, and any group other than 0008 refuses the file.
        if (!m_in.Seek(0) || !ReadHeader(m_next, true, false) || m_next.group != 0x0008)
            return Fail("the file has no \"DICM\" marker and does not start with a group-0008 element");
    }

    // A data set that is not in the encoding its transfer syntax names: in explicit VR, its first
    // element has no representation. Written in implicit VR (the usual case), the four bytes
    // after the tag are a length that fits in the file.
    if (!m_implicit && !m_next.codeValid)
    {
        const std::string syntax =
            m_info.m_strTransferSyntax.empty()
                ? std::string("the file names no transfer syntax, so it is read in explicit VR")
                : "its transfer syntax " + DICOMReader::DescribeTransferSyntax(m_info.m_strTransferSyntax) +
                      " calls for explicit VR";
        // Puts together the 4-byte length that an implicit header has where the code and short
        // length were read. A length of 10, stored as 0A 00 00 00, came in as code bytes 0A and 00
        // and a short length of 0, and gives 10 again.
        const uint32_t implicitLength = uint32_t(m_next.code[0]) | uint32_t(m_next.code[1]) << 8 |
                                        (m_next.length & 0xFFFFu) << 16;
        // An implicit header takes 8 bytes, 4 for the tag and 4 for the length.
        const uint64_t valueStart = m_next.at + 8;
        const bool implicit = !m_big && (implicitLength == kUndefinedLength ||
                                         (valueStart <= m_in.Size() && implicitLength <= m_in.Size() - valueStart));
        return Fail("the file's encoding does not match its transfer syntax: %s (its first element (%04X,%04X), "
                    "at byte %" PRIu64 ", has the bytes %02X %02X where its value representation belongs), but %s",
                    implicit ? "its data set is written in implicit VR" : "its data set is not in explicit VR",
                    m_next.group, m_next.element, m_next.at, m_next.code[0], m_next.code[1], syntax.c_str());
    }

    ElementHeader h = m_next;
    // Stops at the first element of group 7FE0, so elements behind the pixel data are not read.
    while (h.group != 0x7FE0)
    {
        // Undefined lengths go first, because HandleElement and SkipValue refuse them.
        if (h.length == kUndefinedLength)
        {
            if (!SkipUndefined(h, m_implicit || h.vr == VR_UN, m_big, 0))
                return false;
        }
        else if (h.vr == VR_SQ)
        {
            if (!SkipValue(h))
                return false;
        }
        else if (!HandleElement(h))
            return false;
        if (!ReadHeader(h, m_implicit, m_big))
            return Fail("the file ends at byte %" PRIu64 " without pixel data", m_in.Position());
    }
    // Handed out before LocatePixelData, so the caller gets spacing and thickness even when the
    // pixel data cannot be found.
    hasSpacing = m_hasSpacing;
    spacing = m_spacing;
    hasThickness = m_hasThickness;
    thickness = m_thickness;
    if (!LocatePixelData(h))
        return false;
    // Catches images whose Rows or Columns are missing or 0, and an empty Number of Frames, which
    // reads as 0.
    if (m_info.m_ivSize.x <= 0 || m_info.m_ivSize.y <= 0 || m_info.m_ivSize.z <= 0)
        return Fail("the image has %d columns, %d rows and %d frames", m_info.m_ivSize.x, m_info.m_ivSize.y,
                    m_info.m_ivSize.z);
    return true;
}
} // namespace

DICOMFileInfo::DICOMFileInfo() = default;

// The defaults stand for elements a file may leave out: scale 1, one sample per pixel, one frame,
// aspect 1. Columns and rows start at 0, which Run refuses unless the file sets them.
DICOMFileInfo::DICOMFileInfo(const std::string& path)
    : m_fScale(1), m_iComponentCount(1), m_ivSize(0, 0, 1), m_fvfAspect(1), m_strFileName(path)
{
}

// Bytes of the whole uncompressed image over its frames. 16 bits, 512 x 512 and 10 frames of one
// sample give 2 * 512 * 1 * 10 * 512 = 5242880. Negative members count as 0, and an overflowing
// product gives 0.
uint64_t DICOMFileInfo::ComputeDataSize() const
{
    return SB::CheckedProduct({uint64_t(std::max(m_iAllocated, 0) / 8), uint64_t(std::max(m_ivSize.x, 0)),
                               uint64_t(std::max(m_iComponentCount, 0)), uint64_t(std::max(m_ivSize.z, 0)),
                               uint64_t(std::max(m_ivSize.y, 0))})
        .value_or(0);
}

// The same product without the frame count. For uncompressed data, n times this value is the
// offset to hand to the three-argument GetData for frame n, counted from 0.
uint64_t DICOMFileInfo::ComputeFrameSize() const
{
    return SB::CheckedProduct({uint64_t(std::max(m_iAllocated, 0) / 8), uint64_t(std::max(m_ivSize.x, 0)),
                               uint64_t(std::max(m_iComponentCount, 0)), uint64_t(std::max(m_ivSize.y, 0))})
        .value_or(0);
}

// Recomputes the size from the current members, so image size, bits and samples must be set before
// this call.
void DICOMFileInfo::SetOffsetToData(uint64_t offset)
{
    m_iOffsetToData = offset;
    m_iDataSize = ComputeDataSize();
}

bool DICOMFileInfo::GetData(std::vector<uint8_t>& out) const
{
    Stream in(m_strFileName);
    // The end is checked against the file before the resize, so a size that the file cannot hold
    // does not cause a large allocation.
    const std::optional<uint64_t> end = SB::CheckedSum(m_iOffsetToData, m_iDataSize);
    if (!in.Valid() || !end || *end > in.Size())
        return false;
    out.resize(size_t(m_iDataSize));
    return GetData(out, m_iDataSize, 0);
}

bool DICOMFileInfo::GetData(std::vector<uint8_t>& out, uint64_t size, uint64_t offset) const
{
    // The caller provides the room: out is neither grown nor shrunk here, and bytes beyond size
    // keep their content. The offset counts from the start of the pixel data, not of the file.
    if (out.size() < size)
        return false;
    const std::optional<uint64_t> start = SB::CheckedSum(m_iOffsetToData, offset);
    Stream in(m_strFileName);
    return start && in.Valid() && in.Seek(*start) && in.Read(out.data(), size);
}

bool DICOMFileInfo::GetJ2kData(std::vector<uint8_t>& out) const
{
    Stream in(m_strFileName);
    if (!in.Valid() || m_iOffsetToData > in.Size())
        return false;
    // Takes everything from the first code stream marker to the end of the file, so item headers
    // and delimiters between or after the fragments are included.
    out.resize(size_t(in.Size() - m_iOffsetToData));
    return in.Seek(m_iOffsetToData) && in.Read(out.data(), out.size());
}

// Lists where the compressed bytes of each frame lie, without reading them; ReadFragments does
// that. A first pass collects the fragments, and then the simplest rule that fits assigns them to
// frames. On failure frames is empty and reason says why.
bool DICOMFileInfo::GetEncapsulatedFrames(std::vector<std::vector<Fragment>>& frames, std::string& reason) const
{
    frames.clear();
    Stream in(m_strFileName);
    // Offset 0 stands for no items, as the start of a file cannot be pixel data.
    if (!in.Valid() || m_iOffsetToItems == 0 || !in.Seek(m_iOffsetToItems))
    {
        reason = "the file has no encapsulated pixel data";
        return false;
    }
    // The items: the basic offset table first, then the fragments up to the sequence delimiter.
    std::vector<uint32_t> table;
    std::vector<Fragment> fragments;
    std::vector<uint64_t> itemStarts; // of the fragments, from the first fragment's item
    std::vector<bool> startsStream;   // a fragment that begins with a code stream's first marker
    bool first = true;
    uint64_t firstFragment = 0;
    for (;;)
    {
        const uint64_t at = in.Position();
        uint16_t group, element;
        uint32_t length;
        if (!in.Read(&group, 2) || !in.Read(&element, 2) || !in.Read(&length, 4))
        {
            reason = "the pixel data items run past the end of the file at byte " + std::to_string(at);
            return false;
        }
        if (group == 0xFFFE && element == 0xE0DD)
            break;
        // Comparing with the bytes left keeps start + length inside the file, and every round
        // moves forward by at least the 8 header bytes, so the loop ends.
        if (group != 0xFFFE || element != 0xE000 || length == kUndefinedLength || length > in.Left())
        {
            reason = "damaged pixel data item at byte " + std::to_string(at);
            return false;
        }
        if (first)
        {
            first = false;
            // One 4-byte entry per frame. The table may be empty, and then the first item is just
            // a header and the fragments follow directly.
            table.resize(length / 4);
            if (!in.Read(table.data(), uint64_t(table.size()) * 4) || !in.Skip(length % 4))
            {
                reason = "damaged offset table at byte " + std::to_string(at);
                return false;
            }
            firstFragment = in.Position();
            continue;
        }
        const uint64_t start = in.Position();
        // Stays 0 for a fragment of a single byte, which therefore does not count as the start of
        // a code stream.
        uint8_t marker[2] = {0, 0};
        if (length >= 2 && !in.Read(marker, 2))
        {
            reason = "damaged pixel data item at byte " + std::to_string(at);
            return false;
        }
        if (!in.Seek(start + length))
        {
            reason = "damaged pixel data item at byte " + std::to_string(at);
            return false;
        }
        if (length > 0)
        {
            fragments.push_back(Fragment{start, length});
            // Offset table entries count from the first fragment's item header, so the same origin
            // is used here: the first item is at 0, and after 500 bytes of data the next is at
            // 508.
            itemStarts.push_back(at - firstFragment);
            startsStream.push_back(marker[0] == 0xFF && marker[1] == (m_isJ2K ? 0x4F : 0xD8));
        }
    }
    // A missing or non-positive frame count is treated as one frame.
    const uint64_t count = uint64_t(std::max(m_ivSize.z, 1));
    if (fragments.empty())
    {
        reason = "the pixel data hold no fragment";
        return false;
    }
    // With a single frame there is nothing to divide, so neither table nor markers are consulted.
    if (count == 1)
        frames.push_back(fragments);
    else if (fragments.size() == count)
        for (const Fragment& f : fragments)
            frames.push_back({f});
    else if (table.size() == count && table[0] == 0 && std::is_sorted(table.begin(), table.end()))
    {
        // The offset table gives the item of each frame's first fragment.
        size_t k = 0;
        for (size_t f = 0; f < count; ++f)
        {
            // Two frames with table {0, 1008} and item starts 0, 508 and 1008: frame 0 takes the
            // first two fragments, and frame 1 takes the third, with UINT64_MAX as its open end.
            const uint64_t begin = table[f];
            const uint64_t end = f + 1 < count ? table[f + 1] : UINT64_MAX;
            if (k >= fragments.size() || itemStarts[k] != begin)
            {
                reason = "the offset table entry of frame " + std::to_string(f) + " points at no fragment";
                frames.clear();
                return false;
            }
            frames.emplace_back();
            while (k < fragments.size() && itemStarts[k] < end)
                frames.back().push_back(fragments[k++]);
        }
    }
    else
    {
        // Without a usable table a fragment that begins a code stream begins a frame.
        for (size_t k = 0; k < fragments.size(); ++k)
        {
            // The test for an empty list gives the first fragment a frame even if it does not
            // begin with a marker.
            if (frames.empty() || startsStream[k])
                frames.emplace_back();
            frames.back().push_back(fragments[k]);
        }
    }
    // Grouping by markers can give any number of frames, so the result is held against Number of
    // Frames before it is passed on.
    if (frames.size() != count)
    {
        reason = "the pixel data hold " + std::to_string(frames.size()) + " frames; Number of Frames says " +
                 std::to_string(count);
        frames.clear();
        return false;
    }
    return true;
}

// Joins the fragments of one frame into one continuous code stream, in the order given. On failure
// out is empty and reason is set.
bool DICOMFileInfo::ReadFragments(const std::vector<Fragment>& fragments, std::vector<uint8_t>& out,
                                  std::string& reason) const
{
    out.clear();
    uint64_t total = 0;
    // An overflowing sum becomes UINT64_MAX, which the size check below refuses.
    for (const Fragment& f : fragments)
        total = SB::CheckedSum(total, f.length).value_or(UINT64_MAX);
    Stream in(m_strFileName);
    // Fragments of one frame cannot hold more bytes than the file, so this bounds the allocation.
    if (!in.Valid() || total > in.Size())
    {
        reason = "cannot read the compressed frame";
        return false;
    }
    out.resize(size_t(total));
    size_t used = 0;
    for (const Fragment& f : fragments)
    {
        if (!in.Seek(f.offset) || !in.Read(out.data() + used, f.length))
        {
            reason = "cannot read the pixel data fragment at byte " + std::to_string(f.offset);
            out.clear();
            return false;
        }
        used += f.length;
    }
    return true;
}

std::string DICOMReader::DescribeTransferSyntax(const std::string& uid)
{
    // Gives, for example, RLE Lossless (1.2.840.10008.1.2.5). An unlisted UID is quoted, which
    // keeps an empty one visible in the message.
    for (const SyntaxName& s : kSyntaxNames)
        if (uid == s.uid)
            return std::string(s.name) + " (" + uid + ")";
    return "\"" + uid + "\" (unknown)";
}

// Shared by ParseFile and GetDICOMFileInfo. Any of the pointers may be null. Those given are
// written on failure too, with 1 for a spacing or thickness that was not found and an empty reason
// on success.
bool DICOMReader::ParseHeader(const std::string& path, DICOMFileInfo& info, std::string* reason, bool* hasSpacing,
                              glm::vec2* spacing, bool* hasThickness, float* thickness)
{
    bool spacingRead = false, thicknessRead = false;
    glm::vec2 spacingValue(1);
    float thicknessValue = 1;
    std::string why;
    // These members are set afresh; others keep what the caller passed in when the file lacks
    // their element. One frame is assumed because single-frame files usually omit Number of
    // Frames.
    info.m_bIsJPEGEncoded = false;
    info.m_strFileName = path;
    info.m_ivSize.z = 1;
    Stream in(path);
    bool ok = false;
    // errno still holds the error of fopen, since the Stream constructor makes no further call
    // once opening has failed.
    if (!in.Valid())
        why = std::string("cannot open the file: ") + std::strerror(errno);
    else
        ok = Walker(in, info, why).Run(spacingRead, spacingValue, thicknessRead, thicknessValue);
    if (reason)
        *reason = why;
    if (hasSpacing)
        *hasSpacing = spacingRead;
    if (spacing)
        *spacing = spacingValue;
    if (hasThickness)
        *hasThickness = thicknessRead;
    if (thickness)
        *thickness = thicknessValue;
    return ok;
}

bool DICOMReader::ParseFile(const std::string& path, DICOMFileInfo& info, std::string* reason)
{
    return ParseHeader(path, info, reason, nullptr, nullptr, nullptr, nullptr);
}

bool DICOMReader::GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info)
{
    bool hasSpacing = false, hasThickness = false;
    glm::vec2 spacing;
    float thickness = 1;
    const bool ok = ParseHeader(path, info, nullptr, &hasSpacing, &spacing, &hasThickness, &thickness);
    // The reader's own spacing changes only if this file gave one; otherwise the value from an
    // earlier file or the reader's default stays. The same holds for the thickness, and neither
    // depends on ok.
    if (hasSpacing)
    {
        m_pixelSpacingX = spacing.x;
        m_pixelSpacingY = spacing.y;
        m_spacingRead = true;
    }
    if (hasThickness)
    {
        m_sliceThickness = thickness;
        m_thicknessRead = true;
    }
    return ok;
}
