// Tutorial: the guided first steps of headset mode, one per process (GetInstance). The steps
// come from the resource "Tutorial.xml":
//   <tutorial>
//     <step name="..." duration="ms" text="..." endevent="...">
//       <var name="..." value="bool"/> ...
//     </step> ...
//   </tutorial>
// A missing attribute reads as the empty string, 0 or false; a boolean is true when its text
// begins with '1', 't', 'T', 'y' or 'Y'; a "var" named twice in one step keeps the last value.
//
// While the tutorial runs (Start), the current step shows its text one unit in front of the
// viewer, answers GetStepVariable for the controls it hints at or locks ("TriggerButton",
// "MenuButton", "GripButton", "NoObjectMover", "NoMenuButton"), and ends when the event named by
// its "endevent" is raised ("TeleportPress", "TeleportUnpress", "MenuMoveStep") or once more than
// its duration (milliseconds, 0: never) has passed. After the last step the tutorial stops and
// its step index returns to 0. Events and variables mean nothing while it does not run.
//
// Threads: the frame-loop thread only; the instance is made by thread-safe static initialisation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Core;

class Tutorial
{
public:
    struct Step
    {
        std::string name;
        std::string text;
        std::string endevent;
        int32_t duration = 0;
        std::map<std::string, bool> vars;
    };

    static Tutorial* GetInstance()
    {
        static Tutorial instance;
        return &instance;
    }
    Tutorial(const Tutorial&) = delete;
    Tutorial& operator=(const Tutorial&) = delete;

    // Keeps the core (it draws the step texts) and loads the steps.
    void Init(Core* core);
    Core* GetCore() const { return m_core; }
    // Drops the core when it is the one kept (the core is going); the steps stay.
    void ReleaseCore(const Core* core)
    {
        if (m_core == core)
            m_core = nullptr;
    }
    // Reads "Tutorial.xml" from the resources into the steps and goes back to the first step;
    // whether the tutorial runs is unchanged. A missing file is logged and keeps the steps; a
    // file that does not parse is logged and leaves no steps.
    void Load();
    // Runs the tutorial from its first step.
    void Start();
    bool IsActive() const { return m_isActive; }
    // The current step's value of the variable; false when the tutorial does not run or the
    // step does not name it.
    bool GetStepVariable(const std::string& name) const;
    // Ends the current step when the name equals its end event.
    void RaiseEvent(const std::string& name);
    // Per frame, dt in seconds: the step's time, its text and its end by duration.
    void Update(float dt);

    const std::vector<Step>& GetSteps() const { return m_steps; }
    int GetCurrentStep() const { return m_currentStep; }
    int GetElapsedMs() const { return m_elapsedMs; }

private:
    Tutorial() = default;
    bool HasCurrentStep() const { return m_currentStep >= 0 && m_currentStep < static_cast<int>(m_steps.size()); }
    void DrawText(const std::string& text) const;

    std::vector<Step> m_steps;
    int32_t m_currentStep = 0;
    bool m_isActive = false;
    Core* m_core = nullptr;
    int32_t m_elapsedMs = 0;
};
