#include "thread.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "thread_internal.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace orvo::kernel;

namespace {

OrvoMessageQueue* g_scrub_queue = nullptr;

void default_stdout(const char* data, size_t size) {
    while(size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if(n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

std::atomic<OrvoThreadDefaultStdout> g_default_stdout{default_stdout};

/** Heap-track mode of the hardware layer: None on this board. */
constexpr uint32_t kHeapTrackModeNone = 0;
constexpr uint32_t kHeapTrackModeTree = 2;
constexpr uint32_t kHeapTrackModeAll = 3;
uint32_t g_heap_track_mode = kHeapTrackModeNone;

void set_state(OrvoThread* thread, OrvoThreadState state) {
    orvo_assert(thread);
    OrvoThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    {
        std::unique_lock<std::mutex> lk(lock());
        thread->state = state;
        wake_all(thread->state_waiters);
    }
    // once Stopped, a joiner may free the thread: the callback gets the copies taken before
    if(callback) callback(thread, state, context);
}

char* copy_or_null(const char* text) {
    return text ? orvo_strdup(text) : nullptr;
}

void common_init(OrvoThread* thread) {
    thread->output.buffer = orvo_string_alloc();
    thread->input.unread_buffer = orvo_string_alloc();
    OrvoThread* parent = nullptr;
    if(!orvo_kernel_is_running()) {
        thread->appid = orvo_strdup("driver");
    } else {
        parent = orvo_thread_get_current();
        thread->appid = orvo_strdup((parent && parent->appid) ? parent->appid : "unknown");
    }
    thread->priority = OrvoThreadPriorityNormal;
    if(g_heap_track_mode == kHeapTrackModeAll) {
        thread->heap_trace_enabled = true;
    } else if(g_heap_track_mode == kHeapTrackModeTree) {
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
    } else {
        thread->heap_trace_enabled = false;
    }
}

void output_write(OrvoThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        g_default_stdout.load()(data, size);
    }
}

/** The most a thread's standard output holds back while it waits for the end of a line. */
constexpr size_t kStdoutBufferMax = 256;

int32_t stdout_flush(OrvoThread* thread) {
    OrvoString* buffer = thread->output.buffer;
    if(buffer && !orvo_string_empty(buffer)) {
        output_write(thread, orvo_string_get_cstr(buffer), orvo_string_size(buffer));
        orvo_string_reset(buffer);
    }
    return 0;
}

void thread_body(void* arg) {
    OrvoThread* thread = static_cast<OrvoThread*>(arg);
    orvo_check(thread);
    orvo_check(thread->container.tls[1] == nullptr);
    thread->container.tls[1] = thread;
    orvo_check(thread->state == OrvoThreadStateStarting);
    set_state(thread, OrvoThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) orvo_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        orvo_delay_ms(33);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        log(thread->heap_size ? 2 : 4, "OrvoThread", "%s allocation balance: %zu",
            thread->name ? thread->name : "Thread", thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    orvo_check(thread->state == OrvoThreadStateRunning);
    stdout_flush(thread);
    set_state(thread, OrvoThreadStateStopping);
    OrvoThread* self = thread;
    orvo_check(orvo_message_queue_put(g_scrub_queue, &self, OrvoWaitForever) == OrvoStatusOk);
    if(suspend_self()) orvo_crash("You are doing it wrong");
    // deleted by the scrubber: the host thread ends here
}

void check_stopped_owner(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(thread->state == OrvoThreadStateStopped);
}

} // namespace

OrvoThread* orvo_thread_alloc(void) {
    void* block = orvo_malloc(sizeof(OrvoThread));
    OrvoThread* thread = new(block) OrvoThread();
    common_init(thread);
    return thread;
}

OrvoThread* orvo_thread_alloc_ex(const char* name, uint32_t stack_size, OrvoThreadCallback callback, void* context) {
    OrvoThread* thread = orvo_thread_alloc();
    orvo_thread_set_name(thread, name);
    orvo_thread_set_stack_size(thread, stack_size);
    orvo_thread_set_callback(thread, callback);
    orvo_thread_set_context(thread, context);
    return thread;
}

OrvoThread* orvo_thread_alloc_service(const char* name, uint32_t stack_size, OrvoThreadCallback callback, void* context) {
    void* block = memmgr_alloc_from_pool(sizeof(OrvoThread));
    OrvoThread* thread = new(block) OrvoThread();
    common_init(thread);
    thread->stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(stack_size ? stack_size : 4));
    thread->stack_size = stack_size;
    thread->is_service = true;
    orvo_thread_set_name(thread, name);
    orvo_thread_set_callback(thread, callback);
    orvo_thread_set_context(thread, context);
    return thread;
}

void orvo_thread_free(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(!thread->is_service);
    orvo_check(thread->state == OrvoThreadStateStopped);
    orvo_free(thread->name);
    orvo_free(thread->appid);
    orvo_free(thread->stack_buffer);
    orvo_string_free(thread->output.buffer);
    orvo_string_free(thread->input.unread_buffer);
    thread->~OrvoThread();
    orvo_free(thread);
}

void orvo_thread_set_name(OrvoThread* thread, const char* name) {
    check_stopped_owner(thread);
    orvo_free(thread->name);
    thread->name = copy_or_null(name);
}

void orvo_thread_set_appid(OrvoThread* thread, const char* appid) {
    check_stopped_owner(thread);
    orvo_free(thread->appid);
    thread->appid = copy_or_null(appid);
}

void orvo_thread_set_stack_size(OrvoThread* thread, size_t stack_size) {
    check_stopped_owner(thread);
    orvo_check(stack_size > 0);
    orvo_check(stack_size <= ORVO_THREAD_STACK_SIZE_MAX);
    orvo_check(stack_size % 4 == 0);
    orvo_check(!thread->is_service);
    orvo_free(thread->stack_buffer);
    thread->stack_buffer = static_cast<uint32_t*>(orvo_malloc(stack_size));
    thread->stack_size = stack_size;
}

void orvo_thread_set_callback(OrvoThread* thread, OrvoThreadCallback callback) {
    check_stopped_owner(thread);
    thread->callback = callback;
}

void orvo_thread_set_context(OrvoThread* thread, void* context) {
    check_stopped_owner(thread);
    thread->context = context;
}

void orvo_thread_set_priority(OrvoThread* thread, OrvoThreadPriority priority) {
    check_stopped_owner(thread);
    orvo_check(priority <= OrvoThreadPriorityIsr);
    thread->priority = priority;
}

void orvo_thread_set_state_callback(OrvoThread* thread, OrvoThreadStateCallback callback) {
    check_stopped_owner(thread);
    thread->state_callback = callback;
}

void orvo_thread_set_state_context(OrvoThread* thread, void* context) {
    check_stopped_owner(thread);
    thread->state_context = context;
}

void orvo_thread_set_signal_callback(OrvoThread* thread, OrvoThreadSignalCallback callback, void* context) {
    orvo_check(thread);
    orvo_check(thread->state == OrvoThreadStateStopped || orvo_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

void orvo_thread_set_host_stack_size(OrvoThread* thread, size_t host_stack_size) {
    check_stopped_owner(thread);
    thread->host_stack_size = host_stack_size;
}

void orvo_thread_prestart_host_threads(const uint32_t* stack_sizes, size_t count) {
    orvo_check(stack_sizes || count == 0);
    std::vector<size_t> host_sizes;
    host_sizes.reserve(count);
    for(size_t i = 0; i < count; i++) host_sizes.push_back(host_stack_size_of(stack_sizes[i], 0));
    if(!host_sizes.empty()) host_pool_prestart(std::move(host_sizes));
}

void orvo_thread_expect_start(uint32_t stack_size) {
    host_pool_expect(host_stack_size_of(stack_size, 0));
}

void orvo_thread_enable_heap_trace(OrvoThread* thread) {
    check_stopped_owner(thread);
    thread->heap_trace_enabled = true;
}

void orvo_thread_disable_heap_trace(OrvoThread* thread) {
    check_stopped_owner(thread);
    thread->heap_trace_enabled = false;
}

namespace {
void thread_start(OrvoThread* thread, bool* first_block_flag);
}

void orvo_thread_start(OrvoThread* thread) {
    thread_start(thread, nullptr);
}

namespace {

void thread_start(OrvoThread* thread, bool* first_block_flag) {
    orvo_check(thread);
    orvo_check(thread->callback);
    orvo_check(thread->state == OrvoThreadStateStopped);
    orvo_check(thread->stack_size);
    set_state(thread, OrvoThreadStateStarting);

    // a fresh task control block, as the kernel's static create gives
    Task& task = thread->container;
    task.has_blocked = false;
    task.suspended = false;
    task.delete_requested = false;
    for(int i = 0; i < 3; i++) {
        task.notify_value[i] = 0;
        task.notify_pending[i] = false;
    }
    task.tls[0] = nullptr;
    task.tls[1] = nullptr;
    task.external_depth = 0;
    task.kernel_task = true;
    task.foreign = false;
    task.first_block_flag = first_block_flag;
    task.host_stack_request = thread->host_stack_size;
    task_create(&task, thread->name ? thread->name : "", thread->priority, thread->stack_size,
                (uintptr_t)thread->stack_buffer, thread_body, thread);
}

} // namespace

namespace {
// How long a launch waits for a moment when no ready thread outranks the launcher.
constexpr uint32_t kStrictSettleMs = 250;
} // namespace

bool orvo_thread_start_and_wait_blocked(OrvoThread* thread, uint32_t host_timeout_ms) {
    Task* self = current();
    // The new thread may end and be freed (by its Stopped callback) before this wait looks at it:
    // its first block is reported into this flag, and the thread itself is not touched again.
    bool blocked = false;
    std::unique_lock<std::mutex> lk(lock());
    const uint64_t start_stamp = block_stamp();
    lk.unlock();
    thread_start(thread, &blocked);
    Task* task = &thread->container;
    // On the chip the new thread preempts the launcher and keeps the processor until it blocks, and
    // so does every other thread of higher priority than the launcher that it wakes meanwhile: the
    // launcher waits until none of them is ready. Host threads run side by side, so a thread that
    // is woken again and again from outside (a byte stream, a tick) may be ready at every moment the
    // launcher looks, where on the chip it would run for a moment between wake-ups and the launcher
    // in the gaps. Such a thread counts as done once it has come to a wait after the new thread
    // blocked: by then it has taken what the new thread handed it. A thread woken by another task
    // (the new thread's answer to a call, a hand-over between services) still has its work to do
    // and keeps holding the launch, as it would on the chip. On a busy host there may never be
    // a moment of rest either; after a short while a ready thread of higher priority counts as done
    // once it has come to a wait since the start, instead of holding the launch up for nothing.
    lk.lock();
    const uint8_t launcher_priority = self->priority;
    uint64_t blocked_stamp = 0; // the wait stamp when the new thread was first seen blocked
    auto settled = [&](bool blocked_since_start_counts) {
        if(!blocked) return false;
        if(blocked_stamp == 0) blocked_stamp = block_stamp();
        for(Task* other : tasks()) {
            if(other == self || !other->kernel_task) continue;
            if(other->priority <= launcher_priority || other->state != TaskState::Ready) continue;
            if(other->woken_from_outside && other->last_wait_stamp > blocked_stamp) continue;
            if(!blocked_since_start_counts || other->last_wait_stamp <= start_stamp) return false;
        }
        return true;
    };
    const uint32_t strict_ms = std::min(host_timeout_ms, kStrictSettleMs);
    bool done = wait_for_states(lk, strict_ms, [&] { return settled(false); });
    if(!done && host_timeout_ms > strict_ms) {
        const uint32_t rest = host_timeout_ms == OrvoWaitForever ? OrvoWaitForever : host_timeout_ms - strict_ms;
        done = wait_for_states(lk, rest, [&] { return settled(true); });
    }
    if(!done && blocked) {
        // the new thread waits, but others keep the processor: name them
        std::string busy;
        for(Task* other : tasks()) {
            if(other == self || !other->kernel_task) continue;
            if(other->priority <= launcher_priority || other->state != TaskState::Ready) continue;
            if(other->last_wait_stamp > start_stamp) continue;
            if(!busy.empty()) busy += ", ";
            busy += other->name.empty() ? "(unnamed)" : other->name;
        }
        lk.unlock();
        log(3, "Kernel", "launch of %s held up by threads that never came to a wait: %s", task->name.c_str(),
            busy.c_str());
        return false;
    }
    // not blocked yet: the thread is alive, take the flag back
    if(!blocked) task->first_block_flag = nullptr;
    return done;
}

bool orvo_thread_join(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(!thread->is_service);
    orvo_check(orvo_thread_get_current() != thread);
    // Waits for the Stopped state change instead of polling every 2 ticks: the same result, and it
    // does not depend on the clock moving (virtual time).
    std::unique_lock<std::mutex> lk(lock());
    wait(lk, thread->state_waiters, OrvoWaitForever, [&] { return thread->state == OrvoThreadStateStopped; });
    return true;
}

OrvoThreadState orvo_thread_get_state(OrvoThread* thread) {
    orvo_check(thread);
    std::unique_lock<std::mutex> lk(lock());
    return thread->state;
}

OrvoThreadId orvo_thread_get_id(OrvoThread* thread) {
    orvo_check(thread);
    return thread;
}

int32_t orvo_thread_get_return_code(OrvoThread* thread) {
    orvo_check(thread);
    orvo_check(thread->state == OrvoThreadStateStopped);
    return thread->ret;
}

OrvoThreadSignalCallback orvo_thread_get_signal_callback(const OrvoThread* thread) {
    orvo_check(thread);
    return thread->signal_callback;
}

size_t orvo_thread_get_stack_size(OrvoThread* thread) {
    orvo_check(thread);
    return thread->stack_size;
}

size_t orvo_thread_get_heap_size(OrvoThread* thread) {
    orvo_check(thread);
    return thread->heap_size;
}

OrvoThread* orvo_thread_get_current(void) {
    return thread_of(current_if_any());
}

OrvoThreadId orvo_thread_get_current_id(void) {
    return current();
}

OrvoThreadPriority orvo_thread_get_current_priority(void) {
    return (OrvoThreadPriority)current()->priority;
}

void orvo_thread_set_current_priority(OrvoThreadPriority priority) {
    orvo_check(priority <= OrvoThreadPriorityIsr);
    Task* task = current();
    std::unique_lock<std::mutex> lk(lock());
    task->priority = priority;
}

void orvo_thread_yield(void) {
    orvo_check(!orvo_kernel_is_isr());
    sched_yield();
}

void orvo_thread_suspend(OrvoThreadId thread_id) {
    orvo_check(thread_id);
    Task* task = static_cast<Task*>(thread_id);
    if(task == current()) {
        suspend_self();
        return;
    }
    // another task: takes effect at its next kernel wait
    std::unique_lock<std::mutex> lk(lock());
    task->suspended = true;
}

void orvo_thread_resume(OrvoThreadId thread_id) {
    orvo_check(thread_id);
    Task* task = static_cast<Task*>(thread_id);
    std::unique_lock<std::mutex> lk(lock());
    task->suspended = false;
    task->cv.notify_all();
}

bool orvo_thread_is_suspended(OrvoThreadId thread_id) {
    orvo_check(thread_id);
    Task* task = static_cast<Task*>(thread_id);
    std::unique_lock<std::mutex> lk(lock());
    return task->state == TaskState::Suspended;
}

const char* orvo_thread_get_name(OrvoThreadId thread_id) {
    if(orvo_kernel_is_isr() || !thread_id) return nullptr;
    return static_cast<Task*>(thread_id)->name.c_str();
}

const char* orvo_thread_get_appid(OrvoThreadId thread_id) {
    if(orvo_kernel_is_isr() || !thread_id) return "system";
    OrvoThread* thread = thread_of(static_cast<Task*>(thread_id));
    if(!thread) return "system";
    return thread->appid;
}

uint32_t orvo_thread_get_stack_space(OrvoThreadId thread_id) {
    if(orvo_kernel_is_isr() || !thread_id) return 0;
    return (uint32_t)task_stack_min_free(static_cast<Task*>(thread_id));
}

bool orvo_thread_signal(const OrvoThread* thread, uint32_t signal, void* arg) {
    orvo_check(thread);
    if(!thread->signal_callback) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

void* orvo_thread_local_storage_pointer_get(uint32_t index) {
    orvo_check(index == 0);
    return current()->tls[0];
}

void orvo_thread_local_storage_pointer_set(uint32_t index, void* value) {
    orvo_check(index == 0);
    current()->tls[0] = value;
}

// Thread flags: notification index 1, 31 usable bits.
uint32_t orvo_thread_flags_set(OrvoThreadId thread_id, uint32_t flags) {
    if(!thread_id || (flags & OrvoFlagError)) return OrvoFlagErrorParameter;
    Task* task = static_cast<Task*>(thread_id);
    orvo_kernel_task_notify(task, 1, flags);
    std::unique_lock<std::mutex> lk(lock());
    return task->notify_value[1];
}

uint32_t orvo_thread_flags_clear(uint32_t flags) {
    if(orvo_kernel_is_isr()) return OrvoFlagErrorISR;
    if(flags & OrvoFlagError) return OrvoFlagErrorParameter;
    return orvo_kernel_task_notify_value_clear(current(), 1, flags);
}

uint32_t orvo_thread_flags_get(void) {
    if(orvo_kernel_is_isr()) return OrvoFlagErrorISR;
    Task* task = current();
    std::unique_lock<std::mutex> lk(lock());
    return task->notify_value[1];
}

uint32_t orvo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(orvo_kernel_is_isr()) return OrvoFlagErrorISR;
    if(flags & OrvoFlagError) return OrvoFlagErrorParameter;
    uint32_t clear = (options & OrvoFlagNoClear) ? 0U : flags;
    uint32_t result = 0;
    uint32_t left = timeout;
    uint32_t start = orvo_get_tick();
    for(;;) {
        uint32_t value = 0;
        if(orvo_kernel_task_notify_wait(1, 0, clear, &value, left)) {
            result &= flags;
            result |= value;
            if(options & OrvoFlagWaitAll) {
                if((flags & result) == flags) break;
            } else if(flags & result) {
                break;
            }
            if(timeout == 0) {
                result = OrvoFlagErrorResource;
                break;
            }
        } else {
            result = timeout ? (uint32_t)OrvoFlagErrorTimeout : (uint32_t)OrvoFlagErrorResource;
            break;
        }
        if(timeout != OrvoWaitForever) {
            uint32_t elapsed = orvo_get_tick() - start;
            left = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
    return result;
}

// Standard output and input of the calling thread
void orvo_thread_set_stdout_callback(OrvoThreadStdoutWriteCallback callback, void* context) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void orvo_thread_set_stdin_callback(OrvoThreadStdinReadCallback callback, void* context) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    stdout_flush(thread);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

OrvoThreadStdoutWriteCallback orvo_thread_get_stdout_callback(void) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    return thread->output.write_callback;
}

OrvoThreadStdinReadCallback orvo_thread_get_stdin_callback(void) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    return thread->input.read_callback;
}

size_t orvo_thread_stdout_write(const char* data, size_t size) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    if(data == nullptr || size == 0) return (size_t)stdout_flush(thread);
    if(data[size - 1] == '\n') {
        stdout_flush(thread);
        output_write(thread, data, size);
    } else {
        for(size_t i = 0; i < size; i++) {
            orvo_string_push_back(thread->output.buffer, data[i]);
            // A line that never ends (a binary file sent byte by byte) must not grow without bound
            // in the heap: a full buffer goes out as it is.
            if(data[i] == '\n' || orvo_string_size(thread->output.buffer) >= kStdoutBufferMax) stdout_flush(thread);
        }
    }
    return size;
}

int32_t orvo_thread_stdout_flush(void) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    return stdout_flush(thread);
}

size_t orvo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    OrvoString* unread = thread->input.unread_buffer;
    size_t n = orvo_string_size(unread);
    if(n > size) n = size;
    if(n > 0) {
        memcpy(buffer, orvo_string_get_cstr(unread), n);
        orvo_string_right(unread, n);
    }
    if(thread->input.read_callback) {
        n += thread->input.read_callback(buffer + n, size - n, timeout, thread->input.context);
    }
    return n;
}

void orvo_thread_stdin_unread(const char* data, size_t size) {
    OrvoThread* thread = orvo_thread_get_current();
    orvo_check(thread);
    OrvoString* pushed = orvo_string_alloc();
    orvo_string_set_strn(pushed, data, size);
    orvo_string_cat(pushed, thread->input.unread_buffer);
    orvo_string_move(thread->input.unread_buffer, pushed);
}

void orvo_thread_set_default_stdout(OrvoThreadDefaultStdout writer) {
    g_default_stdout.store(writer ? writer : default_stdout);
}

void orvo_thread_init(void) {
    if(g_scrub_queue) return;
    // one OrvoThread pointer per entry (4 bytes on the chip, a host pointer here)
    g_scrub_queue = orvo_message_queue_alloc(8, sizeof(OrvoThread*));
}

void orvo_thread_scrub(void) {
    orvo_check(g_scrub_queue);
    for(;;) {
        OrvoThread* thread = nullptr;
        orvo_check(orvo_message_queue_get(g_scrub_queue, &thread, OrvoWaitForever) == OrvoStatusOk);
        task_delete(&thread->container);
        orvo_check(thread->container.tls[1] == thread);
        thread->container.tls[1] = nullptr;
        set_state(thread, OrvoThreadStateStopped);
    }
}
