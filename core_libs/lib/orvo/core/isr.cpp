// The interrupt thread: runs handlers with the ISR flag set and the critical-section lock held.
#include "isr.h"

#include "check.h"
#include "critical_internal.h"
#include "kernel_internal.h"
#include "sim_clock_internal.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvo::kernel {

namespace {

// One handler call on its way from enqueue() to the interrupt thread. For a synchronous request,
// done points into the stack of the caller, who doesn't return until it is true.
struct IsrRequest {
    uint32_t number;
    SimIsrHandler handler;
    void* context;
    bool* done; // synchronous requests: set when the handler has run
};

struct IsrState {
    std::mutex lock;
    std::condition_variable cv; // new requests
    std::condition_variable done_cv; // finished synchronous requests
    std::deque<IsrRequest> queue;
    bool started = false;
    std::atomic<uint64_t> time_total_us{0};
};

// Allocated once and never destroyed, so the detached interrupt thread can still use it while the
// process exits.
IsrState& isr_state() {
    static IsrState* s = new IsrState();
    return *s;
}

// Saves and restores the flag and number, so that after a nested handler the outer one sees its
// own number again.
void run_handler(uint32_t number, SimIsrHandler handler, void* context) {
    CoreState& core = core_state();
    bool was_in_isr = core.in_isr;
    uint32_t was_number = core.isr_number;
    uint64_t start = host_now_ns();
    core.in_isr = true;
    core.isr_number = number;
    handler(context);
    core.in_isr = was_in_isr;
    core.isr_number = was_number;
    // Cut to whole microseconds per run: 2,700 ns adds 2.
    isr_state().time_total_us.fetch_add((host_now_ns() - start) / 1000U);
}

void* isr_thread(void*) {
    IsrState& s = isr_state();
    for(;;) {
        IsrRequest request;
        {
            std::unique_lock<std::mutex> lk(s.lock);
            s.cv.wait(lk, [&] { return !s.queue.empty(); });
            // Copied out so the queue lock is free while the handler runs; a handler that raises
            // another interrupt needs that lock.
            request = s.queue.front();
            s.queue.pop_front();
        }
        // During a crash the handler is skipped, but the request is still marked done and counted
        // off, so its caller wakes.
        if(!crashing()) {
            std::lock_guard<std::recursive_mutex> critical(critical_lock());
            run_handler(request.number, request.handler, request.context);
        }
        {
            std::unique_lock<std::mutex> lk(s.lock);
            // Written under the lock the waiter holds while testing it, so the wake-up can't be
            // missed.
            if(request.done) *request.done = true;
        }
        s.done_cv.notify_all();
        {
            std::unique_lock<std::mutex> klk(kernel::lock());
            isr_busy_count()--;
            state_changed();
        }
    }
    return nullptr;
}

void ensure_started(IsrState& s) {
    // s.lock held
    if(s.started) return;
    s.started = true;
    pthread_t thread;
    orvo_check(pthread_create(&thread, nullptr, isr_thread, nullptr) == 0);
    pthread_setname_np(thread, "ISR");
    pthread_detach(thread);
}

void enqueue(uint32_t number, SimIsrHandler handler, void* context, bool* done) {
    orvo_check(handler);
    {
        std::unique_lock<std::mutex> klk(kernel::lock());
        // Raised before the request is queued, so the interrupt thread's decrement has its
        // increment already made.
        isr_busy_count()++;
    }
    IsrState& s = isr_state();
    std::unique_lock<std::mutex> lk(s.lock);
    ensure_started(s);
    s.queue.push_back(IsrRequest{number, handler, context, done});
    s.cv.notify_one();
}

} // namespace

} // namespace orvo::kernel

using namespace orvo::kernel;

void sim_isr_run_number(uint32_t exception_number, SimIsrHandler handler, void* context) {
    orvo_check(handler);
    // Queueing and waiting here would block forever, because the interrupt thread would be waiting
    // for itself.
    if(core_state().in_isr) {
        // nested interrupt: runs at once
        run_handler(exception_number, handler, context);
        return;
    }
    // The interrupt thread needs the critical lock this caller holds, so waiting would deadlock.
    // The call returns before the handler has run.
    if(holds_critical()) {
        // masked: stays pending until the mask is lifted
        enqueue(exception_number, handler, context, nullptr);
        return;
    }
    bool done = false;
    enqueue(exception_number, handler, context, &done);
    IsrState& s = isr_state();
    std::unique_lock<std::mutex> lk(s.lock);
    s.done_cv.wait(lk, [&] { return done; });
}

void sim_isr_run(SimIsrHandler handler, void* context) {
    sim_isr_run_number(SIM_ISR_DEFAULT_NUMBER, handler, context);
}

// Returns without waiting for the handler, whatever the caller's state.
void sim_isr_raise(uint32_t exception_number, SimIsrHandler handler, void* context) {
    enqueue(exception_number, handler, context, nullptr);
}

bool sim_isr_is_active(void) {
    return core_state().in_isr;
}

uint32_t sim_isr_get_number(void) {
    const CoreState& s = core_state();
    return s.in_isr ? s.isr_number : 0;
}

uint32_t sim_isr_get_time_total_us(void) {
    // The 64-bit total is cut to 32 bits, so the result starts again from 0 after 2^32
    // microseconds, about 71 minutes of handler time.
    return (uint32_t)isr_state().time_total_us.load();
}

// Holding the critical lock keeps the interrupt thread from running handlers. The lock is
// recursive, so masks nest and each needs its own unmask.
void sim_irq_mask(void) {
    critical_lock().lock();
    core_state().primask++;
}

void sim_irq_unmask(void) {
    CoreState& s = core_state();
    // Stops an unmatched unmask before it unlocks a mutex that has no matching lock.
    orvo_check(s.primask > 0);
    s.primask--;
    critical_lock().unlock();
}

bool sim_irq_is_masked(void) {
    const CoreState& s = core_state();
    // A handler counts as masked too, since the interrupt thread runs it with the critical lock
    // held.
    return s.in_isr || s.primask > 0;
}
