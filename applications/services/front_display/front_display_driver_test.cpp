// LED driver chain and row scan: the encoders at their worked values, and frames through the
// OCTOSPI stream and the scan into the board's matrix model and back out as a picture.
#include "front_display_driver.h"

#include <core/kernel.h>
#include <core/thread.h>
#include <orvo_hal_clock.h>
#include <orvo_hal_display.h>
#include <orvo_hal_interrupt.h>
#include <sim_gpdma.h>
#include <sim_led_chain.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "orvo_hal_test_support.h"

namespace {

// Checks the display driver at two levels. The encoder tests call the pure functions directly and
// compare bytes, table entries and register fields with worked values. The FrontDisplayChain tests
// bring the driver and row scan up on a simulated board, move virtual time forward, and read back
// what the LED chain model received. Both levels lean on the same gamma function, so a frame can
// be followed from its 8-bit levels to the 16-bit greys held by the chips. Board tests call
// start() first, then pair a sent frame with wait_done().
std::vector<uint8_t> word_bytes(uint16_t value, uint32_t le_clocks) {
    std::vector<uint8_t> out(4);
    led_driver_encode_word(out.data(), value, le_clocks);
    return out;
}

// Each clock takes two bits, data in the lower and latch enable in the upper, so a nibble fills
// one byte. In 0x1234 the nibble 2 (0010) becomes 00 00 01 00, or 0x04. With 14 LE clocks out of
// 16 the first two stay low, which makes the first byte 00 00 10 10, or 0x0A. With 6, LE covers
// the last byte and half of the one before: 0x5F, 0xFF.
TEST(FrontDisplayEncoder, WordsSpreadNibblesOverTheDataBitsAndCloseWithLe) {
    struct Case {
        uint16_t value;
        uint32_t le;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0x0000, 0, {0x00, 0x00, 0x00, 0x00}},  {0xFFFF, 0, {0x55, 0x55, 0x55, 0x55}},
        {0x1234, 0, {0x01, 0x04, 0x05, 0x10}},  {0x0000, 1, {0x00, 0x00, 0x00, 0x02}}, // DataLatch
        {0x0000, 14, {0x0A, 0xAA, 0xAA, 0xAA}}, // Preactive
        {0x7FFF, 6, {0x15, 0x55, 0x5F, 0xFF}}, // last word of WriteCfg2
    };
    for(const auto& c : cases) {
        EXPECT_EQ(word_bytes(c.value, c.le), c.bytes) << std::hex << c.value << " le " << std::dec << c.le;
    }
}

// The size follows from one Preactive word and nine value words of four bytes: 4 + 9 * 4 = 40. The
// three values differ, so a swapped order within a round would show.
TEST(FrontDisplayEncoder, RegisterWriteIsPreactiveThenThreeRoundsWithTheCommandClosingTheLast) {
    const uint16_t values[3] = {0x7FFF, 0x73FF, 0x5FFF};
    uint8_t out[FRONT_DISPLAY_DRIVER_REG_WRITE_SIZE];
    led_driver_build_reg_write(out, LedDriverCmdWriteCfg2, values);
    std::vector<uint8_t> expected;
    auto add = [&](uint16_t v, uint32_t le) {
        const auto w = word_bytes(v, le);
        expected.insert(expected.end(), w.begin(), w.end());
    };
    add(0, LedDriverCmdPreactive);
    for(int round = 0; round < 3; round++) {
        add(values[2], 0);
        add(values[1], 0);
        // Only the very last word carries the command's LE clocks; closing an earlier round with
        // them would issue the command before all three rounds had been shifted in.
        add(values[0], round == 2 ? LedDriverCmdWriteCfg2 : 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)), expected);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x0A, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(std::vector<uint8_t>(out + 36, out + 40), (std::vector<uint8_t>{0x15, 0x55, 0x5F, 0xFF}));
}

// Pins the bit-field layout to the raw words, since C++ leaves the allocation order of bit fields
// to the implementation. In 0x1730, bits 4-5 give 3 and bits 8-12 give 0x17 = 23, one less than
// the 24 scan lines.
TEST(FrontDisplayEncoder, ConfigurationWordsCarryTheirFields) {
    LedDriverCfg1 c1{};
    c1.raw = 0x1730;
    EXPECT_EQ(c1.data_mapping_en, 3);
    EXPECT_EQ(c1.scan_line, 23);
    EXPECT_EQ(c1.test_0_2 | c1.pwm_c | c1.opt_lvl | c1.test_13 | c1.open_det_en | c1.reserved, 0);
    const struct {
        uint16_t raw;
        uint16_t blanking;
    } cfg2[] = {{0x7FFF, 31}, {0x73FF, 28}, {0x5FFF, 23}};
    // The three words differ only in blanking, bits 10 to 14: 0x73FF >> 10 is 28 and 0x5FFF >> 10
    // is 23. The ten bits below are all ones, which fills the other three fields.
    for(const auto& c : cfg2) {
        LedDriverCfg2 r{};
        r.raw = c.raw;
        EXPECT_EQ(r.text_ghost_opt_dis, 1);
        EXPECT_EQ(r.igain, 255);
        EXPECT_EQ(r.i_div4n, 1);
        EXPECT_EQ(r.blanking, c.blanking);
        EXPECT_EQ(r.reserved, 0);
    }
    LedDriverCfg3 c3{};
    c3.raw = 0x41F7;
    EXPECT_EQ(c3.test_cfg, 3);
    EXPECT_EQ(c3.up_sel, 1);
    EXPECT_EQ(c3.test_3, 0);
    EXPECT_EQ(c3.pwm_add, 15);
    EXPECT_EQ(c3.reg_en, 1);
    EXPECT_EQ(c3.reg_map_sel, 0);
    EXPECT_EQ(c3.test_12_14, 4);
    LedDriverCfg4 c4{};
    c4.raw = 0x4001;
    EXPECT_EQ(c4.mapping_en, 1);
    EXPECT_EQ(c4.pwm_add_en, 1);
    EXPECT_EQ(c4.raw & ~0x4001u, 0u);
}

// Position t splits into t % 3 for the chip (x offset 48, 24, 0), t / 3 % 16 for the row step and
// t / 48 for the column within the chip. For t = 1151 that is offset 0, step 15 and column 23, so
// pixel (23, 7).
TEST(FrontDisplayEncoder, IndexTableWalksColumnsOfThreeChipsAndRowsFromTheMiddleOut) {
    uint16_t lut[FRONT_DISPLAY_DRIVER_PIXELS];
    front_display_index_lut_generate(lut);
    const struct {
        uint32_t t, x, y;
    } cases[] = {
        {0, 48, 15}, {1, 24, 15},  {2, 0, 15}, // first latch: one pixel per chip
        {3, 48, 14}, {21, 48, 8},  {24, 48, 0}, // rows 15 down to 8, then 0 up
        {45, 48, 7}, {48, 49, 15}, {1151, 23, 7}, // next column; the last pixel
    };
    for(const auto& c : cases) EXPECT_EQ(lut[c.t], c.y * 72 + c.x) << "t " << c.t;
    std::vector<bool> seen(FRONT_DISPLAY_DRIVER_PIXELS);
    // at() throws on an index outside the frame. With 1152 entries and 1152 different pixels
    // marked, the table is a permutation: no pixel is left out or sent twice.
    for(uint16_t i : lut) seen.at(i) = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), (long)FRONT_DISPLAY_DRIVER_PIXELS);
}

TEST(FrontDisplayEncoder, GammaFollowsBrightness) {
    uint16_t lut[256], other[256];
    front_display_gamma_lut_generate(lut, 0);
    EXPECT_EQ(std::count(lut, lut + 256, 0), 256);
    front_display_gamma_lut_generate(lut, 100);
    // Brightness above 100 must act as 100, so 250 has to give the identical table.
    front_display_gamma_lut_generate(other, 250);
    EXPECT_TRUE(std::equal(lut, lut + 256, other));
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 65535);
    EXPECT_EQ(lut[128], (uint16_t)std::ceil(65535.0f * std::pow(128.0f / 255.0f, 2.8f)));
    for(int i = 1; i < 256; i++) EXPECT_LE(lut[i - 1], lut[i]);
    EXPECT_FLOAT_EQ(front_display_gamma_adjust_for_brightness(100), 2.8f);
    EXPECT_FLOAT_EQ(front_display_gamma_adjust_for_brightness(0), 2.5f);
    EXPECT_FLOAT_EQ(front_display_gamma_adjust_for_brightness(50), 2.65f);
    front_display_gamma_lut_generate(lut, 50);
    // The top entry is 1.0 raised to the gamma, so the exponent drops out and only the linear
    // brightness scale is left: 65535 * 0.5, rounded up.
    EXPECT_EQ(lut[255], 32768); // ceil(32767.5)
}

TEST(FrontDisplayEncoder, FramesBecomeLatchesOfThreePixels) {
    uint16_t index[FRONT_DISPLAY_DRIVER_PIXELS], gamma[256];
    front_display_index_lut_generate(index);
    front_display_gamma_lut_generate(gamma, 100);
    // The 0xEE fill makes any byte the encoder leaves unwritten fail the check of the black frame.
    std::vector<uint8_t> frame(FRONT_DISPLAY_DRIVER_PIXELS * 3, 0), out(FRONT_DISPLAY_DRIVER_SPI_BUF_SIZE, 0xEE);

    led_driver_encode_buffer(out.data(), frame.data(), gamma, index);
    for(size_t i = 0; i < out.size(); i++) {
        // A latch is 3 pixels * 3 words * 4 bytes = 36 bytes. Even a black frame needs LE on the
        // last clock of each latch, hence 0x02 in byte 35 of each group.
        ASSERT_EQ(out[i], i % 36 == 35 ? 0x02 : 0x00) << "byte " << i;
    }

    // (48, 15) is the first pixel of the stream, (0, 15) the third, (23, 7) the last
    auto set = [&](uint32_t x, uint32_t y, uint8_t b0, uint8_t b1, uint8_t b2) {
        uint8_t* p = &frame[(y * 72 + x) * 3];
        p[0] = b0, p[1] = b1, p[2] = b2;
    };
    set(48, 15, 255, 0, 128);
    set(0, 15, 0, 0, 1);
    set(23, 7, 255, 255, 255);
    led_driver_encode_buffer(out.data(), frame.data(), gamma, index);
    std::vector<uint8_t> first;
    for(uint16_t v : {gamma[255], gamma[0], gamma[128]}) {
        const auto w = word_bytes(v, 0);
        first.insert(first.end(), w.begin(), w.end());
    }
    // A pixel's words go out in frame byte order. The next twelve bytes belong to (24, 15), which
    // is still black.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), first);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 24), std::vector<uint8_t>(12, 0));
    // Byte 35 ends the third pixel's last word, where data and latch share the final clock. At
    // full brightness gamma[1] rounds up to 1, so the byte is 0x03.
    EXPECT_EQ(out[35], 0x02 | (gamma[1] & 0xF ? 0x01 : 0x00));
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x57}));
}

// ---- Through the board ----------------------------------------------------------------------------

class FrontDisplayChain : public orvo_hal_test::Board {
protected:
    // Counts completions over the whole test and is not reset between frames. Atomic because the
    // done callback raises it outside the thread that polls it.
    std::atomic<int> done{0};

    void SetUp() override {
        Board::SetUp();
        sim_gpdma_reset();
        sim_led_chain_reset();
        open_board(true);
        orvo_hal_interrupt_install_vectors();
        orvo_hal_clock_init();
        orvo_hal_display_power_pin_init();
        orvo_hal_display_power_enable();
        sim_clock_set_virtual(true);
    }

    // Runs `body` in a firmware thread while the clock moves in 1 ms steps (virtual time), the
    // matrix model following each step, until the body has returned.
    static void run_on_device(void (*body)(void*), void* context) {
        // The body is a plain function pointer, so the lambdas passed in capture nothing and reach
        // their state through context.
        struct Call {
            void (*body)(void*);
            void* context;
            std::atomic<bool> finished{false};
        } call{body, context};
        OrvoThread* thread = orvo_thread_alloc_ex(
            "FrontDisplaySrv", 4096,
            [](void* c) -> int32_t {
                auto* call = static_cast<Call*>(c);
                call->body(call->context);
                call->finished = true;
                return 0;
            },
            &call);
        orvo_thread_start(thread);
        // The bound is 5000 steps of 1 ms, so a body that never returns fails the test after five
        // virtual seconds instead of hanging it.
        for(int i = 0; i < 5000 && !call.finished; i++) step();
        ASSERT_TRUE(call.finished);
        orvo_thread_join(thread);
        orvo_thread_free(thread);
    }

    // The model is serviced before the advance to take in what the firmware has just set up, and
    // after it to act on the elapsed time. A scan pass lasts 24 * 18 us = 432 us, so one step
    // spans more than two passes.
    static void step() {
        sim_led_chain_service();
        ASSERT_TRUE(sim_clock_advance(1));
        sim_led_chain_service();
    }

    void start() {
        run_on_device(
            [](void* ctx) {
                front_display_scan_init();
                front_display_driver_init(100);
                // Registered after the init, which clears the driver state and the callback with
                // it.
                front_display_driver_set_update_callback([](void* c) { static_cast<FrontDisplayChain*>(c)->done++; },
                                                         ctx);
                // The scan has to run before the driver starts, because the black frames are
                // launched from TIM5's compare interrupt.
                front_display_scan_start();
                front_display_driver_start();
                orvo_delay_ms(5); // the last black frame of the start is still on its way
            },
            this);
    }

    void TearDown() override {
        // The scan goes first: it removes the TIM5 handler, so no interrupt can start a transfer
        // while the driver is being taken down.
        front_display_scan_deinit();
        front_display_driver_deinit();
        sim_clock_set_virtual(false);
        Board::TearDown();
    }

    // Runs the clock until the transfer's done callback came (bounded).
    bool wait_done(int count) {
        // The count is a running total since the test began, so the second frame waits for 2 and
        // the third for 3. It gives up after 100 steps of 1 ms.
        for(int i = 0; i < 100 && done.load() < count; i++) step();
        return done.load() >= count;
    }

    // Green alone tells the row and red alone the column, so a misplaced pixel is noticed. The
    // largest levels are 188, 241 and 229, so nothing wraps. Starting at 16 avoids the darkest
    // levels, where the gamma table merges neighbours (1 to 4 all become 1) and the picture could
    // not be inverted.
    static std::vector<uint8_t> pattern() {
        std::vector<uint8_t> f(FRONT_DISPLAY_DRIVER_PIXELS * 3);
        for(uint32_t y = 0; y < 16; y++) {
            for(uint32_t x = 0; x < 72; x++) {
                uint8_t* p = &f[(y * 72 + x) * 3];
                p[0] = (uint8_t)(16 + 2 * (x + y)); // blue
                p[1] = (uint8_t)(16 + 15 * y); // green
                p[2] = (uint8_t)(16 + 3 * x); // red
            }
        }
        return f;
    }
};

TEST_F(FrontDisplayChain, StartConfiguresTheChipsAndSwitchesTheScanOnAfterElevenBlackFrames) {
    start();
    const auto commands = sim_led_chain_commands();
    // Every write is preceded by Preactive (14), so the odd entries are the real commands: the
    // four configuration writes, then EnOp.
    const uint8_t order[] = {14, 4, 14, 6, 14, 8, 14, 10, 14, 12};
    ASSERT_EQ(commands.size(), sizeof(order));
    for(size_t i = 0; i < commands.size(); i++) EXPECT_EQ(commands[i].command, order[i]) << i;
    const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
    for(uint32_t chip = 0; chip < 3; chip++) {
        // All chips must hold the same words, since a register write repeats its three values once
        // per round; w runs over the three words of one chip.
        for(uint32_t w = 0; w < 3; w++) {
            EXPECT_EQ(commands[1].values[chip][w], 0x1730);
            EXPECT_EQ(commands[3].values[chip][w], cfg2[w]);
            EXPECT_EQ(commands[5].values[chip][w], 0x41F7);
            EXPECT_EQ(commands[7].values[chip][w], 0x4001);
        }
    }
    // The outputs went on at the eleventh completion, which is the last of the start
    const SimLedChainStatus s = sim_led_chain_status();
    EXPECT_TRUE(s.supply_on && s.operating && s.scan_running && s.gclk_ok && s.outputs_on);
    // Fewer than the twelve frames latched: the black frame of the init and the eleventh of the
    // start go out without a Vsync.
    EXPECT_EQ(s.vsyncs, 10u);
    EXPECT_EQ(s.transfers, 5u + 1u + 11u); // configuration, the initial black frame, the start
    EXPECT_EQ(s.latches, 12u * 384u);
    EXPECT_EQ(std::vector<uint8_t>(s.scan_table, s.scan_table + 24),
              std::vector<uint8_t>(front_display_scan_order_on, front_display_scan_order_on + 24));
    // The start's own frames do not reach the callback, so the first frame a test sends is
    // completion 1.
    EXPECT_EQ(done.load(), 0);
}

TEST_F(FrontDisplayChain, FrameComesBackOutOfTheMatrix) {
    start();
    const auto frame = pattern();
    front_display_driver_send_frame(frame.data());
    ASSERT_TRUE(wait_done(1)) << sim_led_chain_status().transfers << " " << sim_led_chain_status().scan_passes;

    uint16_t gamma[256];
    // Must use the brightness given to the init in start(), or the greys would not match.
    front_display_gamma_lut_generate(gamma, 100);
    uint8_t rgb[16][72][3];
    ASSERT_TRUE(sim_led_chain_picture(rgb));
    for(uint32_t y = 0; y < 16; y++) {
        for(uint32_t x = 0; x < 72; x++) {
            const uint8_t* p = &frame[(y * 72 + x) * 3];
            // What the chips hold is exactly the gamma value; the picture inverts the gamma
            const uint32_t chip = x / 24, line = x % 24, ch = y <= 7 ? y + 8 : 15 - y;
            for(uint32_t w = 0; w < 3; w++)
                ASSERT_EQ(sim_led_chain_grey(chip, line, ch, w), gamma[p[w]]) << x << "," << y;
            // The picture is red first while the frame is blue first, so the indices run opposite
            // ways. One level of tolerance covers the rounding of the gamma table.
            EXPECT_NEAR(rgb[y][x][0], p[2], 1) << x << "," << y;
            EXPECT_NEAR(rgb[y][x][1], p[1], 1) << x << "," << y;
            EXPECT_NEAR(rgb[y][x][2], p[0], 1) << x << "," << y;
        }
    }
    EXPECT_EQ(sim_led_chain_status().vsyncs, 10u); // only the first ten transfers after a start
}

// The model counts scan passes without an interrupt only when it is next looked at. A frame sent
// after the scan ran unwatched still starts at the end of the pass in progress, not at once for a
// pass that ended long before its interrupt was enabled.
TEST_F(FrontDisplayChain, FrameAfterAnUnwatchedScanWaitsForThePassInProgress) {
    start();
    const uint32_t before = sim_led_chain_status().transfers;
    // Advances the clock directly because step() would service the model. About 115 passes go by
    // in 50 ms.
    ASSERT_TRUE(sim_clock_advance(50)); // passes go by; nothing reads the model
    const auto frame = pattern();
    front_display_driver_send_frame(frame.data());
    // No time has passed since the frame was sent, so the pass in progress cannot have ended and
    // the transfer count must stand still.
    sim_led_chain_service();
    EXPECT_EQ(sim_led_chain_status().transfers, before);
    ASSERT_TRUE(wait_done(1));
    EXPECT_EQ(sim_led_chain_status().transfers, before + 1);
}

TEST_F(FrontDisplayChain, ScanOffOrDeinitialisedLeavesTheMatrixDark) {
    start();
    const auto frame = pattern();
    front_display_driver_send_frame(frame.data());
    ASSERT_TRUE(wait_done(1));
    uint8_t rgb[16][72][3];
    ASSERT_TRUE(sim_led_chain_picture(rgb));

    // This only rewrites the table in memory; the circular DMA carries it out to the row drivers
    // later, so the frame that follows also serves as the wait for that.
    front_display_scan_output_enable(false);
    front_display_driver_send_frame(frame.data()); // the table reaches the 595s with the next pass
    ASSERT_TRUE(wait_done(2));
    EXPECT_FALSE(sim_led_chain_picture(rgb));
    // 0x20 is the code that fills the table when outputs are off; with outputs on, the first entry
    // is 0x11.
    EXPECT_EQ(sim_led_chain_status().scan_table[0], 0x20);

    front_display_scan_output_enable(true);
    front_display_driver_send_frame(frame.data());
    ASSERT_TRUE(wait_done(3));
    EXPECT_TRUE(sim_led_chain_picture(rgb));
    front_display_scan_deinit();
    EXPECT_FALSE(sim_led_chain_picture(rgb));
    EXPECT_FALSE(sim_led_chain_status().scan_running);
    front_display_scan_init(); // for TearDown
}

TEST_F(FrontDisplayChain, SupplyOffClearsTheChips) {
    start();
    const auto frame = pattern();
    front_display_driver_send_frame(frame.data());
    ASSERT_TRUE(wait_done(1));
    orvo_hal_display_power_disable();
    uint8_t rgb[16][72][3];
    EXPECT_FALSE(sim_led_chain_picture(rgb));
    orvo_hal_display_power_enable();
    EXPECT_FALSE(sim_led_chain_picture(rgb)); // not operating until configured again
    EXPECT_EQ(sim_led_chain_grey(0, 0, 0, 0), 0);
}

} // namespace
