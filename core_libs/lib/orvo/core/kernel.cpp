// Host kernel: tasks on POSIX threads, the kernel lock, blocking on the one clock, notifications,
// delays and scheduler start.
#include "kernel.h"

#include "check.h"
#include "critical_internal.h"
#include "kernel_internal.h"
#include "sim_clock.h"
#include "sim_clock_internal.h"
#include "sim_kernel.h"
#include "sys_task_alloc.h"
#include "thread.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo::kernel {

namespace {

struct KernelState {
    std::mutex lock;
    std::vector<Task*> tasks;
    std::condition_variable state_cv; // quiescence waiters
    std::atomic<uint32_t> state_changes{0}; // counts the notifications of state_cv, read without the lock
    std::atomic<bool> running{false};
    uint32_t isr_busy = 0;
    uint64_t sequence = 0;
    uint64_t block_stamp = 0;
    std::recursive_mutex suspend_all;
    std::atomic<OrvoKernelLogHook> log_hook{nullptr};
    Task* idle_task = nullptr;
};

std::atomic<bool> g_resetting{false};

/** The image is being replaced: this thread waits for the end of the process. */
[[noreturn]] void park_for_reset() {
    for(;;) pause();
}

KernelState& state() {
    // Leaked on purpose: host threads may outlive static destruction at exit.
    static KernelState* s = new KernelState();
    return *s;
}

thread_local Task* tls_task = nullptr;

// Foreign host threads get a task on first use; it leaves the registry when the thread ends.
struct ForeignTaskHolder {
    Task* task = nullptr;
    ~ForeignTaskHolder() {
        if(!task) return;
        std::unique_lock<std::mutex> lk(state().lock);
        auto& list = state().tasks;
        list.erase(std::remove(list.begin(), list.end(), task), list.end());
        task->state = TaskState::Ended;
        tls_task = nullptr;
        // the Task object itself is leaked: ids handed out may still be compared later
    }
};
thread_local ForeignTaskHolder tls_foreign;

// A host stack is fresh anonymous memory: it reads as zero until it is written, and its pages are
// only backed once touched. That zero fill is the stack's paint, so creating a thread costs no pass
// over its stack (a 64 KiB stack painted by hand cost 16 page faults and a memset on every start).
constexpr uint8_t kStackPaint = 0;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// sanitizers keep large per-thread state on the stack
constexpr size_t kHostStackMin = 4 * 1024 * 1024;
#else
constexpr size_t kHostStackMin = 64 * 1024;
#endif
constexpr size_t kHostStackScale = 16;

void mark_blocked_first_time(Task* task) {
    task->last_wait_stamp = ++state().block_stamp;
    if(!task->has_blocked) {
        task->has_blocked = true;
        wake_all(task->first_block_waiters);
    }
    if(task->first_block_flag) {
        // the waiter's flag outlives the task (it may be freed right after it ends)
        *task->first_block_flag = true;
        task->first_block_flag = nullptr;
    }
}

} // namespace

std::mutex& lock() {
    return state().lock;
}

void TaskWaker::notify_all() {
    // Sequentially consistent on both sides: either the sleeper sees the new sequence (and does not
    // sleep) or this sees the sleeper (and wakes it).
    sequence_.fetch_add(1);
    if(sleepers_.load() != 0) {
        syscall(SYS_futex, &sequence_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void TaskWaker::wait_until(std::unique_lock<std::mutex>& lk, std::chrono::steady_clock::time_point deadline) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    struct timespec at;
    at.tv_sec = ns > 0 ? static_cast<time_t>(ns / 1000000000) : 0;
    at.tv_nsec = ns > 0 ? static_cast<long>(ns % 1000000000) : 0;
    sleep(lk, &at);
}

void TaskWaker::sleep(std::unique_lock<std::mutex>& lk, const struct timespec* deadline) {
    sleepers_.fetch_add(1);
    const uint32_t seen = sequence_.load();
    lk.unlock();
    // steady_clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET deadline.
    syscall(SYS_futex, &sequence_, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    sleepers_.fetch_sub(1);
    lk.lock();
}

const std::vector<Task*>& tasks() {
    return state().tasks;
}

uint64_t block_stamp() {
    return state().block_stamp;
}

void note_wait() {
    if(Task* task = tls_task) task->last_wait_stamp = ++state().block_stamp;
}

bool scheduler_running() {
    return state().running.load(std::memory_order_acquire);
}

uint32_t& isr_busy_count() {
    return state().isr_busy;
}

void state_changed() {
    state().state_changes.fetch_add(1, std::memory_order_release);
    state().state_cv.notify_all();
}

namespace {

// A launch waits for a service's start up to its first block, mostly a few hundred microseconds:
// the launcher watches the state changes for that long before it sleeps, which saves it a host
// wake-up (tens of microseconds on a virtual machine) per launch.
constexpr auto kStateWaitSpin = std::chrono::microseconds(250);

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// True once `ready` holds within the spin; false when the spin ended first (the caller sleeps).
bool spin_for_states(std::unique_lock<std::mutex>& lk, const std::function<bool()>& ready) {
    KernelState& s = state();
    const auto end = std::chrono::steady_clock::now() + kStateWaitSpin;
    for(;;) {
        if(ready()) return true;
        const uint32_t seen = s.state_changes.load(std::memory_order_acquire);
        lk.unlock();
        bool changed = false;
        while(!changed && std::chrono::steady_clock::now() < end) {
            spin_pause();
            changed = s.state_changes.load(std::memory_order_acquire) != seen;
        }
        lk.lock();
        if(!changed) return ready();
    }
}

} // namespace

bool wait_for_states(std::unique_lock<std::mutex>& lk, uint32_t host_timeout_ms, const std::function<bool()>& ready) {
    Task* task = tls_task;
    orvo_check(task);
    TaskState previous = task->state;
    task->state = TaskState::BlockedForever;
    mark_blocked_first_time(task);
    state_changed();
    bool result = true;
    if(spin_for_states(lk, ready)) {
        // done within the spin
    } else if(host_timeout_ms == OrvoWaitForever) {
        state().state_cv.wait(lk, ready);
    } else {
        result = state().state_cv.wait_for(lk, std::chrono::milliseconds(host_timeout_ms), ready);
    }
    task->state = previous;
    return result;
}

Task* current_if_any() {
    return tls_task;
}

Task* current() {
    if(tls_task) return tls_task;
    Task* task = new Task();
    char name[32] = "main";
    if(pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) strcpy(name, "main");
    task->name = name;
    task->foreign = true;
    task->kernel_task = false;
    task->state = TaskState::Ready;
    task->priority = OrvoThreadPriorityNormal;
    {
        std::unique_lock<std::mutex> lk(state().lock);
        task->sequence = ++state().sequence;
        state().tasks.push_back(task);
    }
    tls_task = task;
    tls_foreign.task = task;
    return task;
}

// Whether the calling thread is outside the firmware's tasks (a host thread, the interrupt context):
// what it wakes counts as woken from outside.
bool waker_is_outside() {
    return !tls_task || !tls_task->kernel_task;
}

void wake_all(WaitQueue& queue) {
    const bool from_outside = waker_is_outside();
    for(Task* task : queue.tasks) {
        if(task->state == TaskState::Blocked || task->state == TaskState::BlockedForever) {
            task->state = TaskState::Ready;
            task->woken_from_outside = from_outside;
        }
        task->cv.notify_all();
    }
}

void wake_one(WaitQueue& queue) {
    // wake every waiter: each re-checks its own condition (the first one in line wins the race
    // often enough, and correctness does not depend on it)
    wake_all(queue);
}

void wait_begin(std::unique_lock<std::mutex>& lk, WaitContext& ctx, uint32_t timeout, bool host) {
    (void)lk;
    Task* task = tls_task ? tls_task : nullptr;
    if(!task) {
        // creating the foreign task takes the kernel lock
        lk.unlock();
        task = current();
        lk.lock();
    }
    ctx.task = task;
    orvo_kernel_assert(!core_state().in_isr);
    ctx.queue->tasks.push_back(task);
    ctx.host_deadline = false;
    ctx.has_deadline = false;
    if(host) {
        if(timeout != OrvoWaitForever) {
            ctx.host_deadline = true;
            task->host_deadline_ns = host_now_ns() + (uint64_t)timeout * 1000000U;
        }
        task->state = TaskState::BlockedForever;
    } else if(timeout != OrvoWaitForever) {
        ctx.has_deadline = true;
        task->deadline_us = (sim_clock_now_ms() + timeout) * 1000U;
        task->state = TaskState::Blocked;
    } else {
        task->state = TaskState::BlockedForever;
    }
    mark_blocked_first_time(task);
    state_changed();
}

bool wait_step(std::unique_lock<std::mutex>& lk, WaitContext& ctx) {
    Task* task = ctx.task;
    TaskState blocked_state = ctx.has_deadline ? TaskState::Blocked : TaskState::BlockedForever;
    for(;;) {
        if(task->suspended) {
            task->state = TaskState::Suspended;
            state_changed();
            while(task->suspended) task->cv.wait(lk);
            task->state = TaskState::Ready;
        }
        if(task->state == TaskState::Ready) {
            // woken: the caller re-checks its condition; when it waits on, quiescence waiters
            // must see it blocked again
            task->state = blocked_state;
            state_changed();
            return true;
        }
        if(ctx.has_deadline && sim_clock_now_us() >= task->deadline_us) return false;
        if(ctx.host_deadline && host_now_ns() >= task->host_deadline_ns) return false;
        if(ctx.has_deadline && !sim_clock_is_virtual()) {
            task->cv.wait_until(lk, clock_to_host(task->deadline_us));
        } else if(ctx.host_deadline) {
            uint64_t now = host_now_ns();
            uint64_t left = task->host_deadline_ns > now ? task->host_deadline_ns - now : 0;
            task->cv.wait_for(lk, std::chrono::nanoseconds(left));
        } else {
            task->cv.wait(lk);
        }
    }
}

void wait_end(std::unique_lock<std::mutex>& lk, WaitContext& ctx) {
    (void)lk;
    auto& list = ctx.queue->tasks;
    auto it = std::find(list.begin(), list.end(), ctx.task);
    if(it != list.end()) list.erase(it);
    ctx.task->state = TaskState::Ready;
}

namespace {

void* host_entry(void* arg) {
    Task* task = static_cast<Task*>(arg);
    tls_task = task;
    // The thread names itself (one call; naming another thread goes through a file of /proc)
    char short_name[16];
    snprintf(short_name, sizeof(short_name), "%s", task->name.c_str());
    pthread_setname_np(pthread_self(), short_name);
    {
        std::unique_lock<std::mutex> lk(state().lock);
        if(pthread_getcpuclockid(pthread_self(), &task->cpu_clock) == 0) task->has_cpu_clock = true;
        // The thread publishes its own handle (the creator stores the same one once pthread_create
        // returns), so it need not wait for the creator to be scheduled again; it waits for the
        // scheduler only
        if(!task->has_pthread) {
            task->pthread = pthread_self();
            task->has_pthread = true;
        }
        task->published_by_itself = true;
        while(!state().running.load()) task->cv.wait(lk);
        task->state = TaskState::Ready;
    }
    task->entry(task->entry_arg);
    {
        std::unique_lock<std::mutex> lk(state().lock);
        task->state = TaskState::Ended;
        task->has_cpu_clock = false;
        mark_blocked_first_time(task);
        state_changed();
    }
    return nullptr;
}

// A host stack of `host_size` bytes (a multiple of the page) with one guard page below it; null when
// the memory cannot be had. unmap_host_stack gives it back.
uint8_t* map_host_stack(size_t host_size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mem = mmap(nullptr, host_size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(mem == MAP_FAILED) return nullptr;
    mprotect(mem, page, PROT_NONE);
    return static_cast<uint8_t*>(mem) + page;
}

void unmap_host_stack(uint8_t* stack, size_t host_size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    munmap(stack - page, host_size + page);
}

// Host threads made ahead of their tasks (orvo_thread_prestart_host_threads): creating a thread
// costs its creator a clone, tens of microseconds on a virtual machine; a thread made beforehand on
// another core is handed its task with one wake-up. Each waits, named "HostPool", until a task of
// its stack size takes it; from then on it is that task's thread as if made for it (same stack
// layout, joined and its stack unmapped by task_delete). Untaken ones wait for the program's end.
enum : uint32_t {
    kHostWaiting = 0, // asleep until handed a task
    kHostHanded = 1, // `task` is set
    kHostExpecting = 2, // a task is about to come: watching for it awake
};

// How long an expecting host thread watches before it sleeps again (a launch that takes longer
// hands it over with a wake-up as usual)
constexpr auto kHostExpectWatch = std::chrono::milliseconds(2);

struct PooledHost {
    std::atomic<uint32_t> handed{kHostWaiting};
    Task* task = nullptr;
    pthread_t handle{};
    uint8_t* stack = nullptr;
    size_t size = 0;
};

struct HostPool {
    std::mutex lock;
    // Never shrinks nor moves: a thread may still look at its entry's word after the hand-over
    std::deque<PooledHost> hosts;
    std::vector<PooledHost*> waiting;
};

HostPool& host_pool() {
    // Never destroyed: its threads wait in it until the program ends
    static HostPool* pool = new HostPool();
    return *pool;
}

void* pooled_host_entry(void* arg) {
    auto* host = static_cast<PooledHost*>(arg);
    pthread_setname_np(pthread_self(), "HostPool");
    for(;;) {
        uint32_t handed = host->handed.load(std::memory_order_acquire);
        if(handed == kHostHanded) break;
        if(handed == kHostWaiting) {
            host->handed.wait(kHostWaiting, std::memory_order_acquire);
            continue;
        }
        const auto end = std::chrono::steady_clock::now() + kHostExpectWatch;
        while(handed == kHostExpecting && std::chrono::steady_clock::now() < end) {
            spin_pause();
            handed = host->handed.load(std::memory_order_acquire);
        }
        // Back to sleep unless the task came meanwhile (then the exchange fails and the loop ends)
        uint32_t expecting = kHostExpecting;
        host->handed.compare_exchange_strong(expecting, kHostWaiting, std::memory_order_acq_rel);
    }
    return host_entry(host->task);
}

// The first waiting host of `host_size`: the one the next task of that size takes
PooledHost* next_pooled_host(HostPool& pool, size_t host_size) {
    for(PooledHost* host : pool.waiting) {
        if(host->size == host_size) return host;
    }
    return nullptr;
}

PooledHost* take_pooled_host(size_t host_size) {
    HostPool& pool = host_pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    PooledHost* host = next_pooled_host(pool, host_size);
    if(host) pool.waiting.erase(std::find(pool.waiting.begin(), pool.waiting.end(), host));
    return host;
}

} // namespace

void host_pool_expect(size_t host_size) {
    HostPool& pool = host_pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    PooledHost* host = next_pooled_host(pool, host_size);
    uint32_t waiting = kHostWaiting;
    if(host && host->handed.compare_exchange_strong(waiting, kHostExpecting, std::memory_order_acq_rel)) {
        host->handed.notify_one();
    }
}

void host_pool_prestart(std::vector<size_t> host_sizes) {
    // Made on a host thread of their own, so the caller goes on meanwhile
    std::thread([sizes = std::move(host_sizes)] {
        pthread_setname_np(pthread_self(), "HostPoolFill");
        HostPool& pool = host_pool();
        for(const size_t size : sizes) {
            uint8_t* stack = map_host_stack(size);
            if(!stack) return;
            PooledHost* host;
            {
                std::lock_guard<std::mutex> guard(pool.lock);
                host = &pool.hosts.emplace_back();
            }
            host->stack = stack;
            host->size = size;
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstack(&attr, stack, size);
            const int rc = pthread_create(&host->handle, &attr, pooled_host_entry, host);
            pthread_attr_destroy(&attr);
            if(rc != 0) {
                unmap_host_stack(stack, size);
                return;
            }
            std::lock_guard<std::mutex> guard(pool.lock);
            pool.waiting.push_back(host);
        }
    }).detach();
}

size_t host_stack_size_of(size_t stack_size, size_t host_stack_request) {
    const size_t host_size = std::max({kHostStackMin, stack_size * kHostStackScale, host_stack_request});
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (host_size + page - 1) & ~(page - 1);
}

void task_create(Task* task, const char* name, uint8_t priority, size_t stack_size, uintptr_t nominal_stack_address,
                 void (*entry)(void*), void* arg) {
    task->name = name ? name : "";
    task->priority = priority;
    task->entry = entry;
    task->entry_arg = arg;
    task->nominal_stack_size = stack_size;
    task->nominal_stack_address = nominal_stack_address;
    task->state = TaskState::NotStarted;

    const size_t host_size = host_stack_size_of(stack_size, task->host_stack_request);
    PooledHost* pooled = take_pooled_host(host_size);
    uint8_t* stack = pooled ? pooled->stack : map_host_stack(host_size);
    if(!stack && g_resetting.load()) park_for_reset();
    orvo_check(stack != nullptr, "host stack allocation failed");
    task->host_stack = stack;
    task->host_stack_size = host_size;

    {
        std::unique_lock<std::mutex> lk(state().lock);
        task->sequence = ++state().sequence;
        // runnable at once when the scheduler runs: quiescence waits must wait for it
        task->state = state().running.load() ? TaskState::Ready : TaskState::NotStarted;
        task->published_by_itself = false;
        state().tasks.push_back(task);
    }
    pthread_t handle;
    int rc = 0;
    if(pooled) {
        handle = pooled->handle;
        pooled->task = task;
        pooled->handed.store(kHostHanded, std::memory_order_release);
        pooled->handed.notify_one();
    } else {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, host_size);
        rc = pthread_create(&handle, &attr, host_entry, task);
        pthread_attr_destroy(&attr);
    }
    if(rc != 0 && g_resetting.load()) park_for_reset();
    orvo_check(rc == 0, "host thread creation failed");
    {
        std::unique_lock<std::mutex> lk(state().lock);
        // The thread may have published itself, run to its end and been deleted already
        if(!task->published_by_itself) {
            task->pthread = handle;
            task->has_pthread = true;
        }
    }
}

void task_delete(Task* task) {
    orvo_check(task != tls_task);
    {
        std::unique_lock<std::mutex> lk(state().lock);
        // A thread queues itself for the scrubber just before it suspends itself: wait for that step.
        state().state_cv.wait(lk, [task] {
            return task->state == TaskState::Suspended || task->state == TaskState::Ended ||
                   task->state == TaskState::NotStarted;
        });
        task->delete_requested = true;
        task->suspended = false;
        task->cv.notify_all();
    }
    pthread_t handle{};
    bool joinable;
    {
        std::unique_lock<std::mutex> lk(state().lock);
        joinable = task->has_pthread;
        handle = task->pthread;
        task->has_pthread = false;
    }
    if(joinable) pthread_join(handle, nullptr);
    {
        std::unique_lock<std::mutex> lk(state().lock);
        auto& list = state().tasks;
        list.erase(std::remove(list.begin(), list.end(), task), list.end());
        task->state = TaskState::Ended;
        state_changed();
    }
    if(task->host_stack) {
        unmap_host_stack(static_cast<uint8_t*>(task->host_stack), task->host_stack_size);
        task->host_stack = nullptr;
    }
}

bool suspend_self() {
    Task* task = current();
    std::unique_lock<std::mutex> lk(state().lock);
    task->suspended = true;
    task->state = TaskState::Suspended;
    mark_blocked_first_time(task);
    state_changed();
    while(task->suspended && !task->delete_requested) task->cv.wait(lk);
    task->state = TaskState::Ready;
    return !task->delete_requested;
}

size_t task_stack_min_free(const Task* task) {
    if(!task || !task->host_stack || task->host_stack_size == 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(task->host_stack);
    // Pages the stack never reached are not resident: skip them without reading them in.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = task->host_stack_size / page;
    std::vector<unsigned char> resident(pages);
    size_t untouched = 0;
    if(mincore(const_cast<uint8_t*>(p), task->host_stack_size, resident.data()) == 0) {
        while(untouched < task->host_stack_size && !(resident[untouched / page] & 1u)) untouched += page;
    }
    while(untouched < task->host_stack_size && p[untouched] == kStackPaint) untouched++;
    // scale the host watermark to the nominal stack
    return (size_t)((unsigned __int128)task->nominal_stack_size * untouched / task->host_stack_size) & ~(size_t)3;
}

uint64_t task_cpu_us(const Task* task) {
    if(!task->has_cpu_clock) return 0;
    struct timespec ts;
    if(clock_gettime(task->cpu_clock, &ts) != 0) return 0;
    return (uint64_t)ts.tv_sec * 1000000U + (uint64_t)ts.tv_nsec / 1000U;
}

void log(uint8_t level, const char* tag, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OrvoKernelLogHook hook = state().log_hook.load();
    if(hook) {
        hook(level, tag, text);
        return;
    }
    static const char letters[] = "??EWIDT";
    char line[320];
    int n = snprintf(line, sizeof(line), "%lu [%c][%s] %s\r\n", (unsigned long)orvo_get_tick(),
                     letters[level < 7 ? level : 0], tag, text);
    if(n > 0) {
        ssize_t w = write(STDOUT_FILENO, line, std::min((size_t)n, sizeof(line) - 1));
        (void)w;
    }
}

namespace {

void idle_entry(void*) {
    // The idle task only waits; it never competes with the host's threads.
    for(;;) {
        if(!suspend_self()) return;
    }
}

} // namespace

} // namespace orvo::kernel

using namespace orvo::kernel;

bool orvo_kernel_is_isr(void) {
    return core_state().in_isr;
}

bool orvo_kernel_is_irq_or_masked(void) {
    const CoreState& s = core_state();
    if(s.in_isr) return true;
    return scheduler_running() && s.primask > 0;
}

bool orvo_kernel_is_running(void) {
    return scheduler_running();
}

uint32_t orvo_kernel_get_tick_frequency(void) {
    return 1000U;
}

uint32_t orvo_get_tick(void) {
    return (uint32_t)sim_clock_now_ms();
}

uint32_t orvo_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void orvo_delay_tick(uint32_t ticks) {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    Task* task = current();
    orvo_check(task != state().idle_task);
    if(ticks == 0) {
        sched_yield();
        return;
    }
    WaitQueue queue;
    std::unique_lock<std::mutex> lk(lock());
    wait(lk, queue, ticks, [] { return false; });
}

void orvo_delay_ms(uint32_t milliseconds) {
    if(orvo_kernel_is_running() && !orvo_kernel_is_irq_or_masked()) {
        if(milliseconds > 0 && milliseconds < 0xFFFFFFFEU) {
            orvo_delay_tick(milliseconds + 1);
        } else {
            orvo_delay_tick(milliseconds);
        }
    } else {
        if(milliseconds == 0) return;
        // spin in steps the microsecond delay accepts
        while(milliseconds > 0) {
            uint32_t chunk = std::min<uint32_t>(milliseconds, 1000000U);
            orvo_delay_us(chunk * 1000U);
            milliseconds -= chunk;
        }
    }
}

namespace {
std::atomic<OrvoKernelCycleCounter> g_cycle_counter{nullptr};
std::atomic<uint32_t> g_cycles_per_us{160};
} // namespace

void orvo_kernel_set_cycle_counter(OrvoKernelCycleCounter counter, uint32_t cycles_per_us) {
    orvo_check(cycles_per_us > 0);
    g_cycles_per_us.store(cycles_per_us);
    g_cycle_counter.store(counter);
}

void orvo_delay_us(uint32_t microseconds) {
    uint32_t cycles_per_us = g_cycles_per_us.load();
    orvo_check(microseconds < 0xFFFFFFFFU / cycles_per_us);
    OrvoKernelCycleCounter counter = g_cycle_counter.load();
    if(counter) {
        const uint32_t start = counter();
        const uint32_t cycles = microseconds * cycles_per_us;
        while(counter() - start < cycles) {}
        return;
    }
    // no counter installed: host time; long spins sleep on the host, the thread stays busy
    uint64_t end = host_now_ns() + (uint64_t)microseconds * 1000U;
    if(microseconds >= 200) {
        struct timespec ts;
        uint64_t ns = (uint64_t)microseconds * 1000U - 50000U;
        ts.tv_sec = (time_t)(ns / 1000000000U);
        ts.tv_nsec = (long)(ns % 1000000000U);
        while(nanosleep(&ts, &ts) != 0) {}
    }
    while(host_now_ns() < end) {}
}

void orvo_kernel_suspend_all(void) {
    state().suspend_all.lock();
}

void orvo_kernel_resume_all(void) {
    state().suspend_all.unlock();
}

bool orvo_kernel_task_notify(OrvoThreadId id, uint32_t index, uint32_t bits) {
    orvo_check(id);
    orvo_check(index < 3);
    Task* task = static_cast<Task*>(id);
    std::unique_lock<std::mutex> lk(lock());
    task->notify_value[index] |= bits;
    task->notify_pending[index] = true;
    wake_all(task->notify_waiters);
    return true;
}

bool orvo_kernel_task_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  uint32_t timeout) {
    orvo_check(index < 3);
    orvo_check(!orvo_kernel_is_irq_or_masked() || timeout == 0);
    Task* task = current();
    std::unique_lock<std::mutex> lk(lock());
    if(!task->notify_pending[index]) task->notify_value[index] &= ~clear_on_entry;
    bool notified = wait(lk, task->notify_waiters, timeout, [&] { return task->notify_pending[index]; });
    if(value) *value = task->notify_value[index];
    if(notified) task->notify_value[index] &= ~clear_on_exit;
    task->notify_pending[index] = false;
    return notified;
}

bool orvo_kernel_task_notify_state_clear(OrvoThreadId id, uint32_t index) {
    orvo_check(index < 3);
    Task* task = id ? static_cast<Task*>(id) : current();
    std::unique_lock<std::mutex> lk(lock());
    bool was = task->notify_pending[index];
    task->notify_pending[index] = false;
    return was;
}

uint32_t orvo_kernel_task_notify_value_clear(OrvoThreadId id, uint32_t index, uint32_t bits) {
    orvo_check(index < 3);
    Task* task = id ? static_cast<Task*>(id) : current();
    std::unique_lock<std::mutex> lk(lock());
    uint32_t before = task->notify_value[index];
    task->notify_value[index] &= ~bits;
    return before;
}

void orvo_kernel_set_log_hook(OrvoKernelLogHook hook) {
    state().log_hook.store(hook);
}

bool sim_clock_wait_quiescent(uint32_t host_timeout_ms) {
    Task* self = tls_task;
    auto quiet = [self] {
        if(state().isr_busy != 0) return false;
        for(Task* task : state().tasks) {
            if(task == self || !task->kernel_task) continue;
            if(task->state == TaskState::Ready) return false;
        }
        return true;
    };
    std::unique_lock<std::mutex> lk(lock());
    if(host_timeout_ms == OrvoWaitForever) {
        state().state_cv.wait(lk, quiet);
        return true;
    }
    if(state().state_cv.wait_for(lk, std::chrono::milliseconds(host_timeout_ms), quiet)) return true;
    // say who kept running
    std::string busy;
    for(Task* task : state().tasks) {
        if(task == self || !task->kernel_task || task->state != TaskState::Ready) continue;
        if(!busy.empty()) busy += ", ";
        busy += task->name.empty() ? "(unnamed)" : task->name;
    }
    if(state().isr_busy) busy += busy.empty() ? "interrupts" : ", interrupts";
    lk.unlock();
    log(3, "SimClock", "quiescence wait timed out, running: %s", busy.c_str());
    return false;
}

void sim_clock_external_wait_begin(void) {
    Task* task = current();
    std::unique_lock<std::mutex> lk(lock());
    // With a job handed to it and not yet taken up, it is not waiting: it runs again at once
    if(task->external_depth++ == 0 && task->external_jobs == 0) {
        task->state = TaskState::External;
        mark_blocked_first_time(task);
        state_changed();
    }
}

void sim_clock_external_job_posted(OrvoThreadId thread) {
    auto* task = static_cast<Task*>(thread);
    if(!task) return;
    const bool from_outside = waker_is_outside();
    std::unique_lock<std::mutex> lk(lock());
    task->external_jobs++;
    if(task->state == TaskState::External) {
        task->state = TaskState::Ready;
        task->woken_from_outside = from_outside;
        state_changed();
    }
}

void sim_clock_external_job_taken(void) {
    Task* task = current();
    std::unique_lock<std::mutex> lk(lock());
    if(task->external_jobs > 0) task->external_jobs--;
}

void sim_clock_external_wait_end(void) {
    Task* task = current();
    std::unique_lock<std::mutex> lk(lock());
    orvo_check(task->external_depth > 0);
    if(--task->external_depth == 0) task->state = TaskState::Ready;
}

void sim_kernel_begin_reset(void) {
    orvo::kernel::g_resetting.store(true);
}

bool sim_kernel_is_resetting(void) {
    return orvo::kernel::g_resetting.load();
}

void sim_kernel_start(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        orvo_thread_init();
        // idle task
        void* tcb = nullptr;
        uint32_t* stack = nullptr;
        uint32_t words = 0;
        vApplicationGetIdleTaskMemory(&tcb, &stack, &words);
        Task* idle = new(tcb) Task();
        idle->kernel_task = true;
        state().idle_task = idle;
        task_create(idle, ORVO_IDLE_TASK_NAME, OrvoThreadPriorityIdle, words * 4U, (uintptr_t)stack, idle_entry, nullptr);
        timer_service_start();
        {
            std::unique_lock<std::mutex> lk(lock());
            state().running.store(true, std::memory_order_release);
            for(Task* task : state().tasks) {
                if(task->state == TaskState::NotStarted) task->state = TaskState::Ready;
                task->cv.notify_all();
            }
        }
    });
}

void orvo_kernel_start_scheduler(void) {
    sim_kernel_start();
    // The main stack is no task once the scheduler runs: park it for good.
    for(;;) pause();
}
