// SB::SceneNode: one node of a model tree. A node has a name, a list of local transforms, a
// cached world transform, a visible switch and any number of render proxies. The model reader
// (SB::Scene) builds such trees from model files; the room, the podium, the tablet and the
// tools find nodes by name, move, hide and recolour them, and hand whole trees to an
// SB::RenderQueue each frame.
//
// Transforms: the first local matrix places the node in its parent; further local matrices
// are instance transforms that their owners use (chairs around a table) and that the render
// queue only counts. The world matrix of a node is its parent's world matrix times its first
// local matrix, cached until the node is marked dirty. A root (and a node that has not been
// added to a parent) answers with its first local matrix and stays dirty, so moving a whole
// model means writing the root's first local matrix and marking the children dirty. Whoever
// writes a local matrix calls MarkDirty on that node; AddChild does not touch dirty flags.
//
// Ownership: a node owns its children. Deleting a node deletes its whole subtree; a node that
// is deleted while it sits in a parent's list leaves that list first. AddChild takes
// ownership of the child, moving it out of its previous parent; adding a node below itself or
// below one of its own descendants is refused, so a tree never becomes a cycle.
//
// Threads: built, changed, uploaded and drawn on the thread that owns the GL context; no locks.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbscene/sbrenderproxy.h"

namespace SB
{
class SceneNode
{
public:
    // An ordinary node of the tree whose root is given (may be null): no parent until it is
    // added somewhere, load flag false.
    SceneNode(const std::string& name, SceneNode* root);
    // A root: its root pointer is itself.
    SceneNode(const std::string& name, bool loadFlag);
    // Leaves the parent's list (when in one), deletes every child with its subtree, then
    // releases the proxies, both matrix lists and the name.
    ~SceneNode();
    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;

    // Moves child (and its subtree) below this node, at the end of the child list: it leaves
    // its previous parent (whose other children keep their order), and every node of its
    // subtree takes this node's root as root. Returns false, logs and changes nothing when
    // child is null, this node itself or one of this node's ancestors.
    bool AddChild(SceneNode* child);

    // The node's world matrix (see the header comment); the pointer stays valid until the
    // node is destroyed.
    const glm::mat4* GetWorldMatrix();
    // Marks this node and every descendant dirty.
    void MarkDirty();

    // The first node named name (same bytes), searched depth-first: this node, then each child
    // in order with its whole subtree. Null when there is none.
    SceneNode* FindNode(const std::string& name);
    // The child at index; null when index is negative or not below the child count.
    SceneNode* GetChild(int index) const;
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    SceneNode* GetParent() const { return m_parent; }
    SceneNode* GetRoot() const { return m_root; }
    const std::string& GetName() const { return m_name; }

    // True also sets every descendant's flag; false sets only this node's.
    void SetLoadFlag(bool loadFlag);
    bool GetLoadFlag() const { return m_loadFlag; }

    // Uploads the mesh of each proxy (SB::RenderProxy::UploadMesh with the load flag), then,
    // when recursive, the children's in order. A mesh shared by several proxies of the call
    // (one geometry placed by several nodes) is uploaded once: a second upload would find its
    // raw arrays already released and leave it empty.
    void UploadMeshes(bool recursive);

    // Local transforms: entry 0 places the node, further entries are instance transforms.
    // Whoever changes them calls MarkDirty.
    std::vector<glm::mat4> m_localMatrices;
    // True when the cached world matrix must be recomputed.
    bool m_dirty = true;
    // An invisible node is skipped, with its subtree, when a render queue walks its parent.
    bool m_visible = true;
    // The proxies drawn at this node's world matrix, in order.
    std::vector<RenderProxy> m_proxies;

private:
    void SetRootOfSubtree(SceneNode* root);
    void UploadMeshes(bool recursive, std::unordered_set<const IMesh*>& uploaded);

    SceneNode* m_root;
    SceneNode* m_parent = nullptr;
    std::vector<std::unique_ptr<SceneNode>> m_children;
    std::vector<glm::mat4> m_worldMatrices;
    bool m_loadFlag = false;
    std::string m_name;
};
} // namespace SB
