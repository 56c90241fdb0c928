// Discovery on the built device with dig: the host name on the USB and Wi-Fi interfaces, a DNS-SD
// browse for the HTTP service with its SRV and TXT items, and silence for names it does not hold.
#include <sim_process.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using quilbex_test::SimProcess;

std::string dig(const std::string& server, uint16_t port, const std::string& query) {
    const std::string cmd = "dig +time=2 +tries=1 -p " + std::to_string(port) + " @" + server + " " + query + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(DiscoverySystemTest, HostNameAndHttpServiceAnswerDig) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
    std::string reply;
    ASSERT_TRUE(sim.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply << sim.output();
    ASSERT_TRUE(sim.wait_for("Service added: 'quilbex-")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Announced to netif 'EX'")) << sim.output();
    const uint16_t port = sim.host_port(5353);

    const std::string usb = dig("127.0.2.1", port, "quilbex.local A");
    EXPECT_NE(usb.find("status: NOERROR"), std::string::npos) << usb;
    EXPECT_NE(usb.find("quilbex.local.\t\t10\tIN\tA\t127.0.2.1"), std::string::npos) << usb;
    ASSERT_TRUE(sim.wait_for("Announced to netif 'WL'")) << sim.output();
    const std::string wifi = dig("127.0.1.1", port, "quilbex.local A");
    EXPECT_NE(wifi.find("IN\tA\t127.0.1.1"), std::string::npos) << wifi;

    const std::string browse = dig("127.0.2.1", port, "_http._tcp.local PTR");
    EXPECT_NE(browse.find("_http._tcp.local.\t10\tIN\tPTR\tquilbex-"), std::string::npos) << browse;
    // (dig separates the fields of long names with spaces)
    EXPECT_NE(browse.find("IN SRV 0 0 " + std::to_string(sim.host_port(80)) + " quilbex.local."), std::string::npos)
        << browse;
    EXPECT_NE(browse.find("IN TXT \"path=/\" \"name=Quilbex\""), std::string::npos) << browse;

    const std::string services = dig("127.0.2.1", port, "_services._dns-sd._udp.local PTR");
    EXPECT_NE(services.find("PTR\t_http._tcp.local."), std::string::npos) << services;

    // A name it does not hold gets no answer at all
    const std::string other = dig("127.0.2.1", port, "someone-else.local A");
    EXPECT_NE(other.find("timed out"), std::string::npos) << other;
    EXPECT_EQ(sim.stop(), 0);
}

// A stored device name: its host-name form answers on mDNS, the TXT item carries it as it is, and
// the start-up log shows it.
TEST(DiscoverySystemTest, StoredDeviceNameGivesHostNameAndTxt) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-named-");
    SimProcess::Options options;
    options.device_dir = dir + "/device";
    {
        SimProcess first;
        ASSERT_TRUE(first.start(options));
        ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output();
        // The name service logs it once the card's service answers, which may be after the start-up
        EXPECT_TRUE(first.wait_for("Device name: Quilbex")) << first.output();
        EXPECT_EQ(first.stop(), 0);
    }
    const std::string file = options.device_dir + "/card/ext/apps_data/device_name/settings.json";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << R"({"version":1,"values":{"name":"Kitchen Desk \"#2\""}})";

    SimProcess sim;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Device name: Kitchen Desk \"#2\"")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Service added: 'quilbex-")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Announced to netif 'EX'")) << sim.output();
    const uint16_t port = sim.host_port(5353);
    const std::string host = dig("127.0.2.1", port, "kitchendesk2.local A");
    EXPECT_NE(host.find("kitchendesk2.local.\t10\tIN\tA\t127.0.2.1"), std::string::npos) << host;
    const std::string browse = dig("127.0.2.1", port, "_http._tcp.local PTR");
    EXPECT_NE(browse.find("\"name=Kitchen Desk \\\"#2\\\"\""), std::string::npos) << browse;
    EXPECT_EQ(sim.stop(), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
