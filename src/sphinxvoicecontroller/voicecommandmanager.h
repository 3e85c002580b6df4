// VoiceCmd::VoiceCommandManager: spoken commands. The media subsystem builds the speech
// recogniser; so far the manager keeps its owner, the push-to-talk state (the U key, input code
// 12, held while pressed), the grammar registry where projects register their rule trees, and
// the command pattern of each command kind (an ECMAScript regular expression, kept with its
// text). Without a recogniser a grammar is built but cannot be handed on: ActivateGrammarRule
// then reports false.
//
// Threads: the frame-loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sphinxvoicecontroller/grammarrule.h"

class Core;
class InputManager;

namespace VoiceCmd
{
class VoiceCommandManager
{
public:
    // The framework code of the U key, which is held to talk.
    static constexpr int32_t kPushToTalkCode = 12;

    // Command kinds 0, 1 and 2 start with their built-in patterns.
    VoiceCommandManager();
    VoiceCommandManager(const VoiceCommandManager&) = delete;
    VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

    // Creates the speech recogniser: none is available yet, so commands are never recognised.
    void Init() {}
    void SetCore(Core* core) { m_core = core; }
    // Binds push-to-talk to the U key, on press and on release. The input manager owns the
    // bindings and must not outlive this manager's use of them (Core deletes the input manager
    // first).
    void RegisterInput(InputManager* input);
    bool GetIsPushToTalkHeld() const { return m_pushToTalk; }

    // The registry of rule trees per rule set (2: the volume viewer's, where projects register).
    GrammarRegistry* GetGrammar() { return &m_grammar; }
    // Builds the grammar of the rule set for the recogniser. No recogniser exists yet, so the
    // grammar is kept as the last one built (GetLastGrammar) and false is returned.
    bool ActivateGrammarRule(int ruleSet);
    std::shared_ptr<Grammar> GetLastGrammar() const { return m_lastGrammar; }
    // Compiles the pattern (ECMAScript) as the pattern of a command kind, replacing an earlier
    // one. A pattern that does not compile is logged and the earlier pattern kept; false then.
    bool SetCommandGrammarRule(int kind, const std::string& pattern);
    // The text of a command kind's pattern; "" for a kind without one.
    std::string GetCommandPattern(int kind) const;

private:
    void OnPushToTalkPressed() { m_pushToTalk = true; }
    void OnPushToTalkReleased() { m_pushToTalk = false; }

    // A compiled pattern with its text (defined where it is compiled, to keep <regex> there).
    struct Pattern;

    Core* m_core = nullptr;
    bool m_pushToTalk = false;
    std::map<int, std::shared_ptr<const Pattern>> m_patterns;
    GrammarRegistry m_grammar;
    std::shared_ptr<Grammar> m_lastGrammar;
    bool m_reportedNoRecogniser = false;
};
} // namespace VoiceCmd
