/*
 * Draws arrows and boxes, and keeps their lists in memory, in the project store and in step with a
 * multiplayer session. Live positions are stored positions multiplied by the voxel size, so writes
 * divide and loads multiply. Each edit changes the live list first, then the store unless it is
 * frozen, and ends by handing the whole list to the multiplayer client. The per-frame update takes
 * over lists changed by the shared state, draws, and then drops the selection, so selecting and
 * deleting must both happen between two updates.
 */
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "statesync/worldstate.h"

// Dashes and gaps have the same length and the last dash is cut at the end point. With length 10
// and dash 4 the strips run from 0 to 4 and from 8 to 10; t then reaches 14 and the loop ends.
void DrawDashedLine(GeometryRenderer* renderer, UserGeometrySync& sync, const glm::vec3& from, const glm::vec3& to,
                    float dashLength, float width, const glm::ivec4& colour)
{
    if (!renderer)
        return;
    // One dash and its gap use two dash lengths, hence the factor 2 in the limit on this ratio.
    const float length = glm::length(to - from);
    // Too many dashes for the edge (or a length that is no number): one solid strip.
    if (!(length / dashLength <= float(2 * kMaxDashes)))
    {
        renderer->AddVertex(from, width, colour);
        renderer->AddVertex(to, width, colour);
        sync.EndLineStrip();
        renderer->EndLineStrip();
        return;
    }
    // Coincident end points would divide by zero here; with a zero direction the loop still runs
    // once and emits one strip whose two vertices both lie on the start point.
    const glm::vec3 direction = length > 0.0f ? (to - from) / length : glm::vec3(0.0f);
    float t = 0.0f;
    do
    {
        renderer->AddVertex(from + direction * t, width, colour);
        t = std::min(t + dashLength, length);
        renderer->AddVertex(from + direction * t, width, colour);
        t += dashLength;
        sync.EndLineStrip();
        renderer->EndLineStrip();
    } while (t < length);
}

void DrawBox(GeometryRenderer* renderer, UserGeometrySync& sync, const glm::vec3& min, const glm::vec3& max,
             const glm::mat4& transform, float dashLength, float width, const glm::ivec4& colour)
{
    if (!renderer)
        return;
    // Corners 0 to 3 go round the min.z face and 4 to 7 round the max.z face in the same order, so
    // corner i + 4 lies opposite corner i. Both edge lists below depend on this numbering.
    std::array<glm::vec3, 8> c = {
        glm::vec3(min.x, min.y, min.z), glm::vec3(max.x, min.y, min.z), glm::vec3(max.x, max.y, min.z),
        glm::vec3(min.x, max.y, min.z), glm::vec3(min.x, min.y, max.z), glm::vec3(max.x, min.y, max.z),
        glm::vec3(max.x, max.y, max.z), glm::vec3(min.x, max.y, max.z),
    };
    // The corners are transformed rather than min and max, so a rotated box keeps its true shape.
    if (transform != glm::mat4(1.0f))
        for (glm::vec3& corner : c)
            corner = glm::vec3(transform * glm::vec4(corner, 1.0f));

    // A dash length of zero or less selects solid edges.
    if (dashLength > 0.0f)
    {
        constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                       {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : kEdges)
            DrawDashedLine(renderer, sync, c[e[0]], c[e[1]], dashLength, width, colour);
        return;
    }
    // This single strip covers nine of the twelve edges: the first face, the link 0-4 and the
    // second face. The loop after it adds the remaining links 1-5, 2-6 and 3-7.
    for (int k : {0, 1, 2, 3, 0, 4, 5, 6, 7, 4})
        renderer->AddVertex(c[k], width, colour);
    sync.EndLineStrip();
    renderer->EndLineStrip();
    for (auto [a, b] : {std::pair{1, 5}, std::pair{2, 6}, std::pair{3, 7}})
    {
        renderer->AddVertex(c[a], width, colour);
        renderer->AddVertex(c[b], width, colour);
        sync.EndLineStrip();
        renderer->EndLineStrip();
    }
}

// ---- DecoratorToolManager -----------------------------------------------------------------------

namespace
{
std::string ArrowKeyName(int id)
{
    return "arrowDecorations::" + std::to_string(id);
}

std::string BoxKeyName(int id)
{
    return "boxDecorations::" + std::to_string(id);
}

glm::vec4 Scaled(const glm::vec4& p, const glm::vec3& factor)
{
    return glm::vec4(glm::vec3(p) * factor, 1.0f);
}

glm::vec4 Divided(const glm::vec4& p, const glm::vec3& divisor)
{
    return glm::vec4(glm::vec3(p) / divisor, 1.0f);
}
} // namespace

// Starts with a default accessor, so that m_db can be dereferenced before InjectDB is called.
DecoratorToolManager::DecoratorToolManager() : m_db(std::make_shared<ProjectIO::DBAccessor>()) {}

DecoratorToolManager::~DecoratorToolManager() = default;

// While this is true, edits still change the live lists but skip their store writes. It holds in
// demo mode and while the multiplayer client is in its active state; without a core only demo mode
// counts.
bool DecoratorToolManager::IsStoreFrozen() const
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return true;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->IsActiveState();
}

// Read from the store on each call; a store without the value gives 1 per axis, which makes stored
// and live positions equal.
glm::vec3 DecoratorToolManager::VoxelSize() const
{
    return m_db->Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// Order matters: records under the older prefixes are first rewritten under the current ones, and
// only then are the live lists built from the current prefixes, so converted records are picked up
// in the same call.
void DecoratorToolManager::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db)
{
    m_db = db ? std::move(db) : std::make_shared<ProjectIO::DBAccessor>();
    m_arrow_count = m_db->GetInt("m_arrow_count", 0);
    m_box_count = m_db->GetInt("m_box_count", 0);
    m_next_arrow_id = m_db->GetInt("m_next_arrow_id", 0);
    m_next_box_id = m_db->GetInt("m_next_box_id", 0);
    const glm::vec3 vs = VoxelSize();

    std::vector<std::pair<std::string, Arrow>> legacyArrows;
    m_db->GetAllWithPrefix<Arrow>(m_db->FullKey("arrows::"), legacyArrows);
    // The older records hold live positions, so they are divided once here. With a voxel size of
    // 2, a coordinate of 10 is stored as 5 and loaded below as 10 again.
    for (auto& [key, arrow] : legacyArrows)
    {
        arrow.a = Divided(arrow.a, vs);
        arrow.b = Divided(arrow.b, vs);
        m_db->Put<Arrow>(m_db->FullKey(ArrowKeyName(arrow.id)).c_str(), arrow);
    }
    // The old records go only after the whole list has been rewritten; left in place, they would
    // be converted again at the next injection and overwrite later changes under the same ids.
    if (!legacyArrows.empty())
        m_db->DeleteWithPrefix("arrows::");

    std::vector<std::pair<std::string, Box>> legacyBoxes;
    m_db->GetAllWithPrefix<Box>(m_db->FullKey("boxes::"), legacyBoxes);
    for (auto& [key, box] : legacyBoxes)
    {
        box.min = Divided(box.min, vs);
        box.max = Divided(box.max, vs);
        m_db->Put<Box>(m_db->FullKey(BoxKeyName(box.id)).c_str(), box);
    }
    if (!legacyBoxes.empty())
        m_db->DeleteWithPrefix("boxes::");

    m_arrows.clear();
    std::vector<std::pair<std::string, Arrow>> arrows;
    m_db->GetAllWithPrefix<Arrow>(m_db->FullKey("arrowDecorations::"), arrows);
    for (auto& [key, arrow] : arrows)
    {
        arrow.isSelected = false;
        arrow.a = Scaled(arrow.a, vs);
        arrow.b = Scaled(arrow.b, vs);
        // The stored length cannot be reused, since the voxel size may differ per axis and
        // converted records still carry their old length. With voxel size (1, 1, 2), a stored
        // arrow along z of length 3 becomes 6 long.
        arrow.length = glm::distance(glm::vec3(arrow.a), glm::vec3(arrow.b));
        m_arrows.push_back(arrow);
    }
    m_boxes.clear();
    std::vector<std::pair<std::string, Box>> boxes;
    m_db->GetAllWithPrefix<Box>(m_db->FullKey("boxDecorations::"), boxes);
    for (auto& [key, box] : boxes)
    {
        box.isSelected = false;
        box.min = Scaled(box.min, vs);
        box.max = Scaled(box.max, vs);
        m_boxes.push_back(box);
    }
}

// The id comes from a counter that deletion does not lower, so it is independent of the number of
// arrows and a new arrow does not overwrite the record of a remaining one.
void DecoratorToolManager::PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color)
{
    const int32_t id = m_next_arrow_id;
    m_arrow_count += 1;
    m_next_arrow_id = id + 1;
    Arrow arrow;
    arrow.a = a;
    arrow.b = b;
    arrow.threshold_along = glm::vec2(0.0f, 1.0f);
    arrow.color = color;
    arrow.alternativeColor = glm::ivec4(255);
    arrow.length = glm::distance(glm::vec3(a), glm::vec3(b));
    // The end at a is nearly a point: Update draws the arrow head from there, while bRadius sets
    // the shaft.
    arrow.aRadius = 0.001f;
    arrow.bRadius = radius;
    arrow.id = id;
    m_arrows.push_back(arrow);
    if (!IsStoreFrozen())
    {
        const glm::vec3 vs = VoxelSize();
        // Only a copy is converted, as the live arrow must stay in scaled positions for drawing
        // and selection.
        Arrow stored = arrow;
        stored.a = Divided(a, vs);
        stored.b = Divided(b, vs);
        stored.length = glm::distance(glm::vec3(stored.a), glm::vec3(stored.b));
        m_db->Put<Arrow>(m_db->FullKey(ArrowKeyName(id)).c_str(), stored);
    }
    CommitArrows();
}

void DecoratorToolManager::PushBox(const glm::vec4& p, const glm::vec4& q, float edgeRadius, const glm::ivec4& color)
{
    const int32_t id = m_next_box_id;
    m_box_count += 1;
    m_next_box_id = id + 1;
    Box box;
    // Sorting each axis lets the caller pass any two opposite corners: (5, 0, 2) and (1, 3, 4)
    // give min (1, 0, 2) and max (5, 3, 4). SelectBox needs min <= max on each axis to find a hit.
    box.min = glm::vec4(glm::min(glm::vec3(p), glm::vec3(q)), 1.0f);
    box.max = glm::vec4(glm::max(glm::vec3(p), glm::vec3(q)), 1.0f);
    box.color = color;
    box.alternativeColor = glm::ivec4(255);
    box.edgeRadius = edgeRadius;
    box.id = id;
    m_boxes.push_back(box);
    if (!IsStoreFrozen())
    {
        const glm::vec3 vs = VoxelSize();
        Box stored = box;
        stored.min = Divided(box.min, vs);
        stored.max = Divided(box.max, vs);
        m_db->Put<Box>(m_db->FullKey(BoxKeyName(id)).c_str(), stored);
    }
    CommitBoxes();
}

// The list is sent outside the frozen test on purpose: an active session is itself a reason for
// the store to be frozen, and the other users must still receive the edit.
void DecoratorToolManager::CommitArrows()
{
    if (!IsStoreFrozen())
    {
        m_db->PutInt("m_arrow_count", m_arrow_count);
        m_db->PutInt("m_next_arrow_id", m_next_arrow_id);
    }
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateArrowDecorations(m_arrows);
}

void DecoratorToolManager::CommitBoxes()
{
    if (!IsStoreFrozen())
    {
        m_db->PutInt("m_box_count", m_box_count);
        m_db->PutInt("m_next_box_id", m_next_box_id);
    }
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateBoxDecorations(m_boxes);
}

// Adds to the selection, so several overlapping arrows can be hit by one point.
void DecoratorToolManager::SelectArrow(const glm::vec4& point)
{
    const glm::vec3 p(point);
    for (Arrow& arrow : m_arrows)
    {
        const glm::vec3 a(arrow.a), b(arrow.b);
        const float l = arrow.length;
        // The position of the point along the axis, 0 at a and 1 at b. For a = (0, 0, 0), b = (10,
        // 0, 0) and p = (4, 1, 0) this is 40 / 100 = 0.4.
        const float t = glm::dot(a - b, a - p) / (l * l);
        // A t that is no number (an arrow of length 0) fails both tests.
        if (!(arrow.threshold_along.x <= t && t <= arrow.threshold_along.y))
            continue;
        // The cross product's length divided by the arrow length is the distance from the axis: 10
        // / 10 = 1 in the same example, a hit when bRadius is at least 1.
        const float d = glm::length(glm::cross(b - a, p - a)) / l;
        if (d <= arrow.bRadius)
            arrow.isSelected = true;
    }
}

// The whole interior counts, borders included, not only the drawn edges. Boxes already selected
// stay selected.
void DecoratorToolManager::SelectBox(const glm::vec4& point)
{
    const glm::vec3 p(point);
    for (Box& box : m_boxes)
        if (glm::all(glm::lessThanEqual(glm::vec3(box.min), p)) && glm::all(glm::lessThanEqual(p, glm::vec3(box.max))))
            box.isSelected = true;
}

void DecoratorToolManager::UnselectAll()
{
    for (Arrow& arrow : m_arrows)
        arrow.isSelected = false;
    for (Box& box : m_boxes)
        box.isSelected = false;
}

// Erasing yields the iterator to the next arrow, so the loop advances by itself only past arrows
// it keeps. The commit runs even when nothing was selected.
void DecoratorToolManager::DeleteSelectedArrows()
{
    const bool frozen = IsStoreFrozen();
    for (auto it = m_arrows.begin(); it != m_arrows.end();)
    {
        if (!it->isSelected)
        {
            ++it;
            continue;
        }
        m_arrow_count -= 1;
        if (!frozen)
            m_db->Delete(ArrowKeyName(it->id).c_str());
        it = m_arrows.erase(it);
    }
    CommitArrows();
}

void DecoratorToolManager::DeleteSelectedBoxes()
{
    const bool frozen = IsStoreFrozen();
    for (auto it = m_boxes.begin(); it != m_boxes.end();)
    {
        if (!it->isSelected)
        {
            ++it;
            continue;
        }
        m_box_count -= 1;
        if (!frozen)
            m_db->Delete(BoxKeyName(it->id).c_str());
        it = m_boxes.erase(it);
    }
    CommitBoxes();
}

// Unlike deleting a selection, this restarts the ids at 0; an unfrozen store drops its arrow
// records as well.
void DecoratorToolManager::ClearArrows()
{
    m_arrows.clear();
    m_arrow_count = 0;
    m_next_arrow_id = 0;
    CommitArrows();
    if (!IsStoreFrozen())
        m_db->DeleteWithPrefix("arrowDecorations::");
}

void DecoratorToolManager::ClearBoxes()
{
    m_boxes.clear();
    m_box_count = 0;
    m_next_box_id = 0;
    CommitBoxes();
    if (!IsStoreFrozen())
        m_db->DeleteWithPrefix("boxDecorations::");
}

// The selection flag is left out of the comparison, because it is local to one frame and must not
// make otherwise equal lists look different. Floats are compared exactly.
bool DecoratorToolManager::SameStoredFields(const Arrow& x, const Arrow& y)
{
    return x.a == y.a && x.b == y.b && x.threshold_along == y.threshold_along && x.color == y.color &&
           x.alternativeColor == y.alternativeColor && x.length == y.length && x.aRadius == y.aRadius &&
           x.bRadius == y.bRadius && x.id == y.id;
}

bool DecoratorToolManager::SameStoredFields(const Box& x, const Box& y)
{
    return x.min == y.min && x.max == y.max && x.color == y.color && x.alternativeColor == y.alternativeColor &&
           x.edgeRadius == y.edgeRadius && x.id == y.id;
}

namespace
{
// Compares position by position, so the same records in another order count as a difference.
template <typename T>
bool SameLists(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!DecoratorToolManager::SameStoredFields(a[i], b[i]))
            return false;
    return true;
}
} // namespace

void DecoratorToolManager::AdoptSharedDecorations(const StateSync::WorldState& world)
{
    // Any difference is taken, not only in the count or the last record: an edit of an earlier
    // decoration by another user is adopted too.
    ArrowList arrows;
    world.GetItemFile().ReadState(StateSync::Item::ArrowDecorations, arrows);
    if (!SameLists(arrows, m_arrows))
        m_arrows = std::move(arrows);
    BoxList boxes;
    world.GetItemFile().ReadState(StateSync::Item::BoxDecorations, boxes);
    if (!SameLists(boxes, m_boxes))
        m_boxes = std::move(boxes);
}

// The shared lists are adopted before drawing, so a remote edit shows in the same frame. A missing
// renderer or hidden decorations skip only the drawing.
void DecoratorToolManager::Update(GeometryRenderer* renderer, BaseProject* project, float)
{
    if (const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr; world && world->m_changed)
        AdoptSharedDecorations(*world);

    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (m_isShowingDecorations && renderer)
    {
        // Scales only the widths; positions are handed to the renderer as they are.
        const float scale = transformation ? transformation->GetScale() : 1.0f;
        for (const Arrow& arrow : m_arrows)
        {
            const glm::ivec4 colour = arrow.isSelected ? arrow.alternativeColor : arrow.color;
            const glm::vec3 a(arrow.a), b(arrow.b);
            // The head takes the first 33 % from a. The vertex at m is added twice, first at 1.75
            // times the shaft width and then at the shaft width, which makes the step behind the
            // head: with bRadius 2 and scale 1 it drops from 3.5 to 2.
            const glm::vec3 m = a + 0.33f * (b - a);
            renderer->AddVertex(a, scale * arrow.aRadius, colour);
            renderer->AddVertex(m, scale * arrow.bRadius * 1.75f, colour);
            renderer->AddVertex(m, scale * arrow.bRadius, colour);
            renderer->AddVertex(b, scale * arrow.bRadius, colour);
            renderer->EndCylinderStrip();
        }
        // A recorder of this frame only: decorations never enter the shared user geometry.
        UserGeometrySync sync;
        for (const Box& box : m_boxes)
        {
            const glm::ivec4 colour = box.isSelected ? box.alternativeColor : box.color;
            DrawBox(renderer, sync, glm::vec3(box.min), glm::vec3(box.max), glm::mat4(1.0f), -1.0f,
                    scale * box.edgeRadius * 0.5f, colour);
        }
    }
    // Runs even when nothing is drawn, so a highlight lasts only while the point is selected anew
    // before each update.
    UnselectAll();
}
