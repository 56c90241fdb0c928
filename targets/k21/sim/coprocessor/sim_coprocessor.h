// Board model: the network co-processor stand-in, a separate chip behind USART1.
//
// It shares nothing with the firmware but the serial byte stream and the pins: it keeps CTS low
// to show presence, echoes the handshake bytes, then exchanges 1024-byte checked frames on the
// logical channels, declares its channels ready, sends a heartbeat every 5 s, and serves its
// channels through a table of channel handlers (Input and StatusLights so far).
//
// It runs in the device process on the board's USART1 (sim_coprocessor_attach_board), or as a
// separate process (quilbex-coprocessor) on a unix socket that the device connects to
// (`--coprocessor-socket PATH`, sim_coprocessor_attach_socket). The socket protocol is in
// sim_coprocessor_wire.h, so a test can play the co-processor and send any frame it likes.
//
// The control functions below act on the co-processor running in this process (in-process mode or
// the quilbex-coprocessor program). All are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Faults the stand-in can play.
enum class SimCoprocessorFault : uint8_t {
    None = 0,
    Absent, // CTS never goes low, nothing is answered
    WrongHashEcho, // the handshake echo differs from what was sent (another build)
    CorruptFrame, // the next frame it sends carries a wrong check (then the fault clears)
    StalledFlowControl, // after the handshake CTS goes high for good: the device cannot send
};

// ---- Attaching ----------------------------------------------------------------------------------

// Starts the stand-in in this process on the board's USART1 and its pins (CTS, RTS, reset, boot
// strap). Call after sim_board_init; calling again restarts it. Its state (the key store) lives in
// `<device folder>/coprocessor/`, provisioned there on first start; without a device folder it is
// kept in memory.
void sim_coprocessor_attach_board();

// Builds the stand-in of `device_dir` and opens its state on a host thread of its own, so that the
// board's start goes on meanwhile; the next sim_coprocessor_attach_board for that folder takes it
// (waiting for the thread) instead of building one. For a program's start, before sim_board_init.
void sim_coprocessor_prepare_board(const std::string& device_dir);
// Waits until a stand-in being made ahead is made and, when it was not attached, until a new
// folder's key store is provisioned. A program that ends before attaching it calls this first, so
// that its end does not take away what those threads still use.
void sim_coprocessor_prepare_finish();

// Instead of the stand-in, connects the board's USART1 and pins to a co-processor on the unix
// socket at `path` (a quilbex-coprocessor process or a test). Until the socket answers, the line
// is absent (CTS floats high); every co-processor reset pulse tries to connect again.
void sim_coprocessor_attach_socket(const std::string& path);

// Stops whatever is attached (threads joined, pins released). Safe when nothing is attached.
void sim_coprocessor_detach();

// ---- Control of the stand-in (in-process or in quilbex-coprocessor) -----------------------------

void sim_coprocessor_set_fault(SimCoprocessorFault fault);
SimCoprocessorFault sim_coprocessor_get_fault();

// The build hash the stand-in was built with (what it echoes back); defaults to this build's hash.
void sim_coprocessor_set_build_hash(const std::string& hash);

// True once the handshake finished and frames flow (cleared by a reset of the co-processor).
bool sim_coprocessor_is_linked();

// True once the device declared `channel_id` ready (its ChannelReady arrived since the last reset).
bool sim_coprocessor_host_channel_ready(uint8_t channel_id);

// Heartbeats received from the device since the last reset.
uint32_t sim_coprocessor_host_heartbeats();

// Input channel: queues one 4-byte input message (device, padding, two payload bytes). Returns
// false when the link is not up or the device has not opened channel Input.
bool sim_coprocessor_inject_input(const std::array<uint8_t, 4>& message);
// Helpers building the messages: a key (0 Ok, 1 Back, 2 Start; action 0 press, 1 release), the
// mode switch (position 0..4), the encoder (one message of delta +1 or -1 per detent; 0 sends
// nothing). Each returns false when a message could not be queued.
bool sim_coprocessor_inject_button(uint8_t button, uint8_t action);
bool sim_coprocessor_inject_switch(uint8_t position);
bool sim_coprocessor_inject_encoder(int detents);
// Where the mode switch stands (0 Kivo .. 4 Settings; kept across resets), -1 without a chip here.
int sim_coprocessor_switch_position();

// StatusLights channel: the last 6-byte command received (valid false before the first).
struct SimStatusLightsCommand {
    bool valid = false;
    std::array<uint8_t, 6> bytes{};
    uint32_t count = 0; // commands received since the stand-in started
};
SimStatusLightsCommand sim_coprocessor_last_status_lights();
// What the status lights show after the commands so far: the last preset's colour at the last
// brightness. Presets are not animated here: every preset but Off shows its colour.
struct SimStatusLightsView {
    uint8_t preset = 0; // StatusLights preset; 0 (Off) until one runs
    uint8_t brightness = 100;
    uint8_t red = 0, green = 0, blue = 0, alpha = 0; // the preset's colour as sent
    uint32_t shown = 0; // 0xRRGGBB as lit: black when off, else colour x alpha/255 x brightness/100
};
SimStatusLightsView sim_coprocessor_status_lights_view();
// The view after one more command (6 bytes: {0, preset, b, g, r, a} or {1, brightness, 0...});
// commands of another kind change nothing.
SimStatusLightsView sim_coprocessor_status_lights_apply(SimStatusLightsView view, const std::array<uint8_t, 6>& command);
// Called (on the stand-in's receive thread) for every status-light command; keep it short.
void sim_coprocessor_set_status_lights_listener(std::function<void(const SimStatusLightsCommand&)> listener);

// TlsCrypto channel: while `silent`, requests get no answer (a co-processor that does not respond).
void sim_coprocessor_set_tls_crypto_silent(bool silent);
// The factory root CA's certificate (PEM) that verifies the chain of the device certificate; ""
// when no chip runs in this process.
std::string sim_coprocessor_root_certificate_pem();

// BLE channel: the phone behind the chip, driven by command lines ("ble status", "ble connect
// [--no-bond]", "ble disconnect", "ble read <char>", "ble write <char> <hex|->", "ble take <char>"
// (the values notified to the phone since the last take), "ble pending <char>", "ble drop link",
// "ble drop acks <char> <count>"). Characteristics are named "device-name", "battery-level", "uart-rx",
// "uart-tx", "uart-cnt", "hm10-tx", ... Returns the reply line ("error: ..." on failure).
std::string sim_coprocessor_ble_command(const std::string& line);

// Matter channel, the smart-home controller of ours: `args` are the words after "matter"
// ("status", "codes", "commission <manual code>", "switch on|off", "remove-fabric",
// "silent on|off"); the answer starts with "OK" or "ERR". Fabrics and the pairing data are kept in
// the co-processor's state folder (`matter`).
std::string sim_coprocessor_matter_command(const std::vector<std::string>& args);

// CryptoBackup channel, the co-processor's 20480-byte user-data area (kept in the state folder's
// `user_data`): `args` are the words after "backup": "status" (the area's SHA-256, whether access
// is on, bytes of a new area staged, areas replaced), and the faults it plays on the next
// transfers: "short <bytes>" (a Read delivers only that many), "extra <bytes>" (that many beyond
// the area), "fail-after <pieces>" (the link fails after that many Read messages sent or Write
// messages taken), "silent on|off" (no answers), "change" (one byte of the area changes), "normal".
// The answer starts with "OK" or "ERR".
std::string sim_coprocessor_backup_command(const std::vector<std::string>& args);

// Wi-Fi channels: the networks the stand-in sees, changed by a command line (the words after
// "wifi" on the control socket): "list", "status", "add <ssid> <open|wpa|wpa2|wep|wpa_wpa2_mixed|
// wpa3|wpa3_transition> [passphrase=P] [rssi=N] [channel=N] [range=in|out] [lease=A,M,G,D|none]",
// "remove <ssid>", "drop <ssid>" (out of range: a joined network reports the connection lost) and
// "return <ssid>" (back in range: it reports the link again). Names and values are %-escaped
// ("Quilbex%20Home"). Answers "OK ..." or "ERR <reason>"; the networks are kept in the state folder.
std::string sim_coprocessor_wifi_command(const std::string& line);

// Sends a payload on any channel (later channels, tests). Returns false when the link is not up.
bool sim_coprocessor_send(uint8_t channel_id, const void* data, size_t size);

// ---- The link frame as the co-processor builds it (for tests that play the co-processor) -------

// 1024 bytes: channel, size (LE), the payload cut at 1019 bytes (the rest zero), check (LE).
std::array<uint8_t, 1024> sim_coprocessor_build_frame(uint8_t channel_id, const void* data, size_t size);
// The link's 16-bit check over `count` bytes.
uint16_t sim_coprocessor_frame_check(const uint8_t* bytes, size_t count);
