// The settings an app declares in "appmeta/settings.json": the schema tree, value checks and the
// text forms of colours, times and geolocations. No state of its own; any thread.
#pragma once

#include <core/string.h>
#include <toolbox/color.h>
#include <utz/utz.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JS_APP_SETTINGS_FORMAT_VERSION 1u
/** Longest schema text accepted. */
#define JS_APP_SETTINGS_SCHEMA_SIZE_MAX (64u * 1024u)
#define JS_APP_SETTINGS_STRING_LENGTH_DEFAULT 64u
#define JS_APP_SETTINGS_STRING_LENGTH_MAX 255u
#define JS_APP_SETTINGS_ENUM_OPTIONS_MAX 32u
#define JS_APP_SETTINGS_GEO_NAME_LENGTH_MAX 128u
#define JS_APP_SETTINGS_GROUP_DEPTH_MAX 4u

typedef enum : int32_t {
    JsAppSettingsNodeTypeBool = 0,
    JsAppSettingsNodeTypeInt = 1,
    JsAppSettingsNodeTypeString = 2,
    JsAppSettingsNodeTypeEnum = 3,
    JsAppSettingsNodeTypeColor = 4,
    JsAppSettingsNodeTypeTime = 5,
    JsAppSettingsNodeTypeGeo = 6,
    JsAppSettingsNodeTypeGroup = 7,
    JsAppSettingsNodeTypesCount = 8,
} JsAppSettingsNodeType;

typedef enum : int32_t {
    JsAppSettingsGeoModeAuto = 0,
    JsAppSettingsGeoModeFixed = 1,
} JsAppSettingsGeoMode;

typedef struct {
    utz_time_t time;
    bool has_seconds;
} JsAppSettingsTimeValue;

typedef struct {
    JsAppSettingsGeoMode mode;
    char name[JS_APP_SETTINGS_GEO_NAME_LENGTH_MAX + 1];
    float latitude; /**< NaN when absent */
    float longitude; /**< NaN when absent */
} JsAppSettingsGeoValue;

typedef struct JsAppSettingsNode JsAppSettingsNode;

typedef struct {
    bool default_value;
} JsAppSettingsBoolData;

typedef struct {
    int32_t default_value;
    int32_t min_value;
    int32_t max_value;
    uint32_t value_step;
} JsAppSettingsIntData;

typedef struct {
    char* default_value;
    uint32_t min_length;
    uint32_t max_length;
    bool is_sensitive;
} JsAppSettingsStringData;

typedef struct {
    char* value;
    char* label;
} JsAppSettingsEnumOption;

typedef struct {
    int32_t default_index;
    JsAppSettingsEnumOption* options;
    size_t options_count;
} JsAppSettingsEnumData;

typedef struct {
    Color default_value;
} JsAppSettingsColorData;

typedef struct {
    JsAppSettingsTimeValue default_value;
} JsAppSettingsTimeData;

typedef struct {
    JsAppSettingsGeoValue default_value;
} JsAppSettingsGeoData;

typedef struct {
    JsAppSettingsNode* nodes;
    size_t nodes_count;
} JsAppSettingsGroupData;

struct JsAppSettingsNode {
    char* id;
    char* label;
    char* description; /**< NULL when absent */
    JsAppSettingsNodeType type;
    void* data; /**< the type's data above */
};

typedef struct {
    int32_t version;
    JsAppSettingsNode* nodes;
    size_t nodes_count;
} JsAppSettings;

/** Parses a schema text (at most JS_APP_SETTINGS_SCHEMA_SIZE_MAX bytes); NULL on any error, which is
 * logged with tag "JsAppSettings". A NULL `data` stops the system. */
JsAppSettings* js_app_settings_parse(const char* data, uint32_t length);
void js_app_settings_free(JsAppSettings* settings);
/** Checks a value in memory form against the node's rules; types without rules accept all. */
bool js_app_settings_validate_value(const JsAppSettingsNode* node, const void* value);

/** "#RRGGBB" (alpha 255) or "#RRGGBBAA". */
bool js_app_settings_color_parse(const char* text, Color* color);
void js_app_settings_color_format(const Color* color, OrvoString* text);

/** "HH:MM" or "HH:MM:SS". */
bool js_app_settings_time_parse(const char* text, JsAppSettingsTimeValue* value);
void js_app_settings_time_format(const JsAppSettingsTimeValue* value, OrvoString* text);

/** "auto" / "fixed"; other modes format as "unknown". */
extern const char* const js_app_settings_geo_mode_map[2];
bool js_app_settings_geo_mode_parse(const char* text, JsAppSettingsGeoMode* mode);
const char* js_app_settings_geo_mode_format(JsAppSettingsGeoMode mode);
/** The geolocation rule: a known mode, a name, and coordinates present (in range) exactly when fixed. */
bool js_app_settings_geo_is_valid(const JsAppSettingsGeoValue* value);

#ifdef __cplusplus
}
#endif
