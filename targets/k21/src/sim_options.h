// Command line of the simulated device. Options whose features come with later modules are parsed
// and kept here for them to read.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>

struct SimOptions {
    std::string device_dir; // --device DIR: everything that survives a reset
    uint32_t port_offset = 8000; // --port-offset N: device port P listens on host port P + N
    std::string wifi_address = "127.0.1.1"; // --wifi-address ADDR: host address of the Wi-Fi interface
    bool panel = false; // --panel: draw the displays in the terminal, keys as buttons
    std::string console_file; // --console FILE: serial console into FILE instead of stdout
    std::string control_path; // --control PATH: line-based control socket
    std::string snapshot_dir; // --snapshot-dir DIR: frames written as PNG
    std::string coprocessor_socket; // --coprocessor-socket PATH: co-processor as a separate process
    bool online = false; // --online: connections and lookups outside loopback allowed
    bool help = false; // --help
};

enum class SimOptionsResult {
    Ok,
    Help,
    Error,
};

// Parses argv (argv[0] is the program). `default_device_dir` is used when --device is not given.
// On Error, `error` says what is wrong.
SimOptionsResult sim_options_parse(int argc, const char* const* argv, const std::string& default_device_dir,
                                   SimOptions& options, std::string& error);

// The --help text.
std::string sim_options_usage(const char* program);

// The options the device was started with (set once by main before the firmware starts).
const SimOptions& sim_options_get();
void sim_options_set(const SimOptions& options);

#endif
