#include "toolchain/toolfactory/toolfactory.h"

#include <algorithm>
#include <cstring>

#include <pugixml.hpp>

#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"
#include "toolchain/componentclassregistry.h"
#include "toolchain/tool.h"
#include "toolchain/toolcomponent.h"

namespace
{

// The input mode of a component element: only the exact text "queue" queues.
ToolComponent::InputMode ReadInputMode(const pugi::xml_node& component)
{
    return std::strcmp(component.attribute("inputmode").value(), "queue") == 0 ? ToolComponent::Queue
                                                                               : ToolComponent::Always;
}
} // namespace

ToolFactory::ToolFactory(Core* core) : m_core(core) {}

ToolFactory::~ToolFactory() = default;

void ToolFactory::LoadTools(std::shared_ptr<Toolchain> toolchain)
{
    ReadRemoteTools(toolchain);
    ReadTools(toolchain);
}

void ToolFactory::ReadTools(std::shared_ptr<Toolchain> toolchain)
{
    Print(PRINT_INFO, "Reading tools list: %s", kFileName);
    ReadPass(toolchain, false, m_rightTools, m_leftTools);
}

void ToolFactory::ReadRemoteTools(std::shared_ptr<Toolchain> toolchain)
{
    ReadPass(toolchain, true, m_remoteRightTools, m_remoteLeftTools);
}

void ToolFactory::ReadPass(const std::shared_ptr<Toolchain>& toolchain, bool remote, ToolTable& rightTable,
                           ToolTable& leftTable)
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(kFileName, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        if (!remote)
            SB_ERROR_REPORT(SB_SOURCE_NAME, 146, "Missing file: %s", kFileName);
        return;
    }
    if (file.GetSize() > kMaxFileBytes)
    {
        if (!remote)
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "%s is too large (%llu bytes, at most %llu): no tools are read", kFileName,
                            static_cast<unsigned long long>(file.GetSize()),
                            static_cast<unsigned long long>(kMaxFileBytes));
        return;
    }
    const std::string text = file.ReadAllText();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    // The parser keeps what it read before a fault: those tools are built, and the fault is
    // reported so that a damaged file does not pass for a short one.
    if (!parsed && !remote)
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "%s does not parse (%s at byte %lld): only the tools before it are read", kFileName,
                        parsed.description(), static_cast<long long>(parsed.offset));

    const std::weak_ptr<Toolchain> owner = toolchain;
    for (pugi::xml_node element = document.child("tools").first_child(); element; element = element.next_sibling())
    {
        if (element.type() != pugi::node_element)
            continue;
        if (std::strcmp(element.name(), "tool") != 0 && std::strcmp(element.name(), "premium_tool") != 0)
            continue;
        const std::string name = element.attribute("name").value();
        const std::string icon = element.attribute("icon").value();
        const std::string displayName = element.attribute("displayName").value();
        const std::string voiceCommand = element.attribute("voiceCmd").value();
        const std::string description = element.child("description").attribute("text").value();
        const int order = element.attribute("order").as_int(0);

        auto right = std::make_shared<Tool>(m_core, name);
        auto left = std::make_shared<Tool>(m_core, name);
        for (Tool* tool : {right.get(), left.get()})
        {
            tool->SetOrder(order);
            tool->SetVoiceCommand(voiceCommand);
            tool->SetToolchain(owner);
        }
        for (pugi::xml_node component = element.child("component"); component;
             component = component.next_sibling("component"))
        {
            const std::string className = component.attribute("class").value();
            const ToolComponent::InputMode mode = ReadInputMode(component);
            const int priority = component.attribute("priority").as_int(0);
            ToolComponent* rightComponent = CreateComponentByName(*right, className);
            ToolComponent* leftComponent = CreateComponentByName(*left, className);
            if (!rightComponent || !leftComponent)
                continue;
            rightComponent->Initialize(component);
            leftComponent->Initialize(component);
            rightComponent->SetInputMode(mode);
            rightComponent->SetPriority(priority);
            leftComponent->SetInputMode(mode);
            leftComponent->SetPriority(priority);
        }
        for (Tool* tool : {right.get(), left.get()})
        {
            tool->RebuildInputOrder();
            tool->SetDisplayInfo(icon, displayName, description);
        }
        right->SetHand(true);
        left->SetHand(false);
        if (remote)
        {
            right->PrepareScene();
            left->PrepareScene();
        }
        rightTable[name] = std::move(right);
        leftTable[name] = std::move(left);
    }
}

std::shared_ptr<Tool> ToolFactory::GetRightTool(const std::string& name)
{
    std::shared_ptr<Tool> tool = FindRightTool(name);
    if (tool)
        tool->PrepareScene();
    return tool;
}

std::shared_ptr<Tool> ToolFactory::GetLeftTool(const std::string& name)
{
    std::shared_ptr<Tool> tool = FindLeftTool(name);
    if (tool)
        tool->PrepareScene();
    return tool;
}

namespace
{
std::shared_ptr<Tool> Lookup(const ToolFactory::ToolTable& table, const std::string& name)
{
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}
} // namespace

std::shared_ptr<Tool> ToolFactory::FindRightTool(const std::string& name) const
{
    return Lookup(m_rightTools, name);
}

std::shared_ptr<Tool> ToolFactory::FindLeftTool(const std::string& name) const
{
    return Lookup(m_leftTools, name);
}

std::shared_ptr<Tool> ToolFactory::GetTool(const std::string& name, bool right) const
{
    return Lookup(right ? m_remoteRightTools : m_remoteLeftTools, name);
}

std::vector<ToolOrderEntry> ToolFactory::GetToolOrder() const
{
    std::vector<ToolOrderEntry> entries;
    for (const auto& [name, tool] : m_rightTools)
        if (name != kToolSelector)
            entries.push_back({name, tool->GetOrder()});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ToolOrderEntry& a, const ToolOrderEntry& b) { return a.order < b.order; });
    return entries;
}
