// The console command "fetch": one HTTP or HTTPS request, the body printed or written to a file.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** fetch [options] URL; see the usage text. */
void fetch_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
