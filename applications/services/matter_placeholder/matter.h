// The smart-home (Matter) service as other services see it: the on/off switch state and requests
// to change it. Record "matter". Until the Matter service is built this is a placeholder: the switch
// state stays Unknown ("not available") unless a test reports one, and switch requests are kept.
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
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
} MatterCommissioningStatus;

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
/** Placeholder only: the status matter_set_switch_state answers (Ok by default). */
void matter_placeholder_set_result(Matter* matter, MatterStatus status);

#ifdef __cplusplus
}
#endif
