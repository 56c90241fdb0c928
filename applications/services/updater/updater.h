// The firmware updater: checks the update server for another build of a channel, downloads a
// bundle, verifies its SHA-256, unpacks it into the staging folder, prepares what the boot-side
// update stage reads and reboots into it; installs automatically inside a daily window. Record
// "updater"; its API may be called from any thread.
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

/** Ok when the battery allows a session (40 % or more; lower with the debug flag and USB power). */
UpdaterStatus updater_get_allowance_status(Updater* updater);
/** Takes the single-slot session lock without waiting: the allowance status, Busy, or Ok. */
UpdaterStatus updater_session_start(Updater* updater);
/** Releases the session lock (from any thread). */
void updater_session_stop(Updater* updater);

/** The actions below need a started session. NULL paths take the defaults of update_util.h. */
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait);
/** Asks a running download to end; never waits. */
void updater_abort_download(Updater* updater);
UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha, bool do_wait);
/** On success the manifest path goes into manifest_path (caller's string) when given. */
UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
                             OrvoString* manifest_path, bool do_wait);
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait);
/** Sets the boot mode to Update and reboots the main processor. */
void updater_installation_apply(Updater* updater, bool do_wait);

/** Ok when a check was started, Busy when one runs; the outcome arrives on the check state. */
UpdaterStatus updater_check_for_update(Updater* updater);
/** Starts the thread "UpdateInstall" (download, verify when sha256 is not empty, unpack, prepare,
 * apply); the caller has started the session, the thread stops it. */
void updater_install_from_url(Updater* updater, const char* url, const char* sha256);

/** The device's security flags (what an installed update must match), from the co-processor
 * information: */
#define UPDATER_SECURITY_NWP_SIGNED 1u /**< "sl_nwp_signature" is "true" */
#define UPDATER_SECURITY_M4_SIGNED 2u /**< "sl_m4_signature" is "true" */
#define UPDATER_SECURITY_NWP_ENCRYPTED 4u /**< "sl_nwp_encrypt" is anything but "none" */
#define UPDATER_SECURITY_M4_ENCRYPTED 8u /**< "sl_m4_encrypt" is "true" */
/** False while the co-processor information is not ready or not there at all (the flags hold what
 * was found so far). Runs on the caller's thread. */
bool updater_get_active_security_flags(uint32_t* flags);
/** "update_signed_tgz" when the co-processor wants signed images, else "update_tgz". */
const char* update_parser_get_file_type(void);
/** The check URL in force: the built-in address for "default". */
const char* updater_settings_get_check_url_value(const UpdaterSettings* settings);
/** Whether `candidate` is a strictly newer semantic version than `running` (the automatic
 * install's rule; texts that are not versions are never newer). */
bool updater_version_is_newer(const char* candidate, const char* running);
/** Whether minute t of the day lies in the window [start, end) (wrapping midnight when start > end). */
bool updater_autoupdate_window_contains(int start, int end, int t);

/** Allocates the service object and publishes the record "updater". */
Updater* updater_alloc(void);
/** Entry of the thread "UpdaterSvc". */
int32_t updater_srv(void* context);

#ifdef __cplusplus
}
#endif
