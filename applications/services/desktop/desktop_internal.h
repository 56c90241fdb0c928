// Desktop internals: the object behind record "desktop", its start requests and its overlay.
// Private to the service and its tests.
#pragma once

#include "desktop.h"

#include <anim_player.h>
#include <gui.h>
#include <input.h>
#include <loader.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <core/string.h>

#include <atomic>

#define DESKTOP_SWITCH_DEBOUNCE_MS 100u
#define DESKTOP_FADE_MS 100u
#define DESKTOP_INPUT_QUEUE_SIZE 8u
#define DESKTOP_START_QUEUE_SIZE 3u
/** An application asked to stop before it has a signal handler (it is still starting: its loop
 * installs one when it runs) is asked again this often, for at most DESKTOP_STOP_RETRIES times. */
#define DESKTOP_STOP_RETRY_MS 100u
#define DESKTOP_STOP_RETRIES 50u
/** How long the loader's Stopped event waits for the desktop to take the previous one. */
#define DESKTOP_STOPPED_WAIT_MS 100u

/** Custom events of the desktop loop. */
#define DESKTOP_EVENT_SWITCH_OVERFLOW (1u << 0) /**< a switch position is waiting in `switch_overflow` */
#define DESKTOP_EVENT_APP_STOPPED (1u << 1) /**< a Stopped event that found the semaphore taken */

#define DESKTOP_STARTUP_APP_NAME "Power On"
#define DESKTOP_MESSAGE_APP_NAME "message"
#define DESKTOP_MASK_ANIM_PATH "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim"

typedef enum {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1, /**< the new position number is greater than the previous one */
    DesktopSwitchDirectionsCount = 2,
} DesktopSwitchDirection;

typedef enum {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
    DesktopOverlayTransitionTypesCount = 3,
} DesktopOverlayTransitionType;

/** Owned by whoever holds it; freed after use or when dropped. */
typedef struct {
    OrvoString* name;
    OrvoString* args; /**< empty: no arguments */
    bool is_default; /**< made from the switch position rather than asked for by a component */
} DesktopStartRequest;

typedef struct {
    const char* application;
    const char* arguments; /**< NULL: none */
} DesktopDefaultApp;

/** Default applications by switch position. */
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

typedef struct {
    Gui* gui;
    Widget* fade_out_widget; /**< black, full size, System layer of the front display */
    AnimPlayer* mask_anim; /**< the wipe, same layer, multiplied over the picture */
    bool show_requested;
    /** The last hide's wipe ("right_to_left", "left_to_right"), or NULL (tests). */
    const char* last_wipe_section;
} DesktopOverlay;

struct Desktop {
    OrvoEventLoop* event_loop;
    OrvoSemaphore* exit_semaphore;
    OrvoMessageQueue* input_queue;
    OrvoMessageQueue* start_queue;
    OrvoEventLoopTimer* switch_timer;
    OrvoEventLoopTimer* start_timer;
    OrvoString* error_message;
    Loader* loader;
    OrvoPubSubSubscription* loader_subscription;
    OrvoStateSub* switch_subscription;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request;
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
    /** A position the input thread could not queue at once (InputSwitchPositionMAX: none). Once one
     * waits here, later positions follow it here, so their order is kept. */
    std::atomic<uint8_t> switch_overflow;
    /** Stop requests retried since the application first had no signal handler (0: none). */
    uint32_t stop_retries;
};

/** Builds the desktop on the calling thread (which owns its loop), following the switch positions
 * of `switch_pos` (an OrvoState of one InputSwitchPosition byte). Does not create the record. */
Desktop* desktop_alloc(OrvoState* switch_pos);

DesktopOverlay* desktop_overlay_alloc(Gui* gui);
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType transition);
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType transition);
