// The "update" module: update check, status, changelog, install from the update server, abort of
// a download and the automatic-update settings.
#include "http_api_device_modules_internal.h"

#include <core/log.h>
#include <core/record.h>
#include <updater.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>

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
};

} // namespace

void* http_api_update_alloc(void) {
    return http_api_sub_table_alloc(kUpdateRows, sizeof(kUpdateRows) / sizeof(kUpdateRows[0]));
}
