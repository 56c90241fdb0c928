// Software timers and the timer-service thread "TimersSrv" with its command queue.
#include "timer.h"

#include "check.h"
#include "kernel.h"
#include "kernel_internal.h"
#include "kernel_objects_internal.h"
#include "sim_clock.h"
#include "sys_task_alloc.h"

#include <algorithm>
#include <deque>

using namespace orvo::kernel;

namespace {

/** Room in the timer command queue for senders other than the service itself. */
constexpr size_t kTimerQueueLength = 16;

struct TimerCore {
    bool auto_reload = false;
    bool active = false;
    uint32_t period = 0xFFFFFFFFU;
    uint64_t expiry_ms = 0;
    uint64_t order = 0; // insertion order among equal expiry times
};

enum class CommandType {
    ChangePeriod,
    Stop,
    Delete,
    PendCall
};

struct Command {
    CommandType type;
    OrvoTimer* timer;
    uint32_t value;
    OrvoTimerPendingCallback callback;
    void* context;
};

struct Service {
    Task* task = nullptr;
    std::deque<Command> commands;
    WaitQueue service_waiters; // the service waits for commands or the next expiry
    WaitQueue sender_waiters; // senders wait for room
    std::vector<OrvoTimer*> active; // running timers
    uint64_t order = 0;
};

Service& service() {
    static Service* s = new Service();
    return *s;
}

} // namespace

struct OrvoTimer {
    TimerCore container;
    OrvoTimerCallback cb_func;
    void* cb_context;
};

namespace {

bool in_service() {
    Task* task = current_if_any();
    return task && task == service().task;
}

void remove_active(Service& s, OrvoTimer* timer) {
    s.active.erase(std::remove(s.active.begin(), s.active.end(), timer), s.active.end());
}

void insert_active(Service& s, OrvoTimer* timer) {
    timer->container.order = ++s.order;
    timer->container.active = true;
    s.active.push_back(timer);
}

OrvoTimer* next_due(Service& s) {
    OrvoTimer* best = nullptr;
    for(OrvoTimer* t : s.active) {
        if(!best || t->container.expiry_ms < best->container.expiry_ms ||
           (t->container.expiry_ms == best->container.expiry_ms && t->container.order < best->container.order)) {
            best = t;
        }
    }
    return best;
}

/** Queues a command. Senders other than the service wait up to `timeout` for room; the service
 * itself never waits (its own commands run after the current callback). Kernel lock held. */
bool send_command(std::unique_lock<std::mutex>& lk, const Command& command, uint32_t timeout) {
    Service& s = service();
    if(!s.task || !scheduler_running()) {
        // before the scheduler nobody can wait: queue while there is room, the service runs the
        // commands once it starts
        if(s.commands.size() >= kTimerQueueLength) return false;
        s.commands.push_back(command);
        return true;
    }
    if(!in_service()) {
        bool room = wait(lk, s.sender_waiters, timeout, [&] { return s.commands.size() < kTimerQueueLength; });
        if(!room) return false;
    }
    s.commands.push_back(command);
    wake_all(s.service_waiters);
    return true;
}

// Runs one command (kernel lock held on entry and exit; released around pended calls).
void run_command(std::unique_lock<std::mutex>& lk, Service& s, const Command& c) {
    switch(c.type) {
    case CommandType::ChangePeriod: {
        TimerCore& t = c.timer->container;
        remove_active(s, c.timer);
        t.period = c.value;
        t.expiry_ms = sim_clock_now_ms() + c.value;
        insert_active(s, c.timer);
        break;
    }
    case CommandType::Stop:
        remove_active(s, c.timer);
        c.timer->container.active = false;
        break;
    case CommandType::Delete:
        remove_active(s, c.timer);
        c.timer->container.active = false;
        break;
    case CommandType::PendCall:
        lk.unlock();
        c.callback(c.context, c.value);
        lk.lock();
        break;
    }
}

void service_entry(void*) {
    Service& s = service();
    std::unique_lock<std::mutex> lk(lock());
    for(;;) {
        // one expired timer, then every queued command
        OrvoTimer* due = next_due(s);
        uint64_t now = sim_clock_now_ms();
        if(due && due->container.expiry_ms <= now) {
            TimerCore& t = due->container;
            remove_active(s, due);
            if(t.auto_reload) {
                t.expiry_ms += t.period;
                insert_active(s, due);
            } else {
                t.active = false;
            }
            OrvoTimerCallback func = due->cb_func;
            void* context = due->cb_context;
            lk.unlock();
            orvo_check(func);
            func(context);
            lk.lock();
        }
        while(!s.commands.empty()) {
            Command c = s.commands.front();
            s.commands.pop_front();
            wake_all(s.sender_waiters);
            run_command(lk, s, c);
        }
        due = next_due(s);
        now = sim_clock_now_ms();
        if(due && due->container.expiry_ms <= now) continue;
        uint32_t timeout = OrvoWaitForever;
        if(due) {
            uint64_t left = due->container.expiry_ms - now;
            timeout = left >= OrvoWaitForever ? OrvoWaitForever - 1 : (uint32_t)left;
        }
        wait(lk, s.service_waiters, timeout, [&] { return !s.commands.empty(); });
    }
}

} // namespace

namespace orvo::kernel {

void timer_service_start() {
    Service& s = service();
    if(s.task) return;
    void* tcb = nullptr;
    uint32_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &words);
    Task* task = new(tcb) Task();
    {
        std::unique_lock<std::mutex> lk(lock());
        s.task = task;
    }
    task_create(task, ORVO_TIMER_TASK_NAME, ORVO_TIMER_TASK_PRIORITY, words * 4U, (uintptr_t)stack, service_entry,
                nullptr);
}

Task* timer_service_task() {
    return service().task;
}

} // namespace orvo::kernel

OrvoTimer* orvo_timer_alloc(OrvoTimerCallback func, OrvoTimerType type, void* context) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(func);
    OrvoTimer* timer = object_alloc<OrvoTimer>(0);
    timer->container.auto_reload = (type == OrvoTimerTypePeriodic);
    timer->container.period = 0xFFFFFFFFU;
    timer->cb_func = func;
    timer->cb_context = context;
    return timer;
}

void orvo_timer_free(OrvoTimer* timer) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(timer);
    Service& s = service();
    if(in_service()) {
        // From a timer callback: waiting for the service would wait for ourselves. Drop the timer
        // and every command still queued for it right here; the service touches it no more.
        std::unique_lock<std::mutex> lk(lock());
        remove_active(s, timer);
        s.commands.erase(std::remove_if(s.commands.begin(), s.commands.end(),
                                        [timer](const Command& c) { return c.timer == timer; }),
                         s.commands.end());
        lk.unlock();
        object_free(timer);
        return;
    }
    {
        std::unique_lock<std::mutex> lk(lock());
        orvo_check(send_command(lk, Command{CommandType::Delete, timer, 0, nullptr, nullptr}, OrvoWaitForever));
    }
    orvo_timer_flush();
    object_free(timer);
}

OrvoStatus orvo_timer_start(OrvoTimer* timer, uint32_t ticks) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(timer);
    orvo_check(ticks != OrvoWaitForever);
    orvo_kernel_assert(ticks > 0);
    std::unique_lock<std::mutex> lk(lock());
    bool ok = send_command(lk, Command{CommandType::ChangePeriod, timer, ticks, nullptr, nullptr}, OrvoWaitForever);
    return ok ? OrvoStatusOk : OrvoStatusErrorResource;
}

OrvoStatus orvo_timer_stop(OrvoTimer* timer) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(timer);
    std::unique_lock<std::mutex> lk(lock());
    bool ok = send_command(lk, Command{CommandType::Stop, timer, 0, nullptr, nullptr}, OrvoWaitForever);
    lk.unlock();
    orvo_check(ok);
    return OrvoStatusOk;
}

bool orvo_timer_is_running(OrvoTimer* timer) {
    orvo_check(timer);
    std::unique_lock<std::mutex> lk(lock());
    return timer->container.active;
}

uint32_t orvo_timer_get_expire_time(OrvoTimer* timer) {
    orvo_check(timer);
    std::unique_lock<std::mutex> lk(lock());
    return (uint32_t)timer->container.expiry_ms;
}

bool orvo_timer_pending_callback(OrvoTimerPendingCallback callback, void* context, uint32_t arg, uint32_t timeout) {
    orvo_check(callback);
    if(orvo_kernel_is_irq_or_masked()) timeout = 0;
    std::unique_lock<std::mutex> lk(lock());
    return send_command(lk, Command{CommandType::PendCall, nullptr, arg, callback, context}, timeout);
}

namespace {

struct FlushContext {
    bool done = false;
    WaitQueue waiters;
};

void flush_done(void* context, uint32_t) {
    FlushContext* flush = static_cast<FlushContext*>(context);
    orvo_kernel_suspend_all();
    {
        std::unique_lock<std::mutex> lk(lock());
        flush->done = true;
        wake_all(flush->waiters);
    }
    orvo_kernel_resume_all();
}

} // namespace

void orvo_timer_flush(void) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    // From a timer callback every earlier command runs after the callback anyway; waiting here
    // would wait for ourselves.
    if(in_service()) return;
    FlushContext flush;
    std::unique_lock<std::mutex> lk(lock());
    if(!service().task || !scheduler_running()) return;
    orvo_check(send_command(lk, Command{CommandType::PendCall, nullptr, 0, flush_done, &flush}, OrvoWaitForever));
    wait(lk, flush.waiters, OrvoWaitForever, [&] { return flush.done; });
}

OrvoThreadId orvo_timer_get_service_thread_id(void) {
    return service().task;
}
