// PresentationManager: plays presentations (sequences of saved scenes). The presentation
// subsystem builds the player; a new manager plays nothing.
#pragma once

#include <string>

#include "presentations/presentationfile.h"

class Core;

class PresentationManager
{
public:
    explicit PresentationManager(Core* core) : m_core(core) {}
    PresentationManager(const PresentationManager&) = delete;
    PresentationManager& operator=(const PresentationManager&) = delete;

    // 1 while a presentation plays; 0 (idle) until the player exists.
    int GetState() const { return 0; }
    // Seconds played of the narrations before the current one; 0 while nothing plays.
    double GetElapsedSeconds() const { return 0.0; }
    // A copy of the presentation being played or last read for playing (embedded files
    // shared); a default presentation until the player exists.
    PresentationFile GetCurrentPresentation() const { return m_currentPresentation; }
    // Plays the presentation file at the path below the resources (the help menu's training
    // topics). False, and logged, when the file is missing, and until the player exists.
    bool PlayPresentation(const std::string& resourcePath);

private:
    Core* m_core;
    PresentationFile m_currentPresentation;
};
