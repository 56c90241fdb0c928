// The "kivo" module (the focus timer's running state and its two profile slots) and the
// "smart_home" module (the smart-home switch, its start-up mode, pairing and reset).
#include "http_api_device_modules_internal.h"

#include <kivo_timer.h>
#include <kivo_timer_format.h>
#include <matter.h>
#include <orvo_hal_rtc.h>

#include <core/record.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

namespace {

// ---- Focus timer --------------------------------------------------------------------------------

struct ProfileSlot {
    const char* name;
    KivoTimerProfileId id;
};

const ProfileSlot api_kivo_profile_path_table[] = {
    {"kivo", KivoTimerProfileIdKivo},
    {"custom", KivoTimerProfileIdCustom},
};

// A serialized text as the reply body, then freed.
void reply_serialized(mg_connection* conn, char* text) {
    if(!text) {
        http_api::reply_error(conn, 500, "Failed to serialize");
        return;
    }
    http_api::reply_json_text(conn, 200, text);
    cJSON_free(text);
}

bool snapshot_request(OrvoString*, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(method == HttpMethodGet) {
        auto* timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
        KivoTimerSnapshot snapshot{};
        kivo_timer_get_snapshot(timer, &snapshot);
        orvo_record_close(RECORD_KIVO_TIMER);
        char* text = kivo_timer_snapshot_serialize(&snapshot);
        if(!text) {
            http_api::reply_error(conn, 500, "Failed to serialize snapshot");
            return true;
        }
        reply_serialized(conn, text);
        return true;
    }
    KivoTimerSnapshot snapshot{};
    if(!kivo_timer_snapshot_deserialize(&snapshot, msg->body.buf ? msg->body.buf : "", msg->body.len)) {
        http_api::reply_error(conn, 400, "Failed to parse snapshot");
        return true;
    }
    auto* timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    kivo_timer_set_snapshot(timer, &snapshot);
    orvo_record_close(RECORD_KIVO_TIMER);
    http_api::reply_ok(conn);
    return true;
}

bool profiles_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    const ProfileSlot* slot = nullptr;
    for(const ProfileSlot& s : api_kivo_profile_path_table) {
        if(strcmp(orvo_string_get_cstr(path), s.name) == 0) slot = &s;
    }
    if(!slot) {
        http_api::reply_error(conn, 400, "Invalid profile slot name");
        return true;
    }
    if(method == HttpMethodGet) {
        auto* timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
        KivoTimerProfile profile{};
        kivo_timer_get_profile(timer, slot->id, &profile);
        orvo_record_close(RECORD_KIVO_TIMER);
        reply_serialized(conn, kivo_timer_profile_serialize(&profile));
        return true;
    }
    KivoTimerProfile profile{};
    if(!kivo_timer_profile_deserialize(&profile, msg->body.buf ? msg->body.buf : "", msg->body.len)) {
        http_api::reply_error(conn, 400, "Failed to parse profile");
        return true;
    }
    auto* timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    kivo_timer_set_profile(timer, slot->id, &profile);
    orvo_record_close(RECORD_KIVO_TIMER);
    http_api::reply_ok(conn);
    return true;
}

const HttpHandler kKivoRows[] = {
    {"snapshot",
     HttpMethodGet | HttpMethodPut,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, snapshot_request, nullptr}}},
    {"profiles",
     HttpMethodGet | HttpMethodPut,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, profiles_request, nullptr}}},
};

// ---- Smart home ---------------------------------------------------------------------------------

const char* const kStartupModes[MatterSwitchStartupModeMax] = {"off", "on", "toggle", "last"};
const char* const kCommissioningStatuses[MatterCommissioningStatusMax] = {"never_started", "started",
                                                                          "completed_successfully", "failed"};

void reply_unavailable(mg_connection* conn) {
    http_api::reply_error(conn, 503, "Smart home unavailable");
}

void reply_cjson(mg_connection* conn, cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    reply_serialized(conn, text);
}

// How long a request waits for the Matter service (it may be busy with the co-processor): past it
// the request is answered as unavailable and the service's late answer is dropped.
constexpr uint32_t kMatterCallLimitMs = 3000;

Matter* open_matter() {
    return static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
}

void close_matter() {
    orvo_record_close(RECORD_MATTER);
}

void switch_get(mg_connection* conn) {
    uint8_t state = MatterSwitchStateUnknown;
    orvo_state_get(matter_get_switch_state(open_matter()), &state);
    close_matter();
    if(state == MatterSwitchStateUnknown) {
        reply_unavailable(conn);
        return;
    }
    http_api::reply_json_text(conn, 200, state == MatterSwitchStateOn ? "{\"state\":true}" : "{\"state\":false}");
}

// Both members are checked before anything changes: a start-up name that is not a mode is refused
// without setting the state the same request carries.
void switch_post(mg_connection* conn, mg_http_message* msg) {
    cJSON* body = cJSON_ParseWithLength(msg->body.buf, msg->body.len);
    const cJSON* state = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "state") : nullptr;
    const cJSON* startup = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "startup") : nullptr;
    const bool has_state = cJSON_IsBool(state);
    const bool has_startup = cJSON_IsString(startup);
    int mode = -1;
    for(int i = 0; has_startup && i < MatterSwitchStartupModeMax; i++) {
        if(strcmp(startup->valuestring, kStartupModes[i]) == 0) mode = i;
    }
    const bool on = has_state && cJSON_IsTrue(state);
    cJSON_Delete(body);
    if(!has_state && !has_startup) {
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    if(has_startup && mode < 0) {
        reply_unavailable(conn);
        return;
    }
    Matter* matter = open_matter();
    bool ok = true;
    if(has_state)
        ok = matter_set_switch_state(matter, on ? MatterSwitchStateOn : MatterSwitchStateOff) == MatterStatusOk;
    if(ok && has_startup)
        ok = matter_set_switch_startup_mode(matter, static_cast<MatterSwitchStartupMode>(mode)) == MatterStatusOk;
    close_matter();
    if(ok) {
        http_api::reply_ok(conn);
    } else {
        reply_unavailable(conn);
    }
}

bool switch_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodGet) {
        switch_get(conn);
    } else {
        switch_post(conn, msg);
    }
    return true;
}

void pairing_get(mg_connection* conn) {
    MatterCommissionedFabrics fabrics{};
    const MatterStatus status = matter_get_commissioned_fabrics_timed(open_matter(), &fabrics, kMatterCallLimitMs);
    close_matter();
    if(status != MatterStatusOk || fabrics.last_status >= MatterCommissioningStatusMax) {
        reply_unavailable(conn);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "fabric_count", fabrics.count);
    cJSON* latest = cJSON_AddObjectToObject(root, "latest_pairing_status");
    cJSON_AddStringToObject(latest, "value", kCommissioningStatuses[fabrics.last_status]);
    if(fabrics.last_status_at != 0) cJSON_AddNumberToObject(latest, "timestamp", fabrics.last_status_at / 1000);
    reply_cjson(conn, root);
}

void pairing_post(mg_connection* conn) {
    MatterCommissioningInfo info{};
    const MatterStatus status = matter_enable_commissioning_timed(open_matter(), &info, kMatterCallLimitMs);
    close_matter();
    if(status != MatterStatusOk) {
        reply_unavailable(conn);
        return;
    }
    info.qr_code[sizeof(info.qr_code) - 1] = '\0';
    info.manual_code[sizeof(info.manual_code) - 1] = '\0';
    const uint64_t until = static_cast<uint64_t>(orvo_hal_rtc_get_timestamp_ms()) + info.window_duration_s * 1000ULL;
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "available_until", std::to_string(until).c_str());
    cJSON_AddStringToObject(root, "qr_code", info.qr_code);
    cJSON_AddStringToObject(root, "manual_code", info.manual_code);
    reply_cjson(conn, root);
}

void pairing_delete(mg_connection* conn) {
    const MatterStatus status = matter_factory_reset_timed(open_matter(), MatterRebootAutomatically, kMatterCallLimitMs);
    close_matter();
    if(status != MatterStatusOk) {
        reply_unavailable(conn);
        return;
    }
    http_api::reply_ok(conn);
}

bool pairing_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodGet) {
        pairing_get(conn);
    } else if(method == HttpMethodPost) {
        pairing_post(conn);
    } else {
        pairing_delete(conn);
    }
    return true;
}

const HttpHandler kSmartHomeRows[] = {
    {"pairing",
     HttpMethodGet | HttpMethodPost | HttpMethodDelete,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, pairing_request, nullptr}}},
    {"switch", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, switch_request, nullptr}}},
};

template <size_t N>
void* sub_table(const HttpHandler (&rows)[N]) {
    return http_api_sub_table_alloc(rows, N);
}

} // namespace

void* http_api_kivo_alloc(void) {
    return sub_table(kKivoRows);
}

void* http_api_smart_home_alloc(void) {
    return sub_table(kSmartHomeRows);
}
