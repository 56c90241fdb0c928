// Geolocation values: the mode texts and the validity rule.
#include "js_app_settings.h"

#include <cmath>
#include <cstring>

// Translates geolocation modes to and from their texts through one table indexed by the enum
// value, and decides whether a whole geolocation value is acceptable.
const char* const js_app_settings_geo_mode_map[2] = {"auto", "fixed"};

bool js_app_settings_geo_mode_parse(const char* text, JsAppSettingsGeoMode* mode) {
    if(text == nullptr) return false;
    for(int32_t i = 0; i < 2; i++) {
        if(strcmp(text, js_app_settings_geo_mode_map[i]) == 0) {
            *mode = static_cast<JsAppSettingsGeoMode>(i);
            return true;
        }
    }
    return false;
}

const char* js_app_settings_geo_mode_format(JsAppSettingsGeoMode mode) {
    const auto index = static_cast<int32_t>(mode);
    return index >= 0 && index < 2 ? js_app_settings_geo_mode_map[index] : "unknown";
}

// Auto requires NaN in both coordinates. Fixed uses inclusive ranges, so latitude 90 passes and
// 90.5 fails; NaN fails the comparisons, so a fixed value lacking a coordinate is refused too.
bool js_app_settings_geo_is_valid(const JsAppSettingsGeoValue* value) {
    if(value->mode != JsAppSettingsGeoModeAuto && value->mode != JsAppSettingsGeoModeFixed) return false;
    if(strnlen(value->name, sizeof(value->name)) == 0) return false;
    if(value->mode == JsAppSettingsGeoModeAuto) return std::isnan(value->latitude) && std::isnan(value->longitude);
    return value->latitude >= -90.0f && value->latitude <= 90.0f && value->longitude >= -180.0f &&
           value->longitude <= 180.0f;
}
