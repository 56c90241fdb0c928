// The theme picker's list: a vector of owned theme copies.
#include "theme_picker_model.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <storage.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// Keeps a vector of heap-allocated theme copies that the model owns from the moment they are added
// until it is emptied or freed. Loading refills it from the themes folder on storage by way of
// add_item and then sorts it, while a plain add leaves the new entry at the end. Pointers from
// get_item and indices found by name refer to the current contents, so a reload leaves old
// pointers dangling and a sort can change the indices.
#define TAG "KivoTheme"

struct ThemePickerModel {
    std::vector<KivoTheme*> items;
};

extern "C" ThemePickerModel* theme_picker_model_alloc(void) {
    return new ThemePickerModel();
}

namespace {

void clear(ThemePickerModel* model) {
    // The vector holds raw pointers, so emptying it alone would leak the themes.
    for(KivoTheme* theme : model->items) kivo_theme_free(theme);
    model->items.clear();
}

} // namespace

extern "C" void theme_picker_model_free(ThemePickerModel* model) {
    orvo_check(model);
    clear(model);
    delete model;
}

extern "C" void theme_picker_model_add_item(ThemePickerModel* model, const KivoTheme* theme) {
    orvo_check(model);
    model->items.push_back(kivo_theme_alloc_set(theme));
}

extern "C" const KivoTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index) {
    orvo_check(model);
    orvo_check(index < model->items.size());
    return model->items[index];
}

extern "C" size_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    orvo_check(model);
    return model->items.size();
}

extern "C" size_t theme_picker_model_get_item_index_by_name(const ThemePickerModel* model, const char* name) {
    orvo_check(model);
    orvo_check(name);
    for(size_t i = 0; i < model->items.size(); ++i) {
        if(strcmp(kivo_theme_get_name(model->items[i]), name) == 0) return i;
    }
    return THEME_PICKER_MODEL_INDEX_NONE;
}

extern "C" void theme_picker_model_sort(ThemePickerModel* model) {
    orvo_check(model);
    std::stable_sort(model->items.begin(), model->items.end(),
                     [](const KivoTheme* a, const KivoTheme* b) { return kivo_theme_cmp(a, b) < 0; });
}

extern "C" void theme_picker_model_load(ThemePickerModel* model) {
    orvo_check(model);
    clear(model);
    // One scratch theme serves all folders: add_item stores a copy, so the next read can overwrite
    // scratch without touching the list.
    KivoTheme* scratch = kivo_theme_alloc_default();
    theme_picker_model_add_item(model, scratch);

    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, KIVO_THEMES_PATH)) {
        // One more than the longest name, so a longer one shows up cut and fails the name check.
        char name[KIVO_THEME_NAME_LENGTH_MAX + 1];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(!file_info_is_dir(&info)) continue;
            if(strlen(name) >= KIVO_THEME_NAME_LENGTH_MAX) continue; // names up to 63 characters
            if(strcmp(name, KIVO_THEME_DEFAULT_NAME) == 0) continue; // the built-in one is already there
            // A folder whose theme cannot be read is skipped and the scan goes on.
            if(kivo_theme_read(scratch, name)) theme_picker_model_add_item(model, scratch);
        }
        storage_dir_close(dir);
    } else {
        ORVO_LOG_D(TAG, "Failed to open %s", KIVO_THEMES_PATH);
    }
    storage_file_free(dir);
    orvo_record_close(RECORD_STORAGE);
    kivo_theme_free(scratch);
    // Folders come in directory order behind the default theme, so this sort alone decides the
    // final positions; the default has no reserved place.
    theme_picker_model_sort(model);
}
