// The API token store over the storage service: a table in memory under one mutex, written whole
// (atomically, through a temporary file) when a token is minted, revoked or reset, and by the
// flush timer when only last-use stamps changed.
#include "api_tokens.h"

#include <storage.h>

#include <core/check.h>
#include <toolbox/digest_calc.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/timer.h>
#include <core/kernel.h>
#include <orvo_hal_random.h>
#include <orvo_hal_rtc.h>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Keeps the token table in memory and mirrors it to a JSON file. At start the file is read into
// the table, and from then on calls are answered from memory. Each public call that touches the
// table holds the mutex throughout, and the file helpers rely on that instead of locking
// themselves. Minting, revoking and resetting write the file within the call, while a token check
// only marks the table dirty for the periodic flush. A write that fails also leaves it dirty, so
// the next flush tries again.
#define TAG "Tokens"

struct ApiTokens {
    Storage* storage;
    OrvoMutex* mutex;
    // Each entry owns its strings as raw heap pointers. Erasing or clearing the vector does not
    // free them, so entry_free must come first.
    std::vector<ApiTokensEntry> entries;
    OrvoTimer* flush_timer;
    // True while memory holds something the file does not. Read and changed only under the mutex.
    bool is_dirty;
};

namespace {

char* copy_text(const char* s) {
    const size_t n = strlen(s);
    auto* out = static_cast<char*>(orvo_malloc(n + 1));
    memcpy(out, s, n + 1);
    return out;
}

// The check guards the union: in a full entry that slot points at the caller's stack buffer, which
// must not reach orvo_free.
void entry_free(ApiTokensEntry& e) {
    orvo_check(e.type == ApiApiTokensEntryTypeHashed, "Tokens: a full entry is never freed");
    orvo_free(e.short_id);
    orvo_free(e.display_id);
    orvo_free(e.owner);
    orvo_free(e.token_hash);
}

std::string digest_hex(const char* token) {
    OrvoString* hex = orvo_string_alloc();
    sha256_string_calc_buffer(token, strlen(token), hex);
    std::string out = orvo_string_get_cstr(hex);
    orvo_string_free(hex);
    return out;
}

// Not to be nested: the mutex is of the normal type and the wait has no limit. Helpers such as
// write_file therefore expect it to be held already.
void lock(ApiTokens* t) {
    orvo_check(orvo_mutex_acquire(t->mutex, OrvoWaitForever) == OrvoStatusOk);
}
void unlock(ApiTokens* t) {
    orvo_check(orvo_mutex_release(t->mutex) == OrvoStatusOk);
}

// The file's text for the table (mutex held); empty when it cannot be printed.
std::string table_text(const std::vector<ApiTokensEntry>& entries) {
    cJSON* root = cJSON_CreateObject();
    cJSON* array = cJSON_AddArrayToObject(root, "tokens");
    for(const ApiTokensEntry& e : entries) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "short_id", e.short_id);
        cJSON_AddStringToObject(item, "display_id", e.display_id);
        cJSON_AddStringToObject(item, "owner", e.owner);
        cJSON_AddStringToObject(item, "token_hash", e.token_hash);
        // Times are stored as text because cJSON keeps numbers as doubles, which cannot hold every
        // 64-bit integer exactly. read_file accepts only strings here.
        cJSON_AddStringToObject(item, "created_at", std::to_string(e.created_at).c_str());
        cJSON_AddStringToObject(item, "last_used_at", std::to_string(e.last_used_at).c_str());
        cJSON_AddItemToArray(array, item);
    }
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    std::string out = printed ? printed : "";
    cJSON_free(printed);
    return out;
}

// Whether the table's file stays within what is read back at start, also once every entry has a
// last-use stamp of the widest form.
bool fits_file(const std::vector<ApiTokensEntry>& entries) {
    const size_t widest = std::to_string(INT64_MIN).size();
    size_t size = table_text(entries).size();
    // Adds the digits each stamp could still gain. The widest form has 20 characters, so an unused
    // entry with "0" adds 19. Later use can then never push an accepted table past the limit.
    for(const ApiTokensEntry& e : entries) size += widest - std::to_string(e.last_used_at).size();
    return size <= API_TOKENS_FILE_MAX;
}

// Writes the table (mutex held); false with the log line.
bool write_file(ApiTokens* t) {
    const std::string text = table_text(t->entries);
    const std::string tmp = std::string(API_TOKENS_PATH) + ".tmp";
    File* file = storage_file_alloc(t->storage);
    // An empty text means printing failed, and the chain stops before a file is opened. A short
    // write counts as a failure too.
    bool ok = !text.empty() && storage_file_open(file, tmp.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text.data(), text.size()) == text.size() && storage_file_sync(file);
    storage_file_free(file);
    // The real path is replaced only after a complete write and sync, so a failure before this
    // point leaves the previous table file as it was.
    if(ok) ok = storage_common_rename(t->storage, tmp.c_str(), API_TOKENS_PATH) == FSE_OK;
    if(!ok) {
        storage_simply_remove(t->storage, tmp.c_str());
        ORVO_LOG_E(TAG, "Failed to dump to '%s'", API_TOKENS_PATH);
    }
    return ok;
}

void write_now(ApiTokens* t) {
    // A failed write is not reported to the caller. The flag stays set and the flush timer repeats
    // the attempt.
    t->is_dirty = !write_file(t);
}

// A file that is there but cannot be used is kept aside before anything replaces it.
void keep_aside(ApiTokens* t) {
    const std::string bad = std::string(API_TOKENS_PATH) + ".bad";
    if(storage_common_rename(t->storage, API_TOKENS_PATH, bad.c_str()) == FSE_OK) {
        ORVO_LOG_W(TAG, "Kept unusable '%s' as '%s'", API_TOKENS_PATH, bad.c_str());
    }
}

// Takes the leading number and ignores what follows: "12x" gives 12, while "abc" gives 0. A
// malformed time thus does not cost the entry its place in the table.
int64_t number_of(const char* text) {
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    return end && end != text ? v : 0;
}

// Fills the table without taking the mutex, which works only because api_tokens_alloc calls it
// before the timer exists and before the store is returned.
void read_file(ApiTokens* t) {
    if(!storage_file_exists(t->storage, API_TOKENS_PATH)) {
        ORVO_LOG_E(TAG, "Failed to load from '%s'", API_TOKENS_PATH);
        return;
    }
    FileInfo info{};
    if(storage_common_stat(t->storage, API_TOKENS_PATH, &info) == FSE_OK && info.size > API_TOKENS_FILE_MAX) {
        ORVO_LOG_E(TAG, "Failed to load from '%s'", API_TOKENS_PATH);
        keep_aside(t);
        return;
    }
    OrvoString* text = storage_simply_read_entire_file_to_string(t->storage, API_TOKENS_PATH, API_TOKENS_FILE_MAX);
    if(!text) {
        ORVO_LOG_E(TAG, "Failed to load from '%s'", API_TOKENS_PATH);
        keep_aside(t);
        return;
    }
    cJSON* root = cJSON_Parse(orvo_string_get_cstr(text));
    orvo_string_free(text);
    const cJSON* array = root ? cJSON_GetObjectItemCaseSensitive(root, "tokens") : nullptr;
    if(!cJSON_IsArray(array)) {
        ORVO_LOG_E(TAG, "Incorrect data in '%s': 'tokens' must be an array", API_TOKENS_PATH);
        cJSON_Delete(root);
        // Only text that did not parse is moved aside. Valid JSON without a "tokens" array stays
        // where it is and the table starts empty.
        if(!root) keep_aside(t);
        return;
    }
    const cJSON* item;
    cJSON_ArrayForEach(item, array) {
        if(t->entries.size() >= API_TOKENS_MAX) {
            ORVO_LOG_E(TAG, "Incorrect data in '%s': more than %u tokens, the rest is skipped", API_TOKENS_PATH,
                       API_TOKENS_MAX);
            break;
        }
        const char* fields[] = {"short_id", "display_id", "owner", "token_hash"};
        const char* values[4] = {};
        const char* bad = nullptr;
        // Stops at the first field that is missing or not a string, leaving later values null.
        // They are used only after the check of bad below. An item that is no object fails at
        // "short_id".
        for(int i = 0; i < 4 && !bad; i++) {
            const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, fields[i]);
            if(!cJSON_IsString(v))
                bad = fields[i];
            else
                values[i] = v->valuestring;
        }
        const cJSON* created = cJSON_GetObjectItemCaseSensitive(item, "created_at");
        const cJSON* used = cJSON_GetObjectItemCaseSensitive(item, "last_used_at");
        if(bad) {
            // One bad entry is skipped; the others stay
            ORVO_LOG_E(TAG, "Incorrect data in '%s': 'tokens[i].%s' must be a string", API_TOKENS_PATH, bad);
            continue;
        }
        if(!cJSON_IsString(created) || !cJSON_IsString(used)) {
            ORVO_LOG_E(TAG, "Incorrect data in '%s': 'tokens[i].%s' must be a string with a number", API_TOKENS_PATH,
                       !cJSON_IsString(created) ? "created_at" : "last_used_at");
            continue;
        }
        // Only the length is checked, not the digits. Validation compares digests of equal length,
        // so an entry of another length could never match.
        if(strlen(values[3]) != 64) {
            ORVO_LOG_E(TAG, "Incorrect data in '%s': 'tokens[i].token_hash' must be a string", API_TOKENS_PATH);
            continue;
        }
        ApiTokensEntry e{};
        e.type = ApiApiTokensEntryTypeHashed;
        // The values point into the cJSON tree, which is deleted after the loop, so the entry
        // needs its own copies.
        e.short_id = copy_text(values[0]);
        e.display_id = copy_text(values[1]);
        e.owner = copy_text(values[2]);
        e.token_hash = copy_text(values[3]);
        e.created_at = number_of(created->valuestring);
        e.last_used_at = number_of(used->valuestring);
        t->entries.push_back(e);
    }
    cJSON_Delete(root);
}

void flush_callback(void* context) {
    api_tokens_flush(static_cast<ApiTokens*>(context));
}

// 32 characters of A-Z, a-z, 0-9 from 24 random bytes.
void make_token(char out[API_TOKEN_LENGTH + 1]) {
    unsigned char bytes[24];
    orvo_hal_random_fill_buf(bytes, sizeof(bytes));
    unsigned char text[API_TOKEN_LENGTH + 1];
    // 24 bytes encode to 24 / 3 * 4 = 32 characters with no "=" padding. The extra byte in the
    // buffer takes the terminator that EVP_EncodeBlock writes.
    EVP_EncodeBlock(text, bytes, sizeof(bytes));
    for(size_t i = 0; i < API_TOKEN_LENGTH; i++) {
        char c = static_cast<char>(text[i]);
        if(c == '+') c = 'A';
        if(c == '/') c = 'B';
        out[i] = c;
    }
    out[API_TOKEN_LENGTH] = '\0';
}

} // namespace

extern "C" ApiTokens* api_tokens_alloc(void) {
    void* memory = orvo_malloc(sizeof(ApiTokens));
    // The struct holds a std::vector, so the raw memory needs its constructor run before use.
    auto* t = new(memory) ApiTokens{};
    t->mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    t->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(t->storage, API_TOKENS_DIR);
    read_file(t);
    // Started after the load, so a flush cannot meet a half-filled table.
    t->flush_timer = orvo_timer_alloc(flush_callback, OrvoTimerTypePeriodic, t);
    orvo_check(orvo_timer_start(t->flush_timer, orvo_ms_to_ticks(API_TOKENS_FLUSH_MS)) == OrvoStatusOk);
    return t;
}

extern "C" void api_tokens_start(void) {
    orvo_record_create(RECORD_API_TOKENS, api_tokens_alloc());
}

extern "C" bool api_tokens_mint(ApiTokens* t, const char* owner, ApiTokenInfoCallback callback, void* context) {
    orvo_check(t);
    orvo_check(owner);
    orvo_check(callback);
    char token[API_TOKEN_LENGTH + 1];
    make_token(token);
    lock(t);
    if(t->entries.size() >= API_TOKENS_MAX) {
        unlock(t);
        ORVO_LOG_W(TAG, "Token store is full (%u tokens)", API_TOKENS_MAX);
        return false;
    }
    ApiTokensEntry e{};
    char short_id[9];
    memcpy(short_id, token, 8);
    short_id[8] = '\0';
    char display_id[18];
    // For "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" this gives "ABCDEFGH...012345": 8 + 3 + 6 characters
    // and the terminator fill the 18 bytes exactly.
    snprintf(display_id, sizeof(display_id), "%s...%s", short_id, token + API_TOKEN_LENGTH - 6);
    e.short_id = copy_text(short_id);
    e.display_id = copy_text(display_id);
    e.owner = copy_text(owner);
    e.created_at = orvo_hal_rtc_get_timestamp_ms();
    e.last_used_at = 0;
    // The file must stay readable at the next start: measured with the entry in place (its digest
    // has the same length as any other), before the token is shown to anyone
    const std::string digest_of_full_width(64, '0');
    // Borrowed from the local string for measuring only. The trial entry is popped before anything
    // could free this pointer.
    e.token_hash = const_cast<char*>(digest_of_full_width.c_str());
    e.type = ApiApiTokensEntryTypeHashed;
    t->entries.push_back(e);
    const bool fits = fits_file(t->entries);
    t->entries.pop_back();
    if(!fits) {
        unlock(t);
        // Freed one by one instead of through entry_free, because token_hash does not point to
        // heap memory here.
        orvo_free(e.short_id);
        orvo_free(e.display_id);
        orvo_free(e.owner);
        OPENSSL_cleanse(token, sizeof(token));
        ORVO_LOG_W(TAG, "Token store file would pass %u bytes, token not minted", API_TOKENS_FILE_MAX);
        return false;
    }
    e.type = ApiApiTokensEntryTypeFull;
    e.full_token = token;
    // Runs with the mutex held, so the callback must not call back into the store. The plain token
    // is wiped soon after, so whatever is to be kept must be copied.
    callback(&e, context);
    // Overwrites the union slot that held the plain token's address, and must come before the wipe
    // because the digest is computed from that buffer.
    e.token_hash = copy_text(digest_hex(token).c_str());
    e.type = ApiApiTokensEntryTypeHashed;
    OPENSSL_cleanse(token, sizeof(token));
    t->entries.push_back(e);
    write_now(t);
    unlock(t);
    return true;
}

extern "C" void api_tokens_list(ApiTokens* t, ApiTokenInfoCallback callback, void* context) {
    orvo_check(t);
    orvo_check(callback);
    lock(t);
    // Also runs under the mutex. The strings belong to the table and a later revoke or reset frees
    // them, so a callback copies what it keeps.
    for(const ApiTokensEntry& e : t->entries) callback(&e, context);
    unlock(t);
}

extern "C" bool api_tokens_revoke(ApiTokens* t, const char* short_id) {
    orvo_check(t);
    orvo_check(short_id);
    lock(t);
    bool found = false;
    for(auto it = t->entries.begin(); it != t->entries.end(); ++it) {
        if(strcmp(it->short_id, short_id) == 0) {
            entry_free(*it);
            // Erasing invalidates the iterator, so the loop must end here. With duplicate short
            // ids, later entries remain.
            t->entries.erase(it);
            found = true;
            break;
        }
    }
    // A revoked token must not come back after a power loss: written at once
    if(found) write_now(t);
    unlock(t);
    return found;
}

extern "C" void api_tokens_reset_all(ApiTokens* t) {
    orvo_check(t);
    lock(t);
    // An empty table is left alone, with no write to the file.
    if(!t->entries.empty()) {
        for(ApiTokensEntry& e : t->entries) entry_free(e);
        t->entries.clear();
        write_now(t);
    }
    unlock(t);
}

extern "C" bool api_tokens_validate_and_record_usage(ApiTokens* t, const char* token) {
    orvo_check(t);
    orvo_check(token);
    // Hashed before locking, since this needs nothing from the table and keeps the mutex free
    // meanwhile.
    const std::string hash = digest_hex(token);
    lock(t);
    bool found = false;
    for(ApiTokensEntry& e : t->entries) {
        // Compared in constant time
        if(strlen(e.token_hash) == hash.size() && CRYPTO_memcmp(e.token_hash, hash.data(), hash.size()) == 0) {
            e.last_used_at = orvo_hal_rtc_get_timestamp_ms();
            // Left to the flush timer, so frequent checks do not each rewrite the file. A power
            // loss costs at most recent last-use stamps.
            t->is_dirty = true;
            found = true;
            break;
        }
    }
    unlock(t);
    return found;
}

extern "C" void api_tokens_flush(ApiTokens* t) {
    orvo_check(t);
    lock(t);
    // The flag is cleared only after a successful write, still under the same lock, so no stamp
    // can slip in between and be forgotten.
    if(t->is_dirty && write_file(t)) t->is_dirty = false;
    unlock(t);
}
