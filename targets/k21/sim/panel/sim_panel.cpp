/*
 * Owns the three optional front ends of the running device: terminal, control socket and
 * snapshots. Start and stop run under g_lock, and each front end gets the same device object built
 * from the board. Console writers do not take that lock; they reach the terminal through the
 * atomic g_console, which is null while no terminal runs.
 */
#include "sim_panel.h"

#include <sim_board.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "sim_panel_control.h"
#include "sim_panel_device.h"
#include "sim_panel_snapshot.h"
#include "sim_panel_terminal.h"

namespace {

std::mutex g_lock;
std::unique_ptr<SimPanelTerminal> g_terminal;
std::unique_ptr<SimPanelControlServer> g_control;
std::unique_ptr<SimPanelSnapshots> g_snapshots;
// The terminal as the console writers see it (set while it runs)
std::atomic<SimPanelTerminal*> g_console{nullptr};
// The control socket's path, removed by an orderly power-off (which exits without tearing down)
std::string g_control_path;

void remove_control_socket() {
    ::unlink(g_control_path.c_str());
}

} // namespace

std::string sim_panel_default_console_file(const std::string& device_dir) {
    return device_dir + "/console.log";
}

// A part already running is skipped, so a second call adds only what is still absent. Each part
// moves into its global only after its start succeeded; a failed one is destroyed and can be tried
// again.
bool sim_panel_start(const SimPanelConfig& config, std::string& error) {
    std::lock_guard<std::mutex> g(g_lock);
    const SimPanelDevice device = sim_panel_board_device(config.coprocessor_here);
    if(!config.control_path.empty() && !g_control) {
        auto control = std::make_unique<SimPanelControlServer>(device);
        if(!control->start(config.control_path, error)) return false;
        g_control = std::move(control);
        g_control_path = config.control_path;
        // Installed after g_control_path is set, because the hook reads that path.
        sim_board_set_power_off_hook(remove_control_socket);
    }
    if(!config.snapshot_dir.empty() && !g_snapshots) {
        auto snapshots = std::make_unique<SimPanelSnapshots>(device);
        if(!snapshots->start(config.snapshot_dir, error)) return false;
        g_snapshots = std::move(snapshots);
    }
    if(config.panel && !g_terminal) {
        auto terminal = std::make_unique<SimPanelTerminal>(device, config.console_file);
        if(!terminal->start(STDIN_FILENO, STDOUT_FILENO, error)) return false;
        g_terminal = std::move(terminal);
        g_console = g_terminal.get();
    }
    return true;
}

void sim_panel_console_write(const uint8_t* data, size_t size) {
    if(SimPanelTerminal* terminal = g_console.load()) terminal->console_write(data, size);
}

void sim_panel_stop() {
    std::lock_guard<std::mutex> g(g_lock);
    sim_board_set_power_off_hook(nullptr);
    g_console = nullptr;
    g_terminal.reset();
    g_control.reset();
    g_snapshots.reset();
}
