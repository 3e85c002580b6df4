/*
 * Keeps a project's surface meshes in one list and places, sorts, draws, cuts, picks and reviews
 * them. A name waits in the pending list until FinishPendingMesh removes it, and the last one to
 * go triggers work over the whole list. Update takes shared transforms, refreshes viewer distances
 * and sorts, which leaves the list in the order OnNonUIRender needs for blending. Preview meshes
 * are known by position: the last m_previewCount entries, which sorting leaves alone. Cut planes
 * are stored in the space before normalization and set transform, where both the mesh shader and
 * Raycast read them.
 */
#include "foundation/meshset/meshset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "geometryrenderer/usergeometrysync.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "statesync/worldstate.h"

namespace
{
// The distance Raycast starts from and returns, with a null mesh, when nothing is hit.
constexpr float kNoHit = std::numeric_limits<float>::max();

// Skips the program switch when the shader is already current, so it depends on
// SB::g_currentProgram matching GL's real state. A null shader leaves the current program in
// place.
void Bind(SB::Shader* shader)
{
    if (shader && SB::g_currentProgram != shader->GetProgramID())
        SB::UseProgram(shader->GetProgramID());
}

// glUniform calls act on the program in use, so Bind must have run for the same shader. A uniform
// the program lacks (location -1) is skipped.
void SetFloat(const SB::Shader* shader, const char* name, float value)
{
    const SB::Shader::Uniform u = shader->GetUniform(name);
    if (u.location != -1)
        glUniform1f(u.location, value);
}

void SetMatrix(const SB::Shader::Uniform& u, const glm::mat4& m)
{
    // GL_FALSE means no transpose: glm stores matrices column by column, as GL reads them.
    if (u.location != -1)
        glUniformMatrix4fv(u.location, 1, GL_FALSE, &m[0][0]);
}

// The 64-bit FNV-1a hash of a name.
uint64_t Fnv1a(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    // The bytes are taken as unsigned: a signed char above 127 would be sign-extended and flip the
    // upper 56 bits of the hash too.
    for (unsigned char c : text)
    {
        hash ^= c;
        // The product wraps modulo 2^64, which is well defined for an unsigned type and part of
        // the hash. An empty name returns the start value unchanged.
        hash *= 0x100000001b3ull;
    }
    return hash;
}
} // namespace

// Both cut plane arrays get their full kCutPlaneSlots entries here, because OnNonUIRender uploads
// that many whatever the plane count is. The uniforms set below are constant for the set's life,
// so the draw loop does not repeat them.
MeshSet::MeshSet(Core* core, bool attached)
    : m_cutPlaneNormals(kCutPlaneSlots, glm::vec4(0.0f)),
      m_cutPlanePoints(kCutPlaneSlots, glm::vec4(0.0f)),
      m_core(core),
      m_attached(attached)
{
    // A set made without GL (a project opened by a tool without a window) draws nothing.
    if (!core || !SB::GLFunctionsLoaded())
        return;
    m_meshShader = SB::ShaderManager::Instance()->GetShader("Mesh.fs", "Mesh.vs", "");
    m_highlightShader = SB::ShaderManager::Instance()->GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");
    if (!m_meshShader || !m_meshShader->IsUsable())
    {
        Print(PRINT_ERROR, "The mesh shader is not usable; meshes are not drawn.");
        // A null m_meshShader is the sign OnNonUIRender checks to draw nothing.
        m_meshShader = nullptr;
        return;
    }
    // The glUniform calls that follow write to the current program, so the shader has to be bound
    // first.
    Bind(m_meshShader);
    const SB::Shader::Uniform texture = m_meshShader->GetUniform("u_texture");
    // The sampler reads texture unit 10, so a mesh's texture has to be bound to that unit when it
    // is drawn.
    if (texture.location != -1)
        glUniform1i(texture.location, 10);
    const SB::Shader::Uniform sun = m_meshShader->GetUniform("u_sunDirection");
    // A direction of length 1, halfway between the x and z axes (0.7071068 is 1 / sqrt 2).
    if (sun.location != -1)
        glUniform3f(sun.location, 0.7071068f, 0.0f, 0.7071068f);
    const SB::Shader::Uniform sunLum = m_meshShader->GetUniform("u_sunLuminance");
    if (sunLum.location != -1)
        glUniform3f(sunLum.location, 0.7f, 0.7f, 0.7f);
    const SB::Shader::Uniform sky = m_meshShader->GetUniform("u_skyLuminance");
    if (sky.location != -1)
        glUniform3f(sky.location, 0.3f, 0.3f, 0.3f);
    if (m_meshShader->u_rimlight.location != -1)
        glUniform1f(m_meshShader->u_rimlight.location, 0.0f);
    // Losing the highlight shader only turns off NonGUIDraw; the meshes themselves are still
    // drawn.
    if (m_highlightShader && !m_highlightShader->IsUsable())
        m_highlightShader = nullptr;
}

MeshSet::~MeshSet() = default;

// ---- owner -------------------------------------------------------------------------------------

BaseProject* MeshSet::GetOwner() const
{
    if (!m_core)
        return nullptr;
    // Looked up on each call and not kept, so the set follows the core when its project changes.
    // The cast gives both branches one pointer type.
    return m_attached ? static_cast<BaseProject*>(m_core->GetAttachedProject()) : m_core->GetProject();
}

MeshManager* MeshSet::GetManager() const
{
    BaseProject* owner = GetOwner();
    return owner ? owner->GetMeshManager() : nullptr;
}

// True while connected to a multiplayer session or while a narration plays. SetTransform then
// stops saving, Update overwrites the mesh transforms with the shared ones, and OnNonUIRender
// takes the cut offset from the shared state.
bool MeshSet::IsFollowingSharedState() const
{
    if (!m_core)
        return false;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* player = m_core->GetNarrationPlayer();
    return (client && client->GetState() == MultiplayerClient::STATE_CONNECTED) ||
           (player && player->GetState() == NarrationPlayer::STATE_PLAYING);
}

// Identity when there is no owner or it has no transformation, so callers can multiply by it
// without a check.
glm::mat4 MeshSet::ProjectTransform() const
{
    BaseProject* owner = GetOwner();
    const ITransformation* t = owner ? owner->GetTransformation() : nullptr;
    return t ? t->GetTransform() : glm::mat4(1.0f);
}

// ---- transforms --------------------------------------------------------------------------------

void MeshSet::SetTransform(const glm::mat4& transform)
{
    // Compared before the assignment below, which would make the two equal. The new transform
    // takes effect in either case; only the saving depends on the result.
    const bool changed = transform != m_transform;
    m_transform = transform;
    // While following the shared state the transform arrives every frame: it is the other users'
    // placement, not a change of this user's to be stored.
    if (!changed || IsFollowingSharedState())
        return;
    if (MeshManager* manager = GetManager())
        manager->SaveTransform(transform);
}

// Applied from right to left: normalization, then the set's placement, then the project's.
glm::mat4 MeshSet::GetWorldTransform() const { return ProjectTransform() * m_transform * m_normalization; }

// The mesh's own transform sits between normalization and set transform, so it moves the mesh in
// normalized space and is itself moved with the set. A null mesh gives the same matrix as
// GetWorldTransform.
glm::mat4 MeshSet::GetMeshWorldTransform(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    return ProjectTransform() * m_transform * (mesh ? mesh->GetTransform() : glm::mat4(1.0f)) * m_normalization;
}

void MeshSet::SaveMeshTransform(const glm::mat4& transform, const std::string& name)
{
    if (MeshManager* manager = GetManager())
        manager->SaveMeshTransform(transform, name);
}

// ---- membership --------------------------------------------------------------------------------

void MeshSet::AddMesh(const std::shared_ptr<SurfaceMesh>& mesh)
{
    if (!mesh)
        return;
    // Colour, tags and opacity are set before the mesh enters the list, so it is never listed with
    // unset values.
    if (MeshManager* manager = GetManager())
    {
        mesh->SetColor(manager->GetMeshColor(mesh));
        mesh->SetTagNames(manager->GetMeshSpecificTags(mesh));
        mesh->SetOpacity(manager->ComputeMeshOpacity(mesh));
    }
    else
    {
        mesh->SetColor(glm::vec3(MeshManager::kDefaultColor));
        mesh->SetOpacity(1.0f);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meshes.push_back(mesh);
    // Names are expected to be unique. The list would take a second mesh of the same name, while
    // this map would keep just the newer one.
    m_meshesByName[mesh->GetName()] = mesh;
}

void MeshSet::RemoveMesh(const std::string& name)
{
    if (name.empty())
        return;
    auto it = std::find_if(m_meshes.begin(), m_meshes.end(), [&](const auto& m) { return m->GetName() == name; });
    if (it == m_meshes.end())
        return;
    // Sends identity for the removed name so the session does not keep its old placement; Update
    // also reads a missing entry as identity.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateMeshTransforms(name, glm::mat4(1.0f));
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map entry goes first because name may refer to the mesh's own string, and the list's
    // pointer keeps the mesh alive until the next line.
    m_meshesByName.erase(name);
    m_meshes.erase(it);
}

// A name added without a box counts as pending, but Update has no placeholder to draw for it.
void MeshSet::AddPendingName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingNames.push_back(name);
}

void MeshSet::AddPendingMeshes(const std::vector<std::pair<std::string, BoundingBox>>& entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, box] : entries)
    {
        // Entries carry store keys, not names: "meshes::skull" becomes "skull", the form that
        // FinishPendingMesh and Update look up.
        const std::string name = MeshKeys::NameOfKey(key);
        m_pendingBoxes[name] = box;
        m_pendingNames.push_back(name);
    }
}

void MeshSet::AddPendingMesh(const std::string& name, const BoundingBox& box)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingBoxes[name] = box;
    m_pendingNames.push_back(name);
}

// Call it once the mesh is in the list: if this was the last pending name, the opacities and
// transforms handled below cover just the meshes present by then.
void MeshSet::FinishPendingMesh(const std::string& name, bool countAsPreview)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes each copy of the name, so a name queued twice is finished by one call. Its box stays
    // in m_pendingBoxes; Update goes by the names and no longer draws it.
    m_pendingNames.erase(std::remove(m_pendingNames.begin(), m_pendingNames.end(), name), m_pendingNames.end());
    if (countAsPreview)
        ++m_previewCount;
    if (!m_pendingNames.empty())
        return;
    // Runs with m_mutex held, and a std::mutex cannot be locked twice by one thread: nothing
    // called from here may come back into a method of this set that locks it.
    if (MeshManager* manager = GetManager())
        for (const auto& mesh : m_meshes)
            mesh->SetOpacity(manager->ComputeMeshOpacity(mesh));
    // Completes a ShareMeshTransforms call made while names were still pending. The flag is
    // cleared first, so the request is used up even without a client.
    if (m_shareWhenLoaded)
    {
        m_shareWhenLoaded = false;
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        {
            for (const auto& mesh : m_meshes)
                client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
        }
    }
}

// Moves the border of the preview tail by one instead of moving a mesh. With 5 meshes and a count
// of 2, entries 3 and 4 are previews; afterwards only entry 4 is, and entry 3 is sorted with the
// rest.
void MeshSet::CommitPreviewMesh()
{
    if (m_previewCount > 0)
        --m_previewCount;
}

void MeshSet::RemovePreviewMeshes()
{
    BaseProject* bound = m_core ? m_core->GetProject() : nullptr;
    // The core's main project comes first, even for an attached set; GetManager is used when the
    // core has no such project.
    MeshManager* manager = bound ? bound->GetMeshManager() : GetManager();
    // Held up by one task during the removal; the matching -1 below must be reached, so do not
    // return in between.
    if (manager)
        manager->AddPendingTasks(1);
    // Takes meshes from the back, where the previews are. The empty check covers a count larger
    // than the list.
    while (m_previewCount > 0 && !m_meshes.empty())
    {
        // This copy keeps the mesh alive past pop_back. It is declared before the lock, so it is
        // released after it: if this was the last owner, the mesh is destroyed with m_mutex
        // already free.
        std::shared_ptr<SurfaceMesh> last = m_meshes.back();
        last->SetUnsaved(false);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_meshesByName.erase(last->GetName());
        m_meshes.pop_back();
        --m_previewCount;
    }
    m_previewCount = 0;
    if (manager)
    {
        manager->AddPendingTasks(-1);
        manager->ClearNewMeshColors();
    }
}

// ---- queries -----------------------------------------------------------------------------------

std::vector<std::string> MeshSet::GetMeshQueue() const
{
    // Returns a copy made under the lock, so the caller can walk it while loading goes on.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingNames;
}

std::map<std::string, MeshSet::BoundingBox> MeshSet::GetMeshesByName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // These are the boxes announced for pending meshes, not the loaded meshes, and they include
    // names that have since finished.
    return m_pendingBoxes;
}

std::shared_ptr<SurfaceMesh> MeshSet::GetMeshByName(const std::string& name) const
{
    auto it = m_meshesByName.find(name);
    return it == m_meshesByName.end() ? nullptr : it->second;
}

bool MeshSet::HasMeshes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pending names count too, so a set that is still loading does not look empty.
    return !m_meshes.empty() || !m_pendingNames.empty();
}

// With several highlighted meshes the first in list order wins, and SortMeshes can change that
// order from frame to frame.
std::shared_ptr<SurfaceMesh> MeshSet::GetHighlightedMesh() const
{
    for (const auto& mesh : m_meshes)
        if (mesh->IsHighlighted())
            return mesh;
    return nullptr;
}

// Each mesh is bounded by a sphere around its centre, so the box is loose but holds under
// rotation. It is in the project's space, without the project transform. An empty set returns the
// default BoundingBox.
MeshSet::BoundingBox MeshSet::GetBoundingBox() const
{
    BoundingBox box;
    for (const auto& mesh : m_meshes)
    {
        const glm::mat4 m = m_transform * mesh->GetTransform() * m_normalization;
        const glm::vec3 c = glm::vec3(m * glm::vec4(mesh->GetCentre(), 1.0f));
        const glm::vec3 h = mesh->GetHalfExtents();
        // Column i of s is the mesh's half axis i after rotation and scale; column 3, the
        // position, is left out of the loop below.
        const glm::mat4 s = m * glm::mat4(glm::vec4(h.x, 0, 0, 0), glm::vec4(0, h.y, 0, 0), glm::vec4(0, 0, h.z, 0),
                                          glm::vec4(0, 0, 0, 1));
        float r = 0.0f;
        for (int i = 0; i < 3; ++i)
            r = std::max(r, glm::length(glm::vec3(s[i])));
        // A box corner lies at most sqrt 3 (1.73205) times the longest half axis from the centre
        // while the axes stay at right angles, and 1.733 is just above that. Half extents (1, 2,
        // 3) with identity transforms give r = 5.199, against a true corner distance of 3.742.
        r *= 1.733f;
        box.min = glm::min(box.min, c - glm::vec3(r));
        box.max = glm::max(box.max, c + glm::vec3(r));
    }
    return box;
}

// ---- per frame ---------------------------------------------------------------------------------

void MeshSet::Update(GeometryRenderer* renderer, const glm::vec3& viewerPosition, float dt)
{
    std::map<std::string, glm::mat4> shared;
    const bool following = IsFollowingSharedState();
    if (following)
        if (const StateSync::WorldState* state = m_core->GetWorldState())
            state->GetItemFile().ReadState(StateSync::Item::IndependentMeshTransforms, shared);
    for (const auto& mesh : m_meshes)
    {
        // SortMeshes at the end of Update compares these distances, so they have to be refreshed
        // first.
        mesh->UpdateCameraDistances(viewerPosition);
        if (!following)
            continue;
        const auto it = shared.find(mesh->GetName());
        // A mesh missing from the shared map goes back to identity instead of keeping a local
        // placement, so followers show the same layout.
        const glm::mat4 target = it == shared.end() ? glm::mat4(1.0f) : it->second;
        if (mesh->GetTransform() != target)
            mesh->SetTransform(target);
    }
    if (m_reviewMode && m_reviewedRecord)
        m_reviewedRecord->reviewTime += dt;
    if (renderer)
    {
        UserGeometrySync sync;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& name : m_pendingNames)
        {
            const auto it = m_pendingBoxes.find(name);
            if (it != m_pendingBoxes.end())
                DrawBox(renderer, sync, it->second.min, it->second.max, m_transform * m_normalization, -1.0f, 0.002f,
                        glm::ivec4(158, 43, 17, 255));
        }
    }
    // The count can exceed the list, for example after RemoveMesh, which does not adjust it.
    // SortMeshes subtracts it from end(), and an iterator before begin() is undefined, so the
    // unsaved meshes are counted again first.
    if (m_previewCount > m_meshes.size())
        m_previewCount = uint64_t(std::count_if(m_meshes.begin(), m_meshes.end(), [](const auto& m) { return m->IsUnsaved(); }));
    SortMeshes();
}

void MeshSet::SortMeshes()
{
    // The previews at the back are left out of the sort; CommitPreviewMesh and RemovePreviewMeshes
    // rely on them staying there.
    const auto end = m_meshes.end() - long(m_previewCount);
    // Opaque meshes far to near, then translucent ones far to near; two fully transparent
    // meshes keep no order between them.
    std::sort(m_meshes.begin(), end,
              [](const std::shared_ptr<SurfaceMesh>& a, const std::shared_ptr<SurfaceMesh>& b)
              {
                  const float oa = a->GetOpacity(), ob = b->GetOpacity();
                  if (oa == 0.0f && ob == 0.0f)
                      return false;
                  // Opaque means exactly 1.0: a mesh at 0.999 is sorted, and later blended, as
                  // translucent.
                  const bool opaqueA = oa == 1.0f, opaqueB = ob == 1.0f;
                  if (opaqueA != opaqueB)
                      return opaqueA;
                  if (opaqueA)
                      return a->GetCentreDistance() > b->GetCentreDistance();
                  // Translucent meshes are blended over what is already drawn and write no depth,
                  // so the farther one has to come first.
                  return a->GetBoxDistance() > b->GetBoxDistance();
              });
}

void MeshSet::UpdateMeshOpacities()
{
    MeshManager* manager = GetManager();
    if (!manager)
        return;
    for (const auto& mesh : m_meshes)
        mesh->SetOpacity(manager->ComputeMeshOpacity(mesh));
}

void MeshSet::ShareMeshTransforms()
{
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        for (const auto& mesh : m_meshes)
            client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
    }
    // Meshes still loading were not in the loop above. The flag makes FinishPendingMesh send the
    // transforms again once the last pending name is gone.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pendingNames.empty())
        m_shareWhenLoaded = true;
}

void MeshSet::ApplyRoiVisibility()
{
    BaseProject* owner = GetOwner();
    const ROIManager* roi = owner ? owner->GetROIManager() : nullptr;
    // A hidden box, or one at the origin, selects nothing: every mesh is shown.
    const bool select = roi && roi->GetShowRoi() &&
                        (roi->GetMin() != glm::vec3(0.0f) || roi->GetMax() != glm::vec3(0.0f));
    glm::vec3 a(0.0f), b(0.0f);
    if (select)
    {
        // The box is given in project space and is taken back through set transform and
        // normalization. This is skipped when nothing is selected, and a and b then go unused.
        const glm::mat4 inverse = glm::inverse(m_transform * m_normalization);
        a = glm::vec3(inverse * glm::vec4(roi->GetMin(), 1.0f));
        b = glm::vec3(inverse * glm::vec4(roi->GetMax(), 1.0f));
    }
    // The inverse can swap corners, so they are put in order again. With an x scale of -2, a box
    // from 2 to 6 maps to -1 and -3, and min and max give -3 to -1.
    for (const auto& mesh : m_meshes)
        mesh->SetVisible(!select || mesh->TestBox(glm::min(a, b), glm::max(a, b)));
}

// ---- drawing -----------------------------------------------------------------------------------

bool MeshSet::CarriesReviewedRecord(const SurfaceMesh& mesh) const
{
    if (!m_reviewedRecord)
        return false;
    // Compares the record itself, not its name or grade, so an equal copy does not match.
    for (const auto& record : mesh.GetRecords())
        if (record == m_reviewedRecord)
            return true;
    return false;
}

void MeshSet::OnNonUIRender(const SB::Camera& camera)
{
    if (!m_meshShader)
        return;
    glDisable(GL_BLEND);
    if (ConfigManager::GetBoolVariable("renderMeshBackFaces"))
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    Bind(m_meshShader);
    const glm::mat4 setTransform = GetWorldTransform();
    const SB::Shader::Uniform setU = m_meshShader->GetUniform("u_meshSetTransform");
    SetMatrix(setU, setTransform);
    // The local setting applies unless a shared state is followed; then that state's distance
    // replaces it, so users see the same cut.
    float offset = ConfigManager::GetFloatVariable("surfaceCutOffset");
    if (IsFollowingSharedState())
        if (const StateSync::WorldState* state = m_core->GetWorldState())
            offset = state->GetBlockValue<float>(StateSync::StateBlock::kMeshCutDistance);
    BaseProject* owner = GetOwner();
    const ITransformation* t = owner ? owner->GetTransformation() : nullptr;
    // Multiplied by the project's scale, so the offset grows and shrinks with the displayed
    // project.
    SetFloat(m_meshShader, "u_cutOffset", (t ? t->GetScale() : 1.0f) * offset);
    const SB::Shader::Uniform dirs = m_meshShader->GetUniform("u_planeDirections[0]");
    if (dirs.location != -1)
        glUniform4fv(dirs.location, kCutPlaneSlots, &m_cutPlaneNormals[0][0]);
    const SB::Shader::Uniform points = m_meshShader->GetUniform("u_planePoints[0]");
    if (points.location != -1)
        glUniform4fv(points.location, kCutPlaneSlots, &m_cutPlanePoints[0][0]);
    const SB::Shader::Uniform count = m_meshShader->GetUniform("u_planeCount");
    if (count.location != -1)
        glUniform1i(count.location, m_cutPlaneCount);
    if (m_meshShader->u_eyePosition.location != -1)
    {
        // The camera sits at the origin of view space; the inverse view matrix takes that point to
        // world space.
        const glm::vec3 eye = glm::vec3(camera.GetInverseViewMatrix() * glm::vec4(0, 0, 0, 1));
        glUniform3f(m_meshShader->u_eyePosition.location, eye.x, eye.y, eye.z);
    }
    const bool byLabel = ConfigManager::GetBoolVariable("colorMeshesByLabel");
    const float luminanceOff = ConfigManager::GetBoolVariable("meshTexLuminanceOn") ? 0.0f : 1.0f;
    for (const auto& mesh : m_meshes)
    {
        const glm::mat4 w = GetMeshWorldTransform(mesh);
        m_lastMVP = camera.GetProjectionMatrix() * camera.GetViewMatrix() * w;
        SetMatrix(m_meshShader->u_WVP, m_lastMVP);
        SetMatrix(m_meshShader->u_IWVP, glm::inverse(m_lastMVP));
        SetMatrix(m_meshShader->u_W, w);
        glm::vec4 color;
        if (m_reviewMode)
        {
            // In review mode only the meshes carrying the reviewed record are drawn, whatever
            // their visibility flag says.
            if (!CarriesReviewedRecord(*mesh))
                continue;
            if (byLabel)
                color = glm::vec4(0.0f, 0.0f, 0.7f, 1.0f);
            else
            {
                // The low 32 bits of the hash serve as the colour index, so a name keeps its
                // colour between runs and whatever its place in the list. The table's colours run
                // to 255 and are scaled to 1 below.
                const glm::vec3 c = GetIndexedColorVec3(int32_t(uint32_t(Fnv1a(mesh->GetName()))));
                color = glm::vec4(c / 255.0f, mesh->GetOpacity());
            }
        }
        else
        {
            if (m_showAllRequested)
                mesh->SetVisible(true);
            if (!mesh->IsVisible())
                continue;
            color = glm::vec4(mesh->GetColor(), mesh->GetOpacity());
        }
        if (m_meshShader->u_color.location != -1)
            glUniform4f(m_meshShader->u_color.location, color.r, color.g, color.b, color.a);
        SetFloat(m_meshShader, "u_hasColor", mesh->HasColors() ? 1.0f : 0.0f);
        SetFloat(m_meshShader, "u_hasTexture", mesh->HasMaterials() ? 1.0f : 0.0f);
        SetFloat(m_meshShader, "u_texLuminanceOff", luminanceOff);
        // Blending on and depth writes off then last until the loop ends, so the order from
        // SortMeshes matters: an opaque mesh drawn after a translucent one would leave no depth.
        if (mesh->GetOpacity() != 1.0f)
        {
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        mesh->Draw(*m_meshShader);
    }
    // Cleared after the loop and not inside it, so one request reaches the whole list.
    m_showAllRequested = false;
    glDisable(GL_BLEND);
    // Depth writes must be back on for later passes; glClear also obeys this mask and would leave
    // the depth buffer as it was.
    glDepthMask(GL_TRUE);
}

void MeshSet::NonGUIDraw(const SB::Camera& camera)
{
    if (!m_highlightShader)
        return;
    // Saved here and put back at the end, since this pass replaces the depth test. Blending and
    // culling are not saved; they are left at fixed values.
    GLint depthFunc = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    // Highlighted meshes pass the depth test everywhere, so they show through whatever lies in
    // front of them.
    glDepthFunc(GL_ALWAYS);
    Bind(m_highlightShader);
    SetFloat(m_highlightShader, "u_instanced", 0.0f);
    MeshManager* manager = GetManager();
    const SB::Shader::Uniform highlight = m_highlightShader->GetUniform("u_highlightColor");
    for (const auto& mesh : m_meshes)
    {
        m_lastMVP = camera.GetProjectionMatrix() * camera.GetViewMatrix() * GetMeshWorldTransform(mesh);
        SetMatrix(m_highlightShader->u_WVP, m_lastMVP);
        if (!mesh->IsHighlighted())
            continue;
        if (highlight.location != -1)
            glUniform4f(highlight.location, 1.0f, 0.6f, 0.02f, 1.0f);
        SetFloat(m_highlightShader, "u_mode", 1.0f);
        mesh->Draw(*m_highlightShader);
        if (manager && manager->ComputeMeshOpacity(mesh) > 0.0f)
        {
            // With the range squeezed to 1.0, GL_ALWAYS and depth writes on, this second draw
            // leaves the farthest depth wherever it writes, so things drawn later are not hidden
            // by the highlight. Meshes with opacity 0 skip it.
            glDepthRange(1.0, 1.0);
            SetFloat(m_highlightShader, "u_mode", 0.0f);
            mesh->Draw(*m_highlightShader);
            glDepthRange(0.0, 1.0);
        }
    }
    glDepthFunc(GLenum(depthFunc));
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
}

// ---- cut planes and picking --------------------------------------------------------------------

void MeshSet::SetCutPlane(const glm::vec4& plane, int index)
{
    // The plane is mapped with the transforms of this moment. After SetTransform it has to be set
    // again to stay in place in the project.
    if (index < 0 || index >= kCutPlaneSlots)
        return;
    const glm::mat4 m = m_transform * m_normalization;
    const glm::mat4 inverse = glm::inverse(m);
    // A plane's coefficients map with the transpose of the point transform (the inverse
    // transpose of its inverse), so that set space and project space cut at the same points
    // whatever the scale of each axis.
    const glm::vec3 n = glm::transpose(glm::mat3(m)) * glm::vec3(plane);
    const float nn = glm::dot(glm::vec3(plane), glm::vec3(plane));
    // The plane's point nearest the origin: (2, 0, 0, -8) gives 8 * 2 / 4 = 4, so (4, 0, 0). With
    // a set scale of 2 the inverse stores it as (2, 0, 0), which is drawn at x = 4 again. A zero
    // normal would divide by zero and takes the origin instead.
    const glm::vec4 point = nn > 0.0f ? glm::vec4(-plane.w * glm::vec3(plane) / nn, 1.0f) : glm::vec4(0, 0, 0, 1);
    const float length = glm::length(n);
    // Normalized so that products with it are distances. A zero normal stays zero and cuts nothing
    // in Raycast, since the product is 0 there.
    m_cutPlaneNormals[size_t(index)] = length > 0.0f ? glm::vec4(n / length, 0.0f) : glm::vec4(0.0f);
    m_cutPlanePoints[size_t(index)] = inverse * point;
}

// The clamp keeps Raycast's loop within the arrays: -1 becomes 0, and a count above kCutPlaneSlots
// becomes kCutPlaneSlots.
void MeshSet::SetCutPlaneCount(int count) { m_cutPlaneCount = std::clamp(count, 0, kCutPlaneSlots); }

std::pair<glm::vec4, glm::vec4> MeshSet::GetCutPlane(int index) const
{
    if (index < 0 || index >= kCutPlaneSlots)
        return {};
    return {m_cutPlaneNormals[size_t(index)], m_cutPlanePoints[size_t(index)]};
}

std::pair<float, std::shared_ptr<SurfaceMesh>> MeshSet::Raycast(const glm::vec3& origin, const glm::vec3& direction) const
{
    float best = kNoHit;
    std::shared_ptr<SurfaceMesh> hit;
    const glm::mat4 inverseNorm = glm::inverse(m_normalization);
    for (const auto& mesh : m_meshes)
    {
        // Skips meshes that are not shown, so a pick cannot land on something the user does not
        // see.
        if (mesh->GetOpacity() == 0.0f || !mesh->IsVisible() || (m_reviewMode && !CarriesReviewedRecord(*mesh)))
            continue;
        const glm::mat4 inverse = glm::inverse(GetMeshWorldTransform(mesh));
        const glm::vec3 o = glm::vec3(inverse * glm::vec4(origin, 1.0f));
        // w = 0 leaves translation out. The result is not normalized, so t means the same for each
        // mesh: at scale 2 the direction (1, 0, 0) becomes (0.5, 0, 0), and a hit 3 units away in
        // the mesh has t = 6, its distance in the world.
        const glm::vec3 d = glm::vec3(inverse * glm::vec4(direction, 0.0f));
        const float t = mesh->Intersect(o, d);
        // Written as a negation so that a NaN from Intersect is rejected along with hits that are
        // no closer.
        if (!(t < best))
            continue;
        const glm::vec3 h = o + t * d;
        // Cut planes are stored without the mesh's own transform, so the hit point is moved by it
        // in normalized space and then brought back to the planes' space.
        const glm::vec3 x = glm::vec3(inverseNorm * mesh->GetTransform() * m_normalization * glm::vec4(h, 1.0f));
        bool cut = false;
        for (int i = 0; i < m_cutPlaneCount && !cut; ++i)
            cut = !(glm::dot(x - glm::vec3(m_cutPlanePoints[size_t(i)]), glm::vec3(m_cutPlaneNormals[size_t(i)])) >= 0.0f);
        if (cut)
            continue;
        best = t;
        hit = mesh;
    }
    return {best, hit};
}

// ---- review ------------------------------------------------------------------------------------

void MeshSet::SetMeshReviewMode(bool on)
{
    BaseProject* bound = m_core ? m_core->GetProject() : nullptr;
    if (!bound)
        return;
    // Set before the manager is looked up, so the mode changes even in a project without one.
    // Without a main project it stays as it was.
    m_reviewMode = on;
    MeshManager* manager = bound->GetMeshManager();
    if (!manager)
        return;
    for (const auto& [name, record] : manager->GetMeshRecords())
        if (record && record->grade == 0 && record != m_reviewedRecord)
            m_reviewedRecord = record;
}

// Picks the first ungraded record other than the current one. If A is graded and B (current) and C
// are not, it moves to C; called again with B still at grade 0, it returns to B, so grade a mesh
// before moving on. On false the current record stays.
bool MeshSet::ReviewNextMesh()
{
    BaseProject* bound = m_core ? m_core->GetProject() : nullptr;
    MeshManager* manager = bound ? bound->GetMeshManager() : nullptr;
    if (!manager)
        return false;
    for (const auto& [name, record] : manager->GetMeshRecords())
        if (record && record->grade == 0 && record != m_reviewedRecord)
        {
            m_reviewedRecord = record;
            return true;
        }
    return false;
}

// Changes the reviewed record in place. Any grade but 0 takes it out of ReviewNextMesh's search,
// and 0 puts it back. Without a record, or with an unnamed one, nothing happens.
void MeshSet::SetReviewGrade(int32_t grade)
{
    if (m_reviewedRecord && !m_reviewedRecord->name.empty())
        m_reviewedRecord->grade = grade;
}
