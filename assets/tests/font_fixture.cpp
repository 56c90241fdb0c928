/*
 * Loads fonts for the tests, from a registered drive or from bytes in memory, and turns what the
 * font interface returns into plain values that can be compared. Loaded fonts come back as owning
 * pointers that destroy them. glyph() asks for the description first and for the bitmap after it,
 * and art() draws that result as text. tables() walks the raw bytes without the loader, so a test
 * can find the place it wants to damage. The drives are shared state and must be registered before
 * a path with a drive letter is opened.
 */
#include "font_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "draw/lv_draw_buf.h"
#include "misc/lv_fs.h"

namespace assets_test {

void register_drives() {
    static std::once_flag once;
    std::call_once(once, [] {
        lv_fs_host_register(kFixtureDrive, ASSET_FIXTURE_DIR, 0);
        lv_fs_host_register(kBundleDrive, ASSET_BUNDLE_DIR, 5120);
    });
}

std::string fixture_path(const std::string& name) { return std::string(ASSET_FIXTURE_DIR) + "/" + name; }

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened gives an empty vector, so callers check for that before they
    // use the bytes.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

FontPtr load_fixture(const std::string& name) {
    register_drives();
    const std::string p = std::string(1, kFixtureDrive) + ":/" + name;
    return FontPtr(lv_binfont_create(p.c_str()));
}

FontPtr load_buffer(const std::vector<uint8_t>& data) {
    // The copy is gone on return, so the font must not keep pointers into the bytes it was loaded
    // from.
    std::vector<uint8_t> copy = data;
    return FontPtr(
        lv_binfont_create_from_buffer(copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(copy.size())));
}

GlyphView glyph(const lv_font_t* font, uint32_t letter, uint32_t next) {
    GlyphView v;
    lv_font_glyph_dsc_t dsc{};
    if (!font->get_glyph_dsc(font, &dsc, letter, next)) return v;
    v.found = true;
    v.adv_w = dsc.adv_w;
    v.box_w = dsc.box_w;
    v.box_h = dsc.box_h;
    v.ofs_x = dsc.ofs_x;
    v.ofs_y = dsc.ofs_y;
    if (dsc.box_w && dsc.box_h) {
        // A wider stride than needed proves the font honours it.
        const uint32_t stride = dsc.box_w + 3;
        // The filler is neither 0 nor 255, so a pixel the font fails to write does not pass for
        // blank or full.
        std::vector<uint8_t> mem(static_cast<size_t>(stride) * dsc.box_h, 0xEE);
        lv_draw_buf_t buf{};
        buf.header.w = dsc.box_w;
        buf.header.h = dsc.box_h;
        buf.header.stride = stride;
        buf.header.cf = LV_COLOR_FORMAT_A8;
        buf.data = mem.data();
        buf.data_size = static_cast<uint32_t>(mem.size());
        const void* r = font->get_glyph_bitmap(&dsc, &buf);
        if (r != nullptr) {
            for (uint32_t y = 0; y < dsc.box_h; y++) {
                for (uint32_t x = 0; x < dsc.box_w; x++) v.a8.push_back(mem[y * stride + x]);
            }
        }
    }
    return v;
}

std::vector<std::string> art(const GlyphView& g) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < g.box_h; y++) {
        std::string r;
        for (uint32_t x = 0; x < g.box_w; x++) {
            const size_t i = static_cast<size_t>(y) * g.box_w + x;
            r += i < g.a8.size() && g.a8[i] ? '#' : '.';
        }
        rows.push_back(r);
    }
    return rows;
}

std::vector<uint32_t> code_points(const std::string& ranges) {
    std::vector<uint32_t> out;
    std::stringstream ss(ranges);
    std::string part;
    while (std::getline(ss, part, ',')) {
        const size_t dash = part.find('-');
        const uint32_t a = std::stoul(part.substr(0, dash), nullptr, 0);
        const uint32_t b = dash == std::string::npos ? a : std::stoul(part.substr(dash + 1), nullptr, 0);
        // Both ends are included: "0x20-0x7E" gives 95 values. The upper end must stay below
        // 0xFFFFFFFF, or c wraps to 0 and the loop never ends.
        for (uint32_t c = a; c <= b; c++) out.push_back(c);
    }
    return out;
}

void exercise(const lv_font_t* font) {
    static const uint32_t probes[] = {0,     1,      '\t',   ' ',    'A',     'g',     0xFF,
                                      0x100, 0x2039, 0x25B6, 0xFFFF, 0x10000, 0x1F600, 0xFFFFFFFF};
    for (uint32_t c : probes) {
        for (uint32_t n : probes) (void)glyph(font, c, n);
    }
    for (uint32_t c = 0; c < 0x300; c++) (void)glyph(font, c, c + 1);
}

std::vector<TableRef> tables(const std::vector<uint8_t>& data) {
    std::vector<TableRef> out;
    size_t off = 0;
    while (off + 8 <= data.size()) {
        uint32_t size;
        std::memcpy(&size, data.data() + off, 4);
        out.push_back({std::string(reinterpret_cast<const char*>(data.data() + off + 4), 4), off, size});
        // The size counts its own 8-byte header. A smaller one is still listed, but the walk stops
        // there, as a size of 0 would never advance.
        if (size < 8) break;
        off += size;
    }
    return out;
}

} // namespace assets_test
