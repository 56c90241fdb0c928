// Canvas elements: ownership (clone, clear), arrays of them and the checks made before a request
// is applied.
#include "canvas_srv_internal.h"

#include <storage_paths.h>

#include <core/check.h>
#include <core/memmgr.h>

#include <cstring>
#include <strings.h>

namespace {

char* dup_or_null(const char* text) {
    return text ? orvo_strdup(text) : nullptr;
}

OrvoString* string_dup_or_null(const OrvoString* text) {
    return text ? orvo_string_alloc_set(text) : nullptr;
}

// Takes the pointer by reference so that it can be reset, which makes a second call on the same
// field harmless.
void free_string(OrvoString*& text) {
    if(text) orvo_string_free(text);
    text = nullptr;
}

void free_text(char*& text) {
    if(text) orvo_free(text);
    text = nullptr;
}

const char* cstr_or_null(const OrvoString* text) {
    return text ? orvo_string_get_cstr(text) : nullptr;
}

// Case-insensitive comparison of one path segment, as the card's file system compares names.
bool segment_equals(const char* path, size_t length, const char* name) {
    // The segment lies inside a longer path and has no terminator of its own. Comparing the
    // lengths first keeps a mere prefix such as "apps" from matching "apps_assets".
    return strlen(name) == length && strncasecmp(path, name, length) == 0;
}

} // namespace

extern "C" {

// Makes a deep copy: all plain fields are copied at once, then each owned pointer is replaced by a
// duplicate, so both elements can be cleared independently. The destination is overwritten without
// being freed, so it must own nothing on entry. A new element type that owns memory needs a case
// both here and in canvas_element_clear.
void canvas_element_clone(CanvasElement* dest, const CanvasElement* source) {
    orvo_check(dest && source);
    *dest = *source;
    dest->id = dup_or_null(source->id);
    switch(source->type) {
    case CanvasElementTypeImage:
        dest->image.file_path = string_dup_or_null(source->image.file_path);
        break;
    case CanvasElementTypeAnimPlayer:
        dest->anim_player.file_path = string_dup_or_null(source->anim_player.file_path);
        dest->anim_player.section = string_dup_or_null(source->anim_player.section);
        break;
    case CanvasElementTypeText:
        dest->text.text_str = dup_or_null(source->text.text_str);
        dest->text.font_path = dup_or_null(source->text.font_path);
        break;
    case CanvasElementTypeRawImage:
        // Drops the pointer taken over by the plain copy first; otherwise an image with a size of
        // 0 would leave both elements owning the same buffer.
        dest->raw_image.data = nullptr;
        if(source->raw_image.data && source->raw_image.data_size > 0) {
            dest->raw_image.data = orvo_malloc(source->raw_image.data_size);
            memcpy(dest->raw_image.data, source->raw_image.data, source->raw_image.data_size);
        }
        break;
    default:
        break; // nothing owned (an unknown type is refused when the request is checked)
    }
}

// Frees what the element's type says it owns. The type must still be the one the fields were
// filled in for, which is why the zeroing comes last.
void canvas_element_clear(CanvasElement* element) {
    orvo_check(element);
    free_text(element->id);
    switch(element->type) {
    case CanvasElementTypeImage:
        free_string(element->image.file_path);
        break;
    case CanvasElementTypeAnimPlayer:
        free_string(element->anim_player.file_path);
        free_string(element->anim_player.section);
        break;
    case CanvasElementTypeText:
        free_text(element->text.text_str);
        free_text(element->text.font_path);
        break;
    case CanvasElementTypeRawImage:
        if(element->raw_image.data) orvo_free(element->raw_image.data);
        break;
    default:
        break;
    }
    // With every pointer zeroed, clearing the element again frees nothing.
    memset(element, 0, sizeof(*element));
}

// Frees nothing, so it is meant for new memory or for an array whose block has already been
// released.
void canvas_elements_array_init(CanvasElementsArray_t* array) {
    orvo_check(array);
    array->size = 0;
    array->alloc = 0;
    array->ptr = nullptr;
}

// Appends a deep copy, so the caller keeps its own element. Growing moves the block, and pointers
// to elements taken earlier are then no longer valid.
void canvas_elements_array_push_back(CanvasElementsArray_t* array, const CanvasElement* element) {
    orvo_check(array && element);
    if(array->size == array->alloc) {
        // The capacity starts at 4 and doubles when full: the fifth element takes it to 8, the
        // ninth to 16.
        const size_t alloc = array->alloc ? array->alloc * 2 : 4;
        auto* ptr = static_cast<CanvasElement*>(orvo_calloc(alloc, sizeof(CanvasElement)));
        // The elements are moved byte by byte, and their strings and buffers now belong to the new
        // block. The old block is therefore freed without clearing its elements, which would free
        // those strings too.
        if(array->size) memcpy(ptr, array->ptr, array->size * sizeof(CanvasElement));
        if(array->ptr) orvo_free(array->ptr);
        array->ptr = ptr;
        array->alloc = alloc;
    }
    canvas_element_clone(&array->ptr[array->size++], element);
}

// Whatever the destination held is forgotten, not freed; a filled array has to be cleared before
// it is passed here.
void canvas_elements_array_init_set(CanvasElementsArray_t* dest, const CanvasElementsArray_t* source) {
    orvo_check(dest && source);
    canvas_elements_array_init(dest);
    for(size_t i = 0; i < source->size; i++) canvas_elements_array_push_back(dest, &source->ptr[i]);
}

void canvas_elements_array_clear(CanvasElementsArray_t* array) {
    orvo_check(array);
    for(size_t i = 0; i < array->size; i++) canvas_element_clear(&array->ptr[i]);
    if(array->ptr) orvo_free(array->ptr);
    // Leaves a valid empty array that can be filled or cleared again.
    canvas_elements_array_init(array);
}

} // extern "C"

// Returns 0 for a format that raw images do not support, which canvas_element_validate takes as a
// refusal.
size_t canvas_raw_format_bytes_per_pixel(uint8_t format) {
    switch(format) {
    case ImageColorFormatL8:
        return 1;
    case ImageColorFormatLA88:
        return 2;
    case ImageColorFormatBGR888:
        return 3;
    case ImageColorFormatBGRA8888:
        return 4;
    default:
        return 0;
    }
}

// Decides on the canonical form of the path, and a path that has none is refused. Files under
// apps_assets are open to every app, those under user_assets only to the app named by the folder
// below it. For app "clock", "/ext/user_assets/clock/a.png" passes, while
// "/ext/user_assets/other/a.png" and "/ext/user_assets/a.png" do not.
bool canvas_asset_path_allowed(const char* path, const char* app_id) {
    if(!path) return false;
    OrvoString* canonical = orvo_string_alloc();
    bool allowed = false;
    if(storage_canonicalize_path(path, canonical)) {
        const char* p = orvo_string_get_cstr(canonical);
        // "/ext/<folder>/<rest>": the volume exactly, the folder as the card compares names.
        if(strncmp(p, "/ext/", 5) == 0) {
            const char* folder = p + 5;
            const char* slash = strchr(folder, '/');
            // Something must follow the folder, so the bare folder is not accepted as an asset.
            if(slash && slash[1] != '\0') {
                const size_t folder_len = static_cast<size_t>(slash - folder);
                if(segment_equals(folder, folder_len, "apps_assets")) {
                    allowed = true;
                } else if(segment_equals(folder, folder_len, "user_assets") && app_id && app_id[0] != '\0') {
                    const char* app = slash + 1;
                    const char* app_end = strchr(app, '/');
                    // The same holds one level down: the app's folder needs a name after it.
                    allowed = app_end && app_end[1] != '\0' &&
                              segment_equals(app, static_cast<size_t>(app_end - app), app_id);
                }
            }
        }
    }
    // Every outcome passes through here, so the canonical string is released on refusal as well.
    orvo_string_free(canonical);
    return allowed;
}

// Checks only, changing and copying nothing. Fields common to all types come first, then those of
// the given type.
CanvasResult canvas_element_validate(const CanvasElement* element, const char* app_id) {
    orvo_check(element);
    if(!element->id) return CanvasResultBadParameters;
    // A timeout and an end time are two ways of limiting how long an element shows; at most one
    // may be set, and 0 leaves either unset.
    if(element->timeout > 0 && element->display_until > 0) return CanvasResultBadParameters;
    // This has to precede the display lookup below, which uses the value as a display id.
    if(element->display >= GuiDisplayIdMax) return CanvasResultBadParameters;
    if(element->align >= AlignMax) return CanvasResultBadParameters;
    // A picture may be as large as its display (the display widget clips it to the canvas area).
    const GuiDisplayParameters* display = gui_display_get_parameters(static_cast<GuiDisplayId>(element->display));
    const size_t max_w = display->width;
    const size_t max_h = display->height;
    switch(element->type) {
    case CanvasElementTypeImage:
        // A missing path becomes a null pointer here, which the path check refuses.
        if(!canvas_asset_path_allowed(cstr_or_null(element->image.file_path), app_id)) {
            return CanvasResultBadParameters;
        }
        break;
    case CanvasElementTypeAnimPlayer:
        if(!canvas_asset_path_allowed(cstr_or_null(element->anim_player.file_path), app_id) ||
           !element->anim_player.section) {
            return CanvasResultBadParameters;
        }
        break;
    case CanvasElementTypeText:
        // An empty text is accepted, an empty font path is not.
        if(!element->text.text_str || !element->text.font_path || element->text.font_path[0] == '\0') {
            return CanvasResultBadParameters;
        }
        break;
    case CanvasElementTypeCountdown:
        if(element->countdown.direction > CountdownDirectionTimeSince ||
           element->countdown.hours > CountdownShowHourWhenNonZero) {
            return CanvasResultBadParameters;
        }
        break;
    case CanvasElementTypeRectangle:
        if(element->rectangle.fill >= RectangleFillsCount) return CanvasResultBadParameters;
        break;
    case CanvasElementTypeRawImage: {
        const auto& raw = element->raw_image;
        const size_t bpp = canvas_raw_format_bytes_per_pixel(raw.format);
        // An unknown format counts as 0 bytes per pixel and is refused here, along with missing
        // data and empty dimensions.
        if(bpp == 0 || !raw.data || raw.width == 0 || raw.height == 0) return CanvasResultBadParameters;
        if(raw.width > max_w || raw.height > max_h) {
            return CanvasResultBadParameters;
        }
        // The product is widened to 64 bits before multiplying so that it cannot wrap in a
        // narrower type. The size must match exactly, with no padding at the row ends: 10 by 4
        // pixels in BGR888 need 120 bytes.
        if(static_cast<uint64_t>(raw.width) * raw.height * bpp != raw.data_size) return CanvasResultBadParameters;
        break;
    }
    default:
        return CanvasResultBadParameters;
    }
    return CanvasResultOk;
}
