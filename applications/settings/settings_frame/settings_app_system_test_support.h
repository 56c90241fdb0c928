// For system tests of the settings and diagnostic applications: a running quilbex-sim with its
// control socket (keys, encoder, frames), the TCP shell (loader, sysctl, commands) and the HTTP
// API on the USB interface.
#pragma once

#include <http_api_test_client.h>
#include <sim_panel_test_client.h>
#include <eventually.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace settings_system_test {

using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";
constexpr int kFrontWidth = 72;
constexpr int kBackWidth = 160;

/** The frames as the control socket gives them: front "rrggbb" per pixel, back one hex digit. */
struct Frames {
    std::string front;
    std::string back;

    std::string front_pixel(int x, int y) const {
        const size_t at = size_t(y * kFrontWidth + x) * 6;
        return front.size() >= at + 6 ? front.substr(at, 6) : std::string("?");
    }
    char back_pixel(int x, int y) const {
        const size_t at = size_t(y * kBackWidth + x);
        return back.size() > at ? back[at] : '?';
    }
    /** Pixels of the back display's area that are not black. */
    int back_lit(int x0, int y0, int x1, int y1) const {
        int lit = 0;
        for(int y = y0; y < y1; y++)
            for(int x = x0; x < x1; x++) lit += back_pixel(x, y) != '0';
        return lit;
    }
    int front_lit(int x0, int y0, int x1, int y1) const {
        int lit = 0;
        for(int y = y0; y < y1; y++)
            for(int x = x0; x < x1; x++) lit += front_pixel(x, y) != "000000";
        return lit;
    }
};

class SettingsAppSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = quilbex_test::SimProcess::make_temp_dir("settings_app_control");
        control_path_ = dir + "/control.sock";
        const std::string& socket_path = control_path_;
        quilbex_test::SimProcess::Options options;
        prepare(options);
        if(HasFatalFailure()) return;
        options.extra_args.insert(options.extra_args.end(), {"--control", socket_path});
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete", 30s)) << sim_.output();
        ASSERT_TRUE(sim_.wait_for("Starting Kivo")) << sim_.output();
        ASSERT_TRUE(control_.connect_unix(socket_path));
        ASSERT_TRUE(shell_.connect_tcp(kUsb, sim_.host_port(23)));
        ASSERT_TRUE(shell_.wait_for(">: ")) << shell_.received();
    }

    /** After the device restarted (the program starts again in place): both connections again. */
    void reconnect() {
        ASSERT_TRUE(control_.connect_unix(control_path_));
        ASSERT_TRUE(shell_.connect_tcp(kUsb, sim_.host_port(23)));
        ASSERT_TRUE(shell_.wait_for(">: ", std::chrono::seconds(20))) << shell_.received();
    }

    /** Before the start: a test may set up the device folder and the options. */
    virtual void prepare(quilbex_test::SimProcess::Options&) {}

    /** Runs a shell command and waits for the next prompt; the text before it. */
    std::string run(const std::string& command, std::chrono::milliseconds timeout = 20s) {
        const size_t from = shell_.received().size();
        EXPECT_TRUE(shell_.send_text(command + "\r\n"));
        EXPECT_TRUE(shell_.wait_for(">: ", timeout)) << shell_.received();
        return shell_.received().substr(from);
    }

    /** Starts an application by its name through the loader and waits for the loader's line, and
     * for `ready` (a line the application logs once its screen is built) when given. */
    void open(const std::string& name, const std::string& ready = "") {
        const size_t mark = sim_.output().size();
        run("loader open \"" + name + "\"");
        ASSERT_TRUE(sim_.wait_for("Starting " + name, 10s, mark)) << sim_.output();
        if(!ready.empty()) {
            ASSERT_TRUE(sim_.wait_for(ready, 10s, mark)) << sim_.output().substr(mark);
        }
    }

    /** One row of a walk through an application: control lines, then the log line they lead to. */
    struct Step {
        std::vector<std::string> keys;
        std::string shows;
    };
    /** Runs the rows in order; each must log its line after its keys. */
    void walk(const std::vector<Step>& steps) {
        for(const Step& step : steps) {
            const size_t at = mark();
            std::string keys;
            for(const std::string& k : step.keys) {
                key(k);
                keys += k + "; ";
            }
            ASSERT_TRUE(logged(step.shows, at)) << keys << "-> " << step.shows << "\n" << sim_.output().substr(at);
        }
    }

    /** Sends a control line and checks it was taken. */
    void key(const std::string& line) {
        EXPECT_EQ(control_.ask(line), "OK") << line;
    }

    /** Waits for a log line after `mark` (an earlier output size). */
    bool logged(const std::string& text, size_t mark, std::chrono::milliseconds timeout = 10s) {
        return sim_.wait_for(text, timeout, mark);
    }
    size_t mark() const {
        return sim_.output().size();
    }

    Frames frames() {
        Frames f;
        f.front = strip(control_.ask("frame front"));
        f.back = strip(control_.ask("frame back"));
        return f;
    }

    /** Asks for frames until `ok` holds, for at most `timeout`. */
    bool frames_become(const std::function<bool(const Frames&)>& ok, Frames* out, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            *out = frames();
            if(ok(*out)) return true;
            std::this_thread::sleep_for(20ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }

    http_api_test::Reply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return http_api_test::curl(kUsb, sim_.host_port(80), path, args);
    }

    /** Waits until GET `path` answers exactly `body`. */
    bool api_becomes(const std::string& path, const std::string& body, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            last_api_ = api(path).body;
            if(last_api_ == body) return true;
            std::this_thread::sleep_for(50ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }

    static std::string strip(const std::string& answer) {
        return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
    }

    /** The control socket's path (it stays across the device's resets). */
    const std::string& control_path() const {
        return control_path_;
    }

    std::string control_path_;
    quilbex_test::SimProcess sim_;
    panel_test::Stream control_;
    panel_test::Stream shell_;
    std::string last_api_;
};

} // namespace settings_system_test
