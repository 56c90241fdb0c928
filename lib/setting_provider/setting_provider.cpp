// Settings provider: versioned JSON settings files with per-field defaults and migrations.
#include "setting_provider.h"

#include "types/interface.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <keep_aside.h>
#include <storage.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

// Keeps settings as a JSON object with a version number and a values object. A load parses the
// file, migrates the document one version at a time, copies its values into the caller's structure
// and rewrites the file if anything had to change. The open document is shared state in json_root,
// json_version and json_values. Load, save and reset close it before they return to an outside
// caller, so finding it open tells them that they run inside a migration callback and must change
// memory only. The two document functions work on text instead of the file and require that no
// document is open.
#define TAG "SettingProvider"

namespace {

typedef enum {
    MigrationResultOk = 0, /* migrated to the current version */
    MigrationResultSkipped = 1, /* already current */
    MigrationResultFailure = 2,
} MigrationResult;

const char* path_of(const SettingProvider* provider) {
    return orvo_string_get_cstr(provider->file_path);
}

// The suffix follows the whole name, so "a.json" with ".x" gives "a.json.x". The result lies in
// the same directory as the file, which lets a rename put it in place.
std::string sibling(const SettingProvider* provider, const char* suffix) {
    return std::string(path_of(provider)) + suffix;
}

bool document_open(const SettingProvider* provider) {
    return provider->json_root != nullptr;
}

// json_version and json_values point into the tree of json_root, so all three are cleared
// together. Calling this with no open document is fine, as cJSON_Delete accepts null.
void discard_document(SettingProvider* provider) {
    cJSON_Delete(provider->json_root);
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
}

// The new document already carries the current version, so a file written from it needs no
// migration at the next load with the same settings_version.
void fresh_document(SettingProvider* provider) {
    ORVO_LOG_T(TAG, "Resetting settings JSON structure...");
    discard_document(provider);
    provider->json_root = cJSON_CreateObject();
    provider->json_version = cJSON_AddNumberToObject(provider->json_root, "version", provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, "values");
}

// Takes `root` as the open document when it has the shape of a settings file.
bool adopt_document(SettingProvider* provider, cJSON* root) {
    if(!cJSON_IsObject(root)) {
        ORVO_LOG_W(TAG, "Missing or invalid JSON root object.");
        return false;
    }
    cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    if(!cJSON_IsNumber(version)) {
        ORVO_LOG_W(TAG, "Missing or invalid \"version\" field.");
        return false;
    }
    cJSON* values = cJSON_GetObjectItemCaseSensitive(root, "values");
    if(!cJSON_IsObject(values)) {
        ORVO_LOG_W(TAG, "Missing or invalid \"values\" field.");
        return false;
    }
    // Nothing has changed up to this point: after false the caller still owns root and must delete
    // it. From here on the provider owns it, and the previously open document is gone.
    discard_document(provider);
    provider->json_root = root;
    provider->json_version = version;
    provider->json_values = values;
    return true;
}

MigrationResult migrate(SettingProvider* provider) {
    // Counted in a local variable because a callback that saves or resets swaps in a document
    // already marked with the current version. Reading json_version again would then end the loop
    // before the remaining steps had run.
    int stored = provider->json_version->valueint;
    const int current = provider->settings_version;
    if(stored == current) {
        ORVO_LOG_T(TAG, "Version is up to date: v.%d...", stored);
        return MigrationResultSkipped;
    }
    // There is no way back from a newer version: setting_provider_load falls back to a fresh
    // document and keeps the file aside, while setting_provider_load_document rejects the text.
    if(stored > current) {
        ORVO_LOG_W(TAG, "Stored version: v%d is newer than supported: v.%d.", stored, current);
        return MigrationResultFailure;
    }
    // Each step needs its own row. From version 1 to 3, a row with target_version 2 runs first and
    // then one with 3, whatever their order in the table. If two rows share a target, the first
    // one wins, and a gap fails the whole migration.
    while(stored < current) {
        const SettingProviderMigration* row = nullptr;
        for(size_t i = 0; i < provider->migrations_count; i++) {
            if(provider->migrations[i].target_version == stored + 1) {
                row = &provider->migrations[i];
                break;
            }
        }
        if(!row) {
            ORVO_LOG_W(TAG, "Missing migration from: v.%d to: v.%d.", stored, stored + 1);
            return MigrationResultFailure;
        }
        ORVO_LOG_D(TAG, "Migrating from: v.%d to: v.%d...", stored, stored + 1);
        // The callback finds the document open, so the load, save and reset functions it may call
        // work on json_values and leave the file untouched.
        if(!row->migrate_callback || !row->migrate_callback(provider)) {
            ORVO_LOG_W(TAG, "Migration from: v.%d to: v.%d failed.", stored, stored + 1);
            return MigrationResultFailure;
        }
        stored++;
    }
    // A callback may have replaced the document (save or reset inside the migration).
    cJSON_SetNumberValue(provider->json_version, current);
    return MigrationResultOk;
}

enum class ReadOutcome {
    Document, /* parsed text */
    Nothing, /* no file or an empty one: nothing to keep */
    Unusable, /* a file whose content cannot be used: keep it aside before replacing it */
};

// A write that was cut off between removing the old file and renaming the new one leaves only
// the temporary file: take it back (the usual checks then judge its content).
// One cut off before its rename leaves the old file whole beside a temporary file that may be
// partial: the temporary file goes.
void recover_interrupted_replace(SettingProvider* provider) {
    const std::string tmp = sibling(provider, SETTING_PROVIDER_TMP_SUFFIX);
    if(!storage_file_exists(provider->storage, tmp.c_str())) return;
    // Any status other than FSE_NOT_EXIST counts as something being in place, so the temporary
    // file is taken back only when the settings file is known to be gone.
    if(storage_common_stat(provider->storage, path_of(provider), nullptr) != FSE_NOT_EXIST) {
        ORVO_LOG_W(TAG, "Removing the leftover of an interrupted write: \"%s\".", tmp.c_str());
        storage_simply_remove(provider->storage, tmp.c_str());
        return;
    }
    ORVO_LOG_W(TAG, "Recovering interrupted write: \"%s\".", path_of(provider));
    storage_common_rename(provider->storage, tmp.c_str(), path_of(provider));
}

ReadOutcome read_document(SettingProvider* provider, cJSON** document) {
    *document = nullptr;
    // Has to come before the open: with only the temporary file left, the open would report a
    // missing file, and the load would write defaults instead of recovering the settings.
    recover_interrupted_replace(provider);
    File* file = storage_file_alloc(provider->storage);
    // The pessimistic outcome is the starting value, so a failed open, a short read or a parse
    // error leaves through it and the file is kept aside. Only the branches that know better
    // change it.
    ReadOutcome outcome = ReadOutcome::Unusable;
    do {
        if(!storage_file_open(file, path_of(provider), FSAM_READ, FSOM_OPEN_EXISTING)) {
            ORVO_LOG_W(TAG, "Failed to open file for read: \"%s\".", path_of(provider));
            // Something other than a file in its place (a folder, a link) is unusable, not nothing
            if(storage_file_get_error(file) == FSE_NOT_EXIST && !storage_dir_exists(provider->storage, path_of(provider)))
                outcome = ReadOutcome::Nothing;
            break;
        }
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            ORVO_LOG_W(TAG, "File is empty: \"%s\".", path_of(provider));
            outcome = ReadOutcome::Nothing;
            break;
        }
        // Checked before the allocation, so the size of the file cannot demand an arbitrarily
        // large buffer. A file of exactly the maximum size is still read.
        if(size > SETTING_PROVIDER_FILE_SIZE_MAX) {
            ORVO_LOG_W(TAG, "File is too large: \"%s\".", path_of(provider));
            break;
        }
        // The buffer has no terminating zero and needs none, because the parser is given the
        // length.
        char* buffer = static_cast<char*>(orvo_malloc(size));
        const size_t got = storage_file_read(file, buffer, size);
        if(got != size) {
            ORVO_LOG_W(TAG, "Failed to read file: \"%s\".", path_of(provider));
        } else {
            *document = cJSON_ParseWithLength(buffer, size);
            if(*document) {
                outcome = ReadOutcome::Document;
            } else {
                ORVO_LOG_W(TAG, "Failed to parse file: \"%s\".", path_of(provider));
            }
        }
        orvo_free(buffer);
    } while(false);
    storage_file_free(file);
    return outcome;
}

// Renames what is in the file's place (an unusable file, a folder, a link) out of the way so that
// its content survives the rewrite. FSE_OK when it was moved, FSE_NOT_EXIST when nothing is there.
FS_Error move_aside(SettingProvider* provider) {
    const FS_Error error = storage_keep_aside(provider->storage, path_of(provider), SETTING_PROVIDER_BAD_SUFFIX);
    if(error == FSE_OK) {
        ORVO_LOG_W(TAG, "Kept unusable file as: \"%s\".", sibling(provider, SETTING_PROVIDER_BAD_SUFFIX).c_str());
    } else if(error != FSE_NOT_EXIST) {
        ORVO_LOG_E(TAG, "Failed to keep unusable file aside: \"%s\".", path_of(provider));
    }
    return error;
}

bool keep_file_aside(SettingProvider* provider) {
    const FS_Error error = move_aside(provider);
    // With nothing in place there is nothing to lose, so a missing file also clears the way for
    // the rewrite.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// Writes the open document to a temporary file and renames it over the file; the document is
// discarded in every case.
bool write_document(SettingProvider* provider) {
    char* text = cJSON_Print(provider->json_root);
    // The text is a separate allocation, so the tree can go now. This is what closes the document
    // on the failure paths below as well.
    discard_document(provider);
    if(!text) {
        ORVO_LOG_E(TAG, "Failed to write file: \"%s\".", path_of(provider));
        return false;
    }
    const std::string tmp = sibling(provider, SETTING_PROVIDER_TMP_SUFFIX);
    const size_t length = strlen(text);
    bool ok = false;
    File* file = storage_file_alloc(provider->storage);
    if(!storage_file_open(file, tmp.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ORVO_LOG_E(TAG, "Failed to open file for write: \"%s\".", path_of(provider));
    } else if(storage_file_write(file, text, length) != length || !storage_file_sync(file)) {
        ORVO_LOG_E(TAG, "Failed to write file: \"%s\".", path_of(provider));
    } else {
        ok = true;
    }
    storage_file_free(file);
    cJSON_free(text);
    if(ok && storage_common_rename(provider->storage, tmp.c_str(), path_of(provider)) != FSE_OK) {
        // Something that is not a file in the way (a folder, a link placed from the host) is kept
        // aside like an unusable file, and the file takes its place
        ok = move_aside(provider) == FSE_OK &&
             storage_common_rename(provider->storage, tmp.c_str(), path_of(provider)) == FSE_OK;
        if(!ok) ORVO_LOG_E(TAG, "Failed to replace file: \"%s\".", path_of(provider));
    }
    // A leftover temporary file would be picked up by recover_interrupted_replace at the next load
    // and, with the settings file missing, taken for the real one.
    if(!ok) storage_simply_remove(provider->storage, tmp.c_str());
    return ok;
}

} // namespace

// The file itself is not read here; that waits for a load. The migrations table is kept by pointer
// and not copied, so it must outlive the provider.
extern "C" SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                                   const SettingProviderMigration* migrations, size_t migrations_count) {
    orvo_check(file_path);
    orvo_check(settings_version >= 1);
    orvo_check(migrations || migrations_count == 0);
    auto* provider = static_cast<SettingProvider*>(orvo_malloc(sizeof(SettingProvider)));
    provider->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    provider->file_path = orvo_string_alloc_set_str(file_path);
    storage_common_resolve_path_and_ensure_app_directory(provider->storage, provider->file_path);
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    provider->settings_version = settings_version;
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
    return provider;
}

extern "C" void setting_provider_free(SettingProvider* provider) {
    orvo_check(provider);
    discard_document(provider);
    orvo_record_close(RECORD_STORAGE);
    orvo_string_free(provider->file_path);
    orvo_free(provider);
}

// The pointer leads into the provider's own string and must not be used after
// setting_provider_free.
extern "C" const char* setting_provider_get_file_path(const SettingProvider* provider) {
    orvo_check(provider);
    return path_of(provider);
}

// False means that the file could not be brought up to date, not that structure is unfilled: the
// values are copied before anything is written.
extern "C" bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* root, void* structure) {
    orvo_check(provider);
    orvo_check(structure);
    ORVO_LOG_T(TAG, "Loading, file: \"%s\"...", path_of(provider));

    if(document_open(provider)) { // inside a migration callback
        // The result can be ignored here, because the outer load rewrites the file anyway once the
        // migration has succeeded.
        setting_provider_internal_load(provider->json_values, root, structure);
        return true;
    }

    bool rewrite = false;
    bool keep_aside = false;
    cJSON* document = nullptr;
    const ReadOutcome outcome = read_document(provider, &document);
    if(outcome != ReadOutcome::Document) {
        fresh_document(provider);
        rewrite = true;
        keep_aside = outcome == ReadOutcome::Unusable;
    } else if(!adopt_document(provider, document)) {
        // adopt_document refused the tree, so it still belongs to this function.
        cJSON_Delete(document);
        fresh_document(provider);
        rewrite = true;
        keep_aside = true;
    } else {
        switch(migrate(provider)) {
        case MigrationResultSkipped:
            break;
        case MigrationResultOk:
            rewrite = true;
            break;
        case MigrationResultFailure:
            // Drops a possibly half-migrated tree. Migrations change only memory, so the file that
            // is kept aside still has its content from before the migration.
            fresh_document(provider);
            rewrite = true;
            keep_aside = true;
            break;
        }
    }

    // True asks for a rewrite even when the version was current; setting_provider_load_document
    // treats the same result as a rejection.
    if(setting_provider_internal_load(provider->json_values, root, structure)) rewrite = true;

    if(!rewrite) {
        discard_document(provider);
        return true;
    }
    // Must happen before write_document, whose rename would otherwise replace the very content
    // that is to be kept.
    if(keep_aside && !keep_file_aside(provider)) {
        // The unusable file stays as it was rather than being lost; the defaults hold in memory.
        discard_document(provider);
        return false;
    }
    return write_document(provider);
}

extern "C" bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* root,
                                      const void* structure) {
    orvo_check(provider);
    orvo_check(structure);
    ORVO_LOG_T(TAG, "Saving, file: \"%s\"...", path_of(provider));
    // Read before fresh_document, which leaves a document open in either case and would make every
    // call look like one from a migration.
    const bool in_migration = document_open(provider);
    fresh_document(provider);
    const bool saved = setting_provider_internal_save(provider->json_values, root, structure);
    // The outer load still needs the document, so it stays open and is written there after the
    // last step.
    if(in_migration) return saved;
    if(!saved) {
        // Nothing has been written yet, so after a failed save the file keeps its previous
        // content.
        discard_document(provider);
        return false;
    }
    return write_document(provider);
}

extern "C" bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* root, void* structure) {
    orvo_check(provider);
    ORVO_LOG_T(TAG, "Resetting, file: \"%s\"...", path_of(provider));
    const bool in_migration = document_open(provider);
    fresh_document(provider);
    setting_provider_internal_reset(provider->json_values, root, structure);
    // As in setting_provider_save, the outer load goes on with this document and writes it.
    if(in_migration) return true;
    return write_document(provider);
}

extern "C" bool setting_provider_load_document(SettingProvider* provider, const SettingProviderSetting* root,
                                               const char* data, size_t size, void* structure) {
    orvo_check(provider);
    orvo_check(data);
    orvo_check(structure);
    // An open document belongs to a load in progress, and adopting another would free it, so a
    // migration callback must not call this.
    orvo_check(!document_open(provider));
    cJSON* document = cJSON_ParseWithLength(data, size);
    if(!document) return false;
    if(!adopt_document(provider, document)) {
        cJSON_Delete(document);
        return false;
    }
    bool result = false;
    if(migrate(provider) != MigrationResultFailure) {
        // Stricter than loading a file: text whose values would cause a rewrite there is refused
        // here. The structure may already have been changed by then, so a caller that must keep
        // its current settings should pass a copy.
        result = !setting_provider_internal_load(provider->json_values, root, structure);
    }
    discard_document(provider);
    return result;
}

// Produces text in the form setting_provider_load_document accepts, without touching the file.
extern "C" bool setting_provider_save_document(SettingProvider* provider, const SettingProviderSetting* root,
                                               const void* structure, OrvoString* data) {
    orvo_check(provider);
    orvo_check(structure);
    orvo_check(data);
    orvo_check(!document_open(provider));
    fresh_document(provider);
    const bool saved = setting_provider_internal_save(provider->json_values, root, structure);
    // When the values could not be saved, data keeps what it held before.
    if(saved) {
        char* text = cJSON_Print(provider->json_root);
        if(text) {
            orvo_string_set_str(data, text);
            cJSON_free(text);
        }
    }
    discard_document(provider);
    return saved;
}
