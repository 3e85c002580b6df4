/*
 * Switches recognition on and off by push to talk, polls the recogniser once per update and turns
 * each recognised text into events. A text is matched against one regular expression per command
 * kind, and the matched groups become the words of the event. A stack of rule sets decides which
 * search the recogniser uses. The stack and the patterns work without a recogniser, which may be
 * absent at any time.
 */
#include "sphinxvoicecontroller/voicecommandmanager.h"

// g++ 12's <regex> warns about its own std::function members (a false positive of the
// library's header, not of this file's code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "core.h"
#include "inputmanager/inputmanager.h"
#include "logging.h"
#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/sphinxvoicecontroller.h"
#include "sphinxvoicecontroller/voicecommandevent.h"

namespace VoiceCmd
{
// The source text is kept because a std::regex cannot give it back; GetCommandPattern returns it.
struct VoiceCommandManager::Pattern
{
    std::string text;
    std::regex regex;
};

VoiceCommandManager::VoiceCommandManager()
{
    SetCommandGrammarRule(0, "(transform|slicer|skeleton|tracing|counting|camera)");
    SetCommandGrammarRule(1,
                          "(show|hide) (computed tomography|confocal|light sheet|magnetic resonance imaging|"
                          "two photon|electron microscopy|other|CT|CM|LLS|MRI|2P|EM)");
    SetCommandGrammarRule(2, "(red|green|blue)");
}

// The worker is stopped first because SphinxVoiceController's destructor does not do so itself.
VoiceCommandManager::~VoiceCommandManager()
{
    if (m_recognizer)
        m_recognizer->StopWorker();
    m_recognizer.reset();
}

void VoiceCommandManager::CreateRecognizer()
{
    if (m_recognizer)
        return;
    m_recognizer = std::make_unique<SphinxVoiceController>();
    m_recognizer->StartWorker();
    // Brings the new recogniser to the rule set on top of the stack, which may have changed before
    // it existed. PopGrammarRule never removes the last entry.
    m_recognizer->SwitchState(m_ruleStack.back());
}

void VoiceCommandManager::SetRecognizer(std::unique_ptr<IVoiceController> recognizer)
{
    if (m_recognizer)
        m_recognizer->StopWorker();
    m_recognizer = std::move(recognizer);
}

// The old grammar is released before building: a rule kept alive by it alone would otherwise still
// count as live and enter the new grammar.
bool VoiceCommandManager::ActivateGrammarRule(int ruleSet)
{
    m_lastGrammar.reset(); // it holds the rules it was built from
    m_lastGrammar = m_grammar.BuildGrammar(ruleSet);
    return m_recognizer ? m_recognizer->SetGrammarRule(ruleSet, m_lastGrammar) : false;
}

void VoiceCommandManager::Update(float seconds)
{
    if (!m_recognizer)
        return;
    if (m_pushToTalk)
        m_heldMilliseconds += seconds * 1000.0f;
    // From a count of 0, frames of 16 ms switch recognition on at the 32nd (512 ms); at the 31st
    // (496 ms) it is still off.
    if (!m_recognizer->IsOn() && !(m_heldMilliseconds <= 500.0f))
    {
        Print(PRINT_INFO, "TurnOnVoiceRecog!\n");
        m_recognizer->TurnOn();
    }
    if (m_recognizer->IsOn() && !m_pushToTalk)
    {
        Print(PRINT_INFO, "TurnOffVoiceRecog!\n");
        m_recognizer->TurnOff();
        m_heldMilliseconds = 0.0f;
    }
    // Called while recognition is off too, since SphinxVoiceController's worker is woken, and its
    // outdated texts are dropped, by this poll.
    m_recognizer->GetCommand(m_lastCommand);
    if (!m_lastCommand.empty())
        Dispatch(m_lastCommand);
}

void VoiceCommandManager::Dispatch(const std::string& text)
{
    SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
    for (const auto& [kind, pattern] : m_patterns)
    {
        // The whole text must match, and case counts. "show CT" matches kind 1 and yields the
        // words "show CT", "show" and "CT". The loop goes on after a match, so one text can raise
        // events of several kinds.
        std::smatch match;
        if (!std::regex_match(text, match, pattern->regex))
            continue;
        VoiceCommandEvent event;
        event.kind = kind;
        // A group that took no part in the match adds an empty string, so the later words keep
        // their positions.
        for (const auto& group : match)
            event.words.push_back(group.str());
        Print(PRINT_INFO, "Voice command of kind %d: \"%s\"", kind, text.c_str());
        if (events)
            events->SendEvent(event, 255);
    }
}

// The state is pushed even when the recogniser refuses the switch, so the stack records what was
// asked for.
void VoiceCommandManager::PushGrammarRule(int state)
{
    if (m_recognizer)
        m_recognizer->SwitchState(state);
    m_ruleStack.push_back(state);
}

void VoiceCommandManager::PopGrammarRule()
{
    if (m_ruleStack.size() < 2)
        return;
    m_ruleStack.pop_back();
    if (m_recognizer)
        m_recognizer->SwitchState(m_ruleStack.back());
}

// Each pop switches the recogniser, so a stack of three entries causes two switches and ends on
// the bottom one.
void VoiceCommandManager::ResetGrammarRules()
{
    while (m_ruleStack.size() >= 2)
        PopGrammarRule();
}

bool VoiceCommandManager::SetCommandGrammarRule(int kind, const std::string& pattern)
{
    try
    {
        // C++17 evaluates the right side of an assignment first. If the expression is invalid, the
        // exception comes before m_patterns[kind] can add an entry, so an old pattern survives and
        // no null pointer is left for Dispatch to follow.
        m_patterns[kind] =
            std::make_shared<const Pattern>(Pattern{pattern, std::regex(pattern, std::regex::ECMAScript)});
        return true;
    }
    catch (const std::regex_error& error)
    {
        Print(PRINT_ERROR,
              "Voice command pattern of kind %d not changed: \"%s\" is no regular expression (%s)", kind,
              pattern.c_str(), error.what());
        return false;
    }
}

std::string VoiceCommandManager::GetCommandPattern(int kind) const
{
    auto found = m_patterns.find(kind);
    return found == m_patterns.end() ? std::string() : found->second->text;
}

// Press and release are registered separately because Update measures how long push to talk is
// held.
void VoiceCommandManager::RegisterInput(InputManager* input)
{
    if (!input)
        return;
    input->AddCallback(kPushToTalkCode,
                       new InputCallback<VoiceCommandManager>(InputManager::Press, this,
                                                              &VoiceCommandManager::OnPushToTalkPressed));
    input->AddCallback(kPushToTalkCode,
                       new InputCallback<VoiceCommandManager>(InputManager::Release, this,
                                                              &VoiceCommandManager::OnPushToTalkReleased));
}
} // namespace VoiceCmd
