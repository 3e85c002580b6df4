// Podium: the presenter's stand in the presentation room. The presentation subsystem builds it;
// a new podium is not shown.
#pragma once

class Core;

class Podium
{
public:
    explicit Podium(Core* core) : m_core(core) {}
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    bool GetIsShown() const { return false; }

private:
    Core* m_core;
};
