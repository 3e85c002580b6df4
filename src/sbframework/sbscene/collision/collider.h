// Base of the ray, sphere and box colliders: query flags, the model being queried and its
// mesh accessor.
#pragma once

#include <cstdint>

#include "sbframework/sbscene/collision/collisionmodel.h"

namespace SB::Collision
{
enum QueryFlag : uint32_t
{
    FirstContact = 1,       // caller: stop at the first contact
    TemporalCoherence = 2,  // caller: start from the cache of the previous query
    Contact = 4,            // query: at least one contact was found
    TemporalHit = 8,        // query: the contact came from the cache
    SkipPrimitiveTests = 16 // caller: a touched leaf box counts as a touched triangle (shape colliders)
};

class Collider
{
public:
    virtual ~Collider() = default;
    // A message describing a bad combination of settings, or null.
    virtual const char* CheckSettings() const = 0;

    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetFlags() const { return m_flags; }
    bool GetContactStatus() const { return m_flags & Contact; }
    bool GetTemporalHit() const { return m_flags & TemporalHit; }

protected:
    virtual void BeginQuery() { m_flags &= ~uint32_t(Contact | TemporalHit); }
    // Takes the model to query and its accessor; false when either is missing.
    bool SetModel(const CollisionModel* model)
    {
        m_currentModel = model;
        m_accessor = model ? model->GetAccessor() : nullptr;
        return m_accessor != nullptr;
    }
    // First-contact mode has found its contact: the walk ends.
    bool ContactFound() const { return (m_flags & (FirstContact | Contact)) == (FirstContact | Contact); }

    uint32_t m_flags = 0;
    const CollisionModel* m_currentModel = nullptr;
    const MeshAccessor* m_accessor = nullptr;
};
} // namespace SB::Collision
