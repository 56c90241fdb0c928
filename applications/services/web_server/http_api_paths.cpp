// Paths of the card as API clients may name them, the system's own files that they may not, query
// parameters and JSON error replies.
#include "http_api_paths_internal.h"

#include <api_tokens.h>
#include <storage.h>
#include <storage_paths.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The system's own folders and files on the volume, in the card's folded form.
const char* const kSystemPaths[] = {
    API_TOKENS_DIR, // the API token store
    "/ext/apps_data/web_server", // the API access setting
    "/ext/apps_data/mqtt", // the cloud link's state and settings
    "/ext/apps_data/wifi", // the saved Wi-Fi network with its passphrase
    "/ext/apps_assets/mqtt", // the cloud link's client certificate and key
    "/ext/.sys_update.txt", // the update pointer
};

std::string folded(const char* path) {
    OrvoString* out = orvo_string_alloc();
    storage_path_fold(path, out);
    std::string text = orvo_string_get_cstr(out);
    orvo_string_free(out);
    return text;
}

bool inside(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

} // namespace

bool http_api_path_allowed(const char* path, HttpApiPathUse use) {
    const std::string p = folded(path);
    if(use == HttpApiPathUse::Remove && p == folded(STORAGE_EXT_PATH_PREFIX)) return false;
    for(const char* system_path : kSystemPaths) {
        const std::string s = folded(system_path);
        if(inside(p, s)) return false;
        const bool holds = inside(s, p);
        if(holds && (use == HttpApiPathUse::Write || use == HttpApiPathUse::Remove)) return false;
    }
    return true;
}

bool http_api_ext_path(const char* path, std::string& out) {
    OrvoString* canonical = orvo_string_alloc();
    const bool ok = storage_canonicalize_path(path, canonical) &&
                    storage_path_has_prefix(orvo_string_get_cstr(canonical), STORAGE_EXT_PATH_PREFIX);
    if(ok) out = orvo_string_get_cstr(canonical);
    orvo_string_free(canonical);
    return ok;
}

std::string http_api_json_escape(const std::string& text) {
    std::string out;
    for(unsigned char c : text) {
        switch(c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if(c < 0x20) {
                char hex[8];
                snprintf(hex, sizeof(hex), "\\u%04x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

uint64_t http_api_wakeup_ticket(void) {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

bool http_api_wakeup_is(const void* data, size_t size, uint64_t ticket) {
    uint64_t value = 0;
    if(size != sizeof(value) || !data) return false;
    memcpy(&value, data, sizeof(value));
    return value == ticket;
}

void http_api_reply_error(struct mg_connection* conn, int status, const std::string& text, bool close) {
    mg_http_reply(conn, status, close ? HTTP_JSON_HEADERS_CLOSE : HTTP_JSON_HEADERS, HTTP_ERROR_FMT,
                  http_api_json_escape(text).c_str());
}

void http_api_reply_ok(struct mg_connection* conn, bool close) {
    mg_http_reply(conn, 200, close ? HTTP_JSON_HEADERS_CLOSE : HTTP_JSON_HEADERS, HTTP_RESULT_OK);
}
