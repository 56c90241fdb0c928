// The "fetch" command on the running device over the TCP shell, against real peers on 127.0.3.1:
// nginx (plain, TLS with a test CA the card trusts, TLS with a certificate nobody issued), Python
// odd servers and openssl s_server asking for the device certificate. What the shell shows is
// compared with what curl shows for the same requests.
#include <fetch_peers_test_support.h>
#include <network_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using fetch_test::Peers;
using fetch_test::read_file;
namespace fs = std::filesystem;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kPrompt = "\r\n>: ";
constexpr uint16_t kShellPort = 23;
// The device's fixed user agent: nginx shapes some answers by it
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                   "Chrome/138.0.0.0 Safari/537.36";
constexpr const char* kUsageStart = "Usage:\r\n\tfetch [options] <url>\r\n";

std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

/** A head and body as the user reads them, with the one line that changes between two
 * requests (Date) blanked. */
std::string comparable(const std::string& text) {
    return std::regex_replace(without_cr(text), std::regex("\nDate: [^\n]*"), "\nDate: -");
}

class FetchCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers_ = new Peers();
        ASSERT_TRUE(peers_->start(quilbex_test::SimProcess::make_temp_dir("fetch_peers")));
        // The first start provisions the device folder; the card then also trusts the test CA
        device_dir_ = quilbex_test::SimProcess::make_temp_dir("fetch_device");
        sim_ = new quilbex_test::SimProcess();
        quilbex_test::SimProcess::Options options;
        options.device_dir = device_dir_;
        ASSERT_TRUE(sim_->start(options));
        ASSERT_TRUE(sim_->wait_for("Startup complete\r\n")) << sim_->output();
        ASSERT_EQ(sim_->stop(), 0);
        const std::string bundle = device_dir_ + "/card/ext/apps_assets/shared/ca/cacert.pem";
        ASSERT_TRUE(fs::exists(bundle));
        std::ofstream(bundle, std::ios::app) << peers_->ca_pem();
        ASSERT_TRUE(peers_->start_s_server(device_dir_ + "/coprocessor/keystore/root.pem"));
        delete sim_;
        sim_ = new quilbex_test::SimProcess();
        ASSERT_TRUE(sim_->start(options));
        ASSERT_TRUE(sim_->wait_for("[CliSocketServer] \033[0mStarted\r\n")) << sim_->output();
        ASSERT_TRUE(sim_->wait_for("[SlInfo] \033[0mData ready")) << sim_->output();
    }
    static void TearDownTestSuite() {
        if(sim_) sim_->stop();
        delete sim_;
        delete peers_;
        sim_ = nullptr;
        peers_ = nullptr;
        std::error_code ignored;
        fs::remove_all(device_dir_, ignored);
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr);
        shell_ = std::make_unique<network_test::RawClient>(kUsb, sim_->host_port(kShellPort));
        ASSERT_TRUE(shell_->connected());
        shell_->read_until(kPrompt);
    }
    /** What the command printed, up to (without) the next prompt. */
    std::string fetch(const std::string& arguments) {
        std::string out = shell_->run("fetch " + arguments, kPrompt);
        if(out.size() >= strlen(kPrompt) && out.compare(out.size() - strlen(kPrompt), strlen(kPrompt), kPrompt) == 0)
            out.resize(out.size() - strlen(kPrompt));
        return out;
    }
    /** What curl prints for the same URL (head too with -i). */
    static std::string curl(const std::vector<std::string>& arguments) {
        std::vector<std::string> args = {"curl", "-s",      "--http1.0", "--cacert", peers_->dir() + "/ca.pem",
                                         "-A",   kUserAgent};
        args.insert(args.end(), arguments.begin(), arguments.end());
        mg_test::Peer p(args);
        EXPECT_EQ(p.wait(), 0) << p.output();
        return p.output();
    }
    static std::string card(const std::string& path) {
        return device_dir_ + "/card" + path;
    }

    static Peers* peers_;
    static quilbex_test::SimProcess* sim_;
    static std::string device_dir_;
    std::unique_ptr<network_test::RawClient> shell_;
};

Peers* FetchCommand::peers_ = nullptr;
quilbex_test::SimProcess* FetchCommand::sim_ = nullptr;
std::string FetchCommand::device_dir_;

TEST_F(FetchCommand, VerboseOutputShowsTheHeadAndBodyAsCurlDoes) {
    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"plain", peers_->url(peers_->http_port, "/hello.txt")},
        {"TLS with the test CA", peers_->url(peers_->https_port, "/hello.txt", true)},
        {"error status from nginx", peers_->url(peers_->http_port, "/nothing-here")},
        {"error status from a small server", peers_->url(peers_->odd_port, "/missing")},
        {"redirect, not followed", peers_->url(peers_->odd_port, "/redirect")},
        {"body until the close", peers_->url(peers_->odd_port, "/nolength")},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = fetch("-v " + c.url);
        EXPECT_EQ(shown.find("Error:"), std::string::npos) << shown;
        EXPECT_EQ(comparable(shown), comparable(curl({"-i", c.url})));
    }
    // The redirect's target was never asked for
    EXPECT_EQ(peers_->odd_requests().find("/elsewhere"), std::string::npos);
}

TEST_F(FetchCommand, ServerBehaviourGivesTheBodyAndErrorsItShould) {
    struct Case {
        const char* path;
        std::string output; // exactly what the shell shows
        int min_seconds;
    };
    const std::vector<Case> cases = {
        {"/short", "abcdefError: Incomplete response body\r\n", 0},
        {"/long", "12345", 0}, // bytes past the announced length are not the body
        {"/nohead", "Error: Connection closed unexpectedly\r\n", 0},
        {"/close", "Error: Connection closed unexpectedly\r\n", 0},
        {"/broken", "oops\n\r", 0},
        {"/trickle", "xyz", 3},
        {"/silent", "Error: Inactivity timeout\r\n", 5},
        {"/stall", "0123456789Error: Inactivity timeout\r\nError: Incomplete response body\r\n", 5},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetch(peers_->url(peers_->odd_port, c.path)), c.output);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, c.min_seconds);
        // Time-outs come after 5 s without progress, noticed within about a second
        EXPECT_LT(seconds, c.min_seconds + 3.0);
    }
}

TEST_F(FetchCommand, BytesThatAreNotTextAreShownEscaped) {
    std::string expected;
    for(int b = 0; b < 256; b++) {
        const bool text = b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || (b >= 0x20 && b < 0x7F);
        if(text) {
            expected += static_cast<char>(b);
            if(b == '\n') expected += '\r';
        } else {
            char escape[5];
            snprintf(escape, sizeof(escape), "\\x%02x", b);
            expected += escape;
        }
    }
    EXPECT_EQ(fetch(peers_->url(peers_->odd_port, "/binary")), expected);
}

TEST_F(FetchCommand, RequestCarriesMethodHeadersBodyAndHostWithPort) {
    const std::string port = std::to_string(peers_->odd_port);
    struct Case {
        const char* name;
        std::string arguments;
        std::vector<std::string> sent; // lines of the request as the server saw it
    };
    const std::vector<Case> cases = {
        {"no scheme is plain HTTP with GET",
         fetch_test::kPeerAddress + (":" + port) + "/echo?a=1",
         {"GET /echo?a=1 HTTP/1.0", "Host: 127.0.3.1:" + port, "Accept: */*", "Connection: close"}},
        {"data without -X stays GET",
         "-d hello " + peers_->url(peers_->odd_port, "/echo"),
         {"GET /echo HTTP/1.0", "Content-length: 5", "\r\n\r\nhello"}},
        {"method, headers and data",
         "-X PUT -d abcd -H \"X-One: 1 2\" -H X-Two:3 " + peers_->url(peers_->odd_port, "/echo"),
         {"PUT /echo HTTP/1.0", "Content-length: 4", "X-One: 1 2", "X-Two: 3", "\r\n\r\nabcd"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = without_cr(fetch(c.arguments));
        for(const std::string& line : c.sent) EXPECT_NE(shown.find(without_cr(line)), std::string::npos) << shown;
    }
}

TEST_F(FetchCommand, DownloadIntoAFileOverTlsShowsProgress) {
    struct Case {
        const char* file;
        const char* progress;
    };
    const std::vector<Case> cases = {
        {"1500.bin", "Downloaded: 100% [====================]"},
        {"10000.bin", "Downloaded: 100% [====================]"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string target = std::string("/ext/fetched/new/") + c.file;
        const std::string shown =
            fetch("-o " + target + " " + peers_->url(peers_->https_port, std::string("/") + c.file, true));
        EXPECT_NE(shown.find(c.progress), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
        EXPECT_EQ(read_file(card(target)), read_file(peers_->dir() + "/www/" + c.file));
    }
    EXPECT_NE(fetch("-o /ext/fetched/a.bin " + peers_->url(peers_->https_port, "/1500.bin", true)).find("1500 B/1500 B"),
              std::string::npos);
    EXPECT_NE(fetch("-o /ext/fetched/b.bin " + peers_->url(peers_->https_port, "/10000.bin", true)).find("9 KiB/9 KiB"),
              std::string::npos);
    // An error status's body is saved like any other
    fetch("-o /ext/fetched/missing.txt " + peers_->url(peers_->odd_port, "/missing"));
    EXPECT_EQ(read_file(card("/ext/fetched/missing.txt")), "not here\n");
}

TEST_F(FetchCommand, AFailedDownloadLeavesNoFile) {
    const std::string shown = fetch("-o /ext/fetched/stall.bin " + peers_->url(peers_->odd_port, "/stall"));
    EXPECT_NE(shown.find("Error: Inactivity timeout\r\n"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(card("/ext/fetched/stall.bin")));
    const std::string short_body = fetch("-o /ext/fetched/short.bin " + peers_->url(peers_->odd_port, "/short"));
    EXPECT_NE(short_body.find("Error: Incomplete response body"), std::string::npos) << short_body;
    EXPECT_FALSE(fs::exists(card("/ext/fetched/short.bin")));
}

TEST_F(FetchCommand, ServerCertificateIsVerifiedUnlessTheOperatorSaysK) {
    const std::string url = peers_->url(peers_->stranger_port, "/hello.txt", true);
    const std::string refused = fetch(url);
    EXPECT_NE(refused.find("Error: "), std::string::npos) << refused;
    EXPECT_EQ(refused.find("hello from nginx"), std::string::npos) << refused;
    const size_t from = sim_->output().size();
    EXPECT_EQ(fetch("-k " + url), "hello from nginx\n\r");
    EXPECT_TRUE(sim_->wait_for("is not verified", std::chrono::seconds(5), from)) << sim_->output().substr(from);
}

TEST_F(FetchCommand, DeviceCertificateCompletesTls13WithAServerThatAsksForIt) {
    const std::string url = peers_->url(peers_->s_server_port, "/", true);
    const std::string shown = fetch("-a device " + url);
    EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
    EXPECT_NE(shown.find("TLSv1.3"), std::string::npos) << shown;
    const std::string seen = peers_->s_server_output();
    EXPECT_NE(seen.find("CN = quilbex-"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("verify error"), std::string::npos) << seen;
    // Without a certificate the server refuses the handshake
    EXPECT_NE(fetch(url).find("Error: "), std::string::npos);
}

TEST_F(FetchCommand, WrongCommandLinesPrintTheErrorAndTheUsage) {
    const std::string url = peers_->url(peers_->odd_port, "/never");
    struct Case {
        std::string arguments;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "No URL specified"},
        {"-z " + url, "Invalid arguments"},
        {"-a bogus " + url, "Invalid client auth type"},
        {"-a cert " + url, "No certificate file specified"},
        {"-a cert -C /ext/c.pem " + url, "No private key file specified"},
        {"-a cert -C /ext/none.pem -K /ext/none.key " + url, "Certificate file does not exist"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string shown = shell_->run(c.arguments.empty() ? "fetch" : "fetch " + c.arguments, kPrompt);
        EXPECT_EQ(shown.rfind(std::string("Error: ") + c.error + "\r\n" + kUsageStart, 0), 0u) << shown;
    }
    EXPECT_NE(fetch("-o /bkp/x.bin " + url).find("Error: Failed to open output file for writing"), std::string::npos);
    // None of them reached the server
    EXPECT_EQ(peers_->odd_requests().find("/never"), std::string::npos);
}

TEST_F(FetchCommand, AnAddressOutsideLoopbackFailsAtOnceWhenNotOnline) {
    const size_t from = sim_->output().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch("http://192.0.2.1/file"),
              "Error: connect to 192.0.2.1: unreachable (the device is not online)\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(sim_->wait_for("Not connecting to 192.0.2.1: outside loopback and the device is not online",
                               std::chrono::seconds(5), from));
}

} // namespace
