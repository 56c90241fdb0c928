// Leveled log: lines with a time stamp, a coloured level letter and a tag, written to a list of
// output handlers (serial console, the shell's log command, log storage), and raw text to the same
// handlers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OrvoLogLevelDefault = 0,
    OrvoLogLevelNone = 1,
    OrvoLogLevelError = 2,
    OrvoLogLevelWarn = 3,
    OrvoLogLevelInfo = 4,
    OrvoLogLevelDebug = 5,
    OrvoLogLevelTrace = 6,
} OrvoLogLevel;

typedef void (*OrvoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/** An output handler; two handlers are equal when both members are. */
typedef struct {
    OrvoLogHandlerCallback callback;
    void* context;
} OrvoLogHandler;

typedef struct {
    const char* str;
    OrvoLogLevel level;
} OrvoLogLevelDescription;

/** "default", "none", "error", "warn", "info", "debug", "trace", in this order. */
extern const OrvoLogLevelDescription ORVO_LOG_LEVEL_DESCRIPTIONS[7];

/** Level Info, the log lock, no handlers. Called by orvo_init. */
void orvo_log_init(void);

/** One log line: "<tick> <colour>[<letter>][<tag>] \033[0m<message>\r\n". */
void orvo_log_print_format(OrvoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/** Adds a handler at the head of the list; false (and nothing added) when an equal one is there. */
bool orvo_log_add_handler(OrvoLogHandler handler);
/** Removes an equal handler; true if one was removed. */
bool orvo_log_remove_handler(OrvoLogHandler handler);

/** Raw bytes to every handler, newest first. */
void orvo_log_tx(const uint8_t* data, size_t size);
/** orvo_log_tx of a NUL-terminated text. */
void orvo_log_puts(const char* text);
/** Decimal, and lowercase hexadecimal without prefix or padding (no allocation). */
void orvo_log_putu32(uint32_t value);
void orvo_log_puthex32(uint32_t value);

/** Raw bytes to every handler without taking the log lock: the crash report's path, which must get
 * out even while another thread holds the lock. Lock-free; safe against concurrent handler changes. */
void orvo_log_tx_unlocked(const uint8_t* data, size_t size);

/** The boot console: where raw text goes while no handler has ever been added (the start-up lines
 * before the serial console takes the log over). Dropped for good once a handler is added. */
void orvo_log_set_boot_console(OrvoLogHandlerCallback callback, void* context);

void orvo_log_set_level(OrvoLogLevel level);
OrvoLogLevel orvo_log_get_level(void);

bool orvo_log_level_to_string(OrvoLogLevel level, const char** str);
bool orvo_log_level_from_string(const char* str, OrvoLogLevel* level);

#define ORVO_LOG_E(tag, format, ...) orvo_log_print_format(OrvoLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_W(tag, format, ...) orvo_log_print_format(OrvoLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_I(tag, format, ...) orvo_log_print_format(OrvoLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_D(tag, format, ...) orvo_log_print_format(OrvoLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define ORVO_LOG_T(tag, format, ...) orvo_log_print_format(OrvoLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)

#ifdef __cplusplus
}
#endif
