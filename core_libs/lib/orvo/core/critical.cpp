#include "critical.h"

#include "critical_internal.h"
#include "kernel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace orvo::kernel {

std::recursive_mutex& critical_lock() {
    // Leaked on purpose: threads may still use it while the process exits.
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

CoreState& core_state() {
    thread_local CoreState state;
    return state;
}

static std::atomic<bool> g_crashing{false};
static thread_local bool t_crashing_thread = false;

bool crashing() {
    return g_crashing.load(std::memory_order_acquire);
}

bool crashing_elsewhere() {
    return g_crashing.load(std::memory_order_acquire) && !t_crashing_thread;
}

void set_crashing() {
    t_crashing_thread = true;
    g_crashing.store(true, std::memory_order_seq_cst);
}

// Log writes in progress, in all threads and in this one. A writer counts itself before it looks at
// the crash flag and the crash routine sets the flag before it looks at the count (both sequentially
// consistent): either the writer sees the crash and stays silent, or the crash routine sees the
// writer and waits for it.
static std::atomic<uint32_t> g_log_writers{0};
static thread_local uint32_t t_log_writes = 0;

bool log_write_begin() {
    g_log_writers.fetch_add(1, std::memory_order_seq_cst);
    t_log_writes++;
    if(g_crashing.load(std::memory_order_seq_cst) && !t_crashing_thread) {
        log_write_end();
        return false;
    }
    return true;
}

void log_write_end() {
    t_log_writes--;
    g_log_writers.fetch_sub(1, std::memory_order_seq_cst);
}

void wait_for_log_writers() {
    // Host time, not the device clock: the virtual clock may stand still while we wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCrashLogDrainMs);
    // Writes of the crashing thread itself (a crash inside a log handler) never finish.
    while(g_log_writers.load(std::memory_order_seq_cst) > t_log_writes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace orvo::kernel

using namespace orvo::kernel;

OrvoCriticalInfo orvo_critical_enter(void) {
    OrvoCriticalInfo info{};
    CoreState& state = core_state();
    info.isrm = 0;
    info.from_isr = state.in_isr || state.primask > 0;
    info.kernel_running = orvo_kernel_is_running();

    critical_lock().lock();
    state.critical_depth++;
    if(info.from_isr) {
        // raise the mask, remember the previous one
        info.isrm = state.primask;
    } else if(!info.kernel_running) {
        // before the scheduler: PRIMASK
        state.primask++;
    }
    return info;
}

void orvo_critical_exit(OrvoCriticalInfo info) {
    CoreState& state = core_state();
    if(info.from_isr) {
        state.primask = info.isrm;
    } else if(!info.kernel_running) {
        if(state.primask > 0) state.primask--;
    }
    state.critical_depth--;
    critical_lock().unlock();
}
