// GeometryRenderer: the batched overlay renderer of the engine's immediate-mode geometry:
// glowing points, lines and tubes (pointer rays, measurement lines, boxes, crosses, confetti),
// neuron-trace spheres and cylinders, textured billboards and planes, and small oriented cubes.
//
// Use, once per frame and renderer:
//
//     renderer.Clear(false);                  // or Clear(true) to keep the trace geometry
//     renderer.AddVertex(p0, size, colour);   // any code, any number of vertices ...
//     renderer.AddVertex(p1, size, colour);
//     renderer.EndLineStrip();                // ... closed into a batch of one kind
//     renderer.Draw(camera, world);           // once per eye or view
//
// Every vertex from the batch start to the end of the vertex list is pending; a closing
// operation turns the pending vertices into one batch kind (index lists or entries referring
// to them) and moves the batch start to the end. Nothing is stored on the GPU: each draw reads
// the vertices and index lists straight from memory (client-side arrays, which need a
// compatibility context), one draw per non-empty point, line or trace list, and one per
// textured entry (plane group) or cube.
//
// Shapes, built by the geometry shaders of "shaders/" from the vertices' position, size and
// colour (0..255 per channel, read as display values and linearised by the shaders):
//   glow points     a square facing the viewer, half side = size, fading out towards its rim;
//   glow lines      a ribbon facing the viewer along each segment, half width = each end's size;
//   glow cylinders  a tube along each segment, radius = each end's size, shaded towards the eye;
//   trace spheres   a sphere of radius size, lit by sun and sky, cut by the clip planes;
//   trace cylinders a tube (radius = each end's size), lit and cut like the spheres;
//   billboards      a textured rectangle facing the viewer: the texture rectangle (w, h, ax, ay)
//                   gives its size in texels (times the vertex size: world units per texel) and
//                   the texel (ax, ay), counted from the image's left and top edges, that sits on
//                   the vertex; the image's top is the texture's last row (t = 1), as frame
//                   buffers store it, so label textures stand upright;
//   planes          three vertices V1, V2, V3 (a corner and its two neighbours) span the
//                   rectangle V1 + s (V2 - V1) + t (V3 - V1), s and t in 0..1; texture coordinate
//                   (s, t), so a file texture (first row at t = 0) shows its first row along
//                   V1-V2; lit planes use the vertex colour, lit by sun and sky;
//   alpha planes    the same, blended with the texture's alpha, optionally drawn over everything
//                   (ignoreDepth);
//   cubes           a cube of half side size, turned by the cube orientation, lit by sun and sky.
// Trace geometry is cut by the active clip planes: a fragment at position p (the renderer's own
// space, before the world matrix) is kept where dot(plane.xyz, p) + plane.w >= 0 for every
// active plane.
//
// Ownership: the core object owns one renderer (no clip-plane slots) and every project two (ten
// slots each). Textured entries share their textures until the next Clear. The programs are
// owned by the shader manager.
//
// Threads: only the thread that owns the GL context; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

namespace SB
{
class Camera;
class Shader;
class Texture;
} // namespace SB
class UserGeometrySync;

class GeometryRenderer
{
public:
    // The 20 bytes the draw reads per vertex: position, size, colour bytes R, G, B, A.
    struct Vertex
    {
        glm::vec3 position{0.0f};
        float size = 0.0f;
        uint8_t color[4] = {0, 0, 0, 0};
    };

    // One vertex of a textured batch (billboards, planes, alpha planes).
    struct TexturedEntry
    {
        int32_t flag = 0;            // planes: lit; alpha planes: ignore depth; billboards: 0
        glm::ivec4 rectangle{0};     // texture rectangle (first.x, first.y, second.x, second.y)
        std::shared_ptr<SB::Texture> texture;
        int32_t vertexIndex = 0;
    };

    struct CubeEntry
    {
        glm::mat4 orientation{0.0f};
        int32_t vertexIndex = 0;
    };

    // The nine programs, in the order LoadShaders requests them.
    enum Program
    {
        GLOW_POINT,
        GLOW_LINE,
        GLOW_CYLINDER,
        BILLBOARD,
        TRACE_SPHERE,
        TRACE_CYLINDER,
        PLANE,
        ALPHA_PLANE,
        CUBE,
        PROGRAM_COUNT
    };

    // Empty lists, clipPlaneCapacity zero clip-plane slots (a negative capacity gives none).
    explicit GeometryRenderer(int clipPlaneCapacity);
    GeometryRenderer(const GeometryRenderer&) = delete;
    GeometryRenderer& operator=(const GeometryRenderer&) = delete;
    ~GeometryRenderer();

    // Requests the nine programs from the shader manager (needs a current GL context). A
    // program that does not build (reported by the shader code) leaves its batch kind undrawn.
    void LoadShaders();

    // Appends a vertex; each colour component is stored as its lowest 8 bits (300 -> 44, -1 ->
    // 255), not clamped.
    void AddVertex(const glm::vec3& position, float size, const glm::ivec4& colour);
    // The same with alpha 255.
    void AddOpaqueVertex(const glm::vec3& position, float size, const glm::ivec3& colour);

    // Closing operations; see the header comment for the shapes.
    void EndPoints();
    void EndLineStrip();           // segments (i - 1, i) through the pending vertices
    void EndLineStripWithPoints(); // the strip plus a glow point at every vertex
    void EndCylinderStrip();
    void EndSWCSpheres();
    void EndSWCCylinderStrip();
    void EndSWCStripWithSpheres();
    void EndBillboards();
    void EndPlanes();    // unlit, three entries per plane
    void EndLitPlanes(); // lit, three entries per plane
    void EndAlphaPlanes(bool ignoreDepth);
    // Textured quads (icons), three corners per quad: alpha planes, drawn over everything when
    // ignoreDepth is not 0.
    void EndTexturedQuads(int ignoreDepth);
    void EndCubes();

    // The texture and rectangle (first.x, first.y, second.x, second.y) of the next textured
    // batches.
    void SetTexture(std::shared_ptr<SB::Texture> texture, const glm::ivec2& first, const glm::ivec2& second);
    // The orientation of the next cubes.
    void SetCubeTransform(const glm::mat4& orientation) { m_cubeOrientation = orientation; }
    // The opacity of the trace geometry ("u_swcAlpha").
    void SetSWCAlpha(float alpha) { m_swcAlpha = alpha; }
    // count planes become active; when planes is not empty its first count entries are copied
    // into the first slots. A count above the capacity is reported and limited to it; a list
    // shorter than count is reported and only its entries are copied.
    void SetClipPlanes(const std::vector<glm::vec4>& planes, int count);
    // No active plane (the slots keep their values).
    void ClearClipPlanes() { m_planeCount = 0; }

    // Draws every batch with the camera's view and projection and the world matrix W (the
    // renderer's space to the scene). Changes nothing in the lists. Leaves depth test, sRGB
    // writes, face culling and blending (source alpha, one minus source alpha) on, the depth
    // function LEQUAL and the default vertex array bound.
    void Draw(const SB::Camera& camera, const glm::mat4& world);
    void Draw(const SB::Camera& camera);

    // Remembers the current trace sphere and trace cylinder index counts for Clear(true).
    void KeepSWCGeometry();
    // Empties the glow, textured and cube batches. keepSWC: the first kept-sphere + kept-cylinder
    // vertices stay (the vertex list is cut or zero-extended to that count) with the kept trace
    // indices; otherwise every vertex and trace index goes. Texture, rectangle, cube orientation,
    // trace alpha and clip planes are not touched.
    void Clear(bool keepSWC);

    // Cuts the pending vertices back to count vertices (no further than the batch start): what a
    // caller added but does not want closed. Used by the user-geometry sync for another user's
    // vertices that no batch key closed.
    void DiscardPendingFrom(size_t count);

    // The stylised head of a user without an avatar model, placed by the head matrix (columns:
    // the head's X, Y, Z axes and its position; the face looks along -Z): a wire frame always,
    // the face plate ("vxGuyFace.pvr") and the features of the emotion (0 neutral, 1 happy,
    // 2 sad, 3 angry, 4 hand raised, 5 inactive; others neutral) when faceVisible. colour: the
    // user's RGB bytes; the front colour is half of it, the rear colour a fifth of the front.
    // mouthOpen is clamped to 0..1.
    void DrawUserHead(const glm::ivec3& colour, const glm::mat4& head, float mouthOpen, bool faceVisible,
                      int emotion);
    // The raised hand alone, upright above the head (for users drawn with an avatar model).
    void DrawRaisedHand(const glm::ivec3& colour, const glm::mat4& head);

    // A three-axis cross at centre, half length h, also recorded into sync: for the axes x, y,
    // z in turn two vertices (centre + h axis, centre - h axis), sync.EndLineStrip(), then
    // EndLineStrip().
    void AddCross(UserGeometrySync& sync, const glm::vec3& centre, float halfLength, float size,
                  const glm::ivec4& colour);

    // --- State, for the user-geometry sync, owners and tests ------------------------------

    const std::vector<Vertex>& GetVertices() const { return m_vertices; }
    int32_t GetBatchStart() const { return m_batchStart; }
    const std::vector<uint32_t>& GetGlowPointIndices() const { return m_glowPointIndices; }
    const std::vector<uint32_t>& GetGlowLineIndices() const { return m_glowLineIndices; }
    const std::vector<uint32_t>& GetGlowCylinderIndices() const { return m_glowCylinderIndices; }
    const std::vector<uint32_t>& GetSWCSphereIndices() const { return m_swcSphereIndices; }
    const std::vector<uint32_t>& GetSWCCylinderIndices() const { return m_swcCylinderIndices; }
    const std::vector<TexturedEntry>& GetBillboards() const { return m_billboards; }
    const std::vector<TexturedEntry>& GetPlanes() const { return m_planes; }
    const std::vector<TexturedEntry>& GetAlphaPlanes() const { return m_alphaPlanes; }
    const std::vector<CubeEntry>& GetCubes() const { return m_cubes; }
    const std::vector<glm::vec4>& GetClipPlanes() const { return m_clipPlanes; }
    int32_t GetClipPlaneCount() const { return m_planeCount; }
    float GetSWCAlpha() const { return m_swcAlpha; }
    const std::shared_ptr<SB::Texture>& GetCurrentTexture() const { return m_currentTexture; }
    const glm::ivec4& GetTextureRectangle() const { return m_textureRectangle; }
    // The program of a batch kind; null before LoadShaders or when it did not build.
    SB::Shader* GetProgram(Program program) const { return m_programs[program]; }

private:
    // Appends the pairs (i - 1, i) of the pending vertices to indices.
    void AppendStrip(std::vector<uint32_t>& indices) const;
    void AppendPending(std::vector<uint32_t>& indices) const;
    void AppendTextured(std::vector<TexturedEntry>& entries, int32_t flag) const;
    void CloseBatch() { m_batchStart = static_cast<int32_t>(m_vertices.size()); }

    std::vector<Vertex> m_vertices;
    std::vector<uint32_t> m_glowPointIndices;
    std::vector<uint32_t> m_glowLineIndices;
    std::vector<uint32_t> m_glowCylinderIndices;
    std::vector<uint32_t> m_swcSphereIndices;
    std::vector<uint32_t> m_swcCylinderIndices;
    std::vector<TexturedEntry> m_billboards;
    std::vector<TexturedEntry> m_planes;
    std::vector<TexturedEntry> m_alphaPlanes;
    std::vector<CubeEntry> m_cubes;
    std::vector<glm::vec4> m_clipPlanes;
    std::shared_ptr<SB::Texture> m_currentTexture;
    glm::mat4 m_cubeOrientation{0.0f};
    glm::ivec4 m_textureRectangle{0};
    int32_t m_batchStart = 0;
    int32_t m_keptSphereCount = 0;
    int32_t m_keptCylinderCount = 0;
    SB::Shader* m_programs[PROGRAM_COUNT] = {};
    float m_swcAlpha = 1.0f;
    int32_t m_planeCount = 0;
};

static_assert(sizeof(GeometryRenderer::Vertex) == 20, "the draw reads 20-byte vertices");
