// ToolFactory: reads "Toolchain.xml" once, while the toolchain initialises, and keeps the tools
// it describes in four tables keyed by tool name (byte-wise order): the local set (right-hand
// and left-hand tools, which the user's own controllers hold) and the remote-drawing set (the
// same pair again, through which the other users' tools are drawn). Each set is built by a
// reading pass of its own, so every tool element gives four independent Tool instances and
// every component element four components.
//
// "Toolchain.xml" (a resource; pugixml, default options, automatic encoding):
//
//   <tools>                                   top-level element; other children are ignored
//     <tool name="..." icon="..." displayName="..." voiceCmd="..." order="3">
//                                             or <premium_tool ...>, read exactly alike
//       <description text="..."/>             the first one is the tool's description
//       <component class="DefaultToolScene" inputmode="always" priority="0">
//         ...                                 the component's own content (its Initialize)
//       </component>
//     </tool>
//   </tools>
//
// name is the tool's key in all four tables (of two elements with one name the later wins);
// class a registered component class (toolchain/componentclassregistry.h), an unknown one is
// skipped in all four instances; inputmode "queue" (exactly) gives Queue, anything else,
// absence included, Always; order and priority are integers as pugixml's as_int reads them
// (sign, decimal or 0x hexadecimal, leading digits only, clamped to 32 bits; absent: 0).
// A file that does not parse is reported with the parser's status and byte offset, and the
// tools that were read before the fault are kept; a missing file is reported by the local pass.
//
// Ownership: owned by the toolchain; the tables keep their tools for the factory's life.
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Core;
class Tool;
class Toolchain;

struct ToolOrderEntry
{
    std::string name;
    int32_t order = 0;
};

class ToolFactory
{
public:
    // The resource the factory reads.
    static constexpr const char* kFileName = "Toolchain.xml";
    // The tool left out of the ordered tool list.
    static constexpr const char* kToolSelector = "ToolSelector";
    // A larger file is not the tool list.
    static constexpr uint64_t kMaxFileBytes = 16u << 20;

    using ToolTable = std::map<std::string, std::shared_ptr<Tool>>;

    // Four empty tables; core is given to every tool.
    explicit ToolFactory(Core* core);
    ~ToolFactory();
    ToolFactory(const ToolFactory&) = delete;
    ToolFactory& operator=(const ToolFactory&) = delete;

    // ReadRemoteTools, then ReadTools.
    void LoadTools(std::shared_ptr<Toolchain> toolchain);
    // The local pass: logs "Reading tools list: Toolchain.xml", then fills the right and left
    // tables.
    void ReadTools(std::shared_ptr<Toolchain> toolchain);
    // The remote-drawing pass: fills the two remote tables and creates each tool's scene display
    // at once; says nothing of a missing file.
    void ReadRemoteTools(std::shared_ptr<Toolchain> toolchain);

    // The local tool of that name for the right (left) hand after Tool::PrepareScene; empty when
    // there is none (the table is not changed).
    std::shared_ptr<Tool> GetRightTool(const std::string& name);
    std::shared_ptr<Tool> GetLeftTool(const std::string& name);
    // The same lookups without preparing anything.
    std::shared_ptr<Tool> FindRightTool(const std::string& name) const;
    std::shared_ptr<Tool> FindLeftTool(const std::string& name) const;
    // The remote-drawing tool of that name for the right (true) or left hand.
    std::shared_ptr<Tool> GetTool(const std::string& name, bool right) const;
    // Every local tool but "ToolSelector" as (name, order), ascending by order; equal orders keep
    // the name order.
    std::vector<ToolOrderEntry> GetToolOrder() const;

    const ToolTable& GetRightTools() const { return m_rightTools; }
    const ToolTable& GetLeftTools() const { return m_leftTools; }
    const ToolTable& GetRemoteRightTools() const { return m_remoteRightTools; }
    const ToolTable& GetRemoteLeftTools() const { return m_remoteLeftTools; }

private:
    // One reading pass into the given pair of tables; remote: silent on a missing file and
    // prepares the scenes of the tools it builds.
    void ReadPass(const std::shared_ptr<Toolchain>& toolchain, bool remote, ToolTable& right, ToolTable& left);

    ToolTable m_rightTools;
    ToolTable m_leftTools;
    ToolTable m_remoteRightTools;
    ToolTable m_remoteLeftTools;
    Core* m_core;
};
