// The co-processor console: the command "sl_cli" hands the terminal's pipe to this service, which
// carries the typed bytes to the co-processor's own console and its output back over the link's
// Cli channel until either side ends it. One console at a time. Record "cli_intercom".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;
typedef struct PipeSide PipeSide;
typedef struct OrvoString OrvoString;

typedef enum : uint8_t {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

/** Opens the console on `pipe` (NULL stops the system); returns once the service handled it. */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe, bool close_pipe_on_detach);
/** Waits until the open console has ended (at once when none is open). */
void cli_intercom_join(CliIntercom* cli_intercom);

/** Service entry (thread "CliIntercomSrv"). */
int32_t cli_intercom_srv(void* context);
/** The console command "sl_cli" (exclusive). */
void cli_intercom_sl_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
