// Font lookups through the fallback chain.
#include "lv_font.h"

#include <cstring>

#if LV_HAVE_BUILTIN_FONTS
#include "lv_font_kivo.h"
#endif

namespace {
// Returning false sends lv_font_get_glyph_dsc on to its placeholder branch.
bool empty_glyph_dsc(const lv_font_t*, lv_font_glyph_dsc_t*, uint32_t, uint32_t) { return false; }
const void* empty_glyph_bitmap(lv_font_glyph_dsc_t*, lv_draw_buf_t*) { return nullptr; }
// Used when no font is linked in at all: every glyph is a placeholder.
const lv_font_t kEmptyFont = {empty_glyph_dsc, empty_glyph_bitmap, nullptr, 9, 2, 0, 0, 0, -1, 1, nullptr, nullptr, nullptr};
} // namespace

extern "C" {

const lv_font_t* lv_font_get_default(void) {
#if LV_HAVE_BUILTIN_FONTS
    return &lv_font_kivo_regular_9;
#else
    return &kEmptyFont;
#endif
}

bool lv_font_get_glyph_dsc(const lv_font_t* font_p, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    // This clears req_raw_bitmap as well, so a caller that wants the packed bitmap has to set it
    // after this call.
    std::memset(dsc_out, 0, sizeof *dsc_out);
    if (!font_p) return false;
    const lv_font_t* f = font_p;
    int depth = 0;
    // At most 8 fonts are asked, which also ends the search when fallbacks form a loop.
    while (f && depth++ < 8) {
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            dsc_out->is_placeholder = 0;
            return true;
        }
        // Drops whatever the font wrote before it gave up, so the next font starts from zero.
        std::memset(dsc_out, 0, sizeof *dsc_out);
        f = f->fallback;
    }
    // Missing everywhere. Zero-width characters stay invisible; others draw as a box.
    if (letter < 0x20 || letter == 0x200B || letter == 0x200C || letter == 0x200D || letter == 0x2060 || letter == 0xFEFF) {
        // is_placeholder and the sizes stay 0 here, so nothing is drawn and the pen does not move.
        dsc_out->resolved_font = font_p;
        return false;
    }
    dsc_out->resolved_font = font_p;
    // With line height 9 and base_line 2, the box is 9 high and 4 wide, the advance is 5 and ofs_y
    // is -2, which puts its bottom edge on the bottom of the line.
    dsc_out->box_h = uint16_t(font_p->line_height > 0 ? font_p->line_height : 0);
    dsc_out->box_w = uint16_t(dsc_out->box_h / 2);
    dsc_out->adv_w = uint16_t(dsc_out->box_w + 1);
    dsc_out->ofs_y = int16_t(-font_p->base_line);
    dsc_out->is_placeholder = 1;
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g, lv_draw_buf_t* draw_buf) {
    const lv_font_t* f = g->resolved_font;
    if (!f || !f->get_glyph_bitmap || g->is_placeholder) return nullptr;
    return f->get_glyph_bitmap(g, draw_buf);
}

void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t* g) {
    const lv_font_t* f = g->resolved_font;
    if (f && f->release_glyph) f->release_glyph(f, g);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    bool ok = lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    // A placeholder counts with its own advance although the lookup returned false. Zero-width
    // characters and a null font give 0.
    return (ok || g.is_placeholder) ? g.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) { return font ? font->line_height : 0; }

void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning) {
    if (font) font->kerning = kerning;
}

} // extern "C"
