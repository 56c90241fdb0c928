// The console's host end: lines go out whole and in order, a tail without a line end follows on
// its own, and a flush writes out what is held.
#include "sim_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

class SimConsole : public ::testing::Test {
protected:
    int pipe_fds[2] = {-1, -1};
    void SetUp() override {
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
        sim_console_set_fd(pipe_fds[1]);
    }
    void TearDown() override {
        sim_console_set_fd(STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    void put(const std::string& text) {
        sim_console_write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // What the pipe holds now (nothing is waited for).
    std::string available() {
        std::string out;
        char buffer[256];
        ssize_t n;
        while((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, (size_t)n);
        return out;
    }
    // Reads until `expected` has come or `bound` has passed.
    std::string read_until(const std::string& expected, std::chrono::milliseconds bound) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while(out.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{pipe_fds[0], POLLIN, 0};
            if(poll(&p, 1, 50) > 0) out += available();
        }
        return out;
    }
};

TEST_F(SimConsole, LinesGoOutWholeAndAtOnce) {
    // A log line as the serial port hands it over: byte by byte
    const std::string line = "12 [I][Tandrel] Startup complete\r\n";
    for(char c : line.substr(0, line.size() - 1)) put(std::string(1, c));
    put("\n");
    EXPECT_EQ(available(), line) << "a complete line is written before the call returns";
    put("first\r\nsecond\r\nthi");
    EXPECT_EQ(available(), "first\r\nsecond\r\n") << "up to the last line end at once, in order";
    put("rd\r\n");
    EXPECT_EQ(available(), "third\r\n");
}

TEST_F(SimConsole, ATailWithoutLineEndFollowsOnItsOwn) {
    put("> ");
    EXPECT_EQ(read_until("> ", std::chrono::seconds(5)), "> ") << "a prompt is not held back";
    put("partial");
    put(" line");
    EXPECT_EQ(read_until("partial line", std::chrono::seconds(5)), "partial line");
}

TEST_F(SimConsole, FlushWritesWhatIsHeld) {
    put("Rebooting sys");
    sim_console_flush();
    std::string out = available();
    // The tail writer may have taken it first; either way it is out, once
    out += read_until("Rebooting sys", std::chrono::milliseconds(0));
    EXPECT_EQ(out, "Rebooting sys");
    put("tem.\r\n");
    EXPECT_EQ(available(), "tem.\r\n");
}

} // namespace
