// VoiceCmd::VoiceCommandManager: spoken commands. The manager owns the speech recogniser
// (SphinxVoiceController, which its construction never makes ready, so nothing is recognised in
// the engine) and the grammar registry where projects register their rule trees; it holds the
// command pattern of each command kind (an ECMAScript regular expression, kept with its text),
// the stack of grammar states that open menus push (the base state 0 is never removed), and the
// push-to-talk state (the U key, input code 12): listening starts once the key has been held for
// more than 500 ms and stops in the first update after it is released.
//
// Once per frame Update collects the recogniser's text. A text that fully matches a kind's
// pattern raises one VoiceCommandEvent of that kind through Core's event manager, its words
// being the whole match and then each group (so receivers find the target at index 1).
//
// Threads: the frame-loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sphinxvoicecontroller/grammarrule.h"

class Core;
class InputManager;
class IVoiceController;

namespace VoiceCmd
{
class VoiceCommandManager
{
public:
    // The framework code of the U key, which is held to talk.
    static constexpr int32_t kPushToTalkCode = 12;

    // Command kinds 0, 1 and 2 start with their built-in patterns.
    VoiceCommandManager();
    // Stops the recogniser's worker and deletes it.
    ~VoiceCommandManager();
    VoiceCommandManager(const VoiceCommandManager&) = delete;
    VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

    // Creates the speech recogniser (once), starts its worker and selects the current state.
    void CreateRecognizer();
    void Init() { CreateRecognizer(); }
    // Puts a recogniser of the caller's in place of the one made by CreateRecognizer (a prepared
    // one, or a test's), after stopping the old one's worker.
    void SetRecognizer(std::unique_ptr<IVoiceController> recognizer);
    IVoiceController* GetRecognizer() const { return m_recognizer.get(); }
    void SetCore(Core* core) { m_core = core; }
    // Binds push-to-talk to the U key, on press and on release. The input manager owns the
    // bindings and must not outlive this manager's use of them (Core deletes the input manager
    // first).
    void RegisterInput(InputManager* input);
    void BindInput(InputManager& input) { RegisterInput(&input); }
    bool GetIsPushToTalkHeld() const { return m_pushToTalk; }

    // Once per frame (seconds: the frame time): push-to-talk, then the recogniser's text.
    void Update(float seconds);
    // The text handed out by the recogniser at the latest update ("" when there was none).
    const std::string& GetLastCommand() const { return m_lastCommand; }

    // The grammar states: menus push theirs while open (1 main menu, 2 volume action menu).
    void PushGrammarRule(int state);
    // Removes the top state unless it is the base one, and selects the new top.
    void PopGrammarRule();
    // Pops down to the base state, selecting each state on the way.
    void ResetGrammarRules();
    const std::vector<int>& GetRuleStack() const { return m_ruleStack; }

    // The registry of rule trees per rule set (2: the volume viewer's, where projects register).
    GrammarRegistry* GetGrammar() { return &m_grammar; }
    // Builds the grammar of the rule set (kept as GetLastGrammar) and hands it to the
    // recogniser; its answer (false without a recogniser or while it is not ready).
    bool ActivateGrammarRule(int ruleSet);
    std::shared_ptr<Grammar> GetLastGrammar() const { return m_lastGrammar; }
    // Compiles the pattern (ECMAScript) as the pattern of a command kind, replacing an earlier
    // one. A pattern that does not compile is logged and the earlier pattern kept; false then.
    bool SetCommandGrammarRule(int kind, const std::string& pattern);
    // The text of a command kind's pattern; "" for a kind without one.
    std::string GetCommandPattern(int kind) const;

private:
    void OnPushToTalkPressed()
    {
        m_pushToTalk = true;
        m_heldMilliseconds = 0.0f;
    }
    void Dispatch(const std::string& text);
    void OnPushToTalkReleased() { m_pushToTalk = false; }

    // A compiled pattern with its text (defined where it is compiled, to keep <regex> there).
    struct Pattern;

    Core* m_core = nullptr;
    std::unique_ptr<IVoiceController> m_recognizer;
    std::map<int, std::shared_ptr<const Pattern>> m_patterns;
    std::string m_lastCommand;
    bool m_pushToTalk = false;
    float m_heldMilliseconds = 0.0f;
    std::vector<int> m_ruleStack{0};
    GrammarRegistry m_grammar;
    std::shared_ptr<Grammar> m_lastGrammar;
};
} // namespace VoiceCmd
