// Timer themes over the storage service; theme.json is read through a read-only JsonConfig.
#include "kivo_theme.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <storage.h>
#include <toolbox/json_helper.h>

#include <cstring>
#include <string>

// Keeps a timer theme as two owned strings, a background kind and a sort order, and fills it with
// the built-in values or from a theme folder. Reading goes through the name, the folder, the
// config, the extension and the background path in turn, and sets name, path and kind only once
// all of them have passed. The remaining functions copy, swap, compare or expose those same four
// fields.
#define TAG "KivoTheme"

// Both strings are created with the theme and live until it is freed, so the other functions use
// them without checking for null.
struct KivoTheme {
    OrvoString* name;
    OrvoString* bg_path;
    KivoThemeFileType bg_type;
    uint32_t order;
};

namespace {

bool ends_with(const char* text, const char* end) {
    const size_t n = strlen(text);
    const size_t m = strlen(end);
    // The length test has to come first: with a shorter text, `n - m` would wrap around. The match
    // is case-sensitive, so ".ANIM" is not ".anim".
    return n >= m && memcmp(text + n - m, end, m) == 0;
}

// An absolute path without empty, "." or ".." segments: the file it names is the one checked.
bool bg_path_is_canonical(const char* path) {
    if(path[0] != '/') return false;
    const char* segment = path + 1;
    while(true) {
        const char* slash = strchr(segment, '/');
        const size_t length = slash ? static_cast<size_t>(slash - segment) : strlen(segment);
        // Catches "//", a trailing slash and the path "/" alone, which all yield an empty segment.
        if(length == 0) return false;
        if(length == 1 && segment[0] == '.') return false;
        // Only the exact segments are refused; names such as ".hidden" or "..a" pass.
        if(length == 2 && segment[0] == '.' && segment[1] == '.') return false;
        // Left only after the checks above, so the last segment is tested like the others.
        if(!slash) return true;
        segment = slash + 1;
    }
}

} // namespace

extern "C" KivoTheme* kivo_theme_alloc(void) {
    auto* theme = static_cast<KivoTheme*>(orvo_calloc(1, sizeof(KivoTheme)));
    theme->name = orvo_string_alloc();
    theme->bg_path = orvo_string_alloc();
    theme->bg_type = KivoThemeFileTypeImage;
    theme->order = 0;
    return theme;
}

extern "C" void kivo_theme_free(KivoTheme* theme) {
    orvo_check(theme);
    // The strings go first, because the theme block holds the pointers to them.
    orvo_string_free(theme->name);
    orvo_string_free(theme->bg_path);
    orvo_free(theme);
}

extern "C" KivoTheme* kivo_theme_alloc_default(void) {
    KivoTheme* theme = kivo_theme_alloc();
    kivo_theme_set_default(theme);
    return theme;
}

extern "C" void kivo_theme_set_default(KivoTheme* theme) {
    orvo_check(theme);
    orvo_string_set_str(theme->name, KIVO_THEME_DEFAULT_NAME);
    orvo_string_set_str(theme->bg_path, KIVO_THEME_DEFAULT_BG_PATH);
    theme->bg_type = KivoThemeFileTypeAnim;
    // Order 0 sorts ahead of themes that give no order (999). Among themes of order 0 the name
    // decides, so "alpha" still comes before "kivo".
    theme->order = 0;
}

extern "C" KivoTheme* kivo_theme_alloc_set(const KivoTheme* source) {
    KivoTheme* theme = kivo_theme_alloc();
    kivo_theme_set(theme, source);
    return theme;
}

extern "C" void kivo_theme_set(KivoTheme* theme, const KivoTheme* source) {
    orvo_check(theme);
    orvo_check(source);
    // Copying a theme onto itself would set each string from its own buffer.
    if(theme == source) return;
    orvo_string_set_str(theme->name, orvo_string_get_cstr(source->name));
    orvo_string_set_str(theme->bg_path, orvo_string_get_cstr(source->bg_path));
    theme->bg_type = source->bg_type;
    theme->order = source->order;
}

extern "C" void kivo_theme_swap(KivoTheme* a, KivoTheme* b) {
    orvo_check(a);
    orvo_check(b);
    orvo_string_swap(a->name, b->name);
    orvo_string_swap(a->bg_path, b->bg_path);
    std::swap(a->bg_type, b->bg_type);
    std::swap(a->order, b->order);
}

extern "C" bool kivo_theme_name_is_valid(const char* name) {
    if(!name) return false;
    size_t length = 0;
    for(const char* c = name; *c; ++c, ++length) {
        // Tested before the character counts: the 64th is accepted at length 63, and a 65th is
        // refused without reading further.
        if(length >= KIVO_THEME_NAME_LENGTH_MAX) return false;
        const char ch = *c;
        // Explicit ranges do not depend on the locale and refuse the bytes of multi-byte
        // characters. With neither '/' nor '.' allowed, a valid name is a single path segment.
        const bool ok =
            (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if(!ok) return false;
    }
    return length > 0;
}

extern "C" KivoThemeFileType kivo_theme_file_type_from_path(const char* path) {
    // Judged by the extension alone; the content is not opened. `path` must not be null, since its
    // length is taken.
    if(ends_with(path, ".bin") || ends_with(path, ".png")) return KivoThemeFileTypeImage;
    if(ends_with(path, ".anim")) return KivoThemeFileTypeAnim;
    return KivoThemeFileTypeMax;
}

extern "C" bool kivo_theme_read(KivoTheme* theme, const char* name) {
    orvo_check(theme);
    orvo_check(name);
    // Answered before any storage access, so the built-in theme needs no folder, and a folder
    // called "kivo" cannot replace it.
    if(strcmp(name, KIVO_THEME_DEFAULT_NAME) == 0) {
        kivo_theme_set_default(theme);
        return true;
    }
    // Must come before the name is joined into a path.
    if(!kivo_theme_name_is_valid(name)) {
        ORVO_LOG_D(TAG, "Invalid theme name");
        return false;
    }

    const std::string folder = std::string(KIVO_THEMES_PATH) + "/" + name;
    const std::string config_path = folder + "/" KIVO_THEME_CONFIG_FILE_NAME;
    // Opened after the early returns, which therefore have nothing to release. From here on,
    // failures use `break` to reach the shared clean-up below.
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    bool ok = false;
    JsonConfig* config = nullptr;
    OrvoString* bg_path = orvo_string_alloc();
    do {
        if(!storage_dir_exists(storage, folder.c_str())) {
            ORVO_LOG_D(TAG, "Failed to find theme folder %s", folder.c_str());
            break;
        }
        config = json_config_alloc();
        if(json_config_open_read_only(config, config_path.c_str()) != JsonConfigStatusOk) {
            ORVO_LOG_D(TAG, "Failed to open config file: %s", config_path.c_str());
            break;
        }
        int order = 0;
        const int order_default = static_cast<int>(KIVO_THEME_ORDER_DEFAULT);
        json_config_read_int(config, "order", &order, &order_default);
        // Stored before the later checks, so a failed read can leave a new order behind. An order
        // of -1 becomes 4294967295 and sorts last.
        theme->order = static_cast<uint32_t>(order);
        // No default is passed here, which makes this key required, unlike "order".
        if(json_config_read_str(config, "bg_path", bg_path, nullptr) != JsonConfigStatusOk) {
            ORVO_LOG_D(TAG, "Failed to read %s key", "bg_path");
            break;
        }
        const char* path = orvo_string_get_cstr(bg_path);
        const KivoThemeFileType type = kivo_theme_file_type_from_path(path);
        if(type == KivoThemeFileTypeMax) {
            ORVO_LOG_D(TAG, "Failed to parse file type from path %s", path);
            break;
        }
        // The form is checked before storage is asked, so "/a/../b.anim" fails even if it leads to
        // an existing file. The file may lie in another theme's folder.
        if(!bg_path_is_canonical(path) || !storage_file_exists(storage, path)) {
            ORVO_LOG_D(TAG, "Failed to find file %s", path);
            break;
        }
        // `path` points into `bg_path`, so the copy has to be made before that string is freed
        // below.
        orvo_string_set_str(theme->bg_path, path);
        theme->bg_type = type;
        orvo_string_set_str(theme->name, name);
        ok = true;
    } while(false);
    if(config) json_config_free(config);
    orvo_string_free(bg_path);
    orvo_record_close(RECORD_STORAGE);
    return ok;
}

extern "C" void kivo_theme_get_info(const KivoTheme* theme, KivoThemeInfo* info) {
    orvo_check(theme);
    orvo_check(info);
    // Lends the theme's own strings; the caller must not free them.
    info->name = orvo_string_get_cstr(theme->name);
    info->bg_path = orvo_string_get_cstr(theme->bg_path);
    info->bg_type = theme->bg_type;
    info->order = theme->order;
}

extern "C" const char* kivo_theme_get_name(const KivoTheme* theme) {
    orvo_check(theme);
    return orvo_string_get_cstr(theme->name);
}

extern "C" bool kivo_theme_is_default(const KivoTheme* theme) {
    orvo_check(theme);
    // Decided by the name only; path, kind and order are not looked at.
    return orvo_string_cmp_str(theme->name, KIVO_THEME_DEFAULT_NAME) == 0;
}

extern "C" int kivo_theme_cmp(const KivoTheme* a, const KivoTheme* b) {
    orvo_check(a);
    orvo_check(b);
    // Orders are unsigned: compare them, never subtract them.
    if(a->order != b->order) return a->order < b->order ? -1 : 1;
    const int by_name = strcmp(orvo_string_get_cstr(a->name), orvo_string_get_cstr(b->name));
    // strcmp promises only a sign, so the result is reduced to -1, 0 or 1.
    return (by_name > 0) - (by_name < 0);
}
