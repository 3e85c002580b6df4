// SWCManager: trace proofreading. A contracted node links a vertex to the vertex next to it on
// the way to its parent node and to that parent node; visiting a node marks the run of vertices
// up to its parent node, readies its child nodes and records the visit (undoable); the view can
// be turned and moved to the next branch that still holds unvisited vertices; the visited nodes
// are kept in "<project>_proofread.json" in the user's application-data folder.
#include <cmath>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "foundation/swcmanager/swcmanager.h"
#include "foundation/swcmanager/swcmanagerdetail.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
// The proofreading file of a project.
boost::filesystem::path ProofreadPath(BaseProject* project)
{
    // A null project is named by an empty string, which ProofreadFileName still turns into a
    // usable file name.
    const std::string name = SWCManager::ProofreadFileName(project ? project->GetProjectName() : std::string());
    return SB::FileSystem::GetAbsolutePath(name, SB::Location::LocalAppData);
}
} // namespace

// Each unwanted character becomes "_", so "a/b:c" gives "a_b_c_proofread.json". Two names that
// differ only in such characters therefore share one file.
std::string SWCManager::ProofreadFileName(const std::string& projectName)
{
    // One file-name component: no folders, no "..", no control characters.
    std::string safe;
    // Reading the bytes as unsigned keeps those above 127, such as UTF-8 sequences, from comparing
    // as negative and being replaced as control characters.
    for (unsigned char c : projectName)
        safe += (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') ? '_' : char(c);
    // An empty name or one made only of dots gets a leading underscore, so ".." becomes
    // "_.._proofread.json".
    if (safe.empty() || safe.find_first_not_of('.') == std::string::npos)
        safe = "_" + safe;
    return safe + "_proofread.json";
}

// Takes the first neighbour that is the target or whose visited flag equals wantVisited. With no
// match it returns c itself and sets ended, so callers must test ended rather than the returned
// id. It takes no lock; the caller holds m_mutex.
int64_t SWCManager::NodeWalkNext(int64_t c, int64_t target, bool wantVisited, bool& ended) const
{
    ended = false;
    const auto list = m_adjacency.find(c);
    if (list != m_adjacency.end())
        for (int64_t n : list->second)
        {
            const auto at = m_vertexIndex.find(n);
            const bool visited = at != m_vertexIndex.end() && m_graph.vertices[size_t(at->second)].visited;
            if (n == target || (at != m_vertexIndex.end() && visited == wantVisited))
                return n;
        }
    ended = true;
    return c;
}

// Locks m_mutex itself, so it must not be called with that mutex held. Take a chain 10-11-12-13
// with node 10, parentVertex 11 and parentNode 13: the walk marks 10, jumps to 11, passes 12
// because 10 is already marked, and stops at 13, which is marked after the loop.
void SWCManager::SetVisited(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto found = m_contractedNodes.find(id); found != m_contractedNodes.end())
    {
        // Counting only the first visit keeps m_visitedCount right when a node is visited again.
        if (!found->second.isVisited)
            ++m_visitedCount;
        found->second.isVisited = true;
        found->second.isReady = false;
    }
    const ContractedNode node = m_contractedNodes[id];
    int64_t target = node.parentNode;
    int64_t c = id;
    // With a parentNode of -1 the loop does not run, and only the node's own vertex is marked.
    if (FindVertex(id))
    {
        // Bounded by the number of vertices: every step marks a vertex and moves on to an unmarked
        // one (or to the target, which ends the walk).
        for (size_t steps = 0; c != target && target != -1 && steps <= m_graph.vertices.size() + 1; ++steps)
        {
            SWCP::Vertex* v = FindVertex(c);
            if (!v)
                break;
            v->visited = true;
            // The first step follows the stored parentVertex because a node can have several
            // unmarked neighbours, and a plain scan could lead into a child branch.
            if (c == id)
            {
                c = node.parentVertex;
                continue;
            }
            const std::vector<int64_t>& neighbours = m_adjacency[c];
            bool moved = false;
            for (int64_t n : neighbours)
            {
                const SWCP::Vertex* w = FindVertex(n);
                // The target is accepted even when already marked, since a parent node has often
                // been visited before its children.
                if ((w && !w->visited) || n == target)
                {
                    c = n;
                    moved = true;
                    break;
                }
                if (neighbours.size() == 1)
                    target = -1;
            }
            if (!moved)
                break;
        }
        if (SWCP::Vertex* end = FindVertex(c))
            end->visited = true;
    }
    for (auto& [other, child] : m_contractedNodes)
        if (child.parentNode == id && !child.isVisited)
            child.isReady = true;
    // More than two neighbours means a fork, so the node is kept as a place to return to for
    // NextBranchNode.
    if (m_adjacency[id].size() > 2)
        m_branchStack.push_back(id);
    m_visitHistory.push_back(id);
}

// Returns false when there is nothing to undo or the latest visit is a root. A root stays in the
// history, so further calls stop there too. True means the visit was undone, not that the file was
// saved.
bool SWCManager::UndoLastVisit(BaseProject* project)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_visitHistory.empty())
            return false;
        const int64_t id = m_visitHistory.back();
        if (std::find(m_graph.rootIDs.begin(), m_graph.rootIDs.end(), id) != m_graph.rootIDs.end())
            return false;
        m_visitHistory.pop_back();
        // Back on top of the stack, the undone node is the first one NextBranchNode examines.
        m_branchStack.push_back(id);
        ContractedNode& node = m_contractedNodes[id];
        if (node.isVisited)
            --m_visitedCount;
        node.isReady = true;
        node.isVisited = false;
        const ContractedNode copy = node;
        const int64_t target = copy.parentNode;
        int64_t c = id;
        if (FindVertex(id))
            for (size_t steps = 0; c != target && steps <= m_graph.vertices.size() + 1; ++steps)
            {
                SWCP::Vertex* v = FindVertex(c);
                if (!v)
                    break;
                // The loop ends before the target is cleared: in the chain 10-11-12-13, vertices
                // 10, 11 and 12 lose their mark while parent node 13 keeps it.
                v->visited = false;
                if (c == id)
                {
                    c = copy.parentVertex;
                    continue;
                }
                bool ended = false;
                // Looks for vertices still marked; the one just left has been cleared, so the walk
                // cannot turn back.
                c = NodeWalkNext(c, target, true, ended);
                if (ended)
                    break;
            }
        for (auto& [other, child] : m_contractedNodes)
            if (child.isReady && child.parentNode == id)
                child.isReady = false;
    }
    // Called after the lock's scope has closed, because WriteJSON locks the same non-recursive
    // mutex.
    WriteJSON(project);
    return true;
}

// Searches from the most recent entry and drops those whose neighbours are all visited. The node
// returned stays on the stack, so it is returned again until its branches are done. Gives -1 when
// none is left; the caller holds m_mutex.
int64_t SWCManager::NextBranchNode()
{
    while (!m_branchStack.empty())
    {
        const int64_t a = m_branchStack.back();
        const auto list = m_adjacency.find(a);
        if (list != m_adjacency.end())
            for (int64_t n : list->second)
                if (const SWCP::Vertex* w = FindVertex(n); w && !w->visited)
                    return a;
        m_branchStack.pop_back();
    }
    return -1;
}

// Gives a unit vector in world space towards the first unvisited neighbour, or zero when there is
// no usable direction. The caller holds m_mutex.
glm::vec3 SWCManager::DirectionToUnvisited(int64_t id, BaseProject* project)
{
    const SWCP::Vertex* from = FindVertex(id);
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!from || !placement)
        return glm::vec3(0.0f);
    const auto list = m_adjacency.find(id);
    if (list == m_adjacency.end())
        return glm::vec3(0.0f);
    for (int64_t n : list->second)
    {
        const SWCP::Vertex* w = FindVertex(n);
        if (!w || w->visited)
            continue;
        const glm::mat4 m = placement->GetCorrectedTransform() * m_transform;
        // Both ends are transformed as points and then subtracted, so the translation cancels out.
        const glm::vec3 d = glm::vec3(m * glm::vec4(float(w->x), float(w->y), float(w->z), 1.0f)) -
                            glm::vec3(m * glm::vec4(float(from->x), float(from->y), float(from->z), 1.0f));
        const float length = glm::length(d);
        return length > 0.0f && std::isfinite(length) ? d / length : glm::vec3(0.0f);
    }
    return glm::vec3(0.0f);
}

void SWCManager::TeleportToNextNode(BaseProject* project, SB::Camera* camera, const glm::vec3& target)
{
    ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement || !camera)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t next = NextBranchNode();
    if (next == -1)
        return;
    const glm::vec3 dir = DirectionToUnvisited(next, project);
    // A zero direction leaves the rotation as it is, but the move below still takes place.
    if (dir != glm::vec3(0.0f))
    {
        const glm::quat q = RotationBetweenVectors(dir, camera->GetUp());
        // Multiplying on the left applies the new turn after the existing rotation, matching a
        // direction measured in world space.
        placement->SetRotation(glm::mat4_cast(q) * placement->GetRotation());
    }
    const SWCP::Vertex* v = FindVertex(next);
    if (!v)
        return;
    // Computed after SetRotation, because the turn can move the vertex.
    const glm::vec3 p = glm::vec3(placement->GetCorrectedTransform() * m_transform *
                                  glm::vec4(float(v->x), float(v->y), float(v->z), 1.0f));
    // Shifts the placement by the gap between vertex and target, then 0.25 further along the view.
    // On one axis, with the vertex at 2, the target at 5 and the position at 1, the new position
    // is 4 before that extra offset.
    placement->SetPosition(target - p + placement->GetPosition() + 0.25f * camera->GetDirection());
}

// Distances are compared in graph space, not world space. The result holds the id and a vector
// with the untransformed radius in x and the world position in yzw; without a candidate, the id is
// -1 and the radius 0.
std::pair<int64_t, glm::vec4> SWCManager::GetNearestNode(const glm::vec3& position) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const glm::vec3 local = ToGraph(position);
    float best = std::numeric_limits<float>::max();
    const SWCP::Vertex* chosen = nullptr;
    for (const auto& [id, node] : m_contractedNodes)
    {
        const auto at = m_vertexIndex.find(id);
        if (at == m_vertexIndex.end())
            continue;
        const SWCP::Vertex& v = m_graph.vertices[size_t(at->second)];
        const float d = glm::distance(glm::vec3(float(v.x), float(v.y), float(v.z)), local);
        if (d < best)
        {
            best = d;
            chosen = &v;
        }
    }
    if (!chosen)
        return {-1, glm::vec4(0.0f, glm::vec3(m_transform[3]))};
    return {chosen->id, glm::vec4(chosen->radius, ToWorld(*chosen))};
}

// An unknown id is not a leaf, while a root with a single neighbour counts as one.
bool SWCManager::IsLeaf(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_adjacency.find(id);
    return found != m_adjacency.end() && found->second.size() == 1;
}

bool SWCManager::IsReady(int64_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_contractedNodes.find(id);
    return found != m_contractedNodes.end() && found->second.isReady;
}

bool SWCManager::WriteJSON(BaseProject* project)
{
    Json::Value root(Json::objectValue);
    {
        // The lock covers only the gathering of ids, so other threads do not wait for the disk.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Turns into an array at the first append. With no visits the file holds null, which
        // ReadJSON accepts as nothing to load.
        Json::Value visited(Json::nullValue);
        for (const auto& [id, node] : m_contractedNodes)
            if (node.isVisited)
            {
                Json::Value entry(Json::objectValue);
                entry["id"] = Json::Int64(id);
                visited.append(entry);
            }
        root["visitedNodes"] = visited;
    }
    const boost::filesystem::path path = ProofreadPath(project);
    // The error is not examined here: if the folder is missing, opening the stream fails and the
    // check after close reports it.
    boost::system::error_code error;
    boost::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    out << Json::writeString(builder, root) << "\n";
    // Closing before the test flushes the buffer, so a late write failure is noticed as well.
    out.close();
    if (!out)
    {
        Print(PRINT_WARNING, "Proofreading: %s could not be written", path.string().c_str());
        return false;
    }
    return true;
}

// Adds the stored visits to the current state without clearing it first. False means the file
// could not be opened or parsed as an object; a missing or empty list still gives true.
bool SWCManager::ReadJSON(BaseProject* project)
{
    const boost::filesystem::path path = ProofreadPath(project);
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    Json::Value root;
    std::string errors = "not a JSON object";
    if (!SB::ParseJSON(document, root, &errors) || !root.isObject())
    {
        Print(PRINT_WARNING, "Proofreading: %s is not a proofreading file (%s)", path.string().c_str(), errors.c_str());
        return false;
    }
    const Json::Value& nodes = root["visitedNodes"];
    if (!nodes.isArray() || nodes.empty())
        return true;
    Print(PRINT_INFO, "loading: visitedNodes");
    for (const Json::Value& node : nodes)
    {
        // Looking up a key in a value that is not an object is an error in JsonCpp, so such
        // entries are replaced by null and skipped below.
        const Json::Value& id = node.isObject() ? node["id"] : Json::Value::nullSingleton();
        if (!id.isInt64())
        {
            Print(PRINT_WARNING, "Proofreading: an entry of %s has no numeric id; skipped", path.string().c_str());
            continue;
        }
        // Replaying each visit rebuilds the vertex marks, ready flags, branch stack and history,
        // none of which are stored. SetVisited locks for itself, so no lock is held here.
        SetVisited(id.asInt64());
    }
    return true;
}

glm::quat SWCManager::RotationBetweenVectors(glm::vec3 from, glm::vec3 to)
{
    const float lf = glm::length(from);
    const float lt = glm::length(to);
    // Written as a negated comparison so that NaN lengths are caught too; such input yields the
    // identity rotation.
    if (!(lf > 0.0f) || !(lt > 0.0f) || !std::isfinite(lf) || !std::isfinite(lt))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    from /= lf;
    to /= lt;
    const float dot = glm::dot(from, to);
    // Near -1 the divisor m below approaches zero and the cross product no longer gives a reliable
    // axis.
    if (dot <= -0.999999f)
    {
        // Opposite directions: half a turn about an axis perpendicular to both.
        glm::vec3 axis = glm::cross(from, glm::vec3(1.0f, 0.0f, 0.0f));
        // When from lies along x, its cross product with x vanishes, so y is used instead.
        if (glm::length(axis) < 1e-3f)
            axis = glm::cross(from, glm::vec3(0.0f, 1.0f, 0.0f));
        axis = glm::normalize(axis);
        return glm::quat(0.0f, axis.x, axis.y, axis.z);
    }
    // Half-angle form without trigonometry. From x to y, dot is 0, m is about 1.414 and the result
    // is about (0.707, 0, 0, 0.707), a quarter turn about z.
    const float m = std::sqrt(2.0f * dot + 2.0f);
    const glm::vec3 c = glm::cross(from, to) / m;
    return glm::quat(m * 0.5f, c.x, c.y, c.z);
}
