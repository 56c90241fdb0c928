// The smart-home (Matter) service as other services see it: the on/off switch state and requests
// to change it, its start-up mode, commissioning and factory reset, its events. Record "matter".
// Until the Matter service is built this is a placeholder: the switch state stays Unknown ("not
// available") unless a test reports one, switch and start-up requests are kept, the device is
// commissioned to no fabric and a commissioning window cannot be opened (Unprovisioned).
#pragma once

#include <core/state.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MATTER "matter"

typedef enum : uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
    MatterSwitchStateMax = 3,
} MatterSwitchState;

typedef enum : uint8_t {
    MatterStatusOk = 0,
    MatterStatusError = 1,
    MatterStatusTimeout = 2,
    MatterStatusFsError = 3,
    MatterStatusBadConfig = 4,
    MatterStatusUnprovisioned = 5,
    MatterStatusMax = 6,
} MatterStatus;

typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMax = 4,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMax = 4,
} MatterCommissioningStatus;

typedef enum : uint8_t {
    MatterRebootAutomatically = 0,
    MatterRebootManually = 1,
} MatterReboot;

/** What a commissioning window gives the owner to pair with. */
typedef struct {
    char qr_code[256];
    char manual_code[27];
    uint32_t window_duration_s;
} MatterCommissioningInfo;

/** The last known fabric count and commissioning status. */
typedef struct {
    uint32_t count;
    MatterCommissioningStatus last_status;
    uint64_t last_status_at; /**< RTC time in ms since 1970 when the status arrived; 0 while none has */
} MatterCommissionedFabrics;

typedef enum : uint8_t {
    MatterEventTypeCommissioning = 0,
    MatterEventTypeFabricCountChanged = 1,
    MatterEventTypeWillReboot = 2,
} MatterEventType;

typedef struct {
    MatterCommissioningStatus status;
} MatterCommissioningEvent;

/** An item of the event channel. */
typedef struct {
    MatterEventType type;
    union {
        MatterCommissioningEvent commissioning; /**< Commissioning */
        size_t fabric_count; /**< FabricCountChanged */
    };
} MatterEvent;

typedef struct OrvoPubSub OrvoPubSub;
typedef struct Matter Matter;

/** Observable `MatterSwitchState` (one byte). */
OrvoState* matter_get_switch_state(Matter* matter);
/** Queues a switch change without waiting for the service; a state above On stops the system. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);

/** The event channel (MatterEvent items). */
OrvoPubSub* matter_get_pubsub(Matter* matter);
/** Copies the fabric record (placeholder: no fabric, never commissioned, unless a test reports one). */
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics);

/** Queues the switch's start-up mode; a mode above Last stops the system. */
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);
/** Queues a factory reset of the smart-home side (with Automatically the device reboots after it). */
MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot_mode);
/** Opens a commissioning window and fills `info`; waits for the answer. */
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info);

/** Placeholder entry (thread "MatterSrv"): publishes the record and idles. */
int32_t matter_srv(void* context);

/** Placeholder only: the switch reports `state`, as when it is changed from the smart-home side
 * (subscribers run on the calling thread). */
void matter_placeholder_report_switch_state(Matter* matter, MatterSwitchState state);
/** Placeholder only: requests made with matter_set_switch_state since the last call, oldest first;
 * returns how many were copied (at most `max`) and forgets them. */
size_t matter_placeholder_take_requests(Matter* matter, MatterSwitchState* out, size_t max);
/** Placeholder only: the fabric record becomes `fabrics` and a FabricCountChanged event is
 * published (subscribers run on the calling thread). */
void matter_placeholder_report_fabrics(Matter* matter, const MatterCommissionedFabrics* fabrics);
/** Placeholder only: publishes an event of this type (no data) on the channel from the calling
 * thread, as the service announces a commissioning step or a coming reboot. */
void matter_placeholder_report_event(Matter* matter, MatterEventType type);
/** Placeholder only: the status matter_set_switch_state answers (Ok by default). */
void matter_placeholder_set_result(Matter* matter, MatterStatus status);
/** Placeholder only: the status matter_set_switch_startup_mode answers (Ok by default). */
void matter_placeholder_set_startup_result(Matter* matter, MatterStatus status);
/** Placeholder only: start-up modes requested since the last call, oldest first (as take_requests). */
size_t matter_placeholder_take_startup_requests(Matter* matter, MatterSwitchStartupMode* out, size_t max);
/** Placeholder only: what matter_enable_commissioning answers; with NULL `info` it answers
 * Unprovisioned (the default: no pairing codes without the smart-home stack). */
void matter_placeholder_set_commissioning(Matter* matter, const MatterCommissioningInfo* info);
/** Placeholder only: factory resets requested since the last call (their reboot modes are not kept). */
size_t matter_placeholder_take_factory_resets(Matter* matter);

#ifdef __cplusplus
}
#endif
