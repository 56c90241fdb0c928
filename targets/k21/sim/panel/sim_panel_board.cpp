// The panel's device on the running board.
#include "sim_panel_device.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "sim_board.h"
#include "sim_chips.h"
#include "sim_coprocessor.h"
#include "sim_led_chain.h"
#include "sim_usb_cable.h"
#include "sim_usb_host.h"
#include <sim_ns4168.h>
#include <sim_sai.h>

namespace {

// The status lights as the co-processor stand-in reports every command. The stand-in keeps only
// its last command, so brightness and preset are folded here. The stand-in may be attached after
// the panel starts (or again later), so until the first command comes through the listener it is
// set again every 50 ms; a command that came before that is taken from the stand-in's last one.
class LightsTracker {
public:
    void watch() {
        std::call_once(started_, [this] {
            std::thread([this] {
                pthread_setname_np(pthread_self(), "PanelLights");
                while(!bind()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }).detach();
        });
    }

    SimPanelLights get() {
        bind();
        std::lock_guard<std::mutex> g(lock_);
        return lights_;
    }

private:
    // True once commands arrive through the listener.
    bool bind() {
        const SimStatusLightsCommand last = sim_coprocessor_last_status_lights();
        std::lock_guard<std::mutex> g(lock_);
        // Counts that go back: a new stand-in, the listener is gone with the old one
        if(last.count < seen_) bound_ = false;
        if(bound_) return true;
        if(last.valid && last.count != seen_) {
            seen_ = last.count;
            sim_panel_lights_apply(lights_, last.bytes);
        }
        sim_coprocessor_set_status_lights_listener([this](const SimStatusLightsCommand& command) {
            std::lock_guard<std::mutex> g2(lock_);
            bound_ = true;
            seen_ = command.count;
            sim_panel_lights_apply(lights_, command.bytes);
        });
        return false;
    }

    std::once_flag started_;
    std::mutex lock_;
    bool bound_ = false;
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
        device.inject_input = [](const std::array<uint8_t, 4>& message) { return sim_coprocessor_inject_input(message); };
        // The switch is the co-processor's part: it knows where it stands, from the start
        device.switch_position = [] { return sim_coprocessor_switch_position(); };
        device.matter = [](const std::vector<std::string>& args) { return sim_coprocessor_matter_command(args); };
        device.linked = [] { return sim_coprocessor_is_linked(); };
        device.backup = [](const std::vector<std::string>& args) { return sim_coprocessor_backup_command(args); };
        device.fail_link = [] { sim_coprocessor_set_fault(SimCoprocessorFault::StalledFlowControl); };
        device.ble = [](const std::string& line) { return sim_coprocessor_ble_command(line); };
        device.wifi = [](const std::string& args) { return sim_coprocessor_wifi_command(args); };
        device.lights = [] { return lights_tracker().get(); };
        lights_tracker().watch();
    }
    device.set_usb = [](bool plugged) { sim_usb_cable_set(plugged); };
    device.usb_plugged = [] { return sim_usb_cable_plugged(); };
    device.usb_host = [] {
        const SimUsbHostState s = sim_usb_host_state();
        // configured; unplugged; attached (seen on the bus, not configured); detached (not shown)
        std::string text = s.configured         ? "configured"
                           : !s.plugged         ? "unplugged"
                           : s.device_connected ? "attached"
                                                : "detached";
        text += " address=" + std::to_string(s.address) + " enumerations=" + std::to_string(s.enumerations);
        if(s.configured) text += " product=" + s.product + " serial=" + s.serial + " mac=" + s.mac;
        if(!s.error.empty()) text += " error=" + s.error;
        return text;
    };
    device.usb_capture = [] { return sim_usb_host_capture(); };
    device.set_light = [](float lux) {
        SimBh1730* sensor = sim_chips_light_sensor();
        if(sensor) sensor->set_light(lux);
        return sensor != nullptr;
    };
    device.battery = []() -> std::optional<SimPanelBattery> {
        SimBattery* cell = sim_chips_battery();
        if(!cell) return std::nullopt;
        SimPanelBattery b;
        b.level = cell->level();
        b.open_circuit_mv = SimBattery::open_circuit_mv(b.level);
        b.load_ma = cell->load_ma();
        b.temperature = cell->temperature();
        b.present = cell->present();
        return b;
    };
    device.change_battery = [](const SimPanelBatteryChange& change) {
        SimBattery* cell = sim_chips_battery();
        if(!cell) return false;
        if(change.open_circuit_mv) cell->set_open_circuit_mv(*change.open_circuit_mv);
        if(change.level) cell->set_level(*change.level);
        if(change.load_ma) cell->set_load_ma(*change.load_ma);
        if(change.temperature) cell->set_temperature(*change.temperature);
        if(change.present) cell->set_present(*change.present);
        return true;
    };
    device.audio = [] {
        SimPanelAudio a;
        a.playing = sim_sai_is_playing();
        switch(sim_ns4168_state()) {
        case SimNs4168State::Off:
            a.amplifier = "off";
            break;
        case SimNs4168State::Settling:
            a.amplifier = "settling";
            break;
        case SimNs4168State::On:
            a.amplifier = "on";
            break;
        }
        a.sounds = sim_sai_sounds_written();
        a.last = sim_sai_last_sound();
        return a;
    };
    device.reboot = [] { sim_board_reset(); };
    // The power signal thread takes SIGTERM as the orderly power-off
    device.power_off = [] { kill(getpid(), SIGTERM); };
    return device;
}
