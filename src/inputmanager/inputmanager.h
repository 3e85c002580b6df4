// InputManager: binds desktop input to actions.
//
// Parts of the system register a callback object under an input code, a key code of the
// framework's key table (W 3, A 4, ..., Space 31, ...) or a mouse-button number (0 left,
// 1 right, 2 middle; key codes and button numbers share one table), with a mask of the
// actions it wants. The manager calls it when such input arrives:
//
//     mask bit 1 press, 2 release, 4 repeat (keys only): a callback matches when its mask
//     shares one of these bits with the event's action, so mask 3 fires on press and release;
//     mask 8 scroll up and 16 scroll down: matched as whole values, by wheel steps only.
//
// The mouse wheel is turned into discrete steps under code kScrollCode (79): offsets add up
// until they reach +1 (one scroll-up step) or -1 (one scroll-down step); the sum then starts
// again from 0, so a scroll of several notches in one event gives one step and fractional
// touch-pad offsets add up.
//
// The core object owns the manager and adds its three event receivers (key, mouse button,
// scroll) to its event manager. Callbacks are handed over and owned by the manager until it is
// destroyed, or until their owner takes them out again (RemoveCallback: a project that goes
// removes the callbacks it registered, which would otherwise call it after its end).
//
// Threads: input arrives on the frame-loop thread inside the window system's event poll, and
// the callbacks run there. No locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"

// One registered action: its mask and what it calls.
class IInputCallback
{
public:
    explicit IInputCallback(int32_t actionMask) : m_actionMask(actionMask) {}
    virtual ~IInputCallback() = default;
    IInputCallback(const IInputCallback&) = delete;
    IInputCallback& operator=(const IInputCallback&) = delete;

    virtual void Invoke() = 0;
    int32_t GetActionMask() const { return m_actionMask; }
    // The object the callback acts for (SetCallbacksEnabled, RemoveCallbacks); none by default.
    void SetOwner(const void* owner) { m_owner = owner; }
    const void* GetOwner() const { return m_owner; }
    // A disabled callback is not called.
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }

private:
    int32_t m_actionMask;
    const void* m_owner = nullptr;
    bool m_enabled = true;
};

// Calls a function object; its owner is given at construction.
class FunctionInputCallback : public IInputCallback
{
public:
    FunctionInputCallback(int32_t actionMask, const void* owner, std::function<void()> function)
        : IInputCallback(actionMask), m_function(std::move(function))
    {
        SetOwner(owner);
    }
    void Invoke() override
    {
        if (m_function)
            m_function();
    }

private:
    std::function<void()> m_function;
};

// Calls a member function without arguments on an object. The object must outlive the input
// manager or the callback never fires after the object is gone.
template <typename T>
class InputCallback : public IInputCallback
{
public:
    InputCallback(int32_t actionMask, T* object, void (T::*function)())
        : IInputCallback(actionMask), m_object(object), m_function(function)
    {
    }
    void Invoke() override
    {
        if (m_object && m_function)
            (m_object->*m_function)();
    }

private:
    T* m_object;
    void (T::*m_function)();
};

class InputManager : public SB::EventReceiver<SB::BasicEvents::OnKeyEvent>,
                     public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                     public SB::EventReceiver<SB::BasicEvents::OnScrollEvent>
{
public:
    enum ActionMask : int32_t
    {
        Press = 1,
        Release = 2,
        Repeat = 4,
        ScrollUp = 8,
        ScrollDown = 16,
    };
    // The input code under which wheel steps are reported.
    static constexpr int32_t kScrollCode = 79;

    InputManager() = default;
    // Deletes every registered callback; the receivers leave their dispatchers.
    ~InputManager() override;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Appends the callback to the list of the code (after the ones registered before) and
    // takes ownership. Several callbacks may share a code. A null callback, or one that is
    // already registered (under any code), is refused with an error in the log: owning it
    // twice would delete it twice.
    void AddCallback(int32_t inputCode, IInputCallback* callback);
    // Takes the callback out of its code's list and deletes it; false (nothing done) when it is
    // not registered. Safe from inside a callback: a callback removed during a dispatch is not
    // called by it any more.
    bool RemoveCallback(IInputCallback* callback);
    // Sets the enabled flag of every callback of the owner.
    void SetCallbacksEnabled(const void* owner, bool enabled);
    // Takes out and deletes every callback of the owner, in every code's list; the others keep
    // their order. Safe from inside a callback, like RemoveCallback.
    void RemoveCallbacks(const void* owner);
    // Calls the callbacks of the code whose mask matches the action, in registration order.
    // The matching callbacks are collected before the first is called, so a callback that
    // registers more callbacks does not change this dispatch.
    void Dispatch(int32_t inputCode, int32_t action);

    // Key event: Dispatch(key code, action). Mouse-button event: Dispatch(button, action).
    void EventReceiver_OnEvent(const SB::BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    // Wheel steps (see above).
    void EventReceiver_OnEvent(const SB::BasicEvents::OnScrollEvent& event) override;

private:
    // Collects the callbacks of the code for which the predicate holds, then calls them.
    template <typename Match>
    void InvokeMatching(int32_t inputCode, Match match);

    std::map<int32_t, std::vector<IInputCallback*>> m_callbacks; // registration order per code
    std::vector<IInputCallback*> m_pending; // scratch list of one dispatch; empty in between
    // The lists of the dispatches under way (a callback may dispatch again), innermost last.
    std::vector<std::vector<IInputCallback*>*> m_dispatching;
    float m_scrollAccumulator = 0.0f;
};
