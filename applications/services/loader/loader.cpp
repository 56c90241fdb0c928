// The loader service: one foreground application at a time, started from the generated tables.
#include "loader_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <cli/cli_shell.h>

#include <orvo_hal_memory.h>
#include <orvo_hal_power.h>

#include <cstring>

#define TAG "Loader"

namespace {

constexpr OrvoThreadPriority kApplicationPriority = static_cast<OrvoThreadPriority>(10);

bool loader_is_app_running(const Loader* loader) {
    return loader->app.thread != nullptr && loader->app.thread != LOADER_MAGIC_THREAD_VALUE;
}

bool loader_is_locked_internal(const Loader* loader) {
    return loader->app.thread != nullptr;
}

const char* loader_app_thread_name(const Loader* loader) {
    const char* name = orvo_thread_get_name(orvo_thread_get_id(loader->app.thread));
    return name ? name : "";
}

void loader_publish(Loader* loader, LoaderEventType type, size_t priority) {
    LoaderEvent event{};
    event.type = type;
    event.priority = priority;
    orvo_pubsub_publish(loader->pubsub, &event);
}

// Client side: one synchronous request.
void loader_send(Loader* loader, LoaderMessage& message) {
    orvo_check(loader);
    message.api_lock = api_lock_alloc_locked();
    message.caller = orvo_thread_get_current_id();
    orvo_check(orvo_message_queue_put(loader->queue, &message, OrvoWaitForever) == OrvoStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

// The application thread's state callback: its end reaches the loader from the scrubbing thread.
void loader_thread_state_callback(OrvoThread* thread, OrvoThreadState state, void* context) {
    (void)thread;
    auto* loader = static_cast<Loader*>(context);
    if(state != OrvoThreadStateStopped) return;
    LoaderMessage message{};
    message.type = LoaderMessageTypeAppClosed;
    loader_send(loader, message);
}

LoaderStatus loader_start_fail(LoaderStatus status, OrvoString* error_message, const char* format, const char* arg) {
    if(error_message) {
        orvo_string_printf(error_message, format, arg);
        ORVO_LOG_E(TAG, "Status [%d]: %s", static_cast<int>(status), orvo_string_get_cstr(error_message));
    } else {
        ORVO_LOG_E(TAG, "Status [%d]", static_cast<int>(status));
    }
    return status;
}

bool loader_is_settings_application(const TandrelInternalApplication* app) {
    return app >= TANDREL_SETTINGS_APPS && app < TANDREL_SETTINGS_APPS + TANDREL_SETTINGS_APPS_COUNT;
}

LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args, OrvoString* error_message) {
    orvo_check(name);
    if(loader_is_app_running(loader)) {
        return loader_start_fail(LoaderStatusErrorAppStarted, error_message,
                                 "Loader is locked, please close the \"%s\" first", loader_app_thread_name(loader));
    }
    if(loader_is_locked_internal(loader)) {
        return loader_start_fail(LoaderStatusErrorAppStarted, error_message, "Loader is locked by %s, try again later",
                                 "a running command");
    }
    const TandrelInternalApplication* app = loader_find_application_by_name(name);
    if(!app) {
        return loader_start_fail(LoaderStatusErrorUnknownApp, error_message, "App not found \"%s\"", name);
    }

    ORVO_LOG_I(TAG, "Starting %s", app->name);
    loader_publish(loader, LoaderEventTypeApplicationBeforeLoad, 0);

    orvo_check(loader->app.args == nullptr);
    if(args && args[0] != '\0') {
        if(loader_is_settings_application(app)) {
            // A settings application's one pointer means "run" (NULL) or "describe yourself" (a
            // descriptor to fill): a text handed through would be written to as a descriptor.
            ORVO_LOG_W(TAG, "%s takes no argument, started without \"%s\"", app->name, args);
        } else {
            loader->app.args = orvo_strdup(args);
        }
    }

    OrvoThread* thread =
        orvo_thread_alloc_ex(app->name, static_cast<uint32_t>(app->stack_size), app->app, loader->app.args);
    orvo_thread_set_priority(thread, kApplicationPriority);
    orvo_thread_set_appid(thread, app->appid);
    loader->app.thread = thread;
    loader->app.priority = kApplicationPriority;
    loader_publish(loader, LoaderEventTypePriorityChanged, loader->app.priority);

    if(orvo_hal_memory_get_heap_track_mode() != OrvoHalMemoryHeapTrackModeNone) {
        orvo_thread_enable_heap_trace(thread);
    } else {
        orvo_thread_disable_heap_trace(thread);
    }
    if(!(app->flags & TandrelInternalApplicationFlagInsomniaSafe)) {
        orvo_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    } else {
        loader->app.insomniac = false;
    }

    orvo_thread_set_state_context(thread, loader);
    orvo_thread_set_state_callback(thread, loader_thread_state_callback);
    orvo_thread_start(thread);

    if(error_message) orvo_string_set_str(error_message, "App started");
    return LoaderStatusOk;
}

// Handlers, in the loader thread.
void loader_do_start(Loader* loader, LoaderMessage& m) {
    *m.status_value = loader_start_internal(loader, m.start.name, m.start.args, m.start.error_message);
}

void loader_do_stop(Loader* loader, LoaderMessage& m) {
    if(!loader_is_app_running(loader)) {
        *m.status_value = LoaderStatusErrorAppNotRunning;
        return;
    }
    bool accepted = orvo_thread_signal(loader->app.thread, OrvoSignalExit, nullptr);
    *m.status_value = accepted ? LoaderStatusOk : LoaderStatusErrorNoSignalHandler;
}

void loader_do_app_closed(Loader* loader, LoaderMessage&) {
    orvo_check(loader->app.thread && loader_is_app_running(loader));
    orvo_thread_join(loader->app.thread);
    ORVO_LOG_I(TAG, "App returned: %li", static_cast<long>(orvo_thread_get_return_code(loader->app.thread)));

    if(loader->app.args) {
        orvo_free(loader->app.args);
        loader->app.args = nullptr;
    }
    if(loader->app.insomniac) {
        orvo_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    orvo_thread_free(loader->app.thread);
    loader->app.thread = nullptr;
    loader->app.priority = 0;
    ORVO_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());

    loader_publish(loader, LoaderEventTypePriorityChanged, 0);
    loader_publish(loader, LoaderEventTypeApplicationStopped, 0);
}

void loader_do_lock(Loader* loader, LoaderMessage& m) {
    if(loader_is_locked_internal(loader)) {
        *m.bool_value = false;
    } else {
        loader->app.thread = LOADER_MAGIC_THREAD_VALUE;
        *m.bool_value = true;
    }
}

void loader_do_unlock(Loader* loader, LoaderMessage&) {
    orvo_check(loader->app.thread == LOADER_MAGIC_THREAD_VALUE);
    loader->app.thread = nullptr;
}

void loader_do_is_locked(Loader* loader, LoaderMessage& m) {
    *m.bool_value = loader_is_locked_internal(loader);
}

void loader_do_get_application_name(Loader* loader, LoaderMessage& m) {
    if(!loader_is_app_running(loader)) {
        *m.bool_value = false;
        return;
    }
    orvo_string_set_str(m.application_name, loader_app_thread_name(loader));
    *m.bool_value = true;
}

void loader_do_send_custom_signal(Loader* loader, LoaderMessage& m) {
    if(!loader_is_app_running(loader)) {
        *m.bool_value = false;
        return;
    }
    *m.bool_value = orvo_thread_signal(loader->app.thread, m.custom_signal.signal, m.custom_signal.arg);
}

void loader_do_set_priority(Loader* loader, LoaderMessage& m) {
    *m.bool_value = false;
    if(!loader_is_app_running(loader)) return;
    const char* caller_appid = orvo_thread_get_appid(m.caller);
    const char* app_appid = orvo_thread_get_appid(orvo_thread_get_id(loader->app.thread));
    if(!caller_appid || !app_appid || strcmp(caller_appid, app_appid) != 0) return;
    loader->app.priority = *m.priority;
    loader_publish(loader, LoaderEventTypePriorityChanged, loader->app.priority);
    *m.bool_value = true;
}

void loader_do_get_priority(Loader* loader, LoaderMessage& m) {
    if(!loader_is_app_running(loader)) {
        *m.bool_value = false;
        return;
    }
    *m.priority = loader->app.priority;
    *m.bool_value = true;
}

using LoaderHandler = void (*)(Loader*, LoaderMessage&);
constexpr LoaderHandler kHandlers[LoaderMessageTypeMax] = {
    loader_do_start,        loader_do_stop,         loader_do_app_closed,           loader_do_lock,
    loader_do_unlock,       loader_do_is_locked,    loader_do_get_application_name, loader_do_send_custom_signal,
    loader_do_set_priority, loader_do_get_priority,
};

void loader_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message{};
    if(orvo_message_queue_get(loader->queue, &message, 0) != OrvoStatusOk) return;
    orvo_check(message.api_lock != nullptr);
    orvo_check(static_cast<unsigned>(message.type) < LoaderMessageTypeMax);
    kHandlers[message.type](loader, message);
    api_lock_unlock(message.api_lock);
}

const TandrelInternalApplication* find_in(const TandrelInternalApplication* table, size_t count, const char* name) {
    for(size_t i = 0; i < count; i++) {
        const TandrelInternalApplication& row = table[i];
        if((row.name && strcmp(row.name, name) == 0) || (row.appid && strcmp(row.appid, name) == 0)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

const TandrelInternalApplication* loader_find_application_by_name(const char* name) {
    orvo_check(name);
    const TandrelInternalApplication* row = find_in(TANDREL_SETTINGS_APPS, TANDREL_SETTINGS_APPS_COUNT, name);
    if(!row) row = find_in(TANDREL_SYSTEM_APPS, TANDREL_SYSTEM_APPS_COUNT, name);
    if(!row) row = find_in(TANDREL_DEBUG_APPS, TANDREL_DEBUG_APPS_COUNT, name);
    if(!row) row = find_in(TANDREL_APPS, TANDREL_APPS_COUNT, name);
    return row;
}

Loader* loader_alloc(void) {
    auto* loader = static_cast<Loader*>(orvo_calloc(1, sizeof(Loader)));
    loader->event_loop = orvo_event_loop_alloc();
    loader->queue = orvo_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = orvo_pubsub_alloc();
    orvo_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, OrvoEventLoopEventIn,
                                            loader_queue_callback, loader);
    return loader;
}

void loader_free(Loader* loader) {
    orvo_check(loader && !loader_is_locked_internal(loader));
    orvo_event_loop_unsubscribe(loader->event_loop, loader->queue);
    orvo_message_queue_free(loader->queue);
    orvo_pubsub_free(loader->pubsub);
    orvo_event_loop_free(loader->event_loop);
    orvo_free(loader);
}

int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc();
    orvo_record_create(RECORD_LOADER, loader);
    // ParallelUnsafe commands of every shell run under the loader lock.
    const CliShellCommandLock lock = {
        [](void* context) { return loader_lock(static_cast<Loader*>(context)); },
        [](void* context) { loader_unlock(static_cast<Loader*>(context)); },
        loader,
    };
    cli_shell_set_command_lock(&lock);
    if(TANDREL_AUTORUN_APP_NAME && TANDREL_AUTORUN_APP_NAME[0] != '\0') {
        ORVO_LOG_I(TAG, "Starting autorun app: %s", TANDREL_AUTORUN_APP_NAME);
        loader_start_internal(loader, TANDREL_AUTORUN_APP_NAME, nullptr, nullptr);
    }
    orvo_event_loop_run(loader->event_loop);
    return 0;
}

LoaderStatus loader_start(Loader* loader, const char* name, const char* args, OrvoString* error_message) {
    orvo_check(name);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message{};
    message.type = LoaderMessageTypeStart;
    message.start.name = name;
    message.start.args = args;
    message.start.error_message = error_message;
    message.status_value = &status;
    loader_send(loader, message);
    return status;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message{};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    loader_send(loader, message);
    return status;
}

static bool loader_bool_request(Loader* loader, LoaderMessage& message) {
    bool result = false;
    message.bool_value = &result;
    loader_send(loader, message);
    return result;
}

bool loader_lock(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeLock;
    return loader_bool_request(loader, message);
}

void loader_unlock(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeUnlock;
    loader_send(loader, message);
}

bool loader_is_locked(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeIsLocked;
    return loader_bool_request(loader, message);
}

bool loader_get_application_name(Loader* loader, OrvoString* name) {
    orvo_check(name);
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    return loader_bool_request(loader, message);
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.custom_signal.signal = signal;
    message.custom_signal.arg = arg;
    return loader_bool_request(loader, message);
}

bool loader_set_priority(Loader* loader, size_t priority) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeSetPriority;
    message.priority = &priority;
    return loader_bool_request(loader, message);
}

size_t loader_get_priority(Loader* loader) {
    size_t priority = 0;
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetPriority;
    message.priority = &priority;
    return loader_bool_request(loader, message) ? priority : 0;
}

OrvoPubSub* loader_get_pubsub(Loader* loader) {
    orvo_check(loader);
    return loader->pubsub;
}

} // extern "C"
