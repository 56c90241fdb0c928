// Board model, owner's side: the panel of the running device (terminal panel, control socket,
// snapshots), started from the command line's choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SimPanelConfig {
    bool panel = false; // draw in the terminal (stdin/stdout), keys as buttons
    std::string console_file; // where the console goes (shown on the panel)
    std::string control_path; // the control socket ("" none)
    std::string snapshot_dir; // PNG snapshots of both displays ("" none)
    bool coprocessor_here = true; // false: the co-processor runs in another process
};

// The console file the device uses with the panel when none is given.
std::string sim_panel_default_console_file(const std::string& device_dir);

// Starts what the configuration asks for; false with `error` when a part cannot start (the parts
// started before it keep running).
bool sim_panel_start(const SimPanelConfig& config, std::string& error);

// Console text for the panel's scroll region (nothing without the panel). Any thread.
void sim_panel_console_write(const uint8_t* data, size_t size);

// Stops everything and gives the terminal back.
void sim_panel_stop();
