// DrawingManager: free-hand drawing. Users paint strokes in 3D with a brush (the drawing tool);
// the manager keeps every user's strokes, turns them into brush geometry every frame and draws
// it with the lit brush program; it keeps the colour palette, the brush mode, undo and redo of
// strokes, and applies the strokes, erasures and clears that other users (or a replayed
// narration) publish through the shared world state. The local user's strokes reach the others
// one node at a time through MultiplayerClient::UpdateDrawingPoints.
//
// Core creates one as its last manager (Core::GetDrawingManager). Frame order: the application
// update calls Update (which builds one batch per stored stroke), the drawing tool adds its live
// stroke with AddBrushPoint, BuildStrokeIndices and PushBatchBrushMode, the scene pass calls
// NonGUIDraw, and the end of the frame's drawing calls ResetFrame.
//
// Slots. There are 32 stroke lists, one per user slot of a shared scene. While the multi-user
// client is connected (state 2) with a user id of 0 to 31, the local user's strokes live in the
// slot of that id; otherwise (alone, recording, paused, no client) in slot 0. AddStroke,
// GetLocalStrokes, Undo, Redo and Clear all act on that one local slot, so that undo never takes
// away another user's stroke.
//
// Shared state. World-state item 27 holds one node per user slot, the last node that user
// published (type 1 a point, 2 an erase, 3 a clear). While connected, or while a narration
// replays, Update applies each slot's node once when it differs from the one last seen there
// (position or type): a point extends the slot's last stroke when it carries the same stroke id,
// else starts a new stroke; an erase removes the slot's strokes that have a node strictly closer
// than the erase radius; a clear empties the slot. The local user's own slot, and (while
// connected) slots the server does not list, are skipped. The item's count is bounded by its
// bytes (a count that does not fit is refused and nothing is applied) and slots past 31 are
// ignored.
//
// Strokes are kept in memory only: they are not stored with the project, a project opening
// clears them, and without a current project Update empties every slot.
//
// GL: the program ("FlatLitBrush" vertex, geometry and fragment stages) and the eight 1 x 1 colour
// swatches are made only when the GL entry points are loaded; without them the manager keeps
// its strokes and batches and draws nothing. Draw uses client-side vertex arrays (the context is
// a compatibility one), one draw call of line strips with adjacency per batch.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Core;
namespace SB
{
class Camera;
class Shader;
class Texture;
} // namespace SB

class DrawingManager
{
public:
    // One sampled point of a stroke, or an erase or clear event.
    struct DrawingNode
    {
        glm::vec3 position{0.0f};  // project voxel coordinates
        glm::vec3 direction{0.0f}; // brush orientation
        glm::vec3 color{0.0f};     // 0-255 per channel
        float size = 0.0f;         // brush width, or the erase radius
        uint16_t strokeId = 0;
        int32_t type = 0;      // 0 nothing, 1 point, 2 erase, 3 clear
        int32_t brushMode = 0; // brush shape selector
    };
    enum NodeType : int32_t
    {
        NODE_NONE = 0,
        NODE_POINT = 1,
        NODE_ERASE = 2,
        NODE_CLEAR = 3,
    };
    using Stroke = std::vector<DrawingNode>;
    using StrokeList = std::vector<Stroke>;

    // One vertex of the per-frame brush geometry, as the program reads it (32 bytes).
    struct BrushVertex
    {
        glm::vec3 position{0.0f};  // offset 0
        float size = 0.0f;         // offset 12
        glm::vec3 direction{0.0f}; // offset 16
        uint8_t color[4] = {0, 0, 0, 0}; // offset 28: red, green, blue, alpha
    };
    static_assert(sizeof(BrushVertex) == 32, "the brush program reads 32-byte vertices");

    static constexpr int kSlots = 32;
    static constexpr int kColorCount = 8;
    // The palette index the drawing tool treats as the eraser.
    static constexpr int kEraserIndex = 7;
    // The palette, red, green, blue 0-255, in index order.
    static constexpr std::array<glm::ivec3, kColorCount> kPalette = {
        glm::ivec3(255, 0, 15),   glm::ivec3(255, 127, 0), glm::ivec3(255, 240, 15), glm::ivec3(0, 240, 15),
        glm::ivec3(0, 255, 255),  glm::ivec3(0, 0, 255),   glm::ivec3(139, 0, 139),  glm::ivec3(255, 255, 255)};
    // Uniform values of the brush pass.
    static constexpr glm::vec3 kSunDirection{1.0f, 0.0f, 1.0f};
    static constexpr glm::vec3 kSunLuminance{0.5f, 0.5f, 0.5f};
    static constexpr glm::vec3 kSkyLuminance{0.8f, 0.8f, 0.8f};
    static constexpr int kSmoothing = 8;

    // Without a core (tests): no client, world state or project; the local slot is 0.
    DrawingManager();
    explicit DrawingManager(Core* core);
    ~DrawingManager();
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    // ---- Palette and brush ----------------------------------------------------------------
    int GetColorIndex() const { return m_colorIndex; }
    // i >= 8 selects 0, i < 0 selects 7, else i.
    void SetColorIndex(int index);
    glm::ivec3 GetColor() const { return m_colors[size_t(m_colorIndex)]; }
    // The selected colour's 1 x 1 swatch; null without GL.
    std::shared_ptr<SB::Texture> GetColorTexture() const { return m_colorTextures[size_t(m_colorIndex)]; }
    int GetBrushMode() const { return m_brushMode; }
    void SetBrushMode(int mode) { m_brushMode = mode; }

    // ---- Strokes --------------------------------------------------------------------------
    // The slot the local user's strokes live in (see the header comment).
    int GetLocalSlot() const;
    StrokeList& GetLocalStrokes() { return m_strokeLists[size_t(GetLocalSlot())]; }
    // Appends a copy of a finished stroke to the local slot (the tool calls it when the trigger
    // is released, never for the eraser).
    void AddStroke(const Stroke& stroke);
    // Moves the local slot's last stroke to the redo list; with an empty slot, the whole redo
    // list comes back (in its order) and the redo list empties; nothing when both are empty.
    void Undo();
    // With an empty slot and a redo list, the slot takes the whole redo list; otherwise the redo
    // list's last stroke moves back to the end of the slot.
    void Redo();
    // Alone: the redo list becomes a copy of the local slot (so that undo or redo brings the
    // strokes back) and all 32 slots are emptied. Connected: the own slot is emptied and a clear
    // node (type 3, everything else zero) goes to the other users.
    void Clear();

    // ---- Per-frame geometry ---------------------------------------------------------------
    // Appends a vertex (colour bytes from the ints, alpha 255) to the open batch, opening one
    // when needed.
    void AddBrushPoint(const glm::vec3& position, float size, const glm::ivec3& color, const glm::vec3& direction);
    // Closes the open batch with the indices 0 to n - 1; nothing when no batch is open.
    void BuildStrokeIndices();
    void PushBatchBrushMode(int mode) { m_batchBrushModes.push_back(mode); }
    // Empties the batches (after the frame's drawing).
    void ResetFrame();
    // Follows the shared drawing state and builds one batch per stored stroke (dt is unused).
    void Update(float dt);
    // Draw with the identity model matrix.
    void NonGUIDraw(const SB::Camera& camera);
    // Draws every batch that has at least two indices (see the header comment for the GL state
    // it leaves: depth test on with GL_LEQUAL, blending on, face culling on).
    void Draw(const SB::Camera& camera, const glm::mat4& model);

    // ---- Inspection -----------------------------------------------------------------------
    const StrokeList& GetStrokeList(int slot) const { return m_strokeLists[size_t(slot)]; }
    const StrokeList& GetRedoStrokes() const { return m_redoStrokes; }
    const DrawingNode& GetLastNode(int slot) const { return m_lastNodes[size_t(slot)]; }
    const std::vector<std::vector<BrushVertex>>& GetVertexBatches() const { return m_vertexBatches; }
    const std::vector<std::vector<uint32_t>>& GetIndexBatches() const { return m_indexBatches; }
    const std::vector<int>& GetBatchBrushModes() const { return m_batchBrushModes; }
    int GetBatchCount() const { return m_batchCount; }
    SB::Shader* GetShader() const { return m_shader; }

    // Applies one slot's node of the shared state as Update does (no check of the local slot or
    // the client slots; the caller has made them).
    void ApplySharedNode(int slot, const DrawingNode& node);

private:
    // The local user's id while connected (state 2), else -1.
    int GetSessionUserId() const;
    void ApplySharedState();
    void BuildGeometry();
    void MakeSwatches();

    Core* m_core = nullptr;
    std::array<StrokeList, kSlots> m_strokeLists;
    StrokeList m_redoStrokes;
    std::array<DrawingNode, kSlots> m_lastNodes{};
    std::array<glm::ivec3, kColorCount> m_colors = kPalette;
    std::array<std::shared_ptr<SB::Texture>, kColorCount> m_colorTextures;
    int m_colorIndex = 0;
    int m_brushMode = 0;
    SB::Shader* m_shader = nullptr;

    std::vector<std::vector<BrushVertex>> m_vertexBatches;
    std::vector<std::vector<uint32_t>> m_indexBatches;
    std::vector<int> m_batchBrushModes;
    int m_batchCount = 0;
};

// Ten floats, one uint16, two int32 (50 bytes, packed).
template <>
struct SB::Serialiser<DrawingManager::DrawingNode> : SB::RecordSerialiser<SB::Serialiser<DrawingManager::DrawingNode>, DrawingManager::DrawingNode>
{
    static constexpr size_t kMinSize = 50;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.direction, x.color, x.size, x.strokeId, x.type, x.brushMode);
    }
};
