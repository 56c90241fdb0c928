// The Timer scene's data and its parts: the inbox between the timer thread and the application,
// and the front-display widgets (kivo_scene_timer_screen.cpp).
#pragma once

#include "../kivo_app_internal.h"

#include <core/event_loop_timer.h>
#include <core/pubsub.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoSceneTimerInbox KivoSceneTimerInbox;
typedef struct KivoSceneTimerScreen KivoSceneTimerScreen;

/** Events of the timer not handled yet that the inbox holds at most (Ticks merged). */
#define KIVO_SCENE_TIMER_INBOX_SIZE 16U

/** A block of the scene manager, zero when the scene is entered. Only the application thread
 * touches it; the timer thread reaches only the inbox. */
typedef struct {
    KivoApp* app;
    KivoSceneTimerScreen* screen; /**< indicator, label, pause overlay and the custom preset */
    KivoSceneTimerInbox* inbox;
    OrvoPubSubSubscription* timer_sub;
    OrvoEventLoopTimer* show_label_timer;
    uint32_t show_label_interval_ms; /**< the running interval of the show-label timer; 0: stopped */
    KivoTimerMode timer_mode;
    KivoTimerMode prev_timer_mode;
    KivoTimerState timer_state;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    bool is_custom_theme;
    bool is_paused;
    bool is_force_ended; /**< the last interval end was forced (skip) */
    bool is_mode_transition; /**< the mode just changed away from Infinite */
} KivoSceneTimer;

KivoSceneTimerInbox* kivo_scene_timer_inbox_alloc(void);
void kivo_scene_timer_inbox_free(KivoSceneTimerInbox* inbox);
/** Any thread, never waits beyond the inbox's own short lock. A Tick replaces a Tick that is the
 * newest entry; when the inbox is full a Tick is dropped, another event replaces the oldest Tick
 * (or is dropped with an error when there is none). False when the event was dropped; the
 * application must be woken either way. */
bool kivo_scene_timer_inbox_put(KivoSceneTimerInbox* inbox, const KivoTimerEvent* event);
/** The oldest entry; false when empty. */
bool kivo_scene_timer_inbox_take(KivoSceneTimerInbox* inbox, KivoTimerEvent* event);

/** What a key does to the focus session. */
typedef enum : uint8_t {
    KivoSceneTimerCommandNone = 0,
    KivoSceneTimerCommandToggle = 1, /**< pause or resume */
    KivoSceneTimerCommandSkip = 2, /**< end the phase (with the Skip transition) */
    KivoSceneTimerCommandAddTime = 3, /**< +5 minutes */
    KivoSceneTimerCommandSubtractTime = 4, /**< -5 minutes */
    KivoSceneTimerCommandStop = 5, /**< end the session and leave for the Start scene */
} KivoSceneTimerCommand;

/** Back (which reaches the scene as the scene manager's Back event) among the custom events. */
#define KIVO_SCENE_TIMER_BACK 0xFFFFFFFFU

/** The custom event of a key of the scene (short Up, Down, Ok, Start); 0: not the scene's key. */
uint32_t kivo_scene_timer_key_event(const InputEvent* event);
/** True for the custom events of keys and for KIVO_SCENE_TIMER_BACK. */
bool kivo_scene_timer_is_key_event(uint32_t event);
/** The command of a key's custom event (or KIVO_SCENE_TIMER_BACK) in the session's mode and pause. */
KivoSceneTimerCommand kivo_scene_timer_command(uint32_t event, KivoTimerMode mode, bool is_paused);

/** The timer card's footer: "%lu:%02lu:%02lu" from one hour up, "%02lu:%02lu" below. */
void kivo_scene_timer_format_footer(uint32_t remaining_s, char* text, size_t size);

// The front display (each takes the GUI lock itself).
void kivo_scene_timer_widgets_alloc(KivoApp* app, KivoSceneTimer* s);
void kivo_scene_timer_widgets_free(KivoApp* app, KivoSceneTimer* s);
/** Builds the indicator preset of a custom theme (Image: foreground, Anim: background). */
void kivo_scene_timer_build_custom_preset(KivoApp* app, KivoSceneTimer* s);
/** Progress on the indicator and the remaining time on the label. */
void kivo_scene_timer_show_time(KivoApp* app, KivoSceneTimer* s, uint32_t elapsed_s, uint32_t remaining_s);
/** Indicator and label presets of the state (with the mode transition when asked); the label's
 * background on with label tweaks, off without. */
void kivo_scene_timer_apply_state(KivoApp* app, KivoSceneTimer* s, bool transition);
void kivo_scene_timer_label_show(KivoApp* app, KivoSceneTimer* s, bool animated);
void kivo_scene_timer_label_hide(KivoApp* app, KivoSceneTimer* s, bool animated);
/** Shows or hides the label without animation. */
void kivo_scene_timer_set_label_visible(KivoApp* app, KivoSceneTimer* s, bool visible);
void kivo_scene_timer_show_paused(KivoApp* app, KivoSceneTimer* s, bool paused);
/** Hides the transition overlay when it shows; true when it did. */
bool kivo_scene_timer_hide_transition(KivoApp* app);

#ifdef __cplusplus
}
#endif
