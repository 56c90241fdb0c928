// Test fixture of the power service: the service on the board model and the virtual clock, with
// the charger chip model (a cell behind it, or pinned readings), the USB PD controller model and
// the storage stand-in on a host folder. For the power service's own tests.
#pragma once

#include "power_internal.h"

#include <core/record.h>
#include <core/sim_clock.h>
#include <orvo_hal.h>
#include <orvo_hal_interrupt.h>
#include <orvo_hal_nvm.h>
#include <sim_battery.h>
#include <sim_board.h>
#include <sim_bq25798.h>
#include <sim_gpdma.h>
#include <sim_i2c.h>
#include <sim_ucpd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage_test_fixture.h"
#include "temp_dir.h"

namespace power_test {

// Runs body on a firmware thread and waits for it (calls into the service come from firmware threads).
inline void run_as(const char* appid, std::function<void()> body) {
    struct Call {
        std::function<void()> body;
    } call{std::move(body)};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "PowerClient", 32 * 1024,
        [](void* ctx) -> int32_t {
            static_cast<Call*>(ctx)->body();
            return 0;
        },
        &call);
    orvo_thread_set_appid(thread, appid);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
}

// Events of the channel, in order, as the service thread published them.
class Events {
public:
    void add(PowerEventType type) {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(type);
    }
    std::vector<PowerEventType> take() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<PowerEventType> out;
        out.swap(events_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<PowerEventType> events_;
};

class PowerService : public storage_test::StorageTest {
protected:
    std::unique_ptr<orvo_test::LogCapture> capture;
    std::unique_ptr<SimBq25798> charger;
    SimBattery battery;
    Events events;
    std::mutex actions_lock;
    std::vector<uint8_t> actions; // ship-FET actions the charger was told
    Power* power = nullptr;

    std::string board_dir;

    void SetUp() override {
        storage_test::StorageTest::SetUp();
        capture = std::make_unique<orvo_test::LogCapture>();
        std::string tmpl = quilbex_test::temp_path("quilbex-power-XXXXXX");
        board_dir = mkdtemp(tmpl.data());
        sim_board_init(board_dir.c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_interrupt_install_vectors();
        orvo_hal_nvm_init();
        sim_i2c1_reset();
        sim_gpdma_reset();
        sim_ucpd_reset();
        charger = std::make_unique<SimBq25798>();
        charger->set_power_switch_listener([this](uint8_t action) {
            std::lock_guard<std::mutex> g(actions_lock);
            actions.push_back(action);
        });
        sim_i2c1_attach(SIM_BQ25798_ADDRESS, charger.get());
        sim_clock_set_virtual(true);
        orvo_log_set_level(OrvoLogLevelDebug);
    }

    void TearDown() override {
        sim_clock_set_virtual(false);
        orvo_log_set_level(OrvoLogLevelInfo);
        sim_i2c1_detach(SIM_BQ25798_ADDRESS);
        capture.reset();
        std::error_code ec;
        std::filesystem::remove_all(board_dir, ec);
        storage_test::StorageTest::TearDown();
    }

    std::string log() {
        return capture->text();
    }

    // Starts the service and runs the clock until its record is there; its events are recorded.
    void start() {
        OrvoThread* thread = orvo_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        orvo_thread_set_appid(thread, "power_srv");
        orvo_thread_start(thread);
        for(int i = 0; i < 5000 && !orvo_record_exists(RECORD_POWER); i++) advance(1);
        ASSERT_TRUE(orvo_record_exists(RECORD_POWER)) << log();
        run_as("tests", [this] {
            power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
            orvo_pubsub_subscribe(
                power_get_pubsub(power),
                [](const void* m, void* ctx) { static_cast<Events*>(ctx)->add(static_cast<const PowerEvent*>(m)->type); },
                &events);
        });
    }

    static void advance(uint32_t ms) {
        ASSERT_TRUE(sim_clock_advance(ms));
    }

    // One poll of the service.
    void tick() {
        advance(POWER_TICK_MS);
    }

    PowerInfo info() {
        PowerInfo out{};
        run_as("tests", [&] { power_get_info(power, &out); });
        return out;
    }

    // A call that waits on the clock runs on a thread of its own while the clock moves.
    void call_on_clock(std::function<void()> body, uint32_t max_ms = 2000) {
        struct Call {
            std::function<void()> body;
            std::atomic<bool> done{false};
        } call{std::move(body)};
        OrvoThread* thread = orvo_thread_alloc_ex(
            "PowerClient", 32 * 1024,
            [](void* ctx) -> int32_t {
                auto* c = static_cast<Call*>(ctx);
                c->body();
                c->done = true;
                return 0;
            },
            &call);
        orvo_thread_start(thread);
        for(uint32_t t = 0; t < max_ms && !call.done; t++) advance(1);
        ASSERT_TRUE(call.done);
        orvo_thread_join(thread);
        orvo_thread_free(thread);
    }

    std::vector<uint8_t> switch_actions() {
        std::lock_guard<std::mutex> g(actions_lock);
        return actions;
    }

    // Pinned readings: the charger reports exactly this battery (no cell behind it).
    void pin_battery(uint16_t mv, int16_t ma, bool usb) {
        charger->attach_battery(nullptr);
        charger->set_vbus(usb);
        charger->set_battery(mv, ma);
    }

    // Battery voltage whose estimate at this current is `percent` (a multiple of 5).
    static uint16_t mv_for(int percent, int ma) {
        const PowerBatCalibration* cal = power_get_crude_calibration();
        const long row = std::clamp<long>(std::lround(10.0 + 10.0 * ma / 3000.0), 0, 20);
        return (uint16_t)(power_bat_cal_point(cal, (uint16_t)row, (uint16_t)(percent / 5)) + (ma >= 2 ? 10 : 0));
    }

    // Ticks until the charge reaches `target` (at most `limit` ticks); the events of each tick
    // are handed to `each` with the charge after it.
    void tick_until_charge(int target, int limit,
                           const std::function<void(int, const std::vector<PowerEventType>&)>& each = {}) {
        for(int i = 0; i < limit; i++) {
            tick();
            const int charge = info().charge;
            const std::vector<PowerEventType> e = events.take();
            if(each) each(charge, e);
            if(charge == target) return;
        }
        FAIL() << "charge did not reach " << target << ", at " << (int)info().charge;
    }

    bool charge_bit_enabled() const {
        return (charger->reg(0x0F) & 0x20) != 0;
    }
};

inline bool has(const std::vector<PowerEventType>& events, PowerEventType type) {
    return std::find(events.begin(), events.end(), type) != events.end();
}

} // namespace power_test
