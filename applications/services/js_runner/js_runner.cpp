// The JavaScript runner: the record, runner contexts with their app threads, the commands they
// serve, termination, and the end of a run.
#include "js_runner_internal.h"

#include <js_app.h>
#include <storage.h>
#include <time_service.h>
#include <toolbox/api_lock.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstring>
#include <string>

// An owner thread and one app thread work together through a command queue.
// js_runner_context_alloc starts the app thread, which builds the engine and its globals and then
// serves commands from its event loop. start_run waits only until a script is accepted or refused;
// the end of the run shows as an event and as the idle flag that js_runner_join waits for.
// js_runner_app_stop_if_done decides that end: the script is evaluated and no timer, fetch or
// input handler is left. An abort from another thread sets a flag, interrupts the engine and
// queues a command for the clean-up.
#define TAG "JsRunner"
#define GLUE_TAG "JSGlue"

namespace {

constexpr uint32_t kHandOverTimeoutMs = 100;
constexpr uint32_t kEngineOutOfMemoryCode = 10;

// One app at a time: `is_running` while a context exists; `app` (under `abort_lock`) while its thread
// serves, so abort_all never reaches an app its thread is freeing.
std::atomic_flag is_running = ATOMIC_FLAG_INIT;
// Guards running_app, the clearing of app->engine in release_engine and the set-up of a new run.
// Where handle_mutex is needed as well, abort_lock is taken first, as in start_run; the opposite
// order could deadlock.
std::mutex abort_lock;
JsRunnerApp* running_app = nullptr;
// Lets native functions, which get only the JS context, find their app. It is null on threads
// other than the app's.
thread_local JsRunnerApp* thread_app = nullptr;

enum JsRunnerAppCommandType {
    JsRunnerAppCommandTypeInvalid = 0,
    JsRunnerAppCommandTypeAbort = 1,
    JsRunnerAppCommandTypeRunFile = 2,
    JsRunnerAppCommandTypeQuit = 3,
    JsRunnerAppCommandTypeRunSnippet = 4,
    JsRunnerAppCommandTypeRelease = 5,
    JsRunnerAppCommandTypeMax = 6,
};

struct JsRunnerAppCommand {
    JsRunnerAppCommandType type;
    OrvoApiLock lock; // NULL when the sender does not wait
    JsRunnerError* result; // NULL when not wanted
    uint32_t run_id; // Abort: the run it is meant for
    const char* text; // RunFile: path; RunSnippet: code (owned by the waiting sender)
    bool print_result;
};

// Handed to the app thread; freed by whichever of the two lets go of it last.
struct AppThreadParams {
    JsRunner* instance;
    OrvoString* app_id;
    size_t heap_size;
    JsRunnerConsoleOutCallback console_write_cb;
    void* console_write_context;
    OrvoMessageQueue* command_queue;
    JsRunnerContextHandle* out_handle = nullptr;
    OrvoApiLock out_handle_lock;
    // One holder is the thread that called js_runner_context_alloc, the other the app thread.
    std::atomic<int> holders{2};
    // Set by the caller when its wait times out, before it lets go of the parameters.
    std::atomic<bool> abandoned{false};
};

void release_params(AppThreadParams* params) {
    // fetch_sub returns the count before the subtraction: the first caller sees 2 and leaves, the
    // second sees 1 and frees. The command queue and the context handle outlive the parameters and
    // are not freed here.
    if(params->holders.fetch_sub(1) != 1) return;
    orvo_string_free(params->app_id);
    api_lock_free(params->out_handle_lock);
    delete params;
}

// Indexed by JsRunnerError, so the order has to follow that enum. js_runner_get_error_message
// takes JsRunnerErrorTimeout as the last valid index.
const char* const kErrorTexts[] = {
    "OK",
    "Unknown error",
    "Failed to read script file",
    "Out of memory",
    "Parse exception",
    "Invalid App ID",
    "Out of resources",
    "Timeout",
};

void unlock_with_result(const JsRunnerAppCommand& command, JsRunnerError error) {
    // The result has to be written before the unlock: it lies on the waiting sender's stack, which
    // goes on as soon as the lock opens.
    if(command.result) *command.result = error;
    if(command.lock) api_lock_unlock(command.lock);
}

// With a lock in the command this blocks until the app thread answers, so it must not be called
// that way on the app thread itself, which alone serves the queue.
void send_command(OrvoMessageQueue* queue, JsRunnerAppCommand command) {
    const bool wait = command.lock != nullptr;
    orvo_check(orvo_message_queue_put(queue, &command, OrvoWaitForever) == OrvoStatusOk);
    if(wait) api_lock_wait_unlock_and_free(command.lock);
}

// The callback runs with handle_mutex held, which keeps the handle from being deleted under it.
// For the same reason the callback must not call js_runner_join or js_runner_context_release,
// which lock that mutex again.
void send_event(JsRunnerApp* app, JsRunnerEventType type, JsRunnerError error) {
    std::lock_guard<std::mutex> lock(app->handle_mutex);
    JsRunnerExecutionHandle* handle = app->execution_handle;
    if(!handle || handle->run_id != app->current_run.load()) return;
    // Noted even when there is no callback, so that a later stop check does not finish the same
    // run twice.
    if(type == JsRunnerEventTypeScriptFinished) app->finished_sent = true;
    if(!handle->event_callback) return;
    const JsRunnerEvent event = {type, error};
    handle->event_callback(&event, handle->event_callback_context);
}

// Reads a script file whole on the app thread: 1 to JS_RUNNER_SOURCE_SIZE_MAX bytes.
enum class ReadResult {
    Ok,
    CannotOpen,
    Empty,
    TooLarge,
    ShortRead
};

// The text is meaningful only with Ok; after a short read it has the full size but not the full
// content.
ReadResult read_whole_file(const char* path, std::string* text) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    ReadResult result = ReadResult::Ok;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        result = ReadResult::CannotOpen;
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            result = ReadResult::Empty;
        } else if(size > JS_RUNNER_SOURCE_SIZE_MAX) {
            result = ReadResult::TooLarge;
        } else {
            text->resize(size);
            if(storage_file_read(file, text->data(), text->size()) != text->size()) result = ReadResult::ShortRead;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    orvo_record_close(RECORD_STORAGE);
    return result;
}

bool read_module_source(const char* path, std::string* text, void* context) {
    (void)context;
    switch(read_whole_file(path, text)) {
    case ReadResult::Ok:
        return true;
    case ReadResult::CannotOpen:
        ORVO_LOG_E(GLUE_TAG, "Cannot open file %s", path);
        break;
    case ReadResult::Empty:
        ORVO_LOG_E(GLUE_TAG, "File is empty %s", path);
        break;
    case ReadResult::TooLarge:
        ORVO_LOG_E(GLUE_TAG, "File is too large %s", path);
        break;
    case ReadResult::ShortRead:
        ORVO_LOG_E(GLUE_TAG, "Error reading file %s", path);
        break;
    }
    return false;
}

bool should_terminate(void* context) {
    return static_cast<JsRunnerApp*>(context)->should_terminate.load();
}

// The zone of the time settings, for Date, as the offset it has now.
void update_zone() {
    // Without the time record the engine keeps the zone offset it has.
    if(!orvo_record_exists(RECORD_TIME)) return;
    auto* time = static_cast<Time*>(orvo_record_open(RECORD_TIME));
    TimeSettings settings{};
    time_get_settings(time, &settings);
    orvo_record_close(RECORD_TIME);
    utz_datetime_t now = datetime_timestamp_to_datetime(time_get_timestamp_ms() / 1000);
    utz_offset_t offset{};
    utz_get_current_offset(&settings.timezone, &now, &offset);
    // An offset of 5 hours and 30 minutes becomes 330. It is taken at the start of a run, so a
    // change during the run shows only in the next one.
    js_engine_set_zone_offset_minutes(offset.hours * 60 + offset.minutes);
}

// Termination from the app thread: the flag, then every background task.
void terminate(JsRunnerApp* app) {
    app->should_terminate.store(true);
    js_input_stop(app);
    js_interval_clear_all(app);
    js_fetch_abort_all(app);
}

// The engine's ceiling reached: the background tasks go, the run ends with OutOfMemory, and the
// engine context is freed (its memory back at once), so that the app thread can quit and the next
// app can run; later runs of this context answer Resource.
void release_engine(JsRunnerApp* app) {
    terminate(app);
    app->finish_error = JsRunnerErrorOutOfMemory;
    // The storage object and the values held by fetches are rooted in the engine, so they have to
    // go before js_engine_free.
    js_local_storage_free(app);
    js_fetch_drop_engine_values(app);
    JsEngine* engine = app->engine;
    {
        std::lock_guard<std::mutex> lock(abort_lock);
        // Cleared under abort_lock, so that request_termination_locked either interrupts a live
        // engine or sees null. The engine itself is freed after the lock is dropped, so an
        // aborting thread does not wait for that.
        app->engine = nullptr;
    }
    js_engine_free(engine);
}

// At run time that is a fatal engine error: reported on the fatal channel as well.
void fatal_engine_error(JsRunnerApp* app) {
    ORVO_LOG_E(GLUE_TAG, "JS engine fatal error %lu", static_cast<unsigned long>(kEngineOutOfMemoryCode));
    js_runner_report_fatal(app->instance, JsRunnerFatalOutOfMemory);
    release_engine(app);
}

// The run is over; a released context's thread quits now.
void set_idle(JsRunnerApp* app) {
    orvo_event_flag_set(app->is_idle, JS_RUNNER_IDLE_BIT);
    // The counterpart of handle_release: whichever of "released" and "idle" comes second stops the
    // loop.
    if(app->released.load()) orvo_event_loop_stop(app->event_loop);
}

// The event goes out before the idle flag is set. Once idle, js_runner_join may remove the handle,
// and the finished event would have nobody to go to.
void finish_with(JsRunnerApp* app, JsRunnerError error) {
    js_fetch_run_ended(app);
    send_event(app, JsRunnerEventTypeScriptFinished, error);
    set_idle(app);
}

bool is_idle(JsRunnerApp* app) {
    return orvo_event_flag_get(app->is_idle) & JS_RUNNER_IDLE_BIT;
}

// ---- commands ----

void handle_abort(JsRunnerApp* app, const JsRunnerAppCommand& command) {
    // An abort meant for an earlier run finds another run (or none) and does nothing.
    if(command.run_id == app->current_run.load() && !is_idle(app)) {
        terminate(app);
        js_runner_app_stop_if_done(app);
    }
    unlock_with_result(command, JsRunnerErrorNone);
}

struct StartedContext {
    JsRunnerApp* app;
    const JsRunnerAppCommand* command;
    bool answer; // RunSnippet: answer None once parsed
};

// For a snippet the idle flag is cleared only here, so one that does not parse leaves the context
// idle. Clearing comes before the answer: the owner may join at once and must not find the flag of
// the previous run still set. For a file, handle_run_file has done both already.
void on_started(void* context) {
    auto* started = static_cast<StartedContext*>(context);
    if(started->answer) {
        orvo_event_flag_clear(started->app->is_idle, JS_RUNNER_IDLE_BIT);
        unlock_with_result(*started->command, JsRunnerErrorNone);
    }
    send_event(started->app, JsRunnerEventTypeScriptStarted, JsRunnerErrorNone);
}

// The folder a file's imports may come from: the app's folder for an installed app's file, else
// the file's own folder.
std::string confine_root_of(JsRunnerApp* app, const std::string& folder) {
    const std::string app_root = std::string(JS_APP_REGISTRY_ROOT) + "/" + orvo_string_get_cstr(app->app_id);
    // The added slash keeps apps with a common prefix apart: for app "demo", the folder "demo/lib"
    // belongs to it but "demo2" does not.
    if(folder == app_root || folder.rfind(app_root + "/", 0) == 0) return app_root;
    return folder;
}

void handle_run_file(JsRunnerApp* app, const JsRunnerAppCommand& command) {
    if(!is_idle(app) || !app->engine) {
        // Refused while a run is active, and for good once release_engine has freed the engine.
        unlock_with_result(command, JsRunnerErrorResource);
        return;
    }
    // Must stay false until the evaluation is over. Otherwise a script that clears its only timer
    // would have its run finished while it is still executing.
    app->script_evaluation_done = false;
    // A copy, because the sender owns command.text and is let go before the parse.
    const std::string path = command.text;
    const size_t slash = path.rfind('/');
    // "/ext/a/main.js" gives "/ext/a"; a path without a slash gives an empty folder.
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string text;
    if(read_whole_file(path.c_str(), &text) != ReadResult::Ok) {
        unlock_with_result(command, JsRunnerErrorFilesystem);
        return;
    }
    app->root_path = orvo_string_alloc_set_str(folder.c_str());
    // Before the answer, so that a js_runner_join right after it waits for this run.
    orvo_event_flag_clear(app->is_idle, JS_RUNNER_IDLE_BIT);
    unlock_with_result(command, JsRunnerErrorNone); // the caller goes on before the parse
    update_zone();

    StartedContext started{app, &command, false};
    const JsEngineResult result = js_engine_run_module(app->engine, path.c_str(), confine_root_of(app, folder).c_str(),
                                                       text.data(), text.size(), on_started, &started);
    text.clear();
    // The script body has not run, so there are no background tasks to wait for. The run is
    // finished directly, because js_runner_app_stop_if_done would return at once with
    // script_evaluation_done still false. The caller has its answer already and learns of the
    // error from the finished event.
    if(result.stage != JsEngineStage::Run) {
        const bool link = result.stage == JsEngineStage::Link;
        if(result.outcome == JsEngineOutcome::OutOfMemory) {
            ORVO_LOG_E(TAG, link ? "Error linking modules: possibly out of memory"
                                 : "Error parsing script: possibly out of memory");
            release_engine(app);
            finish_with(app, JsRunnerErrorOutOfMemory);
        } else {
            ORVO_LOG_E(TAG, "%s: %s", link ? "Error linking modules" : "Error parsing script", result.text.c_str());
            finish_with(app, JsRunnerErrorParseException);
        }
    } else {
        if(result.outcome == JsEngineOutcome::Threw) {
            ORVO_LOG_E(TAG, "%s: %s", "Error running script", result.text.c_str());
            // An uncaught exception takes the script's timers, fetches and input handler with it.
            // It is reported in the log; finish_error stays None, so the finished event carries no
            // error.
            terminate(app);
        } else if(result.outcome == JsEngineOutcome::Aborted) {
            terminate(app);
        }
        // Set before the out-of-memory handling and the stop check below, since that check does
        // nothing without it.
        app->script_evaluation_done = true;
        if(result.outcome == JsEngineOutcome::OutOfMemory) fatal_engine_error(app);
        js_runner_app_stop_if_done(app);
    }
    // The root path exists only while the file is loaded and evaluated; afterwards, for instance
    // in a timer callback, js_runner_get_root_path returns false.
    orvo_string_free(app->root_path);
    app->root_path = nullptr;
}

void handle_run_snippet(JsRunnerApp* app, const JsRunnerAppCommand& command) {
    if(!is_idle(app) || !app->engine) {
        unlock_with_result(command, JsRunnerErrorResource);
        return;
    }
    app->script_evaluation_done = false;
    update_zone();
    StartedContext started{app, &command, true};
    const JsEngineResult result =
        js_engine_run_snippet(app->engine, command.text, command.print_result, on_started, &started);
    // on_started has not run, so the sender is still waiting and is answered here. start_run then
    // drops the execution handle, and no started or finished event is sent.
    if(result.stage == JsEngineStage::Parse) {
        js_runner_console_print(app, JsRunnerConsoleSeverityError, result.text.c_str(), JsRunnerConsoleSeparatorNewline);
        if(result.outcome == JsEngineOutcome::OutOfMemory) {
            release_engine(app);
            unlock_with_result(command, JsRunnerErrorOutOfMemory);
        } else {
            unlock_with_result(command, JsRunnerErrorParseException);
        }
        return;
    }
    if(result.outcome == JsEngineOutcome::Threw) {
        js_runner_console_print(app, JsRunnerConsoleSeverityError, result.text.c_str(), JsRunnerConsoleSeparatorNewline);
        terminate(app);
    } else if(result.outcome == JsEngineOutcome::Aborted) {
        terminate(app);
    } else if(result.outcome == JsEngineOutcome::Ok && command.print_result) {
        js_runner_console_print(app, JsRunnerConsoleSeverityLog, result.text.c_str(), JsRunnerConsoleSeparatorNewline);
    }
    // Promise jobs belong to the evaluation and run before it is marked done, so timers or fetches
    // they start are counted by the stop check below.
    if(result.outcome != JsEngineOutcome::OutOfMemory) js_run_jobs();
    app->script_evaluation_done = true;
    // The jobs can reach the memory ceiling even if the snippet itself ended well, so the engine
    // is asked again.
    if(result.outcome == JsEngineOutcome::OutOfMemory || (app->engine && js_engine_out_of_memory(app->engine))) {
        fatal_engine_error(app);
    }
    js_runner_app_stop_if_done(app);
}

void handle_quit(JsRunnerApp* app, const JsRunnerAppCommand& command) {
    // Holds because js_runner_context_free insists that the execution handle was given back, and
    // js_runner_join gives it back only when the context is idle.
    orvo_check(is_idle(app));
    orvo_event_loop_stop(app->event_loop);
    unlock_with_result(command, JsRunnerErrorNone);
}

// The owner let go of the context (the released flag is already set): quit once idle.
void handle_release(JsRunnerApp* app, const JsRunnerAppCommand& command) {
    // If a run is still active, set_idle stops the loop when it ends.
    if(is_idle(app)) orvo_event_loop_stop(app->event_loop);
    unlock_with_result(command, JsRunnerErrorNone);
}

typedef void (*CommandHandler)(JsRunnerApp* app, const JsRunnerAppCommand& command);
// Indexed by JsRunnerAppCommandType, so both have to change together. The check in on_command
// keeps the null entry for Invalid from being called.
const CommandHandler kHandlers[JsRunnerAppCommandTypeMax] = {
    nullptr, handle_abort, handle_run_file, handle_quit, handle_run_snippet, handle_release,
};

void on_command(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<JsRunnerApp*>(context);
    JsRunnerAppCommand command{};
    orvo_check(orvo_message_queue_get(app->command_queue, &command, 0) == OrvoStatusOk);
    orvo_check(command.type > JsRunnerAppCommandTypeInvalid && command.type < JsRunnerAppCommandTypeMax);
    kHandlers[command.type](app, command);
}

// ---- the app thread ----

int32_t app_thread_callback(void* context) {
    auto* params = static_cast<AppThreadParams*>(context);
    // Lives on this thread's stack. The handles and running_app point to it, so they must not be
    // used after the thread has ended.
    JsRunnerApp app;
    app.instance = params->instance;
    app.app_id = orvo_string_alloc_set(params->app_id);
    app.thread = orvo_thread_get_current();
    app.heap_size = params->heap_size;
    app.command_queue = params->command_queue;
    app.event_loop = orvo_event_loop_alloc();
    app.is_idle = orvo_event_flag_alloc();
    // Starts idle, since the run handlers refuse a context that is not.
    orvo_event_flag_set(app.is_idle, JS_RUNNER_IDLE_BIT);
    app.console.callback = params->console_write_cb;
    app.console.callback_context = params->console_write_context;
    orvo_event_loop_subscribe_message_queue(app.event_loop, app.command_queue, OrvoEventLoopEventIn, on_command, &app);
    thread_app = &app;

    const JsEngineHooks hooks = {should_terminate, read_module_source, &app};
    app.engine = js_engine_alloc(app.heap_size, &hooks);
    if(app.engine) {
        js_console_register(&app);
        js_input_register(&app);
        js_interval_register(&app);
        js_web_classes_register(&app);
        js_local_storage_register(&app);
        js_fetch_register(&app);
        js_stubs_register(&app);
        js_debug_register(&app);
        std::lock_guard<std::mutex> lock(abort_lock);
        // Published after all globals are registered, so js_runner_abort_all does not meet a
        // half-built app.
        running_app = &app;
    }

    const bool started = app.engine != nullptr && !params->abandoned.load();
    if(started) {
        // A handle left null tells the waiting caller that the start failed. It has to be filled
        // in before the unlock below.
        params->out_handle = new JsRunnerContextHandle{params->instance, &app, app.thread, app.command_queue};
        app.context_handle = params->out_handle;
    }
    api_lock_unlock(params->out_handle_lock);
    if(started) orvo_event_loop_run(app.event_loop);

    // Deferred callbacks run after the last command but while the globals and the engine still
    // exist.
    for(const JsRunnerDeferred& deferred : app.deferred) deferred.callback(deferred.context);
    app.deferred.clear();
    {
        std::lock_guard<std::mutex> lock(abort_lock);
        running_app = nullptr;
    }
    // These hold values rooted in the engine, so they are freed ahead of it. They also cope with
    // an engine that was never created.
    js_input_free(&app);
    js_interval_free(&app);
    js_local_storage_free(&app);
    js_fetch_free(&app);
    if(app.engine) js_engine_free(app.engine);
    orvo_event_loop_unsubscribe(app.event_loop, reinterpret_cast<OrvoEventLoopObject*>(app.command_queue));
    orvo_event_loop_free(app.event_loop);
    // A slot still filled would mean a fetch that can come back to an app about to leave the
    // stack.
    orvo_check(std::all_of(app.fetch.fetches.begin(), app.fetch.fetches.end(), [](void* f) { return !f; }));
    orvo_event_flag_free(app.is_idle);
    orvo_string_free(app.app_id);
    thread_app = nullptr;
    // Read before release_params, which may delete the parameters.
    const bool abandoned = params->abandoned.load();
    release_params(params);
    // A caller that stopped waiting left the context to us: nobody else can end it.
    if(abandoned) {
        orvo_message_queue_free(app.command_queue);
        is_running.clear(std::memory_order_release);
    } else if(app.released.load()) {
        // The owner let go of the handles: they go with the thread, which the service thread joins
        // and frees. Only this one thread can be released at a time (the next context waits for
        // the reaping), so the queue always has room.
        {
            std::lock_guard<std::mutex> lock(app.handle_mutex);
            delete app.execution_handle;
            app.execution_handle = nullptr;
        }
        delete app.context_handle;
        const JsRunnerReap reap = {app.thread, app.command_queue};
        // A thread cannot join itself, so the service thread is handed the join. It also gets the
        // command queue to free.
        orvo_check(orvo_message_queue_put(app.instance->reap_queue, &reap, OrvoWaitForever) == OrvoStatusOk);
    }
    return 0;
}

// Termination requested from another thread for run `run_id` (abort_lock held).
void request_termination_locked(JsRunnerApp* app, OrvoMessageQueue* queue, uint32_t run_id) {
    if(run_id == 0 || run_id != app->current_run.load()) return; // a stale abort
    // Only the first request of a run gets past this, so repeated aborts do not fill the command
    // queue.
    if(app->should_terminate.exchange(true)) return;
    // The interrupt reaches a script that is executing; the command below reaches an app thread
    // that sits in its event loop with only timers, fetches or input left.
    if(app->engine) js_engine_request_interrupt(app->engine);
    JsRunnerAppCommand command{};
    command.type = JsRunnerAppCommandTypeAbort;
    command.run_id = run_id;
    // At most the owner's one command waits in the queue besides this one; a full queue only
    // delays the clean-up, since the flag already stops the script.
    if(orvo_message_queue_put(queue, &command, orvo_ms_to_ticks(kHandOverTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Abort command dropped");
    }
}

JsRunnerRunResult start_run(JsRunnerContextHandle* handle, JsRunnerAppCommand command, JsRunnerEventCallback callback,
                            void* context) {
    orvo_check(handle);
    JsRunnerApp* app = handle->app;
    JsRunnerRunResult result = {JsRunnerErrorResource, nullptr};
    // One execution handle per context: it stays taken until js_runner_join, even after the run
    // has ended.
    if(app->is_execution_handle_taken.test_and_set()) return result;
    auto* execution = new JsRunnerExecutionHandle{handle, app, callback, context, 0};
    {
        std::lock_guard<std::mutex> lock(abort_lock);
        execution->run_id = ++app->last_run;
        // When the counter wraps from UINT32_MAX to 0 it is stepped once more, to 1.
        if(execution->run_id == 0) execution->run_id = ++app->last_run; // 0 marks "no run"
        // Cleared before the command is sent, not when the app thread takes it, so an abort that
        // arrives while the script still waits in the queue is not lost.
        app->should_terminate.store(false);
        std::lock_guard<std::mutex> handle_lock(app->handle_mutex);
        app->execution_handle = execution;
        app->finished_sent = false;
        app->finish_error = JsRunnerErrorNone;
        app->current_run.store(execution->run_id);
    }
    JsRunnerError error = JsRunnerErrorUnknown;
    command.lock = api_lock_alloc_locked();
    command.result = &error;
    send_command(handle->command_queue, command);
    if(error != JsRunnerErrorNone) {
        {
            // The app must lose its pointer under the mutex before the handle is deleted, since
            // send_event reads the handle under the same mutex.
            std::lock_guard<std::mutex> handle_lock(app->handle_mutex);
            app->execution_handle = nullptr;
        }
        delete execution;
        app->is_execution_handle_taken.clear();
        result.error = error;
        return result;
    }
    result.error = JsRunnerErrorNone;
    result.handle = execution;
    return result;
}

void on_fatal_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* runner = static_cast<JsRunner*>(context);
    uint8_t fatal;
    // Takes everything waiting and publishes it on the service thread, so subscribers do not run
    // on the app thread that reported the error.
    while(orvo_message_queue_get(runner->fatal_queue, &fatal, 0) == OrvoStatusOk) {
        orvo_pubsub_publish(runner->fatal_pubsub, &fatal);
    }
}

// A released context's thread has ended (or is about to): join it, free it, let the next app run.
void on_reap_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* runner = static_cast<JsRunner*>(context);
    JsRunnerReap reap;
    while(orvo_message_queue_get(runner->reap_queue, &reap, 0) == OrvoStatusOk) {
        // Waits for the rest of the thread to run out. Only then are the thread and its queue
        // freed, and is_running is cleared last so that the next context starts after all of it is
        // gone.
        orvo_thread_join(reap.thread);
        orvo_thread_free(reap.thread);
        orvo_message_queue_free(reap.command_queue);
        is_running.clear(std::memory_order_release);
        ORVO_LOG_I(TAG, "Released app thread ended");
    }
}

} // namespace

// ---- for the global objects ----

JsRunnerApp* js_runner_current_app(void) {
    orvo_check(thread_app);
    return thread_app;
}

void js_run_jobs(void) {
    JsRunnerApp* app = js_runner_current_app();
    // The engine may have been freed by release_engine during the same callback.
    if(app->engine) js_engine_run_jobs(app->engine);
}

void js_runner_app_stop_if_done(JsRunnerApp* app) {
    const bool fetching = js_fetch_keeps_app(app);
    // The usual way a run ends. Whatever removes a background task has to call this afterwards, or
    // the run would stay open with nothing left to do.
    if(!app->script_evaluation_done || js_interval_count(app) > 0 || fetching || js_input_is_listening(app)) return;
    // The finished event is out already, so only the idle flag is set again.
    if(app->finished_sent) {
        set_idle(app);
        return;
    }
    finish_with(app, app->finish_error);
}

// To be called after each call into the script. False means that the caller must not go on with
// the engine: it was freed for lack of memory, or the call was aborted.
bool js_runner_app_after_call(JsRunnerApp* app, JsEngineOutcome outcome) {
    if(outcome == JsEngineOutcome::OutOfMemory || (app->engine && js_engine_out_of_memory(app->engine))) {
        fatal_engine_error(app);
        js_runner_app_stop_if_done(app);
        return false;
    }
    return outcome != JsEngineOutcome::Aborted;
}

const char* js_runner_app_get_id(JsRunnerApp* app) {
    return orvo_string_get_cstr(app->app_id);
}

void js_runner_add_fetch_thread(JsRunnerApp* app, void* fetch) {
    // Slots emptied by js_runner_del_fetch_thread are reused, so the list grows only with the
    // number of fetches alive at once.
    auto it = std::find(app->fetch.fetches.begin(), app->fetch.fetches.end(), nullptr);
    if(it != app->fetch.fetches.end()) {
        *it = fetch;
    } else {
        app->fetch.fetches.push_back(fetch);
    }
}

void js_runner_del_fetch_thread(JsRunnerApp* app, void* fetch) {
    std::replace(app->fetch.fetches.begin(), app->fetch.fetches.end(), fetch, static_cast<void*>(nullptr));
    js_runner_app_stop_if_done(app);
}

void js_runner_defer(JsRunnerApp* app, JsRunnerDeferredCallback callback, void* context) {
    app->deferred.push_back({callback, context});
}

void js_runner_cancel_defer(JsRunnerApp* app, JsRunnerDeferredCallback callback, void* context) {
    auto it = std::find_if(app->deferred.begin(), app->deferred.end(),
                           [&](const JsRunnerDeferred& d) { return d.callback == callback && d.context == context; });
    // The entry has to exist still: cancelling one twice, or after the deferred callbacks have
    // run, fails the check.
    orvo_check(it != app->deferred.end());
    app->deferred.erase(it);
}

bool js_runner_get_root_path(OrvoString* out) {
    JsRunnerApp* app = js_runner_current_app();
    if(!app->root_path) return false;
    orvo_string_set(out, app->root_path);
    return true;
}

void js_runner_console_write(JsRunnerApp* app, JsRunnerConsoleSeverity severity, const char* text, size_t length,
                             JsRunnerConsoleSeparator separator) {
    // Held during the callback, so js_runner_context_release waits for output in progress, and
    // nothing is written to the old console after it returns.
    std::lock_guard<std::mutex> lock(app->console_mutex);
    if(app->console.callback) app->console.callback(severity, text, length, separator, app->console.callback_context);
}

void js_runner_console_print(JsRunnerApp* app, JsRunnerConsoleSeverity severity, const char* text,
                             JsRunnerConsoleSeparator separator) {
    js_runner_console_write(app, severity, text, strlen(text), separator);
}

// ---- public ----

extern "C" {

JsRunnerContextInitResult js_runner_context_alloc(JsRunner* runner, const char* app_id, size_t heap_size,
                                                  JsRunnerConsoleOutCallback console_callback, void* console_context) {
    orvo_check(runner);
    JsRunnerContextInitResult result = {JsRunnerErrorInvalidAppId, nullptr};
    if(!js_app_is_valid_id(app_id)) return result;
    result.error = JsRunnerErrorResource;
    // A second context is refused at once with Resource instead of waiting for the first to end.
    if(is_running.test_and_set(std::memory_order_acquire)) return result;

    auto* params = new AppThreadParams();
    params->instance = runner;
    params->app_id = orvo_string_alloc_set_str(app_id);
    params->heap_size = heap_size;
    params->console_write_cb = console_callback;
    params->console_write_context = console_context;
    params->command_queue = orvo_message_queue_alloc(JS_RUNNER_COMMAND_QUEUE_SIZE, sizeof(JsRunnerAppCommand));
    params->out_handle_lock = api_lock_alloc_locked();
    OrvoThread* thread = orvo_thread_alloc_ex(app_id, JS_RUNNER_APP_THREAD_STACK, app_thread_callback, params);
    orvo_thread_set_host_stack_size(thread, JS_ENGINE_HOST_STACK_SIZE);
    orvo_thread_start(thread);
    // Waits on the lock's event flag directly, to have a timeout.
    const uint32_t waited = orvo_event_flag_wait(params->out_handle_lock, API_LOCK_EVENT, OrvoFlagWaitAny,
                                                 orvo_ms_to_ticks(JS_RUNNER_CONTEXT_START_TIMEOUT_MS));
    if(waited & OrvoFlagError) {
        // The thread ends the context by itself once it is ready (its thread object stays).
        ORVO_LOG_E(TAG, "The app thread did not start in time");
        // Stored before release_params, so that the app thread can still see it in the parameters.
        params->abandoned.store(true);
        release_params(params);
        return result;
    }
    // Copied out first, because release_params may free the parameters.
    JsRunnerContextHandle* handle = params->out_handle;
    OrvoMessageQueue* queue = params->command_queue;
    release_params(params);
    // The engine could not be created. The thread skips its event loop and ends by itself, so
    // joining it here is enough.
    if(!handle) {
        orvo_thread_join(thread);
        orvo_thread_free(thread);
        orvo_message_queue_free(queue);
        is_running.clear(std::memory_order_release);
        return result;
    }
    result.error = JsRunnerErrorNone;
    result.handle = handle;
    return result;
}

void js_runner_context_free(JsRunnerContextHandle* handle) {
    orvo_check(handle);
    // The last run has to be joined first; for a context whose run cannot be waited for there is
    // js_runner_context_release.
    orvo_check(!handle->app->is_execution_handle_taken.test());
    JsRunnerAppCommand command{};
    command.type = JsRunnerAppCommandTypeQuit;
    send_command(handle->command_queue, command);
    orvo_thread_join(handle->thread);
    orvo_thread_free(handle->thread);
    orvo_message_queue_free(handle->command_queue);
    delete handle;
    is_running.clear(std::memory_order_release);
}

JsRunnerRunResult js_runner_run(JsRunnerContextHandle* handle, const char* path, JsRunnerEventCallback callback,
                                void* context) {
    orvo_check(handle && path);
    ORVO_LOG_I(TAG, "Running script: %s", path);
    JsRunnerAppCommand command{};
    command.type = JsRunnerAppCommandTypeRunFile;
    command.text = path;
    return start_run(handle, command, callback, context);
}

JsRunnerRunResult js_runner_run_snippet(JsRunnerContextHandle* handle, const char* code, bool print_result,
                                        JsRunnerEventCallback callback, void* context) {
    orvo_check(handle && code);
    JsRunnerAppCommand command{};
    command.type = JsRunnerAppCommandTypeRunSnippet;
    command.text = code;
    command.print_result = print_result;
    return start_run(handle, command, callback, context);
}

JsRunnerError js_runner_join(JsRunnerExecutionHandle* handle, uint32_t timeout) {
    orvo_check(handle);
    JsRunnerApp* app = handle->app;
    const uint32_t flags =
        orvo_event_flag_wait(app->is_idle, JS_RUNNER_IDLE_BIT, OrvoFlagWaitAny | OrvoFlagNoClear, timeout);
    // After a timeout the handle stays valid and can be joined again.
    if(flags == OrvoFlagErrorTimeout) return JsRunnerErrorTimeout;
    orvo_check(!(flags & OrvoFlagError));
    {
        std::lock_guard<std::mutex> lock(app->handle_mutex);
        app->execution_handle = nullptr;
    }
    delete handle;
    // Comes last, so that a new run cannot begin before the old handle is gone.
    app->is_execution_handle_taken.clear();
    return JsRunnerErrorNone;
}

void js_runner_context_release(JsRunnerContextHandle* handle, JsRunnerExecutionHandle* execution) {
    orvo_check(handle);
    JsRunnerApp* app = handle->app;
    orvo_check(!execution || execution->app == app);
    {
        std::lock_guard<std::mutex> lock(app->console_mutex);
        // From here on console output is discarded, so the caller may free what its callback uses.
        app->console = {};
    }
    {
        std::lock_guard<std::mutex> lock(app->handle_mutex);
        // The handle itself stays, since the run goes on; the app thread deletes it together with
        // the context handle when it ends.
        if(execution) execution->event_callback = nullptr;
    }
    app->released.store(true);
    ORVO_LOG_W(TAG, "Context released while its run goes on: the app thread quits when the run ends");
    JsRunnerAppCommand command{};
    command.type = JsRunnerAppCommandTypeRelease;
    // Besides an abort, nothing of the owner waits in the queue: there is room at once.
    if(orvo_message_queue_put(handle->command_queue, &command, orvo_ms_to_ticks(kHandOverTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Release command dropped");
    }
}

// Only asks for the end and returns; js_runner_join tells when the run is really over.
void js_runner_abort(JsRunnerExecutionHandle* handle) {
    orvo_check(handle && handle->context_handle);
    std::lock_guard<std::mutex> lock(abort_lock);
    request_termination_locked(handle->app, handle->context_handle->command_queue, handle->run_id);
}

void js_runner_abort_all(JsRunner* runner) {
    orvo_check(runner);
    std::lock_guard<std::mutex> lock(abort_lock);
    if(!running_app) return;
    // Between runs this names the finished run: handle_abort finds the context idle and does
    // nothing, and the next start_run clears the flag.
    request_termination_locked(running_app, running_app->command_queue, running_app->current_run.load());
}

OrvoPubSub* js_runner_get_fatal_pubsub(JsRunner* runner) {
    orvo_check(runner);
    return runner->fatal_pubsub;
}

void js_runner_report_fatal(JsRunner* runner, JsRunnerFatal fatal) {
    orvo_check(runner && fatal <= JsRunnerFatalOutOfMemory);
    const uint8_t value = fatal;
    // Bounded, so that a busy service delays the app thread only briefly; after that the report is
    // given up.
    if(orvo_message_queue_put(runner->fatal_queue, &value, orvo_ms_to_ticks(kHandOverTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Fatal report dropped");
    }
}

const char* js_runner_get_error_message(JsRunnerError error) {
    // The unsigned cast turns a negative value into a large one, so both ends are covered by one
    // comparison.
    if(static_cast<unsigned>(error) > JsRunnerErrorTimeout) return "Unknown";
    return kErrorTexts[error];
}

int32_t js_runner_srv(void* context) {
    (void)context;
    ORVO_LOG_I(TAG, "Service starting...");
    auto* runner = new JsRunner();
    runner->event_loop = orvo_event_loop_alloc();
    runner->fatal_pubsub = orvo_pubsub_alloc();
    runner->fatal_queue = orvo_message_queue_alloc(4, sizeof(uint8_t));
    orvo_event_loop_subscribe_message_queue(runner->event_loop, runner->fatal_queue, OrvoEventLoopEventIn,
                                            on_fatal_queue, runner);
    // Room for one entry is enough, because is_running stays set until that entry has been
    // handled.
    runner->reap_queue = orvo_message_queue_alloc(1, sizeof(JsRunnerReap));
    orvo_event_loop_subscribe_message_queue(runner->event_loop, runner->reap_queue, OrvoEventLoopEventIn, on_reap_queue,
                                            runner);
    // The record comes last, so whoever opens it finds the queues and the pubsub ready.
    orvo_record_create(RECORD_JS_RUNNER, runner);
    for(;;) orvo_event_loop_run(runner->event_loop);
}

} // extern "C"
