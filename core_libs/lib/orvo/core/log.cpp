#include "log.h"

#include "check.h"
#include "critical_internal.h"
#include "kernel.h"
#include "memmgr.h"
#include "mutex.h"
#include "thread.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Handler list, newest first. It is read without the lock by the crash path and by writers in
// interrupt context, so nodes are linked with atomics. A removed node is unlinked at once and freed
// only when no lock-free reader is inside the list (any reader that starts later cannot reach it).
struct HandlerNode {
    std::atomic<OrvoLogHandlerCallback> callback{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<HandlerNode*> next{nullptr};
    HandlerNode* retired_next = nullptr;
};

struct OrvoLogParams {
    std::atomic<uint8_t> log_level{OrvoLogLevelInfo};
    OrvoMutex* mutex = nullptr;
    std::atomic<HandlerNode*> tx_handlers{nullptr};
    std::atomic<uint32_t> unlocked_readers{0};
    std::atomic<OrvoLogHandlerCallback> boot_console{nullptr};
    std::atomic<void*> boot_console_context{nullptr};
    HandlerNode* retired = nullptr; // guarded by the mutex
};

OrvoLogParams g_log;

using LogString = std::basic_string<char, std::char_traits<char>, orvo::Allocator<char>>;

struct LevelStyle {
    const char* colour;
    const char* letter;
};

LevelStyle level_style(OrvoLogLevel level) {
    switch(level) {
    case OrvoLogLevelError:
        return {"\033[0;31m", "E"};
    case OrvoLogLevelWarn:
        return {"\033[0;33m", "W"};
    case OrvoLogLevelInfo:
        return {"\033[0;32m", "I"};
    case OrvoLogLevelDebug:
        return {"\033[0;34m", "D"};
    case OrvoLogLevelTrace:
        return {"\033[0;35m", "T"};
    default:
        return {"\033[0m", " "};
    }
}

void call_handlers(const uint8_t* data, size_t size) {
    if(OrvoLogHandlerCallback boot = g_log.boot_console.load(std::memory_order_acquire)) {
        boot(data, size, g_log.boot_console_context.load(std::memory_order_acquire));
    }
    for(HandlerNode* node = g_log.tx_handlers.load(std::memory_order_acquire); node;
        node = node->next.load(std::memory_order_acquire)) {
        OrvoLogHandlerCallback callback = node->callback.load(std::memory_order_acquire);
        if(callback) callback(data, size, node->context.load(std::memory_order_acquire));
    }
}

void call_handlers_unlocked(const uint8_t* data, size_t size) {
    g_log.unlocked_readers.fetch_add(1, std::memory_order_seq_cst);
    call_handlers(data, size);
    g_log.unlocked_readers.fetch_sub(1, std::memory_order_seq_cst);
}

// Called with the mutex held.
void free_retired_if_unobserved() {
    if(g_log.unlocked_readers.load(std::memory_order_seq_cst) != 0) return;
    while(g_log.retired) {
        HandlerNode* node = g_log.retired;
        g_log.retired = node->retired_next;
        delete node;
    }
}

void lock_forever() {
    orvo_check(g_log.mutex);
    orvo_check(orvo_mutex_acquire(g_log.mutex, OrvoWaitForever) == OrvoStatusOk);
}

void unlock() {
    orvo_check(orvo_mutex_release(g_log.mutex) == OrvoStatusOk);
}

void append_vformat(LogString& out, const char* format, va_list args) {
    char stack_buffer[256];
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
    va_end(copy);
    if(needed < 0) return;
    if(static_cast<size_t>(needed) < sizeof(stack_buffer)) {
        out.append(stack_buffer, static_cast<size_t>(needed));
        return;
    }
    const size_t old_size = out.size();
    out.resize(old_size + static_cast<size_t>(needed) + 1);
    vsnprintf(out.data() + old_size, static_cast<size_t>(needed) + 1, format, args);
    out.resize(old_size + static_cast<size_t>(needed));
}

void append_format(LogString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(LogString& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_vformat(out, format, args);
    va_end(args);
}

// The kernel layer's own lines (heap balance and the like) go through the log.
void kernel_log_hook(uint8_t level, const char* tag, const char* text) {
    orvo_log_print_format(static_cast<OrvoLogLevel>(level), tag, "%s", text);
}

// Thread stdout without a redirection ends in the log outputs.
void thread_default_stdout(const char* data, size_t size) {
    orvo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
}

// The crash report must get out even while another thread holds the log lock.
void crash_output(const char* data, size_t size) {
    orvo_log_tx_unlocked(reinterpret_cast<const uint8_t*>(data), size);
}

} // namespace

extern "C" {

const OrvoLogLevelDescription ORVO_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", OrvoLogLevelDefault}, {"none", OrvoLogLevelNone}, {"error", OrvoLogLevelError},
    {"warn", OrvoLogLevelWarn},       {"info", OrvoLogLevelInfo}, {"debug", OrvoLogLevelDebug},
    {"trace", OrvoLogLevelTrace},
};

void orvo_log_init(void) {
    g_log.log_level.store(OrvoLogLevelInfo);
    if(!g_log.mutex) g_log.mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    // Re-initialisation (tests) starts from an empty list again.
    HandlerNode* node = g_log.tx_handlers.exchange(nullptr);
    while(node) {
        HandlerNode* next = node->next.load();
        node->callback.store(nullptr);
        node->retired_next = g_log.retired;
        g_log.retired = node;
        node = next;
    }
    free_retired_if_unobserved();
    orvo_kernel_set_log_hook(kernel_log_hook);
    orvo_thread_set_default_stdout(thread_default_stdout);
    orvo_crash_set_output(crash_output);
}

void orvo_log_print_format(OrvoLogLevel level, const char* tag, const char* format, ...) {
    if(orvo_log_get_level() < level) return;
    if(!g_log.mutex) return;
    // Before the scheduler runs nobody can hold the lock for long: do not wait for it.
    const uint32_t timeout = orvo_kernel_is_running() ? static_cast<uint32_t>(OrvoWaitForever) : 0U;
    if(orvo_mutex_acquire(g_log.mutex, timeout) != OrvoStatusOk) return;

    // The whole line goes to the outputs in one piece: each output takes it in one call (a serial
    // transfer, a stream buffer's wake-up) instead of one for each of its three parts
    const LevelStyle style = level_style(level);
    LogString line;
    append_format(line, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(orvo_get_tick()), style.colour,
                  style.letter, tag ? tag : "");
    va_list args;
    va_start(args, format);
    append_vformat(line, format, args);
    va_end(args);
    line.resize(strnlen(line.data(), line.size())); // a formatted NUL ends the text, as it always did
    line.append("\r\n");
    orvo_log_tx(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    unlock();
}

bool orvo_log_add_handler(OrvoLogHandler handler) {
    orvo_check(handler.callback);
    lock_forever();
    for(HandlerNode* node = g_log.tx_handlers.load(); node; node = node->next.load()) {
        if(node->callback.load() == handler.callback && node->context.load() == handler.context) {
            unlock();
            return false;
        }
    }
    g_log.boot_console.store(nullptr, std::memory_order_release);
    auto* node = new HandlerNode;
    node->callback.store(handler.callback);
    node->context.store(handler.context);
    node->next.store(g_log.tx_handlers.load());
    g_log.tx_handlers.store(node, std::memory_order_seq_cst);
    unlock();
    return true;
}

bool orvo_log_remove_handler(OrvoLogHandler handler) {
    lock_forever();
    bool removed = false;
    std::atomic<HandlerNode*>* link = &g_log.tx_handlers;
    for(HandlerNode* node = link->load(); node; node = link->load()) {
        if(node->callback.load() == handler.callback && node->context.load() == handler.context) {
            link->store(node->next.load(), std::memory_order_seq_cst);
            node->retired_next = g_log.retired;
            g_log.retired = node;
            removed = true;
            break;
        }
        link = &node->next;
    }
    free_retired_if_unobserved();
    unlock();
    return removed;
}

void orvo_log_tx(const uint8_t* data, size_t size) {
    if(!g_log.mutex) return;
    // Once another thread crashes, its report is the last thing on the console.
    if(orvo::kernel::crashing_elsewhere()) return;
    if(orvo_kernel_is_irq_or_masked()) {
        // An interrupt cannot wait: the text goes out between lines or not at all.
        if(orvo_mutex_get_owner(g_log.mutex) != nullptr) return;
        if(!orvo::kernel::log_write_begin()) return;
        call_handlers_unlocked(data, size);
        orvo::kernel::log_write_end();
        return;
    }
    lock_forever();
    // Only the handler calls are counted: a crash that begins meanwhile waits for them to end (and
    // not for writers still waiting for the lock, which then stay silent).
    if(orvo::kernel::log_write_begin()) {
        call_handlers(data, size);
        orvo::kernel::log_write_end();
    }
    unlock();
}

void orvo_log_tx_unlocked(const uint8_t* data, size_t size) {
    call_handlers_unlocked(data, size);
}

void orvo_log_puts(const char* text) {
    orvo_check(text);
    orvo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void orvo_log_putu32(uint32_t value) {
    char buffer[11];
    size_t pos = sizeof(buffer) - 1;
    buffer[pos] = '\0';
    do {
        buffer[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value);
    orvo_log_puts(&buffer[pos]);
}

void orvo_log_puthex32(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    char buffer[9];
    size_t pos = sizeof(buffer) - 1;
    buffer[pos] = '\0';
    do {
        buffer[--pos] = digits[value & 0xF];
        value >>= 4;
    } while(value);
    orvo_log_puts(&buffer[pos]);
}

void orvo_log_set_boot_console(OrvoLogHandlerCallback callback, void* context) {
    g_log.boot_console_context.store(context, std::memory_order_release);
    g_log.boot_console.store(callback, std::memory_order_release);
}

void orvo_log_set_level(OrvoLogLevel level) {
    orvo_check(level <= OrvoLogLevelTrace);
    if(level == OrvoLogLevelDefault) level = OrvoLogLevelInfo;
    g_log.log_level.store(static_cast<uint8_t>(level));
}

OrvoLogLevel orvo_log_get_level(void) {
    return static_cast<OrvoLogLevel>(g_log.log_level.load());
}

bool orvo_log_level_to_string(OrvoLogLevel level, const char** str) {
    for(const auto& d : ORVO_LOG_LEVEL_DESCRIPTIONS) {
        if(d.level == level) {
            *str = d.str;
            return true;
        }
    }
    return false;
}

bool orvo_log_level_from_string(const char* str, OrvoLogLevel* level) {
    if(!str) return false;
    for(const auto& d : ORVO_LOG_LEVEL_DESCRIPTIONS) {
        if(strcmp(d.str, str) == 0) {
            *level = d.level;
            return true;
        }
    }
    return false;
}

} // extern "C"
