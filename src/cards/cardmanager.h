// CardManager: saved scene states ("cards") and their restoring. The card store itself (a
// LevelDB store of cards, card files) is built by the card subsystem; so far the manager
// restores the cards it is given and keeps the pending shared card.
//
// Restoring a card opens its projects from their volume-library entries. RestoreState only
// queues the work: it runs as a main-thread job in the next TaskManager::Update (the frame's
// update), which closes the menus, opens the card's project as the bound project (and its
// attached project), names them by the card's keys and loads their first frames. A job that
// runs after its manager was destroyed does nothing.
//
// Threads: the frame-loop thread (and the host's calls in manual mode); no locks.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "cards/cardrecord.h"

class Core;

class CardManager
{
public:
    explicit CardManager(Core* core);
    ~CardManager();
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;

    // Whether a shared card waits to be restored, and a copy of it.
    std::pair<bool, CardRecord> GetIsRestoringSharedCard() const { return {m_isRestoringSharedCard, m_sharedCard}; }
    // Sets the flag and drops the held shared card (a default card from now on).
    void SetIsRestoringSharedCard(bool value);

    // Queues the restore of the card (see the header comment). restoringSharedCard: the card is
    // the shared one (the opened projects are reset into the room and shared); adoptSessionNames:
    // the projects take the names the session gives them. Nothing without a core.
    void RestoreState(CardRecord card, bool restoringSharedCard = false, bool adoptSessionNames = false);

private:
    // The restore job of RestoreState, on the frame-loop thread.
    void RunRestore(const CardRecord& card, bool restoringSharedCard, bool adoptSessionNames);

    Core* m_core;
    bool m_isRestoringSharedCard = false;
    CardRecord m_sharedCard;
    // Queued jobs hold a weak reference: a job that outlives the manager finds it gone.
    std::shared_ptr<CardManager*> m_self;
};
