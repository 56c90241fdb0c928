// XPM2 decoder.
#include "xpm.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

// Decodes XPM2 text in three steps that must run in order: header, colours, pixels. The state here
// carries the position and the results from one step to the next. A section stop that is still
// null means that section is not decoded yet; once set, it makes a repeated header or colour call
// return at once. Table keys point into the caller's text instead of holding copies, so the text
// must outlive the decoder. Pixel decoding starts from the end of the colour section, so it can
// run again for another output format.
struct Xpm {
    const char* data;
    const char* header_section_stop;
    const char* colors_section_stop;
    const char* cursor;
    XpmHeaderData header_data;
    XpmColorTableItem* color_table;
};

namespace {

constexpr const char* kTag = "Xpm";

// Indexed by XpmColorType, so the order must follow that enum. The symbolic type "s" is absent
// because decode_color_entry skips it before searching here.
const char* const xpm_color_type_keys[XpmColorTypeCount] = {"c", "g", "g4", "m"};

/** Rank of each colour type per output format: the lowest rank present gives the colour. */
const uint8_t xpm_color_type_ranks[XpmPixelFormatCount][XpmColorTypeCount] = {
    {0, 1, 2, 3},
    {2, 0, 1, 3},
};

struct PresetColor {
    const char* name;
    Color color;
};

// Initialisers run blue, green, red, alpha, so red is {0, 0, 255, 255}. Only "none" has alpha 0.
const PresetColor xpm_preset_colors[] = {
    {"none", {0, 0, 0, 0}},         {"black", {0, 0, 0, 255}},      {"white", {255, 255, 255, 255}},
    {"red", {0, 0, 255, 255}},      {"green", {0, 255, 0, 255}},    {"blue", {255, 0, 0, 255}},
    {"yellow", {0, 255, 255, 255}}, {"cyan", {255, 255, 0, 255}},   {"magenta", {255, 0, 255, 255}},
    {"gray", {128, 128, 128, 255}}, {"grey", {128, 128, 128, 255}},
};

typedef void (*XpmPixelWriter)(uint8_t* out, Color color);

void write_bgra8888(uint8_t* out, Color c) {
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
    out[3] = c.a;
}

void write_la88(uint8_t* out, Color c) {
    out[0] = color_rgb_to_l8(c);
    out[1] = c.a;
}

const XpmPixelWriter xpm_pixel_writers[XpmPixelFormatCount] = {write_bgra8888, write_la88};
// Each entry must equal the number of bytes the writer at the same index stores, as it sets both
// the buffer size and the pixel offsets.
const size_t kBytesPerPixel[XpmPixelFormatCount] = {4, 2};

// '\r' counts as a blank, so the "\r" of a CRLF ending is skipped with trailing blanks; '\n' does
// not, so skipping blanks never leaves the line.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The terminating NUL counts as a line end, which keeps the scanning loops inside the text.
bool is_line_end(const char* p) {
    return *p == '\n' || *p == '\0';
}

/** "\n" or "\r\n" at p: its length, else 0. */
size_t line_break(const char* p) {
    if(p[0] == '\n') return 1;
    // p[1] is read only when p[0] is '\r', so the read cannot pass the NUL.
    if(p[0] == '\r' && p[1] == '\n') return 2;
    return 0;
}

/** The next token on this line (skipping blanks): its start and length; length 0 at the line's end. */
const char* next_token(const char** cursor, size_t* length) {
    const char* p = *cursor;
    while(is_blank(*p)) p++;
    const char* start = p;
    while(!is_line_end(p) && !is_blank(*p)) p++;
    *length = size_t(p - start);
    *cursor = p;
    return start;
}

// Tokens are slices without a terminator, so the lengths are compared first. This also keeps "g"
// from matching "g4". Letter case is ignored.
bool token_is(const char* token, size_t length, const char* word) {
    return std::strlen(word) == length && strncasecmp(token, word, length) == 0;
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/** "#" and 3, 6, 9 or 12 hex digits, or a preset name. */
bool parse_color(const char* token, size_t length, Color* out) {
    if(length >= 1 && token[0] == '#') {
        const size_t digits = length - 1;
        // Zero needs its own test because 0 % 3 is 0, and a lone "#" would otherwise pass.
        if(digits == 0 || digits % 3 != 0 || digits > 12) return false;
        const size_t n = digits / 3;
        // Largest value of n hex digits: 15 for n = 1, 65535 for n = 4.
        const uint32_t max = (1u << (4 * n)) - 1;
        uint32_t channel[3];
        for(size_t c = 0; c < 3; c++) {
            uint32_t v = 0;
            for(size_t i = 0; i < n; i++) {
                const int d = hex_digit(token[1 + c * n + i]);
                if(d < 0) return false;
                v = v * 16 + uint32_t(d);
            }
            // Scales to 0..255, rounding down: "#111" gives 1 * 255 / 15 = 17. The largest
            // product, 65535 * 255, still fits in 32 bits.
            channel[c] = v * 255 / max;
        }
        *out = Color{uint8_t(channel[2]), uint8_t(channel[1]), uint8_t(channel[0]), 255};
        return true;
    }
    for(const PresetColor& preset : xpm_preset_colors) {
        if(token_is(token, length, preset.name)) {
            *out = preset.color;
            return true;
        }
    }
    return false;
}

/** An unsigned decimal number of this line (after blanks), at most `limit`; digits only. */
bool parse_number(const char** cursor, unsigned limit, unsigned* out, bool* present) {
    const char* p = *cursor;
    while(is_blank(*p)) p++;
    *present = *p >= '0' && *p <= '9';
    if(!*present) return false;
    uint64_t v = 0;
    while(*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p - '0');
        if(v > 0xFFFFFFFFull) v = 0xFFFFFFFFull; // saturates: refused by the limit
        p++;
    }
    *cursor = p;
    *out = unsigned(v);
    return v <= limit;
}

// Only spaces and tabs are skipped, and the line break must directly follow "XPM2", so a blank
// line before the signature or a space after it is refused. The cursor moves only on success.
bool decode_signature(const char** cursor) {
    const char* p = *cursor;
    while(*p == ' ' || *p == '\t') p++;
    if(*p != '!') return false;
    p++;
    while(*p == ' ' || *p == '\t') p++;
    if(strncasecmp(p, "XPM2", 4) != 0) return false;
    p += 4;
    const size_t lb = line_break(p);
    if(!lb) return false;
    *cursor = p + lb;
    return true;
}

bool decode_color_entry(Xpm* xpm, size_t index) {
    // A reference to the shared cursor, so it moves even when the entry fails; xpm_decode_colors
    // puts it back.
    const char*& p = xpm->cursor;
    const size_t lb = line_break(p);
    if(!lb) {
        ORVO_LOG_E(kTag, "Expected newline before color entry %zu", index);
        return false;
    }
    p += lb;
    const unsigned cpp = xpm->header_data.chars_per_pixel;
    size_t key_length = 0;
    while(key_length < cpp && !is_line_end(p + key_length)) key_length++;
    if(key_length < cpp) {
        ORVO_LOG_E(kTag, "Color entry %zu: expected key of %u chars, got '%.*s'", index, cpp, int(key_length), p);
        return false;
    }
    XpmColorTableItem& item = xpm->color_table[index];
    item.key = p;
    p += cpp;
    // XpmColorTypeCount (4) is worse than every real rank (0 to 3), so the first colour parsed is
    // taken for both formats. That is why testing format 0 alone at the end is enough.
    int best_rank[XpmPixelFormatCount] = {XpmColorTypeCount, XpmColorTypeCount};
    for(;;) {
        size_t type_length = 0;
        const char* type = next_token(&p, &type_length);
        if(type_length == 0) break;
        size_t value_length = 0;
        const char* value = next_token(&p, &value_length);
        if(value_length == 0) {
            ORVO_LOG_E(kTag, "Missing value for color type '%.*s'", int(type_length), type);
            return false;
        }
        // Its value has already been consumed, so the loop goes on with the next pair.
        if(token_is(type, type_length, "s")) continue;
        int color_type = -1;
        for(int t = 0; t < XpmColorTypeCount; t++) {
            if(token_is(type, type_length, xpm_color_type_keys[t])) color_type = t;
        }
        if(color_type < 0) {
            ORVO_LOG_E(kTag, "Unknown color type '%.*s'", int(type_length), type);
            return false;
        }
        Color color;
        if(!parse_color(value, value_length, &color)) {
            ORVO_LOG_E(kTag, "Failed to parse color value '%.*s' for type '%.*s'", int(value_length), value,
                       int(type_length), type);
            return false;
        }
        for(int f = 0; f < XpmPixelFormatCount; f++) {
            const int rank = xpm_color_type_ranks[f][color_type];
            // Lower rank wins, and on a tie the later pair does. With "c #FF0000 g #808080", BGRA
            // keeps red (c rank 0 beats g rank 1), while LA88 takes the grey (g rank 0 beats c
            // rank 2).
            if(rank <= best_rank[f]) {
                best_rank[f] = rank;
                item.colors.colors[f] = color;
            }
        }
    }
    // Only symbolic pairs (or none): no colour.
    return best_rank[0] < XpmColorTypeCount;
}

} // namespace

extern "C" {

Xpm* xpm_alloc(const char* text) {
    orvo_check(text);
    // Zeroed memory leaves both section stops null, which marks header and colours as not decoded.
    Xpm* xpm = static_cast<Xpm*>(orvo_calloc(1, sizeof(Xpm)));
    xpm->data = text;
    xpm->cursor = text;
    return xpm;
}

void xpm_free(Xpm* xpm) {
    orvo_check(xpm);
    orvo_free(xpm->color_table);
    orvo_free(xpm);
}

// Works on a local pointer and stores header, cursor and stop only at the end, so a failed call
// leaves the decoder unchanged.
bool xpm_decode_header(Xpm* xpm) {
    orvo_check(xpm);
    if(xpm->header_section_stop) return true;
    orvo_check(xpm->cursor == xpm->data);
    const char* p = xpm->data;
    if(!decode_signature(&p)) {
        ORVO_LOG_E(kTag, "Missing or malformed XPM2 signature line");
        return false;
    }
    const unsigned limits[4] = {XPM_MAX_WIDTH, XPM_MAX_HEIGHT, XPM_MAX_COLORS, XPM_MAX_CHARS_PER_PIXEL};
    unsigned values[4] = {0, 0, 0, 0};
    bool in_range = true;
    int count = 0;
    for(; count < 4; count++) {
        bool present = false;
        if(!parse_number(&p, limits[count], &values[count], &present)) {
            // A missing number ends the loop, while one out of range is only noted. Counting
            // therefore goes on, and the log can tell "too few values" from "invalid value". A
            // line break is not a blank, so values on the next line are not counted.
            if(!present) break;
            in_range = false;
        }
    }
    if(count < 4) {
        ORVO_LOG_E(kTag, "Expected 4 header values, got %d", count);
        return false;
    }
    if(!in_range || values[0] == 0 || values[1] == 0 || values[2] == 0 || values[3] == 0) {
        ORVO_LOG_E(kTag, "Header contains invalid value(s)");
        return false;
    }
    while(is_blank(*p)) p++;
    if(!is_line_end(p)) {
        size_t length = 0;
        const char* token = next_token(&p, &length);
        ORVO_LOG_E(kTag, "Unexpected token after header: '%.*s'", int(length), token);
        return false;
    }
    // A trailing "\r" before the line break was skipped as a blank: the break starts at p.
    if(p > xpm->data && p[-1] == '\r' && *p == '\n') p--;
    xpm->header_data = XpmHeaderData{values[0], values[1], values[2], values[3]};
    xpm->cursor = p;
    xpm->header_section_stop = p;
    return true;
}

XpmHeaderData xpm_get_header_data(Xpm* xpm) {
    orvo_check(xpm);
    orvo_check(xpm->header_section_stop);
    return xpm->header_data;
}

bool xpm_decode_colors(Xpm* xpm) {
    orvo_check(xpm);
    if(xpm->colors_section_stop) return true;
    orvo_check(xpm->header_section_stop);
    orvo_check(xpm->cursor == xpm->header_section_stop);
    // Releases the table left by an earlier failed attempt.
    orvo_free(xpm->color_table);
    xpm->color_table =
        static_cast<XpmColorTableItem*>(orvo_calloc(xpm->header_data.colors_count, sizeof(XpmColorTableItem)));
    for(size_t i = 0; i < xpm->header_data.colors_count; i++) {
        if(!decode_color_entry(xpm, i)) {
            // Rewinds so that another call passes the cursor check above and starts from the first
            // entry.
            xpm->cursor = xpm->header_section_stop;
            return false;
        }
    }
    xpm->colors_section_stop = xpm->cursor;
    return true;
}

void* xpm_decode_pixels(Xpm* xpm, XpmPixelFormat format, size_t* size) {
    orvo_check(xpm);
    orvo_check(xpm->header_section_stop && xpm->colors_section_stop);
    // The cast turns a negative value into a huge one, so a single comparison covers both ends of
    // the range.
    orvo_check(unsigned(format) < XpmPixelFormatCount);
    const XpmHeaderData& h = xpm->header_data;
    const size_t bpp = kBytesPerPixel[format];
    // The header limits bound this to 1024 * 1024 * 4 = 4194304 bytes.
    const size_t bytes = size_t(h.width) * h.height * bpp;
    uint8_t* out = static_cast<uint8_t*>(orvo_malloc(bytes));
    const char* p = xpm->colors_section_stop;
    // Error paths below return through this, so the buffer is released on failure.
    auto fail = [out]() -> void* {
        orvo_free(out);
        return nullptr;
    };
    for(size_t row = 0; row < h.height; row++) {
        const size_t lb = line_break(p);
        if(!lb) {
            ORVO_LOG_E(kTag, "Expected newline before pixel row %zu", row);
            return fail();
        }
        p += lb;
        for(size_t col = 0; col < h.width; col++) {
            // Checks the whole key for a line end before memcmp reads it, which keeps the
            // comparison inside the text.
            for(size_t i = 0; i < h.chars_per_pixel; i++) {
                if(is_line_end(p + i)) {
                    ORVO_LOG_E(kTag, "Pixel row %zu ended early at column %zu (expected %u pixel keys)", row, col,
                               h.width);
                    return fail();
                }
            }
            const XpmColorTableItem* item = nullptr;
            // Linear search that stops at the first match, so for duplicate keys the earlier table
            // entry wins.
            for(size_t c = 0; c < h.colors_count && !item; c++) {
                if(std::memcmp(xpm->color_table[c].key, p, h.chars_per_pixel) == 0) item = &xpm->color_table[c];
            }
            if(!item) {
                ORVO_LOG_E(kTag, "Unknown pixel key '%.*s' at row %zu, column %zu", int(h.chars_per_pixel), p, row, col);
                return fail();
            }
            // With width 2 and 4 bytes per pixel, row 1, column 0 lands at offset (1 * 2 + 0) * 4
            // = 8.
            xpm_pixel_writers[format](out + (row * h.width + col) * bpp, item->colors.colors[format]);
            p += h.chars_per_pixel;
        }
    }
    // The final line break is optional, and just one is accepted; a further empty line counts as
    // unexpected data.
    p += line_break(p);
    if(*p != '\0') {
        ORVO_LOG_E(kTag, "Unexpected data after pixel rows");
        return fail();
    }
    xpm->cursor = p;
    if(size) *size = bytes;
    return out;
}

} // extern "C"
