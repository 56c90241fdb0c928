// "Message" on a running quilbex-sim: started through the loader on the TCP shell, its text and
// mark read back from both displays on the control socket; only a short Back ends it.
#include "message_app.h"

#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

std::string frame(panel_test::Stream& control, const char* which) {
    const std::string answer = control.ask(std::string("frame ") + which);
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

/** Front pixels of the information mark's blue (0x2060E0) in the left 8 columns. */
int blue_marks(const std::string& hex) {
    int n = 0;
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 8; x++) n += hex.size() >= 3456 * 2 && hex.compare(size_t(y * 72 + x) * 6, 6, "2060e0") == 0;
    }
    return n;
}

/** Lit back pixels in the Main layer's 148 columns. */
int lit_back(const std::string& hex) {
    int n = 0;
    for(size_t i = 0; i < hex.size(); i++) n += (i % 160) < 148 && hex[i] != '0';
    return n;
}

/** White front pixels right of the mark (the text). */
int text_front(const std::string& hex) {
    int n = 0;
    for(int y = 0; y < 16; y++) {
        for(int x = 9; x < 72; x++)
            n += hex.size() >= 3456 * 2 && hex.compare(size_t(y * 72 + x) * 6, 6, "ffffff") == 0;
    }
    return n;
}

class MessageSystem : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = SimProcess::make_temp_dir("message_app");
        socket_path_ = dir + "/control.sock";
        SimProcess::Options options;
        options.extra_args = {"--control", socket_path_};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete", 30s)) << sim_.output();
        ASSERT_TRUE(sim_.wait_for("Starting Kivo")) << sim_.output();
        ASSERT_TRUE(control_.connect_unix(socket_path_));
        // The colours below are read as drawn, so the front matrix at full brightness
        ASSERT_TRUE(panel_test::full_daylight(control_)) << control_.ask("lights");
        ASSERT_TRUE(shell_.connect_tcp("127.0.2.1", sim_.host_port(23)));
        ASSERT_TRUE(shell_.wait_for(">: ")) << shell_.received();
    }

    /** Waits until both displays show the message. */
    bool shown(std::string* front, std::string* back) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            *front = frame(control_, "front");
            *back = frame(control_, "back");
            if(blue_marks(*front) > 10 && text_front(*front) > 10 && lit_back(*back) > 40) return true;
            std::this_thread::sleep_for(20ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }

    SimProcess sim_;
    std::string socket_path_;
    panel_test::Stream control_;
    panel_test::Stream shell_;
};

TEST_F(MessageSystem, ShowsHelloThereUntilAShortBack) {
    size_t mark = sim_.output().size();
    ASSERT_TRUE(shell_.send_text("loader open Message\r\n"));
    ASSERT_TRUE(sim_.wait_for("Showing \"Hello There\"", 10s, mark)) << sim_.output();
    std::string front, back;
    EXPECT_TRUE(shown(&front, &back)) << blue_marks(front) << " " << text_front(front) << " " << lit_back(back);

    // Other keys and a long Back leave it on.
    mark = sim_.output().size();
    EXPECT_EQ(control_.ask("click ok"), "OK");
    EXPECT_EQ(control_.ask("press back"), "OK");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(control_.ask("release back"), "OK");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim_.output().find("App returned", mark), std::string::npos) << sim_.output().substr(mark);
    EXPECT_TRUE(shown(&front, &back));

    EXPECT_EQ(control_.ask("click back"), "OK");
    ASSERT_TRUE(sim_.wait_for("App returned: 0", 10s, mark)) << sim_.output();
    EXPECT_EQ(sim_.stop(), 0);
}

TEST_F(MessageSystem, ShowsItsArgumentAndEndsOnTheLoadersStop) {
    size_t mark = sim_.output().size();
    ASSERT_TRUE(shell_.send_text("loader open Message Card missing\r\n"));
    ASSERT_TRUE(sim_.wait_for("Showing \"Card missing\"", 10s, mark)) << sim_.output();
    std::string front, back;
    EXPECT_TRUE(shown(&front, &back));
    ASSERT_TRUE(shell_.send_text("loader kill\r\n"));
    ASSERT_TRUE(sim_.wait_for("App returned: 0", 10s, mark)) << sim_.output();
    EXPECT_EQ(sim_.stop(), 0);
}

} // namespace
