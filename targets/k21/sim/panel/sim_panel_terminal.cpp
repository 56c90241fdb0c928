/*
 * Shows the device's state as escape-sequence rows on a terminal and turns the bytes typed there
 * into device calls. One panel thread does both: it polls the input, hands keys to the device,
 * collects a SimPanelView and composes a new screen when that view or the terminal's size changed.
 * Console text arrives through a separate call, so out_lock_ keeps the two kinds of output from
 * mixing, and drawing_ turns both off once the terminal is given back. A forked watcher restores
 * the terminal if the device ends without doing so.
 */
#include "sim_panel_terminal.h"

#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTitleRow = 1;
constexpr int kConsoleMinRows = 4;

// Environment handed to the program after a reset: the terminal settings from before the first
// start, and the watcher of the image before (to be reaped).
constexpr const char* kTermiosVariable = "QUILBEX_PANEL_TERMIOS";
constexpr const char* kWatcherVariable = "QUILBEX_PANEL_WATCHER";

// Back to the normal screen: scroll region, attributes, cursor, alternate screen.
constexpr char kRestoreSequence[] = "\033[r\033[0m\033[?25h\033[?1049l";
constexpr char kTakeSequence[] = "\033[?1049h\033[?25l\033[2J";

void move_to(std::string& out, int row) {
    out += "\033[" + std::to_string(row) + ";1H\033[0m";
}

// Attributes are reset before the erase because terminals may fill erased cells with the current
// background. The erase removes the tail of a longer text from the previous redraw, which does not
// clear the screen.
void end_row(std::string& out) {
    out += "\033[0m\033[K";
}

void append_picture(std::string& out, const SimPanelPicture& picture, int top, int columns, int rows) {
    const std::vector<std::string> lines = sim_panel_render_halfblocks(picture, columns);
    for(size_t i = 0; i < lines.size(); i++) {
        const int row = top + static_cast<int>(i);
        if(row > rows) break;
        move_to(out, row);
        out += lines[i];
        end_row(out);
    }
}

// Plain text cut to the terminal's width.
std::string fit(const std::string& text, int columns) {
    // A negative value cast to size_t would become a huge limit. The cut counts bytes, so callers
    // add escape sequences outside it.
    if(columns <= 0) return "";
    return text.size() > static_cast<size_t>(columns) ? text.substr(0, static_cast<size_t>(columns)) : text;
}

std::string lights_text(const SimPanelView& view, std::string& swatch) {
    swatch.clear();
    if(!view.lights_known) return "status lights: (co-processor in another process)";
    const SimPanelLights& l = view.lights;
    if(!l.preset_valid) return "status lights: no command yet, brightness " + std::to_string(l.brightness) + "%";
    // The colour as it glows: alpha and brightness scale it; the preset Off is dark
    const unsigned scale = l.preset == 0 ? 0u : static_cast<unsigned>(l.a) * l.brightness;
    char colour[48];
    // 25500 is 255 * 100, full alpha times full brightness. Red 255 at alpha 255 and brightness 50
    // gives scale 12750 and 255 * 12750 / 25500 = 127.
    std::snprintf(colour, sizeof(colour), "\033[48;2;%u;%u;%um    \033[0m", l.r * scale / 25500u, l.g * scale / 25500u,
                  l.b * scale / 25500u);
    swatch = colour;
    char text[96];
    std::snprintf(text, sizeof(text), " %s #%02x%02x%02x alpha %u, brightness %u%%",
                  sim_panel_preset_name(l.preset).c_str(), l.r, l.g, l.b, l.a, l.brightness);
    return text;
}

} // namespace

SimPanelLayout sim_panel_layout(int columns, int rows) {
    SimPanelLayout layout;
    // Full size needs the width of the back display and its help row, 51 by default, on the
    // screen: 159 x 60 and 200 x 50 both fall to half size.
    if(columns < SIM_PANEL_BACK_WIDTH || rows < layout.help_row) {
        layout.back_scale = 2;
        layout.help_row = layout.back_top + SIM_PANEL_BACK_HEIGHT / 4;
    }
    const int console_top = layout.help_row + 1;
    // Both ends of the region count: 55 rows from row 52 leave 4 and the console fits, 54 rows
    // leave 3 and console_top stays 0.
    if(rows - console_top + 1 >= kConsoleMinRows) layout.console_top = console_top;
    return layout;
}

std::string sim_panel_compose(const SimPanelView& view, const char* help, int columns, int rows) {
    std::string out;
    std::string title = " Quilbex";
    if(view.usb_known) title += view.usb_plugged ? "   USB plugged" : "   USB unplugged";
    if(view.link_known) title += view.linked ? "   link up" : "   link down";
    if(view.switch_position >= 0) title += std::string("   switch ") + sim_panel_switch_name(view.switch_position);
    if(view.sound_playing) {
        title += "   sound playing";
    } else if(!view.last_sound.empty()) {
        title += "   last sound " + view.last_sound.substr(view.last_sound.find_last_of('/') + 1);
    }
    if(!view.console.empty()) title += "   console: " + view.console;
    move_to(out, kTitleRow);
    out += "\033[1m" + fit(title, columns);
    end_row(out);

    const SimPanelLayout layout = sim_panel_layout(columns, rows);
    append_picture(out, view.front, layout.front_top, columns, rows);

    if(layout.lights_row <= rows) {
        std::string swatch;
        std::string text = lights_text(view, swatch);
        if(!view.held.empty()) text += "   held: " + view.held;
        if(!view.note.empty()) text += "   " + view.note;
        move_to(out, layout.lights_row);
        out += " ";
        // One leading space and the four cells of the swatch leave columns - 5 for the text. On 6
        // columns or fewer the swatch is dropped, as fit() does not cut it.
        if(!swatch.empty() && columns > 6) {
            out += swatch;
            out += fit(text, columns - 5);
        } else {
            out += fit(text, columns - 1);
        }
        end_row(out);
    }

    append_picture(out, layout.back_scale == 2 ? sim_panel_picture_half(view.back) : view.back, layout.back_top,
                   columns, rows);

    if(layout.help_row <= rows) {
        move_to(out, layout.help_row);
        out += "\033[2m" + fit(std::string(" ") + help, columns);
        end_row(out);
    }
    return out;
}

SimPanelTerminal::SimPanelTerminal(SimPanelDevice device, std::string console_note)
    : device_(std::move(device)), console_note_(std::move(console_note)) {}

SimPanelTerminal::~SimPanelTerminal() {
    stop();
}

bool SimPanelTerminal::start(int in_fd, int out_fd, std::string& error) {
    if(thread_.joinable()) return true;
    // Non-blocking so that the write in stop() cannot hang, and close-on-exec so that a reset does
    // not hand the pipe to the next image.
    if(::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("panel: ") + std::strerror(errno);
        return false;
    }
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    // The thread starts on a terminal that has already been taken, with drawing_ set, since draw()
    // gives up without it.
    take_terminal();
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Joins before giving the terminal back and closing the wake pipe, which run() still polls. The
// panel thread cannot join itself, so this must be called from another one.
void SimPanelTerminal::stop() {
    if(!thread_.joinable()) return;
    stopping_ = true;
    const char byte = 0;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
    thread_.join();
    give_back_terminal();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

void SimPanelTerminal::take_terminal() {
    // The terminal's own settings: from before the first start when this is a reset
    termios original{};
    bool have_original = false;
    if(::isatty(in_fd_)) {
        // After a reset the terminal may still be in raw mode, and reading it now could record
        // that as the original. The value holds two hex digits per byte; one of another length is
        // ignored.
        const char* saved = std::getenv(kTermiosVariable);
        if(saved != nullptr && std::strlen(saved) == sizeof(termios) * 2) {
            auto* bytes = reinterpret_cast<uint8_t*>(&original);
            for(size_t i = 0; i < sizeof(termios); i++) {
                char pair[3] = {saved[i * 2], saved[i * 2 + 1], 0};
                bytes[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
            }
            have_original = true;
        } else if(tcgetattr(in_fd_, &original) == 0) {
            have_original = true;
            std::vector<uint8_t> raw_bytes(reinterpret_cast<uint8_t*>(&original),
                                           reinterpret_cast<uint8_t*>(&original) + sizeof(termios));
            ::setenv(kTermiosVariable, sim_panel_hex(raw_bytes).c_str(), 1);
        }
    }
    if(const char* old_watcher = std::getenv(kWatcherVariable)) {
        // The watcher of the image before this reset ends by itself; it is this process's child
        const pid_t pid = static_cast<pid_t>(std::strtol(old_watcher, nullptr, 10));
        // Zero or a negative id would make waitpid wait for other children. The wait runs in a
        // detached thread because the old watcher can linger for about a second after a re-exec.
        if(pid > 0)
            std::thread([pid] {
                pthread_setname_np(pthread_self(), "PanelWatcherEnd");
                ::waitpid(pid, nullptr, 0);
            }).detach();
    }
    if(have_original) {
        termios raw = original;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Saved before the change, for give_back_terminal() and the watcher; raw_ tells both
        // whether there are settings to undo.
        original_.assign(reinterpret_cast<uint8_t*>(&original), reinterpret_cast<uint8_t*>(&original) + sizeof(termios));
        raw_ = tcsetattr(in_fd_, TCSANOW, &raw) == 0;
    }
    // A terminal on the output leaves the alternate screen again even when the keys come from
    // elsewhere
    if(raw_ || ::isatty(out_fd_)) start_watcher();
    std::lock_guard<std::mutex> g(out_lock_);
    write_out(kTakeSequence);
    drawing_ = true;
}

void SimPanelTerminal::start_watcher() {
    // The device may end without unwinding (_exit at power-off, a crash, a signal), and a reset
    // re-executes it in place. The watcher holds the read end of a pipe whose write end closes with
    // either; then, if its parent is gone (not re-executed), it gives the terminal back. A byte on
    // the pipe tells it the panel already did.
    int fds[2];
    if(::pipe2(fds, O_CLOEXEC) != 0) return;
    termios original{};
    const bool restore_settings = raw_;
    if(restore_settings) std::memcpy(&original, original_.data(), sizeof(termios));
    const int in_fd = in_fd_;
    const int out_fd = out_fd_;
    // Taken before the fork: if the parent died right after it, getppid() in the child would
    // already name another process.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if(pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if(pid == 0) {
        // Only async-signal-safe calls from here on. Nothing of the device may stay open here (its
        // sockets would block the next image from listening).
        const int keep = fds[0];
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // A signal sent to the whole process group must not end the watcher before it has restored
        // the terminal.
        for(int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal_number, &ignore, nullptr);
        // This also closes the child's own copy of the write end; with that open, the read below
        // would not see the end of the pipe.
        for(int fd = 3; fd < 65536; fd++) {
            if(fd == keep || fd == in_fd || fd == out_fd) continue;
            // Past the highest descriptor to keep, one close_range call closes the rest: with 7, 0
            // and 1 kept, that is 8 onwards. If it fails, the loop goes on one by one.
            if(fd > keep && fd > in_fd && fd > out_fd) {
                if(syscall(SYS_close_range, static_cast<unsigned>(fd), ~0u, 0u) == 0) break;
            }
            ::close(fd);
        }
        bool restored = false;
        char byte = 0;
        for(;;) {
            const ssize_t n = ::read(keep, &byte, 1);
            if(n > 0) {
                restored = true;
                continue;
            }
            if(n < 0 && errno == EINTR) continue;
            break;
        }
        if(restored) ::_exit(0);
        // A re-exec keeps the parent; an exit hands this process to another parent at once
        for(int i = 0; i < 100; i++) {
            // The pipe can close a moment before the parent is gone, so this looks 100 times, 10
            // ms apart. A parent still there after that second was re-executed and keeps the
            // terminal.
            if(::getppid() != parent) {
                if(restore_settings) ::tcsetattr(in_fd, TCSANOW, &original);
                ssize_t ignored = ::write(out_fd, kRestoreSequence, sizeof(kRestoreSequence) - 1);
                (void)ignored;
                ::_exit(0);
            }
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    watcher_pipe_ = fds[1];
    ::setenv(kWatcherVariable, std::to_string(pid).c_str(), 1);
}

// Reached from the power-off key and again from stop(); drawing_ makes the second call do nothing.
// Clearing it under the lock also silences draw() and console_write().
void SimPanelTerminal::give_back_terminal() {
    std::lock_guard<std::mutex> g(out_lock_);
    if(!drawing_) return;
    drawing_ = false;
    write_out(kRestoreSequence);
    if(raw_) {
        termios original{};
        std::memcpy(&original, original_.data(), sizeof(termios));
        tcsetattr(in_fd_, TCSANOW, &original);
        raw_ = false;
    }
    if(watcher_pipe_ >= 0) {
        // The byte goes before the close, or the watcher would take the end of the pipe for an
        // unclean exit and restore the terminal a second time.
        const char byte = 1;
        ssize_t ignored = ::write(watcher_pipe_, &byte, 1);
        (void)ignored;
        ::close(watcher_pipe_);
        watcher_pipe_ = -1;
    }
}

void SimPanelTerminal::write_out(const std::string& bytes) {
    size_t done = 0;
    while(done < bytes.size()) {
        const ssize_t n = ::write(out_fd_, bytes.data() + done, bytes.size() - done);
        if(n < 0) {
            if(errno == EINTR) continue;
            return; // a terminal that went away: nothing more to show
        }
        done += static_cast<size_t>(n);
    }
}

// Bytes held from the previous call go in front of the new ones. If a piece ends in ESC [ 3, those
// three bytes are kept back, and a next piece starting with 2m completes them to ESC [ 32m.
void SimPanelTerminal::console_write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> g(out_lock_);
    if(!drawing_ || console_top_ == 0) return;
    std::string text = console_pending_;
    console_pending_.clear();
    text.append(reinterpret_cast<const char*>(data), size);
    // An escape sequence cut at the end of this piece waits for its rest, so a redraw never lands
    // inside it
    const size_t esc = text.rfind('\033');
    if(esc != std::string::npos && text.size() - esc < 32) {
        bool finished = false;
        // Starts after ESC and the bracket, since the bracket (0x5B) itself lies in the range of
        // final bytes.
        for(size_t i = esc + 2; i < text.size(); i++) {
            const auto c = static_cast<unsigned char>(text[i]);
            if(c >= 0x40 && c <= 0x7E) {
                finished = true;
                break;
            }
        }
        // ESC followed by anything but a bracket counts as complete; a lone ESC at the end is
        // held.
        if(esc + 1 < text.size() && text[esc + 1] != '[') finished = true;
        if(!finished) {
            console_pending_ = text.substr(esc);
            text.resize(esc);
        }
    }
    write_out(text);
}

// Runs on the panel thread, like draw(), so keys_ and note_ need no lock. A later key that gets
// through clears the note.
void SimPanelTerminal::handle_keys(const uint8_t* data, size_t size) {
    std::vector<SimPanelKeyEvent> events;
    keys_.feed(data, size, events);
    for(const SimPanelKeyEvent& event : events) {
        switch(event.kind) {
        case SimPanelKeyEvent::Kind::Input:
            if(!device_.inject_input) {
                note_ = "keys: the co-processor runs in another process";
            } else if(!device_.inject_input(event.message)) {
                note_ = "keys: the co-processor link is not up";
            } else {
                note_.clear();
            }
            break;
        case SimPanelKeyEvent::Kind::UsbToggle:
            if(device_.set_usb && device_.usb_plugged) device_.set_usb(!device_.usb_plugged());
            break;
        case SimPanelKeyEvent::Kind::Reboot:
            if(device_.reboot) device_.reboot();
            break;
        case SimPanelKeyEvent::Kind::PowerOff:
            // The terminal is given back before the device goes
            give_back_terminal();
            if(device_.power_off) device_.power_off();
            break;
        }
    }
}

void SimPanelTerminal::draw(bool force) {
    int columns = 160, rows = 60;
    winsize size{};
    if(::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
    const bool resized = columns != columns_ || rows != rows_;
    // The device is asked before out_lock_ is taken, so a callback that writes console text does
    // not wait for a lock its own thread holds.
    SimPanelView view;
    view.front = sim_panel_front(device_);
    view.back = sim_panel_back(device_);
    view.lights_known = static_cast<bool>(device_.lights);
    if(view.lights_known) view.lights = device_.lights();
    view.usb_known = static_cast<bool>(device_.usb_plugged);
    if(view.usb_known) view.usb_plugged = device_.usb_plugged();
    view.link_known = static_cast<bool>(device_.linked);
    if(view.link_known) view.linked = device_.linked();
    if(device_.switch_position) view.switch_position = device_.switch_position();
    if(device_.audio) {
        const SimPanelAudio audio = device_.audio();
        view.sound_playing = audio.playing;
        view.last_sound = audio.last;
    }
    for(const auto& [button, name] : {std::pair{SimPanelButton::Ok, "Ok"}, std::pair{SimPanelButton::Back, "Back"},
                                      std::pair{SimPanelButton::Start, "Start"}}) {
        if(!keys_.held(button)) continue;
        if(!view.held.empty()) view.held += " ";
        view.held += name;
    }
    view.note = note_;
    view.console = console_note_;
    if(!force && !resized && view == shown_) return;

    std::lock_guard<std::mutex> g(out_lock_);
    if(!drawing_) return;
    std::string out;
    if(resized || force) {
        // A new layout: clear, and put the console's scroll region below the panel
        columns_ = columns;
        rows_ = rows;
        console_top_ = sim_panel_layout(columns, rows).console_top;
        // The old region goes before the clear. Setting a new one moves the cursor, so it is then
        // put on the last row, from where console text scrolls up.
        out += "\033[r\033[0m\033[2J";
        if(console_top_ != 0) {
            out += "\033[" + std::to_string(console_top_) + ";" + std::to_string(rows) + "r";
            out += "\033[" + std::to_string(rows) + ";1H";
        }
    }
    // ESC 7 and ESC 8 save and restore cursor and attributes, so console text goes on where it
    // stopped, in its own colour.
    out += "\0337" + sim_panel_compose(view, SimPanelKeys::help(), columns, rows) + "\0338";
    write_out(out);
    shown_ = std::move(view);
}

void SimPanelTerminal::run() {
    pthread_setname_np(pthread_self(), "PanelTerminal");
    bool input_open = in_fd_ >= 0;
    draw(true);
    while(!stopping_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {input_open ? in_fd_ : -1, POLLIN, 0}};
        // The time-out is also the refresh rate: changes in the device or of the window size are
        // picked up by the next draw, within about 50 ms.
        const int n = ::poll(fds, 2, 50);
        if(n < 0 && errno != EINTR) break;
        if(fds[0].revents != 0) break;
        if(n > 0 && fds[1].revents != 0) {
            uint8_t data[256];
            const ssize_t got = ::read(in_fd_, data, sizeof(data));
            if(got > 0) {
                handle_keys(data, static_cast<size_t>(got));
            } else if(got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // poll skips negative descriptors. Left in, a closed input would report at once
                // each time and turn the loop into a busy one.
                input_open = false; // no more keys (input closed): the panel still shows
            }
        }
        draw(false);
    }
}
