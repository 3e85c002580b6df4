#include "sbframework/sbgui/sbguiloader.h"

#include "logging.h"
#include "sbframework/sbreport.h"

GUILoader& GUILoader::GetInstance()
{
    // Never destroyed: pages may be built while static objects are torn down.
    static GUILoader* const instance = new GUILoader();
    return *instance;
}

void GUILoader::RegisterActor(const std::string& name, std::unique_ptr<SB::GUIActor> prototype)
{
    if (!prototype)
    {
        Print(PRINT_ERROR, "GUI actor %s has no prototype; not registered", name.c_str());
        SB::ReportLocation("sbframework/sbgui/sbguiloader", __LINE__);
        return;
    }
    std::lock_guard<std::mutex> lock(m_actorMutex);
    m_actors[name] = std::move(prototype);
}

std::unique_ptr<SB::GUIActor> GUILoader::CloneActor(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_actorMutex);
    const auto found = m_actors.find(name);
    return found != m_actors.end() ? found->second->Clone() : nullptr;
}

std::vector<std::string> GUILoader::GetActorNames() const
{
    std::lock_guard<std::mutex> lock(m_actorMutex);
    std::vector<std::string> names;
    for (const auto& entry : m_actors)
        names.push_back(entry.first);
    return names;
}
