// Streamed uploads. A replacing upload writes a temporary file beside its target and renames it
// over the target once the last byte arrived, so the old file stays whole until then. An append
// writes in place and is cut back to the old length when it does not complete. Every upload under
// way has an entry in the upload journal; at start the entries left by a reset are undone.
#include "web_server_internal.h"

#include <storage.h>
#include <storage_paths.h>

#include <core/log.h>
#include <core/record.h>
#include <core/check.h>
#include <core/thread.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#define TAG "WebServer"

namespace {

constexpr uint64_t kUploadTimeoutMs = 3000;
// How long a finished upload may wait for readers of its target to let go before the rename
constexpr uint64_t kCommitTimeoutMs = 5000;
constexpr const char* kJournalReplace = "replace";
constexpr const char* kJournalAppend = "append";
constexpr const char* kJournalCreated = "created"; // an append that made the file

} // namespace

struct HttpUploadCtx {
    size_t len_remain;
    File* file;
    uint64_t timeout_stamp;
    std::string target; // the path the client named
    std::string temp; // replacing upload: the temporary file beside the target; empty for an append
    std::vector<std::string> held; // folded target (and temporary file) while this upload holds them
    std::string journal; // this upload's journal entry
    bool append;
    bool created; // append: the file did not exist before
    uint64_t old_length; // append: the file's length before
    bool opened; // the file was opened: from here on a broken upload has something to undo
    bool committing; // every byte written; the rename waits for readers of the target
    uint64_t commit_deadline;
};

namespace {

// The folded paths of the uploads under way (server thread only): the targets, one upload at a
// time per file as the card names it, and the temporary files.
std::set<std::string> g_upload_paths;
// Tries at a free name for a temporary file before the upload gives up
constexpr int kTempNameTries = 8;
// Number of the next journal entry: above every entry left on the card (server thread only)
uint64_t g_next_entry = 1;

Storage* storage() {
    static Storage* record = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    return record;
}

std::string folded(const std::string& path) {
    OrvoString* out = orvo_string_alloc();
    storage_path_fold(path.c_str(), out);
    std::string text = orvo_string_get_cstr(out);
    orvo_string_free(out);
    return text;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool journal_write(const std::string& entry, const std::string& text) {
    return storage_simply_mkpath(storage(), WEB_SERVER_UPLOAD_JOURNAL_PATH) &&
           storage_simply_write_entire_file(storage(), entry.c_str(), text.data(), text.size());
}

// Cuts a file back to `length`, or removes it when `created`. The file must not be open here.
bool restore_append(const std::string& path, bool created, uint64_t length) {
    if(created) return storage_simply_remove(storage(), path.c_str());
    File* file = storage_file_alloc(storage());
    const bool ok = storage_file_open(file, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING) &&
                    (storage_file_size(file) <= length ||
                     (storage_file_seek(file, static_cast<uint32_t>(length), true) && storage_file_truncate(file))) &&
                    storage_file_sync(file);
    storage_file_free(file);
    return ok;
}

void release(HttpUploadCtx* up) {
    if(up->file) storage_file_free(up->file);
    up->file = nullptr;
    if(!up->journal.empty()) storage_simply_remove(storage(), up->journal.c_str());
    up->journal.clear();
    for(const std::string& path : up->held) g_upload_paths.erase(path);
    up->held.clear();
    up->committing = false;
}

// An upload that does not complete leaves the target as it was.
void abandon(HttpUploadCtx* up) {
    if(up->file) storage_file_free(up->file);
    up->file = nullptr;
    if(up->journal.empty() || !up->opened) return release(up);
    const bool restored = up->append ? restore_append(up->target, up->created, up->old_length)
                                     : storage_simply_remove(storage(), up->temp.c_str());
    if(restored) {
        ORVO_LOG_W(TAG, "Upload to %s did not complete: the file is as it was", up->target.c_str());
    } else {
        // The journal entry stays, so that the next start finishes the job
        ORVO_LOG_E(TAG, "Upload to %s did not complete and could not be undone yet", up->target.c_str());
        up->journal.clear();
    }
    release(up);
}

void fail(mg_connection* conn, HttpUploadCtx* up, int status, const char* text) {
    mg_http_reply(conn, status, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT, text);
    abandon(up);
    conn->is_draining = 1;
}

void succeed(mg_connection* conn, HttpUploadCtx* up) {
    release(up);
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS_CLOSE, HTTP_RESULT_OK);
    conn->is_draining = 1;
}

// The temporary file replaces the target; a target that is being read waits (bounded) for it.
void commit(mg_connection* conn, HttpUploadCtx* up) {
    const FS_Error error = storage_common_rename(storage(), up->temp.c_str(), up->target.c_str());
    if(error == FSE_OK) return succeed(conn, up);
    if(error == FSE_ALREADY_OPEN && mg_millis() < up->commit_deadline) {
        up->committing = true;
        return;
    }
    ORVO_LOG_E(TAG, "Failed to replace %s: %s", up->target.c_str(), storage_error_get_desc(error));
    fail(conn, up, 508, "Failed to write file chunk");
}

void finish(mg_connection* conn, HttpUploadCtx* up) {
    ORVO_LOG_I(TAG, "Closing file after write data");
    const bool synced = storage_file_sync(up->file);
    storage_file_free(up->file);
    up->file = nullptr;
    if(!synced) {
        ORVO_LOG_E(TAG, "Failed to write file chunk");
        return fail(conn, up, 508, "Failed to write file chunk");
    }
    if(up->append) return succeed(conn, up);
    up->commit_deadline = mg_millis() + kCommitTimeoutMs;
    commit(conn, up);
}

void upload_data(mg_connection* conn, struct mg_iobuf* io) {
    ConnectionContext* cc = http_connection_context(conn);
    auto* up = static_cast<HttpUploadCtx*>(cc->context);
    if(!up || !up->file) {
        io->len = 0;
        return;
    }
    up->timeout_stamp = mg_millis() + kUploadTimeoutMs;
    const size_t n = std::min(io->len, up->len_remain);
    io->len = 0;
    if(n > 0) {
        const size_t written = storage_file_write(up->file, io->buf, n);
        if(written != n) {
            ORVO_LOG_E(TAG, "Failed to write file chunk");
            return fail(conn, up, 508, "Failed to write file chunk");
        }
        up->len_remain -= n;
        ORVO_LOG_T(TAG, "Wrote %zu bytes to file, remaining %zu bytes", n, up->len_remain);
    }
    if(up->len_remain == 0) finish(conn, up);
}

void upload_poll(mg_connection* conn) {
    ConnectionContext* cc = http_connection_context(conn);
    auto* up = static_cast<HttpUploadCtx*>(cc->context);
    if(!up || conn->is_draining) return;
    if(up->committing) return commit(conn, up);
    if(up->file && mg_millis() >= up->timeout_stamp) {
        ORVO_LOG_E(TAG, "Connection data timeout (%lu)", conn->id);
        fail(conn, up, 408, "Upload timeout");
    }
}

void upload_close(mg_connection* conn) {
    ConnectionContext* cc = http_connection_context(conn);
    auto* up = static_cast<HttpUploadCtx*>(cc->context);
    if(up) {
        abandon(up); // nothing left to undo after a reply
        delete up;
    }
    cc->raw.on_data = nullptr;
    cc->raw.on_poll = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

void refuse(mg_connection* conn, mg_http_message* msg, int status, const char* text) {
    mg_http_reply(conn, status, HTTP_JSON_HEADERS_CLOSE, HTTP_ERROR_FMT, text);
    http_refuse_connection(conn, msg);
}

// Opens the file the body goes to; the journal entry is written before anything on the card changes.
bool open_upload(HttpUploadCtx* up) {
    const std::string serial = std::to_string(g_next_entry++);
    up->journal = std::string(WEB_SERVER_UPLOAD_JOURNAL_PATH "/") + serial;
    const std::string folder = parent_of(up->target);
    if(!folder.empty()) storage_simply_mkpath(storage(), folder.c_str());
    up->file = storage_file_alloc(storage());
    if(!up->append) {
        // A new name beside the target: a file of the same name is never taken over
        for(int i = 0; i < kTempNameTries && !up->opened; i++) {
            up->temp = folder + "/" WEB_SERVER_UPLOAD_TEMP_PREFIX + serial + (i ? "-" + std::to_string(i) : "");
            const std::string held = folded(up->temp);
            if(g_upload_paths.count(held)) continue;
            if(!journal_write(up->journal, std::string(kJournalReplace) + "\n" + up->temp + "\n")) return false;
            up->opened = storage_file_open(up->file, up->temp.c_str(), FSAM_WRITE, FSOM_CREATE_NEW | FSOM_NONBLOCKING);
            if(up->opened) {
                g_upload_paths.insert(held);
                up->held.push_back(held);
            } else if(storage_file_get_error(up->file) != FSE_EXIST) {
                return false;
            }
        }
        return up->opened;
    }
    up->created = !storage_file_exists(storage(), up->target.c_str());
    if(up->created && !journal_write(up->journal, std::string(kJournalCreated) + "\n" + up->target + "\n"))
        return false;
    up->opened = storage_file_open(up->file, up->target.c_str(), FSAM_READ_WRITE, FSOM_OPEN_APPEND | FSOM_NONBLOCKING);
    if(!up->opened) return false;
    up->old_length = storage_file_size(up->file);
    if(up->created && up->old_length == 0) return true;
    up->created = false;
    return journal_write(up->journal,
                         std::string(kJournalAppend) + "\n" + up->target + "\n" + std::to_string(up->old_length) + "\n");
}

} // namespace

extern "C" void http_upload_start(struct mg_connection* conn, struct mg_http_message* msg, const char* file_path,
                                  bool append) {
    // The body must be announced whole: without its length the end of the upload is unknown
    if(mg_http_get_header(msg, "Transfer-Encoding") || !mg_http_get_header(msg, "Content-Length")) {
        ORVO_LOG_W(TAG, "Upload to %s refused: no Content-Length", file_path);
        return refuse(conn, msg, 400, "Bad Request");
    }
    const std::string held = folded(file_path);
    if(g_upload_paths.count(held)) {
        ORVO_LOG_W(TAG, "Upload to %s refused: another upload to it is under way", file_path);
        return refuse(conn, msg, 409, "Upload in progress");
    }
    g_upload_paths.insert(held);
    ConnectionContext* cc = http_connection_context(conn);
    auto* up = new HttpUploadCtx{msg->content_length,
                                 nullptr,
                                 mg_millis() + kUploadTimeoutMs,
                                 file_path,
                                 {},
                                 {held},
                                 {},
                                 append,
                                 false,
                                 0,
                                 false,
                                 false,
                                 0};
    cc->raw.on_data = upload_data;
    cc->raw.on_poll = upload_poll;
    cc->on_close = upload_close;
    cc->context = up;
    mg_http_stream_body(conn);
    if(!open_upload(up)) {
        ORVO_LOG_E(TAG, "Failed to open %s for writing", file_path);
        fail(conn, up, 508, "Failed to open file for writing");
        return;
    }
    if(up->len_remain == 0) {
        struct mg_iobuf empty = {nullptr, 0, 0};
        upload_data(conn, &empty);
    }
    // The body bytes already received reach upload_data with this read's MG_EV_READ
}

void web_server_upload_recover(void) {
    Storage* card = storage();
    std::vector<std::string> entries;
    File* dir = storage_file_alloc(card);
    if(storage_dir_open(dir, WEB_SERVER_UPLOAD_JOURNAL_PATH)) {
        FileInfo info{};
        char name[257];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(!file_info_is_dir(&info)) entries.emplace_back(name);
        }
    }
    storage_file_free(dir);
    for(const std::string& name : entries) {
        const std::string entry = std::string(WEB_SERVER_UPLOAD_JOURNAL_PATH "/") + name;
        if(name[0] == '.') {
            // An entry whose writing was cut off: its upload had not changed anything yet
            storage_simply_remove(card, entry.c_str());
            continue;
        }
        OrvoString* text = storage_simply_read_entire_file_to_string(card, entry.c_str(), 1024);
        std::vector<std::string> lines;
        if(text) {
            std::string rest = orvo_string_get_cstr(text);
            orvo_string_free(text);
            for(size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1))
                lines.push_back(rest.substr(0, end));
        }
        bool done = true;
        if(lines.size() == 2 && lines[0] == kJournalReplace) {
            done = storage_simply_remove(card, lines[1].c_str());
            ORVO_LOG_W(TAG, "Removed the temporary file of an interrupted upload: %s", lines[1].c_str());
        } else if(lines.size() == 2 && lines[0] == kJournalCreated) {
            done = restore_append(lines[1], true, 0);
            ORVO_LOG_W(TAG, "Removed the file of an interrupted append: %s", lines[1].c_str());
        } else if(lines.size() == 3 && lines[0] == kJournalAppend) {
            const uint64_t length = std::strtoull(lines[2].c_str(), nullptr, 10);
            done = restore_append(lines[1], false, length);
            ORVO_LOG_W(TAG, "Cut an interrupted append back to %llu bytes: %s", static_cast<unsigned long long>(length),
                       lines[1].c_str());
        }
        if(done) {
            storage_simply_remove(card, entry.c_str());
        } else {
            g_next_entry = std::max<uint64_t>(g_next_entry, std::strtoull(name.c_str(), nullptr, 10) + 1);
            ORVO_LOG_E(TAG, "Failed to undo the interrupted upload of %s", entry.c_str());
        }
    }
}

namespace {

// Uploads that hold the server thread's priority low, and the priority from before the first
int g_low_priority_holders = 0;
OrvoThreadPriority g_priority_before = OrvoThreadPriorityNormal;

} // namespace

void web_server_priority_lower(void) {
    if(g_low_priority_holders++ == 0) {
        g_priority_before = orvo_thread_get_current_priority();
        orvo_thread_set_current_priority(OrvoThreadPriorityLow);
    }
}

void web_server_priority_restore(void) {
    orvo_check(g_low_priority_holders > 0);
    if(--g_low_priority_holders == 0) orvo_thread_set_current_priority(g_priority_before);
}
