// JsonConfig over the storage service.
#include "json_helper.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <keep_aside.h>
#include <storage.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#define TAG "JsonConfig"

// Owns both the path copy and the cJSON tree; json_config_free releases them. An object is opened
// once: file_path is set at the start of either open call, and root is non-null only if that open
// succeeded. The read and write calls work on root in memory, and storage is touched again only by
// json_config_free.
struct JsonConfig {
    char* file_path; /* heap copy of the path; NULL until opened */
    cJSON* root; /* the file's object; NULL until opened and after a failed open */
    // Set by put and by an open that starts from an empty object; json_config_free writes the file
    // only when it is set.
    bool write_pending;
    bool open_failed; /* every later call answers JsonConfigStatusError */
    bool read_only; /* never written back, defaults never added */
};

namespace {

// Passes after a failed open too, since file_path is set before storage is accessed. Callers
// therefore still have to test open_failed before they use root.
void check_opened(const JsonConfig* inst) {
    orvo_assert(inst);
    orvo_assert(inst->file_path);
}

// A replace cut off after the old file was removed leaves only the temporary file: take it back.
void recover_interrupted_replace(Storage* storage, const char* path) {
    const std::string tmp = std::string(path) + ".tmp";
    // Only a definite "not there" lets the recovery go on. Any other answer, including a storage
    // error, leaves both files alone, so an existing file is not replaced by an old temporary one.
    if(storage_common_stat(storage, path, nullptr) != FSE_NOT_EXIST) return;
    if(!storage_file_exists(storage, tmp.c_str())) return;
    ORVO_LOG_W(TAG, "Recovering interrupted write: \"%s\".", path);
    storage_common_rename(storage, tmp.c_str(), path);
}

// What is in the file's place (an unusable file, a folder, a link placed from the host) is moved to
// "<file>.bad". FSE_OK when moved, FSE_NOT_EXIST when nothing is there.
FS_Error move_aside(Storage* storage, const char* path) {
    const FS_Error error = storage_keep_aside(storage, path, ".bad");
    if(error == FSE_OK) {
        ORVO_LOG_W(TAG, "Kept unusable file as: \"%s.bad\".", path);
    } else if(error != FSE_NOT_EXIST) {
        ORVO_LOG_E(TAG, "Failed to keep unusable file aside: \"%s\".", path);
    }
    return error;
}

bool keep_aside(Storage* storage, const char* path) {
    // Finding nothing to move counts as false here, unlike in move_aside, which tells that case
    // apart.
    return move_aside(storage, path) == FSE_OK;
}

JsonConfigStatus write_back(Storage* storage, const char* path, const cJSON* root) {
    char* text = cJSON_Print(root);
    if(!text) return JsonConfigStatusOk;
    const std::string tmp = std::string(path) + ".tmp";
    const size_t length = strlen(text);
    File* file = storage_file_alloc(storage);
    // The steps run in order and stop at the first failure; a short write counts as one. The
    // target is not touched until the whole text has been written and synced to the temporary
    // file, so a failure up to here leaves the old content in place.
    bool ok = storage_file_open(file, tmp.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text, length) == length && storage_file_sync(file);
    // The handle is released before the rename below moves the file it was writing.
    storage_file_free(file);
    cJSON_free(text);
    if(ok && storage_common_rename(storage, tmp.c_str(), path) != FSE_OK) {
        // Something that is not a file in the way (a folder, a link) is kept aside and replaced
        ok = move_aside(storage, path) == FSE_OK && storage_common_rename(storage, tmp.c_str(), path) == FSE_OK;
    }
    if(!ok) {
        ORVO_LOG_E(TAG, "Failed to write \"%s\".", path);
        // A leftover temporary file could be taken for an interrupted replace by
        // recover_interrupted_replace at a later open if the real file is absent.
        storage_simply_remove(storage, tmp.c_str());
    }
    return ok ? JsonConfigStatusOk : JsonConfigStatusError;
}

// Tells json_config_open what to do with the file: Empty starts a new object, Unusable first moves
// the content aside, and Failed leaves the file where it is and makes the open fail.
enum class ReadResult {
    Ok,
    Empty,
    Unusable,
    Failed
};

// Reads an open file as one JSON object into *root (Ok only); too large or not an object: Unusable.
ReadResult read_object(File* file, const char* path, cJSON** root) {
    const uint64_t size = storage_file_size(file);
    if(size == 0) return ReadResult::Empty;
    // Checked before the allocation, which bounds the buffer to 65536 + 1 bytes. A file of exactly
    // 65536 bytes is still accepted.
    if(size > JSON_CONFIG_FILE_SIZE_MAX) {
        ORVO_LOG_W(TAG, "File is too large: \"%s\".", path);
        return ReadResult::Unusable;
    }
    auto* buffer = static_cast<char*>(orvo_malloc(size + 1)); // zero-filled: terminated
    ReadResult result = ReadResult::Failed;
    if(storage_file_read(file, buffer, size) != size) {
        ORVO_LOG_E(TAG, "Failed to read \"%s\".", path);
    } else {
        cJSON* parsed = cJSON_ParseWithLength(buffer, size);
        // Malformed text gives a null pointer, which cJSON_IsObject answers with false and
        // cJSON_Delete accepts. Valid JSON of another kind, such as "[1]", also ends up in the
        // else branch and has to be freed there.
        if(cJSON_IsObject(parsed)) {
            *root = parsed;
            result = ReadResult::Ok;
        } else {
            ORVO_LOG_W(TAG, "Malformed file: \"%s\".", path);
            cJSON_Delete(parsed);
            result = ReadResult::Unusable;
        }
    }
    orvo_free(buffer);
    return result;
}

// Takes over item in both cases: it is freed for a read-only object and otherwise handed to root.
// Callers must not use or free it afterwards.
void put(JsonConfig* inst, const char* key, cJSON* item) {
    if(inst->read_only) {
        cJSON_Delete(item);
        return;
    }
    // cJSON allows duplicate keys in an object, so adding without deleting would keep the old
    // member and lookups would go on finding it. A replaced key moves to the end of the object.
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    cJSON_AddItemToObject(inst->root, key, item);
    inst->write_pending = true;
}

} // namespace

extern "C" JsonConfig* json_config_alloc(void) {
    // Zeroed memory is the unopened state: null pointers and all flags false. Both open calls
    // assert on the null file_path.
    return static_cast<JsonConfig*>(orvo_calloc(1, sizeof(JsonConfig)));
}

extern "C" JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    orvo_assert(inst);
    orvo_assert(file_path);
    orvo_assert(!inst->file_path);
    inst->file_path = orvo_strdup(file_path);

    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // Has to come before the open below, which creates a missing file; the empty file would then
    // hide the temporary one that holds the real content.
    recover_interrupted_replace(storage, file_path);
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    bool unusable = false;
    bool opened = storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
    if(!opened && move_aside(storage, file_path) == FSE_OK) {
        // A folder or a link was in the file's place: it is kept aside and the file made anew
        opened = storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
    }
    if(!opened) {
        ORVO_LOG_E(TAG, "Failed to open \"%s\": %s.", file_path, storage_file_get_error_desc(file));
    } else {
        switch(read_object(file, file_path, &inst->root)) {
        case ReadResult::Ok:
            status = JsonConfigStatusOk;
            break;
        case ReadResult::Empty:
            // Also the outcome for a file that did not exist, since the open has just created it
            // with no content.
            status = JsonConfigStatusMissing;
            break;
        case ReadResult::Unusable:
            unusable = true;
            break;
        case ReadResult::Failed:
            break;
        }
    }
    // The handle is released before keep_aside moves the file. That is why the switch only notes
    // unusable instead of acting on it.
    storage_file_free(file);
    if(unusable) {
        // If the content can't be moved away, the open fails rather than start an empty object, so
        // json_config_free won't overwrite what is there.
        status = keep_aside(storage, file_path) ? JsonConfigStatusMissing : JsonConfigStatusError;
    }
    if(status == JsonConfigStatusMissing) {
        inst->root = cJSON_CreateObject();
        // The empty object is written on free even if no key is ever set.
        inst->write_pending = true;
    }
    inst->open_failed = status == JsonConfigStatusError;
    orvo_record_close(RECORD_STORAGE);
    return status;
}

// Unlike json_config_open, it takes back no temporary file and treats an empty file as an error.
// Success is judged by root alone, which read_object sets only for a valid object.
extern "C" JsonConfigStatus json_config_open_read_only(JsonConfig* inst, const char* file_path) {
    orvo_assert(inst);
    orvo_assert(file_path);
    orvo_assert(!inst->file_path);
    inst->file_path = orvo_strdup(file_path);
    inst->read_only = true;

    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_D(TAG, "Failed to open \"%s\": %s.", file_path, storage_file_get_error_desc(file));
    } else if(read_object(file, file_path, &inst->root) == ReadResult::Empty) {
        ORVO_LOG_W(TAG, "Empty file: \"%s\".", file_path);
    }
    storage_file_free(file);
    orvo_record_close(RECORD_STORAGE);
    inst->open_failed = inst->root == nullptr;
    return inst->open_failed ? JsonConfigStatusError : JsonConfigStatusOk;
}

extern "C" JsonConfigStatus json_config_free(JsonConfig* inst) {
    orvo_assert(inst);
    // This status stands when there is nothing to write. After a failed open root is null, and on
    // a read-only object put never sets write_pending, so neither reaches write_back.
    JsonConfigStatus status = inst->open_failed ? JsonConfigStatusError : JsonConfigStatusOk;
    if(inst->root && inst->write_pending) {
        auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
        // Must run before the frees below, as it needs both the path and the tree.
        status = write_back(storage, inst->file_path, inst->root);
        orvo_record_close(RECORD_STORAGE);
    }
    cJSON_Delete(inst->root);
    orvo_free(inst->file_path);
    orvo_free(inst);
    return status;
}

// A member of another type counts as missing, so with a default given it is replaced by that
// default. Without a default, *val keeps its old content on every result but Ok.
extern "C" JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default) {
    check_opened(inst);
    orvo_assert(key);
    orvo_assert(val);
    if(inst->open_failed) {
        if(val_default) *val = *val_default;
        return JsonConfigStatusError;
    }
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    // cJSON keeps numbers as double and derives valueint from it by dropping the fraction and
    // clamping to the int range: 2.9 in the file reads as 2.
    if(cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if(val_default) {
        // On a read-only object put only frees the new item, yet the caller still receives the
        // default.
        put(inst, key, cJSON_CreateNumber(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

extern "C" JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val,
                                                    const float* val_default) {
    check_opened(inst);
    orvo_assert(key);
    orvo_assert(val);
    if(inst->open_failed) {
        if(val_default) *val = *val_default;
        return JsonConfigStatusError;
    }
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    if(cJSON_IsNumber(item)) {
        *val = static_cast<float>(item->valuedouble);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        // A float widens to double without loss, so casting it back gives the same float. The file
        // can show more digits, as 0.1f is about 0.1000000015.
        put(inst, key, cJSON_CreateNumber(static_cast<double>(*val_default)));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

extern "C" JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, OrvoString* val,
                                                 const char* val_default) {
    check_opened(inst);
    orvo_assert(key);
    orvo_assert(val);
    if(inst->open_failed) {
        if(val_default) orvo_string_set_str(val, val_default);
        return JsonConfigStatusError;
    }
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    // Numbers are not converted: a member holding 5 is not read as "5" but counts as missing.
    if(cJSON_IsString(item) && item->valuestring) {
        orvo_string_set_str(val, item->valuestring);
        return JsonConfigStatusOk;
    }
    if(val_default) {
        put(inst, key, cJSON_CreateString(val_default));
        orvo_string_set_str(val, val_default);
    }
    return JsonConfigStatusMissing;
}

namespace {

// make builds the cJSON item and is called only once the write is known to be allowed, so a
// refused write has no item to free. The change stays in memory until json_config_free.
template <typename Make>
JsonConfigStatus write_member(JsonConfig* inst, const char* key, Make make) {
    check_opened(inst);
    orvo_assert(key);
    if(inst->open_failed || inst->read_only) return JsonConfigStatusError;
    put(inst, key, make());
    return JsonConfigStatusOk;
}

} // namespace

extern "C" JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val) {
    return write_member(inst, key, [val] { return cJSON_CreateNumber(val); });
}

extern "C" JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val) {
    return write_member(inst, key, [val] { return cJSON_CreateNumber(static_cast<double>(val)); });
}

extern "C" JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    return write_member(inst, key, [val] { return cJSON_CreateBool(val); });
}

extern "C" JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val) {
    orvo_assert(val);
    // The pointer is captured, not the text, but the lambda runs before this call returns and
    // cJSON_CreateString makes its own copy.
    return write_member(inst, key, [val] { return cJSON_CreateString(val); });
}

// Goes through the writable open, so with a default given, a missing file or key is created on
// free. With no file and a default of 1.5, *val becomes 1.5, the file gains the key and the result
// is JsonConfigStatusMissing. The status returned is that of the open or read, not of the final
// write.
extern "C" JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
                                                           float* val_default) {
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if(status == JsonConfigStatusError) {
        if(val_default) *val = *val_default;
    } else {
        status = json_config_read_number(inst, key, val, val_default);
    }
    json_config_free(inst);
    return status;
}

namespace {

// Opens, lets write change the object and frees it, which stores the file. A file that was missing
// or kept aside still leads to a normal write, so the result is Ok or Error and never Missing.
template <typename Write>
JsonConfigStatus write_single(const char* file_path, Write write) {
    JsonConfig* inst = json_config_alloc();
    if(json_config_open(inst, file_path) == JsonConfigStatusError) {
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    // The status of the member write can be ignored: write_member refuses only failed or read-only
    // objects, and this one is neither.
    write(inst);
    return json_config_free(inst);
}

} // namespace

extern "C" JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val) {
    // Capturing by reference is enough, because write_single runs the lambda before it returns.
    return write_single(file_path, [&](JsonConfig* inst) { json_config_write_int(inst, key, val); });
}

extern "C" JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val) {
    return write_single(file_path, [&](JsonConfig* inst) { json_config_write_number(inst, key, val); });
}

extern "C" JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val) {
    return write_single(file_path, [&](JsonConfig* inst) { json_config_write_str(inst, key, val); });
}
