// The component class registry: turns the class names of "Toolchain.xml" (the "class"
// attribute of a "component" element) into new components inside a given tool. It is one
// process-wide map from name to creator, ordered byte-wise; names are exact and case-sensitive.
//
// The map is made on first use and filled once while the library loads, by
// RegisterToolchainClasses (a static object of componentclassregistry.cpp runs it), before any
// tool is built; afterwards it is only read, by the tool factory on the frame-loop thread.
// Creators hold no data and live as long as the process.
#pragma once

#include <map>
#include <string>

#include "logging.h"
#include "toolchain/tool.h"

class ToolComponent;

// Creates one registered class inside a tool (Tool::AddComponent) and returns the new component,
// already stored in the tool under its class's key.
class ComponentCreator
{
public:
    virtual ToolComponent* Create(Tool& tool) const = 0;

protected:
    ~ComponentCreator() = default;
};

using ComponentClassRegistry = std::map<std::string, const ComponentCreator*>;

// The registry (made on first use, never null).
ComponentClassRegistry& GetComponentClassRegistry();

template <class T>
class ComponentCreatorOf final : public ComponentCreator
{
public:
    ToolComponent* Create(Tool& tool) const override { return tool.AddComponent<T>(); }
    // The one creator of T.
    static const ComponentCreator* Get()
    {
        static const ComponentCreatorOf<T> creator;
        return &creator;
    }
};

// Logs "Registered toolchain class: <name>" and stores T's creator under the name, replacing the
// creator of a name registered before.
template <class T>
void RegisterComponentClass(const std::string& name)
{
    Print(PRINT_INFO, "Registered toolchain class: %s", name.c_str());
    GetComponentClassRegistry()[name] = ComponentCreatorOf<T>::Get();
}

// Registers every component class of the system, in their fixed order.
void RegisterToolchainClasses();

// A new component of the registered class inside tool, or null (nothing logged, nothing
// created) when no class has that exact name.
ToolComponent* CreateComponentByName(Tool& tool, const std::string& className);
