// The check worker: downloads the directory document on its own thread and picks the build.
#include "updater_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <fetch.h>
#include <storage.h>

#include <atomic>
#include <string>

namespace {
// Runs one update check at a time on a short-lived worker thread and reports the outcome through a
// callback. A run takes run_lock, stores the inputs and starts the worker, which waits for the
// download and then parses the directory file into the shared metadata. When the worker stops, its
// state callback frees the thread, hands the result to the done callback and only then gives
// run_lock back. The metadata therefore stays unchanged while the callback reads it.
constexpr const char* kTag = "Updater";
constexpr uint32_t kFlagOk = 1;
constexpr uint32_t kFlagFailed = 2;
} // namespace

struct UpdateChecker {
    OrvoThread* thread = nullptr;
    // One token, absent while a check runs. It is taken by the thread that calls run and returned
    // from the worker's state callback, so it has to be a semaphore and not a mutex with an owner.
    OrvoSemaphore* run_lock = nullptr;
    // Copies of the caller's strings, since the worker reads them after update_checker_run has
    // returned. They are written only while run_lock is held.
    std::string url;
    std::string channel_id;
    UpdateMetadata update_metadata = {};
    bool was_check_successful = false;
    UpdateCheckerDoneCallback done = nullptr;
    void* done_context = nullptr;
    // Starts empty; the loader's done callback adds the token the worker waits for.
    OrvoSemaphore* loader_done = nullptr;
    std::atomic<bool> loader_ok{false};
};

namespace {

void loader_done_callback(FetchStatus status, void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    // The result is stored before the release, so the worker reads the final value once it wakes.
    checker->loader_ok = status == FetchStatusOk;
    orvo_semaphore_release(checker->loader_done);
}

int32_t checker_thread(void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    checker->was_check_successful = false;
    ORVO_LOG_I(kTag, "Downloading directory file from %s to %s...", checker->url.c_str(), UPDATE_DIRECTORY_PATH);
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_callback_context(loader, checker);
    fetch_loader_set_done_callback(loader, loader_done_callback);
    fetch_loader_start(loader, checker->url.c_str(), UPDATE_DIRECTORY_PATH);
    // There is no time limit, so the worker depends on the loader reporting its end in every case.
    // The loader is freed only after that report.
    orvo_semaphore_acquire(checker->loader_done, OrvoWaitForever);
    fetch_loader_free(loader);
    if(!checker->loader_ok) {
        ORVO_LOG_E(kTag, "Failed to download directory file from %s to %s", checker->url.c_str(), UPDATE_DIRECTORY_PATH);
        return 0;
    }
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    checker->was_check_successful =
        update_parser_metadata_parse_file(storage, UPDATE_DIRECTORY_PATH, checker->channel_id.c_str(),
                                          update_parser_get_file_type(), &checker->update_metadata);
    orvo_record_close(RECORD_STORAGE);
    if(!checker->was_check_successful) ORVO_LOG_E(kTag, "Failed to parse directory file %s", UPDATE_DIRECTORY_PATH);
    return 0;
}

void checker_state_callback(OrvoThread* thread, OrvoThreadState state, void* context) {
    if(state != OrvoThreadStateStopped) return;
    auto* checker = static_cast<UpdateChecker*>(context);
    orvo_thread_free(thread);
    // Cleared before run_lock is released: afterwards a new run may already have stored its own
    // thread here.
    checker->thread = nullptr;
    const bool ok = checker->was_check_successful;
    // These pointers look into update_metadata and hold for the length of the callback; a receiver
    // that needs the texts later must copy them. When ok is false they need not describe this
    // check.
    const UpdaterCheckerInfo info = {
        orvo_string_get_cstr(checker->update_metadata.url),       orvo_string_get_cstr(checker->update_metadata.id),
        orvo_string_get_cstr(checker->update_metadata.version),   orvo_string_get_cstr(checker->update_metadata.sha256),
        orvo_string_get_cstr(checker->update_metadata.changelog),
    };
    if(checker->done) checker->done(ok, &info, checker->done_context);
    orvo_semaphore_release(checker->run_lock);
    ORVO_LOG_I(kTag, "Finished checking for update");
}

} // namespace

extern "C" UpdateChecker* update_checker_alloc(void) {
    auto* checker = new UpdateChecker();
    checker->run_lock = orvo_semaphore_alloc(1, 1);
    checker->loader_done = orvo_semaphore_alloc(1, 0);
    update_metadata_init(&checker->update_metadata);
    return checker;
}

extern "C" void update_checker_free(UpdateChecker* checker) {
    // Freeing is allowed only while no worker exists, as the worker uses the semaphores and the
    // metadata.
    orvo_check(checker && !checker->thread);
    orvo_semaphore_free(checker->run_lock);
    orvo_semaphore_free(checker->loader_done);
    update_metadata_clear(&checker->update_metadata);
    delete checker;
}

extern "C" void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback,
                                                 void* context) {
    orvo_check(checker);
    checker->done = callback;
    checker->done_context = context;
}

extern "C" bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id) {
    orvo_check(checker && url && channel_id);
    ORVO_LOG_I(kTag, "Beginning checking for update...");
    // Does not wait: a second request during a check is refused with false and leaves the running
    // check's inputs as they are.
    if(orvo_semaphore_acquire(checker->run_lock, 0) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "Active update check is running, aborting");
        return false;
    }
    checker->url = url;
    checker->channel_id = channel_id;
    checker->thread = orvo_thread_alloc_ex("UpdateChecker", 2048, checker_thread, checker);
    // Callback and context are set before the start, so the stop of even a very short run is seen;
    // without it run_lock would stay taken.
    orvo_thread_set_state_callback(checker->thread, checker_state_callback);
    orvo_thread_set_state_context(checker->thread, checker);
    orvo_thread_start(checker->thread);
    return true;
}
