/*
 * Gathers vertices in main memory, sorts them into batches by kind, and draws the batches through
 * one shader program per kind. Vertices collect at the end of one shared list until a closing
 * operation records their positions in the index or entry list of its kind and moves the batch
 * start past them. Draw walks those lists in a fixed order, trace geometry first and cubes last,
 * and skips a kind whose program is null, so LoadShaders has to run before it shows anything.
 * Clear starts the next round, and can retain the trace geometry whose counts KeepSWCGeometry took
 * earlier.
 */
#include "geometryrenderer/geometryrenderer.h"

#include <algorithm>

#include "geometryrenderer/usergeometrysync.h"
#include "logging.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbscene/sbmeshbuffer.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{

// Stage files per program, in the order of GeometryRenderer::Program: vertex, geometry,
// fragment.
struct ProgramFiles
{
    const char* vertex;
    const char* geometry;
    const char* fragment;
};
// The row number is the Program value, and LoadShaders stores each result under it, so a new
// program needs its row and its enumerator at the same place. A missing row would still compile
// and leave null file names at the end of the table.
constexpr ProgramFiles kProgramFiles[GeometryRenderer::PROGRAM_COUNT] = {
    {"GlowGeometry.vs", "GlowGeometryPoint.gs", "GlowGeometryPoint.fs"},
    {"GlowGeometry.vs", "GlowGeometryLine.gs", "GlowGeometryLine.fs"},
    {"GlowGeometry.vs", "GlowGeometryCylinder.gs", "GlowGeometryCylinder.fs"},
    {"GlowGeometry.vs", "GlowGeometryBillboard.gs", "GlowGeometryBillboard.fs"},
    {"SWCVertexCommon.vs", "SWCSphere.gs", "SWCSphere.fs"},
    {"SWCVertexCommon.vs", "SWCCylinder.gs", "SWCCylinder.fs"},
    {"GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboard.fs"},
    {"GlowGeometry.vs", "GeometryPlane.gs", "GlowGeometryBillboardAlpha.fs"},
    {"GlowGeometryCube.vs", "GlowGeometryCube.gs", "GlowGeometryCube.fs"},
};

// The uniform's location, looked up by name in the program's table (-1 when it has none).
GLint Location(const SB::Shader& shader, const char* name) { return shader.GetUniform(name).location; }

// GL_FALSE means no transposing: glm stores matrices column by column, which is the layout GL
// expects. Location -1 marks a uniform the program does not have, so one caller can serve programs
// with different sets of uniforms.
void SetMatrix(GLint location, const glm::mat4& m)
{
    if (location != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, &m[0][0]);
}

void SetVec3(GLint location, const glm::vec3& v)
{
    if (location != -1)
        glUniform3fv(location, 1, &v.x);
}

void SetVec4(GLint location, const glm::vec4& v)
{
    if (location != -1)
        glUniform4fv(location, 1, &v.x);
}

void SetInt(GLint location, int value)
{
    if (location != -1)
        glUniform1i(location, value);
}

// Points the program's three attributes at the vertex list for one draw and disables them
// again when it ends.
class VertexArrays
{
public:
    // The pointers refer straight to the vector's memory, so the list must not grow or shrink
    // while this object lives. Draw meets this by not changing the lists, and builds one of these
    // only for a batch list that is not empty.
    VertexArrays(const SB::Shader& shader, const std::vector<GeometryRenderer::Vertex>& vertices)
    {
        const GLsizei stride = sizeof(GeometryRenderer::Vertex);
        const GeometryRenderer::Vertex* first = vertices.data();
        // The pointer is set only when Enable returns true; a location of -1 cast to unsigned
        // would otherwise become a huge attribute index.
        if (m_position.Enable(shader.a_pos))
            glVertexAttribPointer(static_cast<GLuint>(shader.a_pos.location), 3, GL_FLOAT, GL_FALSE, stride,
                                  &first->position);
        if (m_size.Enable(shader.a_weight))
            glVertexAttribPointer(static_cast<GLuint>(shader.a_weight.location), 1, GL_FLOAT, GL_FALSE, stride,
                                  &first->size);
        // Unnormalised: the shaders receive 0..255.
        if (m_colour.Enable(shader.a_color))
            glVertexAttribPointer(static_cast<GLuint>(shader.a_color.location), 4, GL_UNSIGNED_BYTE, GL_FALSE,
                                  stride, first->color);
    }

private:
    SB::VertexAttribGuard m_position, m_size, m_colour;
};

// Adds one draw call plus the primitive count the caller worked out: one per point, one per pair
// of line indices, 2 per billboard or plane and 12 per cube.
void Count(int primitives)
{
    SB::RenderStats::GetInstance().AddDrawCall();
    SB::RenderStats::GetInstance().AddPrimitives(primitives);
}
} // namespace

// The capacity is raised to 0 before the cast, because a negative int turned into size_t would ask
// for an enormous vector. The number of slots stays fixed afterwards; SetClipPlanes reads it back
// from the vector's size.
GeometryRenderer::GeometryRenderer(int clipPlaneCapacity)
    : m_clipPlanes(static_cast<size_t>(std::max(clipPlaneCapacity, 0)), glm::vec4(0.0f))
{
}

GeometryRenderer::~GeometryRenderer() = default;

void GeometryRenderer::LoadShaders()
{
    SB::ShaderManager* manager = SB::ShaderManager::Instance();
    for (int i = 0; i < PROGRAM_COUNT; ++i)
    {
        const ProgramFiles& files = kProgramFiles[i];
        // GetShader takes the fragment file first, then vertex and geometry, which differs from
        // the field order of ProgramFiles. All three are plain strings, so the compiler would not
        // notice a swap.
        SB::Shader* shader = manager->GetShader(files.fragment, files.vertex, files.geometry);
        // An unusable shader is stored as null, so Draw has a single test for both cases. The
        // pointer is not owned here.
        m_programs[i] = shader && shader->IsUsable() ? shader : nullptr;
    }
}

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, const glm::ivec4& colour)
{
    Vertex vertex;
    vertex.position = position;
    vertex.size = size;
    // Going through uint32_t before masking gives negative components a defined wrap: 256 becomes
    // 0 and -2 becomes 254.
    for (int c = 0; c < 4; ++c)
        vertex.color[c] = static_cast<uint8_t>(static_cast<uint32_t>(colour[c]) & 0xFFu);
    m_vertices.push_back(vertex);
}

void GeometryRenderer::AddOpaqueVertex(const glm::vec3& position, float size, const glm::ivec3& colour)
{
    AddVertex(position, size, glm::ivec4(colour, 255));
}

// The stored indices count from the start of the whole vertex list, not from the batch start, so
// they stay right when later vertices make the vector reallocate. With nothing pending, nothing is
// appended.
void GeometryRenderer::AppendPending(std::vector<uint32_t>& indices) const
{
    for (size_t i = static_cast<size_t>(m_batchStart); i < m_vertices.size(); ++i)
        indices.push_back(static_cast<uint32_t>(i));
}

void GeometryRenderer::AppendStrip(std::vector<uint32_t>& indices) const
{
    // Starting one past the batch start gives every segment a predecessor inside its own batch, so
    // two strips are not joined. With batch start 10 and 13 vertices the pairs are (10, 11) and
    // (11, 12); with one pending vertex there is no pair.
    for (size_t i = static_cast<size_t>(m_batchStart) + 1; i < m_vertices.size(); ++i)
    {
        indices.push_back(static_cast<uint32_t>(i - 1));
        indices.push_back(static_cast<uint32_t>(i));
    }
}

// Texture and rectangle are taken at closing time, not when the vertices were added, so SetTexture
// has to come before the closing call. Each entry holds its own share of the texture, so a later
// SetTexture does not affect batches already closed.
void GeometryRenderer::AppendTextured(std::vector<TexturedEntry>& entries, int32_t flag) const
{
    for (size_t i = static_cast<size_t>(m_batchStart); i < m_vertices.size(); ++i)
    {
        TexturedEntry entry;
        entry.flag = flag;
        entry.rectangle = m_textureRectangle;
        entry.texture = m_currentTexture;
        entry.vertexIndex = static_cast<int32_t>(i);
        entries.push_back(std::move(entry));
    }
}

void GeometryRenderer::EndPoints()
{
    AppendPending(m_glowPointIndices);
    CloseBatch();
}

void GeometryRenderer::EndLineStrip()
{
    AppendStrip(m_glowLineIndices);
    CloseBatch();
}

void GeometryRenderer::EndLineStripWithPoints()
{
    // A point at every vertex of the strip, and the strip's segments.
    AppendPending(m_glowPointIndices);
    // Both lists must be filled before CloseBatch, which moves the batch start and leaves nothing
    // pending for a second append.
    AppendStrip(m_glowLineIndices);
    CloseBatch();
}

void GeometryRenderer::EndCylinderStrip()
{
    AppendStrip(m_glowCylinderIndices);
    CloseBatch();
}

void GeometryRenderer::EndSWCSpheres()
{
    AppendPending(m_swcSphereIndices);
    CloseBatch();
}

void GeometryRenderer::EndSWCCylinderStrip()
{
    AppendStrip(m_swcCylinderIndices);
    CloseBatch();
}

// Both kinds refer to the same vertices: three pending vertices give three sphere indices and four
// cylinder indices, with no vertex stored twice.
void GeometryRenderer::EndSWCStripWithSpheres()
{
    AppendPending(m_swcSphereIndices);
    AppendStrip(m_swcCylinderIndices);
    CloseBatch();
}

void GeometryRenderer::EndBillboards()
{
    AppendTextured(m_billboards, 0);
    CloseBatch();
}

// Draw groups the plane list by threes from its very beginning, across batches. The number of
// pending vertices should therefore be a multiple of three: a batch closed with four would shift
// the grouping of every plane after it. The same holds for lit and alpha planes.
void GeometryRenderer::EndPlanes()
{
    AppendTextured(m_planes, 0);
    CloseBatch();
}

// Lit and unlit planes share one list and are drawn in the order they were closed; the flag tells
// them apart.
void GeometryRenderer::EndLitPlanes()
{
    AppendTextured(m_planes, 1);
    CloseBatch();
}

void GeometryRenderer::EndAlphaPlanes(bool ignoreDepth)
{
    AppendTextured(m_alphaPlanes, ignoreDepth ? 1 : 0);
    CloseBatch();
}

void GeometryRenderer::EndTexturedQuads(int ignoreDepth)
{
    EndAlphaPlanes(ignoreDepth != 0);
}

// The orientation is copied into each entry, so it can change between batches of one frame. It
// starts as the zero matrix, so SetCubeTransform has to come before the first cubes are closed.
void GeometryRenderer::EndCubes()
{
    for (size_t i = static_cast<size_t>(m_batchStart); i < m_vertices.size(); ++i)
        m_cubes.push_back(CubeEntry{m_cubeOrientation, static_cast<int32_t>(i)});
    CloseBatch();
}

// The setting holds for every textured batch closed from now on, until the next call; Clear does
// not reset it.
void GeometryRenderer::SetTexture(std::shared_ptr<SB::Texture> texture, const glm::ivec2& first,
                                  const glm::ivec2& second)
{
    m_currentTexture = std::move(texture);
    m_textureRectangle = glm::ivec4(first.x, first.y, second.x, second.y);
}

void GeometryRenderer::SetClipPlanes(const std::vector<glm::vec4>& planes, int count)
{
    const int capacity = static_cast<int>(m_clipPlanes.size());
    // With ten slots, a count of 12 is limited to 10 and a count of -3 becomes 0. This has to
    // happen before the copy, which would otherwise write past the slots.
    if (count < 0 || count > capacity)
    {
        Print(PRINT_ERROR, "GeometryRenderer::SetClipPlanes: %d planes asked for, the renderer has %d slots", count,
              capacity);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        count = std::clamp(count, 0, capacity);
    }
    if (!planes.empty())
    {
        if (planes.size() < static_cast<size_t>(count))
        {
            Print(PRINT_ERROR, "GeometryRenderer::SetClipPlanes: %d planes asked for, %zu given", count,
                  planes.size());
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
        // With a count of 4 and two planes given, two slots are overwritten, the other two keep
        // their earlier values, and all four become active. An empty list skips the copy
        // altogether and only changes how many slots are active.
        const size_t copied = std::min(planes.size(), static_cast<size_t>(count));
        std::copy(planes.begin(), planes.begin() + static_cast<std::ptrdiff_t>(copied), m_clipPlanes.begin());
    }
    m_planeCount = count;
}

// The numbers are index counts, not vertex counts, and cover only batches already closed. They
// stay in force through Clear(false), so this has to be called again once the trace has been
// rebuilt; if it was never called, Clear(true) keeps nothing.
void GeometryRenderer::KeepSWCGeometry()
{
    m_keptSphereCount = static_cast<int32_t>(m_swcSphereIndices.size());
    m_keptCylinderCount = static_cast<int32_t>(m_swcCylinderIndices.size());
}

void GeometryRenderer::Clear(bool keepSWC)
{
    m_glowPointIndices.clear();
    m_glowLineIndices.clear();
    m_glowCylinderIndices.clear();
    m_billboards.clear();
    m_planes.clear();
    m_alphaPlanes.clear();
    m_cubes.clear();
    if (!keepSWC)
    {
        m_vertices.clear();
        m_swcSphereIndices.clear();
        m_swcCylinderIndices.clear();
        m_batchStart = 0;
        return;
    }
    // The sum is an upper estimate for a trace whose vertices are each used by an index. A strip
    // of three vertices closed with spheres gives 3 + 4 = 7, so the list grows from three vertices
    // to seven, the last four being default ones, and the next batch starts at 7.
    const int32_t kept = m_keptSphereCount + m_keptCylinderCount;
    m_batchStart = kept;
    m_vertices.resize(static_cast<size_t>(kept));
    // The size tests let resize only shorten. After a Clear(false) the lists can be shorter than
    // the remembered counts, and growing them would add indices of value 0, which would draw
    // vertex 0 again.
    if (m_swcCylinderIndices.size() > static_cast<size_t>(m_keptCylinderCount))
        m_swcCylinderIndices.resize(static_cast<size_t>(m_keptCylinderCount));
    if (m_swcSphereIndices.size() > static_cast<size_t>(m_keptSphereCount))
        m_swcSphereIndices.resize(static_cast<size_t>(m_keptSphereCount));
    // Kept geometry built against the protocol (the trace vertices first after a full clear,
    // each used by a trace index) only refers to kept vertices. An index past them would make
    // the draw read beyond the vertex list: such spheres and segments are dropped.
    const uint32_t limit = static_cast<uint32_t>(kept);
    const size_t spheres = m_swcSphereIndices.size();
    std::erase_if(m_swcSphereIndices, [limit](uint32_t i) { return i >= limit; });
    size_t write = 0;
    // Compacts the list in place, two indices at a time, so that a segment stays or goes as a
    // whole. write never passes read, so no unread pair is overwritten. With limit 4, the indices
    // 2, 3, 3, 4 shrink to 2, 3.
    for (size_t read = 0; read + 1 < m_swcCylinderIndices.size(); read += 2)
        if (m_swcCylinderIndices[read] < limit && m_swcCylinderIndices[read + 1] < limit)
        {
            m_swcCylinderIndices[write++] = m_swcCylinderIndices[read];
            m_swcCylinderIndices[write++] = m_swcCylinderIndices[read + 1];
        }
    const bool cylindersDropped = write != m_swcCylinderIndices.size();
    m_swcCylinderIndices.resize(write);
    if (spheres != m_swcSphereIndices.size() || cylindersDropped)
    {
        Print(PRINT_WARNING, "GeometryRenderer::Clear: kept trace geometry refers to vertices beyond the %d kept ones; "
                             "those spheres and segments are dropped",
              kept);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    }
}

// The count is raised to the batch start because closed batches may refer to the vertices before
// it. With batch start 10 and 14 vertices, a count of 12 removes two, a count of 4 removes four,
// and a count of 20 changes nothing.
void GeometryRenderer::DiscardPendingFrom(size_t count)
{
    count = std::max(count, static_cast<size_t>(m_batchStart));
    if (count < m_vertices.size())
        m_vertices.resize(count);
}

// Expects no pending vertices on entry, since the first strip would join them to the cross. Each
// axis is closed on its own; a single strip through all six ends would also draw lines from one
// arm to the next.
void GeometryRenderer::AddCross(UserGeometrySync& sync, const glm::vec3& centre, float halfLength, float size,
                                const glm::ivec4& colour)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        offset[axis] = halfLength;
        AddVertex(centre + offset, size, colour);
        AddVertex(centre - offset, size, colour);
        // Called while the two vertices are still pending; the renderer's own EndLineStrip then
        // moves the batch start past them.
        sync.EndLineStrip();
        EndLineStrip();
    }
}

void GeometryRenderer::Draw(const SB::Camera& camera) { Draw(camera, glm::mat4(1.0f)); }

void GeometryRenderer::Draw(const SB::Camera& camera, const glm::mat4& world)
{
    // Without loaded function pointers no GL call below could be made, so the batches are left as
    // they are.
    if (!SB::GLFunctionsLoaded())
        return;
    const glm::mat4& view = camera.GetViewMatrix();
    const glm::mat4& projection = camera.GetProjectionMatrix();
    // The matrices act on column vectors, so the rightmost is applied first: world, then view,
    // then projection.
    const glm::mat4 worldView = view * world;
    const glm::mat4 worldViewProjection = projection * worldView;

    // 1. State. Vertices and indices come from client memory: the default vertex array object
    //    and no buffers.
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Depth writes stay on through all the steps below, blended ones included, so what is drawn
    // early can hide what is drawn later behind it.
    glDepthMask(GL_TRUE);
    glBindVertexArray(0);
    // With a buffer bound, GL would read the pointers given later as offsets into that buffer. The
    // element buffer binding belongs to the vertex array object, so it is cleared only after
    // object 0 has been bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    // Makes the program current before the caller sets uniforms, because glUniform calls act on
    // the current program. A null result tells the caller to skip the batch kind.
    auto program = [this](Program p) -> const SB::Shader* {
        const SB::Shader* shader = m_programs[p];
        if (shader)
            SB::UseProgram(shader->GetProgramID());
        return shader;
    };
    auto matrices = [&](const SB::Shader& shader) {
        SetMatrix(shader.u_WVP.location, worldViewProjection);
        SetMatrix(shader.u_WV.location, worldView);
        SetMatrix(shader.u_P.location, projection);
    };
    // The uniforms of the lit trace programs, each written when the program has it.
    auto litGroup = [&](const SB::Shader& shader) {
        matrices(shader);
        SetMatrix(Location(shader, "u_IWV"), glm::inverse(worldView));
        SetVec3(Location(shader, "u_sunDirection"), glm::vec3(1.0f, 0.0f, 1.0f));
        SetVec3(Location(shader, "u_sunLuminance"), glm::vec3(0.7f));
        SetVec3(Location(shader, "u_skyLuminance"), glm::vec3(0.3f));
        // The w of 0 makes this a direction, so the camera's translation has no effect on it. Only
        // the view matrix is applied: the world matrix does not turn the light.
        SetVec4(Location(shader, "u_sunDirectionWV"), view * glm::vec4(1.0f, 0.0f, 1.0f, 0.0f));
        SetVec4(Location(shader, "u_skyDirectionWV"), view * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        const GLint alpha = Location(shader, "u_swcAlpha");
        if (alpha != -1)
            glUniform1f(alpha, m_swcAlpha);
        SetInt(Location(shader, "u_planeCount"), m_planeCount);
        // All slots are uploaded, not just the active ones; u_planeCount carries how many are
        // active. The emptiness test is needed because a renderer without slots has no first
        // element to take the address of.
        const GLint planes = Location(shader, "u_planeList[0]");
        if (planes != -1 && !m_clipPlanes.empty())
            glUniform4fv(planes, static_cast<GLsizei>(m_clipPlanes.size()), &m_clipPlanes[0].x);
    };
    auto drawIndices = [this](const SB::Shader& shader, GLenum mode, const std::vector<uint32_t>& indices,
                              int primitives) {
        // Has to outlive the draw call below, since its destruction disables the attributes again.
        VertexArrays arrays(shader, m_vertices);
        glDrawElements(mode, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
        Count(primitives);
    };

    // 2. Trace spheres.
    if (!m_swcSphereIndices.empty())
        if (const SB::Shader* shader = program(TRACE_SPHERE))
        {
            litGroup(*shader);
            drawIndices(*shader, GL_POINTS, m_swcSphereIndices, static_cast<int>(m_swcSphereIndices.size()));
        }
    // 3.
    glDisable(GL_CULL_FACE);
    // 4. Trace cylinders.
    if (m_swcCylinderIndices.size() >= 2)
        if (const SB::Shader* shader = program(TRACE_CYLINDER))
        {
            litGroup(*shader);
            drawIndices(*shader, GL_LINES, m_swcCylinderIndices, static_cast<int>(m_swcCylinderIndices.size() / 2));
        }
    // 5.
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Accepts equal depth, so that overlays lying exactly on geometry already drawn, such as glow
    // points on the ends of glow lines, are not rejected as GL_LESS would do.
    glDepthFunc(GL_LEQUAL);
    // 6-8. Glow lines, points and cylinders.
    if (m_glowLineIndices.size() >= 2)
        if (const SB::Shader* shader = program(GLOW_LINE))
        {
            matrices(*shader);
            drawIndices(*shader, GL_LINES, m_glowLineIndices, static_cast<int>(m_glowLineIndices.size() / 2));
        }
    if (!m_glowPointIndices.empty())
        if (const SB::Shader* shader = program(GLOW_POINT))
        {
            matrices(*shader);
            drawIndices(*shader, GL_POINTS, m_glowPointIndices, static_cast<int>(m_glowPointIndices.size()));
        }
    if (m_glowCylinderIndices.size() >= 2)
        if (const SB::Shader* shader = program(GLOW_CYLINDER))
        {
            matrices(*shader);
            drawIndices(*shader, GL_LINES, m_glowCylinderIndices, static_cast<int>(m_glowCylinderIndices.size() / 2));
        }

    // 9. Billboards, one draw per entry that has a texture.
    if (!m_billboards.empty())
        if (const SB::Shader* shader = program(BILLBOARD))
        {
            matrices(*shader);
            // The sampler is pointed at texture unit 0 once; the loop then only changes which
            // texture is bound with Bind(0).
            SetInt(shader->u_texture.location, 0);
            VertexArrays arrays(*shader, m_vertices);
            const GLint lit = Location(*shader, "u_isLit");
            for (const TexturedEntry& entry : m_billboards)
            {
                if (!entry.texture)
                    continue;
                if (entry.flag == 0)
                    SetInt(lit, 0);
                // Rectangle and texture are per-draw state, which is why each entry needs a draw
                // call of its own. The integer rectangle is converted because the uniform is set
                // as four floats.
                SetVec4(shader->u_textureTransform.location, glm::vec4(entry.rectangle));
                entry.texture->Bind(0);
                // A local variable can serve as the index list: with no element buffer bound,
                // glDrawElements reads client memory before it returns.
                const GLuint index = static_cast<GLuint>(entry.vertexIndex);
                glDrawElements(GL_POINTS, 1, GL_UNSIGNED_INT, &index);
                Count(2);
            }
        }

    // 10. Planes: three entries per plane; the first carries flag, rectangle and texture. An
    //     incomplete last group is not drawn.
    if (!m_planes.empty())
        if (const SB::Shader* shader = program(PLANE))
        {
            matrices(*shader);
            SetInt(shader->u_texture.location, 0);
            VertexArrays arrays(*shader, m_vertices);
            const GLint lit = Location(*shader, "u_isLit");
            for (size_t i = 0; i + 3 <= m_planes.size(); i += 3)
            {
                const TexturedEntry& first = m_planes[i];
                // Uniform values stay in the program from one draw to the next, so u_isLit is
                // written for every plane; an unlit plane after a lit one would otherwise stay
                // lit.
                if (first.flag != 0)
                {
                    SetInt(lit, 1);
                    SetVec3(Location(*shader, "u_sunDirection"), glm::vec3(0.7071068f, 0.0f, 0.7071068f));
                    SetVec3(Location(*shader, "u_sunLuminance"), glm::vec3(0.7f));
                    SetVec3(Location(*shader, "u_skyLuminance"), glm::vec3(0.3f));
                    SetInt(Location(*shader, "u_hasTexture"), 0);
                    SetInt(Location(*shader, "u_hasColor"), 1);
                }
                else
                    SetInt(lit, 0);
                // A lit plane is coloured by its vertices; only an unlit one needs its texture.
                if (!first.texture && first.flag == 0)
                    continue;
                SetVec4(shader->u_textureTransform.location, glm::vec4(first.rectangle));
                if (first.texture)
                    first.texture->Bind(0);
                // The other two entries supply only their vertex indices. The three corners go in
                // as one triangle, and it is counted as two primitives because the plane is a full
                // rectangle.
                const GLuint triangle[3] = {static_cast<GLuint>(m_planes[i].vertexIndex),
                                            static_cast<GLuint>(m_planes[i + 1].vertexIndex),
                                            static_cast<GLuint>(m_planes[i + 2].vertexIndex)};
                glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, triangle);
                Count(2);
            }
        }

    // 11. Alpha planes.
    if (!m_alphaPlanes.empty())
        if (const SB::Shader* shader = program(ALPHA_PLANE))
        {
            matrices(*shader);
            SetInt(shader->u_texture.location, 0);
            VertexArrays arrays(*shader, m_vertices);
            const GLint ignoreDepth = Location(*shader, "u_ignoreDepth");
            for (size_t i = 0; i + 3 <= m_alphaPlanes.size(); i += 3)
            {
                const TexturedEntry& first = m_alphaPlanes[i];
                // There is no lit variant here as there is for planes, so a group whose first
                // entry has no texture is skipped whatever its flag.
                if (!first.texture)
                    continue;
                SetVec4(shader->u_textureTransform.location, glm::vec4(first.rectangle));
                // The depth test itself stays enabled and unchanged; drawing over everything is
                // left to the program, which gets the flag through this uniform.
                SetInt(ignoreDepth, first.flag);
                first.texture->Bind(0);
                const GLuint triangle[3] = {static_cast<GLuint>(m_alphaPlanes[i].vertexIndex),
                                            static_cast<GLuint>(m_alphaPlanes[i + 1].vertexIndex),
                                            static_cast<GLuint>(m_alphaPlanes[i + 2].vertexIndex)};
                glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, triangle);
                Count(2);
            }
        }

    // 12. Cubes.
    if (!m_cubes.empty())
        if (const SB::Shader* shader = program(CUBE))
        {
            SetMatrix(shader->u_WVP.location, worldViewProjection);
            SetMatrix(shader->u_WV.location, worldView);
            // World and view-projection are also passed separately, next to the combined matrices
            // the other kinds get.
            SetMatrix(shader->u_VP.location, projection * view);
            SetMatrix(shader->u_P.location, projection);
            SetMatrix(shader->u_W.location, world);
            SetVec3(Location(*shader, "u_sunDirection"), glm::vec3(1.0f, 0.0f, 1.0f));
            SetVec3(Location(*shader, "u_sunLuminance"), glm::vec3(0.5f));
            SetVec3(Location(*shader, "u_skyLuminance"), glm::vec3(0.8f));
            // The inverse view matrix takes the camera's origin back to the scene, and the w of 1
            // keeps the translation: a camera standing at (2, 3, 4) gives (2, 3, 4, 1).
            SetVec4(shader->u_eyePosition.location, camera.GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
            VertexArrays arrays(*shader, m_vertices);
            for (const CubeEntry& cube : m_cubes)
            {
                // The orientation is a uniform, so cubes cannot share a draw call even when they
                // were closed in one batch.
                SetMatrix(Location(*shader, "u_orientation"), cube.orientation);
                const GLuint index = static_cast<GLuint>(cube.vertexIndex);
                glDrawElements(GL_POINTS, 1, GL_UNSIGNED_INT, &index);
                Count(12);
            }
        }

    // 13.
    glEnable(GL_CULL_FACE);
}
