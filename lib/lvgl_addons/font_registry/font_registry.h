// Font registry: fonts (".font" files on the card) shared by path among all users, reference
// counted, kept cached after their last user lets go, and evicted least recently used first once
// 8 or more are held. Two fonts are compiled in and served for their card paths without touching
// the card. Published as the record "font_registry" by the start-up hook.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FONT_REGISTRY "font_registry"

typedef struct FontRegistry FontRegistry;

/** Start-up hook: creates the registry over the record "storage" and publishes it. */
void font_registry_startup(void);

/** The font of a path (a storage path, as the library's default drive takes it). Never NULL: a
 * font that cannot be loaded gives the built-in 5-pixel font after a warning. Every call is matched
 * by one font_registry_unload_font with the returned font. NULL arguments stop the system. */
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);

/** Releases one reference. A built-in font is ignored; a font the registry does not hold stops the
 * system. */
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

/** The console command "fontstat": the registry's cache. */
void fontstat_cli_command_entry(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
