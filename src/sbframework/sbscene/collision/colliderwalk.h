// Tree walks shared by the colliders (internal to the collision library). A visitor tells
// whether a node box is touched, whether it lies wholly inside the query, what to do with a
// triangle, and when the walk is over; the walk itself is the same for every collider and
// every tree kind.
#pragma once

#include "sbframework/sbscene/collision/shapecollider.h"

namespace SB::Collision
{
// Hands a node's two children, positive first, to onTriangle (a triangle word) or onNode (a
// node), and stops between them once the visitor is done (first contact found).
template <class Node, class Visitor, class OnTriangle, class OnNode>
void VisitChildren(const Node* node, const Visitor& visitor, OnTriangle onTriangle, OnNode onNode)
{
    if constexpr (Node::kLeafless)
    {
        auto word = [&](NodeWord w)
        {
            if (IsTriangleWord(w))
                onTriangle(WordTriangle(w));
            else
                onNode(WordNode<Node>(w));
        };
        word(node->m_positive);
        if (visitor.Done())
            return;
        word(node->m_negative);
    }
    else if (IsTriangleWord(node->m_data))
        onTriangle(WordTriangle(node->m_data));
    else
    {
        const Node* positive = WordNode<Node>(node->m_data);
        onNode(positive);
        if (visitor.Done())
            return;
        onNode(positive + 1);
    }
}

// Adds every triangle below a node.
template <class Node, class Visitor> void CollectAll(const Node* node, Visitor& visitor)
{
    VisitChildren(
        node, visitor, [&](uint32_t triangle) { visitor.Add(triangle); },
        [&](const Node* child) { CollectAll(child, visitor); });
}

template <class Node, class Visitor> void Descend(const Node* node, Visitor& visitor)
{
    glm::vec3 centre, extents;
    GetNodeBox(*node, visitor.m_dequantizer, centre, extents);
    if (!visitor.Overlaps(centre, extents))
        return;
    if constexpr (Visitor::kCollectsInside)
    {
        if (visitor.Inside(centre, extents))
        {
            visitor.SetContact();
            CollectAll(node, visitor);
            return;
        }
    }
    VisitChildren(
        node, visitor, [&](uint32_t triangle) { visitor.Primitive(triangle); },
        [&](const Node* child) { Descend(child, visitor); });
}

// Walks the model's tree from its root with the traversal of its kind.
template <class Visitor> void WalkModel(const CollisionModel& model, Visitor& visitor)
{
    const FlatTree* tree = model.GetTree();
    if (!tree || !tree->GetNodeCount())
        return;
    auto quantized = [&](const auto* t)
    {
        visitor.m_dequantizer.centre = t->GetCentreCoefficients();
        visitor.m_dequantizer.extents = t->GetExtentsCoefficients();
        Descend(t->GetNodes(), visitor);
    };
    if (model.HasLeafless())
    {
        if (model.IsQuantized())
            quantized(static_cast<const QuantizedLeaflessTree*>(tree));
        else
            Descend(static_cast<const LeaflessTree*>(tree)->GetNodes(), visitor);
    }
    else if (model.IsQuantized())
        quantized(static_cast<const QuantizedLeafTree*>(tree));
    else
        Descend(static_cast<const LeafTree*>(tree)->GetNodes(), visitor);
}

// The visitor of the sphere and box walks, and the query steps the two share once their
// shape is set.
template <class Shape> struct ShapeWalker
{
    static constexpr bool kCollectsInside = true;
    Shape& collider;
    Dequantizer m_dequantizer;

    void SetContact() { collider.m_flags |= Contact; }
    void Add(uint32_t triangle) { collider.AddTouched(triangle); }
    bool Done() const { return collider.ContactFound(); }
    bool Overlaps(const glm::vec3& centre, const glm::vec3& extents)
    {
        ++collider.m_boxTests;
        return collider.NodeOverlaps(centre, extents);
    }
    bool Inside(const glm::vec3& centre, const glm::vec3& extents) const
    {
        return collider.NodeInside(centre, extents);
    }
    void Primitive(uint32_t triangle)
    {
        if ((collider.m_flags & SkipPrimitiveTests) || collider.TouchesTriangle(triangle))
        {
            SetContact();
            Add(triangle);
        }
    }

    // Answers from the cache, or walks the tree with the query's shape, or (to fill a
    // temporal cache) enlarges the shape, walks, restores it and keeps the exact answer.
    template <class Enlarge, class Restore>
    static void Run(Shape& collider, ShapeQueryCache& cache, bool insideEnlarged, Enlarge enlarge,
                    Restore restore)
    {
        ShapeWalker walker{collider, {}};
        switch (collider.BeginShapeQuery(cache, insideEnlarged))
        {
        case ShapeCollider::Start::Finished:
            return;
        case ShapeCollider::Start::Walk:
            WalkModel(*collider.m_currentModel, walker);
            return;
        case ShapeCollider::Start::WalkEnlarged:
            break;
        }
        enlarge();
        WalkModel(*collider.m_currentModel, walker);
        restore();
        collider.FinishEnlarged(cache);
    }
};
} // namespace SB::Collision
