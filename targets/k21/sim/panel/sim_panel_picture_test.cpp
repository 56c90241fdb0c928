// Pictures of the displays: grey levels, half-block rows, PNG and the text encodings.
#include "sim_panel_picture.h"

#include <gtest/gtest.h>

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Small enough to check by hand, with an odd height so that rendering has to fill in a missing
// lower pixel. All six pixels differ except in being compared by channel, so swapped channels or
// rows would show.
SimPanelPicture picture_2x3() {
    // Rows: red green / blue white / grey black
    const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 17, 17, 17, 0, 0, 0};
    return sim_panel_picture_from_rgb(rgb, sizeof(rgb), 2, 3);
}

TEST(PanelPicture, HalfBlocksStackTwoRowsAndColourOnlyOnChange) {
    const std::vector<std::string> rows = sim_panel_render_halfblocks(picture_2x3(), 80);
    // Three pixel rows need two text rows, at y = 0 and y = 2.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "\033[38;2;255;0;0m\033[48;2;0;0;255m\u2580"
                       "\033[38;2;0;255;0m\033[48;2;255;255;255m\u2580\033[0m");
    // The odd last row stands over black; the black background repeats nothing
    EXPECT_EQ(rows[1], "\033[38;2;17;17;17m\033[48;2;0;0;0m\u2580\033[38;2;0;0;0m\u2580\033[0m");
}

TEST(PanelPicture, SameColoursAreNotRepeatedAndRowsAreCut) {
    const SimPanelPicture black = sim_panel_picture_black(5, 2);
    const std::vector<std::string> rows = sim_panel_render_halfblocks(black, 3);
    ASSERT_EQ(rows.size(), 1u);
    // The colours appear once although black equals the renderer's starting values, and three of
    // the five columns remain.
    EXPECT_EQ(rows[0], "\033[38;2;0;0;0m\033[48;2;0;0;0m\u2580\u2580\u2580\033[0m");
    // With no columns the row still exists and holds only the reset.
    EXPECT_EQ(sim_panel_render_halfblocks(black, 0)[0], "\033[0m");
}

TEST(PanelPicture, BadPicturesRenderNothing) {
    EXPECT_TRUE(sim_panel_render_halfblocks(SimPanelPicture{}, 80).empty());
    // Claims 4 x 4, which needs 48 bytes, but holds 10; the renderer must notice this before it
    // reads a pixel.
    SimPanelPicture short_buffer{4, 4, std::vector<uint8_t>(10, 0)};
    EXPECT_TRUE(sim_panel_render_halfblocks(short_buffer, 80).empty());
    const uint8_t few[3] = {};
    EXPECT_EQ(sim_panel_picture_from_rgb(few, sizeof(few), 2, 2), SimPanelPicture{});
}

// The bytes 0xF0 and 0x18 hold the levels 15, 0, 1 and 8, which checks both ends of the range and
// that the high nibble comes first.
TEST(PanelPicture, GreyFourBitLevelsSpreadOverTheByteRange) {
    const uint8_t frame[] = {0xF0, 0x18};
    const SimPanelPicture picture = sim_panel_picture_from_grey4(frame, sizeof(frame), 4, 1);
    EXPECT_EQ(picture.rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 17, 17, 17, 136, 136, 136}));
    // Four pixels need two bytes, so a size of one is refused.
    EXPECT_EQ(sim_panel_picture_from_grey4(frame, 1, 4, 1), SimPanelPicture{});
}

// The 99s lie only in the dropped row and column, so any of them leaking into an average would
// change the result.
TEST(PanelPicture, HalfSizeAveragesBlocksOfFour) {
    // 3 x 3: the last row and column are dropped
    const uint8_t rgb[] = {0,   10, 255, 4,  10, 255, 99, 99, 99, 8,  10, 255, 13, 11,
                           255, 99, 99,  99, 99, 99,  99, 99, 99, 99, 99, 99,  99};
    const SimPanelPicture half = sim_panel_picture_half(sim_panel_picture_from_rgb(rgb, sizeof(rgb), 3, 3));
    EXPECT_EQ(half.width, 1);
    EXPECT_EQ(half.height, 1);
    EXPECT_EQ(half.rgb, (std::vector<uint8_t>{6, 10, 255})); // (0 + 4 + 8 + 13 + 2) / 4, rounded
    // A width of 1 halves to 0, which gives the empty picture even though the height would allow
    // two rows.
    EXPECT_EQ(sim_panel_picture_half(sim_panel_picture_black(1, 4)), SimPanelPicture{});
}

// Decodes with the library instead of comparing PNG bytes, so the test does not depend on how the
// encoder compresses.
TEST(PanelPicture, PngDecodesToTheSamePixels) {
    const SimPanelPicture picture = picture_2x3();
    const std::vector<uint8_t> png = sim_panel_picture_png(picture);
    ASSERT_FALSE(png.empty());
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
    EXPECT_EQ(ihdr.width, 2u);
    EXPECT_EQ(ihdr.height, 3u);
    std::vector<uint8_t> out(picture.rgb.size());
    ASSERT_EQ(spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0), 0);
    spng_ctx_free(ctx);
    EXPECT_EQ(out, picture.rgb);
}

TEST(PanelPicture, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("panel_picture_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "x.bin").string();
    ASSERT_TRUE(sim_panel_write_file_atomic(path, {1, 2, 3}));
    // The second content is shorter than the first, so bytes left over from the old file would
    // show in the comparison below.
    ASSERT_TRUE(sim_panel_write_file_atomic(path, {4}));
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "\x04");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // The parent folder does not exist, so creating the temporary file already fails.
    EXPECT_FALSE(sim_panel_write_file_atomic((dir / "missing" / "x.bin").string(), {1}));
    std::filesystem::remove_all(dir);
}

TEST(PanelPicture, TextEncodings) {
    EXPECT_EQ(sim_panel_hex({0x00, 0xAB, 0x7F}), "00ab7f");
    struct Case {
        std::string in, out;
    };
    // The cases cover one, two and no missing bytes in the last group. The bytes 0xff 0xfe reach
    // the end of the table and would expose sign extension of a char.
    for(const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                         Case{"foobar", "Zm9vYmFy"}, Case{"\xff\xfe", "//4="}}) {
        EXPECT_EQ(sim_panel_base64(std::vector<uint8_t>(c.in.begin(), c.in.end())), c.out) << c.in;
    }
}

} // namespace
