/*
 * Turns microphone samples into recognised text on a worker thread and hands the texts to the main
 * thread through a queue. GetCommand both takes a text from the queue and wakes the worker, so
 * audio is read only while somebody keeps polling. Once Prepare has succeeded, the decoder has an
 * utterance open between worker passes; code that changes a search stops the worker, ends that
 * utterance, makes the change and opens a new one. m_stop ends the worker and, once set, also
 * stops the wake-ups.
 */
#include "sphinxvoicecontroller/sphinxvoicecontroller.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/jsgf.h>

#include "logging.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtime.h"
#include "sphinxvoicecontroller/grammarrule.h"

namespace
{
constexpr size_t kRingSamples = 16000; // one second at 16 kHz
// At 16000 samples a second one read takes at most 4096 / 16000 = 0.256 seconds of audio.
constexpr int kReadSamples = 4096;
} // namespace

// The line comes from the caller's __LINE__, so the log points at the check that failed and not at
// this helper. The text goes through "%s", so a percent sign in it is printed as it stands.
void SphinxVoiceController::Warning(const char* text, int line)
{
    Print(PRINT_WARNING, "%s", text);
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
}

void SphinxVoiceController::Inform(const char* text, int line)
{
    Print(PRINT_INFO, "%s", text);
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
}

void SphinxVoiceController::TellNotInitialised(const char* text, int line)
{
    // A recogniser without its models stays so: its calls are told once, as information.
    if (m_toldNotInitialised)
        return;
    m_toldNotInitialised = true;
    Inform(text, line);
}

SphinxVoiceController::SphinxVoiceController(const std::string& acousticModel, const std::string& dictionary)
{
    // Counts the wake interval from construction, so the first wake-up is not due at once.
    m_lastWake = int64_t(SB::GetTimeMilliseconds());
    // pocketsphinx writes its own progress to stderr unless told otherwise; our log says what
    // matters.
    err_set_logfp(nullptr);
    const std::string rate = std::to_string(16000);
    m_config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acousticModel.c_str(), "-dict", dictionary.c_str(),
                    "-input_endian", "little", "-samprate", rate.c_str(), "-vad_threshold", "3.4", nullptr);
    m_decoder = m_config ? ps_init(m_config) : nullptr;
    if (!m_decoder)
    {
        // Without its models (an installation without voice commands) there is nothing a user
        // can do about it: an information line.
        Inform("Failed to init sphinx.", __LINE__);
        if (m_config)
            cmd_ln_free_r(m_config);
        m_config = nullptr;
        return;
    }
    // No grammar searches and no microphone are prepared at construction: the recogniser stays
    // uninitialised unless Prepare is called.
    Warning("Failed to prepare all JSGF rules.", __LINE__);
}

// The worker must have been stopped before this runs: it uses the decoder freed here, and
// destroying a std::thread that is still joinable terminates the program.
SphinxVoiceController::~SphinxVoiceController()
{
    if (m_decoder)
        ps_free(m_decoder);
    if (m_config)
        cmd_ln_free_r(m_config);
}

// m_initialised is set only at the very end, so after a failed first call StartWorker, SwitchState
// and SetGrammarRule still refuse. A running worker is refused because it would be using the
// decoder at the same time.
bool SphinxVoiceController::Prepare(const std::vector<std::shared_ptr<VoiceCmd::Grammar>>& grammars,
                                    std::unique_ptr<AudioInput> input)
{
    if (!m_decoder || !input || m_worker)
    {
        Warning("@Sphinx.Prepare: Sphinx has no decoder or no audio input!", __LINE__);
        return false;
    }
    const float weight = float(cmd_ln_float_r(m_config, "-lw"));
    for (const std::shared_ptr<VoiceCmd::Grammar>& grammar : grammars)
    {
        // An empty grammar gets no search. If it is the one of the current state, selecting that
        // search below fails and so does the whole call.
        if (!grammar || grammar->IsEmpty())
            continue;
        jsgf_t* jsgf = jsgf_parse_string(grammar->BuildJsgf(m_grammarName).c_str(), nullptr);
        if (!jsgf)
        {
            Warning("@Sphinx.Prepare: The JSGF grammar could not be parsed!", __LINE__);
            return false;
        }
        const bool added =
            AddNewJsgfRule(m_grammarName, grammar->GetName(), jsgf, ps_get_logmath(m_decoder), weight);
        jsgf_grammar_free(jsgf);
        if (!added)
            return false;
    }
    if (ps_set_search(m_decoder, m_searchNames[m_state].c_str()) < 0 || ps_start_utt(m_decoder) < 0)
    {
        Warning("@Sphinx.Prepare: Failed to set search!", __LINE__);
        return false;
    }
    m_audio = std::move(input);
    m_sampleBuffer.assign(size_t(kReadSamples), 0);
    m_initialised = true;
    return true;
}

void SphinxVoiceController::GetCommand(std::string& out)
{
    out.clear();
    // Guards the queue against the worker, which appends to it while decoding.
    std::lock_guard<std::mutex> lock(m_resultsMutex);
    if (!m_on && !m_results.empty())
        m_results.clear();
    if (!m_results.empty())
    {
        out = std::move(m_results.front());
        m_results.pop_front();
    }
    if (!m_stop)
    {
        const int64_t now = int64_t(SB::GetTimeMilliseconds());
        // With an interval of 20 and a last wake at 1000, a poll at 1016 does nothing and one at
        // 1032 wakes the worker.
        if (now - m_lastWake > int64_t(m_wakeInterval))
        {
            // The worker takes m_resultsMutex while it holds m_workerMutex; here the order is
            // reversed. Waiting for m_workerMutex could therefore deadlock, and would also stall
            // the frame for a whole decode, so it is only tried.
            m_lastWake = now;
            // The worker holds its mutex while it handles a read: a wake-up missed then only
            // delays the next read to the next poll.
            if (m_workerMutex.try_lock())
            {
                m_wakeRequested = true;
                m_workerMutex.unlock();
                m_wake.notify_all();
            }
        }
    }
}

// Does not clear m_stop: a thread started while it is set leaves its loop at once. SwitchState and
// SetGrammarRule put the earlier value back before they call this.
void SphinxVoiceController::StartWorker()
{
    if (m_worker || !m_initialised)
        return;
    m_worker = std::make_unique<std::thread>([this] { WorkerLoop(); });
}

void SphinxVoiceController::StopWorker()
{
    {
        // Setting the flags under the mutex keeps the worker from missing them between testing its
        // wait condition and going to sleep. Taking the mutex also waits for a read or decode in
        // progress.
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_stop = true;
        m_wakeRequested = true;
    }
    if (m_worker)
    {
        Print(PRINT_INFO, "SphinxVoiceController. Waiting for worker to finish");
        m_wake.notify_all();
        m_worker->join();
        // The pointer doubles as the "has a worker" flag. A worker that ended by itself after a
        // failure leaves it set until it is joined here.
        m_worker.reset();
        Print(PRINT_INFO, "SphinxVoiceController. Done, worker is deleted");
    }
}

void SphinxVoiceController::WorkerLoop()
{
    std::vector<int16_t> ring(kRingSamples, 0);
    size_t ringStart = 0; // the oldest sample
    std::vector<int16_t> utterance;
    int decodeCount = 0;
    while (!m_stop)
    {
        // Held for the whole pass, through reading and decoding, and released only while waiting
        // or between passes.
        std::unique_lock<std::mutex> lock(m_workerMutex);
        m_wake.wait(lock, [this] { return m_wakeRequested || m_stop.load(); });
        m_wakeRequested = false;
        if (m_stop)
            break;
        const int n = m_audio->Read(m_sampleBuffer.data(), kReadSamples);
        if (n < 0)
        {
            Warning("Failed to read audio.\n", __LINE__);
            m_stop = true;
            break;
        }
        for (int i = 0; i < n; ++i)
        {
            // The ring is always full, at first with silence, so the slot of the oldest sample is
            // also the next to overwrite. After one read of 4096 samples into a new ring,
            // ringStart is 4096: the silence from there to the end comes first in time, then the
            // samples at 0 to 4095.
            ring[ringStart] = m_sampleBuffer[size_t(i)];
            ringStart = (ringStart + 1) % kRingSamples;
        }
        if (m_on)
        {
            // The ring already contains the samples just read, so the other branch copies the ring
            // alone and does not append them a second time.
            if (decodeCount > 0 || !utterance.empty())
                utterance.insert(utterance.end(), m_sampleBuffer.begin(), m_sampleBuffer.begin() + n);
            else
            {
                // The first utterance after switching on begins with the last second of audio.
                utterance.insert(utterance.end(), ring.begin() + long(ringStart), ring.end());
                utterance.insert(utterance.end(), ring.begin(), ring.begin() + long(ringStart));
            }
            // The TRUE asks for no search: this live pass only feeds the voice-activity detection.
            // The words are searched for once speech has stopped, over the whole buffered
            // utterance.
            ps_process_raw(m_decoder, m_sampleBuffer.data(), size_t(n), TRUE, FALSE);
            if (ps_get_in_speech(m_decoder) != 1)
            {
                ps_end_utt(m_decoder);
                ps_start_utt(m_decoder);
                // Here the flags are reversed: search, and treat the data as one complete
                // utterance.
                ps_process_raw(m_decoder, utterance.data(), utterance.size(), FALSE, TRUE);
                ps_end_utt(m_decoder);
                int32 score = 0;
                const char* hypothesis = ps_get_hyp(m_decoder, &score);
                const std::string text = hypothesis ? hypothesis : "";
                if (!text.empty())
                {
                    std::lock_guard<std::mutex> results(m_resultsMutex);
                    Print(PRINT_INFO, "\nSphinx(ON): %s, score %u\n", text.c_str(), unsigned(score));
                    m_results.push_back(text);
                }
                utterance.clear();
                // Reopens an utterance for the next live pass; SwitchState and SetGrammarRule also
                // rely on finding one open to end.
                if (ps_start_utt(m_decoder) < 0)
                {
                    Warning("Failed to start utterance.\n", __LINE__);
                    m_stop = true;
                }
                ++decodeCount;
            }
        }
        // Dropping the buffer and the count makes the next switch-on start from the ring again.
        if (!m_on)
        {
            utterance.clear();
            decodeCount = 0;
        }
    }
}

// StopWorker sets m_stop even when no thread exists, and nothing restores it on this path, which
// is what keeps the worker stopped for good.
bool SphinxVoiceController::FailSwitch(const char* text, int line)
{
    StopWorker();
    Warning(text, line);
    return false;
}

bool SphinxVoiceController::SwitchState(int state)
{
    if (!m_initialised)
    {
        TellNotInitialised("@Sphinx.SwitchState: Sphinx had not been initialized!", __LINE__);
        return false;
    }
    // Read before StopWorker, which sets m_stop itself. Restoring the old value lets a healthy
    // worker continue, while one that had stopped on a failure does not resume reading.
    const bool stop = m_stop;
    const bool hadWorker = m_worker != nullptr;
    if (hadWorker)
        StopWorker();
    if (ps_end_utt(m_decoder) < 0)
        return FailSwitch("@Sphinx.SwitchState: Failed to end utterance!", __LINE__);
    // pocketsphinx refuses to change the search during an utterance, hence the order end, select,
    // start.
    if (ps_set_search(m_decoder, m_searchNames[state].c_str()) < 0)
        return FailSwitch("@Sphinx.SwitchState: Failed to set search!", __LINE__);
    m_state = state;
    if (ps_start_utt(m_decoder) < 0)
        return FailSwitch("@Sphinx.SwitchState: Failed to start utterance!", __LINE__);
    if (hadWorker)
    {
        m_stop = stop;
        StartWorker();
    }
    return true;
}

// The id is not used: the search to replace is the one that bears the grammar's name.
bool SphinxVoiceController::SetGrammarRule(int, std::shared_ptr<VoiceCmd::Grammar> grammar)
{
    if (!grammar || grammar->IsEmpty())
    {
        Warning("@Sphinx.SetGrammarRule: Tried to set a empty grammar rule!", __LINE__);
        return false;
    }
    if (!m_initialised)
    {
        TellNotInitialised("@Sphinx.SetGrammarRule: Sphinx had not been initialized!", __LINE__);
        return false;
    }
    const bool stop = m_stop;
    const bool hadWorker = m_worker != nullptr;
    if (hadWorker)
        StopWorker();
    if (ps_end_utt(m_decoder) < 0)
        return FailSwitch("@Sphinx.SetGrammarRule: Failed to end utterance!", __LINE__);
    // A document the parser rejects keeps the search built before (logged).
    if (jsgf_t* jsgf = jsgf_parse_string(grammar->BuildJsgf(m_grammarName).c_str(), nullptr))
    {
        AddNewJsgfRule(m_grammarName, grammar->GetName(), jsgf, ps_get_logmath(m_decoder),
                       float(cmd_ln_float_r(m_config, "-lw")));
        jsgf_grammar_free(jsgf);
    }
    else
        Warning("@Sphinx.SetGrammarRule: The JSGF grammar could not be parsed; the search is kept!",
                __LINE__);
    // Selects the current state's search again by name, so a search just rebuilt under that name
    // takes effect. Rebuilding another state's search leaves the current state as it is.
    if (ps_set_search(m_decoder, m_searchNames[m_state].c_str()) < 0)
        return FailSwitch("@Sphinx.SetGrammarRule: Failed to set search!", __LINE__);
    if (ps_start_utt(m_decoder) < 0)
        return FailSwitch("@Sphinx.SetGrammarRule: Failed to start utterance!", __LINE__);
    if (hadWorker)
    {
        m_stop = stop;
        StartWorker();
    }
    return true;
}

bool SphinxVoiceController::AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName,
                                           jsgf_s* jsgf, logmath_s* logMath, float languageWeight)
{
    // The rule is looked up by its qualified name, such as "Ostrel_Grammar.MainMenuFilter", but
    // its search is registered as plain "MainMenuFilter", the form m_searchNames uses.
    jsgf_rule_t* rule = jsgf_get_rule(jsgf, (grammarName + "." + ruleName).c_str());
    if (!rule)
    {
        Warning("@Sphinx.AddNewJsgfRule: Failed to find the rule!", __LINE__);
        return false;
    }
    fsg_model_t* fsg = jsgf_build_fsg(jsgf, rule, logMath, languageWeight);
    const int result = fsg ? ps_set_fsg(m_decoder, ruleName.c_str(), fsg) : -1;
    // The decoder keeps its own reference to the model, so ours is released whether or not
    // registering worked.
    if (fsg)
        fsg_model_free(fsg);
    if (result < 0)
    {
        Warning("@Sphinx.AddNewJsgfRule: Failed to set fsg!", __LINE__);
        return false;
    }
    return true;
}
