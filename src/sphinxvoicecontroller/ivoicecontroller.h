// IVoiceController: what the voice-command manager asks of a speech recogniser.
#pragma once

#include <memory>
#include <string>

namespace VoiceCmd
{
class Grammar;
}

class IVoiceController
{
public:
    virtual ~IVoiceController() = default;
    // Hands out the oldest recognised text, or "" (texts recognised while off are discarded).
    virtual void GetCommand(std::string& out) = 0;
    virtual void TurnOn() = 0;
    virtual void TurnOff() = 0;
    virtual bool IsOn() const = 0;
    virtual void StartWorker() = 0;
    virtual void StopWorker() = 0;
    // Selects the search of a grammar state; false (logged) when it cannot.
    virtual bool SwitchState(int state) = 0;
    // (Re)builds the search named by the grammar; false (logged) when it cannot.
    virtual bool SetGrammarRule(int id, std::shared_ptr<VoiceCmd::Grammar> grammar) = 0;
};
