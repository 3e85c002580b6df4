// Podium: the presenter's stand in the presentation room. The presentation subsystem builds it;
// a new podium is not shown.
#pragma once

#include "preview/preview.h"

class Core;

class Podium
{
public:
    explicit Podium(Core* core) : m_core(core) {}
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    bool GetIsShown() const { return false; }
    // The preview the podium shows in recorder mode.
    Preview& GetRecorderPreview() { return m_recorderPreview; }

private:
    Core* m_core;
    Preview m_recorderPreview;
};
