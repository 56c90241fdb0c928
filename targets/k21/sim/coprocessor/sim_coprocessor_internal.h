// Co-processor stand-in internals: the chip's protocol engine, independent of how it is wired.
// Private to targets/k21/sim/coprocessor.
#pragma once

#include "sim_coprocessor_boot_loader_internal.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_coprocessor.h"
#include "sim_coprocessor_backup_internal.h"
#include "sim_coprocessor_console_internal.h"
#include "sim_coprocessor_keystore_internal.h"
#include "sim_coprocessor_matter_internal.h"
#include "sim_coprocessor_wifi_internal.h"

namespace sim_coprocessor {

// The co-processor's own view of the link frame: 1024 bytes, channel (1), size (2, LE),
// 1019 data bytes, check (2, LE) over channel, size and the meaningful data bytes.
constexpr size_t kFrameSize = 1024;
constexpr size_t kFrameDataMax = 1019;
constexpr uint8_t kMetaChannel = 11;
constexpr uint8_t kChannelCount = 11;
constexpr uint8_t kMetaChannelReady = 0;
constexpr uint8_t kMetaHeartbeat = 1;
constexpr uint32_t kHeartbeatMs = 5000;
constexpr uint8_t kChannelInput = 0;
constexpr uint8_t kChannelStatusLights = 3;
constexpr uint8_t kChannelTlsCrypto = 7;
constexpr uint8_t kChannelSlInfo = 9;

uint16_t frame_check(const uint8_t* bytes, size_t count);
// Builds a frame (payload cut at 1019 bytes); the unused data bytes are zero.
std::array<uint8_t, kFrameSize> frame_build(uint8_t channel, const void* data, size_t size);
// Whether size and check of a received frame are right.
bool frame_valid(const std::array<uint8_t, kFrameSize>& frame);

// Replaces a file of the chip's state atomically (temporary file, then rename); owner-only.
bool write_text_atomic(const std::string& path, const std::string& text);

// What the chip is wired to.
class Line {
public:
    virtual ~Line() = default;
    // Hands bytes toward the device; returns how many it took (the rest is offered again later).
    virtual size_t send(const uint8_t* data, size_t size) = 0;
    // Drives the CTS line: false = low (the device may send; also the presence signal).
    virtual void set_cts(bool high) = 0;
    // The rate the chip's side of the console wire runs at (the boot loader changes it), and
    // whether the boot loader talks on it (its answers wait for the device's receiver, a log
    // nobody reads does not).
    virtual void set_console_mode(uint32_t baud, bool boot_loader) {
        (void)baud;
        (void)boot_loader;
    }
    // The chip's own console output (its log port, USART2 of the board at 230400 baud). A line
    // without that wire drops it.
    virtual void console(const uint8_t* data, size_t size) {
        (void)data;
        (void)size;
    }
};

class Chip;

// One row of the channel table: what the chip does on a channel.
struct ChannelHandler {
    uint8_t channel_id;
    const char* name;
    // A frame from the device on this channel (data valid during the call). May be NULL.
    void (*on_frame)(Chip& chip, const uint8_t* data, size_t size);
};

// The channels the stand-in serves; the chip declares each of them ready once the link is up.
extern const ChannelHandler kChannelHandlers[];
extern const size_t kChannelHandlerCount;

// The chip: runs on its own thread. Inputs (bytes, reset line) are posted from any thread.
class Chip {
public:
    explicit Chip(Line& line);
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    void start();
    void stop();

    // From the wiring
    void post_bytes(const uint8_t* data, size_t size);
    // The reset line: held (low) or released; `boot_loader`: the boot strap was low at release.
    void post_reset(bool held, bool boot_loader);
    // Bytes from the device on the second serial port (the boot loader's; ignored otherwise).
    void post_boot_port(const uint8_t* data, size_t size);
    // The boot loader keeps the versions of the images it installed in `dir` ("": in memory).
    void open_boot_loader_state(const std::string& dir);

    // Control
    void set_fault(SimCoprocessorFault fault);
    SimCoprocessorFault fault();
    void set_build_hash(const std::string& hash);
    bool linked();
    bool host_channel_ready(uint8_t channel_id);
    uint32_t host_heartbeats();
    uint32_t frames_rejected();
    // Queues a frame; false when the link is not up (or, with require_host_ready, the device has
    // not declared the channel ready).
    bool send(uint8_t channel_id, const void* data, size_t size, bool require_host_ready);

    SimStatusLightsCommand last_status_lights();
    SimStatusLightsView status_lights_view();
    void set_status_lights_listener(std::function<void(const SimStatusLightsCommand&)> listener);
    // Drives CTS as the chip's state wants it (`force`: even when unchanged, e.g. a new peer).
    void apply_cts(bool force = false);
    // Channel handlers
    void record_status_lights(const uint8_t* data, size_t size);
    void serve_tls_crypto(const uint8_t* data, size_t size);
    void serve_matter(const uint8_t* data, size_t size);
    void serve_console(const uint8_t* data, size_t size);
    void serve_backup(const uint8_t* data, size_t size);

    // The user-data area kept in `dir`/user_data ("" keeps it in memory).
    void open_backup_state(const std::string& dir);
    // A control line ("backup ..." without the first word).
    std::string backup_command(const std::vector<std::string>& args);

    // The Matter side: fabrics and pairing data kept in `dir`/matter ("" keeps them in memory).
    void open_matter_state(const std::string& dir);
    // A controller line ("matter ..." without the first word).
    std::string matter_command(const std::vector<std::string>& args);

    // The key store kept in `dir` (provisioned there on first use; "" keeps one in memory).
    bool open_key_store(const std::string& dir, std::string& error);
    const KeyStore& key_store() const {
        return key_store_;
    }
    // While set, TlsCrypto requests get no answer (a co-processor that does not respond).
    void set_tls_crypto_silent(bool silent);

    // The mode switch, a part that stays where it was put: its position is kept in `dir`/switch
    // ("" keeps it in memory only; Kivo until it is first moved) and reported after every link
    // start, once the device opens channel Input.
    void open_switch_state(const std::string& dir);
    uint8_t switch_position();

    // The Wi-Fi station and the networks it sees (kept in `dir`/wifi_networks).
    WifiStation& wifi() {
        return wifi_;
    }
    void open_wifi_state(const std::string& dir);
    // Moves the switch (kept at once) and reports it; false when the report could not be queued.
    bool move_switch(uint8_t position);

private:
    enum class Mode {
        Reset,
        BootLoader,
        Handshake,
        Frames
    };
    struct ResetEvent {
        bool held;
        bool boot_loader;
    };

    void run();
    void boot_locked(bool boot_loader);
    void rx_partial_clear_locked();
    void handle_byte_locked(uint8_t byte);
    void handle_frame_locked();
    void queue_frame_locked(uint8_t channel, const void* data, size_t size);
    void queue_information_locked();
    // Appends a line of the chip's console log ("\r\n" added); sent by the worker.
    void console_locked(const std::string& line);

    Line& line_;
    std::string console_; // console output not yet sent (under lock_)

    // What arrives from the wiring (never held while calling out)
    std::mutex inbox_lock_;
    std::condition_variable wake_;
    bool running_ = false;
    std::vector<uint8_t> inbox_bytes_;
    std::vector<ResetEvent> inbox_resets_;
    std::vector<uint8_t> inbox_boot_port_;
    bool tx_kick_ = false; // a frame was queued from outside the chip's thread
    std::thread thread_;

    // The chip's state (never held while calling the line)
    std::mutex lock_;
    std::deque<uint8_t> tx_;
    uint64_t tx_generation_ = 0; // moves on whenever tx_ is dropped
    Mode mode_ = Mode::Handshake;
    SimCoprocessorFault fault_ = SimCoprocessorFault::None;
    std::string hash_;
    size_t handshake_index_ = 0;
    std::array<uint8_t, kFrameSize> frame_{};
    size_t frame_fill_ = 0;
    bool sent_ready_ = false;
    std::array<bool, kChannelCount> host_ready_{};
    uint32_t heartbeats_ = 0;
    uint32_t rejected_ = 0;
    uint64_t next_heartbeat_ms_ = 0;
    bool cts_high_ = true;
    bool applied_cts_known_ = false;
    bool applied_cts_high_ = true;

    KeyStore key_store_;
    bool key_store_open_ = false;
    std::atomic<bool> tls_silent_{false};
    std::string switch_file_;
    uint8_t switch_position_ = 0; // Kivo

    std::unique_ptr<BootLoader> boot_loader_ = std::make_unique<BootLoader>("");
    MatterSide matter_;
    ConsoleSide console_side_;
    BackupSide backup_;
    WifiStation wifi_{[this](uint8_t channel, const void* data, size_t size) { return send(channel, data, size, true); }};

    std::mutex lights_lock_;
    SimStatusLightsCommand lights_;
    SimStatusLightsView lights_view_;
    std::function<void(const SimStatusLightsCommand&)> lights_listener_;
};

// The chip of this process, if one runs (in-process stand-in or the quilbex-coprocessor program).
Chip* current_chip();
void set_current_chip(Chip* chip);

} // namespace sim_coprocessor
