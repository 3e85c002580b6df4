// GUILoader: the process-wide loader of GUI pages. So far it holds the actor registry: the
// prototypes of the named GUI actors, by class name, that elements naming an actor clone.
//
// Created on first use (thread-safe) and never destroyed: actors are registered while the
// library loads, before any page. The registry is guarded by a mutex.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sbframework/sbgui/sbguiactor.h"

class GUILoader
{
public:
    static GUILoader& GetInstance();

    // Stores the prototype under the name, replacing an earlier one of that name. A null
    // prototype is refused (logged).
    void RegisterActor(const std::string& name, std::unique_ptr<SB::GUIActor> prototype);
    // A clone of the prototype registered under the name (enabled); null when there is none.
    std::unique_ptr<SB::GUIActor> CloneActor(const std::string& name) const;
    // The registered names, in order.
    std::vector<std::string> GetActorNames() const;

private:
    GUILoader() = default;

    mutable std::mutex m_actorMutex;
    std::map<std::string, std::unique_ptr<SB::GUIActor>> m_actors; // guarded by m_actorMutex
};
