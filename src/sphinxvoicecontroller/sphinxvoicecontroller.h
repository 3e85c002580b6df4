// SphinxVoiceController: the speech recogniser on pocketsphinx. An audio worker thread reads
// 16-bit samples at 16000 Hz, lets the decoder's voice-activity detection split them into
// utterances, decodes each against the finite-state search of the current grammar state
// (0 "DefaultCommands", 1 "MainMenuFilter", 2 "DenseVoxelViewer") and queues the text; the main
// thread polls it once per frame (GetCommand), which also wakes the worker (at most every 20 ms).
// Recognition listens only while switched on (push to talk); each utterance after switching on
// starts with up to a second of the audio from before the switch.
//
// Construction creates the decoder from the acoustic model and dictionary at
// "../data/Sphinx_Language/en-us/" (relative to the working folder) and never makes the
// recogniser ready: it logs "Failed to init sphinx." when the decoder cannot be made, otherwise
// "Failed to prepare all JSGF rules.". Uninitialised, StartWorker starts no thread and
// SwitchState and SetGrammarRule refuse. Prepare (given searches and an audio input of the
// caller's) makes it ready; the engine itself never calls it.
//
// Failures are logged as warnings with the source line; nothing is thrown. After a failure of
// SwitchState or SetGrammarRule the worker stays stopped for the controller's lifetime.
//
// Threads: the main thread calls every operation; the worker runs only the worker loop and is
// the only user of the decoder while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sphinxvoicecontroller/ivoicecontroller.h"

// pocketsphinx's and sphinxbase's handle types (declared the same way in their headers).
struct ps_decoder_s;
struct cmd_ln_s;
struct jsgf_s;
struct logmath_s;

class SphinxVoiceController : public IVoiceController
{
public:
    // The microphone of a prepared recogniser: mono signed 16-bit samples at 16000 Hz.
    class AudioInput
    {
    public:
        virtual ~AudioInput() = default;
        // Reads up to count samples (as many as are available, possibly 0); negative on failure.
        virtual int Read(int16_t* samples, int count) = 0;
    };

    // acousticModel and dictionary: the decoder's "-hmm" and "-dict" paths.
    explicit SphinxVoiceController(
        const std::string& acousticModel = "../data/Sphinx_Language/en-us/en-us",
        const std::string& dictionary = "../data/Sphinx_Language/en-us/cmudict-en-us.dict");
    // Frees the decoder; the owner stops the worker first.
    ~SphinxVoiceController() override;
    SphinxVoiceController(const SphinxVoiceController&) = delete;
    SphinxVoiceController& operator=(const SphinxVoiceController&) = delete;

    void GetCommand(std::string& out) override;
    void TurnOn() override { m_on = true; }
    void TurnOff() override { m_on = false; }
    bool IsOn() const override { return m_on; }
    void StartWorker() override;
    void StopWorker() override;
    bool SwitchState(int state) override;
    bool SetGrammarRule(int id, std::shared_ptr<VoiceCmd::Grammar> grammar) override;

    // Registers one rule of a parsed JSGF grammar as the finite-state search ruleName.
    bool AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName, jsgf_s* jsgf,
                        logmath_s* logMath, float languageWeight);

    // Makes a controller whose decoder exists ready: registers a search for each grammar (the
    // grammars of the rule sets, named like them; one named "DefaultCommands" is required),
    // selects the current state's search, starts an utterance and reads audio from input.
    // False (logged) when the decoder is missing or a search cannot be made.
    bool Prepare(const std::vector<std::shared_ptr<VoiceCmd::Grammar>>& grammars,
                 std::unique_ptr<AudioInput> input);
    bool IsInitialised() const { return m_initialised; }
    int GetState() const { return m_state; }
    bool HasWorker() const { return m_worker != nullptr; }

private:
    void WorkerLoop();
    void Warning(const char* text, int line);
    // An information line with its source location.
    void Inform(const char* text, int line);
    // Tells (once per controller, as information) that a call found the recogniser
    // uninitialised.
    void TellNotInitialised(const char* text, int line);
    bool FailSwitch(const char* text, int line);

    uint32_t m_wakeInterval = 20;
    std::string m_grammarFilePath = "../data/Sphinx_Language/Ostrel_Grammar.JSGF.gram";
    std::string m_grammarName = "Ostrel_Grammar";
    std::atomic<bool> m_on{false};
    bool m_toldNotInitialised = false;
    bool m_initialised = false;
    ps_decoder_s* m_decoder = nullptr;
    cmd_ln_s* m_config = nullptr;
    std::unique_ptr<AudioInput> m_audio;
    std::vector<int16_t> m_sampleBuffer;
    std::map<int, std::string> m_searchNames{
        {0, "DefaultCommands"}, {1, "MainMenuFilter"}, {2, "DenseVoxelViewer"}};
    std::atomic<bool> m_stop{false};
    std::unique_ptr<std::thread> m_worker;
    std::list<std::string> m_results;
    std::mutex m_resultsMutex;
    std::mutex m_workerMutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false; // guarded by m_workerMutex
    int64_t m_lastWake = 0;
    int m_state = 0;
};
