// Private to the font registry and its tests: the registry object.
#pragma once

#include <core/mutex.h>
#include <storage.h>

#include <cstddef>
#include <string>
#include <vector>

#include "font_registry.h"

/** One loaded card font. */
struct FontRegistryLoadedFont {
    std::string key; // the path as given
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access; // access_counter when last loaded or shared
    size_t estimated_memory_size; // the file's size in bytes, 0 when unknown
};

/** File size of a font path; 0 when it cannot be read. Runs without the registry's lock. */
typedef size_t (*FontRegistrySizeQuery)(Storage* storage, const char* font_path);

struct FontRegistry {
    Storage* storage;
    OrvoMutex* mutex; // guards loaded_fonts and access_counter
    // The map of loaded fonts: kept dense in insertion order; a removed entry's place is taken by
    // the last one (the order "fontstat" lists and unload searches).
    std::vector<FontRegistryLoadedFont>* loaded_fonts;
    size_t access_counter;
    FontRegistrySizeQuery size_query;
};

/** Entries at which the least recently used unreferenced font is evicted. */
#define FONT_REGISTRY_EVICT_AT 8U

FontRegistry* font_registry_alloc(Storage* storage);
/** Destroys every loaded font and the registry (tests; the system's registry lives for ever). */
void font_registry_free(FontRegistry* registry);

/** The size query of the registry's start-up: storage_common_stat. */
size_t font_registry_storage_size_query(Storage* storage, const char* font_path);

/** A copy of the entries in map order, taken under the lock (tests and "fontstat"). */
std::vector<FontRegistryLoadedFont> font_registry_snapshot(FontRegistry* registry);
