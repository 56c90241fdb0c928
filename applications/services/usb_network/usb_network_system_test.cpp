// The USB network device on the running device: the interface follows the cable, and its DHCP
// server answers a real DHCP implementation (scapy) on the USB interface.
#include <http_api_test_client.h>
#include <sim_device_test_client.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if(FILE* p = popen(cmd.c_str(), "r")) {
        char buf[1024];
        size_t n;
        while((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(UsbNetworkSystemTest, DhcpServerAnswersScapyAndTheInterfaceFollowsTheCable) {
    panel_test::RunningDevice device;
    std::string error;
    ASSERT_TRUE(device.start("usb_network_system", error)) << error;
    const uint16_t http = device.sim.host_port(80);
    ASSERT_TRUE(http_api_test::wait_until_answering("127.0.2.1", http));

    const std::string client = std::string(QUILBEX_SOURCE_DIR) + "/applications/services/usb_network/dhserv_client.py";
    const std::string out =
        run("/usr/bin/python3 " + client + " 127.0.2.1 " + std::to_string(device.sim.host_port(67)) + " 2>&1");
    for(const char* line : {
            "discover1 offer 10.0.4.21 255.255.255.0 86400 usb False 516\n",
            "request1 ack 10.0.4.21 255.255.255.0 86400 usb False 516\n", "discover2 offer 10.0.4.22 ",
            "request2 ack 10.0.4.22 ",
            "steal none -\n", // held by another client: no answer
            "own2 offer 10.0.4.22 ", // and the requester's lease stays
            "request3 ack 10.0.4.23 ",
            "full none -\n", // three leases
            "release1 none -\n",
            "discover4 offer 10.0.4.21 ", // freed by the release
        }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }

    // Unplugged, the USB interface is down; plugged again it comes back with an empty pool
    EXPECT_EQ(device.control.ask("usb unplug"), "OK unplugged");
    ASSERT_TRUE(device.sim.wait_for("Unmounted"));
    EXPECT_NE(http_api_test::curl("127.0.2.1", http, "/api/version", {"--max-time", "2"}).status, 200);
    EXPECT_EQ(device.control.ask("usb plug"), "OK plugged");
    ASSERT_TRUE(http_api_test::wait_until_answering("127.0.2.1", http));
    const std::string again =
        run("/usr/bin/python3 " + client + " 127.0.2.1 " + std::to_string(device.sim.host_port(67)) + " 2>&1");
    // Kept leases would have left 10.0.4.21 free for the fourth client; the new pool is full again
    EXPECT_NE(again.find("full none -\n"), std::string::npos) << again;
    EXPECT_NE(again.find("request1 ack 10.0.4.21 "), std::string::npos) << again;
}

TEST(UsbNetworkSystemTest, IperfServerAnswersOnTheUsbInterfaceOnly) {
    panel_test::RunningDevice device;
    std::string error;
    ASSERT_TRUE(device.start("usb_network_iperf", error)) << error;
    ASSERT_TRUE(http_api_test::wait_until_answering("127.0.2.1", device.sim.host_port(80)));
    std::string reply;
    ASSERT_TRUE(device.sim.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply;
    const std::string port = std::to_string(device.sim.host_port(5001));
    const std::string usb = run("iperf -c 127.0.2.1 -p " + port + " -t 1 -y C 2>&1");
    // CSV report: ...,interval,bytes,bits per second
    const size_t last = usb.rfind(',');
    ASSERT_NE(last, std::string::npos) << usb;
    EXPECT_GT(std::stod(usb.substr(last + 1)), 1e6) << usb;
    const std::string wifi = run("iperf -c 127.0.1.1 -p " + port + " -t 1 2>&1");
    EXPECT_NE(wifi.find("Connection refused"), std::string::npos) << wifi;
}

} // namespace
