// The crash routine and its report.
#include "check.h"

#include "critical_internal.h"
#include "isr.h"
#include "kernel_internal.h"
#include "memmgr_internal.h"
#include "sim_kernel.h"
#include "thread.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

const char* volatile orvo_check_message = nullptr;
volatile uint32_t orvo_check_registers[13] = {};

namespace {

std::atomic<const OrvoCrashBoardHooks*> g_board_hooks{nullptr};

void default_output(const char* data, size_t size) {
    while(size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if(n < 0) {
            if(errno == EINTR) continue;
            return;
        }
        data += n;
        size -= (size_t)n;
    }
}

std::atomic<OrvoCrashOutput> g_output{default_output};

// Read-only segments of the program image: where constant texts live.
struct Range {
    uintptr_t start;
    uintptr_t end;
};
Range g_constant_ranges[16];
size_t g_constant_range_count = 0;

int collect_ranges(struct dl_phdr_info* info, size_t, void*) {
    // the first object is the program itself
    for(int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if(ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
        if(g_constant_range_count >= sizeof(g_constant_ranges) / sizeof(g_constant_ranges[0])) break;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        g_constant_ranges[g_constant_range_count++] = Range{start, start + ph.p_memsz};
    }
    return 1;
}

__attribute__((constructor)) void init_constant_ranges() {
    dl_iterate_phdr(collect_ranges, nullptr);
}

void out(const char* text) {
    g_output.load()(text, strlen(text));
}

void out_u32(uint32_t value) {
    char buffer[12];
    char* p = buffer + sizeof(buffer);
    *--p = '\0';
    do {
        *--p = (char)('0' + value % 10);
        value /= 10;
    } while(value);
    out(p);
}

void out_hex32(uint32_t value) {
    char buffer[12];
    char* p = buffer + sizeof(buffer);
    *--p = '\0';
    do {
        *--p = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while(value);
    out(p);
}

thread_local bool tls_in_crash = false;
pthread_mutex_t g_crash_lock = PTHREAD_MUTEX_INITIALIZER;

[[noreturn]] void halt_process() {
    // flush what buffered console output can be flushed without waiting on a lock
    if(ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    _exit(ORVO_CRASH_HALT_EXIT_CODE);
}

} // namespace

void orvo_crash_set_board_hooks(const OrvoCrashBoardHooks* hooks) {
    g_board_hooks.store(hooks);
}

void orvo_crash_set_output(OrvoCrashOutput output) {
    g_output.store(output ? output : default_output);
}

bool orvo_crash_message_is_constant(const char* message) {
    uintptr_t address = (uintptr_t)message;
    if(address < 0x1000) return false;
    for(size_t i = 0; i < g_constant_range_count; i++) {
        if(address >= g_constant_ranges[i].start && address < g_constant_ranges[i].end) return true;
    }
    return false;
}

bool orvo_crash_debugger_attached(void) {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    char buffer[2048];
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if(n <= 0) return false;
    buffer[n] = '\0';
    const char* p = strstr(buffer, "TracerPid:");
    if(!p) return false;
    p += strlen("TracerPid:");
    while(*p == ' ' || *p == '\t') p++;
    return *p != '0';
}

[[noreturn]] void orvo_crash_implementation_at(const char* message, uintptr_t return_address) {
    using namespace orvo::kernel;
    // A reset under way replaces this image. On the chip nothing of it runs on after the reset
    // began; here its threads run until the program has re-executed itself, and what fails for them
    // meanwhile (a host resource refused while the image goes away) is not a crash of the device.
    if(sim_kernel_is_resetting() && !tls_in_crash) {
        for(;;) pause();
    }
    // 1. mask everything: no further interrupts; keep the message and registers for a debugger
    set_crashing();
    if(tls_in_crash) {
        // a crash inside the crash routine: give up at once
        out("\r\n[CRASH] crash while crashing\r\n\033[0m\r\n");
        halt_process();
    }
    tls_in_crash = true;
    pthread_mutex_lock(&g_crash_lock);
    // The other threads run on (on the chip they would be stopped by the masked interrupts): let the
    // log text they had begun to write go out before the report, none after.
    wait_for_log_writers();
    orvo_check_message = message;
    for(int i = 0; i < 12; i++) orvo_check_registers[i] = 0;
    orvo_check_registers[12] = (uint32_t)return_address;

    // 2. context
    bool in_isr = sim_isr_is_active();
    uint32_t isr_number = sim_isr_get_number();

    // 3. small values
    if(message == ORVO_CRASH_MESSAGE_FATAL) {
        message = "Fatal Error";
    } else if(message == ORVO_CRASH_MESSAGE_ASSERT) {
        message = "orvo_assert failed";
    } else if(message == ORVO_CRASH_MESSAGE_CHECK) {
        message = "orvo_check failed";
    }

    // 4. the report, raw, without taking the log lock
    const OrvoCrashBoardHooks* hooks = g_board_hooks.load();
    out("\r\n\033[0;31m[CRASH]");
    if(in_isr) {
        out("[ISR ");
        const char* name = (hooks && hooks->interrupt_get_name) ? hooks->interrupt_get_name(isr_number) : nullptr;
        if(name) {
            out(name);
        } else {
            out_u32(isr_number);
        }
        out("] ");
    } else {
        Task* task = current_if_any();
        if(task && !task->foreign) {
            out("[");
            out(task->name.c_str());
            out("] ");
        } else {
            out("[main] ");
        }
    }
    out(message);
    for(uint32_t i = 0; i < 12; i++) {
        out("\r\n\tr");
        out_u32(i);
        out(" : ");
        out_hex32(orvo_check_registers[i]);
    }
    out("\r\n\tlr : ");
    out_hex32(orvo_check_registers[12]);
    if(!in_isr) {
        out("\r\n\tstack watermark: ");
        Task* task = current_if_any();
        out_u32((uint32_t)((task && !task->foreign) ? task_stack_min_free(task) : 0));
    }
    out("\r\n\t     heap total: ");
    out_u32((uint32_t)orvo::heap::total_size());
    out("\r\n\t      heap free: ");
    out_u32((uint32_t)orvo::heap::free_bytes());
    out("\r\n\t heap watermark: ");
    out_u32((uint32_t)orvo::heap::minimum_free_bytes());
    out("\r\n\n");

    // 5. the board decides: reboot or halt
    bool debugger = orvo_crash_debugger_attached();
    bool reboot = hooks && hooks->crash_handler && hooks->crash_handler(debugger);
    if(reboot) {
        // 6. the fault data keeps constant texts only
        const char* stored = orvo_crash_message_is_constant(message) ? message : "Check serial logs";
        if(hooks->set_fault_data) hooks->set_fault_data(stored);
        out("\r\nRebooting system.\r\n");
        out("\033[0m\r\n");
        if(hooks->reset) hooks->reset();
        halt_process();
    }

    // 7. halt
    out("\r\nSystem halted. Connect debugger for more info\r\n");
    out("\033[0m\r\n");
    if(hooks && hooks->debug_enable) hooks->debug_enable();
    if(debugger) {
        for(int i = 0; i < 3 && orvo_crash_debugger_attached(); i++) raise(SIGTRAP);
    }
    halt_process();
}

[[noreturn]] __attribute__((noinline)) void orvo_crash_implementation(const char* message) {
    orvo_crash_implementation_at(message, (uintptr_t)__builtin_return_address(0));
}
