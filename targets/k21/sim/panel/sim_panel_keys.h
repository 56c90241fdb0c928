// Board model, owner's side: the terminal's key presses as the keys, encoder and mode switch.
//
// A terminal only reports key presses (with auto-repeat), never releases, so a key is a short
// click (press then release of the button), and the upper-case letter of a button holds it down
// until the same letter comes again (for long presses and repeats). Arrow keys turn the encoder one
// detent per press. Bytes arrive in any pieces; escape sequences split over reads are joined.
//
//   Right / Up arrow, '+'    encoder +1          Left / Down arrow, '-'   encoder -1
//   Enter, Space, 'o'        Ok click            'O'                      Ok hold / let go
//   Backspace, 'b'           Back click          'B'                      Back hold / let go
//   's'                      Start click         'S'                      Start hold / let go
//   '1' .. '5'               mode switch Kivo, Status, Off, Apps, Settings
//   'u'                      USB cable plug / unplug
//   Ctrl+R                   reboot the device
//   'q', Ctrl+C              power the device off (orderly)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The co-processor's 4-byte input message: device, padding, two payload bytes.
using SimPanelInputMessage = std::array<uint8_t, 4>;

enum class SimPanelButton : uint8_t {
    Ok = 0,
    Back = 1,
    Start = 2
};
enum class SimPanelButtonAction : uint8_t {
    Press = 0,
    Release = 1
};

// Message builders (devices: 0 button, 1 switch, 2 encoder with a signed 16-bit little-endian delta).
SimPanelInputMessage sim_panel_button_message(SimPanelButton button, SimPanelButtonAction action);
SimPanelInputMessage sim_panel_switch_message(uint8_t position);
SimPanelInputMessage sim_panel_encoder_message(int16_t delta);

// What one key stands for.
struct SimPanelKeyEvent {
    enum class Kind : uint8_t {
        Input, // `message` goes to the co-processor's input channel
        UsbToggle, // plug or unplug the USB cable
        Reboot, // reset the device
        PowerOff, // orderly power-off
    };
    Kind kind = Kind::Input;
    SimPanelInputMessage message{};

    bool operator==(const SimPanelKeyEvent&) const = default;
};

class SimPanelKeys {
public:
    // Feeds terminal bytes; appends the events of every complete key to `out`.
    void feed(const uint8_t* data, size_t size, std::vector<SimPanelKeyEvent>& out);
    std::vector<SimPanelKeyEvent> feed(const std::string& bytes);

    // Whether a button is held by its upper-case letter.
    bool held(SimPanelButton button) const {
        return held_[static_cast<size_t>(button)];
    }

    // The help line the panel shows.
    static const char* help();

private:
    void key(uint8_t byte, std::vector<SimPanelKeyEvent>& out);
    void click(SimPanelButton button, std::vector<SimPanelKeyEvent>& out);
    void hold(SimPanelButton button, std::vector<SimPanelKeyEvent>& out);

    // Escape-sequence state: 0 none, 1 after ESC, 2 inside CSI or SS3
    int escape_ = 0;
    bool last_was_cr_ = false;
    std::array<bool, 3> held_{};
};
