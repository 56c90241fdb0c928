// The list the theme picker shows: owned copies of themes, sortable (stable) by order and name.
#pragma once

#include "kivo_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

#define THEME_PICKER_MODEL_INDEX_NONE ((size_t)-1)

typedef struct ThemePickerModel ThemePickerModel;

ThemePickerModel* theme_picker_model_alloc(void);
/** Frees the model with its themes. */
void theme_picker_model_free(ThemePickerModel* model);
/** Appends a copy of `theme`. */
void theme_picker_model_add_item(ThemePickerModel* model, const KivoTheme* theme);
/** The theme at `index` (out of range stops the system). */
const KivoTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index);
size_t theme_picker_model_get_item_count(const ThemePickerModel* model);
/** The first index holding `name`, or THEME_PICKER_MODEL_INDEX_NONE. */
size_t theme_picker_model_get_item_index_by_name(const ThemePickerModel* model, const char* name);
/** Stable sort by kivo_theme_cmp. */
void theme_picker_model_sort(ThemePickerModel* model);
/** Empties the model, then adds the default theme and every readable theme folder, sorted. */
void theme_picker_model_load(ThemePickerModel* model);

#ifdef __cplusplus
}
#endif
