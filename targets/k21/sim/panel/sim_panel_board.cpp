// The panel's device on the running board.
#include "sim_panel_device.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "sim_board.h"
#include "sim_chips.h"
#include "sim_coprocessor.h"
#include "sim_led_chain.h"
#include "sim_usb_cable.h"

namespace {

// The status lights as the co-processor stand-in reports every command. The stand-in keeps only
// its last command, so brightness and preset are folded here; when commands were missed (the
// stand-in restarted with the device's co-processor reset) the listener is set again and the last
// command is taken over.
class LightsTracker {
public:
    SimPanelLights get() {
        const SimStatusLightsCommand last = sim_coprocessor_last_status_lights();
        std::lock_guard<std::mutex> g(lock_);
        if(!listening_ || last.count != seen_) {
            listening_ = true;
            seen_ = last.count;
            if(last.valid && !(lights_.last_valid && lights_.last == last.bytes)) {
                sim_panel_lights_apply(lights_, last.bytes);
            }
            sim_coprocessor_set_status_lights_listener([this](const SimStatusLightsCommand& command) {
                std::lock_guard<std::mutex> g2(lock_);
                seen_ = command.count;
                sim_panel_lights_apply(lights_, command.bytes);
            });
        }
        return lights_;
    }

private:
    std::mutex lock_;
    bool listening_ = false;
    uint32_t seen_ = 0;
    SimPanelLights lights_;
};

LightsTracker& lights_tracker() {
    static LightsTracker tracker;
    return tracker;
}

} // namespace

SimPanelDevice sim_panel_board_device(bool coprocessor_here) {
    SimPanelDevice device;
    device.front_picture = [] {
        uint8_t rgb[SIM_LED_CHAIN_HEIGHT][SIM_LED_CHAIN_WIDTH][3];
        sim_led_chain_picture(rgb);
        return sim_panel_picture_from_rgb(&rgb[0][0][0], sizeof(rgb), SIM_LED_CHAIN_WIDTH, SIM_LED_CHAIN_HEIGHT);
    };
    device.back_frame = [] {
        SimSsd1320* oled = sim_chips_oled();
        return oled ? oled->frame() : std::vector<uint8_t>(SIM_PANEL_BACK_FRAME_BYTES, 0);
    };
    if(coprocessor_here) {
        device.inject_input = [](const std::array<uint8_t, 4>& message) {
            return sim_coprocessor_inject_input(message);
        };
        device.linked = [] { return sim_coprocessor_is_linked(); };
        device.lights = [] { return lights_tracker().get(); };
    }
    device.set_usb = [](bool plugged) { sim_usb_cable_set(plugged); };
    device.usb_plugged = [] { return sim_usb_cable_plugged(); };
    device.set_light = [](float lux) {
        SimBh1730* sensor = sim_chips_light_sensor();
        if(sensor) sensor->set_light(lux);
        return sensor != nullptr;
    };
    device.set_battery = [](uint16_t mv, int16_t ma) {
        SimBq25798* charger = sim_chips_charger();
        if(charger) charger->set_battery(mv, ma);
        return charger != nullptr;
    };
    device.reboot = [] { sim_board_reset(); };
    // The power signal thread takes SIGTERM as the orderly power-off
    device.power_off = [] { kill(getpid(), SIGTERM); };
    return device;
}
