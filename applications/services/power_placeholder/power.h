// Power service API (placeholder): the record "power", its event channel and the calls other
// services make. Until the power service is built, a placeholder stands behind it: it reports a
// battery, publishes PowerEventShutdown on an orderly exit of the program, and reboots by
// resetting the board (re-executing the program).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType_Values;
typedef uint8_t PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

/** The event channel; stops the system on a NULL power. */
OrvoPubSub* power_get_pubsub(Power* power);
/** Reboots: publishes PowerEventShutdown (except for Normal917) and resets the board. Returns only
 * for Normal917 (the co-processor restarts; the placeholder has nothing to restart). */
void power_reboot(Power* power, PowerRebootMode mode);
/** Switches off: false while USB is connected (the placeholder's cable is always plugged). */
bool power_off(Power* power);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);

/** Service entry of the placeholder: creates the record and idles. */
int32_t power_srv_app(void* context);
/** Creates the record "power" (idempotent). */
void power_placeholder_on_system_start(void);
/** Called by the program's orderly power-off (SIGINT/SIGTERM) before it exits. */
void power_on_orderly_power_off(void);
/** Publishes PowerEventShutdown once (the orderly-exit path calls it; later calls do nothing). */
void power_placeholder_publish_shutdown(void);

#ifdef __cplusplus
}
#endif
