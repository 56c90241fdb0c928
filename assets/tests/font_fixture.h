// Helpers of the font tests: fixture files, loading through the file-system driver, and
// glyphs read back through the font interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "font/lv_binfont_loader.h"
#include "font/lv_font.h"

namespace assets_test {

/** Drive letters of the host folders the tests read from. */
constexpr char kFixtureDrive = 'T';
constexpr char kBundleDrive = 'B';

void register_drives();
std::string fixture_path(const std::string& name);
std::vector<uint8_t> read_file(const std::string& path);

struct FontDeleter {
    void operator()(lv_font_t* f) const { lv_binfont_destroy(f); }
};
using FontPtr = std::unique_ptr<lv_font_t, FontDeleter>;

/** A fixture font through the library's file-system layer ("T:/<name>"). */
FontPtr load_fixture(const std::string& name);
FontPtr load_buffer(const std::vector<uint8_t>& data);

/** One glyph as the renderer sees it. */
struct GlyphView {
    bool found = false;
    uint16_t adv_w = 0;
    uint16_t box_w = 0, box_h = 0;
    int16_t ofs_x = 0, ofs_y = 0;
    std::vector<uint8_t> a8; // box_w * box_h coverage values
    bool operator==(const GlyphView&) const = default;
};
GlyphView glyph(const lv_font_t* font, uint32_t letter, uint32_t next = 0);

/** Coverage as text rows ('#' for any coverage, '.' for none). */
std::vector<std::string> art(const GlyphView& g);

/** Code points of a range list "0x20-0x7E,0xA0". */
std::vector<uint32_t> code_points(const std::string& ranges);

/** Visit every glyph and bitmap of a font (used to prove a loaded font is safe to use). */
void exercise(const lv_font_t* font);

/** Offsets of the file's tables by tag ("head" -> offset of its size field). */
struct TableRef {
    std::string tag;
    size_t offset;
    uint32_t size;
};
std::vector<TableRef> tables(const std::vector<uint8_t>& data);

} // namespace assets_test
