// The device's key and co-processor information as the owner reaches them on the shell: a fresh
// device folder gets its key store, "tls_crypto_test" signs with the device key until Ctrl+C
// without a failure (the signatures show in a second shell's debug log), and "device_info" lists
// what the co-processor reported.
#include <network_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kPrompt = "\r\n>: ";
constexpr uint16_t kShellPort = 23;

TEST(DeviceKeySystemTest, TlsCryptoTestSignsAndDeviceInfoListsTheCoprocessor) {
    quilbex_test::SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output() << sim.error_output();
    ASSERT_TRUE(sim.wait_for("[SlInfo] \033[0mData ready")) << sim.output();
    for(const char* file : {"device.key", "device.der", "intermediate.key", "intermediate.der", "root.pem"}) {
        EXPECT_TRUE(std::filesystem::exists(sim.device_dir() + "/coprocessor/keystore/" + file)) << file;
    }
    ASSERT_TRUE(sim.wait_for("[CliSocketServer] \033[0mStarted\r\n")) << sim.output();
    network_test::RawClient shell(kUsb, sim.host_port(kShellPort));
    ASSERT_TRUE(shell.connected());
    shell.read_until(kPrompt);

    const std::string info = shell.run("device_info", kPrompt);
    for(const char* key : {"sl_nwp_firmware", "sl_wifi_mac", "sl_ble_mac", "sl_m4_signature"}) {
        EXPECT_NE(info.find(key), std::string::npos) << info;
    }
    EXPECT_NE(info.find("sl_intercom_status            : ok"), std::string::npos) << info;

    // A second shell follows the log at debug level, where each signature the co-processor made is
    // a line: the test passes only when signatures are made, not when nothing happens.
    network_test::RawClient log(kUsb, sim.host_port(kShellPort));
    ASSERT_TRUE(log.connected());
    log.read_until(kPrompt);
    log.send("log debug\r");
    ASSERT_NE(log.read_until("Press CTRL+C to stop...\r\n").find("Current log level: debug"), std::string::npos);

    // Signing runs until Ctrl+C; a failure would print at once
    shell.send("tls_crypto_test\r");
    EXPECT_EQ(shell.read_until("tls_crypto_test\r\n"), "tls_crypto_test\r\n");
    EXPECT_EQ(shell.read_until("Failed to sign data", std::chrono::milliseconds(1500)).find("Failed"), std::string::npos);
    const std::string signed_lines = log.read_until("SignMessage OK\r\n", std::chrono::seconds(10));
    EXPECT_NE(signed_lines.find("[TlsCrypto] \033[0mSignMessage OK"), std::string::npos) << signed_lines;
    shell.send("\x03");
    log.send("\x03");
    const std::string rest = shell.read_until(kPrompt);
    EXPECT_EQ(rest.find("Failed"), std::string::npos) << rest;
    EXPECT_NE(rest.find(">: "), std::string::npos) << rest;
    EXPECT_EQ(sim.stop(), 0) << sim.output();
}

} // namespace
