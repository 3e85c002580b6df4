// The voxel project's cut planes and slab, on top of the octree driver's plane list.
#include <algorithm>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"

namespace
{
// An all-zero plane has no normal and stands for an unused slot. The comparison is exact, so a
// plane with tiny components still counts as set.
bool IsEmptyPlane(const glm::vec4& plane)
{
    return plane == glm::vec4(0.0f);
}
} // namespace

// Writes the plane into the driver's current slot and copies it to the mesh set under the same
// index, so that volume and meshes are cut alike. Moving to another slot is left to the caller.
void VoxelProject::SetCutPlaneObject(const glm::vec4& plane, bool share)
{
    // A single plane replaces a slab as a whole; otherwise the slab's other plane would go on
    // cutting.
    if (m_slabActive)
    {
        m_octree->ClearPlanes(true);
        m_slabActive = false;
    }
    m_octree->SetCutPlane(plane, share);
    if (m_meshSet)
        m_meshSet->SetCutPlane(plane, m_octree->GetCurrentPlaneIndex());
}

// Fills two neighbouring slots, starting at the current one, then steps back so that the first
// plane is the one being edited.
void VoxelProject::SetSlab(const glm::vec4& first, const glm::vec4& second, bool share)
{
    // Must come first: it empties the plane list and sets the mesh set's count to 0, which the
    // next lines raise to 2.
    ResetCutPlaneObject();
    if (m_meshSet)
        m_meshSet->SetCutPlaneCount(2);

    m_octree->SetCutPlane(first, share);
    if (m_meshSet)
        m_meshSet->SetCutPlane(first, m_octree->GetCurrentPlaneIndex());
    NextCutplaneObject();

    m_octree->SetCutPlane(second, share);
    if (m_meshSet)
        m_meshSet->SetCutPlane(second, m_octree->GetCurrentPlaneIndex());
    PreviousCutplaneObject();

    // The slab always reaches the other users, whatever share says.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        std::vector<glm::vec4> planes = m_octree->GetPlaneList();
        client->UpdateCutplanes(planes);
    }
    // Set last because the reset above clears it. From here on, SetCutPlaneObject knows it has to
    // remove both planes.
    m_slabActive = true;
}

void VoxelProject::ResetCutPlaneObject()
{
    m_octree->ClearPlanes(true);
    m_slabActive = false;
    if (m_meshSet)
        m_meshSet->SetCutPlaneCount(0);
}

void VoxelProject::NextCutplaneObject()
{
    m_octree->NextPlane();
}

void VoxelProject::PreviousCutplaneObject()
{
    m_octree->PreviousPlane();
}

int VoxelProject::GetPlaneCount() const
{
    return m_octree->GetPlaneCount();
}

std::vector<glm::vec4> VoxelProject::GetPlaneList() const
{
    return m_octree->GetPlaneList();
}

bool VoxelProject::SaveCutPlanes()
{
    if (!m_isOpen)
    {
        Print(PRINT_ERROR, "Cut planes not saved: no project file is open");
        return false;
    }
    std::vector<glm::vec4> planes = m_octree->GetPlaneList();
    // Only planes in use are stored, without their slot numbers: with slots 0 and 3 set, the saved
    // list has two entries. If no plane is set, an empty list is written, replacing the earlier
    // one.
    planes.erase(std::remove_if(planes.begin(), planes.end(), IsEmptyPlane), planes.end());
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::string key = db.FullKey("cutPlaneList");
    if (!db.Put<std::vector<glm::vec4>>(key.c_str(), planes))
    {
        Print(PRINT_ERROR, "Cut planes not saved: the metadata store refused %s (%zu planes)", key.c_str(),
              planes.size());
        return false;
    }
    return true;
}

bool VoxelProject::SaveCutPlanesColorList()
{
    if (!m_isOpen)
    {
        Print(PRINT_ERROR, "Cut plane colours not saved: no project file is open");
        return false;
    }
    std::vector<glm::vec4> colors;
    // Unlike the planes, colours are saved for every slot, used or not, so an entry's position is
    // its slot number.
    for (int i = 0; i < OctreeDriver::kMaxPlanes; ++i)
        colors.push_back(GetCutPlaneManager()->GetColor(i));
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::string key = db.FullKey("cutPlanesColorList");
    if (!db.Put<std::vector<glm::vec4>>(key.c_str(), colors))
    {
        Print(PRINT_ERROR, "Cut plane colours not saved: the metadata store refused %s", key.c_str());
        return false;
    }
    return true;
}

// Brings the mesh set's plane count and the render's cut option in line with the driver's plane
// list. A count of 0 leaves the meshes uncut while the volume keeps its planes.
void VoxelProject::UpdateCutPlanes()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (m_meshSet)
    {
        bool cut = ConfigManager::GetBoolVariable("cutMesh");
        const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
        const bool replaying = player && player->GetState() == NarrationPlayer::STATE_PLAYING;
        const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
        // The local setting is read first and is overwritten only while connected or while a
        // narration plays.
        if (const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr)
            if (connected || replaying)
                state->GetCutMeshes(cut); // in a session the shared flag decides
        m_meshSet->SetCutPlaneCount(cut ? m_octree->GetPlaneCount() : 0);
    }

    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    // Returning when the option is already on means the variant is published only on the call that
    // switches it on. This method does not switch it off again.
    if (!render || m_octree->GetPlaneCount() == 0 || render->IsOptionEnabled("CUT_PLANE"))
        return;
    // The option changes the render's active variant, so the variant is read for publishing only
    // afterwards.
    render->EnableOption("CUT_PLANE", true, false);
    if (!client)
        return;
    if (m_isAttached)
        client->UpdateAttachedShaderVariant(render->GetActiveVariant());
    else
        client->UpdateShaderVariant(render->GetActiveVariant());
}
