// Set-up of a device folder for system tests of updates: provisioning by a first start, the
// switches that allow update sessions on the board model's low battery. Private to tests.
#pragma once

#include "sim_process.h"

#include <shell_output.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quilbex_test {

/** Provisions `device` as a factory would, by one start until "Startup complete". */
inline bool provision_device(const std::string& device) {
    SimProcess first;
    SimProcess::Options options;
    options.device_dir = device;
    return first.start(options) && first.wait_for("Startup complete\r\n") && first.stop() == 0;
}

/** The battery model starts low: the debug flag with USB power (plugged by default) allows update
 * sessions. Sets the flag in the NVM record (magic, version, then the flags word; bit 0 Debug)
 * and in the system settings, which set the flag from their value at start. */
inline bool allow_update_sessions(const std::string& device) {
    {
        std::fstream nvm(device + "/nvm.bin", std::ios::in | std::ios::out | std::ios::binary);
        if(!nvm.good()) return false;
        nvm.seekg(8);
        const int flags = nvm.get();
        nvm.seekp(8);
        nvm.put(static_cast<char>(flags | 1));
    }
    std::filesystem::create_directories(device + "/card/ext/apps_data/sysctl");
    std::ofstream(device + "/card/ext/apps_data/sysctl/settings.json")
        << R"({"version":1,"values":{"debug_enabled":true}})";
    return true;
}

} // namespace quilbex_test
