// Event loop: registry of subscriptions, waiting list, pending callbacks, custom events and the run
// loop that ties them to the timers and the tick.
#include "event_loop_internal.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "log.h"
#include "thread.h"

#include <new>

#define TAG "OrvoEventLoop"

namespace {

class CriticalSection {
public:
    CriticalSection() : info_(orvo_critical_enter()) {}
    ~CriticalSection() {
        orvo_critical_exit(info_);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    OrvoCriticalInfo info_;
};

OrvoEventLoopEvent event_direction(OrvoEventLoopEvent event) {
    return static_cast<OrvoEventLoopEvent>(event & OrvoEventLoopEventMask);
}

OrvoEventLoopItem** link_slot(OrvoEventLoopLink* link, OrvoEventLoopEvent event) {
    switch(event_direction(event)) {
    case OrvoEventLoopEventIn:
        return &link->item_in;
    case OrvoEventLoopEventOut:
        return &link->item_out;
    default:
        orvo_crash();
    }
}

OrvoEventLoopItem* item_alloc(OrvoEventLoop* loop, OrvoEventLoopObject* object, const OrvoEventLoopContract* contract,
                              OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback, void* context) {
    auto* item = static_cast<OrvoEventLoopItem*>(orvo_malloc(sizeof(OrvoEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    return item;
}

void item_free(OrvoEventLoopItem* item) {
    orvo_free(item);
}

/** Queues the item on its loop (once) and wakes the loop. Any thread or interrupt. */
void orvo_event_loop_item_notify(OrvoEventLoopItem* item) {
    CriticalSection critical;
    OrvoEventLoop* loop = item->owner;
    orvo_assert(loop);
    if(!loop->waiting_list.contains(item)) {
        loop->waiting_list.push_back(item);
    }
    orvo_event_loop_notify(loop, OrvoEventLoopFlagEvent);
}

bool item_get_level(const OrvoEventLoopItem* item) {
    return item->contract->get_level(item->object, event_direction(item->event));
}

/** Takes the item out of the registry, its link slot and the waiting list. The item whose callback is
 * running is only marked (owner := NULL) and freed when its processing ends. */
void item_unsubscribe(OrvoEventLoop* loop, OrvoEventLoopItem* item) {
    orvo_check(item->owner == loop);
    loop->tree.erase(item->object);
    OrvoEventLoopLink* link = item->contract->get_link(item->object);
    {
        CriticalSection critical;
        OrvoEventLoopItem** slot = link_slot(link, item->event);
        orvo_check(*slot == item);
        // Kernel objects read the slot under their own lock (whether a loop listens): atomic.
        __atomic_store_n(slot, nullptr, __ATOMIC_RELEASE);
        loop->waiting_list.remove(item);
        if(item == loop->current_item) {
            item->owner = nullptr;
            return;
        }
    }
    item_free(item);
}

void orvo_event_loop_object_subscribe(OrvoEventLoop* loop, const OrvoEventLoopContract* contract,
                                      OrvoEventLoopObject* object, OrvoEventLoopEvent event,
                                      OrvoEventLoopEventCallback callback, void* context) {
    orvo_check(loop);
    orvo_check(object);
    orvo_check(callback);
    orvo_assert(contract);
    orvo_event_loop_check_owner(loop);
    const uint32_t direction = event & OrvoEventLoopEventMask;
    orvo_check(direction == OrvoEventLoopEventIn || direction == OrvoEventLoopEventOut);
    orvo_check((event & ~(OrvoEventLoopEventMask | OrvoEventLoopEventFlagEdge | OrvoEventLoopEventFlagOnce)) == 0);
    orvo_check(loop->tree.find(object) == loop->tree.end());

    OrvoEventLoopItem* item = item_alloc(loop, object, contract, event, callback, context);
    loop->tree.emplace(object, item);
    OrvoEventLoopLink* link = contract->get_link(object);
    {
        CriticalSection critical;
        OrvoEventLoopItem** slot = link_slot(link, event);
        // One loop per object and direction.
        orvo_check(*slot == nullptr);
        __atomic_store_n(slot, item, __ATOMIC_RELEASE);
    }

    // A level subscription to an object that is ready already gets its first call on the next pass.
    // The level is read outside the critical section: the object takes its own lock for it.
    if(!(event & OrvoEventLoopEventFlagEdge) && item_get_level(item)) {
        orvo_event_loop_item_notify(item);
    }
}

/** Processes one item from the front of the waiting list. */
void process_waiting_item(OrvoEventLoop* loop) {
    OrvoEventLoopItem* item;
    {
        CriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if(!item) return;

    const bool edge = item->event & OrvoEventLoopEventFlagEdge;
    const bool once = item->event & OrvoEventLoopEventFlagOnce;
    OrvoEventLoopProcessStatus status = OrvoEventLoopProcessStatusComplete;

    loop->current_item = item;
    // A level subscription checks the object first: a stale notification (the object was emptied or
    // filled since) calls nothing and, for Once, does not use up the subscription.
    if(edge || item_get_level(item)) {
        if(once) {
            // Unsubscribed before the callback runs; the item stays valid until processing ends.
            item_unsubscribe(loop, item);
        }
        item->callback(item->object, item->callback_context);
        // After an unsubscription the object may be gone already: do not touch it again.
        if(item->owner != nullptr && !edge && item_get_level(item)) {
            status = OrvoEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;

    if(item->owner == nullptr) {
        status = OrvoEventLoopProcessStatusFreeLater;
    }

    switch(status) {
    case OrvoEventLoopProcessStatusIncomplete:
        // Still ready: back of the line, so other waiting items run first.
        orvo_event_loop_item_notify(item);
        break;
    case OrvoEventLoopProcessStatusFreeLater:
        item_free(item);
        break;
    case OrvoEventLoopProcessStatusComplete:
        break;
    }

    CriticalSection critical;
    if(!loop->waiting_list.empty()) {
        orvo_event_loop_notify(loop, OrvoEventLoopFlagEvent);
    }
}

void process_pending_queue(OrvoEventLoop* loop) {
    // Callbacks queued by callbacks of this batch run in the same pass.
    while(!loop->pending_queue.empty()) {
        OrvoEventLoopPendingQueueItem pending = loop->pending_queue.front();
        loop->pending_queue.pop_front();
        pending.callback(pending.context);
    }
}

void process_custom(OrvoEventLoop* loop) {
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        CriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    if(events) {
        loop->custom.callback(events, loop->custom.context);
    }
}

/** Wake bits that stand for work still queued on the loop. */
uint32_t queued_work_flags(OrvoEventLoop* loop) {
    uint32_t flags = 0;
    {
        CriticalSection critical;
        if(!loop->waiting_list.empty()) flags |= OrvoEventLoopFlagEvent;
        if(loop->custom.events && loop->custom.callback) flags |= OrvoEventLoopFlagCustom;
    }
    if(!loop->timer_queue.empty()) flags |= OrvoEventLoopFlagTimer;
    if(!loop->pending_queue.empty()) flags |= OrvoEventLoopFlagPending;
    return flags;
}

} // namespace

void orvo_event_loop_notify(OrvoEventLoop* loop, uint32_t flags) {
    orvo_kernel_task_notify(loop->thread_id, ORVO_EVENT_LOOP_NOTIFY_INDEX, flags);
}

void orvo_event_loop_check_owner(const OrvoEventLoop* loop) {
    orvo_check(loop->thread_id == orvo_thread_get_current_id());
}

OrvoEventLoop* orvo_event_loop_alloc(void) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);

    void* memory = orvo_malloc(sizeof(OrvoEventLoop));
    auto* loop = new(memory) OrvoEventLoop{};
    loop->thread_id = orvo_thread_get_current_id();
    loop->state = OrvoEventLoopStateStopped;

    orvo_kernel_task_notify_state_clear(loop->thread_id, ORVO_EVENT_LOOP_NOTIFY_INDEX);
    orvo_kernel_task_notify_value_clear(loop->thread_id, ORVO_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);

    if(orvo_thread_get_signal_callback(thread) == nullptr) {
        orvo_thread_set_signal_callback(thread, orvo_event_loop_signal_callback, loop);
        loop->signal_callback_installed = true;
    }
    return loop;
}

void orvo_event_loop_free(OrvoEventLoop* loop) {
    orvo_check(loop);
    orvo_event_loop_check_owner(loop);
    orvo_check(loop->state == OrvoEventLoopStateStopped);

    OrvoThread* thread = orvo_thread_get_current();
    if(loop->signal_callback_installed && thread &&
       orvo_thread_get_signal_callback(thread) == orvo_event_loop_signal_callback) {
        orvo_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Timers freed just before are released here.
    orvo_event_loop_process_timer_queue(loop);
    orvo_check(loop->timer_list.empty());
    {
        CriticalSection critical;
        orvo_check(loop->waiting_list.empty());
    }
    // A subscription left behind would leave its object pointing at freed memory.
    orvo_check(loop->tree.empty());
    loop->pending_queue.clear();

    const uint32_t flags =
        orvo_kernel_task_notify_value_clear(loop->thread_id, ORVO_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFU);
    orvo_kernel_task_notify_state_clear(loop->thread_id, ORVO_EVENT_LOOP_NOTIFY_INDEX);
    if(flags & OrvoEventLoopFlagAll) {
        ORVO_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }

    loop->~OrvoEventLoop();
    orvo_free(loop);
}

void orvo_event_loop_run(OrvoEventLoop* loop) {
    orvo_check(loop);
    orvo_event_loop_check_owner(loop);

    if(loop->tick.callback) {
        loop->tick.prev_time = orvo_get_tick();
    }
    loop->state = OrvoEventLoopStateRunning;

    // Work left queued by an earlier run (stopped in the middle of a wake) is picked up again.
    const uint32_t left_over = queued_work_flags(loop);
    if(left_over) {
        orvo_event_loop_notify(loop, left_over);
    }

    while(true) {
        const uint32_t timer_wait = orvo_event_loop_get_timer_wait_time(loop);
        const uint32_t tick_wait = orvo_event_loop_get_tick_wait_time(loop);
        const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        if(orvo_kernel_task_notify_wait(ORVO_EVENT_LOOP_NOTIFY_INDEX, 0, OrvoEventLoopFlagAll, &flags, wait)) {
            if(flags & OrvoEventLoopFlagStop) {
                loop->state = OrvoEventLoopStateStopped;
                // The other wake-ups of this wait stay pending for the next run.
                const uint32_t rest = flags & OrvoEventLoopFlagAll & ~static_cast<uint32_t>(OrvoEventLoopFlagStop);
                if(rest) {
                    orvo_event_loop_notify(loop, rest);
                }
                return;
            }
            if(flags & OrvoEventLoopFlagEvent) {
                process_waiting_item(loop);
            }
            if(flags & OrvoEventLoopFlagTimer) {
                orvo_event_loop_process_timer_queue(loop);
            }
            if(flags & OrvoEventLoopFlagPending) {
                process_pending_queue(loop);
            }
            if(flags & OrvoEventLoopFlagCustom) {
                process_custom(loop);
            }
        }

        // At most one expired timer per pass; the tick only when no timer ran.
        if(!orvo_event_loop_process_expired_timer(loop)) {
            orvo_event_loop_process_tick(loop);
        }
    }
}

void orvo_event_loop_stop(OrvoEventLoop* loop) {
    orvo_check(loop);
    orvo_event_loop_notify(loop, OrvoEventLoopFlagStop);
}

void orvo_event_loop_subscribe_message_queue(OrvoEventLoop* loop, OrvoMessageQueue* message_queue,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context) {
    orvo_event_loop_object_subscribe(loop, &orvo_message_queue_event_loop_contract, message_queue, event, callback,
                                     context);
}

void orvo_event_loop_subscribe_stream_buffer(OrvoEventLoop* loop, OrvoStreamBuffer* stream_buffer,
                                             OrvoEventLoopEvent event, OrvoEventLoopEventCallback callback,
                                             void* context) {
    orvo_event_loop_object_subscribe(loop, &orvo_stream_buffer_event_loop_contract, stream_buffer, event, callback,
                                     context);
}

void orvo_event_loop_subscribe_semaphore(OrvoEventLoop* loop, OrvoSemaphore* semaphore, OrvoEventLoopEvent event,
                                         OrvoEventLoopEventCallback callback, void* context) {
    orvo_event_loop_object_subscribe(loop, &orvo_semaphore_event_loop_contract, semaphore, event, callback, context);
}

void orvo_event_loop_subscribe_event_flag(OrvoEventLoop* loop, OrvoEventFlag* event_flag, OrvoEventLoopEvent event,
                                          OrvoEventLoopEventCallback callback, void* context) {
    orvo_event_loop_object_subscribe(loop, &orvo_event_flag_event_loop_contract, event_flag, event, callback, context);
}

void orvo_event_loop_unsubscribe(OrvoEventLoop* loop, OrvoEventLoopObject* object) {
    orvo_check(loop);
    orvo_check(object);
    orvo_event_loop_check_owner(loop);
    auto found = loop->tree.find(object);
    orvo_check(found != loop->tree.end());
    item_unsubscribe(loop, found->second);
}

bool orvo_event_loop_is_subscribed(OrvoEventLoop* loop, OrvoEventLoopObject* object) {
    orvo_check(loop);
    orvo_check(object);
    orvo_event_loop_check_owner(loop);
    return loop->tree.find(object) != loop->tree.end();
}

void orvo_event_loop_pend_callback(OrvoEventLoop* loop, OrvoEventLoopPendingCallback callback, void* context) {
    orvo_check(loop);
    orvo_check(callback);
    orvo_event_loop_check_owner(loop);
    loop->pending_queue.push_back({callback, context});
    orvo_event_loop_notify(loop, OrvoEventLoopFlagPending);
}

void orvo_event_loop_set_custom_event_callback(OrvoEventLoop* loop, OrvoEventLoopCustomCallback callback, void* context) {
    orvo_check(loop);
    orvo_check(callback);
    orvo_event_loop_check_owner(loop);
    CriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    if(loop->custom.events) {
        orvo_event_loop_notify(loop, OrvoEventLoopFlagCustom);
    }
}

void orvo_event_loop_set_custom_event(OrvoEventLoop* loop, uint32_t events) {
    orvo_check(loop);
    {
        CriticalSection critical;
        loop->custom.events |= events;
    }
    orvo_event_loop_notify(loop, OrvoEventLoopFlagCustom);
}

bool orvo_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal == OrvoSignalExit) {
        orvo_event_loop_stop(static_cast<OrvoEventLoop*>(context));
        return true;
    }
    return false;
}

extern "C" void orvo_event_loop_link_notify(OrvoEventLoopLink* link, OrvoEventLoopEvent event) {
    orvo_check(link);
    CriticalSection critical;
    if(event & OrvoEventLoopEventIn) {
        if(link->item_in) orvo_event_loop_item_notify(link->item_in);
    } else if(event & OrvoEventLoopEventOut) {
        if(link->item_out) orvo_event_loop_item_notify(link->item_out);
    } else {
        orvo_crash();
    }
}
