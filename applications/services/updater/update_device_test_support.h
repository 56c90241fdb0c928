// A device folder ready for update sessions against a local update server: provisioned by a first
// start, update sessions allowed (see allow_update_sessions), the server's test CA trusted and the
// check pointed at the server.
#pragma once

#include <shell_output.h>
#include <sim_device_setup.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace update_test {

/** Runs a host command; its standard output without the last line end. */
inline std::string run(const std::string& command) {
    return quilbex_test::shell_output(command);
}

inline void prepare_device(const std::string& device, const std::string& ca_pem, const std::string& check_url) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(quilbex_test::provision_device(device));
    ASSERT_TRUE(quilbex_test::allow_update_sessions(device));
    std::ofstream(device + "/card/ext/apps_assets/shared/ca/cacert.pem", std::ios::app) << ca_pem;
    fs::create_directories(device + "/card/ext/apps_data/updater");
    std::ofstream(device + "/card/ext/apps_data/updater/settings.json")
        << R"({"version":2,"values":{"check_url":")" << check_url << R"("}})";
}

} // namespace update_test
