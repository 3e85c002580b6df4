/*
 * Keeps shared references to the interactive objects and searches them linearly for the one
 * nearest a touch sphere.
 */
#include "interactiveobject/objectscene.h"

#include <algorithm>

#include <glm/geometric.hpp>

void ObjectScene::AddObject(std::shared_ptr<InteractiveObject> object)
{
    if (object)
        m_objects.push_back(std::move(object));
}

bool ObjectScene::RemoveObject(const std::shared_ptr<InteractiveObject>& object)
{
    const auto found = std::find(m_objects.begin(), m_objects.end(), object);
    if (found == m_objects.end())
        return false;
    m_objects.erase(found);
    return true;
}

void ObjectScene::RemoveUnreferencedObjects()
{
    size_t n = m_objects.size();
    size_t i = 0;
    while (i < n)
    {
        // A count of 1 means this entry is the only owner; a second registration of the same
        // object also counts.
        if (m_objects[i].use_count() == 1)
        {
            // The index does not advance after this, because the entry moved in from the end has
            // not been tested yet.
            m_objects[i] = std::move(m_objects[n - 1]);
            m_objects.pop_back();
            --n;
        }
        else
            ++i;
    }
}

std::shared_ptr<InteractiveObject> ObjectScene::GetClosestIntersectingObject(const glm::vec3& p, float r) const
{
    float best = 1000000.0f;
    std::shared_ptr<InteractiveObject> result;
    for (const std::shared_ptr<InteractiveObject>& object : m_objects)
    {
        if (!object->m_enabled || !object->IsIntersecting(p, r))
            continue;
        const float d = glm::distance(p, object->m_position);
        if (d < best)
        {
            // The result shares ownership, so the object outlives its removal from the scene while
            // the caller holds it.
            result = object;
            best = d;
        }
    }
    return result;
}
