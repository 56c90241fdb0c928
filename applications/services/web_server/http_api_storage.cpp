// The "storage" and "assets" modules of the API: file access on the card.
#include "http_api_device_modules_internal.h"
#include "http_api_paths_internal.h"
#include "http_api_root.h"
#include "http_api_storage_internal.h"

#include <js_app_launcher.h>
#include <mongoose_port.h>
#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <cinttypes>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Turns API requests into file operations on the card: upload, download, removal, renaming and
// listing for general paths, plus upload and removal of asset files kept per application. The
// general handlers pass each path parameter through one resolver before touching the card, while
// the asset handlers build their paths from names checked character by character. Uploads are
// settled at the header stage, before the body, and handed to the shared upload code; the other
// requests are answered by the normal handlers. A handler returns false to leave a request to
// others, for instance when more text follows its name in the URL, and true once it has dealt with
// it. A download also shares one global slot, which carries an already opened file into the
// library's file server.
constexpr size_t kPathMax = 255;
constexpr size_t kAppNameMax = 31;
constexpr size_t kAssetFileMax = 64;
constexpr uint16_t kNameMax = 256;
constexpr const char* kBadRequest = "Bad Request";

// Resolves the path parameters of one request: "/ext" paths for clients, the app's own folders for
// an on-device script (its id is asked once per request, so both paths of a rename are the same
// app's).
class PathResolver {
public:
    explicit PathResolver(mg_connection* conn) : is_js_(http_api_is_request_from_js(conn)) {}

    // Each step works on the result of the one before, and out is written only when all of them
    // pass, so a caller must not use it after false. The permission check comes last because it
    // has to judge the path that will really be used, which for a script is the translated one.
    bool resolve(mg_http_message* msg, const char* name, HttpApiPathUse use, std::string& out) {
        std::string raw;
        // A NUL byte is refused because the later steps take C strings: "/ext/a", NUL, "b" would
        // be checked and used as just "/ext/a".
        if(http_api::query_var(msg, name, kPathMax, raw) != http_api::QueryVar::Present ||
           raw.find('\0') != std::string::npos)
            return false;
        // Drops a single slash, so "/ext/t1/a/" and "/ext/t1/a" name the same folder, and "/ext/"
        // becomes the volume root "/ext".
        if(!raw.empty() && raw.back() == '/') raw.pop_back();
        // Refuses names that climb with ".." or begin with "~", before the path is made canonical.
        if(!mg_path_is_sane(mg_str_n(raw.data(), raw.size()))) return false;
        std::string canonical;
        if(!http_api_ext_path(raw.c_str(), canonical)) return false;
        if(is_js_) {
            // Asked only when the first path needs it; the second path of a rename reuses the
            // stored id.
            if(!app_id_known_ && !ask_app_id()) return false;
            OrvoString* fs_path = orvo_string_alloc();
            bool ok = js_app_launcher_translate_path(app_id_.c_str(), fs_path, canonical.c_str()) &&
                      js_app_launcher_ensure_app_directories(app_id_.c_str());
            // The text belongs to fs_path, so it is copied into canonical before the string is
            // freed.
            if(ok) canonical = orvo_string_get_cstr(fs_path);
            orvo_string_free(fs_path);
            if(!ok) return false;
        }
        if(!http_api_path_allowed(canonical.c_str(), use)) {
            ORVO_LOG_W("HttpStorage", "Refused: %s is or holds the system's own files", canonical.c_str());
            return false;
        }
        out = std::move(canonical);
        return true;
    }

private:
    // Stores the id for later calls. The known flag is set only on success, so a failed attempt
    // leaves the resolver refusing paths, whatever app_id_ holds.
    bool ask_app_id() {
        OrvoString* id = orvo_string_alloc();
        const JsAppLauncherStatus status = js_app_launcher_get_running_app_id(id);
        app_id_ = orvo_string_get_cstr(id);
        orvo_string_free(id);
        if(status != JsAppLauncherStatusOk || app_id_.empty()) {
            ORVO_LOG_E("HttpStorage", "API request from JS, but no app is running");
            return false;
        }
        app_id_known_ = true;
        return true;
    }

    bool is_js_;
    bool app_id_known_ = false;
    std::string app_id_;
};

// The common answer to a bad path, a missing file and a busy file, so a client cannot tell them
// apart; some causes are written to the log.
void reply_bad_request(mg_connection* conn) {
    http_api_reply_error(conn, 400, kBadRequest);
}

// The header-stage refusal of an upload: the closing block, and the request ends.
void refuse_upload(mg_connection* conn, mg_http_message* msg) {
    http_api_reply_error(conn, 400, kBadRequest, true);
    http_refuse_connection(conn, msg);
}

// ---- storage ------------------------------------------------------------------------------------

bool storage_write_headers(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    // Text left over after the row's name means another URL, such as "listing" for "list", so the
    // request is declined rather than refused.
    if(!orvo_string_empty(path)) return false;
    PathResolver resolver(conn);
    std::string target;
    bool ok = resolver.resolve(msg, "path", HttpApiPathUse::Write, target);
    bool append = false;
    std::string value;
    // Without "append" the upload replaces the file. When present it must be exactly "0" or "1":
    // "2", an empty value and "10" are refused before any byte is written, so a mistyped append
    // never turns into a replacement.
    const http_api::QueryVar append_var = http_api::query_var(msg, "append", 1, value);
    if(ok && append_var != http_api::QueryVar::Absent) {
        ok = append_var == http_api::QueryVar::Present && (value == "0" || value == "1");
        append = value == "1";
    }
    if(!ok) {
        refuse_upload(conn, msg);
        return true;
    }
    http_upload_start(conn, msg, target.c_str(), append);
    return true;
}

bool storage_write(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    reply_bad_request(conn); // only a write the header stage refused comes here
    return true;
}

// The file of one read, opened before the library's file server asks for it (server thread only):
// a file that is busy is refused with 400 at once, and is never waited for.
struct OpenedFile {
    std::string path;
    void* fd = nullptr;
};
// Filled by storage_read just before the library serves the file and emptied before that handler
// returns. It has no lock, so it must stay on the one server thread.
OpenedFile g_opened;

// Hands over the waiting descriptor when the library opens that same path for reading. Clearing
// the slot passes ownership on: the library then closes the file, and storage_read must not. Other
// paths, a second open and opens for writing go to the normal file system.
void* open_opened(const char* path, int flags) {
    if(g_opened.fd && g_opened.path == path && !(flags & MG_FS_WRITE)) {
        void* fd = g_opened.fd;
        g_opened.fd = nullptr;
        return fd;
    }
    return http_fs_get()->op(path, flags);
}

bool storage_read(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    PathResolver resolver(conn);
    std::string file;
    OpenRecord<Storage> storage(RECORD_STORAGE);
    if(!resolver.resolve(msg, "path", HttpApiPathUse::Read, file) || !storage_file_exists(storage.get(), file.c_str())) {
        reply_bad_request(conn);
        return true;
    }
    // For "/ext/t2/new/big.bin" this gives "big.bin", the name offered to the client for saving.
    const std::string name = file.substr(file.rfind('/') + 1);
    // The name goes inside a quoted header value: a quote would end the value early, and a line
    // break would start another header line.
    if(name.find_first_of("\"\r\n") != std::string::npos) {
        reply_bad_request(conn);
        return true;
    }
    // The library keeps the file system with the file it sends: one that lives as long as the server
    static struct mg_fs fs = [] {
        // Runs once, at the first read that gets this far. The copy keeps the server's other file
        // operations, so a descriptor opened by either open function can be read and closed in the
        // same way.
        struct mg_fs with_opened = *http_fs_get();
        with_opened.op = open_opened;
        return with_opened;
    }();
    // Must come before mg_http_serve_file, which calls open_opened while it runs and looks for
    // this path in the slot.
    g_opened = {file, http_fs_get()->op(file.c_str(), MG_FS_READ)};
    if(!g_opened.fd) {
        ORVO_LOG_W("HttpStorage", "Read of %s refused: the file is busy", file.c_str());
        reply_bad_request(conn);
        return true;
    }
    const std::string headers = "Content-Disposition: attachment; filename=\"" + name + "\"\r\n" HTTP_CORS_HEADERS;
    // The star pattern gives every file the same binary type whatever its extension, so a stored
    // page is offered as a download and not shown.
    mg_http_serve_opts opts{nullptr, headers.c_str(), "*=application/octet-stream", &fs};
    mg_http_serve_file(conn, msg, file.c_str(), &opts);
    // Not taken when the server chose another variant of the file
    if(g_opened.fd) fs.cl(g_opened.fd);
    g_opened = {};
    return true;
}

bool storage_remove(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    PathResolver resolver(conn);
    std::string target;
    OpenRecord<Storage> storage(RECORD_STORAGE);
    bool ok = resolver.resolve(msg, "path", HttpApiPathUse::Remove, target);
    if(ok) {
        // A file that is open (being read or appended to) is refused at once: the recursive removal
        // would wait for it, and the server thread may be what holds it.
        const FS_Error error = storage_common_remove(storage.get(), target.c_str());
        // A missing target counts as removed, so repeating a removal succeeds. The recursive step
        // is reached only when the plain removal failed for a reason other than an open file and
        // the target is a folder, typically one that still has entries.
        ok = error == FSE_OK || error == FSE_NOT_EXIST ||
             (error != FSE_ALREADY_OPEN && storage_dir_exists(storage.get(), target.c_str()) &&
              storage_simply_remove_recursive(storage.get(), target.c_str()));
    }
    if(ok) {
        http_api_reply_ok(conn);
    } else {
        reply_bad_request(conn);
    }
    return true;
}

bool storage_mkdir(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    PathResolver resolver(conn);
    std::string target;
    OpenRecord<Storage> storage(RECORD_STORAGE);
    // Missing parent folders are made too: "/ext/t1/a/b" works when "/ext/t1" does not exist yet.
    if(resolver.resolve(msg, "path", HttpApiPathUse::MakeFolder, target) &&
       storage_simply_mkpath(storage.get(), target.c_str())) {
        http_api_reply_ok(conn);
    } else {
        reply_bad_request(conn);
    }
    return true;
}

bool storage_rename(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    PathResolver resolver(conn);
    std::string from, to;
    // The new path is held to the rule for removal as well, since a rename can put something else
    // in its place. Both paths are resolved before anything moves, so a bad new_path leaves the
    // source untouched.
    if(resolver.resolve(msg, "path", HttpApiPathUse::Remove, from) &&
       resolver.resolve(msg, "new_path", HttpApiPathUse::Remove, to) && http_fs_get()->mv(from.c_str(), to.c_str())) {
        http_api_reply_ok(conn);
    } else {
        reply_bad_request(conn);
    }
    return true;
}

bool storage_list(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    PathResolver resolver(conn);
    std::string folder;
    OpenRecord<Storage> storage(RECORD_STORAGE);
    // Allocated before the path is checked, so the refusal branch has to free it as well.
    File* dir = storage_file_alloc(storage.get());
    if(!resolver.resolve(msg, "path", HttpApiPathUse::Read, folder) || !storage_dir_open(dir, folder.c_str())) {
        storage_file_free(dir);
        reply_bad_request(conn);
        return true;
    }
    std::string body = "{\"list\":[";
    char name[kNameMax];
    FileInfo info{};
    bool first = true;
    // Entries come in the order the card gives them, unsorted. Only files carry a size.
    while(storage_dir_read(dir, &info, name, sizeof(name))) {
        if(!first) body += ",";
        first = false;
        const std::string escaped = http_api_json_escape(name);
        if(file_info_is_dir(&info)) {
            body += "{\"type\":\"dir\",\"name\":\"" + escaped + "\"}";
        } else {
            body += "{\"type\":\"file\",\"name\":\"" + escaped + "\",\"size\":" + std::to_string(info.size) + "}";
        }
    }
    storage_file_free(dir);
    body += "]}\n";
    // The body is passed as an argument and not as the format, because a file name may contain a
    // percent sign.
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "%s", body.c_str());
    return true;
}

// Takes no path, so it needs no resolver and also answers a script while no app is running.
bool storage_status(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    OpenRecord<Storage> storage(RECORD_STORAGE);
    uint64_t total = 0, free_bytes = 0;
    bool read_only = false;
    if(storage_common_fs_info(storage.get(), STORAGE_EXT_PATH_PREFIX, &total, &free_bytes, &read_only) != FSE_OK) {
        reply_bad_request(conn);
        return true;
    }
    // Used space is derived: with 1000 bytes in total and 400 free, it reports 600.
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS,
                  "{\"used_bytes\":%" PRIu64 ",\"free_bytes\":%" PRIu64 ",\"total_bytes\":%" PRIu64 "}\n",
                  total - free_bytes, free_bytes, total);
    return true;
}

// The methods are matched against these rows before a handler runs, which is why the storage
// handlers ignore their method argument. The last slot is the header-stage handler, and only
// "write" needs one because only it takes a file as its body.
const HttpHandler kStorageHandlers[] = {
    {"write", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_write, storage_write_headers}}},
    {"read", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_read, nullptr}}},
    {"remove", HttpMethodDelete, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_remove, nullptr}}},
    {"mkdir", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_mkdir, nullptr}}},
    {"rename", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_rename, nullptr}}},
    {"list", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_list, nullptr}}},
    {"status", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, storage_status, nullptr}}},
};

// ---- assets -------------------------------------------------------------------------------------

bool is_name_char(char c, bool slash) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127. The slash is accepted only where the caller allows subfolders.
    return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || (slash && c == '/');
}

// The name becomes one folder name, so it may not hold a slash. Names made only of dots are
// refused because "." would mean the folder of all applications and ".." the one above it;
// "my-app.1" passes.
bool valid_application_name(const std::string& name) {
    if(name.empty() || name.size() > kAppNameMax) return false;
    bool only_dots = true;
    for(char c : name) {
        if(!is_name_char(c, false)) return false;
        only_dots = only_dots && c == '.';
    }
    return !only_dots;
}

// Accepts a relative path such as "img/logo.png". Any ".." is refused wherever it stands, so
// "a/..b" fails too, although it would not climb.
bool valid_asset_file(const std::string& file) {
    if(file.empty() || file.size() > kAssetFileMax) return false;
    for(char c : file) {
        if(!is_name_char(c, true)) return false;
    }
    return file.front() != '/' && file.back() != '/' && file.find("//") == std::string::npos &&
           file.find("..") == std::string::npos;
}

std::string asset_folder(const std::string& application) {
    return std::string(HTTP_API_USER_ASSETS_PATH "/") + application;
}

// Answers every POST to this row, accepted or refused. Returning false for DELETE lets that
// request go on to assets_upload.
bool assets_upload_headers(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path) || method != HttpMethodPost) return false;
    std::string application, file, target;
    // The canonical path must equal the one built here, which catches what the character checks
    // let through: "a/./b" passes valid_asset_file but becomes "a/b", so it is refused. The terms
    // run in order, so a path is built only from names already checked.
    const bool ok =
        (http_api::query_var(msg, "application_name", kAppNameMax, application) == http_api::QueryVar::Present) &&
        valid_application_name(application) &&
        (http_api::query_var(msg, "file", kAssetFileMax, file) == http_api::QueryVar::Present) &&
        valid_asset_file(file) && http_api_ext_path((asset_folder(application) + "/" + file).c_str(), target) &&
        target == asset_folder(application) + "/" + file && http_api_path_allowed(target.c_str(), HttpApiPathUse::Write);
    if(!ok) {
        refuse_upload(conn, msg);
        return true;
    }
    http_upload_start(conn, msg, target.c_str(), false);
    return true;
}

// Despite its name this handles only the removal, which takes the application's whole folder;
// there is no way here to delete a single asset.
bool assets_upload(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path) || method != HttpMethodDelete) return false;
    std::string application;
    if(!(http_api::query_var(msg, "application_name", kAppNameMax, application) == http_api::QueryVar::Present) ||
       !valid_application_name(application)) {
        reply_bad_request(conn);
        return true;
    }
    OpenRecord<Storage> storage(RECORD_STORAGE);
    // An application that has no folder counts as removed. A failure here is answered with 503,
    // unlike the 400 for a bad name.
    if(storage_simply_remove_recursive(storage.get(), asset_folder(application).c_str())) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_error(conn, 503, "File delete failed");
    }
    return true;
}

const HttpHandler kAssetsHandlers[] = {
    {"upload",
     HttpMethodPost | HttpMethodDelete,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, assets_upload, assets_upload_headers}}},
};

} // namespace

// The row count is taken from the array itself, so a new endpoint needs only a new row.
void* http_api_storage_alloc(void) {
    return http_api_sub_table_alloc(kStorageHandlers, std::size(kStorageHandlers));
}

void* http_api_assets_alloc(void) {
    return http_api_sub_table_alloc(kAssetsHandlers, std::size(kAssetsHandlers));
}
