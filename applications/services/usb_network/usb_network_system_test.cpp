// The USB network device on the running device: the interface follows the cable, and its DHCP
// server answers a real DHCP implementation (scapy) on the USB interface.
#include <http_api_test_client.h>
#include <sim_device_test_client.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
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
    // The DHCP server runs once the host has mounted the device
    ASSERT_TRUE(device.sim.wait_for("Mounted"));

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
    const size_t unmounted = device.sim.find("Unmounted");
    EXPECT_EQ(device.control.ask("usb plug"), "OK plugged");
    ASSERT_TRUE(device.sim.wait_for("Mounted", std::chrono::seconds(20), unmounted));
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

// The computer on the cable enumerates the device; its exchange, captured as usbmon records, reads
// in tshark as the descriptors and requests of a CDC-NCM adapter.
TEST(UsbNetworkSystemTest, TheHostEnumeratesTheDeviceAndTsharkReadsTheExchange) {
    panel_test::RunningDevice device;
    std::string error;
    ASSERT_TRUE(device.start("usb_network_host", error)) << error;
    ASSERT_TRUE(panel_test::answer_becomes(device.control, "usb host", "OK configured address=7"));
    const std::string host = device.control.ask("usb host");
    EXPECT_NE(host.find(" product=Quilbex USB Ethernet "), std::string::npos) << host;
    const std::smatch serial = [&] {
        std::smatch m;
        std::regex_search(host, m, std::regex("serial=([0-9a-f]{24}) mac=([0-9A-F]{12})$"));
        return m;
    }();
    ASSERT_EQ(serial.size(), 3u) << host;
    const std::string mac = serial[2];
    // The device's own side differs from the host's address in the lowest bit of the last byte only
    const auto line = device.sim.wait_for_regex("hardware address ([0-9A-F:]{17})");
    ASSERT_TRUE(line) << device.sim.output();
    std::string own = line->substr(line->size() - 17);
    own.erase(std::remove(own.begin(), own.end(), ':'), own.end());
    EXPECT_EQ(own.substr(0, 10), mac.substr(0, 10));
    EXPECT_EQ(std::stoi(own.substr(10), nullptr, 16), std::stoi(mac.substr(10), nullptr, 16) ^ 1);

    // Unplugged, the host sees nothing; plugged again it enumerates the device once more. (A host
    // tries again when a request goes unanswered in time, which a loaded machine can make happen:
    // the count is taken from where it stands, not assumed to be one.)
    const auto enumerations = [&] {
        std::smatch m;
        const std::string answer = device.control.ask("usb host");
        return std::regex_search(answer, m, std::regex(" enumerations=([0-9]+)")) ? std::stoi(m[1]) : -1;
    };
    const int before = enumerations();
    ASSERT_GE(before, 1);
    EXPECT_EQ(device.control.ask("usb unplug"), "OK unplugged");
    EXPECT_TRUE(panel_test::answer_becomes(device.control, "usb host", "OK unplugged address=0"));
    EXPECT_EQ(device.control.ask("usb plug"), "OK plugged");
    EXPECT_TRUE(panel_test::answer_becomes(device.control, "usb host", "OK configured address=7"));
    EXPECT_GT(enumerations(), before);
    ASSERT_TRUE(http_api_test::wait_until_answering("127.0.2.1", device.sim.host_port(80)));

    if(access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    const std::string path = device.control_dir + "/enumeration.pcap";
    ASSERT_EQ(device.control.ask("usb capture " + path).rfind("OK ", 0), 0u);
    const std::string text = run("/usr/bin/tshark -n -r " + path + " -V 2>&1");
    for(const std::string& expected : {
            std::string("idProduct: Unknown (0x6213)"),
            std::string("bcdUSB: 0x0210"),
            std::string("wTotalLength: 94"),
            std::string("bInterfaceSubClass: Network Control Model (0x0d)"),
            std::string("Descriptor Subtype: NCM Functional Descriptor (0x1a)"),
            std::string("wMaxPacketSize: 512"),
            std::string("bString: Quilbex USB Ethernet"),
            std::string("bString: ") + std::string(serial[1]),
            std::string("bString: ") + mac,
            std::string("Request Code: GET NTB PARAMETERS (0x80)"),
            std::string("Request Code: SET ETHERNET PACKET FILTER (0x43)"),
            std::string("bRequest: SET CONFIGURATION (9)"),
        }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(text.find("Malformed"), std::string::npos);
    // Every transfer was answered: no stall, no time-out
    EXPECT_EQ(text.find("URB status: Broken pipe"), std::string::npos);
    EXPECT_EQ(text.find("URB status: Connection timed out"), std::string::npos);
}

// The USB settings file sets the interface's address (the DHCP server's and its pool's); an address
// that is no address takes the default.
TEST(UsbNetworkSystemTest, TheSettingsFileSetsTheAddress) {
    struct Row {
        const char* address;
        const char* offered;
    };
    for(const Row& row : {Row{"10.0.5.40", "discover1 offer 10.0.5.41 255.255.0.0 "},
                          Row{"10.0.4.300", "discover1 offer 10.0.4.21 255.255.0.0 "}}) {
        SCOPED_TRACE(row.address);
        const std::string dir = quilbex_test::SimProcess::make_temp_dir("usb_network_settings");
        quilbex_test::SimProcess::Options options;
        options.device_dir = dir + "/device";
        {
            // A first start provisions the device folder
            quilbex_test::SimProcess first;
            ASSERT_TRUE(first.start(options));
            ASSERT_TRUE(first.wait_for("Startup complete"));
            EXPECT_EQ(first.stop(), 0);
        }
        const std::string folder = options.device_dir + "/card/ext/apps_data/usb_srv";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/settings.json")
            << "{\"version\":1,\"values\":{\"ip_config\":{\"address\":\"" << row.address
            << "\",\"netmask\":\"255.255.0.0\",\"gateway\":\"0.0.0.0\"}}}";
        quilbex_test::SimProcess sim;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete"));
        ASSERT_TRUE(sim.wait_for("Mounted"));
        const std::string client =
            std::string(QUILBEX_SOURCE_DIR) + "/applications/services/usb_network/dhserv_client.py";
        const std::string out =
            run("/usr/bin/python3 " + client + " 127.0.2.1 " + std::to_string(sim.host_port(67)) + " 2>&1");
        EXPECT_NE(out.find(row.offered), std::string::npos) << out;
        EXPECT_EQ(sim.stop(), 0);
        std::filesystem::remove_all(dir);
    }
}

} // namespace
