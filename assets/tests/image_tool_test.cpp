// The PNG to ".image" converter: PNG files written with libspng go through the tool, and
// the ".image" files it writes are checked byte by byte.
#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "draw/lv_image_dsc.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Owns a scratch directory for one test. Its destructor also runs when an ASSERT returns early, so
// the PNG and output files are removed on failure too.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = quilbex_test::temp_path("quilbex_image_tool_XXXXXX");
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

/** A PNG of the given colour type (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA), 8 bits. */
std::vector<uint8_t> make_png(uint32_t w, uint32_t h, uint8_t color_type, const std::vector<uint8_t>& pixels,
                              const std::vector<uint8_t>& palette_rgb = {}, const std::vector<uint8_t>& trns = {},
                              uint8_t bit_depth = 8) {
    // The encoder writes to a buffer in memory, an option that has to be set before encoding
    // starts. The buffer is fetched at the end.
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // Zero initialisation leaves the compression, filter and interlace fields at 0, which means
    // the standard methods and no interlacing.
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.bit_depth = bit_depth;
    ihdr.color_type = color_type;
    spng_set_ihdr(ctx, &ihdr);
    if (!palette_rgb.empty()) {
        spng_plte plte{};
        // The palette is a flat list of r, g, b triples, so nine bytes make three entries. PNG
        // allows at most 256 entries.
        plte.n_entries = static_cast<uint32_t>(palette_rgb.size() / 3);
        for (uint32_t i = 0; i < plte.n_entries; i++) {
            plte.entries[i].red = palette_rgb[i * 3];
            plte.entries[i].green = palette_rgb[i * 3 + 1];
            plte.entries[i].blue = palette_rgb[i * 3 + 2];
        }
        spng_set_plte(ctx, &plte);
    }
    if (!trns.empty()) {
        // Fills only the alpha list that belongs to palette images, one value per palette entry,
        // so trns is meant for colour type 3. Entries past the end of the list are opaque: with
        // {255, 100}, index 2 has alpha 255.
        spng_trns t{};
        t.n_type3_entries = static_cast<uint32_t>(trns.size());
        for (size_t i = 0; i < trns.size(); i++) t.type3_alpha[i] = trns[i];
        spng_set_trns(ctx, &t);
    }
    // SPNG_FMT_PNG means that pixels are already in the layout given by the header, packed bits
    // included, so their size must match width, height, depth and colour type. FINALIZE also
    // writes the closing chunk.
    int err = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    // ASSERT cannot be used in a function that returns a value, so an encoding error is recorded
    // here and the function goes on.
    EXPECT_EQ(err, 0) << spng_strerror(err);
    size_t len = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    // The caller owns the buffer returned by libspng, so it is copied into the vector and then
    // released with free.
    std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

// The stream is a temporary that closes at the end of the statement, so the data is on file before
// the tool starts. An empty vector still creates an empty file.
void write_file(const fs::path& p, const std::vector<uint8_t>& d) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, which the
// size checks in the tests then catch.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Returns the tool's exit status, or -1 if it did not exit normally. The paths are quoted for the
// shell, while format is passed as it stands.
int run_tool(const fs::path& in, const fs::path& out, const std::string& format) {
    const std::string cmd = std::string("'") + ASSET_PYTHON + "' '" + ASSET_TOOLS_DIR + "/image_tool.py' convert '" +
                            in.string() + "' '" + out.string() + "' --format " + format + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Header {
    uint8_t magic, cf;
    uint16_t flags, w, h, stride;
};
// Decodes the 16-bit fields low byte first, whatever the byte order of the host: 0x0C 0x00 is a
// stride of 12. Data shorter than 12 bytes gives an all-zero header instead of reading past the
// end. Bytes 10 and 11 are not decoded.
Header header_of(const std::vector<uint8_t>& d) {
    Header hd{};
    if (d.size() < 12) return hd;
    hd.magic = d[0];
    hd.cf = d[1];
    hd.flags = static_cast<uint16_t>(d[2] | (d[3] << 8));
    hd.w = static_cast<uint16_t>(d[4] | (d[5] << 8));
    hd.h = static_cast<uint16_t>(d[6] | (d[7] << 8));
    hd.stride = static_cast<uint16_t>(d[8] | (d[9] << 8));
    return hd;
}

// One conversion: the PNG to build, the format argument for the tool, and the header values and
// pixels it must write. palette and trns stay empty except for palette images.
struct ConvertCase {
    const char* name;
    uint8_t color_type;
    std::vector<uint8_t> pixels; // 3x2 image in the PNG's own layout
    std::vector<uint8_t> palette, trns;
    const char* format;
    uint8_t cf;
    uint32_t bytes_per_px;
    std::vector<uint8_t> expected; // pixel bytes after the 12-byte header
};

TEST(ImageTool, ConvertsEveryColourTypeToTheLibraryLayout) {
    // Pixels of a 3x2 picture: red, green, blue / white, black, grey 0x80; alpha 255, 128, 0 / 0x40 ...
    const std::vector<uint8_t> rgba = {255, 0,   0,   255, 0, 255, 0, 128, 0,   0,   255, 0,
                                       255, 255, 255, 64,  0, 0,   0, 255, 128, 128, 128, 200};
    std::vector<uint8_t> rgb, grey, grey_alpha;
    // Copies the first three of each four bytes, so the RGB picture has the same colours as the
    // RGBA one without its alpha.
    for (size_t i = 0; i < 6; i++) { rgb.insert(rgb.end(), {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]}); }
    grey = {10, 20, 30, 250, 0, 128};
    grey_alpha = {10, 255, 20, 0, 30, 128, 250, 1, 0, 2, 128, 3};
    // The values are exact, so a change in rounding shows up. In the luminance case pure green,
    // 255 * 0.587 = 149.7, is expected as 149, not 150. In the palette case index 1 is green with
    // alpha 100 and becomes 0, 255, 0, 100, while index 2 has no transparency entry and gets 255.
    const std::vector<ConvertCase> cases = {
        {"grey to L8", 0, grey, {}, {}, "auto", LV_COLOR_FORMAT_L8, 1, grey},
        {"grey+alpha to AL88", 4, grey_alpha, {}, {}, "auto", LV_COLOR_FORMAT_AL88, 2, grey_alpha},
        {"RGB to RGB888 as b,g,r",
         2,
         rgb,
         {},
         {},
         "auto",
         LV_COLOR_FORMAT_RGB888,
         3,
         {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 128, 128, 128}},
        {"RGBA to ARGB8888 as b,g,r,a", 6, rgba, {}, {}, "auto", LV_COLOR_FORMAT_ARGB8888, 4, {0,   0,   255, 255, 0,
                                                                                               255, 0,   128, 255, 0,
                                                                                               0,   0,   255, 255, 255,
                                                                                               64,  0,   0,   0,   255,
                                                                                               128, 128, 128, 200}},
        {"palette with transparency to ARGB8888",
         3,
         {0, 1, 2, 2, 1, 0},
         {255, 0, 0, 0, 255, 0, 0, 0, 255},
         {255, 100},
         "auto",
         LV_COLOR_FORMAT_ARGB8888,
         4,
         {0, 0, 255, 255, 0, 255, 0, 100, 255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 100, 0, 0, 255, 255}},
        {"RGB forced to L8 takes the luminance", 2, rgb, {}, {}, "L8", LV_COLOR_FORMAT_L8, 1, {76, 149, 28, 255, 0, 128}},
        {"RGBA forced to RGB888 drops alpha",
         6,
         rgba,
         {},
         {},
         "RGB888",
         LV_COLOR_FORMAT_RGB888,
         3,
         {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 128, 128, 128}},
        {"grey forced to ARGB8888", 0, grey, {}, {}, "ARGB8888", LV_COLOR_FORMAT_ARGB8888, 4, {10,  10,  10,  255, 20,
                                                                                               20,  20,  255, 30,  30,
                                                                                               30,  255, 250, 250, 250,
                                                                                               255, 0,   0,   0,   255,
                                                                                               128, 128, 128, 255}},
    };
    TempDir dir;
    for (const ConvertCase& c : cases) {
        const fs::path png = dir.path / "in.png";
        const fs::path out = dir.path / "out.image";
        write_file(png, make_png(3, 2, c.color_type, c.pixels, c.palette, c.trns));
        // The file names are reused for every case. Stopping here on failure keeps the checks
        // below from reading the output of the case before.
        ASSERT_EQ(run_tool(png, out, c.format), 0) << c.name;
        const std::vector<uint8_t> d = read_file(out);
        // Rows carry no padding, so the size is the header plus six pixels: 18 bytes for L8, 24
        // for AL88, 30 for RGB888 and 36 for ARGB8888. The check also makes d.begin() + 12 valid
        // below.
        ASSERT_EQ(d.size(), 12 + 2 * 3 * c.bytes_per_px) << c.name;
        const Header h = header_of(d);
        EXPECT_EQ(h.magic, LV_IMAGE_HEADER_MAGIC) << c.name;
        EXPECT_EQ(h.cf, c.cf) << c.name;
        EXPECT_EQ(h.flags, 0) << c.name;
        EXPECT_EQ(h.w, 3) << c.name;
        EXPECT_EQ(h.h, 2) << c.name;
        EXPECT_EQ(h.stride, 3 * c.bytes_per_px) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 12, d.end()), c.expected) << c.name;
        // The header reads back through the library's own header type.
        lv_image_header_t lh;
        // Copying avoids reading the byte vector through a pointer of another type. The fields
        // match only if the library's struct has the same order and widths as the bytes decoded by
        // header_of.
        std::memcpy(&lh, d.data(), sizeof lh);
        EXPECT_EQ(lh.magic, LV_IMAGE_HEADER_MAGIC);
        EXPECT_EQ(lh.w, 3u);
        EXPECT_EQ(lh.stride, 3 * c.bytes_per_px);
    }
}

TEST(ImageTool, ReadsPackedAndSixteenBitSamples) {
    TempDir dir;
    struct Case {
        const char* name;
        uint8_t color_type, depth;
        std::vector<uint8_t> pixels; // 4x2, PNG layout
        std::vector<uint8_t> palette;
        uint8_t cf;
        std::vector<uint8_t> expected;
    };
    // Every row starts on a new byte, so four pixels take one byte at 1 or 2 bits, two at 4 bits
    // and eight at 16 bits. Grey is stretched to the full range: 2-bit 1 becomes 85. For 16-bit
    // samples the low byte is dropped without rounding, so 0x7FFF gives 0x7F and 0x0001 gives 0.
    const std::vector<Case> cases = {
        // 1-bit grey: rows 1010 and 0110 packed into the top bits of one byte each.
        {"1-bit grey", 0, 1, {0xA0, 0x60}, {}, LV_COLOR_FORMAT_L8, {255, 0, 255, 0, 0, 255, 255, 0}},
        // 2-bit grey: 0,1,2,3 / 3,2,1,0.
        {"2-bit grey", 0, 2, {0x1B, 0xE4}, {}, LV_COLOR_FORMAT_L8, {0, 85, 170, 255, 255, 170, 85, 0}},
        // 4-bit palette: indices 0,1,2,0 / 2,2,1,1.
        {"4-bit palette",
         3,
         4,
         {0x01, 0x20, 0x22, 0x11},
         {10, 20, 30, 40, 50, 60, 70, 80, 90},
         LV_COLOR_FORMAT_RGB888,
         {30, 20, 10, 60, 50, 40, 90, 80, 70, 30, 20, 10, 90, 80, 70, 90, 80, 70, 60, 50, 40, 60, 50, 40}},
        // 16-bit grey keeps the high byte (libspng takes host-order samples: 0x1234 is 34 12 here).
        {"16-bit grey",
         0,
         16,
         {0x34, 0x12, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0xCD, 0xAB, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x7F},
         {},
         LV_COLOR_FORMAT_L8,
         {0x12, 0xFF, 0x00, 0x80, 0xAB, 0x00, 0x01, 0x7F}},
    };
    for (const Case& c : cases) {
        const fs::path png = dir.path / "in.png";
        const fs::path out = dir.path / "out.image";
        write_file(png, make_png(4, 2, c.color_type, c.pixels, c.palette, {}, c.depth));
        ASSERT_EQ(run_tool(png, out, "auto"), 0) << c.name;
        const std::vector<uint8_t> d = read_file(out);
        // Guards the iterator arithmetic below. The exact length needs no check of its own, since
        // comparing the vectors covers it.
        ASSERT_GE(d.size(), 12u) << c.name;
        EXPECT_EQ(header_of(d).cf, c.cf) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 12, d.end()), c.expected) << c.name;
    }
}

TEST(ImageTool, RefusesBrokenPngsAndLeavesNoOutput) {
    TempDir dir;
    // A valid 2x2 RGB picture of 12 equal bytes; the last two cases are made by damaging copies of
    // it.
    const std::vector<uint8_t> good = make_png(2, 2, 2, std::vector<uint8_t>(12, 7));
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}});
    cases.push_back({"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
    std::vector<uint8_t> bad_crc = good;
    // The signature, chunk length, chunk type and width take 8 + 4 + 4 + 4 bytes, so byte 20 is
    // the top byte of the height. The stored CRC keeps its old value and no longer matches the
    // data.
    bad_crc[20] ^= 0xFF; // inside IHDR
    cases.push_back({"bad chunk CRC", bad_crc});
    for (const Case& c : cases) {
        const fs::path png = dir.path / "bad.png";
        const fs::path out = dir.path / "bad.image";
        write_file(png, c.data);
        EXPECT_NE(run_tool(png, out, "auto"), 0) << c.name;
        // No case may create this path, so a file left by one case would also fail the cases after
        // it. The name with .tmp is checked too, so that a refused input leaves no partly written
        // file there.
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_FALSE(fs::exists(out.string() + ".tmp")) << c.name;
    }
}

} // namespace
