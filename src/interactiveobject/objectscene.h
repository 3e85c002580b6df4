// ObjectScene: the list of interactive objects in the scene, shared with their owners. Owned by
// Core; used on the frame-loop thread.
#pragma once

#include <memory>
#include <vector>

#include "interactiveobject/interactiveobject.h"

class ObjectScene
{
public:
    // Appends the object (null is ignored).
    void AddObject(std::shared_ptr<InteractiveObject> object)
    {
        if (object)
            m_objects.push_back(std::move(object));
    }
    // Drops the objects that nothing but the scene holds any more.
    void RemoveUnreferencedObjects()
    {
        std::erase_if(m_objects, [](const std::shared_ptr<InteractiveObject>& o) { return o.use_count() == 1; });
    }
    const std::vector<std::shared_ptr<InteractiveObject>>& GetObjects() const { return m_objects; }

private:
    std::vector<std::shared_ptr<InteractiveObject>> m_objects;
};
