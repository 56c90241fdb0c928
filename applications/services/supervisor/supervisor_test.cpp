// The supervisor on the virtual clock over both displays (the GUI's layers and themes on a card
// with the asset bundle), the real storage service, log storage and low-power queue, and stand-ins
// of the power record (answers and kept requests), the co-processor link, Matter and the script
// runner: each warning with its texts and input rule, the critical-battery countdown, the automatic
// reboots and the card repair actions. ctest runs each case in a process of its own, so every case
// starts within the device's first 30 s of uptime.
#include "supervisor_internal.h"

#include <builtin_images.h>
#include <device_info.h>
#include <intercom_fake.h>
#include <log_storage.h>
#include <low_power_internal.h>
#include <matter_fake.h>
#include <orvo_hal_nvm.h>
#include <orvo_hal_serial_control.h>
#include <power_test_record.h>
#include <widget_module_test_support.h>

#include <core/log_test_support.h>
#include <core/sim_clock.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using addons_test::Card;

// The record is closed again at once, so the pointer stays usable only because the services and
// objects behind these records live on after the call. Opening also waits for the record's owner,
// which lets shared_services() use it purely as a wait, with T = void.
template <typename T>
T* open_record(const char* name) {
    T* object = static_cast<T*>(orvo_record_open(name));
    orvo_record_close(name);
    return object;
}

void noop_sleep(void*, bool) {}

// The services every case shares, once per process.
LowPower* shared_services() {
    // A static variable, so the captureless lambdas below can reach it by name. call_once keeps
    // the services single even when several cases run in one process; a second run would start a
    // second set of threads and create the same records again.
    static LowPower* low_power = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        orvo_hal_nvm_init();
        orvo_hal_serial_control_init();
        intercom_fake::start();
        DeviceInfo* info = device_info_alloc();
        orvo_record_create(RECORD_DEVICE_INFO, info);
        // Static for two reasons: the service thread uses it after this lambda has returned, and
        // an entry function without captures can only name objects of static storage.
        static const LowPowerOutputs outputs = {noop_sleep, noop_sleep, noop_sleep, nullptr};
        auto start = [](const char* name, const char* appid, OrvoThreadCallback entry) {
            OrvoThread* thread = orvo_thread_alloc_service(name, 4096, entry, nullptr);
            orvo_thread_set_appid(thread, appid);
            orvo_thread_start(thread); // serves for the rest of the process
        };
        // The entry must stay without captures to convert to a plain thread callback. low_power is
        // assigned before the record is created, so whoever gets through the wait on that record
        // below finds the pointer set.
        start("LowPowerSrv", "low_power", [](void*) -> int32_t {
            low_power = low_power_alloc_with_outputs(&outputs);
            orvo_record_create(RECORD_LOW_POWER, low_power);
            low_power_run(low_power);
            return 0;
        });
        start("MatterSrv", "matter", matter_srv);
        start("JsRunnerSrv", "js_runner", js_runner_srv);
        start("LogStorageSrv", "log_storage", log_storage_srv);
        // Waits until each of the four started services has published its record. Without it,
        // low_power could still be NULL at the return, and a case could begin while services are
        // still starting, on a clock that SetUp is about to switch.
        for(const char* name : {RECORD_LOW_POWER, RECORD_MATTER, RECORD_JS_RUNNER, RECORD_LOG_STORAGE}) {
            open_record<void>(name);
        }
    });
    return low_power;
}

// What one display's warning screen shows.
struct Screen {
    // The defaults describe a display without a warning view, which is what screen() returns when
    // the System layer has no child.
    bool visible = false;
    std::string primary; // "" when hidden
    std::string auxiliary;
    const void* image = nullptr; // the still icon's source, NULL without one
    bool animated = false;
};

// Runs a real supervisor on a thread of its own while the test thread causes events, moves the
// virtual clock and reads the screens. The helpers that send an event or a key settle before they
// return, so a case can check the result in its next line without sleeping. Switch-offs and
// reboots are only counted by the power record, so a case goes on after them.
class SupervisorTest : public module_test::ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        // Started before the clock turns virtual further down, and left running by TearDown: the
        // next case in the same process gets the same services back.
        low_power_ = shared_services();
        power_test_record_create();
        power_test_record_set_battery_ready(true);
        power_test_record_set_usb_connected(false);
        // The power record's counters are not reset here, so their present values become the zero
        // point for offs() and reboots().
        offs_before_ = power_test_record_off_count();
        reboots_before_ = power_test_record_reboot_count(nullptr);
        // The link status and the NVM record outlive a case. An error status or a debug flag left
        // by an earlier one would change which warnings and reboots this case sees.
        intercom_fake::set_status(IntercomStatusOk);
        orvo_hal_nvm_reset();
        sim_clock_set_virtual(true);
        // Created last, so the captured text holds what the case itself causes and not the start
        // of the services.
        capture_ = std::make_unique<orvo_test::LogCapture>();
    }

    void TearDown() override {
        // Empty when a case never started the supervisor. Otherwise the loop is stopped and the
        // thread joined first, because supervisor_free() runs on that thread and still needs the
        // GUI that ModuleFixture::TearDown() is about to take down.
        if(thread_) {
            supervisor_stop(supervisor_);
            EXPECT_TRUE(thread_->wait_done());
            thread_.reset();
        }
        sim_clock_set_virtual(false);
        capture_.reset();
        ModuleFixture::TearDown();
    }

    // The supervisor's thread: start-up, then the loop until the test ends.
    void start_supervisor() {
        // Allocation, loop and free share one thread, as supervisor_internal.h demands. started_
        // is set after supervisor_ is stored, so a test thread that reads true may also use the
        // pointer.
        thread_ = std::make_unique<orvo_test::TestThread>(
            "Supervisor",
            [this] {
                supervisor_ = supervisor_alloc();
                started_ = true;
                supervisor_run(supervisor_);
                supervisor_free(supervisor_);
            },
            16384);
        thread_->start();
        // Once the threads are idle, the start-up has either finished or is blocked, for example
        // on a record nobody created. The check of started_ tells the two apart and prints the log
        // for the second.
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
        ASSERT_TRUE(started_.load()) << log();
    }

    void settle() {
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    }
    void advance(uint32_t ms) {
        ASSERT_TRUE(sim_clock_advance(ms));
    }
    // Moves the uptime past the first 30 s, in which errors never reboot by themselves.
    void pass_early_window() {
        // Brings the uptime to 31000 ms: at 1200 the step is 30000 + 1000 - 1200 = 29800. The
        // comparison also keeps the unsigned subtraction from wrapping when the window has already
        // passed; then nothing happens.
        const uint32_t now = orvo_get_tick();
        if(now <= SUPERVISOR_AUTO_REBOOT_MIN_UPTIME_MS) advance(SUPERVISOR_AUTO_REBOOT_MIN_UPTIME_MS + 1000 - now);
    }

    // From other threads, as the services publish.
    void power_event(PowerEventType type) {
        // Joining the publisher ensures that the publishing call has returned; settle() then gives
        // the supervisor's thread time to take the event from its queue and redraw. The other
        // event helpers below follow the same pattern.
        orvo_test::TestThread publisher("PowerSrv", [type] { power_test_record_publish(type); });
        publisher.start();
        EXPECT_TRUE(publisher.wait_done());
        settle();
    }
    void link_status(IntercomStatus status) {
        orvo_test::TestThread publisher("IntercomSrv", [status] { intercom_fake::set_status(status); });
        publisher.start();
        EXPECT_TRUE(publisher.wait_done());
        settle();
    }
    void matter_event(MatterEventType type) {
        orvo_test::TestThread publisher("MatterSrv",
                                        [type] { matter_fake_report_event(open_record<Matter>(RECORD_MATTER), type); });
        publisher.start();
        EXPECT_TRUE(publisher.wait_done());
        settle();
    }
    void js_fatal(JsRunnerFatal fatal) {
        orvo_test::TestThread reporter(
            "JsClient", [fatal] { js_runner_report_fatal(open_record<JsRunner>(RECORD_JS_RUNNER), fatal); });
        reporter.start();
        EXPECT_TRUE(reporter.wait_done());
        settle();
    }
    // A key as the GUI thread routes it (System layer first); true when some layer consumed it.
    bool key(InputKey key, InputType type) {
        // A probe on the Main layer, below the System layer, notes whether the key got through;
        // "consumed" means that the probe was not called. The probe is added, used and removed
        // under one GUI lock, so no other key can reach it and no pointer to this fixture stays
        // behind. The lock is released before settle(), which waits for other threads that may
        // need the GUI.
        bool consumed = false;
        gui_lock(&gui_);
        main_layer_saw_ = false;
        gui_layer_add_input_callback(gui_get_layer(&gui_, GuiLayerIdMain), on_main_layer, this);
        InputEvent event{};
        event.key = key;
        event.type = type;
        gui_input_route(&gui_, &event);
        gui_layer_remove_input_callback(gui_get_layer(&gui_, GuiLayerIdMain), on_main_layer);
        consumed = !main_layer_saw_;
        gui_unlock(&gui_);
        settle();
        return consumed;
    }
    static bool on_main_layer(const InputEvent*, void* context) {
        static_cast<SupervisorTest*>(context)->main_layer_saw_ = true;
        return true;
    }

    // Reads the warning from the widget tree by position: view, inner box, then icon box (0),
    // animation player (1) and labels (2), with the primary text before the auxiliary one. A
    // change of the status view's child order must be repeated here. A hidden label reads as "".
    // The image is the widget's own pointer and not a copy, so evaluate it before the next event
    // changes the screen.
    Screen screen(GuiDisplayId display) {
        Screen s;
        gui_lock(&gui_);
        lv_obj_t* layer_root = &root(GuiLayerIdSystem, display)->base;
        lv_obj_t* view = lv_obj_get_child(layer_root, 0);
        if(view) {
            lv_obj_t* inner = lv_obj_get_child(view, 0);
            lv_obj_t* box = lv_obj_get_child(inner, 0);
            lv_obj_t* player = lv_obj_get_child(inner, 1);
            lv_obj_t* labels = lv_obj_get_child(inner, 2);
            auto text = [](lv_obj_t* label) {
                return lv_obj_has_flag(label, LV_OBJ_FLAG_HIDDEN) ? std::string() : std::string(lv_label_get_text(label));
            };
            s.visible = !lv_obj_has_flag(view, LV_OBJ_FLAG_HIDDEN);
            s.primary = text(lv_obj_get_child(labels, 0));
            s.auxiliary = text(lv_obj_get_child(labels, 1));
            if(!lv_obj_has_flag(box, LV_OBJ_FLAG_HIDDEN)) s.image = lv_image_get_src(lv_obj_get_child(box, 0));
            s.animated = !lv_obj_has_flag(player, LV_OBJ_FLAG_HIDDEN);
        }
        gui_unlock(&gui_);
        return s;
    }
    // Returns "" both for no icon and for a built-in image. Only a file source is a character
    // string, so the type has to be checked before the cast.
    static std::string image_path(const Screen& s) {
        return s.image && lv_image_src_get_type(s.image) == LV_IMAGE_SRC_FILE ? static_cast<const char*>(s.image) : "";
    }

    // Switch-offs and reboots the power record was asked for during this case.
    uint32_t offs() const {
        return power_test_record_off_count() - offs_before_;
    }
    // Pass a pointer to learn the mode of the latest reboot as well. Callers preset it to
    // PowerRebootHardware, so that finding PowerRebootNormal proves the value was really reported.
    uint32_t reboots(PowerRebootMode* last_mode = nullptr) const {
        return power_test_record_reboot_count(last_mode) - reboots_before_;
    }

    // Holds are counted on the low-power service's own thread, hence the settle() before the read.
    // The number may include holds of others, so cases compare it with a value taken after the
    // supervisor's start.
    uint32_t low_power_holds() {
        settle();
        return low_power_->lock_count;
    }
    std::string log() const {
        return capture_->text();
    }
    // Counts occurrences in the log, which shows that something happened once and was not repeated
    // on later ticks; a plain find() could not tell.
    size_t count(const std::string& text) const {
        const std::string l = log();
        size_t n = 0;
        for(size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) n++;
        return n;
    }

    // Card volumes through the storage service.
    FS_Error volume(std::function<FS_Error(Storage*)> call) {
        // Starts as an error, so a call that never ran cannot pass for FSE_OK. The lambda may
        // capture by reference because the client thread is joined before this function returns.
        FS_Error error = FSE_INTERNAL;
        orvo_test::TestThread client("StorageClient", [&] { error = call(Card::get().storage()); });
        client.start();
        EXPECT_TRUE(client.wait_done());
        return error;
    }
    // After a repair the card is mounted again with its assets, as a restart would leave it.
    void restore_card() {
        // Volume 0 is "/bkp" and 1 is "/ext". Only a volume still without a file system gets a new
        // one; one that the repair has formatted keeps its own.
        for(uint8_t v = 0; v < 2; v++) {
            if(sim_card_volume_fs_type(v) == SimCardFsNone) sim_card_volume_set_fs(v, SimCardFsExFat, 0);
        }
        // The results of the mounts are not checked. The read-only mark is put back because the
        // backup cases cleared it, and "/ext" must be mounted before the assets are copied onto
        // it.
        volume([](Storage* s) { return storage_sd_mount(s, "/bkp"); });
        volume([](Storage* s) {
            storage_backup_set_readonly(s, true);
            return FSE_OK;
        });
        volume([](Storage* s) { return storage_sd_mount(s, "/ext"); });
        fs::copy(QUILBEX_TEST_ASSETS_BUNDLE_DIR, Card::get().host("/ext/apps_assets"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    uint32_t offs_before_ = 0;
    uint32_t reboots_before_ = 0;
    LowPower* low_power_ = nullptr;
    // Belongs to the supervisor's thread, which frees it when its loop ends; the test thread may
    // use it between start_supervisor() and the stop in TearDown.
    Supervisor* supervisor_ = nullptr;
    std::atomic<bool> started_{false};
    // A plain bool is enough: gui_input_route() calls the probe on the thread that called key(),
    // under the GUI lock.
    bool main_layer_saw_ = false;
    std::unique_ptr<orvo_test::TestThread> thread_;
    std::unique_ptr<orvo_test::LogCapture> capture_;
};

// ---- Each warning ---------------------------------------------------------------------------------

struct WarningCase {
    const char* name;
    // Takes the base fixture because SupervisorWarnings, which has this struct as its parameter
    // type, is not declared yet. The lambdas cast back to it, which holds since the only caller
    // passes a SupervisorWarnings.
    std::function<void(SupervisorTest&)> cause; // after the supervisor started
    const char* log_line;
    std::string front_primary, front_auxiliary, front_image, back_primary, back_auxiliary, back_image;
    // When true, the image fields are not compared and stay empty in the table.
    bool animated;
    // True when the warning swallows keys. A critical battery is the one row with false: the
    // device remains usable during the countdown.
    bool locks_input;
};

// Must stay above the constants built from it, since objects in one source file are constructed
// from top to bottom.
const std::string kImages = "/ext/apps_assets/shared/images/";
const std::string kErrorFront = kImages + "error_front_8x8.image";
const std::string kErrorBack = kImages + "error_back_11x11.image";
const std::string kRestartHint = "To restart device, hold\nBACK + START buttons";

// The event helpers are protected in SupervisorTest. These using-declarations make them public, so
// that the table's lambdas, which are not members, can call them.
class SupervisorWarnings : public SupervisorTest, public ::testing::WithParamInterface<WarningCase> {
public:
    using SupervisorTest::js_fatal;
    using SupervisorTest::link_status;
    using SupervisorTest::matter_event;
    using SupervisorTest::power_event;
};

// The clock is not advanced, so the critical battery still reads 00:30, and the script and link
// errors fall into the early window, in which they show their warning and reboot nothing.
TEST_P(SupervisorWarnings, ShowOnBothDisplaysWithTheirTextsAndInputRule) {
    const WarningCase& c = GetParam();
    start_supervisor();
    const uint32_t holds = low_power_holds();
    EXPECT_FALSE(screen(GuiDisplayIdFront).visible);
    EXPECT_FALSE(key(InputKeyBack, InputTypeShort)); // nothing shown: keys reach the application
    c.cause(*this);
    EXPECT_NE(log().find(c.log_line), std::string::npos) << log();
    const Screen front = screen(GuiDisplayIdFront);
    const Screen back = screen(GuiDisplayIdBack);
    EXPECT_TRUE(front.visible);
    EXPECT_TRUE(back.visible);
    EXPECT_EQ(front.primary, c.front_primary);
    EXPECT_EQ(front.auxiliary, c.front_auxiliary);
    EXPECT_EQ(back.primary, c.back_primary);
    EXPECT_EQ(back.auxiliary, c.back_auxiliary);
    EXPECT_EQ(front.animated, c.animated);
    EXPECT_EQ(back.animated, c.animated);
    if(!c.animated) {
        EXPECT_EQ(image_path(front), c.front_image);
        EXPECT_EQ(image_path(back), c.back_image);
    }
    EXPECT_EQ(key(InputKeyBack, InputTypeShort), c.locks_input);
    EXPECT_EQ(key(InputKeyOk, InputTypePress), c.locks_input); // no OK action on these
    EXPECT_EQ(low_power_holds(), holds + 1); // the displays stay awake while it shows
    EXPECT_EQ(reboots(), 0u);
    EXPECT_EQ(offs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Each, SupervisorWarnings,
    ::testing::Values(
        WarningCase{
            "BatteryMissing",
            [](SupervisorTest& t) { static_cast<SupervisorWarnings&>(t).power_event(PowerEventBatteryNotPresent); },
            "Battery not present warning received", "Battery issue,\ncontact support", "",
            kImages + "missing_battery_front_8x8.image", "Battery issue", "Please contact support", kErrorBack, false,
            true},
        WarningCase{
            "BatteryCritical",
            [](SupervisorTest& t) { static_cast<SupervisorWarnings&>(t).power_event(PowerEventBatteryCriticalStart); },
            "Battery critical warning received", "Connect charger", "Power off in 00:30",
            kImages + "low_battery_front_8x8.image", "Connect charger", "Power off in 00:30", kErrorBack, false, false},
        WarningCase{
            "MatterReboot",
            [](SupervisorTest& t) { static_cast<SupervisorWarnings&>(t).matter_event(MatterEventTypeWillReboot); },
            "Will Reboot event received", "Restarting device", "", "", "Restarting device", "", "", true, true},
        WarningCase{"ScriptFatalEarly",
                    [](SupervisorTest& t) { static_cast<SupervisorWarnings&>(t).js_fatal(JsRunnerFatalGeneric); },
                    "JS fatal event received with code 0", "JS fatal error,\nrestart device", "", kErrorFront,
                    "JavaScript error", kRestartHint, kErrorBack, false, true},
        WarningCase{"ScriptOutOfMemoryEarly",
                    [](SupervisorTest& t) { static_cast<SupervisorWarnings&>(t).js_fatal(JsRunnerFatalOutOfMemory); },
                    "JS fatal event received with code 1", "App crashed,\nRestart device", "", kErrorFront,
                    "App crashed", "Out of memory: heap overflow.\nRestart device.", kErrorBack, false, true},
        WarningCase{
            "LinkFramingErrorEarly",
            [](SupervisorTest& t) { static_cast<SupervisorWarnings&>(t).link_status(IntercomStatusErrorFraming); },
            "Intercom error received: 0x3", "System error,\nrestart device", "", kErrorFront, "System error",
            kRestartHint, kErrorBack, false, true}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

TEST_F(SupervisorTest, NoBatteryAtStartShowsTheBatteryWarning) {
    // Set before the start and with no event published, so the warning can only come from the
    // supervisor's own look at the battery while it starts.
    power_test_record_set_battery_ready(false);
    start_supervisor();
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "Battery issue");
    power_event(PowerEventBatteryPresent);
    EXPECT_NE(log().find("Battery present event received"), std::string::npos);
    EXPECT_FALSE(screen(GuiDisplayIdFront).visible);
    EXPECT_FALSE(screen(GuiDisplayIdBack).visible);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, ""); // texts cleared when hidden
    EXPECT_FALSE(key(InputKeyBack, InputTypeShort));
}

TEST_F(SupervisorTest, OtherEventsChangeNothing) {
    start_supervisor();
    const uint32_t holds = low_power_holds();
    power_event(PowerEventBatteryLowStart);
    power_event(PowerEventChargingStateUpdate);
    matter_event(MatterEventTypeCommissioning);
    // Leaves the Ok set in SetUp first, so that the following Ok is a real change of status.
    // Neither value counts as an error.
    link_status(IntercomStatusUnknown);
    link_status(IntercomStatusOk);
    EXPECT_FALSE(screen(GuiDisplayIdFront).visible);
    EXPECT_EQ(low_power_holds(), holds);
    EXPECT_NE(log().find("All partitions are OK"), std::string::npos);
    EXPECT_EQ(log().find("Intercom error"), std::string::npos);
}

TEST_F(SupervisorTest, TheLowestWarningShowsAndTheOthersWaitBehindIt) {
    start_supervisor();
    const uint32_t holds = low_power_holds();
    // Raised from the highest type to the lowest, so each new warning takes over the screen. With
    // types 8, 2 and 0 the active set goes 0x100, 0x104, 0x105, and the lowest set bit is shown.
    // Clearing bit 0 gives 0x104 again, and the reboot warning returns without a new event.
    link_status(IntercomStatusErrorFraming);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "System error");
    matter_event(MatterEventTypeWillReboot);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "Restarting device");
    power_event(PowerEventBatteryNotPresent);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "Battery issue");
    EXPECT_EQ(low_power_holds(), holds + 1); // one hold for the whole set
    power_event(PowerEventBatteryPresent);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "Restarting device");
    EXPECT_EQ(low_power_holds(), holds + 1);
}

TEST_F(SupervisorTest, ATypeBeyondTheTableStopsTheSystem) {
    start_supervisor();
    // SupervisorWarningTypeCount is 9, the first index past the table. EXPECT_DEATH makes the call
    // in a child process, so the supervisor of this process lives on and TearDown can stop it.
    EXPECT_DEATH(supervisor_update_warning(supervisor_, SupervisorWarningTypeCount, true),
                 "Invalid SupervisorWarningType value");
}

// ---- The countdown --------------------------------------------------------------------------------

TEST_F(SupervisorTest, CriticalBatteryCountsDownAndSwitchesOffAtZero) {
    start_supervisor();
    power_event(PowerEventBatteryCriticalStart);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:30");
    advance(1000);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:29");
    EXPECT_EQ(screen(GuiDisplayIdBack).auxiliary, "Power off in 00:29");
    // 20 s have now passed, which leaves 10. The next step of 9 s ends at 1, one tick before the
    // switch-off, to pin down that it comes at 0 and not earlier.
    advance(19000);
    EXPECT_EQ(screen(GuiDisplayIdBack).auxiliary, "Power off in 00:10");
    EXPECT_EQ(offs(), 0u);
    EXPECT_FALSE(key(InputKeyOk, InputTypeShort)); // the device stays usable meanwhile
    advance(9000);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:01");
    EXPECT_EQ(offs(), 0u);
    advance(1000);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:00");
    EXPECT_NE(log().find("Battery critical timeout reached"), std::string::npos);
    EXPECT_EQ(offs(), 1u);
    advance(5000); // switched off once, not again on every later tick
    EXPECT_EQ(offs(), 1u);
}

TEST_F(SupervisorTest, ChargingClearsTheWarningAndANewCriticalStartsFromThirty) {
    start_supervisor();
    const uint32_t holds = low_power_holds();
    power_event(PowerEventBatteryCriticalStart);
    advance(12000);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:18");
    power_event(PowerEventBatteryCriticalStop); // the cable went in: the battery is Normal again
    EXPECT_NE(log().find("Clearing battery critical warning"), std::string::npos);
    EXPECT_FALSE(screen(GuiDisplayIdFront).visible);
    EXPECT_EQ(low_power_holds(), holds);
    // Longer than the 18 s that were left, so a countdown still running unseen would have switched
    // the device off here.
    advance(30000);
    EXPECT_EQ(offs(), 0u);
    power_event(PowerEventBatteryCriticalStart);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:30");
    advance(1000);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:29");
}

TEST_F(SupervisorTest, ARefusedPowerOffStopsTheCountdownAndKeepsTheWarning) {
    // With USB connected, the power record refuses the switch-off and counts none. The countdown
    // has still reached its end, so the screen stays at 00:00.
    power_test_record_set_usb_connected(true);
    start_supervisor();
    power_event(PowerEventBatteryCriticalStart);
    advance(30000);
    EXPECT_EQ(count("Battery critical timeout reached"), 1u);
    EXPECT_NE(log().find("Power off failed"), std::string::npos);
    EXPECT_EQ(offs(), 0u);
    advance(10000);
    EXPECT_EQ(count("Battery critical timeout reached"), 1u);
    EXPECT_EQ(count("Power off failed"), 1u);
    EXPECT_TRUE(screen(GuiDisplayIdFront).visible);
    EXPECT_EQ(screen(GuiDisplayIdFront).auxiliary, "Power off in 00:00");
}

TEST_F(SupervisorTest, AMissingBatteryAboveTheCountdownPausesIt) {
    start_supervisor();
    power_event(PowerEventBatteryCriticalStart);
    advance(5000);
    power_event(PowerEventBatteryNotPresent);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "Battery issue");
    // Only 25 s were left, so 40 s would have been enough to switch off if the hidden countdown
    // went on. It resumes at 00:25 when the battery warning above it clears.
    advance(40000);
    EXPECT_EQ(offs(), 0u);
    power_event(PowerEventBatteryPresent);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "Connect charger");
    EXPECT_EQ(screen(GuiDisplayIdBack).auxiliary, "Power off in 00:25");
    advance(1000);
    EXPECT_EQ(screen(GuiDisplayIdBack).auxiliary, "Power off in 00:24");
}

// ---- Automatic reboots ----------------------------------------------------------------------------

TEST_F(SupervisorTest, ALinkErrorWritesTheFailureLogAndRebootsOnceTheDeviceHasRunAWhile) {
    start_supervisor();
    pass_early_window();
    const fs::path failure_log = Card::get().host(SUPERVISOR_INTERCOM_FAILURE_LOG);
    // Removes a file left by an earlier run, so that its existence below proves that this error
    // wrote it. A missing file is no error for fs::remove().
    fs::remove(failure_log);
    link_status(IntercomStatusErrorTimeout);
    advance(200); // the reboot follows 100 ms after its log line
    EXPECT_NE(log().find("Intercom error received: 0x4"), std::string::npos);
    ASSERT_TRUE(fs::exists(failure_log));
    EXPECT_NE(Card::get().text(SUPERVISOR_INTERCOM_FAILURE_LOG).find("Intercom error received: 0x4"), std::string::npos);
    PowerRebootMode mode = PowerRebootHardware;
    EXPECT_EQ(reboots(&mode), 1u);
    EXPECT_EQ(mode, PowerRebootNormal);
    EXPECT_NE(log().find("Rebooting..."), std::string::npos);
    // The reboot came back (it cannot here): the warning shows instead
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "System error");
}

TEST_F(SupervisorTest, ABuildMismatchOrTheDebugFlagNeverReboots) {
    start_supervisor();
    pass_early_window();
    // Tested before the debug flag is set, so the flag cannot be what holds this reboot back. The
    // 200 ms at the end cover the reboot delay for all three errors.
    link_status(IntercomStatusErrorSync);
    EXPECT_NE(log().find("Intercom error received: 0x2"), std::string::npos);
    EXPECT_EQ(screen(GuiDisplayIdBack).primary, "System error");
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
    link_status(IntercomStatusErrorFraming);
    js_fatal(JsRunnerFatalOutOfMemory);
    advance(200);
    EXPECT_EQ(reboots(), 0u);
    EXPECT_EQ(log().find("Rebooting..."), std::string::npos);
    orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
}

TEST_F(SupervisorTest, AScriptFatalErrorRebootsOnceTheDeviceHasRunAWhile) {
    start_supervisor();
    pass_early_window();
    js_fatal(JsRunnerFatalGeneric);
    advance(200);
    EXPECT_EQ(reboots(), 1u);
    EXPECT_NE(log().find("Rebooting..."), std::string::npos);
}

// ---- The card ------------------------------------------------------------------------------------

struct CardCase {
    const char* name;
    std::vector<const char*> unmounted;
    const char* found; // the start-up's line
    // The card's icons lie in "/ext", so a layout without that volume has to show the images built
    // into the firmware. With only "/bkp" missing, the icons still come from the card.
    bool built_in_images;
    // START is accepted for the repair as well as OK; the backup case uses it to cover that.
    InputKey ok_key;
    // One missing volume is formatted alone, while two missing ones lead to a new file system for
    // the card.
    std::vector<std::string> repair_lines;
};

class SupervisorCard : public SupervisorTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(SupervisorCard, ShowsTheRepairScreenAndRepairsOnOk) {
    const CardCase& c = GetParam();
    for(const char* path : c.unmounted) {
        // The volume lost its file system and is mounted again, as a card whose volume cannot be
        // mounted is at start
        const bool backup = std::string(path) == "/bkp";
        sim_card_volume_set_fs(backup ? 0 : 1, SimCardFsNone, 0);
        // "/bkp" is read-only only once it passed its start-up check
        if(backup)
            volume([](Storage* s) {
                storage_backup_set_readonly(s, false);
                return FSE_OK;
            });
        // The volume was already mounted, so it has to be unmounted and mounted again for the loss
        // to show. Both checks below must fail, or the case would start the supervisor on a
        // working card.
        volume([path](Storage* s) { return storage_sd_unmount(s, path); });
        ASSERT_NE(volume([path](Storage* s) { return storage_sd_mount(s, path); }), FSE_OK);
        ASSERT_NE(volume([path](Storage* s) { return storage_sd_status(s, path); }), FSE_OK);
    }
    // Serves as a marker in the NVM record: the repair must have wiped it by the end. The reboot
    // after a repair also needs no pass_early_window(), unlike the automatic ones.
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
    start_supervisor();
    EXPECT_NE(log().find(c.found), std::string::npos) << log();
    const Screen front = screen(GuiDisplayIdFront);
    const Screen back = screen(GuiDisplayIdBack);
    EXPECT_EQ(front.primary, "Storage error\nOK = reset device");
    EXPECT_EQ(back.primary, "Storage error,\npress OK to reset device");
    if(c.built_in_images) {
        EXPECT_EQ(front.image, &I_error_front_8x8);
        EXPECT_EQ(back.image, &I_error_back_11x11);
    } else {
        EXPECT_EQ(image_path(front), kErrorFront);
        EXPECT_EQ(image_path(back), kErrorBack);
    }
    // Other keys are swallowed; so is a release or a short press of OK
    EXPECT_TRUE(key(InputKeyBack, InputTypeShort));
    EXPECT_TRUE(key(InputKeyOk, InputTypeShort));
    // Shows that a short OK is swallowed without starting the repair, which erases data; only the
    // press event below does.
    EXPECT_EQ(count("OK pressed event received"), 0u);
    EXPECT_TRUE(key(c.ok_key, InputTypePress));
    advance(200);
    EXPECT_NE(log().find("OK pressed event received"), std::string::npos);
    for(const std::string& line : c.repair_lines)
        EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
    EXPECT_EQ(screen(GuiDisplayIdFront).primary, "Resetting device...\nPlease wait");
    EXPECT_EQ(screen(GuiDisplayIdBack).auxiliary, "");
    EXPECT_EQ(screen(GuiDisplayIdBack).image, nullptr);
    EXPECT_FALSE(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)); // the whole record was cleared
    PowerRebootMode mode = PowerRebootHardware;
    EXPECT_EQ(reboots(&mode), 1u);
    EXPECT_EQ(mode, PowerRebootNormal);
    // The reboot is only counted here, so nothing mounts the card again or brings back its assets,
    // which later cases in the same process need for their icons.
    restore_card();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SupervisorCard,
    ::testing::Values(CardCase{"NoExternal",
                               {"/ext"},
                               "External partition not found",
                               true,
                               InputKeyOk,
                               {"Formatting /ext partition...", "Partition /ext formatted successfully"}},
                      CardCase{"NoBackup",
                               {"/bkp"},
                               "Backup partition not found",
                               false,
                               InputKeyStart,
                               {"Formatting /bkp partition...", "Partition /bkp formatted successfully"}},
                      CardCase{"NoPartitions",
                               {"/bkp", "/ext"},
                               "No partitions found",
                               true,
                               InputKeyOk,
                               {"Creating filesystem...", "Filesystem was successfully created"}}),
    [](const ::testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

// Needs no fixture, as the function only writes text. 75 is beyond the 30 s countdown and checks
// the minutes: 75 = 1 * 60 + 15 gives 01:15, and 9 checks the leading zero.
TEST(SupervisorCountdownText, MinutesAndSeconds) {
    const std::pair<size_t, const char*> rows[] = {
        {30, "Power off in 00:30"}, {9, "Power off in 00:09"}, {0, "Power off in 00:00"}, {75, "Power off in 01:15"}};
    for(const auto& [seconds, text] : rows) {
        char out[32];
        supervisor_format_countdown(out, sizeof(out), seconds);
        EXPECT_STREQ(out, text);
    }
}

} // namespace
