// The "update" module: update check, status, changelog, install from the update server, abort of
// a download, the automatic-update settings and the upload of a whole update bundle.
#include "http_api_device_modules_internal.h"
#include "web_server_internal.h"

#include <core/log.h>
#include <core/record.h>
#include <storage.h>
#include <temp_file.h>
#include <update_util.h>
#include <updater.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kTag = "HttpApiUpdate";
constexpr size_t kVersionMax = 63;

// Explicit maps by value: SecurityMismatch (11) has no text of its own and reads "unknown", so the
// texts after it keep their values.
const char* status_text(UpdaterStatus status) {
    switch(status) {
    case UpdaterStatusOk:
        return "ok";
    case UpdaterStatusBatteryLow:
        return "battery_low";
    case UpdaterStatusBusy:
        return "busy";
    case UpdaterStatusDownloadFailure:
        return "download_failure";
    case UpdaterStatusDownloadAbort:
        return "download_abort";
    case UpdaterStatusShaMismatch:
        return "sha_mismatch";
    case UpdaterStatusUnpackCreateStagingDirectoryFailure:
        return "unpack_staging_dir_failure";
    case UpdaterStatusUnpackArchiveOpenFailure:
        return "unpack_archive_open_failure";
    case UpdaterStatusUnpackArchiveUnpackFailure:
        return "unpack_archive_unpack_failure";
    case UpdaterStatusInstallationPrepareManifestNotFound:
        return "install_manifest_not_found";
    case UpdaterStatusInstallationPrepareManifestInvalid:
        return "install_manifest_invalid";
    case UpdaterStatusInstallationPrepareSessionConfigSetupFailure:
        return "install_session_config_failure";
    case UpdaterStatusInstallationPreparePointerSetupFailure:
        return "install_pointer_setup_failure";
    case UpdaterStatusUnknownFailure:
        return "unknown_failure";
    default:
        return "unknown";
    }
}

template <size_t N>
const char* text_of(const char* const (&texts)[N], unsigned value) {
    return value < N ? texts[value] : "unknown";
}

const char* const kActionTexts[] = {"download", "sha_verification", "unpack", "prepare", "apply", "none"};
const char* const kEventTexts[] = {"session_start", "session_stop",    "action_begin", "action_done",
                                   "detail_change", "action_progress", "none"};
const char* const kCheckResultTexts[] = {"available", "not_available", "failure", "none"};
const char* const kCheckEventTexts[] = {"start", "stop", "none"};

Updater* open_updater() {
    return static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
}
void close_updater() {
    orvo_record_close(RECORD_UPDATER);
}

void reply_document(mg_connection* conn, cJSON* root) {
    char* text = cJSON_Print(root);
    http_api::reply_json_text(conn, 200, std::string(text) + "\n");
    cJSON_free(text);
    cJSON_Delete(root);
}

std::string check_version(Updater* updater) {
    OrvoString* version = orvo_string_alloc();
    UpdateCheckInfo info = {version, nullptr, nullptr, nullptr, nullptr};
    updater_get_check_info(updater, &info);
    std::string text = orvo_string_get_cstr(version);
    orvo_string_free(version);
    return text;
}

bool check_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    ORVO_LOG_I(kTag, "Received update check request");
    const UpdaterStatus status = updater_check_for_update(open_updater());
    close_updater();
    if(status == UpdaterStatusOk) {
        http_api::reply_ok(conn);
    } else {
        http_api::reply_error(conn, status == UpdaterStatusBusy ? 409 : 503, updater_get_status_string(status));
    }
    return true;
}

bool status_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    ORVO_LOG_I(kTag, "Received update status request");
    Updater* updater = open_updater();
    const UpdaterStatus allowance = updater_get_allowance_status(updater);
    UpdaterUpdateState update;
    orvo_state_get(updater_get_update_state(updater), &update);
    UpdaterCheckState check;
    orvo_state_get(updater_get_check_state(updater), &check);
    const std::string version = check_version(updater);
    close_updater();

    cJSON* root = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(root, "install");
    cJSON_AddBoolToObject(install, "is_allowed", allowance == UpdaterStatusOk);
    cJSON_AddStringToObject(install, "event", text_of(kEventTexts, update.event));
    cJSON_AddStringToObject(install, "action", text_of(kActionTexts, update.action));
    cJSON_AddStringToObject(install, "status", status_text(update.status));
    cJSON_AddStringToObject(install, "detail", update.detail);
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec", update.as_download.speed_bytes_per_sec);
    cJSON_AddNumberToObject(download, "received_bytes", update.as_download.received_size);
    cJSON_AddNumberToObject(download, "total_bytes", update.as_download.total_size);
    cJSON* check_object = cJSON_AddObjectToObject(root, "check");
    cJSON_AddStringToObject(check_object, "available_version", version.c_str());
    cJSON_AddStringToObject(check_object, "event", text_of(kCheckEventTexts, check.event));
    cJSON_AddStringToObject(check_object, "status", text_of(kCheckResultTexts, check.result));
    reply_document(conn, root);
    return true;
}

bool changelog_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string version;
    if(http_api::query_var(msg, "version", kVersionMax, version) != http_api::QueryVar::Present) {
        http_api::reply_error(conn, 400, "Version parameter missing");
        return true;
    }
    ORVO_LOG_I(kTag, "Received update changelog request for version: %s", version.c_str());
    Updater* updater = open_updater();
    UpdaterCheckState check;
    orvo_state_get(updater_get_check_state(updater), &check);
    OrvoString* found = orvo_string_alloc();
    OrvoString* changelog = orvo_string_alloc();
    UpdateCheckInfo info = {found, nullptr, nullptr, nullptr, changelog};
    updater_get_check_info(updater, &info);
    close_updater();
    if(check.result != UpdaterCheckResultAvailable) {
        http_api::reply_error(conn, 400, "Changelog not available");
    } else if(version != orvo_string_get_cstr(found)) {
        http_api::reply_error(conn, 400, "Version mismatch");
    } else {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "changelog", orvo_string_get_cstr(changelog));
        reply_document(conn, root);
    }
    orvo_string_free(found);
    orvo_string_free(changelog);
    return true;
}

void reply_install_error(mg_connection* conn, int code, const char* text, const char* error_code) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "error", text);
    cJSON_AddStringToObject(root, "error_code", error_code);
    char* body = cJSON_PrintUnformatted(root);
    http_api::reply_json_text(conn, code, std::string(body) + "\n");
    cJSON_free(body);
    cJSON_Delete(root);
}

bool install_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string version;
    if(http_api::query_var(msg, "version", kVersionMax, version) != http_api::QueryVar::Present) {
        reply_install_error(conn, 400, "Version parameter missing", "version_missing");
        return true;
    }
    ORVO_LOG_I(kTag, "Received update install request for version: %s", version.c_str());
    Updater* updater = open_updater();
    UpdaterCheckState check;
    orvo_state_get(updater_get_check_state(updater), &check);
    OrvoString* found = orvo_string_alloc();
    OrvoString* url = orvo_string_alloc();
    OrvoString* sha = orvo_string_alloc();
    UpdateCheckInfo info = {found, url, nullptr, sha, nullptr};
    updater_get_check_info(updater, &info);
    if(check.result != UpdaterCheckResultAvailable) {
        reply_install_error(conn, 400, "Update not available", "not_available");
    } else if(version != orvo_string_get_cstr(found)) {
        reply_install_error(conn, 400, "Version mismatch", "version_mismatch");
    } else {
        const UpdaterStatus status = updater_session_start(updater);
        if(status != UpdaterStatusOk) {
            reply_install_error(conn, status == UpdaterStatusBusy ? 409 : 503, updater_get_status_string(status),
                                status_text(status));
        } else {
            updater_install_from_url(updater, orvo_string_get_cstr(url), orvo_string_get_cstr(sha));
            http_api::reply_ok(conn);
        }
    }
    close_updater();
    orvo_string_free(found);
    orvo_string_free(url);
    orvo_string_free(sha);
    return true;
}

bool abort_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    ORVO_LOG_I(kTag, "Received download abort request");
    updater_abort_download(open_updater());
    close_updater();
    http_api::reply_ok(conn);
    return true;
}

std::string hhmm(int minutes) {
    char text[8];
    snprintf(text, sizeof(text), "%02d:%02d", (minutes / 60) % 100, minutes % 60);
    return text;
}

// "H:M" with hours 0..23 and minutes 0..59 as minutes after midnight; -1 when it is not one.
int parse_hhmm(const char* text) {
    int hours = -1;
    int minutes = -1;
    char end = '\0';
    if(std::sscanf(text, "%d:%d%c", &hours, &minutes, &end) != 2) return -1;
    if(hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return -1;
    return hours * 60 + minutes;
}

bool autoupdate_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    Updater* updater = open_updater();
    UpdaterSettings settings;
    updater_get_settings(updater, &settings);
    if(method == HttpMethodGet) {
        ORVO_LOG_I(kTag, "Received autoupdate settings get request");
        close_updater();
        cJSON* root = cJSON_CreateObject();
        cJSON_AddBoolToObject(root, "is_enabled", settings.autoupdate_enabled);
        cJSON_AddStringToObject(root, "interval_start", hhmm(settings.autoupdate_interval_start).c_str());
        cJSON_AddStringToObject(root, "interval_end", hhmm(settings.autoupdate_interval_end).c_str());
        reply_document(conn, root);
        return true;
    }
    ORVO_LOG_I(kTag, "Received autoupdate settings set request");
    cJSON* body = cJSON_ParseWithLength(msg->body.buf ? msg->body.buf : "", msg->body.len);
    bool bad = !cJSON_IsObject(body);
    if(!bad) {
        const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(body, "is_enabled");
        if(cJSON_IsBool(enabled)) settings.autoupdate_enabled = cJSON_IsTrue(enabled);
        for(auto [key, field] : {std::pair{"interval_start", &settings.autoupdate_interval_start},
                                 std::pair{"interval_end", &settings.autoupdate_interval_end}}) {
            const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, key);
            if(!item) continue;
            const int minutes = cJSON_IsString(item) ? parse_hhmm(item->valuestring) : -1;
            if(minutes < 0) {
                bad = true;
                break;
            }
            *field = minutes;
        }
    }
    cJSON_Delete(body);
    if(bad) {
        close_updater();
        http_api::reply_error(conn, 400, "Bad Request");
        return true;
    }
    const bool saved = updater_set_settings(updater, &settings);
    close_updater();
    if(saved) {
        http_api::reply_ok(conn);
    } else {
        http_api::reply_error(conn, 503, "Failed to apply updater settings");
    }
    return true;
}

// ---- Bundle upload ------------------------------------------------------------------------------

constexpr size_t kBundleSizeMax = 104857600;
constexpr uint64_t kUploadInactivityMs = 5000;

// One upload at a time: the one under way (server thread only)
bool g_upload_active = false;

} // namespace

struct HttpUpdateHandlerCtx {
    Storage* storage;
    Updater* updater;
    TempFile* update_file;
    bool priority_lowered;
    bool session_held; // the updater session is ours until apply or the close
    bool upload_held; // this upload is the one under way
    size_t total_file_size;
    size_t received_file_size;
    bool file_fully_received;
    bool apply_on_close; // the bundle is prepared: the reset follows once the reply is out
    uint64_t inactivity_deadline;
};

namespace {

void reply_closing(mg_connection* conn, int code, const char* text) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "error", text);
    char* body = cJSON_PrintUnformatted(root);
    mg_http_reply(conn, code, HTTP_JSON_HEADERS_CLOSE, "%s\n", body);
    cJSON_free(body);
    cJSON_Delete(root);
    conn->is_draining = 1;
}

HttpUpdateHandlerCtx* upload_ctx(mg_connection* conn) {
    return static_cast<HttpUpdateHandlerCtx*>(http_connection_context(conn)->context);
}

// Unpacks and prepares the received bundle; true when the device may reboot into it.
bool handle_completed_bundle(mg_connection* conn, HttpUpdateHandlerCtx* ctx) {
    ORVO_LOG_I(kTag, "File upload complete. Processing update package.");
    OrvoString* manifest = orvo_string_alloc();
    std::string failure;
    UpdaterStatus status = updater_unpack(ctx->updater, UPDATE_BUNDLE_PATH, nullptr, manifest, true);
    if(status != UpdaterStatusOk) {
        failure = std::string("Update bundle unpack failed: ") + updater_get_status_string(status);
    } else {
        status = updater_installation_prepare(ctx->updater, orvo_string_get_cstr(manifest), true);
        if(status != UpdaterStatusOk)
            failure = std::string("Update installation preparation failed: ") + updater_get_status_string(status);
    }
    orvo_string_free(manifest);
    if(!failure.empty()) {
        ORVO_LOG_E(kTag, "%s", failure.c_str());
        reply_closing(conn, 400, failure.c_str());
        return false;
    }
    ORVO_LOG_I(kTag, "Device will reboot...");
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS_CLOSE, "%s",
                  "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    conn->is_draining = 1;
    return true;
}

void bundle_on_data(mg_connection* conn, struct mg_iobuf* io) {
    HttpUpdateHandlerCtx* ctx = upload_ctx(conn);
    if(!ctx || ctx->file_fully_received || conn->is_draining) {
        io->len = 0;
        return;
    }
    ctx->inactivity_deadline = mg_millis() + kUploadInactivityMs;
    const size_t n = io->len;
    ORVO_LOG_T(kTag, "on_data: Received %zu bytes. Total received: %zu / %zu", n, ctx->received_file_size + n,
               ctx->total_file_size);
    if(n > ctx->total_file_size - ctx->received_file_size) {
        ORVO_LOG_E(kTag, "on_data: Received more data than expected. Expected %zu, got %zu more.", ctx->total_file_size,
                   ctx->received_file_size + n - ctx->total_file_size);
        io->len = 0;
        return reply_closing(conn, 413, "Payload Too Large");
    }
    if(n > 0 && !temp_file_write(ctx->update_file, io->buf, n)) {
        ORVO_LOG_E(kTag, "on_data: Failed to write data to temp TAR file. Wrote %zu bytes.", size_t{0});
        io->len = 0;
        return reply_closing(conn, 508, "Failed to save update package (write error).");
    }
    ctx->received_file_size += n;
    io->len = 0;
    if(ctx->received_file_size < ctx->total_file_size) return;
    ORVO_LOG_I(kTag, "on_data: All data received (%zu bytes)", ctx->received_file_size);
    ctx->file_fully_received = true;
    temp_file_free(ctx->update_file); // closed and kept
    ctx->update_file = nullptr;
    if(handle_completed_bundle(conn, ctx)) {
        ctx->apply_on_close = true;
    } else {
        ORVO_LOG_E(kTag, "on_data: package handling failed.");
    }
}

void bundle_on_poll(mg_connection* conn) {
    HttpUpdateHandlerCtx* ctx = upload_ctx(conn);
    if(!ctx || ctx->file_fully_received || conn->is_draining) return;
    if(mg_millis() >= ctx->inactivity_deadline) {
        ORVO_LOG_E(kTag, "Connection data timeout (%lu)", conn->id);
        reply_closing(conn, 408, "Upload timeout");
    }
}

void bundle_on_close(mg_connection* conn) {
    ORVO_LOG_D(kTag, "on_close");
    ConnectionContext* cc = http_connection_context(conn);
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(cc->context);
    if(ctx) {
        if(ctx->priority_lowered) web_server_priority_restore();
        if(ctx->update_file) {
            // The bundle never arrived whole: nothing of it stays
            temp_file_remove(ctx->update_file);
            temp_file_free(ctx->update_file);
        }
        if(ctx->apply_on_close) {
            // The reply has gone out; the session passes to the reset
            updater_installation_apply(ctx->updater, false);
        } else if(ctx->session_held) {
            updater_session_stop(ctx->updater);
        }
        if(ctx->upload_held) g_upload_active = false;
        orvo_record_close(RECORD_STORAGE);
        close_updater();
        delete ctx;
    }
    cc->raw.on_data = nullptr;
    cc->raw.on_poll = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

void refuse_bundle(mg_connection* conn, mg_http_message* msg, int code, const char* text) {
    reply_closing(conn, code, text);
    http_refuse_connection(conn, msg);
}

bool bundle_headers(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    ORVO_LOG_I(kTag, "on_headers: Received update request for URI: %.*s", static_cast<int>(msg->uri.len), msg->uri.buf);
    if(method == HttpMethodOptions) return false; // the preflight is the message stage's
    if(method != HttpMethodPost) {
        http_reply_405_method_not_allowed(conn, HttpMethodPost, true);
        http_refuse_connection(conn, msg);
        return true;
    }
    // The body must be announced whole
    if(mg_http_get_header(msg, "Transfer-Encoding") || !mg_http_get_header(msg, "Content-Length") ||
       msg->content_length == 0) {
        ORVO_LOG_W(kTag, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        refuse_bundle(conn, msg, 400, "Bad Request");
        return true;
    }
    if(msg->content_length > kBundleSizeMax) {
        ORVO_LOG_E(kTag, "on_headers: File size %zu exceeds max %u.", msg->content_length,
                   static_cast<unsigned>(kBundleSizeMax));
        refuse_bundle(conn, msg, 413, "Payload Too Large");
        return true;
    }
    if(g_upload_active) {
        ORVO_LOG_W(kTag, "on_headers: another update upload is under way");
        refuse_bundle(conn, msg, 409, "Upload in progress");
        return true;
    }
    auto* ctx = new HttpUpdateHandlerCtx{};
    ctx->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    ctx->updater = open_updater();
    ctx->total_file_size = msg->content_length;
    ctx->inactivity_deadline = mg_millis() + kUploadInactivityMs;
    ctx->upload_held = true;
    g_upload_active = true;
    ConnectionContext* cc = http_connection_context(conn);
    cc->raw.on_data = bundle_on_data;
    cc->raw.on_poll = bundle_on_poll;
    cc->on_close = bundle_on_close;
    cc->context = ctx;
    // The session is taken before a byte reaches the card: the bundle file belongs to it
    const UpdaterStatus allowed = updater_session_start(ctx->updater);
    if(allowed != UpdaterStatusOk) {
        const std::string text = std::string("Update not allowed: ") + updater_get_status_string(allowed);
        ORVO_LOG_E(kTag, "%s", text.c_str());
        refuse_bundle(conn, msg, allowed == UpdaterStatusBusy ? 409 : 400, text.c_str());
        return true;
    }
    ctx->session_held = true;
    ORVO_LOG_I(kTag, "on_headers: Expecting file of size: %zu bytes", ctx->total_file_size);
    web_server_priority_lower();
    ctx->priority_lowered = true;
    ctx->update_file = temp_file_alloc(ctx->storage);
    if(!temp_file_create(ctx->update_file, UPDATE_BUNDLE_PATH)) {
        ORVO_LOG_E(kTag, "on_headers: Failed to initialize file saver for: %s", UPDATE_BUNDLE_PATH);
        refuse_bundle(conn, msg, 508, "Failed to save update package (file init error).");
        return true;
    }
    ORVO_LOG_I(kTag, "on_headers: Initialized file saver for: %s", UPDATE_BUNDLE_PATH);
    // The body bytes already received reach bundle_on_data with this read
    mg_http_stream_body(conn);
    return true;
}

bool bundle_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(conn, HttpMethodPost);
    } else {
        http_api::reply_error(conn, 400, "Bad Request");
    }
    return true;
}

const HttpHandler kUpdateRows[] = {
    {"check", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, check_request, nullptr}}},
    {"status", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, status_request, nullptr}}},
    {"changelog", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, changelog_request, nullptr}}},
    {"install", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, install_request, nullptr}}},
    {"abort_download", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, abort_request, nullptr}}},
    {"autoupdate",
     HttpMethodGet | HttpMethodPost,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, autoupdate_request, nullptr}}},
    {"", HttpMethodAny, HttpHandlerCustom, {.custom = {nullptr, nullptr, bundle_request, bundle_headers}}},
};

} // namespace

void* http_api_update_alloc(void) {
    return http_api_sub_table_alloc(kUpdateRows, sizeof(kUpdateRows) / sizeof(kUpdateRows[0]));
}
