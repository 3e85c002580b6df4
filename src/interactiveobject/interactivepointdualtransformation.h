// InteractivePointDualTransformation: an interactive point that carries, besides its own
// position (in the frame of the grabbing tools, the world), a second position in another space:
// the measuring tool's label handles keep the label's place in project space there. Every
// SetTransformation is followed by the transformation callback, through which the owner keeps
// the second position in step with the first while a tool moves the point.
//
// Made as a shared object by its owner (the measuring tool manager), which installs the
// callback; frame-loop thread only.
#pragma once

#include "interactiveobject/interactiveobject.h"

class InteractivePointDualTransformation : public InteractivePoint
{
public:
    // A point with identity rotation at (0, 0, 0), radius 0.1, no callback, identity second
    // rotation, second position (0, 0, 0) and the given id.
    explicit InteractivePointDualTransformation(int id) : m_id(id) {}

    using InteractivePoint::SetTransformation;
    // As InteractivePoint, then the transformation callback (nothing when none is set).
    void SetTransformation(const glm::mat4& transformation) override;
    bool IsScalable() const override { return false; }
    bool IsMovable() const override { return true; }

    // Stores the whole matrix and the position; a matrix whose element [3][3] is not 1 is
    // reported (the values stay stored).
    void SetSecondTransformation(const glm::vec3& position, const glm::mat4& rotation);
    void SetTransformationCallback(Callback callback) { m_transformationCallback = std::move(callback); }

    Callback m_transformationCallback;
    glm::mat4 m_secondRotation{1.0f};
    glm::vec3 m_secondPosition{0.0f};
    // The 1-based number of the measurement the handle belongs to.
    int m_id = 0;
};
