// The ray caster's saved sites, their labels and the export of their figures.
#include "projects/raycaster/raycaster.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "capture/saveimage.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "sbframework/sbglloader.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbtextengine/textengine.h"
#include "taskmanager/taskmanager.h"

namespace
{
// The side in pixels of the exported picture, used both for the requested capture and for the
// conversion before it is saved.
constexpr int kPictureSide = 1024;
const char* const kFolder = "RayCaster";

// A figure as the CSV writes it: six significant digits, "invalid" for a value that is not a
// number (or infinite).
template <typename T> std::string Figure(T value)
{
    // The cast to double lets one template test float and double figures alike. A site without
    // counted core voxels has a porosity of 0/0, which ends up here as "invalid".
    if (!std::isfinite(double(value)))
        return "invalid";
    // A stream's default format gives the six digits: 0.123456789 becomes 0.123457 and 1234567
    // becomes 1.23457e+06.
    std::ostringstream out;
    out << value;
    return out.str();
}

// Unlike Figure, this writes six fixed decimals, so 0.5 becomes "0.500000" on a label.
std::string LabelFigure(float value)
{
    if (!std::isfinite(value))
        return "invalid";
    // The largest float needs 39 digits before the point, so with sign, point and six decimals 64
    // bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

// Voxel volume factor to cubic centimetres for a voxel unit; "" keeps the unit's name empty.
double VolumeScale(const std::string& unit)
{
    // Each factor is the unit's length in centimetres, cubed: 1 nm is 1e-7 cm, hence 1e-21.
    // Centimetres and unknown units both fall through to 1.
    if (unit == "nm")
        return 1e-21;
    if (unit == "\xCE\xBC" "m")
        return 1e-12;
    if (unit == "mm")
        return 0.001;
    if (unit == "m")
        return 1e6;
    return 1.0;
}
} // namespace

// Starts an export: m_exporting stays true until the picture's task or a failing path in ExportCSV
// clears it, and clearing m_exportWritten allows ExportCSV to write once more.
void RayCaster::RequestExport()
{
    m_exporting->store(true);
    m_exportWritten = false;
}

// Stores the current figures as a site. A false result while the cast or the voxel count is still
// under way leaves the site active, so the call can be repeated later; after a reset the site is
// given up instead.
bool RayCaster::SaveActiveSite()
{
    if (!m_siteActive)
        return false;
    if (m_rayTransform != glm::mat4(0.0f) && (!m_hasResult || m_resultBox != m_rayTransform))
    {
        // The trigger was released and the cast of the new box has not come back yet: the
        // figures held are an earlier cast's.
        Print(PRINT_WARNING, "RayCaster: the site is not saved yet: the cast of its box has no result yet");
        return false;
    }
    // The cast of this box is back but its surfaces have not been worked out yet, so that is done
    // now; otherwise the figures of an earlier analysis would be stored.
    if (m_hasResult && m_analysisPending)
        DetectSurfaces();
    // Takes over the pool task's figures if it has ended, without blocking. m_analysis stays set
    // only while the count is still running; a failed count also clears it and leaves average gray
    // and porosity as NaN.
    TakeAnalysis(false);
    if (m_analysis)
    {
        Print(PRINT_WARNING, "RayCaster: the site is not saved yet: its voxels are still being counted");
        return false;
    }
    // A reset (the tool's, an export, the loss of the current project) clears the cast's box and
    // leaves the site active: such a site has no place to be stored at.
    if (m_rayTransform == glm::mat4(0.0f))
    {
        Print(PRINT_WARNING, "RayCaster: the site is not saved: its cast was reset (cast again to measure a site)");
        m_siteActive = false;
        return false;
    }
    Site site;
    site.thickness = m_averageThickness;
    site.averageGray = float(m_averageGray);
    site.porosity = m_porosity;
    site.siteGraySum = m_siteGraySum;
    site.area = m_area;
    site.coreVoxelCount = m_coreVoxelCount;
    site.coreGraySum = m_coreGraySum;
    site.boxTransform = m_rayTransform;
    // Keys count from 0; the CSV prints the key plus one.
    m_sites[m_nextSiteNumber] = site;
    m_nextSiteNumber += 1;
    m_siteActive = false;
    // Must follow the copy into site, because a reset clears the box that boxTransform is taken
    // from.
    Reset();
    m_displayFlags[0] = m_displayFlags[1] = true;
    return true;
}

void RayCaster::ClearSites()
{
    // The labels are kept apart from the sites and are not touched here; ClearSiteLabels removes
    // them.
    m_sites.clear();
    m_nextSiteNumber = 0;
}

void RayCaster::ClearSiteLabels()
{
    m_siteInfoLabels.clear();
    m_siteNumberLabels.clear();
}

// Makes the two labels of one site from the figures the ray caster holds at this moment, not from
// a stored Site, so it has to run while those figures still belong to the given box.
void RayCaster::AddSiteLabels(const glm::mat4& box)
{
    TextEngine* text = TextEngine::GetInstance();
    LabelTextureFactory* factory = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    if (!SB::GLFunctionsLoaded())
    {
        Print(PRINT_WARNING, "RayCaster: the site's labels are not made: there is no graphics context");
        return;
    }
    if (!text || !factory || !project)
    {
        Print(PRINT_WARNING, "RayCaster: the site's labels are not made: there is no %s",
              !project ? "current project" : "label texture factory");
        return;
    }
    ProjectIO::Project file = project->GetProjectFile();
    const glm::ivec2 dpi = text->GetDPI();
    // The text engine is shared, so its DPI is set to a fixed 96 for measuring and drawing and put
    // back at the end. An early return added between the two would leave the changed value in
    // place.
    text->SetDPI(96, 96);
    const std::string unit = file.GetVoxelUnit();
    const std::string massUnit = unit.empty() ? "g/unknown unit\xC2\xB2" : "g/m\xC2\xB2";
    // The site's share of the sample's gray, times the sample weight, per area. With a gray sum of
    // 1e6 on 1e-4 square metres, a sample total of 1e9 and a weight of 2 g: 1e10 / 1e9 * 2 = 20 g
    // per square metre. ExportCSV uses the same formula, so change both together.
    const float basisWeight = float(m_siteGraySum / double(m_area)) / float(file.GetTotalGrayLevelEstimate(0)) *
                              file.GetSampleWeight();
    const std::string info = "Average Thickness: " + LabelFigure(m_averageThickness) + " " + unit + "\n" +
                             "Basis Weight: " + LabelFigure(basisWeight) + massUnit;
    auto make = [&](const std::string& content, const char* font) {
        const int fontId = text->GetFontId(font);
        Label label;
        label.pixelSize = text->MeasureText(content, glm::ivec4(255), fontId);
        label.texture = factory->GetLabelTexture(content, glm::vec4(255.0f), glm::vec4(0.0f), fontId, label.pixelSize);
        label.boxTransform = box;
        return label;
    };
    m_siteInfoLabels.push_back(make(info, "Small"));
    // The number comes from the count of labels, not from m_nextSiteNumber, so it matches the
    // CSV's site number only while labels and sites are added and cleared in step.
    m_siteNumberLabels.push_back(make(std::to_string(m_siteNumberLabels.size() + 1), "Medium"));
    text->SetDPI(dpi.x, dpi.y);
}

// During an export the site numbers are drawn at twice the size, so that the picture can be
// matched to the CSV rows; otherwise the labels with the figures are drawn.
void RayCaster::DrawLabels(GeometryRenderer& renderer, const glm::mat4& voxelToWorld, float scale) const
{
    const bool exporting = IsExporting();
    const std::vector<Label>& labels = exporting ? m_siteNumberLabels : m_siteInfoLabels;
    const float size = (exporting ? 0.002f : 0.001f) * scale;
    for (const Label& label : labels)
    {
        if (!label.texture)
            continue;
        const glm::mat4& b = label.boxTransform;
        // Columns 0 to 2 are the box's half axes and column 3 its centre. The label sits on the y
        // = 1 face, 30 percent beyond the corner x = z = 1: for half axes of 10 along the
        // coordinate axes around the origin, at (13, 10, 13).
        const glm::vec3 position = 1.3f * (glm::vec3(b[0]) + glm::vec3(b[2])) + glm::vec3(b[1]) + glm::vec3(b[3]);
        renderer.AddVertex(glm::vec3(voxelToWorld * glm::vec4(position, 1.0f)), size, glm::ivec4(255));
        renderer.SetTexture(label.texture, label.pixelSize, label.pixelSize / 2);
        // Ends the batch for each label, since each one has its own texture.
        renderer.EndBillboards();
    }
}

std::string RayCaster::SafeFileNameComponent(const std::string& name)
{
    std::string safe;
    // The unsigned type matters: bytes of UTF-8 sequences must compare as 0x80 or more to be kept.
    // "a/b:c" becomes "a_b_c".
    for (unsigned char c : name)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c >= 0x80;
        safe += plain ? char(c) : '_';
    }
    // No leading dots ("." and ".." and hidden names), and at most 100 bytes.
    const size_t first = safe.find_first_not_of('.');
    // A name of dots alone becomes empty here and ends as "project"; "../x" has become ".._x" by
    // now and ends as "_x".
    safe = first == std::string::npos ? std::string() : safe.substr(first);
    if (safe.size() > 100)
    {
        size_t cut = 100;
        // If a two-byte character occupies bytes 99 and 100, byte 100 is a continuation byte, so
        // the cut moves back to 99 and drops the whole character.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        safe.resize(cut);
    }
    return safe.empty() ? "project" : safe;
}

// Quotes a field only when it holds a comma, quote or line break, and doubles the quotes inside:
// a"b,c becomes "a""b,c".
std::string RayCaster::CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void RayCaster::ExportCSV()
{
    ExportCSV(m_core ? m_core->GetCurrentProject() : nullptr);
}

void RayCaster::ExportCSV(VoxelProject* project)
{
    if (m_exportWritten)
        return; // one file per request; the picture is on its way
    // Set before anything can fail, so a failed export is not tried again until RequestExport is
    // called.
    m_exportWritten = true;
    // The capture callback and the pool task hold their own reference to the flag, so they can
    // clear it even after the ray caster is gone.
    std::shared_ptr<std::atomic<bool>> exporting = m_exporting;
    if (!project)
    {
        Print(PRINT_ERROR, "RayCaster: nothing exported: there is no current project");
        exporting->store(false);
        return;
    }
    ProjectIO::Project file = project->GetProjectFile();
    const std::string name = project->GetProjectName();
    const std::string base = SafeFileNameComponent(name) + SB::FileSystem::GenDateTimeSecStr();
    m_lastExportBase = base;
    const boost::filesystem::path folder = SB::FileSystem::GetAbsolutePath(kFolder, SB::Location::Documents);
    boost::system::error_code error;
    boost::filesystem::create_directories(folder, error);
    if (error)
        Print(PRINT_ERROR, "RayCaster: the export folder %s could not be made: %s", folder.string().c_str(),
              error.message().c_str());

    // The picture: the next capture, written by a pool task, which ends the export.
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    const std::string picture = std::string(kFolder) + "/" + base + ".png";
    if (capture)
    {
        // The receiver is set before the capture is switched on below. Its callback switches the
        // capture off again and leaves converting and saving to a pool task.
        capture->SetReciever(std::make_shared<FrameCallbackReceiver>(
            glm::ivec2(kPictureSide), false, [capture, exporting, picture](Raster frame) {
                capture->SetIsThumbnailCapture(false);
                TaskManager::GetInstance()->AddPriorityTask(new Task([frame, exporting, picture] {
                    const Raster image = ConvertRasterToImage(frame, glm::ivec2(kPictureSide));
                    if (!image.Valid() || !SaveImageAsync(image, picture, SB::Location::Documents, false))
                        Print(PRINT_ERROR, "RayCaster: the export picture %s was not written", picture.c_str());
                    // Reached whether or not the picture was saved, so a failed write does not
                    // leave the export running.
                    exporting->store(false);
                }));
            }));
        capture->SetIsThumbnailCapture(true);
    }
    else
        Print(PRINT_WARNING, "RayCaster: the export has no picture: there is no capture manager");

    const boost::filesystem::path csvPath = folder / (base + ".csv");
    // Binary mode keeps the "\r\n" line ends as written; text mode on Windows would turn them into
    // "\r\r\n".
    std::ofstream csv(csvPath.string(), std::ios::binary | std::ios::trunc);
    if (csv)
    {
        std::string unit = file.GetVoxelUnit();
        const glm::vec3 vs = file.GetVoxelSize();
        // Cubic centimetres per voxel: a cube of 10 micrometres a side gives 1000 * 1e-12 = 1e-9.
        const float voxelVolume = float(double(vs.x * vs.y * vs.z) * VolumeScale(unit));
        const float w = file.GetSampleWeight();
        const uint64_t g = file.GetTotalGrayLevelEstimate(0);
        // Both headers have the same 13 columns, including the empty seventh, in the order of the
        // fields written per site below; a new column has to go into all three lists.
        const std::vector<std::string> header =
            unit.empty() ? std::vector<std::string>{"Filename",
                                                    "Site Number",
                                                    "Basis Weight (g/unknown unit)",
                                                    "Average Thickness (Unknown Unit)",
                                                    "Average Porosity",
                                                    "Volumetric Density (g/unknown unit)",
                                                    "",
                                                    "Average Gray Level",
                                                    "Gray Level Sum",
                                                    "Cross-Sectional Area (Unknown Unit)",
                                                    "Site Gray Level / Cross-Sectional Area",
                                                    "Sample Weight (g)",
                                                    "Sample Gray Level Sum"}
                         : std::vector<std::string>{"Filename",
                                                    "Site Number",
                                                    "Basis Weight (g/m\xC2\xB2)",
                                                    "Average Thickness (" + unit + ")",
                                                    "Average Porosity",
                                                    "Volumetric Density (g/cc)",
                                                    "",
                                                    "Average Gray Level",
                                                    "Site Gray Level Sum",
                                                    "Cross-Sectional Area (m\xC2\xB2)",
                                                    "Site Gray Level / Cross-Sectional Area",
                                                    "Sample Weight (g)",
                                                    "Sample Gray Level Sum"};
        auto line = [&](const std::vector<std::string>& fields) {
            for (size_t i = 0; i < fields.size(); ++i)
                csv << (i ? "," : "") << CsvField(fields[i]);
            csv << "\r\n";
        };
        line(header);
        for (const auto& [number, site] : m_sites)
        {
            const float perArea = float(site.siteGraySum / double(site.area));
            // The density is the core's mass over its volume, empty voxels included. With 2 g, a
            // sample sum of 1e9 and a core sum of 1e6 the mass is 0.002 g; 4 million voxels of
            // 1e-9 cc make 0.004 cc, so 0.5 g/cc.
            line({name, std::to_string(number + 1), Figure(w / float(g) * perArea), Figure(site.thickness),
                  Figure(site.porosity),
                  Figure(float(double(w) / double(g) * site.coreGraySum) /
                         float(double(voxelVolume) * site.coreVoxelCount)),
                  "", Figure(site.averageGray), Figure(site.siteGraySum), Figure(site.area), Figure(perArea),
                  Figure(w), std::to_string(g)});
        }
        // Brings write errors still hidden in the buffer into the stream's state, so that the
        // check below sees them as well as a failed open.
        csv.flush();
    }
    if (!csv)
        Print(PRINT_ERROR, "RayCaster: the export file %s could not be written", csvPath.string().c_str());
    // With a capture manager the picture's task ends the export; without one nothing else would.
    if (!capture)
        exporting->store(false);
}
