// The smart-home (Matter) service as other services see it: the on/off switch state and requests
// to change it, its start-up mode, commissioning and factory reset, its events. Record "matter".
// The switch state follows what the co-processor reports; it is Unknown ("not available") until
// the first report. Blocking calls wait for the service thread, which talks to the co-processor.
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

typedef enum : uint8_t {
    MatterApiMessageTypeInitBackend = 0,
    MatterApiMessageTypeSetSwitchState = 1,
    MatterApiMessageTypeSetSwitchStartupMode = 2,
    MatterApiMessageTypeStartCommissioning = 3,
    MatterApiMessageTypeGetFabrics = 4,
    MatterApiMessageTypeFactoryReset = 5,
    MatterApiMessageTypeMax = 6,
} MatterApiMessageType;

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
/** Copies the fabric record (blocking). */
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics);

/** Queues the switch's start-up mode; a mode above Last stops the system. */
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);
/** Forgets every fabric: returns once the reset was sent to the co-processor (its result); with
 * Automatically the device reboots 2.5 s later, with Manually the caller reboots. */
MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot_mode);
/** matter_factory_reset with a time limit for the whole call (Timeout when it runs out). */
MatterStatus matter_factory_reset_timed(Matter* matter, MatterReboot reboot_mode, uint32_t timeout_ms);
/** Opens a commissioning window and fills `info`; waits for the answer. */
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info);

/** Like matter_enable_commissioning, but gives up after `timeout_ms` with MatterStatusTimeout (for
 * callers that must not wait long, such as the web server); a late answer is then dropped. */
MatterStatus matter_enable_commissioning_timed(Matter* matter, MatterCommissioningInfo* info, uint32_t timeout_ms);
/** Like matter_get_commissioned_fabrics, with a time limit as matter_enable_commissioning_timed. */
MatterStatus matter_get_commissioned_fabrics_timed(Matter* matter, MatterCommissionedFabrics* fabrics,
                                                   uint32_t timeout_ms);

typedef enum : uint8_t {
    MatterCertificationTypeProduction = 0,
    MatterCertificationTypeDevelopment = 1,
    MatterCertificationTypeProvisional = 2,
    MatterCertificationTypeMax = 3, /**< none */
} MatterCertificationType;

/** The wanted certification declaration (the selection file) and the one in use since the start. */
typedef struct {
    MatterCertificationType wanted;
    MatterCertificationType actual;
} MatterCertificationConfig;

/** Writes the wanted declaration to the selection file (caller's thread; type below Max, else the
 * system stops). Ok or FsError; it takes effect at the next start. */
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type);
/** Copies the wanted and the actual declaration type. */
void matter_get_certification_config(Matter* matter, MatterCertificationConfig* out);

/** Queues the start of the co-processor's Matter backend (the service does it itself at start and
 * whenever the co-processor link comes back). */
void matter_init_backend(Matter* matter);

/** Service entry (thread "MatterSrv"): allocates the service and runs its loop. */
int32_t matter_srv(void* context);

/** The console command "matter" (a sub-shell of its own). */
typedef struct PipeSide PipeSide;
typedef struct OrvoString OrvoString;
void matter_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
