// Log storage: the newest output of both chips' logs in memory (the main chip's log through a log
// handler, the co-processor's console on USART2), written with the device information to a file on
// request. Published as the record "log_storage".
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOG_STORAGE "log_storage"
#define LOG_STORAGE_DEFAULT_DUMP_PATH "/ext/log.txt"
/** Each ring keeps this many of the newest bytes of its log. */
#define LOG_STORAGE_RING_SIZE 0x4000U
/** The co-processor's console rate on USART2. */
#define LOG_STORAGE_REMOTE_BAUD_RATE 230400U

typedef struct LogStorage LogStorage;

/** Writes the dump file (NULL: "/ext/log.txt"), waiting for the service; true when all of it was
 * written. */
bool log_storage_dump(LogStorage* instance, const char* path);
/** Stops capturing the co-processor's console (nested: only the first suspend stops it). */
void log_storage_suspend_remote(LogStorage* instance);
/** Undoes one suspend; the capture restarts when none is left. Without a suspend, nothing. */
void log_storage_resume_remote(LogStorage* instance);

/** Service entry (thread "LogStorageSrv"). Never returns. */
int32_t log_storage_srv(void* context);

/** The console command "log_dump [-h] [path]". */
void log_storage_cli_command_entry(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
