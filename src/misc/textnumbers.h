// Numbers read from outside text: the fields of CSV files, the columns of SWC files. The whole
// field must be the number, with white space around it allowed ("1.5abc", "", "0x10" are not
// numbers); NaN and infinities are refused, and so is a value the type cannot hold. A caller
// that refuses a field names the file and the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TextNumbers
{
// The largest magnitude of a coordinate or length read from an annotation file, 2^40 (about
// 1.1e12): beyond any volume a project holds (2^31 voxels a side, times any voxel size in use),
// and small enough that the conversions between frames and the sums and squares of drawing and
// measuring stay finite in single precision. A power of two, so that a value at the bound moved
// by a volume's half extent or scaled by a power-of-two voxel size stays within it.
inline constexpr float kMaxCoordinate = 1099511627776.0f;

bool ParseFloat(std::string_view field, float& value);
// A finite number within +-kMaxCoordinate.
bool ParseCoordinate(std::string_view field, float& value);
// A number from a parsed document (JSON) as a coordinate: finite, within +-kMaxCoordinate.
bool IsCoordinate(double value);
bool ParseInt64(std::string_view field, int64_t& value);
bool ParseInt32(std::string_view field, int32_t& value);
// The field without the white space around it.
std::string_view Trimmed(std::string_view field);
// The pieces of a line between every separator: "a,,b" gives three pieces, "" one.
std::vector<std::string> SplitFields(std::string_view line, char separator);
// The words of a line: the pieces between runs of blanks and tabs, none empty (" a \t b " gives
// "a" and "b", "" or "  " none). Columns aligned with several blanks read as one column each.
std::vector<std::string> SplitWords(std::string_view line);
// The lines of a text, ended by LF or CR LF (the CR dropped), each with its number from 1; a
// last line without an end is a line too.
std::vector<std::pair<size_t, std::string>> Lines(std::string_view text);
} // namespace TextNumbers
