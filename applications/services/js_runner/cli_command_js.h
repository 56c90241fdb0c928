// The "js" console command: js [-i app_id] [filename], js -k, js -h.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

void cli_command_js(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
