/*
 * Finds bright spots in a volume by hill climbing and merges the hits into one position per spot.
 * Seeds on a regular grid move to the centroid of the brightest voxels in a window around them
 * until they stand still. ClimbCPU does this on a raster passed to it and returns the raw hits,
 * repeats included. ClimbGPU runs a compute shader on the input stored by SetInput, so SetInput
 * must come first, and passes its hits through FilterPoints. FilterPoints groups hits by the
 * overlap of spheres around them and reports its progress in five stages through atomic counters.
 */
#include "foundation/voxels/imageprocessing/filters/climber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <tuple>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

// A k-d tree over points (double precision): median split along x, y, z in turn by depth.
class KdTree
{
public:
    // The tree keeps a reference to the points, so the vector must outlive it and stay unchanged.
    // Only m_order, a permutation of their indices, is rearranged.
    explicit KdTree(const std::vector<glm::dvec3>& points) : m_points(points), m_order(points.size())
    {
        std::iota(m_order.begin(), m_order.end(), size_t(0));
        Build(0, m_order.size(), 0);
    }

    // Every point within squared distance r2 of q (inclusive).
    void Within(const glm::dvec3& q, double r2, std::vector<size_t>& found) const
    {
        found.clear();
        Search(0, m_order.size(), 0, q, r2, found);
    }

private:
    void Build(size_t lo, size_t hi, int depth)
    {
        if (hi - lo <= 1)
            return;
        const int axis = depth % 3;
        // The tree has no node objects: the middle of each range is its node, with the two halves
        // as subtrees. For the range 0 to 5 the node is 2, the children 0 to 2 and 3 to 5 (ends
        // excluded). Search must compute mid and axis exactly as here.
        const size_t mid = lo + (hi - lo) / 2;
        std::nth_element(m_order.begin() + long(lo), m_order.begin() + long(mid), m_order.begin() + long(hi),
                         [&](size_t a, size_t b) { return m_points[a][axis] < m_points[b][axis]; });
        Build(lo, mid, depth + 1);
        Build(mid + 1, hi, depth + 1);
    }

    void Search(size_t lo, size_t hi, int depth, const glm::dvec3& q, double r2, std::vector<size_t>& found) const
    {
        if (lo >= hi)
            return;
        const int axis = depth % 3;
        const size_t mid = lo + (hi - lo) / 2;
        const glm::dvec3& p = m_points[m_order[mid]];
        const glm::dvec3 d = p - q;
        if (glm::dot(d, d) <= r2)
            found.push_back(m_order[mid]);
        const double side = q[axis] - p[axis];
        // A subtree can be skipped only when q lies on the other side of the splitting plane and
        // the plane is farther away than the radius. Points equal to the median may land in either
        // half, so side == 0 searches both.
        if (side <= 0.0 || side * side <= r2)
            Search(lo, mid, depth + 1, q, r2, found);
        if (side >= 0.0 || side * side <= r2)
            Search(mid + 1, hi, depth + 1, q, r2, found);
    }

    const std::vector<glm::dvec3>& m_points;
    std::vector<size_t> m_order;
};

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v)
{
    return int(v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}
} // namespace

Climber::Climber(const glm::vec3& voxelSize, const glm::vec3& kernelSize, bool async)
    : m_voxelSize(voxelSize), m_kernelSize(kernelSize), m_async(async)
{
}

// The texture and the raster must describe the same volume: ClimbGPU samples the texture but takes
// the size from the raster.
void Climber::SetInput(std::shared_ptr<VolumeTexture> input, std::shared_ptr<Raster> inputRaster,
                       const glm::vec3& center, const glm::vec3& levelFactor)
{
    m_input = std::move(input);
    m_inputRaster = std::move(inputRaster);
    m_center = center;
    m_levelFactor = levelFactor;
}

// The seed spacing in voxels of the current level, truncated and at least 1, so the seed loops
// advance. A kernel of 10 at level factor 4 gives 2; a kernel of 3 at factor 4 is first raised to
// 4 and gives 1. The lower limit on the factor avoids a division by zero.
glm::ivec3 Climber::Spacing(const glm::vec3& levelFactor) const
{
    const glm::vec3 factor = glm::max(levelFactor, glm::vec3(1e-6f));
    return glm::max(glm::ivec3(glm::max(m_kernelSize, levelFactor) / factor), glm::ivec3(1));
}

// Only the x axis counts, so merging uses a sphere even when the voxels are not cubes.
float Climber::MergeRadius() const
{
    return m_kernelSize.x * m_voxelSize.x;
}

// The shared volume of two spheres of radius d, whose centres are o apart, divided by the volume
// of their union: 1 when they coincide, 0 once they only touch. For o = d it is 5/27, about 0.19;
// it falls to 0.1 at a little over o = 1.25 d.
double Climber::Overlap(double o, double d)
{
    const double r = 2.0 * d;
    if (o >= r)
        return 0.0;
    if (o == 0.0)
        return 1.0;
    const double intersection = (kPi / 12.0) * (4.0 * d + o) * (r - o) * (r - o);
    const double sphere = (4.0 * kPi / 3.0) * d * d * d;
    return intersection / (2.0 * sphere - intersection);
}

float Climber::GetProgress() const
{
    // A stage without items (no clusters of an empty list) counts as done.
    const uint64_t total = m_progressTotal.load(std::memory_order_relaxed);
    // The two counters are read separately while another thread may change stage, so done is
    // capped at total.
    const uint64_t done = std::min(m_progressDone.load(std::memory_order_relaxed), total);
    const float stage = total == 0 ? 1.0f : float(double(done) / double(total));
    // Each stage is worth a fifth. Between EndStage and the next StartStage the old full counter
    // is added to the new base, so a reading can briefly run ahead; the cap keeps it at 1.
    return std::min(1.0f, stage * 0.2f + m_progressBase.load(std::memory_order_relaxed));
}

void Climber::StartStage(uint64_t total)
{
    m_progressDone.store(0, std::memory_order_relaxed);
    m_progressTotal.store(total, std::memory_order_relaxed);
}

void Climber::EndStage()
{
    m_progressBase.store(m_progressBase.load(std::memory_order_relaxed) + 0.2f, std::memory_order_relaxed);
}

// Points are in the units of the voxel size, around center. Many seeds may end on the same voxel
// and each adds its own point; FilterPoints turns such repeats into weights.
std::vector<glm::vec3> Climber::ClimbCPU(const Raster& volume, const glm::vec3& center,
                                         const glm::vec3& levelFactor) const
{
    std::vector<glm::vec3> points;
    if (!volume.Valid() || volume.GetBytesPerVoxel() < 1)
        return points;
    const glm::ivec3 size = volume.GetSize();
    const glm::ivec3 s = Spacing(levelFactor);
    const size_t bpv = volume.GetBytesPerVoxel();
    const uint8_t* data = volume.GetScanLinePtr(0, 0);
    const size_t row = volume.GetScanLineSizeAligned();
    const size_t slice = row * size_t(size.y);
    // Only the first byte of a voxel is read, whatever its size. Rows are stepped by their aligned
    // length, which may exceed size.x * bpv.
    auto value = [&](int x, int y, int z) { return data[size_t(z) * slice + size_t(y) * row + size_t(x) * bpv]; };

    // Which cells of kCell^3 voxels hold any non-zero value: a window over empty cells only has
    // the largest value 0, so all its voxels are equal and their centroid is its centre.
    constexpr int kCell = 4;
    // Rounded up, so a partial cell at the far edge is kept: 10 voxels need 3 cells.
    const glm::ivec3 cells = (size + kCell - 1) / kCell;
    std::vector<uint8_t> occupied(size_t(cells.x) * size_t(cells.y) * size_t(cells.z), 0);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* line = data + size_t(z) * slice + size_t(y) * row;
            uint8_t* cellRow = &occupied[(size_t(z / kCell) * size_t(cells.y) + size_t(y / kCell)) * size_t(cells.x)];
            for (int x = 0; x < size.x; ++x)
                cellRow[x / kCell] |= line[size_t(x) * bpv] != 0;
        }
    // hi is exclusive. The test works on whole cells, so true may come from a voxel just outside
    // the window, which merely costs a full scan; false proves that the window holds only zeros.
    auto anyOccupied = [&](const glm::ivec3& lo, const glm::ivec3& hi)
    {
        const glm::ivec3 first = lo / kCell, last = (hi - 1) / kCell;
        for (int z = first.z; z <= last.z; ++z)
            for (int y = first.y; y <= last.y; ++y)
                for (int x = first.x; x <= last.x; ++x)
                    if (occupied[(size_t(z) * size_t(cells.y) + size_t(y)) * size_t(cells.x) + size_t(x)])
                        return true;
        return false;
    };

    for (int sx = 0; sx < size.x; sx += s.x)
        for (int sy = 0; sy < size.y; sy += s.y)
            for (int sz = 0; sz < size.z; sz += s.z)
            {
                glm::ivec3 p(sx, sy, sz);
                // Rounded centroids can swing between positions for ever, so the climb ends after
                // 201 moves at the latest and the last position is used.
                for (int i = 0; i <= 200; ++i)
                {
                    // The window reaches s voxels to each side and is clipped to the volume. A
                    // centroid cannot leave its window, so p stays a valid voxel. In an empty
                    // volume with s = 2, a seed at 0 moves to 1, then 2, and stops there because
                    // the window is no longer clipped.
                    const glm::ivec3 lo = glm::max(p - s, glm::ivec3(0));
                    const glm::ivec3 hi = glm::min(p + s + 1, size);
                    glm::ivec3 next;
                    if (!anyOccupied(lo, hi))
                        next = glm::ivec3(RoundHalfAway(double(lo.x + hi.x - 1) / 2.0),
                                          RoundHalfAway(double(lo.y + hi.y - 1) / 2.0),
                                          RoundHalfAway(double(lo.z + hi.z - 1) / 2.0));
                    else
                    {
                        // Starting below 0 lets the first voxel set the maximum even when it is 0,
                        // so count is never 0 at the division. Each new maximum discards the sums
                        // gathered so far; equal values add to them.
                        int best = -1;
                        double cx = 0.0, cy = 0.0, cz = 0.0, count = 0.0;
                        for (int z = lo.z; z < hi.z; ++z)
                            for (int y = lo.y; y < hi.y; ++y)
                            {
                                const uint8_t* line = data + size_t(z) * slice + size_t(y) * row;
                                for (int x = lo.x; x < hi.x; ++x)
                                {
                                    const int v = line[size_t(x) * bpv];
                                    if (v < best)
                                        continue;
                                    if (v > best)
                                    {
                                        best = v;
                                        cx = cy = cz = count = 0.0;
                                    }
                                    cx += x;
                                    cy += y;
                                    cz += z;
                                    count += 1.0;
                                }
                            }
                        next = glm::ivec3(RoundHalfAway(cx / count), RoundHalfAway(cy / count),
                                          RoundHalfAway(cz / count));
                    }
                    if (next == p)
                        break;
                    p = next;
                }
                // The centroid of several bright voxels can fall on a dark one between them, so
                // the final voxel itself is tested. The added 0.5 takes its middle: voxel 49 of
                // 100 lies half a voxel below the centre.
                if (value(p.x, p.y, p.z) >= 128)
                    points.emplace_back((float(p.x) + 0.5f - float(size.x) * 0.5f) * m_voxelSize.x * levelFactor.x +
                                            center.x,
                                        (float(p.y) + 0.5f - float(size.y) * 0.5f) * m_voxelSize.y * levelFactor.y +
                                            center.y,
                                        (float(p.z) + 0.5f - float(size.z) * 0.5f) * m_voxelSize.z * levelFactor.z +
                                            center.z);
            }
    return points;
}

// Scores favour points with many or heavy neighbours, and those points start the clusters. The
// result is ordered by descending score of the starting point, not by input order.
std::vector<glm::vec3> Climber::FilterPoints(const std::vector<glm::vec3>& points)
{
    const double d = MergeRadius();
    const double r = 2.0 * d;
    // 1. Unique points (bit-equal coordinates), weighted by how many they stand for.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, size_t> index;
    std::vector<glm::dvec3> unique;
    std::vector<double> weight;
    for (const glm::vec3& p : points)
    {
        uint32_t bits[3];
        std::memcpy(bits, &p[0], 4);
        std::memcpy(bits + 1, &p[1], 4);
        std::memcpy(bits + 2, &p[2], 4);
        // Comparing bits keeps 0.0 and -0.0 apart as two entries; their distance is 0, so the
        // clustering below still joins them.
        const auto [it, added] = index.emplace(std::make_tuple(bits[0], bits[1], bits[2]), unique.size());
        if (added)
        {
            unique.emplace_back(p);
            weight.push_back(1.0);
        }
        else
            weight[it->second] += 1.0;
    }
    const size_t n = unique.size();
    StartStage(n);

    // 2. Neighbours within 2d, itself included.
    const KdTree tree(unique);
    std::vector<std::vector<size_t>> neighbours(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Beyond 2d the spheres no longer meet, so this radius finds every point whose overlap can
        // be above 0.
        tree.Within(unique[i], r * r, neighbours[i]);
        Step();
    }
    EndStage();

    // 3. Pairs that overlap by more than 0.1 (both orders).
    StartStage(n);
    struct Pair
    {
        size_t a, b;
        double t;
    };
    std::vector<Pair> pairs;
    for (size_t a = 0; a < n; ++a)
    {
        for (size_t b : neighbours[a])
            if (b != a)
            {
                const double t = Overlap(glm::length(unique[a] - unique[b]), d);
                if (t > 0.1)
                    pairs.push_back({a, b, t});
            }
        Step();
    }
    EndStage();

    // 4. Scores.
    StartStage(pairs.size());
    std::vector<double> score = weight;
    // Every pair is listed in both orders and each entry feeds both ends, so a neighbour's share
    // is added twice. Weights 5 and 1 with overlap 0.25 give scores of 5 + 2 * 0.25 = 5.5 and 1 +
    // 2 * 1.25 = 3.5.
    for (const Pair& p : pairs)
    {
        score[p.a] += weight[p.b] * p.t;
        score[p.b] += weight[p.a] * p.t;
        Step();
    }
    EndStage();

    // 5. Clusters from the highest score down.
    StartStage(n);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // The stable sort leaves equal scores in order of first appearance, which makes the clusters
    // repeatable for the same input.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] > score[b]; });
    std::vector<bool> assigned(n, false);
    std::vector<std::vector<size_t>> clusters;
    for (size_t a : order)
    {
        if (!assigned[a])
        {
            std::vector<size_t> cluster;
            for (size_t b : neighbours[a])
            {
                const double o = glm::length(unique[a] - unique[b]);
                // The starting point is among its own neighbours and enters here with distance 0.
                // Points marked as assigned no longer start a cluster of their own.
                if (o < r && (o == 0.0 || Overlap(o, d) > 0.1))
                {
                    cluster.push_back(b);
                    assigned[b] = true;
                }
            }
            clusters.push_back(std::move(cluster));
        }
        Step();
    }
    // The counter is reset before the base rises, unlike at the other stage changes: a full
    // counter on top of the last base would already read as finished.
    StartStage(clusters.size());
    EndStage();

    // 6. One weighted mean per cluster.
    std::vector<glm::vec3> result;
    result.reserve(clusters.size());
    for (const std::vector<size_t>& cluster : clusters)
    {
        double total = 0.0;
        for (size_t i : cluster)
            total += weight[i];
        glm::dvec3 mean(0.0);
        // Repeated hits pull the mean towards them: weight 3 at 0 and weight 1 at 4 give 1.
        for (size_t i : cluster)
            mean += (weight[i] / total) * unique[i];
        result.emplace_back(mean);
        Step();
    }
    return result;
}

// Needs a current OpenGL context. Failures return an empty list, just as a volume without hits
// does.
std::vector<glm::vec3> Climber::ClimbGPU()
{
    if (!m_input || !m_inputRaster || !m_inputRaster->Valid())
    {
        Print(PRINT_ERROR, "Climber: the GPU climb needs an input texture and raster");
        return {};
    }
    SB::Shader* shader = SB::ShaderManager::Instance()->GetComputeShader("Climber.cs");
    if (!shader || !shader->IsUsable())
    {
        Print(PRINT_ERROR, "Image filter: the compute program \"Climber.cs\" is not available");
        return {};
    }
    const glm::ivec3 size = m_inputRaster->GetSize();
    const glm::ivec3 s = Spacing(m_levelFactor);
    // At least one seed cell per axis, so that a volume smaller than the spacing is climbed.
    const glm::ivec3 r = glm::max(size / s, glm::ivec3(1));
    Raster result = Raster::ConstructEmpty(Raster::RGBA16, r);
    VolumeTexture output;
    if (!result.Valid() || !output.Upload(result))
        return {};
    // The program must be current before the uniforms are set, since glUniform calls act on the
    // current program. Uniforms without a location are skipped.
    SB::UseProgram(shader->GetProgramID());
    glBindImageTexture(1, output.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA16);
    m_input->Bind(6);
    auto set = [&](const char* name, const glm::ivec3& v) {
        if (const GLint l = shader->GetUniform(name).location; l >= 0)
            glUniform3i(l, v.x, v.y, v.z);
    };
    if (const GLint l = shader->GetUniform("u_voxels").location; l >= 0)
        glUniform1i(l, 6);
    set("u_resultSize", r);
    set("u_climberSpacingStride", s);
    set("u_kernelSize", glm::ivec3(10));
    set("inRasterSize", size);
    if (const GLint l = shader->GetUniform("u_channel").location; l >= 0)
        glUniform1i(l, ConfigManager::GetIntVariable("autoCountChn"));
    glDispatchCompute(GLuint(r.x + 1), GLuint(r.y + 1), GLuint(r.z + 1));
    // Shader image writes are not ordered with later commands by themselves; the texture update
    // bit makes them visible to the glGetTextureImage call below.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    m_input->Unbind();
    glActiveTexture(GL_TEXTURE0);
    glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA16);
    // A texel has 8 bytes, so rows are multiples of 4 and are read back without padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(output.GetTextureID(), 0, GL_RGBA, GL_UNSIGNED_SHORT, GLsizei(result.GetDataSize()),
                      result.GetData());
    std::vector<glm::vec3> points;
    for (int z = 0; z < r.z; ++z)
        for (int y = 0; y < r.y; ++y)
        {
            const auto* row = reinterpret_cast<const uint16_t*>(result.GetScanLinePtr(y, z));
            for (int x = 0; x < r.x; ++x)
            {
                const uint16_t* t = row + 4 * size_t(x);
                // A zero fourth component marks a seed that yielded no point; otherwise the first
                // three hold voxel coordinates.
                if (t[3] == 0)
                    continue;
                // The half size is an integer here: voxel 60 of 100 at level factor 2 and voxel
                // size 0.5 lies (60 - 50) * 2 * 0.5 = 10 from the centre. The conversion to int
                // comes first so that coordinates below the middle give negative offsets.
                points.emplace_back(float(int(t[0]) - size.x / 2) * m_levelFactor.x * m_voxelSize.x + m_center.x,
                                    float(int(t[1]) - size.y / 2) * m_levelFactor.y * m_voxelSize.y + m_center.y,
                                    float(int(t[2]) - size.z / 2) * m_levelFactor.z * m_voxelSize.z + m_center.z);
            }
        }
    return FilterPoints(points);
}
