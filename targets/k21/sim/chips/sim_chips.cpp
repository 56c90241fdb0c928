#include "sim_chips.h"

#include <memory>
#include <mutex>
#include <string>

#include <sim_board.h>

#include "sim_i2c.h"
#include "sim_pd_source.h"
#include "sim_sai.h"
#include "sim_spi.h"
#include "sim_ssd1320_te.h"

namespace {
std::once_flag once;
std::unique_ptr<SimBq25798> charger;
std::unique_ptr<SimBattery> battery;
std::unique_ptr<SimPdSource> pd_source;
std::unique_ptr<SimBh1730> light;
std::unique_ptr<SimSsd1320> oled;
} // namespace

void sim_chips_attach_board(bool audio_clock) {
    std::call_once(once, [] {
        charger = std::make_unique<SimBq25798>();
        battery = std::make_unique<SimBattery>();
        charger->attach_battery(battery.get());
        // Ship mode and shutdown switch the board off; the system power reset restarts it
        charger->set_power_switch_listener([](uint8_t action) {
            if(action == 3) sim_board_reset();
            sim_board_power_off(0);
        });
        light = std::make_unique<SimBh1730>();
        oled = std::make_unique<SimSsd1320>();
        // The USB PD source at the far end of the cable sets VBUS to its contract's voltage
        pd_source = std::make_unique<SimPdSource>();
        pd_source->set_voltage_listener([](uint32_t mv) { charger->set_vbus_voltage((uint16_t)mv); });
        sim_i2c1_attach(SIM_BQ25798_ADDRESS, charger.get());
        sim_i2c1_attach(SIM_BH1730_ADDRESS, light.get());
        sim_spi1_attach(oled.get());
        // The OLED's tearing-effect line pulses at its refresh rate (in real time)
        sim_ssd1320_set_tearing_realtime(true);
    });
    if(audio_clock) {
        // The running device: what the amplifier lets through goes to <device>/audio/, a WAV per sound
        if(const char* dir = sim_board_device_dir()) sim_sai_set_sound_dir(std::string(dir) + "/audio");
        sim_sai_set_realtime(true);
    }
}

SimBq25798* sim_chips_charger() {
    return charger.get();
}

SimPdSource* sim_chips_pd_source() {
    return pd_source.get();
}

SimBattery* sim_chips_battery() {
    return battery.get();
}

SimBh1730* sim_chips_light_sensor() {
    return light.get();
}

SimSsd1320* sim_chips_oled() {
    return oled.get();
}
