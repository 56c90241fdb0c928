// Board model, owner's side: the control socket, a line protocol for tests and scripts.
//
// One command per line (LF or CR LF, words separated by blanks); every line gets one answer line,
// "OK" with what was asked for, or "ERR <reason>" (a bad line changes nothing):
//
//   help                          the command names
//   press|release|click <key>     key: ok, back, start (click = press and release)
//   encoder <n>                   turn the encoder n detents (-100..100, not 0; + is clockwise/up)
//   switch <position>             mode switch: kivo, status, off, apps, settings (or 0..4)
//   switch                        where it was last put ("OK apps"; "OK unknown" before)
//   input <8 hex digits>          any 4-byte message on the co-processor's input channel
//   lights                        "OK preset=<name> color=<rrggbb> alpha=<a> brightness=<0..100>
//                                 commands=<n> last=<12 hex digits>" (preset=none before a preset)
//   link                          "OK up" / "OK down": the co-processor link
//   ble <...>                     the phone behind the co-processor's BLE part: ble status,
//                                 ble connect [--no-bond], ble disconnect, ble read <char>,
//                                 ble write <char> <hex>, ble take <char>, ble pending <char>,
//                                 ble drop link, ble drop acks <char> <n> (sim_coprocessor.h)
//   matter [status]               the smart-home controller at the co-processor's Matter side:
//                                 "OK backend=ready|down switch=on|off fabrics=<n> window=open|closed ..."
//   matter codes                  "OK manual=<11 digits> qr=MT:..." (the device's pairing data)
//   matter commission <code>      commissions the device with its manual pairing code (a window
//                                 must be open): "OK fabric=<id> fabrics=<n>"
//   matter switch on|off          works the on/off switch from the smart-home side
//   matter remove-fabric          the smart-home side forgets the device (one fabric)
//   matter silent on|off          the co-processor's Matter side stops answering (or again answers)
//   wifi [list|status|add|remove|drop|return ...]
//                                 the Wi-Fi networks the co-processor sees (sim_coprocessor.h)
//   usb [plug|unplug]             the USB cable ("OK plugged" / "OK unplugged")
//   light <lux>                   ambient light at the light sensor (0..100000)
//   battery <mV> [<mA>]           battery voltage and current at the charger
//   frame <front|back> [hex]      the picture's pixels in hex: front 72x16 RGB (3456 bytes), back
//                                 160x80 packed 4-bit grey (6400 bytes, left pixel high nibble)
//   frame <front|back> base64     the picture as a PNG, base64
//   frame <front|back> png <PATH> the picture written to PATH (absolute) as a PNG: "OK <bytes>"
//   reboot                        "OK", then the device resets (the connection ends)
//   poweroff                      "OK", then the device powers off in order
//   quit                          "OK", then the connection ends
//
// The socket is created with access for the owner only; a stale socket file is replaced.
#pragma once

#include <memory>
#include <string>

#include "sim_panel_device.h"

// Longest command line; a longer line is answered with an error and skipped to its end.
#define SIM_PANEL_CONTROL_MAX_LINE 4096u

struct SimPanelControlAnswer {
    enum class After : uint8_t {
        None,
        Close,
        Reboot,
        PowerOff
    };
    std::string text; // without the line end
    After after = After::None;
};

// Runs one command line (without its line end) against the device.
SimPanelControlAnswer sim_panel_control_execute(const SimPanelDevice& device, const std::string& line);

// The socket server: one host thread serving any number of connections, commands in arrival order.
class SimPanelControlServer {
public:
    explicit SimPanelControlServer(SimPanelDevice device);
    ~SimPanelControlServer();
    SimPanelControlServer(const SimPanelControlServer&) = delete;
    SimPanelControlServer& operator=(const SimPanelControlServer&) = delete;

    // Listens on `path` and starts the thread; false (with `error`) when the socket cannot be made.
    bool start(const std::string& path, std::string& error);
    // Stops the thread, closes every connection and removes the socket file.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
