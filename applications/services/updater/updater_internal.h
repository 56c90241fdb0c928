// Inside of the updater service: the settings file and the update checker.
#pragma once

#include "updater.h"

#include <update_util.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SETTINGS_PATH "/ext/apps_data/updater/settings.json"
#define UPDATER_SETTINGS_VERSION 2
#define UPDATER_DEFAULT_CHECK_URL "https://update.quilbex.com/firmware/directory.json"

UpdaterSettings updater_settings_defaults(void);
/** The limits of every field (int_min_max_validate per field). */
bool updater_settings_are_valid(const UpdaterSettings* settings);
void updater_settings_load(UpdaterSettings* settings);
bool updater_settings_save(const UpdaterSettings* settings);

typedef struct {
    const char* url;
    const char* id;
    const char* version;
    const char* sha256;
    const char* changelog;
} UpdaterCheckerInfo;

typedef void (*UpdateCheckerDoneCallback)(bool success, const UpdaterCheckerInfo* info, void* context);
typedef struct UpdateChecker UpdateChecker;

UpdateChecker* update_checker_alloc(void);
void update_checker_free(UpdateChecker* checker);
void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context);
/** Starts the thread "UpdateChecker"; false when a check runs already. */
bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id);

#ifdef __cplusplus
}
#endif
