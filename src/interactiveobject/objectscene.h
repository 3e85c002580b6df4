// ObjectScene: the ordered list of interactive objects in which the grabbing tools find what is
// under a controller. Core owns one for the whole scene (its two virtual displays' handles are
// registered at creation); a manager may own one of its own. Order is the order of registration,
// changed only by the removals below; one object may be registered more than once. The scene holds
// one shared reference per registration. Threads: the frame-loop thread only.
#pragma once

#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "interactiveobject/interactiveobject.h"

class ObjectScene
{
public:
    // Appends the object (null is ignored).
    void AddObject(std::shared_ptr<InteractiveObject> object);
    // Removes the first entry holding the object, keeping the order of the others; false (and
    // the list unchanged) when it is not registered.
    bool RemoveObject(const std::shared_ptr<InteractiveObject>& object);
    // Drops every entry whose object nobody but this scene holds: such an entry takes the last
    // entry's place, so the order of the others may change. The application runs it once per
    // frame, so an owner that drops its references makes its objects disappear from the hit
    // queries by the next frame.
    void RemoveUnreferencedObjects();
    // Of the enabled objects that intersect the sphere (p, r), the one whose position is nearest
    // to p (for a box its corner origin, not its centre); the earlier registered among equally
    // near ones. Empty when none does (1000000 is the farthest distance considered).
    std::shared_ptr<InteractiveObject> GetClosestIntersectingObject(const glm::vec3& p, float r) const;

    const std::vector<std::shared_ptr<InteractiveObject>>& GetObjects() const { return m_objects; }

private:
    std::vector<std::shared_ptr<InteractiveObject>> m_objects;
};
