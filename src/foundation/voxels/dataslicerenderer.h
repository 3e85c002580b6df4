// DataSliceRenderer: textured triangles in the scene for a voxel project. Tools render a view of
// the data into an off-screen image and add it as a data slice: three corners (AddSlice, in the
// world), the image (SetTexture), CommitSlices. Each committed triangle is drawn with the
// texture of its first vertex through the slice program ("Slice.fs", "GlowGeometry.vs",
// "GeometryPlane.gs": the geometry stage turns the triangle (V1, V2, V3) into the drawn plane
// V1 + s (V2 - V1) + t (V3 - V1) with texture coordinates (s, t)), whose map, gradient and RGBA
// modes follow the options "COLORMAP", "ZMAP", "GRAD" and "COLORRGB" of the project's current
// render. Vertices added but not committed are not drawn; a trailing partial triangle is not
// drawn either.
//
// Threads: the render thread (GL context current).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class Camera;
class Shader;
class Texture;
} // namespace SB
class VoxelProject;

class DataSliceRenderer
{
public:
    // The vertex layout the attributes read (stride 20).
    struct SliceVertex
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float size = 0.0f;
        uint8_t color[4] = {0, 0, 0, 0};
    };
    static_assert(sizeof(SliceVertex) == 20, "position, size, colour bytes");
    struct SliceTexture
    {
        int vertex = 0;
        std::shared_ptr<SB::Texture> texture;
    };

    DataSliceRenderer() = default;

    // The slice program from the shader manager.
    void LoadShaders();
    // Appends a vertex; each colour component is stored as its low byte.
    void AddSlice(const glm::vec3& position, float size, const glm::ivec4& color);
    void SetTexture(std::shared_ptr<SB::Texture> texture) { m_currentTexture = std::move(texture); }
    // Gives every vertex added since the last commit the current texture.
    void CommitSlices();
    // Empties the slices; the current texture stays.
    void Reset();
    // Draws the committed triangles (see the header comment); project may be null (defaults).
    void Render(SB::Camera& camera, const glm::mat4& model, VoxelProject* project);
    void OnNonUIRender(SB::Camera& camera, VoxelProject* project) { Render(camera, glm::mat4(1.0f), project); }

    const std::vector<SliceVertex>& GetVertices() const { return m_vertices; }
    const std::vector<SliceTexture>& GetVertexTextures() const { return m_vertexTextures; }
    int GetCommittedCount() const { return m_committedCount; }
    SB::Shader* GetShader() const { return m_shader; }

private:
    std::vector<SliceVertex> m_vertices;
    std::vector<SliceTexture> m_vertexTextures;
    std::shared_ptr<SB::Texture> m_currentTexture;
    int m_committedCount = 0;
    SB::Shader* m_shader = nullptr;
};
