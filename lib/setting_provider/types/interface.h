// The dispatcher of the settings provider's field types. Only the provider and the Struct and
// Union types call it.
#pragma once

#include "types.h"

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    SettingLoadResultOk = 0, /**< the stored value was taken unchanged */
    SettingLoadResultFallback = 1, /**< taken, but something inside was replaced by a default */
    SettingLoadResultFailure = 2, /**< not usable: the whole field is reset to its default */
} SettingLoadResult;

typedef struct {
    bool (*validate)(const SettingProviderSetting* setting, const void* field);
    bool (*save)(cJSON* parent, const SettingProviderSetting* setting, const void* field);
    SettingLoadResult (*load)(cJSON* parent, const SettingProviderSetting* setting, void* field);
    void (*reset)(cJSON* parent, const SettingProviderSetting* setting, void* field);
} SettingTypeActions;

extern const SettingTypeActions setting_type_actions[SettingProviderSettingTypesCount];

/** The field is valid. */
bool setting_provider_internal_validate(const SettingProviderSetting* setting, const void* structure);
/** Saved into parent; false when a value was invalid. */
bool setting_provider_internal_save(cJSON* parent, const SettingProviderSetting* setting, const void* structure);
/** Loaded from parent; true when the document changed (a default was taken somewhere). */
bool setting_provider_internal_load(cJSON* parent, const SettingProviderSetting* setting, void* structure);
/** Defaults into parent and, when structure is given, into the field. */
void setting_provider_internal_reset(cJSON* parent, const SettingProviderSetting* setting, void* structure);

#ifdef __cplusplus
}
#endif
