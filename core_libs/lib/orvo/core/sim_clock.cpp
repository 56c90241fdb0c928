#include "sim_clock.h"

#include "base.h"
#include "check.h"
#include "kernel_internal.h"
#include "sim_clock_internal.h"

#include <atomic>
#include <chrono>

namespace orvo::kernel {

namespace {

using Steady = std::chrono::steady_clock;

struct ClockState {
    Steady::time_point start = Steady::now();
    std::atomic<bool> is_virtual{false};
    std::atomic<uint64_t> virtual_us{0};
    // real mode: now = host elapsed + offset (offset keeps the clock monotonic across mode changes)
    std::atomic<int64_t> offset_us{0};
    std::atomic<uint32_t> quiescence_limit_ms{5000};
};

ClockState& clock_state() {
    static ClockState* state = new ClockState();
    return *state;
}

// Created at load time so that "since start" means since the program started.
[[maybe_unused]] ClockState& g_clock_init = clock_state();

struct ChangeHooks {
    static constexpr size_t kMax = 8;
    std::atomic<size_t> count{0};
    SimClockChangeHook hooks[kMax]{};
    void* contexts[kMax]{};
};

ChangeHooks& change_hooks() {
    static ChangeHooks* hooks = new ChangeHooks(); // never freed: model threads outlive exit
    return *hooks;
}

void run_change_hooks() {
    ChangeHooks& h = change_hooks();
    const size_t n = h.count.load(std::memory_order_acquire);
    for(size_t i = 0; i < n; i++) h.hooks[i](h.contexts[i]);
}

int64_t host_elapsed_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - clock_state().start).count();
}

} // namespace

uint64_t host_now_ns() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

Steady::time_point clock_to_host(uint64_t clock_us) {
    ClockState& c = clock_state();
    int64_t host_us = (int64_t)clock_us - c.offset_us.load();
    return c.start + std::chrono::microseconds(host_us);
}

} // namespace orvo::kernel

using namespace orvo::kernel;

uint64_t sim_clock_now_us(void) {
    ClockState& c = clock_state();
    if(c.is_virtual.load(std::memory_order_acquire)) return c.virtual_us.load(std::memory_order_acquire);
    int64_t now = host_elapsed_us() + c.offset_us.load(std::memory_order_relaxed);
    return now < 0 ? 0 : (uint64_t)now;
}

uint64_t sim_clock_now_ms(void) {
    return sim_clock_now_us() / 1000U;
}

bool sim_clock_is_virtual(void) {
    return clock_state().is_virtual.load();
}

void sim_clock_add_change_hook(SimClockChangeHook hook, void* context) {
    orvo_check(hook);
    ChangeHooks& h = change_hooks();
    std::unique_lock<std::mutex> lk(lock());
    const size_t n = h.count.load(std::memory_order_relaxed);
    orvo_check(n < ChangeHooks::kMax, "too many clock change hooks");
    h.hooks[n] = hook;
    h.contexts[n] = context;
    h.count.store(n + 1, std::memory_order_release);
}

namespace {

// Every timed waiter works out its wait again (kernel lock held).
void wake_timed_waiters() {
    for(Task* task : tasks()) {
        if(task->state == TaskState::Blocked) {
            task->state = TaskState::Ready;
            task->woken_from_outside = true;
            task->cv.notify_all();
        }
    }
}

} // namespace

void sim_clock_set_virtual(bool is_virtual) {
    ClockState& c = clock_state();
    {
        std::unique_lock<std::mutex> lk(lock());
        if(c.is_virtual.load() == is_virtual) return;
        uint64_t now = sim_clock_now_us();
        if(is_virtual) {
            c.virtual_us.store(now);
            c.is_virtual.store(true);
        } else {
            c.offset_us.store((int64_t)now - host_elapsed_us());
            c.is_virtual.store(false);
        }
        wake_timed_waiters();
    }
    run_change_hooks();
}

void sim_clock_move_to_ms(uint64_t ms) {
    ClockState& c = clock_state();
    {
        std::unique_lock<std::mutex> lk(lock());
        const uint64_t now = sim_clock_now_us();
        const uint64_t target = ms * 1000U;
        if(target <= now) return;
        if(c.is_virtual.load()) {
            c.virtual_us.store(target, std::memory_order_release);
        } else {
            c.offset_us.fetch_add((int64_t)(target - now));
        }
        wake_timed_waiters();
    }
    run_change_hooks();
}

void sim_clock_set_quiescence_limit(uint32_t host_ms) {
    clock_state().quiescence_limit_ms.store(host_ms);
}

namespace {

// Wakes every blocked task whose deadline has been reached (kernel lock held).
void wake_due(uint64_t now) {
    for(Task* task : tasks()) {
        if(task->state == TaskState::Blocked && task->deadline_us <= now) {
            task->state = TaskState::Ready;
            task->woken_from_outside = true;
            task->cv.notify_all();
        }
    }
}

} // namespace

bool sim_clock_advance_us(uint64_t us) {
    ClockState& c = clock_state();
    orvo_check(c.is_virtual.load(), "sim_clock_advance needs virtual time");
    uint32_t limit = c.quiescence_limit_ms.load();
    bool all_quiet = true;
    uint64_t target;
    {
        std::unique_lock<std::mutex> lk(lock());
        target = c.virtual_us.load() + us;
    }
    for(;;) {
        all_quiet = sim_clock_wait_quiescent(limit) && all_quiet;
        std::unique_lock<std::mutex> lk(lock());
        uint64_t now = c.virtual_us.load();
        // earliest deadline still to come, within the step
        bool found = false;
        uint64_t next = target;
        for(Task* task : tasks()) {
            if(task->state != TaskState::Blocked) continue;
            if(task->deadline_us <= now) {
                // due already (raced with the last step): wake and let it run first
                found = true;
                next = now;
                break;
            }
            if(task->deadline_us <= next) {
                next = task->deadline_us;
                found = true;
            }
        }
        if(found) {
            c.virtual_us.store(next);
            wake_due(next);
            if(next == target) {
                lk.unlock();
                all_quiet = sim_clock_wait_quiescent(limit) && all_quiet;
                break;
            }
            continue;
        }
        c.virtual_us.store(target);
        wake_due(target);
        lk.unlock();
        all_quiet = sim_clock_wait_quiescent(limit) && all_quiet;
        break;
    }
    return all_quiet;
}

bool sim_clock_advance(uint32_t ms) {
    return sim_clock_advance_us((uint64_t)ms * 1000U);
}
