// Command registry: the table of named console commands that every shell offers.
//
// One registry, published as the record "cli", holds the system's command set. Each command is a
// callback that receives the shell's pipe and the rest of the command line; the registry also says
// how the shell must run it and with how much stack.
#pragma once

#include <containers/pipe.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI "cli"

/** Stack of commands added with cli_registry_add_command. */
#define CLI_COMMAND_DEFAULT_STACK_DEPTH 4096U

typedef enum {
    CliCommandFlagDefault = 0, /**< own thread, stdio attached */
    CliCommandFlagParallelUnsafe = (1 << 0), /**< run under the loader lock; refused while an application runs */
    CliCommandFlagInsomniaSafe = (1 << 1), /**< kept in the record only */
    CliCommandFlagDontAttachStdio = (1 << 2), /**< the command thread's stdio is not redirected to the pipe */
    CliCommandFlagUseShellThread = (1 << 3), /**< the callback runs in the shell's own thread */
    CliCommandFlagExclusive = (1 << 4), /**< at most one run at a time across all shells */
    CliCommandFlagExternal = (1 << 5), /**< reserved for commands loaded from files */
} CliCommandFlag_Values;
typedef uint8_t CliCommandFlag;

/** A command: (pipe of the shell, arguments after the name, context given at registration). */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, OrvoString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth; /**< bytes */
    OrvoSemaphore* run_semaphore; /**< Exclusive commands only (maximum 1, initially 1), else NULL */
} CliRegistryCommand;

/** The command dictionary (name -> command); see CliCommandDict below for iteration. */
typedef struct CliCommandDict CliCommandDict;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/** Adds or replaces the command of that name. NULL registry, name or callback, a name with a space
 * and UseShellThread together with DontAttachStdio stop the system. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_depth);

/** cli_registry_add_command_ex with a 4096-byte stack. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);

/** Removes the command; the name is trimmed of spaces, "\n", "\r" and "\t" at both ends and every
 * remaining space becomes "_". */
void cli_registry_delete_command(CliRegistry* registry, const char* name);

/** Copies the command out under the mutex; false if there is none. */
bool cli_registry_get_command(CliRegistry* registry, OrvoString* name, CliRegistryCommand* out);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

/** The dictionary; use only between cli_registry_lock and cli_registry_unlock. */
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);

/** Number of commands in the dictionary. */
size_t cli_command_dict_size(const CliCommandDict* dict);

/** Calls `callback` for every command in the dictionary's order (names ascending). The dictionary
 * must not be changed from inside the callback. */
typedef void (*CliCommandDictForEachCallback)(const char* name, const CliRegistryCommand* command, void* context);
void cli_command_dict_for_each(const CliCommandDict* dict, CliCommandDictForEachCallback callback, void* context);

#ifdef __cplusplus
}
#endif
