// The system's command set: the start-up hook that builds the registry "cli", the commands of the
// command set itself and the welcome text of the main shell.
#pragma once

#include <cli/cli_registry.h>
#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up hook: allocates the registry, registers the command table, publishes the record "cli"
 * and adds or removes the debug commands. */
void cli_on_system_start(void);

/** Registers every row of TANDREL_CLI_COMMANDS, in table order, with a NULL context. */
void cli_commands_init(CliRegistry* registry);

/** Adds "gpio" and "otp" when the NVM Debug flag is set, else removes them. */
void cli_command_update_debug_mode(void);

/** Welcome text of the main shell (the TCP shell hands it to cli_shell_alloc). */
void cli_main_motd(void* context);

void cli_command_free(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_echo(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_log(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_top(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_gpio(PipeSide* pipe, OrvoString* args, void* context);
void cli_command_otp(PipeSide* pipe, OrvoString* args, void* context);

/** Reads bytes from the pipe until one is 'y' or 'n' (either case), ignoring all others; false when
 * the pipe read fails. Used by the commands that ask before they act. */
bool cli_read_yes_no(PipeSide* pipe, bool* yes);

/** The console commands "storage" and "tar". */
void storage_command(PipeSide* pipe, OrvoString* args, void* context);
void tar_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
