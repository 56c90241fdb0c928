// Board model, owner's side: the panel in a terminal.
//
// Draws the front matrix (72 x 16) and the back OLED (160 x 80) in 24-bit colour half blocks,
// the status lights' colour, the USB cable and link state, and a key help line; below them a
// scroll region carries the console when the terminal is tall enough (the console always goes to
// its file as well). Keys become the co-processor's input messages (sim_panel_keys.h).
//
// The terminal is put in raw mode on the alternate screen and given back as it was on exit, also
// when the process ends without unwinding (crash, power-off, signal): a small watcher process
// restores it once the device process is gone. Across a reset (re-exec in place) the settings the
// terminal had before the first start are handed down in the environment.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_panel_device.h"
#include "sim_panel_keys.h"

// What one screen shows.
struct SimPanelView {
    SimPanelPicture front;
    SimPanelPicture back;
    SimPanelLights lights;
    bool lights_known = false;
    bool usb_plugged = true;
    bool usb_known = false;
    bool linked = false;
    bool link_known = false;
    int switch_position = -1; // -1: not moved (or not known here)
    bool sound_playing = false;
    std::string last_sound; // the last sound's WAV file
    std::string held; // buttons held down by their upper-case letter ("Ok Back")
    std::string note; // the last problem (e.g. a key while the link is down)
    std::string console; // where the console goes

    bool operator==(const SimPanelView&) const = default;
};

// Where things go on a terminal of `columns` x `rows` (terminal rows count from 1). A terminal of at
// least 160 x 51 shows the back display pixel for pixel; a smaller one shows it at half size.
struct SimPanelLayout {
    int front_top = 2; // 8 rows
    int lights_row = 10;
    int back_top = 11; // 40 rows, or 20 at half size
    int back_scale = 1; // 1 or 2
    int help_row = 51;
    int console_top = 0; // first row of the console's scroll region; 0: no room (4 rows needed)
};
SimPanelLayout sim_panel_layout(int columns, int rows);

// The bytes that draw the view on a terminal of `columns` x `rows` (cursor positioned per row;
// the caller saves and restores the cursor around them).
std::string sim_panel_compose(const SimPanelView& view, const char* help, int columns, int rows);

class SimPanelTerminal {
public:
    explicit SimPanelTerminal(SimPanelDevice device, std::string console_note);
    ~SimPanelTerminal();
    SimPanelTerminal(const SimPanelTerminal&) = delete;
    SimPanelTerminal& operator=(const SimPanelTerminal&) = delete;

    // Takes the terminal (input `in_fd`, output `out_fd`) and starts drawing.
    bool start(int in_fd, int out_fd, std::string& error);
    // Stops drawing and gives the terminal back. Safe to call more than once.
    void stop();

    // Console text for the scroll region (dropped when there is none).
    void console_write(const uint8_t* data, size_t size);

private:
    void run();
    void handle_keys(const uint8_t* data, size_t size);
    void draw(bool full);
    void write_out(const std::string& bytes); // with out_lock_ held
    void take_terminal();
    void give_back_terminal();
    void start_watcher();
    std::vector<uint8_t> original_; // the terminal's settings to give back (a termios)

    SimPanelDevice device_;
    std::string console_note_;
    SimPanelKeys keys_;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool raw_ = false;
    int watcher_pipe_ = -1;
    std::mutex out_lock_;
    bool drawing_ = false; // out_lock_
    int console_top_ = 0; // out_lock_
    std::string console_pending_; // out_lock_: an escape sequence not finished yet
    int columns_ = 0, rows_ = 0;
    SimPanelView shown_;
    std::string note_;
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};
