// Back display service against the OLED controller model: packing to 4 bits, frames paced by the
// tearing-effect edges, contrast, grey-scale table and counted sleep requests.
#include "back_display.h"

#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal_interrupt.h>
#include <sim_ssd1320.h>
#include <sim_regs.h>
#include <sim_ssd1320_te.h>

#include <vector>

#include "orvo_hal_test_support.h"

namespace {

TEST(BackDisplayPacking, KeepsTheUpperBitsWithTheFirstPixelInTheLowNibble) {
    const struct {
        std::vector<uint8_t> src, packed;
    } cases[] = {
        {{0x12, 0x34}, {0x31}},
        {{0xFF, 0x00}, {0x0F}},
        {{0x00, 0xFF}, {0xF0}},
        {{0x0F, 0xF0, 0x80, 0x7F}, {0xF0, 0x78}},
    };
    for(const auto& c : cases) {
        std::vector<uint8_t> out(c.packed.size(), 0xAA);
        back_display_pack_l8_to_l4(c.src.data(), out.data(), out.size());
        EXPECT_EQ(out, c.packed);
    }
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
}

class BackDisplay : public orvo_hal_test::Board {
protected:
    SimSsd1320 panel;
    BackDisplaySrv* srv = nullptr;

    void SetUp() override {
        Board::SetUp();
        sim_spi1_reset();
        open_board(true);
        orvo_record_init();
        sim_spi1_attach(&panel);
        sim_clock_set_virtual(true);
        OrvoThread* thread = orvo_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
        orvo_thread_start(thread);
        for(int i = 0; i < 2000 && !orvo_record_exists(RECORD_BACK_DISPLAY); i++) sim_clock_advance(1);
        ASSERT_TRUE(orvo_record_exists(RECORD_BACK_DISPLAY));
        srv = static_cast<BackDisplaySrv*>(orvo_record_open(RECORD_BACK_DISPLAY));
        settle();
        panel.clear_commands();
    }

    void TearDown() override {
        sim_spi1_attach(nullptr);
        sim_clock_set_virtual(false);
        Board::TearDown();
    }

    static void settle() {
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    }

    void tearing_edge() {
        sim_ssd1320_tearing_edge();
        settle();
    }

    // Frames the controller got: each is a window command followed by the frame's data.
    size_t frames_sent() const {
        size_t n = 0;
        for(const auto& c : panel.commands()) n += c.size() == 3 && c[0] == 0x22 && c[1] == 0x00 && c[2] == 0x9F;
        return n;
    }

    static std::vector<uint8_t> solid(uint8_t grey) {
        return std::vector<uint8_t>(BACK_DISPLAY_FRAME_SIZE, grey);
    }

    // The controller's memory holds the packed frame
    std::vector<uint8_t> packed(const std::vector<uint8_t>& frame) const {
        std::vector<uint8_t> out(BACK_DISPLAY_PACKED_SIZE);
        back_display_pack_l8_to_l4(frame.data(), out.data(), out.size());
        return out;
    }
};

TEST_F(BackDisplay, StartsTheControllerWithContrast25) {
    EXPECT_TRUE(panel.display_on());
    EXPECT_EQ(panel.contrast(), 25);
}

TEST_F(BackDisplay, FramesWaitForTheTearingEffectEdge) {
    const auto frame = solid(0x80);
    back_display_draw(srv, frame.data());
    settle();
    EXPECT_EQ(frames_sent(), 0u);
    tearing_edge();
    EXPECT_EQ(frames_sent(), 1u);
    EXPECT_EQ(panel.memory_frame(), packed(frame));
    tearing_edge(); // no new frame: nothing
    EXPECT_EQ(frames_sent(), 1u);
}

TEST_F(BackDisplay, RealTimeEdgesStayAwayWhileTheClockIsVirtual) {
    sim_ssd1320_set_tearing_realtime(true);
    const uint32_t edges = sim_ssd1320_tearing_edges();
    const auto frame = solid(0x30);
    back_display_draw(srv, frame.data());
    ASSERT_TRUE(sim_clock_advance(100));
    settle();
    EXPECT_EQ(frames_sent(), 0u);
    EXPECT_EQ(sim_ssd1320_tearing_edges(), edges);
    tearing_edge();
    EXPECT_EQ(frames_sent(), 1u);
    sim_ssd1320_set_tearing_realtime(false);
}

// A still picture costs no interrupt at each panel refresh: the tearing-effect line is unmasked
// from a draw until its frame has gone out.
TEST_F(BackDisplay, TheTearingEffectInterruptIsMaskedWhileNoFrameWaits) {
    const auto unmasked = [] { return (sim_reg_read(SIM_EXTI_IMR1) & (1u << SIM_SSD1320_TE_PIN)) != 0; };
    settle();
    EXPECT_FALSE(unmasked());
    tearing_edge(); // comes to nothing
    const auto frame = solid(0x50);
    back_display_draw(srv, frame.data());
    EXPECT_TRUE(unmasked());
    settle();
    EXPECT_EQ(frames_sent(), 0u); // the edge before the draw does not count
    tearing_edge();
    EXPECT_EQ(frames_sent(), 1u);
    EXPECT_FALSE(unmasked());
}

TEST_F(BackDisplay, OnlyTheNewestOfSeveralFramesIsSentOnce) {
    const auto first = solid(0x10), second = solid(0xF0);
    back_display_draw(srv, first.data());
    settle();
    back_display_draw(srv, second.data());
    settle();
    tearing_edge();
    tearing_edge();
    EXPECT_EQ(frames_sent(), 1u);
    EXPECT_EQ(panel.memory_frame(), packed(second));

    // Drawn back to back without the service running in between: still the newest
    const auto third = solid(0x40), fourth = solid(0x70);
    back_display_draw(srv, third.data());
    back_display_draw(srv, fourth.data());
    tearing_edge();
    EXPECT_EQ(frames_sent(), 2u);
    EXPECT_EQ(panel.memory_frame(), packed(fourth));
}

TEST_F(BackDisplay, NewestFrameWinsWhenTheServiceSwapsBetweenTwoDraws) {
    // The service may swap between the two draws, or take the second frame before its event
    // arrives; either way the edge shows the second frame, never the one before.
    for(int i = 0; i < 200; i++) {
        const auto older = solid((uint8_t)(i * 16)), newer = solid((uint8_t)(i * 16 + 0x80));
        back_display_draw(srv, older.data());
        back_display_draw(srv, newer.data());
        tearing_edge();
        ASSERT_EQ(panel.memory_frame(), packed(newer)) << "round " << i;
    }
}

TEST_F(BackDisplay, ContrastAndGreyScaleTableReachTheController) {
    back_display_set_contrast(srv, 200);
    BackDisplayGammaTable table;
    for(uint8_t i = 0; i < 15; i++) table.data[i] = (uint8_t)(2 + 4 * i);
    back_display_set_gamma_table(srv, &table);
    settle();
    EXPECT_EQ(panel.contrast(), 200);
    EXPECT_TRUE(std::equal(table.data, table.data + 15, panel.grayscale_table()));
}

TEST_F(BackDisplay, SleepIsCountedAcrossHolders) {
    back_display_sleep_mode(srv, true);
    back_display_sleep_mode(srv, true);
    settle();
    EXPECT_FALSE(panel.display_on());
    back_display_sleep_mode(srv, false);
    settle();
    EXPECT_FALSE(panel.display_on());
    back_display_sleep_mode(srv, false);
    settle();
    EXPECT_TRUE(panel.display_on());
    // A wake without a sleep request does not wrap the count round
    back_display_sleep_mode(srv, false);
    back_display_sleep_mode(srv, true);
    settle();
    EXPECT_FALSE(panel.display_on());
}

TEST_F(BackDisplay, NullFrameStopsTheSystem) {
    EXPECT_DEATH(back_display_draw(srv, nullptr), "orvo_check failed");
}

} // namespace
