#include "critical.h"

#include "critical_internal.h"
#include "kernel.h"

#include <atomic>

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
    g_crashing.store(true, std::memory_order_release);
}

} // namespace orvo::kernel

using namespace orvo::kernel;

__OrvoCriticalInfo __orvo_critical_enter(void) {
    __OrvoCriticalInfo info{};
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

void __orvo_critical_exit(__OrvoCriticalInfo info) {
    CoreState& state = core_state();
    if(info.from_isr) {
        state.primask = info.isrm;
    } else if(!info.kernel_running) {
        if(state.primask > 0) state.primask--;
    }
    state.critical_depth--;
    critical_lock().unlock();
}
