// Private to the kernel layer: tasks, the kernel lock and the one blocking primitive.
#pragma once

#include "base.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvo::kernel {

/** Where one task sleeps, used like a condition variable with the kernel lock: the sleeper checks its
 * condition under the lock and calls a wait, the waker changes the condition under the lock and calls
 * notify_all. Unlike std::condition_variable the lock is not taken back in "contended" mode after a
 * sleep, so a timed-out wait costs one system call (the futex wait) and no wake of the lock, and a
 * notify with nobody asleep costs no system call at all. Waits may return early (spurious wake-ups):
 * every caller re-checks its condition in a loop. */
class TaskWaker {
public:
    void notify_all();
    void wait(std::unique_lock<std::mutex>& lk) {
        sleep(lk, nullptr);
    }
    void wait_until(std::unique_lock<std::mutex>& lk, std::chrono::steady_clock::time_point deadline);
    void wait_for(std::unique_lock<std::mutex>& lk, std::chrono::nanoseconds left) {
        wait_until(lk, std::chrono::steady_clock::now() + left);
    }

private:
    /** Unlocks, sleeps until a notify after the unlock or the absolute CLOCK_MONOTONIC deadline
     * (nullptr: none), locks again. */
    void sleep(std::unique_lock<std::mutex>& lk, const struct timespec* deadline);

    std::atomic<uint32_t> sequence_{0}; // the futex word: one more for every notify
    std::atomic<uint32_t> sleepers_{0};
};

enum class TaskState : uint8_t {
    NotStarted, // created, waiting for the scheduler
    Ready, // runnable (woken, or running)
    Blocked, // in a kernel wait with a deadline
    BlockedForever, // in a kernel wait without deadline
    Suspended, // suspended (by itself or another task)
    External, // blocked outside the kernel (network library and the like)
    Ended, // entry returned or deleted
};

struct Task;

/** Tasks waiting for one condition of one object. */
struct WaitQueue {
    std::vector<Task*> tasks;
};

/** The kernel task control block. For OrvoThreads it is the thread's first member, so the task handle
 * (OrvoThreadId) is the thread's address. */
struct Task {
    std::string name;
    uint8_t priority = 0;
    bool kernel_task = true; // listed in the process list, counted by quiescence waits
    bool foreign = false; // a host thread the kernel did not create (test main, library threads)
    TaskState state = TaskState::NotStarted;
    bool has_blocked = false;
    bool* first_block_flag = nullptr; // set to true (once) when the task first blocks
    uint64_t last_wait_stamp = 0; // block_stamp() when the task last came to a wait, blocked or ended
    // Its last wake-up came from outside the firmware's tasks (a host thread, the interrupt context,
    // a deadline of the clock) rather than from another task
    bool woken_from_outside = false;
    bool suspended = false;
    bool delete_requested = false;
    uint64_t deadline_us = 0; // valid in state Blocked
    uint64_t host_deadline_ns = 0;
    TaskWaker cv;
    uint32_t notify_value[3] = {0, 0, 0};
    bool notify_pending[3] = {false, false, false};
    void* tls[2] = {nullptr, nullptr};
    WaitQueue first_block_waiters;
    WaitQueue notify_waiters;
    uint32_t external_depth = 0;
    uint32_t external_jobs = 0; // jobs handed to it while it waits outside, not yet taken up
    uint64_t sequence = 0;

    // host thread
    pthread_t pthread{};
    bool has_pthread = false;
    bool published_by_itself = false; // the host thread stored its own handle before its creator did
    clockid_t cpu_clock{};
    bool has_cpu_clock = false;
    void* host_stack = nullptr;
    size_t host_stack_size = 0;
    size_t nominal_stack_size = 0;
    size_t host_stack_request = 0; // at least this much host stack (0: the default rule)
    uintptr_t nominal_stack_address = 0;
    void (*entry)(void*) = nullptr;
    void* entry_arg = nullptr;
};

/** The kernel lock: guards every task and kernel-object state. Never take the critical-section lock
 * while holding it. */
std::mutex& lock();

/** The calling thread's task; foreign host threads get one on first use. */
Task* current();
/** The calling thread's task or nullptr when it has none yet (no allocation). */
Task* current_if_any();
/** Stamps the calling task, if it is a task, as at a wait now (kernel lock held). */
void note_wait();

/** Blocks the calling task until `ready()` (evaluated under the kernel lock) holds, up to `timeout`
 * ticks of the one clock (OrvoWaitForever: no limit; 0: no wait). Returns ready(). */
template <typename Ready>
bool wait(std::unique_lock<std::mutex>& lk, WaitQueue& queue, uint32_t timeout, Ready ready);

/** As wait, but bounded in host time (milliseconds; OrvoWaitForever: no bound). */
template <typename Ready>
bool wait_host(std::unique_lock<std::mutex>& lk, WaitQueue& queue, uint32_t host_timeout_ms, Ready ready);

/** Wakes every task of the queue (kernel lock held). */
void wake_all(WaitQueue& queue);
void wake_one(WaitQueue& queue);

// Implementation hooks of the templates
struct WaitContext {
    Task* task;
    WaitQueue* queue;
    bool has_deadline;
    bool host_deadline;
};
void wait_begin(std::unique_lock<std::mutex>& lk, WaitContext& ctx, uint32_t timeout, bool host);
/** Sleeps once; returns false when the deadline has passed. */
bool wait_step(std::unique_lock<std::mutex>& lk, WaitContext& ctx);
void wait_end(std::unique_lock<std::mutex>& lk, WaitContext& ctx);

template <typename Ready>
bool wait(std::unique_lock<std::mutex>& lk, WaitQueue& queue, uint32_t timeout, Ready ready) {
    note_wait();
    if(ready()) return true;
    if(timeout == 0) return false;
    WaitContext ctx{};
    ctx.queue = &queue;
    wait_begin(lk, ctx, timeout, false);
    // wait_begin may have dropped the lock for a moment: look again before sleeping
    bool result = ready();
    while(!result) {
        bool in_time = wait_step(lk, ctx);
        if(ready()) {
            result = true;
            break;
        }
        if(!in_time) break;
    }
    wait_end(lk, ctx);
    return result;
}

template <typename Ready>
bool wait_host(std::unique_lock<std::mutex>& lk, WaitQueue& queue, uint32_t host_timeout_ms, Ready ready) {
    note_wait();
    if(ready()) return true;
    if(host_timeout_ms == 0) return false;
    WaitContext ctx{};
    ctx.queue = &queue;
    wait_begin(lk, ctx, host_timeout_ms, true);
    // wait_begin may have dropped the lock for a moment: look again before sleeping
    bool result = ready();
    while(!result) {
        bool in_time = wait_step(lk, ctx);
        if(ready()) {
            result = true;
            break;
        }
        if(!in_time) break;
    }
    wait_end(lk, ctx);
    return result;
}

/** Creates a task on its own host thread (kernel lock not held). `stack_size` is the nominal size in
 * bytes; the host stack is max(64 KiB, 16 x nominal). The task waits for the scheduler when it has
 * not started yet. `task` may be preconstructed storage (OrvoThread's container). */
void task_create(Task* task, const char* name, uint8_t priority, size_t stack_size, uintptr_t nominal_stack_address,
                 void (*entry)(void*), void* arg);
/** Deletes another task: it leaves its wait, its host thread ends and is joined. */
void task_delete(Task* task);
/** The host stack size a task of `stack_size` nominal bytes gets (at least `host_stack_request`). */
size_t host_stack_size_of(size_t stack_size, size_t host_stack_request);
/** Makes one waiting host thread for each of `host_sizes` on a host thread of its own; a task whose
 * host stack has one of those sizes takes a waiting thread instead of a new one. */
void host_pool_prestart(std::vector<size_t> host_sizes);
/** A task whose host stack has `host_size` bytes is about to be created: the waiting host thread it
 * will take watches for it for a moment instead of sleeping, so the hand-over costs no wake-up. */
void host_pool_expect(size_t host_size);
/** Suspends the calling task until resumed; returns false when it was deleted meanwhile. */
bool suspend_self();

/** Every registered task (kernel lock held). */
const std::vector<Task*>& tasks();
/** Counts every time a task comes to a wait (whether it sleeps or finds what it waits for), blocks
 * or ends (kernel lock held): a task whose last_wait_stamp is above a value read earlier has been
 * at a wait since. */
uint64_t block_stamp();

/** Smallest free nominal stack ever, in bytes. */
size_t task_stack_min_free(const Task* task);
/** CPU time of the task in microseconds (kernel lock held). */
uint64_t task_cpu_us(const Task* task);

bool scheduler_running();

/** Pending or running interrupt handlers (kernel lock held). */
uint32_t& isr_busy_count();
/** Notifies the quiescence waiters (kernel lock held). */
void state_changed();

/** Blocks the calling task (counted as blocked) until `ready()` holds, re-evaluated after every task
 * state change, bounded in host time (OrvoWaitForever: no bound). Kernel lock held. */
bool wait_for_states(std::unique_lock<std::mutex>& lk, uint32_t host_timeout_ms, const std::function<bool()>& ready);

/** Log line through the installed hook. */
void log(uint8_t level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

/** Sets up the timer-service task (scheduler start). */
void timer_service_start();
Task* timer_service_task();

} // namespace orvo::kernel
