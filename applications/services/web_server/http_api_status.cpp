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

// What a reply is made of beyond what stays fixed while the device runs (identity, OTP records,
// build): a reply printed from these inputs is served again for as long as they read the same.
struct StatusInputs {
    bool sl_info_ready = false; // the co-processor's values are fixed once they are all in
    unsigned long uptime_s = 0; // the uptime's resolution
    bool auto_update_enabled = false;
    bool is_charging = false;
    bool is_full_charged = false;
    uint8_t charge = 0;
    float voltage_battery = 0;
    int32_t current_battery = 0;
    float voltage_usb = 0;

    bool operator==(const StatusInputs&) const = default;
};

// The last reply of one section, or of all of them, and the inputs it was printed from.
struct CachedReply {
    bool valid = false;
    StatusInputs inputs;
    std::string text;
};

constexpr size_t kSectionCount = 4;

struct StatusCtx {
    int64_t boot_time;
    // The services read on every request
    SlInfo* sl_info = nullptr;
    Updater* updater = nullptr;
    Power* power = nullptr;
    CachedReply cached[kSectionCount + 1]; // one per section, the last for the whole reply
};

// A service's record, opened on first use and held until the module is freed.
template <typename T>
T* source(T*& held, const char* record) {
    if(!held) held = static_cast<T*>(orvo_record_open(record));
    return held;
}

void close_sources(StatusCtx* ctx) {
    if(ctx->power) orvo_record_close(RECORD_POWER);
    if(ctx->updater) orvo_record_close(RECORD_UPDATER);
    if(ctx->sl_info) orvo_record_close(RECORD_SL_INFO);
}

// An integer member printed straight from its value (cJSON would print it through a double and
// read the text back to check it).
void add_integer(cJSON* object, const char* member, long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text) - 1, value).ptr;
    *end = '\0';
    cJSON_AddRawToObject(object, member, text);
}

void add_sl_info_text(const StatusCtx* ctx, cJSON* object, const char* member, const char* key) {
    const char* value = nullptr;
    if(sl_info_get_value(ctx->sl_info, key, &value) == SlInfoStatusOk) cJSON_AddStringToObject(object, member, value);
}

void read_sl_info(StatusCtx* ctx, StatusInputs* in) {
    const char* value = nullptr;
    in->sl_info_ready =
        sl_info_get_value(source(ctx->sl_info, RECORD_SL_INFO), "sl_nwp_firmware", &value) != SlInfoStatusNotReady;
}

cJSON* device_section(const StatusCtx* ctx, const StatusInputs&) {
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
    add_sl_info_text(ctx, o, "wifi_mac", "sl_wifi_mac");
    add_sl_info_text(ctx, o, "ble_mac", "sl_ble_mac");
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

cJSON* firmware_section(const StatusCtx* ctx, const StatusInputs&) {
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
    add_sl_info_text(ctx, o, "nwp_version", "sl_nwp_firmware");
    cJSON_AddStringToObject(o, "matter_version", "1.0");
    return o;
}

void read_system(StatusCtx* ctx, StatusInputs* in) {
    in->uptime_s = orvo_get_tick() / orvo_kernel_get_tick_frequency();
    UpdaterSettings settings{};
    updater_get_settings(source(ctx->updater, RECORD_UPDATER), &settings);
    in->auto_update_enabled = settings.autoupdate_enabled;
}

cJSON* system_section(const StatusCtx* ctx, const StatusInputs& in) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "api_semver", WEB_SERVER_API_VERSION);
    const unsigned long seconds = in.uptime_s;
    char uptime[48];
    snprintf(uptime, sizeof(uptime), "%02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24,
             seconds / 60 % 60, seconds % 60);
    cJSON_AddStringToObject(o, "uptime", uptime);
    char boot_time[24];
    snprintf(boot_time, sizeof(boot_time), "%lld", static_cast<long long>(ctx->boot_time));
    cJSON_AddRawToObject(o, "boot_time", boot_time); // a number, exact beyond a double's 53 bits
    cJSON_AddBoolToObject(o, "auto_update_enabled", in.auto_update_enabled);
    return o;
}

// The power service's published copy: a copy under its lock, no call into its thread.
void read_power(StatusCtx* ctx, StatusInputs* in) {
    PowerInfo info{};
    power_get_info(source(ctx->power, RECORD_POWER), &info);
    in->is_charging = info.is_charging;
    in->is_full_charged = info.is_full_charged;
    in->charge = info.charge;
    in->voltage_battery = info.voltage_battery;
    in->current_battery = info.current_battery;
    in->voltage_usb = info.voltage_usb;
}

cJSON* power_section(const StatusCtx*, const StatusInputs& in) {
    cJSON* o = cJSON_CreateObject();
    const char* state = in.is_charging ? (in.is_full_charged ? "charged" : "charging") : "discharging";
    cJSON_AddStringToObject(o, "state", state);
    add_integer(o, "battery_charge", in.charge);
    add_integer(o, "battery_voltage", static_cast<int64_t>(in.voltage_battery));
    add_integer(o, "battery_current", in.current_battery);
    add_integer(o, "usb_voltage", static_cast<int64_t>(in.voltage_usb));
    return o;
}

struct Section {
    const char* name;
    void (*read)(StatusCtx*, StatusInputs*);
    cJSON* (*build)(const StatusCtx*, const StatusInputs&);
};

const Section kSections[kSectionCount] = {
    {"device", read_sl_info, device_section},
    {"firmware", read_sl_info, firmware_section},
    {"system", read_system, system_section},
    {"power", read_power, power_section},
};

// The reply of one section or of all (`only` NULL) as one object, printed in one pass with its
// line end into `out`. False when it cannot be produced.
bool print_status(const Section* only, const StatusCtx* ctx, const StatusInputs& in, std::string& out) {
    cJSON* root = nullptr;
    if(only) {
        root = only->build(ctx, in);
    } else if((root = cJSON_CreateObject())) {
        for(const Section& s : kSections) {
            cJSON* section = s.build(ctx, in);
            if(!section || !cJSON_AddItemToObject(root, s.name, section)) {
                cJSON_Delete(section);
                cJSON_Delete(root);
                return false;
            }
        }
    }
    if(!root) return false;
    // The printer may ask for a few bytes more than it writes; "\n" and the NUL follow the text.
    constexpr size_t kSlack = 8;
    char buffer[2048];
    bool printed = false;
    if(cJSON_PrintPreallocated(root, buffer, static_cast<int>(sizeof(buffer) - kSlack), false)) {
        out.assign(buffer);
        printed = true;
    } else if(char* text = cJSON_PrintUnformatted(root)) {
        out.assign(text);
        cJSON_free(text);
        printed = true;
    }
    cJSON_Delete(root);
    if(printed) out += '\n';
    return printed;
}

// The reply as a fresh print would give it now: the last one again while its inputs read the same.
const char* status_text(const Section* only, StatusCtx* ctx) {
    StatusInputs in;
    if(only) {
        only->read(ctx, &in);
    } else {
        for(const Section& s : kSections) s.read(ctx, &in);
    }
    CachedReply& cached = ctx->cached[only ? static_cast<size_t>(only - kSections) : kSectionCount];
    if(cached.valid && cached.inputs == in) return cached.text.c_str();
    cached.valid = print_status(only, ctx, in, cached.text);
    cached.inputs = in;
    return cached.valid ? cached.text.c_str() : nullptr;
}

void reply_failed(mg_connection* conn) {
    http_api::reply_error(conn, 503, "Failed to get status");
}

} // namespace

void* http_api_status_alloc(void) {
    return new StatusCtx{orvo_hal_rtc_get_timestamp()};
}

void http_api_status_free(void* ctx) {
    auto* status = static_cast<StatusCtx*>(ctx);
    close_sources(status);
    delete status;
}

bool http_api_status_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void* p) {
    auto* ctx = static_cast<StatusCtx*>(p);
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
    const char* text = status_text(only, ctx);
    if(!text) {
        reply_failed(conn);
        return true;
    }
    http_api::reply_json_text(conn, 200, text);
    return true;
}
