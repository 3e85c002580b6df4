// CardManager: saved scene states ("cards") in a LevelDB store. The card subsystem builds the
// store and the restores; so far the manager keeps its owner and holds no cards.
#pragma once

class Core;

class CardManager
{
public:
    explicit CardManager(Core* core) : m_core(core) {}
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;

    bool GetIsRestoringSharedCard() const { return false; }

private:
    Core* m_core;
};
