// The co-processor stand-in's protocol engine: presence, handshake echo, frames, channel
// readiness, heartbeat and the channel handler table.
#include <pthread.h>
#include <core/sim_clock.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

#include "sim_coprocessor_ble_internal.h"
#include "sim_coprocessor_internal.h"

namespace sim_coprocessor {

namespace {
// The rate of the chip's log output on the console wire
constexpr uint32_t kConsoleBaud = 230400;
} // namespace

// A 16-bit cyclic redundancy check, starting from 0 and taking a byte at a time, high byte first.
// The three shifted terms stand for the polynomial x^16 + x^2 + x + 1. The single byte 0x01 gives
// 1 ^ 2 ^ 4 = 0x0007, and a following 0x00 moves that to 0x0700.
uint16_t frame_check(const uint8_t* bytes, size_t count) {
    uint16_t c = 0;
    for(size_t i = 0; i < count; i++) {
        const uint16_t b = (uint16_t)(bytes[i] ^ (c >> 8));
        c = (uint16_t)(b ^ (b << 1) ^ (b << 2) ^ (c << 8));
    }
    return c;
}

// The frame has a fixed size: channel, two length bytes with the low one first, data, zero
// padding, and the check in the last two bytes. Data beyond kFrameDataMax is cut off without a
// report, so callers must split larger messages themselves.
std::array<uint8_t, kFrameSize> frame_build(uint8_t channel, const void* data, size_t size) {
    std::array<uint8_t, kFrameSize> f{};
    const size_t n = size < kFrameDataMax ? size : kFrameDataMax;
    f[0] = channel;
    f[1] = (uint8_t)(n & 0xFF);
    f[2] = (uint8_t)(n >> 8);
    if(n) std::memcpy(&f[3], data, n);
    // Covers the three header bytes and the data but not the padding. frame_valid() has to use the
    // same range.
    const uint16_t check = frame_check(f.data(), n + 3);
    f[kFrameSize - 2] = (uint8_t)(check & 0xFF);
    f[kFrameSize - 1] = (uint8_t)(check >> 8);
    return f;
}

bool frame_valid(const std::array<uint8_t, kFrameSize>& f) {
    const size_t n = (size_t)f[1] | ((size_t)f[2] << 8);
    // The length comes off the wire and must be bounded before frame_check() reads that many
    // bytes. handle_frame_locked() also relies on this bound when it copies the data.
    if(n > kFrameDataMax) return false;
    const uint16_t check = (uint16_t)(f[kFrameSize - 2] | (f[kFrameSize - 1] << 8));
    return frame_check(f.data(), n + 3) == check;
}

namespace {

constexpr uint8_t kLightsRunPreset = 0;
constexpr uint8_t kLightsSetBrightness = 1;
constexpr uint8_t kLightsPresetOff = 0;

// Returns 0xRRGGBB with alpha applied first and brightness second, both in whole numbers. Red 255
// with alpha 128 and brightness 50 gives 128, then 64. The off preset is dark whatever colour is
// stored.
uint32_t lit_colour(const SimStatusLightsView& v) {
    if(v.preset == kLightsPresetOff) return 0;
    auto scale = [&](uint8_t c) { return (uint32_t)c * v.alpha / 255u * v.brightness / 100u; };
    return (scale(v.red) << 16) | (scale(v.green) << 8) | scale(v.blue);
}

// The handler table holds plain function pointers, so small functions like this one pass a frame
// on to the chip or one of its parts.
void status_lights_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.record_status_lights(data, size);
}

void wifi_control_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.wifi().on_control(data, size);
}

void wifi_data_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.wifi().on_data(data, size);
}

void tls_crypto_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.serve_tls_crypto(data, size);
}

void matter_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.serve_matter(data, size);
}

void console_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.serve_console(data, size);
}

void backup_frame(Chip& chip, const uint8_t* data, size_t size) {
    chip.serve_backup(data, size);
}

// TlsCrypto channel: requests of 812 bytes, answers of 808 (little-endian)
constexpr size_t kTlsRequestSize = 812;
// Four header bytes, 800 bytes of payload and a four-byte length. In a certificate answer the
// length therefore sits at offset 804, but in a signature answer it follows the 80-byte signature
// field, at offset 84.
constexpr size_t kTlsResponseSize = 808;
constexpr size_t kTlsMessageMax = 800;
constexpr size_t kTlsSignatureMax = 80;
constexpr uint8_t kTlsGetCertificate = 0;
constexpr uint8_t kTlsSignMessage = 1;
constexpr uint8_t kTlsStatusOk = 0;
constexpr uint8_t kTlsStatusInternal = 2;

// Low byte first: 800, which is 0x320, is stored as 20 03 00 00.
void put_u32(uint8_t* at, uint32_t v) {
    for(int i = 0; i < 4; i++) at[i] = (uint8_t)(v >> (8 * i));
}

// SlInfo channel: one key/value pair per transfer
constexpr size_t kInfoTextMax = 128;
// Two text fields of 128 bytes plus a terminating zero, then one flag byte: the key starts at 0,
// the value at 129, and the flag is at 258.
constexpr size_t kInfoFrameSize = 2 * (kInfoTextMax + 1) + 1;

// Not owned. g_current_lock guards the pointer itself, not the chip it points to.
Chip* g_current = nullptr;
std::mutex g_current_lock;

void note(const char* text) {
    fprintf(stderr, "[coprocessor] %s\n", text);
}

} // namespace

// Channels the stand-in serves. Input is sent by the co-processor only (keys, encoder, switch).
const ChannelHandler kChannelHandlers[] = {
    {kChannelInput, "Input", nullptr},
    {kChannelWifiControl, "WifiControl", wifi_control_frame},
    {kChannelWifiData, "WifiData", wifi_data_frame},
    {kChannelStatusLights, "StatusLights", status_lights_frame},
    {kChannelTlsCrypto, "TlsCrypto", tls_crypto_frame},
    {kChannelSlInfo, "SlInfo", nullptr},
    {kChannelBle, "Ble", ble_frame},
    {kChannelMatter, "Matter", matter_frame},
    {kChannelCli, "Cli", console_frame},
    {kChannelCryptoBackup, "CryptoBackup", backup_frame},
};
// The table does two jobs: handle_frame_locked() declares each listed channel to the device and
// also looks up handlers in it. A null handler means that frames from the device on that channel
// are ignored without being counted as rejected.
const size_t kChannelHandlerCount = sizeof(kChannelHandlers) / sizeof(kChannelHandlers[0]);

} // namespace sim_coprocessor

// Works on a copy and touches no shared state. A preset command carries its colour as blue, green,
// red, alpha. A brightness command keeps the preset and colour and is capped, so 150 becomes 100.
// For an unknown command the view comes back unchanged.
SimStatusLightsView sim_coprocessor_status_lights_apply(SimStatusLightsView view, const std::array<uint8_t, 6>& command) {
    using namespace sim_coprocessor;
    if(command[0] == kLightsRunPreset) {
        view.preset = command[1];
        view.blue = command[2];
        view.green = command[3];
        view.red = command[4];
        view.alpha = command[5];
    } else if(command[0] == kLightsSetBrightness) {
        view.brightness = command[1] > 100 ? 100 : command[1];
    } else {
        return view;
    }
    view.shown = lit_colour(view);
    return view;
}

namespace sim_coprocessor {

Chip* current_chip() {
    std::lock_guard<std::mutex> g(g_current_lock);
    return g_current;
}

void set_current_chip(Chip* chip) {
    std::lock_guard<std::mutex> g(g_current_lock);
    g_current = chip;
}

Chip::Chip(Line& line) : line_(line) {}

Chip::~Chip() {
    stop();
}

// A second call while running does nothing. The key store has to be open before boot_locked(),
// which reads the Wi-Fi address from it. The line level is applied before the worker thread
// exists, so the device finds it set.
void Chip::start() {
    {
        std::lock_guard<std::mutex> g(inbox_lock_);
        if(running_) return;
        running_ = true;
    }
    bool have_store;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Read under the lock, but the lock is dropped before open_key_store(), which takes it
        // again itself.
        have_store = key_store_open_;
    }
    if(!have_store) {
        // A chip without a state folder keeps a freshly provisioned store in memory
        std::string error;
        if(!open_key_store("", error)) note(error.c_str());
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        boot_locked(false);
    }
    apply_cts();
    thread_ = std::thread([this] { run(); });
}

// The flag is cleared under inbox_lock_ so that the worker cannot miss it between testing its
// condition and going to sleep. Must not be called on the worker thread, for instance from a frame
// handler, because a thread cannot join itself.
void Chip::stop() {
    {
        std::lock_guard<std::mutex> g(inbox_lock_);
        if(!running_) return;
        running_ = false;
    }
    wake_.notify_all();
    if(thread_.joinable()) thread_.join();
}

// Only queues the bytes. The worker interprets them later, so the caller's thread runs no protocol
// code and does not wait for lock_.
void Chip::post_bytes(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> g(inbox_lock_);
        inbox_bytes_.insert(inbox_bytes_.end(), data, data + size);
    }
    wake_.notify_all();
}

void Chip::post_boot_port(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> g(inbox_lock_);
        inbox_boot_port_.insert(inbox_boot_port_.end(), data, data + size);
    }
    wake_.notify_all();
}

// Must have run before a reset into the boot loader, since boot_locked() uses the object without a
// test. A new object also starts at the leader, without any earlier rate change or transfer.
void Chip::open_boot_loader_state(const std::string& dir) {
    std::lock_guard<std::mutex> g(lock_);
    boot_loader_ = std::make_unique<BootLoader>(dir);
}

// A full reset takes two events: held true stops the chip, held false starts it again. The
// boot_loader choice counts only in the second one.
void Chip::post_reset(bool held, bool boot_loader) {
    {
        std::lock_guard<std::mutex> g(inbox_lock_);
        inbox_resets_.push_back({held, boot_loader});
    }
    wake_.notify_all();
}

// High means that the device may not send. A stall set during the handshake does not raise the
// line yet, as handle_byte_locked() does that when the link comes up. In reset and boot loader
// modes the line stays as it is, unless the fault is Absent.
void Chip::set_fault(SimCoprocessorFault fault) {
    {
        std::lock_guard<std::mutex> g(lock_);
        fault_ = fault;
        if(fault == SimCoprocessorFault::Absent) {
            cts_high_ = true;
        } else if(fault == SimCoprocessorFault::StalledFlowControl && mode_ == Mode::Frames) {
            cts_high_ = true;
        } else if(mode_ == Mode::Handshake || mode_ == Mode::Frames) {
            cts_high_ = false;
        }
    }
    // Called after the block above has released lock_, because apply_cts() locks it again.
    apply_cts();
}

SimCoprocessorFault Chip::fault() {
    std::lock_guard<std::mutex> g(lock_);
    return fault_;
}

void Chip::set_build_hash(const std::string& hash) {
    std::lock_guard<std::mutex> g(lock_);
    hash_ = hash;
}

bool Chip::linked() {
    std::lock_guard<std::mutex> g(lock_);
    return mode_ == Mode::Frames;
}

bool Chip::host_channel_ready(uint8_t channel_id) {
    std::lock_guard<std::mutex> g(lock_);
    // The range test comes first and keeps an unknown channel number from indexing the array.
    return channel_id < kChannelCount && host_ready_[channel_id];
}

uint32_t Chip::host_heartbeats() {
    std::lock_guard<std::mutex> g(lock_);
    return heartbeats_;
}

uint32_t Chip::frames_rejected() {
    std::lock_guard<std::mutex> g(lock_);
    return rejected_;
}

// True means queued, not delivered. With require_host_ready the device must also have declared the
// channel; answers to its own requests pass false. Takes lock_, so code that already holds it has
// to use queue_frame_locked() instead.
bool Chip::send(uint8_t channel_id, const void* data, size_t size, bool require_host_ready) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if(mode_ != Mode::Frames) return false;
        if(require_host_ready && (channel_id >= kChannelCount || !host_ready_[channel_id])) return false;
        queue_frame_locked(channel_id, data, size);
    }
    {
        // Taken only after lock_ is released. The worker locks inbox_lock_ first and lock_ inside
        // it, so nesting them the other way round here could deadlock.
        std::lock_guard<std::mutex> g(inbox_lock_);
        tx_kick_ = true; // send it now, not at the next poll
    }
    wake_.notify_all();
    return true;
}

SimStatusLightsCommand Chip::last_status_lights() {
    std::lock_guard<std::mutex> g(lights_lock_);
    return lights_;
}

SimStatusLightsView Chip::status_lights_view() {
    std::lock_guard<std::mutex> g(lights_lock_);
    return lights_view_;
}

void Chip::set_status_lights_listener(std::function<void(const SimStatusLightsCommand&)> listener) {
    std::lock_guard<std::mutex> g(lights_lock_);
    lights_listener_ = std::move(listener);
}

void Chip::record_status_lights(const uint8_t* data, size_t size) {
    if(size != 6) {
        note("status lights: command of the wrong size dropped");
        return;
    }
    std::function<void(const SimStatusLightsCommand&)> listener;
    SimStatusLightsCommand copy;
    {
        std::lock_guard<std::mutex> g(lights_lock_);
        lights_.valid = true;
        std::memcpy(lights_.bytes.data(), data, 6);
        lights_.count++;
        lights_view_ = sim_coprocessor_status_lights_apply(lights_view_, lights_.bytes);
        copy = lights_;
        listener = lights_listener_;
    }
    // Called on a copy with the lock released, so the listener may itself call
    // last_status_lights() or replace itself.
    if(listener) listener(copy);
}

bool Chip::open_key_store(const std::string& dir, std::string& error) {
    if(!key_store_.open(dir, error)) return false;
    std::lock_guard<std::mutex> g(lock_);
    // Tells start() not to put an in-memory store in place of this one. It is set only after a
    // successful open.
    key_store_open_ = true;
    return true;
}

namespace {

constexpr uint8_t kInputDeviceSwitch = 1;
constexpr uint8_t kSwitchPositions = 5;
// The index is the position sent to the device, while the name is what the state file holds.
// Renaming an entry makes files written under the old name unreadable, and the position then falls
// back to 0.
const char* const kSwitchNames[kSwitchPositions] = {"kivo", "status", "off", "apps", "settings"};

} // namespace

// Writes a neighbouring file and renames it over the target, so a reader sees the old text or the
// new, not a half-written one. A short write counts as a failure.
bool write_text_atomic(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if(fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close() stands first so that it runs even after a failed write. The rename is reached only
    // when both have succeeded.
    if(::close(fd) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void Chip::open_switch_state(const std::string& dir) {
    std::lock_guard<std::mutex> g(lock_);
    switch_file_ = dir.empty() ? "" : dir + "/switch";
    // Position 0 is the result for an empty folder name, a missing file and an unknown name alike.
    switch_position_ = 0;
    if(switch_file_.empty()) return;
    std::ifstream in(switch_file_);
    std::string name;
    if(!in || !std::getline(in, name)) return; // never moved: where the factory left it
    for(uint8_t i = 0; i < kSwitchPositions; i++) {
        if(name == kSwitchNames[i]) {
            switch_position_ = i;
            return;
        }
    }
    note("switch state unreadable: the switch is taken as Kivo");
}

void Chip::open_wifi_state(const std::string& dir) {
    wifi_.open(dir);
}

uint8_t Chip::switch_position() {
    std::lock_guard<std::mutex> g(lock_);
    return switch_position_;
}

// The new position is kept even when the device is not listening, and goes out when the device
// declares the input channel. False therefore means that the position is out of range or that no
// message was queued, while a failed save is only noted.
bool Chip::move_switch(uint8_t position) {
    if(position >= kSwitchPositions) return false;
    {
        std::lock_guard<std::mutex> g(lock_);
        switch_position_ = position;
        if(!switch_file_.empty() && !write_text_atomic(switch_file_, std::string(kSwitchNames[position]) + "\n")) {
            note("switch position could not be kept");
        }
    }
    const uint8_t message[4] = {kInputDeviceSwitch, 0, position, 0};
    return send(kChannelInput, message, sizeof(message), true);
}

void Chip::set_tls_crypto_silent(bool silent) {
    tls_silent_ = silent;
}

void Chip::serve_tls_crypto(const uint8_t* data, size_t size) {
    if(size != kTlsRequestSize) {
        note("TlsCrypto: request of the wrong size dropped");
        return;
    }
    if(tls_silent_) return;
    std::array<uint8_t, kTlsResponseSize> answer{};
    answer[0] = data[0];
    // Failure is the starting value, and only a complete result overwrites it. An unknown
    // operation, a missing certificate or a failed signature is thus still answered, with the
    // request's own bytes 0, 2 and 3 repeated.
    answer[1] = kTlsStatusInternal;
    answer[2] = data[2];
    answer[3] = data[3];
    const uint8_t key_id = data[4];
    if(data[0] == kTlsGetCertificate) {
        const std::vector<uint8_t> der = key_store_.certificate(key_id);
        // A certificate that does not fit the 800-byte field is reported as an error, not cut.
        if(!der.empty() && der.size() <= kTlsMessageMax) {
            std::memcpy(&answer[4], der.data(), der.size());
            put_u32(&answer[4 + kTlsMessageMax], (uint32_t)der.size());
            answer[1] = kTlsStatusOk;
        }
    } else if(data[0] == kTlsSignMessage) {
        const uint32_t len = (uint32_t)data[808] | ((uint32_t)data[809] << 8) | ((uint32_t)data[810] << 16) |
                             ((uint32_t)data[811] << 24);
        std::vector<uint8_t> signature;
        // The order matters: the length from the request is checked to be 1 to 800 before sign()
        // is given that many bytes from offset 8.
        if(len >= 1 && len <= kTlsMessageMax && key_store_.sign(key_id, &data[8], len, signature) &&
           signature.size() <= kTlsSignatureMax) {
            std::memcpy(&answer[4], signature.data(), signature.size());
            put_u32(&answer[4 + kTlsSignatureMax], (uint32_t)signature.size());
            answer[1] = kTlsStatusOk;
        }
    }
    send(kChannelTlsCrypto, answer.data(), answer.size(), false);
}

void Chip::open_matter_state(const std::string& dir) {
    matter_.open(dir);
}

void Chip::serve_matter(const uint8_t* data, size_t size) {
    // Passes false for readiness because these frames answer the device, whereas matter_command()
    // passes true because its frames start on this side.
    matter_.on_frame(data, size, [this](const uint8_t* f, size_t n) { send(kChannelMatter, f, n, false); });
}

void Chip::serve_console(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set on each transfer, so a build hash changed meanwhile shows up. "0123456789ab" gives
        // "1.0.0-sim-01234567". The lock ends with this block because the callback below calls
        // send(), which takes it.
        console_side_.set_version("1.0.0-sim-" + (hash_.empty() ? std::string("unknown") : hash_.substr(0, 8)));
    }
    console_side_.on_transfer(data, size, [this](const uint8_t* f, size_t n) { send(kChannelCli, f, n, false); });
}

void Chip::open_backup_state(const std::string& dir) {
    backup_.open(dir);
}

void Chip::serve_backup(const uint8_t* data, size_t size) {
    backup_.on_frame(
        data, size, [this](const uint8_t* m, size_t n) { send(kChannelCryptoBackup, m, n, false); },
        [this] {
            // The link goes away mid-transfer: flow control stalls for good
            note("user-data transfer: the link fails as asked");
            set_fault(SimCoprocessorFault::StalledFlowControl);
        });
}

std::string Chip::backup_command(const std::vector<std::string>& args) {
    return backup_.command(args);
}

std::string Chip::matter_command(const std::vector<std::string>& args) {
    return matter_.command(args, [this](const uint8_t* f, size_t n) { send(kChannelMatter, f, n, true); });
}

// Queues one frame per pair. lock_ must be held, and the key store should be open for the two
// addresses to be available.
void Chip::queue_information_locked() {
    std::string hash = hash_.substr(0, 8);
    if(hash.empty()) hash = "unknown";
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"sl_nwp_firmware", "1.0.0-sim-" + hash},
        {"sl_nwp_signature", "false"},
        {"sl_nwp_encrypt", "none"},
        {"sl_m4_signature", "false"},
        {"sl_m4_encrypt", "false"},
        {"sl_wifi_mac", key_store_.wifi_mac()},
        {"sl_ble_mac", key_store_.ble_mac()},
    };
    for(size_t i = 0; i < pairs.size(); i++) {
        std::array<uint8_t, kInfoFrameSize> f{};
        // Copying at most 128 bytes into a zeroed 129-byte field leaves a terminating zero after
        // the text.
        std::memcpy(&f[0], pairs[i].first.data(), std::min(pairs[i].first.size(), kInfoTextMax));
        std::memcpy(&f[kInfoTextMax + 1], pairs[i].second.data(), std::min(pairs[i].second.size(), kInfoTextMax));
        // Marks the last pair, so a pair appended to the list moves the mark with it.
        f[kInfoFrameSize - 1] = i + 1 == pairs.size() ? 1 : 0;
        queue_frame_locked(kChannelSlInfo, f.data(), f.size());
    }
}

// ---- Worker -------------------------------------------------------------------------------------

void Chip::boot_locked(bool boot_loader) {
    {
        // The lights go dark while the chip starts again
        std::lock_guard<std::mutex> g(lights_lock_);
        // lights_lock_ is taken here inside lock_. Code holding lights_lock_ must therefore not
        // ask for lock_, which is one more reason to call the listener unlocked.
        lights_view_ = SimStatusLightsView{};
    }
    matter_.on_boot();
    console_side_.on_boot();
    backup_.on_boot();
    // A chip that starts again has left its network
    wifi_.reset();
    wifi_.set_mac(key_store_.wifi_mac());
    rx_partial_clear_locked();
    tx_.clear();
    // Tells the worker that the copy it may be sending belongs to a queue that has since been
    // emptied.
    tx_generation_++;
    host_ready_.fill(false);
    heartbeats_ = 0;
    // The new start has to declare its channels again, which happens on the first valid frame
    // after the handshake.
    sent_ready_ = false;
    handshake_index_ = 0;
    if(boot_loader) {
        // The boot loader talks on the second serial port (the console's wire); USART1 is quiet
        mode_ = Mode::BootLoader;
        cts_high_ = true;
        console_ += boot_loader_->start();
    } else {
        console_locked("[I] SiWG917 stand-in: boot");
        console_locked("[I] SiWG917 stand-in: waiting for the host handshake");
        mode_ = Mode::Handshake;
        // An absent chip keeps the device from sending. Otherwise the line goes low and the
        // handshake can begin.
        cts_high_ = fault_ == SimCoprocessorFault::Absent;
    }
}

void Chip::console_locked(const std::string& line) {
    // Bounded: a console nobody reads keeps only its newest output
    constexpr size_t kConsoleKeep = 4096;
    console_ += line;
    console_ += "\r\n";
    // Cuts from the front: 4100 characters lose their first 4, which can leave a partial first
    // line.
    if(console_.size() > kConsoleKeep) console_.erase(0, console_.size() - kConsoleKeep);
}

void Chip::rx_partial_clear_locked() {
    frame_fill_ = 0;
}

void Chip::queue_frame_locked(uint8_t channel, const void* data, size_t size) {
    auto f = frame_build(channel, data, size);
    // Works once, then clears itself. Both check bytes change while the data stays intact, so the
    // device's own check has to catch it.
    if(fault_ == SimCoprocessorFault::CorruptFrame) {
        // One broken frame, as a glitch on the line would give
        f[kFrameSize - 2] ^= 0x5A;
        f[kFrameSize - 1] ^= 0xA5;
        fault_ = SimCoprocessorFault::None;
    }
    tx_.insert(tx_.end(), f.begin(), f.end());
}

void Chip::handle_byte_locked(uint8_t byte) {
    switch(mode_) {
    case Mode::Reset:
    case Mode::BootLoader:
        return;
    case Mode::Handshake: {
        if(fault_ == SimCoprocessorFault::Absent) return;
        // Without a build hash there is nothing to echo, and the chip stays in the handshake.
        if(hash_.empty()) return;
        // The chip answers with its own build's character at this position: the same as the
        // device's when both come from one build
        uint8_t echo = (uint8_t)hash_[handshake_index_];
        // Only the last character differs, so the device sees a match up to the end. The chip
        // itself still goes on to frames.
        if(fault_ == SimCoprocessorFault::WrongHashEcho && handshake_index_ + 1 == hash_.size()) echo ^= 0x01;
        (void)byte;
        tx_.push_back(echo);
        handshake_index_++;
        if(handshake_index_ == hash_.size()) {
            console_locked("[I] SiWG917 stand-in: host link up");
            mode_ = Mode::Frames;
            // Frames carry no start marker. Their boundaries come from counting bytes from this
            // point, so the count has to begin at zero.
            frame_fill_ = 0;
            if(fault_ == SimCoprocessorFault::StalledFlowControl) cts_high_ = true;
        }
        return;
    }
    case Mode::Frames:
        frame_[frame_fill_++] = byte;
        if(frame_fill_ == kFrameSize) {
            frame_fill_ = 0;
            handle_frame_locked();
        }
        return;
    }
}

// Runs with lock_ held but gives it up while a channel handler works, so state read before that
// call may be out of date after it.
void Chip::handle_frame_locked() {
    if(!frame_valid(frame_)) {
        rejected_++;
        note("frame with a wrong check or size dropped");
        return;
    }
    const uint8_t channel = frame_[0];
    const size_t size = (size_t)frame_[1] | ((size_t)frame_[2] << 8);
    if(!sent_ready_) {
        // The device speaks frames: its receiver runs, so declare this side's channels
        sent_ready_ = true;
        for(size_t i = 0; i < kChannelHandlerCount; i++) {
            // One declaration per table entry, sent ahead of the first heartbeat. The frame that
            // set this off is still processed below.
            const uint8_t meta[2] = {kMetaChannelReady, kChannelHandlers[i].channel_id};
            queue_frame_locked(kMetaChannel, meta, sizeof(meta));
        }
        const uint8_t beat[2] = {kMetaHeartbeat, 0};
        queue_frame_locked(kMetaChannel, beat, sizeof(beat));
        next_heartbeat_ms_ = sim_clock_now_ms() + kHeartbeatMs;
    }
    if(channel == kMetaChannel) {
        if(size != 2) {
            rejected_++;
            note("meta frame of the wrong size dropped");
            return;
        }
        if(frame_[3] == kMetaChannelReady && frame_[4] < kChannelCount) {
            // Remembered before the flag is set, so a repeated declaration does not send the list
            // or the switch position again.
            const bool first = !host_ready_[frame_[4]];
            host_ready_[frame_[4]] = true;
            // The information list goes out once per link start, when the device listens for it
            if(first && frame_[4] == kChannelSlInfo) queue_information_locked();
            // So does the switch position: the switch has a position whether it moved or not
            if(first && frame_[4] == kChannelInput) {
                const uint8_t message[4] = {kInputDeviceSwitch, 0, switch_position_, 0};
                queue_frame_locked(kChannelInput, message, sizeof(message));
            }
        } else if(frame_[3] == kMetaHeartbeat) {
            heartbeats_++;
        } else {
            rejected_++;
            note("unknown meta frame dropped");
        }
        return;
    }
    for(size_t i = 0; i < kChannelHandlerCount; i++) {
        if(kChannelHandlers[i].channel_id != channel) continue;
        if(kChannelHandlers[i].on_frame) {
            // Handlers take their own locks only
            std::array<uint8_t, kFrameDataMax> copy;
            std::memcpy(copy.data(), &frame_[3], size);
            // Handlers answer through send(), which takes lock_ itself and would otherwise
            // deadlock. The lock must be taken back before returning, because the unique_lock in
            // run() still counts it as held.
            lock_.unlock();
            kChannelHandlers[i].on_frame(*this, copy.data(), size);
            lock_.lock();
        }
        return;
    }
    rejected_++;
    note("frame on a channel this chip does not serve dropped");
}

// Passes the level to the line only when it differs from the last one applied, or when force is
// set. The line is called after lock_ is released.
void Chip::apply_cts(bool force) {
    bool high;
    {
        std::lock_guard<std::mutex> g(lock_);
        high = cts_high_;
        if(!force && applied_cts_known_ && applied_cts_high_ == high) return;
        applied_cts_known_ = true;
        applied_cts_high_ = high;
    }
    line_.set_cts(high);
}

// Each round empties the inbox, updates the state under lock_, and then talks to the line with no
// lock held, so a slow line does not block callers of the chip.
void Chip::run() {
    pthread_setname_np(pthread_self(), "CoprocChip");
    std::vector<uint8_t> bytes;
    std::vector<ResetEvent> resets;
    std::vector<uint8_t> boot_port; // bytes of the second serial port
    uint32_t console_rate = kConsoleBaud;
    // Zero differs from a real rate, so the first round always tells the line its console mode.
    uint32_t applied_console_rate = 0;
    bool in_boot_loader = false;
    bool applied_boot_loader = false;
    std::vector<uint8_t> out;
    std::string console;
    uint64_t generation = 0;
    for(;;) {
        {
            std::unique_lock<std::mutex> g(inbox_lock_);
            // Bytes that did not fit the line are retried every millisecond, and the link is
            // looked at every millisecond until it is up and on virtual time (which moves without
            // this thread). Otherwise the chip sleeps until its next heartbeat is due or a byte, a
            // reset or a frame to send wakes it: each of those notifies.
            std::chrono::microseconds timeout = std::chrono::milliseconds(20);
            {
                std::lock_guard<std::mutex> s(lock_);
                if(!tx_.empty()) {
                    timeout = std::chrono::milliseconds(1);
                } else if(mode_ == Mode::Frames) {
                    if(sim_clock_is_virtual() || !sent_ready_) {
                        timeout = std::chrono::milliseconds(1);
                    } else {
                        const uint64_t now = sim_clock_now_ms();
                        const uint64_t wait_ms = next_heartbeat_ms_ > now ? next_heartbeat_ms_ - now : 0;
                        // With the heartbeat due at 5000 and the clock at 4200 this waits 800 ms.
                        // An overdue heartbeat gives 0, and no wait exceeds a second.
                        timeout = std::chrono::milliseconds(std::min<uint64_t>(wait_ms, 1000));
                    }
                }
            }
            wake_.wait_for(g, timeout, [&] {
                return !running_ || !inbox_bytes_.empty() || !inbox_resets_.empty() || !inbox_boot_port_.empty() ||
                       tx_kick_;
            });
            if(!running_) return;
            tx_kick_ = false;
            bytes.assign(inbox_bytes_.begin(), inbox_bytes_.end());
            inbox_bytes_.clear();
            resets.assign(inbox_resets_.begin(), inbox_resets_.end());
            inbox_resets_.clear();
            boot_port.swap(inbox_boot_port_);
            inbox_boot_port_.clear();
        }
        {
            std::unique_lock<std::mutex> g(lock_);
            // Resets come before the bytes of the same round, so those bytes meet the state after
            // the reset. A release without a preceding hold is ignored.
            for(const ResetEvent& r : resets) {
                if(r.held) {
                    mode_ = Mode::Reset;
                    cts_high_ = true;
                    tx_.clear();
                    tx_generation_++;
                    frame_fill_ = 0;
                } else if(mode_ == Mode::Reset) {
                    boot_locked(r.boot_loader);
                }
            }
            for(uint8_t b : bytes) handle_byte_locked(b);
            if(mode_ == Mode::BootLoader) {
                if(!boot_port.empty()) console_ += boot_loader_->feed(boot_port.data(), boot_port.size());
                console_ += boot_loader_->poll();
            }
            // Bytes that reached the second port outside boot loader mode are dropped here, so
            // they do not turn into menu keys later.
            boot_port.clear();
            in_boot_loader = mode_ == Mode::BootLoader;
            console_rate = in_boot_loader ? boot_loader_->baud_rate() : kConsoleBaud;
            if(mode_ == Mode::Frames && sent_ready_ && sim_clock_now_ms() >= next_heartbeat_ms_) {
                const uint8_t beat[2] = {kMetaHeartbeat, 0};
                queue_frame_locked(kMetaChannel, beat, sizeof(beat));
                // Counting from the due time keeps a steady beat. With an interval of 1000, a beat
                // due at 5000 but sent at 5003 sets 6000. At 7200 that would already be past, so
                // the next line restarts from now with 8200 and no burst of missed beats follows.
                next_heartbeat_ms_ += kHeartbeatMs;
                if(next_heartbeat_ms_ <= sim_clock_now_ms()) next_heartbeat_ms_ = sim_clock_now_ms() + kHeartbeatMs;
            }
            // Copied, not moved, because the line may accept only part of it. The rest stays
            // queued for the next round.
            out.assign(tx_.begin(), tx_.end());
            generation = tx_generation_;
            console.swap(console_);
        }
        // Comes before the console output, so the leader that answers a rate change already goes
        // out at the new rate.
        if(console_rate != applied_console_rate || in_boot_loader != applied_boot_loader) {
            line_.set_console_mode(console_rate, in_boot_loader);
            applied_console_rate = console_rate;
            applied_boot_loader = in_boot_loader;
        }
        if(!console.empty()) {
            line_.console(reinterpret_cast<const uint8_t*>(console.data()), console.size());
            console.clear();
        }
        apply_cts();
        if(!out.empty()) {
            const size_t n = line_.send(out.data(), out.size());
            std::lock_guard<std::mutex> g(lock_);
            // A reset in between dropped what was queued
            if(generation == tx_generation_) tx_.erase(tx_.begin(), tx_.begin() + (long)n);
        }
    }
}

} // namespace sim_coprocessor
