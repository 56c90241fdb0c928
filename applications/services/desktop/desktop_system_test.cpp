// The desktop on a running quilbex-sim: the mode switch moved through the control socket starts
// each position's application (each changes the front picture), quick moves start only the last
// position's, and the soft-off position puts the front display to sleep until the switch leaves it.
#include <eventually.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

std::string front_frame(panel_test::Stream& control) {
    const std::string answer = control.ask("frame front");
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

bool lit(const std::string& hex) {
    return hex.find_first_not_of('0') != std::string::npos;
}

// Asks for the front frame until `ok` holds (frames follow the GUI's refresh and the matrix's own
// pacing), for at most twenty seconds (a bound for slow sanitizer builds; the outcome is `ok`).
template <typename Ok>
bool front_becomes(panel_test::Stream& control, Ok ok, std::string* frame) {
    return quilbex_test::eventually(
        [&] {
            *frame = front_frame(control);
            return frame->size() == 72u * 16u * 6u && ok(*frame);
        },
        20s);
}

TEST(DesktopSystem, TheSwitchStartsEachPositionsApplicationOnTheDisplays) {
    SimProcess sim;
    const std::string dir = SimProcess::make_temp_dir("desktop_system");
    const std::string socket_path = dir + "/control.sock";
    SimProcess::Options options;
    options.extra_args = {"--control", socket_path};
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));

    // Power On first, then the switch's position (Kivo) replaces it.
    ASSERT_TRUE(sim.wait_for("Starting Power On")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Starting Kivo")) << sim.output();
    std::string kivo;
    ASSERT_TRUE(front_becomes(control, lit, &kivo));

    size_t mark = sim.output().size();
    EXPECT_EQ(control.ask("switch apps"), "OK");
    ASSERT_TRUE(sim.wait_for("Starting AppsMenu", 30s, mark)) << sim.output();
    std::string apps;
    EXPECT_TRUE(front_becomes(
        control, [&](const std::string& f) { return lit(f) && f != kivo; }, &apps));

    // Two moves within the debounce: only the last position's application starts.
    mark = sim.output().size();
    EXPECT_EQ(control.ask_together({"switch status", "switch settings"}), (std::vector<std::string>{"OK", "OK"}));
    ASSERT_TRUE(sim.wait_for("Starting Settings menu", 30s, mark)) << sim.output();
    EXPECT_EQ(sim.find("Starting Kivo", mark), std::string::npos) << sim.output();

    // Off: the soft-off application gives up the low-power hold, so the front display sleeps.
    mark = sim.output().size();
    EXPECT_EQ(control.ask("switch off"), "OK");
    ASSERT_TRUE(sim.wait_for("Starting Software Power Off", 30s, mark)) << sim.output();
    std::string dark;
    EXPECT_TRUE(front_becomes(
        control, [](const std::string& f) { return !lit(f); }, &dark));

    // Leaving Off wakes it with the next application.
    mark = sim.output().size();
    EXPECT_EQ(control.ask("switch kivo"), "OK");
    ASSERT_TRUE(sim.wait_for("Starting Kivo", 30s, mark)) << sim.output();
    std::string again;
    EXPECT_TRUE(front_becomes(control, lit, &again)) << sim.output().substr(mark);

    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
