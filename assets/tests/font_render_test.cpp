// Text drawn by the library's renderer: a font made by lv_font_conv and the same glyphs
// through our converter give identical pixels, and so do a compiled-in font and its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/lv_draw.h"
#include "font/lv_font_kivo.h"
#include "font_fixture.h"

using namespace assets_test;

namespace {

/** `text` in white on black into a w x h grey buffer. */
std::vector<uint8_t> render(const lv_font_t* font, const char* text, int32_t w, int32_t h) {
    // One byte per pixel with a stride of w, so two renders of the same size can be compared as
    // whole vectors. Zero is the black background.
    std::vector<uint8_t> mem(static_cast<size_t>(w) * h, 0);
    lv_draw_buf_t buf{};
    EXPECT_EQ(lv_draw_buf_init(&buf, w, h, LV_COLOR_FORMAT_L8, w, mem.data(), static_cast<uint32_t>(mem.size())),
              LV_RESULT_OK);
    lv_layer_t layer{};
    const lv_area_t area{0, 0, w - 1, h - 1};
    lv_layer_init_buf(&layer, &buf, &area);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.text = text;
    dsc.font = font;
    dsc.color = lv_color_white();
    dsc.opa = LV_OPA_COVER;
    // Area ends are inclusive. The box leaves a border of one pixel: for 160 x 40 it spans 1 to
    // 158 across and 1 to 38 down.
    const lv_area_t box{1, 1, w - 2, h - 2};
    lv_draw_label(&layer, &dsc, &box);
    return mem;
}

// Counts pixels that are not black. Two blank images would compare equal, so the tests also ask
// for a minimum of lit pixels.
size_t lit(const std::vector<uint8_t>& px) {
    size_t n = 0;
    for (uint8_t v : px) n += v != 0;
    return n;
}

TEST(FontRender, SameGlyphsFromEitherConverterDrawTheSamePixels) {
    struct Pair {
        const char* conv;
        const char* ours;
        const char* text;
    };
    // The literals are split before "caf" and "d" because a hex escape swallows every hex digit
    // that follows it, and c and d are such digits.
    std::vector<Pair> pairs = {
        {"dejavu_conv_a4.font", "dejavu_ours_a4.font",
         "Wi-Fi \xE2\x96\xB6 \xE2\x80\xB9"
         "caf\xC3\xA9\xE2\x80\xBA \xE2\x88\x9E"},
    };
#if ASSET_HAVE_INTEROP
    pairs.push_back({"conv_a8_plain.font", "ours_a8.font", "AT Vo WAVE y\xC5\x93 \xE2\x80\xA6 T.,"});
    pairs.push_back({"conv_a4_rle.font", "ours_a4.font",
                     "AVATAR \xC5\x81\xC3\xB3"
                     "d\xC5\xBA"});
#endif
    for (const Pair& p : pairs) {
        FontPtr a = load_fixture(p.conv);
        FontPtr b = load_fixture(p.ours);
        ASSERT_TRUE(a && b) << p.conv;
        const std::vector<uint8_t> pa = render(a.get(), p.text, 160, 40);
        const std::vector<uint8_t> pb = render(b.get(), p.text, 160, 40);
        EXPECT_GT(lit(pa), 50u) << p.conv << ": the text must show";
        EXPECT_EQ(pa, pb) << p.conv << " vs " << p.ours;
    }
}

TEST(FontRender, CompiledInFontsDrawLikeTheirFiles) {
    register_drives();
    const std::pair<const lv_font_t*, const char*> fonts[] = {
        {&lv_font_kivo_regular_5, "B:/shared/fonts/kivo_regular_5.font"},
        {&lv_font_kivo_regular_9, "B:/shared/fonts/kivo_regular_9.font"},
    };
    // Besides ASCII the text holds U+25B6, accented letters and the hair space U+200A, so glyphs
    // from several ranges are drawn and not just compared.
    const char* text = "Power off in 00:30 \xE2\x96\xB6 \xC3\x84\xC3\xA9\xC3\xB1\xE2\x80\x8A!";
    for (const auto& [compiled, path] : fonts) {
        FontPtr file(lv_binfont_create(path));
        ASSERT_NE(file, nullptr) << path;
        const std::vector<uint8_t> pa = render(compiled, text, 160, 16);
        // Only the compiled-in render is counted, since the next check requires the file's render
        // to equal it.
        EXPECT_GT(lit(pa), 40u) << path;
        EXPECT_EQ(pa, render(file.get(), text, 160, 16)) << path;
    }
}

} // namespace
