// Typed event dispatch. Each event type T has its own dispatcher inside an EventManager; an
// object receives events of type T by deriving from EventReceiver<T> and registering with a
// one-byte channel mask. A send carries a channel mask too, and reaches only the receivers
// whose mask shares a bit with it, in registration order.
//
// Not thread-safe: registration, removal and sending of one manager happen on one thread (the
// frame loop). Only the type ids are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace SB
{
class EventManager;

// Next id from the one process-wide counter (starts at 0).
int NextEventTypeID();

// The numeric id of event type T, fixed on its first use. Ids depend on the order of first use
// and are never stored or sent anywhere.
template <typename T>
int EventTypeID()
{
    static const int id = NextEventTypeID();
    return id;
}

// Longest receiver list a dispatcher of T accepts; appending beyond it raises the standard
// length error "list<T> too long".
template <typename T>
struct EventListLimit
{
    static constexpr size_t value = SIZE_MAX;
};

// The events-disabled flag shared by every receiver base of one object (a virtual base).
class EventReceiverFlag
{
public:
    void SetEventsDisabled(bool disabled) { m_eventsDisabled = disabled; }
    bool GetEventsDisabled() const { return m_eventsDisabled; }

private:
    bool m_eventsDisabled = false;
};

template <typename T>
class EventReceiver : public virtual EventReceiverFlag
{
public:
    // Removes the receiver from the manager it was last registered with or removed from.
    virtual ~EventReceiver();
    virtual void EventReceiver_OnEvent(const T& event) = 0;

    EventManager* GetEventManager() const { return m_eventManager; }

private:
    friend class EventManager;
    EventManager* m_eventManager = nullptr;
};

class IEventDispatcher
{
public:
    virtual ~IEventDispatcher() = default;
    // Removes every occurrence of the receiver from the receiver list.
    virtual void RemoveReceiver(const void* receiver) = 0;
    // Removes every receiver of the object whose receivers share this flag (their common
    // virtual base), with its mask entry.
    virtual void RemoveObject(const EventReceiverFlag* object) = 0;
};

template <typename T>
class EventDispatcher : public IEventDispatcher
{
public:
    // A listed receiver is found through its entry, so that adding and removing one costs the
    // same with a hundred thousand receivers (a tool bar's buttons) as with ten.
    void RemoveReceiver(const void* receiver) override
    {
        auto it = m_entries.find(static_cast<const EventReceiver<T>*>(receiver));
        if (it == m_entries.end())
            return;
        m_receivers.erase(it->second.at);
        m_entries.erase(it);
    }
    void RemoveObject(const EventReceiverFlag* object) override
    {
        for (auto it = m_entries.begin(); it != m_entries.end();)
        {
            if (static_cast<const EventReceiverFlag*>(it->first) == object)
            {
                m_receivers.erase(it->second.at);
                it = m_entries.erase(it);
            }
            else
                ++it;
        }
    }

    const std::list<EventReceiver<T>*>& GetReceivers() const { return m_receivers; }

private:
    friend class EventManager;
    struct Entry
    {
        uint8_t mask;                                           // channel mask
        typename std::list<EventReceiver<T>*>::iterator at;     // the receiver's place in the list
    };
    std::list<EventReceiver<T>*> m_receivers;                   // registration order, each at most once
    std::vector<EventReceiver<T>*> m_snapshot;                  // reused by every send of this type
    std::map<const EventReceiver<T>*, Entry> m_entries;        // one per listed receiver
    int m_sendDepth = 0;                                        // sends of this type in progress
};

class EventManager
{
public:
    EventManager() = default;
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;
    // Deletes every dispatcher in id order. The manager must outlive every receiver that was
    // ever registered with it.
    ~EventManager();

    // The dispatcher of T, created empty on first use.
    template <typename T>
    EventDispatcher<T>* GetDispatcher()
    {
        std::unique_ptr<IEventDispatcher>& slot = m_dispatchers[EventTypeID<T>()];
        if (!slot)
            slot = std::make_unique<EventDispatcher<T>>();
        return static_cast<EventDispatcher<T>*>(slot.get());
    }

    // Appends the receiver unless it is already listed (then it keeps its place); in both cases
    // its mask becomes the given one and the receiver refers to this manager.
    template <typename T>
    void AddReceiver(EventReceiver<T>* receiver, uint8_t mask = 255)
    {
        EventDispatcher<T>* d = GetDispatcher<T>();
        auto listed = d->m_entries.find(receiver);
        if (listed != d->m_entries.end())
            listed->second.mask = mask;
        else
        {
            const size_t limit = EventListLimit<T>::value < d->m_receivers.max_size() ? EventListLimit<T>::value
                                                                                     : d->m_receivers.max_size();
            if (d->m_receivers.size() >= limit)
                throw std::length_error("list<T> too long");
            d->m_receivers.push_back(receiver);
            d->m_entries.emplace(receiver, typename EventDispatcher<T>::Entry{mask, std::prev(d->m_receivers.end())});
        }
        receiver->m_eventManager = this;
    }

    // Removes every occurrence and the mask entry. The receiver keeps referring to this manager,
    // so its destructor removes it again, which finds nothing.
    template <typename T>
    void RemoveReceiver(EventReceiver<T>* receiver)
    {
        EventDispatcher<T>* d = GetDispatcher<T>();
        d->RemoveReceiver(receiver);
        receiver->m_eventManager = this;
    }

    // Removes every occurrence and the mask entry, and the receiver forgets this manager: its
    // destructor then touches no manager (one that may be gone by then).
    template <typename T>
    void DetachReceiver(EventReceiver<T>* receiver)
    {
        RemoveReceiver(receiver);
        receiver->m_eventManager = nullptr;
    }

    // Removes the object's receivers of every event type from their dispatchers (an object that
    // derives from several EventReceiver<T> is named by their shared flag base). A send under way
    // skips them from then on.
    void RemoveReceiverEverywhere(const EventReceiverFlag* object)
    {
        for (auto& [id, dispatcher] : m_dispatchers)
            dispatcher->RemoveObject(object);
    }

    // Delivers the event to every listed receiver, in list order, whose object is not disabled and
    // whose mask shares a bit with the given mask. The list is copied first: receivers added during
    // the send are not called by it, receivers removed (or destroyed) before they are reached are
    // skipped because they no longer have a mask entry.
    template <typename T>
    void SendEvent(const T& event, uint8_t mask)
    {
        EventDispatcher<T>* d = GetDispatcher<T>();
        // A send of the same type from inside a receiver walks its own copy, so it cannot
        // overwrite the snapshot the outer send is walking.
        std::vector<EventReceiver<T>*> nested;
        std::vector<EventReceiver<T>*>& snapshot = d->m_sendDepth == 0 ? d->m_snapshot : nested;
        snapshot.assign(d->m_receivers.begin(), d->m_receivers.end());
        struct DepthGuard
        {
            int& depth;
            explicit DepthGuard(int& d) : depth(d) { ++depth; }
            ~DepthGuard() { --depth; }
        } guard(d->m_sendDepth);
        for (size_t i = 0; i < snapshot.size(); ++i)
        {
            EventReceiver<T>* r = snapshot[i];
            // The mask is looked up before the receiver is touched: a receiver without an entry
            // was removed during this send and may already be gone.
            auto it = d->m_entries.find(r);
            if (it == d->m_entries.end())
                continue;
            if (r->GetEventsDisabled())
                continue;
            if ((it->second.mask & mask) != 0)
                r->EventReceiver_OnEvent(event);
        }
    }

private:
    std::map<int, std::unique_ptr<IEventDispatcher>> m_dispatchers;
};

template <typename T>
EventReceiver<T>::~EventReceiver()
{
    if (m_eventManager)
        m_eventManager->RemoveReceiver<T>(this);
}
} // namespace SB
