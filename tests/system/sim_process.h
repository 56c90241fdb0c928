// System-test harness: runs the built quilbex-sim as a device on a temporary device folder and free
// ports, reads its console, and stops it.
//
//   SimProcess sim;
//   ASSERT_TRUE(sim.start());
//   ASSERT_TRUE(sim.wait_for("Startup complete"));
//   ... talk to it on sim.host_port(80) ...
//   EXPECT_EQ(sim.stop(), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quilbex_test {

class SimProcess {
public:
    struct Options {
        std::vector<std::string> extra_args; // appended to the command line
        std::string device_dir; // empty: a fresh temporary folder, removed afterwards
        std::optional<uint32_t> port_offset; // empty: a free offset is picked
        bool pass_device = true; // false: no --device (the program's default is used)
        bool pass_port_offset = true; // false: no --port-offset
        // false: an existing device folder gets the first-boot marker of "Power On" before the start,
        // so the switch position's application follows it at once; true: a device folder without
        // the marker greets as a new device does, until a key is pressed.
        bool first_boot = false;
    };

    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Path of the built program (QUILBEX_SIM_PROGRAM in the environment overrides it).
    static std::string program();

    // Starts the device; false when the program could not be started.
    bool start(const Options& options);
    bool start();

    // Waits until the console output contains `text` (after `from`, a position in output());
    // returns false at the time-out or when the process ends first.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20), size_t from = 0);
    // Waits until the console output (after `from`) has a match of the ECMAScript regular expression
    // `pattern`; returns the match, or nullopt at the time-out or when the process ends first.
    std::optional<std::string> wait_for_regex(const std::string& pattern,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                              size_t from = 0);
    // Number of occurrences of `text` in the console output.
    size_t count(const std::string& text) const;
    // Position just after the first occurrence of `text` at or after `from`, or npos.
    size_t find(const std::string& text, size_t from = 0) const;

    // Everything the device wrote to stdout so far (stderr is kept apart).
    std::string output() const;
    std::string error_output() const;

    // Sends a signal.
    void signal(int signal_number);
    // Waits for the process to end; its exit status (or 128 + signal), or nullopt at the time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // SIGTERM (orderly power-off), then waits; kills it if it does not end. Returns the exit status.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running() const;

    const std::string& device_dir() const {
        return device_dir_;
    }
    uint32_t port_offset() const {
        return port_offset_;
    }
    // Host port on which the device's port P listens.
    uint16_t host_port(uint16_t device_port) const {
        return static_cast<uint16_t>(device_port + port_offset_);
    }
    pid_t pid() const {
        return pid_;
    }

    // Joins a network of the co-processor stand-in through the HTTP API on the USB interface (DHCP
    // unless `static_address` is given as "address/mask/gateway"; the default network is the
    // stand-in's open one) and waits until the Wi-Fi interface is up. False, with the reply in
    // `reply`, when the device refused or did not get there in time.
    bool join_wifi(const std::string& ssid = "Quilbex Cafe", const std::string& password = "",
                   const std::string& security = "Open", std::string* reply = nullptr);

    // A port offset whose common device ports (23, 80, 443, 1883, 8080) are free on loopback.
    static uint32_t pick_port_offset();
    // A fresh temporary folder.
    static std::string make_temp_dir(const char* prefix);
    // The device's real-time clock in Unix milliseconds, from the board state in its folder (host
    // wall time plus the kept offset); read while the device is off.
    static int64_t device_clock_ms(const std::string& device_dir);
    // Puts the first-boot marker of "Power On" on the device folder's card (when the folder exists).
    static void mark_first_boot_done(const std::string& device_dir);

private:
    void reader_loop(int fd, std::string* sink);
    void reap_locked();

    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    std::string device_dir_;
    bool owns_device_dir_ = false;
    uint32_t port_offset_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    int open_streams_ = 0;
    std::thread stdout_reader_;
    std::thread stderr_reader_;
};

} // namespace quilbex_test
