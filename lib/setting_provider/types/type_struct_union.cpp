// Struct and Union fields.
#include "types_internal.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG SETTING_PROVIDER_TAG

using namespace setting_types;

namespace {

const SettingProviderStructInterface* struct_interface(const SettingProviderSetting* setting) {
    const auto* interface = static_cast<const SettingProviderStructInterface*>(setting->interface);
    orvo_check(interface->inner_settings || interface->inner_settings_count == 0);
    return interface;
}

const SettingProviderUnionInterface* union_interface(const SettingProviderSetting* setting) {
    const auto* interface = static_cast<const SettingProviderUnionInterface*>(setting->interface);
    orvo_check(interface->inner_settings);
    orvo_check(interface->tag_setting);
    orvo_check(interface->tag_setting->type == SettingProviderSettingTypeEnum);
    orvo_check(interface->tag_setting->interface);
    const auto* tag = static_cast<const SettingProviderEnumInterface*>(interface->tag_setting->interface);
    orvo_check(tag->type_size >= 1 && tag->type_size <= 4);
    return interface;
}

const SettingProviderEnumInterface* tag_interface(const SettingProviderUnionInterface* interface) {
    return static_cast<const SettingProviderEnumInterface*>(interface->tag_setting->interface);
}

// The object a Struct or Union reads from: its own member when named, else the parent.
cJSON* own_object(cJSON* parent, const SettingProviderSetting* setting) {
    if(!setting->name) return parent;
    cJSON* item = member(parent, setting->name);
    return cJSON_IsObject(item) ? item : nullptr;
}

// Where a Struct or Union writes its defaults: a fresh member when named, else the parent.
cJSON* fresh_object(cJSON* parent, const SettingProviderSetting* setting) {
    if(!setting->name) return parent;
    cJSON* object = cJSON_CreateObject();
    replace_member(parent, setting->name, object);
    return object;
}

void store_built(cJSON* parent, const SettingProviderSetting* setting, cJSON* built) {
    if(setting->name) {
        replace_member(parent, setting->name, built);
    } else {
        merge_into(parent, built);
    }
}

uint8_t* at(void* base, size_t offset) {
    return base ? static_cast<uint8_t*>(base) + offset : nullptr;
}

const uint8_t* at(const void* base, size_t offset) {
    return static_cast<const uint8_t*>(base) + offset;
}

} // namespace

// ---- Struct -------------------------------------------------------------------------------------

extern "C" bool setting_provider_internal_validate_type_struct(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = struct_interface(setting);
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_provider_internal_validate(&interface->inner_settings[i], field)) return false;
    }
    return !interface->is_valid_callback || interface->is_valid_callback(setting, field);
}

extern "C" bool setting_provider_internal_save_type_struct(cJSON* parent, const SettingProviderSetting* setting,
                                                           const void* field) {
    const auto* interface = struct_interface(setting);
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, field)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" struct save attempt.", display_name(setting));
        return false;
    }
    cJSON* built = cJSON_CreateObject();
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_provider_internal_save(built, &interface->inner_settings[i], field)) {
            cJSON_Delete(built);
            return false;
        }
    }
    store_built(parent, setting, built);
    return true;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_struct(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const auto* interface = struct_interface(setting);
    cJSON* object = own_object(parent, setting);
    if(!object) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as struct.", display_name(setting));
        return SettingLoadResultFailure;
    }
    bool changed = false;
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        changed |= setting_provider_internal_load(object, &interface->inner_settings[i], field);
    }
    if(interface->is_valid_callback && !interface->is_valid_callback(setting, field)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" struct value.", display_name(setting));
        return SettingLoadResultFailure;
    }
    return changed ? SettingLoadResultFallback : SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_struct(cJSON* parent, const SettingProviderSetting* setting,
                                                            void* field) {
    const auto* interface = struct_interface(setting);
    ORVO_LOG_T(TAG, "Loading default for \"%s\" struct...", display_name(setting));
    cJSON* object = fresh_object(parent, setting);
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        setting_provider_internal_reset(object, &interface->inner_settings[i], field);
    }
}

// ---- Union --------------------------------------------------------------------------------------

extern "C" bool setting_provider_internal_validate_type_union(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = union_interface(setting);
    if(!setting_provider_internal_validate(interface->tag_setting, field)) return false;
    const int tag = enum_read(tag_interface(interface), at(field, interface->tag_setting->field_offset));
    return setting_provider_internal_validate(&interface->inner_settings[tag], field);
}

extern "C" bool setting_provider_internal_save_type_union(cJSON* parent, const SettingProviderSetting* setting,
                                                          const void* field) {
    const auto* interface = union_interface(setting);
    cJSON* built = cJSON_CreateObject();
    if(!setting_provider_internal_save(built, interface->tag_setting, field)) {
        cJSON_Delete(built);
        return false;
    }
    const int tag = enum_read(tag_interface(interface), at(field, interface->tag_setting->field_offset));
    if(!setting_provider_internal_save(built, &interface->inner_settings[tag], field)) {
        cJSON_Delete(built);
        return false;
    }
    store_built(parent, setting, built);
    return true;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_union(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const auto* interface = union_interface(setting);
    cJSON* object = own_object(parent, setting);
    if(!object) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as union.", display_name(setting));
        return SettingLoadResultFailure;
    }
    const SettingProviderSetting* tag_setting = interface->tag_setting;
    // The tag is read into a scratch value first: the variants overlap it in the union field.
    uint32_t tag_value = 0;
    const SettingLoadResult tag_result = setting_provider_internal_load_type_enum(object, tag_setting, &tag_value);
    if(tag_result != SettingLoadResultOk) return SettingLoadResultFailure;
    const int tag = enum_read(tag_interface(interface), &tag_value);
    const bool changed = setting_provider_internal_load(object, &interface->inner_settings[tag], field);
    enum_write(tag_interface(interface), at(field, tag_setting->field_offset), tag);
    return changed ? SettingLoadResultFallback : SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_union(cJSON* parent, const SettingProviderSetting* setting,
                                                           void* field) {
    const auto* interface = union_interface(setting);
    ORVO_LOG_T(TAG, "Loading default for \"%s\" union...", display_name(setting));
    cJSON* object = fresh_object(parent, setting);
    const SettingProviderSetting* tag_setting = interface->tag_setting;
    const auto* tag_iface = tag_interface(interface);
    uint32_t scratch = 0;
    setting_provider_internal_reset_type_enum(object, tag_setting, &scratch);
    const int tag = enum_read(tag_iface, &scratch);
    setting_provider_internal_reset(object, &interface->inner_settings[tag], field);
    if(field) enum_write(tag_iface, at(field, tag_setting->field_offset), tag);
}
