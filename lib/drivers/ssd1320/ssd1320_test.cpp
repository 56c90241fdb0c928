// OLED driver against the controller model: power-up commands, frames through memory to PNG,
// sleep order, table walking.
#include "ssd1320.h"

#include <sim_ssd1320.h>
#include <spng.h>

#include <fstream>

#include "drivers_test_support.h"

namespace {

// The bus model is given a pointer to the panel member, so the panel is detached in TearDown,
// before the fixture and its members are destroyed.
class Oled : public orvo_hal_test::Board {
protected:
    SimSsd1320 panel;
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        sim_spi1_reset();
        open_board(true);
        sim_spi1_attach(&panel);
    }
    void TearDown() override {
        sim_spi1_attach(nullptr);
        orvo_hal_test::Board::TearDown();
    }
};

// Splits a table into its commands independently of the driver's own walk. For 0x01, 0xD5, 0x22 it
// copies two bytes and advances by 3. It does not know the 0xFE delay entry, so it suits only
// tables without one.
std::vector<std::vector<uint8_t>> table_commands(const uint8_t* table, size_t len) {
    std::vector<std::vector<uint8_t>> out;
    for(size_t i = 0; i < len && table[i] != 0xFF; i += table[i] + 2u) {
        out.emplace_back(&table[i + 1], &table[i + 2 + table[i]]);
    }
    return out;
}

// Decodes to 8-bit grey whatever depth the file has, and reports the file's own depth separately
// so that the test can check it.
std::vector<uint8_t> decode_grey(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height, uint8_t& depth) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr = {};
    EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
    width = ihdr.width;
    height = ihdr.height;
    depth = ihdr.bit_depth;
    size_t size = 0;
    EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_G8, &size), 0);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_G8, 0), 0);
    spng_ctx_free(ctx);
    return out;
}

TEST_F(Oled, TableHoldsTheInitialisationCommands) {
    const auto cmds = table_commands(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // Five one-byte commands, eleven two-byte ones, one of 4 and one of 16 take 10 + 33 + 5 + 17 =
    // 65 bytes with their length bytes, which leaves index 65 for the end marker.
    ASSERT_EQ(cmds.size(), 18u);
    EXPECT_EQ(cmds.front(), std::vector<uint8_t>{0xAE});
    EXPECT_EQ(cmds[13], (std::vector<uint8_t>{0xD8, 0xD5, 0xF0, 0x21}));
    EXPECT_EQ(cmds[14].size(), 16u);
    EXPECT_EQ(cmds.back(), std::vector<uint8_t>{0xA6});
    EXPECT_EQ(display_init_table_ssd1320[65], 0xFF);
}

TEST_F(Oled, PowerUpRunsTheTableClearsMemoryAndTurnsTheDisplayOn) {
    ssd1320_init();
    auto expected = table_commands(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // The driver sends the window as one transfer of six bytes, but the model lists it as two
    // commands.
    expected.push_back({0x21, 0x00, 0x4F});
    expected.push_back({0x22, 0x00, 0x9F});
    expected.push_back({0xAF});
    EXPECT_EQ(panel.commands(), expected);
    EXPECT_EQ(panel.data_bytes(), SSD1320_FRAME_SIZE);
    EXPECT_TRUE(panel.supply_on());
    EXPECT_TRUE(panel.display_on());
    // Contrast and the last grey level come from the table, which shows that the model applied the
    // commands as well as recording them.
    EXPECT_EQ(panel.contrast(), 0x27);
    EXPECT_EQ(panel.grayscale_table()[14], 0x3F);
    EXPECT_EQ(panel.frame(), std::vector<uint8_t>(SSD1320_FRAME_SIZE, 0));
    // Chip select back high, SPI clock off
    EXPECT_TRUE(sim_gpio_level(0, 6));
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusSPI1));
}

TEST_F(Oled, FrameRoundTripThroughTheControllerToPng) {
    ssd1320_init();
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    // Grey ramp across, a bright frame border, a diagonal
    for(uint32_t y = 0; y < SSD1320_HEIGHT; y++) {
        for(uint32_t x = 0; x < SSD1320_WIDTH; x++) {
            // Each level is ten pixels wide: x = 0 to 9 gives 0, and x = 150 to 159 gives 15.
            uint8_t level = (uint8_t)(x * 16 / SSD1320_WIDTH);
            if(x == 0 || y == 0 || x == SSD1320_WIDTH - 1 || y == SSD1320_HEIGHT - 1) level = 15;
            // Comes after the border, so the diagonal wins where they meet, as at (0, 0).
            if(x == y) level = 0;
            uint8_t& byte = frame[y * (SSD1320_WIDTH / 2) + x / 2];
            // The driver's segment re-map puts the left pixel of each pair in the low nibble
            byte = (x % 2 == 0) ? (uint8_t)((byte & 0xF0) | level) : (uint8_t)((byte & 0x0F) | (level << 4));
        }
    }
    // Drops the power-up commands, so the next check sees only those of the draw.
    panel.clear_commands();
    ASSERT_TRUE(ssd1320_draw(frame.data()));
    EXPECT_EQ(panel.commands(), (std::vector<std::vector<uint8_t>>{{0x21, 0x00, 0x4F}, {0x22, 0x00, 0x9F}}));
    // The memory is compared byte for byte as it was sent, before any re-mapping for display.
    EXPECT_EQ(panel.memory_frame(), frame);

    const std::vector<uint8_t> png = panel.png();
    ASSERT_FALSE(png.empty());
    uint32_t width = 0, height = 0;
    uint8_t depth = 0;
    const std::vector<uint8_t> pixels = decode_grey(png, width, height, depth);
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 80u);
    EXPECT_EQ(depth, 4);
    ASSERT_EQ(pixels.size(), 160u * 80u);
    for(uint32_t y = 0; y < SSD1320_HEIGHT; y++) {
        for(uint32_t x = 0; x < SSD1320_WIDTH; x++) {
            const uint8_t byte = frame[y * 80 + x / 2];
            // Undoes the packing used above: even x reads the low nibble, odd x the high one.
            const uint8_t level = (x % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
            // Multiplying by 17 repeats the nibble, so 15 becomes 255 and 0 stays 0. The assertion
            // ends the test at the first wrong pixel instead of reporting thousands.
            ASSERT_EQ(pixels[y * 160 + x], level * 17) << x << "," << y; // 4-bit scaled to 8-bit
        }
    }

    const std::string path = device_dir + "/oled.png";
    ASSERT_TRUE(panel.write_png(path));
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, png);

    // A second frame replaces the first completely
    std::vector<uint8_t> second(SSD1320_FRAME_SIZE, 0x5A);
    ASSERT_TRUE(ssd1320_draw(second.data()));
    EXPECT_EQ(panel.memory_frame(), second);
    // The displayed frame has the left pixel in the high nibble, so each 0x5A in memory reads as
    // 0xA5. A value with two equal nibbles would not reveal a missing swap.
    EXPECT_EQ(panel.frame(), std::vector<uint8_t>(SSD1320_FRAME_SIZE, 0xA5));
}

TEST_F(Oled, SleepSendsDisplayOffBeforeTheSupplyIsCut) {
    ssd1320_init();
    panel.clear_commands();
    ssd1320_sleep_mode(true);
    EXPECT_EQ(panel.commands(), std::vector<std::vector<uint8_t>>{{0xAE}});
    // The end state would be the same in either order; this flag is what proves that the command
    // came while the supply was on.
    EXPECT_TRUE(panel.last_off_with_supply());
    EXPECT_FALSE(panel.supply_on());
    EXPECT_FALSE(panel.display_on());
    EXPECT_EQ(panel.frame(), std::vector<uint8_t>(SSD1320_FRAME_SIZE, 0));
    // Waking takes no second run of the initialisation table.
    ssd1320_sleep_mode(false);
    EXPECT_TRUE(panel.supply_on());
    EXPECT_TRUE(panel.display_on());
}

TEST_F(Oled, ContrastAndGreyScaleCommands) {
    ASSERT_TRUE(ssd1320_set_contrast(0x80));
    SSD1320GrayscaleTable table;
    // Levels run 1, 5, 9 and so on up to 14 * 4 + 1 = 57, the value checked at the end.
    for(uint8_t i = 0; i < 15; i++) table.data[i] = (uint8_t)(i * 4 + 1);
    const uint32_t before = sim_spi1_byte_count();
    ASSERT_TRUE(ssd1320_set_grayscale_table(&table));
    // One opcode byte plus 15 levels.
    EXPECT_EQ(sim_spi1_byte_count() - before, 16u);
    const auto cmds = panel.commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], (std::vector<uint8_t>{0x81, 0x80}));
    EXPECT_EQ(cmds[1][0], 0xBE);
    EXPECT_EQ(panel.grayscale_table()[14], 57);
}

TEST_F(Oled, TableDelaysAndEndings) {
    // Display on, a 2 ms delay, a two-byte contrast command, then the end. The delay must leave no
    // trace among the commands; its duration is not measured.
    const uint8_t table[] = {0x00, 0xAF, 0xFE, 0x02, 0x01, 0x81, 0x10, 0xFF};
    ssd1320_send_init_sequence(table, sizeof(table));
    EXPECT_EQ(panel.commands(), (std::vector<std::vector<uint8_t>>{{0xAF}, {0x81, 0x10}}));
}

TEST_F(Oled, StalledBusReportsFailedFrames) {
    sim_spi1_set_stalled(true);
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE, 0x11);
    EXPECT_FALSE(ssd1320_draw(frame.data()));
    sim_spi1_set_stalled(false);
    // Chip select must be high again even though the transfer failed, and the next draw must work
    // without a new initialisation.
    EXPECT_TRUE(sim_gpio_level(0, 6));
    EXPECT_TRUE(ssd1320_draw(frame.data()));
}

using OledDeathTest = Oled;
TEST_F(OledDeathTest, MalformedTablesStopTheSystem) {
    // 0x10 is one above the largest length entry and is neither the delay nor the end marker.
    const uint8_t bad_entry[] = {0x10, 0xAE, 0xFF};
    EXPECT_DEATH(ssd1320_send_init_sequence(bad_entry, sizeof(bad_entry)), "");
    // After the only command the walk stands at index 2, the table's length, with no end marker
    // seen.
    const uint8_t no_end[] = {0x00, 0xAE};
    EXPECT_DEATH(ssd1320_send_init_sequence(no_end, sizeof(no_end)), "");
    // 0x05 announces six bytes but two follow. The 0xFF lies inside the announced command, so it
    // does not count as an end.
    const uint8_t overrun[] = {0x05, 0xAE, 0xFF};
    EXPECT_DEATH(ssd1320_send_init_sequence(overrun, sizeof(overrun)), "");
}

} // namespace
