// Board model, owner's side: both displays written as PNG files while the device runs.
//
// `front.png` (72 x 16 RGB) and `back.png` (160 x 80 grey) in the folder, each replaced atomically
// whenever its picture changed (looked at ten times a second), and once at the start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim_panel_device.h"

class SimPanelSnapshots {
public:
    explicit SimPanelSnapshots(SimPanelDevice device);
    ~SimPanelSnapshots();
    SimPanelSnapshots(const SimPanelSnapshots&) = delete;
    SimPanelSnapshots& operator=(const SimPanelSnapshots&) = delete;

    // Creates the folder when missing and starts writing; false (with `error`) when it cannot.
    bool start(const std::string& dir, std::string& error);
    void stop();

    // Writes what changed since the last call (the thread calls it; tests may too). Returns the
    // number of files written.
    int write_changed();

private:
    void run();

    SimPanelDevice device_;
    std::string dir_;
    struct Slot {
        const char* name;
        SimPanelPicture last;
        bool written = false;
        bool failing = false;
    };
    int write_slot(Slot& slot, const SimPanelPicture& picture);

    Slot front_{"front.png", {}, false, false};
    Slot back_{"back.png", {}, false, false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
