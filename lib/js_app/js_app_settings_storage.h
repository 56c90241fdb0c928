// The stored values of one app's settings: a value buffer laid out after the app's schema and kept
// in "/ext/apps_data/jsrunner/<app id>.settings.json" through the settings provider. One thread at
// a time per object; several objects for the same app may exist (the last save wins).
#pragma once

#include "js_app_settings.h"

#include <setting_provider.h>

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JS_APP_SETTINGS_STORAGE_DIR "/ext/apps_data/jsrunner"
#define JS_APP_SETTINGS_STORAGE_FILE JS_APP_SETTINGS_STORAGE_DIR "/%s.settings.json"

typedef enum {
    JsAppSettingsStorageStatusOk = 0,
    JsAppSettingsStorageStatusSchemaMissing = 1,
    JsAppSettingsStorageStatusSchemaInvalid = 2,
    JsAppSettingsStorageStatusStorageFailure = 3,
    JsAppSettingsStorageStatusesCount = 4,
} JsAppSettingsStorageStatus;

/** The context of every field setting: its schema field and its slot in the value buffer. */
typedef struct {
    const JsAppSettingsNode* node;
    void* value;
} JsAppSettingsStorageSettingContext;

typedef struct JsAppSettingsStorage JsAppSettingsStorage;

/** NULL with *status set when the schema is missing, refused or unreadable. NULL arguments stop the system. */
JsAppSettingsStorage* js_app_settings_storage_alloc(const char* app_id, JsAppSettingsStorageStatus* status);
void js_app_settings_storage_free(JsAppSettingsStorage* storage);

bool js_app_settings_storage_load(JsAppSettingsStorage* storage);
bool js_app_settings_storage_save(JsAppSettingsStorage* storage);
bool js_app_settings_storage_reset(JsAppSettingsStorage* storage);
/** The current values as a values-file document; the file is not touched. */
bool js_app_settings_storage_export(const JsAppSettingsStorage* storage, OrvoString* data);
/** A values-file document into the buffer, true only when every field was present and valid; on
 * false the buffer may be mixed and must not be saved. The file is not touched. */
bool js_app_settings_storage_import(JsAppSettingsStorage* storage, const char* data, size_t size);

const JsAppSettings* js_app_settings_storage_get_settings(const JsAppSettingsStorage* storage);
const SettingProviderSetting* js_app_settings_storage_get_root(JsAppSettingsStorage* storage);
/** Size of the value buffer in bytes. */
size_t js_app_settings_storage_get_values_size(const JsAppSettingsStorage* storage);
/** The schema field / the value slot of a field setting; NULL or the root stops the system. */
const JsAppSettingsNode* js_app_settings_storage_get_node(const SettingProviderSetting* setting);
void* js_app_settings_storage_get_value(const SettingProviderSetting* setting);

#ifdef __cplusplus
}
#endif
