// System switches: persistent developer and service settings, with the console command "sysctl".
// Any thread may call the getters and setters; a mutex serialises them.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSCTL_SETTINGS_PATH "/ext/apps_data/sysctl/settings.json"
#define SYSCTL_SETTINGS_DIR "/ext/apps_data/sysctl"
#define SYSCTL_SETTINGS_VERSION 1

typedef struct {
    bool cli_wifi_enabled;
    int websrv_accesslog_level; /**< 0 to 3 */
    bool debug_enabled; /**< mirrored into the NVM Debug flag */
    int ui_debug_mode; /**< 0 off, 1 main layer, 2 all layers */
} SysctlSettingsV1;
typedef SysctlSettingsV1 SysctlSettings;

/** Start-up hook: loads the settings and makes the NVM Debug flag follow debug_enabled. */
void sysctl_on_system_start(void);

bool sysctl_get_cli_wifi_enabled(void);
int sysctl_get_websrv_accesslog_level(void);
int sysctl_get_ui_debug_mode(void);
bool sysctl_get_debug_enabled(void);

/** Each setter stores the field and saves the settings before it returns. */
void sysctl_set_cli_wifi_enabled(bool enabled);
void sysctl_set_websrv_accesslog_level(int level);
void sysctl_set_ui_debug_mode(int mode);
/** Also sets or clears the NVM Debug flag. */
void sysctl_set_debug_enabled(bool enabled);

/** Load and save of the settings file; true on success. NULL stops the system. */
bool sysctl_settings_load(SysctlSettings* settings);
bool sysctl_settings_save(const SysctlSettings* settings);

/** The console command "sysctl". */
void cli_command_sysctl(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
