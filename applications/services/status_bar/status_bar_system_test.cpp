// The status bar on the running device: its column at the right edge of the back display shows the
// sound, the USB cable and the battery; pulling the cable takes the USB mark away.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim_device_test_client.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;

// Lit pixels of the back frame (packed 4-bit, 160 x 80) in a rectangle.
int lit(const std::string& answer, int x1, int y1, int x2, int y2) {
    if(answer.rfind("OK ", 0) != 0 || answer.size() != 3 + 12800) return -1;
    int count = 0;
    for(int y = y1; y <= y2; y++) {
        for(int x = x1; x <= x2; x++) {
            const int index = y * 160 + x;
            const char hex = answer[3 + (index / 2) * 2 + (index % 2)];
            if(hex != '0') count++;
        }
    }
    return count;
}

// Polls the back frame (bounded) until the rectangle's lit-pixel count satisfies `ok`.
template <typename Ok>
bool becomes(Stream& control, int x1, int y1, int x2, int y2, Ok ok) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    do {
        if(ok(lit(control.ask("frame back"), x1, y1, x2, y2))) return true;
        std::this_thread::sleep_for(100ms);
    } while(std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST(StatusBarSystem, TheColumnFollowsTheUsbCable) {
    panel_test::RunningDevice device;
    std::string error;
    ASSERT_TRUE(device.start("status_bar_system", error)) << error;
    Stream& control = device.control;

    // Top down, BLE hidden (not available): Wi-Fi (disconnected) at rows 2..9, the sound at
    // 11..20, the USB plug at 22..35, and the battery at the bottom
    auto any = [](int n) { return n > 0; };
    EXPECT_TRUE(becomes(control, 148, 2, 159, 9, any)) << control.ask("frame back");
    EXPECT_TRUE(becomes(control, 148, 11, 159, 20, any));
    EXPECT_TRUE(becomes(control, 148, 22, 159, 35, any));
    EXPECT_TRUE(becomes(control, 148, 50, 159, 78, [](int n) { return n > 40; })); // outline, bar, charge
    EXPECT_EQ(control.ask("usb unplug"), "OK unplugged");
    EXPECT_TRUE(becomes(control, 148, 22, 159, 35, [](int n) { return n == 0; })) << control.ask("frame back");
    EXPECT_EQ(control.ask("usb plug"), "OK plugged");
    EXPECT_TRUE(becomes(control, 148, 22, 159, 35, any));
}

} // namespace
