// VoiceCmd::VoiceCommandManager: spoken commands. The media subsystem builds the speech
// recogniser and the grammars; so far the manager keeps its owner and the push-to-talk state,
// which the U key (input code 12) holds while pressed.
//
// Threads: the frame-loop thread.
#pragma once

#include <cstdint>

class Core;
class InputManager;

namespace VoiceCmd
{
class VoiceCommandManager
{
public:
    // The framework code of the U key, which is held to talk.
    static constexpr int32_t kPushToTalkCode = 12;

    VoiceCommandManager() = default;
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

private:
    void OnPushToTalkPressed() { m_pushToTalk = true; }
    void OnPushToTalkReleased() { m_pushToTalk = false; }

    Core* m_core = nullptr;
    bool m_pushToTalk = false;
};
} // namespace VoiceCmd
