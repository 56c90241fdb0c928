// The "time" module: the local time, setting the clock, the time zone and the list of zones.
#include "http_api_device_modules_internal.h"

#include <orvo_hal_rtc.h>
#include <time_service.h>
#include <tzutil.h>

#include <core/log.h>
#include <core/record.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kTag = "HttpTime";
constexpr size_t kTimestampMax = 26;

// The longest name of the built-in zones: a longer one cannot name a zone.
size_t longest_zone_name() {
    static const size_t longest = [] {
        size_t n = 0;
        for(const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name))
            n = std::max(n, strlen(name));
        return n;
    }();
    return longest;
}

std::string zone_object(const TzutilTzInfo& info) {
    char offset[DATETIME_OFFSET_BUF_SIZE];
    datetime_format_offset(&info.offset, offset);
    char abbr[8];
    tzutil_get_abbr(&info, abbr, sizeof(abbr));
    char text[128];
    snprintf(text, sizeof(text), "{\"name\":\"%s\",\"offset\":\"%s\",\"abbr\":\"%s\"}", info.name, offset, abbr);
    return text;
}

Time* open_time() {
    return static_cast<Time*>(orvo_record_open(RECORD_TIME));
}

void close_time() {
    orvo_record_close(RECORD_TIME);
}

void get_time(mg_connection* conn, mg_http_message*) {
    const LocalTime now = time_get_local_time(open_time());
    close_time();
    char text[DATETIME_TIMESTAMP_BUF_SIZE];
    datetime_format_timestamp(&now, text);
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"timestamp\":\"%s\"}\n", text);
}

void set_timestamp(mg_connection* conn, mg_http_message* msg) {
    std::string text;
    const http_api::QueryVar var = http_api::query_var(msg, "timestamp", kTimestampMax, text);
    DateTime utc{};
    if(var == http_api::QueryVar::Absent) {
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    if(var == http_api::QueryVar::TooLong || !datetime_parse_timestamp(text.c_str(), &utc)) {
        ORVO_LOG_E(kTag, "Error parsing timestamp: %s", text.c_str());
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    const DateTimeMs when{utc, 0};
    orvo_hal_rtc_set_datetime(&when);
    http_api::reply_ok(conn);
}

void get_timezone(mg_connection* conn, mg_http_message*) {
    TimeSettings settings{};
    time_get_settings(open_time(), &settings);
    close_time();
    const DateTimeMs now = orvo_hal_rtc_get_datetime();
    TzutilTzInfo info{};
    if(!settings.timezone.name || !tzutil_get_info_by_name(settings.timezone.name, &now.dt, &info)) {
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    http_api::reply_json_text(conn, 200, zone_object(info) + "\n");
}

void set_timezone(mg_connection* conn, mg_http_message* msg) {
    std::string name;
    utz_zone_t zone{};
    if(http_api::query_var(msg, "timezone", longest_zone_name(), name) != http_api::QueryVar::Present ||
       !utz_get_zone_by_name(name.c_str(), &zone)) {
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    ORVO_LOG_D(kTag, "Set timezone %s", name.c_str());
    Time* time = open_time();
    TimeSettings settings{};
    time_get_settings(time, &settings);
    settings.timezone = zone;
    const bool saved = time_set_settings(time, &settings);
    close_time();
    if(!saved) {
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    http_api::reply_ok(conn);
}

void get_zone_list(mg_connection* conn, mg_http_message*) {
    const DateTimeMs now = orvo_hal_rtc_get_datetime();
    std::string body = "{\"list\":[";
    bool first = true;
    for(const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name)) {
        TzutilTzInfo info{};
        if(!tzutil_get_info_by_name(name, &now.dt, &info)) continue;
        if(!first) body += ",";
        first = false;
        body += zone_object(info);
    }
    body += "]}";
    http_api::reply_json_text(conn, 200, body);
}

struct TimeRow {
    const char* path;
    uint32_t methods;
    void (*get)(mg_connection*, mg_http_message*);
    void (*post)(mg_connection*, mg_http_message*);
};

const TimeRow kRows[] = {
    {"", HttpMethodGet, get_time, nullptr},
    {"timestamp", HttpMethodPost, nullptr, set_timestamp},
    {"timezone", HttpMethodGet | HttpMethodPost, get_timezone, set_timezone},
    {"tzlist", HttpMethodGet, get_zone_list, nullptr},
};

} // namespace

bool http_api_time_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    const char* sub = orvo_string_get_cstr(path);
    for(const TimeRow& row : kRows) {
        if(strcmp(sub, row.path) != 0) continue;
        if(method == HttpMethodGet && row.get) {
            row.get(conn, msg);
        } else if(method == HttpMethodPost && row.post) {
            row.post(conn, msg);
        } else if(method == HttpMethodOptions) {
            http_reply_cors_preflight(conn, row.methods);
        } else {
            http_reply_405_method_not_allowed(conn, row.methods, false);
        }
        return true;
    }
    return false;
}
