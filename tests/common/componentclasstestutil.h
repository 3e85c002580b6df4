// Component classes of a test's own in the process-wide registry (toolchain/componentclassregistry.h)
// while the object lives: a fixture holds it for its tests, and each name's previous creator (or
// none) comes back when it goes, so that the neighbours of the test in its program never find
// the test's classes under the names of a tool list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "toolchain/componentclassregistry.h"

namespace TestUtil
{
class TestComponentClasses
{
public:
    TestComponentClasses() = default;
    TestComponentClasses(const TestComponentClasses&) = delete;
    TestComponentClasses& operator=(const TestComponentClasses&) = delete;
    ~TestComponentClasses()
    {
        ComponentClassRegistry& registry = GetComponentClassRegistry();
        for (auto it = m_previous.rbegin(); it != m_previous.rend(); ++it)
        {
            if (it->second)
                registry[it->first] = it->second;
            else
                registry.erase(it->first);
        }
    }

    // Registers T under the name (RegisterComponentClass) until this object goes.
    template <class T>
    TestComponentClasses& Add(const std::string& name)
    {
        ComponentClassRegistry& registry = GetComponentClassRegistry();
        const auto found = registry.find(name);
        m_previous.emplace_back(name, found == registry.end() ? nullptr : found->second);
        RegisterComponentClass<T>(name);
        return *this;
    }

private:
    std::vector<std::pair<std::string, const ComponentCreator*>> m_previous;
};
} // namespace TestUtil
