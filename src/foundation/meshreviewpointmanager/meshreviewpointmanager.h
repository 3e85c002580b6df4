// MeshReviewPointManager: the coloured markers users paint on surface meshes in mesh review,
// grouped into undoable actions (one per painting stroke), drawn on the mesh under review, and
// saved with the meshes' grades and review times as one JSON document under
// "<experiment>::meshReview".
//
// Stored value: an int32 byte count and the compact JSON text followed by "\n":
//   {"meshReview":[{"grade":"Good","label":"A","pointMarkers":[{"color":0,"direction_x":0,
//    "direction_y":0,"direction_z":1,"x":1,"y":2,"z":3}],"reviewTime":2.5}]}
// Members in ascending byte order, integers in decimal, real numbers with up to 17 significant
// digits (an integral value without a fraction, exponent notation below 1e-4 and from 1e17),
// the direction members only when the direction is not (0, 0, 0), "pointMarkers" null for a
// mesh without markers and "meshReview" null when no mesh has an entry. The text is formatted
// here rather than by the JSON library, whose compact writer prints integral reals as "1.0".
//
// Every project made with a core owns one (BaseProject::GetMeshReviewPointManager); the review
// reaches the store only through Update, in the first review-mode frame after a change, whatever
// the "demoMode" setting. Threads: the frame-loop thread; no locks.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/voicecommandevent.h"

class BaseProject;
class GeometryRenderer;
class MeshRecord;
class MeshSet;
class VoxelProject;
namespace Json
{
class Value;
}
namespace ProjectIO
{
class DBAccessor;
}
namespace VoiceCmd
{
class GrammarRule;
}

class MeshReviewPointManager : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    struct ReviewPoint
    {
        glm::vec3 position{0.0f};  // in the mesh set's model space
        glm::vec3 direction{0.0f}; // painted from; (0, 0, 0) when none was recorded
        int32_t color = 0;
        int32_t id = 0;
    };
    using Records = std::map<std::string, std::shared_ptr<MeshRecord>>;

    MeshReviewPointManager();
    ~MeshReviewPointManager() override;
    MeshReviewPointManager(const MeshReviewPointManager&) = delete;
    MeshReviewPointManager& operator=(const MeshReviewPointManager&) = delete;

    // Attaches the store (a default accessor for null); nothing is read.
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> db);
    // Loads the stored review, replacing the markers and actions in memory; false when the store
    // holds no document with a "meshReview" member.
    bool LoadReview(VoxelProject* project);
    // The same with the mesh records the labels are looked up in.
    bool LoadReview(const Records& records);

    void AddPoint(glm::vec3 position, glm::vec3 direction, int color, const std::shared_ptr<MeshRecord>& mesh);
    void AddPoint(glm::vec3 position, int color, const std::shared_ptr<MeshRecord>& mesh);
    void IncrementColorCount(glm::vec3 position, int color);
    // Closes the markers added since the last call as one action of mesh; a mesh without
    // markers drops them as an action (they stay on no mesh's undo list).
    void EndAction(const std::shared_ptr<MeshRecord>& mesh);
    // Removes the last closed action of mesh (the stroke that added its last marker).
    void UndoLastAction(const std::shared_ptr<MeshRecord>& mesh, BaseProject* project);
    // Removes the marker with q's id from the mesh under review of the project's mesh set.
    void RemovePoint(const ReviewPoint& q, BaseProject* project);
    void RemovePointFromMesh(const ReviewPoint& q, const std::shared_ptr<MeshRecord>& mesh);
    // The nearest marker of the mesh under review; colour 9 and id -1 when none.
    ReviewPoint GetNearestPoint(glm::vec3 position, BaseProject* project) const;
    static glm::ivec3 GetColorByID(int id);
    float GetPointRadius() const { return m_pointRadius; }
    void SetIsDirty(bool dirty) { m_isDirty = dirty; }
    bool GetIsDirty() const { return m_isDirty; }
    // Per frame in review mode: draws the markers of the mesh under review and saves when dirty.
    void Update(GeometryRenderer* renderer, void* unused, BaseProject* project);
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;

    // Writes the review in memory under "meshReview" (what Update does when dirty); false when
    // the store refused it.
    bool StoreReview();
    // The document and its text.
    Json::Value ToJSON() const;
    bool FromJSON(const Json::Value& document, VoxelProject* project);
    bool FromJSON(const Json::Value& document, const Records& records);
    static std::string ToCompactText(const Json::Value& value);

    // The markers of a mesh (empty when it has none).
    std::vector<ReviewPoint> GetPoints(const std::shared_ptr<MeshRecord>& mesh) const;
    size_t GetActionCount() const { return m_actions.size(); }
    size_t GetPendingCount() const { return m_pendingAction.size(); }
    std::map<int, int> GetCountMap() const { return m_countMap; }

private:
    static MeshSet* ReviewSet(BaseProject* project);
    static Records RecordsOf(VoxelProject* project);

    int32_t m_nextPointId = 0;
    std::map<int, int> m_countMap;
    std::map<int, bool> m_colorShown;
    bool m_isShown = true;
    bool m_isDirty = false;
    std::map<int, std::list<ReviewPoint>> m_actions;
    std::list<ReviewPoint> m_pendingAction;
    std::map<std::shared_ptr<MeshRecord>, std::vector<ReviewPoint>> m_points;
    std::shared_ptr<VoiceCmd::GrammarRule> m_grammarRule;
    float m_pointRadius = 0.005f;
    std::shared_ptr<ProjectIO::DBAccessor> m_db;
};
