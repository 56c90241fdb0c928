// Power service: the battery charger, the battery's state of charge and state, the charge limit,
// USB power delivery, switching off and reboots. Record "power".
//
// Calls fill a message for the service thread; those that return a result wait for it. None may be
// called from an interrupt or from the service's own thread (the PD sink posts without waiting).
// Events on the channel are published synchronously in the service thread: subscribers copy or
// post, they do not block.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <bq25798.h>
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

/** Snapshot of the battery, USB input and charger (power_get_info). */
typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge; /**< percent 0..100 */
    int32_t current_battery; /**< mA, positive while charging */
    uint32_t current_usb; /**< mA */
    float voltage_battery; /**< mV, smoothed */
    float voltage_usb; /**< mV */
    float temperature_charger; /**< degrees Celsius (die) */
    float temperature_battery; /**< thermistor reading in percent of its divider (power_get_temperature_battery_celsius) */
    uint32_t charge_ilim_usb; /**< mA, input current limit */
    uint32_t charge_ilim_battery; /**< mA, charge current limit */
    uint32_t charge_level_limit; /**< percent, the charge limit setting */
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

#define POWER_PD_CAPS_MAX 7

typedef struct {
    uint32_t voltage_min; /**< mV */
    uint32_t voltage_max; /**< mV */
    uint32_t current_max; /**< mA */
    uint8_t pdo_id; /**< 1-based position in the source's list */
    bool is_fixed;
} PowerPdCapability;

/** USB power delivery state (power_get_pd_info). */
typedef struct {
    uint8_t cap_number;
    uint8_t cc_line; /**< 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id; /**< position of the capability in use, 0 none */
    uint32_t voltage_set; /**< mV */
    uint32_t current_max; /**< mA */
    uint32_t passive_mode_current; /**< mA, what the Type-C pull-up advertises */
    PowerPdCapability cap[POWER_PD_CAPS_MAX];
} PowerPdInfo;

/** The settings file of the service ("/ext/apps_data/power_srv/settings.json"). */
typedef struct {
    int charge_limit; /**< percent, 30..100 */
} PowerSettingsV1;
typedef PowerSettingsV1 PowerSettings;

#define POWER_SETTINGS_VERSION 1
#define POWER_SETTINGS_DIR "/ext/apps_data/power_srv"
#define POWER_SETTINGS_PATH POWER_SETTINGS_DIR "/settings.json"
#define POWER_CHARGE_CURRENT_MAX_MA 1500u

/** The event channel; stops the system on a NULL power. */
OrvoPubSub* power_get_pubsub(Power* power);
/** Reboots; returns only for the modes that keep the main chip running (Normal917, Dfu917). */
void power_reboot(Power* power, PowerRebootMode mode);
/** False at once while USB power is present; otherwise asks for the switch-off and returns true. */
bool power_off(Power* power);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
/** Stops the system above 100. */
void power_set_charge_limit(Power* power, uint32_t limit);
/** Stops the system above POWER_CHARGE_CURRENT_MAX_MA. */
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
/** Asks the PD sink for a contract at that voltage (acts only with a battery and the sink started). */
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
/** Replaces the calibration table by the file's (does not wait). */
void power_load_bat_cal(Power* power, const char* path);
/** A new PD contract (does not wait; the PD sink calls it). */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

/** "Normal", "Low", "Critical" or "Unknown". */
const char* power_battery_state_name(PowerBatteryState state);

bool power_settings_load(PowerSettings* settings);
bool power_settings_save(const PowerSettings* settings);

/** The service: allocates, then runs (never returns). */
Power* power_alloc(void);
[[noreturn]] void power_run(Power* power);
int32_t power_srv_app(void* context);

/** The program's orderly power-off (the host asked it to stop): publishes PowerEventShutdown once,
 * from the calling thread, when the service runs and has not switched off already. */
void power_on_orderly_power_off(void);

/** The "power" command. */
typedef struct PipeSide PipeSide;
typedef struct OrvoString OrvoString;
void power_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
