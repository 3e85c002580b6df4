// Voice grammar rules: a small tree that describes the phrases of a command, rendered as an
// ECMAScript regular expression (the command pattern the voice-command manager reads recognised
// text with) and as a JSGF rule expansion (for the speech recogniser's search).
//
// Nodes: GrammarRule (a group: alternatives or a sequence of children) and GrammarWord (a leaf
// holding spoken words verbatim). Nodes are owned through std::shared_ptr of their own type;
// GrammarRegistry observes registered roots through std::weak_ptr, so a rule that its owner
// (for example a closed project) let go simply drops out of the next grammar built.
//
// Words are inserted verbatim: the vocabulary (colour names, "annotation", "room") is plain
// words. Threads: the frame-loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VoiceCmd
{
class IGrammarRule
{
public:
    virtual std::string ToRegex() const = 0;
    virtual std::string ToJsgf() const = 0;
    virtual bool IsCaptureGroup() const = 0;
    // 0 for a group, 1 for a word.
    virtual int GetType() const = 0;
    virtual void SetOptional(bool optional) = 0;
    virtual bool IsOptional() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual ~IGrammarRule() = default;
};

class GrammarWord final : public IGrammarRule
{
public:
    GrammarWord(std::string word, bool capture) : m_word(std::move(word)), m_capture(capture) {}

    std::string ToRegex() const override;
    std::string ToJsgf() const override;
    bool IsCaptureGroup() const override { return m_capture; }
    int GetType() const override { return 1; }
    void SetOptional(bool optional) override { m_optional = optional; }
    bool IsOptional() const override { return m_optional; }
    // True when the word has no characters before its first NUL.
    bool IsEmpty() const override;

private:
    std::string m_word;
    bool m_capture = false;
    bool m_optional = false;
};

class GrammarRule final : public IGrammarRule
{
public:
    enum Kind : int32_t
    {
        ALTERNATIVES = 0, // exactly one child is said
        SEQUENCE = 1,     // all children, in order
    };

    GrammarRule(int32_t kind, bool capture) : m_capture(capture), m_kind(kind) {}

    // Alternatives "(a|b)" when captured, "(?:a|b)" otherwise; a sequence joins its children
    // with blanks; "" without children; "error message | empty rule" when every child is
    // empty; optional wraps in "(?: ...)?".
    std::string ToRegex() const override;
    std::string ToJsgf() const override;
    bool IsCaptureGroup() const override { return m_capture; }
    int GetType() const override { return 0; }
    void SetOptional(bool optional) override { m_optional = optional; }
    bool IsOptional() const override { return m_optional; }
    // True when every child is empty (also without children).
    bool IsEmpty() const override;

    // Appends a child; returns the rule so calls chain.
    GrammarRule& AddChild(std::shared_ptr<IGrammarRule> child);
    void ClearChildren() { m_children.clear(); }
    // Appends a word (not captured); returns the rule so calls chain.
    GrammarRule& FromString(const std::string& word);
    const std::vector<std::shared_ptr<IGrammarRule>>& GetChildren() const { return m_children; }
    int32_t GetKind() const { return m_kind; }

private:
    std::vector<std::shared_ptr<IGrammarRule>> m_children;
    bool m_capture = false;
    bool m_optional = false;
    int32_t m_kind = ALTERNATIVES;
};

// A rule set's grammar: its name and the alternatives of its registered rules.
class Grammar
{
public:
    Grammar(std::string name, std::shared_ptr<IGrammarRule> root)
        : m_name(std::move(name)), m_root(std::move(root))
    {
    }
    std::string GetName() const { return m_name; }
    bool IsEmpty() const { return !m_root || m_root->IsEmpty(); }
    const std::shared_ptr<IGrammarRule>& GetRoot() const { return m_root; }
    // "<name> = " + the root's JSGF expansion, with "public " in front when isPublic.
    std::string ToJsgfRule(bool isPublic) const;
    // The complete JSGF document of the grammar under grammarName: the header, the grammar
    // line and the public rule, each ended as the recogniser's parser expects.
    std::string BuildJsgf(const std::string& grammarName) const;

private:
    std::string m_name;
    std::shared_ptr<IGrammarRule> m_root;
};

// The rules of each rule set (0 "DefaultCommands", 1 "MainMenuFilter", 2 "DenseVoxelViewer"),
// held weakly in registration order.
class GrammarRegistry
{
public:
    GrammarRegistry();

    // Appends the rule to the set unless it has expired; a rule added twice is listed twice.
    void AddRule(int id, const std::weak_ptr<IGrammarRule>& rule);
    // Drops the expired rules of the set, then makes its grammar: an alternatives group (not
    // captured) of the remaining rules in order, named after the set ("" for an unnamed set,
    // which is then recorded under that name).
    std::shared_ptr<Grammar> BuildGrammar(int id);
    // Live rules of a set (for diagnostics).
    size_t GetRuleCount(int id) const;

private:
    std::map<int, std::vector<std::weak_ptr<IGrammarRule>>> m_rules;
    std::map<int, std::string> m_names;
};
} // namespace VoiceCmd
