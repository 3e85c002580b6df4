// Scene trees and the flattening of the render queue, without GL: ownership and root pointers,
// transform composition and caching, the depth-first search, load flags, queue order and the
// visible switches, instance counts and the queue's clock.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "common/testutil.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtime.h"

namespace
{
using SB::SceneNode;

glm::mat4 Translation(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }

// A node with one proxy whose first colour tells it apart in the queue.
SceneNode* Node(const std::string& name, SceneNode* root, float tag)
{
    auto* node = new SceneNode(name, root);
    SB::RenderProxy proxy;
    proxy.SetColor(glm::vec4(tag, 0.0f, 0.0f, 1.0f));
    node->m_proxies.push_back(proxy);
    return node;
}

std::vector<float> QueuedTags(const SB::RenderQueue& queue)
{
    std::vector<float> tags;
    for (const SB::RenderProxy& proxy : queue.GetQueued())
        tags.push_back(proxy.GetColor().r); // tags 0 and 1 survive the conversion to linear
    return tags;
}

// A node whose proxy holds a mesh of its own: the mesh lives exactly as long as the node.
SceneNode* Watched(const std::string& name, SceneNode* root, std::vector<std::weak_ptr<SB::Mesh>>& meshes)
{
    auto* node = new SceneNode(name, root);
    auto mesh = std::make_shared<SB::Mesh>();
    meshes.push_back(mesh);
    node->m_proxies.emplace_back();
    node->m_proxies.back().SetMesh(mesh);
    return node;
}

int Alive(const std::vector<std::weak_ptr<SB::Mesh>>& meshes)
{
    int alive = 0;
    for (const auto& mesh : meshes)
        alive += mesh.expired() ? 0 : 1;
    return alive;
}
} // namespace

TEST(SceneNode, TransformsComposeDownTheTree)
{
    // Each row: the local transforms of root, child and grandchild, and the expected world
    // matrix of the grandchild (computed here by hand, not by composing the inputs).
    struct Row
    {
        const char* what;
        glm::mat4 root, child, grandchild;
        glm::vec3 origin; // where the grandchild's origin ends up
    } rows[] = {
        {"translations add", Translation(1, 0, 0), Translation(0, 2, 0), Translation(0, 0, 3), {1, 2, 3}},
        {"a scaled parent scales the offsets below it", glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)),
         Translation(1, 1, 0), Translation(0, 0, 1), {2, 2, 2}},
        {"a turned parent turns its children's offsets",
         glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)), Translation(1, 0, 0),
         glm::mat4(1.0f), {0, 1, 0}},
    };
    for (const Row& row : rows)
    {
        SceneNode root("root", false);
        SceneNode* child = new SceneNode("child", &root);
        SceneNode* grandchild = new SceneNode("grandchild", &root);
        root.AddChild(child);
        child->AddChild(grandchild);
        root.m_localMatrices[0] = row.root;
        child->m_localMatrices[0] = row.child;
        grandchild->m_localMatrices[0] = row.grandchild;
        const glm::vec4 origin = *grandchild->GetWorldMatrix() * glm::vec4(0, 0, 0, 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(origin[i], row.origin[i], 1e-6f) << row.what << ", axis " << i;
    }
}

TEST(SceneNode, WorldMatrixIsCachedUntilMarkedDirty)
{
    SceneNode root("root", false);
    SceneNode* child = new SceneNode("child", &root);
    root.AddChild(child);
    root.m_localMatrices[0] = Translation(1, 0, 0);
    EXPECT_EQ(*child->GetWorldMatrix(), Translation(1, 0, 0));
    EXPECT_FALSE(child->m_dirty);

    // A root answers with its local matrix and stays dirty; a clean child keeps its cache.
    root.m_localMatrices[0] = Translation(5, 0, 0);
    EXPECT_EQ(*root.GetWorldMatrix(), Translation(5, 0, 0));
    EXPECT_TRUE(root.m_dirty);
    EXPECT_EQ(*child->GetWorldMatrix(), Translation(1, 0, 0)) << "the second call returns the cached value";
    root.MarkDirty();
    EXPECT_TRUE(child->m_dirty);
    EXPECT_EQ(*child->GetWorldMatrix(), Translation(5, 0, 0));

    // Only the first local matrix places the node; further ones are instance transforms.
    child->m_localMatrices.push_back(Translation(0, 9, 0));
    child->MarkDirty();
    EXPECT_EQ(*child->GetWorldMatrix(), Translation(5, 0, 0));

    // A node not (yet) in a tree answers with its local matrix, like a root.
    SceneNode loose("loose", &root);
    loose.m_localMatrices[0] = Translation(0, 0, 7);
    EXPECT_EQ(*loose.GetWorldMatrix(), Translation(0, 0, 7));
}

TEST(SceneNode, AddChildMovesSubtreesAndSetsTheirRoot)
{
    SceneNode first("first", false);
    SceneNode second("second", false);
    SceneNode* a = new SceneNode("a", &first);
    SceneNode* b = new SceneNode("b", &first);
    SceneNode* c = new SceneNode("c", &first);
    first.AddChild(a);
    first.AddChild(b);
    first.AddChild(c);
    SceneNode* deep = new SceneNode("deep", &first);
    SceneNode* deeper = new SceneNode("deeper", &first);
    b->AddChild(deep);
    deep->AddChild(deeper);
    EXPECT_EQ(deeper->GetRoot(), &first);

    // Moving b to another tree: the first parent keeps a and c in order, and b's subtree takes
    // the new tree's root down to its deepest node.
    ASSERT_TRUE(second.AddChild(b));
    ASSERT_EQ(first.GetChildCount(), 2);
    EXPECT_EQ(first.GetChild(0), a);
    EXPECT_EQ(first.GetChild(1), c);
    EXPECT_EQ(b->GetParent(), &second);
    for (SceneNode* node : {b, deep, deeper})
        EXPECT_EQ(node->GetRoot(), &second) << node->GetName();
    EXPECT_EQ(second.GetChild(0), b);

    // Indices out of range.
    EXPECT_EQ(first.GetChild(2), nullptr);
    EXPECT_EQ(first.GetChild(-1), nullptr);
    EXPECT_EQ(deeper->GetChildCount(), 0);
}

TEST(SceneNode, CyclesAreRefused)
{
    SceneNode root("root", false);
    SceneNode* child = new SceneNode("child", &root);
    SceneNode* grandchild = new SceneNode("grandchild", &root);
    root.AddChild(child);
    child->AddChild(grandchild);

    TestUtil::LogCapture log;
    struct Case
    {
        SceneNode* parent;
        SceneNode* child;
    } cases[] = {{grandchild, child}, {grandchild, &root}, {child, child}, {child, nullptr}};
    for (const Case& c : cases)
        EXPECT_FALSE(c.parent->AddChild(c.child));
    EXPECT_TRUE(log.Contains("E: Scene node \"grandchild\" cannot take \"child\" as child: it would be its own ancestor\n"
                             "File:sbframework/sbscene/sbscenenode\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("AddChild of a null node")) << log.Text();
    // Nothing moved.
    EXPECT_EQ(child->GetParent(), &root);
    EXPECT_EQ(grandchild->GetParent(), child);
    EXPECT_EQ(grandchild->GetChildCount(), 0);
    EXPECT_EQ(root.GetParent(), nullptr);
}

TEST(SceneNode, DeletingANodeDetachesItAndDeletesItsSubtree)
{
    std::vector<std::weak_ptr<SB::Mesh>> meshes; // a, b, c, b1, b2
    SceneNode root("root", false);
    SceneNode* a = Watched("a", &root, meshes);
    SceneNode* b = Watched("b", &root, meshes);
    SceneNode* c = Watched("c", &root, meshes);
    root.AddChild(a);
    root.AddChild(b);
    root.AddChild(c);
    b->AddChild(Watched("b1", &root, meshes));
    b->AddChild(Watched("b2", &root, meshes));
    ASSERT_EQ(Alive(meshes), 5);

    // Deleted while in its parent: the parent lets go of it (ASan would catch a second delete
    // when the root goes).
    delete b;
    EXPECT_EQ(Alive(meshes), 2);
    EXPECT_FALSE(meshes[0].expired());
    EXPECT_FALSE(meshes[2].expired());
    ASSERT_EQ(root.GetChildCount(), 2);
    EXPECT_EQ(root.GetChild(0), a);
    EXPECT_EQ(root.GetChild(1), c);
    EXPECT_EQ(root.FindNode("b1"), nullptr);

    std::vector<std::weak_ptr<SB::Mesh>> tree;
    auto* top = new SceneNode("top", false);
    top->AddChild(Watched("x", top, tree));
    top->GetChild(0)->AddChild(Watched("y", top, tree));
    delete top;
    EXPECT_EQ(Alive(tree), 0);
}

TEST(SceneNode, FindNodeSearchesDepthFirst)
{
    // root
    //   a (1)
    //     twin (2)
    //   twin (3)
    //     a (4)
    SceneNode root("root", false);
    SceneNode* a = new SceneNode("a", &root);
    SceneNode* twinDeep = new SceneNode("twin", &root);
    SceneNode* twin = new SceneNode("twin", &root);
    SceneNode* aDeep = new SceneNode("a", &root);
    root.AddChild(a);
    a->AddChild(twinDeep);
    root.AddChild(twin);
    twin->AddChild(aDeep);

    EXPECT_EQ(root.FindNode("root"), &root);
    EXPECT_EQ(root.FindNode("a"), a) << "a parent before its children";
    EXPECT_EQ(root.FindNode("twin"), twinDeep) << "an earlier child's subtree before a later child";
    EXPECT_EQ(twin->FindNode("a"), aDeep);
    EXPECT_EQ(root.FindNode("tw"), nullptr) << "names compare whole";
    EXPECT_EQ(root.FindNode(std::string("a\0", 2)), nullptr);
    EXPECT_EQ(root.FindNode(""), nullptr);
}

TEST(SceneNode, LoadFlagsReachDescendantsOnlyWhenSet)
{
    SceneNode root("root", false);
    SceneNode* child = new SceneNode("child", &root);
    SceneNode* grandchild = new SceneNode("grandchild", &root);
    root.AddChild(child);
    child->AddChild(grandchild);
    EXPECT_FALSE(child->GetLoadFlag());
    root.SetLoadFlag(true);
    EXPECT_TRUE(child->GetLoadFlag());
    EXPECT_TRUE(grandchild->GetLoadFlag());
    root.SetLoadFlag(false);
    EXPECT_FALSE(root.GetLoadFlag());
    EXPECT_TRUE(child->GetLoadFlag());
    EXPECT_TRUE(SceneNode("r", true).GetLoadFlag());
}

TEST(RenderQueue, FlattensVisibleNodesInTreeOrder)
{
    // root (0) with children a (1: a grandchild a1 (2)), b (3, invisible: a visible grandchild
    // b1 (4)), c (5).
    SceneNode root("root", false);
    root.m_proxies.emplace_back();
    root.m_proxies.back().SetColor(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    SceneNode* a = Node("a", &root, 1.0f);
    SceneNode* a1 = Node("a1", &root, 2.0f);
    SceneNode* b = Node("b", &root, 3.0f);
    SceneNode* b1 = Node("b1", &root, 4.0f);
    SceneNode* c = Node("c", &root, 5.0f);
    root.AddChild(a);
    a->AddChild(a1);
    root.AddChild(b);
    b->AddChild(b1);
    root.AddChild(c);
    b->m_visible = false;

    auto tag = [](float t) { return std::pow(t, 2.2f); };
    SB::RenderQueue queue;
    queue.AddNode(root);
    EXPECT_EQ(QueuedTags(queue), (std::vector<float>{0.0f, tag(1), tag(2), tag(5)}))
        << "the invisible child and its visible grandchild are skipped";

    // The node handed in is queued whatever its own switch says; calls chain.
    queue.Clear();
    root.m_visible = false;
    queue.AddNode(*b).AddNode(*c);
    EXPECT_EQ(QueuedTags(queue), (std::vector<float>{tag(3), tag(4), tag(5)}));
}

TEST(RenderQueue, CopiesCarryTheirNodesWorldMatrixOncePerInstance)
{
    SceneNode root("root", false);
    root.m_localMatrices[0] = Translation(1, 0, 0);
    SceneNode* chairs = Node("chairs", &root, 1.0f);
    chairs->m_proxies.push_back(chairs->m_proxies.back()); // two proxies
    chairs->m_localMatrices[0] = Translation(0, 2, 0);
    chairs->m_localMatrices.push_back(Translation(0, 0, 3));
    chairs->m_localMatrices.push_back(Translation(0, 0, 4));
    root.AddChild(chairs);
    // The proxies in the tree keep their own matrices; the queue holds copies.
    chairs->m_proxies[0].SetWorldMatrixAt(Translation(9, 9, 9), 1);

    SB::RenderQueue queue;
    queue.AddNode(root);
    ASSERT_EQ(queue.GetQueued().size(), 2u);
    for (const SB::RenderProxy& copy : queue.GetQueued())
    {
        ASSERT_EQ(copy.GetWorldMatrices().size(), 3u);
        for (const glm::mat4& world : copy.GetWorldMatrices())
            EXPECT_EQ(world, Translation(1, 2, 0));
    }
    EXPECT_EQ(chairs->m_proxies[0].GetWorldMatrices().size(), 2u);

    // A node with one local matrix gives each copy exactly one world matrix.
    SceneNode single("single", false);
    single.m_proxies.emplace_back();
    single.m_proxies.back().SetWorldMatrixAt(Translation(9, 9, 9), 1);
    queue.Clear();
    queue.AddNode(single);
    ASSERT_EQ(queue.GetQueued().size(), 1u);
    EXPECT_EQ(queue.GetQueued()[0].GetWorldMatrices(), std::vector<glm::mat4>{glm::mat4(1.0f)});
}

TEST(RenderQueue, ElapsedTimeFollowsTheMonotonicClock)
{
    // The queue reads the clock itself; the readings around each of its reads bound what it
    // can have added.
    const uint64_t beforeConstruction = SB::GetTimeMilliseconds();
    SB::RenderQueue queue;
    const uint64_t afterConstruction = SB::GetTimeMilliseconds();
    EXPECT_EQ(queue.GetElapsedTime(), 0.0f);
    while (SB::GetTimeMilliseconds() < afterConstruction + 16)
    {
    }
    const uint64_t beforeUpdate = SB::GetTimeMilliseconds();
    queue.UpdateTime();
    const uint64_t afterUpdate = SB::GetTimeMilliseconds();
    const float elapsed = queue.GetElapsedTime();
    EXPECT_GE(elapsed, (beforeUpdate - afterConstruction) * 0.001f - 1e-6f);
    EXPECT_LE(elapsed, (afterUpdate - beforeConstruction) * 0.001f + 1e-6f);
    EXPECT_GE(elapsed, 0.016f - 1e-6f);
    queue.UpdateTime();
    EXPECT_GE(queue.GetElapsedTime(), elapsed) << "the elapsed time only grows";
}
