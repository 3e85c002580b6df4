#include "projectfileio/projecthelpers.h"

#include "sbframework/sbassert.h"

namespace ProjectIO
{
std::string GetDataTypeAsString(DataType type)
{
    switch (static_cast<int32_t>(type))
    {
    case 0:
        return "8-Bit";
    case 1:
        return "16-Bit";
    case 2:
        return "32-Bit";
    case 3:
        return "Half-Float";
    case 4:
        return "Float";
    default:
        return "";
    }
}
} // namespace ProjectIO

int ipow(int base, int exp)
{
    VXASSERT(exp >= 0, "Exponent of ipow must be > 0");
    if (exp < 0)
        return 0;
    // Unsigned arithmetic wraps exactly like the 32-bit two's-complement product.
    uint32_t result = 1;
    uint32_t factor = static_cast<uint32_t>(base);
    while (exp != 0)
    {
        if (exp & 1)
            result *= factor;
        exp >>= 1;
        factor *= factor;
    }
    return static_cast<int>(result);
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters, int mode)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;)
    {
        size_t end = text.find_first_of(delimiters, start);
        std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (mode == 1 || !token.empty())
            tokens.push_back(std::move(token));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return tokens;
}

namespace
{
// Wraps a wide intermediate into 32 bits the way two's-complement int arithmetic does.
int32_t Wrap32(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

glm::ivec3 ChildOffset(int64_t i)
{
    if (i >= 8)
        return glm::ivec3(-1000);
    return glm::ivec3(int(i & 1), int((i >> 1) & 1), int((i >> 2) & 1));
}

// Whether node gets children: childCount * node + 1 < limit. Negative nodes never split (their
// children would only number further away from the limit), and the product is formed only
// where it cannot overflow.
bool Splits(int64_t childCount, int64_t node, int64_t limit)
{
    if (childCount <= 0)
        return 1 < limit;
    if (node < 0 || node >= limit)
        return false;
    return childCount * node + 1 < limit;
}

struct PendingNode
{
    int64_t index;
    int64_t depth;
    glm::ivec3 position;
};
} // namespace

// Both tables are filled depth first with an explicit stack, in the order the recursive
// definition visits the nodes (so later duplicates replace earlier ones the same way), without
// recursion depth limits.
void FillTable(int childCount, std::map<glm::ivec3, int, comparator>& table, int index, int depth,
               glm::ivec3 origin, int limit, int size)
{
    std::vector<PendingNode> stack{{index, depth, origin}};
    while (!stack.empty())
    {
        PendingNode node = stack.back();
        stack.pop_back();
        if (!Splits(childCount, node.index, limit))
        {
            table[node.position] = Wrap32(node.index);
            continue;
        }
        int64_t shift = node.depth + 1;
        int64_t step = (shift >= 0 && shift < 63) ? int64_t(size) / (int64_t(1) << shift) : 0;
        for (int64_t i = int64_t(childCount) - 1; i >= 0; --i)
        {
            glm::ivec3 offset = ChildOffset(i);
            glm::ivec3 position(Wrap32(node.position.x + step * offset.x), Wrap32(node.position.y + step * offset.y),
                                Wrap32(node.position.z + step * offset.z));
            stack.push_back({int64_t(childCount) * node.index + 1 + i, node.depth + 1, position});
        }
    }
}

void FillTable(int childCount, std::map<int, glm::ivec4>& table, int index, int depth, glm::ivec3 position,
               int maxIndex)
{
    std::vector<PendingNode> stack{{index, depth, position}};
    while (!stack.empty())
    {
        PendingNode node = stack.back();
        stack.pop_back();
        table[Wrap32(node.index)] = glm::ivec4(node.position, Wrap32(node.depth));
        if (childCount <= 0 || !Splits(childCount, node.index, maxIndex))
            continue;
        for (int64_t i = int64_t(childCount) - 1; i >= 0; --i)
        {
            glm::ivec3 cell = ChildOffset(i);
            glm::ivec3 child(Wrap32(2 * int64_t(node.position.x) + cell.x), Wrap32(2 * int64_t(node.position.y) + cell.y),
                             Wrap32(2 * int64_t(node.position.z) + cell.z));
            stack.push_back({int64_t(childCount) * node.index + 1 + i, node.depth + 1, child});
        }
    }
}
