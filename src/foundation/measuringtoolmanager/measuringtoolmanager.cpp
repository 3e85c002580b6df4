// MeasuringToolManager: lists, store, shared state, hits, label handles and drawing. The files
// are in measurementfiles.cpp.
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "interactiveobject/interactivepointdualtransformation.h"
#include "interactiveobject/objectscene.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"

namespace
{
// Drawing constants.
constexpr float kAnchorSize = 0.004f;
constexpr float kTouchedAnchorSize = 0.006f;
constexpr glm::ivec4 kTouchedAnchorColor{255, 60, 0, 255};
constexpr float kDashSize = 0.001f;
constexpr float kLabelSize = 0.0012f;
constexpr glm::ivec4 kLabelVertexColor{0, 0, 0, 255};
// The same label size goes to the texture factory and to SetTexture, so the billboard and its
// texture share one size per kind of label.
constexpr glm::ivec2 kAngleLabelSize{49, 15};
constexpr glm::ivec2 kLengthLabelSize{75, 15};
constexpr glm::ivec2 kScaleBarLabelSize{59, 15};
constexpr glm::vec4 kLabelTextColor{255.0f, 255.0f, 255.0f, 255.0f};
constexpr glm::vec4 kLabelBackground{0.0f, 0.0f, 0.0f, 255.0f};
constexpr glm::vec4 kScaleBarBackground{0.1f, 0.1f, 0.1f, 1.0f};
constexpr glm::ivec4 kLeaderColor{25, 25, 25, 255};
constexpr float kScaleBarPointSize = 0.004f;
constexpr float kScaleBarHoveredSize = 0.008f;
constexpr float kScaleBarAxisSize = 0.002f;
constexpr glm::ivec4 kRed{255, 0, 0, 255};
constexpr glm::ivec4 kGreen{0, 255, 0, 255};
constexpr glm::ivec4 kBlue{0, 0, 255, 255};
constexpr glm::ivec4 kScaleBarColor{255, 240, 0, 255};
constexpr float kHandleRadius = 0.01f;
// The degrees of a radian, one unit in the last place above the float nearest to 180 / pi.
constexpr float kDegrees = 57.295784f;

std::string Numbered(const char* name, int n)
{
    return std::string(name) + std::to_string(n);
}

// Gives the key without the project prefix, so callers wrap it in FullKey. Both numbers count from
// 1: the third anchor of the second measurement is "distanceMeasurements::2::3".
std::string AnchorKey(int measurement, int anchor)
{
    return "distanceMeasurements::" + std::to_string(measurement) + "::" + std::to_string(anchor);
}

// The number that follows prefix at the start of text, read strictly (digits up to "::" or the
// end); -1 when there is none.
long long LeadingNumber(const std::string& text, size_t from)
{
    // At most ten digits are scanned, which keeps strtoll far from overflow. An eleventh digit
    // then stands where a ':' is needed and the text is refused. "12::3" read from 0 gives 12,
    // "12a" gives -1 and an empty rest gives -1.
    size_t end = from;
    while (end < text.size() && end - from < 10 && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == from || (end < text.size() && text[end] != ':'))
        return -1;
    return std::strtoll(text.c_str() + from, nullptr, 10);
}

// The largest number that follows fullPrefix in the keys of the store (0 when none does).
int LargestNumber(const ProjectIO::DBAccessor& db, const std::string& fullPrefix)
{
    std::vector<std::pair<std::string, std::string>> raw;
    db.GetAllRawWithPrefix(fullPrefix, raw);
    // Starting at 0 lets the -1 of an unreadable key drop out of the maximum. Keys with an empty
    // value are passed over as well.
    long long largest = 0;
    for (const auto& entry : raw)
        if (!entry.second.empty())
            largest = std::max(largest, LeadingNumber(entry.first, fullPrefix.size()));
    // Ten digits can reach 9999999999, which does not fit an int, so the result is capped before
    // the cast.
    return int(std::min<long long>(largest, std::numeric_limits<int>::max()));
}

// The fourth component is 1, so the translation of the matrix applies to the point too.
glm::vec3 Transformed(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}
} // namespace

MeasuringToolManager::MeasuringToolManager() = default;

MeasuringToolManager::~MeasuringToolManager()
{
    // A tool may still hold a handle: its callbacks must not reach this manager any more.
    for (const auto& handle : m_labelHandles)
    {
        handle->SetTransformationCallback(nullptr);
        handle->SetOnReleaseCallback(nullptr);
    }
    RemoveLabelHandles();
}

bool MeasuringToolManager::IsDemoMode() const
{
    return ConfigManager::GetBoolVariable("demoMode");
}

// Decides whether edits may reach the store: not in demo mode and not while a multiplayer session
// is active. The lists in memory change either way. Without a core there is no client, and demo
// mode alone decides.
bool MeasuringToolManager::IsStoringAllowed() const
{
    if (IsDemoMode())
        return false;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return !(client && client->IsActiveState());
}

// Positions are divided by this size when stored and multiplied by it when loaded. The default of
// 1 makes both steps neutral when the store has no voxel size.
glm::vec3 MeasuringToolManager::VoxelSize() const
{
    return m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// Null without a core or a project. The callers then work with the identity matrix, so world and
// voxel positions coincide.
const ITransformation* MeasuringToolManager::CurrentTransformation() const
{
    const VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    return project ? project->GetTransformation() : nullptr;
}

// Hits are indices into the two lists, so a change to either list has to end here, or a hand would
// keep pointing at another anchor.
void MeasuringToolManager::ClearHits()
{
    m_hovered = {};
    m_isAnyAnchorHovered = false;
}

// The position in stored must already be divided by the voxel size; nothing is converted here.
void MeasuringToolManager::PutAnchor(int measurement, int anchor, const Anchor& stored)
{
    m_db.Put<Anchor>(m_db.FullKey(AnchorKey(measurement, anchor)).c_str(), stored);
}

// Gives the angle at vertex in degrees: both arms are scaled to length 1, so their dot product is
// the cosine. With the vertex at the origin, a = (1, 0, 0) and b = (0, 2, 0), the product is 0 and
// the result is about 90.
float MeasuringToolManager::ComputeAngle(const glm::vec3& a, const glm::vec3& vertex, const glm::vec3& b)
{
    const glm::vec3 u = (b - vertex) * (1.0f / glm::length(b - vertex));
    const glm::vec3 w = (a - vertex) * (1.0f / glm::length(a - vertex));
    return std::acos(glm::dot(u, w)) * kDegrees;
}

// ---- Loading ------------------------------------------------------------------------------------

void MeasuringToolManager::InjectDB(ProjectIO::DBAccessor db)
{
    // The accessor comes in by value, so Update can pass m_db itself to reload from the same
    // store.
    m_db = std::move(db);
    m_measurements.clear();
    ClearHits();
    RemoveLabelHandles();

    const int count = m_db.GetInt("numberOfMeasurements", 0);
    const glm::vec3 vs = VoxelSize();
    // A count beyond the highest stored number names only empty measurements, which are
    // skipped: the walk stops at the highest number that has records.
    const std::string legacyPrefix = m_db.FullKey("measurements::");
    const std::string anchorPrefix = m_db.FullKey("distanceMeasurements::");
    // The walk is bounded by both the count and the records, in the older or the newer form. A
    // count of 5 with records up to 3 gives 3; a count of 2 with records up to 3 gives 2.
    const int last = std::min(count, std::max(LargestNumber(m_db, legacyPrefix), LargestNumber(m_db, anchorPrefix)));
    const ITransformation* transformation = m_core ? CurrentTransformation() : nullptr;
    const glm::mat4 corrected = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::mat4 inverse = transformation ? transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    // The label offset passes through the inverse transform, so it can be added directly to anchor
    // positions, which are not in world space.
    const glm::vec3 offset(inverse * kLabelOffset);

    for (int i = 1; i <= last; ++i)
    {
        // The older form: positions not divided by the voxel size.
        std::vector<std::pair<std::string, Anchor>> legacy;
        // The closing "::" matters: without it the prefix for measurement 1 would also take in
        // measurements 10 to 19.
        const std::string legacyMeasurement = legacyPrefix + std::to_string(i) + "::";
        m_db.GetAllWithPrefix<Anchor>(legacyMeasurement, legacy);
        for (auto& [key, anchor] : legacy)
        {
            // Once divided, the anchor has the newer form. It is written under the newer key
            // before the newer records are read below, so both forms pass through the same reading
            // code.
            anchor.position /= vs;
            // What remains is the pair of numbers, such as "2::1" from a key ending in
            // "measurements::2::1", and it is reused unchanged in the new key.
            const std::string rest = key.substr(legacyPrefix.size());
            m_db.Put<Anchor>(m_db.FullKey("distanceMeasurements::" + rest).c_str(), anchor);
        }

        std::vector<std::pair<std::string, Anchor>> stored;
        m_db.GetAllWithPrefix<Anchor>(anchorPrefix + std::to_string(i) + "::", stored);
        Measurement measurement;
        measurement.reserve(stored.size());
        // The prefix read only tells how many anchors there are. Each one is then fetched by its
        // number, so the order of the anchors does not depend on the order in which the store
        // lists its keys.
        for (size_t j = 1; j <= stored.size(); ++j)
        {
            Anchor anchor = m_db.Get<Anchor>(m_db.FullKey(AnchorKey(i, int(j))).c_str(), Anchor{});
            anchor.position *= vs;
            if (measurement.empty())
            {
                // Stored lengths are ignored and worked out again from the rescaled positions.
                // Anchors at x = 0, 3 and 7 get segments 0, 3 and 4 and totals 0, 3 and 7.
                anchor.segmentLength = 0.0f;
                anchor.totalLength = 0.0f;
            }
            else
            {
                anchor.segmentLength = glm::distance(measurement.back().position, anchor.position);
                anchor.totalLength = measurement.back().totalLength + anchor.segmentLength;
            }
            measurement.push_back(anchor);
        }
        // One anchor alone has no length to show. Leaving here, before the list and the handle are
        // touched, keeps m_measurements and m_labelHandles in step.
        if (measurement.size() < 2)
            continue;
        m_measurements.push_back(std::move(measurement));
        // Handles need the scene of the core; without a core the measurement is still loaded and
        // just has no movable label.
        if (!m_core)
            continue;
        glm::vec3 label = m_db.Get<glm::vec3>(m_db.FullKey(Numbered("measurementsLabelPos::", i)).c_str(),
                                              glm::vec3(0.0f)) *
                          vs;
        // A zero vector stands for "no stored label position". The label then starts beside the
        // last anchor.
        if (label == glm::vec3(0.0f))
            label = m_measurements.back().back().position + offset;
        MakeLabelHandle(i, Transformed(corrected, label), label, vs);
    }
    if (count > last && count > 0)
        Print(PRINT_WARNING, "Measurements: the store counts %d distance measurements but holds records up to %d",
              count, last);
    // This has to come after the loop, which copies the older records into the newer form. The
    // next load then finds only the newer form and does not divide by the voxel size twice.
    m_db.DeleteWithPrefix("measurements::");

    m_angles.clear();
    const int angleCount = m_db.GetInt("numberOfAngles", 0);
    std::vector<std::pair<std::string, AngleAnchor>> legacyAngles;
    const std::string legacyAnglePrefix = m_db.FullKey("angles::");
    m_db.GetAllWithPrefix<AngleAnchor>(legacyAnglePrefix, legacyAngles);
    for (auto& [key, angle] : legacyAngles)
    {
        // All three points of an older record are divided, as with the anchors above. This happens
        // before the highest angle number is looked up, so converted angles count towards it.
        angle.position /= vs;
        angle.ref1 /= vs;
        angle.ref2 /= vs;
        m_db.Put<AngleAnchor>(m_db.FullKey("angleMeasurements::" + key.substr(legacyAnglePrefix.size())).c_str(), angle);
    }
    if (!legacyAngles.empty())
        m_db.DeleteWithPrefix("angles::");
    // Missing numbers inside the count load as all-zero records; a count beyond the highest
    // stored number is cut there, so that a damaged count cannot fill memory with empty angles.
    const int lastAngle = std::min(angleCount, LargestNumber(m_db, m_db.FullKey("angleMeasurements::")));
    if (angleCount > lastAngle && angleCount > 0)
        Print(PRINT_WARNING, "Measurements: the store counts %d angles but holds records up to %d", angleCount,
              lastAngle);
    for (int n = 1; n <= lastAngle; ++n)
    {
        AngleAnchor angle =
            m_db.Get<AngleAnchor>(m_db.FullKey(Numbered("angleMeasurements::", n)).c_str(), AngleAnchor{});
        angle.position *= vs;
        angle.ref1 *= vs;
        angle.ref2 *= vs;
        // The stored angle cannot be used, because it was computed from divided positions and
        // uneven voxels bend angles. With voxel size (1, 1, 2), arms (1, 0, 0) and (1, 0, 2)
        // enclose about 63.4 degrees, but 45 once divided.
        angle.angle = ComputeAngle(angle.ref1, angle.position, angle.ref2);
        m_angles.push_back(angle);
    }
}

// ---- Edits --------------------------------------------------------------------------------------

void MeasuringToolManager::AddMeasurement(const std::vector<glm::vec3>& positions,
                                          const std::vector<float>& segmentLengths)
{
    // Numbers in the store count from 1, so the new measurement is one past the current size. The
    // list must not have grown yet when this is read.
    const int n = int(m_measurements.size()) + 1;
    const bool store = IsStoringAllowed();
    Measurement measurement;
    measurement.reserve(positions.size());
    float total = 0.0f;
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const glm::vec3 vs = VoxelSize();
        // A missing segment length counts as 0, so a short list is accepted. The first entry
        // belongs to the first anchor: lengths 0, 3 and 4 give totals 0, 3 and 7.
        const float segment = i < segmentLengths.size() ? segmentLengths[i] : 0.0f;
        total += segment;
        // Memory keeps the position as given, while the store gets it divided by the voxel size.
        // InjectDB multiplies it back.
        measurement.push_back(Anchor{positions[i], segment, total});
        if (store)
            PutAnchor(n, int(i) + 1, Anchor{positions[i] / vs, segment, total});
    }
    m_measurements.push_back(std::move(measurement));
    ClearHits();
    // InjectDB reads no further than this count, so without the update the new anchors would stay
    // unread.
    if (store)
        m_db.PutInt("numberOfMeasurements", n);
    // The client gets the whole list rather than the new entry, and it gets it even when storing
    // is not allowed.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateLengthMeasurements(m_measurements);
}

void MeasuringToolManager::AddAngle(const glm::vec3& ref1, const glm::vec3& vertex, const glm::vec3& ref2)
{
    // The record starts with the vertex, unlike the parameters, which have it in the middle.
    // Swapping them would measure the angle at the wrong point.
    m_angles.push_back(AngleAnchor{vertex, ref1, ref2, ComputeAngle(ref1, vertex, ref2)});
    ClearHits();
    if (IsStoringAllowed())
    {
        const glm::vec3 vs = VoxelSize();
        AngleAnchor stored{vertex / vs, ref1 / vs, ref2 / vs, 0.0f};
        stored.angle = ComputeAngle(stored.ref1, stored.position, stored.ref2);
        // Read after the push, so the size is already the number of the new angle, counted from 1.
        const int n = int(m_angles.size());
        m_db.Put<AngleAnchor>(m_db.FullKey(Numbered("angleMeasurements::", n)).c_str(), stored);
        m_db.PutInt("numberOfAngles", n);
    }
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateAngleMeasurements(m_angles);
}

void MeasuringToolManager::UndoMeasurement()
{
    // Taken before the list shrinks, because it names the records of the last measurement in the
    // store.
    const int n = int(m_measurements.size());
    if (!IsDemoMode())
    {
        m_db.DeleteWithPrefix(("distanceMeasurements::" + std::to_string(n) + "::").c_str());
        // With an empty list n is 0, and the limit keeps the stored count from becoming -1.
        m_db.PutInt("numberOfMeasurements", std::max(n - 1, 0));
        m_db.Delete(Numbered("measurementsLabelPos::", n).c_str());
    }
    if (!m_measurements.empty())
        m_measurements.pop_back();
    if (!m_labelHandles.empty())
    {
        RemoveHandleFromScene(m_labelHandles.back());
        m_labelHandles.pop_back();
    }
    ClearHits();
}

void MeasuringToolManager::UndoAngle()
{
    const int n = int(m_angles.size());
    if (!IsDemoMode())
    {
        // Exactly the last angle's key: a prefix would take angles 10 to 19 with angle 1.
        m_db.Delete(Numbered("angleMeasurements::", n).c_str());
        m_db.PutInt("numberOfAngles", std::max(n - 1, 0));
    }
    if (!m_angles.empty())
        m_angles.pop_back();
    ClearHits();
}

// Empties the list and the handles in any case. In demo mode the store is left alone, so a later
// InjectDB brings the stored measurements back.
void MeasuringToolManager::ClearMeasurements()
{
    m_measurements.clear();
    RemoveLabelHandles();
    ClearHits();
    if (IsDemoMode())
        return;
    m_db.DeleteWithPrefix("distanceMeasurements::");
    m_db.PutInt("numberOfMeasurements", 0);
    m_db.DeleteWithPrefix("measurementsLabelPos::");
}

void MeasuringToolManager::ClearAngles()
{
    m_angles.clear();
    ClearHits();
    if (IsDemoMode())
        return;
    m_db.DeleteWithPrefix("angleMeasurements::");
    m_db.PutInt("numberOfAngles", 0);
}

// Gives the stored records numbers without gaps after an edit, by clearing them and adding every
// entry again. When storing is not allowed, the lists stay as they are and only the client is
// told.
void MeasuringToolManager::RewriteStoredMeasurements()
{
    ClearHits();
    if (IsStoringAllowed())
    {
        m_db.DeleteWithPrefix("distanceMeasurements::");
        m_db.PutInt("numberOfMeasurements", 0);
        // The list has to be moved away and emptied first: AddMeasurement appends to
        // m_measurements and takes the number from its size, so a full list would make the numbers
        // start too high.
        std::vector<Measurement> measurements = std::move(m_measurements);
        m_measurements.clear();
        for (const Measurement& measurement : measurements)
        {
            std::vector<glm::vec3> positions;
            std::vector<float> segments;
            for (const Anchor& anchor : measurement)
            {
                positions.push_back(anchor.position);
                // The segment lengths are taken over as they are and not measured again; only the
                // totals are summed anew. Code that moves an anchor has to bring its segment
                // lengths up to date before calling this.
                segments.push_back(anchor.segmentLength);
            }
            AddMeasurement(positions, segments);
        }
        m_db.DeleteWithPrefix("angleMeasurements::");
        m_db.PutInt("numberOfAngles", 0);
        std::vector<AngleAnchor> angles = std::move(m_angles);
        m_angles.clear();
        for (const AngleAnchor& angle : angles)
            AddAngle(angle.ref1, angle.position, angle.ref2);
    }
    // Needed beside the updates made by the add methods: those do not run when storing is off or
    // when a list has become empty, and the client must learn of the deletion in these cases too.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        client->UpdateAngleMeasurements(m_angles);
        client->UpdateLengthMeasurements(m_measurements);
    }
}

// Deletes the whole measurement or angle that the given hand last hit, not just the one point. The
// hit is checked against the lists first, so an index that no longer fits does nothing.
void MeasuringToolManager::DeleteMeasurement(int hand)
{
    if (hand < 0 || hand > 1)
        return;
    const AnchorHit hit = m_hovered[size_t(hand)];
    if (hit.kind == 1 && GetHitAnchor(hit))
    {
        const size_t index = size_t(hit.measurement);
        m_measurements.erase(m_measurements.begin() + std::ptrdiff_t(index));
        const int d = int(index) + 1;
        // There may be fewer handles than measurements, for instance after FollowSharedState has
        // dropped them. Then there is no label to remove.
        if (d <= int(m_labelHandles.size()))
        {
            RemoveHandleFromScene(m_labelHandles[index]);
            m_labelHandles.erase(m_labelHandles.begin() + std::ptrdiff_t(index));
            // The handles behind the gap move down by one. Their release callbacks store under
            // m_id, so an old number would write the label position to the wrong measurement.
            for (size_t k = index; k < m_labelHandles.size(); ++k)
                m_labelHandles[k]->m_id = int(k) + 1;
            if (IsStoringAllowed())
            {
                const glm::vec3 vs = VoxelSize();
                // Clears the label keys from the deleted number up to the old last one, then
                // writes the remaining labels again. With three handles and the second deleted,
                // keys 2 and 3 go and the former third label is stored under 2.
                for (int n = d; n <= int(m_labelHandles.size()) + 1; ++n)
                    m_db.Delete(Numbered("measurementsLabelPos::", n).c_str());
                for (size_t k = index; k < m_labelHandles.size(); ++k)
                    m_db.Put<glm::vec3>(m_db.FullKey(Numbered("measurementsLabelPos::", m_labelHandles[k]->m_id)).c_str(),
                                        m_labelHandles[k]->m_secondPosition / vs);
            }
        }
        // Runs after the erase, so that the remaining anchors are stored under numbers that match
        // the label numbers just written.
        RewriteStoredMeasurements();
    }
    else if (hit.kind == 2 && GetHitAngle(hit))
    {
        // Angles have no label handles, so the list and its stored records are all there is to
        // renumber.
        m_angles.erase(m_angles.begin() + std::ptrdiff_t(hit.angle));
        RewriteStoredMeasurements();
    }
}

MeasuringToolManager::AnchorHit MeasuringToolManager::GetNearestAnchor(const glm::vec3& q, BaseProject* project,
                                                                       int hand)
{
    if (hand < 0 || hand > 1)
        return AnchorHit{};
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    auto toWorld = [&](const glm::vec3& p) { return transformation ? transformation->VoxelToWorld(p) : p; };
    // Starting from the touch distance makes a point at or beyond it count as no hit. As only a
    // smaller distance replaces the best, the first point found wins a tie, and a measurement
    // anchor wins over an angle point.
    float best = kTouchDistance;
    AnchorHit hit;
    for (size_t m = 0; m < m_measurements.size(); ++m)
        for (size_t a = 0; a < m_measurements[m].size(); ++a)
        {
            // The distance is taken in world space, where q is given, so the reach of the hand
            // does not change with the scale of the project.
            const float d = glm::distance(q, toWorld(m_measurements[m][a].position));
            if (d < best)
            {
                hit = AnchorHit{1, int(m), int(a), -1, 0};
                best = d;
            }
        }
    for (size_t n = 0; n < m_angles.size(); ++n)
    {
        const glm::vec3 points[3] = {m_angles[n].position, m_angles[n].ref1, m_angles[n].ref2};
        for (int k = 0; k < 3; ++k)
        {
            const float d = glm::distance(q, toWorld(points[k]));
            if (d < best)
            {
                // The points are numbered from 1: the vertex is 1, ref1 is 2 and ref2 is 3. Update
                // picks the highlighted point by the same numbers.
                hit = AnchorHit{2, -1, -1, int(n), k + 1};
                best = d;
            }
        }
    }
    // A miss is stored as well, which clears the previous hit of this hand. The flag below then
    // covers both hands.
    m_hovered[size_t(hand)] = hit;
    m_isAnyAnchorHovered = m_hovered[0].kind != 0 || m_hovered[0].point != 0 || m_hovered[1].kind != 0 ||
                           m_hovered[1].point != 0;
    return hit;
}

void MeasuringToolManager::ClearHoveredAnchor(int hand)
{
    if (hand == 0 || hand == 1)
        m_hovered[size_t(hand)] = AnchorHit{};
}

MeasuringToolManager::AnchorHit MeasuringToolManager::GetHoveredAnchor(int hand) const
{
    return hand == 0 || hand == 1 ? m_hovered[size_t(hand)] : AnchorHit{};
}

// Returns null unless the hit is a measurement anchor whose two indices still fit the list. The
// pointer goes into the list itself, so it must not be kept across an edit.
MeasuringToolManager::Anchor* MeasuringToolManager::GetHitAnchor(const AnchorHit& hit)
{
    if (hit.kind != 1 || hit.measurement < 0 || size_t(hit.measurement) >= m_measurements.size())
        return nullptr;
    Measurement& measurement = m_measurements[size_t(hit.measurement)];
    if (hit.anchor < 0 || size_t(hit.anchor) >= measurement.size())
        return nullptr;
    return &measurement[size_t(hit.anchor)];
}

MeasuringToolManager::Measurement* MeasuringToolManager::GetHitMeasurement(const AnchorHit& hit)
{
    return GetHitAnchor(hit) ? &m_measurements[size_t(hit.measurement)] : nullptr;
}

// Also insists on a point from 1 to 3. The result is the whole angle, and the caller uses
// hit.point to find the point in it.
MeasuringToolManager::AngleAnchor* MeasuringToolManager::GetHitAngle(const AnchorHit& hit)
{
    if (hit.kind != 2 || hit.angle < 0 || size_t(hit.angle) >= m_angles.size() || hit.point < 1 || hit.point > 3)
        return nullptr;
    return &m_angles[size_t(hit.angle)];
}

// ---- Label handles ------------------------------------------------------------------------------

void MeasuringToolManager::RemoveHandleFromScene(const std::shared_ptr<InteractivePointDualTransformation>& handle)
{
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->RemoveObject(handle);
}

void MeasuringToolManager::RemoveLabelHandles()
{
    for (const auto& handle : m_labelHandles)
        RemoveHandleFromScene(handle);
    m_labelHandles.clear();
}

// A handle carries two positions: the world position that the scene works with, and a second one
// in the space of the anchors, which is drawn and stored. The callbacks keep the second in line
// with the first.
void MeasuringToolManager::MakeLabelHandle(int id, const glm::vec3& world, const glm::vec3& label,
                                           const glm::vec3& voxelSize)
{
    auto handle = std::make_shared<InteractivePointDualTransformation>(id);
    handle->SetRotationAndPosition(world, glm::mat4(1.0f));
    handle->SetSecondTransformation(label, glm::mat4(1.0f));
    handle->SetRadius(kHandleRadius);
    handle->m_enabled = true;
    // The callbacks belong to the handle, so a raw pointer to it is alive whenever they run; the
    // manager clears them when it goes.
    InteractivePointDualTransformation* h = handle.get();
    handle->SetTransformationCallback([this, h] {
        // The transformation is looked up at each call rather than captured, so a drag uses the
        // one that holds at that moment.
        const ITransformation* transformation = CurrentTransformation();
        const glm::mat4 inverse = transformation ? transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
        h->SetSecondTransformation(Transformed(inverse, h->m_position), glm::mat4(1.0f));
    });
    // The store is written on release, not during the drag. The voxel size is a captured copy,
    // while m_id is read when the callback runs, so a number changed by DeleteMeasurement takes
    // effect.
    handle->SetOnReleaseCallback([this, h, voxelSize] {
        m_db.Put<glm::vec3>(m_db.FullKey(Numbered("measurementsLabelPos::", h->m_id)).c_str(),
                            h->m_secondPosition / voxelSize);
    });
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(handle);
    // Appended at the end, because Update and DeleteMeasurement find the handle of a measurement
    // by its index. The move must come after AddObject, which still needs the pointer.
    m_labelHandles.push_back(std::move(handle));
}

void MeasuringToolManager::AddLabelHandle(const glm::vec3& p)
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
        return;
    // Call this after AddMeasurement: exactly one measurement may be without a handle. With three
    // measurements and two handles the third gets one; with three handles nothing happens, so a
    // repeated call adds no second label.
    if (m_labelHandles.size() + 1 != m_measurements.size())
        return;
    const ITransformation* transformation = CurrentTransformation();
    const glm::mat4 corrected = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    // The offset is added in world space, so the label starts at the same distance from the anchor
    // at any scale. The inverse then gives the position to draw and store.
    const glm::vec3 world = Transformed(corrected, p) + glm::vec3(kLabelOffset);
    const glm::vec3 label = Transformed(glm::inverse(corrected), world);
    const glm::vec3 vs = VoxelSize();
    const int id = int(m_measurements.size());
    MakeLabelHandle(id, world, label, vs);
    if (IsStoringAllowed())
        m_db.Put<glm::vec3>(m_db.FullKey(Numbered("measurementsLabelPos::", id)).c_str(), label / vs);
}

// ---- Per frame ----------------------------------------------------------------------------------

void MeasuringToolManager::FollowSharedState()
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    // Both lists are replaced as a whole, and only when the world state has changed. Nothing here
    // goes to the store, so the user's own measurements remain there for InjectDB.
    if (!m_followSharedState || !world || !world->m_changed)
        return;
    // The items are bounded by their bytes: a count that needs more bytes than the item holds
    // reads nothing.
    const StateSync::WorldState::ItemFile& items = world->GetItemFile();
    m_angles.clear();
    items.ReadState(StateSync::Item::AngleMeasurements, m_angles);
    m_measurements.clear();
    items.ReadState(StateSync::Item::LengthMeasurements, m_measurements);
    // A measurement without anchors shows nothing (a damaged item reads as such).
    std::erase_if(m_measurements, [](const Measurement& measurement) { return measurement.empty(); });
    // The handles belong to the replaced list. Until new ones exist, Update draws each label
    // beside its last anchor.
    RemoveLabelHandles();
    ClearHits();
}

void MeasuringToolManager::Update(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels)
{
    FollowSharedState();
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const int narrationState = narration ? narration->GetState() : 0;
    const bool narrating = narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
    // Reacts to the moment a connection or a narration ends, and loads the user's own records in
    // place of the lists taken from the shared state. The two flags below make this happen once
    // per ending.
    if ((m_wasConnected && !connected) || (m_wasNarrating && !narrating))
        InjectDB(m_db);
    m_wasConnected = connected;
    m_wasNarrating = narrating;

    if (!renderer)
        return;
    // Stands before the visibility check, so the scale bar shows even when the measurements are
    // hidden.
    if (ConfigManager::GetBoolVariable("scaleBar"))
        DrawScaleBar(renderer, project, labels);
    if (!m_showMeasurements)
        return;

    if (m_isAnyAnchorHovered)
        for (const AnchorHit& hit : m_hovered)
        {
            glm::vec3 position(0.0f);
            if (const Anchor* anchor = GetHitAnchor(hit))
                position = anchor->position;
            else if (const AngleAnchor* angle = GetHitAngle(hit))
                position = hit.point == 1 ? angle->position : hit.point == 2 ? angle->ref1 : angle->ref2;
            // A zero position means that this hand has no valid hit.
            if (position == glm::vec3(0.0f))
                continue;
            renderer->AddVertex(position, kTouchedAnchorSize, kTouchedAnchorColor);
            renderer->EndPoints();
        }

    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    const glm::mat4 inverse = transformation ? transformation->GetInverseCorrectedTransform() : glm::mat4(1.0f);
    const glm::vec3 offset(inverse * kLabelOffset);
    // Tying the dash length to the transformed offset lets the dashes scale together with the
    // distance of the labels.
    const float dash = 2.0f * glm::length(offset);
    const int font = TextEngine::GetInstance()->GetFontId("ScaleBar");
    UserGeometrySync local; // the lines are drawn for this user only
    auto dashed = [&](const glm::vec3& a, const glm::vec3& b, const glm::ivec4& colour) {
        // Two points at the same place leave no line to draw.
        if (glm::distance(a, b) == 0.0f)
            return;
        DrawDashedLine(renderer, local, a, b, dash, kDashSize, colour);
    };

    for (size_t i = 0; i < m_angles.size(); ++i)
    {
        const AngleAnchor& angle = m_angles[i];
        // The colour comes from the place in the list, so the entries behind a deleted one change
        // colour. Measurements start at index 0 again and share the colours of the angles.
        const glm::ivec4 colour = GetIndexedColorIVec4(int(i));
        renderer->AddVertex(angle.position, kAnchorSize, colour);
        renderer->AddVertex(angle.ref1, kAnchorSize, colour);
        renderer->AddVertex(angle.ref2, kAnchorSize, colour);
        renderer->EndPoints();
        dashed(angle.ref1, angle.position, colour);
        dashed(angle.ref2, angle.position, colour);
        DrawLabel(renderer, labels, angle.position + offset, AngleLabelText(angle.angle), kAngleLabelSize, font);
    }

    const glm::mat4 corrected = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    // The handles' world positions are only worked out again when the transform differs from the
    // last one drawn. The second position is the source here, the reverse of the drag callback.
    const bool changed = corrected != m_lastTransform;
    m_lastTransform = corrected;
    const VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    const std::string unit = voxels ? voxels->GetProjectUnit() : std::string();
    for (size_t i = 0; i < m_measurements.size(); ++i)
    {
        const Measurement& measurement = m_measurements[i];
        const glm::ivec4 colour = GetIndexedColorIVec4(int(i));
        for (size_t a = 0; a < measurement.size(); ++a)
        {
            renderer->AddVertex(measurement[a].position, kAnchorSize, colour);
            renderer->EndPoints();
            if (a > 0)
                dashed(measurement[a - 1].position, measurement[a].position, colour);
        }
        if (measurement.empty())
            continue;
        const Anchor& last = measurement.back();
        glm::vec3 at = last.position + offset;
        if (i < m_labelHandles.size())
        {
            InteractivePointDualTransformation& handle = *m_labelHandles[i];
            if (changed)
                handle.SetRotationAndPosition(Transformed(corrected, handle.m_secondPosition), glm::mat4(1.0f));
            dashed(last.position, handle.m_secondPosition, kLeaderColor);
            at = handle.m_secondPosition;
        }
        DrawLabel(renderer, labels, at, LengthLabelText(last.totalLength, unit), kLengthLabelSize, font);
    }
}

void MeasuringToolManager::DrawLabel(GeometryRenderer* renderer, LabelTextureFactory* labels, const glm::vec3& at,
                                     const std::string& text, const glm::ivec2& size, int font)
{
    // Without a factory (no GL context) the billboard keeps its place with no texture, which
    // the renderer does not draw.
    std::shared_ptr<SB::Texture> texture =
        labels ? labels->GetLabelTexture(text, kLabelTextColor, kLabelBackground, font, size) : nullptr;
    renderer->AddVertex(at, kLabelSize, kLabelVertexColor);
    // The halves are integers: a label of 75 by 15 gives 37 by 7.
    renderer->SetTexture(std::move(texture), size, size / 2);
    renderer->EndBillboards();
}

std::string MeasuringToolManager::AngleLabelText(float angle)
{
    char text[64];
    // The two bytes are the degree sign in UTF-8, so 90 becomes "90.00°". Even the largest float
    // has 39 digits before the point and fits the buffer.
    std::snprintf(text, sizeof text, "%.2f\xC2\xB0", double(angle));
    return text;
}

std::string MeasuringToolManager::LengthLabelText(float length, const std::string& unit)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f ", double(length));
    // The unit is joined outside the buffer, so its length is not limited by it. A length of 12.5
    // with unit "mm" gives "12.50 mm".
    return text + unit;
}

void MeasuringToolManager::DrawScaleBar(GeometryRenderer* renderer, BaseProject* project, LabelTextureFactory* labels)
{
    if (!renderer)
        return;
    const glm::vec3 s = m_scaleBarPosition;
    const float l = m_scaleBarLength;
    renderer->AddVertex(s, m_isScaleBarHovered ? kScaleBarHoveredSize : kScaleBarPointSize,
                        m_isScaleBarHovered ? kRed : kScaleBarColor);
    renderer->AddVertex(s + glm::vec3(l, 0.0f, 0.0f), kScaleBarPointSize, kRed);
    renderer->AddVertex(s + glm::vec3(0.0f, l, 0.0f), kScaleBarPointSize, kGreen);
    renderer->AddVertex(s + glm::vec3(0.0f, 0.0f, l), kScaleBarPointSize, kBlue);
    renderer->EndPoints();
    const std::pair<glm::vec3, glm::ivec4> axes[3] = {
        {glm::vec3(l, 0.0f, 0.0f), kRed}, {glm::vec3(0.0f, l, 0.0f), kGreen}, {glm::vec3(0.0f, 0.0f, l), kBlue}};
    for (const auto& [axis, colour] : axes)
    {
        // Each axis is closed as its own strip; otherwise the three would be joined into one line.
        renderer->AddVertex(s, kScaleBarAxisSize, colour);
        renderer->AddVertex(s + axis, kScaleBarAxisSize, colour);
        renderer->EndCylinderStrip();
    }
    const VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    const std::string unit = voxels ? voxels->GetProjectUnit() : std::string();
    // The fraction is cut off, not rounded, so 12.9 shows as "12". Staying in double avoids a cast
    // to int, which could overflow.
    double whole = std::trunc(double(l));
    if (whole == 0.0)
        whole = 0.0; // no "-0" for a bar shorter than one unit below zero
    char number[64];
    std::snprintf(number, sizeof number, "%.0f", whole);
    const std::string text = std::string(number) + " " + unit;
    const int font = TextEngine::GetInstance()->GetFontId("ScaleBar");
    std::shared_ptr<SB::Texture> texture =
        labels ? labels->GetLabelTexture(text, kLabelTextColor, kScaleBarBackground, font, kScaleBarLabelSize) : nullptr;
    renderer->AddVertex(glm::vec3(s.x, s.y - 12.0f, s.z - 12.0f), kLabelSize, kRed);
    renderer->SetTexture(std::move(texture), kScaleBarLabelSize, kScaleBarLabelSize / 2);
    renderer->EndBillboards();
}

// Puts the bar 2 units outside the extent on each axis and takes 40 percent of the middle side,
// cut to a whole number. An extent of (100, 50, 200) gives the position (-102, -52, -202) and the
// length 40; a middle side below 2.5 gives 0.
void MeasuringToolManager::PlaceScaleBar(const glm::vec3& extent)
{
    m_scaleBarPosition = glm::vec3(-2.0f) - extent;
    float sorted[3] = {extent.x, extent.y, extent.z};
    std::sort(sorted, sorted + 3);
    m_scaleBarLength = std::trunc(sorted[1] * 0.4f);
}
