// The co-processor stand-in serving the socket line of a device in another process.
#include "sim_coprocessor_server.h"

#include "sim_coprocessor_ble_internal.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <version/version.h>

#include <mutex>
#include <sstream>
#include <vector>

#include "sim_coprocessor_internal.h"
#include "sim_coprocessor_wire.h"

namespace {

using sim_coprocessor::Chip;

// The chip's line is the connected socket (or nothing between connections).
class SocketLine : public sim_coprocessor::Line {
public:
    // Shares the lock with send() and set_cts(), so a write in progress ends before the descriptor
    // changes. The serving loop passes -1 before it closes the socket; otherwise a late write
    // could reach a closed descriptor or one whose number was reused.
    void set_fd(int fd) {
        std::lock_guard<std::mutex> g(lock_);
        fd_ = fd;
    }
    // Holds the lock over the whole write, so a pin message cannot land inside a data message. The
    // result is the full size in either case; the caller doesn't learn from it whether a device
    // got the bytes.
    size_t send(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> g(lock_);
        if(fd_ < 0) return size; // no device: the bytes go nowhere
        sim_coprocessor_wire_write_all(fd_, sim_coprocessor_wire_encode(SimCoprocessorWireSerialData, data, size));
        return size;
    }
    // A level driven while no device is connected is dropped, not stored for the next connection.
    void set_cts(bool high) override {
        std::lock_guard<std::mutex> g(lock_);
        if(fd_ >= 0) sim_coprocessor_wire_write_all(fd_, sim_coprocessor_wire_pin(SimCoprocessorPinCts, high));
    }

private:
    std::mutex lock_;
    int fd_ = -1;
};

// What a watching script or test reads on standard output: link-up and the device's heartbeats.
void report_progress(Chip& chip, bool& linked, uint32_t& heartbeats) {
    // `linked` and `heartbeats` are the caller's memory of what was last printed. They start at
    // false and 0 for each connection, so a chip that is still linked prints "linked" again for a
    // new one.
    const bool now_linked = chip.linked();
    if(now_linked != linked) {
        linked = now_linked;
        printf("[coprocessor] %s\n", linked ? "linked" : "link down");
        // A pipe is fully buffered; without the flush a watching script would get the line late.
        fflush(stdout);
    }
    const uint32_t beats = chip.host_heartbeats();
    // Prints the count reached, not one line per beat: going from 3 to 5 between two calls gives
    // just "heartbeat 5". A count that falls back to 0 is remembered without a line.
    if(beats != heartbeats) {
        heartbeats = beats;
        if(beats) {
            printf("[coprocessor] heartbeat %u\n", (unsigned)beats);
            fflush(stdout);
        }
    }
}

} // namespace

// Matches the whole name, case included. On false `fault` keeps its old value, so a caller must
// look at the result first.
bool sim_coprocessor_parse_fault(const std::string& name, SimCoprocessorFault& fault) {
    static const struct {
        const char* name;
        SimCoprocessorFault fault;
    } kFaults[] = {
        {"none", SimCoprocessorFault::None},
        {"absent", SimCoprocessorFault::Absent},
        {"wrong-hash", SimCoprocessorFault::WrongHashEcho},
        {"corrupt-frame", SimCoprocessorFault::CorruptFrame},
        {"stalled-flow", SimCoprocessorFault::StalledFlowControl},
    };
    for(const auto& f : kFaults) {
        if(name == f.name) {
            fault = f.fault;
            return true;
        }
    }
    return false;
}

int sim_coprocessor_serve(const SimCoprocessorServerOptions& options, const std::atomic<bool>& stop) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, hence >= and the + 1 in the copy below: a
    // path exactly as long as sun_path is refused.
    if(options.socket_path.empty() || options.socket_path.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "[coprocessor] bad socket path \"%s\"\n", options.socket_path.c_str());
        return 1;
    }
    memcpy(addr.sun_path, options.socket_path.c_str(), options.socket_path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(listener < 0) return 1;
    // A socket left by an earlier run is replaced; one that another stand-in still serves is not
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file nobody listens on refuses the connection, so a successful connect means a live
    // server. This has to come before the unlink, which would take the name away from that server.
    const bool served = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if(probe >= 0) ::close(probe);
    if(served) {
        fprintf(stderr, "[coprocessor] %s is in use by another co-processor\n", options.socket_path.c_str());
        ::close(listener);
        return 1;
    }
    ::unlink(options.socket_path.c_str());
    if(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 1) != 0) {
        fprintf(stderr, "[coprocessor] cannot listen on %s: %s\n", options.socket_path.c_str(), strerror(errno));
        ::close(listener);
        return 1;
    }

    SocketLine line;
    // `line` is declared before `chip`, so it is destroyed after the chip that writes to it.
    Chip chip(line);
    const char* own = version_get_githash(version_get());
    // The given hash wins, then this build's own; a null from the version library becomes an empty
    // string.
    chip.set_build_hash(options.build_hash.empty() ? (own ? own : "") : options.build_hash);
    chip.set_fault(options.fault);
    // The key store is opened just when there is a directory, and its failure ends the call before
    // the chip starts. The other stores below are given the directory even when it is empty.
    if(!options.state_dir.empty()) {
        std::string error;
        if(!chip.open_key_store(options.state_dir, error)) {
            fprintf(stderr, "[coprocessor] %s\n", error.c_str());
            ::close(listener);
            return 1;
        }
    }
    chip.open_switch_state(options.state_dir);
    sim_coprocessor::ble_set_state_dir(options.state_dir);
    chip.open_matter_state(options.state_dir);
    chip.open_wifi_state(options.state_dir);
    chip.open_backup_state(options.state_dir);
    sim_coprocessor::set_current_chip(&chip);
    // What the lights show, for a watching script
    chip.set_status_lights_listener([&chip](const SimStatusLightsCommand&) {
        // Prints the resulting view, not the command's bytes, so brightness and alpha are already
        // worked into the colour.
        const SimStatusLightsView v = chip.status_lights_view();
        printf("[coprocessor] status lights: preset %u brightness %u shows #%06X\n", (unsigned)v.preset,
               (unsigned)v.brightness, (unsigned)v.shown);
        fflush(stdout);
    });
    chip.start();

    // Both pin levels live outside the connection loop: a device that reconnects finds them as the
    // last one left them.
    bool reset_held = false;
    bool boot_high = true;
    while(!stop.load()) {
        pollfd p{listener, POLLIN, 0};
        // The 20 ms timeout bounds how long a stop request goes unnoticed; a timeout or an
        // interrupted poll just goes round again.
        if(::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) continue;
        // The line needs the descriptor first, since a CTS level set without one is dropped.
        line.set_fd(fd);
        chip.apply_cts(true);
        // A new decoder for each connection, so half a message from a broken one is not joined to
        // the next device's first bytes.
        SimCoprocessorWireDecoder decoder;
        uint8_t buf[4096];
        bool linked = false;
        uint32_t heartbeats = 0;
        while(!stop.load()) {
            report_progress(chip, linked, heartbeats);
            pollfd q{fd, POLLIN, 0};
            const int r = ::poll(&q, 1, 20);
            if(r == 0) continue;
            if(r < 0 && errno == EINTR) continue;
            // A poll error other than EINTR becomes -1 and ends the connection in the same way as
            // a closed peer, for which recv returns 0.
            const ssize_t n = r > 0 ? ::recv(fd, buf, sizeof(buf), 0) : -1;
            if(n <= 0) break;
            std::vector<SimCoprocessorWireMessage> msgs;
            if(!decoder.feed(buf, (size_t)n, msgs)) {
                fprintf(stderr, "[coprocessor] malformed message from the device; dropping the connection\n");
                break;
            }
            for(const auto& m : msgs) {
                if(m.type == SimCoprocessorWireSerialData) {
                    chip.post_bytes(m.payload.data(), m.payload.size());
                } else if(m.payload[0] == SimCoprocessorPinBoot) {
                    // The Boot level is just remembered here; it takes effect with the next change
                    // of Reset.
                    boot_high = m.payload[1] != 0;
                } else if(m.payload[0] == SimCoprocessorPinReset) {
                    // Reset is active low, and only a change is passed on. Boot low, Reset low,
                    // Reset high gives post_reset(true, true) and then post_reset(false, true).
                    const bool held = m.payload[1] == 0;
                    if(held != reset_held) {
                        reset_held = held;
                        chip.post_reset(held, !boot_high);
                    }
                }
                // Rts: the device's side buffers what it cannot take yet, so nothing to do here
            }
        }
        line.set_fd(-1);
        ::close(fd);
    }
    // The pointer refers to a local object, so it is cleared before the chip stops and goes out of
    // scope.
    sim_coprocessor::set_current_chip(nullptr);
    chip.stop();
    ::close(listener);
    ::unlink(options.socket_path.c_str());
    return 0;
}

namespace {

// Accepts a name or its position: for the switch "apps" and "3" both give 3, while "5" fails with
// five names. `out` is written on a match only.
bool parse_index(const std::string& word, const std::vector<std::string>& names, uint8_t& out) {
    for(size_t i = 0; i < names.size(); i++) {
        if(word == names[i] || word == std::to_string(i)) {
            out = (uint8_t)i;
            return true;
        }
    }
    return false;
}

constexpr const char* kUsage =
    "error: usage: button <ok|back|start> <press|release> | switch <kivo|status|off|apps|settings> | "
    "encoder <detents> | fault <name> | lights | linked | tls-silent <on|off> | ble ... | matter <...> | backup <...> | wifi <command>";

} // namespace

std::string sim_coprocessor_command(const std::string& line) {
    // The length or space test keeps a word that merely begins with "ble" out of this branch; it
    // falls through to the usage reply.
    if(line.rfind("ble", 0) == 0 && (line.size() == 3 || line[3] == ' ')) return sim_coprocessor_ble_command(line);
    if(line.rfind("wifi", 0) == 0 && (line.size() == 4 || line[4] == ' ')) {
        return sim_coprocessor_wifi_command(line.substr(4));
    }
    std::istringstream in(line);
    std::string verb, a, b, extra;
    in >> verb >> a >> b >> extra;
    // These two take any number of words, so the line is split again without its first word,
    // before the check on `extra` would refuse it.
    if(verb == "matter" || verb == "backup") {
        std::istringstream words(line);
        std::vector<std::string> args;
        std::string word;
        words >> word;
        while(words >> word) args.push_back(word);
        return verb == "matter" ? sim_coprocessor_matter_command(args) : sim_coprocessor_backup_command(args);
    }
    if(!extra.empty()) return kUsage;
    const char* kNotLinked = "error: the device has not opened the channel";
    uint8_t index = 0, action = 0;
    if(verb == "button" && parse_index(a, {"ok", "back", "start"}, index) &&
       parse_index(b, {"press", "release"}, action)) {
        return sim_coprocessor_inject_button(index, action) ? "ok" : kNotLinked;
    }
    if(verb == "switch" && b.empty() && parse_index(a, {"kivo", "status", "off", "apps", "settings"}, index)) {
        return sim_coprocessor_inject_switch(index) ? "ok" : kNotLinked;
    }
    if(verb == "encoder" && b.empty() && !a.empty()) {
        char* end = nullptr;
        const long detents = strtol(a.c_str(), &end, 10);
        // *end refuses "3x" as well as "x", where strtol consumed nothing. The limit of 100 bounds
        // the burst, as each detent becomes a message; a number too large for long is clamped by
        // strtol and refused here too.
        if(*end != '\0' || detents < -100 || detents > 100) return kUsage;
        return sim_coprocessor_inject_encoder((int)detents) ? "ok" : kNotLinked;
    }
    if(verb == "fault" && b.empty()) {
        SimCoprocessorFault fault;
        if(!sim_coprocessor_parse_fault(a, fault)) return kUsage;
        sim_coprocessor_set_fault(fault);
        return "ok";
    }
    if(verb == "lights" && a.empty()) {
        const SimStatusLightsView v = sim_coprocessor_status_lights_view();
        char text[96];
        snprintf(text, sizeof(text), "preset %u brightness %u shows #%06X", (unsigned)v.preset, (unsigned)v.brightness,
                 (unsigned)v.shown);
        return text;
    }
    if(verb == "linked" && a.empty()) return sim_coprocessor_is_linked() ? "yes" : "no";
    if(verb == "tls-silent" && b.empty() && (a == "on" || a == "off")) {
        sim_coprocessor_set_tls_crypto_silent(a == "on");
        return "ok";
    }
    return kUsage;
}
