/*
 * Renders a tree of phrase nodes in two notations, a regular expression and a JSGF expansion, and
 * gathers the rules of each set into a grammar. Both renderers walk the children recursively, add
 * a separator after each part and strip the last one at the end. The registry holds rules weakly
 * but a built grammar holds them strongly, so it keeps its rules alive while it exists.
 */
#include "sphinxvoicecontroller/grammarrule.h"

#include <algorithm>
#include <cstring>

namespace VoiceCmd
{
namespace
{
const char* const kEmptyRule = "error message | empty rule";
}

// ---- Word --------------------------------------------------------------------------------------

std::string GrammarWord::ToRegex() const
{
    // The capture goes on before the optional wrapper, so the blank stays outside the captured
    // text: an optional captured "red" gives "(?: (red))?".
    std::string r = m_word;
    if (m_capture)
        r = "(" + r + ")";
    if (m_optional)
        r = "(?: " + r + ")?"; // the blank stands for the separator before the word
    return r;
}

std::string GrammarWord::ToJsgf() const { return m_optional ? "[" + m_word + "]" : m_word; }

bool GrammarWord::IsEmpty() const { return m_word.empty() || m_word[0] == '\0'; }

// ---- Group -------------------------------------------------------------------------------------

GrammarRule& GrammarRule::AddChild(std::shared_ptr<IGrammarRule> child)
{
    m_children.push_back(std::move(child));
    return *this;
}

GrammarRule& GrammarRule::FromString(const std::string& word)
{
    return AddChild(std::make_shared<GrammarWord>(word, false));
}

// Recursive, so a group of empty groups is empty too; a null child counts as empty because the
// renderers skip it.
bool GrammarRule::IsEmpty() const
{
    return std::all_of(m_children.begin(), m_children.end(),
                       [](const std::shared_ptr<IGrammarRule>& c) { return !c || c->IsEmpty(); });
}

std::string GrammarRule::ToRegex() const
{
    if (m_children.empty())
        return std::string();
    std::string r;
    for (const std::shared_ptr<IGrammarRule>& child : m_children)
    {
        if (!child)
            continue;
        if (m_kind == ALTERNATIVES)
        {
            if (!child->IsEmpty())
                r += child->ToRegex() + "|";
        }
        else if (m_kind == SEQUENCE)
        {
            // An optional part carries its own leading blank.
            if (child->IsOptional() && !r.empty())
                r.pop_back();
            // For "show" and an optional "all", r goes from "show " to "show" and then "show(?:
            // all)? ". Had the blank stayed, "show all" would need two blanks.
            if (!child->IsEmpty())
                r += child->ToRegex() + " ";
        }
    }
    if (!r.empty())
        r.pop_back();
    if (r.empty())
        r = kEmptyRule;
    // Alternatives are grouped even when not captured because | binds weakest: "take red|blue"
    // would also accept "blue" alone, "take (?:red|blue)" does not.
    if (m_capture)
        r = "(" + r + ")";
    else if (m_kind == ALTERNATIVES)
        r = "(?:" + r + ")";
    if (m_optional)
        r = "(?: " + r + ")?";
    return r;
}

// JSGF has no capture groups and separates its tokens by blanks, so neither m_capture nor the
// blank before an optional part needs handling here.
std::string GrammarRule::ToJsgf() const
{
    if (m_children.empty())
        return std::string();
    std::string r;
    for (const std::shared_ptr<IGrammarRule>& child : m_children)
    {
        if (!child)
            continue;
        if (m_kind == ALTERNATIVES)
        {
            if (!child->IsEmpty())
                r += child->ToJsgf() + "|";
        }
        else if (m_kind == SEQUENCE)
            r += child->ToJsgf() + " ";
    }
    if (!r.empty())
        r.pop_back();
    if (r.empty())
        r = kEmptyRule;
    if (m_kind == ALTERNATIVES)
        r = "(" + r + ")";
    if (m_optional)
        r = "[" + r + "]";
    return r;
}

// ---- Registry ----------------------------------------------------------------------------------

GrammarRegistry::GrammarRegistry()
    : m_names{{0, "DefaultCommands"}, {1, "MainMenuFilter"}, {2, "DenseVoxelViewer"}}
{
}

void GrammarRegistry::AddRule(int id, const std::weak_ptr<IGrammarRule>& rule)
{
    if (!rule.expired())
        m_rules[id].push_back(rule);
}

std::shared_ptr<Grammar> GrammarRegistry::BuildGrammar(int id)
{
    std::vector<std::weak_ptr<IGrammarRule>>& rules = m_rules[id];
    rules.erase(std::remove_if(rules.begin(), rules.end(),
                               [](const std::weak_ptr<IGrammarRule>& r) { return r.expired(); }),
                rules.end());
    auto root = std::make_shared<GrammarRule>(GrammarRule::ALTERNATIVES, false);
    for (const std::weak_ptr<IGrammarRule>& rule : rules)
        if (std::shared_ptr<IGrammarRule> alive = rule.lock())
            root->AddChild(alive);
    return std::make_shared<Grammar>(m_names[id], root);
}

// Looks the set up with find, so asking about an unknown set does not create it. Expired rules may
// still be listed until BuildGrammar erases them, hence the count by predicate.
size_t GrammarRegistry::GetRuleCount(int id) const
{
    auto found = m_rules.find(id);
    if (found == m_rules.end())
        return 0;
    return size_t(std::count_if(found->second.begin(), found->second.end(),
                                [](const std::weak_ptr<IGrammarRule>& r) { return !r.expired(); }));
}
} // namespace VoiceCmd
