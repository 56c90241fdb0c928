// Private to the settings provider's field types: the actions of every type and the helpers
// they share.
#pragma once

#include "interface.h"

#define SETTING_PROVIDER_TAG "SettingProvider"

#define SETTING_TYPE_ACTIONS_DECLARE(kind)                                                                             \
    bool setting_provider_internal_validate_type_##kind(const SettingProviderSetting* setting, const void* field);     \
    bool setting_provider_internal_save_type_##kind(cJSON* parent, const SettingProviderSetting* setting,              \
                                                    const void* field);                                                \
    SettingLoadResult setting_provider_internal_load_type_##kind(cJSON* parent, const SettingProviderSetting* setting, \
                                                                 void* field);                                         \
    void setting_provider_internal_reset_type_##kind(cJSON* parent, const SettingProviderSetting* setting, void* field);

extern "C" {
SETTING_TYPE_ACTIONS_DECLARE(bool)
SETTING_TYPE_ACTIONS_DECLARE(int)
SETTING_TYPE_ACTIONS_DECLARE(float)
SETTING_TYPE_ACTIONS_DECLARE(string)
SETTING_TYPE_ACTIONS_DECLARE(custom)
SETTING_TYPE_ACTIONS_DECLARE(enum)
SETTING_TYPE_ACTIONS_DECLARE(union)
SETTING_TYPE_ACTIONS_DECLARE(struct)
SETTING_TYPE_ACTIONS_DECLARE(raw)
}

namespace setting_types {

/** The setting's name, or "<anonymous>" for an unnamed Struct or Union. */
const char* display_name(const SettingProviderSetting* setting);

/** The member `name` of parent, or NULL (exact, case-sensitive match). */
cJSON* member(cJSON* parent, const char* name);

/** Bool, Int, Float, String, Custom and Enum: updates a member of the same JSON kind in place
 * (it keeps its position), otherwise removes any member of that name and appends a new one. */
void write_bool(cJSON* parent, const char* name, bool value);
void write_number(cJSON* parent, const char* name, double value);
void write_string(cJSON* parent, const char* name, const char* value);

/** Raw, Struct and Union: removes any member of that name and appends `item` (taken over). */
void replace_member(cJSON* parent, const char* name, cJSON* item);

/** Moves every member of `source` into parent, each replacing a member of the same name; frees
 * the emptied source. */
void merge_into(cJSON* parent, cJSON* source);

/** Enum fields: type_size bytes, little-endian, into and out of an int. */
int enum_read(const SettingProviderEnumInterface* interface, const void* field);
void enum_write(const SettingProviderEnumInterface* interface, void* field, int value);
void enum_check_interface(const SettingProviderEnumInterface* interface);

} // namespace setting_types
