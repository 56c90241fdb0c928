// Image widget.
#include "image.h"
#include "widget_module_internal.h"

#include <cstring>

#include <core/check.h>
#include <core/memmgr.h>

// Shows either an image file or a private copy of raw pixels through one LVGL image child. LVGL
// keeps a pointer to a raw descriptor instead of copying it, so the widget owns both the
// descriptor and the pixel buffer behind it. The two are set and freed as a pair, and are null
// while no raw picture is shown. A change of source detaches the child from the old pair before
// freeing it, and the class destructor frees the last one.
struct Image {
    Widget base;
    lv_obj_t* image;
    lv_image_dsc_t* raw_source_dsc;
    void* raw_source_buffer;
};

namespace {

struct FormatRow {
    lv_color_format_t format;
    size_t bytes_per_pixel;
};

// Indexed by ImageColorFormat, so the rows must keep its order. LVGL stores RGB888 and ARGB8888
// with blue first in memory, which is why they serve the BGR names.
const FormatRow image_color_format_map[ImageColorFormatsCount] = {
    {LV_COLOR_FORMAT_L8, 1},
    {LV_COLOR_FORMAT_AL88, 2},
    {LV_COLOR_FORMAT_RGB888, 3},
    {LV_COLOR_FORMAT_ARGB8888, 4},
};

Image* checked(Image* image) {
    orvo_check(image);
    return image;
}

void free_raw(lv_image_dsc_t* dsc, void* buffer) {
    orvo_free(dsc);
    orvo_free(buffer);
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Image* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Image* image = reinterpret_cast<Image*>(obj);
    free_raw(image->raw_source_dsc, image->raw_source_buffer);
}

} // namespace

extern "C" {

const lv_obj_class_t image_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, image_constructor, image_destructor, nullptr, nullptr, "widget-image",
                              LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Image));

Image* image_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<Image*>(widget_module::create(&image_lvgl_class, &parent->base));
}

void image_free(Image* image) {
    lv_obj_delete(&checked(image)->base.base);
}

Widget* image_get_base(Image* image) {
    return &checked(image)->base;
}

bool image_set_source(Image* image, const char* path) {
    checked(image);
    orvo_check(path);
    // Clearing the source first does two jobs: the child lets go of the raw descriptor before it
    // is freed, and a null source after the load below can be taken as a failure.
    lv_image_set_src(image->image, nullptr);
    free_raw(image->raw_source_dsc, image->raw_source_buffer);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
    lv_image_set_src(image->image, path);
    if(lv_image_get_src(image->image) == nullptr) {
        lv_image_set_src(image->image, &I_load_error_9x9);
        return false;
    }
    return true;
}

bool image_set_source_no_cache(Image* image, const char* path) {
    orvo_check(path);
    // Without this, a picture already decoded for the same path could be shown again although the
    // file has changed.
    lv_image_cache_drop(path);
    return image_set_source(image, path);
}

void image_set_source_raw(Image* image, ImageColorFormat format, size_t width, size_t height, const void* data,
                          size_t data_size) {
    checked(image);
    orvo_check(format < ImageColorFormatsCount);
    orvo_check(data);
    const FormatRow& row = image_color_format_map[format];
    // Rows are packed without padding: 16 x 8 pixels of BGR888 need 16 * 8 * 3 = 384 bytes, with a
    // stride of 48.
    orvo_check(data_size == width * height * row.bytes_per_pixel);
    void* copy = orvo_malloc(data_size);
    std::memcpy(copy, data, data_size);
    auto* dsc = static_cast<lv_image_dsc_t*>(orvo_malloc(sizeof(lv_image_dsc_t)));
    dsc->header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc->header.cf = row.format;
    dsc->header.flags = 0;
    dsc->header.w = uint32_t(width);
    dsc->header.h = uint32_t(height);
    dsc->header.stride = uint32_t(width * row.bytes_per_pixel);
    dsc->data_size = uint32_t(data_size);
    dsc->data = static_cast<const uint8_t*>(copy);
    lv_image_dsc_t* old_dsc = image->raw_source_dsc;
    void* old_buffer = image->raw_source_buffer;
    // The child must point at the new descriptor before the old pair is freed, since it reads
    // through that pointer.
    lv_image_set_src(image->image, dsc);
    image->raw_source_dsc = dsc;
    image->raw_source_buffer = copy;
    free_raw(old_dsc, old_buffer);
}

void image_set_opacity(Image* image, uint8_t opa) {
    lv_obj_set_style_image_opa(checked(image)->image, opa, 0);
}

} // extern "C"
