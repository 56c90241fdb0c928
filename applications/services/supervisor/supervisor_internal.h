// The supervisor's object, events and warning table. Private to the supervisor and its tests.
#pragma once

#include "supervisor.h"

#include <gui.h>
#include <intercom.h>
#include <js_runner.h>
#include <status_view.h>

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/state.h>

#include <atomic>
#include <stddef.h>
#include <stdint.h>

typedef struct Power Power;
typedef struct Storage Storage;
typedef struct Matter Matter;
typedef struct LowPower LowPower;

#define SUPERVISOR_QUEUE_SIZE 8u
/** Seconds from a critical battery to the switch-off. */
#define SUPERVISOR_BATTERY_CRITICAL_TIMEOUT_S 30u
/** Errors within this uptime never reboot by themselves: they show their warning. */
#define SUPERVISOR_AUTO_REBOOT_MIN_UPTIME_MS 30000u
/** How long a publisher's thread waits for room in the queue before the event is dropped. */
#define SUPERVISOR_POST_TIMEOUT_MS 100u
/** How long the GUI thread waits for room for an OK press. */
#define SUPERVISOR_INPUT_POST_TIMEOUT_MS 20u
#define SUPERVISOR_INTERCOM_FAILURE_LOG "/ext/intercom_failure_log.txt"

typedef enum : uint8_t {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryNotPresent = 2,
    SupervisorEventTypeBatteryPresent = 3,
    SupervisorEventTypeTickToDie = 4,
    SupervisorEventTypeIntercomStatusChanged = 5,
    SupervisorEventTypeOkPressed = 6,
    SupervisorEventTypeWillReboot = 7,
    SupervisorEventTypeJsError = 8,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    union {
        IntercomStatus intercom_status;
        JsRunnerFatal js_fatal;
    };
} SupervisorEvent;

/** Index into the warning table and bit of the active set; the lowest set bit is shown. */
typedef enum : uint8_t {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeRebooting = 2,
    SupervisorWarningTypeStorageNoPartitions = 3,
    SupervisorWarningTypeStorageNoBackup = 4,
    SupervisorWarningTypeStorageNoExternal = 5,
    SupervisorWarningTypeJsError = 6,
    SupervisorWarningTypeJsOutOfMemory = 7,
    SupervisorWarningTypeIntercomError = 8,
    SupervisorWarningTypeCount = 9,
} SupervisorWarningType;

typedef struct {
    const char* primary_text;
    const char* auxiliary_text; /**< may be NULL */
    const void* icon; /**< a card path, or a built-in image */
    bool is_icon_animated;
} SupervisorUiPreset;

typedef struct Supervisor Supervisor;
typedef void (*SupervisorOkCallback)(Supervisor* supervisor, void* context);

typedef struct {
    SupervisorUiPreset ui_presets[GuiDisplayIdMax]; /**< front, back */
    SupervisorOkCallback ok_callback; /**< NULL: OK does nothing */
    void* context;
    bool do_lock_input;
} SupervisorWarning;

extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeCount];

struct Supervisor {
    OrvoEventLoop* event_loop;
    OrvoEventLoopTimer* battery_critical_timer;
    OrvoMessageQueue* message_queue; /**< SupervisorEvent */
    Power* power;
    Storage* storage;
    Intercom* intercom;
    Matter* matter;
    Gui* gui;
    LowPower* low_power;
    JsRunner* js_runner;
    StatusView* status_views[GuiDisplayIdMax];
    uint32_t active_warnings;
    std::atomic<const SupervisorWarning*> displayed_warning;
    size_t battery_critical_counter;
    // Subscriptions, for the tests' free
    OrvoPubSubSubscription* power_subscription;
    OrvoStateSub* intercom_subscription;
    OrvoPubSubSubscription* matter_subscription;
    OrvoPubSubSubscription* js_subscription;
};

/** The start-up: opens the records (waiting for their owners), makes the screens and subscribes;
 * on the thread that then runs the loop. */
Supervisor* supervisor_alloc(void);
/** Serves events until supervisor_stop. */
void supervisor_run(Supervisor* supervisor);
/** Any thread. */
void supervisor_stop(Supervisor* supervisor);
/** Undoes supervisor_alloc (tests); on the loop's thread, after the loop ended. */
void supervisor_free(Supervisor* supervisor);

/** Adds (set) or clears a warning and shows the topmost one; a type beyond the table stops the
 * system. Supervisor thread. */
void supervisor_update_warning(Supervisor* supervisor, SupervisorWarningType type, bool set);

/** "Power off in 00:30" for the seconds left. */
void supervisor_format_countdown(char* out, size_t size, size_t seconds_left);
