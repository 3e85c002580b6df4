// Voice grammar rule trees as regular expressions and JSGF expansions, the registry that holds
// the rules of each rule set weakly, and the command patterns of the voice-command manager.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "common/testutil.h"
#include "sphinxvoicecontroller/grammarrule.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

using VoiceCmd::GrammarRule;
using VoiceCmd::GrammarWord;

namespace
{
// Builds one rule with a word child for each string, added in list order. Kind 0 is the one that
// the cases below expect to render as alternatives joined by "|".
std::shared_ptr<GrammarRule> Words(int kind, bool capture, std::initializer_list<const char*> words)
{
    auto rule = std::make_shared<GrammarRule>(kind, capture);
    for (const char* w : words)
        rule->FromString(w);
    return rule;
}
} // namespace

TEST(GrammarRule, RendersAsRegexAndJsgf)
{
    auto optionalThe = [] {
        auto seq = std::make_shared<GrammarRule>(GrammarRule::SEQUENCE, false);
        seq->FromString("show").FromString("the").FromString("volume");
        // Index 1 is "the". The space before an optional word belongs inside its group: "show(?:
        // the)? volume" matches "show volume" with a single space, where a space left outside
        // would demand two.
        seq->GetChildren()[1]->SetOptional(true);
        return seq;
    };
    auto inSequence = [](std::shared_ptr<GrammarRule> child) {
        auto seq = std::make_shared<GrammarRule>(GrammarRule::SEQUENCE, false);
        seq->AddChild(std::move(child));
        return seq;
    };
    // The space sits inside the optional group but outside the capture, so a match yields "left"
    // without a leading blank.
    auto optionalWord = std::make_shared<GrammarWord>("left", true);
    optionalWord->SetOptional(true);
    auto emptyOptional = std::make_shared<GrammarRule>(GrammarRule::ALTERNATIVES, true);
    emptyOptional->SetOptional(true);

    struct Case
    {
        const char* name;
        std::shared_ptr<VoiceCmd::IGrammarRule> rule;
        std::string regex, jsgf;
    };
    // Capturing changes only the regular expression, "(" against "(?:"; the JSGF text is the same
    // for both. A rule without children renders as nothing even when optional, while one whose
    // words are all empty renders a visible message instead of an empty group.
    const Case cases[] = {
        {"optional word in a sequence", optionalThe(), "show(?: the)? volume", "show [the] volume"},
        {"captured alternatives", inSequence(Words(0, true, {"red", "green", "blue"})), "(red|green|blue)",
         "(red|green|blue)"},
        {"alternatives not captured", inSequence(Words(0, false, {"red", "green", "blue"})), "(?:red|green|blue)",
         "(red|green|blue)"},
        {"optional captured word", optionalWord, "(?: (left))?", "[left]"},
        {"no children", emptyOptional, "", ""},
        {"only empty words", Words(0, false, {"", ""}), "(?:error message | empty rule)", "(error message | empty rule)"},
        {"a project's colours", inSequence(Words(0, true, {"red", "orange", "blue", "violet"})),
         "(red|orange|blue|violet)", "(red|orange|blue|violet)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rule->ToRegex(), c.regex);
        EXPECT_EQ(c.rule->ToJsgf(), c.jsgf);
    }
}

TEST(GrammarRegistry, HoldsRulesWeaklyAndNamesTheSets)
{
    VoiceCmd::GrammarRegistry registry;
    auto kept = Words(0, true, {"annotation", "room"});
    {
        // This is the only owner of the "red" rule, so it expires at the closing brace. Inside the
        // block the count is 3, as the repeated rule counts twice.
        auto gone = Words(0, true, {"red"});
        registry.AddRule(2, kept);
        registry.AddRule(2, gone);
        registry.AddRule(2, kept); // listed twice
        EXPECT_EQ(registry.GetRuleCount(2), 3u);
    }
    // The expired "red" is left out, while the rule added twice appears as two equal alternatives.
    std::shared_ptr<VoiceCmd::Grammar> grammar = registry.BuildGrammar(2);
    EXPECT_EQ(grammar->GetName(), "DenseVoxelViewer");
    EXPECT_EQ(grammar->GetRoot()->ToRegex(), "(?:(annotation|room)|(annotation|room))");
    EXPECT_EQ(registry.GetRuleCount(2), 2u);

    // The reset must come before the next build: an assignment evaluates its right side first, so
    // the old grammar would still keep the rule alive while the new one is built.
    grammar.reset(); // the built grammar holds its rules too
    kept.reset();
    grammar = registry.BuildGrammar(2);
    EXPECT_TRUE(grammar->IsEmpty()) << "every rule expired";
    EXPECT_EQ(grammar->GetRoot()->ToJsgf(), "");
    EXPECT_EQ(registry.BuildGrammar(0)->GetName(), "DefaultCommands");
    // A set number without a name still gives a grammar object, with an empty name.
    EXPECT_EQ(registry.BuildGrammar(7)->GetName(), "");
    registry.AddRule(1, std::weak_ptr<VoiceCmd::IGrammarRule>()); // expired: ignored
    EXPECT_EQ(registry.GetRuleCount(1), 0u);
}

TEST(VoiceCommandManager, CommandPatternsReplaceAndRefuseBadText)
{
    VoiceCmd::VoiceCommandManager manager;
    EXPECT_EQ(manager.GetCommandPattern(2), "(red|green|blue)");
    EXPECT_EQ(manager.GetCommandPattern(5), "");
    EXPECT_TRUE(manager.SetCommandGrammarRule(5, "(annotation|room)"));
    EXPECT_EQ(manager.GetCommandPattern(5), "(annotation|room)");
    // A second pattern for the same number replaces the first and is not added to it.
    EXPECT_TRUE(manager.SetCommandGrammarRule(5, "(room)"));
    EXPECT_EQ(manager.GetCommandPattern(5), "(room)");
    // The capture starts before the refused call so that the message logged there falls within it.
    TestUtil::LogCapture log;
    EXPECT_FALSE(manager.SetCommandGrammarRule(5, "(unclosed|"));
    EXPECT_EQ(manager.GetCommandPattern(5), "(room)") << "the earlier pattern stays";
    EXPECT_TRUE(log.Contains("no regular expression")) << log.Text();

    // Without a speech recogniser a rule set's grammar is built but not handed on.
    auto rule = Words(0, true, {"red"});
    // The local pointer keeps the rule alive until activation has built the grammar.
    manager.GetGrammar()->AddRule(2, rule);
    EXPECT_FALSE(manager.ActivateGrammarRule(2));
    // A fatal check, because the next lines dereference the pointer.
    ASSERT_TRUE(manager.GetLastGrammar());
    EXPECT_EQ(manager.GetLastGrammar()->GetName(), "DenseVoxelViewer");
    EXPECT_FALSE(manager.GetLastGrammar()->IsEmpty());
}
