// The tool fixture (ToolRig) with surface meshes: a mesh stored in the converted project and
// read back from the store when the project opens again, and the pump that runs the project's
// mesh work and its completions until nothing is pending.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/toolrig.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"

namespace TestUtil
{
class MeshToolRig : public ToolRig
{
protected:
    // Runs the project's mesh work and its completions until nothing is pending (bounded).
    void Pump(VoxelProject* project)
    {
        MeshManager* manager = project->GetMeshManager();
        for (int i = 0; i < 50; ++i)
        {
            manager->WaitForTasks();
            manager->Update();
            Frame();
            if (!manager->HasPendingTasks() && project->GetMeshSetPtr()->GetMeshQueue().empty())
                break;
        }
    }
    // A fresh project (OpenProject) that holds one stored mesh, opened again so that the mesh
    // comes from the store: positions (x, y, z per vertex, lengths from the volume's corner),
    // 16-bit triangle indices, the mesh's box and its tags (each also a tag of the project).
    VoxelProject* ProjectWithMesh(const std::string& name, const std::vector<float>& positions,
                                  std::vector<uint16_t> indices, const glm::vec3& boxMin, const glm::vec3& boxMax,
                                  const std::vector<std::string>& tags = {})
    {
        VoxelProject* project = OpenProject();
        auto mesh = std::make_shared<SurfaceMesh>(name);
        std::vector<float> words;
        for (size_t i = 0; i + 2 < positions.size(); i += 3)
            words.insert(words.end(), {positions[i], positions[i + 1], positions[i + 2], 0.0f});
        mesh->SetVertexData(words, 4);
        mesh->SetIndices16(indices);
        mesh->SetBoundingBox(boxMin, boxMax);
        const std::shared_ptr<ProjectIO::DBAccessor> db = project->GetMeshManager()->GetDB();
        EXPECT_TRUE(mesh->Save(*db, glm::vec3(200.0f, 100.0f, 50.0f)));
        if (!tags.empty())
        {
            EXPECT_TRUE(db->Put<std::vector<std::string>>(db->FullKey(MeshKeys::kTags).c_str(), tags));
            EXPECT_TRUE(db->Put<std::vector<std::string>>(
                db->FullKey(MeshKeys::Key(MeshKeys::kSpecificTags, name)).c_str(), tags));
        }
        project = ReopenProject();
        Pump(project);
        return project;
    }
};
} // namespace TestUtil
