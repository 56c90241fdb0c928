// The focus-timer service on the virtual clock with its real neighbours: the status-lights service
// over the link's test double, the MQTT test double, the Matter service's test double, a stand-in kivo application on the
// application endpoint, and its files behind the storage stand-in. Every case runs in a process of
// its own.
#include "kivo_timer_internal.h"

#include <intercom_fake.h>
#include <kivo_app_api.h>
#include <matter_fake.h>
#include <mqtt_fake.h>
#include <status_lights.h>
#include <storage_host_double.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <orvo_hal.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <applications.h>

#include "temp_dir.h"

using orvo::test::advance;
using orvo::test::settle;

namespace {

namespace fs = std::filesystem;

// The card id that test snapshots and profiles carry. It differs from the id of the KIVO slot's
// defaults, so a profile that came from a test can be told from one the service filled in itself.
constexpr const char* kCard = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
constexpr const char* kDefaultKivoCard = "00000000-0000-0000-0000-000000000000";

// ----- the stand-in kivo application -----

struct FakeApp {
    // Guards `calls` and `peeked`, which the application thread fills while the test thread reads
    // them. `api` and `loop` are not covered: both are set on the application thread before its
    // loop runs.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Set by fake_app_entry() before the record is published, because on_app_queue() takes its
    // messages from here.
    KivoAppApi* api = nullptr;
    OrvoEventLoop* loop = nullptr;
    // When set, the application reads the timer's run and slot "kivo" as it takes a configuration,
    // while the timer waits for the answer.
    std::atomic<bool> peek_on_config{false};
    // Lines written by peek_timer(), which on_app_queue() calls with `mutex` already held; a test
    // has to take the lock before reading them.
    std::vector<std::string> peeked;
};
// A global because the queue callback is subscribed with a null context. Nothing resets it between
// cases, which works only as long as each case has a process to itself.
FakeApp g_app;

// Runs on the application thread while the timer is still waiting for the answer to its
// configuration message. It therefore uses the peek calls, which have to finish without the timer
// thread. The caller holds g_app.mutex, so taking it again in here would deadlock: std::mutex is
// not recursive.
void peek_timer() {
    auto* timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    KivoTimerRunInfo info{};
    KivoTimerPreset preset{};
    kivo_timer_peek_run_info(timer, &info);
    kivo_timer_peek_preset(timer, KivoTimerProfileIdKivo, &preset);
    orvo_record_close(RECORD_KIVO_TIMER);
    // The enum values are written as numbers: a running Simple session with a Simple slot gives
    // "state 1 mode 1 slot mode 1".
    g_app.peeked.push_back("state " + std::to_string(info.state) + " mode " + std::to_string(info.config.mode) +
                           " slot mode " + std::to_string(preset.timer_config.mode));
}

// The application's side of the conversation. Each message is noted first and answered afterwards,
// so by the time the timer gets its answer and goes on, take_app_calls() can already see the call.
void on_app_queue(OrvoEventLoopObject*, void*) {
    KivoApiMessage m;
    // Empties the queue in one callback, since a configuration is normally followed by a show
    // message.
    while(kivo_app_api_take(g_app.api, &m)) {
        {
            // The lock lives in its own block so that it is released before the answer wakes the
            // sender.
            std::lock_guard<std::mutex> lock(g_app.mutex);
            switch(m.type) {
            case KivoApiMessageTypeSetConfig:
                g_app.calls.push_back(std::string("config ") + m.config.theme_name);
                // Must stay ahead of the answer below; after it the timer would no longer be
                // waiting and the peek would prove nothing.
                if(g_app.peek_on_config) peek_timer();
                break;
            case KivoApiMessageTypeShowTimer:
                g_app.calls.push_back("show");
                break;
            case KivoApiMessageTypeRequestExit:
                g_app.calls.push_back("exit");
                break;
            default:
                break;
            }
        }
        // Message types that are not recorded are answered too, so a sender waiting for a reply is
        // not left hanging on them.
        kivo_app_api_answer(&m, KivoStatusOk);
    }
}

int32_t fake_app_entry(void*) {
    g_app.loop = orvo_event_loop_alloc();
    g_app.api = kivo_app_api_alloc();
    orvo_event_loop_subscribe_message_queue(g_app.loop, g_app.api->api_queue, OrvoEventLoopEventIn, on_app_queue,
                                            nullptr);
    orvo_record_create(RECORD_KIVO_APP, g_app.api);
    orvo_event_loop_run(g_app.loop);
    return 0;
}

// Hands over the calls and leaves the list empty, so each check sees only what happened since the
// one before it. The swap is done under the lock, so a call arriving meanwhile lands in the next
// batch.
std::vector<std::string> take_app_calls() {
    std::lock_guard<std::mutex> lock(g_app.mutex);
    std::vector<std::string> out;
    out.swap(g_app.calls);
    return out;
}

// ----- events -----

std::mutex g_events_mutex;
// Texts of the published events in order of arrival, appended by on_event() on the publishing
// thread and emptied by the two take functions.
std::vector<std::string> g_events;

// Turns an event into the short text that the expectations are written in. A Tick is
// elapsed/remaining seconds: one second into a 3 s run reads "Tick 1/2". Modes stay numeric, and
// the cases below show 0 for Infinite, 1 for Simple and 2 for Interval.
std::string describe(const KivoTimerEvent& e) {
    switch(e.type) {
    case KivoTimerEventTypeTick:
        return "Tick " + std::to_string(e.tick.time_elapsed_s) + "/" + std::to_string(e.tick.time_remaining_s);
    case KivoTimerEventTypeModeChanged:
        return "Mode " + std::to_string(e.mode_changed.mode);
    case KivoTimerEventTypeStateChanged:
        // The state value indexes the array directly, so the names must keep the order of the
        // enum, and a state added there needs a name here to avoid reading past the end.
        return std::string("State ") + (const char* const[]){"Idle", "Work", "Rest"}[e.state_changed.state];
    case KivoTimerEventTypeIntervalEnded:
        return std::string("Ended ") + (e.interval_ended.is_forced ? "forced" : "timed");
    case KivoTimerEventTypePaused:
        return std::string(e.paused.is_paused ? "Paused" : "Resumed");
    case KivoTimerEventTypeProfileChanged:
        return "Profile " + std::to_string(e.profile_changed.profile_id);
    case KivoTimerEventTypeSnapshotCreated:
        return "Snapshot";
    default:
        return "?";
    }
}

// The event is turned into text at once, so no pointer to the message is kept after the callback
// returns.
void on_event(const void* message, void*) {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.push_back(describe(*static_cast<const KivoTimerEvent*>(message)));
}

/** Events since the last call, without the snapshot and profile announcements. */
std::vector<std::string> take_events() {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    std::vector<std::string> out;
    for(const std::string& e : g_events) {
        // rfind() with position 0 is a "starts with" test, so it matches "Profile 0" and "Profile
        // 1" alike.
        if(e != "Snapshot" && e.rfind("Profile", 0) != 0) out.push_back(e);
    }
    // The filtered announcements are thrown away here as well; a later take_all_events() will not
    // find them.
    g_events.clear();
    return out;
}

// Unfiltered counterpart of take_events(), used by the fixture to discard whatever its own
// preparation caused.
std::vector<std::string> take_all_events() {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    std::vector<std::string> out;
    out.swap(g_events);
    return out;
}

// ----- fixture -----

constexpr int64_t kStartMs = 1798545600000; // 2026-12-29 12:00:00 UTC

// Sets the device clock, also in the middle of a case to make it jump. A failed assertion leaves
// only this helper, not the test that called it.
void set_rtc(int64_t ms) {
    const DateTimeMs dt = datetime_timestamp_ms_to_datetime(static_cast<uint64_t>(ms));
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&dt));
}

// Brings up the timer and its neighbours in dependency order and leaves them idle with empty
// records. The helpers then follow one pattern: act through call(), which settles the threads, and
// move the virtual clock explicitly with advance() when a case is about time.
class KivoTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        intercom_fake::start_with_service("StatusLightsSrv", 1024, status_lights_srv);
        intercom_fake::set_status(IntercomStatusOk);
        // mkdtemp() replaces the X characters in place, hence the local string with a writable
        // buffer; root_ takes the finished name.
        std::string tmpl = quilbex_test::temp_path("kivo_timer_test_XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        sim_board_init((root_ + "/device").c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        // The clock has to stand at its known time before the timer starts, because the age of a
        // saved session is measured against it: SavedStateTest stamps its file 90 s before this
        // moment.
        set_rtc(kStartMs);
        storage_host_double_start(root_ + "/card");
        start_service("MqttSrv", 8192, mqtt_srv, "mqtt");
        start_service("MatterSrv", 4096, matter_srv, "matter");
        // A virtual call works here because SetUp() runs on the complete object; in the
        // constructor the override of NoAppTest would not be reached.
        if(with_app()) start_service("Kivo", 4096, fake_app_entry, "kivo");
        settle();
        mqtt_ = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
        matter_ = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
        // The last moment to prepare files: storage, MQTT and Matter are up, while the timer has
        // not read anything and timer_ is still null.
        before_start();
        start_timer();
    }
    // Only the files are removed. The service threads are not stopped and last until the process
    // ends. The error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Hook for putting files in place that the timer should find at its start.
    virtual void before_start() {}
    virtual bool with_app() {
        return true;
    }

    // The thread pointer is not kept, as nothing joins or stops these services. The application id
    // is set before the start, so the entry function has it from the beginning.
    static void start_service(const char* name, uint32_t stack, OrvoThreadCallback entry, const char* appid) {
        OrvoThread* thread = orvo_thread_alloc_service(name, stack, entry, nullptr);
        orvo_thread_set_appid(thread, appid);
        orvo_thread_start(thread);
    }

    // Starts the service, subscribes to its events and then wipes every record that the start
    // left, so a case sees only its own effects. Events published before the subscription are not
    // captured at all.
    void start_timer() {
        start_service("KivoTimer", 2048, kivo_timer_srv, "kivo_timer");
        settle();
        timer_ = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
        orvo_pubsub_subscribe(kivo_timer_get_pubsub(timer_), on_event, nullptr);
        settle();
        // 300 ms is more than the 250 ms debounce, so publishes and saves still pending from the
        // start happen now and not in the middle of a case.
        advance(300);
        take_all_events();
        take_app_calls();
        mqtt_fake_take_published(mqtt_);
        // A null output with a limit of 100 discards the requests gathered so far.
        matter_fake_take_requests(matter_, nullptr, 100);
        intercom_fake::clear_sent();
    }

    // Host files of the timer's data folder.
    std::string data_path(const std::string& name) const {
        // Has to agree with the root given to storage_host_double_start() in SetUp(), as the tests
        // reach the same files from the host side.
        return root_ + "/card/ext/apps_data/kivo_timer/" + name;
    }
    void put_data(const std::string& name, const std::string& text) const {
        // The folder may not exist yet: before_start() writes here before the timer has ever run.
        fs::create_directories(fs::path(data_path(name)).parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the helper returns.
        std::ofstream(data_path(name), std::ios::binary) << text;
    }
    // A file that does not exist gives an empty string and no error; comparisons on the result
    // then fail with an empty text.
    std::string get_data(const std::string& name) const {
        std::ifstream in(data_path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A call made from a firmware thread, waited for on the virtual clock.
    void call(std::function<void()> body) {
        // The body runs on a thread of its own, and settle() lets the threads work without the
        // clock being moved. A call that can only finish after some time therefore fails the check
        // on done(). That makes this helper a proof that an API call answers at once.
        orvo_test::TestThread thread("Caller", std::move(body));
        thread.start();
        settle();
        ASSERT_TRUE(thread.done());
    }
    // Reads the timer's last-known snapshot, as a copy; the time left in it does not follow the
    // clock afterwards.
    KivoTimerSnapshot snapshot() {
        KivoTimerSnapshot s{};
        call([&] { kivo_timer_get_snapshot(timer_, &s); });
        return s;
    }
    KivoTimerRunInfo run_info() {
        KivoTimerRunInfo info{};
        call([&] { kivo_timer_get_run_info(timer_, &info); });
        return info;
    }
    KivoTimerProfile profile(KivoTimerProfileId id) {
        KivoTimerProfile p{};
        call([&] { kivo_timer_get_profile(timer_, id, &p); });
        return p;
    }
    // Stores a preset and lets its traces pass: after 300 ms the debounced publish and save are
    // over, and events and MQTT messages are dropped. Application calls and Matter requests are
    // not cleared here. The theme is always "kivo".
    void set_preset(KivoTimerProfileId id, const KivoTimerConfig& config, bool demo = false, bool smart_home = false) {
        KivoTimerPreset preset{};
        strcpy(preset.app_config.theme_name, "kivo");
        preset.app_config.is_smart_home_enabled = smart_home;
        preset.timer_config = config;
        preset.is_demo_mode_enabled = demo;
        call([&] { kivo_timer_set_preset(timer_, id, &preset); });
        advance(300);
        take_all_events();
        mqtt_fake_take_published(mqtt_);
    }
    // Runs one timer command and returns after the threads have settled, so its events can be
    // checked on the next line.
    void command(std::function<void(KivoTimer*)> c) {
        call([&] { c(timer_); });
    }
    // Taking from the double removes messages of all topics. Profile publishes waiting there are
    // lost with this call, so a case that needs both has to read the double directly.
    std::vector<std::string> snapshots_published() {
        std::vector<std::string> out;
        for(const auto& p : mqtt_fake_take_published(mqtt_)) {
            if(p.topic == "kivo/snapshot") out.push_back(p.data);
        }
        return out;
    }
    // The snapshot of the saved-state file, read as the next start reads it.
    KivoTimerSnapshot saved_snapshot() const {
        // Zeroed first, because the expectation below does not stop the function: on an unreadable
        // file the caller gets whatever the parse left.
        KivoTimerSnapshot out{};
        // The cJSON lookups accept a null parent and return null, so a missing or broken file runs
        // through to the expectation, which prints the file's text. `item` belongs to `root`,
        // which is why the deletion comes last.
        cJSON* root = cJSON_Parse(get_data("state.json").c_str());
        const cJSON* item = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "values"), "snapshot");
        EXPECT_TRUE(kivo_timer_snapshot_deserialize_raw(&out, item)) << get_data("state.json");
        cJSON_Delete(root);
        return out;
    }
    // Plays the part of a snapshot from outside. Whether it is taken depends on its timestamp
    // against the one the timer holds, so a case that wants it accepted needs a newer stamp.
    void give_snapshot(const KivoTimerSnapshot& s) {
        call([&] { kivo_timer_set_snapshot(timer_, &s); });
    }

    std::string root_;
    // Opened in start_timer(). Some smart-home cases read its internal fields directly, which the
    // internal header makes possible.
    KivoTimer* timer_ = nullptr;
    Mqtt* mqtt_ = nullptr;
    Matter* matter_ = nullptr;
};

// A countdown of total_ms; the members of the other modes stay zero.
KivoTimerConfig simple_config(uint32_t total_ms) {
    KivoTimerConfig c{};
    c.mode = KivoTimerModeSimple;
    c.simple.total_time_ms = total_ms;
    return c;
}

// The list follows the member order of the struct: work, rest, cycles, autostart. The last cycle
// has no rest, so 2 cycles make three phases: Work, Rest, Work.
KivoTimerConfig interval_config(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles, bool autostart) {
    KivoTimerConfig c{};
    c.mode = KivoTimerModeInterval;
    c.interval = {work_ms, rest_ms, cycles, autostart};
    return c;
}

KivoTimerConfig infinite_config() {
    KivoTimerConfig c{};
    c.mode = KivoTimerModeInfinite;
    return c;
}

// Time of the device clock, which moves with advance() and jumps with set_rtc(). Two calls without
// either in between give the same value.
int64_t rtc_now() {
    return orvo_hal_rtc_get_timestamp_ms();
}

// Fills only what the types share; the time fields are zero until the caller sets them for its
// type. Smart home stays off unless switched on by the caller. Despite the name, `paused` can make
// it a session that stands still.
KivoTimerSnapshot running_snapshot(KivoTimerSnapshotType type, int64_t stamp, bool paused = false) {
    KivoTimerSnapshot s{};
    s.type = type;
    strcpy(s.common.card_id, kCard);
    s.common.is_paused = paused;
    strcpy(s.app_config.theme_name, "keep_out");
    s.timestamp_ms = stamp;
    return s;
}

// ----- start-up and files -----

TEST_F(KivoTimerTest, FirstStartWritesBothSlotDefaultsAndIgnoresTheEmptySavedState) {
    const KivoTimerProfile kivo = profile(KivoTimerProfileIdKivo);
    EXPECT_STREQ(kivo.metadata.title, "KIVO");
    EXPECT_STREQ(kivo.metadata.card_id, kDefaultKivoCard);
    EXPECT_EQ(kivo.timer_config.mode, KivoTimerModeInterval);
    EXPECT_EQ(kivo.timer_config.interval.work_time_ms, 1200000u);
    EXPECT_EQ(kivo.timer_config.interval.cycles_count, 3u);
    const KivoTimerProfile custom = profile(KivoTimerProfileIdCustom);
    EXPECT_STREQ(custom.metadata.title, "ZEN");
    EXPECT_STREQ(custom.app_config.theme_name, "keep_out");
    EXPECT_TRUE(custom.app_config.is_show_work_only_enabled);
    EXPECT_EQ(custom.timer_config.mode, KivoTimerModeInfinite);
    // The tab after the colon is how cJSON_Print lays out its text, so this search depends on the
    // formatted output. The stamp is stored as a string. At 0 it is older than any real one, so
    // the first stamped profile replaces the defaults.
    EXPECT_NE(get_data("settings_kivo.json").find("\"timestamp_ms\":\t\"0\""), std::string::npos)
        << get_data("settings_kivo.json");
    EXPECT_NE(get_data("settings_custom.json").find("\"title\":\t\"ZEN\""), std::string::npos);
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    // The saved state written at the first start is no session, so the timer comes up with a
    // snapshot that has never been stamped.
    EXPECT_EQ(snapshot().timestamp_ms, 0);
}

// ----- commands and clock steps, per mode -----

struct Step {
    // The first six kinds are API commands; Wait only moves the clock. Stop, Toggle, Skip and
    // Finalize ignore `value`.
    enum Kind {
        Start,
        Stop,
        Toggle,
        Skip,
        Add,
        Finalize,
        Wait
    } kind;
    int64_t value; // profile id, minutes or milliseconds
    // The exact events of the step in order. An empty list is an expectation too: the step must
    // cause no event besides the filtered announcements.
    std::vector<std::string> events;
};

// Plays a script and compares the events after each step. The way to issue a command comes in as a
// function because KivoTimerTest::command() is protected and out of reach for a free function.
void run_steps(KivoTimerTest* test, const std::vector<Step>& steps,
               std::function<void(std::function<void(KivoTimer*)>)> command) {
    int n = 0;
    for(const Step& s : steps) {
        switch(s.kind) {
        case Step::Start:
            command([&](KivoTimer* t) { kivo_timer_start(t, static_cast<KivoTimerProfileId>(s.value)); });
            break;
        case Step::Stop:
            command([](KivoTimer* t) { kivo_timer_stop(t); });
            break;
        case Step::Toggle:
            command([](KivoTimer* t) { kivo_timer_toggle(t); });
            break;
        case Step::Skip:
            command([](KivoTimer* t) { kivo_timer_skip(t); });
            break;
        case Step::Add:
            command([&](KivoTimer* t) { kivo_timer_add_time(t, static_cast<int32_t>(s.value)); });
            break;
        case Step::Finalize:
            command([](KivoTimer* t) { kivo_timer_finalize(t); });
            break;
        case Step::Wait:
            advance(static_cast<uint32_t>(s.value));
            break;
        }
        std::vector<std::string> events = take_events();
        // Over long waits only what is not a plain second's Tick is compared.
        if(s.kind == Step::Wait && s.value > 5000) {
            // A Tick is kept only when a State event stands directly before it. From "State Rest",
            // "Tick 0/300", "Tick 1/299" the first two remain, so a script can check how a phase
            // begins without listing 300 seconds.
            std::vector<std::string> kept;
            for(size_t i = 0; i < events.size(); i++) {
                const bool after_state = i > 0 && events[i - 1].rfind("State", 0) == 0;
                if(events[i].rfind("Tick", 0) != 0 || after_state) kept.push_back(events[i]);
            }
            events = kept;
        }
        // Does not stop the script, so one wrong step may be followed by more failures; the first
        // reported number, counted from 0, is the one to look at.
        EXPECT_EQ(events, s.events) << "step " << n;
        n++;
    }
    (void)test;
}

class StateMachineTest : public KivoTimerTest {
protected:
    void run(const std::vector<Step>& steps) {
        // The lambda is created inside the class, which gives it access to the protected
        // command().
        run_steps(this, steps, [this](std::function<void(KivoTimer*)> c) { command(std::move(c)); });
    }
};

// A tick shows up at the first poll after a full second, so 999 ms bring nothing and 34 ms more
// bring "Tick 1/2". The phase does not end with "Tick 3/0" but one second later, so a run of 3 s
// takes 4 s. While paused, neither Skip nor Add has an effect, and the 10 s of the pause are not
// counted.
TEST_F(StateMachineTest, SimpleModeCountsDownToIdle) {
    set_preset(KivoTimerProfileIdKivo, simple_config(3000));
    run({
        {Step::Start, 0, {"Mode 1", "State Work", "Tick 0/3"}},
        {Step::Wait, 999, {}},
        {Step::Wait, 34, {"Tick 1/2"}},
        {Step::Toggle, 0, {"Paused"}},
        {Step::Wait, 10000, {}},
        {Step::Skip, 0, {}},
        {Step::Add, 5, {}},
        {Step::Toggle, 0, {"Resumed"}},
        {Step::Wait, 2033, {"Tick 2/1", "Tick 3/0"}},
        {Step::Wait, 1000, {"State Idle", "Ended timed"}},
        {Step::Wait, 5000, {}},
        {Step::Stop, 0, {}},
        {Step::Skip, 0, {}},
        {Step::Finalize, 0, {}},
    });
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    EXPECT_EQ(snapshot().type, KivoTimerSnapshotTypeNotStarted);
}

// When Work runs out, only "Ended timed" is announced; the state event for Rest follows when Start
// resumes it. The wait of 301033 ms is 300 s, the closing second and 33 ms for the poll. The
// second Work is the last phase of 2 cycles, so skipping it ends the session.
TEST_F(StateMachineTest, IntervalModeWithoutAutostartWaitsAtEachPhase) {
    set_preset(KivoTimerProfileIdKivo, interval_config(300000, 300000, 2, false));
    run({
        {Step::Start, 0, {"Mode 2", "State Work", "Tick 0/300"}},
        {Step::Wait, 301033, {"Ended timed"}},
        {Step::Wait, 10000, {}},
        // The Rest phase waits at its start; Start resumes it with the initial burst.
        {Step::Start, 0, {"Mode 2", "Tick 0/300", "State Rest", "Resumed"}},
        {Step::Skip, 0, {"State Work", "Tick 0/300"}},
        {Step::Skip, 0, {"State Idle", "Ended forced"}},
    });
}

// Between phases that start by themselves no Ended event appears; only the last one brings it.
// Each phase takes 301 s including its closing second. The 100 ms extra in the first wait remain
// as slack for the poll delay of the later phases.
TEST_F(StateMachineTest, IntervalModeWithAutostartRunsWorkRestWorkThenIdle) {
    set_preset(KivoTimerProfileIdKivo, interval_config(300000, 300000, 2, true));
    run({
        {Step::Start, 0, {"Mode 2", "State Work", "Tick 0/300"}},
        {Step::Wait, 301100, {"State Rest", "Tick 0/300"}},
        {Step::Wait, 301000, {"State Work", "Tick 0/300"}},
        {Step::Wait, 301000, {"State Idle", "Ended timed"}},
    });
}

// The remaining time 4294967295 is the largest 32-bit value and stands for no end. Taking time
// away changes nothing here. Adding 5 minutes begins a Simple run of 300 s from that moment: the
// minute already spent is not carried over, hence "Tick 0/300".
TEST_F(StateMachineTest, InfiniteModeHasNoPollAndAddTimeMakesItSimple) {
    set_preset(KivoTimerProfileIdKivo, infinite_config());
    run({
        {Step::Start, 0, {"Mode 0", "State Work", "Tick 0/4294967295"}},
        {Step::Wait, 60000, {}},
        {Step::Add, -5, {}},
        {Step::Add, 5, {"Mode 1", "Tick 0/300", "State Work", "Resumed"}},
        {Step::Wait, 1033, {"Tick 1/299"}},
    });
    EXPECT_EQ(snapshot().type, KivoTimerSnapshotTypeSimple);
}

// An Infinite session has a single phase, so there is nothing to skip to and Skip ends it, as a
// forced end.
TEST_F(StateMachineTest, InfiniteSkipEndsTheSession) {
    set_preset(KivoTimerProfileIdKivo, infinite_config());
    run({
        {Step::Start, 0, {"Mode 0", "State Work", "Tick 0/4294967295"}},
        {Step::Skip, 0, {"State Idle", "Ended forced"}},
    });
}

// Besides the missing events, nothing may be published either: a command without effect must not
// look like a change to the other side.
TEST_F(StateMachineTest, ToggleInIdleDoesNothing) {
    set_preset(KivoTimerProfileIdKivo, simple_config(3000));
    run({
        {Step::Toggle, 0, {}},
        {Step::Wait, 10000, {}},
        {Step::Stop, 0, {}},
    });
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    EXPECT_TRUE(snapshots_published().empty());
}

// Even a total of zero passes through Work and gets its closing second; the session does not end
// inside the Start call itself.
TEST_F(StateMachineTest, SimpleOfZeroTotalEndsOnTheFirstSecond) {
    set_preset(KivoTimerProfileIdKivo, simple_config(0));
    run({
        {Step::Start, 0, {"Mode 1", "State Work", "Tick 0/0"}},
        {Step::Wait, 1033, {"State Idle", "Ended timed"}},
    });
}

TEST_F(StateMachineTest, DemoModePassesAPhaseInUnderAMinute) {
    set_preset(KivoTimerProfileIdKivo, simple_config(25 * 60000), true);
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    // Drops the burst of the start, so that the first entry collected below is the first tick of
    // the running clock.
    take_events();
    // Collects all events, not only ticks, which is why "State Idle" can be searched for in it as
    // well.
    std::vector<std::string> ticks;
    for(int i = 0; i < 60; i++) {
        advance(1000);
        for(const std::string& e : take_events()) ticks.push_back(e);
    }
    ASSERT_GE(ticks.size(), 4u);
    // One real second counts as a minute: 1500 s in total, 60 gone, 1440 left. Near the end the
    // steps get shorter, and the values checked below are the stops at 60, 30, 15 and 5 s left.
    // They are searched for by value, so additional ticks between them are allowed.
    EXPECT_EQ(ticks[0], "Tick 60/1440");
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), "Tick 1440/60"), ticks.end());
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), "Tick 1470/30"), ticks.end());
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), "Tick 1485/15"), ticks.end());
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), "Tick 1495/5"), ticks.end());
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), "State Idle"), ticks.end());
}

// Remaining time after AddTime on a running Simple run.
TEST_F(KivoTimerTest, AddTimeRoundsToTheStepAndClamps) {
    struct Case {
        uint32_t remaining_s;
        int32_t minutes;
        uint32_t expected_s;
    };
    // Time moves to the next multiple of 300 s in the given direction, not by a flat 300 s: 430
    // goes up to 600 or down to 300, while 600 goes to 900 or 300. Below the first step there is
    // nothing to go down to, so 299 stays. 86280 goes to 86400, which is 24 hours, and zero
    // minutes leave 700 unrounded.
    const Case cases[] = {
        {430, 5, 600}, {600, 5, 900}, {430, -5, 300}, {299, -5, 299}, {86280, 5, 86400}, {600, -5, 300}, {700, 0, 700},
    };
    for(const Case& c : cases) {
        // Stamped 1 ms ahead; the advance(1) below brings the clock exactly to the stamp. No time
        // has then passed for the session, and the remaining time is the one in the table.
        KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, rtc_now() + 1);
        s.simple.time_left_ms = c.remaining_s * 1000;
        give_snapshot(s);
        advance(1);
        command([&](KivoTimer* t) { kivo_timer_add_time(t, c.minutes); });
        EXPECT_EQ(snapshot().simple.time_left_ms, c.expected_s * 1000) << c.remaining_s << " " << c.minutes;
        // Lets the debounced publish and save of this case finish before the next snapshot comes.
        advance(300);
    }
}

// The phase is at the upper end: 28800000 ms in total with 28500000 left, so 300000 have passed.
// Letting the total grow by 5 minutes would give 29100000. It has to stay at 28800000, and the
// resulting snapshot must still pass the validity check, because the same check stands between the
// saved file and a resumed session.
TEST_F(KivoTimerTest, AddTimeInAnIntervalPhaseKeepsItsSnapshotValid) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInterval, rtc_now());
    s.interval.config = {28800000, 300000, 2, false};
    s.interval.state = {0, 28800000, 28500000};
    give_snapshot(s);
    command([](KivoTimer* t) { kivo_timer_add_time(t, 5); });
    const KivoTimerSnapshot after = snapshot();
    EXPECT_EQ(after.interval.state.time_total_ms, 28800000u);
    EXPECT_TRUE(kivo_timer_snapshot_is_valid(&after));
    // The saved copy is read back at the next start.
    advance(300);
    const KivoTimerSnapshot saved = saved_snapshot();
    EXPECT_EQ(saved.type, KivoTimerSnapshotTypeInterval);
    EXPECT_EQ(saved.interval.state.time_total_ms, 28800000u);
}

// ----- snapshots -----

TEST_F(KivoTimerTest, SnapshotAcceptRules) {
    const int64_t now = rtc_now();
    // One second old with 600 s left. The burst below still says "Tick 0/600": it announces the
    // snapshot as given, and the second that has passed is counted at the next poll.
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, now - 1000);
    s.simple.time_left_ms = 600000;
    give_snapshot(s);
    // A session taken from a snapshot announces Mode, Tick, State and then Resumed or Paused. A
    // start by command has State before Tick and no Resumed.
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Mode 1", "Tick 0/600", "State Work", "Resumed"}));
    EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"config keep_out", "show"}));
    // The same timestamp (an echo of the device's own) changes nothing.
    KivoTimerSnapshot own = snapshot();
    give_snapshot(own);
    EXPECT_TRUE(take_events().empty());
    // An older one neither.
    s.timestamp_ms = now - 5000;
    give_snapshot(s);
    EXPECT_TRUE(take_events().empty());
    // A newer one describing the same phase replaces the session.
    advance(300);
    // The 300 ms include a poll, whose tick would otherwise show up in the comparison below.
    take_events();
    s.timestamp_ms = rtc_now();
    s.common.is_paused = true;
    give_snapshot(s);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Mode 1", "Tick 0/600", "State Work", "Paused"}));
    // A NOT_STARTED one ends it and asks the application to leave.
    advance(300);
    // A zeroed snapshot has the type NOT_STARTED; only the stamp is needed to make it newer than
    // the session.
    KivoTimerSnapshot idle{};
    idle.timestamp_ms = rtc_now();
    take_app_calls();
    give_snapshot(idle);
    // No Ended event accompanies the change, which sets a session ended from outside apart from
    // one that ran out or was skipped.
    EXPECT_EQ(take_events(), (std::vector<std::string>{"State Idle"}));
    EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"exit"}));
    // Without a session the run information has no mode, and KivoTimerModeMax says so.
    EXPECT_EQ(run_info().config.mode, KivoTimerModeMax);
}

// Indexes count phases, not cycles: 0 Work, 1 Rest, 2 Work, 3 Rest. With 120 of 300 s left, 180
// have passed, which gives "Tick 180/120".
TEST_F(KivoTimerTest, IntervalSnapshotIndex3IsTheSecondRest) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInterval, rtc_now(), true);
    s.interval.config = {1200000, 300000, 3, false};
    s.interval.state = {3, 300000, 120000};
    give_snapshot(s);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Mode 2", "Tick 180/120", "State Rest", "Paused"}));
    EXPECT_EQ(run_info().current_interval_idx, 3u);
}

// The 90 s are spread over the phases: 30 s finish Work, one closing second follows, and the other
// 59 belong to Rest, so it stands at 59/241. The seconds in between are not announced one by one;
// the poll reports the start of the new phase and the place reached.
TEST_F(KivoTimerTest, RunningSnapshot90SecondsOldIsCaughtUpAtTheFirstPoll) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInterval, rtc_now() - 90000);
    s.interval.config = {300000, 300000, 2, true};
    s.interval.state = {0, 300000, 30000};
    give_snapshot(s);
    take_events();
    advance(33);
    // 30 s to the end of Work, then 60 s of the autostarted Rest.
    EXPECT_EQ(take_events(), (std::vector<std::string>{"State Rest", "Tick 0/300", "Tick 59/241"}));
}

TEST_F(KivoTimerTest, LongGapIsCaughtUpInFull) {
    // A paused-then-forgotten session from 60 days ago (more milliseconds than 32 bits hold).
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, rtc_now() - 60LL * 86400000);
    // One hour left against a gap of 5184000000 ms, so the session is long over. A single poll
    // reports its end, with no tick for the time skipped. The LL suffix in the line above keeps
    // the product in 64 bits.
    s.simple.time_left_ms = 3600000;
    give_snapshot(s);
    take_events();
    advance(33);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"State Idle", "Ended timed"}));
}

// Elapsed time is kept when the clock goes back an hour; only the point it is measured from moves.
// The poll after the jump repeats the current second, 10/3590, and the next second brings 11/3589.
// Without this the countdown would stand still until the clock had caught up.
TEST_F(KivoTimerTest, ClockSetBackGivesOneTickAndTheCountdownContinues) {
    set_preset(KivoTimerProfileIdKivo, simple_config(3600000));
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    advance(10000);
    take_events();
    set_rtc(rtc_now() - 3600000);
    advance(33);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Tick 10/3590"}));
    advance(1033);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Tick 11/3589"}));
}

// After the jump the device's own changes carry an earlier stamp than the state already saved. The
// rule that older snapshots are ignored is meant for those from outside; applied to the file, it
// would keep the unpaused state for an hour.
TEST_F(KivoTimerTest, SavedStateFollowsTheSessionAfterTheClockWasSetBack) {
    set_preset(KivoTimerProfileIdKivo, simple_config(3600000));
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    advance(300);
    set_rtc(rtc_now() - 3600000);
    advance(33);
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    advance(300);
    const KivoTimerSnapshot saved = saved_snapshot();
    EXPECT_TRUE(saved.simple.common.is_paused) << get_data("state.json");
    EXPECT_EQ(saved.timestamp_ms, snapshot().timestamp_ms);
}

// A sender whose clock is 30 s ahead must not make the session wait: the first poll takes the
// current time as the start, giving 0/600, and the next second counts normally.
TEST_F(KivoTimerTest, SnapshotFromTheFutureIsCountedFromNow) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, rtc_now() + 30000);
    s.simple.time_left_ms = 600000;
    give_snapshot(s);
    take_events();
    advance(33);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Tick 0/600"}));
    advance(1033);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"Tick 1/599"}));
}

// ----- publishing -----

TEST_F(KivoTimerTest, PublishAndSaveAreDebouncedTo250Ms) {
    set_preset(KivoTimerProfileIdKivo, simple_config(3600000));
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    // After a quiet period the first change goes out at once, without the clock moving; the
    // debounce only holds back what follows it.
    EXPECT_EQ(snapshots_published().size(), 1u);
    const std::string first = get_data("state.json");
    // Toggles at 100, 200, 300 and 400 ms, each less than 250 ms after the change before. Every
    // one restarts the wait, so the single publish is due 250 ms after the last, at 650 ms. The
    // steps of 249 and 1 ms below pin that moment.
    for(int i = 0; i < 4; i++) {
        advance(100);
        command([](KivoTimer* t) { kivo_timer_toggle(t); });
    }
    EXPECT_TRUE(snapshots_published().empty());
    EXPECT_EQ(get_data("state.json"), first);
    advance(249);
    EXPECT_TRUE(snapshots_published().empty());
    advance(1);
    const std::vector<std::string> later = snapshots_published();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_NE(get_data("state.json"), first);
    // The published text is the last-known snapshot's.
    KivoTimerSnapshot s = snapshot();
    // The serializer returns allocated text that the caller releases with cJSON_free().
    char* text = kivo_timer_snapshot_serialize(&s);
    EXPECT_EQ(later[0], text);
    cJSON_free(text);
    // A single change publishes once only.
    advance(1000);
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    advance(300);
    EXPECT_EQ(snapshots_published().size(), 1u);
}

// During a session Finalize publishes nothing, even after the debounce time. In Idle it sends the
// NOT_STARTED snapshot again. The second of quiet before it lets the publish go out immediately,
// so no further advance is needed.
TEST_F(KivoTimerTest, FinalizeRepublishesOnlyInIdle) {
    set_preset(KivoTimerProfileIdKivo, simple_config(600000));
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    advance(300);
    snapshots_published();
    command([](KivoTimer* t) { kivo_timer_finalize(t); });
    advance(300);
    EXPECT_TRUE(snapshots_published().empty());
    command([](KivoTimer* t) { kivo_timer_stop(t); });
    advance(300);
    snapshots_published();
    advance(1000);
    command([](KivoTimer* t) { kivo_timer_finalize(t); });
    const std::vector<std::string> texts = snapshots_published();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"NOT_STARTED\""), std::string::npos);
}

// ----- profiles -----

KivoTimerProfile valid_profile(int64_t stamp) {
    // A profile that passes validation; cases spoil single fields of it. Its stamp alone then
    // decides whether it is accepted.
    KivoTimerProfile p{};
    strcpy(p.app_config.theme_name, "kivo");
    p.timer_config = simple_config(60000);
    strcpy(p.metadata.card_id, kCard);
    strcpy(p.metadata.title, "Cloud");
    p.timestamp_ms = stamp;
    return p;
}

TEST_F(KivoTimerTest, ProfileAcceptRules) {
    struct Case {
        const char* what;
        KivoTimerProfile profile;
        bool stored;
        bool published;
    };
    const int64_t now = rtc_now();
    KivoTimerProfile invalid = valid_profile(now - 10);
    // One millisecond more than 24 hours. The stamp is newer than the stored one, so the refusal
    // can only come from the configuration.
    invalid.timer_config = simple_config(86400001);
    // The order matters: the first entry stores a profile stamped now - 1000, and the following
    // ones are equal to it, older than it, or newer but invalid. An outdated profile is the one
    // refusal that gets an answer, which tells the sender what the device has.
    const Case cases[] = {
        {"accepted", valid_profile(now - 1000), true, true},
        {"own (equal timestamp)", valid_profile(now - 1000), false, false},
        {"outdated: answered with the stored one", valid_profile(now - 2000), false, true},
        {"invalid", invalid, false, false},
    };
    for(const Case& c : cases) {
        const KivoTimerProfile before = profile(KivoTimerProfileIdCustom);
        KivoTimerProfile given = c.profile;
        call([&] { kivo_timer_set_profile(timer_, KivoTimerProfileIdCustom, &given); });
        const KivoTimerProfile after = profile(KivoTimerProfileIdCustom);
        // Comparing the serialized texts covers the serialized fields at once, with no need for a
        // comparison of the struct.
        char* before_text = kivo_timer_profile_serialize(&before);
        char* after_text = kivo_timer_profile_serialize(&after);
        EXPECT_EQ(std::string(before_text) != after_text, c.stored) << c.what;
        cJSON_free(before_text);
        cJSON_free(after_text);
        std::vector<std::string> texts;
        for(const auto& p : mqtt_fake_take_published(mqtt_)) {
            if(p.topic == "kivo/profiles/custom") texts.push_back(p.data);
        }
        EXPECT_EQ(!texts.empty(), c.published) << c.what;
        if(!texts.empty()) {
            char* stored_text = kivo_timer_profile_serialize(&after);
            EXPECT_EQ(texts[0], stored_text) << c.what;
            cJSON_free(stored_text);
        }
        // Without this pause the next publish would fall into the debounce of the previous one and
        // be missing when the case looks for it.
        advance(300);
    }
    EXPECT_NE(get_data("settings_custom.json").find("\"title\":\t\"Cloud\""), std::string::npos);
}

TEST_F(KivoTimerTest, ProfilePublishIsDebouncedPerSlot) {
    // Publishes per slot since the last call.
    auto published = [this] {
        // The first number counts slot "kivo", the second slot "custom"; the comparisons below add
        // 0 or 1 for each message.
        std::pair<size_t, size_t> n{0, 0};
        for(const auto& p : mqtt_fake_take_published(mqtt_)) {
            n.first += p.topic == "kivo/profiles/kivo";
            n.second += p.topic == "kivo/profiles/custom";
        }
        return n;
    };
    KivoTimerPreset preset{};
    strcpy(preset.app_config.theme_name, "kivo");
    preset.timer_config = simple_config(60000);
    // The changes come at 0, 100 and 200 ms. The first is published at once, the other two are
    // held and become one publish 250 ms after the last. The custom slot, changed at 300 ms, goes
    // out immediately, which shows that its debounce does not depend on the other slot.
    for(int i = 0; i < 3; i++) {
        call([&] { kivo_timer_set_preset(timer_, KivoTimerProfileIdKivo, &preset); });
        advance(100);
    }
    call([&] { kivo_timer_set_preset(timer_, KivoTimerProfileIdCustom, &preset); });
    EXPECT_EQ(published(), (std::pair<size_t, size_t>{1, 1}));
    advance(250);
    // One more for the slot changed several times; none for the slot changed once.
    EXPECT_EQ(published(), (std::pair<size_t, size_t>{1, 0}));
}

// Two hours ahead of the clock. Kept as it is, the stamp would make profiles stamped with the
// right time look outdated for the next two hours, so it is replaced by the current time. The
// published text has to carry the corrected stamp as well.
TEST_F(KivoTimerTest, ProfileFromTheFutureIsStoredWithTheClock) {
    KivoTimerProfile p = valid_profile(rtc_now() + 2 * 3600000LL);
    call([&] { kivo_timer_set_profile(timer_, KivoTimerProfileIdKivo, &p); });
    EXPECT_EQ(profile(KivoTimerProfileIdKivo).timestamp_ms, rtc_now());
    const auto published = mqtt_fake_take_published(mqtt_);
    ASSERT_FALSE(published.empty());
    EXPECT_NE(published.back().data.find(std::to_string(rtc_now())), std::string::npos);
}

TEST_F(KivoTimerTest, CloudMessagesReachTheTimerThroughTheMqttThread) {
    orvo_test::LogCapture log;
    mqtt_fake_deliver(mqtt_, "kivo/snapshot", "not json");
    // Valid JSON without the needed members, as opposed to the text before it, which does not
    // parse at all. Both end in a log line.
    mqtt_fake_deliver(mqtt_, "kivo/profiles/kivo", "{}");
    settle();
    EXPECT_NE(log.text().find("Invalid snapshot data"), std::string::npos);
    EXPECT_NE(log.text().find("Invalid kivo profile data"), std::string::npos);
    KivoTimerProfile p = valid_profile(rtc_now() - 1);
    char* text = kivo_timer_profile_serialize(&p);
    mqtt_fake_deliver(mqtt_, "kivo/profiles/custom", text);
    cJSON_free(text);
    settle();
    EXPECT_STREQ(profile(KivoTimerProfileIdCustom).metadata.title, "Cloud");
}

// The MQTT thread's callback never waits without a bound on the timer: with the timer thread
// held (here in a status-lights request whose send stalls) and its queue full, the callback drops
// the message with a log line after 100 ms and returns.
TEST_F(KivoTimerTest, CloudCallbackDoesNotBlockOnAFullTimerQueue) {
    orvo_test::LogCapture log;
    set_preset(KivoTimerProfileIdKivo, infinite_config());
    // Set before the start, so that the lights request caused by entering Work is the one that
    // holds the timer thread.
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Stall);
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    // With the thread held, these four stay in the queue and fill it; each call still returns at
    // once because there is room. The snapshot that follows finds none. A change to the queue
    // length needs a change to this count.
    for(int i = 0; i < 4; i++) command([](KivoTimer* t) { kivo_timer_finalize(t); });
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInfinite, rtc_now());
    char* text = kivo_timer_snapshot_serialize(&s);
    mqtt_fake_deliver(mqtt_, "kivo/snapshot", text);
    cJSON_free(text);
    advance(100);
    EXPECT_NE(log.text().find("Queue full, snapshot dropped"), std::string::npos);
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
    // Time for the held request to end and the queued commands to be worked off. The session is
    // still in Work: neither the stall nor the dropped message harmed it.
    advance(20000);
    EXPECT_EQ(run_info().state, KivoTimerStateWork);
}

// ----- links -----

std::vector<std::vector<uint8_t>> lights_sent() {
    // Returns the frames sent to the lights since the last call and clears the record, so that
    // each check covers one command.
    std::vector<std::vector<uint8_t>> out;
    for(const auto& s : intercom_fake::sent()) out.push_back(s.bytes);
    intercom_fake::clear_sent();
    return out;
}

// The lights show a phase only while it runs. A pause turns them off, and so does the end of Rest
// here, since without autostart the next Work waits at its start. Stop sends the off frame again
// although the lights are off already.
TEST_F(KivoTimerTest, StatusLightsFollowThePhase) {
    set_preset(KivoTimerProfileIdKivo, interval_config(300000, 300000, 2, false));
    const std::vector<uint8_t> work = {0, StatusLightsPresetStaticColor, 0, 0, 150, 255};
    const std::vector<uint8_t> rest = {0, StatusLightsPresetStaticColor, 5, 150, 10, 255};
    const std::vector<uint8_t> off = {0, StatusLightsPresetOff, 0, 0, 0, 0};
    command([](KivoTimer* t) { kivo_timer_start(t, KivoTimerProfileIdKivo); });
    EXPECT_EQ(lights_sent(), (std::vector<std::vector<uint8_t>>{work}));
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    EXPECT_EQ(lights_sent(), (std::vector<std::vector<uint8_t>>{off}));
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    EXPECT_EQ(lights_sent(), (std::vector<std::vector<uint8_t>>{work}));
    command([](KivoTimer* t) { kivo_timer_skip(t); });
    EXPECT_EQ(lights_sent(), (std::vector<std::vector<uint8_t>>{rest}));
    advance(301033);
    EXPECT_EQ(lights_sent(), (std::vector<std::vector<uint8_t>>{off}));
    command([](KivoTimer* t) { kivo_timer_stop(t); });
    EXPECT_EQ(lights_sent(), (std::vector<std::vector<uint8_t>>{off}));
}

// Takes the requests the timer has made, up to 16 at once, and thereby removes them from the
// double.
std::vector<MatterSwitchState> switch_requests(Matter* matter) {
    MatterSwitchState out[16];
    const size_t n = matter_fake_take_requests(matter, out, 16);
    return std::vector<MatterSwitchState>(out, out + n);
}

class SmartHomeTest : public KivoTimerTest {
protected:
    // Delivers a report as the switch would, then settles again so that the timer has handled it
    // when the helper returns.
    void report(MatterSwitchState state) {
        call([&] { matter_fake_report_switch_state(matter_, state); });
        settle();
    }
};

// The first report only tells the timer where the switch stands. Taken as a command, a switch that
// is already on would start a session at every boot.
TEST_F(SmartHomeTest, FirstReportIsOnlyRecorded) {
    report(MatterSwitchStateOn);
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    EXPECT_TRUE(switch_requests(matter_).empty());
    EXPECT_EQ(timer_->matter_switch_state, MatterSwitchStateOn);
}

TEST_F(SmartHomeTest, SwitchOnInIdleStartsSlotKivoAndShowsIt) {
    set_preset(KivoTimerProfileIdKivo, simple_config(600000), false, false);
    // Uses up the first report, which is only recorded; the On after it is then a real change.
    report(MatterSwitchStateOff);
    report(MatterSwitchStateOn);
    EXPECT_EQ(run_info().state, KivoTimerStateWork);
    EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"config kivo", "show"}));
    // Started by the switch, the session drives the switch although its slot has smart home off.
    EXPECT_TRUE(timer_->app_config.is_smart_home_enabled);
    EXPECT_EQ(switch_requests(matter_), (std::vector<MatterSwitchState>{MatterSwitchStateOn}));
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    EXPECT_EQ(switch_requests(matter_), (std::vector<MatterSwitchState>{MatterSwitchStateOff}));
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    EXPECT_EQ(switch_requests(matter_), (std::vector<MatterSwitchState>{MatterSwitchStateOn}));
}

// A remote snapshot makes the timer wait for the application; the application reads the run and
// the slot meanwhile without waiting for the timer, and sees the run the snapshot started.
TEST_F(KivoTimerTest, ApplicationReadsTheRunWhileTheTimerWaitsForIt) {
    set_preset(KivoTimerProfileIdKivo, simple_config(600000));
    orvo_test::LogCapture log;
    g_app.peek_on_config = true;
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, rtc_now());
    s.simple.time_left_ms = 600000;
    give_snapshot(s);
    g_app.peek_on_config = false;
    EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"config keep_out", "show"}));
    {
        std::lock_guard<std::mutex> lock(g_app.mutex);
        // Work, Simple and the slot's Simple mode, each as 1. An idle state here would mean that
        // the timer asks the application before it has published the new run for peeking.
        EXPECT_EQ(g_app.peeked, (std::vector<std::string>{"state 1 mode 1 slot mode 1"}));
        g_app.peeked.clear();
    }
    EXPECT_EQ(log.text().find("did not show the timer"), std::string::npos);

    // A preset set by the caller is what the caller's next peek reads, before the timer took it.
    KivoTimerPreset preset{};
    strcpy(preset.app_config.theme_name, "tide");
    preset.timer_config = interval_config(60000, 60000, 2, true);
    KivoTimerPreset peeked{};
    // Both calls stand in one body with no settling between them, so the peek has to see the
    // preset even if the timer thread has not handled it.
    call([&] {
        kivo_timer_set_preset(timer_, KivoTimerProfileIdCustom, &preset);
        kivo_timer_peek_preset(timer_, KivoTimerProfileIdCustom, &peeked);
    });
    EXPECT_STREQ(peeked.app_config.theme_name, "tide");
    EXPECT_EQ(peeked.timer_config.mode, KivoTimerModeInterval);
    KivoTimerRunInfo info{};
    call([&] { kivo_timer_peek_run_info(timer_, &info); });
    EXPECT_EQ(info.state, run_info().state);
}

TEST_F(SmartHomeTest, SwitchOffInIdleOnlyStoresOff) {
    report(MatterSwitchStateOn);
    report(MatterSwitchStateOff);
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    EXPECT_EQ(timer_->matter_switch_state, MatterSwitchStateOff);
    EXPECT_TRUE(switch_requests(matter_).empty());
}

// Rest has run for 100 of its 300 s when it was paused. The switch asks for work, so the timer
// resumes and moves on to phase 2, the next Work, without waiting for the break to finish.
TEST_F(SmartHomeTest, SwitchOnDuringAPausedRestThatRanResumesAndSkipsToWork) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInterval, rtc_now(), true);
    s.interval.config = {300000, 300000, 3, false};
    s.interval.state = {1, 300000, 200000};
    s.app_config.is_smart_home_enabled = true;
    give_snapshot(s);
    report(MatterSwitchStateOff);
    take_events();
    report(MatterSwitchStateOn);
    EXPECT_EQ(run_info().state, KivoTimerStateWork);
    EXPECT_EQ(run_info().current_interval_idx, 2u);
    EXPECT_TRUE(timer_->is_timer_running);
}

// The switch is on for Work only. During Rest it is off already, so a pause has nothing to tell
// it.
TEST_F(SmartHomeTest, PausingARestLeavesTheSwitchAlone) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInterval, rtc_now());
    s.interval.config = {300000, 300000, 3, false};
    s.interval.state = {1, 300000, 200000};
    s.app_config.is_smart_home_enabled = true;
    give_snapshot(s);
    report(MatterSwitchStateOff);
    switch_requests(matter_);
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    EXPECT_TRUE(switch_requests(matter_).empty());
}

// The switch turned On, by the focus session's state: what the session does and what is sent back
// to the switch. The switch was Off before.
TEST_F(SmartHomeTest, SwitchOnRuleByState) {
    // One row gives the session before the switch turns on and what must follow. `elapsed_ms`
    // separates a phase waiting at its start from one paused midway. For Rest that decides the
    // outcome: at 0 it is resumed and the switch is sent back Off, at 60000 it is skipped to Work
    // and the switch is confirmed On.
    struct Case {
        const char* what;
        KivoTimerSnapshotType type; // NotStarted: Idle
        uint32_t index;
        bool paused;
        uint32_t elapsed_ms;
        KivoTimerState state_after;
        uint32_t index_after;
        bool running_after;
        std::vector<MatterSwitchState> sent;
    };
    const Case cases[] = {
        {"Idle: slot Kivo starts", KivoTimerSnapshotTypeNotStarted, 0, false, 0, KivoTimerStateWork, 0, true, {MatterSwitchStateOn}},
        {"Work running: only stored", KivoTimerSnapshotTypeInterval, 0, false, 60000, KivoTimerStateWork, 0, true, {}},
        {"Work paused at its start: started",
         KivoTimerSnapshotTypeInterval,
         0,
         true,
         0,
         KivoTimerStateWork,
         0,
         true,
         {MatterSwitchStateOn}},
        {"Work paused later: resumed",
         KivoTimerSnapshotTypeInterval,
         0,
         true,
         60000,
         KivoTimerStateWork,
         0,
         true,
         {MatterSwitchStateOn}},
        {"Rest running: skipped to Work",
         KivoTimerSnapshotTypeInterval,
         1,
         false,
         60000,
         KivoTimerStateWork,
         2,
         true,
         {MatterSwitchStateOn}},
        {"Rest paused at its start: resumed, switch back Off",
         KivoTimerSnapshotTypeInterval,
         1,
         true,
         0,
         KivoTimerStateRest,
         1,
         true,
         {MatterSwitchStateOff}},
        {"Rest paused later: resumed and skipped",
         KivoTimerSnapshotTypeInterval,
         1,
         true,
         60000,
         KivoTimerStateWork,
         2,
         true,
         {MatterSwitchStateOn}},
    };
    for(const Case& c : cases) {
        // A fresh session for each case: a NOT_STARTED snapshot first ends the previous one.
        KivoTimerSnapshot idle{};
        idle.timestamp_ms = rtc_now();
        strcpy(idle.app_config.theme_name, "kivo");
        idle.app_config.is_smart_home_enabled = true;
        give_snapshot(idle);
        advance(300);
        if(c.type != KivoTimerSnapshotTypeNotStarted) {
            KivoTimerSnapshot s = running_snapshot(c.type, rtc_now(), c.paused);
            s.interval.config = {300000, 300000, 3, false};
            // The table has elapsed time, the snapshot wants time left: 60000 becomes 240000.
            s.interval.state = {c.index, 300000, 300000 - c.elapsed_ms};
            s.app_config.is_smart_home_enabled = true;
            give_snapshot(s);
        }
        // The switch was last agreed Off (whatever the previous case left it at).
        if(timer_->matter_switch_state == MatterSwitchStateUnknown) report(MatterSwitchStateOff);
        // Written directly, on a firmware thread, because a report of Off would end the session
        // just prepared.
        call([&] { timer_->matter_switch_state = MatterSwitchStateOff; });
        // Preparing the session may itself have sent requests to the switch; only the reaction to
        // the report below is compared.
        switch_requests(matter_);
        report(MatterSwitchStateOn);
        EXPECT_EQ(switch_requests(matter_), c.sent) << c.what;
        const KivoTimerRunInfo info = run_info();
        EXPECT_EQ(info.state, c.state_after) << c.what;
        EXPECT_EQ(info.current_interval_idx, c.index_after) << c.what;
        EXPECT_EQ(timer_->is_timer_running, c.running_after) << c.what;
        advance(300);
    }
}

// Off ends the session like a Stop and asks the application to leave. The On before it is the
// first report, so it is only recorded; it makes the Off a change.
TEST_F(SmartHomeTest, SwitchOffEndsTheSessionAndTheApplication) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInfinite, rtc_now());
    s.app_config.is_smart_home_enabled = true;
    give_snapshot(s);
    report(MatterSwitchStateOn);
    take_app_calls();
    take_events();
    switch_requests(matter_);
    report(MatterSwitchStateOff);
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"State Idle"}));
    EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"exit"}));
    EXPECT_EQ(timer_->matter_switch_state, MatterSwitchStateOff);
    // The Stop's own event tells the switch Off (it already is), before the report is stored.
    EXPECT_EQ(switch_requests(matter_), (std::vector<MatterSwitchState>{MatterSwitchStateOff}));
}

TEST_F(SmartHomeTest, ValueOutsideTheEnumerationIsIgnored) {
    orvo_test::LogCapture log;
    report(MatterSwitchStateOff);
    report(static_cast<MatterSwitchState>(7));
    EXPECT_EQ(timer_->matter_switch_state, MatterSwitchStateOff);
    EXPECT_NE(log.text().find("Ignoring switch state 7"), std::string::npos);
}

TEST_F(SmartHomeTest, FailedSwitchRequestIsLoggedAndNotStored) {
    orvo_test::LogCapture log;
    report(MatterSwitchStateOff);
    // Makes the requests fail from here on. The snapshot then brings a running Work phase, which
    // wants the switch On. Because the request fails, the stored state must stay Off, or the timer
    // would believe in a switch position that was never reached.
    matter_fake_set_result(matter_, MatterStatusError);
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeInfinite, rtc_now());
    s.app_config.is_smart_home_enabled = true;
    give_snapshot(s);
    EXPECT_NE(log.text().find("Failed to set matter switch state"), std::string::npos);
    EXPECT_EQ(timer_->matter_switch_state, MatterSwitchStateOff);
}

// Without an application that can show the timer (none runs yet, as while the first-boot greeting
// holds the screen), the timer keeps answering its API at once: showing is tried again on a timer,
// and the timer shows once the application is there.
class NoAppTest : public KivoTimerTest {
protected:
    // Leaves the application out of SetUp(); a case starts it later at the moment it chooses.
    bool with_app() override {
        return false;
    }
};

TEST_F(NoAppTest, TheTimerAnswersAtOnceAndShowsItselfOnceTheApplicationCan) {
    orvo_test::LogCapture log;
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, rtc_now());
    s.simple.time_left_ms = 600000;
    // Neither the setter nor the next calls need the clock to move: nothing waits for the application.
    call([&] { kivo_timer_set_snapshot(timer_, &s); });
    EXPECT_EQ(run_info().state, KivoTimerStateWork);
    EXPECT_NE(log.text().find("The kivo application did not show the timer yet"), std::string::npos);
    // Several attempts to show the timer fail in this time; the session must go on regardless.
    advance(5000);
    EXPECT_EQ(run_info().state, KivoTimerStateWork);
    EXPECT_EQ(snapshot().type, KivoTimerSnapshotTypeSimple);

    take_events();
    start_service("Kivo", 4096, fake_app_entry, "kivo");
    settle();
    advance(300);
    EXPECT_EQ(take_app_calls(), (std::vector<std::string>{"config keep_out", "show"}));
    EXPECT_NE(log.text().find("The kivo application shows the timer"), std::string::npos);
    // The timer scene now shown learns the run from a fresh initial burst.
    std::vector<std::string> burst;
    // The attempt that succeeds comes at a time the case does not fix, so the numbers of a Tick
    // are cut off. A Tick is kept only as the second entry, right after Mode, where the burst has
    // it; others come from the running countdown.
    for(const std::string& e : take_events()) {
        const bool tick = e.rfind("Tick", 0) == 0;
        if(tick && burst.size() != 1) continue; // a tick of the running clock
        burst.push_back(tick ? "Tick" : e);
    }
    EXPECT_EQ(burst, (std::vector<std::string>{"Mode 1", "Tick", "State Work", "Resumed"}));
    advance(2000);
    EXPECT_TRUE(take_app_calls().empty()) << "shown once";
}

// Stop must also call off the pending attempts. Otherwise an application starting later would be
// told to show a session that no longer exists.
TEST_F(NoAppTest, AStoppedSessionIsNotShownLater) {
    KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, rtc_now());
    s.simple.time_left_ms = 600000;
    call([&] { kivo_timer_set_snapshot(timer_, &s); });
    command([](KivoTimer* t) { kivo_timer_stop(t); });
    EXPECT_EQ(run_info().state, KivoTimerStateIdle);
    start_service("Kivo", 4096, fake_app_entry, "kivo");
    settle();
    advance(1000);
    EXPECT_TRUE(take_app_calls().empty());
}

// ----- files across a restart of the service -----

class SavedStateTest : public KivoTimerTest {
protected:
    // Writes the files as an earlier run could have left them: a running session, a custom slot
    // with one unusable field and a kivo slot with an incomplete configuration. The timer reads
    // them when SetUp() starts it right afterwards.
    void before_start() override {
        KivoTimerSnapshot s = running_snapshot(KivoTimerSnapshotTypeSimple, kStartMs - 90000);
        s.simple.time_left_ms = 600000;
        cJSON* values = cJSON_CreateObject();
        cJSON* holder = cJSON_AddObjectToObject(values, "snapshot");
        kivo_timer_snapshot_serialize_raw(&s, holder);
        cJSON* root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "version", 1);
        // Passes ownership of `values` to `root`, so the one cJSON_Delete() below frees the whole
        // tree. The printed text is separate and has its own release.
        cJSON_AddItemToObject(root, "values", values);
        char* text = cJSON_Print(root);
        put_data("state.json", text);
        cJSON_free(text);
        cJSON_Delete(root);
        // An interrupted write leaves a partial temporary file beside the intact one.
        put_data("state.json.tmp", "{\"version\":1,\"values\":{\"snap");
        // The theme name is the only unusable value; the rest of the slot, including the demo
        // flag, has to survive.
        put_data(
            "settings_custom.json",
            R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"../x","is_smart_home_enabled":true,"is_show_work_only_enabled":false},"timer_config":{"type":"SIMPLE","total_time_ms":60000},"metadata":{"sort_order":4,"title":"Mine","id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789"},"timestamp_ms":"1798545000000"},"is_demo_mode_enabled":true}})");
        // A SIMPLE configuration without its total time. Unlike a theme name this has no usable
        // replacement of its own, so the slot falls back as a whole.
        put_data(
            "settings_kivo.json",
            R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"kivo","is_smart_home_enabled":true,"is_show_work_only_enabled":false},"timer_config":{"type":"SIMPLE"},"metadata":{"sort_order":4,"title":"Mine","id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789"},"timestamp_ms":1798545000000},"is_demo_mode_enabled":false}})");
    }
};

TEST_F(SavedStateTest, SessionAndSlotsComeBackFromTheFiles) {
    // The saved session was applied and caught up by 90 s; the application shows it.
    command([](KivoTimer* t) { kivo_timer_toggle(t); });
    const KivoTimerSnapshot s = snapshot();
    EXPECT_EQ(s.type, KivoTimerSnapshotTypeSimple);
    // 600000 minus the 90 s since the stamp. The 300 ms that start_timer() let pass do not show,
    // because time is counted in whole seconds. The toggle above paused the session, which brought
    // the snapshot up to date.
    EXPECT_EQ(s.simple.time_left_ms, 510000u);
    // The custom slot is kept, with its unusable theme name replaced by the default one.
    const KivoTimerProfile custom = profile(KivoTimerProfileIdCustom);
    EXPECT_STREQ(custom.metadata.title, "Mine");
    EXPECT_STREQ(custom.app_config.theme_name, "kivo");
    EXPECT_EQ(custom.timestamp_ms, 1798545000000);
    KivoTimerPreset preset{};
    // The profile does not carry the demo flag, so it is read through the preset.
    call([&] { kivo_timer_get_preset(timer_, KivoTimerProfileIdCustom, &preset); });
    EXPECT_TRUE(preset.is_demo_mode_enabled);
    // The kivo slot's timer configuration was incomplete: the whole slot takes its defaults.
    const KivoTimerProfile kivo = profile(KivoTimerProfileIdKivo);
    EXPECT_STREQ(kivo.metadata.title, "KIVO");
    EXPECT_EQ(kivo.timestamp_ms, 0);
}

} // namespace
