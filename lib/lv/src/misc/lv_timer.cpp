// Tick, timers and the handler loop.
#include "lv_timer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "lv_timer_internal.h"

namespace {
std::atomic<lv_tick_get_cb_t> g_tick_cb{nullptr};
std::atomic<lv_delay_cb_t> g_delay_cb{nullptr};
std::atomic<uint32_t> g_sys_time{0};

struct TimerState {
    std::list<lv_timer_t*> timers;
    bool enabled = true;
    bool list_changed = false;
    bool in_handler = false;
    lv_timer_t* active = nullptr;
    bool active_deleted = false;
    // The earliest tick at which a timer is due, kept between handler calls so that a call with
    // nothing due reads no timer and takes no lock; any change to a timer forgets it. Written with
    // the library lock held, read without it: one word (see due_word).
    std::atomic<uint64_t> due{0};
};

// The remembered due tick as one word: bit 63 set when it is known, bit 62 when no timer is due
// at all (every one paused or spent), the tick in the low 32 bits.
constexpr uint64_t kDueKnown = 1ull << 63;
constexpr uint64_t kNoneDue = 1ull << 62;
uint64_t due_word(bool none, uint32_t at) { return kDueKnown | (none ? kNoneDue : 0) | at; }

// The time until the remembered due tick (LV_NO_TIMER_READY: none due), or 0 when a timer may be
// due or nothing is remembered.
uint32_t remembered_wait(uint64_t word, uint32_t now) {
    if (!(word & kDueKnown)) return 0;
    if (word & kNoneDue) return LV_NO_TIMER_READY;
    const uint32_t left = static_cast<uint32_t>(word) - now;
    return left <= UINT32_MAX / 2 ? left : 0;
}
TimerState& ts() {
    static TimerState s;
    return s;
}

// Runs the timer if its period passed; true if the timer list changed while it ran.
bool run_timer(lv_timer_t* t) {
    TimerState& s = ts();
    if (t->paused) return false;
    if (lv_tick_elaps(t->last_run) < t->period) return false;
    if (t->repeat_count == 0) return false;
    if (t->repeat_count > 0) t->repeat_count--;
    t->last_run = lv_tick_get();
    s.active = t;
    s.active_deleted = false;
    if (t->timer_cb) t->timer_cb(t);
    bool deleted = s.active_deleted;
    s.active = nullptr;
    if (!deleted && t->repeat_count == 0) {
        if (t->auto_delete) {
            lv_timer_delete(t);
        } else {
            t->paused = 1;
        }
    }
    return s.list_changed;
}

// A timer's settings changed: the earliest due tick is looked up again.
void forget_due() { ts().due.store(0, std::memory_order_relaxed); }

// The time until the first timer is due (0: one is due now), from one reading of the tick.
uint32_t time_until_next(TimerState& s) {
    const uint32_t now = lv_tick_get();
    if (const uint32_t wait = remembered_wait(s.due.load(std::memory_order_relaxed), now)) return wait;
    uint32_t next = LV_NO_TIMER_READY;
    bool any = false;
    for (const lv_timer_t* t : s.timers) {
        if (t->paused || t->repeat_count == 0) continue;
        const uint32_t el = lv_tick_diff(now, t->last_run);
        if (el >= t->period) {
            s.due.store(0, std::memory_order_relaxed);
            return 0;
        }
        any = true;
        next = std::min(next, t->period - el);
    }
    s.due.store(due_word(!any, now + next), std::memory_order_release);
    return next;
}
} // namespace

extern "C" {

void lv_tick_set_cb(lv_tick_get_cb_t cb) { g_tick_cb.store(cb); }
void lv_delay_set_cb(lv_delay_cb_t cb) { g_delay_cb.store(cb); }
void lv_tick_inc(uint32_t tick_period) { g_sys_time.fetch_add(tick_period); }
uint32_t lv_tick_get(void) {
    lv_tick_get_cb_t cb = g_tick_cb.load();
    return cb ? cb() : g_sys_time.load();
}
uint32_t lv_tick_diff(uint32_t tick, uint32_t prev_tick) { return tick - prev_tick; }
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }
void lv_delay_ms(uint32_t ms) {
    lv_delay_cb_t cb = g_delay_cb.load();
    if (cb) {
        cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
    while (lv_tick_elaps(start) < ms) {}
}

lv_timer_t* lv_timer_create(lv_timer_cb_t cb, uint32_t period, void* user_data) {
    auto* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    if (!t) return nullptr;
    t->period = period;
    t->timer_cb = cb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = lv_tick_get();
    ts().timers.push_front(t); // newest first, as the library runs them
    ts().list_changed = true;
    forget_due();
    return t;
}

lv_timer_t* lv_timer_create_basic(void) { return lv_timer_create(nullptr, 500, nullptr); }

void lv_timer_delete(lv_timer_t* t) {
    if (!t) return;
    TimerState& s = ts();
    auto it = std::find(s.timers.begin(), s.timers.end(), t);
    if (it == s.timers.end()) return;
    s.timers.erase(it);
    s.list_changed = true;
    forget_due();
    if (s.active == t) s.active_deleted = true;
    lv_free(t);
}

void lv_timer_pause(lv_timer_t* t) {
    t->paused = 1;
    forget_due();
}
void lv_timer_resume(lv_timer_t* t) {
    t->paused = 0;
    forget_due();
}
void lv_timer_set_cb(lv_timer_t* t, lv_timer_cb_t cb) { t->timer_cb = cb; }
void lv_timer_set_period(lv_timer_t* t, uint32_t period) {
    t->period = period;
    forget_due();
}
void lv_timer_ready(lv_timer_t* t) {
    t->last_run = lv_tick_get() - t->period - 1;
    forget_due();
}
void lv_timer_set_repeat_count(lv_timer_t* t, int32_t n) {
    t->repeat_count = n;
    forget_due();
}
void lv_timer_set_auto_delete(lv_timer_t* t, bool a) { t->auto_delete = a; }
void lv_timer_set_user_data(lv_timer_t* t, void* u) { t->user_data = u; }
void* lv_timer_get_user_data(lv_timer_t* t) { return t->user_data; }
bool lv_timer_get_paused(lv_timer_t* t) { return t->paused != 0; }
void lv_timer_reset(lv_timer_t* t) {
    t->last_run = lv_tick_get();
    forget_due();
}
void lv_timer_enable(bool en) {
    ts().enabled = en;
    forget_due();
}

lv_timer_t* lv_timer_get_next(lv_timer_t* t) {
    auto& l = ts().timers;
    if (!t) return l.empty() ? nullptr : l.front();
    auto it = std::find(l.begin(), l.end(), t);
    if (it == l.end() || ++it == l.end()) return nullptr;
    return *it;
}

uint32_t lv_timer_handler(void) {
    TimerState& s = ts();
    if (!s.enabled || s.in_handler) return 1;
    // Nothing due: one look at each timer, no run.
    const uint32_t until = time_until_next(s);
    if (until != 0) return until;
    s.in_handler = true;
    forget_due(); // the timers run: last_run and the list change
    bool restart;
    int guard = 0;
    do {
        restart = false;
        s.list_changed = false;
        // Walk a snapshot; a timer deleted by an earlier callback is skipped.
        std::vector<lv_timer_t*> snap(s.timers.begin(), s.timers.end());
        for (lv_timer_t* t : snap) {
            if (std::find(s.timers.begin(), s.timers.end(), t) == s.timers.end()) continue;
            if (run_timer(t)) {
                restart = true;
                break;
            }
        }
    } while (restart && ++guard < 64);

    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* t : s.timers) {
        if (t->paused || t->repeat_count == 0) continue;
        uint32_t el = lv_tick_elaps(t->last_run);
        uint32_t rem = el >= t->period ? 0 : t->period - el;
        next = std::min(next, rem);
    }
    s.in_handler = false;
    return next;
}

uint32_t lv_timer_periodic_handler(void) {
    // Nothing due: answered from the remembered due tick without the library lock. A change made
    // meanwhile under the lock (a timer started by another thread) is seen at the next call, as
    // if it had come just after this one.
    if (const uint32_t wait = remembered_wait(ts().due.load(std::memory_order_acquire), lv_tick_get())) return wait;
    lv_lock();
    uint32_t r = lv_timer_handler();
    lv_unlock();
    return r;
}

void lv_timer_handler_run_in_period(uint32_t period) {
    static uint32_t last;
    if (lv_tick_elaps(last) >= period) {
        last = lv_tick_get();
        lv_timer_handler();
    }
}

} // extern "C"

void lv_timer_core_deinit() {
    TimerState& s = ts();
    for (lv_timer_t* t : s.timers) lv_free(t);
    s.timers.clear();
    s.list_changed = true;
    forget_due();
}
