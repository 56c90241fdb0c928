/*
 * Keeps a folder of PNG files in step with the two displays from a background thread. start()
 * prepares the folder and launches run(), which calls write_changed() and then waits up to 100 ms.
 * stop() raises stopping_ under lock_, wakes the thread and joins it.
 */
#include "sim_panel_snapshot.h"

#include <pthread.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

SimPanelSnapshots::SimPanelSnapshots(SimPanelDevice device) : device_(std::move(device)) {}

SimPanelSnapshots::~SimPanelSnapshots() {
    stop();
}

bool SimPanelSnapshots::start(const std::string& dir, std::string& error) {
    // A running thread must be joined first: assigning to a joinable std::thread ends the program.
    stop();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if(ec || !std::filesystem::is_directory(dir, ec)) {
        error = "cannot use snapshot folder " + dir + (ec ? ": " + ec.message() : "");
        return false;
    }
    dir_ = dir;
    // Forces both files out again, since the folder may be a new one.
    front_.written = back_.written = false;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void SimPanelSnapshots::stop() {
    {
        // Taking the lock keeps the wake-up from falling between the thread's check and its wait.
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if(thread_.joinable()) thread_.join();
}

int SimPanelSnapshots::write_slot(Slot& slot, const SimPanelPicture& picture) {
    if(slot.written && picture == slot.last) return 0;
    const std::string path = dir_ + "/" + slot.name;
    if(!sim_panel_write_file_atomic(path, sim_panel_picture_png(picture))) {
        // Tried again at the next look; said once per run of failures
        if(!slot.failing) std::fprintf(stderr, "panel: cannot write %s\n", path.c_str());
        slot.failing = true;
        return 0;
    }
    slot.last = picture;
    slot.written = true;
    slot.failing = false;
    return 1;
}

int SimPanelSnapshots::write_changed() {
    return write_slot(front_, sim_panel_front(device_)) + write_slot(back_, sim_panel_back(device_));
}

void SimPanelSnapshots::run() {
    pthread_setname_np(pthread_self(), "PanelSnapshot");
    std::unique_lock<std::mutex> g(lock_);
    while(!stopping_) {
        // Files are written without the lock, so stop() can set its flag meanwhile.
        g.unlock();
        write_changed();
        g.lock();
        wake_.wait_for(g, std::chrono::milliseconds(100), [this] { return stopping_; });
    }
}
