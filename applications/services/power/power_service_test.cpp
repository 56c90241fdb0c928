// The power service on the board model, on the virtual clock: the charger chip model with the cell
// behind it (or pinned readings where a test needs exact estimates), the storage stand-in for the
// settings.
#include "power_service_test_fixture.h"

namespace {

using namespace power_test;

TEST_F(PowerService, StartReportsTheBatteryBeforeTheRecordAndTakesTheFirstEstimateAsIs) {
    pin_battery(mv_for(50, 0), 0, false);
    start();
    const std::string text = log();
    const size_t present = text.find("Battery is present");
    ASSERT_NE(present, std::string::npos) << text;
    EXPECT_LT(present, text.find("Running event loop"));
    EXPECT_LT(text.find("Charger is ready"), present);
    tick();
    PowerInfo i = info();
    EXPECT_EQ(i.charge, 50);
    EXPECT_FLOAT_EQ(i.voltage_battery, 3755.0f); // not smoothed from the stored 0
    EXPECT_FALSE(i.is_charging);
    EXPECT_EQ(i.charge_ilim_battery, 1500u);
    EXPECT_EQ(i.charge_level_limit, 100u);
    // Discharging to an empty reading: 5 % of the gap a tick, the voltage 10 %
    charger->set_battery(3026, 0);
    tick();
    i = info();
    EXPECT_EQ(i.charge, 48); // 47.5 rounds away from zero
    EXPECT_NEAR(i.voltage_battery, 0.9f * 3755 + 0.1f * 3026, 0.01f);
    // The charger was set up: charge current 1500 mA and 4200 mV
    EXPECT_EQ(charger->reg(0x04), 150);
    EXPECT_EQ((charger->reg(0x01) << 8 | charger->reg(0x02)), 420);
}

TEST_F(PowerService, WhileChargingTheEstimateOnlyRises) {
    pin_battery(mv_for(50, 500), 500, true);
    start();
    tick();
    ASSERT_EQ(info().charge, 50);
    int last = 50;
    for(int i = 0; i < 10; i++) {
        charger->set_battery(mv_for(i % 2 ? 55 : 45, 500), 500);
        tick();
        const int charge = info().charge;
        EXPECT_GE(charge, last) << "tick " << i;
        last = charge;
    }
    EXPECT_EQ(last, 51); // five ticks at 55: 50 + 5 % of the gap each
    EXPECT_TRUE(info().is_charging);
}

TEST_F(PowerService, BatteryStatesFollowTheChargeWithTheirHysteresis) {
    pin_battery(mv_for(20, 0), 0, false);
    start();
    tick();
    ASSERT_EQ(info().charge, 20);
    events.take();
    // Discharging to empty: Low at 11, Critical at 1
    charger->set_battery(mv_for(0, 0), 0);
    std::vector<std::pair<int, PowerEventType>> seen;
    tick_until_charge(0, 200, [&](int charge, const std::vector<PowerEventType>& e) {
        for(PowerEventType t : e) {
            if(t != PowerEventChargeAmountUpdate) seen.emplace_back(charge, t);
        }
    });
    const std::vector<std::pair<int, PowerEventType>> down = {
        {11, PowerEventBatteryNormalStop},
        {11, PowerEventBatteryLowStart},
        {1, PowerEventBatteryLowStop},
        {1, PowerEventBatteryCriticalStart},
    };
    EXPECT_EQ(seen, down);
    // Rising without charging: Low only at 9, Normal only above 18
    seen.clear();
    charger->set_battery(mv_for(25, 100), 100);
    tick_until_charge(20, 400, [&](int charge, const std::vector<PowerEventType>& e) {
        for(PowerEventType t : e) {
            if(t != PowerEventChargeAmountUpdate) seen.emplace_back(charge, t);
        }
    });
    const std::vector<std::pair<int, PowerEventType>> up = {
        {9, PowerEventBatteryCriticalStop},
        {9, PowerEventBatteryLowStart},
        {19, PowerEventBatteryLowStop},
        {19, PowerEventBatteryNormalStart},
    };
    EXPECT_EQ(seen, up);
    // Down to Low again, then a charging source: straight to Normal, the old state's stop first
    charger->set_battery(mv_for(0, 0), 0);
    tick_until_charge(10, 200);
    events.take();
    charger->set_vbus(true);
    charger->set_battery(mv_for(10, 500), 500);
    tick();
    const std::vector<PowerEventType> e = events.take();
    const std::vector<PowerEventType> expected = {PowerEventChargingStateUpdate, PowerEventBatteryLowStop,
                                                  PowerEventBatteryNormalStart};
    std::vector<PowerEventType> state_events;
    for(PowerEventType t : e) {
        if(t != PowerEventChargeAmountUpdate && t != PowerEventUsbConnectionStateUpdate) state_events.push_back(t);
    }
    EXPECT_EQ(state_events, expected);
    EXPECT_NE(log().find("Battery state transition: Low -> Normal"), std::string::npos);
}

TEST_F(PowerService, ChargeLimitStopsAndResumesChargingAndLiftingItResumesAtOnce) {
    pin_battery(mv_for(75, 500), 500, true);
    start();
    tick();
    ASSERT_EQ(info().charge, 75);
    run_as("tests", [this] { power_set_charge_limit(power, 80); });
    EXPECT_TRUE(charge_bit_enabled());
    charger->set_battery(mv_for(85, 500), 500);
    tick_until_charge(80, 100);
    EXPECT_FALSE(charge_bit_enabled()) << "at the limit charging stops";
    EXPECT_NE(log().find("Charge limit exceeded"), std::string::npos);
    EXPECT_EQ(info().charge_level_limit, 80u);
    // Discharging back: at 70 charging resumes, not before
    charger->set_battery(mv_for(60, 0), 0);
    tick_until_charge(71, 200);
    EXPECT_FALSE(charge_bit_enabled());
    tick_until_charge(70, 10);
    EXPECT_TRUE(charge_bit_enabled());
    EXPECT_NE(log().find("Discharge limit exceeded"), std::string::npos);
    // The limit stops charging again, then is lifted: charging resumes at once
    run_as("tests", [this] { power_set_charge_limit(power, 60); });
    EXPECT_FALSE(charge_bit_enabled());
    run_as("tests", [this] { power_set_charge_limit(power, 100); });
    EXPECT_TRUE(charge_bit_enabled());
    EXPECT_TRUE(info().charge_enabled);
    // The setting went to its file
    EXPECT_NE(get("/ext/apps_data/power_srv/settings.json").find("\"charge_limit\":\t100"), std::string::npos)
        << get("/ext/apps_data/power_srv/settings.json");
}

TEST_F(PowerService, WithoutALimitTheChargeEnableIsLeftAlone) {
    pin_battery(mv_for(95, 500), 500, true);
    start();
    for(int limit : {100, 10, 5}) {
        run_as("tests", [&] { power_set_charge_limit(power, (uint32_t)limit); });
        charger->set_battery(mv_for(100, 500), 500);
        tick();
        tick();
        EXPECT_TRUE(charge_bit_enabled()) << limit;
    }
    // An explicit switch-off stays off whatever the limit says
    run_as("tests", [this] { power_charge_enable(power, false); });
    run_as("tests", [this] { power_set_charge_limit(power, 100); });
    EXPECT_FALSE(charge_bit_enabled());
}

TEST_F(PowerService, StoredChargeLimitIsLoadedOnTheFirstTick) {
    put("/ext/apps_data/power_srv/settings.json", "{\"version\": 1, \"values\": {\"charge_limit\": 80}}");
    pin_battery(mv_for(50, 0), 0, false);
    start();
    tick();
    tick();
    EXPECT_EQ(info().charge_level_limit, 80u);
}

TEST_F(PowerService, AChargerAbsentAtStartIsLoggedOnceAndPolledUntilItAnswers) {
    pin_battery(mv_for(50, 0), 0, false);
    sim_i2c1_set_present(SIM_BQ25798_ADDRESS, false);
    start();
    for(int i = 0; i < 5; i++) tick();
    const std::string text = log();
    const size_t first = text.find("Charger is absent");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Charger is absent", first + 1), std::string::npos) << "logged once";
    bool ready = true;
    run_as("tests", [&] { ready = power_is_battery_ready(power); });
    EXPECT_FALSE(ready);
    EXPECT_EQ(info().charge, 0);
    // The charger answers later: it is set up and polled from then on
    sim_i2c1_set_present(SIM_BQ25798_ADDRESS, true);
    tick();
    tick();
    EXPECT_NE(log().find("Charger is ready"), std::string::npos);
    EXPECT_EQ(info().charge, 50);
    run_as("tests", [&] { ready = power_is_battery_ready(power); });
    EXPECT_TRUE(ready);
    EXPECT_EQ(charger->reset_count(), 1u);
}

TEST_F(PowerService, PowerOffWaitsForTheCableThenShipsTheCharger) {
    pin_battery(mv_for(50, 0), 0, true);
    start();
    tick();
    bool off = true;
    run_as("tests", [&] { off = power_off(power); });
    EXPECT_FALSE(off);
    EXPECT_TRUE(switch_actions().empty());
    events.take();
    charger->set_vbus(false);
    advance(10); // the charger's interrupt
    EXPECT_EQ(events.take(), std::vector<PowerEventType>{PowerEventUsbConnectionStateUpdate});
    run_as("tests", [&] { off = power_off(power); });
    EXPECT_TRUE(off);
    advance(10);
    EXPECT_EQ(events.take(), std::vector<PowerEventType>{PowerEventShutdown});
    EXPECT_EQ(switch_actions(), std::vector<uint8_t>{2}); // ship mode
}

TEST_F(PowerService, ShippingModeFlagWaitsForTheCableToGo) {
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagRebootIntoShippingMode);
    pin_battery(mv_for(50, 0), 0, true);
    start();
    EXPECT_NE(log().find("Awaiting for USB to be disconnected to enter shipping mode..."), std::string::npos);
    EXPECT_FALSE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagRebootIntoShippingMode));
    for(int i = 0; i < 3; i++) tick();
    EXPECT_TRUE(switch_actions().empty());
    events.take();
    charger->set_vbus(false);
    tick();
    EXPECT_TRUE(has(events.take(), PowerEventShutdown));
    EXPECT_EQ(switch_actions(), std::vector<uint8_t>{2});
    EXPECT_NE(log().find("Entering shipping mode..."), std::string::npos);
    for(int i = 0; i < 3; i++) tick();
    EXPECT_EQ(switch_actions().size(), 1u) << "once";
}

TEST_F(PowerService, RebootsOfTheCoprocessorReturnAndOnlyItsBootLoaderAnnouncesAShutdown) {
    pin_battery(mv_for(50, 0), 0, false);
    start();
    events.take();
    call_on_clock([this] { power_reboot(power, PowerRebootNormal917); });
    EXPECT_TRUE(events.take().empty());
    call_on_clock([this] { power_reboot(power, PowerRebootDfu917); });
    EXPECT_EQ(events.take(), std::vector<PowerEventType>{PowerEventShutdown});
}

TEST_F(PowerService, TheCellChargesOnUsbAndDischargesWithout) {
    battery.set_level(50);
    charger->attach_battery(&battery);
    charger->set_vbus(true);
    start();
    for(int i = 0; i < 3; i++) tick();
    PowerInfo i = info();
    EXPECT_TRUE(i.is_charging);
    EXPECT_GT(i.current_battery, 0);
    EXPECT_NEAR(i.charge, 50, 3);
    EXPECT_EQ(i.voltage_usb, 5000.0f);
    events.take();
    // Unplugged: the charger's interrupt reports it, the next poll sees the cell discharging
    charger->set_vbus(false);
    tick();
    std::vector<PowerEventType> e = events.take();
    EXPECT_TRUE(has(e, PowerEventUsbConnectionStateUpdate));
    EXPECT_TRUE(has(e, PowerEventChargingStateUpdate));
    i = info();
    EXPECT_FALSE(i.is_charging);
    EXPECT_EQ(i.current_battery, -250);
    bool usb = true;
    run_as("tests", [&] { usb = power_is_usb_connected(power); });
    EXPECT_FALSE(usb);
    // An hour on the battery at 250 mA of a 2000 mAh cell: 12.5 % less
    const double before = battery.level();
    for(int k = 0; k < 60; k++) advance(60000);
    EXPECT_NEAR(battery.level(), before - 12.5, 0.2);
    tick();
    EXPECT_LT(info().charge, 45);
}

TEST_F(PowerService, PdUpdatesFromTheServiceThreadNeverWaitForItsOwnQueue) {
    pin_battery(mv_for(50, 0), 0, false);
    start();
    // A subscriber runs in the service thread: six reports there overfill the queue of four
    struct Reporter {
        Power* power = nullptr;
        std::atomic<bool> done{false};
    } reporter;
    reporter.power = power;
    OrvoPubSubSubscription* sub = nullptr;
    run_as("tests", [&] {
        sub = orvo_pubsub_subscribe(
            power_get_pubsub(power),
            [](const void*, void* ctx) {
                auto* r = static_cast<Reporter*>(ctx);
                if(r->done.exchange(true)) return;
                for(uint32_t i = 0; i < 6; i++) power_on_usb_pd_update(r->power, 5000 + i, 1000 + 100 * i);
            },
            &reporter);
    });
    tick(); // the first estimate publishes ChargeAmountUpdate
    tick();
    ASSERT_TRUE(reporter.done);
    EXPECT_NE(log().find("Queue full: PD update handled from the loop"), std::string::npos) << log();
    PowerPdInfo pd{};
    run_as("tests", [&] { power_get_pd_info(power, &pd); });
    EXPECT_EQ(pd.voltage_set, 5005u) << "the latest report wins";
    EXPECT_EQ(pd.current_max, 1500u);
    EXPECT_EQ((charger->reg(0x06) << 8 | charger->reg(0x07)), 150);
    run_as("tests", [&] { orvo_pubsub_unsubscribe(power_get_pubsub(power), sub); });
}

} // namespace
