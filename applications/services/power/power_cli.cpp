// The console command "power": charger, battery and USB PD state, charge enable, limit and
// current, PD voltage requests, switching off and reboots of either chip.
#include "power.h"

#include <cli/args.h>
#include <core/check.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/string.h>
#include <orvo_hal_nvm.h>
#include <toolbox/property.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <print/firmware_stdio.h>

#include "power_bat_cal.h"

namespace {

class PowerRecord {
public:
    PowerRecord() : power_(static_cast<Power*>(orvo_record_open(RECORD_POWER))) {}
    ~PowerRecord() {
        orvo_record_close(RECORD_POWER);
    }
    Power* get() const {
        return power_;
    }

private:
    Power* power_;
};

using Word = ArgsWord;

void usage(const char* cmd, const char* pattern) {
    cli_print_usage(cmd, pattern, nullptr);
    printf("\r\n");
}

// One signed number of the range, alone on the line.
bool read_number(OrvoString* args, int32_t min, int32_t max, int32_t* out) {
    uint32_t raw = 0;
    if(!args_read_int_and_trim(args, &raw) || !orvo_string_empty(args)) return false;
    const int32_t value = (int32_t)raw;
    if(value < min || value > max) return false;
    *out = value;
    return true;
}

void power_cli_print_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

struct Properties {
    PropertyValueContext ctx;
    Properties() : ctx{orvo_string_alloc(), orvo_string_alloc(), power_cli_print_property, '.', false, nullptr} {}
    ~Properties() {
        orvo_string_free(ctx.key);
        orvo_string_free(ctx.value);
    }
};

void power_cli_help() {
    static const char* const lines[] = {
        "Usage:\r",
        "power <cmd> <args>\r",
        "Cmd list:\r",
        "\tinfo\t - power information\r",
        "\toff\t - shutdown power\r",
        "\treboot\t - reboot\r",
        "\tboot\t - reboot to DFU bootloader\r",
        "\tch\t - charge on/off\r",
        "\tch_current\t - charge current limit\r",
        "\tch_limit\t - charge percentage limit\r",
        "\tpd_info\t - USB PD info\r",
        "\tpd_set\t - Request USB PD profile\r",
    };
    for(const char* line : lines) printf("%s\n", line);
}

void power_cli_off(PipeSide* pipe) {
    printf("Disconnect USB for shutdown\r\n");
    fflush(stdout);
    orvo_delay_ms(100);
    PowerRecord power;
    // Ctrl+C or a closed terminal gives up waiting for the cable to be pulled
    while(!power_off(power.get())) {
        orvo_delay_ms(1000);
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
    }
}

void power_cli_reboot(OrvoString* args) {
    Word word;
    PowerRebootMode mode = PowerRebootNormal;
    if(args_read_string_and_trim(args, word.get())) {
        if(word.is("sw")) {
            mode = PowerRebootNormal;
        } else if(word.is("hw")) {
            mode = PowerRebootHardware;
        } else if(word.is("u5")) {
            mode = PowerRebootNormalU5;
        } else if(word.is("917")) {
            mode = PowerRebootNormal917;
        } else {
            usage("power reboot", "<sw|hw|u5|917>");
            return;
        }
    }
    PowerRecord power;
    power_reboot(power.get(), mode);
}

void power_cli_boot(OrvoString* args) {
    Word word;
    PowerRebootMode mode;
    if(!args_read_string_and_trim(args, word.get())) {
        usage("power boot", "<u5|917>");
        return;
    }
    if(word.is("u5")) {
        mode = PowerRebootDfuU5;
    } else if(word.is("917")) {
        mode = PowerRebootDfu917;
    } else {
        usage("power boot", "<u5|917>");
        return;
    }
    PowerRecord power;
    power_reboot(power.get(), mode);
}

void power_cli_info() {
    PowerInfo info;
    {
        PowerRecord power;
        power_get_info(power.get(), &info);
    }
    Properties p;
    PropertyValueContext* c = &p.ctx;
    const char* state = info.debug.charger_status.chg_stat == Bq25798ChargerStatusChargeStatTermination ? "charged"
                        : info.is_charging                                                              ? "charging"
                                                                                                        : "discharging";
    property_value_out(c, nullptr, 1, "state", state);
    property_value_out(c, "%u%%", 2, "BAT", "level", (unsigned)info.charge);
    property_value_out(c, "%.0f mV", 2, "BAT", "voltage", (double)info.voltage_battery);
    property_value_out(c, "%d mA", 2, "BAT", "current", (int)info.current_battery);
    property_value_out(c, "%.1fC", 2, "BAT", "NTC",
                       (double)power_get_temperature_battery_celsius(info.temperature_battery));
    property_value_out(c, "%.0f mV", 2, "USB", "voltage", (double)info.voltage_usb);
    property_value_out(c, "%u mA", 2, "USB", "current", (unsigned)info.current_usb);
    property_value_out(c, "%u mA", 2, "USB", "current_limit", (unsigned)info.charge_ilim_usb);
    property_value_out(c, "%u", 2, "charger", "enabled", (unsigned)info.charge_enabled);
    property_value_out(c, "%lu%%", 2, "charger", "level_limit", (unsigned long)info.charge_level_limit);
    property_value_out(c, "%u mA", 2, "charger", "current_limit", (unsigned)info.charge_ilim_battery);
    property_value_out(c, "%.1fC", 2, "charger", "temperature", (double)info.temperature_charger);
    const uint8_t* s = info.debug.charger_status.data;
    property_value_out(c, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", s[0], s[1], s[2], s[3], s[4]);
    const uint8_t* f = info.debug.charger_fault.data;
    property_value_out(c, "%02X, %02X", 2, "charger", "fault_raw", f[0], f[1]);
    static const char* const fault0[8] = {"IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP",
                                          "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
    for(int i = 0; i < 8; i++)
        property_value_out(c, "%u", 3, "charger", "fault", fault0[i], (unsigned)((f[0] >> (7 - i)) & 1u));
    static const struct {
        const char* name;
        uint8_t bit;
    } fault1[] = {{"VSYS_SHORT", 7}, {"VSYS_OVP", 6}, {"OTG_OVP", 5}, {"OTG_UVP", 4}, {"THERM_SHUT", 2}};
    for(const auto& b : fault1)
        property_value_out(c, "%u", 3, "charger", "fault", b.name, (unsigned)((f[1] >> b.bit) & 1u));
}

void power_cli_pd_info() {
    PowerPdInfo info;
    {
        PowerRecord power;
        power_get_pd_info(power.get(), &info);
    }
    Properties p;
    PropertyValueContext* c = &p.ctx;
    property_value_out(c, "%u", 2, "PD", "cc_line", (unsigned)info.cc_line);
    property_value_out(c, "%u mA", 2, "PD", "passive_current_limit", (unsigned)info.passive_mode_current);
    property_value_out(c, "%u mV", 2, "PD", "voltage", (unsigned)info.voltage_set);
    property_value_out(c, "%u mA", 2, "PD", "current", (unsigned)info.current_max);
    property_value_out(c, "%u", 2, "PD", "mode_id", (unsigned)info.cap_id);
    property_value_out(c, "%u", 2, "PD", "capabilities_number", (unsigned)info.cap_number);
    for(uint8_t i = 0; i < info.cap_number && i < POWER_PD_CAPS_MAX; i++) {
        const PowerPdCapability& cap = info.cap[i];
        char name[16];
        std::snprintf(name, sizeof(name), "cap_%u", (unsigned)cap.pdo_id);
        if(cap.is_fixed) {
            property_value_out(c, "FIX %u mV %u mA", 2, "PD", name, (unsigned)cap.voltage_max, (unsigned)cap.current_max);
        } else {
            property_value_out(c, "PPS %u-%u mV %u mA", 2, "PD", name, (unsigned)cap.voltage_min,
                               (unsigned)cap.voltage_max, (unsigned)cap.current_max);
        }
    }
}

void power_cli_ch(OrvoString* args) {
    int32_t value = 0;
    if(!read_number(args, 0, 1, &value)) {
        usage("power ch", "<1|0>");
        return;
    }
    PowerRecord power;
    power_charge_enable(power.get(), value == 1);
}

void power_cli_ch_limit(OrvoString* args) {
    const bool debug = orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
    const int32_t lowest = debug ? 30 : 50;
    int32_t value = 0;
    if(!read_number(args, lowest, 100, &value)) {
        cli_print_usage("power ch_limit", "<percentage>", nullptr);
        printf("\r\n    percentage: %d..100%s\r\n", (int)lowest, debug ? "" : " (enable debug to extend range)");
        return;
    }
    PowerRecord power;
    power_set_charge_limit(power.get(), (uint32_t)value);
}

void power_cli_ch_current(OrvoString* args) {
    int32_t value = 0;
    if(!read_number(args, 1, (int32_t)POWER_CHARGE_CURRENT_MAX_MA, &value)) {
        usage("power ch_current", "<ma>");
        return;
    }
    PowerRecord power;
    power_set_charge_current(power.get(), (uint32_t)value);
}

void power_cli_pd_set(OrvoString* args) {
    int32_t value = 0;
    if(!read_number(args, 1, 20000, &value)) {
        usage("power pd_set", "<mv>");
        return;
    }
    PowerRecord power;
    power_set_pd_mode(power.get(), (uint32_t)value);
}

} // namespace

extern "C" void power_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    Word cmd;
    if(!args_read_string_and_trim(args, cmd.get())) {
        power_cli_help();
        return;
    }
    if(cmd.is("off")) {
        power_cli_off(pipe);
    } else if(cmd.is("reboot")) {
        power_cli_reboot(args);
    } else if(cmd.is("boot")) {
        power_cli_boot(args);
    } else if(cmd.is("info")) {
        power_cli_info();
    } else if(cmd.is("ch")) {
        power_cli_ch(args);
    } else if(cmd.is("ch_limit")) {
        power_cli_ch_limit(args);
    } else if(cmd.is("ch_current")) {
        power_cli_ch_current(args);
    } else if(cmd.is("pd_info")) {
        power_cli_pd_info();
    } else if(cmd.is("pd_set")) {
        power_cli_pd_set(args);
    } else if(cmd.is("pd_list")) {
        // Recognised; the source's capabilities are listed by "pd_info"
    } else {
        power_cli_help();
    }
}
