// Co-processor stand-in: wiring to the board's USART1 and pins, the device's side of the socket
// line, the socket server of a separate co-processor process, and the control functions.
#include "sim_coprocessor.h"

#include <chrono>
#include <thread>

#include <pthread.h>
#include <poll.h>
#include <sim_board.h>
#include <sim_usart.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <version/version.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>

#include "sim_coprocessor_ble_internal.h"
#include "sim_coprocessor_internal.h"
#include "sim_coprocessor_server.h"
#include "sim_coprocessor_wire.h"

namespace sim_coprocessor {
namespace {

// Board wiring of the co-processor
constexpr uint32_t kUsart1 = 0;
constexpr uint32_t kUsart2 = 1;
constexpr uint32_t kPortA = 0, kPortB = 1, kPortC = 2;
constexpr uint32_t kResetPin = 4; // PA4
constexpr uint32_t kBootPin = 7; // PC7, the boot strap
constexpr uint32_t kCtsPin = 4; // PB4

std::string build_hash() {
    const char* h = version_get_githash(version_get());
    return h ? h : "";
}

// The reset line and boot strap as the co-processor sees them. An undriven line floats high.
struct ResetLevels {
    bool held;
    bool boot_loader;
};
// A line counts as low only when the pin is reported as an output and its level is low. PA4 driven
// low with PC7 left undriven gives held = true and boot_loader = false.
ResetLevels read_reset_levels() {
    bool level = true;
    const bool held = sim_gpio_output_level(kPortA, kResetPin, &level) && !level;
    bool strap = true;
    const bool boot_loader = sim_gpio_output_level(kPortC, kBootPin, &strap) && !strap;
    return {held, boot_loader};
}

// Watches the reset line (board lock held: only posts)
using ResetListener = void (*)(bool held, bool boot_loader);
std::atomic<ResetListener> g_reset_listener{nullptr};
std::atomic<bool> g_reset_held{false};

// Serves both ports and ignores which one changed: it reads both pins afresh and reports only when
// the reset line differs from the last level seen. A change of the strap alone is therefore not
// passed on; the strap is sampled at each edge of reset. With the strap low throughout, pulling
// reset low reports (true, true) and letting it go reports (false, true).
void reset_hook(uint32_t, void*) {
    const ResetLevels r = read_reset_levels();
    if(r.held == g_reset_held.load()) return;
    g_reset_held = r.held;
    ResetListener l = g_reset_listener.load();
    if(l) l(r.held, r.boot_loader);
}

// The present level is noted before the listener is set, so the listener hears of later changes
// only, not of the level at the time of the call. A null listener takes the hooks off both ports.
void watch_reset(ResetListener listener) {
    g_reset_held = read_reset_levels().held;
    g_reset_listener = listener;
    sim_gpio_set_port_hook(kPortA, listener ? reset_hook : nullptr, nullptr);
    sim_gpio_set_port_hook(kPortC, listener ? reset_hook : nullptr, nullptr);
}

// The pin level and the transmitter's hold are separate in the board model, so both are set
// together: high stops the device from sending, low lets it send.
void drive_cts(bool high) {
    sim_gpio_drive(kPortB, kCtsPin, high);
    sim_usart_set_cts_hold(kUsart1, high);
}

void release_cts() {
    // Nobody drives CTS: it floats to its pull-up, which also stops the transmitter
    sim_gpio_release(kPortB, kCtsPin);
    sim_usart_set_cts_hold(kUsart1, true);
}

// ---- In-process stand-in ------------------------------------------------------------------------

class BoardLine : public Line {
public:
    // Returns how many bytes the receiver took. Nothing is kept back here, so the rest is up to
    // the caller.
    size_t send(const uint8_t* data, size_t size) override {
        return sim_usart_feed(kUsart1, data, size);
    }
    void set_cts(bool high) override {
        drive_cts(high);
    }
    void set_console_mode(uint32_t baud, bool boot_loader) override {
        sim_usart_set_peer_baud(kUsart2, baud);
        boot_loader_ = boot_loader;
    }
    void console(const uint8_t* data, size_t size) override {
        // The wire runs at 230400 baud (about 43 us a byte) without flow control: bytes go out as
        // the receiver's FIFO takes them; what it has not taken within a bound (nobody reading,
        // receiver off) is lost, as on the wire.
        constexpr auto kByteTime = std::chrono::microseconds(43);
        // The boot loader's dialogue waits longer for the device (a run reads the port throughout)
        const auto kGiveUp = std::chrono::milliseconds(boot_loader_ ? 10000 : 20);
        auto last_progress = std::chrono::steady_clock::now();
        size_t done = 0;
        while(done < size) {
            const size_t n = sim_usart_feed(kUsart2, data + done, size - done);
            if(n > 0) {
                done += n;
                // The give-up time runs from the last byte taken, not from the start. A long text
                // gets through however long it takes in all, as long as no single pause exceeds
                // the bound (20 ms, or 10 s for the boot loader).
                last_progress = std::chrono::steady_clock::now();
                continue;
            }
            if(std::chrono::steady_clock::now() - last_progress > kGiveUp) return;
            std::this_thread::sleep_for(kByteTime);
        }
    }

private:
    std::atomic<bool> boot_loader_{false};
};

// The order of the members matters: `chip` is built on `line`, so `line` must be constructed first
// and destroyed last.
struct InProcess {
    BoardLine line;
    Chip chip{line};
};
std::unique_ptr<InProcess> g_in_process;

// A stand-in built and its state opened: for the device folder `device_dir`, or without one
std::unique_ptr<InProcess> make_in_process(const std::string& device_dir) {
    auto made = std::make_unique<InProcess>();
    made->chip.set_build_hash(build_hash());
    if(!device_dir.empty()) {
        std::string error;
        if(!made->chip.open_key_store(device_dir + "/coprocessor", error)) {
            fprintf(stderr, "[coprocessor] %s\n", error.c_str());
        }
        made->chip.open_switch_state(device_dir + "/coprocessor");
        ble_set_state_dir(device_dir + "/coprocessor");
        made->chip.open_matter_state(device_dir + "/coprocessor");
        made->chip.open_wifi_state(device_dir + "/coprocessor");
        made->chip.open_boot_loader_state(device_dir + "/coprocessor");
    }
    // Opened with or without a device folder, unlike the state above.
    made->chip.open_backup_state(device_dir.empty() ? "" : device_dir + "/coprocessor");
    return made;
}

// The stand-in made ahead by sim_coprocessor_prepare_board, the thread that makes it, and its
// folder. Never destroyed: the making thread refers to it to the end.
struct Prepared {
    // Guards the other members. The making thread takes it to hand over its result, so nobody may
    // hold it while joining that thread.
    std::mutex lock;
    std::thread thread;
    std::unique_ptr<InProcess> made;
    std::string dir;
};
Prepared& prepared() {
    static Prepared* p = new Prepared();
    return *p;
}

// Waits for the thread that makes the stand-in ahead, if one runs
void join_preparing(Prepared& p) {
    std::thread making;
    {
        std::lock_guard<std::mutex> g(p.lock);
        // The handle is moved out under the lock and joined after the lock is released. Joining
        // under it would deadlock, since the thread's last step is to take the same lock.
        making = std::move(p.thread);
    }
    if(making.joinable()) making.join();
}

// The stand-in made ahead for `device_dir` (waiting until it is made), or null when none was
std::unique_ptr<InProcess> take_prepared(const std::string& device_dir) {
    Prepared& p = prepared();
    join_preparing(p);
    std::lock_guard<std::mutex> g(p.lock);
    std::unique_ptr<InProcess> made = std::move(p.made);
    if(made && p.dir != device_dir) made.reset();
    return made;
}

void in_process_reset(bool held, bool boot_loader) {
    if(Chip* c = current_chip()) c->post_reset(held, boot_loader);
}

// ---- The device's side of the socket line -------------------------------------------------------

class Bridge {
public:
    explicit Bridge(std::string path) : path_(std::move(path)) {}
    ~Bridge() {
        stop();
    }

    // CTS is released first, which holds the device's transmitter until the far end drives the
    // line. Setting `reconnect_` makes the first pass of io_loop() try the socket at once. The
    // flags need no lock here because the thread does not exist yet.
    void start() {
        running_ = true;
        release_cts();
        reconnect_ = true;
        io_ = std::thread([this] { io_loop(); });
    }

    // May be called again, as the destructor does after a detach: the second call finds `running_`
    // false and returns. The join happens without `lock_`, which io_loop() needs to see the flag,
    // and the socket is closed only once that thread no longer uses it.
    void stop() {
        {
            std::lock_guard<std::mutex> g(lock_);
            if(!running_) return;
            running_ = false;
        }
        wake_.notify_all();
        if(io_.joinable()) io_.join();
        close_connection();
    }

    // From USART1 (any thread; never blocks on the socket)
    void device_sent(const uint8_t* data, size_t size) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if(fd_ < 0) return; // nobody on the line
            // Only encoded and queued here; the io thread does the writing, so a slow far end does
            // not hold up the thread that sends.
            auto m = sim_coprocessor_wire_encode(SimCoprocessorWireSerialData, data, size);
            outgoing_.insert(outgoing_.end(), m.begin(), m.end());
        }
        wake_.notify_all();
    }

    // From the reset line (board lock held: only queues)
    void reset_changed(bool held, bool boot_loader) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if(fd_ >= 0) {
                // The messages carry pin levels, hence the negations: a held reset is a low line.
                // The strap goes ahead of the reset so that the far end knows it when the reset
                // edge arrives. Release into the boot loader sends Boot 0, then Reset 1.
                auto b = sim_coprocessor_wire_pin(SimCoprocessorPinBoot, !boot_loader);
                auto r = sim_coprocessor_wire_pin(SimCoprocessorPinReset, !held);
                outgoing_.insert(outgoing_.end(), b.begin(), b.end());
                outgoing_.insert(outgoing_.end(), r.begin(), r.end());
            } else if(!held) {
                reconnect_ = true; // the chip was powered up again: look for it
            }
        }
        wake_.notify_all();
    }

private:
    // Runs on the io thread, once for each request. After a failure nothing tries again until the
    // device lets go of its reset line, which sets `reconnect_` anew.
    bool try_connect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating zero has to fit as well. On Linux `sun_path` holds 108 bytes, so the
        // longest path accepted has 107.
        if(path_.size() >= sizeof(addr.sun_path)) {
            ::close(fd);
            fprintf(stderr, "[coprocessor] socket path too long: %s\n", path_.c_str());
            return false;
        }
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        if(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            return false;
        }
        // The board is read before `lock_` is taken. reset_changed() comes with the board lock
        // held and then takes `lock_`; taking the two in the opposite order here could deadlock.
        const ResetLevels r = read_reset_levels();
        std::vector<uint8_t> hello;
        // The far end has seen none of the earlier changes, so it is first told the present level
        // of every line it watches. The reset line comes last, when the strap is already known.
        // RTS is high when the receiver cannot take bytes.
        for(auto& m : {sim_coprocessor_wire_pin(SimCoprocessorPinRts, !sim_usart_rx_ready(kUsart1)),
                       sim_coprocessor_wire_pin(SimCoprocessorPinBoot, !r.boot_loader),
                       sim_coprocessor_wire_pin(SimCoprocessorPinReset, !r.held)}) {
            hello.insert(hello.end(), m.begin(), m.end());
        }
        {
            // The descriptor and the greeting are put in place in one step, so bytes from
            // device_sent() can only queue up behind the greeting. A fresh decoder forgets half a
            // message left from the last connection, and clearing `rts_known_` makes io_loop()
            // send RTS once more in case it changed meanwhile.
            std::lock_guard<std::mutex> g(lock_);
            fd_ = fd;
            outgoing_.clear();
            outgoing_.insert(outgoing_.end(), hello.begin(), hello.end());
            decoder_ = SimCoprocessorWireDecoder();
            rts_known_ = false;
        }
        return true;
    }

    // Runs on the io thread, or in stop() after that thread has ended. What is still queued in
    // either direction is dropped, so a new connection does not begin with old bytes. CTS is let
    // go only if there was a connection to lose.
    void close_connection() {
        int fd;
        {
            std::lock_guard<std::mutex> g(lock_);
            fd = fd_;
            fd_ = -1;
            outgoing_.clear();
            to_device_.clear();
        }
        if(fd >= 0) {
            ::close(fd);
            release_cts();
        }
    }

    // Serial bytes are queued, not fed straight in, because the device's receiver may have no
    // room. CTS acts at once, and with `lock_` free, as it calls into the board. Messages about
    // other pins are ignored.
    void handle(const SimCoprocessorWireMessage& m) {
        if(m.type == SimCoprocessorWireSerialData) {
            std::lock_guard<std::mutex> g(lock_);
            to_device_.insert(to_device_.end(), m.payload.begin(), m.payload.end());
        } else if(m.type == SimCoprocessorWirePin && m.payload[0] == SimCoprocessorPinCts) {
            drive_cts(m.payload[1] != 0);
        }
    }

    // Each pass waits for work, connects if asked, writes what is queued, reads what has arrived,
    // feeds the device's receiver and reports RTS. Calls to the socket and the board are made
    // without `lock_`, on copies of the queues, so the threads that call device_sent() and
    // reset_changed() wait only for short copies.
    void io_loop() {
        pthread_setname_np(pthread_self(), "CoprocIo");
        std::vector<uint8_t> out, feed;
        uint8_t buf[4096];
        for(;;) {
            bool connect_now = false;
            int fd;
            {
                std::unique_lock<std::mutex> g(lock_);
                const bool busy = !outgoing_.empty() || !to_device_.empty() || fd_ >= 0;
                // The socket and the receiver do not signal `wake_`, so they are polled: every 1
                // ms with a connection or queued bytes, otherwise every 20 ms. Waiting
                // `to_device_` bytes are left out of the condition on purpose: with a full
                // receiver they would make the loop spin.
                wake_.wait_for(g, std::chrono::milliseconds(busy ? 1 : 20),
                               [&] { return !running_ || !outgoing_.empty() || reconnect_; });
                if(!running_) return;
                if(reconnect_ && fd_ < 0) connect_now = true;
                // Cleared whether or not a connection follows, so one request gives one attempt.
                reconnect_ = false;
            }
            if(connect_now) try_connect();
            {
                std::lock_guard<std::mutex> g(lock_);
                fd = fd_;
                out.assign(outgoing_.begin(), outgoing_.end());
                outgoing_.clear();
                feed.assign(to_device_.begin(), to_device_.end());
            }
            if(fd < 0) continue;
            if(!out.empty() && !sim_coprocessor_wire_write_all(fd, out)) {
                close_connection();
                continue;
            }
            // What the co-processor sent
            bool gone = false;
            for(;;) {
                // A zero timeout takes only what has already arrived, and the loop ends once the
                // socket is empty. A recv() result of 0 means the far end closed the line and a
                // negative one an error; both end the connection.
                pollfd p{fd, POLLIN, 0};
                if(::poll(&p, 1, 0) <= 0) break;
                const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
                if(n <= 0) {
                    gone = true;
                    break;
                }
                std::vector<SimCoprocessorWireMessage> msgs;
                // The connection is kept after a malformed message, and whatever was decoded from
                // this read is still handled.
                if(!decoder_.feed(buf, (size_t)n, msgs)) {
                    fprintf(stderr, "[coprocessor] malformed message on the socket line\n");
                }
                for(auto& m : msgs) handle(m);
            }
            if(gone) {
                close_connection();
                continue;
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                feed.assign(to_device_.begin(), to_device_.end());
            }
            if(!feed.empty()) {
                // Only the bytes the receiver took are erased. With 10 queued and 4 taken, 6 stay
                // for the next pass. Feeding from a copy works because this thread alone adds to
                // and removes from the queue while it runs, so its front cannot shift in between.
                const size_t taken = sim_usart_feed(kUsart1, feed.data(), feed.size());
                std::lock_guard<std::mutex> g(lock_);
                if(fd_ == fd && taken <= to_device_.size())
                    to_device_.erase(to_device_.begin(), to_device_.begin() + (long)taken);
            }
            // RTS as the far end sees it
            const bool rts_high = !sim_usart_rx_ready(kUsart1);
            std::lock_guard<std::mutex> g(lock_);
            // RTS goes out on the first pass of a connection and then only when it changes. It is
            // sampled here, so the far end learns of a change up to one pass late. The message is
            // queued and written in the next pass.
            if(fd_ == fd && (!rts_known_ || rts_high != rts_high_)) {
                rts_known_ = true;
                rts_high_ = rts_high;
                auto m = sim_coprocessor_wire_pin(SimCoprocessorPinRts, rts_high);
                outgoing_.insert(outgoing_.end(), m.begin(), m.end());
            }
        }
    }

    std::string path_;
    // Guards the descriptor, both queues and the flags shared with the threads that call in.
    std::mutex lock_;
    std::condition_variable wake_;
    bool running_ = false;
    bool reconnect_ = false;
    int fd_ = -1;
    // Encoded messages for the far end, whereas `to_device_` holds bare serial bytes already taken
    // out of their messages.
    std::vector<uint8_t> outgoing_;
    std::deque<uint8_t> to_device_;
    SimCoprocessorWireDecoder decoder_; // io thread only
    bool rts_known_ = false;
    bool rts_high_ = false;
    std::thread io_;
};

std::unique_ptr<Bridge> g_bridge;
std::mutex g_attach_lock;

void bridge_reset(bool held, bool boot_loader) {
    // Only called while g_bridge is alive (detach removes the listener first)
    if(g_bridge) g_bridge->reset_changed(held, boot_loader);
}

} // namespace
} // namespace sim_coprocessor

using namespace sim_coprocessor;

void sim_coprocessor_detach() {
    std::lock_guard<std::mutex> g(g_attach_lock);
    // The hooks and sinks go first, since they lead to the chip or the bridge, which are destroyed
    // below. With nothing attached this does no harm, so both attach functions begin with it.
    watch_reset(nullptr);
    sim_board_set_settle_hook(SimBoardSettleCoprocessor, nullptr);
    sim_usart_set_sink(kUsart1, nullptr);
    sim_usart_set_sink(kUsart2, nullptr);
    if(g_in_process) {
        set_current_chip(nullptr);
        g_in_process->chip.stop();
        g_in_process.reset();
        release_cts();
    }
    if(g_bridge) {
        g_bridge->stop();
        g_bridge.reset();
    }
}

void sim_coprocessor_prepare_board(const std::string& folder) {
    // As the board keeps it
    std::string device_dir = folder;
    while(device_dir.size() > 1 && device_dir.back() == '/') device_dir.pop_back();
    Prepared& p = prepared();
    std::lock_guard<std::mutex> g(p.lock);
    if(p.thread.joinable() || p.made) return;
    p.thread = std::thread([&p, device_dir] {
        pthread_setname_np(pthread_self(), "SimCoprocPrep");
        std::unique_ptr<InProcess> made = make_in_process(device_dir);
        std::lock_guard<std::mutex> done(p.lock);
        p.made = std::move(made);
        p.dir = device_dir;
    });
}

void sim_coprocessor_prepare_finish() {
    Prepared& p = prepared();
    join_preparing(p);
    // A new folder's key store, not attached, is still being provisioned on a thread of its own
    std::lock_guard<std::mutex> g(p.lock);
    if(p.made) p.made->chip.key_store().wait_provisioned();
}

void sim_coprocessor_attach_board() {
    // Must come before the lock is taken: detach locks the same mutex, which a thread cannot lock
    // twice.
    sim_coprocessor_detach();
    std::lock_guard<std::mutex> g(g_attach_lock);
    const std::string device_dir = sim_board_device_dir();
    g_in_process = take_prepared(device_dir);
    if(!g_in_process) g_in_process = make_in_process(device_dir);
    set_current_chip(&g_in_process->chip);
    // The sinks hold this bare pointer. It stays valid because detach removes them before it
    // destroys the chip.
    Chip* chip = &g_in_process->chip;
    sim_usart_set_sink(kUsart1, [chip](const uint8_t* data, size_t size) { chip->post_bytes(data, size); });
    // What the device sends on its second serial port reaches the chip's boot loader
    sim_usart_set_sink(kUsart2, [chip](const uint8_t* data, size_t size) { chip->post_boot_port(data, size); });
    chip->start();
    watch_reset(in_process_reset);
    // A reset or power-off lets a key store being provisioned finish writing
    sim_board_set_settle_hook(SimBoardSettleCoprocessor, [] {
        if(Chip* c = current_chip()) c->key_store().wait_provisioned();
    });
}

void sim_coprocessor_attach_socket(const std::string& path) {
    sim_coprocessor_detach();
    std::lock_guard<std::mutex> g(g_attach_lock);
    g_bridge = std::make_unique<Bridge>(path);
    Bridge* bridge = g_bridge.get();
    // Only the first serial port is carried over the socket; the second gets no sink here. Until
    // the connection stands, device_sent() drops what the device sends.
    sim_usart_set_sink(kUsart1, [bridge](const uint8_t* data, size_t size) { bridge->device_sent(data, size); });
    bridge->start();
    watch_reset(bridge_reset);
}

// ---- Control ------------------------------------------------------------------------------------

void sim_coprocessor_set_tls_crypto_silent(bool silent) {
    // The control functions reach the chip only when it runs in this process. With the socket line
    // or nothing attached, setters do nothing and queries return a default, such as -1 for the
    // switch position.
    if(Chip* c = current_chip()) c->set_tls_crypto_silent(silent);
}

std::string sim_coprocessor_wifi_command(const std::string& line) {
    sim_coprocessor::WifiStation* station = sim_coprocessor::current_wifi_station();
    if(!station) return "ERR co-processor is not in this process";
    std::vector<std::string> words;
    size_t i = 0;
    while(i < line.size()) {
        while(i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        const size_t start = i;
        while(i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        // The test keeps blanks at the end from adding an empty word: "a  b " gives "a" and "b".
        // There is no quoting, so a word cannot contain a blank.
        if(i > start) words.push_back(line.substr(start, i - start));
    }
    return station->command(words);
}

std::string sim_coprocessor_root_certificate_pem() {
    Chip* c = current_chip();
    return c ? c->key_store().root_pem() : "";
}

void sim_coprocessor_set_fault(SimCoprocessorFault fault) {
    if(Chip* c = current_chip()) c->set_fault(fault);
}

SimCoprocessorFault sim_coprocessor_get_fault() {
    Chip* c = current_chip();
    return c ? c->fault() : SimCoprocessorFault::None;
}

// Holds for the chip now attached. The next attach to the board builds or takes another one, which
// starts with the firmware's own hash again.
void sim_coprocessor_set_build_hash(const std::string& hash) {
    if(Chip* c = current_chip()) c->set_build_hash(hash);
}

bool sim_coprocessor_is_linked() {
    Chip* c = current_chip();
    return c && c->linked();
}

bool sim_coprocessor_host_channel_ready(uint8_t channel_id) {
    Chip* c = current_chip();
    return c && c->host_channel_ready(channel_id);
}

uint32_t sim_coprocessor_host_heartbeats() {
    Chip* c = current_chip();
    return c ? c->host_heartbeats() : 0;
}

bool sim_coprocessor_inject_input(const std::array<uint8_t, 4>& message) {
    Chip* c = current_chip();
    if(!c) return false;
    // A switch message moves the switch itself, which stays put across resets
    if(message[0] == 1 && message[1] == 0 && message[3] == 0 && message[2] < 5) return c->move_switch(message[2]);
    // Whatever is not a plain switch move goes out as it is, including a switch message with a
    // position of 5 or more.
    return c->send(kChannelInput, message.data(), message.size(), true);
}

int sim_coprocessor_switch_position() {
    Chip* c = current_chip();
    return c ? c->switch_position() : -1;
}

bool sim_coprocessor_inject_button(uint8_t button, uint8_t action) {
    return sim_coprocessor_inject_input({0, 0, button, action});
}

bool sim_coprocessor_inject_switch(uint8_t position) {
    return sim_coprocessor_inject_input({1, 0, position, 0});
}

bool sim_coprocessor_inject_encoder(int detents) {
    // One message per detent, as the encoder's quadrature decoder reports them
    const int16_t delta = detents > 0 ? 1 : -1;
    const int count = detents > 0 ? detents : -detents;
    for(int i = 0; i < count; i++) {
        // The delta travels as a 16-bit two's complement number, low byte first: +1 becomes 01 00
        // and -1 becomes FF FF. So -3 detents send FF FF three times, and 0 sends nothing and
        // returns true.
        const uint16_t raw = (uint16_t)delta;
        // Stops at the first message that fails; the detents sent before it are not taken back.
        if(!sim_coprocessor_inject_input({2, 0, (uint8_t)(raw & 0xFF), (uint8_t)(raw >> 8)})) return false;
    }
    return true;
}

SimStatusLightsCommand sim_coprocessor_last_status_lights() {
    Chip* c = current_chip();
    return c ? c->last_status_lights() : SimStatusLightsCommand{};
}

SimStatusLightsView sim_coprocessor_status_lights_view() {
    Chip* c = current_chip();
    return c ? c->status_lights_view() : SimStatusLightsView{};
}

void sim_coprocessor_set_status_lights_listener(std::function<void(const SimStatusLightsCommand&)> listener) {
    if(Chip* c = current_chip()) c->set_status_lights_listener(std::move(listener));
}

std::string sim_coprocessor_matter_command(const std::vector<std::string>& args) {
    Chip* c = current_chip();
    return c ? c->matter_command(args) : "ERR co-processor is not in this process";
}

std::string sim_coprocessor_backup_command(const std::vector<std::string>& args) {
    Chip* c = current_chip();
    return c ? c->backup_command(args) : "ERR co-processor is not in this process";
}

bool sim_coprocessor_send(uint8_t channel_id, const void* data, size_t size) {
    Chip* c = current_chip();
    return c && c->send(channel_id, data, size, false);
}

// Needs no chip, nor does the check below. The frame is 1024 bytes long whatever `size` is.
std::array<uint8_t, 1024> sim_coprocessor_build_frame(uint8_t channel_id, const void* data, size_t size) {
    return frame_build(channel_id, data, size);
}

uint16_t sim_coprocessor_frame_check(const uint8_t* bytes, size_t count) {
    return frame_check(bytes, count);
}
