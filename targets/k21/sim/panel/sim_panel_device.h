// Board model, owner's side: what the panel and the control socket reach of the device.
//
// Everything goes through these functions, so the panel, the control socket and the snapshots work
// on the running board (sim_panel_board_device) and on a stand-in in tests. An empty function means
// the device has no such part here; callers report that instead of acting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim_panel_picture.h"

#define SIM_PANEL_FRONT_WIDTH 72
#define SIM_PANEL_FRONT_HEIGHT 16
#define SIM_PANEL_BACK_WIDTH 160
#define SIM_PANEL_BACK_HEIGHT 80
#define SIM_PANEL_BACK_FRAME_BYTES (SIM_PANEL_BACK_WIDTH * SIM_PANEL_BACK_HEIGHT / 2)

// The status lights as the co-processor drives them: the last preset command and the brightness.
struct SimPanelLights {
    bool preset_valid = false; // a preset command has arrived
    uint8_t preset = 0; // 0 Off, 1 StaticColor, 2 Fade, 3 RainbowGradient, 4 Blink, 5 Notification
    uint8_t r = 0, g = 0, b = 0, a = 0;
    uint8_t brightness = 100; // the last brightness command (100 until one arrives)
    uint32_t commands = 0; // commands received
    bool last_valid = false;
    std::array<uint8_t, 6> last{}; // the last command as it came

    bool operator==(const SimPanelLights&) const = default;
};

// Name of a mode-switch position ("kivo", "status", "off", "apps", "settings"; "" beyond them).
const char* sim_panel_switch_name(int position);

// Name of a status-light preset ("Off", "StaticColor", ...; "Preset<n>" beyond the table).
std::string sim_panel_preset_name(uint8_t preset);

// Folds one 6-byte status-light command into `lights`.
void sim_panel_lights_apply(SimPanelLights& lights, const std::array<uint8_t, 6>& command);

// The battery cell as the owner's side sees it.
struct SimPanelBattery {
    double level = 0; // state of charge, percent
    uint16_t open_circuit_mv = 0; // its voltage at rest
    uint16_t load_ma = 0; // what the system draws from it without USB
    float temperature = 25; // degrees Celsius
    bool present = true;
};

// A change to the cell; fields left empty stay as they are.
struct SimPanelBatteryChange {
    std::optional<uint16_t> open_circuit_mv; // sets the level whose voltage this is
    std::optional<double> level;
    std::optional<uint16_t> load_ma;
    std::optional<float> temperature;
    std::optional<bool> present;
};

// The audio output as a listener hears it: whether a sound plays, the amplifier, and the WAV files
// of the sounds played so far.
struct SimPanelAudio {
    bool playing = false;
    std::string amplifier = "off"; // "off", "settling", "on"
    uint32_t sounds = 0; // WAV files written
    std::string last; // the last one's path ("" before the first)
};

struct SimPanelDevice {
    // The front matrix, 72 x 16 RGB (3456 bytes).
    std::function<SimPanelPicture()> front_picture;
    // The back OLED's packed 4-bit frame (6400 bytes).
    std::function<std::vector<uint8_t>()> back_frame;
    // Queues one message on the co-processor's input channel; false when it could not be queued.
    std::function<bool(const std::array<uint8_t, 4>&)> inject_input;
    // Whether the co-processor link is up (input can flow).
    std::function<bool()> linked;
    // Where the mode switch was last put (0 Kivo .. 4 Settings), -1 before it was moved.
    std::function<int()> switch_position;
    // The smart-home controller at the co-processor's Matter side: the words after "matter"; the
    // answer starts with "OK" or "ERR".
    std::function<std::string(const std::vector<std::string>&)> matter;
    // The co-processor's user-data area: the words after "backup"; the answer starts with "OK" or
    // "ERR".
    std::function<std::string(const std::vector<std::string>&)> backup;
    // Makes the co-processor link fail (its flow control stalls for good, as a chip that hangs).
    std::function<void()> fail_link;
    std::function<SimPanelLights()> lights;
    // The Wi-Fi networks the co-processor sees: runs the words after "wifi", answers the line.
    std::function<std::string(const std::string& args)> wifi;
    // The USB cable.
    std::function<void(bool plugged)> set_usb;
    std::function<bool()> usb_plugged;
    // The host computer on the cable: what it made of the device ("configured address=7 ..."), and
    // its last enumeration as a usbmon capture file.
    std::function<std::string()> usb_host;
    std::function<std::vector<uint8_t>()> usb_capture;
    // Ambient light in lux at the light sensor; the battery cell behind the charger. False (or
    // nothing) when the part is not on the board.
    std::function<bool(float lux)> set_light;
    std::function<std::optional<SimPanelBattery>()> battery;
    std::function<bool(const SimPanelBatteryChange&)> change_battery;
    std::function<SimPanelAudio()> audio;
    // The phone behind the co-processor's BLE part: one "ble ..." line, its reply ("error: ..." on
    // failure).
    std::function<std::string(const std::string&)> ble;
    // Reset (does not return) and orderly power-off.
    std::function<void()> reboot;
    std::function<void()> power_off;
};

// The running board: the chips, the LED chain and the co-processor stand-in of this process.
// `coprocessor_here` is false when the co-processor runs in another process (its keys and lights
// are not reachable from here).
SimPanelDevice sim_panel_board_device(bool coprocessor_here);

// The pictures of both displays as the panel shows them (black where a part is missing).
SimPanelPicture sim_panel_front(const SimPanelDevice& device);
SimPanelPicture sim_panel_back(const SimPanelDevice& device);
