// The "apps" module: package upload and staging, install, launch, quit, list, uninstall and the
// stored settings of the on-device JavaScript apps.
#include "http_api_apps_internal.h"
#include "http_api_device_modules_internal.h"
#include "http_api_paths_internal.h"
#include "http_api_root.h"

#include <js_app_installer.h>
#include <js_app_launcher.h>
#include <js_app_registry.h>
#include <js_app_settings_storage.h>
#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr const char* kTag = "HttpApiApps";
constexpr const char* kBadRequest = "Bad Request";
constexpr size_t kInstallKeyMax = 10;
constexpr size_t kLaunchIdMax = 33;
constexpr size_t kSettingsIdMax = 32;

// ---- the server thread's priority during uploads --------------------------------------------------

// Every upload lowers the thread to Low; the first one saves the priority and the last one to end
// restores it (server thread only).
int g_priority_holders = 0;
OrvoThreadPriority g_saved_priority = OrvoThreadPriorityNormal;

void priority_lower() {
    if(g_priority_holders++ == 0) {
        g_saved_priority = orvo_thread_get_current_priority();
        orvo_thread_set_current_priority(OrvoThreadPriorityLow);
    }
}

void priority_restore() {
    orvo_check(g_priority_holders > 0);
    if(--g_priority_holders == 0) orvo_thread_set_current_priority(g_saved_priority);
}

// ---- replies ---------------------------------------------------------------------------------------

std::string version_text(const SemVer& v) {
    char text[40];
    snprintf(text, sizeof(text), "%" PRIu32 ".%" PRIu32 ".%" PRIu32, v.major, v.minor, v.patch);
    return text;
}

cJSON* app_object(const JsAppInfo& info) {
    cJSON* app = cJSON_CreateObject();
    cJSON_AddStringToObject(app, "id", info.manifest.id);
    cJSON_AddStringToObject(app, "name", info.manifest.name);
    cJSON_AddStringToObject(app, "version", version_text(info.manifest.version).c_str());
    cJSON_AddStringToObject(app, "api_version", version_text(info.manifest.api_version).c_str());
    cJSON_AddStringToObject(app, "author", info.manifest.author);
    cJSON_AddStringToObject(app, "description", info.manifest.description);
    cJSON_AddBoolToObject(app, "is_debug", info.manifest.is_debug);
    cJSON_AddStringToObject(app, "icon_path", info.path.icon.front);
    return app;
}

void reply_unformatted(mg_connection* conn, int status, cJSON* root, const char* headers, const char* end = "") {
    char* text = cJSON_PrintUnformatted(root);
    mg_http_reply(conn, status, headers, "%s%s", text, end);
    cJSON_free(text);
    cJSON_Delete(root);
}

bool valid_id_param(mg_http_message* msg, size_t max, std::string& id) {
    return http_api::query_var(msg, "app_id", max, id) == http_api::QueryVar::Present && js_app_is_valid_id(id.c_str());
}

JsApp* open_app(const std::string& id) {
    return js_app_registry_get_app(id.c_str());
}

// The identifier of the app the launcher has loaded, "" when none.
std::string running_app_id() {
    OrvoString* id = orvo_string_alloc();
    const bool ok = js_app_launcher_get_running_app_id(id) == JsAppLauncherStatusOk;
    std::string text = ok ? orvo_string_get_cstr(id) : "";
    orvo_string_free(id);
    return text;
}

// ---- package upload --------------------------------------------------------------------------------

struct HttpInstallHandlerCtx {
    Storage* storage;
    File* update_file; // open while the body is written
    size_t total_file_size;
    size_t received_file_size;
    uint64_t inactivity_deadline;
    bool owns_upload_slot;
};

constexpr uint64_t kInactivityMs = 5000;
bool g_upload_under_way = false; // one package upload at a time (server thread only)

void upload_reply(mg_connection* conn, int status, const char* text) {
    mg_http_reply(conn, status, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT, text);
    conn->is_draining = 1;
}

void remove_package(HttpInstallHandlerCtx* ctx) {
    storage_simply_remove(ctx->storage, JS_APP_INSTALLER_PACKAGE_PATH);
}

void close_file(HttpInstallHandlerCtx* ctx) {
    if(ctx->update_file) storage_file_free(ctx->update_file);
    ctx->update_file = nullptr;
}

void handle_completed_upload(mg_connection* conn) {
    ORVO_LOG_I(kTag, "upload completed");
    OpenRecord<JsAppInstaller> installer(RECORD_JS_APP_INSTALLER);
    JsAppInstallerStageResult result = js_app_installer_stage(installer.get());
    if(result.error != JsAppInstallerErrorNone) {
        ORVO_LOG_E(kTag, "on_data: package handling failed.");
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "error", http_api_apps_installer_error_text(result.error));
        cJSON_AddStringToObject(root, "error_code", http_api_apps_installer_error_code(result.error));
        reply_unformatted(conn, 400, root, HTTP_JSON_HEADERS_CLOSE, "\n");
    } else {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "result", "OK");
        cJSON_AddNumberToObject(root, "install_key", result.install_key);
        JsAppInfo info{};
        if(result.staged_app && js_app_get_info(result.staged_app, &info))
            cJSON_AddItemToObject(root, "staged", app_object(info));
        if(result.installed_app && js_app_get_info(result.installed_app, &info))
            cJSON_AddItemToObject(root, "installed", app_object(info));
        reply_unformatted(conn, 200, root, HTTP_JSON_HEADERS_CLOSE, "\n");
    }
    if(result.staged_app) js_app_free(result.staged_app);
    if(result.installed_app) js_app_free(result.installed_app);
    conn->is_draining = 1;
}

void api_apps_on_data_cb(mg_connection* conn, struct mg_iobuf* io) {
    auto* ctx = static_cast<HttpInstallHandlerCtx*>(http_connection_context(conn)->context);
    if(!ctx || !ctx->update_file) {
        if(!conn->is_draining) {
            ORVO_LOG_E(kTag, "on_data: Context or file saver invalid/closed. Draining.");
            upload_reply(conn, 409, "Update context invalid");
        }
        io->len = 0;
        return;
    }
    ctx->inactivity_deadline = mg_millis() + kInactivityMs;
    const size_t n = io->len;
    ORVO_LOG_T(kTag, "on_data: Received %zu bytes. Total received: %zu / %zu", n, ctx->received_file_size + n,
               ctx->total_file_size);
    if(ctx->received_file_size + n > ctx->total_file_size) {
        ORVO_LOG_E(kTag, "on_data: Received more data than expected. Expected %zu, got %zu more.", ctx->total_file_size,
                   ctx->received_file_size + n - ctx->total_file_size);
        io->len = 0;
        close_file(ctx);
        return upload_reply(conn, 413, "Payload Too Large");
    }
    if(n > 0) {
        const size_t written = storage_file_write(ctx->update_file, io->buf, n);
        io->len = 0;
        if(written != n) {
            ORVO_LOG_E(kTag, "on_data: Failed to write data to temp TAR file. Wrote %zu bytes.", written);
            close_file(ctx);
            return upload_reply(conn, 508, "Failed to save update package (write error).");
        }
        ctx->received_file_size += n;
    }
    if(ctx->received_file_size < ctx->total_file_size) return;
    ORVO_LOG_I(kTag, "on_data: All data received (%zu bytes)", ctx->received_file_size);
    const bool synced = storage_file_sync(ctx->update_file);
    close_file(ctx);
    if(!synced) return upload_reply(conn, 508, "Failed to save update package (write error).");
    handle_completed_upload(conn);
    remove_package(ctx);
}

void api_apps_on_poll_cb(mg_connection* conn) {
    auto* ctx = static_cast<HttpInstallHandlerCtx*>(http_connection_context(conn)->context);
    if(!ctx || conn->is_draining || !ctx->update_file) return;
    if(mg_millis() >= ctx->inactivity_deadline) {
        ORVO_LOG_E(kTag, "Connection data timeout (%lu)", conn->id);
        close_file(ctx);
        upload_reply(conn, 408, "Upload timeout");
    }
}

void api_apps_on_close_cb(mg_connection* conn) {
    ConnectionContext* cc = http_connection_context(conn);
    auto* ctx = static_cast<HttpInstallHandlerCtx*>(cc->context);
    ORVO_LOG_D(kTag, "on_close");
    if(ctx) {
        priority_restore();
        // A package not handed to staging (refused, cut off) does not stay on the card.
        const bool was_writing = ctx->update_file != nullptr;
        close_file(ctx);
        if(ctx->owns_upload_slot && (was_writing || ctx->received_file_size < ctx->total_file_size))
            remove_package(ctx);
        if(ctx->owns_upload_slot) g_upload_under_way = false;
        orvo_record_close(RECORD_STORAGE);
        delete ctx;
    }
    cc->raw.on_data = nullptr;
    cc->raw.on_poll = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

bool api_apps_stage_hdr_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodOptions) return false; // the preflight is answered at the message stage
    if(method != HttpMethodPost) {
        http_reply_405_method_not_allowed(conn, HttpMethodPost, true);
        http_refuse_connection(conn, msg);
        return true;
    }
    const bool has_length = mg_http_get_header(msg, "Content-Length") != nullptr;
    if(!has_length || msg->content_length == 0 || mg_http_get_header(msg, "Transfer-Encoding")) {
        ORVO_LOG_W(kTag, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        mg_http_reply(conn, 400, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT, kBadRequest);
        http_refuse_connection(conn, msg);
        return true;
    }
    if(g_upload_under_way) {
        ORVO_LOG_W(kTag, "on_headers: another package upload is under way");
        mg_http_reply(conn, 409, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT, "Upload in progress");
        http_refuse_connection(conn, msg);
        return true;
    }
    ConnectionContext* cc = http_connection_context(conn);
    auto* ctx = new HttpInstallHandlerCtx{static_cast<Storage*>(orvo_record_open(RECORD_STORAGE)),
                                          nullptr,
                                          msg->content_length,
                                          0,
                                          mg_millis() + kInactivityMs,
                                          false};
    cc->raw.on_data = api_apps_on_data_cb;
    cc->raw.on_poll = api_apps_on_poll_cb;
    cc->on_close = api_apps_on_close_cb;
    cc->context = ctx;
    priority_lower();
    if(msg->content_length > HTTP_API_APPS_PACKAGE_SIZE_MAX) {
        ORVO_LOG_E(kTag, "on_headers: File size %zu exceeds max %u.", msg->content_length,
                   HTTP_API_APPS_PACKAGE_SIZE_MAX);
        mg_http_reply(conn, 413, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT, "Payload Too Large");
        http_refuse_connection(conn, msg);
        return true;
    }
    ORVO_LOG_I(kTag, "on_headers: Expecting file of size: %zu bytes", msg->content_length);
    ctx->owns_upload_slot = true;
    g_upload_under_way = true;
    storage_simply_mkpath(ctx->storage, JS_APP_INSTALLER_DIR);
    ctx->update_file = storage_file_alloc(ctx->storage);
    if(!storage_file_open(ctx->update_file, JS_APP_INSTALLER_PACKAGE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ORVO_LOG_E(kTag, "on_headers: Failed to initialize file saver for: %s", JS_APP_INSTALLER_PACKAGE_PATH);
        close_file(ctx);
        mg_http_reply(conn, 508, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT,
                      "Failed to save update package (file init error).");
        http_refuse_connection(conn, msg);
        return true;
    }
    ORVO_LOG_I(kTag, "on_headers: Initialized file saver for: %s", JS_APP_INSTALLER_PACKAGE_PATH);
    // The body bytes already received reach the data step with this read's event.
    mg_http_stream_body(conn);
    return true;
}

bool stage_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(conn, HttpMethodPost);
    } else {
        http_api_reply_error(conn, 400, kBadRequest);
    }
    return true;
}

// ---- install, launch, quit, list, uninstall ----------------------------------------------------------

bool install_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string key_text;
    const http_api::QueryVar var = http_api::query_var(msg, "install_key", kInstallKeyMax, key_text);
    uint32_t key = 0;
    if(var != http_api::QueryVar::Present || !http_api_apps_parse_install_key(key_text.c_str(), &key)) {
        ORVO_LOG_E(kTag, "Invalid install_key: '%s'", key_text.c_str());
        http_api_reply_error(conn, 400, kBadRequest);
        return true;
    }
    OpenRecord<JsAppInstaller> installer(RECORD_JS_APP_INSTALLER);
    const JsAppInstallerError error = js_app_installer_install(installer.get(), key);
    if(error == JsAppInstallerErrorNone) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_error(conn, 400, kBadRequest);
    }
    return true;
}

bool launch_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string id;
    if(!valid_id_param(msg, kLaunchIdMax, id)) {
        http_api_reply_error(conn, 400, kBadRequest);
        return true;
    }
    JsApp* app = open_app(id);
    if(!app) {
        http_api_reply_error(conn, 404, "Not Found");
        return true;
    }
    JsAppInfo info{};
    if(!js_app_get_info(app, &info)) {
        http_api_reply_error(conn, 503, "Failed to get application info");
    } else if(!web_server_is_api_version_compatible(&info.manifest.api_version)) {
        http_api_reply_error(conn, 409, "API version mismatch, please update firmware");
    } else {
        const JsAppLauncherStatus status = js_app_launcher_start(id.c_str(), JsAppLauncherStartModeResume);
        if(status == JsAppLauncherStatusOk) {
            http_api_reply_ok(conn);
        } else if(status == JsAppLauncherStatusLowPriority) {
            http_api_reply_error(conn, 409, "not started due to low priority");
        } else {
            http_api_reply_error(conn, 503, "failed to launch application");
        }
    }
    js_app_free(app);
    return true;
}

bool quit_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    const JsAppLauncherStatus status = js_app_launcher_stop(JsAppLauncherStopModeForget);
    if(status == JsAppLauncherStatusOk) {
        http_api_reply_ok(conn);
    } else if(status == JsAppLauncherStatusNotRunning) {
        http_api_reply_error(conn, 409, "application is not running");
    } else {
        http_api_reply_error(conn, 503, "failed to quit from application");
    }
    return true;
}

void list_one(const JsAppInfo* info, void* context) {
    cJSON_AddItemToArray(static_cast<cJSON*>(context), app_object(*info));
}

bool list_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    cJSON* root = cJSON_CreateObject();
    cJSON* apps = cJSON_AddArrayToObject(root, "apps");
    js_app_registry_list_apps(list_one, apps);
    reply_unformatted(conn, 200, root, HTTP_JSON_HEADERS_CLOSE);
    return true;
}

bool uninstall_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(conn, HttpMethodDelete);
        return true;
    }
    if(method != HttpMethodDelete) {
        http_reply_405_method_not_allowed(conn, HttpMethodDelete, false);
        return true;
    }
    std::string id;
    if(http_api::query_var(msg, "app_id", kLaunchIdMax, id) != http_api::QueryVar::Present) {
        http_api_reply_error(conn, 400, kBadRequest);
        return true;
    }
    if(!id.empty() && running_app_id() == id) {
        const JsAppLauncherStatus status = js_app_launcher_stop(JsAppLauncherStopModeForget);
        if(status != JsAppLauncherStatusOk && status != JsAppLauncherStatusNotRunning) {
            http_api_reply_error(conn, 503, "Failed to quit from application before uninstalling, try again");
            return true;
        }
    }
    switch(js_app_registry_uninstall_app(id.c_str())) {
    case JsAppRegistryAppUninstallResultOk:
        http_api_reply_ok(conn);
        break;
    case JsAppRegistryAppUninstallResultNotFound:
        http_api_reply_error(conn, 404, "Not Found");
        break;
    default:
        http_api_reply_error(conn, 508, "Filesystem error");
        break;
    }
    return true;
}

// ---- settings ----------------------------------------------------------------------------------------

bool settings_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string id;
    if(!valid_id_param(msg, kSettingsIdMax, id)) {
        http_api_reply_error(conn, 400, kBadRequest);
        return true;
    }
    JsApp* app = open_app(id);
    if(!app) {
        http_api_reply_error(conn, 404, "Not Found");
        return true;
    }
    js_app_free(app);
    // A script reaches only the settings of the app that runs it, and reads them unmasked.
    const bool from_script = http_api_is_request_from_js(conn);
    if(from_script && running_app_id() != id) {
        ORVO_LOG_W(kTag, "A script asked for the settings of \"%s\"", id.c_str());
        http_api_reply_error(conn, 403, "Forbidden");
        return true;
    }
    JsAppSettingsStorageStatus status = JsAppSettingsStorageStatusOk;
    JsAppSettingsStorage* storage = js_app_settings_storage_alloc(id.c_str(), &status);
    if(!storage) {
        if(status == JsAppSettingsStorageStatusSchemaMissing) {
            http_api_reply_error(conn, 404, "Application has no settings schema");
        } else if(status == JsAppSettingsStorageStatusSchemaInvalid) {
            http_api_reply_error(conn, 503, "Application settings schema is invalid");
        } else {
            http_api_reply_error(conn, 508, "Failed to read settings schema");
        }
        return true;
    }
    if(method == HttpMethodGet) {
        ORVO_LOG_D(kTag, "Loading \"%s\" application settings", id.c_str());
        OrvoString* document = orvo_string_alloc();
        if(!js_app_settings_storage_load(storage)) {
            http_api_reply_error(conn, 508, "Failed to load settings");
        } else if(!js_app_settings_storage_export(storage, document)) {
            http_api_reply_error(conn, 503, "Failed to build settings document");
        } else {
            std::string text = orvo_string_get_cstr(document);
            if(!from_script) text = http_api_apps_mask_sensitive(js_app_settings_storage_get_settings(storage), text);
            http_api::reply_json_text(conn, 200, text + "\n");
        }
        orvo_string_free(document);
    } else if(method == HttpMethodPut) {
        ORVO_LOG_D(kTag, "Saving \"%s\" application settings", id.c_str());
        // A masked value sent back keeps what is stored: the stored values are loaded first.
        js_app_settings_storage_load(storage);
        OrvoString* stored = orvo_string_alloc();
        const bool exported = js_app_settings_storage_export(storage, stored);
        const std::string body(msg->body.buf ? msg->body.buf : "", msg->body.len);
        std::string merged;
        if(!exported ||
           !http_api_apps_unmask_sensitive(js_app_settings_storage_get_settings(storage), orvo_string_get_cstr(stored),
                                           body, merged) ||
           !js_app_settings_storage_import(storage, merged.data(), merged.size())) {
            http_api_reply_error(conn, 400, kBadRequest);
        } else if(!js_app_settings_storage_save(storage)) {
            http_api_reply_error(conn, 508, "Failed to save settings");
        } else {
            http_api_reply_ok(conn);
        }
        orvo_string_free(stored);
    } else {
        ORVO_LOG_D(kTag, "Resetting \"%s\" application settings", id.c_str());
        if(js_app_settings_storage_reset(storage)) {
            http_api_reply_ok(conn);
        } else {
            http_api_reply_error(conn, 508, "Failed to reset settings");
        }
    }
    js_app_settings_storage_free(storage);
    return true;
}

const HttpHandler kAppsRows[] = {
    {"", HttpMethodAny, HttpHandlerCustom, {.custom = {nullptr, nullptr, uninstall_request, nullptr}}},
    {"stage", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, stage_request, api_apps_stage_hdr_callback}}},
    {"install", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, install_request, nullptr}}},
    {"launch", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, launch_request, nullptr}}},
    {"quit", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, quit_request, nullptr}}},
    {"list", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, list_request, nullptr}}},
    {"settings",
     HttpMethodGet | HttpMethodPut | HttpMethodDelete,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, settings_request, nullptr}}},
};

} // namespace

void* http_api_apps_alloc(void) {
    return http_api_sub_table_alloc(kAppsRows, std::size(kAppsRows));
}
