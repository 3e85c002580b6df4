#include "sphinxvoicecontroller/voicecommandmanager.h"

#include "inputmanager/inputmanager.h"

namespace VoiceCmd
{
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
