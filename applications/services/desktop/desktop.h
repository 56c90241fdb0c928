// Desktop: decides which application runs in front. Each position of the mode switch has a default
// application; a move of the switch asks the running one to leave, covers the front display with a
// short fade and starts the new position's application. Components ask the desktop to replace the
// current application with a named one. At boot it runs "Power On" first. Record "desktop".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/** Queues a request to replace the running application with `name` (not NULL) and `args` (NULL or
 * empty: none). False when the start queue is full (the request is dropped with a warning). Any
 * thread; does not wait. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/** While pinned, moves of the mode switch are ignored. */
void desktop_pin_current_app(Desktop* desktop, bool pin);

/** Service entry (row "DesktopSrv"). Never returns. */
int32_t desktop_srv(void* context);

#ifdef __cplusplus
}
#endif
