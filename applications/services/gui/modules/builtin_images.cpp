// Shared helpers of the widget modules, and the built-in images, drawn here as text so they read
// in review: '#' opaque white, '+' opaque grey, '.' transparent.
#include "widget_module_internal.h"

#include <extensions/lv_label_ext.h>

#include <array>
#include <cstdint>

namespace {

constexpr const char* kLoadError9x9[9] = {
    "+++++++++", "+.......+", "+.#...#.+", "+..#.#..+", "+...#...+", "+..#.#..+", "+.#...#.+", "+.......+", "+++++++++",
};

template <size_t W, size_t H>
constexpr std::array<uint8_t, W * H * 4> argb8888(const char* const (&rows)[H]) {
    std::array<uint8_t, W * H * 4> out{};
    for(size_t y = 0; y < H; y++) {
        for(size_t x = 0; x < W; x++) {
            const char c = rows[y][x];
            const uint8_t v = c == '#' ? 0xFF : c == '+' ? 0x80 : 0x00;
            const uint8_t a = c == '.' ? 0x00 : 0xFF;
            const size_t i = (y * W + x) * 4;
            out[i] = v;
            out[i + 1] = v;
            out[i + 2] = v;
            out[i + 3] = a;
        }
    }
    return out;
}

constexpr auto kLoadErrorPixels = argb8888<9, 9>(kLoadError9x9);

} // namespace

extern "C" const lv_image_dsc_t I_load_error_9x9 = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_ARGB8888, 0, 9, 9, 9 * 4, 0},
    uint32_t(kLoadErrorPixels.size()),
    kLoadErrorPixels.data(),
    nullptr,
    nullptr,
};

namespace widget_module {

void scroll_label(lv_obj_t* label) {
    lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_label_ext_set_anim_speed(label, kRowScrollSpeed);
}

} // namespace widget_module
