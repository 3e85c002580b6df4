// The compute passes of OctreeDriver: histograms, colocalisation, mask counts and the ray
// caster's intensity-versus-distance sampling over the drawn display list (see octreedriver.h).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <glm/gtc/type_ptr.hpp>
#include <json/json.h>

#include "core.h"
#include "menustates/menustatemachine.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "foundation/voxels/densevoxelrenderer/uniforms.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/raycaster/raycaster.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshader.h"

namespace
{
// The storage buffer binding point of each pass. The number handed to BindBase has to agree with
// the binding the pass's program declares, or the program counts into a different buffer from the
// one read back.
constexpr GLuint kRayCastBinding = 1;
constexpr GLuint kColocalizationBinding = 2;
constexpr GLuint kMaskCountBinding = 3;
constexpr GLuint kHistogramBinding = 4;
// Blocks with integer voxels go to a unit of their own because GL does not let samplers of
// different types refer to the same texture unit. DispatchBlocks picks the unit per block, and the
// mask keeps its unit for the whole pass.
constexpr int kBlockUnit = 0;
constexpr int kIntegerBlockUnit = 3;
constexpr int kMaskUnit = 6;
constexpr int kHistogramBins = 256;
// The voxels along z that one invocation of the histogram, colocalisation and count programs
// counts (their kColumn).
constexpr int kColumnVoxels = 32;
constexpr int kIntensityBins = 65536;
// Updates after which a delayed histogram is requested.
constexpr int kHistogramDelayUpdates = 11;
// e^-4: the log-window value of bin 0 is ln(e^-4) = -4, of bin 255 ln(1) = 0.
constexpr double kWindowFloor = 0.01831564;

// The log-window value of bin n (0..255).
float LogWindow(double n)
{
    // The blend runs linearly from kWindowFloor to 1 before the logarithm, so the low bins are
    // spread widely and the high ones crowd near 0. Bin 128 gives t = 0.502, a blend of about
    // 0.511 and a result of about -0.671.
    const double t = n / 255.0;
    return float(std::log((1.0 - t) * kWindowFloor + t));
}

glm::vec3 Normalised(const glm::vec3& p, const OctreeDriver::Box& root)
{
    const glm::vec3 extent = root.max - root.min;
    // The lower bound on the extent keeps a root box that is flat along an axis from dividing by
    // zero. Points inside the root box map to 0..1 on each axis.
    return (p - root.min) / glm::max(extent, glm::vec3(1e-30f));
}
} // namespace

// What every pass sets up: its program and the display uniforms of the current render.
struct OctreeDriver::PassSetup
{
    // Stays null when the program is not available. SetDisplayUniforms and DispatchBlocks
    // dereference it without a test, so a pass has to return before calling them in that case.
    SB::Shader* shader = nullptr;
    const char* name = "";
    int channels = 1;
};

void OctreeDriver::InitComputePasses()
{
    m_maskCountRequested = false;
    m_maskCounts.assign(kMaskIDCount, 0.0f);
    // Id 0 is what the count yields where there is no mask, so the selection starts at the first
    // real id.
    m_maskID = 1;
    m_autoWindowFractions = glm::vec2(0.0f);
}

// ---- requests -----------------------------------------------------------------------------------

void OctreeDriver::RequestHistogram(bool request, int kind)
{
    if (m_histogramRequested)
        return; // a pending request is never replaced
    // The kinds, as ReadHistogram treats them: 0 is the plain histogram for display, 1 sets the
    // window automatically, 2 sets the threshold automatically and 3 lists the intensities in use
    // for meshing. Because of the test above, passing false cannot cancel a pending request.
    m_histogramRequested = request;
    m_histogramKind = kind;
}

void OctreeDriver::ScheduleHistogram(bool delayed)
{
    if (delayed)
    {
        // Starts the countdown if it is idle. One that has already advanced past 1 keeps its
        // place, so a steady stream of changes cannot push the histogram back for ever.
        if (m_histogramDelay < 2)
            m_histogramDelay = 1;
        return;
    }
    // An immediate request makes a running countdown pointless, so it is stopped here; otherwise a
    // second histogram would follow a few updates later.
    m_histogramDelay = 0;
    if (!m_histogramRequested)
        RequestHistogram(true, 0);
}

void OctreeDriver::AdvanceHistogramDelay()
{
    if (m_histogramDelay == 0)
        return;
    // The countdown starts at 1 and gains one per call, so ten calls bring it to 11 and the
    // eleventh call makes the request. Zero means that no countdown is running.
    if (m_histogramDelay >= kHistogramDelayUpdates)
    {
        m_histogramDelay = 0;
        // A pending request may be of another kind, such as an automatic window. It is left alone,
        // and its pass serves in place of the delayed one.
        if (!m_histogramRequested)
            RequestHistogram(true, 0);
        return;
    }
    ++m_histogramDelay;
}

void OctreeDriver::SetAutoWindowFractions(const glm::vec2& fractions)
{
    if (fractions.x + fractions.y < 1.0f)
        m_autoWindowFractions = fractions;
    else
        m_autoWindowFractions = glm::vec2(std::min(fractions.x, fractions.y));
}

float OctreeDriver::GetCurrentMaskCount() const
{
    // An id beyond the table reads as a count of zero instead of reading out of bounds.
    return m_maskID < m_maskCounts.size() ? m_maskCounts[m_maskID] : 0.0f;
}

std::vector<uint16_t> OctreeDriver::GetMaskIDsInUse() const
{
    std::vector<uint16_t> ids;
    // Starts at 1 because id 0 stands for voxels outside a mask and is not an id in use.
    for (size_t id = 1; id < m_maskCounts.size(); ++id)
        if (m_maskCounts[id] > 0.0f)
            ids.push_back(uint16_t(id));
    return ids;
}

void OctreeDriver::ClearMaskCounts()
{
    m_maskCounts.assign(kMaskIDCount, 0.0f);
    MarkRegionMenusDirty();
}

void OctreeDriver::MarkRegionMenusDirty() const
{
    if (m_roiManager)
        m_roiManager->SetAreMenusDirty(true, true);
}

// ---- common set-up ------------------------------------------------------------------------------

uint64_t OctreeDriver::StorageLimit() const
{
    const uint64_t gl = StorageBuffer::MaxBlockSize();
    // A limit of 0 means none was set. A set limit can lower what GL allows but not raise it, so
    // batches sized by the result stay within the block size GL supports.
    return m_storageLimit != 0 ? std::min(gl, m_storageLimit) : gl;
}

float OctreeDriver::BlockWeight(const Block& block) const
{
    // Blocks of different levels hold voxels of different sizes, so raw counts cannot be added
    // directly. The weight is the box volume per voxel of a full block: with blocks of 32 x 32 x
    // 32, a box of 64 x 64 x 32 gives 2 * 2 * 1 = 4, and every voxel counted there adds 4 to the
    // sums.
    const glm::vec3 extent = block.max - block.min;
    const glm::vec3 size = glm::max(glm::vec3(m_blockSize), glm::vec3(1.0f));
    return (extent.x / size.x) * (extent.y / size.y) * (extent.z / size.z);
}

int OctreeDriver::NodeDepth(int node) const
{
    int depth = 0;
    // Nodes are numbered level by level from the root, 0, and the children of n are n * b + 1 to n
    // * b + b. The loop climbs from parent to parent: with b = 8, node 9 goes to 1 and then to 0,
    // which is depth 2, while node 8 goes straight to 0, depth 1.
    const int b = m_treeK == 8 ? 8 : 4;
    while (node > 0)
    {
        node = (node - 1) / b;
        ++depth;
    }
    return depth;
}

void OctreeDriver::SetDisplayUniforms(const PassSetup& pass, bool neutral) const
{
    const VolumeUniforms u(*pass.shader);
    // These defaults change nothing in the voxel values: unit intensity and contrast, and the full
    // 0..1 range for threshold and window. They are what a neutral pass uses, and also what
    // applies when there is no current render.
    glm::vec4 intensity(1.0f), contrast(1.0f), thresholdLow(0.0f), thresholdHigh(1.0f), windowLow(0.0f),
        windowHigh(1.0f);
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render && !neutral)
    {
        const auto* i = render->FindFloatParameter("Intensity");
        const float level = i ? i->GetValue() : 1.0f;
        const auto* c = render->FindFloatParameter("Contrast");
        contrast = glm::vec4(c ? c->GetValue() : 1.0f);
        if (const auto* t = render->FindVec2Parameter("Threshold"))
        {
            thresholdLow = glm::vec4(t->GetValue().x);
            thresholdHigh = glm::vec4(t->GetValue().y);
        }
        if (const auto* w = render->FindVec2Parameter("Window"))
        {
            windowLow = glm::vec4(w->GetValue().x);
            windowHigh = glm::vec4(w->GetValue().y);
        }
        if (render->IsOptionEnabled("COLORRGB"))
        {
            // The name "Intensity" is looked up under two types: the float above is the overall
            // level, and this vec3 holds the factors of the first three channels. The fourth
            // channel has a float of its own, whose name contains two spaces and must be matched
            // exactly.
            const auto* v = render->FindVec3Parameter("Intensity");
            const auto* f = render->FindFloatParameter("Intensity  Ch. 4");
            const glm::vec3 rgb = v ? v->GetValue() : glm::vec3(1.0f);
            intensity = glm::vec4(level * rgb, level * (f ? f->GetValue() : 1.0f));
            if (const auto* cc = render->FindVec4Parameter("Contrast"))
                contrast *= cc->GetValue();
            if (const auto* p = render->FindVec4Parameter("RGBA Threshold Low"))
                thresholdLow = glm::max(thresholdLow, p->GetValue());
            if (const auto* p = render->FindVec4Parameter("RGBA Threshold High"))
                thresholdHigh = glm::min(thresholdHigh, p->GetValue());
            // The two ranges may not overlap. A common 0.6..0.9 with a channel's 0.1..0.5 leaves
            // low 0.6 above high 0.5, and this pulls low down to 0.5 so that low does not exceed
            // high. The window is treated the same way below.
            thresholdLow = glm::min(thresholdLow, thresholdHigh);
            if (const auto* p = render->FindVec4Parameter("RGBA Window Low"))
                windowLow = glm::max(windowLow, p->GetValue());
            if (const auto* p = render->FindVec4Parameter("RGBA Window High"))
                windowHigh = glm::min(windowHigh, p->GetValue());
            windowLow = glm::min(windowLow, windowHigh);
        }
        else
            intensity = glm::vec4(level, 0.0f, 0.0f, 0.0f);
    }
    u.Vec4("u_intensity", intensity);
    u.Vec4("u_contrast", contrast);
    u.Vec4("u_threshold_low", thresholdLow);
    u.Vec4("u_threshold_high", thresholdHigh);
    u.Vec4("u_window_low", windowLow);
    u.Vec4("u_window_high", windowHigh);

    // A locked region of interest limits the count to its box and, while a mask is in use, to
    // the voxels of the current mask id. Its box is the renderer's region transform, which the
    // current render's "ROI" option applies; a locked region applies it also with a render that
    // has no such option (only some renders can draw a region), so that what is counted is the
    // region whatever the render.
    const bool locked = m_roiManager && m_roiManager->GetLocked();
    u.Int("u_useMask", locked ? 1 : 0);
    u.Int("u_maskActive", m_denseVoxelRenderer && m_denseVoxelRenderer->IsMaskActive() ? 1 : 0);
    u.UInt("u_maskID", m_maskID);
    const bool roi = m_denseVoxelRenderer && (locked || (render && render->IsOptionEnabled("ROI")));
    u.Mat4("u_roiITransform", roi ? m_denseVoxelRenderer->GetROIInverseTransform() : glm::mat4(1.0f));
    u.Int("u_voxels", kBlockUnit);
    u.Int("u_voxelsInteger", kIntegerBlockUnit);
    u.Int("u_mask", kMaskUnit);
    u.Int("u_overlapMask", m_denseVoxelRenderer && m_denseVoxelRenderer->GetOverlapMask() ? 1 : 0);
    if (m_denseVoxelRenderer)
    {
        VolumeTexture mask = m_denseVoxelRenderer->GetMaskTexture();
        // Bound once per pass: DispatchBlocks binds blocks to the other two units, so the mask
        // stays in place through every batch.
        mask.Bind(kMaskUnit);
        glActiveTexture(GL_TEXTURE0);
    }
}

bool OctreeDriver::DispatchBlocks(const PassSetup& pass, const std::vector<Block>& list, size_t first,
                                  size_t count, bool rayCast, glm::ivec3 groupVoxels)
{
    const VolumeUniforms u(*pass.shader);
    for (size_t item = 0; item < count; ++item)
    {
        const Block& block = list[first + item];
        // An entry without a valid node has no texture slot and is passed over, but it keeps its
        // place in the list, so the items after it still match their weights.
        if (!Valid(block.node))
            continue;
        VolumeTexture& texture = m_slots[size_t(block.node)].texture;
        const bool integer = texture.IsInteger();
        const int unit = integer ? kIntegerBlockUnit : kBlockUnit;
        texture.Bind(unit);
        u.Int("u_integerVoxels", integer ? 1 : 0);
        // The position within the batch, not within the list: the buffer holds counters for the
        // blocks of the current batch, starting at zero.
        u.Int("u_listItem", int(item));
        u.Vec3("u_bbMin", Normalised(block.min, m_rootBox));
        u.Vec3("u_bbMax", Normalised(block.max, m_rootBox));
        if (rayCast)
        {
            // In the ray cast a voxel is weighted by the number of nodes at level m_height that
            // lie under its block: the branching factor to the power of the levels between. In an
            // octree of height 3 a block at depth 1 weighs 8 * 8 = 64, and one at depth 3 weighs
            // 1.
            uint32_t weight = 1;
            const uint32_t b = m_treeK == 8 ? 8u : 4u;
            for (int level = NodeDepth(block.node); level < m_height; ++level)
                weight *= b;
            u.UInt("u_voxelWeight", weight);
        }
        const glm::ivec3 size = texture.GetSize();
        // Groups cover the whole block; those past its edge skip the voxels outside it.
        const glm::ivec3 groups = (size + groupVoxels - 1) / groupVoxels;
        glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
        // The blocks of a ray cast add to one shared table, so the storage writes of this dispatch
        // are made visible to the next before it starts.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
        texture.Unbind();
        glActiveTexture(GL_TEXTURE0);
    }
    return true;
}

// ---- pass selection -----------------------------------------------------------------------------

void OctreeDriver::RunRequestedPass(const std::vector<Block>& displayList)
{
    if (!IsBound())
        return;
    // One pass runs per call, in this order of precedence, and the other requests stay pending for
    // later calls. A pass that is dropped has to clear its own request flag, or it would hold back
    // those after it.
    if (m_histogramRequested)
        HistogramPass(displayList);
    else if (m_colocalizationRequested)
        ColocalizationPass(displayList);
    else if (m_maskCountRequested)
        MaskCountPass(displayList);
    else if (m_rayCastRequested)
        RayCastPass(displayList);
    else
        return;
    // The weights belong to the list of this pass. They are released here because the next pass
    // works out its own from its own list.
    m_blockWeights.clear();
    m_blockWeights.shrink_to_fit();
    StorageBuffer::UnbindTarget();
}

namespace
{
// The program of a pass, or null after a report: a pass without its program is dropped, so
// that the passes after it in precedence still run.
SB::Shader* PassProgram(SB::Shader* shader, const char* name)
{
    if (!shader)
        Print(PRINT_ERROR, "OctreeDriver: the %s pass is dropped: its compute program is not available",
              name);
    return shader;
}
} // namespace

// Runs a pass over the list in batches that each fit the storage limit. perBlock: u32
// elements each block adds to the buffer; extra: elements per block appended after all blocks'
// (the histogram's extra counts). setUniforms(count) sets the uniforms that depend on the batch
// size; reduce(values, first, count) takes a batch's read-back.
template <typename SetUniforms, typename Reduce>
static bool RunBatches(const char* name, uint64_t limit, uint64_t perBlock,
                       const std::vector<OctreeDriver::Block>& list, int& batches, SetUniforms setUniforms,
                       Reduce reduce, const std::function<void(size_t, size_t)>& dispatch, GLuint binding)
{
    batches = 0;
    const uint64_t bytesPerBlock = perBlock * 4;
    // Whole blocks only, rounded down. A one-channel histogram of 256 bins needs 257 elements or
    // 1028 bytes per block, so a limit of 4096 bytes takes 3 blocks at a time, and a list of 8
    // runs as 3, 3 and 2. An empty list runs no batch and still succeeds.
    const uint64_t blocksPerBatch = bytesPerBlock ? limit / bytesPerBlock : 0;
    if (blocksPerBatch == 0)
    {
        Print(PRINT_ERROR,
              "OctreeDriver: the %s pass is dropped: one block needs %llu bytes of storage buffer, the limit "
              "is %llu",
              name, static_cast<unsigned long long>(bytesPerBlock), static_cast<unsigned long long>(limit));
        return false;
    }
    for (size_t first = 0; first < list.size(); first += size_t(blocksPerBatch))
    {
        const size_t count = std::min(list.size() - first, size_t(blocksPerBatch));
        StorageBuffer buffer;
        // A failure here or in the read-back ends the run with the sums of the earlier batches
        // already added. The caller must therefore discard its sums when the result is false.
        if (!buffer.Allocate(uint64_t(count) * bytesPerBlock, nullptr, GL_DYNAMIC_READ))
            return false;
        buffer.BindBase(binding);
        // Has to be repeated for each batch before its dispatch, since the last batch may be
        // smaller and anything laid out after the blocks' counters moves with the count.
        setUniforms(count);
        dispatch(first, count);
        std::vector<uint32_t> values(size_t(count * perBlock));
        if (!buffer.Read(0, uint64_t(values.size()) * 4, values.data()))
            return false;
        reduce(values, first, count);
        ++batches;
    }
    return true;
}

void OctreeDriver::HistogramPass(const std::vector<Block>& list)
{
    // Either way of counting, on the processor or by the program, leaves m_passSums in the same
    // layout: bin b of channel c at c * bins + b, and one extra sum at the end. ReadHistogram
    // relies on that and does not need to know which way was taken.
    PassSetup pass;
    pass.name = "histogram";
    pass.shader =
        PassProgram(m_denseVoxelRenderer ? m_denseVoxelRenderer->GetHistogramShader() : nullptr, pass.name);
    if (!pass.shader)
    {
        m_histogramRequested = false;
        m_histogramKind = 0;
        return;
    }
    const int ch = std::clamp(int(m_project.GetChannelCount()), 1, 4);
    pass.channels = ch;
    // The intensity list needs a bin for each integer value of 16-bit data; the other kinds are
    // content with 256 bins.
    const int bins = m_histogramKind == 3 ? kIntensityBins : kHistogramBins;
    // Filled before the way of counting is chosen, because both CountHistogramOnHost and the batch
    // reduction below multiply by these weights.
    m_blockWeights.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        m_blockWeights[i] = BlockWeight(list[i]);
    // The automatic window and threshold count the raw values (the neutral set-up), which the
    // processor counts from the decoded blocks as exactly as the program does.
    m_lastHistogramOnHost = (m_histogramKind == 1 || m_histogramKind == 2) && UsesHostCounting() &&
                            CountHistogramOnHost(list, ch);
    if (m_lastHistogramOnHost)
    {
        m_lastPassBatches = 0;
        ReadHistogram(bins);
        return;
    }

    SB::UseProgram(pass.shader->GetProgramID());
    // Kinds 1 to 3 look at the data itself, so the current window and threshold must not shape the
    // count. Otherwise an automatic setting would depend on the one it replaces. The plain
    // histogram shows the values as displayed.
    SetDisplayUniforms(pass, m_histogramKind >= 1 && m_histogramKind <= 3);
    const VolumeUniforms u(*pass.shader);
    u.Int("u_channelCount", ch);
    u.Int("u_resolution", bins);
    // 256 bins span 0..1 of every type; the 65536 bins of the intensity list count the data
    // type's own integer values.
    const bool eightBit = m_project.GetDataType() == ProjectIO::UINT8;
    // Normalised values are scaled back to integers: an 8-bit 200 lands in bin 200 even with 65536
    // bins, and a 16-bit 1000 lands in bin 1000 of the intensity list.
    u.Float("u_valueScale", bins == kIntensityBins && !eightBit ? 65535.0f : 255.0f);
    // Must follow SetDisplayUniforms, which turns this flag on while a region of interest is
    // locked.
    u.Int("u_useMask", 0);

    // Sums over the batches: per channel and bin, then the weighted extra count.
    const size_t perChannel = size_t(bins);
    m_passSums.assign(size_t(ch) * perChannel + 1, 0.0);
    // One extra element per block beyond its bins. The program finds the extras at u_offset,
    // behind the bins of the whole batch, so the offset grows with the number of blocks in it.
    const uint64_t perBlock = uint64_t(ch) * uint64_t(bins) + 1;
    const bool ok = RunBatches(
        pass.name, StorageLimit(), perBlock, list, m_lastPassBatches,
        [&](size_t count) { u.UInt("u_offset", unsigned(uint64_t(ch) * uint64_t(bins) * count)); },
        [&](const std::vector<uint32_t>& values, size_t first, size_t count)
        {
            // With 2 channels, 256 bins and 3 blocks, a layer is 512 elements, the bins fill 0 to
            // 1535 and the extras are at 1536 to 1538. Element 600 is then in block 1, and 600 %
            // 512 = 88 makes it channel 0, bin 88.
            const size_t layer = size_t(ch) * perChannel;
            const size_t extras = layer * count;
            for (size_t j = 0; j < extras; ++j)
            {
                if (values[j] == 0)
                    continue;
                const size_t block = j / layer;
                m_passSums[j % layer] += double(values[j]) * m_blockWeights[first + block];
            }
            for (size_t i = 0; i < count; ++i)
                m_passSums.back() += double(values[extras + i]) * m_blockWeights[first + i];
        },
        [&](size_t first, size_t count)
        { DispatchBlocks(pass, list, first, count, false, glm::ivec3(8, 8, kColumnVoxels)); },
        kHistogramBinding);
    if (!ok)
    {
        // The request is dropped rather than repeated with every call, and the previous histogram
        // stays as it was.
        m_histogramRequested = false;
        m_histogramKind = 0;
        return;
    }
    ReadHistogram(bins);
}

bool OctreeDriver::UsesHostCounting()
{
    // Negative means not asked yet. The answer is kept after the first call, which needs a current
    // GL context; a missing renderer string counts as no.
    if (m_hostCounting < 0)
    {
        // Mesa's software rasterisers name themselves in the renderer string.
        const GLubyte* name = glGetString(GL_RENDERER);
        std::string renderer = name ? reinterpret_cast<const char*>(name) : "";
        std::transform(renderer.begin(), renderer.end(), renderer.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        m_hostCounting = renderer.find("llvmpipe") != std::string::npos ||
                         renderer.find("softpipe") != std::string::npos;
    }
    return m_hostCounting == 1;
}

bool OctreeDriver::CountHistogramOnHost(const std::vector<Block>& list, int channels)
{
    // The decoded block behind every listed texture, of the size and type it was uploaded with:
    // the textures hold exactly these voxels. A block the cache no longer holds is left to the
    // compute pass (reading it again would cost more than the pass).
    std::vector<Raster> blocks(list.size());
    // Bytes per channel value, shared by all the blocks and 0 until the first is seen. One bin
    // table and one way of reading the rows serve the whole list, so a mixture of sizes is
    // refused. The refusals come before m_passSums is touched, and the compute pass can take over.
    int bytes = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (!Valid(list[i].node))
            continue; // the pass skips it too
        const VolumeTexture& texture = m_slots[size_t(list[i].node)].texture;
        if (!texture.IsLoaded())
            return false;
        Raster block = m_project.GetBlock(texture.GetFormat(), list[i].node, false);
        if (!block.Valid() || block.GetSize() != texture.GetSize() || block.GetDataType() != texture.GetDataType() ||
            Raster::GetChannelCount(block.GetDataType()) != channels)
            return false;
        const size_t size = block.GetBytesPerVoxel() / size_t(channels);
        // The comparison relies on the order of the raster types, with the accepted ones up to
        // RGBA16; the size test then leaves 8-bit and 16-bit values. A type inserted into that
        // order would change what is accepted here.
        const bool unsignedInteger = block.GetDataType() <= Raster::RGBA16 && (size == 1 || size == 2);
        if (!unsignedInteger || (bytes != 0 && int(size) != bytes))
            return false;
        bytes = int(size);
        blocks[i] = std::move(block);
    }
    // The bin of each value as the program finds it: the normalised value v = x / max, and
    // round(v * 255), at most 255.
    const size_t values = bytes == 2 ? 65536 : 256;
    // A table of every possible value replaces the floating-point work per voxel. For 8 bits each
    // value is its own bin. For 16 bits 1000 gives 1000 / 65535 * 255 = 3.89, rounded to bin 4,
    // and the values 0 to 128 all fall in bin 0.
    std::vector<uint8_t> binOf(values);
    for (size_t x = 0; x < values; ++x)
    {
        const float v = std::clamp(float(x) / float(values - 1), 0.0f, 1.0f);
        binOf[x] = uint8_t(std::min(uint32_t(v * 255.0f + 0.5f), uint32_t(kHistogramBins - 1)));
    }
    // Slabs of planes of the blocks, counted in parallel, each into counts of its own: the
    // channels' bins, then the voxels whose channel 0 falls in bin 0. A block is split only
    // when there are too few blocks to keep every worker busy, so that the counts take at most
    // a few slabs per worker besides one per block.
    struct Slab
    {
        size_t block;
        int first, last;
    };
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    const size_t valid = size_t(std::count_if(blocks.begin(), blocks.end(), [](const Raster& b) { return b.Valid(); }));
    // Aims at about four slabs per core. With 8 cores and 5 blocks it is (32 + 4) / 5 = 7 splits,
    // so a block of depth 32 is cut into slabs of 5 planes, the last with 2. With 40 blocks it is
    // 1 split, and each block stays whole. Without a valid block there are no slabs, and the sums
    // come out as zero.
    const int splits = valid == 0 ? 1 : int(std::max<size_t>(1, (4 * cores + valid - 1) / valid));
    std::vector<Slab> slabs;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].Valid())
        {
            const int depth = blocks[i].GetSize().z;
            const int planes = std::max(1, (depth + splits - 1) / splits);
            for (int z = 0; z < depth; z += planes)
                slabs.push_back({i, z, std::min(z + planes, depth)});
        }
    const size_t perSlab = size_t(channels) * kHistogramBins + 1;
    std::vector<uint32_t> counts(slabs.size() * perSlab, 0);
    // Hands out slab numbers so that no two threads take the same one. Each slab writes to its own
    // stretch of counts, so no lock is needed and the result does not depend on which thread
    // counted what.
    std::atomic<size_t> next{0};
    const auto count = [&]
    {
        for (size_t s = next++; s < slabs.size(); s = next++)
        {
            const Raster& block = blocks[slabs[s].block];
            uint32_t* bins = counts.data() + s * perSlab;
            // Counted in values, not voxels: the channels of a voxel lie side by side, and the
            // loops below step by whole voxels.
            const int width = block.GetSize().x * channels;
            for (int z = slabs[s].first; z < slabs[s].last; ++z)
                for (int y = 0; y < block.GetSize().y; ++y)
                {
                    const uint8_t* row = block.GetScanLinePtr(y, z);
                    if (bytes == 2)
                    {
                        const uint16_t* v = reinterpret_cast<const uint16_t*>(row);
                        for (int x = 0; x < width; x += channels)
                            for (int c = 0; c < channels; ++c)
                                ++bins[c * kHistogramBins + binOf[v[x + c]]];
                    }
                    else
                    {
                        for (int x = 0; x < width; x += channels)
                            for (int c = 0; c < channels; ++c)
                                ++bins[c * kHistogramBins + binOf[row[x + c]]];
                    }
                }
            bins[perSlab - 1] = bins[0];
        }
    };
    const size_t workers = std::min(slabs.size(), cores);
    std::vector<std::thread> threads;
    try
    {
        // Starts at 1 because the calling thread is a worker too. On a single core no thread is
        // started.
        for (size_t t = 1; t < workers; ++t)
            threads.emplace_back(count);
    }
    catch (const std::system_error&)
    {
        // No further thread to be had: the slabs are counted by those that started.
    }
    count();
    // The threads use counts, blocks and the table by reference, so they must have finished before
    // the counts are summed and before these locals go out of scope.
    for (std::thread& thread : threads)
        thread.join();

    // The weighted sums, block after block as the compute pass's reduction adds them.
    m_passSums.assign(perSlab, 0.0);
    std::vector<uint64_t> block(perSlab);
    for (size_t s = 0; s < slabs.size();)
    {
        const size_t i = slabs[s].block;
        std::fill(block.begin(), block.end(), 0);
        // The slabs of a block were added one after another, so this inner loop gathers them and
        // also moves the outer loop on. The whole numbers are joined in 64 bits first and weighted
        // once per block, as the program's single count per block is, which keeps the rounding of
        // the two ways alike.
        for (; s < slabs.size() && slabs[s].block == i; ++s)
            for (size_t j = 0; j < perSlab; ++j)
                block[j] += counts[s * perSlab + j];
        for (size_t j = 0; j < perSlab; ++j)
            if (block[j] != 0)
                m_passSums[j] += double(block[j]) * m_blockWeights[i];
    }
    return true;
}

void OctreeDriver::ReadHistogram(int bins)
{
    const int ch = std::clamp(int(m_project.GetChannelCount()), 1, 4);
    m_histogram.assign(size_t(bins), glm::vec4(0.0f));
    std::vector<double> totals(4, 0.0);
    std::vector<std::vector<double>> exact(size_t(ch), std::vector<double>(size_t(bins), 0.0));
    for (int c = 0; c < ch; ++c)
        for (int b = 0; b < bins; ++b)
        {
            const double v = m_passSums[size_t(c) * size_t(bins) + size_t(b)];
            exact[size_t(c)][size_t(b)] = v;
            totals[size_t(c)] += v;
        }
    double porosity = m_passSums.back();
    // Turns the extra count into a share of channel 0's weighted voxels. With nothing counted the
    // division is skipped.
    if (totals[0] != 0.0)
        porosity /= totals[0];
    m_porosity = float(porosity);
    m_histogramTotals = totals;

    if (m_histogramKind == 3)
    {
        m_intensityList.clear();
        // Only channel 0 is listed, and value 0 is left out. The values come out in ascending
        // order without duplicates, and the highest bin, 65535, still fits 16 bits.
        for (int j = 1; j < bins; ++j)
            if (exact[0][size_t(j)] > 0.0)
                m_intensityList.push_back(uint16_t(j));
        for (int c = 0; c < ch; ++c)
            for (int b = 0; b < bins; ++b)
                m_histogram[size_t(b)][c] = float(exact[size_t(c)][size_t(b)]);
        // The state is settled before the project is called. While m_histogramRequested is set
        // RequestHistogram ignores its caller, so a request made from within that call would
        // otherwise be lost.
        m_histogramKind = 0;
        m_histogramReady = false;
        m_histogramRequested = false;
        m_intensityListReady = true;
        // The meshing by intensity that asked for the list goes on with it.
        if (VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr)
            project->CreateMeshByIntensity();
        return;
    }

    // Shares per channel; bin 0 is the share of empty voxels.
    for (int c = 0; c < ch; ++c)
    {
        const double total = totals[size_t(c)];
        for (int b = 0; b < bins; ++b)
        {
            if (total != 0.0)
                exact[size_t(c)][size_t(b)] /= total;
            m_histogram[size_t(b)][c] = float(exact[size_t(c)][size_t(b)]);
        }
    }

    if (m_histogramKind == 1 || m_histogramKind == 2)
    {
        m_histogram.clear();
        m_histogram.resize(size_t(bins), glm::vec4(0.0f));
        for (int c = 0; c < ch; ++c)
            for (int b = 0; b < bins; ++b)
                m_histogram[size_t(b)][c] = float(exact[size_t(c)][size_t(b)]);
        // From here on m_passSums holds shares instead of weighted counts, and the extra sum at
        // the end is gone. The two functions below read it in this form.
        m_passSums.assign(exact.size() * size_t(bins), 0.0);
        for (int c = 0; c < ch; ++c)
            std::copy(exact[size_t(c)].begin(), exact[size_t(c)].end(), m_passSums.begin() + c * bins);
        if (m_histogramKind == 1)
            ApplyAutoWindow(ch);
        else
            ApplyAutoThreshold(ch);
        // m_histogramRequested is left set on purpose: with the kind back at 0, the next call of
        // RunRequestedPass counts the plain histogram without a new request.
        m_histogramKind = 0;
        m_histogramReady = false; // the plain histogram of the new settings follows next frame
        ShareRenderAfterAutomaticChange();
        return;
    }

    for (int c = 0; c < 4; ++c)
    {
        if (c >= ch)
        {
            // Marks a channel that the data does not have, since a real mean cannot be negative.
            m_channelMeans[c] = -1.0f;
            continue;
        }
        double mean = 0.0;
        // The mean is in bins, taken from the linear shares. Empty voxels add nothing to the sum
        // but are part of the whole: half the voxels in bin 0 and half in bin 100 give 50.
        for (int j = 1; j < bins; ++j)
            mean += double(j) * exact[size_t(c)][size_t(j)];
        m_channelMeans[c] = float(mean);
    }
    // Scales the shares logarithmically for display, so that small ones remain visible: 0 stays 0,
    // 1 stays 1, and a share of 0.01 becomes log2(2) / log2(101), about 0.15.
    const double scale = 1.0 / std::log2(101.0);
    for (int b = 0; b < bins; ++b)
        for (int c = 0; c < 4; ++c)
            m_histogram[size_t(b)][c] =
                float(std::log2(100.0 * double(m_histogram[size_t(b)][c]) + 1.0) * scale);
    m_histogramReady = true;
    m_histogramRequested = false;
}

void OctreeDriver::ApplyAutoWindow(int ch)
{
    // m_passSums holds the per-channel shares of bins 0..255.
    auto share = [this](int c, int b) { return m_passSums[size_t(c) * kHistogramBins + size_t(b)]; };
    glm::vec4 lows(-4.0f), highs(0.0f);
    for (int c = 0; c < ch; ++c)
    {
        int low = 0, high = 255;
        const double z = share(c, 0);
        // A channel with nothing outside bin 0 would make 1 - z zero in the divisions below. It
        // keeps the full range of 0 to 255.
        if (z != 1.0)
        {
            double sum = 0.0;
            for (int b = 1; b <= 255; ++b)
            {
                // The shares are taken relative to the voxels outside bin 0. With half the voxels
                // empty, shares of 0.004 in bin 10 and 0.01 in bin 20 add up to 0.008 and then
                // 0.028; a fraction of 0.01 is passed at bin 20, and low becomes 19. The low end
                // thus sits just below the first bin that is kept.
                sum += share(c, b) / (1.0 - z);
                if (share(c, b) != 0.0 && sum > double(m_autoWindowFractions.x))
                {
                    low = b - 1;
                    break;
                }
            }
            if (low < 255)
            {
                sum = 0.0;
                // The same search from the top, against the other fraction. It stops above low, so
                // the window cannot turn over. With both fractions 0 the window just encloses the
                // bins in use.
                for (int b = 255; b > low; --b)
                {
                    sum += share(c, b) / (1.0 - z);
                    if (share(c, b) != 0.0 && sum > double(m_autoWindowFractions.y))
                    {
                        high = b;
                        break;
                    }
                }
            }
        }
        lows[c] = LogWindow(low);
        highs[c] = LogWindow(high);
    }
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    if (auto* window = render->FindVec2Parameter("Window"))
        window->value = ch == 1 ? glm::vec2(lows[0], highs[0]) : glm::vec2(-4.0f, 0.0f);
    if (render->IsOptionEnabled("COLORRGB"))
    {
        if (auto* p = render->FindVec4Parameter("RGBA Window Low"))
            p->value = lows;
        if (auto* p = render->FindVec4Parameter("RGBA Window High"))
            p->value = highs;
    }
}

void OctreeDriver::ApplyAutoThreshold(int ch)
{
    glm::vec4 thresholds(-4.0f);
    for (int c = 0; c < ch; ++c)
    {
        const double z = m_passSums[size_t(c) * kHistogramBins];
        int a = 0;
        if (z != 1.0)
        {
            const auto begin = m_passSums.begin() + c * kHistogramBins;
            // The search gets the 255 shares of bins 1 to 255. Bin 0 is held back because empty
            // voxels often outnumber the rest and would dominate the choice. A channel that is
            // entirely empty skips the search and keeps the lowest threshold.
            a = FindHistogramThreshold(std::vector<double>(begin + 1, begin + kHistogramBins));
        }
        thresholds[c] = LogWindow(a);
    }
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!render)
        return;
    if (auto* threshold = render->FindVec2Parameter("Threshold"))
        threshold->value = ch == 1 ? glm::vec2(thresholds[0], 0.0f) : glm::vec2(-4.0f, 0.0f);
    if (render->IsOptionEnabled("COLORRGB"))
    {
        if (auto* p = render->FindVec4Parameter("RGBA Threshold Low"))
            p->value = thresholds;
        // The upper ends go back to the top of the range, so an upper limit set earlier does not
        // survive an automatic threshold.
        if (auto* p = render->FindVec4Parameter("RGBA Threshold High"))
            p->value = glm::vec4(0.0f);
    }
}

void OctreeDriver::ShareRenderAfterAutomaticChange()
{
    // The volume action menu shows the new values. A narration that plays sets the render
    // itself: the other users get the new settings only otherwise.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->RebuildVolumeMenuSliders();
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!render || !client)
        return;
    if (const NarrationPlayer* narration = m_core->GetNarrationPlayer())
        if (narration->GetState() == NarrationPlayer::STATE_PLAYING)
            return;
    Json::StreamWriterBuilder writer;
    // No indentation makes the writer put the whole render on one line, which keeps the message
    // short.
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, render->Serialize());
    if (m_attached)
        client->UpdateAttachedShaderUniforms(text);
    else
        client->UpdateShaderUniforms(text);
}

void OctreeDriver::ColocalizationPass(const std::vector<Block>& list)
{
    PassSetup pass;
    pass.name = "colocalisation";
    pass.shader =
        PassProgram(m_denseVoxelRenderer ? m_denseVoxelRenderer->GetColocalShader() : nullptr, pass.name);
    if (!pass.shader)
    {
        m_colocalizationRequested = false;
        return;
    }
    m_blockWeights.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        m_blockWeights[i] = BlockWeight(list[i]);
    SB::UseProgram(pass.shader->GetProgramID());
    SetDisplayUniforms(pass, false);
    const VolumeUniforms u(*pass.shader);
    // The two channels chosen in the region-of-interest manager; the first two without one.
    const glm::ivec2 channels = m_roiManager ? m_roiManager->GetColocChannels() : glm::ivec2(0, 1);
    u.Int("u_chn1", channels.x);
    u.Int("u_chn2", channels.y);
    // Each block contributes three counters. The first is the numerator of both coefficients, and
    // the other two are their denominators.
    m_passSums.assign(3, 0.0);
    const bool ok = RunBatches(
        pass.name, StorageLimit(), 3, list, m_lastPassBatches, [](size_t) {},
        [&](const std::vector<uint32_t>& values, size_t first, size_t count)
        {
            for (size_t i = 0; i < count; ++i)
                for (size_t k = 0; k < 3; ++k)
                    m_passSums[k] += double(values[i * 3 + k]) * m_blockWeights[first + i];
        },
        [&](size_t first, size_t count)
        { DispatchBlocks(pass, list, first, count, false, glm::ivec3(8, 8, kColumnVoxels)); },
        kColocalizationBinding);
    m_colocalizationRequested = false;
    // After a failure the earlier coefficients and the ready flag stay untouched, since the sums
    // may cover only a part of the list.
    if (!ok)
        return;
    const double s0 = m_passSums[0], s1 = m_passSums[1], s2 = m_passSums[2];
    // Sums of 30, 40 and 60 give 0.75 and 0.5. A channel without any count gives 0 instead of a
    // division by zero.
    m_colocalizationCoefficients =
        glm::vec2(s1 > 0.0 ? float(s0 / s1) : 0.0f, s2 > 0.0 ? float(s0 / s2) : 0.0f);
    Print(PRINT_INFO, "The coefficients are %.5f, %.5f", double(m_colocalizationCoefficients.x),
          double(m_colocalizationCoefficients.y));
    m_colocalizationReady = true;
}

void OctreeDriver::MaskCountPass(const std::vector<Block>& list)
{
    PassSetup pass;
    pass.name = "mask count";
    pass.shader =
        PassProgram(m_denseVoxelRenderer ? m_denseVoxelRenderer->GetCountShader() : nullptr, pass.name);
    if (!pass.shader)
    {
        m_maskCountRequested = false;
        return;
    }
    m_blockWeights.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        m_blockWeights[i] = BlockWeight(list[i]);
    std::vector<double> counts(kMaskIDCount, 0.0);
    if (!HasMaskVolume())
    {
        // Without a mask volume the program reads value 0 under every voxel: the counts are
        // known without a pass over the voxels (which costs a software rasteriser as much as a
        // histogram): every voxel of the listed blocks for id 0, summed in the pass's order.
        for (size_t i = 0; i < list.size(); ++i)
            if (Valid(list[i].node))
            {
                const glm::ivec3 size = m_slots[size_t(list[i].node)].texture.GetSize();
                // Multiplied in 64 bits before the weight is applied. A block of 32 x 32 x 32 with
                // weight 8 adds 32768 * 8 = 262144.
                counts[0] += double(uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z)) * m_blockWeights[i];
            }
        m_lastPassBatches = 0;
        m_maskCountRequested = false;
        // Has to come before the count is stored, because it resets the whole table to zero.
        ReadMaskCounts();
        m_maskCounts[0] = float(counts[0]);
        MarkRegionMenusDirty();
        return;
    }
    SB::UseProgram(pass.shader->GetProgramID());
    SetDisplayUniforms(pass, false);
    const bool ok = RunBatches(
        pass.name, StorageLimit(), kMaskIDCount, list, m_lastPassBatches, [](size_t) {},
        [&](const std::vector<uint32_t>& values, size_t first, size_t count)
        {
            for (size_t i = 0; i < count; ++i)
                for (size_t id = 0; id < size_t(kMaskIDCount); ++id)
                    if (const uint32_t v = values[i * kMaskIDCount + id])
                        counts[id] += double(v) * m_blockWeights[first + i];
        },
        [&](size_t first, size_t count)
        { DispatchBlocks(pass, list, first, count, false, glm::ivec3(8, 8, kColumnVoxels)); },
        kMaskCountBinding);
    m_maskCountRequested = false;
    if (!ok)
        return;
    ReadMaskCounts();
    for (size_t id = 0; id < counts.size(); ++id)
        m_maskCounts[id] = float(counts[id]);
    MarkRegionMenusDirty();
}

bool OctreeDriver::HasMaskVolume() const
{
    // Until a mask volume is made (DenseVoxelRenderer::ResetMask), the renderer binds its
    // placeholder: 4 x 4 x 4 zeros.
    return !m_denseVoxelRenderer || m_denseVoxelRenderer->GetMaskRaster() ||
           m_denseVoxelRenderer->GetMaskTexture().GetSize() != glm::ivec3(4);
}

void OctreeDriver::ReadMaskCounts()
{
    MarkRegionMenusDirty();
    m_maskCounts.assign(kMaskIDCount, 0.0f);
}

void OctreeDriver::RayCastPass(const std::vector<Block>& list)
{
    // The pass waits for the root block.
    if (!m_slots[0].texture.IsLoaded())
        return;
    PassSetup pass;
    pass.name = "ray cast";
    pass.shader = PassProgram(
        m_denseVoxelRenderer ? m_denseVoxelRenderer->GetIntensityDistanceShader() : nullptr, pass.name);
    if (!pass.shader || !m_rayCaster)
    {
        if (pass.shader)
            Print(PRINT_ERROR, "OctreeDriver: the ray cast pass is dropped: the project has no ray caster");
        m_rayCastRequested = false;
        return;
    }
    const glm::mat4 rayTransform = m_rayCaster->GetRayTransform();
    // The transform is inverted for the program further down, which needs a determinant that is
    // finite and not zero. NaN fails the first test.
    if (!(std::isfinite(glm::determinant(rayTransform)) && glm::determinant(rayTransform) != 0.0f))
    {
        Print(PRINT_ERROR, "OctreeDriver: the ray cast pass is dropped: the ray caster's box has no volume");
        m_rayCastRequested = false;
        return;
    }
    int coarsest = INT32_MAX;
    for (const Block& block : list)
        coarsest = std::min(coarsest, block.node);
    // The lowest node number belongs to the shallowest block, because nodes are numbered level by
    // level. Each level above the finest doubles the voxel size: with height 4 and a coarsest
    // block at depth 2, the ray plane is laid out for voxels 4 times as large.
    const int d0 = list.empty() ? 0 : NodeDepth(coarsest);
    const int levelsBelow = std::max(0, m_height - d0);
    const float f = std::ldexp(1.0f, levelsBelow);
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    m_rayCaster->ComputePlaneResolution(f * voxelSize);
    const glm::vec2 resolution = m_rayCaster->GetPlaneResolution();
    const int rays = std::max(1, int(resolution.x)) * std::max(1, int(resolution.y));

    const glm::vec3 t(rayTransform[1]);
    const float g = m_treeK == 8 ? std::ldexp(1.0f, -levelsBelow) : 1.0f;
    double length = 0.0;
    // The squared length of the box's second axis, measured in voxels; the 64 under the root
    // multiplies the length by 8. An axis 100 voxels long gives 800, and in an octree two levels
    // above the finest g = 0.25 reduces that to 200. The result is then held between 1 and
    // kMaxRaySamples.
    for (int a = 0; a < 3; ++a)
        length +=
            double(t[a]) * double(t[a]) * 64.0 / std::max(1e-30, double(voxelSize[a]) * double(voxelSize[a]));
    int samples = int(std::min<double>(std::round(std::sqrt(length) * g), kMaxRaySamples));
    samples = std::max(samples, 1);
    // One table of rays x samples x 3 counters, shared by every block of the list; when it
    // would exceed the storage limit the rays get fewer samples.
    const uint64_t limit = StorageLimit();
    // The bytes one more sample costs over all the rays. For 10000 rays that is 120000 bytes, so a
    // limit of 16 MiB holds 139 samples. The division below is reached only when its result is
    // under the wanted number, so it fits an int.
    const uint64_t perSample = uint64_t(rays) * 3 * 4;
    if (uint64_t(samples) * perSample > limit)
    {
        const int fitting = int(limit / perSample);
        Print(PRINT_WARNING,
              "OctreeDriver: the ray cast takes %d samples per ray instead of %d to fit the storage limit",
              fitting, samples);
        samples = fitting;
        if (samples < 1)
        {
            Print(PRINT_ERROR,
                  "OctreeDriver: the ray cast pass is dropped: %d rays do not fit the storage limit", rays);
            m_rayCastRequested = false;
            return;
        }
    }
    m_raySamples = samples;

    SB::UseProgram(pass.shader->GetProgramID());
    SetDisplayUniforms(pass, false);
    const VolumeUniforms u(*pass.shader);
    const int ch = std::clamp(int(m_project.GetChannelCount()), 1, 4);
    glm::vec4 weights(0.0f);
    // The channels in use are averaged with equal weights that sum to 1; two channels give 0.5,
    // 0.5, 0, 0.
    for (int c = 0; c < ch; ++c)
        weights[c] = 1.0f / float(ch);
    u.Int("u_disIntervalCount", samples);
    u.Mat4("u_boxITransform", glm::inverse(rayTransform));
    u.Vec3("u_objectDimensions", m_rootBox.max - m_rootBox.min);
    u.Vec2("u_planeRes", resolution);
    u.Vec4("u_weights", weights);

    StorageBuffer buffer;
    const uint64_t elements = uint64_t(rays) * uint64_t(samples) * 3;
    if (!buffer.Allocate(elements * 4, nullptr, GL_DYNAMIC_READ))
    {
        m_rayCastRequested = false;
        return;
    }
    buffer.BindBase(kRayCastBinding);
    // The whole list goes out as one batch, because its blocks add to the same table and the
    // table's size does not depend on their number.
    DispatchBlocks(pass, list, 0, list.size(), true);
    std::vector<uint32_t> values(size_t(elements), 0u);
    const bool ok = buffer.Read(0, elements * 4, values.data());
    m_lastPassBatches = 1;
    // When the read-back fails the ray caster keeps its earlier results, and the request is
    // dropped all the same.
    if (ok)
        ReadRayCastResults(values, rays, samples);
    m_rayCastRequested = false;
}

void OctreeDriver::ReadRayCastResults(const std::vector<uint32_t>& values, int rays, int samples)
{
    if (!m_slots[0].texture.IsLoaded() || !m_rayCaster)
        return;
    const std::vector<float> empty(static_cast<size_t>(samples), 0.0f);
    std::vector<std::vector<float>> sums(static_cast<size_t>(rays), empty);
    std::vector<std::vector<float>> seconds = sums, weights = sums;
    for (size_t r = 0; r < size_t(rays); ++r)
        for (size_t k = 0; k < size_t(samples); ++k)
        {
            // The table runs ray by ray, then sample by sample, with three counters side by side.
            // With 100 samples per ray, sample 5 of ray 2 starts at (200 + 5) * 3 = 615. The rays
            // and samples passed in must be the ones the buffer was sized with.
            const size_t at = (r * size_t(samples) + k) * 3;
            sums[r][k] = float(values[at]);
            seconds[r][k] = float(values[at + 1]);
            weights[r][k] = float(values[at + 2]);
        }
    m_rayCaster->SetCastResults(sums, seconds, weights);
    m_rayCastRequested = false;
}
