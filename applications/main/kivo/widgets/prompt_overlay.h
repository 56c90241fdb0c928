// PromptOverlay: an invitation to press Start. A wave of light sweeps over the front display every
// 3 s and moves a target widget with it; the callback runs once per cycle. Holding Start presses
// the target down and stops the waves until the key is released.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PromptOverlay PromptOverlay;

typedef void (*PromptOverlayCallback)(void* context);

#define PROMPT_OVERLAY_WAVE_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"
#define PROMPT_OVERLAY_FIRST_CYCLE_DELAY_MS 1000U
#define PROMPT_OVERLAY_CYCLE_MS 3000U
/** The wave starts at a cycle's first step, the callback runs at its second, one step later. */
#define PROMPT_OVERLAY_STEP_MS 1000U
/** The target's offset while Start is held. */
#define PROMPT_OVERLAY_PRESSED_OFFSET 2

/** "widget-prompt-overlay", content-sized (the wave's size). */
extern const lv_obj_class_t prompt_overlay_lvgl_class;

PromptOverlay* prompt_overlay_alloc(Widget* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);
/** The widget the wave moves (NULL: none). */
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget);
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context);

/** The target's downward offset at a frame of the wave. */
int32_t prompt_overlay_offset_for_frame(size_t frame);

#ifdef __cplusplus
}
#endif
