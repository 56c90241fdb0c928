// Round trip through the font converter: glyphs made up here go through font_tool.py (at
// every depth, storage and kerning form) and come back through the library's loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "font/lv_font_fmt_txt.h"
#include "font_fixture.h"
#include "temp_dir.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// Makes a fresh scratch directory and removes it with its contents at the end of the scope, also
// when a failed ASSERT leaves the test early. An object owns its directory, so a copy would remove
// the same path while the other object still uses it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = quilbex_test::temp_path("quilbex_font_tool_XXXXXX");
        // mkdtemp overwrites the six X characters in tmpl's own buffer, so it needs a writable
        // string; path copies the finished name before tmpl goes away.
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// px holds w * h values row by row, so pixel (c, r) is px[r * w + c]; it is empty for a glyph
// without a box.
struct SourceGlyph {
    uint32_t code;
    double adv; // pixels, in 1/16 steps
    int w, h, x, y;
    std::vector<uint8_t> px; // 8-bit coverage
};

/** Glyphs that stress the run-length coder: long runs (past the 6-bit counter), noise,
 *  stripes, single pixels, and empty boxes. */
std::vector<SourceGlyph> make_glyphs() {
    // The fixed seed gives the noise glyph the same pixels on every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::vector<SourceGlyph> gs;
    auto add = [&](uint32_t code, int w, int h, int x, int y, double adv, auto fill) {
        SourceGlyph g{code, adv, w, h, x, y, {}};
        for (int r = 0; r < h; r++) {
            for (int c = 0; c < w; c++) g.px.push_back(fill(c, r));
        }
        gs.push_back(g);
    };
    add('A', 40, 30, 0, 0, 41.0, [](int, int) { return uint8_t(255); });               // one long run
    add('B', 33, 21, -2, -3, 30.5, [&](int, int) { return uint8_t(rng()); });          // noise
    add('C', 17, 9, 1, 2, 18.25, [](int c, int) { return uint8_t(c % 2 ? 255 : 0); }); // stripes
    add('D', 12, 12, 0, 0, 13.0, [](int c, int r) { return uint8_t(c == r ? 200 : 0); });
    add('E', 1, 1, 3, 5, 4.0, [](int, int) { return uint8_t(128); });
    // Squares of five pixels. At 4 bits 0xF0 and 0x10 become 15 and 1, but at 3 bits and below
    // 0x10 drops to 0.
    add('F', 25, 25, 0, -5, 26.0, [](int c, int r) { return uint8_t((c / 5 + r / 5) % 2 ? 0xF0 : 0x10); });
    add('G', 64, 3, 0, 0, 65.0, [](int c, int) { return uint8_t(c < 50 ? 0x33 : 0xCC); }); // run of 50, then 14
    add(' ', 0, 0, 0, 0, 5.0, [](int, int) { return uint8_t(0); });
    // Sets column |r - 3| in each row: column 3 in row 0, column 0 in row 3, column 3 again in row
    // 6. Columns 4 and 5 stay empty.
    add(0x2039, 6, 7, 0, 1, 7.0, [](int c, int r) { return uint8_t(std::abs(r - 3) == c ? 255 : 0); });
    // A code point that does not fit in 16 bits, which the font's character lookup has to handle
    // as well.
    add(0x1F642, 20, 20, 0, -4, 21.0, [&](int c, int r) { return uint8_t((c * 13 + r * 7) & 0xFF); });
    return gs;
}

// Kerning in pixels (1/16 steps): small ones are kept exactly, the large one needs a scale.
const std::vector<std::tuple<uint32_t, uint32_t, double>> kKerning = {{'A', 'B', -1.25},       {'B', 'A', 0.5},
                                                                      {'C', 'C', -2.0},        {'A', 0x2039, 1.0},
                                                                      {0x1F642, 'A', -0.0625}, {'D', 'E', -12.0}};

std::string dump_json(const std::vector<SourceGlyph>& gs) {
    std::ostringstream o;
    o << "{\"ascent\": 30, \"descent\": -6, \"size\": 36, \"glyphs\": [";
    for (size_t i = 0; i < gs.size(); i++) {
        const SourceGlyph& g = gs[i];
        o << (i ? "," : "") << "{\"code\": " << g.code << ", \"advanceWidth\": " << g.adv
          << ", \"bbox\": {\"x\": " << g.x << ", \"y\": " << g.y << ", \"width\": " << g.w << ", \"height\": " << g.h
          << "}, \"kerning\": {";
        bool first = true;
        // Kerning is nested under the left glyph and keyed by the right code in decimal, so the
        // pair A, B appears under code 65 as "66": -1.25. The comma depends on a flag because
        // pairs of other left glyphs are skipped.
        for (const auto& [l, r, v] : kKerning) {
            if (l != g.code) continue;
            o << (first ? "" : ",") << "\"" << r << "\": " << v;
            first = false;
        }
        o << "}, \"pixels\": [";
        for (int r = 0; r < g.h; r++) {
            o << (r ? "," : "") << "[";
            // Without the cast to int the stream would write a uint8_t as a character, not as a
            // number.
            for (int c = 0; c < g.w; c++) o << (c ? "," : "") << int(g.px[r * g.w + c]);
            o << "]";
        }
        o << "]}";
    }
    o << "]}";
    return o.str();
}

// Runs the tool through the shell and returns its exit status, or -1 if it did not exit normally,
// for example when killed by a signal. Callers must quote the paths they put in args.
int run(const std::string& args) {
    const std::string cmd =
        std::string("'") + ASSET_PYTHON + "' '" + ASSET_TOOLS_DIR + "/font_tool.py' " + args + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Widens a bpp-bit value to 8 bits so that the largest value gives 255. v must already be shifted
// down to bpp bits, since it indexes the tables directly. For example, 200 at 3 bits is 6 and
// gives 219; at 4 bits it is 12 and gives 204.
uint8_t expand(uint8_t v, int bpp) {
    static const uint8_t a2[] = {0, 85, 170, 255};
    static const uint8_t a3[] = {0, 36, 73, 109, 146, 182, 219, 255};
    switch (bpp) {
        case 1: return v ? 255 : 0;
        case 2: return a2[v];
        case 3: return a3[v];
        case 4: return static_cast<uint8_t>(v * 17);
        default: return v;
    }
}

TEST(FontToolRoundTrip, EveryDepthStorageAndKerningFormReadsBackExactly) {
    TempDir dir;
    const std::vector<SourceGlyph> glyphs = make_glyphs();
    const fs::path src = dir.path / "dump";
    fs::create_directory(src);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(src / "font_info.json") << dump_json(glyphs);
    const std::string codes = "0x20,0x41-0x47,0x2039,0x1F642";

    for (int bpp : {1, 2, 3, 4, 8}) {
        for (const char* compress : {"none", "rle", "rle-noprefilter"}) {
            for (bool classes : {false, true}) {
                const std::string label =
                    "bpp " + std::to_string(bpp) + ", " + compress + (classes ? ", kern classes" : ", kern pairs");
                const fs::path out = dir.path / "out.font";
                // The 30 combinations write to the same path in turn. ASSERT stops at the first
                // failed build, so output from an earlier combination is not checked under a later
                // label.
                ASSERT_EQ(run("build -o '" + out.string() + "' --source '" + src.string() + "' --require " + codes +
                              " --optional= --bpp " + std::to_string(bpp) + " --compress " + compress +
                              (classes ? " --kern-classes" : "")),
                          0)
                    << label;
                FontPtr font = load_buffer(read_file(out));
                ASSERT_NE(font, nullptr) << label;
                EXPECT_EQ(font->line_height, 36) << label;
                EXPECT_EQ(font->base_line, 6) << label;
                const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
                EXPECT_EQ(dsc->bpp, bpp) << label;
                EXPECT_EQ(dsc->kern_classes, classes ? 1 : 0) << label;

                for (const SourceGlyph& g : glyphs) {
                    const GlyphView v = glyph(font.get(), g.code);
                    ASSERT_TRUE(v.found) << label << " U+" << std::hex << g.code;
                    EXPECT_EQ(v.box_w, g.w) << label;
                    EXPECT_EQ(v.box_h, g.h) << label;
                    EXPECT_EQ(v.ofs_x, g.x) << label;
                    EXPECT_EQ(v.ofs_y, g.y) << label;
                    EXPECT_EQ(v.adv_w, static_cast<uint16_t>(std::floor(g.adv + 0.5))) << label;
                    std::vector<uint8_t> want;
                    // The expected value drops the low bits without rounding: 0x33 at 2 bits is 0,
                    // not 1.
                    for (uint8_t p : g.px) want.push_back(expand(static_cast<uint8_t>(p >> (8 - bpp)), bpp));
                    EXPECT_EQ(v.a8, want) << label << " U+" << std::hex << g.code;
                }
                // Kerning: advance plus kerning, rounded to whole pixels.
                for (const auto& [l, r, k] : kKerning) {
                    double adv = 0;
                    for (const SourceGlyph& g : glyphs) {
                        if (g.code == l) adv = g.adv;
                    }
                    // Kerning is added before rounding. For B, A that is 30.5 + 0.5 = 31; rounding
                    // the two separately would give 31 + 1 = 32.
                    const double want = std::floor(adv + k + 0.5);
                    const int got = lv_font_get_glyph_width(font.get(), l, r);
                    // A signed byte in 1/16 pixel steps reaches 127 / 16 = 7.9375. The pair D, E
                    // needs -12 * 16 = -192, so it is allowed to be one pixel off.
                    if (std::abs(k) < 7.9) {
                        EXPECT_EQ(got, want) << label << " pair " << l << "," << r;
                    } else {
                        // Too large for 8 bits at 1/16 pixel: stored with a coarser scale.
                        EXPECT_NEAR(got, want, 1) << label << " pair " << l << "," << r;
                    }
                }
                // B and C both occur in kerning pairs, but not together in this order, so the
                // plain advance of 30.5 rounds to 31. This matters with classes, where a wrong
                // grouping could give them a value.
                EXPECT_EQ(lv_font_get_glyph_width(font.get(), 'B', 'C'), 31) << "no kerning for this pair";
            }
        }
    }
}

TEST(FontToolRoundTrip, CompiledSourceMatchesTheFontFile) {
    // The C++ generator writes the same tables the file holds.
    TempDir dir;
    const fs::path font = fs::path(ASSET_FIXTURE_DIR) / "probe_sparse_full.font";
    const fs::path out = dir.path / "font.cpp";
    ASSERT_EQ(run("c --name lv_font_probe -o '" + out.string() + "' '" + font.string() + "'"), 0);
    std::ifstream f(out);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("extern \"C\" const lv_font_t lv_font_probe"), std::string::npos);
    EXPECT_NE(text.find("LV_FONT_FMT_TXT_CMAP_SPARSE_FULL"), std::string::npos);
    EXPECT_NE(text.find(".line_height = 8"), std::string::npos);
    EXPECT_NE(text.find(".base_line = 2"), std::string::npos);
    // An input file that does not exist has to give a non-zero exit status.
    EXPECT_NE(
        run("c --name x -o '" + (dir.path / "y.cpp").string() + "' '" + (dir.path / "missing.font").string() + "'"), 0);
}

TEST(FontToolRoundTrip, MissingRequiredLettersFailTheBuild) {
    TempDir dir;
    const fs::path out = dir.path / "out.font";
    const std::string probe = std::string(ASSET_TOOLS_DIR) + "/../assets/tests/data/probe.glyphs";
    // The failing build must come first: both builds use the same output path, so a file left by
    // the good one would break the check that nothing was written.
    EXPECT_NE(run("build -o '" + out.string() + "' --source '" + probe + "' --require 0x41-0x5A"), 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(run("build -o '" + out.string() + "' --source '" + probe + "' --require 0x41,0x25B6 --optional="), 0);
    EXPECT_TRUE(fs::exists(out));
}

} // namespace
