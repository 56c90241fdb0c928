// The power service thread: charger start-up and poll, battery presence and state, state of
// charge, charge limit, USB input, PD contracts, switching off and reboots.
#include "power_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <orvo_hal.h>
#include <orvo_hal_cortex.h>
#include <orvo_hal_gpio.h>
#include <orvo_hal_i2c.h>
#include <orvo_hal_nvm.h>
#include <orvo_hal_power.h>
#include <orvo_hal_resources.h>
#include <setting_provider.h>
#include <storage.h>
#include <toolbox/dsp.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#define TAG "PowerSrv"

namespace {

OrvoHalI2cBusHandle* const kBus = &orvo_hal_i2c_handle_1;

// The running service, for the host's orderly power-off; set once by the service thread.
std::atomic<Power*> g_power{nullptr};
std::atomic<bool> g_shutdown_published{false};

// ---- Settings -----------------------------------------------------------------------------

bool charge_limit_is_valid(const SettingProviderSetting* setting, int value) {
    (void)setting;
    return value >= 30 && value <= 100;
}

const SettingProviderIntInterface charge_limit_interface = {
    .is_valid_callback = charge_limit_is_valid,
    .default_value = 100,
};

const SettingProviderSetting power_settings_v1[] = {
    {"charge_limit", &charge_limit_interface, nullptr, offsetof(PowerSettingsV1, charge_limit),
     SettingProviderSettingTypeInt},
};

const SettingProviderStructInterface power_settings_v1_interface = {
    .is_valid_callback = nullptr,
    .inner_settings = power_settings_v1,
    .inner_settings_count = sizeof(power_settings_v1) / sizeof(power_settings_v1[0]),
};

const SettingProviderSetting power_settings_v1_root = {nullptr, &power_settings_v1_interface, nullptr, 0,
                                                       SettingProviderSettingTypeStruct};

// ---- Helpers ------------------------------------------------------------------------------

class Bus {
public:
    Bus() {
        orvo_hal_i2c_acquire(kBus);
    }
    ~Bus() {
        orvo_hal_i2c_release(kBus);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
};

void publish(Power* power, PowerEventType type) {
    if(type == PowerEventShutdown) g_shutdown_published = true;
    const PowerEvent event = {type};
    orvo_pubsub_publish(power->event_pubsub, &event);
}

bool phase_is_charging(uint8_t phase) {
    return phase == Bq25798ChargerStatusChargeStatTrickle || phase == Bq25798ChargerStatusChargeStatPre ||
           phase == Bq25798ChargerStatusChargeStatFast || phase == Bq25798ChargerStatusChargeStatTaper ||
           phase == Bq25798ChargerStatusChargeStatTopOff;
}

void power_set_charger_enable(Power* power, bool enable) {
    ORVO_LOG_D(TAG, "Charger enable: %s", enable ? "true" : "false");
    power->charger_enabled = enable;
    if(!power->state.charger_alive) return;
    Bus bus;
    bq25798_charge_enable(kBus, enable);
}

void power_limit_battery_charge(Power* power) {
    const int limit = power->settings.charge_limit;
    if(limit < 11 || limit > 99) {
        // Without a limit, charging the limit had stopped goes on again
        if(power->charge_limited) {
            power->charge_limited = false;
            ORVO_LOG_D(TAG, "Charge limit lifted");
            power_set_charger_enable(power, true);
        }
        return;
    }
    const int charge = power->info.charge;
    if(charge >= limit) {
        ORVO_LOG_D(TAG, "Charge limit exceeded");
        power->charge_limited = true;
        power_set_charger_enable(power, false);
    } else if(charge <= limit - 10) {
        ORVO_LOG_D(TAG, "Discharge limit exceeded");
        power->charge_limited = false;
        power_set_charger_enable(power, true);
    }
}

void power_handle_shutdown(Power* power, bool full_shutdown) {
    publish(power, PowerEventShutdown);
    if(!power->state.charger_alive) {
        ORVO_LOG_E(TAG, "Charger is absent: power stays on");
        return;
    }
    Bus bus;
    bq25798_power_switch(kBus, full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    ORVO_LOG_I(TAG, "Reboot mode %d", (int)mode);
    switch(mode) {
    case PowerRebootHardware:
        publish(power, PowerEventShutdown);
        if(power->state.charger_alive) {
            Bus bus;
            bq25798_power_switch(kBus, Bq25798PowerReset);
        }
        orvo_delay_ms(100);
        orvo_crash("Should never happen");
    case PowerRebootNormal:
        publish(power, PowerEventShutdown);
        orvo_hal_power_reset_917(false);
        orvo_hal_cortex_system_reset();
    case PowerRebootNormalU5:
        publish(power, PowerEventShutdown);
        orvo_hal_cortex_system_reset();
    case PowerRebootNormal917:
        orvo_hal_power_reset_917(false);
        return;
    case PowerRebootDfuU5:
        publish(power, PowerEventShutdown);
        orvo_hal_deinit_early();
        orvo_hal_cortex_jump(OrvoHalCortexJumpDFU);
        return;
    case PowerRebootDfu917:
        publish(power, PowerEventShutdown);
        orvo_hal_power_reset_917(true);
        return;
    }
    orvo_crash("Unknown reboot mode");
}

void power_process_battery_state(Power* power, uint8_t charge, bool is_charging) {
    PowerBatteryState next = power->battery_state;
    if(is_charging) {
        next = PowerBatteryStateNormal;
    } else {
        switch(power->battery_state) {
        case PowerBatteryStateNormal:
            if(charge <= 1) {
                next = PowerBatteryStateCritical;
            } else if(charge <= 11) {
                next = PowerBatteryStateLow;
            }
            break;
        case PowerBatteryStateLow:
            if(charge > 18) {
                next = PowerBatteryStateNormal;
            } else if(charge <= 1) {
                next = PowerBatteryStateCritical;
            }
            break;
        case PowerBatteryStateCritical:
            if(charge > 18) {
                next = PowerBatteryStateNormal;
            } else if(charge >= 9) {
                next = PowerBatteryStateLow;
            }
            break;
        }
    }
    if(next == power->battery_state) return;
    ORVO_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
               power_battery_state_name(next));
    static const PowerEventType stop[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
                                          PowerEventBatteryCriticalStop};
    static const PowerEventType start[] = {PowerEventBatteryNormalStart, PowerEventBatteryLowStart,
                                           PowerEventBatteryCriticalStart};
    publish(power, stop[power->battery_state]);
    power->battery_state = next;
    publish(power, start[next]);
}

// Resets and configures a charger that answered.
void power_charger_setup(Power* power) {
    bq25798_reset(kBus);
    bq25798_set_cfg(kBus);
    bq25798_set_charge_current_limit(kBus, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(kBus, POWER_CHARGE_VOLTAGE_LIMIT_MV);
}

// A charger that did not answer at start is tried again on every tick; one that answers is set up
// then and the poll goes on from there.
bool power_charger_retry(Power* power) {
    Bus bus;
    if(!bq25798_init(kBus)) return false;
    ORVO_LOG_I(TAG, "Charger is ready");
    power->state.charger_alive = true;
    power_charger_setup(power);
    if(!power->charger_enabled) bq25798_charge_enable(kBus, false);
    return true;
}

void power_update_info(Power* power) {
    if(!power->state.charger_alive && !power_charger_retry(power)) return;
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
    {
        Bus bus;
        orvo_check(bq25798_get_charger_status(kBus, &status));
        orvo_check(bq25798_get_charger_fault(kBus, &fault));
        orvo_check(bq25798_get_adc_values(kBus, &adc));
        power->info.debug.charger_status = status;
        power->info.debug.charger_fault = fault;
        power->charger_enabled = bq25798_is_charge_enabled(kBus);
    }

    if(power->shipping_mode_wait && !status.vbus_present) {
        ORVO_LOG_I(TAG, "Entering shipping mode...");
        power->shipping_mode_wait = false;
        power_handle_shutdown(power, false);
    }

    const bool battery = status.vbat_present_stat;
    if(battery && !power->state.battery_ready) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        ORVO_LOG_I(TAG, "Battery is ready");
    } else if(!battery && power->state.battery_ready) {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        ORVO_LOG_I(TAG, "Battery is not present");
    }
    power->state.usb_connected = status.vbus_present;

    if(power->info.voltage_battery < 2500.0f) {
        power->info.voltage_battery = adc.bat_v;
    } else {
        power->info.voltage_battery = dsp_low_pass((float)adc.bat_v, power->info.voltage_battery, 0.9f);
    }

    const bool is_charging = phase_is_charging(status.chg_stat);
    if(is_charging != power->info.is_charging) {
        power->info.is_charging = is_charging;
        publish(power, PowerEventChargingStateUpdate);
    }

    const float estimate = power_get_battery_charge(power->bat_cal, adc.bat_v, adc.bat_i);
    if(power->charge_last < 0) {
        power->charge_last = estimate;
    } else if(adc.bat_i > 0) {
        if(estimate > power->charge_last) power->charge_last = dsp_low_pass(estimate, power->charge_last, 0.95f);
    } else if(estimate <= power->charge_last) {
        power->charge_last = dsp_low_pass(estimate, power->charge_last, 0.95f);
    }
    const uint8_t charge = (uint8_t)std::lround(power->charge_last);
    if(charge != power->info.charge) {
        power->info.charge = charge;
        publish(power, PowerEventChargeAmountUpdate);
        power_limit_battery_charge(power);
    }

    power->info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    power->info.current_battery = adc.bat_i;
    power->info.current_usb = adc.usb_i;
    power->info.voltage_usb = adc.usb_v;
    power->info.temperature_charger = adc.temp_charger;
    power->info.temperature_battery = adc.temp_bat_pct;
    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;
    power->info.charge_level_limit = (uint32_t)power->settings.charge_limit;

    const uint8_t phase = status.chg_stat;
    if((phase == Bq25798ChargerStatusChargeStatFast || phase == Bq25798ChargerStatusChargeStatTaper ||
        phase == Bq25798ChargerStatusChargeStatTopOff || phase == Bq25798ChargerStatusChargeStatTermination) &&
       !power->state.pd_initialized) {
        ORVO_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_process_battery_state(power, charge, is_charging);
}

// Readers of the figures see what the service holds now.
void publish_info(Power* power) {
    orvo_check(orvo_mutex_acquire(power->published_lock, OrvoWaitForever) == OrvoStatusOk);
    power->published_info = power->info;
    orvo_mutex_release(power->published_lock);
}

void power_tick_callback(void* context) {
    auto* power = static_cast<Power*>(context);
    power_update_info(power);
    publish_info(power);
    if(!power->settings_first_loaded && orvo_record_exists(RECORD_STORAGE)) {
        power_settings_load(&power->settings);
        power->settings_first_loaded = true;
    }
}

void power_gpio_isr(void* context) {
    orvo_check(context);
    orvo_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

void log_irq_flags(uint32_t flags) {
    ORVO_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    static const struct {
        uint8_t bit;
        const char* name;
    } names[] = {
        {0, "\tVbus present"},
        {1, "\tAC1 present"},
        {2, "\tAC2 present"},
        {3, "\tPower good"},
        {4, "\tPoor source"},
        {5, "\tWatchdog"},
        {6, "\tVindpm Votg"},
        {7, "\tIindpm Iotg"},
        {8, "\tBC1.2 done"},
        {9, "\tVbat present"},
        {10, "\tThermal regulation"},
        {12, "\tVbus status"},
        {14, "\tICO status"},
        {15, "\tCharge status"},
        {16, "\tTop off timer"},
        {17, "\tPre charge timer"},
        {18, "\tTrickle charge timer"},
        {19, "\tFast charge timer"},
        {20, "\tVsys min regulation"},
        {21, "\tADC done"},
        {22, "\tDP DM done"},
        {24, "\tThermal shutdown"},
        {25, "\tThermal warm"},
        {26, "\tThermal cool"},
        {27, "\tThermal cold"},
        {28, "\tVbat OTG low"},
    };
    for(const auto& n : names) {
        if(flags & (1u << n.bit)) ORVO_LOG_D(TAG, "%s", n.name);
    }
}

void power_gpio_callback(OrvoEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    orvo_check(object == (OrvoEventLoopObject*)power->gpio_semaphore);
    orvo_check(orvo_semaphore_acquire(power->gpio_semaphore, 0) == OrvoStatusOk);
    if(!power->state.charger_alive) return;
    Bus bus;
    uint32_t flags = 0;
    Bq25798ChargerStatus status = {};
    if(bq25798_get_charger_irq_flags(kBus, &flags)) log_irq_flags(flags);
    bq25798_get_charger_status(kBus, &status);
    if(flags & 1u) {
        if(status.vbus_present) bq25798_set_input_current_limit(kBus, power->input_current_limit);
        if((bool)status.vbus_present != power->state.usb_connected) {
            power->state.usb_connected = status.vbus_present;
            publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    bq25798_adc_enable(kBus, true);
}

void power_handle_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    ORVO_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage / 1000.0, current / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    ORVO_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps.cap_number, caps.passive_mode_current / 1000.0);
    for(size_t i = 0; i < caps.cap_number && i < POWER_PD_CAPS_MAX; i++) {
        const PowerPdCapability& c = caps.cap[i];
        if(c.is_fixed) {
            ORVO_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", (unsigned)c.pdo_id, c.voltage_max / 1000.0, c.current_max / 1000.0);
        } else {
            ORVO_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", (unsigned)c.pdo_id, c.voltage_min / 1000.0,
                       c.voltage_max / 1000.0, c.current_max / 1000.0);
        }
    }
    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = voltage;
    pd.current_max = current;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = (uint8_t)caps.cap_number;
    std::memcpy(pd.cap, caps.cap, sizeof(pd.cap));
    if(voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    power->input_current_limit = current;
    if(power->state.charger_alive) {
        Bus bus;
        bq25798_set_input_current_limit(kBus, current);
    }
}

// The update kept aside is newer than those in the queue: it goes once they are through.
void power_apply_pending_pd_update(Power* power) {
    if(!power->pd_update_pending || power->pd_updates_queued != 0) return;
    power->pd_update_pending = false;
    power_handle_usb_pd_update(power, power->pd_update_voltage, power->pd_update_current);
}

void power_pending_pd_update(void* context) {
    power_apply_pending_pd_update(static_cast<Power*>(context));
}

void power_message_callback(OrvoEventLoopObject* object, void* context) {
    auto* power = static_cast<Power*>(context);
    orvo_check(object == (OrvoEventLoopObject*)power->message_queue);
    PowerMessage msg;
    orvo_check(orvo_message_queue_get(power->message_queue, &msg, 0) == OrvoStatusOk);
    switch(msg.type) {
    case PowerMessageTypeOff:
        power_handle_shutdown(power, false);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(power, msg.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        orvo_check(msg.power_info);
        *msg.power_info = power->info;
        break;
    case PowerMessageTypePdGetInfo:
        orvo_check(msg.pd_info);
        *msg.pd_info = power->pd_info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *msg.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *msg.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        power_set_charger_enable(power, *msg.param_bool);
        break;
    case PowerMessageTypeSetChargeLimit:
        power->settings.charge_limit = *msg.param_int;
        power_settings_save(&power->settings);
        power_limit_battery_charge(power);
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charger_current_limit = (uint32_t)*msg.param_int;
        if(power->state.charger_alive) {
            Bus bus;
            bq25798_set_charge_current_limit(kBus, power->charger_current_limit);
        }
        break;
    case PowerMessageTypePdRequest:
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, (uint32_t)*msg.param_int, 0);
        }
        break;
    case PowerMessageTypeLoadBatCal: {
        PowerBatCalibration* cal = power_load_bat_calibration(msg.param_str_owned);
        power->tried_to_load_storage_cal = true;
        // The table in use is replaced, not freed: callers of the estimator never hold it, but a
        // loaded table is small and loaded once.
        if(cal) power->bat_cal = cal;
        orvo_free(msg.param_str_owned);
        break;
    }
    case PowerMessageTypeUsbPdUpdate:
        power->pd_updates_queued--;
        power_handle_usb_pd_update(power, msg.pd_mode.voltage, msg.pd_mode.current);
        power_apply_pending_pd_update(power);
        break;
    default:
        orvo_crash("Unknown power message");
    }
    publish_info(power);
    if(msg.lock) api_lock_unlock(msg.lock);
}

void send(Power* power, PowerMessage& msg, bool wait) {
    orvo_check(power);
    msg.lock = wait ? api_lock_alloc_locked() : nullptr;
    orvo_check(orvo_message_queue_put(power->message_queue, &msg, OrvoWaitForever) == OrvoStatusOk);
    if(wait) api_lock_wait_unlock_and_free(msg.lock);
}

} // namespace

extern "C" {

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

bool power_settings_load(PowerSettings* settings) {
    orvo_check(settings);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, POWER_SETTINGS_DIR);
    orvo_record_close(RECORD_STORAGE);
    SettingProvider* provider = setting_provider_alloc(POWER_SETTINGS_PATH, POWER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &power_settings_v1_root, settings);
    setting_provider_free(provider);
    return ok;
}

bool power_settings_save(const PowerSettings* settings) {
    orvo_check(settings);
    if(!orvo_record_exists(RECORD_STORAGE)) return false;
    SettingProvider* provider = setting_provider_alloc(POWER_SETTINGS_PATH, POWER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &power_settings_v1_root, settings);
    setting_provider_free(provider);
    return ok;
}

OrvoPubSub* power_get_pubsub(Power* power) {
    orvo_check(power);
    return power->event_pubsub;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeReboot;
    msg.reboot_mode = mode;
    send(power, msg, true);
}

bool power_off(Power* power) {
    if(power_is_usb_connected(power)) return false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeOff;
    send(power, msg, false);
    return true;
}

bool power_is_usb_connected(Power* power) {
    bool value = false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeIsUsbConnected;
    msg.param_bool = &value;
    send(power, msg, true);
    return value;
}

bool power_is_battery_ready(Power* power) {
    bool value = false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeIsBatteryReady;
    msg.param_bool = &value;
    send(power, msg, true);
    return value;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeChargeEnable;
    msg.param_bool = &enable;
    send(power, msg, true);
}

void power_set_charge_limit(Power* power, uint32_t limit) {
    orvo_check(limit <= 100);
    int value = (int)limit;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeSetChargeLimit;
    msg.param_int = &value;
    send(power, msg, true);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    orvo_check(current_ma <= POWER_CHARGE_CURRENT_MAX_MA);
    int value = (int)current_ma;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeSetChargeCurrent;
    msg.param_int = &value;
    send(power, msg, true);
}

void power_get_info(Power* power, PowerInfo* info) {
    orvo_check(power && info);
    orvo_check(orvo_mutex_acquire(power->published_lock, OrvoWaitForever) == OrvoStatusOk);
    *info = power->published_info;
    orvo_mutex_release(power->published_lock);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    orvo_check(power && info);
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdGetInfo;
    msg.pd_info = info;
    send(power, msg, true);
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    int value = (int)voltage_mv;
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdRequest;
    msg.param_int = &value;
    send(power, msg, true);
}

void power_load_bat_cal(Power* power, const char* path) {
    orvo_check(power && path);
    const size_t n = std::strlen(path) + 1;
    auto* copy = static_cast<char*>(orvo_malloc(n));
    std::memcpy(copy, path, n);
    PowerMessage msg = {};
    msg.type = PowerMessageTypeLoadBatCal;
    msg.param_str_owned = copy;
    send(power, msg, false);
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    orvo_check(power);
    PowerMessage msg = {};
    msg.type = PowerMessageTypeUsbPdUpdate;
    msg.pd_mode.voltage = voltage_mv;
    msg.pd_mode.current = current_ma;
    if(orvo_thread_get_current_id() != power->thread_id) {
        power->pd_updates_queued++;
        send(power, msg, false);
        return;
    }
    // From the service's own thread (the sink): a full queue would never drain while this waits
    if(!power->pd_update_pending) {
        power->pd_updates_queued++;
        if(orvo_message_queue_put(power->message_queue, &msg, 0) == OrvoStatusOk) return;
        power->pd_updates_queued--;
    }
    ORVO_LOG_W(TAG, "Queue full: PD update handled from the loop");
    power->pd_update_voltage = voltage_mv;
    power->pd_update_current = current_ma;
    if(!power->pd_update_pending) {
        power->pd_update_pending = true;
        orvo_event_loop_pend_callback(power->event_loop, power_pending_pd_update, power);
    }
}

Power* power_alloc(void) {
    auto* power = static_cast<Power*>(orvo_malloc(sizeof(Power))); // zero-filled
    power->input_current_limit = 500;
    power->charger_current_limit = POWER_CHARGE_CURRENT_MAX_MA;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->charge_last = -1.0f;
    power->settings.charge_limit = 100;
    power->published_lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    power->event_loop = orvo_event_loop_alloc();
    power->gpio_semaphore = orvo_semaphore_alloc(1, 0);
    power->message_queue = orvo_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->bat_cal = power_get_crude_calibration();
    orvo_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, OrvoEventLoopEventIn,
                                            power_message_callback, power);
    OrvoMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    orvo_event_loop_subscribe_message_queue(power->event_loop, pd_queue, OrvoEventLoopEventIn, power_usb_pd_msg_handler,
                                            power->usb_pd);
    orvo_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick_callback, power);
    power_load_bat_cal(power, POWER_BAT_CAL_PATH);
    power->event_pubsub = orvo_pubsub_alloc();
    return power;
}

void power_run(Power* power) {
    orvo_check(power);
    power->thread_id = orvo_thread_get_current_id();
    ORVO_LOG_I(TAG, "Configuring interrupt source");
    orvo_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, OrvoEventLoopEventIn,
                                        power_gpio_callback, power);
    orvo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    orvo_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    ORVO_LOG_I(TAG, "Initializing charger");
    {
        Bus bus;
        power->state.charger_alive = bq25798_init(kBus);
        if(power->state.charger_alive) {
            ORVO_LOG_I(TAG, "Charger is ready");
            bq25798_reset(kBus);
            bq25798_set_cfg(kBus);
        } else {
            // Logged once; the poll tries the charger again every tick
            ORVO_LOG_E(TAG, "Charger is absent");
        }
        Bq25798ChargerStatus status = {};
        const bool read = power->state.charger_alive && bq25798_get_charger_status(kBus, &status);
        power->state.usb_connected = read && status.vbus_present;
        if(read && status.vbat_present_stat) {
            power->state.battery_ready = true;
            publish(power, PowerEventBatteryPresent);
            ORVO_LOG_I(TAG, "Battery is present");
        } else {
            power->state.battery_ready = false;
            publish(power, PowerEventBatteryNotPresent);
            ORVO_LOG_I(TAG, "Battery is not present");
        }
        power->state.pd_initialized = false;
        power->info.voltage_battery = 0;
        if(power->state.charger_alive) {
            bq25798_set_charge_current_limit(kBus, power->charger_current_limit);
            bq25798_set_charge_voltage_limit(kBus, POWER_CHARGE_VOLTAGE_LIMIT_MV);
        }
    }

    power->shipping_mode_wait = false;
    if(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagRebootIntoShippingMode)) {
        orvo_hal_nvm_reset_flag(OrvoHalNvmFlagRebootIntoShippingMode);
        power->shipping_mode_wait = true;
        if(power->state.usb_connected) {
            ORVO_LOG_I(TAG, "Awaiting for USB to be disconnected to enter shipping mode...");
        } else {
            ORVO_LOG_I(TAG, "Entering shipping mode...");
            power->shipping_mode_wait = false;
            power_handle_shutdown(power, false);
        }
    }

    publish_info(power);
    orvo_record_create(RECORD_POWER, power);
    g_power = power;
    ORVO_LOG_I(TAG, "Running event loop");
    for(;;) orvo_event_loop_run(power->event_loop);
}

int32_t power_srv_app(void* context) {
    (void)context;
    power_run(power_alloc());
}

void power_on_orderly_power_off(void) {
    Power* power = g_power.load();
    if(!power || g_shutdown_published.exchange(true)) return;
    const PowerEvent event = {PowerEventShutdown};
    orvo_pubsub_publish(power->event_pubsub, &event);
}

} // extern "C"
