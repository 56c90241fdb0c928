// Checks that stop the system: orvo_check, orvo_assert, orvo_crash, and the crash report.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Small message values with fixed meanings; any other value points to the message text. */
#define ORVO_CRASH_MESSAGE_FATAL ((const char*)0) /* "Fatal Error" */
#define ORVO_CRASH_MESSAGE_ASSERT ((const char*)1) /* "orvo_assert failed" */
#define ORVO_CRASH_MESSAGE_CHECK ((const char*)2) /* "orvo_check failed" */

/** Message and saved registers of the last crash, written first thing by the crash routine. */
extern const char* volatile orvo_check_message;
/** r0 to r11 and lr of the crash site (13 words). On the host r0-r11 have no meaning and stay 0;
 * lr holds the low 32 bits of the crash site's return address. */
extern volatile uint32_t orvo_check_registers[13];

/** The routine behind orvo_check, orvo_assert and orvo_crash: prints the report, then reboots or halts. */
[[noreturn]] void orvo_crash_implementation(const char* message);

/** Same with an explicit return address (used by wrappers that forward a crash on behalf of a caller). */
[[noreturn]] void orvo_crash_implementation_at(const char* message, uintptr_t return_address);

/** Decision and storage hooks of the board (reboot or halt, fault data in NVM, reset).
 * Every member may be NULL. Without hooks the system halts. */
typedef struct {
    /** The board's decision (orvo_crash_handler): true = reboot. */
    bool (*crash_handler)(bool debugger_attached);
    /** Stores the fault data (the message, or "Check serial logs" for a text that is no constant). */
    void (*set_fault_data)(const char* message);
    /** Resets the chip; does not return. */
    void (*reset)(void);
    /** Name of an interrupt, or NULL when it has none. */
    const char* (*interrupt_get_name)(uint32_t irq);
    /** Enables the debug interface before halting. */
    void (*debug_enable)(void);
} OrvoCrashBoardHooks;

/** Installs the board hooks (the table must stay valid). NULL removes them. */
void orvo_crash_set_board_hooks(const OrvoCrashBoardHooks* hooks);

/** Raw output of the crash report. It must not take any lock that a crashing or a stopped thread may
 * hold (in particular not the log lock). The default writes straight to the console (stdout). */
typedef void (*OrvoCrashOutput)(const char* data, size_t size);
void orvo_crash_set_output(OrvoCrashOutput output);

/** True when the text is a constant of the firmware image (read-only data of the program), false for
 * texts built at run time. */
bool orvo_crash_message_is_constant(const char* message);

/** True when a debugger is attached to the process. */
bool orvo_crash_debugger_attached(void);

/** Exit status of the process when the system halts after a crash. */
#define ORVO_CRASH_HALT_EXIT_CODE 134

#ifdef __cplusplus
}

namespace orvo::detail {
inline const char* crash_message(const char* fallback) {
    return fallback;
}
inline const char* crash_message(const char*, const char* message) {
    return message;
}
} // namespace orvo::detail

/** Crash unconditionally: orvo_crash() ("Fatal Error") or orvo_crash("message"). */
#define orvo_crash(...) \
    orvo_crash_implementation(::orvo::detail::crash_message(ORVO_CRASH_MESSAGE_FATAL __VA_OPT__(, ) __VA_ARGS__))

/** Crash when the condition is false: "orvo_check failed" or the given message. Always compiled in. */
#define orvo_check(condition, ...)                                                                   \
    do {                                                                                             \
        if(!(condition)) {                                                                           \
            orvo_crash_implementation(                                                               \
                ::orvo::detail::crash_message(ORVO_CRASH_MESSAGE_CHECK __VA_OPT__(, ) __VA_ARGS__)); \
        }                                                                                            \
    } while(0)

/** As orvo_check with "orvo_assert failed"; compiled in, in this build. */
#define orvo_assert(condition, ...)                                                                   \
    do {                                                                                              \
        if(!(condition)) {                                                                            \
            orvo_crash_implementation(                                                                \
                ::orvo::detail::crash_message(ORVO_CRASH_MESSAGE_ASSERT __VA_OPT__(, ) __VA_ARGS__)); \
        }                                                                                             \
    } while(0)

/** The kernel's own assertion. */
#define orvo_kernel_assert(condition)                     \
    do {                                                  \
        if(!(condition)) {                                \
            orvo_crash_implementation("FreeRTOS Assert"); \
        }                                                 \
    } while(0)

#endif
