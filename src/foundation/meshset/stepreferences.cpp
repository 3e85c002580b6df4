/*
 * Decides whether the references between a STEP file's instances can be followed to an end. One
 * pass over the text builds a graph of the defined instances and the names each one mentions, and
 * a depth-first walk then looks for a reference leading back onto the current path. The walk
 * starts only after the whole text is scanned, because an instance may refer to one defined
 * further down. It keeps its path in a vector, so a long chain of references uses heap memory
 * rather than call stack.
 */
#include "foundation/meshset/stepreferences.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace StepReferences
{
namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The instance name of digits at text[at] (after its '#'); false when it is none or too long.
bool ReadName(std::string_view text, size_t& at, uint64_t& name)
{
    name = 0;
    const size_t start = at;
    while (at < text.size() && IsDigit(text[at]))
    {
        // At most 18 digits are taken, so the value stays below 10^18 and the multiplication
        // cannot overflow uint64_t; a 19th digit makes the name fail.
        if (at - start >= 18)
            return false;
        name = name * 10 + uint64_t(text[at] - '0');
        ++at;
    }
    return at > start;
}

// Each instance's references, by dense indices of the instances in the order they are defined.
struct Graph
{
    std::unordered_map<uint64_t, uint32_t> index; // instance name -> node
    std::vector<uint64_t> names;                  // node -> instance name
    // Kept as names, since the target may not be defined yet; Check resolves them through index.
    std::vector<std::vector<uint64_t>> references;  // node -> referenced instance names
};

void Scan(std::string_view text, Graph& graph)
{
    // Within one statement (up to ';'): whether it defines an instance, and that instance's node.
    bool inStatement = false;
    bool defines = false;
    uint32_t node = 0;
    size_t at = 0;
    while (at < text.size())
    {
        const char c = text[at];
        if (c == '/' && at + 1 < text.size() && text[at + 1] == '*')
        {
            const size_t end = text.find("*/", at + 2);
            at = end == std::string_view::npos ? text.size() : end + 2;
            continue;
        }
        if (c == '\'')
        {
            // A string; '' inside is an apostrophe.
            ++at;
            while (at < text.size())
            {
                if (text[at] == '\'')
                {
                    if (at + 1 < text.size() && text[at + 1] == '\'')
                    {
                        at += 2;
                        continue;
                    }
                    break;
                }
                ++at;
            }
            // Steps over the closing apostrophe. In an unterminated string this leaves at one past
            // the size, which the loop condition still ends on.
            ++at;
            continue;
        }
        if (c == '"')
        {
            const size_t end = text.find('"', at + 1);
            at = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        if (c == ';')
        {
            inStatement = false;
            defines = false;
            ++at;
            continue;
        }
        if (IsBlank(c))
        {
            ++at;
            continue;
        }
        if (c == '#')
        {
            ++at;
            uint64_t name = 0;
            const size_t nameStart = at;
            if (!ReadName(text, at, name))
            {
                // Goes back to just after the '#', so that the digits are passed over as ordinary
                // characters and no reference is recorded.
                at = nameStart;
                inStatement = true;
                continue;
            }
            if (!inStatement)
            {
                // A statement that begins with an instance name and '=' defines that instance.
                size_t next = at;
                while (next < text.size() && IsBlank(text[next]))
                    ++next;
                inStatement = true;
                if (next < text.size() && text[next] == '=')
                {
                    // A name defined twice keeps its first node, and the references of both
                    // statements gather there.
                    auto [found, added] = graph.index.emplace(name, uint32_t(graph.names.size()));
                    if (added)
                    {
                        graph.names.push_back(name);
                        graph.references.emplace_back();
                    }
                    node = found->second;
                    defines = true;
                    at = next + 1;
                }
                continue;
            }
            if (defines)
                graph.references[node].push_back(name);
            continue;
        }
        // Any other character also opens the statement, so a "#5 =" later in it cannot count as a
        // definition.
        inStatement = true;
        ++at;
    }
}
} // namespace

bool Check(std::string_view text, std::string& reason)
{
    Graph graph;
    Scan(text, graph);
    const size_t nodes = graph.names.size();
    // Depth-first, without recursion: 0 not seen, 1 on the current path, 2 done.
    std::vector<uint8_t> state(nodes, 0);
    struct Frame
    {
        uint32_t node;
        size_t next; // the next reference to follow
    };
    std::vector<Frame> path;
    for (uint32_t root = 0; root < nodes; ++root)
    {
        if (state[root] != 0)
            continue;
        state[root] = 1;
        path.push_back({root, 0});
        while (!path.empty())
        {
            Frame& frame = path.back();
            const std::vector<uint64_t>& out = graph.references[frame.node];
            if (frame.next == out.size())
            {
                // Everything reachable from this node has been followed without meeting a cycle,
                // so later paths skip it and each reference is followed at most once.
                state[frame.node] = 2;
                path.pop_back();
                continue;
            }
            // The position advances before any push, as push_back may move the frames and leave
            // the frame reference dangling.
            const uint64_t name = out[frame.next++];
            auto found = graph.index.find(name);
            if (found == graph.index.end())
                continue;
            const uint32_t child = found->second;
            if (state[child] == 2)
                continue;
            if (state[child] == 0)
            {
                state[child] = 1;
                path.push_back({child, 0});
                continue;
            }
            if (child == frame.node)
            {
                reason.assign(1, '#').append(std::to_string(name)).append(" refers to itself");
                return false;
            }
            // The cycle: from the child's place on the path back to it.
            size_t start = path.size() - 1;
            // State 1 means the child is on the path, so this search ends. With #1, #3, #5 on the
            // path and #5 naming #3, start goes from 2 to 1 and the length is 2: "#3 -> #5 -> #3".
            while (path[start].node != child)
                --start;
            const size_t length = path.size() - start;
            reason = "the references go round in a cycle: ";
            for (size_t i = 0; i < length && i < 8; ++i)
                reason.append(1, '#').append(std::to_string(graph.names[path[start + i].node])).append(" -> ");
            // A cycle of ten shows its first eight names, the dots, then the first name again.
            if (length > 8)
                reason += "... -> ";
            reason.append(1, '#').append(std::to_string(name));
            return false;
        }
    }
    return true;
}
} // namespace StepReferences
