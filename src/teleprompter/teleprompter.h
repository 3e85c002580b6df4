// Teleprompter: scrolling script text for presenters. The media subsystem builds its page,
// frame buffer and settings; so far it keeps its owner and is never shown.
#pragma once

class Core;

class Teleprompter
{
public:
    explicit Teleprompter(Core* core) : m_core(core) {}
    Teleprompter(const Teleprompter&) = delete;
    Teleprompter& operator=(const Teleprompter&) = delete;

    // Loads the page and its settings: nothing to load yet.
    void Init() {}
    bool GetIsShown() const { return false; }

private:
    Core* m_core;
};
