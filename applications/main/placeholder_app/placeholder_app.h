// A placeholder application: shows its name on both displays and runs its event loop until the
// loader asks it to exit (thread signal OrvoSignalExit). Stands in for applications not built yet.
#pragma once

#include <core/event_loop.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlaceholderApp PlaceholderApp;

/** Called on the application's thread once its views are shown, before the loop runs. */
typedef void (*PlaceholderAppHook)(PlaceholderApp* app, void* context);

/** Runs the placeholder called `name` on the calling application thread; returns 0 when it ends.
 * `on_start` and `on_exit` (either may be NULL) run before and after the loop. */
int32_t placeholder_app_run(const char* name, PlaceholderAppHook on_start, PlaceholderAppHook on_exit, void* context);

/** Replaces the text shown on both displays (the application's thread, with the GUI unlocked). */
void placeholder_app_set_text(PlaceholderApp* app, const char* text);

/** The application's event loop (for hooks). */
OrvoEventLoop* placeholder_app_get_event_loop(PlaceholderApp* app);

#ifdef __cplusplus
}
#endif
