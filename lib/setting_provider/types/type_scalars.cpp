// Bool, Int, Float and String fields.
//
// Validation failures are logged by the field's name only: stored values can be secrets.
#include "types_internal.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG SETTING_PROVIDER_TAG

using namespace setting_types;

namespace {

template <typename T>
const T* interface_of(const SettingProviderSetting* setting) {
    return static_cast<const T*>(setting->interface);
}

} // namespace

// ---- Bool ---------------------------------------------------------------------------------------

extern "C" bool setting_provider_internal_validate_type_bool(const SettingProviderSetting*, const void*) {
    return true;
}

extern "C" bool setting_provider_internal_save_type_bool(cJSON* parent, const SettingProviderSetting* setting,
                                                         const void* field) {
    write_bool(parent, setting->name, *static_cast<const bool*>(field));
    return true;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_bool(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = member(parent, setting->name);
    if(!cJSON_IsBool(item)) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as bool.", setting->name);
        return SettingLoadResultFailure;
    }
    *static_cast<bool*>(field) = cJSON_IsTrue(item);
    return SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_bool(cJSON* parent, const SettingProviderSetting* setting,
                                                          void* field) {
    const auto* interface = interface_of<SettingProviderBoolInterface>(setting);
    const bool value = interface->default_value_callback ? interface->default_value_callback() : interface->default_value;
    ORVO_LOG_T(TAG, "Loading default for \"%s\" bool: \"%s\"...", setting->name, value ? "true" : "false");
    write_bool(parent, setting->name, value);
    if(field) *static_cast<bool*>(field) = value;
}

// ---- Int ----------------------------------------------------------------------------------------

namespace {

bool int_valid(const SettingProviderSetting* setting, int value) {
    const auto* interface = interface_of<SettingProviderIntInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

} // namespace

extern "C" bool setting_provider_internal_validate_type_int(const SettingProviderSetting* setting, const void* field) {
    return int_valid(setting, *static_cast<const int*>(field));
}

extern "C" bool setting_provider_internal_save_type_int(cJSON* parent, const SettingProviderSetting* setting,
                                                        const void* field) {
    const int value = *static_cast<const int*>(field);
    if(!int_valid(setting, value)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" int save attempt.", setting->name);
        return false;
    }
    write_number(parent, setting->name, value);
    return true;
}

extern "C" SettingLoadResult setting_provider_internal_load_type_int(cJSON* parent,
                                                                     const SettingProviderSetting* setting, void* field) {
    const cJSON* item = member(parent, setting->name);
    if(!cJSON_IsNumber(item)) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as int.", setting->name);
        return SettingLoadResultFailure;
    }
    const int value = item->valueint; // truncated toward zero and clamped to int by the library
    if(!int_valid(setting, value)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" int value.", setting->name);
        return SettingLoadResultFailure;
    }
    *static_cast<int*>(field) = value;
    return SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_int(cJSON* parent, const SettingProviderSetting* setting,
                                                         void* field) {
    const auto* interface = interface_of<SettingProviderIntInterface>(setting);
    orvo_check(int_valid(setting, interface->default_value));
    ORVO_LOG_T(TAG, "Loading default for \"%s\" int: \"%d\"...", setting->name, interface->default_value);
    write_number(parent, setting->name, interface->default_value);
    if(field) *static_cast<int*>(field) = interface->default_value;
}

// ---- Float --------------------------------------------------------------------------------------

namespace {

bool float_valid(const SettingProviderSetting* setting, float value) {
    const auto* interface = interface_of<SettingProviderFloatInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

} // namespace

extern "C" bool setting_provider_internal_validate_type_float(const SettingProviderSetting* setting, const void* field) {
    return float_valid(setting, *static_cast<const float*>(field));
}

extern "C" bool setting_provider_internal_save_type_float(cJSON* parent, const SettingProviderSetting* setting,
                                                          const void* field) {
    const float value = *static_cast<const float*>(field);
    if(!float_valid(setting, value)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" float save attempt.", setting->name);
        return false;
    }
    write_number(parent, setting->name, static_cast<double>(value));
    return true;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_float(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = member(parent, setting->name);
    if(!cJSON_IsNumber(item)) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as float.", setting->name);
        return SettingLoadResultFailure;
    }
    const float value = static_cast<float>(item->valuedouble);
    if(!float_valid(setting, value)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" float value.", setting->name);
        return SettingLoadResultFailure;
    }
    *static_cast<float*>(field) = value;
    return SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_float(cJSON* parent, const SettingProviderSetting* setting,
                                                           void* field) {
    const auto* interface = interface_of<SettingProviderFloatInterface>(setting);
    orvo_check(float_valid(setting, interface->default_value));
    ORVO_LOG_T(TAG, "Loading default for \"%s\" float: \"%.2f\"...", setting->name,
               static_cast<double>(interface->default_value));
    write_number(parent, setting->name, static_cast<double>(interface->default_value));
    if(field) *static_cast<float*>(field) = interface->default_value;
}

// ---- String -------------------------------------------------------------------------------------

namespace {

bool string_valid(const SettingProviderSetting* setting, const char* value) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    if(strnlen(value, interface->max_size) >= interface->max_size) return false;
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

} // namespace

extern "C" bool setting_provider_internal_validate_type_string(const SettingProviderSetting* setting, const void* field) {
    return string_valid(setting, static_cast<const char*>(field));
}

extern "C" bool setting_provider_internal_save_type_string(cJSON* parent, const SettingProviderSetting* setting,
                                                           const void* field) {
    const char* value = static_cast<const char*>(field);
    if(!string_valid(setting, value)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" string save attempt.", setting->name);
        return false;
    }
    write_string(parent, setting->name, value);
    return true;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_string(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const cJSON* item = member(parent, setting->name);
    if(!cJSON_IsString(item) || !item->valuestring) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as string.", setting->name);
        return SettingLoadResultFailure;
    }
    if(!string_valid(setting, item->valuestring)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" string value.", setting->name);
        return SettingLoadResultFailure;
    }
    strcpy(static_cast<char*>(field), item->valuestring); // shorter than max_size: checked above
    return SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_string(cJSON* parent, const SettingProviderSetting* setting,
                                                            void* field) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    orvo_check(interface->default_value);
    orvo_check(string_valid(setting, interface->default_value));
    ORVO_LOG_T(TAG, "Loading default for \"%s\" string: \"%s\"...", setting->name, interface->default_value);
    write_string(parent, setting->name, interface->default_value);
    if(field) strcpy(static_cast<char*>(field), interface->default_value);
}
