/*
 * Keeps a project's surface meshes moving between the store, a pool of worker tasks and the
 * frame-loop thread, and holds their tag opacities, colours and highlights. Opening a project runs
 * in order: InjectDB attaches the store, LoadMeshSetTransform queues names and placeholder boxes
 * in the set, and LoadMeshes starts one task for each queued name. Workers read and build; their
 * completions, on the frame-loop thread, upload the mesh and add it to the set. Newly built meshes
 * go through QueueMeshSave for display and QueueSaveMeshSet for writing, tied together by a count
 * of pending steps. That count, the save flag and both colour maps are shared with the workers
 * under m_taskMutex.
 */
#include "foundation/meshset/meshmanager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
// The six floats of a "meshBoundingBoxes::" value; false for any other length.
bool DecodeBox(const std::string& bytes, MeshSet::BoundingBox& box)
{
    // Six 4-byte floats make 24 bytes. The length is tested first because the copy below reads
    // exactly that many.
    if (bytes.size() != 24)
        return false;
    float f[6];
    // Copied rather than cast, since the bytes of a string need not be aligned for float. The
    // minimum corner comes first, then the maximum, the order in which QueueLoadTask writes them.
    std::memcpy(f, bytes.data(), 24);
    box.min = {f[0], f[1], f[2]};
    box.max = {f[3], f[4], f[5]};
    return true;
}
} // namespace

// A default accessor is made at once and InjectDB never leaves the pointer null, so the methods
// here use m_db without testing it.
MeshManager::MeshManager()
    : m_db(std::make_shared<ProjectIO::DBAccessor>()),
      m_tasks(std::make_unique<TaskManager>()),
      m_collector(std::make_unique<MarchingCubesResults>(false))
{
    // Each project starts its meshing with the default options. Only the values in memory are
    // reset: several managers (file jobs included) may be made at once, and none of them may
    // write the user's configuration file.
    ConfigManager::SetBoolVariable("mcConnectedComponents", false);
    ConfigManager::SetBoolVariable("mcSimpl", false);
    ConfigManager::SetBoolVariable("mcSegmentation", false);
    ConfigManager::SetFloatVariable("mcDepth", 0.0f);
    ConfigManager::SetFloatVariable("mcSmoothness", 0.0f);
}

MeshManager::~MeshManager()
{
    // Mesh I/O is joined before the stop flag is raised, so work covered by that join does not
    // meet the flag. The flag is also handed to SurfaceMesh while it builds geometry.
    JoinMeshIO();
    m_stopping = true;
    // Queued tasks are dropped unrun; running ones end (load tasks early, at their next step).
    // The running ones are waited for before the workers stop, so that every task is deleted
    // here, on the frame-loop thread, with the last references to the sets and meshes it holds.
    m_tasks->ClearTasks();
    m_tasks->WaitForAll();
    m_tasks->StopWorkers();
}

void MeshManager::AddFrameThreadTask(Task* task)
{
    // A task with a completion is handed back to the frame-loop thread, which runs the
    // completion and deletes the task. A work function that sets its own completion replaces
    // this one; one that returns early keeps it.
    task->SetCallback([] {});
    // Queued only after the empty completion is set: a worker may start the task at once, and a
    // later SetCallback could then overwrite the completion its work function had chosen.
    m_tasks->AddTask(task);
}

// The work runs on the pool. Whatever it assigns to its completion argument runs afterwards on the
// frame-loop thread, so changes to sets and records belong there.
void MeshManager::AddTask(std::function<void(std::function<void()>& completion)> work)
{
    AddFrameThreadTask(new Task(std::move(work)));
}

// Null selects a fresh default accessor. Each stored tag name then gets its opacity, 1 when none
// is stored, and a record that meshes carrying the tag will share. Tasks that copied the previous
// pointer keep that accessor alive until they end.
void MeshManager::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db)
{
    m_db = db ? std::move(db) : std::make_shared<ProjectIO::DBAccessor>();
    std::vector<std::string> tags;
    m_db->Get<std::vector<std::string>>(m_db->FullKey(MeshKeys::kTags).c_str(), tags);
    for (const std::string& tag : tags)
    {
        m_tagOpacities[tag] = m_db->Get<float>(m_db->FullKey(MeshKeys::kTagOpacity + tag).c_str(), 1.0f);
        auto record = std::make_shared<MeshRecord>();
        record->name = tag;
        m_records[tag] = record;
    }
}

// ---- opacity and tags --------------------------------------------------------------------------

void MeshManager::SetGlobalOpacity(float opacity)
{
    // The value is kept even without a core or a session. Update assigns the member directly
    // instead of calling this, so a value taken from the world state is not sent out again.
    m_globalOpacity = opacity;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSurfaceGlobalOpacity(opacity);
}

// With save false the opacity changes in memory and in the session but not in the store, so the
// next InjectDB reads the older stored value. The client receives the whole map, not just this
// tag.
void MeshManager::SetTagOpacity(const std::string& tag, float opacity, bool save)
{
    m_tagOpacities[tag] = opacity;
    if (save)
        m_db->Put<float>(m_db->FullKey(MeshKeys::kTagOpacity + tag).c_str(), opacity);
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateSurfaceTagOpacities(m_tagOpacities);
}

// Folds the global opacity and the mesh's tag opacities into one value by the configured rule.
// With a global value of 0.8 and tags at 0.5 and 0.9, the lowest rule gives 0.5 and the highest
// gives 0.9. A mesh that is null or has no tags gets the global value. The result is capped at 1
// but has no lower bound here.
float MeshManager::ComputeMeshOpacity(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    float value = m_globalOpacity;
    if (mesh)
        for (const std::string& tag : mesh->GetTagNames())
        {
            const bool highest = ConfigManager::GetBoolVariable("useHighestMeshTagOpacity");
            // A tag without an entry is fully opaque and does not join the shared map: counted
            // as 0 it would hide every mesh carrying it under the lowest rule.
            const auto it = m_tagOpacities.find(tag);
            const float tagOpacity = it == m_tagOpacities.end() ? 1.0f : it->second;
            value = highest ? std::max(value, tagOpacity) : std::min(value, tagOpacity);
        }
    return std::min(value, 1.0f);
}

std::vector<std::string> MeshManager::GetMeshSpecificTags(const std::shared_ptr<SurfaceMesh>& mesh) const
{
    std::vector<std::string> tags;
    if (!mesh)
        return tags;
    // An empty key means the name cannot be used in the store; the list then stays empty, as it
    // does for a null mesh.
    const std::string key = MeshKeys::Key(MeshKeys::kSpecificTags, mesh->GetName());
    if (!key.empty())
        m_db->Get<std::vector<std::string>>(m_db->FullKey(key).c_str(), tags);
    return tags;
}

// ---- colours -----------------------------------------------------------------------------------

glm::vec3 MeshManager::GetMeshColor(const std::shared_ptr<SurfaceMesh>& mesh)
{
    const std::string name = mesh ? mesh->GetName() : std::string();
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (auto it = m_storedColors.find(name); it != m_storedColors.end())
        return it->second;
    if (auto it = m_newMeshColors.find(name); it != m_newMeshColors.end())
        return it->second;
    const glm::vec3 grey(kDefaultColor);
    m_storedColors[name] = grey;
    return grey;
}

std::unordered_map<std::string, glm::vec3> MeshManager::GetNewMeshColors() const
{
    // Returns a copy, because a reference would outlive the lock while tasks may still change the
    // map.
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return m_newMeshColors;
}

// ---- selection ---------------------------------------------------------------------------------

void MeshManager::SetSelectedMesh(const std::shared_ptr<SurfaceMesh>& mesh)
{
    // The old highlight goes off before the new one goes on, so selecting the same mesh again
    // leaves it lit. Null just clears the selection.
    if (m_selectedMesh)
        m_selectedMesh->SetHighlighted(false);
    if (mesh)
        mesh->SetHighlighted(true);
    m_selectedMesh = mesh;
}

void MeshManager::SetHandMesh(const std::shared_ptr<SurfaceMesh>& mesh, bool hand)
{
    // Slot 0 belongs to hand == true and slot 1 to false. A mesh leaving a slot loses its
    // highlight unless it is also the selected mesh, whose highlight is SetSelectedMesh's to
    // remove.
    std::shared_ptr<SurfaceMesh>& slot = m_handMeshes[hand ? 0 : 1];
    if (slot && slot != m_selectedMesh)
        slot->SetHighlighted(false);
    if (mesh && !mesh->IsHighlighted())
        mesh->SetHighlighted(true);
    slot = mesh;
}

// ---- tasks -------------------------------------------------------------------------------------

void MeshManager::AddPendingTasks(int32_t delta)
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    m_pendingTasks += delta;
}

void MeshManager::ClearNewMeshColors()
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    m_newMeshColors.clear();
    // Clearing a hash map need not release its buckets; the rehash asks for a small table again
    // after a large batch.
    m_newMeshColors.rehash(8);
}

bool MeshManager::HasPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return m_pendingTasks != 0;
}

int32_t MeshManager::GetPendingTasks() const
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return m_pendingTasks;
}

void MeshManager::WaitForTasks() { m_tasks->WaitForAll(); }

// ---- store -------------------------------------------------------------------------------------

void MeshManager::SaveTransform(const glm::mat4& transform)
{
    m_db->Put<glm::mat4>(m_db->FullKey(MeshKeys::kSetTransform).c_str(), transform);
}

void MeshManager::SaveMeshTransform(const glm::mat4& transform, const std::string& name)
{
    // A name that yields no key is skipped silently, and nothing is written.
    const std::string key = MeshKeys::Key(MeshKeys::kTransform, name);
    if (!key.empty())
        m_db->Put<glm::mat4>(m_db->FullKey(key).c_str(), transform);
}

void MeshManager::CopyMeshMaterial(const std::string& source, const std::vector<std::string>& targets)
{
    if (m_stopping)
        return;
    // Read once before any deletion, so a target that equals the source gets its own material
    // back. A source without an image leaves the targets untouched.
    const MeshMaterial material = MeshRecords::GetMaterial(*m_db, source);
    if (material.image.empty())
        return;
    for (const std::string& target : targets)
    {
        const std::string key = MeshKeys::Key(MeshKeys::kMaterial, target);
        if (key.empty())
            continue;
        m_db->DeleteFullKey(m_db->FullKey(key).c_str());
        MeshRecords::PutMaterial(*m_db, target, material);
    }
}

void MeshManager::DeleteMeshRecords(const std::string& name)
{
    // The name is checked once up front because the loop does not test its keys for being empty,
    // as the other methods do.
    if (!MeshKeys::IsValidName(name))
        return;
    for (const char* prefix : MeshKeys::kPerMeshPrefixes)
        m_db->DeleteFullKey(m_db->FullKey(MeshKeys::Key(prefix, name)).c_str());
}

// ---- project open ------------------------------------------------------------------------------

void MeshManager::LoadMeshSetTransform(MeshSet& set)
{
    // A set without a stored transform gets the identity matrix.
    set.SetTransform(m_db->Get<glm::mat4>(m_db->FullKey(MeshKeys::kSetTransform).c_str(), glm::mat4(1.0f)));
    std::vector<std::pair<std::string, std::string>> boxes;
    m_db->GetAllRawWithPrefix(m_db->FullKey(MeshKeys::kBoundingBox), boxes);
    std::vector<std::pair<std::string, MeshSet::BoundingBox>> entries;
    for (const auto& [key, bytes] : boxes)
    {
        MeshSet::BoundingBox box;
        if (DecodeBox(bytes, box))
            entries.emplace_back(key, box);
        else
            Print(PRINT_WARNING, "The stored box %s is damaged; the mesh loads without a placeholder.", key.c_str());
    }
    // Without a single usable box, every mesh with stored geometry is queued by name alone and so
    // has no placeholder.
    if (entries.empty())
    {
        std::vector<std::pair<std::string, std::string>> meshes;
        m_db->GetAllRawWithPrefix(m_db->FullKey(MeshKeys::kGeometry), meshes);
        for (const auto& entry : meshes)
            set.AddPendingName(MeshKeys::NameOfKey(entry.first));
        return;
    }
    // Meshes without a box of their own (a damaged one) are still loaded.
    std::vector<std::pair<std::string, std::string>> meshes;
    m_db->GetAllRawWithPrefix(m_db->FullKey(MeshKeys::kGeometry), meshes);
    set.AddPendingMeshes(entries);
    // Adds the geometry names that no decoded box covers. With geometry for A, B and C, a good box
    // for A and a 12-byte one for B, A is queued with its box, and B and C by name.
    for (const auto& entry : meshes)
    {
        const std::string name = MeshKeys::NameOfKey(entry.first);
        bool boxed = false;
        for (const auto& e : entries)
            boxed = boxed || MeshKeys::NameOfKey(e.first) == name;
        if (!boxed)
            set.AddPendingName(name);
    }
}

// Needs the queue filled by LoadMeshSetTransform. Colours and counts are read before the loop
// because both steer it: a mesh without a stored colour gets the loading colour, and one without
// counts has its size and box written by its task.
void MeshManager::LoadMeshes(const std::shared_ptr<MeshSet>& set, const std::string&)
{
    if (!set)
        return;
    std::vector<std::pair<std::string, std::string>> colors;
    m_db->GetAllRawWithPrefix(m_db->FullKey(MeshKeys::kColor), colors);
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        // A colour is three floats, 12 bytes. Values of another length are ignored, and such a
        // mesh is treated as having no stored colour.
        for (const auto& [key, bytes] : colors)
            if (bytes.size() == 12)
            {
                glm::vec3 c;
                std::memcpy(&c, bytes.data(), 12);
                m_storedColors[MeshKeys::NameOfKey(key)] = c;
            }
    }
    set->SetTransform(m_db->Get<glm::mat4>(m_db->FullKey(MeshKeys::kSetTransform).c_str(), glm::mat4(1.0f)));
    std::vector<std::pair<std::string, std::string>> metas;
    m_db->GetAllRawWithPrefix(m_db->FullKey(MeshKeys::kMeta), metas);
    m_meshCounts.clear();
    for (const auto& [key, bytes] : metas)
    {
        MeshMeta meta;
        if (MeshRecords::Decode(bytes, meta))
            m_meshCounts[MeshKeys::NameOfKey(key)] = {meta.vertexCount, meta.triangleCount};
    }
    for (const std::string& pending : set->GetMeshQueue())
    {
        // Queue entries may be full store keys or bare names. The bare name finds the records,
        // while the entry as queued is passed along so that the set can match it when the mesh is
        // finished.
        const std::string key = MeshKeys::NameOfKey(pending);
        {
            std::lock_guard<std::mutex> lock(m_taskMutex);
            if (!m_storedColors.count(key))
                m_storedColors[key] = glm::vec3(kLoadingColor);
        }
        QueueLoadTask(set, pending, key);
    }
}

void MeshManager::QueueLoadTask(const std::shared_ptr<MeshSet>& set, const std::string& name, const std::string& key)
{
    // Looked up here on the calling thread, so the worker never touches m_meshCounts, which has no
    // lock. The accessor is likewise copied for the task to hold on to.
    const bool knownCounts = m_meshCounts.count(key) != 0;
    std::shared_ptr<ProjectIO::DBAccessor> db = m_db;
    AddFrameThreadTask(new Task(
        [this, set, name, key, knownCounts, db](std::function<void()>& completion)
        {
            if (m_stopping)
                return;
            // The slow reading and decoding happens on the worker. The stop flag is tested again
            // between steps so that closing a project need not wait for whole meshes to load.
            const MeshGeometryRecord record = MeshRecords::GetGeometry(*db, key);
            if (record.bytesPerIndex < 0 || m_stopping)
                return;
            auto mesh = std::make_shared<SurfaceMesh>(record, key, m_stopping);
            if (m_stopping || !mesh->HasVertexArray())
                return;
            // Tags: the mesh's records, one per stored tag name.
            std::vector<std::string> tags;
            const std::string tagKey = MeshKeys::Key(MeshKeys::kSpecificTags, key);
            if (!tagKey.empty())
                db->Get<std::vector<std::string>>(db->FullKey(tagKey).c_str(), tags);
            if (m_stopping)
                return;
            // Projects written before the size and box keys existed get them now.
            if (!knownCounts)
            {
                // Three indices make a triangle: 36 indices are recorded as 12 triangles.
                const MeshMeta meta{mesh->GetVertexCount(), mesh->GetIndexCount() / 3};
                db->Put(db->FullKey(MeshKeys::Key(MeshKeys::kMeta, key)).c_str(), MeshRecords::Encode(meta));
                const auto [min, max] = mesh->GetBoundingBox();
                const std::string boxKey = db->FullKey(MeshKeys::Key(MeshKeys::kBoundingBox, key));
                const float f[6] = {min.x, min.y, min.z, max.x, max.y, max.z};
                db->DeleteFullKey(boxKey.c_str());
                db->Put(boxKey.c_str(), std::string(reinterpret_cast<const char*>(f), 24));
            }
            if (m_stopping)
                return;
            MeshMaterial material;
            if (mesh->HasMaterials())
            {
                Print(PRINT_INFO, "loading texture image for %s", name.c_str());
                // The image is read on the worker, but its texture is created in the completion,
                // beside the upload.
                material = MeshRecords::GetMaterial(*db, key);
            }
            completion = [this, set, name, key, mesh, tags, material]()
            {
                // Records live on the frame-loop thread: attached here, not on the pool.
                std::vector<std::shared_ptr<MeshRecord>> records = mesh->GetRecords();
                for (const std::string& tag : tags)
                {
                    // A tag met for the first time leaves a null slot here, which is filled at
                    // once. Later meshes with the same tag then share that record.
                    std::shared_ptr<MeshRecord>& record = m_records[tag];
                    if (!record)
                    {
                        record = std::make_shared<MeshRecord>();
                        record->name = tag;
                    }
                    records.push_back(record);
                }
                mesh->SetTags(records);
                if (mesh->HasMaterials())
                    mesh->CreateMaterialTexture(material);
                const std::string transformKey = MeshKeys::Key(MeshKeys::kTransform, key);
                mesh->SetTransform(m_db->Get<glm::mat4>(m_db->FullKey(transformKey).c_str(), glm::mat4(1.0f)));
                // Tags, texture and transform are set before the upload, and the mesh joins the
                // set before its pending entry is finished, so the set receives it complete.
                // Passing true lets the CPU copies go, since this mesh came from the store.
                mesh->Upload(true);
                set->AddMesh(mesh);
                set->FinishPendingMesh(name, false);
            };
        }));
}

// ---- built meshes ------------------------------------------------------------------------------

void MeshManager::QueueMeshSave(const std::shared_ptr<MeshSet>& set, const std::string& name,
                                const std::shared_ptr<SurfaceMesh>& mesh, int32_t value)
{
    if (!set || !mesh)
        return;
    const auto [min, max] = mesh->GetBoundingBox();
    set->AddPendingMesh(name, MeshSet::BoundingBox{min, max});
    AddFrameThreadTask(new Task(
        [this, set, name, mesh, value](std::function<void()>& completion)
        {
            completion = [this, set, name, mesh, value]()
            {
                {
                    std::lock_guard<std::mutex> lock(m_taskMutex);
                    // Held apart from the stored colours until QueueSaveMeshSet copies it over.
                    m_newMeshColors[name] = GetIndexedColorVec3(value);
                }
                // The CPU copies stay until the mesh is saved.
                mesh->Upload(false);
                set->AddMesh(mesh);
                set->FinishPendingMesh(name, true);
                int32_t left = 0;
                {
                    std::lock_guard<std::mutex> lock(m_taskMutex);
                    // The new count is taken while the lock is held; reading it again afterwards
                    // could show another thread's change and print the closing message twice or
                    // not at all.
                    left = --m_pendingTasks;
                }
                Print(PRINT_INFO, "A new mesh is pushed to video memory.");
                if (left == 0)
                    Print(PRINT_INFO, "All new meshes loaded.");
            };
        }));
}

// Builds the geometry on the calling thread, so progress is set to 0 before and to 1 after. The
// mesh is not yet in a set or uploaded; QueueMeshSave does both.
std::shared_ptr<SurfaceMesh> MeshManager::CreateSurfaceMesh(const MarchingCubesMesh& result, const std::string& name)
{
    m_ioPercentage = 0.0f;
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetGeometry(result, m_stopping);
    m_ioPercentage = 1.0f;
    return mesh;
}

// Saves in two stages: one planning task picks the meshes, then queues a writing task for each.
// The planner holds one pending step of its own until its loop is done, so quick writers cannot
// bring the count to zero while others are still to be queued.
void MeshManager::QueueSaveMeshSet(const std::shared_ptr<MeshSet>& set)
{
    if (!set)
        return;
    AddPendingTasks(1);
    // The mesh list and preview count are copied before the task starts, so the worker does not
    // read the set while the frame loop changes it.
    const std::vector<std::shared_ptr<SurfaceMesh>> meshes = set->GetSurfaceMeshes();
    const uint64_t previews = set->GetPreviewCount();
    std::shared_ptr<ProjectIO::DBAccessor> db = m_db;
    AddFrameThreadTask(new Task(
        [this, set, meshes, previews, db]()
        {
            // New meshes are taken from the end of the list: with 5 meshes and 2 previews the loop
            // visits indices 3 and 4. The minimum keeps the start index from wrapping below zero
            // when previews outnumber meshes.
            const size_t count = size_t(std::min<uint64_t>(meshes.size(), previews));
            AddPendingTasks(int32_t(count));
            for (size_t i = meshes.size() - count; i < meshes.size(); ++i)
            {
                const std::shared_ptr<SurfaceMesh>& mesh = meshes[i];
                if (!mesh->IsUnsaved() || !mesh->HasVertexArray())
                {
                    // A mesh with nothing to write still gives back the step counted for it above;
                    // otherwise the count would never reach zero.
                    FinishSaveStep(set);
                    continue;
                }
                // Cleared before the write is queued, so a second save request arriving meanwhile
                // does not write the same mesh again.
                mesh->SetUnsaved(false);
                const std::string name = mesh->GetName();
                {
                    std::lock_guard<std::mutex> lock(m_taskMutex);
                    auto it = m_newMeshColors.find(name);
                    if (it == m_newMeshColors.end())
                        it = m_newMeshColors.emplace(name, glm::vec3(0.0f)).first;
                    // Copied now because FinishSaveStep empties the new colours when the run ends.
                    // A mesh without a new colour is stored as black.
                    m_storedColors[name] = it->second;
                    m_saveRunning = true;
                }
                AddFrameThreadTask(new Task(
                    [this, set, mesh, name, db]()
                    {
                        glm::vec3 color(100.0f);
                        {
                            // The colour is copied out under the lock, which is released before
                            // the write so that other threads do not wait for the store.
                            std::lock_guard<std::mutex> lock(m_taskMutex);
                            if (auto it = m_storedColors.find(name); it != m_storedColors.end())
                                color = it->second;
                        }
                        mesh->Save(*db, color);
                        FinishSaveStep(set);
                    }));
            }
            FinishSaveStep(set);
        }));
}

// Ends one counted step. With two meshes to save the count goes 3, 2, 1, 0, and whichever thread
// reaches zero closes the run.
void MeshManager::FinishSaveStep(const std::shared_ptr<MeshSet>& set)
{
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        --m_pendingTasks;
        // Lowering and testing under one lock lets a single thread see the end. The flag keeps a
        // request that found nothing to write from clearing colours or the preview count.
        if (m_pendingTasks == 0 && m_saveRunning)
        {
            m_saveRunning = false;
            m_newMeshColors.clear();
            m_newMeshColors.rehash(8);
            ended = true;
        }
    }
    if (ended)
    {
        // The set's preview count belongs to the frame-loop thread.
        std::weak_ptr<MeshSet> weak = set;
        m_tasks->AddMainThreadJob(
            [weak]()
            {
                if (std::shared_ptr<MeshSet> s = weak.lock())
                    s->ClearPreviewCount();
            });
        Print(PRINT_INFO, "New meshes have been saved.");
    }
}

// ---- per frame ---------------------------------------------------------------------------------

void MeshManager::Update()
{
    m_tasks->Update();
    // The shared opacities are taken whenever something wrote the world state this frame: a
    // session's states, a narration replayed, a key-frame track, a restored card.
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    if (project && state && state->m_changed)
    {
        bool changed = false;
        std::map<std::string, float> shared;
        state->GetItemFile().ReadState(StateSync::Item::SurfaceTagOpacities, shared);
        // The shared map replaces the local one whole, so a tag it lacks loses its entry and
        // counts as fully opaque in ComputeMeshOpacity.
        if (shared != m_tagOpacities)
        {
            m_tagOpacities = shared;
            changed = true;
        }
        const float global = state->GetBlockValue<float>(StateSync::StateBlock::kSurfaceGlobalOpacity);
        if (global != m_globalOpacity)
        {
            m_globalOpacity = global;
            changed = true;
        }
        VoxelProject* voxels = BaseProject::ToVoxelProject(project);
        // Mesh opacities are recomputed only after a real difference, because the world state can
        // change for reasons unrelated to surfaces.
        if (changed && voxels && voxels->GetMeshSetPtr())
            voxels->GetMeshSetPtr()->UpdateMeshOpacities();
    }
    // Both hand slots are emptied every frame, so a hand's highlight lasts only while SetHandMesh
    // is called again after each update. The selected mesh stays lit.
    SetHandMesh(nullptr, false);
    SetHandMesh(nullptr, true);
}
