// Tutorial: the guided first steps of headset mode, one per process. The VR interface subsystem
// builds the steps; so far Init keeps the core (and drops the one of an earlier Init).
#pragma once

class Core;

class Tutorial
{
public:
    static Tutorial* GetInstance()
    {
        static Tutorial instance;
        return &instance;
    }
    Tutorial(const Tutorial&) = delete;
    Tutorial& operator=(const Tutorial&) = delete;

    void Init(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }

private:
    Tutorial() = default;
    Core* m_core = nullptr;
};
