// Font registry: card fonts shared by path, counted, cached and evicted least recently used first.
#include "font_registry_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstring>

namespace {

constexpr const char* TAG = "FontRegistry";

struct BakedFont {
    const char* path;
    const lv_font_t* font;
};

const BakedFont font_registry_baked[] = {
    {"/ext/apps_assets/shared/fonts/kivo_regular_5.font", &lv_font_kivo_regular_5},
    {"/ext/apps_assets/shared/fonts/kivo_regular_9.font", &lv_font_kivo_regular_9},
};

const lv_font_t* baked_font_of_path(const char* path) {
    for(const BakedFont& baked : font_registry_baked) {
        if(std::strcmp(baked.path, path) == 0) return baked.font;
    }
    return nullptr;
}

bool is_baked_font(const lv_font_t* font) {
    for(const BakedFont& baked : font_registry_baked) {
        if(baked.font == font) return true;
    }
    return false;
}

class Locked {
public:
    explicit Locked(FontRegistry* registry) : mutex_(registry->mutex) {
        orvo_check(orvo_mutex_acquire(mutex_, OrvoWaitForever) == OrvoStatusOk);
    }
    ~Locked() {
        orvo_check(orvo_mutex_release(mutex_) == OrvoStatusOk);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    OrvoMutex* mutex_;
};

// Removes an entry as the map does: the last entry takes its place.
void remove_entry(std::vector<FontRegistryLoadedFont>& fonts, size_t index) {
    orvo_check(index < fonts.size());
    if(index + 1 != fonts.size()) fonts[index] = std::move(fonts.back());
    fonts.pop_back();
}

// With the lock held, after every new load and every unload: at most one font goes.
void evict_one_if_full(FontRegistry* registry) {
    std::vector<FontRegistryLoadedFont>& fonts = *registry->loaded_fonts;
    if(fonts.size() < FONT_REGISTRY_EVICT_AT) return;
    size_t victim = fonts.size();
    for(size_t i = 0; i < fonts.size(); i++) {
        if(fonts[i].references != 0) continue;
        if(victim == fonts.size() || fonts[i].last_access < fonts[victim].last_access) victim = i;
    }
    if(victim == fonts.size()) return;
    ORVO_LOG_T(TAG, "Font \"%s\": evicting from cache", fonts[victim].key.c_str());
    lv_binfont_destroy(fonts[victim].loaded_data);
    remove_entry(fonts, victim);
}

// The storage path of a font path: the storage driver's drive letter is not part of it.
const char* storage_path_of(const char* font_path) {
    if(font_path[0] == 'C' && font_path[1] == ':') return font_path + 2;
    return font_path;
}

} // namespace

size_t font_registry_storage_size_query(Storage* storage, const char* font_path) {
    FileInfo info = {};
    if(storage_common_stat(storage, storage_path_of(font_path), &info) != FSE_OK) return 0;
    return static_cast<size_t>(info.size);
}

FontRegistry* font_registry_alloc(Storage* storage) {
    orvo_check(storage);
    FontRegistry* registry = new FontRegistry();
    registry->storage = storage;
    registry->mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    registry->loaded_fonts = new std::vector<FontRegistryLoadedFont>();
    registry->access_counter = 0;
    registry->size_query = font_registry_storage_size_query;
    return registry;
}

void font_registry_free(FontRegistry* registry) {
    orvo_check(registry);
    for(FontRegistryLoadedFont& entry : *registry->loaded_fonts) lv_binfont_destroy(entry.loaded_data);
    delete registry->loaded_fonts;
    orvo_mutex_free(registry->mutex);
    delete registry;
}

std::vector<FontRegistryLoadedFont> font_registry_snapshot(FontRegistry* registry) {
    orvo_check(registry);
    Locked lock(registry);
    return *registry->loaded_fonts;
}

extern "C" void font_registry_startup(void) {
    Storage* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    orvo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(storage));
}

extern "C" const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    orvo_check(registry);
    orvo_check(font_path);

    if(const lv_font_t* baked = baked_font_of_path(font_path)) {
        ORVO_LOG_T(TAG, "Font \"%s\": baked", font_path);
        return baked;
    }

    lv_font_t* font = nullptr;
    {
        Locked lock(registry);
        std::vector<FontRegistryLoadedFont>& fonts = *registry->loaded_fonts;
        for(FontRegistryLoadedFont& entry : fonts) {
            if(entry.key != font_path) continue;
            entry.references++;
            entry.last_access = ++registry->access_counter;
            ORVO_LOG_T(TAG, "Font \"%s\": references=%zu (+1)", font_path, entry.references);
            return entry.loaded_data;
        }
        // The file is read through the storage service with the lock held.
        font = lv_binfont_create(font_path);
        if(!font) {
            ORVO_LOG_W(TAG, "Font \"%s\" failed to load, using default", font_path);
            return &lv_font_kivo_regular_5;
        }
        const size_t access = ++registry->access_counter;
        ORVO_LOG_T(TAG, "Font \"%s\": references=1 (newly loaded)", font_path);
        fonts.push_back(FontRegistryLoadedFont{font_path, font, 1, access, 0});
        evict_one_if_full(registry);
    }

    // The size is asked for without the lock. Meanwhile other threads may have moved, evicted or
    // replaced the entry, so it is looked up again by path and font before the size goes in.
    const size_t size = registry->size_query(registry->storage, font_path);
    {
        Locked lock(registry);
        for(FontRegistryLoadedFont& entry : *registry->loaded_fonts) {
            if(entry.loaded_data == font && entry.key == font_path) {
                entry.estimated_memory_size = size;
                break;
            }
        }
    }
    return font;
}

extern "C" void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    orvo_check(registry);
    orvo_check(font);
    if(is_baked_font(font)) return;

    Locked lock(registry);
    std::vector<FontRegistryLoadedFont>& fonts = *registry->loaded_fonts;
    FontRegistryLoadedFont* found = nullptr;
    for(FontRegistryLoadedFont& entry : fonts) {
        if(entry.loaded_data == font) {
            found = &entry;
            break;
        }
    }
    orvo_check(found, "Font provided to `unload` is not loaded in this FontRegistry");
    if(found->references == 0) {
        // An unload more than its loads: the count stays at 0 (the font is cached, not in use).
        ORVO_LOG_E(TAG, "Font \"%s\": unloaded without a reference", found->key.c_str());
        return;
    }
    found->references--;
    ORVO_LOG_T(TAG, "Font \"%s\": references=%zu (-1)", found->key.c_str(), found->references);
    evict_one_if_full(registry);
}
