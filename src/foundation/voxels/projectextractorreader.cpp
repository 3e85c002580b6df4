/*
 * Serves a fixed box of a project's voxels through the reader interface, and carries the display
 * settings over to the project made from that box. The constructor copies the project handle,
 * voxel size, channel count and region corner and extent; sizes and reads are then worked out from
 * these copies. ReadBlock turns a region offset into project voxels, reads them, and picks
 * channels out of the result where a selection asks for it. SetIncludedChannels has to come before
 * the reads it is meant to affect. CopyColorsToROIProject is static and uses none of the reader's
 * state.
 */
#include "foundation/voxels/projectextractorreader.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/projectregionreader.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/shaderpresetkeys.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
// Tied to the cases of SelectChannels, which combines at most four single-channel rasters.
constexpr int kMaxChannels = 4;

// text split at every single blank (empty tokens kept, as a split at single spaces gives).
std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    // Empty tokens keep a token's index equal to its channel's index: "1  0" gives "1", "" and
    // "0". An empty text gives one empty token, so the result is never empty.
    std::vector<std::string> tokens;
    size_t start = 0;
    while (true)
    {
        const size_t blank = text.find(' ', start);
        tokens.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            return tokens;
        start = blank + 1;
    }
}

std::string JoinWithBlanks(const std::vector<std::string>& tokens)
{
    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i)
        text += (i ? " " : "") + tokens[i];
    return text;
}

// The selection's channels of raster (one channel, or two to four combined); empty when a
// channel is missing.
Raster SelectChannels(const Raster& raster, const std::vector<int>& selection)
{
    // One raster is extracted per entry, so the order of the selection becomes the channel order
    // of the result, and a channel listed twice is delivered twice.
    std::vector<Raster> parts;
    for (int channel : selection)
        parts.push_back(raster.ExtractChannel(channel));
    switch (parts.size())
    {
    case 1:
        return parts[0];
    case 2:
        return Raster::Combine(parts[0], parts[1]);
    case 3:
        return Raster::Combine(parts[0], parts[1], parts[2]);
    case 4:
        return Raster::Combine(parts[0], parts[1], parts[2], parts[3]);
    default:
        return Raster();
    }
}
} // namespace

ProjectExtractorReader::ProjectExtractorReader(Core& core)
{
    m_sourceProject = core.GetProject();
    VoxelProject* voxels = m_sourceProject ? m_sourceProject->ToVoxelProject() : nullptr;
    if (!voxels || !voxels->IsOpen())
    {
        Print(PRINT_ERROR, "ProjectExtractorReader: no voxel project is bound; the reader has nothing to read");
        return;
    }
    m_project = voxels->GetProjectFile();
    // Both counts start equal. SetIncludedChannels changes only m_channels, so ReadBlock can still
    // check a selection against the project's own count.
    m_channels = m_projectChannels = int(m_project.GetChannelCount());
    m_voxelSize = m_project.GetVoxelSize();
    // Without an ROI manager the extent stays 0, and GetSize then gives (0, 0, 0) even though
    // HasProject is true.
    if (ROIManager* roi = m_sourceProject->GetROIManager())
    {
        m_regionMin = roi->GetMin();
        m_regionExtent = roi->GetROIDimensions();
    }
    // The voxel size is a divisor in GetSize and ReadBlock. A zero, negative or NaN axis fails
    // this comparison, and both then stop before dividing.
    m_hasProject = glm::all(glm::greaterThan(m_voxelSize, glm::vec3(0.0f)));
    if (!m_hasProject)
        Print(PRINT_ERROR, "ProjectExtractorReader: the project's voxel size is not positive");
}

ProjectExtractorReader::~ProjectExtractorReader() = default;

glm::ivec3 ProjectExtractorReader::GetSize() const
{
    if (!m_hasProject)
        return glm::ivec3(0);
    // A part of a voxel counts as a whole one: an extent of 5 with a voxel size of 2 gives 2.5, so
    // 3 voxels.
    const glm::vec3 voxels = glm::ceil(m_regionExtent / m_voxelSize);
    glm::ivec3 size(0);
    // Converting a NaN, infinite or too large float to int is undefined, so such an axis becomes
    // 0. The limit rounds to 2147483648 as a float, which is why the comparison must be strict.
    for (int axis = 0; axis < 3; ++axis)
        size[axis] = std::isfinite(voxels[axis]) && voxels[axis] > 0.0f && voxels[axis] < 2147483647.0f
                         ? int(voxels[axis])
                         : 0;
    return size;
}

int ProjectExtractorReader::GetFrameCount() const
{
    return m_hasProject ? m_project.GetFrameCount() : 0;
}

ProjectIO::DataType ProjectExtractorReader::GetDataType() const
{
    return m_hasProject ? m_project.GetDataType() : ProjectIO::UINT8;
}

ProjectIO::Channels ProjectExtractorReader::GetChannelsCount() const
{
    return ProjectIO::Channels(std::min(m_channels, kMaxChannels));
}

void ProjectExtractorReader::SetIncludedChannels(const std::vector<int>& channels)
{
    // ReadBlock works on this list by reference and takes no lock here, so it must not change
    // while a read is running.
    m_includedChannels = channels;
    m_channels = int(channels.size());
}

Raster ProjectExtractorReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    if (!m_hasProject)
    {
        Print(PRINT_ERROR, "ProjectExtractorReader: no project to read");
        return Raster();
    }
    const std::vector<int>& selection = m_includedChannels;
    const bool select = !selection.empty() && int(selection.size()) != m_projectChannels;
    if (select)
    {
        // The selection is checked before the read, so a bad one costs no block decoding.
        if (selection.size() > size_t(kMaxChannels))
        {
            Print(PRINT_ERROR, "ProjectExtractorReader: %zu channels are selected; at most %d can be read",
                  selection.size(), kMaxChannels);
            return Raster();
        }
        for (int channel : selection)
            if (channel < 0 || channel >= m_projectChannels)
            {
                Print(PRINT_ERROR, "ProjectExtractorReader: channel %d is selected; the project has %d", channel,
                      m_projectChannels);
                return Raster();
            }
    }
    // Region coordinates are taken from the centre of the project's cube.
    const glm::vec3 m = m_regionMin / m_voxelSize;
    // With a project 512 voxels wide, a region minimum of -100 voxels and an offset of 10, the
    // read starts at 256 - 100 + 10 = 166. Truncation comes before the offset is added, so every
    // block of the region shares one whole-voxel origin and neighbouring blocks meet without gap
    // or overlap.
    const glm::vec3 d = m_project.GetProjectDimensions() / m_voxelSize;
    const glm::vec3 origin = glm::vec3(glm::ivec3(glm::trunc(d * 0.5f + m)) + offset);
    // The pyramid height is the level of full resolution. The last argument selects the
    // synchronous path, which copies the blocks' boxes directly instead of polling the cache.
    Raster raster = ReadProjectRegion(m_project, frame, m_project.GetPyramidHeight(), origin, glm::vec3(size), true);
    if (!select || !raster.Valid())
        return raster;
    return SelectChannels(raster, selection);
}

void ProjectExtractorReader::CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                                                    const std::vector<int>& channels)
{
    // Both keys are built before anything is opened, so a preset out of range leaves the region
    // project untouched.
    const std::optional<std::string> switchKey = ShaderPresetKeys::ColorSwitch(preset);
    const std::optional<std::string> renders = ShaderPresetKeys::Numbered("renders", preset);
    if (!switchKey || !renders)
    {
        Print(PRINT_ERROR, "CopyColorsToROIProject: preset %d is outside %d to %d", preset,
              ShaderPresetKeys::kFirstPreset, ShaderPresetKeys::kLastPreset);
        return;
    }
    if (!source || !source->IsOpen() || channels.empty())
    {
        Print(PRINT_ERROR, "CopyColorsToROIProject: no open source project or no channel to copy");
        return;
    }
    const int sourceChannels = source->GetChannelCount();
    for (int channel : channels)
        if (channel < 0 || channel >= sourceChannels)
        {
            Print(PRINT_ERROR, "CopyColorsToROIProject: channel %d is not one of the source's %d", channel,
                  sourceChannels);
            return;
        }

    ProjectIO::Project sourceFile = ProjectIO::OpenProject(source->GetPathToProjectFile());
    ProjectIO::DBAccessor from = sourceFile.GetDBAccessor();
    ProjectIO::DBAccessor to = roiProject.GetDBAccessor();

    // The colour switch: one colour id per kept channel.
    const std::vector<int32_t> colours =
        from.Get<std::vector<int32_t>>(from.FullKey(*switchKey).c_str(), std::vector<int32_t>());
    // With colours {5, 6, 7}, channels {2, 0} keep {7, 5}. Channels {0, 3} keep only {5}; the
    // sizes then differ and nothing is written, since a shortened list would give colours to the
    // wrong channels.
    std::vector<int32_t> kept;
    for (int channel : channels)
        if (size_t(channel) < colours.size())
            kept.push_back(colours[size_t(channel)]);
    if (kept.size() == channels.size())
        to.Put<std::vector<int32_t>>(to.FullKey(*switchKey).c_str(), kept);
    else
        Print(PRINT_INFO, "CopyColorsToROIProject: the source's colour switch does not hold every kept channel");

    RenderSchemes* schemes = source->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
    // Without a current render the copy ends here, with the colour switch possibly already
    // written.
    if (!render)
        return;
    const std::string prefix = *renders + "::" + render->GetName() + "::";
    const std::map<std::string, std::string> settings = render->ToMap();
    const auto put = [&](const std::string& parameter, const std::string& value)
    { to.Put<std::string>(to.FullKey(prefix + parameter).c_str(), value); };
    const auto setting = [&](const std::string& name) -> std::string
    {
        const auto found = settings.find(name);
        return found == settings.end() ? std::string() : found->second;
    };

    for (const auto& [name, text] : settings)
    {
        const std::vector<std::string> tokens = SplitAtBlanks(text);
        // Three or four tokens are taken as one value per channel; a setting of another length is
        // skipped.
        if (tokens.size() != 3 && tokens.size() != 4)
            continue;
        if (channels.size() < 2)
        {
            // A single kept channel takes its value out of the per-channel list and stores it
            // under a single-value name. Channel 1 with high thresholds "0.2 0.5 0.9" and low
            // thresholds "0.1 0.3 0.4" gives u_threshold "0.3 0.5", low first. Settings not named
            // below are not written in this case.
            const size_t c = size_t(channels[0]);
            if (name == "u_channelContrasts" && c < tokens.size())
                put("u_contrast", tokens[c]);
            else if (name == "u_channelThresholdsHigh" && c < tokens.size())
            {
                const std::vector<std::string> low = SplitAtBlanks(setting("u_channelThresholdsLow"));
                if (c < low.size())
                    put("u_threshold", low[c] + " " + tokens[c]);
            }
            else if (name == "u_intensity_rgb")
            {
                // The fourth channel's intensity is kept in a setting of its own, so it is tested
                // before the token count.
                if (c == 3)
                    put("u_intensity", setting("u_intensity_alpha"));
                else if (c < tokens.size())
                    put("u_intensity", tokens[c]);
            }
            continue;
        }
        // Values are read from tokens and written to this copy, so an earlier move cannot spoil a
        // later one. With "a b c" and channels {2, 0} the result is "c a c": positions past the
        // kept channels keep the source's token, and the token count stays the same.
        std::vector<std::string> reordered = tokens;
        bool complete = true;
        for (size_t i = 0; i < channels.size() && i < tokens.size(); ++i)
        {
            // Channel 3 has no value in a setting of three tokens; the whole setting is then left
            // out rather than written half reordered.
            if (size_t(channels[i]) >= tokens.size())
            {
                complete = false;
                break;
            }
            reordered[i] = tokens[size_t(channels[i])];
        }
        if (complete)
            put(name, JoinWithBlanks(reordered));
    }
}
