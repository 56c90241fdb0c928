// Shared helpers of the widget modules, and the built-in images, drawn here as text so they read
// in review: '#' opaque white, '+' opaque grey, 'r' opaque red, '.' transparent.
#include "builtin_images.h"
#include "widget_module_internal.h"

#include <extensions/lv_label_ext.h>

#include <array>
#include <cstdint>

namespace {

constexpr const char* kLoadError9x9[9] = {
    "+++++++++", "+.......+", "+.#...#.+", "+..#.#..+", "+...#...+", "+..#.#..+", "+.#...#.+", "+.......+", "+++++++++",
};

// Error marks for screens that must not depend on the card: the front's red disc with a white cross
// ('r' red, '#' white), the back's white ring with a cross.
constexpr const char* kErrorFront8x8[8] = {
    "..rrrr..", ".rrrrrr.", "rr#rr#rr", "rrr##rrr", "rrr##rrr", "rr#rr#rr", ".rrrrrr.", "..rrrr..",
};
constexpr const char* kErrorBack11x11[11] = {
    "...#####...", "..#.....#..", ".#.......#.", "#..#...#..#", "#...#.#...#", "#....#....#",
    "#...#.#...#", "#..#...#..#", ".#.......#.", "..#.....#..", "...#####...",
};

// Bytes blue, green, red, alpha per pixel.
template <size_t W, size_t H>
constexpr std::array<uint8_t, W * H * 4> argb8888(const char* const (&rows)[H]) {
    std::array<uint8_t, W * H * 4> out{};
    for(size_t y = 0; y < H; y++) {
        for(size_t x = 0; x < W; x++) {
            const char c = rows[y][x];
            uint8_t r = 0, g = 0, b = 0;
            if(c == '#') r = g = b = 0xFF;
            if(c == '+') r = g = b = 0x80;
            if(c == 'r') {
                r = 0xE0;
                g = 0x20;
                b = 0x20;
            }
            const size_t i = (y * W + x) * 4;
            out[i] = b;
            out[i + 1] = g;
            out[i + 2] = r;
            out[i + 3] = c == '.' ? 0x00 : 0xFF;
        }
    }
    return out;
}

constexpr auto kLoadErrorPixels = argb8888<9, 9>(kLoadError9x9);
constexpr auto kErrorFrontPixels = argb8888<8, 8>(kErrorFront8x8);
constexpr auto kErrorBackPixels = argb8888<11, 11>(kErrorBack11x11);

} // namespace

#define BUILTIN_IMAGE(name, w, h, pixels)                                     \
    extern "C" const lv_image_dsc_t name = {                                  \
        {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_ARGB8888, 0, w, h, (w)*4, 0}, \
        uint32_t(pixels.size()),                                              \
        pixels.data(),                                                        \
        nullptr,                                                              \
        nullptr,                                                              \
    }

BUILTIN_IMAGE(I_load_error_9x9, 9, 9, kLoadErrorPixels);
BUILTIN_IMAGE(I_error_front_8x8, 8, 8, kErrorFrontPixels);
BUILTIN_IMAGE(I_error_back_11x11, 11, 11, kErrorBackPixels);

namespace widget_module {

void scroll_label(lv_obj_t* label) {
    lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_label_ext_set_anim_speed(label, kRowScrollSpeed);
}

void keep_to_one_line(lv_obj_t* label) {
    lv_label_ext_set_max_lines(label, 1);
}

} // namespace widget_module
