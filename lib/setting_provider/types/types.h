// Field types of the settings provider: how each kind of field is described, stored in the
// JSON document, validated, loaded with fallback to its default and saved.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cJSON cJSON;

typedef enum : uint8_t {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeCustom = 4,
    SettingProviderSettingTypeEnum = 5,
    SettingProviderSettingTypeUnion = 6,
    SettingProviderSettingTypeStruct = 7,
    SettingProviderSettingTypeRaw = 8,
    SettingProviderSettingTypesCount = 9,
} SettingProviderSettingType;

/** One field of a settings structure: its JSON key, type, offset and type interface. */
typedef struct SettingProviderSetting {
    const char* name; /**< JSON key; NULL only for Struct and Union (members merged into the parent) */
    const void* interface; /**< the type's interface record, never NULL */
    const void* context; /**< free for the caller's callbacks */
    size_t field_offset; /**< offset inside the enclosing structure */
    SettingProviderSettingType type;
} SettingProviderSetting;

typedef struct {
    bool (*default_value_callback)(void); /**< may be NULL */
    bool default_value;
} SettingProviderBoolInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int value); /**< NULL accepts all */
    int default_value;
} SettingProviderIntInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value); /**< NULL accepts all */
    float default_value;
} SettingProviderFloatInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value); /**< NULL accepts all */
    const char* default_value;
    size_t max_size; /**< size of the field's character array, terminator included */
} SettingProviderStringInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* field);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* field, OrvoString* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const char* text, void* field);
    void (*default_value_callback)(void* field);
    const void* default_value;
    size_t default_value_size;
} SettingProviderCustomInterface;

typedef struct {
    const char* const* string_map; /**< name of each value */
    int string_map_length;
    size_t type_size; /**< bytes of the field, 1 to 4 */
    const void* default_value; /**< a value of type_size bytes */
} SettingProviderEnumInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* field);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* field, cJSON* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const cJSON* in, void* field);
    const void* default_value;
    size_t default_value_size;
} SettingProviderRawInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* structure); /**< NULL accepts all */
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
} SettingProviderStructInterface;

typedef struct {
    const SettingProviderSetting* tag_setting; /**< an Enum setting */
    const SettingProviderSetting* inner_settings; /**< one per tag value, indexed by the tag */
} SettingProviderUnionInterface;

#ifdef __cplusplus
}
#endif
