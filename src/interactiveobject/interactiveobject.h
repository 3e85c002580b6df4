// InteractiveObject: a thing in the scene that a user can touch, grab, move or scale with a
// controller (the handles of measurements, regions of interest and tracked points, the podium's
// buttons, the images in front of the user, the handles of the virtual displays). An owner makes
// one of the three kinds below as a shared object, registers it in an ObjectScene, reads its
// transformation every frame and reacts to its grab and release callbacks; the grabbing tool asks
// the scene for the nearest object under the controller, fires the callbacks and writes the new
// transformation while the object is held.
//
// Matrices are 4 x 4 floats, column-major (column 3 holds the translation); positions are in the
// frame in which the owner and the grabbing tool work.
//
// What a grabbing tool does (what owners may rely on):
// 1. each update it asks the scene for the closest intersecting object at the controller tip;
// 2. when a grab starts it reads GetTransformation, fires m_onGrab when it is set and m_grabbed is
//    false, and sets m_grabbed and m_grabStarted;
// 3. while the object is held it calls SetTransformation every update when IsMovable is true;
//    IsScalable decides whether a second hand scales the object;
// 4. when the grab ends it fires m_onRelease when it is set and m_grabbed is true, and clears
//    m_grabbed. m_grabStarted stays set: an owner that publishes the transformation while the
//    object is held, and once more after the release, clears it itself.
// m_auxiliary is held for owners; the grabbing tool does not fire it.
//
// Objects are created as shared objects of their concrete kind and released through their shared
// owners. Threads: the frame-loop thread only; no locking.
#pragma once

#include <functional>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class InteractiveObject
{
public:
    using Callback = std::function<void()>;

    // Identity rotation, position (0, 0, 0), enabled, not grabbed, no callbacks.
    InteractiveObject() = default;
    virtual ~InteractiveObject() = default;

    // Virtual operations, in slot order.
    virtual glm::mat4 GetTransformation() const = 0;
    virtual void SetTransformation(const glm::mat4& transformation) = 0;
    // Whether the sphere of radius r around p touches the object.
    virtual bool IsIntersecting(const glm::vec3& p, float r) const = 0;
    // Whether a two-handed grab may scale the object.
    virtual bool IsScalable() const = 0;
    // Whether a grabbing tool may write a new transformation.
    virtual bool IsMovable() const = 0;
    virtual void SetOnGrabCallback(Callback callback) { m_onGrab = std::move(callback); }
    virtual void SetAuxiliaryCallback(Callback callback) { m_auxiliary = std::move(callback); }
    virtual void SetOnReleaseCallback(Callback callback) { m_onRelease = std::move(callback); }

    // Stores the matrix unchanged (all four columns) and the position; a matrix whose element
    // [3][3] is not 1 is reported (the values stay stored).
    void SetRotationAndPosition(const glm::vec3& position, const glm::mat4& rotation);
    // The same, under the name the owners of handles use for it.
    void SetTransformation(const glm::vec3& position, const glm::mat4& rotation)
    {
        SetRotationAndPosition(position, rotation);
    }

    // The orientation (and any further linear part a caller stores); column 3 is meant to stay
    // (0, 0, 0, 1).
    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_position{0.0f};
    // A disabled object is never returned by the scene's hit query; a disabled point never
    // intersects.
    bool m_enabled = true;
    // Set by the grabbing tool while the object is held.
    bool m_grabbed = false;
    // Set by the grabbing tool with m_grabbed when a grab starts, never cleared by it.
    bool m_grabStarted = false;
    Callback m_onGrab;
    Callback m_auxiliary;
    Callback m_onRelease;
};

// A point with a touch radius: GetTransformation is T(position) x rotation.
class InteractivePoint : public InteractiveObject
{
public:
    using InteractiveObject::SetTransformation;
    glm::mat4 GetTransformation() const override;
    // Columns 0 to 2 of the rotation from the matrix, column 3 of the rotation (0, 0, 0, 1), the
    // position from the matrix's column 3.
    void SetTransformation(const glm::mat4& transformation) override;
    // Enabled and closer to p than r + the radius (strictly).
    bool IsIntersecting(const glm::vec3& p, float r) const override;
    bool IsScalable() const override { return false; }
    bool IsMovable() const override { return true; }

    void SetRadius(float radius) { m_radius = radius; }
    float GetRadius() const { return m_radius; }

    float m_radius = 0.1f;
};

// A point that can be touched and pressed but not carried away (the podium's buttons).
class FixedInteractivePoint : public InteractivePoint
{
public:
    bool IsMovable() const override { return false; }
};

// A box spanning [0, size] along its own axes with the position at its corner, with one uniform
// scale: GetTransformation is T(position) x rotation x S(scale).
class InteractiveBox : public InteractiveObject
{
public:
    using InteractiveObject::SetTransformation;
    glm::mat4 GetTransformation() const override;
    // The scale becomes the mean length of the matrix's first three columns (x, y, z parts); the
    // rotation those columns divided by it; the position the matrix's column 3. A matrix that
    // scales unevenly is reduced to that mean; one with a zero column length is not guarded.
    void SetTransformation(const glm::mat4& transformation) override;
    // The signed distance from p to the box surface in the box's unscaled frame (negative
    // inside) is at most r + 0.05. The enabled flag is the scene's to test.
    bool IsIntersecting(const glm::vec3& p, float r) const override;
    bool IsScalable() const override { return true; }
    bool IsMovable() const override { return true; }

    void SetSize(const glm::vec3& size) { m_size = size; }
    glm::vec3 GetSize() const { return m_size; }
    float GetScale() const { return m_scale; }

    glm::vec3 m_size{0.0f};
    float m_scale = 1.0f;
};
