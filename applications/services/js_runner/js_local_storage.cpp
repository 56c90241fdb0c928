// The localStorage global: a string-to-string store per app id, kept in one JSON file on the card,
// loaded on first use and written back whole (atomically) after every change.
#include "js_runner_internal.h"
#include "js_util.h"

#include <storage.h>
#include <toolbox/json_helper.h>

#include <core/log.h>
#include <core/record.h>

#include <cJSON.h>

#include <cmath>
#include <map>
#include <memory>

// Every script call goes through store_of, which checks `this` and makes sure a load was tried;
// the in-memory map then answers. The three changing calls alter the map first and then write all
// of it with save. If that save fails, the script gets an exception but the map keeps the change.
// The store also holds a persistent root to the JS object, so js_local_storage_free has to run
// before the engine is freed.
#define TAG "JsLocalStorage"
#define JS_LOCAL_STORAGE_FOLDER "/ext/apps_data/jsrunner"

struct JsLocalStorage {
    std::string filename;
    // Set only after load_file has returned Loaded. Until then each operation reads the file
    // again.
    bool loaded = false;
    // Sorted by the bytes of the key, not by insertion; key(index) counts in this order.
    std::map<std::string, std::string> dict;
    // Keeps the object alive and is what store_of compares `this` with.
    std::unique_ptr<JS::PersistentRootedObject> object;
};

namespace {

// Only Unusable makes ensure_loaded move the file aside. It covers a file that is too large, cut
// short while reading, not valid JSON, of another version or without a data object.
enum class LoadResult {
    Loaded,
    Missing,
    Unusable
};

LoadResult load_file(Storage* storage, JsLocalStorage* store) {
    const char* path = store->filename.c_str();
    File* file = storage_file_alloc(storage);
    LoadResult result = LoadResult::Unusable;
    std::string text;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_W(TAG, "Failed to open file: \"%s\".", path);
        result = LoadResult::Missing;
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            // An empty file has nothing worth keeping, so it is treated like a missing one.
            result = LoadResult::Missing;
        } else if(size > JSON_CONFIG_FILE_SIZE_MAX) {
            ORVO_LOG_W(TAG, "File is too large: \"%s\".", path);
        } else {
            text.resize(size);
            if(storage_file_read(file, text.data(), size) != size) {
                ORVO_LOG_W(TAG, "Failed to read file: \"%s\".", path);
                // Empty text makes the common exit below return Unusable instead of parsing a
                // partial read.
                text.clear();
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    if(text.empty()) return result;

    // Unparsable text gives a null root. The cJSON lookups, type checks and delete used below
    // accept null, so this needs no branch of its own.
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "format_version");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
    // The version is truncated before the comparison: 1.9 passes as 1, 2 does not.
    if(cJSON_IsObject(root) && cJSON_IsNumber(version) && std::trunc(version->valuedouble) == 1 && cJSON_IsObject(data)) {
        for(const cJSON* item = data->child; item; item = item->next) {
            // Entries that are not strings are skipped without rejecting the file; the next save
            // leaves them out. Of duplicate keys the last one wins.
            if(cJSON_IsString(item) && item->string) store->dict[item->string] = item->valuestring;
        }
        result = LoadResult::Loaded;
    } else if(cJSON_IsObject(root) && !(cJSON_IsNumber(version) && std::trunc(version->valuedouble) == 1)) {
        ORVO_LOG_W(TAG, "Wrong version (\"%s\").", path);
    }
    cJSON_Delete(root);
    return result;
}

bool save(JsLocalStorage* store) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const char* path = store->filename.c_str();
    bool ok = true;
    if(!storage_simply_mkdir(storage, JS_LOCAL_STORAGE_FOLDER)) {
        ORVO_LOG_E(TAG, "Failed to make path: \"%s\".", JS_LOCAL_STORAGE_FOLDER);
        ok = false;
    }
    char* text = nullptr;
    if(ok) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "format_version", 1);
        cJSON* data = cJSON_AddObjectToObject(root, "data");
        for(const auto& [key, value] : store->dict) cJSON_AddStringToObject(data, key.c_str(), value.c_str());
        // The printed text is held to the same limit load_file applies, so a file saved here is
        // not refused for its size later. A text of exactly the limit passes in both places.
        text = cJSON_Print(root);
        cJSON_Delete(root);
        // The storage layer's JSON files stay within its cap.
        if(!text || strlen(text) > JSON_CONFIG_FILE_SIZE_MAX) {
            ORVO_LOG_E(TAG, "Failed to write file: \"%s\".", path);
            ok = false;
        }
    }
    if(ok) {
        const std::string tmp = store->filename + ".tmp";
        const size_t length = strlen(text);
        File* file = storage_file_alloc(storage);
        if(!storage_file_open(file, tmp.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            ORVO_LOG_E(TAG, "Failed to open file for writing: \"%s\".", path);
            ok = false;
        } else if(storage_file_write(file, text, length) != length || !storage_file_sync(file)) {
            ORVO_LOG_E(TAG, "Failed to write file: \"%s\".", path);
            ok = false;
        }
        storage_file_close(file);
        storage_file_free(file);
        // Reached with ok still true only when every byte was written and synced and the file is
        // closed.
        if(ok && storage_common_rename(storage, tmp.c_str(), path) != FSE_OK) {
            ORVO_LOG_E(TAG, "Failed to write file: \"%s\".", path);
            ok = false;
        }
        // Leaves no partial temporary file behind after a failure.
        if(!ok) storage_simply_remove(storage, tmp.c_str());
    }
    if(text) cJSON_free(text);
    orvo_record_close(RECORD_STORAGE);
    return ok;
}

// Before every operation until it has succeeded once. A file that does not load is kept aside as
// "<file>.bad"; then the store is saved at once, which leaves a valid file.
void ensure_loaded(JsLocalStorage* store) {
    if(store->loaded) return;
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const LoadResult result = load_file(storage, store);
    if(result == LoadResult::Unusable) {
        const std::string bad = store->filename + ".bad";
        if(storage_common_rename(storage, store->filename.c_str(), bad.c_str()) == FSE_OK) {
            ORVO_LOG_W(TAG, "Kept unusable file as: \"%s\".", bad.c_str());
        }
    }
    orvo_record_close(RECORD_STORAGE);
    if(result == LoadResult::Loaded) {
        store->loaded = true;
    } else {
        // Leaves `loaded` false on purpose. On a new card the first setItem finds no file, saves
        // an empty store here, then adds its item and saves again; the next call reads that file
        // and sets `loaded`. A failed save is ignored here: reads still answer from the map, and a
        // change reports the error of its own save.
        save(store);
    }
}

// The store behind `this`, loaded; NULL (TypeError thrown) for any other object.
JsLocalStorage* store_of(JSContext* cx, const JS::CallArgs& args) {
    JsLocalStorage* store = js_runner_current_app()->local_storage;
    // Compared by identity, so a method detached from the object, as in `const f =
    // localStorage.getItem; f("a")`, throws.
    if(!store || !args.thisv().isObject() || &args.thisv().toObject() != *store->object) {
        js_throw_type_error(cx, "Invalid \"this\" value");
        return nullptr;
    }
    ensure_loaded(store);
    return store;
}

bool return_text(JSContext* cx, const JS::CallArgs& args, const std::string& text) {
    JSString* string = js_utf8_string(cx, text.data(), text.size());
    if(!string) return false;
    args.rval().setString(string);
    return true;
}

bool saved_or_throw(JSContext* cx, JsLocalStorage* store) {
    if(save(store)) return true;
    return js_throw_error(cx, "Local storage database cannot be saved");
}

bool get_length(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsLocalStorage* store = store_of(cx, args);
    if(!store) return false;
    args.rval().setNumber(static_cast<double>(store->dict.size()));
    return true;
}

bool key(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsLocalStorage* store = store_of(cx, args);
    if(!store || !js_require_args(cx, args, 1)) return false;
    int32_t index = 0;
    // A failed conversion without a pending exception means the value is no usable index; -1 then
    // leads to the null answer. A pending exception is passed on.
    if(!js_value_to_integer(cx, args[0], &index)) {
        if(JS_IsExceptionPending(cx)) return false;
        index = -1;
    }
    // With two entries, indexes 0 and 1 give keys and 2 already gives null.
    if(index < 0 || static_cast<size_t>(index) >= store->dict.size()) {
        args.rval().setNull();
        return true;
    }
    auto it = store->dict.begin();
    std::advance(it, index);
    return return_text(cx, args, it->first);
}

bool get_item(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsLocalStorage* store = store_of(cx, args);
    if(!store || !js_require_args(cx, args, 1)) return false;
    std::string name;
    if(!js_value_to_c_string(cx, args[0], &name)) return false;
    auto it = store->dict.find(name);
    if(it == store->dict.end()) {
        args.rval().setNull();
        return true;
    }
    return return_text(cx, args, it->second);
}

bool set_item(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsLocalStorage* store = store_of(cx, args);
    if(!store || !js_require_args(cx, args, 2)) return false;
    std::string name;
    std::string value;
    // Both values are converted before the map is touched, so a failed conversion changes nothing.
    if(!js_value_to_c_string(cx, args[0], &name) || !js_value_to_c_string(cx, args[1], &value)) return false;
    store->dict[name] = value;
    args.rval().setUndefined();
    return saved_or_throw(cx, store);
}

bool remove_item(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsLocalStorage* store = store_of(cx, args);
    if(!store || !js_require_args(cx, args, 1)) return false;
    std::string name;
    if(!js_value_to_c_string(cx, args[0], &name)) return false;
    // Removing an absent key is no error; the store is still saved.
    store->dict.erase(name);
    args.rval().setUndefined();
    return saved_or_throw(cx, store);
}

bool clear(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsLocalStorage* store = store_of(cx, args);
    if(!store) return false;
    store->dict.clear();
    args.rval().setUndefined();
    return saved_or_throw(cx, store);
}

} // namespace

void js_local_storage_register(JsRunnerApp* app) {
    auto* store = new JsLocalStorage();
    // App id "demo" gives "/ext/apps_data/jsrunner/demo.localstorage.json".
    store->filename = std::string(JS_LOCAL_STORAGE_FOLDER) + "/" + js_runner_app_get_id(app) + ".localstorage.json";
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    orvo_check(object);
    store->object = std::make_unique<JS::PersistentRootedObject>(cx, object);
    app->local_storage = store;
    // A getter without a setter: the length is computed from the map on each read.
    js_set_property_getset(cx, object, "length", get_length, nullptr);
    js_set_method(cx, object, "key", key, 1);
    js_set_method(cx, object, "getItem", get_item, 1);
    js_set_method(cx, object, "setItem", set_item, 2);
    js_set_method(cx, object, "removeItem", remove_item, 1);
    js_set_method(cx, object, "clear", clear, 0);
    JS::RootedValue value(cx, JS::ObjectValue(*object));
    js_set_property(cx, global, "localStorage", value);
}

// Runs a second time at thread end if the engine was released early; the nulled pointer makes that
// harmless.
void js_local_storage_free(JsRunnerApp* app) {
    delete app->local_storage;
    app->local_storage = nullptr;
}
