// The value buffer of one app's settings and its file, built from the app's schema.
#include "js_app_settings_storage.h"

#include "js_app.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Turns an app's schema into a value buffer and a matching tree of provider settings, through
// which the values are loaded, saved, reset, exported and imported. Allocation reads and parses
// the schema, sizes the buffer, then walks the nodes to give each a setting, a context and a slot.
// Sizing and building share one slot size rule and must stay in step. The validators and
// converters given to the provider find their schema node through the setting's context. The
// settings tree points into the schema, so both are kept until the storage is freed.
#define TAG "JsAppSettingsStorage"

namespace {

// Everything built for the field settings, freed with the storage.
struct Built {
    std::vector<std::unique_ptr<JsAppSettingsStorageSettingContext>> contexts;
    // A shared_ptr<void> remembers how to destroy the type it was made from, so interfaces of
    // different types can share one list.
    std::vector<std::shared_ptr<void>> interfaces;
    // Owns the root array and one array per group; struct interfaces refer to them by raw pointer.
    std::vector<std::unique_ptr<SettingProviderSetting[]>> field_arrays;
    std::vector<std::unique_ptr<const char*[]>> enum_maps;
};

} // namespace

struct JsAppSettingsStorage {
    JsAppSettings* settings;
    SettingProvider* provider;
    SettingProviderSetting root;
    SettingProviderStructInterface root_interface;
    // Borrowed pointer: the array itself belongs to built.field_arrays.
    SettingProviderSetting* root_fields;
    void* values;
    size_t values_size;
    Built built;
};

namespace {

// Rounds up to a multiple of eight: 1 gives 8, 8 stays 8, and 11 gives (11 + 7) with the low three
// bits cleared, 16. Slots laid end to end therefore start at multiples of eight from the buffer's
// start.
constexpr size_t round8(size_t size) {
    return (size + 7u) & ~size_t{7u};
}

// The root setting has a null context, so passing it stops the system here instead of reading
// through a null pointer.
const JsAppSettingsStorageSettingContext* context_of(const SettingProviderSetting* setting) {
    orvo_check(setting != nullptr && setting->context != nullptr);
    return static_cast<const JsAppSettingsStorageSettingContext*>(setting->context);
}

// Slot sizes are the real sizes of the in-memory forms on this machine.
size_t slot_size(const JsAppSettingsNode* node);

// Sums the rounded slots of one level, reaching nested groups through slot_size. build_level must
// advance by the same amounts, or its cursor would run past the buffer.
size_t level_size(const JsAppSettingsNode* nodes, size_t count) {
    size_t size = 0;
    for(size_t i = 0; i < count; i++) size += round8(slot_size(&nodes[i]));
    return size;
}

size_t slot_size(const JsAppSettingsNode* node) {
    switch(node->type) {
    case JsAppSettingsNodeTypeBool:
        return sizeof(bool);
    case JsAppSettingsNodeTypeInt:
    case JsAppSettingsNodeTypeEnum:
        return sizeof(int32_t);
    case JsAppSettingsNodeTypeString:
        // The extra byte holds the terminator: a max_length of 10 needs 11 bytes and so takes a
        // 16-byte slot.
        return static_cast<const JsAppSettingsStringData*>(node->data)->max_length + 1u;
    case JsAppSettingsNodeTypeColor:
        return sizeof(Color);
    case JsAppSettingsNodeTypeTime:
        return sizeof(JsAppSettingsTimeValue);
    case JsAppSettingsNodeTypeGeo:
        return sizeof(JsAppSettingsGeoValue);
    case JsAppSettingsNodeTypeGroup: {
        const auto* group = static_cast<const JsAppSettingsGroupData*>(node->data);
        // The children's slots are already rounded, so the sum is a multiple of eight and rounding
        // it again in level_size changes nothing.
        return level_size(group->nodes, group->nodes_count);
    }
    case JsAppSettingsNodeTypesCount:
        break;
    }
    orvo_crash("unknown settings node type");
}

bool validate_field(const SettingProviderSetting* setting, const void* field) {
    return js_app_settings_validate_value(context_of(setting)->node, field);
}

// The value arrives by copy, while the schema check reads an int32_t through an untyped pointer,
// so it needs a local of exactly that type to point at.
bool int_valid(const SettingProviderSetting* setting, int value) {
    const int32_t v = value;
    return js_app_settings_validate_value(context_of(setting)->node, &v);
}

// Strings are checked through the pointer to their characters, not a pointer to that pointer,
// because a string slot holds the characters themselves.
bool string_valid(const SettingProviderSetting* setting, const char* value) {
    return js_app_settings_validate_value(context_of(setting)->node, value);
}

bool color_serialize(const SettingProviderSetting*, const void* field, OrvoString* out) {
    js_app_settings_color_format(static_cast<const Color*>(field), out);
    return true;
}

bool color_deserialize(const SettingProviderSetting*, const char* text, void* field) {
    return js_app_settings_color_parse(text, static_cast<Color*>(field));
}

bool time_serialize(const SettingProviderSetting* setting, const void* field, OrvoString* out) {
    // Checked before formatting, so an out-of-range time makes the conversion fail with nothing
    // appended to the output.
    if(!validate_field(setting, field)) return false;
    js_app_settings_time_format(static_cast<const JsAppSettingsTimeValue*>(field), out);
    return true;
}

bool time_deserialize(const SettingProviderSetting*, const char* text, void* field) {
    return js_app_settings_time_parse(text, static_cast<JsAppSettingsTimeValue*>(field));
}

bool geo_serialize(const SettingProviderSetting*, const void* field, cJSON* out) {
    const auto* value = static_cast<const JsAppSettingsGeoValue*>(field);
    cJSON_AddStringToObject(out, "mode", js_app_settings_geo_mode_format(value->mode));
    // The copy has its last byte forced to zero, so cJSON gets a terminated string even if the
    // slot's name fills its array. The slot stays unchanged.
    char name[sizeof(value->name)];
    memcpy(name, value->name, sizeof(name));
    name[sizeof(name) - 1] = '\0';
    cJSON_AddStringToObject(out, "name", name);
    // Auto values carry NaN coordinates, which JSON cannot express, so the keys are left out.
    // geo_deserialize turns absent keys back into NaN, which completes the round trip.
    if(value->mode == JsAppSettingsGeoModeFixed) {
        cJSON_AddNumberToObject(out, "lat", value->latitude);
        cJSON_AddNumberToObject(out, "lon", value->longitude);
    }
    return true;
}

// A missing or non-numeric key becomes NaN rather than an error. The validity rule then decides:
// auto needs NaN, while fixed refuses it.
float read_coordinate(const cJSON* in, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(in, key);
    return cJSON_IsNumber(item) ? static_cast<float>(item->valuedouble) : NAN;
}

bool geo_deserialize(const SettingProviderSetting* setting, const cJSON* in, void* field) {
    const cJSON* mode = cJSON_GetObjectItemCaseSensitive(in, "mode");
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(in, "name");
    // The value is assembled in a local and copied to the slot only after the last check, so a
    // refused document leaves the slot as it was.
    JsAppSettingsGeoValue value{};
    if(!cJSON_IsString(mode) || !js_app_settings_geo_mode_parse(mode->valuestring, &value.mode)) return false;
    // This length check must come before the strcpy below, which has no bound of its own.
    if(!cJSON_IsString(name) || strlen(name->valuestring) > JS_APP_SETTINGS_GEO_NAME_LENGTH_MAX) return false;
    strcpy(value.name, name->valuestring);
    value.latitude = read_coordinate(in, "lat");
    value.longitude = read_coordinate(in, "lon");
    // Catches what the parsing above lets through, such as an empty name, a fixed latitude of 91,
    // or an auto value that has a numeric "lat".
    if(!validate_field(setting, &value)) return false;
    memcpy(field, &value, sizeof(value));
    return true;
}

template <typename T>
T* keep(Built* built, const T& interface) {
    // The copy lives on the heap, so the returned pointer stays valid when the vector grows and
    // moves its elements.
    auto owned = std::make_shared<T>(interface);
    built->interfaces.push_back(owned);
    return owned.get();
}

// Fills `settings` (one per node) for one level; `cursor` walks the value buffer.
void build_level(Built* built, const JsAppSettingsNode* nodes, size_t count, uint8_t** cursor,
                 SettingProviderSetting* settings) {
    // Offsets are relative to the enclosing struct and start at 0 in each call, while the cursor
    // is shared by the whole recursion and gives absolute positions.
    size_t offset = 0;
    for(size_t i = 0; i < count; i++) {
        const JsAppSettingsNode* node = &nodes[i];
        auto context = std::make_unique<JsAppSettingsStorageSettingContext>();
        context->node = node;
        // For a group this is also the address of its first child, since the group has no bytes of
        // its own.
        context->value = *cursor;
        SettingProviderSetting& setting = settings[i];
        setting.name = node->id;
        setting.context = context.get();
        setting.field_offset = offset;
        // Moving the unique_ptr does not move the context, so the raw pointer stored in the
        // setting stays valid.
        built->contexts.push_back(std::move(context));
        const size_t slot = round8(slot_size(node));
        switch(node->type) {
        case JsAppSettingsNodeTypeBool: {
            const auto* data = static_cast<const JsAppSettingsBoolData*>(node->data);
            // There is no validator here, as a bool has no range in the schema to check.
            setting.interface = keep(built, SettingProviderBoolInterface{nullptr, data->default_value});
            setting.type = SettingProviderSettingTypeBool;
            break;
        }
        case JsAppSettingsNodeTypeInt: {
            const auto* data = static_cast<const JsAppSettingsIntData*>(node->data);
            setting.interface = keep(built, SettingProviderIntInterface{int_valid, data->default_value});
            setting.type = SettingProviderSettingTypeInt;
            break;
        }
        case JsAppSettingsNodeTypeString: {
            const auto* data = static_cast<const JsAppSettingsStringData*>(node->data);
            // The capacity passed here equals the string's slot_size before rounding, so the
            // terminator is counted in both places.
            setting.interface =
                keep(built, SettingProviderStringInterface{string_valid, data->default_value, data->max_length + 1u});
            setting.type = SettingProviderSettingTypeString;
            break;
        }
        case JsAppSettingsNodeTypeEnum: {
            const auto* data = static_cast<const JsAppSettingsEnumData*>(node->data);
            auto map = std::make_unique<const char*[]>(data->options_count);
            // Only the pointers are copied; the texts stay in the schema tree, which must
            // therefore outlive this map.
            for(size_t o = 0; o < data->options_count; o++) map[o] = data->options[o].value;
            // The value size matches the int32_t slot chosen in slot_size. The default is passed
            // by address and points into the schema.
            setting.interface = keep(built, SettingProviderEnumInterface{map.get(), static_cast<int>(data->options_count),
                                                                         sizeof(int32_t), &data->default_index});
            built->enum_maps.push_back(std::move(map));
            setting.type = SettingProviderSettingTypeEnum;
            break;
        }
        case JsAppSettingsNodeTypeColor: {
            const auto* data = static_cast<const JsAppSettingsColorData*>(node->data);
            setting.interface = keep(built, SettingProviderCustomInterface{nullptr, color_serialize, color_deserialize,
                                                                           nullptr, &data->default_value, sizeof(Color)});
            setting.type = SettingProviderSettingTypeCustom;
            break;
        }
        case JsAppSettingsNodeTypeTime: {
            const auto* data = static_cast<const JsAppSettingsTimeData*>(node->data);
            setting.interface =
                keep(built, SettingProviderCustomInterface{validate_field, time_serialize, time_deserialize, nullptr,
                                                           &data->default_value, sizeof(JsAppSettingsTimeValue)});
            setting.type = SettingProviderSettingTypeCustom;
            break;
        }
        case JsAppSettingsNodeTypeGeo: {
            const auto* data = static_cast<const JsAppSettingsGeoData*>(node->data);
            setting.interface =
                keep(built, SettingProviderRawInterface{validate_field, geo_serialize, geo_deserialize,
                                                        &data->default_value, sizeof(JsAppSettingsGeoValue)});
            setting.type = SettingProviderSettingTypeRaw;
            break;
        }
        case JsAppSettingsNodeTypeGroup: {
            const auto* data = static_cast<const JsAppSettingsGroupData*>(node->data);
            auto inner = std::make_unique<SettingProviderSetting[]>(data->nodes_count);
            // The children get their own settings array but continue with the same cursor, so
            // their slots lie inside the group's slot.
            build_level(built, data->nodes, data->nodes_count, cursor, inner.get());
            setting.interface = keep(built, SettingProviderStructInterface{nullptr, inner.get(), data->nodes_count});
            built->field_arrays.push_back(std::move(inner));
            setting.type = SettingProviderSettingTypeStruct;
            // The offset still has to pass the whole group so that the next sibling is placed
            // after it. With two 8-byte children, it grows by 16.
            offset += slot;
            continue; // the children moved the cursor through the group's slot
        }
        case JsAppSettingsNodeTypesCount:
            orvo_crash("unknown settings node type");
        }
        *cursor += slot;
        offset += slot;
    }
}

// Reads the schema file: Ok with the text, or the status to report.
JsAppSettingsStorageStatus read_schema(Storage* storage, const std::string& path, std::string* text) {
    // An absent schema is reported without a log line, unlike an empty, oversized or unreadable
    // one.
    if(!storage_file_exists(storage, path.c_str())) return JsAppSettingsStorageStatusSchemaMissing;
    File* file = storage_file_alloc(storage);
    JsAppSettingsStorageStatus status = JsAppSettingsStorageStatusOk;
    if(!storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The file can disappear between the existence check and the open; that still counts as a
        // missing schema rather than a storage failure.
        status = storage_file_get_error(file) == FSE_NOT_EXIST ? JsAppSettingsStorageStatusSchemaMissing
                                                               : JsAppSettingsStorageStatusStorageFailure;
        if(status == JsAppSettingsStorageStatusStorageFailure)
            ORVO_LOG_E(TAG, "Failed to open schema file %s", path.c_str());
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            ORVO_LOG_E(TAG, "Schema file %s is empty", path.c_str());
            status = JsAppSettingsStorageStatusSchemaInvalid;
        } else if(size > JS_APP_SETTINGS_SCHEMA_SIZE_MAX) {
            ORVO_LOG_E(TAG, "Schema file %s is larger than %u bytes", path.c_str(), JS_APP_SETTINGS_SCHEMA_SIZE_MAX);
            status = JsAppSettingsStorageStatusSchemaInvalid;
        } else {
            // Reached only with a size from 1 to the limit, so the allocation is bounded whatever
            // the file holds.
            text->resize(size);
            // A short read counts as a failure, so a truncated schema never reaches the parser.
            if(storage_file_read(file, text->data(), text->size()) != text->size()) {
                ORVO_LOG_E(TAG, "Failed to read schema file %s", path.c_str());
                status = JsAppSettingsStorageStatusStorageFailure;
            }
        }
    }
    // Every path after the allocation, a failed open included, comes through here, so the handle
    // is released exactly once.
    storage_file_close(file);
    storage_file_free(file);
    return status;
}

} // namespace

// The steps run until one fails, and the status tells which. The caller owns a non-null result and
// releases it with js_app_settings_storage_free.
JsAppSettingsStorage* js_app_settings_storage_alloc(const char* app_id, JsAppSettingsStorageStatus* status) {
    orvo_check(app_id != nullptr && status != nullptr);
    auto* storage_api = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const std::string schema_path = std::string(JS_APP_REGISTRY_ROOT "/") + app_id + "/" JS_APP_SETTINGS_SCHEMA_PATH;
    std::string text;
    *status = read_schema(storage_api, schema_path, &text);
    JsAppSettings* settings = nullptr;
    if(*status == JsAppSettingsStorageStatusOk) {
        settings = js_app_settings_parse(text.data(), static_cast<uint32_t>(text.size()));
        if(settings == nullptr) *status = JsAppSettingsStorageStatusSchemaInvalid;
    }
    // The data directory is created only once the schema is accepted, so a refused app does not
    // cause it to appear.
    if(*status == JsAppSettingsStorageStatusOk && !storage_simply_mkpath(storage_api, JS_APP_SETTINGS_STORAGE_DIR)) {
        ORVO_LOG_W(TAG, "Failed to create data directory: \"%s\".", JS_APP_SETTINGS_STORAGE_DIR);
        *status = JsAppSettingsStorageStatusStorageFailure;
        js_app_settings_free(settings);
    }
    // Closed before the status is examined, so success and failure both give the record back.
    orvo_record_close(RECORD_STORAGE);
    // No schema tree is left to free here: it was never created, was refused by the parser, or was
    // freed after the directory failure.
    if(*status != JsAppSettingsStorageStatusOk) return nullptr;

    auto* storage = new JsAppSettingsStorage{};
    storage->settings = settings;
    storage->values_size = level_size(settings->nodes, settings->nodes_count);
    // The buffer starts as zero bytes, not as the schema's defaults; those come with a load or a
    // reset, neither of which is called here.
    storage->values = calloc(1, storage->values_size);
    auto fields = std::make_unique<SettingProviderSetting[]>(settings->nodes_count);
    storage->root_fields = fields.get();
    auto* cursor = static_cast<uint8_t*>(storage->values);
    build_level(&storage->built, settings->nodes, settings->nodes_count, &cursor, fields.get());
    // Handing over the array keeps root_fields valid, because the move changes only the owner and
    // not the address.
    storage->built.field_arrays.push_back(std::move(fields));
    storage->root_interface = SettingProviderStructInterface{nullptr, storage->root_fields, settings->nodes_count};
    // The null context marks the root as having no schema node; context_of relies on it.
    storage->root =
        SettingProviderSetting{nullptr, &storage->root_interface, nullptr, 0, SettingProviderSettingTypeStruct};
    OrvoString* path = orvo_string_alloc_printf(JS_APP_SETTINGS_STORAGE_FILE, app_id);
    // The schema's version goes to the provider together with the path. A document with another
    // version is refused on import.
    storage->provider = setting_provider_alloc(orvo_string_get_cstr(path), settings->version, nullptr, 0);
    orvo_string_free(path);
    return storage;
}

// The provider goes first, while the settings tree and schema still exist. Deleting the storage
// last destroys the interfaces, contexts and arrays held in built.
void js_app_settings_storage_free(JsAppSettingsStorage* storage) {
    orvo_check(storage != nullptr);
    setting_provider_free(storage->provider);
    free(storage->values);
    js_app_settings_free(storage->settings);
    delete storage;
}

bool js_app_settings_storage_load(JsAppSettingsStorage* storage) {
    return setting_provider_load(storage->provider, &storage->root, storage->values);
}

bool js_app_settings_storage_save(JsAppSettingsStorage* storage) {
    return setting_provider_save(storage->provider, &storage->root, storage->values);
}

bool js_app_settings_storage_reset(JsAppSettingsStorage* storage) {
    return setting_provider_reset(storage->provider, &storage->root, storage->values);
}

bool js_app_settings_storage_export(const JsAppSettingsStorage* storage, OrvoString* data) {
    return setting_provider_save_document(storage->provider, &storage->root, storage->values, data);
}

// The slots are written directly, with no temporary buffer here, so after a failure the caller
// should load, reset or discard the storage.
bool js_app_settings_storage_import(JsAppSettingsStorage* storage, const char* data, size_t size) {
    return setting_provider_load_document(storage->provider, &storage->root, data, size, storage->values);
}

const JsAppSettings* js_app_settings_storage_get_settings(const JsAppSettingsStorage* storage) {
    return storage->settings;
}

const SettingProviderSetting* js_app_settings_storage_get_root(JsAppSettingsStorage* storage) {
    return &storage->root;
}

// Counts the rounded slots, so it can exceed the sum of the values' own sizes.
size_t js_app_settings_storage_get_values_size(const JsAppSettingsStorage* storage) {
    return storage->values_size;
}

const JsAppSettingsNode* js_app_settings_storage_get_node(const SettingProviderSetting* setting) {
    return context_of(setting)->node;
}

void* js_app_settings_storage_get_value(const SettingProviderSetting* setting) {
    return context_of(setting)->value;
}
