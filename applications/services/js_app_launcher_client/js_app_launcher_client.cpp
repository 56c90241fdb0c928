// The launcher's requests as other threads make them (start, stop, running-app id) and the path
// mapping of an app's "/ext/data". Needs none of the application itself, so its callers (the apps
// menu, the HTTP API) link without the runner.
#include "js_app_launcher_record.h"

#include <desktop.h>
#include <js_app.h>
#include <loader.h>
#include <storage.h>

#include <toolbox/path.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>
#include <string>

#define TAG "JsAppLauncher"

namespace {

constexpr size_t kMaxPriorityToReplace = 10;
constexpr uint32_t kRecordOpenTimeoutMs = 50;
constexpr uint32_t kApiPutTimeoutMs = 50;

// The caller's side of a request: record open, put and answer each bounded.
JsAppLauncherStatus api_call(JsAppLauncherApiMessage& message, std::string* app_id) {
    auto* launcher = static_cast<JsAppLauncherRecord*>(
        orvo_record_open_ex(RECORD_JS_APP_LAUNCHER, orvo_ms_to_ticks(kRecordOpenTimeoutMs)));
    if(!launcher) return JsAppLauncherStatusNotRunning;
    auto* call = new JsAppLauncherApiCall{api_lock_alloc_locked(), JsAppLauncherStatusOk, {}, {2}};
    message.call = call;
    JsAppLauncherStatus status = JsAppLauncherStatusTimeout;
    const OrvoStatus put = orvo_message_queue_put(launcher->api_queue, &message, orvo_ms_to_ticks(kApiPutTimeoutMs));
    if(put == OrvoStatusErrorTimeout) {
        call->holders.fetch_sub(1); // the launcher never saw it
    } else {
        orvo_check(put == OrvoStatusOk);
        const uint32_t flags = orvo_event_flag_wait(call->lock, API_LOCK_EVENT, OrvoFlagWaitAny | OrvoFlagNoClear,
                                                    orvo_ms_to_ticks(JS_APP_LAUNCHER_API_ANSWER_TIMEOUT_MS));
        if(!(flags & OrvoFlagError)) {
            status = call->status;
            if(app_id) *app_id = call->app_id;
        } else {
            ORVO_LOG_W(TAG, "No answer within %u ms", JS_APP_LAUNCHER_API_ANSWER_TIMEOUT_MS);
        }
    }
    js_app_launcher_api_call_release(call);
    orvo_record_close(RECORD_JS_APP_LAUNCHER);
    return status;
}

// `rest` follows "/ext/data": "" or "/" followed by names separated by single "/", one trailing "/"
// allowed; "." and ".." are no names.
bool segments_sound(const char* rest) {
    if(*rest == '\0') return true;
    std::string path(rest + 1);
    if(!path.empty() && path.back() == '/') path.pop_back();
    if(path.empty()) return rest[1] == '\0';
    size_t start = 0;
    for(;;) {
        const size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if(segment.empty() || segment == "." || segment == "..") return false;
        if(end == std::string::npos) return true;
        start = end + 1;
    }
}

} // namespace

void js_app_launcher_api_call_release(JsAppLauncherApiCall* call) {
    if(call->holders.fetch_sub(1) != 1) return;
    api_lock_free(call->lock);
    delete call;
}

extern "C" {

JsAppLauncherStatus js_app_launcher_start(const char* app_id, JsAppLauncherStartMode mode) {
    orvo_check(app_id);
    orvo_check(mode < JsAppLauncherStartModeMax);
    // The identifier, "+" for Resume and the terminator; the launcher checks the characters.
    char argument[JS_APP_LAUNCHER_ARGUMENT_SIZE];
    const size_t length = strnlen(app_id, JS_APP_LAUNCHER_APP_ID_MAX_LEN + 1);
    if(length > JS_APP_LAUNCHER_APP_ID_MAX_LEN) return JsAppLauncherStatusInvalidAppId;
    snprintf(argument, sizeof(argument), "%s%s", app_id, mode == JsAppLauncherStartModeResume ? "+" : "");

    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    const size_t priority = loader_get_priority(loader);
    orvo_record_close(RECORD_LOADER);
    if(priority > kMaxPriorityToReplace) return JsAppLauncherStatusLowPriority;

    auto* desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    const bool queued = desktop_replace_current_app(desktop, RECORD_JS_APP_LAUNCHER, argument);
    orvo_record_close(RECORD_DESKTOP);
    return queued ? JsAppLauncherStatusOk : JsAppLauncherStatusTimeout;
}

JsAppLauncherStatus js_app_launcher_stop(JsAppLauncherStopMode mode) {
    orvo_check(mode < JsAppLauncherStopModeMax);
    JsAppLauncherApiMessage message{};
    message.type = JsAppLauncherApiMessageTypeStop;
    message.stop.mode = mode;
    return api_call(message, nullptr);
}

JsAppLauncherStatus js_app_launcher_get_running_app_id(OrvoString* app_id) {
    orvo_check(app_id);
    orvo_string_reset(app_id);
    JsAppLauncherApiMessage message{};
    message.type = JsAppLauncherApiMessageTypeGetAppId;
    std::string id;
    const JsAppLauncherStatus status = api_call(message, &id);
    if(status == JsAppLauncherStatusOk) orvo_string_set_str(app_id, id.c_str());
    return status;
}

bool js_app_launcher_translate_path(const char* app_id, OrvoString* fs_path, const char* virtual_path) {
    orvo_check(app_id && fs_path && virtual_path);
    const size_t prefix = strlen(JS_APP_LAUNCHER_VIRTUAL_DATA_PATH);
    const bool inside = strncmp(virtual_path, JS_APP_LAUNCHER_VIRTUAL_DATA_PATH, prefix) == 0 &&
                        (virtual_path[prefix] == '\0' || virtual_path[prefix] == '/');
    if(inside && js_app_is_valid_id(app_id) && segments_sound(virtual_path + prefix)) {
        OrvoString* private_path = orvo_string_alloc_printf("%s/%s", JS_APP_LAUNCHER_DATA_PATH, app_id);
        const bool replaced = path_replace_prefix(virtual_path, JS_APP_LAUNCHER_VIRTUAL_DATA_PATH,
                                                  orvo_string_get_cstr(private_path), fs_path);
        orvo_string_free(private_path);
        if(replaced) return true;
    }
    ORVO_LOG_D(TAG, "Path %s is not allowed for JS apps", virtual_path);
    return false;
}

bool js_app_launcher_ensure_app_directories(const char* app_id) {
    orvo_check(app_id);
    if(!js_app_is_valid_id(app_id)) return false;
    OrvoString* path = orvo_string_alloc_printf("%s/%s", JS_APP_LAUNCHER_DATA_PATH, app_id);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const bool made = storage_simply_mkpath(storage, orvo_string_get_cstr(path));
    orvo_record_close(RECORD_STORAGE);
    if(!made) ORVO_LOG_E(TAG, "Cannot make path: %s", orvo_string_get_cstr(path));
    orvo_string_free(path);
    return made;
}

} // extern "C"
