// The JavaScript app installer. All staging and installing runs on the service thread, one request
// at a time; the staged key and path are touched only there.
//
// An install never leaves the device without the app: the installed version is first moved aside
// into the previous folder, the staged folder is renamed in, checked, and only then is the old
// version removed. A failed step moves the old version back; one left aside by an interrupted
// install is put back when the service starts.
#include "js_app_installer_internal.h"

#include <dir_walk.h>
#include <js_app_registry.h>
#include <orvo_hal_random.h>
#include <storage.h>
#include <storage_record.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive_storage.h>
#include <web_server.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Turns the package archive at a fixed path into an installed app in two requests: staging unpacks
// and checks it and hands out a key, installing takes that key and swaps the staged folder into
// the registry. Callers post a message with pointers to their own result and block until the
// service thread has handled it. The staged key and path link the two requests: a new stage or an
// install with the right key uses them up, a wrong key leaves them alone. A fault hook can make
// single steps of the swap count as failed, which drives the rollback paths.
#define TAG "JsAppInstaller"

struct JsAppInstaller {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* msg_queue;
    // Set and cleared together with staged_app_path: a non-zero key goes with a path that the
    // installer owns.
    uint32_t staged_install_key;
    OrvoString* staged_app_path;
    // Outlives forget_stage(), so the next key can be compared with the previous one even after
    // that stage is gone.
    uint32_t last_install_key;
    JsAppInstallerKeySource key_source;
    // Optional; a true return makes the step it is asked about count as failed.
    JsAppInstallerFaultHook fault_hook;
    void* fault_context;
};

namespace {

constexpr size_t kQueueLength = 4;
constexpr uint64_t kFreeSpaceReserve = 1024 * 1024;

// Indexed by the error value, so the order has to follow the enum; an error without a text here
// would give a null pointer.
const char* const kErrorTexts[JsAppInstallerErrorMax] = {"none", "unpack", "manifest", "api version", "install"};

std::string join(const char* dir, const char* name) {
    OrvoString* out = orvo_string_alloc();
    path_concat(dir, name, out);
    std::string result = orvo_string_get_cstr(out);
    orvo_string_free(out);
    return result;
}

// Callers put this ahead of the rename, load check or removal in an || chain, so a forced failure
// skips that operation and leaves the files as they were at that point.
bool step_fails(JsAppInstaller* installer, JsAppInstallerStep step) {
    return installer->fault_hook && installer->fault_hook(step, installer->fault_context);
}

// Empties a folder of the installer by removing it and creating it again.
bool prepare_folder(Storage* storage, const char* path) {
    if(!storage_simply_remove_recursive(storage, path)) {
        ORVO_LOG_E(TAG, "Cannot remove %s", path);
        return false;
    }
    if(!storage_simply_mkpath(storage, path)) {
        ORVO_LOG_E(TAG, "Cannot create %s", path);
        return false;
    }
    return true;
}

// Compares whole segments between slashes, not substrings: "a/../b" yields "a" and then "..",
// which matches, while "a..b" and "..." pass. After a trailing slash start equals the length,
// which substr accepts, giving an empty last segment.
bool has_dotdot_segment(std::string_view name) {
    size_t start = 0;
    for(;;) {
        const size_t slash = name.find('/', start);
        if(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
            return true;
        if(slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// Null means the type is accepted. Types without a case of their own fall to the default and are
// refused, so a new kind of entry has to be allowed here explicitly.
const char* refused_type_text(unsigned type) {
    switch(type) {
    case MTAR_TREG:
    case MTAR_TDIR:
        return nullptr;
    case MTAR_TSYM:
        return "a symbolic link";
    case MTAR_TLNK:
        return "a hard link";
    case MTAR_TCHR:
    case MTAR_TBLK:
        return "a device";
    case MTAR_TFIFO:
        return "a FIFO";
    default:
        return "not a plain file or folder";
    }
}

bool entry_filter(const char* name, unsigned type, void* context) {
    (void)context;
    return js_app_installer_accepts_entry(name, type);
}

// A package may unpack to far more than it weighs: its contents may take the card's free space
// less a reserve, so that the rest of the system can still write its files.
void limit_unpack_to_free_space(TarArchive* archive, Storage* storage) {
    uint64_t total = 0, free = 0;
    bool read_only = false;
    if(storage_common_fs_info(storage, "/ext", &total, &free, &read_only) != FSE_OK) return;
    // The comparison keeps the unsigned subtraction from wrapping: 5 MiB free gives a limit of 4
    // MiB, and 1 MiB or less gives 0.
    const uint64_t limit = free > kFreeSpaceReserve ? free - kFreeSpaceReserve : 0;
    tar_archive_set_unpack_limits(archive, TAR_ARCHIVE_DEFAULT_MAX_ENTRY_SIZE, limit);
}

uint32_t draw_install_key(JsAppInstaller* installer) {
    // Never 0 (that means "nothing staged") and never the key of the stage before.
    uint32_t key;
    // Were a key repeated, a caller still holding the key of the previous stage could install the
    // package staged after it. The loop ends only when the source yields another value, so a
    // replaced source must not return a constant.
    do {
        key = installer->key_source();
    } while(key == 0 || key == installer->last_install_key);
    installer->last_install_key = key;
    return key;
}

// Safe to repeat, since the path is nulled once freed. Only the memory of the stage goes; the
// files in the staging folder are left to prepare_folder().
void forget_stage(JsAppInstaller* installer) {
    installer->staged_install_key = 0;
    if(installer->staged_app_path) {
        orvo_string_free(installer->staged_app_path);
        installer->staged_app_path = nullptr;
    }
}

// The first sub-folder of the staging folder that loads as an app.
void find_staged_app(JsAppInstaller* installer, Storage* storage, JsAppInstallerStageResult* result) {
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, dir_walk_is_dir_callback, nullptr);
    if(!dir_walk_open(walk, JS_APP_INSTALLER_STAGING_PATH)) {
        ORVO_LOG_E(TAG, "Cannot open %s", JS_APP_INSTALLER_STAGING_PATH);
        result->error = JsAppInstallerErrorManifest;
        dir_walk_free(walk);
        return;
    }
    OrvoString* path = orvo_string_alloc();
    // One object is reused for each candidate folder. Folders that do not load or give no info are
    // passed over, so stray folders in a package do not fail the stage.
    JsApp* app = js_app_alloc();
    bool found = false;
    while(dir_walk_read(walk, path, nullptr) == DirWalkOK) {
        if(!js_app_load_from_directory(app, orvo_string_get_cstr(path))) continue;
        JsAppInfo info{};
        if(!js_app_get_info(app, &info)) continue;
        // Set before the version check, so an app with an incompatible API is reported as such and
        // not overwritten by the manifest error below. That app also ends the search; later
        // folders are not tried.
        found = true;
        ORVO_LOG_I(TAG, "Found app at %s", orvo_string_get_cstr(path));
        if(!web_server_is_api_version_compatible(&info.manifest.api_version)) {
            ORVO_LOG_E(TAG, "App %s needs API %lu.%lu.%lu", info.manifest.id,
                       static_cast<unsigned long>(info.manifest.api_version.major),
                       static_cast<unsigned long>(info.manifest.api_version.minor),
                       static_cast<unsigned long>(info.manifest.api_version.patch));
            result->error = JsAppInstallerErrorApiVersion;
            break;
        }
        installer->staged_install_key = draw_install_key(installer);
        // Needs a string of its own, because path is freed at the end of this function while the
        // stage lasts until the install.
        installer->staged_app_path = orvo_string_alloc_set(path);
        result->error = JsAppInstallerErrorNone;
        result->install_key = installer->staged_install_key;
        result->staged_app = app;
        // Null when the registry has no version that loads. This app and the staged one are passed
        // on to the caller, who has to free them.
        result->installed_app = js_app_registry_get_app(info.manifest.id);
        // Ownership has moved to the result, so the clean-up below must not free the app.
        app = nullptr;
        break;
    }
    if(!found) {
        ORVO_LOG_E(TAG, "Cannot find a valid application folder");
        result->error = JsAppInstallerErrorManifest;
    }
    if(app) js_app_free(app);
    orvo_string_free(path);
    dir_walk_close(walk);
    dir_walk_free(walk);
}

void handle_stage(JsAppInstaller* installer, JsAppInstallerMsg* msg) {
    JsAppInstallerStageResult* result = msg->stage.result;
    *result = JsAppInstallerStageResult{};
    // Comes before the folder is emptied, so a key never stays valid for files that are gone or
    // replaced, even when this stage fails early.
    forget_stage(installer);
    StorageRecord storage;
    if(!prepare_folder(storage.get(), JS_APP_INSTALLER_STAGING_PATH)) {
        result->error = JsAppInstallerErrorUnpack;
        return;
    }
    TarArchive* archive = tar_archive_alloc(storage.get());
    if(!tar_archive_open(archive, JS_APP_INSTALLER_PACKAGE_PATH, TarOpenModeReadAuto)) {
        ORVO_LOG_E(TAG, "Cannot open %s", JS_APP_INSTALLER_PACKAGE_PATH);
        result->error = JsAppInstallerErrorUnpack;
    } else {
        // Filter and limits have to be in place before unpacking starts, as the entries are
        // written during that call.
        tar_archive_set_entry_callback(archive, entry_filter, nullptr);
        limit_unpack_to_free_space(archive, storage.get());
        if(!tar_archive_unpack_to(archive, JS_APP_INSTALLER_STAGING_PATH, nullptr)) {
            ORVO_LOG_E(TAG, "Cannot unpack %s", JS_APP_INSTALLER_PACKAGE_PATH);
            result->error = JsAppInstallerErrorUnpack;
        } else {
            find_staged_app(installer, storage.get(), result);
        }
    }
    tar_archive_free(archive);
    if(result->error != JsAppInstallerErrorNone) {
        ORVO_LOG_E(TAG, "Staging failed: %s", js_app_installer_error_text(result->error));
        *result = JsAppInstallerStageResult{result->error, 0, nullptr, nullptr};
    }
}

// Moves the set-aside version back to the installed path; false leaves it in the previous folder
// (the next start of the service tries again).
bool restore_previous(JsAppInstaller* installer, Storage* storage, const std::string& previous,
                      const std::string& installed, const char* app_id) {
    // The target is cleared first, because after a failed check the rejected new version still
    // sits there. If clearing or renaming fails, the old version stays in the previous folder.
    if(!storage_simply_remove_recursive(storage, installed.c_str()) || step_fails(installer, JsAppInstallerStepRestore) ||
       storage_common_rename(storage, previous.c_str(), installed.c_str()) != FSE_OK) {
        ORVO_LOG_E(TAG, "Cannot restore app with id = %s", app_id);
        return false;
    }
    ORVO_LOG_W(TAG, "Restored the previous version of %s", app_id);
    return true;
}

// Loading through the registry tests the app at its final place. The result decides both whether a
// new version is kept and whether a set-aside one is still needed.
bool app_loads(const char* app_id) {
    JsApp* app = js_app_registry_get_app(app_id);
    if(!app) return false;
    js_app_free(app);
    return true;
}

// An install interrupted between setting the old version aside and removing it (or whose rollback
// failed) leaves that version in the previous folder: put it back unless the new one is complete.
// Runs when the service starts and before every install, so the previous folder is empty after.
void recover_previous_versions(JsAppInstaller* installer, Storage* storage) {
    if(!storage_dir_exists(storage, JS_APP_INSTALLER_PREVIOUS_PATH)) return;
    // The paths are collected and the walk is closed before anything is moved or deleted, so the
    // folder does not change under the walk.
    std::vector<std::string> entries;
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, dir_walk_is_dir_callback, nullptr);
    OrvoString* path = orvo_string_alloc();
    if(dir_walk_open(walk, JS_APP_INSTALLER_PREVIOUS_PATH)) {
        while(dir_walk_read(walk, path, nullptr) == DirWalkOK) entries.emplace_back(orvo_string_get_cstr(path));
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    OrvoString* name = orvo_string_alloc();
    for(const std::string& entry : entries) {
        path_extract_basename(entry.c_str(), name);
        const char* app_id = orvo_string_get_cstr(name);
        // For a set-aside "clock", a registry version that loads means the copy is outdated and is
        // removed; one that is absent or broken is replaced by the copy. Folders whose name is no
        // valid id are removed too.
        if(js_app_is_valid_id(app_id) && !app_loads(app_id)) {
            // A copy that cannot be put back stays for the next attempt
            restore_previous(installer, storage, entry, join(JS_APP_REGISTRY_ROOT, app_id), app_id);
        } else if(!storage_simply_remove_recursive(storage, entry.c_str())) {
            ORVO_LOG_E(TAG, "Cannot remove %s", entry.c_str()); // an old version that has been replaced
        }
    }
    orvo_string_free(name);
    orvo_string_free(path);
    (void)storage_simply_remove(storage, JS_APP_INSTALLER_PREVIOUS_PATH); // only when empty
}

// Steps after the key check. The staged folder has been loaded as `app_id`.
JsAppInstallerError swap_in(JsAppInstaller* installer, Storage* storage, const char* staged, const char* app_id) {
    const std::string installed = join(JS_APP_REGISTRY_ROOT, app_id);
    const std::string previous = join(JS_APP_INSTALLER_PREVIOUS_PATH, app_id);
    // Clears leftovers first, since an old copy under the same id would occupy the path that the
    // current version is about to be moved to.
    recover_previous_versions(installer, storage);
    // Recovery removes the previous folder once it is empty, so it has to be created again here.
    if(!storage_simply_mkpath(storage, JS_APP_INSTALLER_PREVIOUS_PATH) ||
       !storage_simply_mkpath(storage, JS_APP_REGISTRY_ROOT)) {
        return JsAppInstallerErrorInstall;
    }
    // Asked only after the recovery, which may just have put a version back at this path.
    const bool had_previous = storage_common_exists(storage, installed.c_str());
    if(had_previous && (step_fails(installer, JsAppInstallerStepSetAside) ||
                        storage_common_rename(storage, installed.c_str(), previous.c_str()) != FSE_OK)) {
        ORVO_LOG_E(TAG, "Cannot delete app with id = %s", app_id);
        return JsAppInstallerErrorInstall;
    }
    bool in_place = false;
    if(step_fails(installer, JsAppInstallerStepMoveIn) ||
       storage_common_rename(storage, staged, installed.c_str()) != FSE_OK) {
        ORVO_LOG_E(TAG, "Cannot move directory");
    } else if(step_fails(installer, JsAppInstallerStepVerify) || !app_loads(app_id)) {
        ORVO_LOG_E(TAG, "Installed app %s does not load", app_id);
    } else {
        in_place = true;
    }
    // With an old version, restore_previous() clears the installed path itself; on a first install
    // there is nothing to go back to, so the rejected folder is just deleted. The caller gets the
    // install error even when the restore succeeds.
    if(!in_place) {
        if(had_previous) {
            restore_previous(installer, storage, previous, installed, app_id);
        } else if(!storage_simply_remove_recursive(storage, installed.c_str())) {
            ORVO_LOG_E(TAG, "Cannot delete app with id = %s", app_id);
        }
        return JsAppInstallerErrorInstall;
    }
    if(had_previous && (step_fails(installer, JsAppInstallerStepDropPrevious) ||
                        !storage_simply_remove_recursive(storage, previous.c_str()))) {
        // The new version is in place; the leftover goes with the next install or start.
        ORVO_LOG_W(TAG, "Cannot remove the previous version of %s", app_id);
    }
    ORVO_LOG_I(TAG, "Installed %s", app_id);
    return JsAppInstallerErrorNone;
}

void handle_install(JsAppInstaller* installer, JsAppInstallerMsg* msg) {
    JsAppInstallerError* error = msg->install.error;
    const uint32_t key = msg->install.install_key;
    // Key 0 needs its own test, as it would equal the stored key while nothing is staged. A
    // mismatch returns before forget_stage(), so the right key still works afterwards.
    if(key == 0 || key != installer->staged_install_key || !installer->staged_app_path) {
        ORVO_LOG_E(TAG, "Install key does not match the staged app");
        *error = JsAppInstallerErrorInstall;
        return;
    }
    StorageRecord storage;
    JsApp* app = js_app_alloc();
    JsAppInfo info{};
    const char* staged = orvo_string_get_cstr(installer->staged_app_path);
    // The id is read again from the staged folder, as only key and path are kept between the
    // requests. The staged pointer belongs to staged_app_path, so forget_stage() must not run
    // before swap_in() is finished.
    if(!js_app_load_from_directory(app, staged) || !js_app_get_info(app, &info)) {
        ORVO_LOG_E(TAG, "Staged app at %s does not load", staged);
        *error = JsAppInstallerErrorInstall;
    } else {
        *error = swap_in(installer, storage.get(), staged, info.manifest.id);
    }
    js_app_free(app);
    // A matching key is spent whether the install succeeded or not; another attempt needs a new
    // stage. Emptying the folder also removes whatever the package held beside the app.
    forget_stage(installer);
    prepare_folder(storage.get(), JS_APP_INSTALLER_STAGING_PATH);
}

typedef void (*JsAppInstallerMsgHandler)(JsAppInstaller* installer, JsAppInstallerMsg* msg);

// Indexed by command, so the order has to follow the command enum. The null in slot 0 makes a
// message whose command was left at zero stop at the check in on_message().
const JsAppInstallerMsgHandler msg_handlers[JsAppInstallerCmdMax] = {
    nullptr,
    handle_stage,
    handle_install,
};

void on_message(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* installer = static_cast<JsAppInstaller*>(context);
    JsAppInstallerMsg msg;
    // Takes messages without waiting until the queue is empty, so one event may serve several
    // requests.
    while(orvo_message_queue_get(installer->msg_queue, &msg, 0) == OrvoStatusOk) {
        orvo_check(msg.cmd < JsAppInstallerCmdMax);
        orvo_check(msg_handlers[msg.cmd]);
        msg_handlers[msg.cmd](installer, &msg);
        // Has to be the last step: it releases the caller, whose result lives on its stack and may
        // be gone right after.
        api_lock_unlock(msg.api_lock);
    }
}

JsAppInstaller* js_app_installer_alloc() {
    auto* installer = static_cast<JsAppInstaller*>(orvo_malloc(sizeof(JsAppInstaller)));
    installer->event_loop = orvo_event_loop_alloc();
    installer->msg_queue = orvo_message_queue_alloc(kQueueLength, sizeof(JsAppInstallerMsg));
    installer->key_source = orvo_hal_random_get;
    return installer;
}

void js_app_installer_free(JsAppInstaller* installer) {
    forget_stage(installer);
    orvo_message_queue_free(installer->msg_queue);
    orvo_event_loop_free(installer->event_loop);
    orvo_free(installer);
}

} // namespace

extern "C" {

int32_t js_app_installer_app(void* arg) {
    (void)arg;
    JsAppInstaller* installer = js_app_installer_alloc();
    orvo_event_loop_subscribe_message_queue(installer->event_loop, installer->msg_queue, OrvoEventLoopEventIn,
                                            on_message, installer);
    {
        StorageRecord storage;
        // Runs before the record is published, so no request can arrive while old versions are
        // being put back. The block ends the use of storage before the loop starts.
        recover_previous_versions(installer, storage.get());
    }
    orvo_record_create(RECORD_JS_APP_INSTALLER, installer);
    // Returns only after js_app_installer_stop(). Tear-down then withdraws the record before
    // anything else and unsubscribes the queue before it is freed.
    orvo_event_loop_run(installer->event_loop);
    orvo_record_destroy(RECORD_JS_APP_INSTALLER);
    orvo_event_loop_unsubscribe(installer->event_loop, installer->msg_queue);
    js_app_installer_free(installer);
    return 0;
}

// Must not be called on the service thread, which would then wait for a message that only it can
// handle. The local result stays valid because the call returns only after the handler has
// unlocked it.
JsAppInstallerStageResult js_app_installer_stage(JsAppInstaller* installer) {
    orvo_check(installer);
    JsAppInstallerStageResult result{};
    JsAppInstallerMsg msg{};
    msg.cmd = JsAppInstallerCmdStage;
    msg.api_lock = api_lock_alloc_locked();
    msg.stage.result = &result;
    api_lock_post_and_wait(installer->msg_queue, &msg, msg.api_lock);
    return result;
}

JsAppInstallerError js_app_installer_install(JsAppInstaller* installer, uint32_t install_key) {
    orvo_check(installer);
    // Starts as a failure and is overwritten by the handler. A wrong key, a staged app that does
    // not load and a failed swap all give this same value; the log tells them apart.
    JsAppInstallerError error = JsAppInstallerErrorInstall;
    JsAppInstallerMsg msg{};
    msg.cmd = JsAppInstallerCmdInstall;
    msg.api_lock = api_lock_alloc_locked();
    msg.install.install_key = install_key;
    msg.install.error = &error;
    api_lock_post_and_wait(installer->msg_queue, &msg, msg.api_lock);
    return error;
}

const char* js_app_installer_error_text(JsAppInstallerError error) {
    return error < JsAppInstallerErrorMax ? kErrorTexts[error] : "unknown";
}

// Replaces the hardware random source, for instance to get predictable keys. A null source is
// refused, because draw_install_key() calls it without asking.
void js_app_installer_set_key_source(JsAppInstaller* installer, JsAppInstallerKeySource source) {
    orvo_check(installer);
    orvo_check(source);
    installer->key_source = source;
}

void js_app_installer_set_fault_hook(JsAppInstaller* installer, JsAppInstallerFaultHook hook, void* context) {
    orvo_check(installer);
    // Null is allowed here and switches the forced failures off. Hook and context are two separate
    // writes, so set them while no install is running.
    installer->fault_hook = hook;
    installer->fault_context = context;
}

// The service frees the installer once its loop has ended, so the pointer must not be used after
// this call.
void js_app_installer_stop(JsAppInstaller* installer) {
    orvo_check(installer);
    orvo_event_loop_stop(installer->event_loop);
}

// The first reason found decides and is the one logged: "/app/main.js" is refused for its name
// whatever its type, while "app/main.js" passes if it is a plain file.
bool js_app_installer_accepts_entry(const char* name, unsigned type) {
    orvo_check(name);
    const char* why = nullptr;
    if(name[0] == '/') {
        why = "an absolute name";
    } else if(has_dotdot_segment(name)) {
        why = "a \"..\" in its name";
    } else if(std::strchr(name, '\\')) {
        // The segment check splits only at forward slashes, so a name such as "..\x" would get
        // past it as one ordinary segment.
        why = "a backslash in its name";
    } else {
        why = refused_type_text(type);
    }
    if(why) ORVO_LOG_W(TAG, "Skipping archive entry \"%s\": %s", name, why);
    return why == nullptr;
}

} // extern "C"
