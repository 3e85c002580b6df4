// The ROI manager's masks: saving (GPU read-back, store write on the task pool), loading into the
// renderer (older 8-bit masks widened), clearing, the threshold cut and the rasterisation of a
// closed mesh.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "sbframework/sbscene/collision/raycollider.h"
#include "taskmanager/taskmanager.h"

namespace
{
const char* const kSource = "foundation/roimanager/roimanager";

// A copy of the raster with a buffer of its own.
Raster DeepCopy(const Raster& raster)
{
    Raster copy = Raster::ConstructEmpty(raster.GetDataType(), raster.GetSize());
    if (copy.Valid() && raster.GetData() && copy.GetDataSize() == raster.GetDataSize())
        std::memcpy(copy.GetData(), raster.GetData(), raster.GetDataSize());
    return copy;
}

// Splits at every separator, keeping empty pieces.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// The whole text as one finite float.
bool ParseFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

template <typename T>
void CutToWindow(Raster& mask, const Raster& data, float low, float high)
{
    const glm::ivec3 size = mask.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            T* m = reinterpret_cast<T*>(mask.GetScanLinePtr(y, z));
            const T* d = reinterpret_cast<const T*>(data.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
            {
                const float v = float(d[x]);
                if (v < low || v > high)
                    m[x] = 0;
            }
        }
}

// Within this fraction of an edge a ray hit may be counted by both triangles of the edge (or by
// none): the row is cast again slightly beside its line.
constexpr float kEdgeSlack = 1e-5f;
constexpr int kRowAttempts = 4;
} // namespace

std::string ROIManager::MaskKey(int id) const
{
    return m_db.FullKey("roiMask::" + std::to_string(id));
}

bool ROIManager::StoreMask(ProjectIO::DBAccessor db, const std::string& fullKey, const Raster& mask)
{
    if (db.Put<Raster>(fullKey.c_str(), mask))
        return true;
    Print(PRINT_ERROR, "The mask %s could not be stored: the metadata store refused it", fullKey.c_str());
    return false;
}

// ---- Saving -----------------------------------------------------------------------------------

void ROIManager::SaveRoiMask(bool markMenus)
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    const std::string key = MaskKey(m_selectedRoiID);
    VoxelProject* project = GetProject();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    if (!renderer)
    {
        Print(PRINT_WARNING, "Mask of region %d not saved: no project with a volume renderer is open", m_selectedRoiID);
        return;
    }
    if (!renderer->IsMaskActive())
    {
        m_db.DeleteFullKey(key.c_str());
        return;
    }

    const std::shared_ptr<Raster> raster = renderer->GetMaskRaster();
    if (!raster || !raster->Valid())
    {
        Print(PRINT_WARNING, "Mask of region %d not saved: the renderer holds no mask", m_selectedRoiID);
        return;
    }
    // The GPU holds the edits: read the mask texture back into the renderer's raster.
    const VolumeTexture texture = renderer->GetMaskTexture();
    if (SB::GLFunctionsLoaded() && texture.GetTextureID() != 0 && texture.GetSize() == raster->GetSize() &&
        raster->GetDataType() == Raster::R16)
    {
        GLint alignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTextureImage(texture.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT, GLsizei(raster->GetDataSize()),
                          raster->GetData());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    }
    else
        Print(PRINT_WARNING, "Mask of region %d: the mask texture does not match the mask; the mask is saved as "
                             "last uploaded", m_selectedRoiID);

    // The store write gets a mask of its own: a later save reads the GPU back into the shared one.
    Raster copy = DeepCopy(*raster);
    if (GetHasRunningTasks())
    {
        StoreMask(m_db, key, copy);
        if (markMenus)
            m_areMenusDirty = {true, true};
        Print(PRINT_INFO, "Mask raster saved from the main thread.");
        return;
    }
    ChangeRunningTasks(1);
    Print(PRINT_INFO, "Saving mask raster from a sub-thread.");
    ProjectIO::DBAccessor db = m_db;
    m_taskManager->AddTask(new Task(
        [this, db, key, copy, markMenus](std::function<void()>& completion)
        {
            StoreMask(db, key, copy);
            completion = [this, markMenus]
            {
                Print(PRINT_INFO, "Mask raster saved.");
                if (markMenus)
                    m_areMenusDirty = {true, true};
                ChangeRunningTasks(-1);
            };
        }));
}

// ---- Loading and clearing ---------------------------------------------------------------------

void ROIManager::LoadMask(int id, const aabbf& box, VoxelProject* project)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    if (!renderer)
        return;
    const std::string key = MaskKey(id);
    Raster stored;
    m_db.Get<Raster>(key.c_str(), stored);
    if (!stored.Valid())
    {
        if (glm::all(glm::greaterThan(renderer->GetVolumeSize(), glm::ivec3(0))))
            renderer->ResetMask(false);
        return;
    }

    renderer->SetVolumeSize(stored.GetSize());
    renderer->ResetMask(false);
    const std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    if (!mask)
        return;
    Raster widened;
    switch (stored.GetDataType())
    {
    case Raster::R16:
        widened = stored;
        break;
    case Raster::R8:
    {
        // An older 8-bit mask becomes a 16-bit one, stored back (also in demo mode). Its record
        // stays in the list.
        widened = Raster::ConstructEmpty(Raster::R16, stored.GetSize());
        const glm::ivec3 size = stored.GetSize();
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const uint8_t* from = stored.GetScanLinePtr(y, z);
                uint16_t* to = reinterpret_cast<uint16_t*>(widened.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    to[x] = from[x];
            }
        StoreMask(m_db, key, widened);
        break;
    }
    default:
        VXASSERT_AT_TEXT(kSource, 954, "false", false, "Unsupported data type!");
        break;
    }
    if (widened.Valid())
    {
        // The renderer's mask has the padded volume size; a stored mask of another size is
        // placed into it at the origin.
        if (widened.GetSize() == mask->GetSize())
            *mask = widened;
        else
            mask->Place(widened, glm::ivec3(0));
    }

    renderer->SetMaskActive(true);
    aabbf data;
    if (DataBox(project, data))
        renderer->SetROITransform(Normalise(box.first, data), Normalise(box.second, data), false);
    renderer->ResetMask(true);
}

void ROIManager::ResetCurrentMask()
{
    m_needRunCountShader = true;
    VoxelProject* project = GetProject();
    const std::shared_ptr<DenseVoxelRenderer> renderer = project ? project->GetDVR().lock() : nullptr;
    if (!renderer)
        return;
    // A renderer whose project has not opened a file has no mask volume to clear.
    if (glm::all(glm::greaterThan(renderer->GetVolumeSize(), glm::ivec3(0))))
        renderer->ResetMask(false);
    renderer->SetMaskActive(false);
    if (renderer->GetFillCarved() && project->GetOctree())
        project->GetOctree()->ClearMaskCounts();
}

// ---- Threshold --------------------------------------------------------------------------------

Raster ROIManager::ThresholdMask(Raster mask, Raster data, ProjectIO::DBAccessor db)
{
    if (!mask.Valid())
        return mask;
    if (!data.Valid() || data.GetSize() != mask.GetSize() || data.GetDataType() != mask.GetDataType())
    {
        const glm::ivec3 m = mask.GetSize(), d = data.GetSize();
        Print(PRINT_WARNING,
              "Mask not cut by the threshold: mask (type %d, %d x %d x %d) and data (type %d, %d x %d x %d) differ",
              int(mask.GetDataType()), m.x, m.y, m.z, int(data.GetDataType()), d.x, d.y, d.z);
        return mask;
    }
    float scale = 1.0f;
    if (mask.GetDataType() == Raster::R8)
        scale = 255.0f;
    else if (mask.GetDataType() == Raster::R16)
        scale = 65535.0f;
    else
    {
        Print(PRINT_WARNING, "Mask not cut by the threshold: masks of type %d are not cut", int(mask.GetDataType()));
        return mask;
    }

    const std::string active = db.GetStringValue(db.FullKey("activeRenderer").c_str(), "");
    std::vector<std::pair<std::string, std::string>> parameters;
    db.GetAllWithPrefix<std::string>(db.FullKey("renders::" + active + "::"), parameters);
    const auto threshold =
        std::find_if(parameters.begin(), parameters.end(),
                     [](const std::pair<std::string, std::string>& p) { return Split(p.first, ':').back() == "u_threshold"; });
    // Without a stored threshold every voxel is kept.
    if (threshold == parameters.end())
        return mask;
    const std::vector<std::string> numbers = Split(threshold->second, ' ');
    float low = 0.0f, high = 0.0f;
    if (numbers.size() < 2 || !ParseFloat(numbers[0], low) || !ParseFloat(numbers[1], high))
    {
        Print(PRINT_WARNING, "Mask not cut by the threshold: the stored threshold \"%.64s\" is not two numbers",
              threshold->second.c_str());
        return mask;
    }
    // Stored on a logarithmic scale.
    low = std::exp(low) * scale;
    high = std::exp(high) * scale;
    if (mask.GetDataType() == Raster::R8)
        CutToWindow<uint8_t>(mask, data, low, high);
    else
        CutToWindow<uint16_t>(mask, data, low, high);
    return mask;
}

// ---- Mesh to mask -----------------------------------------------------------------------------

bool ROIManager::RasteriseClosedMesh(const SB::CollisionMesh& mesh, const glm::mat4& voxelToMesh, glm::ivec3 size,
                                     uint16_t value, Raster& mask, const std::atomic<bool>* stop)
{
    const glm::ivec3 maskSize = mask.GetSize();
    if (!mask.Valid() || mask.GetDataType() != Raster::R16 || glm::any(glm::greaterThan(size, maskSize)))
    {
        Print(PRINT_ERROR, "Mesh not rasterised: the mask is not a 16-bit raster of at least %d x %d x %d voxels",
              size.x, size.y, size.z);
        return false;
    }
    const glm::vec3 d(voxelToMesh[0]);
    const float step = glm::length(d);
    if (!(step > 0.0f) || !std::isfinite(step))
    {
        Print(PRINT_ERROR, "Mesh not rasterised: the voxel-to-mesh matrix has no x axis");
        return false;
    }
    const glm::vec3 direction = d / step;
    // The voxels of one row (y, z) lie on one line along the x axis: one ray from its first voxel
    // gives every crossing, and a voxel is inside when an odd number of them lie in front of it.
    // Crossings are measured in voxels along the row.
    const glm::vec3 across1 = glm::vec3(voxelToMesh[1]) * 1e-4f, across2 = glm::vec3(voxelToMesh[2]) * 1e-4f;
    std::vector<SB::Collision::RayHit> hits;
    std::vector<float> crossings;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            if (stop && stop->load(std::memory_order_acquire))
                return false;
            const glm::vec3 start = glm::vec3(voxelToMesh * glm::vec4(0.0f, float(y), float(z), 1.0f));
            // A ray through an edge or a corner of the surface may see one crossing twice or not
            // at all; such a row is cast again a hair beside its line.
            for (int attempt = 0; attempt < kRowAttempts; ++attempt)
            {
                const glm::vec3 origin =
                    start + float(attempt) * (across1 * 0.618034f + across2 * 0.41421356f) * float(attempt + 1);
                mesh.CollectRayHits(origin, direction, hits);
                const bool clean = std::none_of(hits.begin(), hits.end(),
                                                [](const SB::Collision::RayHit& h)
                                                { return std::min({h.u, h.v, 1.0f - h.u - h.v}) < kEdgeSlack; });
                if (clean)
                    break;
            }
            crossings.clear();
            for (const SB::Collision::RayHit& h : hits)
                crossings.push_back(h.distance / step);
            std::sort(crossings.begin(), crossings.end());
            if (crossings.empty())
                continue;
            uint16_t* row = reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z));
            // behind: the crossings that lie before voxel x (t < x).
            size_t behind = 0;
            for (int x = 0; x < size.x; ++x)
            {
                while (behind < crossings.size() && crossings[behind] < float(x))
                    ++behind;
                if ((crossings.size() - behind) % 2 == 1)
                    row[x] = value;
            }
        }
    return true;
}

void ROIManager::MeshToMask(aabbf roi, aabbf bounds, glm::mat4 voxelToMesh, dvrPtr renderer,
                            std::shared_ptr<const SB::CollisionMesh> mesh)
{
    if (GetHasRunningTasks())
        return;
    if (!renderer || !mesh)
    {
        Print(PRINT_WARNING, "Mesh not rasterised into a mask: %s", renderer ? "no mesh was given" : "no renderer");
        return;
    }
    ChangeRunningTasks(1);
    renderer->ResetMask(false);
    // The task writes this raster; the renderer shows it only after the completion uploads it.
    const std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    const glm::ivec3 size = renderer->GetVolumeSize();
    const uint16_t value = m_maskID;
    // The task holds the renderer weakly: the renderer's GL objects must go on the frame-loop
    // thread, never on a task thread that happens to hold the last reference.
    const std::weak_ptr<DenseVoxelRenderer> weakRenderer = renderer;
    m_taskManager->AddTask(new Task(
        [this, roi, bounds, voxelToMesh, weakRenderer, mesh, mask, size, value](std::function<void()>& completion)
        {
            if (mask)
                RasteriseClosedMesh(*mesh, voxelToMesh, size, value, *mask, &m_stopping);
            completion = [this, roi, bounds, weakRenderer, mask]
            {
                const std::shared_ptr<DenseVoxelRenderer> renderer = weakRenderer.lock();
                if (!renderer)
                {
                    ChangeRunningTasks(-1);
                    return;
                }
                SetRoiBB(roi.first, roi.second, true);
                m_needRunCountShader = true;
                if (VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr)
                    project->GetOctree()->SetROIBounds(roi.first, roi.second);
                renderer->SetROITransform(Normalise(roi.first, bounds), Normalise(roi.second, bounds), false);
                // The renderer may have been given another raster meanwhile: the result goes into
                // the one it holds.
                const std::shared_ptr<Raster> current = renderer->GetMaskRaster();
                if (mask && current && current != mask)
                {
                    if (current->GetSize() == mask->GetSize())
                        *current = *mask;
                    else
                        current->Place(*mask, glm::ivec3(0));
                }
                renderer->ResetMask(true);
                renderer->SetOverlapMask(false);
                SaveRoiMeta(false);
                m_areMenusDirty = {true, true};
                ChangeRunningTasks(-1);
                m_locked = true;
            };
        }));
}
