// Enum, Custom and Raw fields.
//
// Validation failures are logged by the field's name only: stored values can be secrets.
#include "types_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <cstring>

// Implements validate, save, load and reset for enums stored as names, for custom fields that the
// caller turns into text, and for raw fields that the caller turns into a JSON object. A load
// reports Failure and leaves the repair to the dispatcher, which then calls the reset of the same
// type. Refused values produce a warning and leave the document unchanged, whereas mistakes in the
// description, such as a missing callback or an invalid default, stop the system. A reset writes
// the default to the document and, if there is a field, to the field as well.
#define TAG SETTING_PROVIDER_TAG

using namespace setting_types;

namespace {

// The cast is unchecked: it relies on setting->type naming the type whose interface is attached,
// which is how the dispatcher chose the function.
template <typename T>
const T* interface_of(const SettingProviderSetting* setting) {
    return static_cast<const T*>(setting->interface);
}

bool enum_valid(const SettingProviderEnumInterface* interface, int value) {
    // The lower bound matters for four-byte fields, whose values can read as negative. With three
    // names, 0 to 2 are valid.
    return value >= 0 && value < interface->string_map_length;
}

} // namespace

// ---- Enum ---------------------------------------------------------------------------------------

extern "C" bool setting_provider_internal_validate_type_enum(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    enum_check_interface(interface);
    return enum_valid(interface, enum_read(interface, field));
}

extern "C" bool setting_provider_internal_save_type_enum(cJSON* parent, const SettingProviderSetting* setting,
                                                         const void* field) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    enum_check_interface(interface);
    const int value = enum_read(interface, field);
    // Must come before the lookup below, as the value indexes string_map.
    if(!enum_valid(interface, value)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" enum save attempt.", setting->name);
        return false;
    }
    const char* name = interface->string_map[value];
    // A hole in the map is a mistake in the description, not bad data, so it stops the system.
    orvo_check(name);
    write_string(parent, setting->name, name);
    return true;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_enum(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    enum_check_interface(interface);
    const cJSON* item = member(parent, setting->name);
    // cJSON_IsString is false for null, so a missing member and a member of another kind take the
    // same path.
    if(!cJSON_IsString(item) || !item->valuestring) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as enum.", setting->name);
        return SettingLoadResultFailure;
    }
    // The comparison is exact, so "High" does not match "high". If a name occurs twice, the lower
    // index wins.
    for(int i = 0; i < interface->string_map_length; i++) {
        orvo_check(interface->string_map[i]);
        if(strcmp(interface->string_map[i], item->valuestring) == 0) {
            // The field is written only on a match; an unknown name leaves it as it was until the
            // dispatcher resets it.
            enum_write(interface, field, i);
            return SettingLoadResultOk;
        }
    }
    ORVO_LOG_W(TAG, "Invalid \"%s\" enum value.", setting->name);
    return SettingLoadResultFailure;
}

extern "C" void setting_provider_internal_reset_type_enum(cJSON* parent, const SettingProviderSetting* setting,
                                                          void* field) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    enum_check_interface(interface);
    orvo_check(interface->default_value);
    // The default is read with the field's own width, so the object behind default_value must have
    // at least type_size bytes.
    const int value = enum_read(interface, interface->default_value);
    // An invalid default could not be turned into a name, nor be accepted by a later load.
    orvo_check(enum_valid(interface, value));
    const char* name = interface->string_map[value];
    orvo_check(name);
    ORVO_LOG_T(TAG, "Loading default for \"%s\" enum: \"%s\"...", setting->name, name);
    write_string(parent, setting->name, name);
    // A null field means that only the document is to be reset.
    if(field) memcpy(field, interface->default_value, interface->type_size);
}

// ---- Custom -------------------------------------------------------------------------------------

extern "C" bool setting_provider_internal_validate_type_custom(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    // Without a callback every value counts as valid.
    return !interface->is_valid_callback || interface->is_valid_callback(setting, field);
}

extern "C" bool setting_provider_internal_save_type_custom(cJSON* parent, const SettingProviderSetting* setting,
                                                           const void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    orvo_check(interface->serialize_callback);
    OrvoString* text = orvo_string_alloc();
    // The callback may refuse a value by returning false. The old member then stays in the
    // document, because write_string runs only on success.
    const bool ok = interface->serialize_callback(setting, field, text);
    if(ok) {
        write_string(parent, setting->name, orvo_string_get_cstr(text));
    } else {
        ORVO_LOG_W(TAG, "Invalid \"%s\" custom value save attempt.", setting->name);
    }
    // Released on both paths; write_string has stored its own copy of the text by now.
    orvo_string_free(text);
    return ok;
}

extern "C" SettingLoadResult
setting_provider_internal_load_type_custom(cJSON* parent, const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    orvo_check(interface->deserialize_callback);
    const cJSON* item = member(parent, setting->name);
    if(!cJSON_IsString(item) || !item->valuestring) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as custom.", setting->name);
        return SettingLoadResultFailure;
    }
    // The callback writes straight into the field and may have filled part of it before returning
    // false. The Failure result makes the dispatcher overwrite all of it with the default.
    if(!interface->deserialize_callback(setting, item->valuestring, field)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" custom value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_custom(cJSON* parent, const SettingProviderSetting* setting,
                                                            void* field) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    orvo_check(interface->default_value_size != 0);
    orvo_check(interface->serialize_callback);
    // Comparing the two null tests with != is true when exactly one pointer is set: both set or
    // both null stops the system.
    orvo_check((interface->default_value != nullptr) != (interface->default_value_callback != nullptr),
               "Exactly one of `default_value` or `default_value_callback` must be non-NULL in "
               "`SettingProviderCustomInterface`.");
    // The default is built in a buffer of its own because the field may be null while the document
    // still needs the text.
    void* buffer = orvo_malloc(interface->default_value_size);
    if(interface->default_value) {
        memcpy(buffer, interface->default_value, interface->default_value_size);
    } else {
        // The callback has to fill default_value_size bytes, since both the serializer and the
        // copy into the field read from this buffer.
        interface->default_value_callback(buffer);
    }
    OrvoString* text = orvo_string_alloc();
    // The call inside the check does the real work: it produces the text written below. A default
    // that its own serializer refuses stops the system.
    orvo_check(interface->serialize_callback(setting, buffer, text));
    // The text logged here is the default from the description, not a stored value.
    ORVO_LOG_T(TAG, "Loading default for \"%s\" custom: \"%s\"...", setting->name, orvo_string_get_cstr(text));
    write_string(parent, setting->name, orvo_string_get_cstr(text));
    orvo_string_free(text);
    // A bytewise copy, so the field's type must be one that can be copied that way, and
    // default_value_size must not exceed the field.
    if(field) memcpy(field, buffer, interface->default_value_size);
    orvo_free(buffer);
}

// ---- Raw ----------------------------------------------------------------------------------------

extern "C" bool setting_provider_internal_validate_type_raw(const SettingProviderSetting* setting, const void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, field);
}

extern "C" bool setting_provider_internal_save_type_raw(cJSON* parent, const SettingProviderSetting* setting,
                                                        const void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    orvo_check(interface->serialize_callback);
    // The callback receives an empty object to fill, separate from the document, so a refusal
    // halfway through cannot damage the stored member.
    cJSON* node = cJSON_CreateObject();
    if(!interface->serialize_callback(setting, field, node)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" raw value save attempt.", setting->name);
        // The node has not been attached to a parent yet, so it has to be freed here.
        cJSON_Delete(node);
        return false;
    }
    // Hands the node over to the parent. The member moves to the end: {"p":..,"q":1} becomes
    // {"q":1,"p":..}.
    replace_member(parent, setting->name, node);
    return true;
}

extern "C" SettingLoadResult setting_provider_internal_load_type_raw(cJSON* parent,
                                                                     const SettingProviderSetting* setting, void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    orvo_check(interface->deserialize_callback);
    const cJSON* item = member(parent, setting->name);
    // Only absence is refused here. The callback gets any kind of JSON value, null and arrays
    // included, and must check the kind itself.
    if(!item) {
        ORVO_LOG_W(TAG, "Failed to load \"%s\" as raw.", setting->name);
        return SettingLoadResultFailure;
    }
    if(!interface->deserialize_callback(setting, item, field)) {
        ORVO_LOG_W(TAG, "Invalid \"%s\" raw value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

extern "C" void setting_provider_internal_reset_type_raw(cJSON* parent, const SettingProviderSetting* setting,
                                                         void* field) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    orvo_check(interface->serialize_callback);
    orvo_check(interface->default_value_size != 0);
    // Unlike Custom, Raw has no callback for the default, so the pointer is required.
    orvo_check(interface->default_value);
    cJSON* node = cJSON_CreateObject();
    // As with Custom, the call must run even though it stands inside a check, because it fills the
    // node.
    orvo_check(interface->serialize_callback(setting, interface->default_value, node));
    ORVO_LOG_T(TAG, "Loading default for \"%s\" raw...", setting->name);
    replace_member(parent, setting->name, node);
    // The field receives the bytes of default_value directly; they are not read back from the JSON
    // node.
    if(field) memcpy(field, interface->default_value, interface->default_value_size);
}
