#include "foundation/voxels/tiffdescription.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <json/value.h>
#include <pugixml.hpp>

#include "misc/checkedsize.h"
#include "misc/jsonparse.h"

namespace TIFFDescription
{
namespace
{
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

std::string Number(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// --- ImageJ -------------------------------------------------------------------------------

// The text after "key=" on its line: the first occurrence of the key at the start of a line.
bool LineValue(std::string_view text, std::string_view key, std::string_view& value)
{
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
        {
            value = line.substr(key.size() + 1);
            if (!value.empty() && value.back() == '\r')
                value.remove_suffix(1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The number after key in an ImageJ description: -1 when the key is absent, the run of digits
// after its first occurrence otherwise (0 for an empty run), -2 for a run too long to be a
// count.
int64_t CountValue(std::string_view text, std::string_view key)
{
    size_t at = text.find(key);
    if (at == std::string_view::npos)
        return -1;
    int64_t value = 0;
    int digits = 0;
    for (at += key.size(); at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    {
        if (++digits > 9)
            return -2;
        value = value * 10 + (text[at] - '0');
    }
    return value;
}

bool ParseDouble(std::string_view text, double& value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A voxel side from a file: positive and finite, else 1 with a warning.
float Side(double value, const char* axis, std::vector<std::string>& warnings)
{
    if (std::isfinite(value) && value > 0.0 && value <= double(std::numeric_limits<float>::max()))
        return float(value);
    warnings.push_back(std::string("The file gives the voxel size ") + Number(value) + " along " + axis +
                       "; 1 is used instead");
    return 1.0f;
}

// Channels, slices and frames of an ImageJ hyperstack whose pages are, frame by frame and slice
// by slice, one page per channel. A missing slices or frames key counts as 1; a missing
// channels key counts as 1 for single-sample pages only (an RGB stack is no hyperstack). The
// image count must match the product; a file with more directories than images is read as the
// plain stack of its pages, one with fewer is refused unless its directory chain broke off.
bool ReadImageJLayout(std::string_view text, const PageFacts& facts, Layout& layout, std::string& refusal)
{
    const int64_t images = CountValue(text, "images=");
    int64_t channels = CountValue(text, "channels=");
    int64_t slices = CountValue(text, "slices=");
    int64_t frames = CountValue(text, "frames=");
    if (channels == -1 && facts.samples == 1)
        channels = 1;
    if (slices == -1)
        slices = 1;
    if (frames == -1)
        frames = 1;
    if (images < 1 || channels < 1 || slices < 1 || frames < 1)
        return true;
    if (images != channels * slices * frames || images < int64_t(facts.directories))
        return true;
    layout.statedPages = uint64_t(images);
    if (images > int64_t(facts.directories) && facts.directoriesComplete)
    {
        refusal = "its ImageJ description names " + std::to_string(images) + " images, but the file has " +
                  std::to_string(facts.directories) + " pages";
        return false;
    }
    layout.described = true;
    layout.channelPages = true;
    layout.channels = int32_t(channels);
    layout.planes = uint32_t(slices);
    layout.frames = uint32_t(frames);
    layout.firstPage = 0;
    layout.channelStride = 1;
    layout.planeStride = uint64_t(channels);
    layout.frameStride = uint64_t(channels) * uint64_t(slices);
    return true;
}

// The pages that tifffile's own description of a plain stack accounts for: the product of its
// "shape" over the plane (rows, columns and, for pages of several samples, the samples); 0 when
// the text is no such description or the shape does not divide into whole planes.
uint64_t TifffileShapePages(std::string_view text, const PageFacts& facts)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{')
        return 0;
    Json::Value root;
    if (!SB::ParseJSON(text, root) || !root.isObject() || !root["shape"].isArray())
        return 0;
    uint64_t product = 1;
    for (const Json::Value& side : root["shape"])
    {
        if (!side.isUInt64() || side.asUInt64() == 0)
            return 0;
        product = SB::SaturatingProduct(product, side.asUInt64());
    }
    const uint64_t plane = SB::SaturatingProduct(SB::SaturatingProduct(facts.width, facts.height),
                                                 std::max<uint16_t>(facts.samplesPerPixel, 1));
    if (plane == 0 || product % plane != 0)
        return 0;
    return product / plane;
}

// ImageJ's calibration: "unit=" names the unit, the resolution tags give the pixels per unit
// across and down, "spacing=" the distance of the slices.
void ReadImageJCalibration(std::string_view text, const PageFacts& facts, Layout& layout)
{
    std::string_view unitText;
    std::string unit;
    double metres = 0.0;
    if (!LineValue(text, "unit", unitText) || !NormaliseUnit(unitText, unit, metres))
        return;
    double spacing = 1.0;
    std::string_view spacingText;
    if (LineValue(text, "spacing", spacingText) && !ParseDouble(spacingText, spacing))
        spacing = std::numeric_limits<double>::quiet_NaN();
    const double x = facts.xResolution > 0.0 ? 1.0 / facts.xResolution : 1.0;
    const double y = facts.yResolution > 0.0 ? 1.0 / facts.yResolution : 1.0;
    layout.voxelSize = glm::vec3(Side(x, "x", layout.warnings), Side(y, "y", layout.warnings),
                                 Side(spacing, "z", layout.warnings));
    layout.unit = unit;
}

// --- OME-XML ------------------------------------------------------------------------------

// The name of an element or attribute without its namespace prefix.
std::string_view LocalName(const char* name)
{
    std::string_view text(name);
    const size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element && LocalName(child.name()) == name)
            return child;
    return pugi::xml_node();
}

std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view name)
{
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element && LocalName(child.name()) == name)
            found.push_back(child);
    return found;
}

pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view name)
{
    for (pugi::xml_attribute attribute : node.attributes())
        if (LocalName(attribute.name()) == name)
            return attribute;
    return pugi::xml_attribute();
}

// A count attribute: absent gives `fallback`; anything but 0 to 2^31 - 1 in decimal digits is
// refused.
bool CountAttribute(pugi::xml_node node, const char* name, int64_t fallback, int64_t& value, std::string& refusal)
{
    const pugi::xml_attribute attribute = Attribute(node, name);
    if (!attribute)
    {
        value = fallback;
        return true;
    }
    const std::string_view text(attribute.value());
    int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < 0 ||
        parsed > kMaxCount)
    {
        refusal = "its " + std::string(LocalName(node.name())) + " element gives " + name + "=\"" +
                  std::string(text) + "\", which is no count";
        return false;
    }
    value = parsed;
    return true;
}

bool LooksLikeOME(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<')
        return false;
    return text.find("<OME") != std::string_view::npos || text.find(":OME") != std::string_view::npos;
}

// One physical size of the Pixels element: its value in metres, or false when the file gives
// none (or one without a length unit).
bool PhysicalSize(pugi::xml_node pixels, const char* axis, double& metres, std::string& unit,
                  std::vector<std::string>& warnings)
{
    const std::string name = std::string("PhysicalSize") + axis;
    const pugi::xml_attribute attribute = Attribute(pixels, name);
    if (!attribute)
        return false;
    double value = 0.0;
    if (!ParseDouble(attribute.value(), value) || !std::isfinite(value) || value <= 0.0)
    {
        warnings.push_back("The OME-XML gives " + name + "=\"" + attribute.value() + "\"; the voxel size along " +
                           axis + " is not used");
        return false;
    }
    const pugi::xml_attribute unitAttribute = Attribute(pixels, name + "Unit");
    // The schema's default unit is the micrometre.
    const std::string_view unitText = unitAttribute ? std::string_view(unitAttribute.value()) : "µm";
    double unitMetres = 0.0;
    if (!NormaliseUnit(unitText, unit, unitMetres))
    {
        warnings.push_back("The OME-XML gives " + name + " in \"" + std::string(unitText) +
                           "\", which is no length unit; the voxel size along " + axis + " is not used");
        return false;
    }
    metres = value * unitMetres;
    return true;
}

void ReadOMECalibration(pugi::xml_node pixels, Layout& layout)
{
    const char* axes[3] = {"X", "Y", "Z"};
    double metres[3] = {0.0, 0.0, 0.0};
    std::string units[3];
    bool given[3] = {false, false, false};
    int common = -1;
    for (int i = 0; i < 3; ++i)
    {
        given[i] = PhysicalSize(pixels, axes[i], metres[i], units[i], layout.warnings);
        if (given[i] && common < 0)
            common = i;
    }
    if (common < 0)
        return;
    // Every side in the unit of the first side given; a side not given is one such unit.
    std::string unit;
    double unitMetres = 0.0;
    NormaliseUnit(units[common], unit, unitMetres);
    for (int i = 0; i < 3; ++i)
        layout.voxelSize[i] = given[i] ? Side(metres[i] / unitMetres, axes[i], layout.warnings) : 1.0f;
    layout.unit = unit;
}

struct PlaneRun
{
    int64_t first = 0; // plane index in DimensionOrder
    int64_t count = 0;
};

bool ReadOME(std::string_view text, const PageFacts& facts, Layout& layout, std::string& refusal)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed)
    {
        refusal = std::string("its OME-XML cannot be parsed (") + parsed.description() + " at byte " +
                  std::to_string(parsed.offset) + ")";
        return false;
    }
    const pugi::xml_node ome = document.document_element();
    if (LocalName(ome.name()) != "OME")
        return true; // some other XML: no OME layout
    const std::vector<pugi::xml_node> images = Children(ome, "Image");
    const pugi::xml_node pixels = images.empty() ? pugi::xml_node() : Child(images.front(), "Pixels");
    if (!pixels)
    {
        refusal = "its OME-XML has no Image with a Pixels element";
        return false;
    }
    if (images.size() > 1)
        layout.warnings.push_back("The OME-XML describes " + std::to_string(images.size()) +
                                  " images; only the first is read");

    int64_t sizeX = 0, sizeY = 0, sizeZ = 0, sizeC = 0, sizeT = 0;
    if (!CountAttribute(pixels, "SizeX", 0, sizeX, refusal) || !CountAttribute(pixels, "SizeY", 0, sizeY, refusal) ||
        !CountAttribute(pixels, "SizeZ", 1, sizeZ, refusal) || !CountAttribute(pixels, "SizeC", 1, sizeC, refusal) ||
        !CountAttribute(pixels, "SizeT", 1, sizeT, refusal))
        return false;
    if (sizeX != int64_t(facts.width) || sizeY != int64_t(facts.height))
    {
        refusal = "its OME-XML names planes of " + std::to_string(sizeX) + " x " + std::to_string(sizeY) +
                  " pixels, its pages hold " + std::to_string(facts.width) + " x " + std::to_string(facts.height);
        return false;
    }
    if (sizeZ < 1 || sizeC < 1 || sizeT < 1)
    {
        refusal = "its OME-XML names SizeZ " + std::to_string(sizeZ) + ", SizeC " + std::to_string(sizeC) +
                  " and SizeT " + std::to_string(sizeT) + "; each must be at least 1";
        return false;
    }

    // Channels of one sample each are pages of their own; a page of several samples holds one
    // channel (such as RGB), whose samples the reader delivers as the channels.
    int64_t channelPages = sizeC;
    if (facts.samplesPerPixel > 1)
    {
        if (sizeC != 1 && sizeC != facts.samplesPerPixel && sizeC != facts.samples)
        {
            refusal = "its OME-XML names " + std::to_string(sizeC) + " channels on pages of " +
                      std::to_string(facts.samplesPerPixel) +
                      " samples each; a page of several samples can hold only one channel here";
            return false;
        }
        channelPages = 1;
    }

    const std::string_view order = Attribute(pixels, "DimensionOrder").value();
    const bool knownOrder = order.size() == 5 && order.substr(0, 2) == "XY" &&
                            std::is_permutation(order.begin() + 2, order.end(), std::string_view("ZCT").begin());
    if (!knownOrder)
    {
        refusal = "its OME-XML gives the DimensionOrder \"" + std::string(order) + "\", which is none of XYZCT, "
                  "XYZTC, XYCZT, XYCTZ, XYTZC, XYTCZ";
        return false;
    }
    // Strides of Z, C and T in the plane order: the first letter after XY runs fastest.
    int64_t stride[3] = {0, 0, 0};
    int64_t run = 1;
    for (size_t i = 2; i < 5; ++i)
    {
        const int axis = order[i] == 'Z' ? 0 : order[i] == 'C' ? 1 : 2;
        stride[axis] = run;
        run *= axis == 0 ? sizeZ : axis == 1 ? channelPages : sizeT;
        if (run > kMaxCount)
        {
            refusal = "its OME-XML names more planes (SizeZ " + std::to_string(sizeZ) + " x SizeC " +
                      std::to_string(sizeC) + " x SizeT " + std::to_string(sizeT) + ") than a file can hold";
            return false;
        }
    }
    const int64_t planes = run;

    // The pages of the planes, from the TiffData elements: each maps `PlaneCount` planes, from
    // the plane (FirstZ, FirstC, FirstT) on in DimensionOrder, to pages from `IFD` on. The
    // reader follows one run of consecutive pages, so every element must agree on where the
    // run begins.
    const std::vector<pugi::xml_node> tiffData = Children(pixels, "TiffData");
    std::vector<PlaneRun> runs;
    int64_t firstPage = 0;
    for (size_t i = 0; i < tiffData.size(); ++i)
    {
        const pugi::xml_node data = tiffData[i];
        if (const pugi::xml_node uuid = Child(data, "UUID"))
        {
            const std::string_view file = Attribute(uuid, "FileName").value();
            if (!file.empty() && file != facts.fileName)
            {
                refusal = "its OME-XML places planes in the file \"" + std::string(file) +
                          "\"; OME-TIFF data sets spread over several files are not read";
                return false;
            }
        }
        int64_t ifd = 0, z = 0, c = 0, t = 0, count = 0;
        const bool ifdGiven = bool(Attribute(data, "IFD"));
        if (!CountAttribute(data, "IFD", 0, ifd, refusal) || !CountAttribute(data, "FirstZ", 0, z, refusal) ||
            !CountAttribute(data, "FirstC", 0, c, refusal) || !CountAttribute(data, "FirstT", 0, t, refusal))
            return false;
        if (z >= sizeZ || c >= channelPages || t >= sizeT)
        {
            refusal = "its OME-XML maps pages to the plane (Z " + std::to_string(z) + ", C " + std::to_string(c) +
                      ", T " + std::to_string(t) + "), outside SizeZ " + std::to_string(sizeZ) + ", SizeC " +
                      std::to_string(sizeC) + ", SizeT " + std::to_string(sizeT);
            return false;
        }
        const int64_t first = z * stride[0] + c * stride[1] + t * stride[2];
        // Without IFD and PlaneCount an element covers every plane from its first on.
        if (!CountAttribute(data, "PlaneCount", ifdGiven ? 1 : planes - first, count, refusal))
            return false;
        count = std::min(count, planes - first);
        if (i == 0)
            firstPage = ifd - first;
        if (ifd - first != firstPage || firstPage < 0)
        {
            refusal = "its OME-XML maps planes to pages in an order other than its DimensionOrder " +
                      std::string(order);
            return false;
        }
        runs.push_back({first, count});
    }
    if (tiffData.empty())
        runs.push_back({0, planes});
    std::sort(runs.begin(), runs.end(), [](const PlaneRun& a, const PlaneRun& b) { return a.first < b.first; });
    int64_t covered = 0;
    for (const PlaneRun& r : runs)
    {
        if (r.first > covered)
            break;
        covered = std::max(covered, r.first + r.count);
    }
    if (covered < planes)
    {
        refusal = "its OME-XML gives no page for plane " + std::to_string(covered) + " of its " +
                  std::to_string(planes);
        return false;
    }
    layout.statedPages = uint64_t(firstPage + planes);
    if (firstPage + planes > int64_t(facts.directories) && facts.directoriesComplete)
    {
        refusal = "its OME-XML names " + std::to_string(planes) + " planes from page " + std::to_string(firstPage) +
                  " on, but the file has " + std::to_string(facts.directories) + " pages";
        return false;
    }

    layout.described = true;
    layout.channelPages = facts.samplesPerPixel == 1;
    layout.channels = int32_t(channelPages);
    layout.planes = uint32_t(sizeZ);
    layout.frames = uint32_t(sizeT);
    layout.firstPage = uint64_t(firstPage);
    layout.planeStride = uint64_t(stride[0]);
    layout.channelStride = uint64_t(stride[1]);
    layout.frameStride = uint64_t(stride[2]);
    ReadOMECalibration(pixels, layout);
    // The channels' names, when every channel page has its Channel element.
    const std::vector<pugi::xml_node> channelNodes = Children(pixels, "Channel");
    if (layout.channelPages && int64_t(channelNodes.size()) == channelPages)
        for (const pugi::xml_node channel : channelNodes)
            layout.channelNames.push_back(Attribute(channel, "Name").value());
    return true;
}
} // namespace

bool NormaliseUnit(std::string_view text, std::string& unit, double& metres)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    // The micro sign as ImageJ escapes it, in UTF-8 (U+00B5 or the Greek mu U+03BC) and in
    // Latin-1 (as HDF5 files of older writers store it).
    static const std::string_view kMicro[] = {
        "micron",  "microns",   "micrometer", "micrometers", "micrometre", "micrometres",
        "um",      "\\u00B5m", "\\u00b5m",  "\xC2\xB5m",   "\xCE\xBCm",   "\xB5m",
    };
    for (const std::string_view spelling : kMicro)
        if (text == spelling)
        {
            unit = "\xCE\xBCm";
            metres = 1e-6;
            return true;
        }
    struct Known
    {
        std::string_view spelling;
        std::string_view unit;
        double metres;
    };
    static const Known kUnits[] = {
        {"m", "m", 1.0},           {"meter", "m", 1.0},        {"meters", "m", 1.0},      {"metre", "m", 1.0},
        {"metres", "m", 1.0},      {"dm", "dm", 1e-1},         {"cm", "cm", 1e-2},        {"mm", "mm", 1e-3},
        {"millimeter", "mm", 1e-3}, {"millimeters", "mm", 1e-3}, {"millimetre", "mm", 1e-3}, {"nm", "nm", 1e-9},
        {"nanometer", "nm", 1e-9}, {"nanometers", "nm", 1e-9}, {"nanometre", "nm", 1e-9}, {"pm", "pm", 1e-12},
        {"\xC3\x85", "\xC3\x85", 1e-10}, {"\\u00C5", "\xC3\x85", 1e-10},
        {"angstrom", "\xC3\x85", 1e-10}, {"km", "km", 1e3}, {"in", "in", 0.0254}, {"inch", "in", 0.0254},
    };
    for (const Known& known : kUnits)
        if (text == known.spelling)
        {
            unit = known.unit;
            metres = known.metres;
            return true;
        }
    return false;
}

bool Read(std::string_view description, const PageFacts& facts, Layout& layout, std::string& refusal)
{
    layout = Layout();
    if (LooksLikeOME(description))
        return ReadOME(description, facts, layout, refusal);
    if (!ReadImageJLayout(description, facts, layout, refusal))
        return false;
    if (description.substr(0, 7) == "ImageJ=")
        ReadImageJCalibration(description, facts, layout);
    if (!layout.described)
        layout.statedPages = TifffileShapePages(description, facts);
    return true;
}
} // namespace TIFFDescription
