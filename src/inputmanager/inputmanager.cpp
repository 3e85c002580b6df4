/*
 * Keeps lists of callbacks by input code and calls those whose action mask fits an incoming key,
 * mouse button or scroll event. The event receivers reduce an event to a code and an action, and
 * the calls are made by InvokeMatching, which works on a copy of the list so that callbacks may
 * add, remove or disable others meanwhile. The removal methods therefore also visit the copies
 * listed in m_dispatching. An accepted callback belongs to the manager, which deletes it on
 * removal or destruction.
 */
#include "inputmanager/inputmanager.h"

#include <algorithm>
#include <cmath>

#include "logging.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{

// Key and button masks are sets: a mask of Press | Release accepts Release. A scroll action
// matches by its own test only when the whole mask equals it.
bool MatchesAction(int32_t mask, int32_t action)
{
    return ((mask & action) & (InputManager::Press | InputManager::Release | InputManager::Repeat)) != 0 ||
           (mask == InputManager::ScrollUp && action == InputManager::ScrollUp) ||
           (mask == InputManager::ScrollDown && action == InputManager::ScrollDown);
}
} // namespace

InputManager::~InputManager()
{
    for (auto& [code, callbacks] : m_callbacks)
        for (IInputCallback* callback : callbacks)
            delete callback;
}

void InputManager::AddCallback(int32_t inputCode, IInputCallback* callback)
{
    if (!callback)
    {
        Print(PRINT_ERROR, "InputManager::AddCallback: no callback given for input code %d", inputCode);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // The lists of all codes are searched, because a pointer held twice would be deleted twice. A
    // rejected duplicate still belongs to the manager, so the caller must not delete it.
    for (const auto& [code, callbacks] : m_callbacks)
        for (const IInputCallback* registered : callbacks)
            if (registered == callback)
            {
                Print(PRINT_ERROR,
                      "InputManager::AddCallback: the callback is already registered under input code %d; "
                      "not added again under %d",
                      code, inputCode);
                SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
                return;
            }
    m_callbacks[inputCode].push_back(callback);
}

bool InputManager::RemoveCallback(IInputCallback* callback)
{
    if (!callback)
        return false;
    for (auto& [code, callbacks] : m_callbacks)
    {
        const auto found = std::find(callbacks.begin(), callbacks.end(), callback);
        if (found == callbacks.end())
            continue;
        callbacks.erase(found);
        // A dispatch under way that collected it skips it.
        for (std::vector<IInputCallback*>* pending : m_dispatching)
            std::replace(pending->begin(), pending->end(), callback, static_cast<IInputCallback*>(nullptr));
        delete callback;
        return true;
    }
    return false;
}

void InputManager::SetCallbacksEnabled(const void* owner, bool enabled)
{
    // A null owner would match every callback whose owner is null.
    if (!owner)
        return;
    for (auto& [code, callbacks] : m_callbacks)
        for (IInputCallback* callback : callbacks)
            if (callback->GetOwner() == owner)
                callback->SetEnabled(enabled);
}

void InputManager::RemoveCallbacks(const void* owner)
{
    if (!owner)
        return;
    for (auto& [code, callbacks] : m_callbacks)
        std::erase_if(callbacks, [&](IInputCallback* callback) {
            if (callback->GetOwner() != owner)
                return false;
            for (std::vector<IInputCallback*>* pending : m_dispatching)
                std::replace(pending->begin(), pending->end(), callback, static_cast<IInputCallback*>(nullptr));
            delete callback;
            return true;
        });
}

template <typename Match>
void InputManager::InvokeMatching(int32_t inputCode, Match match)
{
    auto it = m_callbacks.find(inputCode);
    if (it == m_callbacks.end())
        return;
    // The scratch list is moved out for the duration of the calls, so that a callback which
    // dispatches again gets a list of its own instead of overwriting this one.
    std::vector<IInputCallback*> pending;
    pending.swap(m_pending);
    pending.clear();
    for (IInputCallback* callback : it->second)
        if (callback->IsEnabled() && match(callback->GetActionMask()))
            pending.push_back(callback);
    // Nested dispatches push and pop in stack order, so the pointer is listed only while the local
    // vector is in use.
    m_dispatching.push_back(&pending);
    // Tested again, since an earlier callback may have removed this one, leaving null, or disabled
    // it. Callbacks added or enabled during the calls wait for a later dispatch.
    for (size_t i = 0; i < pending.size(); ++i)
        if (IInputCallback* callback = pending[i]; callback && callback->IsEnabled())
            callback->Invoke();
    m_dispatching.pop_back();
    pending.clear();
    // Keeps the larger buffer for the next dispatch, which saves allocations.
    if (m_pending.capacity() < pending.capacity())
        m_pending.swap(pending);
}

void InputManager::Dispatch(int32_t inputCode, int32_t action)
{
    InvokeMatching(inputCode, [action](int32_t mask) { return MatchesAction(mask, action); });
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event)
{
    Dispatch(event.key, event.action);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    Dispatch(event.button, event.action);
}

void InputManager::EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    // A non-finite offset would stick in the sum and silence the wheel for good.
    if (!std::isfinite(event.delta))
        return;
    m_scrollAccumulator += event.delta;
    // Offsets of 0.4, 0.4 and 0.4 give one call at 1.2, and the remaining 0.2 is dropped; a single
    // offset of 3 also gives one call. The sum is cleared before the calls, so a scroll event
    // raised by a callback starts from 0.
    if (m_scrollAccumulator >= 1.0f)
    {
        m_scrollAccumulator = 0.0f;
        InvokeMatching(kScrollCode, [](int32_t mask) { return mask == ScrollUp; });
    }
    if (m_scrollAccumulator <= -1.0f)
    {
        m_scrollAccumulator = 0.0f;
        InvokeMatching(kScrollCode, [](int32_t mask) { return mask == ScrollDown; });
    }
}
