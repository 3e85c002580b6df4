/*
 * Reads an OBJ file's text into vertex, texture and colour arrays, triangles with a material index
 * each, and shape ends. Read maps the file and cuts it into ranges of whole lines, and the work
 * then alternates between threads and the calling thread. CountLines runs on all parts first, so
 * that Read can give each part its offset into arrays sized once; ParsePart then fills those
 * slices without a lock. Materials are resolved in file order on the calling thread, because they
 * depend on everything before them. Finally the parts cut their faces with a Triangulator each,
 * and Read joins the results in file order.
 */
#include "foundation/meshset/objreader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ObjReader
{
namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

// The end of the token at p: the next blank or '\r'.
const char* TokenEnd(const char* p, const char* end)
{
    while (p < end && !IsBlank(*p) && *p != '\r')
        ++p;
    return p;
}

// Whether p ends a number: the end of the line, a blank, '\r' or '#' (a comment may follow).
bool EndsNumber(const char* p, const char* end)
{
    return p == end || IsBlank(*p) || *p == '\r' || *p == '#';
}

// The number of the next token of the line; false when the line has no further token or the
// token is not a number as a whole ("1,5", "x", "2e", "+-1" are refused rather than read as a
// prefix or 0). A number beyond float range reads as an infinity (or 0 below it), as the
// library reads it; faces on such a vertex are left out and counted later.
bool ParseReal(const char*& p, const char* end, float& value)
{
    p = SkipBlanks(p, end);
    if (EndsNumber(p, end))
        return false;
    // std::from_chars accepts a leading '-' but no '+', so a '+' is stepped over by hand. Without
    // the check on the next line "+-1" would then read as -1.
    const char* at = *p == '+' ? p + 1 : p;
    if (at > p && at < end && *at == '-')
        return false;
    const std::from_chars_result r = std::from_chars(at, end, value);
    // Out of range is let through because r.ptr still marks the end of the number's text. In "1,5"
    // the parse stops at the comma, which does not end a number, so the token is refused instead
    // of giving 1.
    if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || !EndsNumber(r.ptr, end))
        return false;
    if (r.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves value untouched when the number is out of range, so strtof supplies
        // it: "1e50" becomes infinity. The copy is needed because strtof wants a terminated string
        // and the mapped text has no terminator.
        const std::string text(at, r.ptr);
        value = std::strtof(text.c_str(), nullptr);
    }
    p = r.ptr;
    return true;
}

// Whether the rest of the line from p holds another token (anything but blanks and a comment).
bool HasToken(const char* p, const char* end)
{
    p = SkipBlanks(p, end);
    return p < end && *p != '\r' && *p != '#';
}

// The colour of a "v" line after its x, y and z (see objreader.h); false when the rest gives
// none, or a value in it is not a finite number.
bool ParseColour(const char* rest, const char* end, std::array<uint8_t, 3>& colour)
{
    while (end > rest && (end[-1] == '\r' || IsBlank(end[-1])))
        --end;
    // The rest still begins with the blank after z, so the shortest colour, " 1 2 3", takes six
    // characters; anything shorter cannot hold three numbers.
    if (end - rest <= 5)
        return false;
    // One decimal point anywhere in the rest makes all three values fractions of 1. "255 128 0"
    // gives 255, 128, 0, while "1.0 0.5 0" gives 255, 127, 0, as 127.5 is cut down by the
    // conversion.
    const bool integers = std::find(rest, end, '.') == end;
    const std::string text(rest, end);
    const char* p = text.c_str();
    for (int k = 0; k < 3; ++k)
    {
        char* stop = nullptr;
        const double value = std::strtod(p, &stop);
        // strtod leaves stop at p when it finds no number, which is how a line with only a fourth
        // number ends up without a colour. The finite test has to come before the clamp, since a
        // NaN would pass through it and converting that to uint8_t is undefined.
        if (stop == p || !std::isfinite(value))
            return false;
        p = stop;
        colour[size_t(k)] = uint8_t(std::clamp(integers ? value : value * 255.0, 0.0, 255.0));
    }
    return true;
}

// An index: an optional sign, then digits; false when there are no digits or the number does
// not fit.
bool ParseIndex(const char*& p, const char* end, int64_t& value)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char* digits = p;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9')
    {
        v = v * 10 + (*p++ - '0');
        // Tested after each digit, so v is at most 2147483647 before the next multiplication and
        // cannot overflow 64 bits however many digits follow.
        if (v > int64_t(std::numeric_limits<int32_t>::max()))
            return false;
    }
    if (p == digits)
        return false;
    value = negative ? -v : v;
    return true;
}

// A 1-based or negative (relative to count) index made 0-based; false for 0.
bool FixIndex(int64_t raw, uint64_t count, int64_t& index)
{
    // With 8 vertices read so far, 1 becomes 0, -1 becomes 7 and -9 becomes -1. The last still
    // returns true, so callers test the sign of the result themselves where it matters.
    if (raw > 0)
        index = raw - 1;
    else if (raw < 0)
        index = int64_t(count) + raw;
    else
        return false;
    return true;
}

// A line that changes the state between faces. Because it stores the number of faces before it,
// the cutting step can replay it at the right place: an event with face 2 takes effect before the
// part's third face.
struct Event
{
    enum Kind
    {
        Group,
        Object,
        UseMaterial,
        MaterialLibrary
    } kind;
    uint32_t face; // faces of the part read before it
    std::string text;
    int32_t material = -1; // of a "usemtl": the material it names
};

using Triangles = File::Triangles;

// One range of whole lines, parsed on a thread of its own.
struct Part
{
    // The parts are contiguous and ordered: the end of one is the begin of the next, and it lies
    // just after a line break or at the end of the file. An empty range is allowed.
    const char* begin = nullptr;
    const char* end = nullptr;
    uint64_t firstLine = 1;
    uint64_t lines = 0, vLines = 0, vtLines = 0, fLines = 0;
    uint64_t colouredLines = 0;         // "v" lines that give a colour
    uint64_t vBefore = 0, vtBefore = 0; // "v" and "vt" lines of the parts before it

    // Shared by all parts. A part writes only its own slice of the arrays, starting at vBefore and
    // vtBefore, so no two threads touch the same element.
    File* file = nullptr;             // whose arrays the part's "v" and "vt" lines fill
    std::vector<Corner> corners;     // every face's corners, in order
    std::vector<uint32_t> faceEnds;  // end of each face in corners
    std::vector<uint32_t> faceLines; // each face's line within the part
    std::vector<Event> events;
    std::string error;

    // Cutting the faces into triangles.
    int32_t startMaterial = -1;   // the material in force where the part begins
    // Holds one material per three corners; materials.size() is therefore the part's triangle
    // count, which breaks and the final join rely on.
    Triangles triangles;
    std::vector<size_t> breaks;   // triangles of the part before each "g" and "o" line
    uint64_t nonFiniteFaces = 0, fannedFaces = 0;
    std::string warning;
};

// Calls visit(begin, end) for each line, without its '\n' and without one '\r' before it. "a\r\nb"
// gives "a" and "b": a last line without a line break is visited too, while nothing is visited
// after a final line break. Line numbers are counted by these calls, so empty lines get one as
// well.
template <typename Visit>
void ForEachLine(const char* begin, const char* end, Visit visit)
{
    const char* p = begin;
    while (p < end)
    {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = newline ? newline : end;
        const char* lineEnd = stop > p && stop[-1] == '\r' ? stop - 1 : stop;
        visit(p, lineEnd);
        p = newline ? newline + 1 : end;
    }
}

// The length is compared first, so memcmp never reads beyond the end of the line.
bool StartsWith(const char* p, const char* end, const char* word)
{
    const size_t n = std::strlen(word);
    return size_t(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Finds out how much room the part's lines need. Its tests for "v" and "vt" lines must accept
// exactly the lines ParsePart accepts: the counts size the arrays and set where the following
// parts write, so a line counted here but not stored there, or the reverse, would shift or overrun
// the slices.
void CountLines(Part& part)
{
    ForEachLine(part.begin, part.end,
                [&](const char* p, const char* end)
                {
                    ++part.lines;
                    p = SkipBlanks(p, end);
                    if (end - p >= 2 && p[0] == 'v')
                    {
                        if (IsBlank(p[1]))
                            ++part.vLines;
                        else if (end - p >= 3 && p[1] == 't' && IsBlank(p[2]))
                            ++part.vtLines;
                    }
                    else if (end - p >= 2 && p[0] == 'f' && IsBlank(p[1]))
                        ++part.fLines;
                });
}

// Turns the part's lines into vertices, corners and events. It needs vBefore, vtBefore and
// firstLine set and the file's arrays at their final size, as it keeps raw pointers into them.
// Only the syntax of a face is judged here; whether its vertices exist is checked when the faces
// are cut.
void ParsePart(Part& part)
{
    float* positions = part.file->positions.data() + part.vBefore * 3;
    float* uvs = part.file->uvs.data() + part.vtBefore * 2;
    std::array<uint8_t, 3>* colours = part.file->colours.data() + part.vBefore;
    uint8_t* hasColour = part.file->hasColour.data() + part.vBefore;
    // Starting from the earlier parts' counts makes these file-wide, so a negative index can reach
    // back into another part. With vBefore 100 and two vertices read here, -3 resolves to vertex
    // 99, counted from 0.
    uint64_t vSeen = part.vBefore, vtSeen = part.vtBefore;
    // A lower bound, since a face has at least three corners; polygons with more let the vector
    // grow.
    part.corners.reserve(part.fLines * 3);
    part.faceEnds.reserve(part.fLines);
    part.faceLines.reserve(part.fLines);
    uint32_t line = 0;
    // The part's reason for refusing the file, with the line of the file.
    const auto Refuse = [&](uint32_t at, const char* what)
    { part.error = std::string(what) + ", line " + std::to_string(part.firstLine + at - 1); };
    ForEachLine(part.begin, part.end,
                [&](const char* p, const char* end)
                {
                    ++line;
                    // The first error of the part is kept; the remaining lines are still walked
                    // but do nothing.
                    if (!part.error.empty())
                        return;
                    p = SkipBlanks(p, end);
                    if (p == end || *p == '#')
                        return;
                    const ptrdiff_t left = end - p;
                    if (p[0] == 'v' && left >= 2 && IsBlank(p[1]))
                    {
                        const char* q = p + 2;
                        const size_t at = vSeen - part.vBefore;
                        for (size_t k = 0; k < 3; ++k)
                            if (!ParseReal(q, end, positions[at * 3 + k]))
                            {
                                Refuse(line, "a vertex needs three numbers (x, y and z)");
                                return;
                            }
                        std::array<uint8_t, 3> colour{255, 255, 255};
                        const bool given = ParseColour(q, end, colour);
                        // ParseColour may have written one or two channels before it failed, so
                        // white is put back rather than keeping a mixed colour.
                        colours[at] = given ? colour : std::array<uint8_t, 3>{255, 255, 255};
                        hasColour[at] = given ? 1 : 0;
                        part.colouredLines += given ? 1 : 0;
                        ++vSeen;
                        return;
                    }
                    if (p[0] == 'v' && left >= 3 && p[1] == 't' && IsBlank(p[2]))
                    {
                        // u, and v when given (0 otherwise); a third number (w) is not kept.
                        const char* q = p + 3;
                        const size_t at = vtSeen - part.vtBefore;
                        uvs[at * 2 + 1] = 0.0f;
                        // The second number is read only if something other than a comment
                        // follows. "vt 0.5" keeps the 0 stored above, whereas "vt 0.5 x" is
                        // refused.
                        if (!ParseReal(q, end, uvs[at * 2]) || (HasToken(q, end) && !ParseReal(q, end, uvs[at * 2 + 1])))
                        {
                            Refuse(line, "a texture coordinate needs one or two numbers (u, v)");
                            return;
                        }
                        ++vtSeen;
                        return;
                    }
                    if (p[0] == 'f' && left >= 2 && IsBlank(p[1]))
                    {
                        const char* q = SkipBlanks(p + 2, end);
                        const size_t first = part.corners.size();
                        // Where a corner's index ends: a '/' or the end of the corner.
                        const auto cornerEnd = [&] { return q == end || IsBlank(*q) || *q == '\r' || *q == '#'; };
                        // Corners up to the end of the line (or a comment): "v", "v/vt", "v//vn"
                        // or "v/vt/vn", each index whole (no other characters in the corner).
                        while (q < end && *q != '\r' && *q != '#')
                        {
                            // A uv of -1 stands for a corner without a texture coordinate and
                            // stays so for "v" and "v//vn".
                            int64_t raw = 0, position = 0, uv = -1, normal = 0;
                            bool ok = ParseIndex(q, end, raw) && FixIndex(raw, vSeen, position) &&
                                      (cornerEnd() || *q == '/');
                            // (The last line of a file may end where the file does: q is read
                            // only before end.)
                            if (ok && q < end && *q == '/')
                            {
                                ++q;
                                if (q < end && *q == '/')
                                {
                                    ++q;
                                    // Normals are checked for form only: the count of 1 is
                                    // arbitrary, and the result is dropped. An index of 0 or one
                                    // without digits still refuses the file.
                                    ok = ParseIndex(q, end, raw) && FixIndex(raw, 1, normal) && cornerEnd();
                                }
                                else
                                {
                                    // uv must be tested for a negative result here, because a
                                    // reference too far back can come out as -1 and would
                                    // otherwise pass for a corner without texture coordinates.
                                    ok = ParseIndex(q, end, raw) && FixIndex(raw, vtSeen, uv) && uv >= 0 &&
                                         (cornerEnd() || *q == '/');
                                    if (ok && q < end && *q == '/')
                                    {
                                        ++q;
                                        ok = ParseIndex(q, end, raw) && FixIndex(raw, 1, normal) && cornerEnd();
                                    }
                                }
                            }
                            // A negative position is a relative index that reaches before the
                            // first vertex, such as -9 with 8 vertices read. A position past the
                            // last one passes, since the vertex may come later in the file.
                            if (!ok || position < 0 || position > int64_t(std::numeric_limits<int32_t>::max()) ||
                                uv > int64_t(std::numeric_limits<int32_t>::max()))
                            {
                                Refuse(line, "Failed parse `f' line: a face corner is not a vertex index (index 0, no "
                                             "digits, other characters, or out of range)");
                                return;
                            }
                            part.corners.push_back({int32_t(position), uv < 0 ? -1 : int32_t(uv)});
                            q = SkipBlanks(q, end);
                        }
                        if (part.corners.size() - first < 3)
                        {
                            Refuse(line, "a face needs at least three corners");
                            return;
                        }
                        // faceEnds stores 32-bit offsets into corners, so the size has to fit
                        // before it is narrowed below.
                        if (part.corners.size() > std::numeric_limits<uint32_t>::max())
                        {
                            part.error = "more face corners than a mesh can hold";
                            return;
                        }
                        part.faceEnds.push_back(uint32_t(part.corners.size()));
                        part.faceLines.push_back(line);
                        return;
                    }
                    // Taken before the event is stored, so the event applies from the next face
                    // on. The names on "g" and "o" lines are not kept, only the places where they
                    // occur.
                    const uint32_t face = uint32_t(part.faceEnds.size());
                    if ((p[0] == 'g' || p[0] == 'o') && left >= 2 && IsBlank(p[1]))
                    {
                        part.events.push_back({p[0] == 'g' ? Event::Group : Event::Object, face, std::string()});
                        return;
                    }
                    if (StartsWith(p, end, "usemtl"))
                    {
                        const char* q = SkipBlanks(p + 6, end);
                        // The material name ends at the first blank. A line without a name gives
                        // an empty string, which is looked up like any other name.
                        part.events.push_back({Event::UseMaterial, face, std::string(q, TokenEnd(q, end))});
                        return;
                    }
                    // The whole rest of the line is kept, as it may list several files; SplitNames
                    // takes it apart when the materials are loaded.
                    if (StartsWith(p, end, "mtllib") && left >= 7 && IsBlank(p[6]))
                        part.events.push_back({Event::MaterialLibrary, face, std::string(p + 7, end)});
                });
}

// The MTL file names of an "mtllib" line: split at blanks, '\' escaping the next character.
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::string name;
    bool escaping = false;
    for (const char c : text)
    {
        if (escaping)
            escaping = false;
        else if (c == '\\')
        {
            escaping = true;
            continue;
        }
        else if (c == ' ')
        {
            if (!name.empty())
                names.push_back(name);
            name.clear();
            continue;
        }
        name += c;
    }
    names.push_back(name);
    return names;
}

// Cuts polygons into triangles, as the library does, within a budget of clipping steps.
class Triangulator
{
public:
    Triangulator(const std::vector<float>& positions, uint64_t steps) : m_positions(positions), m_budget(steps) {}

    uint64_t Fanned() const { return m_fanned; }

    // Appends the triangles of the polygon (at least 3 corners, every position index valid).
    void Cut(const Corner* corners, size_t n, int32_t material, Triangles& shape)
    {
        if (n == 3)
        {
            shape.corners.insert(shape.corners.end(), corners, corners + 3);
            shape.materials.push_back(material);
            return;
        }
        if (n == 4)
        {
            // The shorter diagonal: [0, 1, 2], [0, 2, 3], else [0, 1, 3], [1, 2, 3].
            const float d02 = SquaredDistance(corners[0], corners[2]);
            const float d13 = SquaredDistance(corners[1], corners[3]);
            const Corner a[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
            const Corner b[6] = {corners[0], corners[1], corners[3], corners[1], corners[2], corners[3]};
            const Corner* chosen = d02 < d13 ? a : b;
            shape.corners.insert(shape.corners.end(), chosen, chosen + 6);
            shape.materials.push_back(material);
            shape.materials.push_back(material);
            return;
        }
        // Ear clipping costs roughly the square of the corner count or more, so very large
        // polygons, and those met after the budget is spent, are fanned from corner 0 instead:
        // five corners give [0, 1, 2], [0, 2, 3], [0, 3, 4]. The budget is tested only between
        // polygons, so one that has begun clipping is finished.
        if (n > kMaxClippedCorners || m_steps > m_budget)
        {
            ++m_fanned;
            for (size_t i = 1; i + 1 < n; ++i)
            {
                shape.corners.insert(shape.corners.end(), {corners[0], corners[i], corners[i + 1]});
                shape.materials.push_back(material);
            }
            return;
        }
        ClipEars(corners, n, material, shape);
    }

private:
    // Does no range check; Read verifies a face's indices before it hands the face to Cut.
    float Coordinate(const Corner& c, size_t axis) const { return m_positions[size_t(c.position) * 3 + axis]; }

    float SquaredDistance(const Corner& a, const Corner& b) const
    {
        const float x = Coordinate(b, 0) - Coordinate(a, 0);
        const float y = Coordinate(b, 1) - Coordinate(a, 1);
        const float z = Coordinate(b, 2) - Coordinate(a, 2);
        return x * x + y * y + z * z;
    }

    // Whether (x, y) lies inside the triangle (crossing count).
    static bool Inside(const float* vx, const float* vy, float x, float y)
    {
        bool inside = false;
        for (int i = 0, j = 2; i < 3; j = i++)
            if ((vy[i] > y) != (vy[j] > y) && x < (vx[j] - vx[i]) * (y - vy[i]) / (vy[j] - vy[i]) + vx[i])
                inside = !inside;
        return inside;
    }

    // Ear clipping in the plane of the two axes the first turning corner spans most.
    void ClipEars(const Corner* corners, size_t n, int32_t material, Triangles& shape)
    {
        // The components of the corner's cross product tell which axis to drop: the largest one.
        // For a polygon in the plane z = 0 only cz is non-zero, so x and y are kept. If all
        // corners lie on a line, y and z stay in use.
        size_t axes[2] = {1, 2};
        for (size_t k = 0; k < n; ++k)
        {
            const Corner& c0 = corners[k % n];
            const Corner& c1 = corners[(k + 1) % n];
            const Corner& c2 = corners[(k + 2) % n];
            const float e0[3] = {Coordinate(c1, 0) - Coordinate(c0, 0), Coordinate(c1, 1) - Coordinate(c0, 1),
                                 Coordinate(c1, 2) - Coordinate(c0, 2)};
            const float e1[3] = {Coordinate(c2, 0) - Coordinate(c1, 0), Coordinate(c2, 1) - Coordinate(c1, 1),
                                 Coordinate(c2, 2) - Coordinate(c1, 2)};
            const float cx = std::fabs(e0[1] * e1[2] - e0[2] * e1[1]);
            const float cy = std::fabs(e0[2] * e1[0] - e0[0] * e1[2]);
            const float cz = std::fabs(e0[0] * e1[1] - e0[1] * e1[0]);
            const float epsilon = std::numeric_limits<float>::epsilon();
            // Corners that run straight on, within epsilon, say nothing about the plane and are
            // passed over; the first that turns decides.
            if (cx > epsilon || cy > epsilon || cz > epsilon)
            {
                if (!(cx > cy && cx > cz))
                {
                    axes[0] = 0;
                    if (cz > cx && cz > cy)
                        axes[1] = 1;
                }
                break;
            }
        }
        std::vector<Corner> remaining(corners, corners + n);
        size_t guess = 0;
        // Limits the search to about one round without success. Cutting an ear changes the count,
        // which refills the allowance below; when no candidate works for a whole round the loop
        // ends instead of running forever.
        size_t iterationsLeft = n;
        size_t previousCount = n;
        while (remaining.size() > 3 && iterationsLeft > 0)
        {
            const size_t count = remaining.size();
            // One subtraction is enough: between two passes either guess grows by one or the
            // polygon loses one corner, so guess is at most count.
            if (guess >= count)
                guess -= count;
            if (previousCount != count)
            {
                previousCount = count;
                iterationsLeft = count;
            }
            else
                --iterationsLeft;
            Corner ear[3];
            float vx[3], vy[3];
            for (size_t k = 0; k < 3; ++k)
            {
                ear[k] = remaining[(guess + k) % count];
                vx[k] = Coordinate(ear[k], axes[0]);
                vy[k] = Coordinate(ear[k], axes[1]);
            }
            ++m_steps;
            const float cross = (vx[1] - vx[0]) * (vy[2] - vy[1]) - (vy[1] - vy[0]) * (vx[2] - vx[1]);
            const float area = (vx[0] * vy[1] - vy[0] * vx[1]) * 0.5f;
            if (cross * area < 0.0f)
            {
                ++guess;
                continue;
            }
            bool overlap = false;
            // Offsets 0 to 2 are the ear itself, so the test starts at 3 and covers each remaining
            // corner once. A corner inside the candidate means that cutting it off would cover
            // ground the polygon does not own.
            for (size_t other = 3; other < count && !overlap; ++other)
            {
                const Corner& c = remaining[(guess + other) % count];
                overlap = Inside(vx, vy, Coordinate(c, axes[0]), Coordinate(c, axes[1]));
            }
            // Charged in full even if the overlap search stopped early, so the steps are an upper
            // estimate of the work done.
            m_steps += count;
            if (overlap)
            {
                ++guess;
                continue;
            }
            shape.corners.insert(shape.corners.end(), ear, ear + 3);
            shape.materials.push_back(material);
            // Removes the ear's middle corner. guess stays, so the next candidate starts from the
            // same first corner with its new neighbours.
            remaining.erase(remaining.begin() + std::ptrdiff_t((guess + 1) % count));
        }
        // The last three corners form the final triangle. If the search gave up with more than
        // three left, that rest adds no triangle, so a polygon of n corners yields at most n - 2.
        if (remaining.size() == 3)
        {
            shape.corners.insert(shape.corners.end(), remaining.begin(), remaining.end());
            shape.materials.push_back(material);
        }
    }

    // Held by reference and shared by all the triangulators, so the positions must neither change
    // nor move while faces are cut.
    const std::vector<float>& m_positions;
    uint64_t m_budget = 0;
    // Runs on across the polygons of the part; many middling polygons can use up the budget just
    // as one large one can.
    uint64_t m_steps = 0;
    uint64_t m_fanned = 0;
};

// The file's bytes, mapped read-only (a regular file; an empty one has no mapping), with an
// inaccessible page after them: a read past the file's end stops the program at once rather
// than reading whatever memory follows.
class MappedFile
{
public:
    MappedFile() = default;
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        if (m_data)
            munmap(m_data, m_reserved);
    }
    // Meant for one call per object, since the destructor releases only the mapping stored last.
    // An empty regular file succeeds and leaves data() null and size() 0, which the line loops
    // accept as an empty range.
    bool Open(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat info;
        bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (ok && info.st_size > 0)
        {
            const size_t size = size_t(info.st_size);
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            // With pages of 4096 bytes a file of 5000 bytes reserves 3 pages: two for the file and
            // one that stays inaccessible. A file that fills its pages exactly gets two pages
            // after it.
            const size_t reserved = (size / page + 2) * page;
            // The whole range is reserved first and the file is then placed over its start with
            // MAP_FIXED. Mapping the file alone would leave the addresses after it open to some
            // other mapping.
            void* base = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ok = base != MAP_FAILED &&
                 mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
            if (ok)
            {
                m_data = base;
                m_size = size;
                m_reserved = reserved;
            }
            else if (base != MAP_FAILED)
                munmap(base, reserved);
        }
        // The mapping stays valid after the descriptor is closed.
        close(fd);
        return ok;
    }
    const char* data() const { return static_cast<const char*>(m_data); }
    size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
    size_t m_reserved = 0; // the file's pages and the page after them
};

// Runs work once for each part and returns when all are done, so the caller may read the results
// without a lock. All threads share the one work object, so it must write only to the part it is
// given. A single part is handled on the calling thread.
template <typename Work>
void OnThreads(std::vector<Part>& parts, Work work)
{
    if (parts.size() == 1)
    {
        work(parts[0]);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(parts.size());
    for (Part& part : parts)
        threads.emplace_back([&part, &work] { work(part); });
    for (std::thread& t : threads)
        t.join();
}
} // namespace

// On false, error holds the reason and file may be partly filled, so it is not to be used.
// Material problems do not fail the read; they are collected in file.warning, and the faces
// concerned get material -1.
bool Read(const std::string& path, const std::string& mtlFolder, File& file, std::string& error)
{
    file = File();
    MappedFile bytes;
    if (!bytes.Open(path))
    {
        error = "Cannot open file [" + path + "]";
        return false;
    }
    // Parts of at least 1 MiB, cut after a line break.
    constexpr size_t kPartBytes = size_t(1) << 20;
    // hardware_concurrency may return 0 when the number is unknown. The lower bound of 1 also
    // keeps the range of the next clamp valid: 3.5 MiB on 8 threads makes 3 parts.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    const size_t count = std::clamp<size_t>(bytes.size() / kPartBytes, 1, threads);
    std::vector<Part> parts(count);
    const char* data = bytes.data();
    const char* const end = data + bytes.size();
    const char* at = data;
    for (size_t i = 0; i < count; ++i)
    {
        parts[i].begin = at;
        // The last part takes the true end, because the rounded-down division could leave a few
        // bytes over.
        const char* cut = i + 1 == count ? end : data + bytes.size() / count * (i + 1);
        // A very long line can carry the previous part past this cut. The part then starts at at
        // and takes at least the next line, or stays empty if the file is used up.
        if (cut < at)
            cut = at;
        if (cut < end)
        {
            const char* newline = static_cast<const char*>(std::memchr(cut, '\n', size_t(end - cut)));
            cut = newline ? newline + 1 : end;
        }
        parts[i].end = cut;
        at = cut;
    }
    OnThreads(parts, CountLines);
    uint64_t lines = 1, v = 0, vt = 0;
    for (Part& part : parts)
    {
        part.file = &file;
        part.firstLine = lines;
        part.vBefore = v;
        part.vtBefore = vt;
        lines += part.lines;
        v += part.vLines;
        vt += part.vtLines;
    }
    // Corners store their indices as int32_t. Checking before the arrays are sized also avoids a
    // huge allocation for a file that is refused anyway.
    if (v > uint64_t(std::numeric_limits<int32_t>::max()) || vt > uint64_t(std::numeric_limits<int32_t>::max()))
    {
        error = "more vertices than a mesh can hold";
        return false;
    }
    // The arrays must have their final size before ParsePart starts, as a later resize would move
    // the memory its threads write to.
    file.positions.resize(v * 3);
    file.uvs.resize(vt * 2);
    file.colours.resize(v);
    file.hasColour.resize(v);
    OnThreads(parts, ParsePart);
    // Parts are in file order and each holds its own first error, so the one reported is the
    // earliest in the file.
    for (const Part& part : parts)
        if (!part.error.empty())
        {
            error = part.error;
            return false;
        }

    // The materials, in file order: each "mtllib" loads before the "usemtl" lines after it.
    tinyobj::MaterialFileReader readMaterials(mtlFolder);
    std::map<std::string, int> materialIds;
    std::set<std::string> materialFiles;
    int32_t material = -1;
    for (Part& part : parts)
    {
        // The material left by the earlier parts is handed over here, which lets the parts cut
        // their faces independently afterwards.
        part.startMaterial = material;
        for (Event& event : part.events)
        {
            if (event.kind == Event::UseMaterial)
            {
                const auto found = materialIds.find(event.text);
                if (found == materialIds.end())
                    file.warning += "material [ '" + event.text + "' ] not found in .mtl\n";
                event.material = material = found == materialIds.end() ? -1 : found->second;
            }
            else if (event.kind == Event::MaterialLibrary)
            {
                bool found = false;
                for (const std::string& name : SplitNames(event.text))
                {
                    // A file loaded for an earlier name counts as found and is not read again, as
                    // that would append its materials a second time.
                    if (materialFiles.count(name))
                    {
                        found = true;
                        continue;
                    }
                    std::string warning, err;
                    const bool read = readMaterials(name, &file.materials, &materialIds, &warning, &err);
                    file.warning += warning + err;
                    if (read)
                    {
                        materialFiles.insert(name);
                        found = true;
                        // The names on a line are tried in turn, and the first that loads ends the
                        // search.
                        break;
                    }
                }
                if (!found)
                    file.warning += "Failed to load material file(s). Use default material.\n";
            }
        }
    }

    // The faces cut into triangles, each part on its own thread.
    const uint64_t positions = v, uvCount = vt;
    const auto finite = [&](const Corner& c)
    {
        const float* p = &file.positions[size_t(c.position) * 3];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return false;
        return c.uv < 0 || (std::isfinite(file.uvs[size_t(c.uv) * 2]) && std::isfinite(file.uvs[size_t(c.uv) * 2 + 1]));
    };
    OnThreads(parts,
              [&](Part& part)
              {
                  // The clipping budget is shared out by size: a part with a quarter of the bytes
                  // gets a quarter of the steps. The lower bound of 1 keeps an empty file from
                  // dividing by zero.
                  Triangulator triangulator(file.positions,
                                            kClippingSteps * uint64_t(part.end - part.begin) /
                                                std::max<uint64_t>(bytes.size(), 1));
                  const size_t corners = part.corners.size(), faces = part.faceEnds.size();
                  // A face of n corners gives at most n - 2 triangles, so the sum is corners - 2 *
                  // faces: a quad and a pentagon have 9 corners and need 5 triangles. The
                  // comparison gives 0 for a part without faces.
                  part.triangles.corners.reserve(corners > 2 * faces ? 3 * (corners - 2 * faces) : 0);
                  part.triangles.materials.reserve(corners > 2 * faces ? corners - 2 * faces : 0);
                  int32_t current = part.startMaterial;
                  size_t next = 0;
                  uint32_t start = 0;
                  const auto apply = [&](const Event& event)
                  {
                      if (event.kind == Event::Group || event.kind == Event::Object)
                          part.breaks.push_back(part.triangles.materials.size());
                      else if (event.kind == Event::UseMaterial)
                          current = event.material;
                  };
                  for (size_t f = 0; f < faces; ++f)
                  {
                      // Events that stand before face f are applied first, so that a "usemtl" line
                      // already counts for the face after it.
                      for (; next < part.events.size() && part.events[next].face <= f; ++next)
                          apply(part.events[next]);
                      const Corner* face = part.corners.data() + start;
                      const size_t n = part.faceEnds[f] - start;
                      start = part.faceEnds[f];
                      bool usable = true;
                      for (size_t k = 0; k < n; ++k)
                      {
                          // Checked only now because a face may name vertices of later lines, and
                          // the total is known once all parts are parsed. With 8 vertices "f 1 2
                          // 9" is reported as vertex 9 of the 8; the message gives the index
                          // counted from 1.
                          const bool position = uint64_t(face[k].position) < positions;
                          if (!position || (face[k].uv >= 0 && uint64_t(face[k].uv) >= uvCount))
                          {
                              part.error = std::string("a face names ") +
                                           (position ? "texture coordinate " + std::to_string(int64_t(face[k].uv) + 1) +
                                                           " of the " + std::to_string(uvCount)
                                                     : "vertex " + std::to_string(int64_t(face[k].position) + 1) +
                                                           " of the " + std::to_string(positions)) +
                                           " the file has, line " + std::to_string(part.firstLine + part.faceLines[f] - 1);
                              return;
                          }
                          // Comes after the range check because finite reads the arrays directly.
                          // The loop goes on after a non-finite corner, so a wrong index in the
                          // same face still refuses the file.
                          usable = usable && finite(face[k]);
                      }
                      if (!usable)
                      {
                          ++part.nonFiniteFaces;
                          continue;
                      }
                      triangulator.Cut(face, n, current, part.triangles);
                  }
                  // Lines after the part's last face still matter: a "g" at the very end must
                  // close the shape before the next part's faces.
                  for (; next < part.events.size(); ++next)
                      apply(part.events[next]);
                  part.fannedFaces = triangulator.Fanned();
                  // The swap returns the memory at once, which clear() would not do; the corners
                  // are not needed once they are cut.
                  std::vector<Corner>().swap(part.corners);
              });

    // The parts' triangles one after another; a shape ends at every "g" or "o" line after which
    // it holds triangles, and at the end.
    for (const Part& part : parts)
        if (!part.error.empty())
        {
            error = part.error;
            return false;
        }
    size_t triangles = 0;
    for (Part& part : parts)
    {
        file.colouredVertices += part.colouredLines;
        for (const size_t at : part.breaks)
            if (triangles + at > (file.shapeEnds.empty() ? 0 : file.shapeEnds.back()))
                file.shapeEnds.push_back(triangles + at);
        // Must precede the move below, which takes the triangles away from the part.
        triangles += part.triangles.materials.size();
        file.nonFiniteFaces += part.nonFiniteFaces;
        file.fannedFaces += part.fannedFaces;
        file.warning += part.warning;
        file.pieces.push_back(std::move(part.triangles));
    }
    // Closes the last shape unless a break already ended it there. A file without triangles ends
    // with no shapes at all.
    if (triangles > (file.shapeEnds.empty() ? 0 : file.shapeEnds.back()))
        file.shapeEnds.push_back(triangles);
    file.triangleCount = triangles;
    return true;
}
} // namespace ObjReader
