// What the kivo application's flow and set-up scenes share: their key callbacks (short presses
// of Start and Ok become custom events, handed over without waiting), the way back to Start, and
// the back display's timer card.
#pragma once

#include "kivo_flow_tables.h"
#include "kivo_scene.h"

#include <core/check.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Main-layer input callbacks (GUI thread, never wait): a short Start press sends
 * StartShortPressed; the second also turns a short Ok press into OkShortPressed. */
bool kivo_scene_input_start(const InputEvent* event, void* context);
bool kivo_scene_input_start_ok(const InputEvent* event, void* context);
/** Adds or removes one of them on the Main layer (GUI lock taken here). */
void kivo_scene_add_input(KivoApp* app, GuiInputCallback callback);
void kivo_scene_remove_input(KivoApp* app, GuiInputCallback callback);

/** Default transition, then back to the Start scene, or the application ends when there is none
 * (a run started by the focus timer). */
void kivo_scene_return_to_start_or_exit(KivoApp* app);

/** Under the GUI lock: hides the navigation bar and shows the timer card without header and footer. */
void kivo_scene_show_timer_card(KivoApp* app);

/** Logs "Scene <name>" (the flow's scenes as the console shows them). */
void kivo_scene_log_enter(const char* name);

/** The scene's data block. */
void* kivo_scene_data(KivoApp* app, KivoAppSceneId id);

#ifdef __cplusplus
}
#endif
