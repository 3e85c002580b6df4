/*
 * Keeps a tree of named nodes and works out where each one sits in the world. Parents own their
 * children through unique_ptr, while m_parent and m_root are plain back pointers, so AddChild and
 * the destructor change the list and the back pointers together. World matrices are pulled on
 * demand up the parent chain and cached per node; MarkDirty goes the other way, down the subtree,
 * to drop those caches. UploadMeshes walks the same tree with one shared set of meshes.
 */
#include "sbframework/sbscene/sbscenenode.h"

#include <algorithm>

#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{
const glm::mat4 kIdentity(1.0f);
} // namespace

SB::SceneNode::SceneNode(const std::string& name, SceneNode* root)
    : m_localMatrices(1, kIdentity), m_root(root), m_worldMatrices(1, kIdentity), m_name(name)
{
}

SB::SceneNode::SceneNode(const std::string& name, bool loadFlag)
    : m_localMatrices(1, kIdentity), m_root(this), m_worldMatrices(1, kIdentity), m_loadFlag(loadFlag), m_name(name)
{
}

SB::SceneNode::~SceneNode()
{
    if (m_parent)
    {
        auto& siblings = m_parent->m_children;
        auto self = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
        if (self != siblings.end())
        {
            self->release(); // being destroyed already: the list only lets go of it
            siblings.erase(self);
        }
        m_parent = nullptr;
    }
    // The children are taken out of the list first, so that their own destructors find no
    // parent to leave.
    std::vector<std::unique_ptr<SceneNode>> children = std::move(m_children);
    for (auto& child : children)
        child->m_parent = nullptr;
    children.clear();
    m_proxies.clear();
    m_localMatrices.clear();
    m_worldMatrices.clear();
    m_name.clear();
}

void SB::SceneNode::SetRootOfSubtree(SceneNode* root)
{
    m_root = root;
    for (auto& child : m_children)
        child->SetRootOfSubtree(root);
}

bool SB::SceneNode::AddChild(SceneNode* child)
{
    if (!child)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Scene node \"%s\": AddChild of a null node",
                        m_name.c_str());
        return false;
    }
    // The walk starts at this node, so it also catches a node added to itself. It runs before any
    // pointer changes, which is why a refusal leaves both trees as they were.
    for (const SceneNode* ancestor = this; ancestor; ancestor = ancestor->m_parent)
        if (ancestor == child)
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "Scene node \"%s\" cannot take \"%s\" as child: it would be its own ancestor",
                            m_name.c_str(), child->m_name.c_str());
            return false;
        }

    std::unique_ptr<SceneNode> owned;
    if (SceneNode* previous = child->m_parent)
    {
        auto& siblings = previous->m_children;
        auto entry = std::find_if(siblings.begin(), siblings.end(), [child](const auto& c) { return c.get() == child; });
        if (entry != siblings.end())
        {
            owned = std::move(*entry);
            siblings.erase(entry);
        }
        child->m_parent = nullptr;
    }
    // A child without an owning entry is adopted as a raw pointer that unique_ptr later deletes,
    // so it has to come from new.
    if (!owned)
        owned.reset(child);
    // A former root loses its self root here, which moves GetWorldMatrix from its local-only
    // answer to the parent product.
    child->SetRootOfSubtree(m_root);
    child->m_parent = this;
    m_children.push_back(std::move(owned));
    return true;
}

const glm::mat4* SB::SceneNode::GetWorldMatrix()
{
    if (m_worldMatrices.empty())
        m_worldMatrices.assign(1, kIdentity);
    const glm::mat4& local = m_localMatrices.empty() ? kIdentity : m_localMatrices.front();
    if (!m_dirty)
        return &m_worldMatrices.front();
    if (m_root == this || !m_parent)
        return &local;
    // The parent brings its own matrix up to date first. With a parent moved by 5 along x and a
    // local move of 2, the cache holds a move of 7.
    m_worldMatrices.front() = *m_parent->GetWorldMatrix() * local;
    m_dirty = false;
    return &m_worldMatrices.front();
}

void SB::SceneNode::MarkDirty()
{
    m_dirty = true;
    // The walk cannot stop at a node that is already dirty: a root stays dirty while its
    // descendants hold clean caches.
    for (auto& child : m_children)
        child->MarkDirty();
}

SB::SceneNode* SB::SceneNode::FindNode(const std::string& name)
{
    if (m_name == name)
        return this;
    for (auto& child : m_children)
        if (SceneNode* found = child->FindNode(name))
            return found;
    return nullptr;
}

SB::SceneNode* SB::SceneNode::GetChild(int index) const
{
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

void SB::SceneNode::SetLoadFlag(bool loadFlag)
{
    m_loadFlag = loadFlag;
    if (loadFlag)
        for (auto& child : m_children)
            child->SetLoadFlag(true);
}

void SB::SceneNode::UploadMeshes(bool recursive)
{
    std::unordered_set<const IMesh*> uploaded;
    UploadMeshes(recursive, uploaded);
}

void SB::SceneNode::UploadMeshes(bool recursive, std::unordered_set<const IMesh*>& uploaded)
{
    for (RenderProxy& proxy : m_proxies)
    {
        const IMesh* mesh = proxy.GetMesh().get();
        if (mesh && !uploaded.insert(mesh).second)
            continue;
        // A shared mesh is uploaded with the load flag of the first node that reaches it.
        proxy.UploadMesh(m_loadFlag);
    }
    if (recursive)
        for (auto& child : m_children)
            child->UploadMeshes(true, uploaded);
}
