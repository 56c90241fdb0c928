// Settings provider: binds one settings structure to one versioned JSON file.
//
// File form: {"version": <n>, "values": {...}}. Loading never fails because of the file: a
// missing, unreadable, oversized, malformed or newer file, or a failed migration, gives the
// defaults and the file is rewritten (a file that held something unusable is first kept aside as
// "<file>.bad"); a bad field takes only its own default. Files are replaced atomically: the new
// text goes to "<file>.tmp", which is then renamed over the file.
#pragma once

#include "types/types.h"

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Storage Storage;
typedef struct SettingProvider SettingProvider;

typedef struct {
    int target_version; /**< upgrades a document from target_version - 1 to target_version */
    bool (*migrate_callback)(SettingProvider* provider);
} SettingProviderMigration;

/** One file binding. Migration callbacks may look at the open document (json_root and its
 * "version" and "values" members); between operations json_root is NULL. */
struct SettingProvider {
    Storage* storage; /**< the "storage" record, open while the provider lives */
    OrvoString* file_path; /**< resolved path */
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    int settings_version; /**< the version of the caller's structure, at least 1 */
    cJSON* json_root;
    cJSON* json_version;
    cJSON* json_values;
};

/** Largest settings file that is read; a larger one is treated as unusable. */
#define SETTING_PROVIDER_FILE_SIZE_MAX (64U * 1024U)
/** Endings of the file kept aside and of the temporary file of a write. */
#define SETTING_PROVIDER_BAD_SUFFIX ".bad"
#define SETTING_PROVIDER_TMP_SUFFIX ".tmp"

SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations, size_t migrations_count);
void setting_provider_free(SettingProvider* provider);

/** Fills the structure from the file; false only when a needed rewrite of the file failed. */
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* root, void* structure);
/** Replaces the file by the structure's values if every field is valid. */
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* root, const void* structure);
/** Defaults into the structure (when given) and a file of defaults. */
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* root, void* structure);

/** Strict in-memory load of a document text: true only if no field fell back. */
bool setting_provider_load_document(SettingProvider* provider, const SettingProviderSetting* root, const char* data,
                                    size_t size, void* structure);
/** The structure as a settings document text. */
bool setting_provider_save_document(SettingProvider* provider, const SettingProviderSetting* root,
                                    const void* structure, OrvoString* data);

/** The resolved file path (for diagnostics). */
const char* setting_provider_get_file_path(const SettingProvider* provider);

#ifdef __cplusplus
}
#endif
