#include "sim_options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

SimOptions g_options;

bool parse_u32(const std::string& text, uint32_t max, uint32_t& out) {
    if(text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, 10);
    if(errno != 0 || *end != '\0' || value > max) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool is_ipv4(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// The highest device port in use is below 1024 + the largest offset, so every host port fits.
constexpr uint32_t kMaxPortOffset = 65535 - 1024;

} // namespace

SimOptionsResult sim_options_parse(int argc, const char* const* argv, const std::string& default_device_dir,
                                   SimOptions& options, std::string& error) {
    options = SimOptions{};
    options.device_dir = default_device_dir;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline_value = false;
        if(arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if(eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline_value = true;
            }
        }
        auto take_value = [&](std::string& out) -> bool {
            if(has_inline_value) {
                out = value;
            } else if(i + 1 < argc) {
                out = argv[++i];
            } else {
                error = "option " + arg + " needs a value";
                return false;
            }
            if(out.empty()) {
                error = "option " + arg + " needs a non-empty value";
                return false;
            }
            return true;
        };
        auto no_value = [&]() -> bool {
            if(has_inline_value) {
                error = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };

        if(arg == "--help" || arg == "-h") {
            if(!no_value()) return SimOptionsResult::Error;
            options.help = true;
        } else if(arg == "--device") {
            if(!take_value(options.device_dir)) return SimOptionsResult::Error;
        } else if(arg == "--port-offset") {
            std::string text;
            if(!take_value(text)) return SimOptionsResult::Error;
            if(!parse_u32(text, kMaxPortOffset, options.port_offset)) {
                error = "--port-offset must be a number from 0 to " + std::to_string(kMaxPortOffset) + ": " + text;
                return SimOptionsResult::Error;
            }
        } else if(arg == "--wifi-address") {
            if(!take_value(options.wifi_address)) return SimOptionsResult::Error;
            if(!is_ipv4(options.wifi_address)) {
                error = "--wifi-address must be an IPv4 address: " + options.wifi_address;
                return SimOptionsResult::Error;
            }
        } else if(arg == "--online") {
            if(!no_value()) return SimOptionsResult::Error;
            options.online = true;
        } else if(arg == "--panel") {
            if(!no_value()) return SimOptionsResult::Error;
            options.panel = true;
        } else if(arg == "--console") {
            if(!take_value(options.console_file)) return SimOptionsResult::Error;
        } else if(arg == "--control") {
            if(!take_value(options.control_path)) return SimOptionsResult::Error;
        } else if(arg == "--snapshot-dir") {
            if(!take_value(options.snapshot_dir)) return SimOptionsResult::Error;
        } else if(arg == "--coprocessor-socket") {
            if(!take_value(options.coprocessor_socket)) return SimOptionsResult::Error;
        } else {
            error = "unknown option: " + std::string(argv[i]);
            return SimOptionsResult::Error;
        }
    }
    return options.help ? SimOptionsResult::Help : SimOptionsResult::Ok;
}

std::string sim_options_usage(const char* program) {
    std::string text = "Usage: ";
    text += program ? program : "quilbex-sim";
    text += " [options]\n"
            "The Quilbex desk status display, simulated: one process is one device.\n"
            "\n"
            "Options:\n"
            "  --device DIR               device folder: SD card, NVM, OTP, RTC and co-processor state\n"
            "                             (default: device/ beside the program; created if missing)\n"
            "  --port-offset N            device port P listens on host port P + N (default 8000)\n"
            "  --wifi-address ADDR        host address of the Wi-Fi interface (default 127.0.1.1)\n"
            "  --panel                    draw both displays in the terminal and map keys to buttons\n"
            "  --console FILE             write the serial console to FILE instead of stdout\n"
            "                             (with --panel: console.log in the device folder)\n"
            "  --control PATH             line-based control socket for keys, switch, USB, light, battery\n"
            "  --snapshot-dir DIR         write display frames as PNG files into DIR\n"
            "  --coprocessor-socket PATH  run the co-processor as a separate process on PATH\n"
            "  --online                   allow connections and DNS lookups outside loopback\n"
            "  --help                     show this text\n"
            "\n"
            "SIGINT or SIGTERM powers the device off (exit status 0).\n";
    return text;
}

const SimOptions& sim_options_get() {
    return g_options;
}

void sim_options_set(const SimOptions& options) {
    g_options = options;
}
