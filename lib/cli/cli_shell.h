// Command shell: an interactive line editor and command runner over one side of a pipe carrying a
// terminal's byte stream. Each shell runs in its own thread ("CliShell") with its own event loop.
#pragma once

#include "cli_registry.h"

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Address of the online manual, named by the welcome text and by "help". */
#define CLI_MANUAL_URL "https://quilbex.dev/docs/cli"

typedef struct CliShell CliShell;

/** The welcome text, printed to the shell's stdout (the pipe) when the shell starts. */
typedef void (*CliShellMotd)(void* context);

/** Where commands loaded from files would come from; no shell of this system provides one. */
typedef struct {
    const char* search_directory;
    const char* qal_prefix;
    const char* appid;
} CliCommandExternalConfig;

/** Allocates the shell, its request queue and its thread. NULL motd, pipe or registry stops the
 * system. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);

/** Frees the request queue, the thread and the shell; the thread must have been joined. */
void cli_shell_free(CliShell* shell);

/** Only while the shell thread is stopped. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
/** The shell frees its pipe side when it ends. Only while the shell thread is stopped. */
void cli_shell_free_pipe_on_exit(CliShell* shell);

const char* cli_shell_get_prompt(CliShell* shell);

void cli_shell_start(CliShell* shell);
/** Waits until the shell thread has ended. */
void cli_shell_join(CliShell* shell);

/** From another thread: prints the text above the prompt and returns when it is done. When the
 * shell's request queue is full the notification is dropped with a log line. */
void cli_shell_notification_print(CliShell* shell, OrvoString* text);

/** The lock that keeps ParallelUnsafe commands and applications apart: `lock` answers false while an
 * application runs, `unlock` gives it back. Its owner (the loader) registers it when it starts; a
 * ParallelUnsafe command runs under it in every shell. Without one such commands run unlocked. */
typedef struct {
    bool (*lock)(void* context);
    void (*unlock)(void* context);
    void* context;
} CliShellCommandLock;

/** Registers the lock (NULL removes it). */
void cli_shell_set_command_lock(const CliShellCommandLock* lock);

/** From any thread, while the shell exists: whether a command runs now (the shell is not at its
 * prompt). */
bool cli_shell_is_running_command(CliShell* shell);

/** Runs one command line in the shell thread (used by Enter and Ctrl+D). */
void cli_shell_execute_command(CliShell* shell, OrvoString* line);

#ifdef __cplusplus
}
#endif
