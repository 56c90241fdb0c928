// Timer themes: the look of the front display's progress indicator while a Work phase runs.
//
// The built-in theme "kivo" uses the standard indicator animation; every other theme is a folder
// "/ext/apps_assets/kivo/themes/<name>/" whose "theme.json" names one background file (a still
// image or an animation) and a sort position. Theme names are [A-Za-z0-9_-]{1,64}; theme files
// are only ever opened for reading, so reading or listing themes never creates a file.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_THEMES_PATH "/ext/apps_assets/kivo/themes"
#define KIVO_THEME_CONFIG_FILE_NAME "theme.json"
#define KIVO_THEME_DEFAULT_NAME "kivo"
#define KIVO_THEME_DEFAULT_BG_PATH "/ext/apps_assets/kivo/animations/indicator_kivo_72x16.anim"
#define KIVO_THEME_ORDER_DEFAULT 999U
#define KIVO_THEME_NAME_LENGTH_MAX 64U

typedef enum : uint8_t {
    KivoThemeFileTypeImage = 0,
    KivoThemeFileTypeAnim = 1,
    KivoThemeFileTypeMax = 2, /**< no known kind */
} KivoThemeFileType;

typedef struct KivoTheme KivoTheme;

typedef struct {
    const char* name; /**< valid while the theme lives */
    const char* bg_path; /**< valid while the theme lives */
    KivoThemeFileType bg_type;
    uint32_t order;
} KivoThemeInfo;

/** An empty theme (order 0). */
KivoTheme* kivo_theme_alloc(void);
/** Frees the theme (NULL stops the system). */
void kivo_theme_free(KivoTheme* theme);
KivoTheme* kivo_theme_alloc_default(void);
void kivo_theme_set_default(KivoTheme* theme);
KivoTheme* kivo_theme_alloc_set(const KivoTheme* source);
void kivo_theme_set(KivoTheme* theme, const KivoTheme* source);
void kivo_theme_swap(KivoTheme* a, KivoTheme* b);

/** True when `name` may name a theme: 1 to 64 of A-Z, a-z, 0-9, '_' and '-'. */
bool kivo_theme_name_is_valid(const char* name);
/** The background kind by the path's extension (".bin", ".png": Image, ".anim": Anim; else Max). */
KivoThemeFileType kivo_theme_file_type_from_path(const char* path);

/** Loads the theme called `name`; true on success. A failed read may change `order` but never the name. */
bool kivo_theme_read(KivoTheme* theme, const char* name);
void kivo_theme_get_info(const KivoTheme* theme, KivoThemeInfo* info);
const char* kivo_theme_get_name(const KivoTheme* theme);
bool kivo_theme_is_default(const KivoTheme* theme);
/** Negative, zero or positive: by order, then by name. */
int kivo_theme_cmp(const KivoTheme* a, const KivoTheme* b);

#ifdef __cplusplus
}
#endif
