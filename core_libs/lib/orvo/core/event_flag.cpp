#include "event_flag.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "kernel_internal.h"
#include "kernel_objects_internal.h"
#include "timer.h"

#include <algorithm>

using namespace orvo::kernel;

namespace {

struct FlagWaiter {
    uint32_t wanted;
    uint32_t options;
    bool satisfied = false;
    uint32_t result = 0; // bits before clearing
};

struct EventGroupCore {
    uint32_t bits = 0;
    std::vector<FlagWaiter*> waiter_records;
    WaitQueue waiters;
};

bool condition_met(uint32_t bits, uint32_t wanted, uint32_t options) {
    if(options & OrvoFlagWaitAll) return (bits & wanted) == wanted;
    return (bits & wanted) != 0;
}

} // namespace

struct OrvoEventFlag {
    EventGroupCore container;
    OrvoEventLoopLink event_loop_link;
};

namespace {

// Sets bits and releases satisfied waiters (kernel lock held); returns the bits afterwards.
uint32_t group_set(EventGroupCore& g, uint32_t flags) {
    g.bits |= flags;
    uint32_t clear = 0;
    for(FlagWaiter* w : g.waiter_records) {
        if(w->satisfied) continue;
        if(condition_met(g.bits, w->wanted, w->options)) {
            w->satisfied = true;
            w->result = g.bits;
            if(!(w->options & OrvoFlagNoClear)) clear |= w->wanted;
        }
    }
    g.bits &= ~clear;
    wake_all(g.waiters);
    return g.bits;
}

// Deferred set and clear requested from interrupts: they run in the timer-service thread, which
// signals the link once the bits have changed.
void deferred_set(void* context, uint32_t flags) {
    OrvoEventFlag* flag = static_cast<OrvoEventFlag*>(context);
    ORVO_CRITICAL_ENTER();
    uint32_t result;
    bool watched;
    orvo_kernel_suspend_all();
    {
        std::unique_lock<std::mutex> lk(lock());
        watched = link_watched(&flag->event_loop_link);
        result = group_set(flag->container, flags);
    }
    orvo_kernel_resume_all();
    if((result & flags) && watched) link_signal(&flag->event_loop_link, OrvoEventLoopEventIn);
    ORVO_CRITICAL_EXIT();
}

void deferred_clear(void* context, uint32_t flags) {
    OrvoEventFlag* flag = static_cast<OrvoEventFlag*>(context);
    ORVO_CRITICAL_ENTER();
    uint32_t before;
    {
        std::unique_lock<std::mutex> lk(lock());
        before = flag->container.bits;
        flag->container.bits &= ~flags;
    }
    if(before & flags) link_signal(&flag->event_loop_link, OrvoEventLoopEventOut);
    ORVO_CRITICAL_EXIT();
}

} // namespace

OrvoEventFlag* orvo_event_flag_alloc(void) {
    orvo_check(!orvo_kernel_is_isr());
    return object_alloc<OrvoEventFlag>(0);
}

void orvo_event_flag_free(OrvoEventFlag* flag) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(flag);
    orvo_check(flag->event_loop_link.item_in == nullptr);
    orvo_check(flag->event_loop_link.item_out == nullptr);
    object_free(flag);
}

uint32_t orvo_event_flag_set(OrvoEventFlag* flag, uint32_t flags) {
    orvo_check(flag);
    orvo_check((flags & ~ORVO_EVENT_FLAG_BITS_MASK) == 0U);
    uint32_t result;
    ORVO_CRITICAL_ENTER();
    if(orvo_kernel_is_isr()) {
        // the kernel defers the change to its timer-service thread; the link is signalled there,
        // after the bits are set
        result = orvo_timer_pending_callback(deferred_set, flag, flags, 0) ? flags : (uint32_t)OrvoFlagErrorResource;
    } else {
        bool watched;
        {
            std::unique_lock<std::mutex> lk(lock());
            watched = link_watched(&flag->event_loop_link);
            result = group_set(flag->container, flags);
        }
        if((result & flags) && watched) link_signal(&flag->event_loop_link, OrvoEventLoopEventIn);
    }
    ORVO_CRITICAL_EXIT();
    return result;
}

uint32_t orvo_event_flag_clear(OrvoEventFlag* flag, uint32_t flags) {
    orvo_check(flag);
    orvo_check((flags & ~ORVO_EVENT_FLAG_BITS_MASK) == 0U);
    uint32_t before;
    ORVO_CRITICAL_ENTER();
    if(orvo_kernel_is_isr()) {
        {
            std::unique_lock<std::mutex> lk(lock());
            before = flag->container.bits;
        }
        if(!orvo_timer_pending_callback(deferred_clear, flag, flags, 0)) before = (uint32_t)OrvoFlagErrorResource;
    } else {
        {
            std::unique_lock<std::mutex> lk(lock());
            before = flag->container.bits;
            flag->container.bits &= ~flags;
        }
        if(before & flags) link_signal(&flag->event_loop_link, OrvoEventLoopEventOut);
    }
    ORVO_CRITICAL_EXIT();
    return before;
}

uint32_t orvo_event_flag_get(OrvoEventFlag* flag) {
    orvo_check(flag);
    std::unique_lock<std::mutex> lk(lock());
    return flag->container.bits;
}

uint32_t orvo_event_flag_wait(OrvoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    orvo_check(!orvo_kernel_is_isr());
    orvo_check(flag);
    orvo_check((flags & ~ORVO_EVENT_FLAG_BITS_MASK) == 0U);
    EventGroupCore& g = flag->container;
    uint32_t result;
    bool ok;
    {
        std::unique_lock<std::mutex> lk(lock());
        if(condition_met(g.bits, flags, options)) {
            result = g.bits;
            if(!(options & OrvoFlagNoClear)) g.bits &= ~flags;
            ok = true;
        } else if(timeout == 0) {
            ok = false;
        } else {
            FlagWaiter record{flags, options};
            g.waiter_records.push_back(&record);
            wait(lk, g.waiters, timeout, [&] { return record.satisfied; });
            g.waiter_records.erase(std::find(g.waiter_records.begin(), g.waiter_records.end(), &record));
            ok = record.satisfied;
            result = record.result;
        }
    }
    if(!ok) return timeout ? (uint32_t)OrvoFlagErrorTimeout : (uint32_t)OrvoFlagErrorResource;
    link_signal(&flag->event_loop_link, OrvoEventLoopEventOut);
    return result;
}

OrvoEventLoopLink* orvo_event_flag_event_loop_get_link(OrvoEventLoopObject* object) {
    OrvoEventFlag* flag = static_cast<OrvoEventFlag*>(object);
    orvo_assert(flag);
    return &flag->event_loop_link;
}

bool orvo_event_flag_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event) {
    OrvoEventFlag* flag = static_cast<OrvoEventFlag*>(object);
    orvo_assert(flag);
    uint32_t bits = orvo_event_flag_get(flag) & ORVO_EVENT_FLAG_BITS_MASK;
    if(event == OrvoEventLoopEventIn) return bits != 0;
    if(event == OrvoEventLoopEventOut) return bits != ORVO_EVENT_FLAG_BITS_MASK;
    orvo_crash();
}

const OrvoEventLoopContract orvo_event_flag_event_loop_contract = {
    .get_link = orvo_event_flag_event_loop_get_link,
    .get_level = orvo_event_flag_event_loop_get_level,
};
