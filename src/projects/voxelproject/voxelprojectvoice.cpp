// The voxel project's voice commands: the colours of its channel slots are the words of a rule
// registered under rule set 2; saying a colour flips every channel slot shown in it.
#include "core.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

// Registration adds the project's one rule object to the grammar, then fills it from the current
// slot colours and subscribes to voice events. Later updates rebuild the same object and send its
// regex again. An arriving event is matched by colour id against the slots, and the changed
// switches go out with the colour matrix.
void VoxelProject::RegisterVoiceCommands()
{
    if (!m_core)
        return;
    if (VoiceCmd::VoiceCommandManager* voice = m_core->GetVoiceCommandManager())
        voice->GetGrammar()->AddRule(kVoiceRuleSet, m_vcmdGrammarRule);
    UpdateVCmdGrammarRule();
    if (SB::EventManager* events = m_core->GetEventManager())
        events->AddReceiver<VoiceCmd::VoiceCommandEvent>(this, 255);
}

void VoxelProject::UpdateVCmdGrammarRule() const
{
    // The rule object is reused, so without clearing, colours no longer in a slot would stay
    // sayable.
    m_vcmdGrammarRule->ClearChildren();
    auto colours = std::make_shared<VoiceCmd::GrammarRule>(VoiceCmd::GrammarRule::ALTERNATIVES, true);
    for (int slot = 0; slot < 4; ++slot)
        colours->FromString(GetColorNameStr(Colors(m_colorIds[slot])));
    m_vcmdGrammarRule->AddChild(colours);

    VoiceCmd::VoiceCommandManager* voice = m_core ? m_core->GetVoiceCommandManager() : nullptr;
    if (!voice)
        return;
    voice->ActivateGrammarRule(kVoiceRuleSet);
    voice->SetCommandGrammarRule(kVoiceColorCommand, m_vcmdGrammarRule->ToRegex());
}

void VoxelProject::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    // Runs for every voice event, including those the colour check below drops.
    OnProjectVoiceCommand(event);
    if (event.kind != kVoiceColorCommand || event.words.size() < 2)
        return;
    const Colors colour = GetColorTypeFromStr(event.words[1]);
    // With slot ids 2, 5, 2, 0 and colour 2, slots 0 and 2 flip.
    for (int slot = 0; slot < 4; ++slot)
        if (m_colorIds[slot] == colour)
            m_channelSwitches[slot] = !m_channelSwitches[slot];
    // Sent once after the loop, so several flips travel together.
    SetColorForChannel(0, GetColorForChannel(0));
}
