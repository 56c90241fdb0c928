// Co-processor stand-in, Cli channel: the co-processor's own small console (help, version,
// wifi status, dump, exit) as the device's "sl_cli" reaches it. Private to
// targets/k21/sim/coprocessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sim_coprocessor {

constexpr uint8_t kChannelCli = 4;

class ConsoleSide {
public:
    using Send = std::function<void(const uint8_t* transfer, size_t size)>;

    void set_version(const std::string& version);
    // The chip started again: no console is open.
    void on_boot();
    // A transfer from the device (header byte, then data); answers go out through `send`.
    void on_transfer(const uint8_t* data, size_t size, const Send& send);

private:
    void print_locked(std::string& out, const std::string& text);
    void run_locked(std::string& out, const std::string& line, bool& end);

    std::mutex lock_;
    bool open_ = false;
    std::string line_;
    std::string version_ = "1.0.0-sim";
};

} // namespace sim_coprocessor
