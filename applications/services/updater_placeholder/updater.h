// The firmware updater as other services see it: the update state, the update-check state, the
// automatic-update settings and the pause of automatic updates. Record "updater". Until the
// updater is built this is a placeholder: an idle updater that never checks, downloads or installs.
#pragma once

#include <core/state.h>
#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_UPDATER "updater"

/** The result of every updater operation. */
typedef enum : uint8_t {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusBusy = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSecurityMismatch = 11,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 12,
    UpdaterStatusInstallationPreparePointerSetupFailure = 13,
    UpdaterStatusUnknownFailure = 14,
    UpdaterStatusesCount = 15,
} UpdaterStatus;

typedef enum : uint8_t {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
    UpdaterUpdateActionsCount = 6,
} UpdaterUpdateAction;

typedef enum : uint8_t {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
    UpdaterUpdateEventsCount = 7,
} UpdaterUpdateEvent;

/** The value of the update state. */
typedef struct {
    union {
        struct {
            uint32_t total_size; /**< bytes */
            uint32_t received_size; /**< bytes */
            uint32_t speed_bytes_per_sec;
        } as_download;
    };
    UpdaterUpdateEvent event; /**< what happened last */
    UpdaterUpdateAction action; /**< the action that began last */
    UpdaterStatus status; /**< Busy while an action runs, then its result */
    char detail[128];
} UpdaterUpdateState;

typedef enum : uint8_t {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
} UpdaterCheckResult;

typedef enum : uint8_t {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
} UpdaterCheckEvent;

/** The value of the check state. */
typedef struct {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
} UpdaterCheckState;

/** The last successful check's findings; strings owned by the caller, a NULL member is skipped. */
typedef struct {
    OrvoString* version;
    OrvoString* url;
    OrvoString* id;
    OrvoString* sha256;
    OrvoString* changelog;
} UpdateCheckInfo;

/** The updater's settings (the value of the settings state, 572 bytes). Intervals in ms, the
 * automatic-update window in minutes after local midnight. */
typedef struct {
    char check_url[513];
    char check_channel_id[33];
    int check_startup_interval;
    int check_interval;
    bool autoupdate_enabled;
    int autoupdate_interval_start;
    int autoupdate_interval_end;
    int autoupdate_attempt_delay;
} UpdaterSettingsV2;
typedef UpdaterSettingsV2 UpdaterSettings;

typedef struct Updater Updater;

/** The text of a status; a value above UnknownFailure gives "Unknown error code". */
const char* updater_get_status_string(UpdaterStatus status);

/** Observable UpdaterUpdateState; idle: event None, action None, status Ok. */
OrvoState* updater_get_update_state(Updater* updater);
/** Observable UpdaterCheckState; idle: {None, None}. */
OrvoState* updater_get_check_state(Updater* updater);
/** Copies the last successful check's texts into the non-NULL members (empty: no check yet). */
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info);

/** Copies the current settings. */
void updater_get_settings(Updater* updater, UpdaterSettings* settings);
/** Validates the settings against their limits; true when they were taken (and published). */
bool updater_set_settings(Updater* updater, const UpdaterSettings* settings);
/** Observable UpdaterSettings. */
OrvoState* updater_get_settings_state(Updater* updater);

/** Pauses automatic updates; pauses nest, each one needs its resume. Never waits. */
void updater_pause_autoupdates(Updater* updater);
/** Gives one pause back; a resume without a pause stops the system. */
void updater_resume_autoupdates(Updater* updater);

/** The running firmware's version text; its git hash when that text is empty or begins with "r". */
const char* updater_get_active_version(void);

/** The device's security flags (what an installed update must match), from the co-processor
 * information: */
#define UPDATER_SECURITY_NWP_SIGNED 1u /**< "sl_nwp_signature" is "true" */
#define UPDATER_SECURITY_M4_SIGNED 2u /**< "sl_m4_signature" is "true" */
#define UPDATER_SECURITY_NWP_ENCRYPTED 4u /**< "sl_nwp_encrypt" is anything but "none" */
#define UPDATER_SECURITY_M4_ENCRYPTED 8u /**< "sl_m4_encrypt" is "true" */
/** False while the co-processor information is not ready (the flags hold what was found so far).
 * Runs on the caller's thread. */
bool updater_get_active_security_flags(uint32_t* flags);

/** Entry of the thread "UpdaterSvc": publishes the record "updater" and idles. */
int32_t updater_srv(void* context);

#ifdef __cplusplus
}
#endif
