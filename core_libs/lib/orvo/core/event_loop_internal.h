// Internals of the event loop, shared by event_loop, event_loop_timer and event_loop_tick.
// Private header: not for callers of the loop.
#pragma once

#include "event_loop.h"
#include "memmgr.h"

#include <deque>
#include <functional>
#include <map>

/** Wake bits on the owner thread's notification index 2. */
typedef enum {
    OrvoEventLoopFlagEvent = (1U << 0), /**< an item is waiting */
    OrvoEventLoopFlagStop = (1U << 1),
    OrvoEventLoopFlagTimer = (1U << 2), /**< a timer request is queued */
    OrvoEventLoopFlagPending = (1U << 3), /**< a pending callback is queued */
    OrvoEventLoopFlagCustom = (1U << 4),

    OrvoEventLoopFlagAll = OrvoEventLoopFlagEvent | OrvoEventLoopFlagStop | OrvoEventLoopFlagTimer |
                           OrvoEventLoopFlagPending | OrvoEventLoopFlagCustom,
} OrvoEventLoopFlag;

/** Task notification index the loop sleeps on. */
#define ORVO_EVENT_LOOP_NOTIFY_INDEX 2U

typedef enum {
    OrvoEventLoopStateStopped = 0,
    OrvoEventLoopStateRunning = 1,
} OrvoEventLoopState;

typedef enum {
    OrvoEventLoopProcessStatusComplete = 0,
    OrvoEventLoopProcessStatusIncomplete = 1, /**< still ready: process again later */
    OrvoEventLoopProcessStatusFreeLater = 2, /**< unsubscribed during processing */
} OrvoEventLoopProcessStatus;

typedef enum : uint8_t {
    OrvoEventLoopTimerRequestNone = 0,
    OrvoEventLoopTimerRequestStart = 1,
    OrvoEventLoopTimerRequestStop = 2,
    OrvoEventLoopTimerRequestFree = 3,
} OrvoEventLoopTimerRequest;

namespace orvo::event_loop {

/** Node of an intrusive doubly linked list. Both pointers are NULL for a lone member, so membership
 * is tracked by the list (see IntrusiveList::contains). */
template <typename T>
struct ListNode {
    T* prev;
    T* next;
};

/** FIFO intrusive list over the node `Member` of T. No allocation, no locking. */
template <typename T, ListNode<T> T::*Member>
struct IntrusiveList {
    T* head = nullptr;
    T* tail = nullptr;

    static ListNode<T>& node(T* item) {
        return item->*Member;
    }

    bool empty() const {
        return head == nullptr;
    }

    T* front() const {
        return head;
    }

    bool contains(T* item) const {
        const ListNode<T>& n = item->*Member;
        return n.prev != nullptr || n.next != nullptr || head == item;
    }

    void push_back(T* item) {
        ListNode<T>& n = node(item);
        n.prev = tail;
        n.next = nullptr;
        if(tail) {
            node(tail).next = item;
        } else {
            head = item;
        }
        tail = item;
    }

    void push_front(T* item) {
        ListNode<T>& n = node(item);
        n.prev = nullptr;
        n.next = head;
        if(head) {
            node(head).prev = item;
        } else {
            tail = item;
        }
        head = item;
    }

    /** Inserts `item` right after `after`, which must be a member. */
    void insert_after(T* after, T* item) {
        ListNode<T>& n = node(item);
        ListNode<T>& a = node(after);
        n.prev = after;
        n.next = a.next;
        if(a.next) {
            node(a.next).prev = item;
        } else {
            tail = item;
        }
        a.next = item;
    }

    /** Unlinks `item` when it is a member; returns whether it was. */
    bool remove(T* item) {
        if(!contains(item)) return false;
        ListNode<T>& n = node(item);
        if(n.prev) {
            node(n.prev).next = n.next;
        } else {
            head = n.next;
        }
        if(n.next) {
            node(n.next).prev = n.prev;
        } else {
            tail = n.prev;
        }
        n.prev = nullptr;
        n.next = nullptr;
        return true;
    }

    T* pop_front() {
        T* item = head;
        if(item) remove(item);
        return item;
    }
};

} // namespace orvo::event_loop

struct OrvoEventLoopItem {
    OrvoEventLoop* owner; /**< NULL: unsubscribed while its callback ran, freed after it */
    OrvoEventLoopEvent event;
    OrvoEventLoopObject* object;
    const OrvoEventLoopContract* contract;
    OrvoEventLoopEventCallback callback;
    void* callback_context;
    orvo::event_loop::ListNode<OrvoEventLoopItem> waiting_list;
};

struct OrvoEventLoopTimer {
    OrvoEventLoop* owner;
    OrvoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval; /**< in effect */
    uint32_t start_time; /**< tick of the current period's start */
    uint32_t next_interval; /**< applied by the next Start request */
    orvo::event_loop::ListNode<OrvoEventLoopTimer> timer_list;
    orvo::event_loop::ListNode<OrvoEventLoopTimer> timer_queue;
    OrvoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

typedef struct {
    OrvoEventLoopPendingCallback callback;
    void* context;
} OrvoEventLoopPendingQueueItem;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    OrvoEventLoopTickCallback callback;
    void* callback_context;
} OrvoEventLoopTick;

typedef struct {
    uint32_t events;
    OrvoEventLoopCustomCallback callback;
    void* context;
} OrvoEventLoopCustom;

using OrvoEventLoopTree = std::map<const void*, OrvoEventLoopItem*, std::less<const void*>,
                                   orvo::Allocator<std::pair<const void* const, OrvoEventLoopItem*>>>;
using WaitingList = orvo::event_loop::IntrusiveList<OrvoEventLoopItem, &OrvoEventLoopItem::waiting_list>;
using TimerList = orvo::event_loop::IntrusiveList<OrvoEventLoopTimer, &OrvoEventLoopTimer::timer_list>;
using TimerQueue = orvo::event_loop::IntrusiveList<OrvoEventLoopTimer, &OrvoEventLoopTimer::timer_queue>;
using PendingQueue = std::deque<OrvoEventLoopPendingQueueItem, orvo::Allocator<OrvoEventLoopPendingQueueItem>>;

struct OrvoEventLoop {
    OrvoThreadId thread_id;
    volatile uint8_t state; /**< OrvoEventLoopState */
    OrvoEventLoopItem* volatile current_item;
    OrvoEventLoopTree tree;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    OrvoEventLoopTick tick;
    OrvoEventLoopCustom custom;
    /** The loop installed its signal handler on the owner thread (removed again on free). */
    bool signal_callback_installed;
};

/** Sets wake bits on the owner thread; any thread or interrupt. */
void orvo_event_loop_notify(OrvoEventLoop* loop, uint32_t flags);

/** Stops the system unless called from the loop's owner thread. */
void orvo_event_loop_check_owner(const OrvoEventLoop* loop);

// Timers (event_loop_timer.cpp)
/** Ticks until the first active timer is due, OrvoWaitForever without one. */
uint32_t orvo_event_loop_get_timer_wait_time(OrvoEventLoop* loop);
/** Applies every queued timer request, oldest first. */
void orvo_event_loop_process_timer_queue(OrvoEventLoop* loop);
/** Runs the first timer when it is due; true when one ran. */
bool orvo_event_loop_process_expired_timer(OrvoEventLoop* loop);

// Tick (event_loop_tick.cpp)
/** Ticks until the tick is due, OrvoWaitForever without a tick callback. */
uint32_t orvo_event_loop_get_tick_wait_time(const OrvoEventLoop* loop);
/** Runs the tick callback when due. */
void orvo_event_loop_process_tick(OrvoEventLoop* loop);
