#include "sphinxvoicecontroller/voicecommandmanager.h"

// g++ 12's <regex> warns about its own std::function members (a false positive of the
// library's header, not of this file's code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "inputmanager/inputmanager.h"
#include "logging.h"

namespace VoiceCmd
{
struct VoiceCommandManager::Pattern
{
    std::string text;
    std::regex regex;
};

VoiceCommandManager::VoiceCommandManager()
{
    SetCommandGrammarRule(0, "(transform|slicer|skeleton|tracing|counting|camera)");
    SetCommandGrammarRule(1, "(show|hide) (computed tomography|confocal|light sheet|magnetic resonance imaging|"
                             "two photon|electron microscopy|other|CT|CM|LLS|MRI|2P|EM)");
    SetCommandGrammarRule(2, "(red|green|blue)");
}

bool VoiceCommandManager::ActivateGrammarRule(int ruleSet)
{
    m_lastGrammar.reset(); // it holds the rules it was built from
    m_lastGrammar = m_grammar.BuildGrammar(ruleSet);
    // Said once per manager: every vocabulary change comes here.
    if (!m_reportedNoRecogniser)
        Print(PRINT_INFO, "Voice grammar \"%s\" built; there is no speech recogniser to hand it to",
              m_lastGrammar->GetName().c_str());
    m_reportedNoRecogniser = true;
    return false;
}

bool VoiceCommandManager::SetCommandGrammarRule(int kind, const std::string& pattern)
{
    try
    {
        m_patterns[kind] = std::make_shared<const Pattern>(Pattern{pattern, std::regex(pattern, std::regex::ECMAScript)});
        return true;
    }
    catch (const std::regex_error& error)
    {
        Print(PRINT_ERROR, "Voice command pattern of kind %d not changed: \"%s\" is no regular expression (%s)", kind,
              pattern.c_str(), error.what());
        return false;
    }
}

std::string VoiceCommandManager::GetCommandPattern(int kind) const
{
    auto found = m_patterns.find(kind);
    return found == m_patterns.end() ? std::string() : found->second->text;
}

void VoiceCommandManager::RegisterInput(InputManager* input)
{
    if (!input)
        return;
    input->AddCallback(kPushToTalkCode, new InputCallback<VoiceCommandManager>(
                                            InputManager::Press, this, &VoiceCommandManager::OnPushToTalkPressed));
    input->AddCallback(kPushToTalkCode, new InputCallback<VoiceCommandManager>(
                                            InputManager::Release, this, &VoiceCommandManager::OnPushToTalkReleased));
}
} // namespace VoiceCmd
