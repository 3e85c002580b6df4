// The interface of everything a render proxy draws.
#pragma once

#include <glm/glm.hpp>

namespace SB
{
class CollisionMesh;
class Shader;

// Owners hold meshes through std::shared_ptr, whose deleter destroys the concrete type; the
// interface itself is never deleted through.
class IMesh
{
public:
    // Draws all instances with the shader's attribute locations.
    virtual void Draw(const Shader& shader) = 0;
    // Has no effect in the meshes of the framework.
    virtual void Refresh() = 0;
    // The arrays are not copied and must stay alive until their upload has run.
    virtual void SetInstanceMatrices(const glm::mat4* matrices) = 0;
    virtual void SetInstanceColors(const glm::vec4* colours) = 0;
    virtual void SetInstanceCount(int count) = 0;
    // Creates the GPU buffers from the raw arrays.
    virtual void Upload(bool releaseRawData, bool flag) = 0;
    virtual void UploadInstanceMatrices() = 0;
    virtual void UploadInstanceColors() = 0;
    virtual CollisionMesh* GetCollisionMesh() = 0;
    // 1 for a model mesh (SB::Mesh), 0 for generated geometry.
    virtual int IsModelMesh() = 0;

protected:
    ~IMesh() = default;
};
} // namespace SB
