/*
 * Turns text lines into calls on a SimPanelDevice and serves this over a unix stream socket. One
 * thread polls the listening socket, a wake pipe and the clients; it gathers bytes into lines,
 * executes each line and sends one answer line back before it goes on. Device functions may be
 * unset, and a command that needs an unset one answers with an error. Commands that end the
 * connection or the device only mark that in their answer, and the server acts on the mark once
 * the text is sent. The connections belong to the thread until stop() has joined it.
 */
#include "sim_panel_control.h"

#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "sim_panel_keys.h"

namespace {

using Answer = SimPanelControlAnswer;

// An empty text gives a bare "OK" without a trailing space.
Answer ok(const std::string& text = "") {
    return {text.empty() ? "OK" : "OK " + text, Answer::After::None};
}

Answer err(const std::string& reason) {
    return {"ERR " + reason, Answer::After::None};
}

// Runs of spaces and tabs separate words, so a blank line gives an empty list. There is no
// quoting: a path with a space in it becomes two words.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while(i < line.size()) {
        while(i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while(i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if(i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Accepts the text only when all of it is a decimal number within min..max; otherwise `value`
// keeps what it had. The range is checked on the long long before the cast, so 300 for a uint8_t
// is refused instead of wrapping to 44.
template <typename T>
bool parse_int(const std::string& text, T& value, T min, T max) {
    long long v = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars does not take a leading plus, so it is skipped here to let "+3" through.
    if(begin != end && *begin == '+') begin++;
    auto [ptr, ec] = std::from_chars(begin, end, v);
    if(ec != std::errc() || ptr != end || begin == end || v < min || v > max) return false;
    value = static_cast<T>(v);
    return true;
}

bool parse_float(const std::string& text, float& value, float min, float max) {
    if(text.empty()) return false;
    char* end = nullptr;
    // strtof reports overflow through errno and does not clear it on success, so an old value
    // would make a good number fail.
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    // The end pointer rejects trailing text such as "12x". The isfinite test is needed for "nan",
    // which would pass both range comparisons because each is false for it.
    if(errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) || v < min || v > max) return false;
    value = v;
    return true;
}

bool parse_button(const std::string& word, SimPanelButton& button) {
    if(word == "ok")
        button = SimPanelButton::Ok;
    else if(word == "back")
        button = SimPanelButton::Back;
    else if(word == "start")
        button = SimPanelButton::Start;
    else
        return false;
    return true;
}

// Takes one of the five names or its index; names are tried first, and what matches none must be a
// number from 0 to 4.
bool parse_position(const std::string& word, uint8_t& position) {
    for(uint8_t i = 0; i < 5; i++) {
        if(word == sim_panel_switch_name(i)) {
            position = i;
            return true;
        }
    }
    return parse_int<uint8_t>(word, position, 0, 4);
}

// Two hex digits make one byte, in the order written: "0a01ff00" gives 0a, 01, ff, 00. On a bad
// digit the bytes before it are already stored, so the caller must not use the message after
// false.
bool parse_hex_message(const std::string& word, std::array<uint8_t, 4>& message) {
    if(word.size() != 8) return false;
    for(size_t i = 0; i < 4; i++) {
        unsigned v = 0;
        auto [ptr, ec] = std::from_chars(word.data() + i * 2, word.data() + i * 2 + 2, v, 16);
        // from_chars stops without an error at the first character it cannot use, so "1g" would
        // pass as 1 without the pointer test.
        if(ec != std::errc() || ptr != word.data() + i * 2 + 2) return false;
        message[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Checks that input can be sent at all; empty when it can.
std::string input_unavailable(const SimPanelDevice& device) {
    if(!device.inject_input) return "co-processor is not in this process";
    // A device that offers no link query is not treated as down; only a query that answers false
    // blocks input.
    if(device.linked && !device.linked()) return "link is not up";
    return "";
}

// The shared way out for the button, encoder, switch and raw input commands. Availability is
// checked once before the first message. Sending stops at the first refusal, and messages sent
// before it are not taken back.
Answer send_messages(const SimPanelDevice& device, const std::vector<std::array<uint8_t, 4>>& messages) {
    const std::string unavailable = input_unavailable(device);
    if(!unavailable.empty()) return err(unavailable);
    for(const auto& message : messages) {
        if(!device.inject_input(message)) return err("input channel is not open");
    }
    return ok();
}

// Whether an outside path may be written: absolute, no "." or ".." segment, no doubled "/".
bool acceptable_output_path(const std::string& path) {
    // Refuses the empty string, "/" alone, relative paths and a trailing slash, which would name
    // no file.
    if(path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    size_t i = 1;
    while(i <= path.size()) {
        const size_t next = path.find('/', i);
        const size_t end = next == std::string::npos ? path.size() : next;
        // For "/a/../b" the segments are "a" and then "..", which is refused. For "/a//b" the
        // second search finds a slash right at i, which gives an empty segment.
        const std::string segment = path.substr(i, end - i);
        if(segment.empty() || segment == "." || segment == "..") return false;
        if(next == std::string::npos) break;
        i = next + 1;
    }
    return true;
}

// Answers with the picture as hex or base64, or writes a PNG and answers its size in bytes. Hex is
// the default and carries the raw frame data, while the other two formats carry an encoded PNG.
Answer frame_command(const SimPanelDevice& device, const std::vector<std::string>& words) {
    static const char* const usage = "usage: frame <front|back> [hex|base64|png <path>]";
    if(words.size() < 2 || words.size() > 4) return err(usage);
    const bool front = words[1] == "front";
    if(!front && words[1] != "back") return err(usage);
    const std::string format = words.size() >= 3 ? words[2] : "hex";
    if(format == "hex") {
        if(words.size() != 2 && words.size() != 3) return err(usage);
        if(front) return ok(sim_panel_hex(sim_panel_front(device).rgb));
        std::vector<uint8_t> frame = device.back_frame ? device.back_frame() : std::vector<uint8_t>();
        // An absent or wrongly sized frame is replaced by zeros, so a reader gets the same amount
        // of data each time.
        if(frame.size() != SIM_PANEL_BACK_FRAME_BYTES) frame.assign(SIM_PANEL_BACK_FRAME_BYTES, 0);
        return ok(sim_panel_hex(frame));
    }
    if(format != "base64" && format != "png") return err(usage);
    // At this point there are three or four words. base64 must have three and png four, as only
    // png takes a path; one comparison rejects both wrong pairings.
    if((format == "base64") != (words.size() == 3)) return err(usage);
    const std::vector<uint8_t> png = sim_panel_picture_png(front ? sim_panel_front(device) : sim_panel_back(device));
    if(png.empty()) return err("cannot encode the picture");
    if(format == "base64") return ok(sim_panel_base64(png));
    const std::string& path = words[3];
    if(!acceptable_output_path(path)) return err("path must be absolute, without . or .. segments");
    // Only a regular file is replaced: a device node, pipe, socket, link or folder at the path stays.
    struct stat st {};
    if(::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return err(path + " is not a regular file");
    if(!sim_panel_write_file_atomic(path, png))
        return err(std::string("cannot write ") + path + ": " + std::strerror(errno));
    return ok(std::to_string(png.size()));
}

// Without arguments, and after plug or unplug, control reaches the last line, which reads the
// cable state back from the device. The host and capture forms return their own answers.
Answer usb_command(const SimPanelDevice& device, const std::vector<std::string>& words) {
    static const char* const usage = "usage: usb [plug|unplug|host|capture <path>]";
    if(!device.usb_plugged || !device.set_usb) return err("no USB cable");
    const size_t args = words.size() - 1;
    if(args == 1 && (words[1] == "plug" || words[1] == "unplug")) {
        device.set_usb(words[1] == "plug");
    } else if(args == 1 && words[1] == "host") {
        if(!device.usb_host) return err("no USB host on the cable");
        return ok(device.usb_host());
    } else if(args == 2 && words[1] == "capture") {
        if(!device.usb_capture) return err("no USB host on the cable");
        const std::string& path = words[2];
        if(!acceptable_output_path(path)) return err("path must be absolute, without . or .. segments");
        struct stat st {};
        // lstat looks at the path itself, so a symbolic link is refused even when it points to a
        // regular file. A path that does not exist yet passes.
        if(::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return err(path + " is not a regular file");
        const std::vector<uint8_t> capture = device.usb_capture();
        if(!sim_panel_write_file_atomic(path, capture))
            return err(std::string("cannot write ") + path + ": " + std::strerror(errno));
        return ok(std::to_string(capture.size()));
    } else if(args != 0) {
        return err(usage);
    }
    return ok(device.usb_plugged() ? "plugged" : "unplugged");
}

// The colour and alpha are shown only while a preset is valid; brightness and the command count
// are shown in both cases. The last raw command is appended only if there was one.
Answer lights_command(const SimPanelDevice& device) {
    if(!device.lights) return err("co-processor is not in this process");
    const SimPanelLights l = device.lights();
    char text[160];
    if(l.preset_valid) {
        std::snprintf(text, sizeof(text), "preset=%s color=%02x%02x%02x alpha=%u brightness=%u commands=%u",
                      sim_panel_preset_name(l.preset).c_str(), l.r, l.g, l.b, l.a, l.brightness, l.commands);
    } else {
        std::snprintf(text, sizeof(text), "preset=none brightness=%u commands=%u", l.brightness, l.commands);
    }
    std::string answer = text;
    if(l.last_valid) answer += " last=" + sim_panel_hex(std::vector<uint8_t>(l.last.begin(), l.last.end()));
    return ok(answer);
}

} // namespace

// "battery": the cell's state; "battery <mV> [<load mA>]", "battery level <percent>",
// "battery temperature <C>", "battery remove|insert" change it.
Answer battery_command(const SimPanelDevice& device, const std::vector<std::string>& words) {
    static const char* const usage = "usage: battery [<mV 0..20000> [<load mA 0..5000>] | level <0..100> | temperature "
                                     "<-40..100> | remove | insert]";
    const size_t args = words.size() - 1;
    // The fields of a change are optional, and the board applies just those that are set. "battery
    // 3700" therefore leaves the load as it is, while "battery 3700 250" sets both.
    SimPanelBatteryChange change;
    if(args == 0) {
        const std::optional<SimPanelBattery> b = device.battery ? device.battery() : std::nullopt;
        if(!b) return err("no battery on the board");
        char text[160];
        std::snprintf(text, sizeof(text), "level=%.1f mV=%u load=%u temperature=%.1f present=%d", b->level,
                      (unsigned)b->open_circuit_mv, (unsigned)b->load_ma, (double)b->temperature, b->present ? 1 : 0);
        return ok(text);
    }
    const std::string& first = words[1];
    uint16_t number = 0;
    float value = 0;
    if(first == "level" && args == 2 && parse_float(words[2], value, 0.0f, 100.0f)) {
        change.level = value;
    } else if(first == "temperature" && args == 2 && parse_float(words[2], value, -40.0f, 100.0f)) {
        change.temperature = value;
    } else if((first == "remove" || first == "insert") && args == 1) {
        change.present = first == "insert";
    } else if(args <= 2 && parse_int<uint16_t>(first, number, 0, 20000)) {
        change.open_circuit_mv = number;
        uint16_t load = 0;
        if(args == 2) {
            if(!parse_int<uint16_t>(words[2], load, 0, 5000)) return err(usage);
            change.load_ma = load;
        }
    } else {
        return err(usage);
    }
    if(!device.change_battery || !device.change_battery(change)) return err("no battery on the board");
    return ok();
}

// Runs one line, already without its line ending, and returns the answer text. Reboot, power-off
// and quit are not carried out here: they come back in `after`, so that the caller can send the
// answer first.
SimPanelControlAnswer sim_panel_control_execute(const SimPanelDevice& device, const std::string& line) {
    const std::vector<std::string> words = split_words(line);
    if(words.empty()) return err("empty line");
    const std::string& command = words[0];
    const size_t args = words.size() - 1;

    if(command == "help") {
        if(args != 0) return err("usage: help");
        return ok("help press release click encoder switch input lights link ble matter backup wifi usb light battery audio frame "
                  "reboot poweroff quit");
    }
    if(command == "press" || command == "release" || command == "click") {
        SimPanelButton button;
        if(args != 1 || !parse_button(words[1], button)) return err("usage: " + command + " <ok|back|start>");
        std::vector<std::array<uint8_t, 4>> messages;
        // A click fails both tests for the opposite word, so it queues the press and then the
        // release; the other two commands queue one message each.
        if(command != "release") messages.push_back(sim_panel_button_message(button, SimPanelButtonAction::Press));
        if(command != "press") messages.push_back(sim_panel_button_message(button, SimPanelButtonAction::Release));
        return send_messages(device, messages);
    }
    if(command == "encoder") {
        int detents = 0;
        if(args != 1 || !parse_int<int>(words[1], detents, -100, 100) || detents == 0) {
            return err("usage: encoder <detents -100..100, not 0>");
        }
        // One message per detent, as the encoder reports them
        std::vector<std::array<uint8_t, 4>> messages(static_cast<size_t>(std::abs(detents)),
                                                     sim_panel_encoder_message(detents > 0 ? 1 : -1));
        return send_messages(device, messages);
    }
    if(command == "switch" && args == 0) {
        if(!device.switch_position) return err("co-processor is not in this process");
        const int position = device.switch_position();
        return ok(position < 0 ? "unknown" : sim_panel_switch_name(position));
    }
    if(command == "switch") {
        uint8_t position = 0;
        if(args != 1 || !parse_position(words[1], position)) {
            return err("usage: switch <kivo|status|off|apps|settings|0..4>");
        }
        return send_messages(device, {sim_panel_switch_message(position)});
    }
    if(command == "input") {
        std::array<uint8_t, 4> message{};
        if(args != 1 || !parse_hex_message(words[1], message)) return err("usage: input <8 hex digits>");
        return send_messages(device, {message});
    }
    if(command == "lights") {
        if(args != 0) return err("usage: lights");
        return lights_command(device);
    }
    if(command == "link") {
        if(!device.linked) return err("co-processor is not in this process");
        if(args == 1 && words[1] == "fail") {
            if(!device.fail_link) return err("co-processor is not in this process");
            device.fail_link();
        } else if(args != 0) {
            return err("usage: link [fail]");
        }
        // The state is read after the fault is set, so "link fail" answers with what the link
        // reports at that moment.
        return ok(device.linked() ? "up" : "down");
    }
    if(command == "matter" || command == "backup") {
        const auto& run = command == "matter" ? device.matter : device.backup;
        if(!run) return err("co-processor is not in this process");
        const std::string answer = run(std::vector<std::string>(words.begin() + 1, words.end()));
        // The device's answer carries its own prefix, which is cut off because ok() and err() add
        // one: "OK done" gives "done", and a bare "OK" gives an empty text. An answer with neither
        // prefix is reported whole as an error.
        if(answer.rfind("OK", 0) == 0) return ok(answer.size() > 3 ? answer.substr(3) : "");
        return err(answer.rfind("ERR ", 0) == 0 ? answer.substr(4) : answer);
    }
    if(command == "wifi") {
        if(!device.wifi) return err("co-processor is not in this process");
        // The rest of the line is passed on as typed, with its spacing, instead of as split words.
        // The first "wifi" found is the command itself, since only blanks can stand before it. The
        // answer goes back unchanged.
        const size_t at = line.find("wifi");
        return {device.wifi(line.substr(at + 4)), Answer::After::None};
    }
    if(command == "usb") return usb_command(device, words);
    if(command == "light") {
        float lux = 0;
        if(args != 1 || !parse_float(words[1], lux, 0.0f, 100000.0f)) return err("usage: light <lux 0..100000>");
        if(!device.set_light || !device.set_light(lux)) return err("no light sensor on the board");
        return ok();
    }
    if(command == "audio") {
        if(args != 0) return err("usage: audio");
        if(!device.audio) return err("no audio output on the board");
        const SimPanelAudio a = device.audio();
        return ok(std::string("playing=") + (a.playing ? "1" : "0") + " amplifier=" + a.amplifier +
                  " sounds=" + std::to_string(a.sounds) + " last=" + (a.last.empty() ? "-" : a.last));
    }
    if(command == "ble") {
        if(!device.ble) return err("co-processor is not in this process");
        // The full line is handed over, including the word "ble". Failure shows only in the
        // "error: " prefix, whose seven characters are replaced by "ERR ".
        const std::string reply = device.ble(line);
        if(reply.rfind("error: ", 0) == 0) return err(reply.substr(7));
        return ok(reply);
    }
    if(command == "battery") return battery_command(device, words);
    if(command == "frame") return frame_command(device, words);
    if(command == "reboot" || command == "poweroff" || command == "quit") {
        if(args != 0) return err("usage: " + command);
        // The server later calls these functions without testing them, so an unset one must be
        // refused here.
        if(command == "reboot" && !device.reboot) return err("cannot reboot");
        if(command == "poweroff" && !device.power_off) return err("cannot power off");
        Answer answer = ok();
        answer.after = command == "reboot"     ? Answer::After::Reboot
                       : command == "poweroff" ? Answer::After::PowerOff
                                               : Answer::After::Close;
        return answer;
    }
    return err("unknown command: " + command);
}

// ---- Server -------------------------------------------------------------------------------------

struct SimPanelControlServer::Impl {
    SimPanelDevice device;
    std::string path;
    // Also marks whether the server runs: stop() does nothing while it is -1.
    int listen_fd = -1;
    // A pipe that stop() writes to, so that poll(), which waits without a time limit, returns.
    int wake[2] = {-1, -1};
    std::thread thread;

    struct Connection {
        // The part of a line received so far; a line may arrive over several recv() calls.
        std::string buffer;
        bool skipping = false; // inside an over-long line
    };
    // Keyed by the client's descriptor. Only the server thread touches it while that thread runs;
    // stop() clears it after the join.
    std::map<int, Connection> connections;

    void run();
    // Handles what arrived on fd; false when the connection ends.
    bool serve(int fd, Connection& connection);
    bool answer(int fd, const std::string& text);
};

SimPanelControlServer::SimPanelControlServer(SimPanelDevice device) : impl_(std::make_unique<Impl>()) {
    impl_->device = std::move(device);
}

SimPanelControlServer::~SimPanelControlServer() {
    stop();
}

bool SimPanelControlServer::start(const std::string& path, std::string& error) {
    stop();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero in sun_path, hence >= and not >.
    if(path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "control socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run (or by this device before a reset) is replaced; one that a
    // running device still serves, and anything else at that path, is left alone
    struct stat st {};
    if(lstat(path.c_str(), &st) == 0) {
        if(!S_ISSOCK(st.st_mode)) {
            error = "control socket path exists and is not a socket: " + path;
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connection that succeeds proves that somebody still listens there. A refused one means
        // that only the socket file was left behind.
        const bool served =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if(probe >= 0) ::close(probe);
        if(served) {
            error = "control socket " + path + " is in use by another running device";
            return false;
        }
        ::unlink(path.c_str());
    }
    // Non-blocking, so that the accept loop in run() ends when no client is waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if(fd < 0) {
        error = std::string("control socket: ") + std::strerror(errno);
        return false;
    }
    // Owner only: the socket controls the whole device
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Kept at once because later calls may change errno; a failed listen() reports its own value
    // instead.
    const int bind_errno = errno;
    ::umask(old_mask);
    if(bound != 0 || ::listen(fd, 16) != 0) {
        error = "control socket " + path + ": " + std::strerror(bound != 0 ? bind_errno : errno);
        ::close(fd);
        return false;
    }
    if(::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("control socket: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // Set only when nothing more can fail except the thread's creation, and before the thread
    // starts, because run() reads it.
    impl_->listen_fd = fd;
    impl_->path = path;
    impl_->thread = std::thread([this] { impl_->run(); });
    return true;
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls. It
// must not be called from the server thread itself, which cannot join itself.
void SimPanelControlServer::stop() {
    if(!impl_ || impl_->listen_fd < 0) return;
    const char byte = 0;
    ssize_t ignored = ::write(impl_->wake[1], &byte, 1);
    (void)ignored;
    if(impl_->thread.joinable()) impl_->thread.join();
    for(auto& [fd, connection] : impl_->connections) ::close(fd);
    impl_->connections.clear();
    ::close(impl_->listen_fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
    impl_->listen_fd = -1;
    impl_->wake[0] = impl_->wake[1] = -1;
    ::unlink(impl_->path.c_str());
}

void SimPanelControlServer::Impl::run() {
    pthread_setname_np(pthread_self(), "PanelControl");
    for(;;) {
        // Built anew each round because clients come and go. The wake pipe and the listening
        // socket keep places 0 and 1, so clients start at 2.
        std::vector<pollfd> fds;
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({listen_fd, POLLIN, 0});
        for(auto& [fd, connection] : connections) fds.push_back({fd, POLLIN, 0});
        if(::poll(fds.data(), fds.size(), -1) < 0) {
            if(errno == EINTR) continue;
            return;
        }
        if(fds[0].revents != 0) return;
        if(fds[1].revents & POLLIN) {
            // Takes all waiting clients in one round. They are not in `fds` yet and are first
            // served after the next poll().
            for(;;) {
                const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if(client < 0) break;
                connections.emplace(client, Connection{});
            }
        }
        for(size_t i = 2; i < fds.size(); i++) {
            // Any event counts, not just POLLIN: after a hang-up or an error, recv() in serve()
            // tells whether the connection has ended.
            if(fds[i].revents == 0) continue;
            auto it = connections.find(fds[i].fd);
            if(it == connections.end()) continue;
            if(!serve(it->first, it->second)) {
                ::close(it->first);
                // Erasing is harmless to the loop, which walks `fds` and not the map.
                connections.erase(it);
            }
        }
    }
}

// Sends the text with its newline, continuing after partial sends. The clients share one thread,
// so a slow reader holds up the others while this waits. False makes serve() end the connection.
bool SimPanelControlServer::Impl::answer(int fd, const std::string& text) {
    const std::string line = text + "\n";
    size_t done = 0;
    while(done < line.size()) {
        const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if(n < 0) {
            if(errno == EINTR) continue;
            if(errno == EAGAIN || errno == EWOULDBLOCK) {
                // A reader that does not keep up gets at most two seconds per answer
                pollfd p{fd, POLLOUT, 0};
                if(::poll(&p, 1, 2000) <= 0) return false;
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Handles one recv() worth of bytes, which may hold part of a line or several lines; these are
// executed in order.
bool SimPanelControlServer::Impl::serve(int fd, Connection& connection) {
    char data[4096];
    const ssize_t n = ::recv(fd, data, sizeof(data), 0);
    // The peer has closed its side. A last line without a newline is dropped and not executed.
    if(n == 0) return false;
    if(n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    for(ssize_t i = 0; i < n; i++) {
        const char c = data[i];
        if(c != '\n') {
            if(connection.skipping) continue;
            // The error is sent once, at the first byte over the limit. The rest of that line is
            // then skipped, and its newline ends the skipping without running anything.
            if(connection.buffer.size() >= SIM_PANEL_CONTROL_MAX_LINE) {
                connection.buffer.clear();
                connection.skipping = true;
                if(!answer(fd, "ERR line too long")) return false;
                continue;
            }
            connection.buffer.push_back(c);
            continue;
        }
        if(connection.skipping) {
            connection.skipping = false;
            continue;
        }
        std::string line = std::move(connection.buffer);
        // A moved-from string has no guaranteed content, so it is emptied before the next line.
        connection.buffer.clear();
        // Lets clients end their lines with CR LF.
        if(!line.empty() && line.back() == '\r') line.pop_back();
        const SimPanelControlAnswer result = sim_panel_control_execute(device, line);
        // Sent before the action below, as a reboot or power-off may leave no chance to answer.
        // Lines after one that ends the connection are not executed, even if they came in the same
        // recv().
        if(!answer(fd, result.text)) return false;
        switch(result.after) {
        case SimPanelControlAnswer::After::None:
            break;
        case SimPanelControlAnswer::After::Close:
            return false;
        case SimPanelControlAnswer::After::Reboot:
            device.reboot();
            return false;
        case SimPanelControlAnswer::After::PowerOff:
            device.power_off();
            return false;
        }
    }
    return true;
}
