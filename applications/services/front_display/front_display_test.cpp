// Front display service on the board model, on virtual time: battery gate, frame hand-over with one
// frame in flight, fades, brightness, sleep and the supply line.
#include "front_display.h"

#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal_clock.h>
#include <orvo_hal_display.h>
#include <orvo_hal_interrupt.h>
#include <power.h>
#include <sim_gpdma.h>
#include <sim_led_chain.h>

#include <cstring>
#include <vector>

#include "orvo_hal_test_support.h"

// The power record as far as the front display uses it: its event channel and the battery flag.
struct Power {
    OrvoPubSub* pubsub;
    bool battery_ready;
};

extern "C" OrvoPubSub* power_get_pubsub(Power* power) {
    return power->pubsub;
}

extern "C" bool power_is_battery_ready(Power* power) {
    return power->battery_ready;
}

namespace {

using Picture = std::vector<uint8_t>; // 16 x 72 x 3, R G B

class FrontDisplay : public orvo_hal_test::Board {
protected:
    Power power{};
    FrontDisplaySrv* srv = nullptr;

    void SetUp() override {
        Board::SetUp();
        sim_gpdma_reset();
        sim_led_chain_reset();
        open_board(true);
        orvo_record_init();
        orvo_hal_interrupt_install_vectors();
        orvo_hal_clock_init();
        sim_clock_set_virtual(true);
        power.pubsub = orvo_pubsub_alloc();
    }

    void TearDown() override {
        sim_clock_set_virtual(false);
        Board::TearDown();
    }

    // Starts the service thread and runs the clock until its record is there.
    void start(bool battery_ready) {
        power.battery_ready = battery_ready;
        orvo_record_create(RECORD_POWER, &power);
        OrvoThread* thread = orvo_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
        orvo_thread_start(thread);
        for(int i = 0; i < 2000 && !orvo_record_exists(RECORD_FRONT_DISPLAY); i++) run(1);
        ASSERT_TRUE(orvo_record_exists(RECORD_FRONT_DISPLAY));
        srv = static_cast<FrontDisplaySrv*>(orvo_record_open(RECORD_FRONT_DISPLAY));
        run(20);
    }

    // Moves the clock in 1 ms steps; the matrix model follows each step.
    static void run(uint32_t ms) {
        for(uint32_t i = 0; i < ms; i++) {
            sim_led_chain_service();
            ASSERT_TRUE(sim_clock_advance(1));
            sim_led_chain_service();
        }
        sim_clock_wait_quiescent(5000);
    }

    static std::vector<uint8_t> solid(uint8_t b, uint8_t g, uint8_t r) {
        std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
        for(size_t i = 0; i < f.size(); i += 3) f[i] = b, f[i + 1] = g, f[i + 2] = r;
        return f;
    }

    static Picture picture() {
        uint8_t rgb[16][72][3];
        sim_led_chain_picture(rgb);
        return Picture(&rgb[0][0][0], &rgb[0][0][0] + sizeof(rgb));
    }

    static Picture solid_picture(uint8_t r, uint8_t g, uint8_t b) {
        Picture p(16 * 72 * 3);
        for(size_t i = 0; i < p.size(); i += 3) p[i] = r, p[i + 1] = g, p[i + 2] = b;
        return p;
    }

    static bool lit() {
        uint8_t rgb[16][72][3];
        return sim_led_chain_picture(rgb);
    }

    // Draw from another thread, as the GUI does; returns once the service has taken the frame.
    void draw(const std::vector<uint8_t>& frame) {
        front_display_draw(srv, frame.data());
    }

    // The brightness after each of `ticks` fade ticks of 16 ms.
    std::vector<int> fade_steps(int ticks) {
        std::vector<int> out;
        for(int i = 0; i < ticks; i++) {
            run(16);
            out.push_back(front_display_get_brightness(srv));
        }
        return out;
    }
};

TEST_F(FrontDisplay, ShowsFramesOnceTheBatteryIsReady) {
    start(true);
    EXPECT_NE(log().find("Front Display Service started"), std::string::npos);
    EXPECT_TRUE(sim_led_chain_status().outputs_on);
    const auto frame = solid(0, 255, 255); // b g r: yellow
    draw(frame);
    run(10);
    EXPECT_EQ(picture(), solid_picture(255, 255, 0));
}

TEST_F(FrontDisplay, NothingLightsUntilTheBatteryIsPresent) {
    start(false);
    EXPECT_FALSE(sim_led_chain_status().operating);
    const auto frame = solid(200, 0, 0);
    draw(frame); // waits in the service while the display is off
    run(10);
    EXPECT_FALSE(lit());
    EXPECT_EQ(sim_led_chain_status().transfers, 0u);

    const PowerEvent other{PowerEventChargingStateUpdate};
    orvo_pubsub_publish(power.pubsub, &other);
    run(10);
    EXPECT_FALSE(lit());

    const PowerEvent present{PowerEventBatteryPresent};
    orvo_pubsub_publish(power.pubsub, &present);
    run(300);
    EXPECT_EQ(picture(), solid_picture(0, 0, 200));
}

TEST_F(FrontDisplay, OnlyTheNewestFrameGoesOutAfterTheOneInFlight) {
    start(true);
    const uint32_t before = sim_led_chain_status().transfers;
    const auto first = solid(10, 10, 10), second = solid(20, 20, 20), third = solid(0, 0, 90);
    draw(first); // on its way at once; the clock stands still, so it stays in flight
    draw(second);
    draw(third);
    run(20);
    EXPECT_EQ(sim_led_chain_status().transfers - before, 2u);
    EXPECT_EQ(picture(), solid_picture(90, 0, 0));
}

TEST_F(FrontDisplay, FadeOutTakesThirteenTicksAndDropsFramesWhileBlanked) {
    start(true);
    const auto shown = solid(0, 0, 100);
    draw(shown);
    run(10);
    front_display_set_blanked(srv, true);
    run(1);
    EXPECT_EQ(fade_steps(13), (std::vector<int>{92, 84, 76, 68, 60, 52, 44, 36, 28, 20, 12, 4, 0}));
    run(40);
    EXPECT_EQ(front_display_get_brightness(srv), 0);
    EXPECT_FALSE(lit() && picture() != solid_picture(0, 0, 0)); // dark at brightness 0

    const uint32_t before = sim_led_chain_status().transfers;
    const auto other = solid(0, 200, 0);
    draw(other); // dropped: returns at once, nothing sent
    run(20);
    EXPECT_EQ(sim_led_chain_status().transfers, before);

    // Un-blanking shows the frame from before, not the dropped one
    front_display_set_blanked(srv, false);
    run(16 * 15);
    EXPECT_EQ(front_display_get_brightness(srv), 100);
    EXPECT_EQ(picture(), solid_picture(100, 0, 0));
}

TEST_F(FrontDisplay, BlankingDuringAFadeInTurnsRoundWhereItIs) {
    start(true);
    front_display_set_blanked(srv, true);
    run(16 * 15);
    front_display_set_blanked(srv, false);
    run(1);
    EXPECT_EQ(fade_steps(3), (std::vector<int>{8, 16, 24}));
    front_display_set_blanked(srv, true); // the running fade goes back down from 24
    run(1);
    EXPECT_EQ(fade_steps(3), (std::vector<int>{16, 8, 0}));
    // A request equal to the state does nothing
    front_display_set_blanked(srv, true);
    run(40);
    EXPECT_EQ(front_display_get_brightness(srv), 0);
}

TEST_F(FrontDisplay, LowBrightnessFadesInStepsOfOne) {
    start(true);
    front_display_set_brightness(srv, 5);
    run(5);
    EXPECT_EQ(front_display_get_brightness(srv), 5);
    front_display_set_blanked(srv, true);
    run(1);
    EXPECT_EQ(fade_steps(6), (std::vector<int>{4, 3, 2, 1, 0, 0}));
}

TEST_F(FrontDisplay, BrightnessDimsThePicture) {
    start(true);
    const auto frame = solid(255, 255, 255);
    draw(frame);
    run(10);
    EXPECT_EQ(picture(), solid_picture(255, 255, 255));
    front_display_set_brightness(srv, 50);
    run(10);
    const Picture dim = picture();
    EXPECT_GT(dim[0], 0);
    EXPECT_LT(dim[0], 255);
    front_display_set_brightness(srv, 0);
    run(10);
    EXPECT_EQ(picture(), solid_picture(0, 0, 0));
}

TEST_F(FrontDisplay, SleepSendsBlackThenCutsTheSupplyAndWakeRestarts) {
    start(true);
    const auto frame = solid(0, 0, 255);
    draw(frame);
    run(10);
    ASSERT_TRUE(lit());

    front_display_sleep_mode(srv, true);
    run(30);
    EXPECT_FALSE(orvo_hal_display_power_pin_read());
    EXPECT_FALSE(sim_led_chain_status().supply_on);
    EXPECT_FALSE(sim_led_chain_status().scan_running); // the line's fall stopped driver and scan
    EXPECT_FALSE(lit());

    front_display_sleep_mode(srv, false);
    run(300);
    EXPECT_TRUE(orvo_hal_display_power_pin_read());
    const SimLedChainStatus s = sim_led_chain_status();
    EXPECT_TRUE(s.operating && s.scan_running && s.outputs_on);
    // The GUI hands a frame over only when it changes: the wake shows the picture of before the
    // sleep again, not the sleep's black frame.
    EXPECT_EQ(picture(), solid_picture(255, 0, 0));
}

TEST_F(FrontDisplay, AFrameDrawnWhileAsleepIsWhatTheWakeShows) {
    start(true);
    draw(solid(0, 0, 255));
    run(10);
    front_display_sleep_mode(srv, true);
    run(30);
    ASSERT_FALSE(orvo_hal_display_power_pin_read());
    draw(solid(0, 255, 0));
    front_display_sleep_mode(srv, false);
    run(300);
    EXPECT_EQ(picture(), solid_picture(0, 255, 0));
}

// A wake that comes before the black frame of the sleep went out finds the supply still on: no
// rising supply line restarts the display, so the wake itself turns the outputs on again.
TEST_F(FrontDisplay, WakeRightAfterSleepBringsThePictureBack) {
    start(true);
    const auto frame = solid(0, 0, 255);
    draw(frame); // in flight: the sleep's black frame waits for it
    front_display_sleep_mode(srv, true);
    front_display_sleep_mode(srv, false);
    sim_clock_wait_quiescent(5000);
    run(300);
    EXPECT_TRUE(orvo_hal_display_power_pin_read());
    const SimLedChainStatus s = sim_led_chain_status();
    EXPECT_TRUE(s.operating && s.scan_running && s.outputs_on);
    EXPECT_EQ(picture(), solid_picture(255, 0, 0));
}

TEST_F(FrontDisplay, SleepWhileAFrameIsInFlightKeepsTheSupplyUntilTheBlackFrameIsSent) {
    start(true);
    const auto frame = solid(0, 0, 255);
    const uint32_t before = sim_led_chain_status().transfers;
    draw(frame); // in flight: the clock stands still
    front_display_sleep_mode(srv, true);
    sim_clock_wait_quiescent(5000);
    run(30);
    EXPECT_EQ(sim_led_chain_status().transfers - before, 2u); // the frame, then the black one
    EXPECT_FALSE(orvo_hal_display_power_pin_read());
}

TEST_F(FrontDisplay, SupplyLineFollowedThroughItsInterrupt) {
    start(true);
    orvo_hal_display_power_disable(); // something switches the supply off
    run(5);
    EXPECT_FALSE(sim_led_chain_status().scan_running);
    orvo_hal_display_power_enable();
    run(300);
    const SimLedChainStatus s = sim_led_chain_status();
    EXPECT_TRUE(s.operating && s.scan_running && s.outputs_on);
}

TEST_F(FrontDisplay, NullFrameStopsTheSystem) {
    EXPECT_DEATH(
        {
            start(true);
            front_display_draw(srv, nullptr);
        },
        "orvo_check failed");
}

} // namespace
