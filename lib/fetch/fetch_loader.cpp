// FetchLoader: a background download of one URL into one file on the thread "FetchLoader".
#include "fetch_internal.h"

#include <http/http_response.h>
#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstdio>
#include <cstring>
#include <new>

// Runs one download on a thread of its own and reports it through callbacks. fetch_loader_start
// resets the flags, makes a new Fetch and starts loader_thread, which creates the target file and
// then blocks in fetch_run while the on_ functions receive the head, body, progress and errors on
// that same thread. They pass the outcome on only through the atomic flags in the loader, which
// loader_thread reads to keep or remove the file. When the thread has stopped, loader_thread_state
// turns the same flags into the status for the done callback.
#define TAG "FetchLoader"

namespace {

// Has to carry loader_thread, fetch_run and the user's progress and state callbacks, which all run
// on this thread.
constexpr uint32_t kLoaderStackSize = 8192;

void loader_state(FetchLoader* loader, const char* message) {
    if(loader->state_callback) loader->state_callback(message, loader->callback_context);
}

void on_body(const void* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    if(size == 0) {
        ORVO_LOG_W(TAG, "No data received for file write");
        return;
    }
    if(loader->is_error_occurred) return; // a refused status: nothing of its body is kept
    if(!temp_file_write(loader->file, data, size)) {
        // Ends the run at the first failed write, as the rest of the body would be of no use. Only
        // the Fetch is stopped and not the loader, so done reports an error and not an abort.
        fetch_stop(loader->fetch);
        ORVO_LOG_E(TAG, "Failed to write to output file");
        loader->is_error_occurred = true;
    }
}

/** A response whose status is not 2xx is not the content: the download fails with its status. */
void on_head(const void* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    HttpResponse response;
    http_response_init(&response);
    const bool parsed = http_response_parse(&response, static_cast<const char*>(data), size);
    loader->http_status = response.status;
    // A redirect counts as a refusal too, since the client does not follow it: 302 is not below
    // 300, so the state text becomes "HTTP status 302" and the run is stopped.
    if(parsed && response.status >= 200 && response.status < 300) return;
    char message[48];
    snprintf(message, sizeof(message), "HTTP status %u", static_cast<unsigned>(response.status));
    ORVO_LOG_E(TAG, "Error: %s", message);
    loader_state(loader, message);
    loader->is_error_occurred = true;
    fetch_stop(loader->fetch);
}

void on_progress(const FetchProgress* progress, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    ORVO_LOG_D(TAG, "Status: %zu/%zu %lu", progress->received_download_size, progress->total_download_size,
               static_cast<unsigned long>(progress->speed_bytes_per_sec));
    if(loader->progress_callback) loader->progress_callback(progress, loader->callback_context);
}

void on_error(const char* message, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    ORVO_LOG_E(TAG, "Error: %s", message);
    loader_state(loader, message);
    loader->is_error_occurred = true;
}

// The return value carries no result; the flags do. The early return on a file that cannot be
// created comes before any state message or network traffic, and done is still called, because
// that happens in the thread's state callback.
int32_t loader_thread(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    const char* path = orvo_string_get_cstr(loader->file_path);
    if(!temp_file_create(loader->file, path)) {
        ORVO_LOG_E(TAG, "Failed to create file %s", path);
        loader->is_error_occurred = true;
        return 0;
    }
    loader_state(loader, "Connecting to server...");
    FetchRequest request{};
    request.url = orvo_string_get_cstr(loader->remote_url);
    tls_config_init(&request.tls_config);
    fetch_run(loader->fetch, &request);

    // The status returned by fetch_run is not used: a refused head or a failed write stops the
    // Fetch, which would look like an abort there. The flags tell the cases apart.
    if(loader->is_error_occurred || loader->is_stop_requested) {
        temp_file_remove(loader->file);
        if(loader->is_error_occurred) {
            ORVO_LOG_E(TAG, "Error occurred during download");
        } else {
            ORVO_LOG_W(TAG, "Download aborted");
        }
    } else {
        ORVO_LOG_D(TAG, "File download complete to %s", path);
    }
    return 0;
}

void loader_thread_state(OrvoThread* thread, OrvoThreadState state, void* context) {
    if(state != OrvoThreadStateStopped) return;
    auto* loader = static_cast<FetchLoader*>(context);
    FetchStatus status = FetchStatusOk;
    // A stop asked for by the user wins over an error, so a download that has both flags set
    // reports FetchStatusAborted.
    if(loader->is_stop_requested) {
        status = FetchStatusAborted;
    } else if(loader->is_error_occurred) {
        status = FetchStatusError;
    }
    orvo_thread_free(thread);
    // Cleared before the done callback, because that callback may free the loader or start it
    // again and both check this flag. After the callback the loader must not be touched.
    loader->is_running = false;
    if(loader->done_callback) loader->done_callback(status, loader->callback_context);
}

Fetch* new_fetch(FetchLoader* loader) {
    Fetch* fetch = fetch_alloc();
    fetch_set_callback_context(fetch, loader);
    fetch_set_rx_data_callback(fetch, on_body);
    fetch_set_header_callback(fetch, on_head);
    fetch_set_progress_callback(fetch, on_progress);
    fetch_set_error_callback(fetch, on_error);
    return fetch;
}

} // namespace

extern "C" {

FetchLoader* fetch_loader_alloc(void) {
    void* memory = orvo_malloc(sizeof(FetchLoader));
    // The empty parentheses zero the fields, so the callbacks start as null and the flags as
    // false. The object sits in memory from orvo_malloc, hence the explicit destructor call in
    // fetch_loader_free.
    auto* loader = new(memory) FetchLoader();
    loader->remote_url = orvo_string_alloc();
    loader->file_path = orvo_string_alloc();
    loader->fetch = new_fetch(loader);
    loader->file = temp_file_alloc(static_cast<Storage*>(orvo_record_open(RECORD_STORAGE)));
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    orvo_check(loader);
    orvo_check(!loader->is_running);
    temp_file_free(loader->file);
    fetch_free(loader->fetch);
    orvo_string_free(loader->remote_url);
    orvo_string_free(loader->file_path);
    loader->~FetchLoader();
    orvo_free(loader);
    // Closed last, since the TempFile was made with the Storage of this record.
    orvo_record_close(RECORD_STORAGE);
}

void fetch_loader_set_callback_context(FetchLoader* loader, void* context) {
    orvo_check(loader);
    loader->callback_context = context;
}

void fetch_loader_set_progress_callback(FetchLoader* loader, FetchLoaderProgressCallback callback) {
    orvo_check(loader);
    loader->progress_callback = callback;
}

void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback) {
    orvo_check(loader);
    loader->state_callback = callback;
}

void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback) {
    orvo_check(loader);
    loader->done_callback = callback;
}

void fetch_loader_start(FetchLoader* loader, const char* url, const char* file_path) {
    orvo_check(loader);
    orvo_check(url);
    orvo_check(file_path);
    orvo_check(!loader->is_running);
    loader->is_error_occurred = false;
    loader->is_stop_requested = false;
    loader->http_status = 0;
    orvo_string_set_str(loader->remote_url, url);
    orvo_string_set_str(loader->file_path, file_path);
    // A Fetch keeps a stop for good: a new start gets a Fetch of its own, so a loader that was
    // stopped (or that refused a status) downloads again
    fetch_free(loader->fetch);
    loader->fetch = new_fetch(loader);
    // Set before the thread starts: a short download could otherwise end and clear the flag first,
    // and the loader would then count as running for good.
    loader->is_running = true;
    OrvoThread* thread = orvo_thread_alloc_ex("FetchLoader", kLoaderStackSize, loader_thread, loader);
    orvo_thread_set_state_callback(thread, loader_thread_state);
    orvo_thread_set_state_context(thread, loader);
    orvo_thread_start(thread);
}

void fetch_loader_stop(FetchLoader* loader) {
    orvo_check(loader);
    // The flag goes first. If the Fetch were stopped first, loader_thread could return from
    // fetch_run, see neither flag set and keep the partial file.
    loader->is_stop_requested = true;
    fetch_stop(loader->fetch);
}

uint32_t fetch_loader_get_http_status(FetchLoader* loader) {
    orvo_check(loader);
    return loader->http_status;
}

} // extern "C"
