// The updater service: one event loop on the thread "UpdaterSvc" runs the actions of the single
// update session one at a time; the check runs on its own thread, installs from a URL on theirs.
#include "updater_internal.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <fetch.h>
#include <orvo_hal_nvm.h>
#include <power.h>
#include <sl_info.h>
#include <storage.h>
#include <time_service.h>
#include <toolbox/api_lock.h>
#include <toolbox/semver.h>
#include <toolbox/storage_file_ops.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/tar/tar_archive_storage.h>
#include <version/version.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Turns requests from any thread into messages that one event loop handles in order, and publishes
// progress through state objects. A session begins by taking update_lock; its actions (download,
// checksum, unpack, prepare, apply) are queued, looked up in a handler table and reported as begin
// and done events, and a waiting caller is released through an API lock. Installs string these
// actions together from their own thread, because waiting on the loop thread would block the loop
// that has to do the work. Checks run beside sessions, and their result feeds the autoupdate
// timer.
constexpr const char* kTag = "Updater";
// Separate bits, because the loop delivers custom events as a mask.
constexpr uint32_t kEventCheckOk = 1;
constexpr uint32_t kEventCheckFailed = 2;
constexpr uint8_t kMinCharge = 40;

// Indexed by the UpdaterStatus value, so the order has to follow that enum. Too many entries do
// not compile, but a missing one would leave a null pointer at the end.
const char* const kStatusTexts[UpdaterStatusesCount] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Bundle security mismatch",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
};

// The values are indices into kRows; a new type needs its row at the same position and a higher
// count.
enum MessageType : uint8_t {
    MessageTypeSessionStart = 0,
    MessageTypeSessionStop = 1,
    MessageTypeDownload = 2,
    MessageTypeVerifyBundleSha = 3,
    MessageTypeUnpack = 4,
    MessageTypeInstallationPrepare = 5,
    MessageTypeInstallationApply = 6,
    MessageTypeCheckForUpdate = 7,
    MessageTypeSetSettings = 8,
    MessageTypeCount = 9,
};

// Copied through the queue as raw bytes, so it may hold only plain data and pointers. The type
// tells which union member is valid. The strings allocated for a message belong to it, and its
// handler frees them.
struct UpdaterMessage {
    union {
        struct {
            OrvoString* url;
            OrvoString* path;
        } as_download;
        struct {
            OrvoString* tar_path;
            OrvoString* sha;
        } as_verify_bundle_sha;
        struct {
            OrvoString* tar_path;
            OrvoString* staging_path;
            OrvoString* manifest_path; // the caller's
        } as_unpack;
        struct {
            OrvoString* manifest_path;
        } as_installation_prepare;
        struct {
            // Borrowed from the caller, which works because updater_set_settings waits until the
            // handler has finished.
            const UpdaterSettings* settings;
        } as_set_settings;
    };
    // Null when nobody waits for the message.
    OrvoApiLock api_lock;
    // May be null; then the handler's status is dropped after it has been published.
    UpdaterStatus* result_status;
    MessageType type;
};

// Wakes the download handler. The handler looks at the abort flag only and takes the result from
// the atomics in Updater.
struct DownloadQueueMessage {
    bool is_abort_request;
    UpdaterStatus status;
};

} // namespace

struct Updater {
    Storage* storage;
    Power* power;
    OrvoEventLoop* loop;
    OrvoMessageQueue* queue;
    // The loop's working copy, changed only in do_set_settings once the loop runs. Other threads
    // read the published copy in settings_state.
    UpdaterSettings settings;
    OrvoState* settings_state;
    // One token: a count of 0 means that a session is open.
    OrvoSemaphore* update_lock;
    OrvoState* update_state;
    // Set only while do_download runs, null otherwise.
    FetchLoader* loader;
    OrvoMessageQueue* download_queue;
    // Written by the loader's done callback and read by the waiting handler. The status is stored
    // first, so it is final once the flag is seen.
    std::atomic<bool> download_done;
    std::atomic<uint8_t> download_status;
    UpdateChecker* checker;
    OrvoState* check_state;
    OrvoEventLoopTimer* check_timer;
    // Guards the check_ strings below. check_done_callback takes it while it holds check_state, so
    // code holding this mutex must not go on to acquire check_state.
    OrvoMutex* check_info_mutex;
    std::string check_version, check_url, check_id, check_sha256, check_changelog;
    // Inputs for the install thread, written before it starts. The open session is what keeps
    // another install from overwriting them.
    std::string install_url, install_sha256;
    bool install_is_autoupdate;
    OrvoEventLoopTimer* autoupdate_timer;
    // Counts pauses downwards from UINT32_MAX; the full count means that autoupdates may run.
    OrvoSemaphore* autoupdate_semaphore;
};

namespace {

typedef UpdaterStatus (*Handler)(Updater* updater, UpdaterMessage* message);

// ---- Update state ----------------------------------------------------------------------------------

void update_state_modify(Updater* u, UpdaterUpdateEvent event, const UpdaterUpdateAction* action,
                         const UpdaterStatus* status) {
    auto* value = static_cast<UpdaterUpdateState*>(orvo_state_acquire(u->update_state));
    value->event = event;
    // Null leaves a field as the previous event set it. The done event uses this to keep the
    // action named by its begin event.
    if(action) value->action = *action;
    if(status) value->status = *status;
    orvo_state_release(u->update_state);
}

// ---- Download --------------------------------------------------------------------------------------

void download_status_callback(const FetchProgress* progress, void* context) {
    auto* u = static_cast<Updater*>(context);
    auto* value = static_cast<UpdaterUpdateState*>(orvo_state_acquire(u->update_state));
    // Action and status are left alone, so observers still see the download action while the
    // numbers change.
    value->event = UpdaterUpdateEventActionProgress;
    value->as_download.total_size = static_cast<uint32_t>(progress->total_download_size);
    value->as_download.received_size = static_cast<uint32_t>(progress->received_download_size);
    value->as_download.speed_bytes_per_sec = progress->speed_bytes_per_sec;
    orvo_state_release(u->update_state);
}

void download_state_callback(const char* message, void* context) {
    auto* u = static_cast<Updater*>(context);
    auto* value = static_cast<UpdaterUpdateState*>(orvo_state_acquire(u->update_state));
    value->event = UpdaterUpdateEventDetailChange;
    // strncpy adds no terminator when the text fills the space, hence the explicit zero in the
    // last byte. A null message becomes an empty detail.
    std::strncpy(value->detail, message ? message : "", sizeof(value->detail) - 1);
    value->detail[sizeof(value->detail) - 1] = '\0';
    orvo_state_release(u->update_state);
}

// The loader's last call. The result goes into the object first; the queue item only wakes the
// waiting handler, so a queue that is full with an abort request never blocks this thread.
void download_done_callback(FetchStatus status, void* context) {
    auto* u = static_cast<Updater*>(context);
    // Stays in place for any fetch status not listed below.
    UpdaterStatus result = UpdaterStatusUnknownFailure;
    if(status == FetchStatusOk) result = UpdaterStatusOk;
    if(status == FetchStatusError) result = UpdaterStatusDownloadFailure;
    if(status == FetchStatusAborted) result = UpdaterStatusDownloadAbort;
    u->download_status = result;
    u->download_done = true;
    const DownloadQueueMessage message = {false, result};
    orvo_message_queue_put(u->download_queue, &message, 0);
}

// Occupies the loop thread for the whole download, so queued messages and timers wait until it
// ends. That is why an abort comes through download_queue and not through the main queue.
UpdaterStatus do_download(Updater* u, UpdaterMessage* m) {
    const char* url = orvo_string_get_cstr(m->as_download.url);
    const char* path = orvo_string_get_cstr(m->as_download.path);
    ORVO_LOG_D(kTag, "Downloading update bundle from %s into %s", url, path);
    // Cleared before the loader starts; a flag left from the last download would end the loop at
    // once with the old result.
    u->download_done = false;
    u->loader = fetch_loader_alloc();
    fetch_loader_set_callback_context(u->loader, u);
    fetch_loader_set_progress_callback(u->loader, download_status_callback);
    fetch_loader_set_state_callback(u->loader, download_state_callback);
    fetch_loader_set_done_callback(u->loader, download_done_callback);
    fetch_loader_start(u->loader, url, path);
    // The flag decides and the queue only shortens the wait. If an abort request fills the single
    // slot, the done item is dropped, and the flag is noticed on a later turn, after at most one
    // 250 ms wait.
    while(!u->download_done) {
        DownloadQueueMessage item;
        if(orvo_message_queue_get(u->download_queue, &item, 250) != OrvoStatusOk) continue;
        // Only asks the loader to stop. The loop goes on until the done callback has reported, so
        // the loader is not freed while it is still working.
        if(item.is_abort_request) fetch_loader_stop(u->loader);
    }
    const auto status = static_cast<UpdaterStatus>(u->download_status.load());
    switch(status) {
    case UpdaterStatusDownloadFailure:
        ORVO_LOG_E(kTag, "Failed to download update bundle from %s into %s", url, path);
        break;
    case UpdaterStatusDownloadAbort:
        ORVO_LOG_I(kTag, "Update bundle download aborted");
        break;
    case UpdaterStatusOk:
        ORVO_LOG_I(kTag, "Update bundle downloaded successfully");
        break;
    default:
        ORVO_LOG_D(kTag, "Update bundle download caused unknown failure");
        break;
    }
    fetch_loader_free(u->loader);
    u->loader = nullptr;
    // Drops an abort that arrived after the end, or the done item if the flag was seen first.
    orvo_message_queue_reset(u->download_queue);
    // The handler owns these strings. url and path point into them, so they are freed after the
    // last log line that uses them.
    orvo_string_free(m->as_download.url);
    orvo_string_free(m->as_download.path);
    return status;
}

// ---- Verify, unpack, prepare, apply ----------------------------------------------------------------

UpdaterStatus do_verify_bundle_sha(Updater* u, UpdaterMessage* m) {
    const char* path = orvo_string_get_cstr(m->as_verify_bundle_sha.tar_path);
    ORVO_LOG_I(kTag, "Verifying SHA256 checksum of %s", path);
    File* file = storage_file_alloc(u->storage);
    OrvoString* digest = orvo_string_alloc();
    // A file that cannot be read leaves read false, skips the comparison and is reported as a
    // checksum mismatch.
    const bool read = sha256_string_calc_file(file, path, digest, nullptr);
    storage_file_free(file);
    const bool match = read && orvo_string_equal_str(digest, orvo_string_get_cstr(m->as_verify_bundle_sha.sha));
    orvo_string_free(digest);
    orvo_string_free(m->as_verify_bundle_sha.tar_path);
    orvo_string_free(m->as_verify_bundle_sha.sha);
    if(!match) {
        ORVO_LOG_E(kTag, "SHA256 checksum verification failed for %s", path);
        return UpdaterStatusShaMismatch;
    }
    ORVO_LOG_I(kTag, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

// Empties the staging folder before unpacking, so files from an earlier bundle cannot mix with the
// new ones. On a failed unpack, whatever was already extracted stays there until the next attempt
// removes it.
UpdaterStatus unpack(Updater* u, const char* tar_path, const char* staging, OrvoString* manifest_path) {
    ORVO_LOG_I(kTag, "Unpacking update bundle from %s into %s", tar_path, staging);
    if(storage_dir_exists(u->storage, staging)) {
        ORVO_LOG_I(kTag, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(u->storage, staging);
    }
    ORVO_LOG_I(kTag, "Creating staging directory...");
    if(!storage_simply_mkpath(u->storage, staging)) {
        ORVO_LOG_E(kTag, "Failed to create staging directory %s", staging);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(u->storage);
    UpdaterStatus status = UpdaterStatusOk;
    if(!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        ORVO_LOG_E(kTag, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else {
        // Links and device entries fail the unpack: a bundle holds plain files and folders only
        tar_archive_set_refuse_special_entries(archive, true);
        if(!tar_archive_unpack_to(archive, staging, nullptr)) {
            ORVO_LOG_E(kTag, "Failed to unpack %s contents into %s", tar_path, staging);
            status = UpdaterStatusUnpackArchiveUnpackFailure;
        }
    }
    tar_archive_free(archive);
    if(status == UpdaterStatusOk) {
        // Written only on success, so after a failure the caller's string keeps its old content.
        if(manifest_path) orvo_string_printf(manifest_path, "%s/%s", staging, UPDATE_MANIFEST_NAME);
        ORVO_LOG_I(kTag, "Update bundle unpacked successfully");
    }
    return status;
}

UpdaterStatus do_unpack(Updater* u, UpdaterMessage* m) {
    const UpdaterStatus status = unpack(u, orvo_string_get_cstr(m->as_unpack.tar_path),
                                        orvo_string_get_cstr(m->as_unpack.staging_path), m->as_unpack.manifest_path);
    orvo_string_free(m->as_unpack.tar_path);
    orvo_string_free(m->as_unpack.staging_path);
    return status;
}

// Accepts a bundle only if its security flags equal the device's, not merely include them.
bool verify_security_flags(const UpdateManifest* manifest) {
    uint32_t device = 0;
    // Fails closed: without the co-processor's information the bundle cannot be shown to suit it
    if(!updater_get_active_security_flags(&device)) {
        ORVO_LOG_E(kTag, "SL info not ready, bundle refused");
        return false;
    }
    const uint32_t wanted = updater_manifest_get_security_flags(manifest);
    // XOR leaves the differing bits and the mask keeps the lowest four. With wanted 0x3 and device
    // 0x1 the result is 0x2, so the bundle is refused; a difference in bit 4 or above is ignored.
    if(((wanted ^ device) & 0xF) != 0) {
        ORVO_LOG_E(kTag, "Security mismatch: manifest=0x%lx, device=0x%lx", static_cast<unsigned long>(wanted),
                   static_cast<unsigned long>(device));
        return false;
    }
    ORVO_LOG_I(kTag, "Security flags OK (0x%lx)", static_cast<unsigned long>(device));
    return true;
}

// Gives null when the co-processor information is absent or does not hold this value; the session
// config is then composed without a running version.
const char* running_nwp_version(void) {
    if(!orvo_record_exists(RECORD_SL_INFO)) return nullptr;
    auto* info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
    const char* value = nullptr;
    const bool ok = sl_info_get_value(info, "sl_nwp_firmware", &value) == SlInfoStatusOk;
    orvo_record_close(RECORD_SL_INFO);
    return ok ? value : nullptr;
}

// Later steps run only while status is still Ok, and all paths after the allocation reach the one
// place that frees the config. The pointer file comes last, so it is written only for a bundle
// that passed the earlier steps.
UpdaterStatus prepare(Updater* u, const char* manifest_path) {
    ORVO_LOG_D(kTag, "Preparing update bundle for installation using manifest %s", manifest_path);
    ORVO_LOG_D(kTag, "Checking for manifest...");
    if(!storage_file_exists(u->storage, manifest_path)) {
        ORVO_LOG_E(kTag, "Manifest file not found: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    ORVO_LOG_D(kTag, "Loading manifest configuration...");
    UpdateConfig* config = update_config_alloc();
    UpdaterStatus status = UpdaterStatusOk;
    const UpdateConfigValidation validation = update_config_load(config, manifest_path);
    if(validation != UpdateConfigValidationOK) {
        ORVO_LOG_E(kTag, "Failed to load updater configuration: %s", update_config_validation_get_error_str(validation));
        status = UpdaterStatusInstallationPrepareManifestInvalid;
    }
    // Belongs to the config, which is therefore freed at the very end. It is used only if loading
    // succeeded.
    const UpdateManifest* manifest = update_config_get_manifest(config);
    if(status == UpdaterStatusOk) {
        ORVO_LOG_D(kTag, "Checking security flags...");
        if(!verify_security_flags(manifest)) status = UpdaterStatusInstallationPrepareSecurityMismatch;
    }
    if(status == UpdaterStatusOk) {
        ORVO_LOG_D(kTag, "Setting up session config...");
        UpdaterSessionConfig session = {};
        updater_session_config_compose(u->storage, manifest, running_nwp_version(), &session);
        if(!updater_session_config_save(&session)) {
            ORVO_LOG_E(kTag, "Failed to set up session config");
            status = UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
        }
    }
    if(status == UpdaterStatusOk) {
        ORVO_LOG_D(kTag, "Setting up pointer file...");
        if(!update_config_write_pointer_file(u->storage, manifest_path)) {
            ORVO_LOG_E(kTag, "Failed to set up pointer file");
            // Takes back the session config saved just before, so a failed prepare does not leave
            // half of the setup behind.
            updater_session_config_delete(u->storage);
            status = UpdaterStatusInstallationPreparePointerSetupFailure;
        } else {
            ORVO_LOG_I(kTag, "Update bundle prepared for installation successfully");
        }
    }
    update_config_free(config);
    return status;
}

UpdaterStatus do_installation_prepare(Updater* u, UpdaterMessage* m) {
    const UpdaterStatus status = prepare(u, orvo_string_get_cstr(m->as_installation_prepare.manifest_path));
    orvo_string_free(m->as_installation_prepare.manifest_path);
    return status;
}

UpdaterStatus do_installation_apply(Updater* u, UpdaterMessage* m) {
    (void)m;
    // Has to precede the reboot request, as the next start reads the mode to decide where to boot.
    orvo_hal_nvm_set_boot_mode(OrvoHalNvmBootModeUpdate);
    ORVO_LOG_I(kTag, "Boot mode set to \"update\", device will reboot...");
    orvo_delay_ms(100);
    power_reboot(u->power, PowerRebootNormalU5);
    return UpdaterStatusOk;
}

// Only publishes the event; the lock was already taken in updater_session_start, on the caller's
// thread.
UpdaterStatus do_session_start(Updater* u, UpdaterMessage* m) {
    (void)m;
    update_state_modify(u, UpdaterUpdateEventSessionStart, nullptr, nullptr);
    return UpdaterStatusOk;
}

UpdaterStatus do_session_stop(Updater* u, UpdaterMessage* m) {
    (void)m;
    update_state_modify(u, UpdaterUpdateEventSessionStop, nullptr, nullptr);
    return UpdaterStatusOk;
}

// ---- Check -----------------------------------------------------------------------------------------

UpdaterStatus do_check_for_update(Updater* u, UpdaterMessage* m) {
    (void)m;
    // The checker copies both strings, so later settings changes do not reach a running check. If
    // one is already running, the check state is left as it is.
    if(!update_checker_run(u->checker, updater_settings_get_check_url_value(&u->settings), u->settings.check_channel_id)) {
        return UpdaterStatusBusy;
    }
    auto* value = static_cast<UpdaterCheckState*>(orvo_state_acquire(u->check_state));
    value->event = UpdaterCheckEventStart;
    orvo_state_release(u->check_state);
    return UpdaterStatusOk;
}

void check_done_callback(bool success, const UpdaterCheckerInfo* info, void* context) {
    auto* u = static_cast<Updater*>(context);
    // The timer is restarted on the loop thread, so this callback only signals which delay
    // applies.
    orvo_event_loop_set_custom_event(u->loop, success ? kEventCheckOk : kEventCheckFailed);
    auto* value = static_cast<UpdaterCheckState*>(orvo_state_acquire(u->check_state));
    if(success) {
        // Any different version counts as available, an older one included: with 1.2.0 running and
        // 1.1.0 published the result is Available. The stricter "newer" test is applied only to
        // autoupdates.
        if(std::strcmp(info->version, updater_get_active_version()) != 0) {
            orvo_mutex_acquire(u->check_info_mutex, OrvoWaitForever);
            // Copied because the info pointers end with this callback. The strings are in place
            // before the state is released, so a reader who sees this Available finds the matching
            // details.
            u->check_version = info->version;
            u->check_url = info->url;
            u->check_id = info->id;
            u->check_sha256 = info->sha256;
            u->check_changelog = info->changelog;
            orvo_mutex_release(u->check_info_mutex);
            value->result = UpdaterCheckResultAvailable;
        } else {
            value->result = UpdaterCheckResultNotAvailable;
        }
    } else {
        value->result = UpdaterCheckResultFailure;
    }
    value->event = UpdaterCheckEventStop;
    orvo_state_release(u->check_state);
}

void custom_event_callback(uint32_t events, void* context) {
    auto* u = static_cast<Updater*>(context);
    if(events & kEventCheckOk) {
        // After a success the regular interval applies. After a failure the timer keeps the
        // interval it had, so until the first success checks repeat at the startup interval.
        orvo_event_loop_timer_start(u->check_timer, static_cast<uint32_t>(u->settings.check_interval));
    } else if(events & kEventCheckFailed) {
        orvo_event_loop_timer_start(u->check_timer, orvo_event_loop_timer_get_interval(u->check_timer));
    }
}

void post(Updater* u, UpdaterMessage* m, bool do_wait);

void check_timer_callback(void* context) {
    auto* u = static_cast<Updater*>(context);
    UpdaterMessage m = {};
    m.type = MessageTypeCheckForUpdate;
    // Must not wait: this runs on the loop thread, which would be waiting for itself. A Busy
    // result can be ignored, because the running check restarts the timer when it ends.
    post(u, &m, false);
}

// ---- Settings --------------------------------------------------------------------------------------

void arm_timers(Updater* u) {
    // Also runs after a settings change, so new settings lead to a check after the startup
    // interval and not after what was left of the old one.
    orvo_event_loop_timer_start(u->check_timer, static_cast<uint32_t>(u->settings.check_startup_interval));
    if(u->settings.autoupdate_enabled) {
        orvo_event_loop_timer_start(u->autoupdate_timer, static_cast<uint32_t>(u->settings.autoupdate_attempt_delay));
    } else {
        orvo_event_loop_timer_stop(u->autoupdate_timer);
    }
}

UpdaterStatus do_set_settings(Updater* u, UpdaterMessage* m) {
    const UpdaterSettings& next = *m->as_set_settings.settings;
    // Saved first: if that fails, the settings in use, the timers and the published copy all stay
    // as they were.
    if(!updater_settings_save(&next)) return UpdaterStatusUnknownFailure;
    if(std::memcmp(next.check_url, u->settings.check_url, sizeof(next.check_url)) != 0 ||
       std::memcmp(next.check_channel_id, u->settings.check_channel_id, sizeof(next.check_channel_id)) != 0) {
        // A result found with the old address or channel no longer counts. With None in place, the
        // autoupdate timer finds nothing to install until a new check succeeds.
        const UpdaterCheckState none = {UpdaterCheckResultNone, UpdaterCheckEventNone};
        orvo_state_set(u->check_state, &none);
    }
    // Precedes arm_timers, which reads the new intervals from here.
    u->settings = next;
    arm_timers(u);
    orvo_state_set(u->settings_state, &u->settings);
    return UpdaterStatusOk;
}

// ---- Install from a URL ----------------------------------------------------------------------------

bool autoupdates_paused(Updater* u) {
    // Two pauses bring the count to UINT32_MAX - 2; after one resume it is UINT32_MAX - 1, which
    // still means paused.
    return orvo_semaphore_get_count(u->autoupdate_semaphore) != UINT32_MAX;
}

// Carries one install through its steps, waiting for each and stopping at the first failure. Null
// arguments select the default bundle, staging and manifest paths, so the steps find each other's
// files. It has to run outside the loop thread, which executes the steps.
int32_t install_thread(void* context) {
    auto* u = static_cast<Updater*>(context);
    UpdaterStatus status = updater_download(u, u->install_url.c_str(), nullptr, true);
    // The checksum step is skipped when the install came without a checksum.
    if(status == UpdaterStatusOk && !u->install_sha256.empty()) {
        status = updater_verify_bundle_sha(u, nullptr, u->install_sha256.c_str(), true);
    }
    if(status == UpdaterStatusOk) status = updater_unpack(u, nullptr, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) status = updater_installation_prepare(u, nullptr, true);
    if(status == UpdaterStatusOk) {
        // Asked again here because a pause may have begun during the download. It holds back
        // autoupdates only; an install asked for by a caller goes on.
        if(u->install_is_autoupdate && autoupdates_paused(u)) {
            ORVO_LOG_I(kTag, "Autoupdate: installation aborted, paused by user");
        } else {
            updater_installation_apply(u, true);
        }
    }
    // Reached on all paths: it ends the session that was started before this thread and lets the
    // next one begin.
    updater_session_stop(u);
    return 0;
}

void install_thread_state(OrvoThread* thread, OrvoThreadState state, void* context) {
    (void)context;
    // Nobody joins this thread, so it is freed as soon as it reports that it has stopped.
    if(state == OrvoThreadStateStopped) orvo_thread_free(thread);
}

// The caller must already hold the session: the first action checks for it, and the thread gives
// it back at the end. A null checksum is stored as an empty string.
void install_from_url_internal(Updater* u, const char* url, const char* sha256, bool is_autoupdate) {
    u->install_url = url;
    u->install_sha256 = sha256 ? sha256 : "";
    u->install_is_autoupdate = is_autoupdate;
    OrvoThread* thread = orvo_thread_alloc_ex("UpdateInstall", 2048, install_thread, u);
    orvo_thread_set_state_callback(thread, install_thread_state);
    orvo_thread_start(thread);
}

// Goes through the conditions for an unattended install and starts one when all of them hold. A
// skipped attempt changes nothing; the periodic timer simply tries again later.
void autoupdate_timer_callback(void* context) {
    auto* u = static_cast<Updater*>(context);
    ORVO_LOG_D(kTag, "Autoupdate: starting check...");
    if(autoupdates_paused(u)) {
        ORVO_LOG_D(kTag, "Autoupdate: skipped, on pause");
        return;
    }
    if(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)) {
        ORVO_LOG_D(kTag, "Autoupdate: skipped, debug is enabled");
        return;
    }
    // Minutes since midnight, so 23:30 gives 23 * 60 + 30 = 1410. It stays -1 without a time
    // service, which counts as outside the window.
    int t = -1;
    int hour = 0;
    int minute = 0;
    if(orvo_record_exists(RECORD_TIME)) {
        auto* time = static_cast<Time*>(orvo_record_open(RECORD_TIME));
        const LocalTime now = time_get_local_time(time);
        orvo_record_close(RECORD_TIME);
        hour = now.dt.hour;
        minute = now.dt.minute;
        t = hour * 60 + minute;
    }
    if(t < 0 || !updater_autoupdate_window_contains(u->settings.autoupdate_interval_start,
                                                    u->settings.autoupdate_interval_end, t)) {
        ORVO_LOG_D(kTag, "Autoupdate: skipped, outside time window (%02d:%02d)", hour, minute);
        return;
    }
    UpdaterCheckState check;
    orvo_state_get(u->check_state, &check);
    if(check.result != UpdaterCheckResultAvailable) {
        ORVO_LOG_D(kTag, "Autoupdate: skipped, no update available");
        return;
    }
    // A new check changes the event but leaves the old result standing, so Available alone could
    // refer to details that are about to be replaced.
    if(check.event != UpdaterCheckEventStop) {
        ORVO_LOG_D(kTag, "Autoupdate: skipped, check for update is running");
        return;
    }
    orvo_mutex_acquire(u->check_info_mutex, OrvoWaitForever);
    // Copied so that the mutex is not held during the version comparison and the session start.
    const std::string version = u->check_version;
    const std::string url = u->check_url;
    const std::string sha = u->check_sha256;
    orvo_mutex_release(u->check_info_mutex);
    // Only a strictly newer build is installed unasked: an older or differently written version
    // is left to the owner, so the window never reinstalls the same builds night after night.
    if(!updater_version_is_newer(version.c_str(), updater_get_active_version())) {
        ORVO_LOG_D(kTag, "Autoupdate: skipped, %s is not newer than the running build", version.c_str());
        return;
    }
    // Refused when the battery is too low or another session is open. It only posts its message
    // without waiting for it, as needed on the loop thread.
    const UpdaterStatus status = updater_session_start(u);
    if(status != UpdaterStatusOk) {
        ORVO_LOG_W(kTag, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
        return;
    }
    // From here the session belongs to the install thread, which stops it when done.
    install_from_url_internal(u, url.c_str(), sha.c_str(), true);
    ORVO_LOG_I(kTag, "Autoupdate: installation started");
}

// ---- Dispatch --------------------------------------------------------------------------------------

struct Row {
    Handler handler;
    // None means that the message is no step of an update, so no begin and done events are
    // published for it.
    UpdaterUpdateAction action;
};

// The row position is the MessageType value: MessageTypeUnpack is 4 and finds the fifth row.
const Row kRows[MessageTypeCount] = {
    {do_session_start, UpdaterUpdateActionNone},
    {do_session_stop, UpdaterUpdateActionNone},
    {do_download, UpdaterUpdateActionDownload},
    {do_verify_bundle_sha, UpdaterUpdateActionShaVerification},
    {do_unpack, UpdaterUpdateActionUnpack},
    {do_installation_prepare, UpdaterUpdateActionInstallationPrepare},
    {do_installation_apply, UpdaterUpdateActionInstallationApply},
    {do_check_for_update, UpdaterUpdateActionNone},
    {do_set_settings, UpdaterUpdateActionNone},
};

void message_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* u = static_cast<Updater*>(context);
    UpdaterMessage m;
    if(orvo_message_queue_get(u->queue, &m, 0) != OrvoStatusOk) return;
    orvo_check(m.type < MessageTypeCount);
    const Row& row = kRows[m.type];
    if(row.action != UpdaterUpdateActionNone) {
        // While an action runs its status reads Busy, so observers do not mistake the previous
        // action's result for this one's.
        const UpdaterStatus busy = UpdaterStatusBusy;
        update_state_modify(u, UpdaterUpdateEventActionBegin, &row.action, &busy);
    }
    OrvoApiLock lock = m.api_lock;
    UpdaterStatus* result = m.result_status;
    const UpdaterStatus status = row.handler(u, &m);
    if(row.action != UpdaterUpdateActionNone) update_state_modify(u, UpdaterUpdateEventActionDone, nullptr, &status);
    // The result is written before the unlock, because it usually lies on the waiting caller's
    // stack and may be gone as soon as that caller continues. The done event is published earlier
    // still, so the caller finds it in the state.
    if(result) *result = status;
    if(lock) api_lock_unlock(lock);
}

// The queue copies the message, so the caller's object may go out of scope when nobody waits. With
// do_wait this must not be called on the loop thread, which would never get to unlock it.
void post(Updater* u, UpdaterMessage* m, bool do_wait) {
    UpdaterStatus local = UpdaterStatusOk;
    if(do_wait) {
        m->api_lock = api_lock_alloc_locked();
        // Gives the handler's status a place to go when the caller asked to wait but not for the
        // result.
        if(!m->result_status) m->result_status = &local;
    }
    // Blocks while all eight places are taken.
    orvo_check(orvo_message_queue_put(u->queue, m, OrvoWaitForever) == OrvoStatusOk);
    if(do_wait) api_lock_wait_unlock_and_free(m->api_lock);
}

UpdaterStatus post_action(Updater* u, UpdaterMessage* m, bool do_wait) {
    // The actions belong to a session: outside one they are a broken invariant
    orvo_check(orvo_semaphore_get_count(u->update_lock) == 0);
    UpdaterStatus status = UpdaterStatusOk;
    // Without waiting there is no result pointer, as this frame is gone before the handler runs.
    // The Ok returned then means queued, not done; the outcome appears in the update state.
    m->result_status = do_wait ? &status : nullptr;
    post(u, m, do_wait);
    return status;
}

// The result is a new string that the message's handler frees, so the caller's text need not
// outlive the call.
OrvoString* string_or(const char* text, const char* fallback) {
    return orvo_string_alloc_set_str(text ? text : fallback);
}

} // namespace

extern "C" {

const char* updater_get_status_string(UpdaterStatus status) {
    return status < UpdaterStatusesCount ? kStatusTexts[status] : "Unknown error code";
}

const char* updater_settings_get_check_url_value(const UpdaterSettings* settings) {
    orvo_check(settings);
    // The word "default" in the settings stands for the built-in address, so a device that keeps
    // it follows a build with a new address.
    return std::strcmp(settings->check_url, "default") == 0 ? UPDATER_DEFAULT_CHECK_URL : settings->check_url;
}

bool updater_version_is_newer(const char* candidate, const char* running) {
    orvo_check(candidate && running);
    SemVer a;
    SemVer b;
    // If either text is not a semantic version the answer is false, so versions that cannot be
    // ordered never lead to an unattended install.
    if(!semver_parse(&a, candidate) || !semver_parse(&b, running)) return false;
    return semver_compare(&a, &b) == SemVerOrderingNewer;
}

bool updater_autoupdate_window_contains(int start, int end, int t) {
    // Start is included and end is not: with 120 to 300 (02:00 to 05:00), 299 is inside and 300
    // outside. Equal values give an empty window.
    if(start <= end) return start <= t && t < end;
    // The window passes midnight: with 1380 to 300 (23:00 to 05:00), 1410 and 60 are inside and
    // 720 is outside.
    return t >= start || t < end;
}

const char* updater_get_active_version(void) {
    const char* text = version_get_version(nullptr);
    // Without a version text, or with one that begins with 'r', the commit hash stands in. If that
    // does not parse as a semantic version, updater_version_is_newer gives false and no autoupdate
    // starts.
    if(!text || text[0] == '\0' || text[0] == 'r') return version_get_githash(nullptr);
    return text;
}

bool updater_get_active_security_flags(uint32_t* flags) {
    orvo_check(flags);
    *flags = 0;
    // Fails closed: without the co-processor's information nothing is known about its keys
    if(!orvo_record_exists(RECORD_SL_INFO)) return false;
    auto* info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
    struct Key {
        const char* name;
        uint32_t bit;
        const char* text;
        // Whether a match or a mismatch with the text sets the bit. For sl_nwp_encrypt it is
        // false: "none" leaves the bit clear and any other value sets it.
        bool equal;
    };
    static const Key kKeys[] = {
        {"sl_nwp_signature", UPDATER_SECURITY_NWP_SIGNED, "true", true},
        {"sl_m4_signature", UPDATER_SECURITY_M4_SIGNED, "true", true},
        {"sl_nwp_encrypt", UPDATER_SECURITY_NWP_ENCRYPTED, "none", false},
        {"sl_m4_encrypt", UPDATER_SECURITY_M4_ENCRYPTED, "true", true},
    };
    bool ready = true;
    for(const Key& k : kKeys) {
        const char* value = nullptr;
        const SlInfoStatus status = sl_info_get_value(info, k.name, &value);
        // Flags collected so far may already be in the output, so callers must use it only when
        // the function returns true.
        if(status == SlInfoStatusNotReady) {
            ready = false;
            break;
        }
        // A value that cannot be read for another reason leaves its bit at 0 and the loop goes on.
        if(status == SlInfoStatusOk && (std::strcmp(value, k.text) == 0) == k.equal) *flags |= k.bit;
    }
    orvo_record_close(RECORD_SL_INFO);
    return ready;
}

// Falls back to the plain type whenever the signature value is missing, not ready or anything
// other than "true".
const char* update_parser_get_file_type(void) {
    const char* type = UPDATE_FILE_TYPE_PLAIN;
    if(orvo_record_exists(RECORD_SL_INFO)) {
        auto* info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
        const char* value = nullptr;
        if(sl_info_get_value(info, "sl_m4_signature", &value) == SlInfoStatusOk && std::strcmp(value, "true") == 0) {
            type = UPDATE_FILE_TYPE_SIGNED;
        }
        orvo_record_close(RECORD_SL_INFO);
    }
    ORVO_LOG_I(kTag, "Using update file type: %s", type);
    return type;
}

UpdaterStatus updater_get_allowance_status(Updater* updater) {
    orvo_check(updater);
    PowerInfo info;
    power_get_info(updater->power, &info);
    if(info.charge >= kMinCharge) return UpdaterStatusOk;
    // Below a charge of 40, a session is still allowed when the debug flag is set and USB is
    // connected; either one alone is not enough.
    if(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug) && power_is_usb_connected(updater->power)) return UpdaterStatusOk;
    return UpdaterStatusBatteryLow;
}

UpdaterStatus updater_session_start(Updater* updater) {
    orvo_check(updater);
    // Asked before the lock is taken, so a refusal has nothing to give back.
    const UpdaterStatus allowance = updater_get_allowance_status(updater);
    if(allowance != UpdaterStatusOk) return allowance;
    if(orvo_semaphore_acquire(updater->update_lock, 0) != OrvoStatusOk) return UpdaterStatusBusy;
    UpdaterMessage m = {};
    m.type = MessageTypeSessionStart;
    post(updater, &m, false);
    return UpdaterStatusOk;
}

void updater_session_stop(Updater* updater) {
    orvo_check(updater);
    UpdaterMessage m = {};
    m.type = MessageTypeSessionStop;
    // Queued before the lock is released: the queue keeps its order, so this stop event comes
    // ahead of the next session's start event.
    post(updater, &m, false);
    orvo_semaphore_release(updater->update_lock);
}

UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait) {
    orvo_check(updater && url);
    // Removes an abort left from an earlier time. It happens here and not in the handler, so an
    // abort sent after this call counts even if the download is still waiting in the queue.
    orvo_message_queue_reset(updater->download_queue);
    UpdaterMessage m = {};
    m.type = MessageTypeDownload;
    m.as_download.url = orvo_string_alloc_set_str(url);
    m.as_download.path = string_or(path, UPDATE_BUNDLE_PATH);
    return post_action(updater, &m, do_wait);
}

void updater_abort_download(Updater* updater) {
    orvo_check(updater);
    const DownloadQueueMessage m = {true, UpdaterStatusDownloadAbort};
    // Does not block. If the slot is taken by an earlier abort, this one adds nothing. Without a
    // running download the request is dropped by the reset at the start of the next one.
    orvo_message_queue_put(updater->download_queue, &m, 0);
}

UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha, bool do_wait) {
    orvo_check(updater && sha);
    UpdaterMessage m = {};
    m.type = MessageTypeVerifyBundleSha;
    m.as_verify_bundle_sha.tar_path = string_or(tar_path, UPDATE_BUNDLE_PATH);
    m.as_verify_bundle_sha.sha = orvo_string_alloc_set_str(sha);
    return post_action(updater, &m, do_wait);
}

// manifest_path is optional and stays the caller's; the loop thread writes to it. Without do_wait
// it therefore has to stay alive until the unpack is reported as done.
UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
                             OrvoString* manifest_path, bool do_wait) {
    orvo_check(updater);
    UpdaterMessage m = {};
    m.type = MessageTypeUnpack;
    m.as_unpack.tar_path = string_or(tar_path, UPDATE_BUNDLE_PATH);
    m.as_unpack.staging_path = string_or(staging_path, UPDATE_STAGING_PATH);
    m.as_unpack.manifest_path = manifest_path;
    return post_action(updater, &m, do_wait);
}

UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait) {
    orvo_check(updater);
    UpdaterMessage m = {};
    m.type = MessageTypeInstallationPrepare;
    m.as_installation_prepare.manifest_path = string_or(manifest_path, UPDATE_MANIFEST_PATH);
    return post_action(updater, &m, do_wait);
}

void updater_installation_apply(Updater* updater, bool do_wait) {
    orvo_check(updater);
    UpdaterMessage m = {};
    m.type = MessageTypeInstallationApply;
    post_action(updater, &m, do_wait);
}

// Waits until the check has been started or refused, not until it has finished; the outcome
// follows in the check state. No session is needed, so it can run beside an update.
UpdaterStatus updater_check_for_update(Updater* updater) {
    orvo_check(updater);
    UpdaterStatus status = UpdaterStatusOk;
    UpdaterMessage m = {};
    m.type = MessageTypeCheckForUpdate;
    m.result_status = &status;
    post(updater, &m, true);
    return status;
}

// Needs a session started by the caller and returns as soon as the install thread has been
// launched; that thread ends the session. A null sha256 leaves out the checksum step.
void updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    orvo_check(updater && url);
    install_from_url_internal(updater, url, sha256, false);
}

OrvoState* updater_get_update_state(Updater* updater) {
    orvo_check(updater);
    return updater->update_state;
}

OrvoState* updater_get_check_state(Updater* updater) {
    orvo_check(updater);
    return updater->check_state;
}

// Fills only the strings the caller provided; null members are skipped. The texts are those of the
// last successful check that found a different version, so the check state tells whether they
// still count.
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    orvo_check(updater && info);
    orvo_mutex_acquire(updater->check_info_mutex, OrvoWaitForever);
    if(info->version) orvo_string_set_str(info->version, updater->check_version.c_str());
    if(info->url) orvo_string_set_str(info->url, updater->check_url.c_str());
    if(info->id) orvo_string_set_str(info->id, updater->check_id.c_str());
    if(info->sha256) orvo_string_set_str(info->sha256, updater->check_sha256.c_str());
    if(info->changelog) orvo_string_set_str(info->changelog, updater->check_changelog.c_str());
    orvo_mutex_release(updater->check_info_mutex);
}

void updater_get_settings(Updater* updater, UpdaterSettings* settings) {
    orvo_check(updater && settings);
    // Reads the published copy, so it neither waits for the loop nor touches the settings it works
    // with.
    orvo_state_get(updater->settings_state, settings);
}

bool updater_set_settings(Updater* updater, const UpdaterSettings* settings) {
    orvo_check(updater && settings);
    UpdaterStatus status = UpdaterStatusOk;
    UpdaterMessage m = {};
    m.type = MessageTypeSetSettings;
    m.as_set_settings.settings = settings;
    m.result_status = &status;
    // Waits for the handler, which keeps the borrowed settings pointer valid and brings back
    // whether saving worked. It must therefore not be called on the loop thread.
    post(updater, &m, true);
    return status == UpdaterStatusOk;
}

OrvoState* updater_get_settings_state(Updater* updater) {
    orvo_check(updater);
    return updater->settings_state;
}

// Pauses add up, so several users can hold one at the same time, and each needs its own resume. An
// install already being applied is not stopped.
void updater_pause_autoupdates(Updater* updater) {
    orvo_check(updater);
    orvo_check(orvo_semaphore_acquire(updater->autoupdate_semaphore, 0) == OrvoStatusOk);
}

void updater_resume_autoupdates(Updater* updater) {
    orvo_check(updater);
    // A resume without a matching pause would push the count past its maximum; the release then
    // fails and the check stops the program.
    orvo_check(orvo_semaphore_release(updater->autoupdate_semaphore) == OrvoStatusOk);
}

Updater* updater_alloc(void) {
    auto* u = new Updater();
    u->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    u->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    u->loop = orvo_event_loop_alloc();
    u->queue = orvo_message_queue_alloc(8, sizeof(UpdaterMessage));
    // Loaded before the settings are published and the timers armed, since both steps read them.
    updater_settings_load(&u->settings);
    u->settings_state = orvo_state_alloc(sizeof(UpdaterSettings));
    orvo_state_set(u->settings_state, &u->settings);
    u->update_lock = orvo_semaphore_alloc(1, 1);
    u->update_state = orvo_state_alloc(sizeof(UpdaterUpdateState));
    u->loader = nullptr;
    u->download_queue = orvo_message_queue_alloc(1, sizeof(DownloadQueueMessage));
    u->checker = update_checker_alloc();
    u->check_state = orvo_state_alloc(sizeof(UpdaterCheckState));
    // Fires once per arming. The end of a check arms it again, so the interval runs from there and
    // checks do not pile up.
    u->check_timer = orvo_event_loop_timer_alloc(u->loop, check_timer_callback, OrvoEventLoopTimerTypeOnce, u);
    u->check_info_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    u->autoupdate_timer =
        orvo_event_loop_timer_alloc(u->loop, autoupdate_timer_callback, OrvoEventLoopTimerTypePeriodic, u);
    // Starts full, which means not paused.
    u->autoupdate_semaphore = orvo_semaphore_alloc(UINT32_MAX, UINT32_MAX);
    orvo_event_loop_set_custom_event_callback(u->loop, custom_event_callback, u);
    const UpdaterCheckState none = {UpdaterCheckResultNone, UpdaterCheckEventNone};
    orvo_state_set(u->check_state, &none);
    update_checker_set_done_callback(u->checker, check_done_callback, u);
    arm_timers(u);
    orvo_event_loop_subscribe_message_queue(u->loop, u->queue, OrvoEventLoopEventIn, message_queue_callback, u);
    UpdaterUpdateState idle = {};
    idle.event = UpdaterUpdateEventNone;
    idle.action = UpdaterUpdateActionNone;
    idle.status = UpdaterStatusOk;
    orvo_state_set(u->update_state, &idle);
    // Comes last, so whoever opens the record finds all queues, states and timers in place.
    orvo_record_create(RECORD_UPDATER, u);
    return u;
}

int32_t updater_srv(void* context) {
    (void)context;
    Updater* u = updater_alloc();
    // The loop runs on this service thread, so the message handlers and timer callbacks above
    // execute here one at a time.
    orvo_event_loop_run(u->loop);
    return 0;
}

} // extern "C"
