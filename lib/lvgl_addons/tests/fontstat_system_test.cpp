// "fontstat" on a running quilbex-sim, typed into its shell on TCP port 23: the registry made at
// start-up, the command's row, and one line per card font that the running device holds, with the
// size of the font's file on the card.
#include <sim_process.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

// The shell of the USB interface, read until its prompt.
class Shell {
public:
    explicit Shell(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.2.1", &addr.sin_addr);
        if(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Shell() {
        if(fd_ >= 0) ::close(fd_);
    }
    bool connected() const {
        return fd_ >= 0;
    }
    // Everything up to and including the next prompt.
    std::string until_prompt() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while(text_.find(kPrompt) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if(left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if(n <= 0) break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = text_.find(kPrompt);
        std::string out = end == std::string::npos ? text_ : text_.substr(0, end + kPrompt.size());
        text_.erase(0, out.size());
        return out;
    }
    std::string run(const std::string& line) {
        const std::string bytes = line + "\r";
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        return until_prompt();
    }

private:
    inline static const std::string kPrompt = "\r\n>: ";
    int fd_ = -1;
    std::string text_;
};

TEST(FontstatSystemTest, ListsTheCardFontsTheRunningDeviceHolds) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output() << sim.error_output();
    ASSERT_TRUE(sim.wait_for("[CliSocketServer] \033[0mStarted")) << sim.output();
    Shell shell(sim.host_port(23));
    ASSERT_TRUE(shell.connected());
    shell.until_prompt(); // welcome text

    const std::string out = shell.run("fontstat");
    std::smatch loaded;
    ASSERT_TRUE(std::regex_search(out, loaded, std::regex("Loaded: (\\d+) fonts, (\\d+) bytes\r\n"))) << out;
    const size_t header = out.find("Font                                Refs     Size\r\n");
    ASSERT_NE(header, std::string::npos) << out;

    // Each row: the font's name, its references and the size of its file on the card.
    const std::string rows = out.substr(header);
    const std::regex row("\n(\\S+) +(\\d+) +(\\d+)\r");
    size_t count = 0;
    size_t total = 0;
    for(auto it = std::sregex_iterator(rows.begin(), rows.end(), row); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if(name == "Font") continue;
        const std::string file = sim.device_dir() + "/card/ext/apps_assets/shared/fonts/" + name + ".font";
        ASSERT_TRUE(std::filesystem::exists(file)) << name;
        EXPECT_EQ(std::stoul((*it)[3]), std::filesystem::file_size(file)) << name;
        total += std::stoul((*it)[3]);
        count++;
    }
    EXPECT_EQ(std::to_string(count), loaded[1].str()) << out;
    EXPECT_EQ(std::to_string(total), loaded[2].str()) << out;

    const std::string help = shell.run("fontstat --help");
    EXPECT_NE(help.find("Usage: fontstat [options]\r\nPrint font registry cache state.\r\n"), std::string::npos) << help;
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
