// The dispatcher of the field types and the member helpers every type uses.
#include "types_internal.h"

#include <core/check.h>

#include <cstring>
#include <type_traits>

// Routes validate, save, load and reset calls to the functions of the setting's type through a
// table indexed by that type. Each entry point checks the description, turns the structure pointer
// into a field pointer, and calls the matching row; load also turns a failed result into a reset.
// The second half holds the helpers with which the types edit a cJSON object. Those for bools,
// numbers and strings keep a member's place when its kind already fits, while replacing a whole
// node moves it to the end.
#define SETTING_TYPE_ACTIONS_ROW(kind)                                                              \
    {                                                                                               \
        setting_provider_internal_validate_type_##kind, setting_provider_internal_save_type_##kind, \
            setting_provider_internal_load_type_##kind, setting_provider_internal_reset_type_##kind \
    }

// The row order must follow the values of SettingProviderSettingType, because setting->type is the
// index. A swapped pair would compile and read fields as the wrong type.
extern "C" const SettingTypeActions setting_type_actions[SettingProviderSettingTypesCount] = {
    SETTING_TYPE_ACTIONS_ROW(bool),   SETTING_TYPE_ACTIONS_ROW(int),    SETTING_TYPE_ACTIONS_ROW(float),
    SETTING_TYPE_ACTIONS_ROW(string), SETTING_TYPE_ACTIONS_ROW(custom), SETTING_TYPE_ACTIONS_ROW(enum),
    SETTING_TYPE_ACTIONS_ROW(union),  SETTING_TYPE_ACTIONS_ROW(struct), SETTING_TYPE_ACTIONS_ROW(raw),
};

namespace {

// Runs ahead of each table access, so a broken description stops the system instead of calling
// through a bad index. Only Struct and Union may lack a name.
void check_setting(const SettingProviderSetting* setting) {
    orvo_check(setting);
    orvo_check(setting->interface);
    orvo_check(setting->type < SettingProviderSettingTypesCount);
    orvo_check(setting->name || setting->type == SettingProviderSettingTypeStruct ||
               setting->type == SettingProviderSettingTypeUnion);
}

template <typename T>
T* field_of(T* structure, const SettingProviderSetting* setting) {
    // Null has to stay null. Adding the offset would give a non-null pointer that the types'
    // `if(field)` tests would take for a real field.
    if(!structure) return nullptr;
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<Byte*>(structure) + setting->field_offset;
}

} // namespace

extern "C" bool setting_provider_internal_validate(const SettingProviderSetting* setting, const void* structure) {
    check_setting(setting);
    return setting_type_actions[setting->type].validate(setting, field_of(structure, setting));
}

extern "C" bool setting_provider_internal_save(cJSON* parent, const SettingProviderSetting* setting,
                                               const void* structure) {
    check_setting(setting);
    return setting_type_actions[setting->type].save(parent, setting, field_of(structure, setting));
}

// Folds three results into "did the document change". A count of 500 is a Failure: the reset
// writes 10 to field and document, and the answer is true. An inner struct that lacks only `on` is
// a Fallback: the default is already in place, level keeps its stored value, and the answer is
// also true.
extern "C" bool setting_provider_internal_load(cJSON* parent, const SettingProviderSetting* setting, void* structure) {
    check_setting(setting);
    void* field = field_of(structure, setting);
    const SettingLoadResult result = setting_type_actions[setting->type].load(parent, setting, field);
    switch(result) {
    case SettingLoadResultOk:
        return false;
    case SettingLoadResultFallback:
        return true;
    case SettingLoadResultFailure:
        // Also overwrites whatever a failed load had already put into the field.
        setting_type_actions[setting->type].reset(parent, setting, field);
        return true;
    }
    // Reached only if a type returns something outside the three results.
    orvo_crash();
}

// With a null structure only the document receives the defaults.
extern "C" void setting_provider_internal_reset(cJSON* parent, const SettingProviderSetting* setting, void* structure) {
    check_setting(setting);
    setting_type_actions[setting->type].reset(parent, setting, field_of(structure, setting));
}

namespace setting_types {

// For log messages, where a null name must not reach a %s.
const char* display_name(const SettingProviderSetting* setting) {
    return setting->name ? setting->name : "<anonymous>";
}

cJSON* member(cJSON* parent, const char* name) {
    // The match is exact, so "Count" is not found as "count". The delete calls below use the same
    // rule; mixing the two would leave a stale member behind.
    return cJSON_GetObjectItemCaseSensitive(parent, name);
}

void write_bool(cJSON* parent, const char* name, bool value) {
    cJSON* item = member(parent, name);
    if(item && cJSON_IsBool(item)) {
        // The low byte holds the kind and the higher bits hold flags about ownership, such as a
        // constant key. Only the low byte may change.
        item->type = (item->type & ~0xFF) | (value ? cJSON_True : cJSON_False);
        return;
    }
    // Reached when the member is missing or of another kind. Deleting a missing member does
    // nothing; skipping the delete for a wrong kind would leave two members with one name.
    cJSON_DeleteItemFromObjectCaseSensitive(parent, name);
    cJSON_AddItemToObject(parent, name, cJSON_CreateBool(value));
}

void write_number(cJSON* parent, const char* name, double value) {
    cJSON* item = member(parent, name);
    if(item && cJSON_IsNumber(item)) {
        // Updates the double and the int that cJSON keeps for a number.
        cJSON_SetNumberValue(item, value);
        return;
    }
    cJSON_DeleteItemFromObjectCaseSensitive(parent, name);
    cJSON_AddItemToObject(parent, name, cJSON_CreateNumber(value));
}

void write_string(cJSON* parent, const char* name, const char* value) {
    cJSON* item = member(parent, name);
    // A reference item does not own its text, so freeing that text here would be wrong; such an
    // item is replaced instead.
    if(item && cJSON_IsString(item) && !(item->type & cJSON_IsReference)) {
        // The copy is made before the old text is freed, so `value` may point into the item's own
        // string. The block comes from cJSON's allocator because cJSON will free it later.
        char* copy = static_cast<char*>(cJSON_malloc(strlen(value) + 1));
        strcpy(copy, value);
        cJSON_free(item->valuestring);
        item->valuestring = copy;
        return;
    }
    cJSON_DeleteItemFromObjectCaseSensitive(parent, name);
    cJSON_AddItemToObject(parent, name, cJSON_CreateString(value));
}

// Takes ownership of `item`, which must not be part of the member being replaced, as that one is
// deleted first.
void replace_member(cJSON* parent, const char* name, cJSON* item) {
    cJSON_DeleteItemFromObjectCaseSensitive(parent, name);
    cJSON_AddItemToObject(parent, name, item);
}

// Moves the members of `source` into `parent` and frees the emptied source, so the caller must not
// use it again. Members of the same name are replaced: {"a":1,"b":2} merged with {"a":3,"c":4}
// gives {"b":2,"a":3,"c":4}.
void merge_into(cJSON* parent, cJSON* source) {
    while(cJSON* item = source->child) {
        // Detaching moves source->child on to the next member, which is what ends the loop. It
        // also prevents the final delete from freeing items that now belong to `parent`.
        cJSON_DetachItemViaPointer(source, item);
        const char* key = item->string;
        cJSON_DeleteItemFromObjectCaseSensitive(parent, key);
        cJSON_AddItemToObject(parent, key, item);
        // AddItemToObject copied the key; the detached item's own copy was replaced.
    }
    cJSON_Delete(source);
}

void enum_check_interface(const SettingProviderEnumInterface* interface) {
    orvo_check(interface);
    // enum_read and enum_write copy this many bytes to or from a uint32_t, so four is the limit.
    orvo_check(interface->type_size >= 1 && interface->type_size <= 4);
    orvo_check(interface->string_map);
    orvo_check(interface->string_map_length >= 1);
}

int enum_read(const SettingProviderEnumInterface* interface, const void* field) {
    // Starting at zero fills the bytes a narrow field does not have: a one-byte 255 reads as 255.
    // A four-byte value with its top bit set comes out negative, so callers must check the lower
    // bound too.
    uint32_t value = 0;
    memcpy(&value, field, interface->type_size); // the processor's little-endian order
    return static_cast<int>(value);
}

void enum_write(const SettingProviderEnumInterface* interface, void* field, int value) {
    const uint32_t raw = static_cast<uint32_t>(value);
    // Copies the low bytes only and leaves whatever follows the field alone.
    memcpy(field, &raw, interface->type_size);
}

} // namespace setting_types
