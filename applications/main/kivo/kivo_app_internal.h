// The kivo application as its scenes see it: the core (queues, scene manager, configuration,
// theme), the records it opened, the fixed screen parts on both displays and the operations the
// scenes share. Every scene handler receives the KivoApp as its context.
//
// Threads: everything here runs on the application thread, except kivo_send_custom_event_nonblocking
// (input callbacks, other services' callbacks). Widgets change only under the GUI lock; the
// operations below that touch widgets take it themselves.
#pragma once

#include "kivo_app_core.h"

#include <front_display.h>
#include <gui.h>
#include <kivo_timer.h>
#include <loader.h>
#include <modules/dialog.h>
#include <modules/display_mirror.h>
#include <modules/flex.h>
#include <modules/overlay.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoAppServices KivoAppServices;

/** Receives, on the application thread, the bits another thread raised with kivo_wake. */
typedef void (*KivoWakeCallback)(uint32_t events, void* context);

typedef struct {
    KivoAppCore* core; /**< event loop, queues, scene manager, config, theme, run mode, preset */

    KivoTimer* kivo_timer; /**< "kivo_timer" */
    FrontDisplaySrv* front_display; /**< "front_display" */
    Gui* gui; /**< "gui" */
    Loader* loader; /**< "loader" */
    KivoAppServices* services; /**< "audio" and "updater" (see kivo_play_sound, kivo_pause_autoupdates) */

    Widget* front_window; /**< the scenes' front content, on the Main layer of the front display */
    FlexLayout* back_container; /**< column on the back display, spacing 2 */
    NavBar* nav_bar; /**< top of the back container: the preset's header and the breadcrumbs */
    Widget* back_window; /**< the rest of the back container's height */
    TransitionOverlay* transition_overlay; /**< over the front display */
    MirrorCard* timer_card; /**< the back display's mirror of the front, hidden until a scene shows it */

    KivoWakeCallback wake_callback; /**< set by the scene shown (kivo_set_wake_callback) */
    void* wake_context;
} KivoApp;

/** Header texts of the timer card. */
#define KIVO_TIMER_CARD_HEADER "ACTIVE"
#define KIVO_TIMER_CARD_FOOTER_SECONDARY "LEFT"

/** Allocates the application with its start argument (may be NULL) and builds the fixed screen
 * parts; the record "kivo_app" is published by kivo_run. */
KivoApp* kivo_alloc(const char* args);
/** Publishes "kivo_app", enters the first scene and runs the event loop until it is stopped. */
void kivo_run(KivoApp* app);
/** Leaving: aborts queued requests, withdraws "kivo_app", stops the focus session, un-blanks the
 * front display, leaves the scene, frees the screen parts and closes the records. */
void kivo_free(KivoApp* app);

/** Under the GUI lock: sets the transition overlay to the table's row (type at most 8) and shows it,
 * freezing the present front picture. */
void kivo_prepare_transition(KivoApp* app, KivoTransitionType type);
/** Under the GUI lock: runs the prepared transition. */
void kivo_start_transition(KivoApp* app);
/** Loader priority: 101 while active, 9 otherwise. */
void kivo_set_priority(KivoApp* app, bool active);
/** Blanks the front display only when the configuration's show-work-only flag is set and `blank`
 * is requested; otherwise un-blanks it. */
void kivo_set_front_display_blanking(KivoApp* app, bool blank);
/** Breadcrumbs of the back navigation bar (under the GUI lock). */
void kivo_push_location(KivoApp* app, const char* name);
void kivo_pop_location(KivoApp* app);

/** The slot's preset and the run information as the timer last published them: these never wait
 * for the timer thread, so a scene cannot hold up a timer that waits for the application. */
void kivo_get_timer_preset(KivoApp* app, KivoTimerPreset* preset);
void kivo_set_timer_preset(KivoApp* app, const KivoTimerPreset* preset);
void kivo_get_timer_run_info(KivoApp* app, KivoTimerRunInfo* info);

/** Application thread: the receiver of kivo_wake's bits (NULL: none; raised bits are dropped). */
void kivo_set_wake_callback(KivoApp* app, KivoWakeCallback callback, void* context);
/** Any thread: raises bits for the wake callback and returns at once (never waits; bits raised
 * again before the application runs are merged). */
void kivo_wake(KivoApp* app, uint32_t events);

/** Plays a sound file of the asset bundle (never waits for the sound). */
void kivo_play_sound(KivoApp* app, const char* path);
/** Pauses (true) or gives back a pause of (false) the automatic firmware updates. */
void kivo_pause_autoupdates(KivoApp* app, bool pause);

#ifdef __cplusplus
}
#endif
