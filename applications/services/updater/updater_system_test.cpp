// The whole update on the built device: the update server is Debian's nginx over TLS with a test
// CA on 127.0.3.1, serving a directory document and bundles made by tools/update_bundle_tool.py.
// The device checks, refuses a bundle whose SHA-256 differs (nothing unpacked), then downloads,
// verifies, unpacks and prepares the good one, resets through the update boot path and the
// board's update stage, and comes back reporting the new version with the bundle's resources; the
// co-processor images the bundle carries then go through the co-processor's boot loader.
#include <fetch_peers_test_support.h>
#include <update_device_test_support.h>
#include <http_api_test_client.h>
#include <network_test_support.h>
#include <sim_device_setup.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using http_api_test::curl;
using quilbex_test::SimProcess;
constexpr const char* kUsb = "127.0.2.1";

using update_test::run;

std::string bundle_tool() {
    return std::string("/usr/bin/python3 ") + QUILBEX_BUNDLE_TOOL;
}

class UpdateSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("quilbex-update-sys");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(peers_.start(dir_ + "/peers"));
        device_ = dir_ + "/device";
        update_test::prepare_device(device_, peers_.ca_pem(), url("/directory.json"));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string url(const std::string& path) const {
        return peers_.url(peers_.https_port, path, true);
    }
    std::string www() const {
        return peers_.dir() + "/www";
    }

    // A bundle of `version` under www/<name>/ with one resource file and, when their versions are
    // given, the co-processor's application and network images; its SHA-256.
    std::string make_bundle(const std::string& version, const std::string& name, const std::string& m4_version = "",
                            const std::string& nwp_version = "") {
        const std::string resources = dir_ + "/res-" + name;
        fs::create_directories(resources + "/update_test");
        std::ofstream(resources + "/update_test/hello.txt") << "installed by " << version << "\n";
        std::string images;
        const std::pair<const char*, std::string> wanted[] = {{"--sil-fw", m4_version}, {"--sil-radio-fw", nwp_version}};
        for(const auto& [option, image_version] : wanted) {
            if(image_version.empty()) continue;
            const std::string file = dir_ + "/" + name + option + ".rps";
            std::string filler;
            for(int i = 0; i < 20000; i++) filler += static_cast<char>((i * 131) ^ (i >> 5));
            // The stand-in boot loader takes an image that begins with its version line
            std::ofstream(file, std::ios::binary) << "QBXRPS " << image_version << "\n" << filler;
            images += std::string(" ") + option + " " + file;
        }
        return run(bundle_tool() + " bundle --version " + version + " --out " + www() + "/" + name +
                   " --image-size 4096 --resources " + resources + images);
    }
    std::string coprocessor_version(const char* name) const {
        return run("cat " + device_ + "/coprocessor/" + name + " 2>/dev/null");
    }
    void publish(const std::string& version, const std::string& bundle_url, const std::string& sha) {
        run(bundle_tool() + " directory --out " + www() + "/directory.json --entry " + version + " " + bundle_url +
            " " + sha);
    }
    // Starts the device on the fixture's folder and waits until the API answers.
    void start(SimProcess& sim) {
        SimProcess::Options options;
        options.device_dir = device_;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
        ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim.host_port(80))) << sim.output();
    }
    http_api_test::Reply api(SimProcess& sim, const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, sim.host_port(80), path, args);
    }
    // Waits until the status document matches the pattern.
    std::string wait_status(SimProcess& sim, const std::string& pattern) {
        std::string body;
        for(int i = 0; i < 300; i++) {
            body = api(sim, "/api/update/status").body;
            if(std::regex_search(body, std::regex(pattern))) return body;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "status never matched " << pattern << ": " << body;
        return body;
    }

    std::string dir_;
    std::string device_;
    fetch_test::Peers peers_;
};

TEST_F(UpdateSystem, ChecksRefusesABadDigestThenInstallsThroughTheBootPath) {
    const std::string sha = make_bundle("9.8.7", "good", "3.1.4", "2.7.1");
    ASSERT_EQ(sha.size(), 64u);
    // First the server announces a digest the bundle does not have
    publish("9.8.7", url("/good/bundle.tar.gz"), std::string(64, '0'));

    SimProcess sim;
    ASSERT_NO_FATAL_FAILURE(start(sim));

    // Nothing checked yet: installs are refused
    auto r = api(sim, "/api/update/install?version=9.8.7", {"-X", "POST"});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("\"error_code\":\"not_available\""), std::string::npos) << r.body;
    r = api(sim, "/api/update/install", {"-X", "POST"});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("version_missing"), std::string::npos) << r.body;

    r = api(sim, "/api/update/check", {"-X", "POST"});
    ASSERT_EQ(r.status, 200) << r.body;
    wait_status(sim, R"("available_version":\s*"9.8.7"[\s\S]*"event":\s*"stop"[\s\S]*"status":\s*"available")");
    r = api(sim, "/api/update/changelog?version=9.8.7");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Changes in 9.8.7"), std::string::npos) << r.body;
    r = api(sim, "/api/update/changelog?version=1.0.0");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Version mismatch"), std::string::npos);
    r = api(sim, "/api/update/install?version=1.0.0", {"-X", "POST"});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("version_mismatch"), std::string::npos) << r.body;

    // The digest differs: a failure, and nothing of the bundle is unpacked
    r = api(sim, "/api/update/install?version=9.8.7", {"-X", "POST"});
    ASSERT_EQ(r.status, 200) << r.body;
    wait_status(sim, R"("event":\s*"session_stop")");
    const std::string failed = api(sim, "/api/update/status").body;
    EXPECT_NE(failed.find("\"action\":\t\"sha_verification\""), std::string::npos) << failed;
    EXPECT_NE(failed.find("\"status\":\t\"sha_mismatch\""), std::string::npos) << failed;
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/update/staging/update.json"));
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/.sys_update.txt"));

    // The server now tells the right digest
    publish("9.8.7", url("/good/bundle.tar.gz"), sha);
    ASSERT_EQ(api(sim, "/api/update/check", {"-X", "POST"}).status, 200);
    wait_status(sim, R"("event":\s*"stop")");
    const size_t before = sim.output().size();
    r = api(sim, "/api/update/install?version=9.8.7", {"-X", "POST"});
    ASSERT_EQ(r.status, 200) << r.body;
    // The device resets into the update boot path, the stage installs, and it starts again
    ASSERT_TRUE(sim.wait_for("Firmware version:\t9.8.7", std::chrono::seconds(60), before))
        << sim.output().substr(before);
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(30), before));
    ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim.host_port(80)));
    EXPECT_EQ(run("cat " + device_ + "/card/ext/update_test/hello.txt"), "installed by 9.8.7");
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/.sys_update.txt"));
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/.update_session.json"));
    // After the reset the co-processor's images go through its boot loader: network, then application
    ASSERT_TRUE(sim.wait_for("Co-processor application image installed", std::chrono::seconds(120), before))
        << sim.output().substr(before);
    const std::string after = sim.output().substr(before);
    EXPECT_LT(after.find("Co-processor network image installed"), after.find("Installing co-processor application"))
        << after;
    EXPECT_EQ(coprocessor_version("boot_loader_nwp_version"), "2.7.1");
    EXPECT_EQ(coprocessor_version("boot_loader_m4_version"), "3.1.4");
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/.update_coprocessor.json"));
    // The check now finds the running build
    ASSERT_EQ(api(sim, "/api/update/check", {"-X", "POST"}).status, 200);
    wait_status(sim, R"("event":\s*"stop"[\s\S]*"status":\s*"not_available")");
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(UpdateSystem, AutomaticUpdateSettingsThroughTheApi) {
    SimProcess sim;
    ASSERT_NO_FATAL_FAILURE(start(sim));
    auto r = api(sim, "/api/update/autoupdate");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"interval_start\":\t\"02:00\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"interval_end\":\t\"05:00\""), std::string::npos) << r.body;
    struct Case {
        const char* body;
        int status;
        const char* start;
        const char* end;
        const char* enabled;
    };
    const Case cases[] = {
        {R"({"interval_start":"24:00"})", 400, "02:00", "05:00", "true"},
        {R"({"interval_end":"3:60"})", 400, "02:00", "05:00", "true"},
        {R"({"interval_start":"23:30","interval_end":"1:15"})", 200, "23:30", "01:15", "true"},
        {R"({"is_enabled":false})", 200, "23:30", "01:15", "false"},
        {"not json", 400, "23:30", "01:15", "false"},
    };
    for(const Case& c : cases) {
        r = api(sim, "/api/update/autoupdate", {"-X", "POST", "--data-binary", c.body});
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
        r = api(sim, "/api/update/autoupdate");
        EXPECT_NE(r.body.find(std::string("\"interval_start\":\t\"") + c.start + "\""), std::string::npos) << c.body;
        EXPECT_NE(r.body.find(std::string("\"interval_end\":\t\"") + c.end + "\""), std::string::npos) << c.body;
        EXPECT_NE(r.body.find(std::string("\"is_enabled\":\t") + c.enabled), std::string::npos) << c.body;
    }
    // Kept in the settings file across a restart
    EXPECT_EQ(sim.stop(), 0);
    SimProcess again;
    ASSERT_NO_FATAL_FAILURE(start(again));
    r = api(again, "/api/update/autoupdate");
    EXPECT_NE(r.body.find("\"interval_start\":\t\"23:30\""), std::string::npos) << r.body;
    EXPECT_EQ(again.stop(), 0);
}

} // namespace

namespace {

// The boot path follows the pointer only to a manifest below "/ext/update/" or "/bkp/recovery/"
// (whole segments); every other pointer starts the device normally and runs no stage.
TEST_F(UpdateSystem, TheBootPathFollowsThePointerOnlyIntoTheUpdateFolders) {
    make_bundle("9.8.7", "good");
    for(const char* folder : {"elsewhere", "updates"}) {
        fs::create_directories(device_ + "/card/ext/" + folder);
        run("tar -xzf " + www() + "/good/bundle.tar.gz -C " + device_ + "/card/ext/" + folder);
        ASSERT_TRUE(fs::exists(device_ + "/card/ext/" + std::string(folder) + "/stage.bin"));
    }
    std::ofstream(device_ + "/card/ext/.update_session.json") << R"({"do_update_u5_firmware":true})";
    const std::string pointers[] = {
        "/ext/elsewhere/update.json", "/ext/updates/update.json", "/ext/update/../elsewhere/update.json", "",
        std::string(256, 'x'),
    };
    for(const std::string& pointer : pointers) {
        std::ofstream(device_ + "/card/ext/.sys_update.txt", std::ios::binary | std::ios::trunc) << pointer;
        {
            std::fstream nvm(device_ + "/nvm.bin", std::ios::in | std::ios::out | std::ios::binary);
            nvm.seekp(12); // the boot mode byte: Update
            nvm.put(1);
        }
        SimProcess sim;
        SimProcess::Options options;
        options.device_dir = device_;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
        EXPECT_NE(sim.output().find("No update started (no usable pointer file)"), std::string::npos) << pointer;
        EXPECT_EQ(sim.output().find("Firmware version:\t9.8.7"), std::string::npos) << pointer;
        EXPECT_FALSE(fs::exists(device_ + "/flash_version.txt")) << pointer;
        EXPECT_EQ(sim.stop(), 0);
    }
}

} // namespace

namespace {

// The priority of the web server thread as the shell's "top" lists it; -1 when not found.
int web_server_priority(SimProcess& sim) {
    network_test::RawClient shell(kUsb, sim.host_port(23));
    if(!shell.connected()) return -1;
    shell.read_until("\r\n>: ");
    const std::string table = shell.run("top 0", "\r\n>: ");
    std::smatch m;
    if(!std::regex_search(table, m, std::regex(R"(\n\S*\s*WebSrv\s+\S+\s+(\d+))"))) return -1;
    return std::stoi(m[1]);
}

// Bundle uploads through curl: refusals, one upload at a time (the second is answered 409 while
// the first holds the session; the first ends with 408 when it stalls, and its partial file goes),
// the server thread's priority back where it was, then a whole bundle installed through the reset.
TEST_F(UpdateSystem, BundleUploadOneAtATimeThenInstalls) {
    ASSERT_EQ(make_bundle("9.8.7", "upload").size(), 64u);
    const std::string bundle = www() + "/upload/bundle.tar.gz";
    const std::string garbage = dir_ + "/garbage.bin";
    std::ofstream(garbage) << std::string(3000, 'g');

    SimProcess sim;
    ASSERT_NO_FATAL_FAILURE(start(sim));
    const int priority = web_server_priority(sim);
    ASSERT_GT(priority, 15) << "the server thread runs above Low";

    struct Refusal {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    const Refusal refusals[] = {
        {{"-X", "POST", "--data-binary", ""}, 400, "\"error\":\"Bad Request\""},
        {{"-X", "POST", "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + garbage}, 400, "Bad Request"},
        {{"-X", "POST", "-H", "Content-Length: 104857601", "--data-binary", "x", "--max-time", "5"},
         413,
         "Payload Too Large"},
        {{"-X", "POST", "--data-binary", "@" + garbage}, 400, "\"error\":\"Update bundle unpack failed: "},
        {{"-X", "PUT", "--data-binary", "@" + garbage}, 405, ""},
        {{"-X", "OPTIONS"}, 204, ""},
    };
    for(const Refusal& c : refusals) {
        const auto r = api(sim, "/api/update", c.args);
        if(c.status == 204) {
            EXPECT_TRUE(r.status == 200 || r.status == 204) << r.status;
            EXPECT_NE(r.header("Access-Control-Allow-Methods").find("POST"), std::string::npos) << r.headers;
            continue;
        }
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.body;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
    }
    // A whole bundle that was refused stays as received; nothing of it was unpacked
    EXPECT_EQ(fs::file_size(device_ + "/card/ext/update/bundle.tar"), 3000u);
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/update/staging/update.json"));

    // A first upload announces 100000 bytes and sends ten
    // (the refused bundle above logged the same line: only a line after the send counts)
    network_test::RawClient first(kUsb, sim.host_port(80));
    ASSERT_TRUE(first.connected());
    const size_t sent = sim.output().size();
    first.send("POST /api/update HTTP/1.1\r\nHost: device\r\nContent-Length: 100000\r\n\r\n0123456789");
    ASSERT_TRUE(
        sim.wait_for("on_headers: Initialized file saver for: /ext/update/bundle.tar", std::chrono::seconds(10), sent));
    EXPECT_EQ(web_server_priority(sim), 15) << "Low while the upload streams";
    // A second one meanwhile is refused and changes nothing of the first's file
    auto r = api(sim, "/api/update", {"-X", "POST", "--data-binary", "@" + bundle});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(fs::file_size(device_ + "/card/ext/update/bundle.tar"), 10u);
    // The first stalls: 408 after five seconds, and its partial bundle is gone
    bool closed = false;
    const std::string reply = first.read_to_close(&closed, std::chrono::seconds(20));
    EXPECT_TRUE(closed);
    EXPECT_NE(reply.find("HTTP/1.1 408"), std::string::npos) << reply;
    EXPECT_NE(reply.find("{\"error\":\"Upload timeout\"}"), std::string::npos) << reply;
    EXPECT_FALSE(fs::exists(device_ + "/card/ext/update/bundle.tar"));
    EXPECT_EQ(web_server_priority(sim), priority) << "restored after the upload";

    // The session was given back: the whole bundle goes in, the device resets into it
    const size_t before = sim.output().size();
    r = api(sim, "/api/update", {"-X", "POST", "--data-binary", "@" + bundle});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    ASSERT_TRUE(sim.wait_for("Firmware version:\t9.8.7", std::chrono::seconds(60), before))
        << sim.output().substr(before);
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(30), before));
    EXPECT_EQ(run("cat " + device_ + "/card/ext/update_test/hello.txt"), "installed by 9.8.7");
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
