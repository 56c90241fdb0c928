// Fonts: glyph lookup through every character map type, kerning, bitmap depths and
// storage, lv_font_conv interoperability, malformed files, and the bundle's fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "font/lv_font_fmt_txt.h"
#include "font/lv_font_kivo.h"
#include "font_fixture.h"

using namespace assets_test;

namespace {

using Art = std::vector<std::string>;

// Expected pixels by code point, one string per row and '#' for ink. The rows of a shape must be
// equally long, because the width of the first one is taken as the box width. The keys run from
// ASCII to 0x1F600, which does not fit in 16 bits.
const std::map<uint32_t, Art>& probe_shapes() {
    static const std::map<uint32_t, Art> shapes = {
        {'A', {".#.", "#.#", "###", "#.#", "#.#"}},
        {'C', {".##", "#..", "#..", "#..", ".##"}},
        {'g', {".##", "#.#", ".##", "..#", "##."}},
        {'i', {"#", ".", "#", "#", "#"}},
        {0xE9, {"..#", ".#.", ".#.", "###", "#..", ".##"}},
        {0x2039, {".#", "#.", ".#"}},
        {0x221E, {".#.#.", "#.#.#", ".#.#."}},
        {0x25B6, {"#....", "##...", "###..", "####.", "#####", "####.", "###..", "##...", "#...."}},
        {0x1F600, {"########", "#......#", "#.#..#.#", "#......#", "#.####.#", "########"}},
    };
    return shapes;
}

// One fixture file and how its data must be stored. The glyphs are the same in all variants, so a
// single test body serves them all.
struct ProbeVariant {
    const char* file;
    int expected_cmap_type; // -1: any
    int expected_format;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the file name for a
// failing parameter instead of its raw bytes.
void PrintTo(const ProbeVariant& v, std::ostream* os) { *os << v.file; }

class ProbeFontTest : public ::testing::TestWithParam<ProbeVariant> {};

// Runs once per variant. It checks the storage first, so that a variant which silently fell back
// to another map type or bitmap format cannot pass on correct pixels alone.
TEST_P(ProbeFontTest, GlyphsMetricsAndMapsAreThoseDrawn) {
    const ProbeVariant& v = GetParam();
    FontPtr font = load_fixture(v.file);
    ASSERT_NE(font, nullptr) << v.file;
    EXPECT_EQ(font->line_height, 8);
    EXPECT_EQ(font->base_line, 2);

    const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    EXPECT_EQ(dsc->bitmap_format, v.expected_format);
    EXPECT_EQ(dsc->bpp, 1);
    if (v.expected_cmap_type >= 0) {
        std::set<int> types;
        // A font may hold several maps of different types, so it is enough that the expected type
        // is among them.
        for (uint32_t i = 0; i < dsc->cmap_num; i++) types.insert(dsc->cmaps[i].type);
        EXPECT_TRUE(types.count(v.expected_cmap_type)) << "the variant must exercise its map type";
    }

    for (const auto& [code, shape] : probe_shapes()) {
        const GlyphView g = glyph(font.get(), code);
        ASSERT_TRUE(g.found) << std::hex << code;
        EXPECT_EQ(art(g), shape) << std::hex << code;
        EXPECT_EQ(g.box_w, shape[0].size());
        // With 1 bit per pixel there is no grey: a stored 0 must expand to 0 and a stored 1 to
        // 255. art() would not notice a wrong grey, as it shows any coverage as '#'.
        for (uint8_t a : g.a8) EXPECT_TRUE(a == 0 || a == 255);
    }
    // Placement: descender below the baseline, offsets and advances as drawn.
    EXPECT_EQ(glyph(font.get(), 'g').ofs_y, -2);
    // ofs_y is the distance from the baseline to the bottom of the box. 'A' stands on the baseline
    // at 0, U+2039 floats one row above it, and 'g' above reaches two rows below, which is the
    // whole base_line of 2.
    EXPECT_EQ(glyph(font.get(), 'A').ofs_y, 0);
    EXPECT_EQ(glyph(font.get(), 0x2039).ofs_y, 1);
    EXPECT_EQ(glyph(font.get(), 'i').ofs_x, 1);
    EXPECT_EQ(glyph(font.get(), 'A').adv_w, 4);
    EXPECT_EQ(glyph(font.get(), 'B').adv_w, 7);
    EXPECT_EQ(glyph(font.get(), 0x1F600).adv_w, 9);
    // A space is a glyph with an advance and an empty box. It must be reported as found, unlike a
    // letter the font does not have.
    const GlyphView space = glyph(font.get(), ' ');
    EXPECT_TRUE(space.found);
    EXPECT_EQ(space.adv_w, 4);
    EXPECT_EQ(space.box_w * space.box_h, 0);
    // A tab is two spaces.
    EXPECT_EQ(glyph(font.get(), '\t').adv_w, 8);

    // Letters the font lacks, including neighbours of present ones and gaps inside ranges.
    for (uint32_t missing :
         std::vector<uint32_t>{0, 'D', 'F', 'h', 'z', 0xE8, 0xEA, 0x203B, 0x25B5, 0x1F5FF, 0x1F601, 0xFFFFFFFF}) {
        lv_font_glyph_dsc_t d{};
        EXPECT_FALSE(font->get_glyph_dsc(font.get(), &d, missing, 0)) << std::hex << missing;
        // Glyph id 0 stands for "no such letter", so real glyphs start at 1. The neighbours tried
        // here catch range ends that are off by one: 0xE8 and 0xEA surround 0xE9, which is
        // present.
        EXPECT_EQ(lv_font_fmt_txt_get_glyph_id(font.get(), missing), 0u);
    }
}

// Four variants pin a map type. The others pass -1 and are there for the automatic choice or for
// the bitmap format. An enum value of 0 is still checked, since only negative values skip the
// test.
INSTANTIATE_TEST_SUITE_P(
    Variants, ProbeFontTest,
    ::testing::Values(ProbeVariant{"probe_auto.font", -1, LV_FONT_FMT_TXT_PLAIN},
                      ProbeVariant{"probe_format0_full.font", LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL, LV_FONT_FMT_TXT_PLAIN},
                      ProbeVariant{"probe_sparse_full.font", LV_FONT_FMT_TXT_CMAP_SPARSE_FULL, LV_FONT_FMT_TXT_PLAIN},
                      ProbeVariant{"probe_format0_tiny.font", LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY, LV_FONT_FMT_TXT_PLAIN},
                      ProbeVariant{"probe_sparse_tiny.font", LV_FONT_FMT_TXT_CMAP_SPARSE_TINY, LV_FONT_FMT_TXT_PLAIN},
                      ProbeVariant{"probe_rle.font", -1, LV_FONT_FMT_TXT_COMPRESSED},
                      ProbeVariant{"probe_rle-noprefilter.font", -1, LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the extension goes and
        // dashes are replaced: "probe_rle-noprefilter.font" becomes "probe_rle_noprefilter". The
        // results must stay unique within the suite.
        std::string n = info.param.file;
        n = n.substr(0, n.find('.'));
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

// Works on U+25B6, which is 5 pixels wide and 9 high, so an A8 buffer needs a stride of at least 5
// and 45 bytes in all. Each refusal breaks one condition at a time.
TEST(FontGlyphBitmap, RefusesBuffersTooSmallAndGivesRawBitmapsOnRequest) {
    FontPtr font = load_fixture("probe_auto.font");
    ASSERT_NE(font, nullptr);
    lv_font_glyph_dsc_t dsc{};
    ASSERT_TRUE(font->get_glyph_dsc(font.get(), &dsc, 0x25B6, 0));
    std::vector<uint8_t> mem(64, 0);
    lv_draw_buf_t buf{};
    buf.data = mem.data();
    buf.header.cf = LV_COLOR_FORMAT_A8;
    // Stride narrower than the glyph.
    buf.header.stride = 4;
    // There are bytes enough here for 4 x 9, so only the narrow stride can be the reason for the
    // refusal.
    buf.data_size = 64;
    EXPECT_EQ(font->get_glyph_bitmap(&dsc, &buf), nullptr);
    // Enough stride but too few bytes for all rows.
    buf.header.stride = 5;
    // 40 bytes hold eight of the nine rows. The vector itself has 64, so the font must go by
    // data_size, and a wrong write would stay inside the test's memory.
    buf.data_size = 5 * 8;
    EXPECT_EQ(font->get_glyph_bitmap(&dsc, &buf), nullptr);
    // Without a raw request the font needs somewhere to expand the pixels to, so a null buffer is
    // refused. The raw request below takes the same null buffer.
    EXPECT_EQ(font->get_glyph_bitmap(&dsc, nullptr), nullptr);

    // Raw request: packed 1-bit rows, MSB first (5x9 = 45 bits).
    dsc.req_raw_bitmap = 1;
    const auto* raw = static_cast<const uint8_t*>(font->get_glyph_bitmap(&dsc, nullptr));
    ASSERT_NE(raw, nullptr);
    const Art& shape = probe_shapes().at(0x25B6);
    for (size_t y = 0; y < shape.size(); y++) {
        for (size_t x = 0; x < shape[y].size(); x++) {
            // Rows follow each other without padding to a byte. For x = 1, y = 1 the bit is 6, so
            // it is read from byte 0 with a shift of 1, and it is set because row 1 is "##...".
            const size_t bit = y * 5 + x;
            EXPECT_EQ((raw[bit / 8] >> (7 - bit % 8)) & 1, shape[y][x] == '#' ? 1 : 0) << x << "," << y;
        }
    }
}

// ---- Fonts made by lv_font_conv and by our converter from its glyph dump ------------------

#if ASSET_HAVE_INTEROP
const char* kInteropRanges = "0x20-0x7E,0xA0-0x17F,0x2026,0x2039,0x203A,0x20AC";

// Letters whose pairs are compared (all of them with all of them would take long).
std::vector<uint32_t> kern_probe_letters() {
    std::vector<uint32_t> v;
    // The cast keeps a char from being sign-extended. 'A' occurs twice in the string, which only
    // repeats its pairs. With the seven letters below the list has 35 entries, or 1225 ordered
    // pairs.
    for (const char* s = "AVTWYLPFkorwy.,-\"'vaeAJ1470 "; *s; s++) v.push_back(static_cast<uint8_t>(*s));
    for (uint32_t c : {0xC0u, 0xC5u, 0xE0u, 0xFDu, 0x152u, 0x178u, 0x2026u}) v.push_back(c);
    return v;
}

// Expects two fixtures to give the same line metrics, glyphs and, if asked, pair spacing. A failed
// ASSERT leaves only this helper, so the caller goes on with its next pair of files.
void expect_same_fonts(const char* a_name, const char* b_name, bool compare_kerning) {
    FontPtr a = load_fixture(a_name);
    FontPtr b = load_fixture(b_name);
    ASSERT_NE(a, nullptr) << a_name;
    ASSERT_NE(b, nullptr) << b_name;
    EXPECT_EQ(a->line_height, b->line_height);
    EXPECT_EQ(a->base_line, b->base_line);
    size_t with_ink = 0;
    for (uint32_t c : code_points(kInteropRanges)) {
        const GlyphView ga = glyph(a.get(), c);
        const GlyphView gb = glyph(b.get(), c);
        ASSERT_TRUE(ga.found) << a_name << " U+" << std::hex << c;
        // Equality covers the advance, the box, the offsets and every coverage value. glyph() is
        // called without a next letter, so kerning plays no part until the pairs below.
        EXPECT_EQ(ga, gb) << a_name << " vs " << b_name << " at U+" << std::hex << c;
        with_ink += !ga.a8.empty();
    }
    // The ranges name 323 code points. A few, such as the spaces, have no pixels, but if most came
    // back empty the comparison above would prove nothing.
    EXPECT_GT(with_ink, 250u);
    if (!compare_kerning) return;
    size_t kerned = 0;
    for (uint32_t l : kern_probe_letters()) {
        for (uint32_t r : kern_probe_letters()) {
            // The width of l followed by r includes kerning. With 0 as the next letter it is the
            // plain advance, so a difference between the two marks a kerned pair.
            const uint16_t wa = lv_font_get_glyph_width(a.get(), l, r);
            EXPECT_EQ(wa, lv_font_get_glyph_width(b.get(), l, r))
                << a_name << " vs " << b_name << " pair " << l << "," << r;
            kerned += wa != lv_font_get_glyph_width(a.get(), l, 0);
        }
    }
    EXPECT_GT(kerned, 20u) << "the font has kerning, so some pairs must differ from the plain advance";
}

TEST(FontInterop, OurConverterMatchesLvFontConvGlyphForGlyph) {
    // Same glyphs: lv_font_conv's binary output and ours from its dump read back identically.
    expect_same_fonts("conv_a8_plain.font", "ours_a8.font", true);
    // Class kerning and compression change only how the data is stored, so one plain file can be
    // the reference for all three. The 4-bit font needs a reference of its own depth, because its
    // coverage has just 16 levels.
    expect_same_fonts("conv_a8_plain.font", "ours_a8_classes.font", true);
    expect_same_fonts("conv_a8_plain.font", "ours_a8_rle.font", true);
    expect_same_fonts("conv_a4_plain.font", "ours_a4.font", true);
}

TEST(FontInterop, CompressedAndClassKernedLvFontConvFilesDecodeLikeThePlainOnes) {
    expect_same_fonts("conv_a8_plain.font", "conv_a8_rle.font", true);
    expect_same_fonts("conv_a8_plain.font", "conv_a8_rle_nopre.font", true);
    expect_same_fonts("conv_a8_plain.font", "conv_a8_classes.font", true);
    expect_same_fonts("conv_a4_plain.font", "conv_a4_rle.font", true);
}

// Equal spacing does not show how the kerning is stored, so this test looks into the descriptors.
// Then it checks that both forms give the same widths.
TEST(FontInterop, KerningStorageIsTheOneAskedFor) {
    FontPtr ours_pairs = load_fixture("ours_a8.font");
    FontPtr ours_classes = load_fixture("ours_a8_classes.font");
    FontPtr conv_classes = load_fixture("conv_a8_classes.font");
    FontPtr conv_pairs = load_fixture("conv_ascii_pairs.font");
    ASSERT_TRUE(ours_pairs && ours_classes && conv_classes && conv_pairs);
    auto dsc = [](const FontPtr& f) { return static_cast<const lv_font_fmt_txt_dsc_t*>(f->dsc); };
    // kern_dsc points to pair data or class data depending on kern_classes. This cast fits only a
    // font whose kern_classes is 0.
    auto pair_dsc = [&](const FontPtr& f) { return static_cast<const lv_font_fmt_txt_kern_pair_t*>(dsc(f)->kern_dsc); };
    ASSERT_NE(dsc(ours_pairs)->kern_dsc, nullptr);
    EXPECT_EQ(dsc(ours_pairs)->kern_classes, 0);
    EXPECT_EQ(pair_dsc(ours_pairs)->glyph_ids_size, 1u) << "more than 255 glyphs need 16-bit ids";
    EXPECT_EQ(dsc(ours_classes)->kern_classes, 1);
    EXPECT_EQ(dsc(conv_classes)->kern_classes, 1);
    // An ASSERT, because the next line reads kern_dsc as pair data and must not be reached for a
    // class-kerned font.
    ASSERT_EQ(dsc(conv_pairs)->kern_classes, 0);
    EXPECT_EQ(pair_dsc(conv_pairs)->glyph_ids_size, 0u) << "ASCII alone fits 8-bit ids";

    // 8-bit pairs and classes give the same spacing for every ASCII pair.
    for (uint32_t l = 0x20; l < 0x7F; l++) {
        for (uint32_t r = 0x20; r < 0x7F; r++) {
            // Stops at the first pair that differs. The loops cover 95 x 95 pairs, and a wrong
            // table would otherwise report thousands of them.
            ASSERT_EQ(lv_font_get_glyph_width(conv_pairs.get(), l, r), lv_font_get_glyph_width(conv_classes.get(), l, r))
                << l << "," << r;
        }
    }

    // "AT" is kerned tighter than "A" alone; switching kerning off restores the plain advance.
    for (FontPtr* f : {&ours_pairs, &ours_classes, &conv_pairs}) {
        const uint16_t a_alone = lv_font_get_glyph_width(f->get(), 'A', 0);
        EXPECT_LT(lv_font_get_glyph_width(f->get(), 'A', 'T'), a_alone);
        // This changes the font object itself, so the kerned width has to be measured before it.
        // The loop is the last step of the test, as these fonts no longer kern afterwards.
        lv_font_set_kerning(f->get(), LV_FONT_KERNING_NONE);
        EXPECT_EQ(lv_font_get_glyph_width(f->get(), 'A', 'T'), a_alone);
    }
}

TEST(FontInterop, EveryDepthExpandsToItsCoverageLevels) {
    struct Case {
        const char* file;
        std::set<uint8_t> levels;
    };
    // With n bits a stored value v becomes v * 255 / (2^n - 1), rounded. For 3 bits the divisor is
    // 7: 1 gives 36.4, so 36, and 2 gives 72.9, so 73. For 4 bits the levels are the multiples of
    // 17.
    const Case cases[] = {
        {"conv_a1_plain.font", {0, 255}},
        {"conv_a2_rle.font", {0, 85, 170, 255}},
        {"conv_a3_plain.font", {0, 36, 73, 109, 146, 182, 219, 255}},
        {"conv_a4_rle.font", {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
    };
    FontPtr a8 = load_fixture("conv_a8_plain.font");
    ASSERT_NE(a8, nullptr);
    for (const Case& c : cases) {
        FontPtr f = load_fixture(c.file);
        ASSERT_NE(f, nullptr) << c.file;
        std::set<uint8_t> seen;
        for (uint32_t code : code_points(kInteropRanges)) {
            const GlyphView g = glyph(f.get(), code);
            ASSERT_TRUE(g.found);
            for (uint8_t v : g.a8) {
                EXPECT_TRUE(c.levels.count(v)) << c.file << " value " << int(v);
                seen.insert(v);
            }
        }
        // The check in the loop names a value that is not a level. This one also fails when a
        // level never occurs, for example if the expansion lost the darkest or the lightest step.
        EXPECT_EQ(seen, c.levels) << c.file << " should use every level";
        // The same letter is recognisably the same shape: 'O' covers its centre row edges.
        // Grey levels come from the same rendering as the 8-bit font, so the boxes agree
        // (1 bit per pixel is rendered in monochrome and has boxes of its own).
        const GlyphView o = glyph(f.get(), 'O');
        const GlyphView o8 = glyph(a8.get(), 'O');
        EXPECT_FALSE(o.a8.empty()) << c.file;
        if (c.levels.size() > 2) {
            EXPECT_EQ(o.box_w, o8.box_w) << c.file;
            EXPECT_EQ(o.box_h, o8.box_h) << c.file;
        }
    }
}
#endif // ASSET_HAVE_INTEROP

TEST(FontInterop, DeviceGlyphSetFromDejaVuMatches) {
    FontPtr conv = load_fixture("dejavu_conv_a4.font");
    FontPtr ours = load_fixture("dejavu_ours_a4.font");
    ASSERT_TRUE(conv && ours);
    EXPECT_EQ(conv->line_height, ours->line_height);
    EXPECT_EQ(conv->base_line, ours->base_line);
    for (uint32_t c : code_points("0x20-0x7E,0xA0-0xFF,0x25B6,0x2039,0x203A,0x221E,0x200A")) {
        // Passing 'a' as the next letter brings any kerning against it into adv_w, so this one
        // call compares shape, placement and pair spacing.
        const GlyphView a = glyph(conv.get(), c, 'a');
        ASSERT_TRUE(a.found) << std::hex << c;
        EXPECT_EQ(a, glyph(ours.get(), c, 'a')) << "U+" << std::hex << c;
    }
}

// ---- Malformed files -----------------------------------------------------------------

std::vector<std::string> malformed_bases() {
    // The bases take different paths through the loader: automatic, sparse and format0 maps, and
    // compressed bitmaps. The interop files add class kerning, compressed 4-bit glyphs and kerning
    // pairs.
    std::vector<std::string> v = {"probe_auto.font", "probe_sparse_full.font", "probe_format0_full.font",
                                  "probe_rle.font"};
#if ASSET_HAVE_INTEROP
    v.insert(v.end(), {"conv_a8_classes.font", "conv_a4_rle.font", "ours_a8.font"});
#endif
    return v;
}

// Loads every proper prefix of each base. A cut before the end of glyf must be refused. After it,
// a cut may load only where a table ends, because what is left is then a whole file without its
// last tables. Anything that does load must survive exercise().
TEST(FontMalformed, EveryTruncationIsRefusedOrSafe) {
    for (const std::string& name : malformed_bases()) {
        const std::vector<uint8_t> data = read_file(fixture_path(name));
        ASSERT_FALSE(data.empty()) << name;
        const auto t = tables(data);
        size_t glyf_end = 0;
        for (const auto& r : t) {
            if (r.tag == "glyf") glyf_end = r.offset + r.size;
        }
        ASSERT_GT(glyf_end, 0u);
        for (size_t len = 0; len < data.size(); len++) {
            std::vector<uint8_t> cut(data.begin(), data.begin() + len);
            FontPtr f = load_buffer(cut);
            bool at_table_end = false;
            // A cut is on a boundary when it equals some table's offset plus size. At exactly
            // glyf_end either outcome is accepted, while one byte further, inside the next table,
            // the font must be null.
            for (const auto& r : t) at_table_end |= len == r.offset + r.size;
            if (len < glyf_end || !at_table_end) { EXPECT_EQ(f, nullptr) << name << " cut at " << len; }
            if (f) exercise(f.get());
        }
    }
}

/** Value of a little-endian field. */
void put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = v & 0xFF;
    d[at + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) d[at + i] = (v >> (8 * i)) & 0xFF;
}
// Gives the offset of the table's size field, so the tag is at +4 and the contents start at +8. It
// walks d afresh on each call, so look up all offsets before changing a table size. ASSERT needs a
// void function, hence the recorded failure and the 0.
size_t table_at(const std::vector<uint8_t>& d, const char* tag) {
    for (const auto& r : tables(d)) {
        if (r.tag == tag) return r.offset;
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

// One way to break a file that loads. apply edits the bytes in place or replaces them, and name
// labels the failure message.
struct Corruption {
    const char* name;
    const char* base;
    std::function<void(std::vector<uint8_t>&)> apply;
};

TEST(FontMalformed, CorruptFieldsAreRefused) {
    // The edits use these positions. head comes first in the file, so its fields have fixed
    // offsets. In cmap the count is at +8 and 16-byte records start at +12, each with its data
    // offset at 0, range length at 8, first glyph id at 10, entry count at 12 and type at 14. In
    // loca the count is at +8 and the offsets follow from +12, two bytes each in these files.
    const std::vector<Corruption> cases = {
        {"empty file", "probe_auto.font", [](auto& d) { d.clear(); }},
        {"table size below its header", "probe_auto.font", [](auto& d) { put32(d, 0, 4); }},
        {"table size past the end", "probe_auto.font", [](auto& d) { put32(d, 0, 0x7FFFFFFF); }},
        {"tables out of order", "probe_auto.font", [](auto& d) { std::memcpy(&d[table_at(d, "cmap") + 4], "loca", 4); }},
        {"wrong first tag", "probe_auto.font", [](auto& d) { d[4] = 'x'; }},
        {"head too short", "probe_auto.font",
         [](auto& d) {
             // Cuts bytes 40 to 47 out of head and lowers its size to match. The tables after it
             // still follow on correctly, so the short head is the only thing to object to.
             std::vector<uint8_t> out(d.begin(), d.begin() + 40);
             put32(out, 0, 40);
             out.insert(out.end(), d.begin() + 48, d.end());
             d = out;
         }},
        {"bits per pixel 5", "probe_auto.font", [](auto& d) { d[37] = 5; }},
        {"bits per pixel 0", "probe_auto.font", [](auto& d) { d[37] = 0; }},
        {"unknown compression", "probe_auto.font", [](auto& d) { d[41] = 3; }},
        {"unknown offset format", "probe_auto.font", [](auto& d) { d[34] = 2; }},
        {"huge field widths", "probe_auto.font", [](auto& d) { d[38] = 40; }},
        {"huge cmap count", "probe_auto.font", [](auto& d) { put32(d, table_at(d, "cmap") + 8, 0xFFFFFFFF); }},
        {"cmap count past the table", "probe_auto.font", [](auto& d) { put32(d, table_at(d, "cmap") + 8, 40); }},
        {"cmap data offset past the table", "probe_sparse_full.font",
         [](auto& d) { put32(d, table_at(d, "cmap") + 12, 0xFFFFFF00); }},
        {"unknown cmap type", "probe_auto.font", [](auto& d) { d[table_at(d, "cmap") + 12 + 14] = 7; }},
        {"cmap glyph ids past the glyphs", "probe_auto.font",
         [](auto& d) { put16(d, table_at(d, "cmap") + 12 + 10, 0xFFF0); }},
        {"format0 list shorter than its range", "probe_format0_full.font",
         [](auto& d) {
             const size_t c = table_at(d, "cmap");
             for (uint32_t i = 0, n = d[c + 8]; i < n; i++) {
                 if (d[c + 12 + i * 16 + 14] == LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL) {
                     // The entry count in the record stays as it was, so the list now covers only
                     // a part of the range it claims.
                     put16(d, c + 12 + i * 16 + 8, 0x7FFF); // range_length beyond the entries
                     return;
                 }
             }
             ADD_FAILURE() << "no format0 map";
         }},
        {"sparse list out of order", "probe_sparse_full.font",
         [](auto& d) {
             const size_t c = table_at(d, "cmap");
             for (uint32_t i = 0, n = d[c + 8]; i < n; i++) {
                 const size_t r = c + 12 + i * 16;
                 uint16_t entries = d[r + 12] | (d[r + 13] << 8);
                 if (entries >= 2) {
                     // The data offset counts from the start of the cmap table, not of the file.
                     // Swapping the first two 16-bit entries turns an ascending list such as 5, 9
                     // into 9, 5, which a search in a sorted list cannot use.
                     uint32_t off = d[r] | (d[r + 1] << 8) | (d[r + 2] << 16) | (d[r + 3] << 24);
                     std::swap(d[c + off], d[c + off + 2]);
                     std::swap(d[c + off + 1], d[c + off + 3]);
                     return;
                 }
             }
             ADD_FAILURE() << "no sparse map with two entries";
         }},
        {"huge loca count", "probe_auto.font", [](auto& d) { put32(d, table_at(d, "loca") + 8, 0xFFFFFFFF); }},
        {"zero loca count", "probe_auto.font", [](auto& d) { put32(d, table_at(d, "loca") + 8, 0); }},
        {"glyph offset past glyf", "probe_auto.font", [](auto& d) { put16(d, table_at(d, "loca") + 12 + 2 * 3, 0xFFF0); }},
        {"glyph offsets going backwards", "probe_auto.font",
         [](auto& d) { put16(d, table_at(d, "loca") + 12 + 2 * 4, 9); }},
        {"glyph offset inside the glyf header", "probe_auto.font",
         [](auto& d) { put16(d, table_at(d, "loca") + 12 + 2 * 1, 2); }},
        {"glyph record shorter than its box", "probe_auto.font",
         [](auto& d) {
             const size_t loca = table_at(d, "loca");
             const uint16_t first = d[loca + 12 + 2 * 2] | (d[loca + 13 + 2 * 2] << 8); // 'A'
             // A glyph's record ends where the next one starts, so moving offset 3 leaves glyph 2
             // a single byte. Its 3 x 5 box alone needs 15 bits, which is two bytes.
             put16(d, loca + 12 + 2 * 3, first + 1);
         }},
        {"compressed glyph data cut short", "probe_rle.font",
         [](auto& d) {
             // Shrink the last glyph's record to its first byte.
             const size_t glyf = table_at(d, "glyf");
             const size_t loca = table_at(d, "loca");
             uint32_t n = d[loca + 8] | (d[loca + 9] << 8);
             uint16_t last = d[loca + 12 + 2 * (n - 1)] | (d[loca + 13 + 2 * (n - 1)] << 8);
             // No offset follows the last glyph, so the table size ends its record. The file is
             // cut to the same length, otherwise it would be refused for a table past the end and
             // the glyph data would not be reached.
             put32(d, glyf, last + 2);
             d.resize(glyf + last + 2);
         }},
#if ASSET_HAVE_INTEROP
        {"huge kern pair count", "conv_a8_plain.font", [](auto& d) { put32(d, table_at(d, "kern") + 12, 0x3FFFFFFF); }},
        {"kern pair glyph ids past the glyphs", "conv_a8_plain.font",
         [](auto& d) { put16(d, table_at(d, "kern") + 16, 0xFFFF); }},
        {"unknown kern format", "conv_a8_plain.font", [](auto& d) { d[table_at(d, "kern") + 8] = 1; }},
        {"kern classes past the table", "conv_a8_classes.font", [](auto& d) { d[table_at(d, "kern") + 14] = 0xFF; }},
        {"kern class id beyond the class count", "conv_a8_classes.font",
         [](auto& d) { d[table_at(d, "kern") + 16 + 'A'] = 0xFF; }},
        {"kern map length past the table", "conv_a8_classes.font",
         [](auto& d) { put16(d, table_at(d, "kern") + 12, 0xFFFF); }},
#endif
    };
    for (const Corruption& c : cases) {
        std::vector<uint8_t> d = read_file(fixture_path(c.base));
        ASSERT_FALSE(d.empty()) << c.base;
        {
            // Loading the untouched bytes first shows that a later refusal comes from the edit.
            // The inner scope destroys this font before the bytes are changed.
            FontPtr intact = load_buffer(d);
            ASSERT_NE(intact, nullptr) << c.base << " must load before it is corrupted";
        }
        c.apply(d);
        FontPtr f = load_buffer(d);
        EXPECT_EQ(f, nullptr) << c.name;
    }
}

TEST(FontMalformed, RandomDamageNeverCrashes) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    // Adding a base or an extra rng() call shifts all the damage that comes after it.
    std::mt19937 rng(12345);
    for (const std::string& name : malformed_bases()) {
        const std::vector<uint8_t> data = read_file(fixture_path(name));
        ASSERT_FALSE(data.empty());
        for (int round = 0; round < 300; round++) {
            std::vector<uint8_t> d = data;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; e++) {
                // Mostly the tables' headers and counts, sometimes anywhere.
                const size_t limit = (rng() % 4) ? std::min<size_t>(d.size(), 160) : d.size();
                const size_t at = rng() % limit;
                switch (rng() % 3) {
                    case 0: d[at] = static_cast<uint8_t>(rng()); break;
                    case 1: d[at] = 0xFF; break;
                    default: d[at] = 0x00; break;
                }
            }
            FontPtr f = load_buffer(d);
            // Whether the damaged font loads is left open, since some edits change only pixels or
            // write the value already there. The test fails by crashing, in the loader or while
            // the glyphs are read.
            if (f) exercise(f.get());
        }
    }
}

TEST(FontFile, LoadsThroughTheFileSystemDriverAndRefusesWhatIsNoFont) {
    register_drives();
    FontPtr ok(lv_binfont_create("T:/probe_auto.font"));
    EXPECT_NE(ok, nullptr);
    // Wrapping each result in a FontPtr destroys a font that was loaded against expectation. The
    // cases are a name that does not exist, a folder, a path that climbs out of the drive, a drive
    // letter that is not registered, and null.
    EXPECT_EQ(FontPtr(lv_binfont_create("T:/no_such.font")), nullptr);
    EXPECT_EQ(FontPtr(lv_binfont_create("T:/")), nullptr);
    EXPECT_EQ(FontPtr(lv_binfont_create("T:/../probe_auto.font")), nullptr);
    EXPECT_EQ(FontPtr(lv_binfont_create("Q:/probe_auto.font")), nullptr);
    EXPECT_EQ(FontPtr(lv_binfont_create(nullptr)), nullptr);
    EXPECT_EQ(FontPtr(lv_binfont_create_from_buffer(nullptr, 0)), nullptr);
    lv_binfont_destroy(nullptr);
    // A compiled-in font handed to destroy by mistake is left alone.
    lv_binfont_destroy(const_cast<lv_font_t*>(&lv_font_kivo_regular_5));
    // Reading a glyph after the call shows that destroy did not release or clear the static font.
    EXPECT_TRUE(glyph(&lv_font_kivo_regular_5, 'A').found);
}

} // namespace

// ---- The bundle's fonts and the compiled-in ones ---------------------------------------

namespace {

// A line_height of 0 means that the height is not checked for this font.
struct BundleFont {
    const char* path;
    int line_height;
};

const BundleFont kBundleFonts[] = {
    {"shared/fonts/kivo_regular_5.font", 9},   {"shared/fonts/kivo_tiny.font", 5},
    {"shared/fonts/kivo_regular_7.font", 7},   {"shared/fonts/kivo_bold_7.font", 7},
    {"shared/fonts/kivo_condensed_7.font", 7}, {"shared/fonts/kivo_superscript_7.font", 7},
    {"shared/fonts/kivo_regular_9.font", 9},   {"shared/fonts/lana_pixel_regular_11.font", 12},
    {"shared/fonts/kivo_bold_10.font", 0},     {"shared/fonts/kivo_regular_14.font", 0},
};

TEST(BundleFonts, EveryFontLoadsAndCoversTheDeviceTexts) {
    register_drives();
    const std::vector<uint32_t> required = code_points("0x20-0x7E,0xA0-0xFF,0x25B6,0x2039,0x203A,0x221E,0x200A");
    for (const BundleFont& b : kBundleFonts) {
        const std::string p = std::string(1, kBundleDrive) + ":/" + b.path;
        FontPtr f(lv_binfont_create(p.c_str()));
        ASSERT_NE(f, nullptr) << b.path;
        if (b.line_height) { EXPECT_EQ(f->line_height, b.line_height) << b.path; }
        for (uint32_t c : required) {
            // A fresh descriptor for each letter, so nothing carries over from the one before. The
            // failures do not stop the loop, so one run lists every letter a font lacks.
            lv_font_glyph_dsc_t d{};
            EXPECT_TRUE(f->get_glyph_dsc(f.get(), &d, c, 0)) << b.path << " lacks U+" << std::hex << c;
        }
        // Visible letters have ink; the hair space is narrower than a space but not empty.
        EXPECT_FALSE(glyph(f.get(), 'A').a8.empty()) << b.path;
        EXPECT_FALSE(glyph(f.get(), 0x25B6).a8.empty()) << b.path;
        const uint16_t hair = glyph(f.get(), 0x200A).adv_w;
        // A hair space without any advance would have no effect in a text, and one as wide as a
        // normal space would serve no purpose, so it must lie between the two.
        EXPECT_GE(hair, 1) << b.path;
        EXPECT_LT(hair, glyph(f.get(), ' ').adv_w) << b.path;
        exercise(f.get());
    }
}

TEST(BundleFonts, LettersComeFromTheirSourcesIntact) {
    // Shapes as drawn in our 5-pixel source and in the X11 misc-fixed fonts (PCF), after
    // conversion, composition and emboldening.
    struct Case {
        const char* path;
        uint32_t letter;
        Art shape;
        int16_t ofs_y;
    };
    // The bold 'A' is the regular 7-pixel one merged with itself moved one pixel to the right:
    // "#..#" becomes "##.##" and ".##." becomes ".###.". The composed 0xC4 is the 'A' of the same
    // font with a row of dots on top, which makes it six rows high.
    const Case cases[] = {
        {"kivo_regular_5.font", 'A', {".#.", "#.#", "###", "#.#", "#.#"}, 0},
        {"kivo_regular_5.font", 'g', {".##", "#.#", "#.#", ".##", "..#", "##."}, -2},
        {"kivo_regular_5.font", 0xC4, {"#.#", ".#.", "#.#", "###", "#.#", "#.#"}, 0},        // composed
        {"kivo_regular_5.font", 0xE9, {"..#", ".#.", "...", ".#.", "###", "#..", ".##"}, 0}, // composed, gap row
        {"kivo_regular_7.font", 'A', {".##.", "#..#", "#..#", "####", "#..#", "#..#"}, 0},
        {"kivo_regular_9.font", 'A', {"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#"}, 0},
        {"kivo_bold_7.font", 'A', {".###.", "##.##", "##.##", "#####", "##.##", "##.##"}, 0},
    };
    register_drives();
    for (const Case& c : cases) {
        const std::string p = std::string("B:/shared/fonts/") + c.path;
        FontPtr f(lv_binfont_create(p.c_str()));
        ASSERT_NE(f, nullptr) << c.path;
        const GlyphView g = glyph(f.get(), c.letter);
        // A letter the font lacks gives no rows at all, so it fails here without a separate check.
        EXPECT_EQ(art(g), c.shape) << c.path << " U+" << std::hex << c.letter;
        EXPECT_EQ(g.ofs_y, c.ofs_y) << c.path << " U+" << std::hex << c.letter;
    }
}

TEST(BundleFonts, CompiledInFontsAreTheCardFonts) {
    register_drives();
    const std::pair<const lv_font_t*, const char*> builtin[] = {
        {&lv_font_kivo_regular_5, "B:/shared/fonts/kivo_regular_5.font"},
        {&lv_font_kivo_regular_9, "B:/shared/fonts/kivo_regular_9.font"},
    };
    for (const auto& [compiled, path] : builtin) {
        FontPtr file(lv_binfont_create(path));
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(compiled->line_height, file->line_height) << path;
        EXPECT_EQ(compiled->base_line, file->base_line) << path;
        size_t glyphs = 0;
        // Covers every 16-bit code point, not just the expected letters, so a glyph present on one
        // side only is caught too. Both views are then compared with found differing.
        for (uint32_t c = 0; c < 0x10000; c++) {
            const GlyphView a = glyph(compiled, c, 'a');
            ASSERT_EQ(a, glyph(file.get(), c, 'a'))
                << path << " U+" << std::hex << c << ": regenerate with the regenerate_builtin_fonts target";
            glyphs += a.found;
        }
        // Two fonts without glyphs would agree on every code point, so a minimum number must have
        // been found.
        EXPECT_GT(glyphs, 190u) << path;
    }
}

} // namespace
