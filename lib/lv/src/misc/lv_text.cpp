// UTF-8 decoding, text width and line breaking.
#include "lv_text.h"

#include <cstring>

namespace {
// Decodes UTF-8 text and, on top of that, measures it and splits it into lines for a font. Text is
// walked with lv_text_encoded_next, which advances a byte index, so lengths and positions are in
// bytes while widths add up per letter. lv_text_get_size calls lv_text_get_next_line until the
// text is used up. Both measuring loops feed their letters through a Recolor of their own when the
// flag asks for it, so no parser state survives a call.
bool is_break_char(uint32_t c) {
    return c == ' ' || c == ',' || c == '.' || c == ';' || c == ':' || c == '-' || c == '_' || c == ')' || c == ']' || c == '}' || c == '\t';
}

// Recolour command parser: tells whether a letter is printed.
struct Recolor {
    // WAIT is plain text, PAR the parameter after '#', IN the coloured text. In "#ff0000 Hi#" the
    // '#', the digits and the space are consumed, "Hi" is printed, and the last '#' returns to
    // WAIT. The parameter is not checked: everything up to the first space is swallowed.
    enum {
        WAIT,
        PAR,
        IN
    } state = WAIT;
    // Returns true if the letter is part of a command (not printed).
    bool consume(uint32_t letter) {
        if (letter == '#') {
            if (state == WAIT) {
                state = PAR;
                return true;
            }
            if (state == PAR) {
                state = WAIT;
                return false;
            } // "##": a literal '#'
            if (state == IN) {
                state = WAIT;
                return true;
            }
        }
        if (state == PAR) {
            if (letter == ' ') state = IN;
            return true;
        }
        return false;
    }
};

int32_t letter_w(const lv_font_t* font, uint32_t l, uint32_t next) { return lv_font_get_glyph_width(font, l, next); }
} // namespace

extern "C" {

// Judges by the lead byte alone, without looking at the bytes that follow. A terminator or a stray
// continuation byte counts as 1.
uint32_t lv_text_encoded_size(const char* txt) {
    auto c = uint8_t(txt[0]);
    if ((c & 0x80) == 0) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

uint32_t lv_text_encoded_next(const char* txt, uint32_t* i_in) {
    uint32_t dummy = 0;
    uint32_t* i = i_in ? i_in : &dummy;
    auto b = [&](uint32_t k) { return uint8_t(txt[*i + k]); };
    uint8_t c = b(0);
    // The index stays put at the terminator, so repeated calls keep returning 0.
    if (c == 0) return 0;
    // The checks below run left to right and stop at the first mismatch. A terminator is not a
    // continuation byte, so a sequence cut off by the end of the text is never read past it.
    auto cont = [&](uint32_t k) { return (b(k) & 0xC0) == 0x80; };
    if ((c & 0x80) == 0) {
        (*i)++;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(1)) {
        // Computed before the index moves, because b() reads relative to *i. Bytes C3 A9 give (3
        // << 6) | 0x29 = 0xE9.
        uint32_t r = (uint32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
        *i += 2;
        return r;
    }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        uint32_t r = (uint32_t(c & 0x0F) << 12) | (uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        *i += 3;
        return r;
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        uint32_t r = (uint32_t(c & 0x07) << 18) | (uint32_t(b(1) & 0x3F) << 12) | (uint32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        *i += 4;
        return r;
    }
    (*i)++; // stray byte: skip it alone
    return c;
}

uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t i = 0, n = 0;
    while (txt[i]) {
        lv_text_encoded_next(txt, &i);
        n++;
    }
    return n;
}

// A letter_id beyond the end stops at the terminator and gives the text's length in bytes.
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id) {
    uint32_t i = 0;
    for (uint32_t k = 0; k < letter_id && txt[i]; k++) lv_text_encoded_next(txt, &i);
    return i;
}

int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space, lv_text_flag_t flag) {
    if (!txt || !font || length == 0) return 0;
    Recolor rc;
    int32_t w = 0;
    uint32_t i = 0;
    bool any = false;
    while (i < length && txt[i]) {
        uint32_t l = lv_text_encoded_next(txt, &i);
        uint32_t j = i;
        // Looks ahead with a copy of the index, so the following letter can influence this glyph's
        // width without being skipped. It is 0 at the end of the range.
        uint32_t next = (i < length && txt[i]) ? lv_text_encoded_next(txt, &j) : 0;
        if ((flag & LV_TEXT_FLAG_RECOLOR) && rc.consume(l)) continue;
        if (l == '\n' || l == '\r') continue;
        w += letter_w(font, l, next) + letter_space;
        any = true;
    }
    // Spacing goes between letters only: three letters of 8 with spacing 2 add up to 30, and the
    // result is 28.
    if (any) w -= letter_space;
    return w;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    return lv_text_get_width_with_flags(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                               int32_t* used_width, lv_text_flag_t flag) {
    if (used_width) *used_width = 0;
    if (!txt || !txt[0] || len == 0) return 0;
    if (flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    Recolor rc;
    int32_t w = 0;
    uint32_t i = 0;
    uint32_t last_break = 0; // bytes up to and including the last break char
    int32_t w_at_break = 0;
    bool any = false, prev_break = false;
    while (i < len && txt[i]) {
        uint32_t start = i;
        uint32_t l = lv_text_encoded_next(txt, &i);
        if (l == '\n' || l == '\r') {
            // "\r\n" counts as one line break.
            if (l == '\r' && txt[i] == '\n') i++;
            if (used_width) *used_width = any ? w - letter_space : 0;
            return i;
        }
        uint32_t j = i;
        uint32_t next = (i < len && txt[i]) ? lv_text_encoded_next(txt, &j) : 0;
        if ((flag & LV_TEXT_FLAG_RECOLOR) && rc.consume(l)) continue;
        int32_t lw = letter_w(font, l, next);
        // The first printed letter is accepted even when wider than max_width, so a narrow limit
        // still makes progress and the caller's loop ends.
        if (any && w + lw > max_width) {
            const bool word_end = l == ' ' && !prev_break && !(flag & LV_TEXT_FLAG_BREAK_ALL);
            // A word fits only together with the space that ends it: a word that exactly fills the
            // width moves to the next line. Further spaces never break.
            if (l != ' ' || word_end) {
                // Overflow: break at the last break char, else before this letter (after this space
                // when the word is the first of the line).
                if (last_break > 0 && !(flag & LV_TEXT_FLAG_BREAK_ALL)) {
                    if (used_width) *used_width = w_at_break;
                    return last_break;
                }
                if (used_width) *used_width = w - letter_space;
                // The space that overflowed is taken into this line, so the next one does not
                // start with it; any other letter is left for the next line.
                return l == ' ' ? i : start;
            }
        }
        prev_break = is_break_char(l);
        w += lw + letter_space;
        any = true;
        if (is_break_char(l)) {
            last_break = i;
            // The width up to the break leaves out a space but keeps punctuation. With letters of
            // 8 and spacing 1, "ab " has w = 27, and 27 - 8 - 2 = 17 is the width of "ab". A
            // leading space would give -1, hence the clamp.
            w_at_break = (l == ' ') ? w - lw - 2 * letter_space : w - letter_space;
            if (w_at_break < 0) w_at_break = 0;
        }
    }
    // The text ended without overflowing; unlike at a wrap, trailing spaces count in the width
    // here.
    if (used_width) *used_width = any ? w - letter_space : 0;
    return i;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space, int32_t line_space,
                      int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (!text || !font) return;
    int32_t lh = lv_font_get_line_height(font);
    if (!text[0]) {
        size_res->y = lh;
        return;
    }
    if (flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    uint32_t pos = 0, total = uint32_t(std::strlen(text));
    int32_t lines = 0;
    while (pos < total) {
        int32_t used = 0;
        uint32_t n = lv_text_get_next_line(text + pos, total - pos, font, letter_space, max_width, &used, flag);
        if (n == 0) break;
        size_res->x = LV_MAX(size_res->x, used);
        pos += n;
        lines++;
    }
    // A final newline opens one more, empty line. "a\n" has two lines: with line height 16 and
    // line_space 4 the height is 2 * 16 + 4 = 36.
    if (total > 0 && (text[total - 1] == '\n')) lines++;
    if (lines == 0) lines = 1;
    size_res->y = lines * lh + (lines - 1) * line_space;
}

} // extern "C"
