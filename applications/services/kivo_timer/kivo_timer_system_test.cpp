// The focus timer on a running quilbex-sim: its settings and saved state across reboots and a crash,
// with a write that a crash interrupted left beside the files, an unreadable saved state, and a
// folder or a link in place of the files.
#include <eventually.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;
namespace fs = std::filesystem;

constexpr const char* kShowing = "Showing the timer (theme \"keep_out\")";

// 2025-01-01: in the past of the device's clock, so the snapshot is valid at any start.
const std::string kPausedRest =
    R"({"version":1,"values":{"snapshot":{"snapshot":{"type":"INTERVAL","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":true,"current_interval":1,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":120000,"interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false},"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":1735689600000}}})";

const std::string kCustomSlot =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"keep_out","is_smart_home_enabled":false,"is_show_work_only_enabled":true},"timer_config":{"type":"SIMPLE","total_time_ms":1500000},"metadata":{"sort_order":3,"title":"Mine","id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789"},"timestamp_ms":"1735689600000"},"is_demo_mode_enabled":false}})";

class TimerFiles {
public:
    explicit TimerFiles(const std::string& device) : dir_(device + "/card/ext/apps_data/kivo_timer/") {}
    std::string get(const std::string& name) const {
        std::ifstream in(dir_ + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void put(const std::string& name, const std::string& text) const {
        fs::create_directories(dir_);
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }
    bool exists(const std::string& name) const {
        return fs::exists(dir_ + name);
    }
    // The saved snapshot's "snapshot" object and timestamp.
    std::string saved_type() const {
        return member_text({"values", "snapshot", "snapshot", "type"});
    }
    std::string saved_timestamp() const {
        return member_text({"values", "snapshot", "snapshot_timestamp_ms"});
    }
    std::string member_text(std::initializer_list<const char*> path, const std::string& file = "state.json") const {
        cJSON* root = cJSON_Parse(get(file).c_str());
        const cJSON* item = root;
        for(const char* key : path) item = cJSON_GetObjectItemCaseSensitive(item, key);
        std::string out;
        if(cJSON_IsString(item)) out = item->valuestring;
        if(cJSON_IsNumber(item)) out = std::to_string(static_cast<long long>(item->valuedouble));
        cJSON_Delete(root);
        return out;
    }

private:
    std::string dir_;
};

using quilbex_test::eventually;

// Starts the device on `dir`, with a control socket when a path is given.
bool start_on(SimProcess& sim, const std::string& dir, const std::string& socket_path = "") {
    SimProcess::Options options;
    options.device_dir = dir;
    if(!socket_path.empty()) options.extra_args = {"--control", socket_path};
    return sim.start(options);
}

// A provisioned device folder, powered off.
std::string provisioned_device(const char* name) {
    const std::string dir = SimProcess::make_temp_dir(name);
    SimProcess sim;
    EXPECT_TRUE(start_on(sim, dir));
    EXPECT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    // The timer writes its first saved state from its own thread, which may still be at it when
    // the start-up ends.
    const TimerFiles files(dir);
    EXPECT_TRUE(eventually([&] { return !files.saved_type().empty(); }, 30s)) << sim.output();
    EXPECT_EQ(sim.stop(), 0);
    return dir;
}

TEST(KivoTimerSystem, SessionAndSlotsSurviveRebootsAndACrash) {
    const std::string dir = provisioned_device("kivo_timer_system");
    TimerFiles files(dir);
    // First start wrote both slots' defaults and an empty saved state.
    EXPECT_EQ(files.member_text({"values", "profile", "metadata", "title"}, "settings_kivo.json"), "KIVO");
    EXPECT_EQ(files.saved_type(), "NOT_STARTED");

    files.put("state.json", kPausedRest);
    files.put("settings_custom.json", kCustomSlot);
    // A write interrupted by a crash: the temporary file is cut short, the file itself is intact.
    files.put("state.json.tmp", R"({"version":1,"values":{"snapshot":{"snapsh)");

    SimProcess sim;
    const std::string socket_path = dir + "/control.sock";
    ASSERT_TRUE(start_on(sim, dir, socket_path));
    // The saved session is applied and the application is asked to show it.
    ASSERT_TRUE(sim.wait_for(kShowing, 30s)) << sim.output();
    EXPECT_EQ(files.saved_type(), "INTERVAL");
    EXPECT_EQ(files.member_text({"values", "snapshot", "snapshot", "current_interval"}), "1");
    EXPECT_EQ(files.member_text({"values", "profile", "metadata", "title"}, "settings_custom.json"), "Mine");

    // A reset: the same session comes back.
    size_t mark = sim.output().size();
    sim.signal(SIGHUP);
    ASSERT_TRUE(sim.wait_for(kShowing, 30s, mark)) << sim.output();
    // A crash with reboot: again.
    mark = sim.output().size();
    sim.signal(SIGABRT);
    ASSERT_TRUE(sim.wait_for("Rebooting system.", 30s, mark)) << sim.output();
    ASSERT_TRUE(sim.wait_for(kShowing, 30s, mark)) << sim.output();
    EXPECT_EQ(files.member_text({"values", "profile", "metadata", "title"}, "settings_custom.json"), "Mine");

    // Leaving the application (the switch moves away) ends the session; the saved state follows.
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    // The switch's first report while the timer's application runs is only recorded by the desktop.
    EXPECT_EQ(control.ask("switch kivo"), "OK");
    EXPECT_EQ(control.ask("switch apps"), "OK");
    ASSERT_TRUE(eventually([&] { return files.saved_type() == "NOT_STARTED"; }))
        << files.get("state.json") << sim.output();
    const std::string ended_at = files.saved_timestamp();
    EXPECT_NE(ended_at, "0");

    // After another reset nothing is resumed and the saved state stays as it was.
    mark = sim.output().size();
    sim.signal(SIGHUP);
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s, mark)) << sim.output();
    EXPECT_EQ(files.saved_type(), "NOT_STARTED");
    EXPECT_EQ(files.saved_timestamp(), ended_at);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.find(kShowing, mark), std::string::npos) << sim.output();
    fs::remove_all(dir);
}

std::string front_frame(panel_test::Stream& control) {
    const std::string answer = control.ask("frame front");
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

// Polls the front display until it shows something other than `previous`, for at most `limit`.
std::string next_front(panel_test::Stream& control, const std::string& previous, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string frame;
    do {
        frame = front_frame(control);
        if(!frame.empty() && frame != previous && frame.find_first_not_of('0') != std::string::npos) return frame;
        std::this_thread::sleep_for(20ms);
    } while(std::chrono::steady_clock::now() < deadline);
    return std::string();
}

// A session that was running when the device went off goes on at the next start, with the time
// that passed counted, and the application shows it counting down, second by second.
TEST(KivoTimerSystem, RunningSessionGoesOnAndCountsDownOnTheDisplay) {
    const std::string dir = provisioned_device("kivo_timer_running");
    TimerFiles files(dir);
    const std::string state =
        R"({"version":1,"values":{"snapshot":{"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"time_left_ms":600000,"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":)" +
        std::to_string(SimProcess::device_clock_ms(dir) - 30000) + "}}}";
    files.put("state.json", state);
    SimProcess sim;
    const std::string socket_path = dir + "/control.sock";
    ASSERT_TRUE(start_on(sim, dir, socket_path));
    ASSERT_TRUE(sim.wait_for(kShowing, 30s)) << sim.output();
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    // Each second the text changes: three different pictures in a row, each within 2.5 s.
    std::string frame = next_front(control, "", 5s);
    ASSERT_FALSE(frame.empty());
    for(int i = 0; i < 3; i++) {
        frame = next_front(control, frame, 2500ms);
        ASSERT_FALSE(frame.empty()) << "picture " << i;
    }
    EXPECT_EQ(sim.stop(), 0);
    // Nothing changed the session but the clock: the saved state is the one it started from.
    EXPECT_EQ(files.get("state.json"), state);
    fs::remove_all(dir);
}

TEST(KivoTimerSystem, UnreadableSavedStateIsKeptAsideAndNotResumed) {
    const std::string dir = provisioned_device("kivo_timer_bad_state");
    TimerFiles files(dir);
    const std::string cut = kPausedRest.substr(0, 120);
    files.put("state.json", cut);
    SimProcess sim;
    ASSERT_TRUE(start_on(sim, dir));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    ASSERT_TRUE(eventually([&] { return files.exists("state.json.bad"); }));
    EXPECT_EQ(files.get("state.json.bad"), cut);
    // The fresh state is written once the bad one is aside
    EXPECT_TRUE(eventually([&] { return files.saved_type() == "NOT_STARTED"; })) << files.saved_type();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.find("Showing the timer"), std::string::npos) << sim.output();
    fs::remove_all(dir);
}

// A folder or a link where the settings or the saved state belong is kept aside like an unreadable
// file, and regular files are written in their place.
TEST(KivoTimerSystem, FoldersAndLinksInPlaceOfTheFilesAreKeptAside) {
    const std::string dir = provisioned_device("kivo_timer_not_files");
    TimerFiles files(dir);
    const std::string base = dir + "/card/ext/apps_data/kivo_timer/";
    fs::remove(base + "state.json");
    fs::create_directories(base + "state.json");
    files.put("state.json/inside.txt", "inside");
    const std::string outside = dir + "/outside.json";
    std::ofstream(outside) << kCustomSlot;
    fs::remove(base + "settings_kivo.json");
    fs::create_symlink(outside, base + "settings_kivo.json");
    SimProcess sim;
    ASSERT_TRUE(start_on(sim, dir));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    EXPECT_TRUE(eventually([&] { return files.saved_type() == "NOT_STARTED"; })) << sim.output();
    EXPECT_TRUE(eventually([&] {
        return files.member_text({"values", "profile", "metadata", "title"}, "settings_kivo.json") == "KIVO";
    })) << sim.output();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base + "state.json")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base + "settings_kivo.json")));
    EXPECT_EQ(files.get("state.json.bad/inside.txt"), "inside");
    EXPECT_TRUE(fs::is_symlink(base + "settings_kivo.json.bad"));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kCustomSlot);
    fs::remove_all(dir);
}

} // namespace
