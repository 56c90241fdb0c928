// Parsing and checking the settings schema "appmeta/settings.json" of an app.
#include "js_app_settings.h"

#include <core/check.h>
#include <core/log.h>

#include <cJSON.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#define TAG "JsAppSettings"

namespace {

/** The field being parsed: the enclosing field's cursor (NULL at root level), its id and JSON. */
struct JsAppSettingsCursor {
    const JsAppSettingsCursor* parent;
    const char* id;
    const cJSON* json;
};

std::string cursor_path(const JsAppSettingsCursor* cursor) {
    std::string path = cursor->id;
    for(const JsAppSettingsCursor* p = cursor->parent; p != nullptr; p = p->parent)
        path = std::string(p->id) + "." + path;
    return path;
}

unsigned cursor_depth(const JsAppSettingsCursor* cursor) {
    unsigned ancestors = 0;
    for(const JsAppSettingsCursor* p = cursor->parent; p != nullptr; p = p->parent) ancestors++;
    return ancestors;
}

__attribute__((format(printf, 2, 3))) bool field_error(const JsAppSettingsCursor* cursor, const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    ORVO_LOG_E(TAG, "Field '%s': %s", cursor_path(cursor).c_str(), message);
    return false;
}

const char* json_type_name(const cJSON* item) {
    if(cJSON_IsBool(item)) return "boolean";
    if(cJSON_IsNumber(item)) return "number";
    if(cJSON_IsString(item)) return "string";
    if(cJSON_IsArray(item)) return "array";
    if(cJSON_IsObject(item)) return "object";
    if(cJSON_IsNull(item)) return "null";
    return "unknown";
}

enum class Json {
    Bool,
    Number,
    String,
    Array,
    Object
};

bool json_is(const cJSON* item, Json type) {
    switch(type) {
    case Json::Bool:
        return cJSON_IsBool(item);
    case Json::Number:
        return cJSON_IsNumber(item);
    case Json::String:
        return cJSON_IsString(item);
    case Json::Array:
        return cJSON_IsArray(item);
    case Json::Object:
        return cJSON_IsObject(item);
    }
    return false;
}

const char* json_name(Json type) {
    static const char* const names[] = {"boolean", "number", "string", "array", "object"};
    return names[static_cast<int>(type)];
}

/** Reads `key` of `object` (the field's own JSON unless given). Sets *item to NULL for a missing
 * optional key; false (logged) for a missing required key or a wrong type. */
bool read_key(const JsAppSettingsCursor* cursor, const cJSON* object, const char* key, Json type, bool required,
              const cJSON** item) {
    *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(*item == nullptr) {
        if(required) return field_error(cursor, "key '%s' is missing", key);
        return true;
    }
    if(!json_is(*item, type)) {
        return field_error(cursor, "key '%s' has type %s (%s was expected)", key, json_type_name(*item), json_name(type));
    }
    return true;
}

/** Integer part of a JSON number, saturated to the int32 range. */
int32_t saturate_int(double value) {
    if(std::isnan(value)) return 0;
    if(value >= 2147483647.0) return INT32_MAX;
    if(value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool read_int(const JsAppSettingsCursor* cursor, const char* key, bool required, int32_t* out) {
    const cJSON* item = nullptr;
    if(!read_key(cursor, cursor->json, key, Json::Number, required, &item)) return false;
    if(item != nullptr) *out = saturate_int(item->valuedouble);
    return true;
}

bool read_unsigned(const JsAppSettingsCursor* cursor, const char* key, uint32_t* out) {
    int32_t value = 0;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(cursor->json, key);
    if(item == nullptr) return true;
    if(!read_int(cursor, key, false, &value)) return false;
    if(value < 0) return field_error(cursor, "key '%s' must be a non-negative integer", key);
    *out = static_cast<uint32_t>(value);
    return true;
}

char* take_text(const cJSON* item) {
    return item == nullptr ? nullptr : strdup(item->valuestring);
}

bool is_valid_field_id(const char* id) {
    if(id == nullptr || id[0] < 'a' || id[0] > 'z') return false;
    for(const char* c = id + 1; *c != '\0'; c++) {
        if(!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    }
    return true;
}

bool parse_fields(const JsAppSettingsCursor* parent, const cJSON* fields, JsAppSettingsNode** nodes, size_t* count);
void free_nodes(JsAppSettingsNode* nodes, size_t count);

template <typename T>
T* alloc_data(JsAppSettingsNode* node) {
    auto* data = static_cast<T*>(calloc(1, sizeof(T)));
    node->data = data;
    return data;
}

bool parse_bool(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    auto* data = alloc_data<JsAppSettingsBoolData>(node);
    const cJSON* item = nullptr;
    if(!read_key(cursor, cursor->json, "default", Json::Bool, true, &item)) return false;
    data->default_value = cJSON_IsTrue(item);
    return true;
}

bool parse_int(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    auto* data = alloc_data<JsAppSettingsIntData>(node);
    data->min_value = INT32_MIN;
    data->max_value = INT32_MAX;
    data->value_step = 1;
    if(!read_int(cursor, "default", true, &data->default_value) || !read_int(cursor, "min", false, &data->min_value) ||
       !read_int(cursor, "max", false, &data->max_value) || !read_unsigned(cursor, "step", &data->value_step)) {
        return false;
    }
    if(data->min_value > data->max_value) return field_error(cursor, "'min' is greater than 'max'");
    if(data->value_step == 0) return field_error(cursor, "key 'step' must be a non-zero integer");
    if(data->default_value < data->min_value || data->default_value > data->max_value) {
        return field_error(cursor, "default is out of bounds");
    }
    return true;
}

bool parse_string(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    auto* data = alloc_data<JsAppSettingsStringData>(node);
    data->max_length = JS_APP_SETTINGS_STRING_LENGTH_DEFAULT;
    const cJSON* def = nullptr;
    const cJSON* sensitive = nullptr;
    if(!read_key(cursor, cursor->json, "default", Json::String, true, &def)) return false;
    data->default_value = take_text(def);
    if(!read_key(cursor, cursor->json, "sensitive", Json::Bool, false, &sensitive)) return false;
    data->is_sensitive = cJSON_IsTrue(sensitive);
    if(!read_unsigned(cursor, "min_length", &data->min_length) ||
       !read_unsigned(cursor, "max_length", &data->max_length)) {
        return false;
    }
    if(data->min_length > data->max_length) return field_error(cursor, "'min_length' is greater than 'max_length'");
    if(data->max_length > JS_APP_SETTINGS_STRING_LENGTH_MAX) {
        return field_error(cursor, "'max_length' is greater than %u", JS_APP_SETTINGS_STRING_LENGTH_MAX);
    }
    const size_t length = strlen(data->default_value);
    if(length < data->min_length || length > data->max_length)
        return field_error(cursor, "default length is out of bounds");
    return true;
}

bool parse_enum(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    auto* data = alloc_data<JsAppSettingsEnumData>(node);
    const cJSON* def = nullptr;
    const cJSON* options = nullptr;
    if(!read_key(cursor, cursor->json, "default", Json::String, true, &def) ||
       !read_key(cursor, cursor->json, "options", Json::Array, true, &options)) {
        return false;
    }
    const int count = cJSON_GetArraySize(options);
    if(count < 1 || count > static_cast<int>(JS_APP_SETTINGS_ENUM_OPTIONS_MAX)) {
        return field_error(cursor, "key 'options' must contain between 1 and %u items", JS_APP_SETTINGS_ENUM_OPTIONS_MAX);
    }
    data->options = static_cast<JsAppSettingsEnumOption*>(calloc(count, sizeof(JsAppSettingsEnumOption)));
    data->default_index = -1;
    const cJSON* option = nullptr;
    cJSON_ArrayForEach(option, options) {
        const cJSON* value = nullptr;
        const cJSON* label = nullptr;
        if(!cJSON_IsObject(option)) {
            return field_error(cursor, "key 'options' has type %s (%s was expected)", json_type_name(option), "object");
        }
        if(!read_key(cursor, option, "value", Json::String, true, &value) ||
           !read_key(cursor, option, "label", Json::String, true, &label)) {
            return false;
        }
        for(size_t i = 0; i < data->options_count; i++) {
            if(strcmp(data->options[i].value, value->valuestring) == 0) {
                return field_error(cursor, "duplicate enum option value '%s'", value->valuestring);
            }
        }
        JsAppSettingsEnumOption& slot = data->options[data->options_count++];
        slot.value = take_text(value);
        slot.label = take_text(label);
        if(data->default_index < 0 && strcmp(slot.value, def->valuestring) == 0) {
            data->default_index = static_cast<int32_t>(data->options_count - 1);
        }
    }
    if(data->default_index < 0) return field_error(cursor, "default '%s' is not among the options", def->valuestring);
    return true;
}

// A "default" given in a value's text form, read by `parse` into the type's default value.
template <typename Data, typename Value>
bool parse_text_default(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node,
                        bool (*parse)(const char* text, Value* value), const char* message) {
    auto* data = alloc_data<Data>(node);
    const cJSON* def = nullptr;
    if(!read_key(cursor, cursor->json, "default", Json::String, true, &def)) return false;
    if(!parse(def->valuestring, &data->default_value)) return field_error(cursor, "%s", message);
    return true;
}

bool parse_color(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    return parse_text_default<JsAppSettingsColorData>(cursor, node, js_app_settings_color_parse,
                                                      "default must be a '#RRGGBB' or '#RRGGBBAA' color");
}

bool parse_time(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    return parse_text_default<JsAppSettingsTimeData>(cursor, node, js_app_settings_time_parse,
                                                     "default must be a 'HH:MM' or 'HH:MM:SS' time");
}

bool read_coordinate(const JsAppSettingsCursor* cursor, const cJSON* object, const char* key, float* out) {
    const cJSON* item = nullptr;
    if(!read_key(cursor, object, key, Json::Number, false, &item)) return false;
    *out = item == nullptr ? NAN : static_cast<float>(item->valuedouble);
    return true;
}

bool parse_geo(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    auto* data = alloc_data<JsAppSettingsGeoData>(node);
    JsAppSettingsGeoValue& value = data->default_value;
    const cJSON* def = nullptr;
    const cJSON* mode = nullptr;
    const cJSON* name = nullptr;
    if(!read_key(cursor, cursor->json, "default", Json::Object, true, &def) ||
       !read_key(cursor, def, "mode", Json::String, true, &mode)) {
        return false;
    }
    if(!js_app_settings_geo_mode_parse(mode->valuestring, &value.mode)) {
        return field_error(cursor, "key 'mode' must be 'auto' or 'fixed', got '%s'", mode->valuestring);
    }
    if(!read_key(cursor, def, "name", Json::String, true, &name)) return false;
    const size_t length = strlen(name->valuestring);
    if(length < 1 || length > JS_APP_SETTINGS_GEO_NAME_LENGTH_MAX) {
        return field_error(cursor, "key 'name' must be between 1 and %u characters", JS_APP_SETTINGS_GEO_NAME_LENGTH_MAX);
    }
    memcpy(value.name, name->valuestring, length + 1);
    if(!read_coordinate(cursor, def, "lat", &value.latitude) || !read_coordinate(cursor, def, "lon", &value.longitude)) {
        return false;
    }
    if(!js_app_settings_geo_is_valid(&value)) return field_error(cursor, "invalid default value");
    return true;
}

bool parse_group(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    auto* data = alloc_data<JsAppSettingsGroupData>(node);
    const cJSON* fields = nullptr;
    if(!read_key(cursor, cursor->json, "fields", Json::Object, true, &fields)) return false;
    if(fields->child == nullptr) return field_error(cursor, "group has no fields");
    if(cursor_depth(cursor) >= JS_APP_SETTINGS_GROUP_DEPTH_MAX) {
        return field_error(cursor, "maximum group nesting depth (%u) reached", JS_APP_SETTINGS_GROUP_DEPTH_MAX);
    }
    return parse_fields(cursor, fields, &data->nodes, &data->nodes_count);
}

bool int_is_valid(const JsAppSettingsNode* node, const void* value) {
    const auto* data = static_cast<const JsAppSettingsIntData*>(node->data);
    const int32_t v = *static_cast<const int32_t*>(value);
    return v >= data->min_value && v <= data->max_value;
}

bool string_is_valid(const JsAppSettingsNode* node, const void* value) {
    const auto* data = static_cast<const JsAppSettingsStringData*>(node->data);
    const size_t length = strnlen(static_cast<const char*>(value), data->max_length + 1);
    return length >= data->min_length && length <= data->max_length;
}

bool enum_is_valid(const JsAppSettingsNode* node, const void* value) {
    const auto* data = static_cast<const JsAppSettingsEnumData*>(node->data);
    const int32_t index = *static_cast<const int32_t*>(value);
    return index >= 0 && static_cast<size_t>(index) < data->options_count;
}

bool time_is_valid(const JsAppSettingsNode*, const void* value) {
    const auto* time = static_cast<const JsAppSettingsTimeValue*>(value);
    return time->time.hour < 24 && time->time.minute < 60 && time->time.second < 60;
}

bool geo_is_valid(const JsAppSettingsNode*, const void* value) {
    return js_app_settings_geo_is_valid(static_cast<const JsAppSettingsGeoValue*>(value));
}

void string_free(void* data) {
    free(static_cast<JsAppSettingsStringData*>(data)->default_value);
}

void enum_free(void* data) {
    auto* enum_data = static_cast<JsAppSettingsEnumData*>(data);
    for(size_t i = 0; i < enum_data->options_count; i++) {
        free(enum_data->options[i].value);
        free(enum_data->options[i].label);
    }
    free(enum_data->options);
}

void group_free(void* data) {
    auto* group = static_cast<JsAppSettingsGroupData*>(data);
    free_nodes(group->nodes, group->nodes_count);
}

struct JsAppSettingsNodeTypeRow {
    const char* key;
    bool (*parse)(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node);
    bool (*is_valid)(const JsAppSettingsNode* node, const void* value);
    void (*free)(void* data);
};

const JsAppSettingsNodeTypeRow js_app_settings_node_types[JsAppSettingsNodeTypesCount] = {
    {"boolean", parse_bool, nullptr, nullptr},
    {"integer", parse_int, int_is_valid, nullptr},
    {"string", parse_string, string_is_valid, string_free},
    {"enum", parse_enum, enum_is_valid, enum_free},
    {"color", parse_color, nullptr, nullptr},
    {"time", parse_time, time_is_valid, nullptr},
    {"geolocation", parse_geo, geo_is_valid, nullptr},
    {"group", parse_group, nullptr, group_free},
};

void free_node(JsAppSettingsNode* node) {
    free(node->id);
    free(node->label);
    free(node->description);
    if(node->data != nullptr && js_app_settings_node_types[node->type].free != nullptr) {
        js_app_settings_node_types[node->type].free(node->data);
    }
    free(node->data);
}

void free_nodes(JsAppSettingsNode* nodes, size_t count) {
    for(size_t i = 0; i < count; i++) free_node(&nodes[i]);
    free(nodes);
}

bool parse_node(const JsAppSettingsCursor* cursor, JsAppSettingsNode* node) {
    const cJSON* label = nullptr;
    const cJSON* description = nullptr;
    const cJSON* type = nullptr;
    if(!cJSON_IsObject(cursor->json)) {
        return field_error(cursor, "field has type %s (%s was expected)", json_type_name(cursor->json), "object");
    }
    if(!read_key(cursor, cursor->json, "label", Json::String, true, &label)) return false;
    node->label = take_text(label);
    if(!read_key(cursor, cursor->json, "description", Json::String, false, &description)) return false;
    node->description = take_text(description);
    if(!read_key(cursor, cursor->json, "type", Json::String, true, &type)) return false;
    for(int32_t i = 0; i < JsAppSettingsNodeTypesCount; i++) {
        if(strcmp(js_app_settings_node_types[i].key, type->valuestring) == 0) {
            node->type = static_cast<JsAppSettingsNodeType>(i);
            return js_app_settings_node_types[i].parse(cursor, node);
        }
    }
    return field_error(cursor, "unknown type '%s'", type->valuestring);
}

bool parse_fields(const JsAppSettingsCursor* parent, const cJSON* fields, JsAppSettingsNode** nodes, size_t* count) {
    const int members = cJSON_GetArraySize(fields);
    *nodes = static_cast<JsAppSettingsNode*>(calloc(members, sizeof(JsAppSettingsNode)));
    *count = 0;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, fields) {
        const JsAppSettingsCursor cursor{parent, member->string, member};
        if(!is_valid_field_id(member->string)) return field_error(&cursor, "invalid id format");
        for(size_t i = 0; i < *count; i++) {
            if(strcmp((*nodes)[i].id, member->string) == 0)
                return field_error(&cursor, "duplicate id on the same level");
        }
        JsAppSettingsNode* node = &(*nodes)[(*count)++];
        node->id = strdup(member->string);
        if(!parse_node(&cursor, node)) return false;
    }
    return true;
}

JsAppSettings* parse_root(const cJSON* root) {
    if(!cJSON_IsObject(root)) {
        ORVO_LOG_E(TAG, "Malformed JSON or root item is not an object");
        return nullptr;
    }
    const cJSON* format = cJSON_GetObjectItemCaseSensitive(root, "format_version");
    if(!cJSON_IsNumber(format)) {
        ORVO_LOG_E(TAG, "Root key 'format_version' is missing or is not a number");
        return nullptr;
    }
    const int32_t format_version = saturate_int(format->valuedouble);
    if(format_version != static_cast<int32_t>(JS_APP_SETTINGS_FORMAT_VERSION)) {
        ORVO_LOG_E(TAG, "Unsupported format version: expected %u, got %d", JS_APP_SETTINGS_FORMAT_VERSION,
                   static_cast<int>(format_version));
        return nullptr;
    }
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    if(!cJSON_IsNumber(version)) {
        ORVO_LOG_E(TAG, "Root key 'version' is missing or is not a number");
        return nullptr;
    }
    if(saturate_int(version->valuedouble) <= 0) {
        ORVO_LOG_E(TAG, "Root key 'version' must be a positive number");
        return nullptr;
    }
    const cJSON* fields = cJSON_GetObjectItemCaseSensitive(root, "fields");
    if(!cJSON_IsObject(fields)) {
        ORVO_LOG_E(TAG, "Root key 'fields' is missing or is not an object");
        return nullptr;
    }
    if(fields->child == nullptr) {
        ORVO_LOG_E(TAG, "Root key 'fields' must not be empty");
        return nullptr;
    }
    auto* settings = static_cast<JsAppSettings*>(calloc(1, sizeof(JsAppSettings)));
    settings->version = saturate_int(version->valuedouble);
    if(!parse_fields(nullptr, fields, &settings->nodes, &settings->nodes_count)) {
        js_app_settings_free(settings);
        return nullptr;
    }
    return settings;
}

} // namespace

JsAppSettings* js_app_settings_parse(const char* data, uint32_t length) {
    orvo_check(data != nullptr);
    if(length > JS_APP_SETTINGS_SCHEMA_SIZE_MAX) {
        ORVO_LOG_E(TAG, "Schema is larger than %u bytes", JS_APP_SETTINGS_SCHEMA_SIZE_MAX);
        return nullptr;
    }
    cJSON* root = cJSON_ParseWithLength(data, length);
    JsAppSettings* settings = parse_root(root);
    cJSON_Delete(root);
    return settings;
}

void js_app_settings_free(JsAppSettings* settings) {
    if(settings == nullptr) return;
    free_nodes(settings->nodes, settings->nodes_count);
    free(settings);
}

bool js_app_settings_validate_value(const JsAppSettingsNode* node, const void* value) {
    orvo_check(node != nullptr && value != nullptr);
    const auto is_valid = js_app_settings_node_types[node->type].is_valid;
    return is_valid == nullptr || is_valid(node, value);
}
