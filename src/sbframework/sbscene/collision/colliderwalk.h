// Tree walks shared by the colliders (internal to the collision library). A visitor tells
// whether a node box is touched, whether it lies wholly inside the query, what to do with a
// triangle, and when the walk is over; the walk itself is the same for every collider and
// every tree kind.
#pragma once

#include "sbframework/sbscene/collision/collisionmodel.h"

namespace SB::Collision
{
// Adds every triangle below a node; stops early once the visitor is done (first contact).
template <class Node, class Visitor> void CollectAll(const Node* node, Visitor& visitor)
{
    auto word = [&](NodeWord w)
    {
        if (IsTriangleWord(w))
            visitor.Add(WordTriangle(w));
        else
            CollectAll(WordNode<Node>(w), visitor);
    };
    if constexpr (Node::kLeafless)
    {
        word(node->m_positive);
        if (visitor.Done())
            return;
        word(node->m_negative);
    }
    else if (IsTriangleWord(node->m_data))
        visitor.Add(WordTriangle(node->m_data));
    else
    {
        const Node* positive = WordNode<Node>(node->m_data);
        CollectAll(positive, visitor);
        if (visitor.Done())
            return;
        CollectAll(positive + 1, visitor);
    }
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
    auto word = [&](NodeWord w)
    {
        if (IsTriangleWord(w))
            visitor.Primitive(WordTriangle(w));
        else
            Descend(WordNode<Node>(w), visitor);
    };
    if constexpr (Node::kLeafless)
    {
        word(node->m_positive);
        if (visitor.Done())
            return;
        word(node->m_negative);
    }
    else if (IsTriangleWord(node->m_data))
        visitor.Primitive(WordTriangle(node->m_data));
    else
    {
        const Node* positive = WordNode<Node>(node->m_data);
        Descend(positive, visitor);
        if (visitor.Done())
            return;
        Descend(positive + 1, visitor);
    }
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
} // namespace SB::Collision
