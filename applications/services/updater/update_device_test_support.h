// A device folder ready for update sessions against a local update server: provisioned by a first
// start, the developer mode on (the battery model starts low: the debug flag with USB power, plugged
// by default, allows sessions) and kept by the system switches, the server's test CA trusted and
// the check pointed at the server.
#pragma once

#include <sim_process.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace update_test {

/** Runs a host command; its standard output without the last line end. */
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if(!p) return out;
    char buf[256];
    while(fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    while(!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline void prepare_device(const std::string& device, const std::string& ca_pem, const std::string& check_url) {
    namespace fs = std::filesystem;
    quilbex_test::SimProcess first;
    quilbex_test::SimProcess::Options options;
    options.device_dir = device;
    ASSERT_TRUE(first.start(options));
    ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output();
    ASSERT_EQ(first.stop(), 0);
    // NVM record: magic, version, then the flags word (bit 0 Debug).
    {
        std::fstream nvm(device + "/nvm.bin", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(nvm.good());
        nvm.seekg(8);
        const int flags = nvm.get();
        nvm.seekp(8);
        nvm.put(static_cast<char>(flags | 1));
    }
    // The system switches set the flag from their value at start.
    fs::create_directories(device + "/card/ext/apps_data/sysctl");
    std::ofstream(device + "/card/ext/apps_data/sysctl/settings.json")
        << R"({"version":1,"values":{"debug_enabled":true}})";
    std::ofstream(device + "/card/ext/apps_assets/shared/ca/cacert.pem", std::ios::app) << ca_pem;
    fs::create_directories(device + "/card/ext/apps_data/updater");
    std::ofstream(device + "/card/ext/apps_data/updater/settings.json")
        << R"({"version":2,"values":{"check_url":")" << check_url << R"("}})";
}

} // namespace update_test
