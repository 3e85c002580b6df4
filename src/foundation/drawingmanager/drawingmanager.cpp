/*
 * Keeps strokes as lists of nodes in project coordinates and rebuilds their vertices from those
 * lists every frame, so a moved or rescaled project needs no change to the strokes. Data runs from
 * m_strokeLists through BuildGeometry into three parallel per-frame lists (vertices, indices,
 * brush modes), which Draw walks by batch number. The batch at index m_batchCount is the open one:
 * AddBrushPoint fills it and BuildStrokeIndices closes it by adding its indices and raising the
 * count. ResetFrame has to run between two Updates, or the same strokes pile up in the batches
 * twice. Shared nodes end up in the same lists as local strokes, so drawing makes no difference
 * between them.
 */
#include "foundation/drawingmanager/drawingmanager.h"

#include <algorithm>

#include <glm/gtc/type_ptr.hpp>

#include "core.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "statesync/worldstate.h"

DrawingManager::DrawingManager() : DrawingManager(nullptr) {}

DrawingManager::DrawingManager(Core* core) : m_core(core)
{
    // m_shader and the swatches are set up only here and nothing retries later, so GL has to be
    // loaded before construction for this manager ever to draw.
    if (!SB::GLFunctionsLoaded())
        return;
    m_shader = SB::ShaderManager::Instance()->GetShader("FlatLitBrush.fs", "FlatLitBrush.vs", "FlatLitBrush.gs");
    MakeSwatches();
}

DrawingManager::~DrawingManager() = default;

void DrawingManager::MakeSwatches()
{
    for (int i = 0; i < kColorCount; ++i)
    {
        std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
        const uint8_t pixel[4] = {uint8_t(m_colors[size_t(i)].r), uint8_t(m_colors[size_t(i)].g),
                                  uint8_t(m_colors[size_t(i)].b), 255};
        // The GL calls below act on whichever texture is bound, so the bind comes first.
        texture->Bind(0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The pixels go straight to GL rather than through the texture object, so its size is set
        // by hand.
        texture->m_width = 1;
        texture->m_height = 1;
        texture->Unbind();
        m_colorTextures[size_t(i)] = std::move(texture);
    }
}

// ---- Palette --------------------------------------------------------------------------------------

void DrawingManager::SetColorIndex(int index)
{
    // Steps past either end wrap: 8 gives 0 and -1 gives 7. This is no modulo, as 10 also gives 0.
    // GetColor and GetColorTexture index their arrays unchecked and rely on the range kept here.
    if (index >= kColorCount)
        m_colorIndex = 0;
    else if (index < 0)
        m_colorIndex = kColorCount - 1;
    else
        m_colorIndex = index;
}

// ---- Strokes --------------------------------------------------------------------------------------

int DrawingManager::GetSessionUserId() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client || client->GetState() != MultiplayerClient::STATE_CONNECTED)
        return -1;
    const int id = client->GetUserId();
    // The result is used as an index into m_strokeLists, so an id outside 0 to 31 counts as no
    // session. The local slot is then 0, and Clear takes its offline path and sends nothing.
    return id >= 0 && id < kSlots ? id : -1;
}

int DrawingManager::GetLocalSlot() const
{
    // Worked out afresh on each call, so the local slot can change when the connection does; don't
    // keep a reference from GetLocalStrokes across frames.
    const int id = GetSessionUserId();
    return id >= 0 ? id : 0;
}

void DrawingManager::AddStroke(const Stroke& stroke)
{
    GetLocalStrokes().push_back(stroke);
}

void DrawingManager::Undo()
{
    StrokeList& local = GetLocalStrokes();
    if (local.empty())
    {
        if (m_redoStrokes.empty())
            return;
        // This is how an offline Clear is undone: clearing strokes A, B leaves the slot empty and
        // A, B in the redo list, and the next Undo brings both back at once.
        local = m_redoStrokes;
        m_redoStrokes.clear();
        return;
    }
    // The redo list grows in order of undoing, so its last entry is the most recently undone. From
    // A, B, C two undos leave A in the slot and C, B in the redo list; Redo then returns B first
    // and C after it.
    m_redoStrokes.push_back(std::move(local.back()));
    local.pop_back();
}

void DrawingManager::Redo()
{
    StrokeList& local = GetLocalStrokes();
    // Tested before the single-stroke step: after an offline Clear of A, B, taking strokes one by
    // one from the end would bring them back as B, A.
    if (local.empty() && !m_redoStrokes.empty())
    {
        local = std::move(m_redoStrokes);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        m_redoStrokes.clear();
        return;
    }
    if (m_redoStrokes.empty())
        return;
    local.push_back(std::move(m_redoStrokes.back()));
    m_redoStrokes.pop_back();
}

void DrawingManager::Clear()
{
    const int id = GetSessionUserId();
    if (id < 0)
    {
        // The copy has to be made before the loop empties slot 0. It replaces the redo list, so
        // strokes undone earlier can't be redone after this.
        m_redoStrokes = m_strokeLists[0];
        for (StrokeList& list : m_strokeLists)
            list.clear();
        return;
    }
    // Unlike the offline path, this leaves the redo list as it was, so the strokes cleared here
    // don't enter it.
    m_strokeLists[size_t(id)].clear();
    DrawingNode clear;
    clear.type = NODE_CLEAR;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateDrawingPoints(clear);
}

// ---- Shared state ---------------------------------------------------------------------------------

void DrawingManager::ApplySharedNode(int slot, const DrawingNode& node)
{
    if (slot < 0 || slot >= kSlots)
        return;
    StrokeList& list = m_strokeLists[size_t(slot)];
    switch (node.type)
    {
    case NODE_POINT:
        // The emptiness tests come first because back() on an empty vector is undefined. Nodes
        // with stroke ids 4, 4, 5 give two strokes, of two nodes and one.
        if (list.empty() || list.back().empty() || list.back().back().strokeId != node.strokeId)
            list.push_back(Stroke{node});
        else
            list.back().push_back(node);
        break;
    case NODE_ERASE:
    {
        // One node inside the radius is enough to remove the whole stroke. The comparison is
        // strict: with an erase size of 2, a node at distance 2 stays, and a size of 0 removes
        // nothing.
        const auto touched = [&node](const Stroke& stroke)
        {
            return std::any_of(stroke.begin(), stroke.end(), [&node](const DrawingNode& n)
                               { return glm::length(n.position - node.position) < node.size; });
        };
        // remove_if keeps the order of the remaining strokes, so list.back() is still the latest
        // one when the next point arrives.
        list.erase(std::remove_if(list.begin(), list.end(), touched), list.end());
        break;
    }
    case NODE_CLEAR:
        list.clear();
        break;
    default:
        break;
    }
}

void DrawingManager::ApplySharedState()
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return;
    // Counts that the item's bytes cannot hold are refused by the reader (nothing is read).
    std::vector<DrawingNode> nodes;
    world->GetItemFile().ReadState(StateSync::Item::DrawingPoints, nodes);

    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const int ownId = client ? client->GetUserId() : -1;
    const uint32_t slots = connected ? client->GetClientSlots() : 0u;
    for (int f = 0; f < kSlots; ++f)
    {
        // A slot beyond the nodes read gets a default node of type NODE_NONE and is skipped below,
        // which also covers an empty or refused item.
        const DrawingNode s = size_t(f) < nodes.size() ? nodes[size_t(f)] : DrawingNode();
        const DrawingNode& last = m_lastNodes[size_t(f)];
        // Colour, size and stroke id are not compared: a node that differs from the last one only
        // in those is not applied.
        const bool isNew = s.position != last.position || s.type != last.type;
        if (!isNew || s.type == NODE_NONE)
            continue;
        // Recorded before the skips below, so a node passed over now is not applied later, for
        // example once the server lists its slot.
        m_lastNodes[size_t(f)] = s;
        if (f == ownId)
            continue;
        // The unsigned 1u keeps the shift defined for slot 31, the top bit of the mask.
        if (connected && !(slots & (1u << f)))
            continue;
        ApplySharedNode(f, s);
    }
}

// ---- Geometry -------------------------------------------------------------------------------------

void DrawingManager::AddBrushPoint(const glm::vec3& position, float size, const glm::ivec3& color,
                                   const glm::vec3& direction)
{
    if (m_vertexBatches.size() <= size_t(m_batchCount))
        m_vertexBatches.resize(size_t(m_batchCount) + 1);
    BrushVertex v;
    v.position = position;
    v.size = size;
    v.direction = direction;
    // Conversion to a byte keeps only the low eight bits, so channels have to be 0 to 255 already;
    // 256 would become 0.
    v.color[0] = uint8_t(color.r);
    v.color[1] = uint8_t(color.g);
    v.color[2] = uint8_t(color.b);
    v.color[3] = 255;
    m_vertexBatches[size_t(m_batchCount)].push_back(v);
}

void DrawingManager::BuildStrokeIndices()
{
    // True when no point was added since the last close. The count then stays put, so a caller
    // should push a brush mode only for a batch that really closed, or later modes shift onto the
    // wrong batches.
    if (m_vertexBatches.size() <= size_t(m_batchCount))
        return;
    if (m_indexBatches.size() <= size_t(m_batchCount))
        m_indexBatches.resize(size_t(m_batchCount) + 1);
    std::vector<uint32_t>& indices = m_indexBatches[size_t(m_batchCount)];
    const size_t n = m_vertexBatches[size_t(m_batchCount)].size();
    for (size_t i = 0; i < n; ++i)
        indices.push_back(uint32_t(i));
    ++m_batchCount;
}

void DrawingManager::ResetFrame()
{
    m_vertexBatches.clear();
    m_indexBatches.clear();
    m_batchBrushModes.clear();
    // Has to return to 0 together with the lists, since it is the index at which the next point
    // opens a batch.
    m_batchCount = 0;
}

void DrawingManager::BuildGeometry()
{
    const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const glm::mat4 m = placement ? placement->GetCorrectedTransform() : glm::mat4(1.0f);
    // Directions take only the 3 x 3 part, so the project's translation doesn't affect them. They
    // are not normalised again and carry any scale in the matrix.
    const glm::mat3 linear(m);
    const float k = placement ? placement->GetScale() : 1.0f;
    for (const StrokeList& list : m_strokeLists)
        for (const Stroke& stroke : list)
        {
            // An empty stroke would close no batch yet still push a mode, and front() on it is
            // undefined.
            if (stroke.empty())
                continue;
            for (const DrawingNode& node : stroke)
            {
                // Colour channels are truncated to integers and kept as bytes.
                const glm::ivec3 colour(int(node.color.r), int(node.color.g), int(node.color.b));
                // Positions use w = 1 to pick up the translation, and the width follows the
                // project's scale: a node of size 2 in a project scaled by 3 is drawn with size 6.
                AddBrushPoint(glm::vec3(m * glm::vec4(node.position, 1.0f)), k * node.size, colour,
                              linear * node.direction);
            }
            BuildStrokeIndices();
            PushBatchBrushMode(stroke.front().brushMode);
        }
}

void DrawingManager::Update(float)
{
    if (!m_core || !m_core->GetCurrentProject())
    {
        // m_lastNodes is kept, so a shared node already applied is not replayed into the next
        // project.
        for (StrokeList& list : m_strokeLists)
            list.clear();
        return;
    }
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    if ((client && client->GetState() == MultiplayerClient::STATE_CONNECTED) ||
        (narration && narration->GetState() == NarrationPlayer::STATE_PLAYING))
        ApplySharedState();
    BuildGeometry();
}

// ---- Drawing --------------------------------------------------------------------------------------

void DrawingManager::NonGUIDraw(const SB::Camera& camera)
{
    Draw(camera, glm::mat4(1.0f));
}

void DrawingManager::Draw(const SB::Camera& camera, const glm::mat4& model)
{
    if (!m_shader || !m_shader->IsUsable() || !SB::GLFunctionsLoaded())
        return;
    bool any = false;
    // Only closed batches have an index list, so the double bound leaves out one that is still
    // open. With nothing to draw, the method returns before touching any GL state.
    for (size_t j = 0; j < m_vertexBatches.size() && j < m_indexBatches.size(); ++j)
        any = any || m_indexBatches[j].size() >= 2;
    if (!any)
        return;

    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);
    // Client-side arrays: the default vertex array object and no buffers.
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    // The order matters: the element buffer binding belongs to the bound vertex array, so
    // unbinding it before this line would strip the caller's array of its index buffer. With a
    // buffer still bound, the pointers passed below would be read as offsets into it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDepthFunc(GL_LEQUAL);

    const glm::mat4 v = camera.GetViewMatrix();
    const glm::mat4 p = camera.GetProjectionMatrix();
    const glm::mat4 mv = v * model;
    const glm::mat4 mvp = p * mv;
    const glm::mat4 vp = p * v;
    // The fourth column of the inverse view matrix is the camera's position in world space.
    const glm::vec4 eye = camera.GetInverseViewMatrix()[3];

    const auto setMatrix = [](const SB::Shader::Uniform& u, const glm::mat4& value)
    {
        if (u.location >= 0)
            glUniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(value));
    };
    const auto setVec3 = [this](const char* name, const glm::vec3& value)
    {
        const SB::Shader::Uniform u = m_shader->GetUniform(name);
        if (u.location >= 0)
            glUniform3fv(u.location, 1, glm::value_ptr(value));
    };
    const auto setInt = [this](const char* name, int value)
    {
        const SB::Shader::Uniform u = m_shader->GetUniform(name);
        if (u.location >= 0)
            glUniform1iv(u.location, 1, &value);
    };
    const auto enableAttribute = [](const SB::Shader::Uniform& a, GLint size, GLenum type, const void* pointer)
    {
        if (a.location < 0)
            return;
        glEnableVertexAttribArray(GLuint(a.location));
        glVertexAttribPointer(GLuint(a.location), size, type, GL_FALSE, GLsizei(sizeof(BrushVertex)), pointer);
    };
    const auto disableAttribute = [](const SB::Shader::Uniform& a)
    {
        if (a.location >= 0)
            glDisableVertexAttribArray(GLuint(a.location));
    };

    for (size_t j = 0; j < m_vertexBatches.size() && j < m_indexBatches.size(); ++j)
    {
        const std::vector<BrushVertex>& vertices = m_vertexBatches[j];
        const std::vector<uint32_t>& indices = m_indexBatches[j];
        if (indices.size() < 2)
            continue;
        // glUniform calls write to the current program, so this precedes the uniforms. Skipping
        // the switch is correct only while code that changes the program also updates
        // g_currentProgram.
        if (m_shader->GetProgramID() != SB::g_currentProgram)
        {
            glUseProgram(m_shader->GetProgramID());
            SB::g_currentProgram = m_shader->GetProgramID();
        }
        setMatrix(m_shader->u_WVP, mvp);
        setMatrix(m_shader->u_WV, mv);
        setMatrix(m_shader->u_VP, vp);
        setMatrix(m_shader->u_P, p);
        setVec3("u_sunDirection", kSunDirection);
        setVec3("u_sunLuminance", kSunLuminance);
        setVec3("u_skyLuminance", kSkyLuminance);
        if (const SB::Shader::Uniform u = m_shader->GetUniform("u_eyePosition"); u.location >= 0)
            glUniform4fv(u.location, 1, glm::value_ptr(eye));
        // A batch without a recorded mode is drawn with mode 0.
        setInt("u_brushMode", j < m_batchBrushModes.size() ? m_batchBrushModes[j] : 0);
        setInt("u_smoothing", kSmoothing);
        // A line strip with adjacency of n vertices has n - 3 segments, so n - 4 is the last
        // segment's index counted from 0: 6 vertices give 3 segments and the value 2. Below 4
        // vertices the value is negative and GL produces no segment.
        setInt("u_lastPoint", int(vertices.size()) - 4);

        // These are addresses in the vector's own memory, which GL reads during glDrawElements, so
        // the batch must not change before that call.
        const char* base = reinterpret_cast<const char*>(vertices.data());
        enableAttribute(m_shader->a_pos, 3, GL_FLOAT, base + offsetof(BrushVertex, position));
        enableAttribute(m_shader->a_alpha, 1, GL_FLOAT, base + offsetof(BrushVertex, size));
        enableAttribute(m_shader->a_normal, 3, GL_FLOAT, base + offsetof(BrushVertex, direction));
        // The attributes are set up unnormalised, so the shader receives channels as 0 to 255, not
        // 0 to 1.
        enableAttribute(m_shader->a_color, 4, GL_UNSIGNED_BYTE, base + offsetof(BrushVertex, color));
        // Indices past the batch's vertices are never drawn.
        GLsizei count = GLsizei(indices.size());
        // Cuts the strip at the first index out of range, since GL would read client memory past
        // the vector. With 4 vertices, indices 0, 1, 2, 7, 3 give a count of 3.
        for (GLsizei i = 0; i < count; ++i)
            if (indices[size_t(i)] >= vertices.size())
            {
                count = i;
                break;
            }
        if (count >= 2)
            glDrawElements(GL_LINE_STRIP_ADJACENCY, count, GL_UNSIGNED_INT, indices.data());
        // Left enabled, the arrays would keep pointing into vertex memory that ResetFrame frees.
        disableAttribute(m_shader->a_pos);
        disableAttribute(m_shader->a_alpha);
        disableAttribute(m_shader->a_normal);
        disableAttribute(m_shader->a_color);
        SB::RenderStats::GetInstance().AddDrawCall();
        SB::RenderStats::GetInstance().AddPrimitives(int(indices.size() / 2));
    }
    glBindVertexArray(GLuint(previousArray));
    // Culling is turned on whatever its state was on entry; only the vertex array binding is
    // restored to its earlier value.
    glEnable(GL_CULL_FACE);
}
