// What the API modules that reach the card share: query parameters, the paths clients may name and
// the system's own files that no client reaches, and JSON error replies. Server thread only.
#pragma once

#include "web_server.h"

#include <core/record.h>

#include <string>

/** A record opened for the lifetime of this object. */
template <typename T>
class OpenRecord {
public:
    explicit OpenRecord(const char* name) : name_(name), record_(static_cast<T*>(orvo_record_open(name))) {}
    ~OpenRecord() {
        orvo_record_close(name_);
    }
    OpenRecord(const OpenRecord&) = delete;
    OpenRecord& operator=(const OpenRecord&) = delete;
    T* get() const {
        return record_;
    }

private:
    const char* name_;
    T* record_;
};

/** What a client does with a path. */
enum class HttpApiPathUse {
    Read, // read a file, list a folder
    MakeFolder,
    Write, // write a file (an upload creates its parents)
    Remove, // remove, or either side of a rename
};

/** Whether a client may `use` the canonical card path: the system's own folders and files (the
 * token store, the access setting, the MQTT state and keys, the update pointer) are refused as
 * the card names them (without case, trailing dots or spaces); writing, removing or renaming a
 * folder that holds one of them is refused too, and so is removing or renaming the volume root. */
bool http_api_path_allowed(const char* path, HttpApiPathUse use);

/** The canonical form of a client's "/ext" path ("/ext" followed by "/" or the end, no "." or ".."
 * segments, no doubled "/"), or false. */
bool http_api_ext_path(const char* path, std::string& out);

/** `text` escaped for a JSON string (quotes, backslashes, control characters). */
std::string http_api_json_escape(const std::string& text);

/** A number for one waiting request, carried by its wake-ups: a late wake-up of an earlier request
 * on the same connection is told apart and ignored. Any thread. */
uint64_t http_api_wakeup_ticket(void);
bool http_api_wakeup_is(const void* data, size_t size, uint64_t ticket);

/** status with the JSON block (the closing one when `close`) and {"error":"<text escaped>"}. */
void http_api_reply_error(struct mg_connection* conn, int status, const std::string& text, bool close = false);
void http_api_reply_ok(struct mg_connection* conn, bool close = false);
