// System switches: one static record behind a mutex, loaded at start and saved by every setter, and
// the console command "sysctl".
//
// The settings file is "/ext/apps_data/sysctl/settings.json", read and written through the settings
// provider (version 1, no migrations).
#include "sysctl.h"

#include <cli/args.h>
#include <cli_main_commands.h>
#include <core/check.h>
#include <core/mutex.h>
#include <core/record.h>
#include <orvo_hal_nvm.h>
#include <core/log.h>
#include <setting_provider.h>
#include <storage.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <mutex>

#include <print/firmware_stdio.h>

namespace {

struct SysctlState {
    SysctlSettings settings;
    OrvoMutex* mutex;
};

SysctlState sysctl_state = {};

bool websrv_accesslog_level_is_valid(int value) {
    return value >= 0 && value <= 3;
}

bool ui_debug_mode_is_valid(int value) {
    return value >= 0 && value <= 2;
}

bool get_default_debug_enabled(void) {
    return orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
}

SysctlSettings sysctl_defaults(void) {
    return SysctlSettings{
        .cli_wifi_enabled = false,
        .websrv_accesslog_level = 0,
        .debug_enabled = get_default_debug_enabled(),
        .ui_debug_mode = 0,
    };
}

/** The mutex exists from the start-up hook on; callers before it (tests, early code) get it made. */
OrvoMutex* state_mutex(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        sysctl_state.mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
        sysctl_state.settings = sysctl_defaults();
    });
    return sysctl_state.mutex;
}

class Locked {
public:
    Locked() {
        orvo_check(orvo_mutex_acquire(state_mutex(), OrvoWaitForever) == OrvoStatusOk);
    }
    ~Locked() {
        orvo_check(orvo_mutex_release(sysctl_state.mutex) == OrvoStatusOk);
    }
};

void apply_debug_flag(bool enabled) {
    if(enabled) {
        orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
    } else {
        orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
    }
}

} // namespace

namespace {

bool websrv_accesslog_level_setting_is_valid(const SettingProviderSetting* setting, int value) {
    (void)setting;
    return websrv_accesslog_level_is_valid(value);
}

bool ui_debug_mode_setting_is_valid(const SettingProviderSetting* setting, int value) {
    (void)setting;
    return ui_debug_mode_is_valid(value);
}

const SettingProviderBoolInterface cli_wifi_enabled_interface = {.default_value_callback = nullptr,
                                                                 .default_value = false};
const SettingProviderIntInterface websrv_accesslog_level_interface = {
    .is_valid_callback = websrv_accesslog_level_setting_is_valid,
    .default_value = 0,
};
const SettingProviderBoolInterface debug_enabled_interface = {
    .default_value_callback = get_default_debug_enabled,
    .default_value = false,
};
const SettingProviderIntInterface ui_debug_mode_interface = {
    .is_valid_callback = ui_debug_mode_setting_is_valid,
    .default_value = 0,
};

const SettingProviderSetting sysctl_settings_v1[] = {
    {"cli_wifi_enabled", &cli_wifi_enabled_interface, nullptr, offsetof(SysctlSettingsV1, cli_wifi_enabled),
     SettingProviderSettingTypeBool},
    {"websrv_accesslog_level", &websrv_accesslog_level_interface, nullptr,
     offsetof(SysctlSettingsV1, websrv_accesslog_level), SettingProviderSettingTypeInt},
    {"debug_enabled", &debug_enabled_interface, nullptr, offsetof(SysctlSettingsV1, debug_enabled),
     SettingProviderSettingTypeBool},
    {"ui_debug_mode", &ui_debug_mode_interface, nullptr, offsetof(SysctlSettingsV1, ui_debug_mode),
     SettingProviderSettingTypeInt},
};

const SettingProviderStructInterface sysctl_settings_v1_interface = {
    .is_valid_callback = nullptr,
    .inner_settings = sysctl_settings_v1,
    .inner_settings_count = sizeof(sysctl_settings_v1) / sizeof(sysctl_settings_v1[0]),
};

const SettingProviderSetting sysctl_settings_v1_root = {nullptr, &sysctl_settings_v1_interface, nullptr, 0,
                                                        SettingProviderSettingTypeStruct};

/** The file lives on the card: without the storage service (early start, tests of other parts)
 * the values stay in memory. */
bool storage_available(void) {
    if(orvo_record_exists(RECORD_STORAGE)) return true;
    ORVO_LOG_W("Sysctl", "Storage not available, settings kept in memory");
    return false;
}

} // namespace

bool sysctl_settings_load(SysctlSettings* settings) {
    orvo_check(settings);
    if(!storage_available()) {
        *settings = sysctl_defaults();
        return false;
    }
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, SYSCTL_SETTINGS_DIR);
    orvo_record_close(RECORD_STORAGE);
    SettingProvider* provider = setting_provider_alloc(SYSCTL_SETTINGS_PATH, SYSCTL_SETTINGS_VERSION, nullptr, 0);
    bool ok = setting_provider_load(provider, &sysctl_settings_v1_root, settings);
    setting_provider_free(provider);
    return ok;
}

bool sysctl_settings_save(const SysctlSettings* settings) {
    orvo_check(settings);
    if(!storage_available()) return false;
    SettingProvider* provider = setting_provider_alloc(SYSCTL_SETTINGS_PATH, SYSCTL_SETTINGS_VERSION, nullptr, 0);
    bool ok = setting_provider_save(provider, &sysctl_settings_v1_root, settings);
    setting_provider_free(provider);
    return ok;
}

void sysctl_on_system_start(void) {
    // The hooks run once the services are started, but the storage service publishes its record
    // only when the card is up: the settings are read (and can be saved) once it is. The wait
    // happens in this hook's own thread and outside the mutex, so the getters answer the defaults
    // meanwhile and the launch goes on.
    orvo_record_open(RECORD_STORAGE);
    {
        Locked lock;
        sysctl_settings_load(&sysctl_state.settings);
        apply_debug_flag(sysctl_state.settings.debug_enabled);
    }
    orvo_record_close(RECORD_STORAGE);
}

bool sysctl_get_cli_wifi_enabled(void) {
    Locked lock;
    return sysctl_state.settings.cli_wifi_enabled;
}

int sysctl_get_websrv_accesslog_level(void) {
    Locked lock;
    return sysctl_state.settings.websrv_accesslog_level;
}

int sysctl_get_ui_debug_mode(void) {
    Locked lock;
    return sysctl_state.settings.ui_debug_mode;
}

bool sysctl_get_debug_enabled(void) {
    Locked lock;
    return sysctl_state.settings.debug_enabled;
}

void sysctl_set_cli_wifi_enabled(bool enabled) {
    Locked lock;
    sysctl_state.settings.cli_wifi_enabled = enabled;
    sysctl_settings_save(&sysctl_state.settings);
}

void sysctl_set_websrv_accesslog_level(int level) {
    Locked lock;
    if(!websrv_accesslog_level_is_valid(level)) return;
    sysctl_state.settings.websrv_accesslog_level = level;
    sysctl_settings_save(&sysctl_state.settings);
}

void sysctl_set_ui_debug_mode(int mode) {
    Locked lock;
    if(!ui_debug_mode_is_valid(mode)) return;
    sysctl_state.settings.ui_debug_mode = mode;
    sysctl_settings_save(&sysctl_state.settings);
}

void sysctl_set_debug_enabled(bool enabled) {
    Locked lock;
    sysctl_state.settings.debug_enabled = enabled;
    apply_debug_flag(enabled);
    sysctl_settings_save(&sysctl_state.settings);
}

// ---- Console command ----------------------------------------------------------------------------

namespace {

typedef bool (*SysctlExecute)(OrvoString* args);

struct SysctlCommand {
    const char* name;
    const char* arg_spec;
    const char* description;
    bool (*is_visible)(void);
    SysctlExecute execute;
};

bool always(void) {
    return true;
}

bool debug_only(void) {
    return orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
}

bool sysctl_debug(OrvoString* args) {
    if(orvo_string_equal_str(args, "1")) {
        sysctl_set_debug_enabled(true);
        printf("Debug enabled.");
    } else if(orvo_string_equal_str(args, "0")) {
        sysctl_set_debug_enabled(false);
        printf("Debug disabled.");
    } else {
        return false;
    }
    cli_command_update_debug_mode();
    return true;
}

bool sysctl_ui_debug(OrvoString* args) {
    static const char* const texts[] = {
        "UI debug overlay disabled.",
        "UI debug overlay enabled for main layer.",
        "UI debug overlay enabled for all layers.",
    };
    for(int mode = 0; mode <= 2; mode++) {
        char digit[2] = {static_cast<char>('0' + mode), 0};
        if(orvo_string_equal_str(args, digit)) {
            printf("%s", texts[mode]);
            printf(" Restart device for changes to take effect.");
            sysctl_set_ui_debug_mode(mode);
            return true;
        }
    }
    return false;
}

bool sysctl_cli_wifi(OrvoString* args) {
    if(orvo_string_equal_str(args, "1")) {
        sysctl_set_cli_wifi_enabled(true);
        printf("CLI over WiFi enabled.");
    } else if(orvo_string_equal_str(args, "0")) {
        sysctl_set_cli_wifi_enabled(false);
        printf("CLI over WiFi disabled.");
    } else {
        return false;
    }
    return true;
}

bool sysctl_accesslog(OrvoString* args) {
    const char* text = orvo_string_get_cstr(args);
    if(*text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // The range is checked on the full value: a cast to int first would let huge numbers wrap into it.
    if(errno || *end != '\0' || value < 0 || value > 3) return false;
    sysctl_set_websrv_accesslog_level(static_cast<int>(value));
    printf("Web server access log level set to %ld.", value);
    return true;
}

bool sysctl_bkp_unlock(OrvoString* args) {
    bool unlock;
    if(orvo_string_equal_str(args, "1")) {
        unlock = true;
    } else if(orvo_string_equal_str(args, "0")) {
        unlock = false;
    } else {
        return false;
    }
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, !unlock);
    orvo_record_close(RECORD_STORAGE);
    printf("Backup storage %s.", unlock ? "unlocked" : "locked");
    return true;
}

const SysctlCommand sysctl_cmds[] = {
    {"debug", "<1|0>", "enable/disable debug mode", always, sysctl_debug},
    {"ui_debug", "<0|1|2>", "configure UI debug overlay (0/1/2: off/main layer/all layers)", always, sysctl_ui_debug},
    {"cli_wifi_enabled", "<1|0>", "enable/disable CLI access over WiFi", always, sysctl_cli_wifi},
    {"websrv_accesslog_level", "<0|1|2|3>", "web server access log verbosity (0-3)", always, sysctl_accesslog},
    {"storage_bkp_unlock", "<1|0>", "lock/unlock backup storage (debug only)", debug_only, sysctl_bkp_unlock},
};

void sysctl_print_usage_list(void) {
    puts("Usage:\r\nsysctl <cmd>\r\nCmd list:\r");
    for(const auto& row : sysctl_cmds) {
        if(row.is_visible()) printf("\t%s - %s\r\n", row.name, row.description);
    }
}

} // namespace

void cli_command_sysctl(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* name = orvo_string_alloc();
    const SysctlCommand* found = nullptr;
    if(args_read_string_and_trim(args, name)) {
        for(const auto& row : sysctl_cmds) {
            if(row.is_visible() && orvo_string_equal_str(name, row.name)) found = &row;
        }
    }
    if(!found) {
        sysctl_print_usage_list();
    } else if(!found->execute(args)) {
        cli_print_usage(found->name, found->arg_spec, orvo_string_get_cstr(args));
    }
    orvo_string_free(name);
}
