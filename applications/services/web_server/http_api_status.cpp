// The "status" module: device, firmware, system and power information.
#include "http_api_device_modules_internal.h"

#include <intercom.h>
#include <orvo_hal_rtc.h>
#include <orvo_hal_version.h>
#include <power.h>
#include <sl_info.h>
#include <updater.h>
#include <version/version.h>

#include <core/kernel.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <charconv>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct StatusCtx {
    int64_t boot_time;
};

// An integer member printed straight from its value (cJSON would print it through a double and
// read the text back to check it).
void add_integer(cJSON* object, const char* member, long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text) - 1, value).ptr;
    *end = '\0';
    cJSON_AddRawToObject(object, member, text);
}

void add_sl_info_text(cJSON* object, const char* member, const char* key) {
    auto* sl_info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
    const char* value = nullptr;
    if(sl_info_get_value(sl_info, key, &value) == SlInfoStatusOk) cJSON_AddStringToObject(object, member, value);
    orvo_record_close(RECORD_SL_INFO);
}

cJSON* device_section(const StatusCtx*) {
    cJSON* o = cJSON_CreateObject();
    std::string serial;
    const uint8_t* uid = orvo_hal_version_uid();
    for(size_t i = 0; i < orvo_hal_version_uid_size(); i++) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", uid[i]);
        serial += hex;
    }
    cJSON_AddStringToObject(o, "serial_number", serial.c_str());
    const uint8_t* mac = orvo_hal_version_get_usb_mac();
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    cJSON_AddStringToObject(o, "usb_mac", text);
    add_sl_info_text(o, "wifi_mac", "sl_wifi_mac");
    add_sl_info_text(o, "ble_mac", "sl_ble_mac");
    const bool otp_valid =
        orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp1) && orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp2) &&
        orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp3) && orvo_hal_version_is_otp_valid(OrvoHalOtpBlockOtp4);
    cJSON_AddBoolToObject(o, "otp_valid", otp_valid);
    if(otp_valid) {
        cJSON_AddStringToObject(o, "otp_model", orvo_hal_version_get_model_code());
        add_integer(o, "otp_timestamp", orvo_hal_version_get_hw_timestamp());
    }
    uint32_t flags = 0;
    const char* security = "unknown";
    if(updater_get_active_security_flags(&flags)) {
        const bool nwp = flags & UPDATER_SECURITY_NWP_SIGNED;
        const bool m4 = flags & UPDATER_SECURITY_M4_SIGNED;
        security = nwp && m4 ? "secure" : (nwp || m4) ? "other" : "insecure";
    }
    cJSON_AddStringToObject(o, "firmware_security", security);
    return o;
}

cJSON* firmware_section(const StatusCtx*) {
    cJSON* o = cJSON_CreateObject();
    const Version* v = version_get();
    cJSON_AddStringToObject(o, "version", version_get_version(v));
    add_integer(o, "target", version_get_target(v));
    cJSON_AddStringToObject(o, "branch", version_get_gitbranch(v));
    cJSON_AddStringToObject(o, "build_date", version_get_builddate(v));
    std::string hash = version_get_githash(v);
    if(version_get_dirty_flag(v)) hash += "-dirty";
    cJSON_AddStringToObject(o, "commit_hash", hash.c_str());
    cJSON_AddStringToObject(o, "intercom_version", intercom_get_version_string());
    add_sl_info_text(o, "nwp_version", "sl_nwp_firmware");
    cJSON_AddStringToObject(o, "matter_version", "1.0");
    return o;
}

cJSON* system_section(const StatusCtx* ctx) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "api_semver", WEB_SERVER_API_VERSION);
    const unsigned long seconds = orvo_get_tick() / orvo_kernel_get_tick_frequency();
    char uptime[48];
    snprintf(uptime, sizeof(uptime), "%02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24,
             seconds / 60 % 60, seconds % 60);
    cJSON_AddStringToObject(o, "uptime", uptime);
    char boot_time[24];
    snprintf(boot_time, sizeof(boot_time), "%lld", static_cast<long long>(ctx->boot_time));
    cJSON_AddRawToObject(o, "boot_time", boot_time); // a number, exact beyond a double's 53 bits
    auto* updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    UpdaterSettings settings{};
    updater_get_settings(updater, &settings);
    orvo_record_close(RECORD_UPDATER);
    cJSON_AddBoolToObject(o, "auto_update_enabled", settings.autoupdate_enabled);
    return o;
}

cJSON* power_section(const StatusCtx*) {
    cJSON* o = cJSON_CreateObject();
    auto* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    PowerInfo info{};
    power_get_info(power, &info);
    orvo_record_close(RECORD_POWER);
    const char* state = info.is_charging ? (info.is_full_charged ? "charged" : "charging") : "discharging";
    cJSON_AddStringToObject(o, "state", state);
    add_integer(o, "battery_charge", info.charge);
    add_integer(o, "battery_voltage", static_cast<int64_t>(info.voltage_battery));
    add_integer(o, "battery_current", info.current_battery);
    add_integer(o, "usb_voltage", static_cast<int64_t>(info.voltage_usb));
    return o;
}

struct Section {
    const char* name;
    cJSON* (*build)(const StatusCtx*);
};

const Section kSections[] = {
    {"device", device_section},
    {"firmware", firmware_section},
    {"system", system_section},
    {"power", power_section},
};

// The reply of one section or of all (`only` NULL) as one object, printed in one pass with its
// line end: into `buffer` when it fits, else into `spill`. NULL when it cannot be produced.
const char* status_text(const Section* only, const StatusCtx* ctx, char* buffer, size_t size, std::string& spill) {
    cJSON* root = nullptr;
    if(only) {
        root = only->build(ctx);
    } else if((root = cJSON_CreateObject())) {
        for(const Section& s : kSections) {
            cJSON* section = s.build(ctx);
            if(!section || !cJSON_AddItemToObject(root, s.name, section)) {
                cJSON_Delete(section);
                cJSON_Delete(root);
                return nullptr;
            }
        }
    }
    if(!root) return nullptr;
    // The printer may ask for a few bytes more than it writes; "\n" and the NUL follow the text.
    constexpr size_t kSlack = 8;
    const char* text = nullptr;
    if(cJSON_PrintPreallocated(root, buffer, static_cast<int>(size - kSlack), false)) {
        const size_t length = std::strlen(buffer);
        buffer[length] = '\n';
        buffer[length + 1] = '\0';
        text = buffer;
    } else if(char* printed = cJSON_PrintUnformatted(root)) {
        spill = printed;
        spill += "\n";
        cJSON_free(printed);
        text = spill.c_str();
    }
    cJSON_Delete(root);
    return text;
}

void reply_failed(mg_connection* conn) {
    http_api::reply_error(conn, 503, "Failed to get status");
}

} // namespace

void* http_api_status_alloc(void) {
    return new StatusCtx{orvo_hal_rtc_get_timestamp()};
}

void http_api_status_free(void* ctx) {
    delete static_cast<StatusCtx*>(ctx);
}

bool http_api_status_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void* p) {
    const auto* ctx = static_cast<const StatusCtx*>(p);
    const std::string sub = orvo_string_get_cstr(path);
    const Section* only = nullptr;
    if(!sub.empty()) {
        for(const Section& s : kSections) {
            if(sub == s.name) only = &s;
        }
        if(!only) return false; // "ws" and the rest belong to later rows
    }
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(conn, HttpMethodGet);
        return true;
    }
    if(method != HttpMethodGet) {
        http_reply_405_method_not_allowed(conn, HttpMethodGet, false);
        return true;
    }
    char buffer[2048];
    std::string spill;
    const char* text = status_text(only, ctx, buffer, sizeof(buffer), spill);
    if(!text) {
        reply_failed(conn);
        return true;
    }
    http_api::reply_json_text(conn, 200, text);
    return true;
}
