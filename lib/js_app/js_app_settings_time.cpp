// Text form of time values: "HH:MM" or "HH:MM:SS".
#include "js_app_settings.h"

#include <cstring>

namespace {

// Needs exactly two digits, so "7:" fails. On failure value is left as it was.
bool two_digits(const char* text, uint8_t* value) {
    if(text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    *value = static_cast<uint8_t>((text[0] - '0') * 10 + (text[1] - '0'));
    return true;
}

} // namespace

// value is written only after the whole text has passed, so on false it keeps its former content.
// "09:05" gives hour 9, minute 5, second 0 and has_seconds false.
bool js_app_settings_time_parse(const char* text, JsAppSettingsTimeValue* value) {
    if(text == nullptr) return false;
    const size_t length = strlen(text);
    if(length != 5 && length != 8) return false;
    uint8_t hour = 0, minute = 0, second = 0;
    if(!two_digits(text, &hour) || text[2] != ':' || !two_digits(text + 3, &minute)) return false;
    const bool has_seconds = length == 8;
    if(has_seconds && (text[5] != ':' || !two_digits(text + 6, &second))) return false;
    utz_time_t time{};
    // "99:99" gets this far: up to here the digits have been checked, not the ranges.
    if(!utz_time_init_checked(hour, minute, second, &time)) return false;
    value->time = time;
    value->has_seconds = has_seconds;
    return true;
}

// has_seconds picks the form, so a value parsed from "09:05" prints as "09:05" again and not as
// "09:05:00".
void js_app_settings_time_format(const JsAppSettingsTimeValue* value, OrvoString* text) {
    if(value->has_seconds) {
        orvo_string_printf(text, "%02hhu:%02hhu:%02hhu", value->time.hour, value->time.minute, value->time.second);
    } else {
        orvo_string_printf(text, "%02hhu:%02hhu", value->time.hour, value->time.minute);
    }
}
