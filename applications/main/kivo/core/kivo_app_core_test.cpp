// The application core on its own thread with recording scenes: the scene table and its
// transitions, the three requests in both run modes, Back, events the application sends itself
// beyond the queue's size, and the fixed tables (transitions, presets, priorities, arguments).
#include "kivo_app_core.h"

#include <storage_test_fixture.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Shared by two threads: the scene handlers add lines on the application thread while the test
// waits for them and takes them. The mutex guards the log alone.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    KivoAppCore* core = nullptr;
    const char* args = "";
    bool ended = false;

    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
        changed.notify_all();
    }
    // Waits (bounded) until `line` was logged.
    bool wait_for(const std::string& line) {
        // The whole log is searched, not just new lines, so a line logged earlier ends the wait at
        // once. A test that waits for a second "enter 0" has to call take() first.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for(const auto& l : log) {
                if(l == line) return true;
            }
            return false;
        });
    }
    // Empties the log as it returns it, so the next comparison starts from nothing.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

Recorder* g_rec = nullptr;

// A handler receives just the context and not its scene's id, so the id is a template argument and
// each scene gets its own function.
template <uint32_t Id>
void enter(void* context) {
    auto* rec = static_cast<Recorder*>(context);
    rec->add("enter " + std::to_string(Id));
    // The ShowTimer scene reaches the Timer scene at once, in its place.
    if(Id == KivoAppSceneIdShowTimer) {
        scene_manager_replace_current_scene(rec->core->scene_manager, KivoAppSceneIdTimer);
    }
}

template <uint32_t Id>
void exit_scene(void* context) {
    auto* rec = static_cast<Recorder*>(context);
    // Undoes what the ShowTimer request set; the normal run test checks the flag after the return
    // to Start.
    if(Id == KivoAppSceneIdTimer) rec->core->show_timer_requested = false;
    rec->add("exit " + std::to_string(Id));
}

// True means handled. For Back, false makes the scene manager go to the scene below. Events are
// logged as id and number, so "event 2:141" is event 141 arriving in scene 2.
template <uint32_t Id>
bool on_event(const SceneManagerEvent* event, void* context) {
    auto* rec = static_cast<Recorder*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        rec->add("back " + std::to_string(Id));
        return Id == KivoAppSceneIdStart; // only the Start scene keeps Back
    }
    rec->add("event " + std::to_string(Id) + ":" + std::to_string(event->event));
    // Start is left out because it is the target already; there the event is merely logged.
    if(event->event == KivoCustomEventReturnToStart && Id != KivoAppSceneIdStart) {
        return kivo_return_to_start_scene(rec->core);
    }
    if(event->event == 1) { // a burst the application sends itself, larger than its queue
        for(uint32_t e = 10; e < 30; ++e) kivo_send_custom_event(rec->core, e);
    }
    return true;
}

// One constant per id, with static storage, so the table below can hold its address.
template <uint32_t Id>
constexpr Scene kScene = {enter<Id>, exit_scene<Id>, on_event<Id>, 0};

// The position is the scene id: 0 is Start, 2 is Timer and 11 is ShowTimer in the expected logs. A
// scene added to the enum without an entry here would leave a null pointer at the end.
const Scene* const kScenes[KivoAppSceneIdCount] = {
    &kScene<0>, &kScene<1>, &kScene<2>, &kScene<3>, &kScene<4>,  &kScene<5>,
    &kScene<6>, &kScene<7>, &kScene<8>, &kScene<9>, &kScene<10>, &kScene<11>,
};

// The core is allocated here and not in the test, because it takes the calling thread for the
// application thread.
int32_t app_thread(void* context) {
    auto* rec = static_cast<Recorder*>(context);
    // Stored before kivo_app_core_start publishes the record, so a test that has opened the record
    // can use the core.
    rec->core = kivo_app_core_alloc(rec->args, kScenes, rec);
    kivo_app_core_start(rec->core);
    orvo_event_loop_run(rec->core->event_loop);
    kivo_app_core_free(rec->core);
    // Logged after the core is freed: once a test sees "ended", rec->core must not be used.
    rec->add("ended");
    return 0;
}

class KivoAppCoreTest : public storage_test::StorageTest {
protected:
    // Opening the record is what ties the test to the application: while it is held,
    // kivo_app_core_stop cannot finish, and the core stays allocated.
    void start(const char* args) {
        rec_.args = args;
        g_rec = &rec_;
        thread_ = orvo_thread_alloc_ex("KivoApp", 4096, app_thread, &rec_);
        orvo_thread_start(thread_);
        api_ = static_cast<KivoAppApi*>(orvo_record_open(RECORD_KIVO_APP));
    }
    // The loop is stopped before the record is closed, since the held record is what keeps
    // rec_.core valid. Closing must then come before the join, or the application would wait for
    // its holder and the test for the application. A null api_ means that the test has already let
    // the application leave, so the core is not touched.
    void TearDown() override {
        if(thread_) {
            if(api_) {
                orvo_event_loop_stop(rec_.core->event_loop);
                orvo_record_close(RECORD_KIVO_APP);
            }
            orvo_thread_join(thread_);
            orvo_thread_free(thread_);
        }
        StorageTest::TearDown();
    }
    // The struct starts zeroed and the copy stops one byte short, so the name stays terminated
    // even when it is cut.
    KivoAppConfig config(const char* theme) {
        KivoAppConfig c{};
        strncpy(c.theme_name, theme, sizeof(c.theme_name) - 1);
        return c;
    }
    // Reads the application's theme from the test thread, so it belongs after an answered
    // kivo_set_config, which has finished loading by then.
    const char* theme_name() const {
        return kivo_theme_get_name(rec_.core->theme);
    }

    Recorder rec_;
    OrvoThread* thread_ = nullptr;
    // Not null while the record is held; TearDown goes by it.
    KivoAppApi* api_ = nullptr;
};

using Log = std::vector<std::string>;

// The steps build on each other: the theme requests and the ignored exit happen at Start, then the
// timer is shown and left again.
TEST_F(KivoAppCoreTest, NormalRunStartsAtStartAndServesRequests) {
    start(nullptr);
    ASSERT_TRUE(rec_.wait_for("enter 0"));
    EXPECT_EQ(rec_.core->run_mode, KivoAppRunModeNormal);
    rec_.take();

    // A theme folder that does not exist: the default theme, and the scene still hears of it.
    const KivoAppConfig missing = config("gone");
    // A missing theme still gives Ok, as the request itself was carried out with the default
    // theme.
    EXPECT_EQ(kivo_set_config(api_, &missing), KivoStatusOk);
    // 143 is AppConfigChanged as the scene receives it. It needs a wait because the answer can
    // come before the event is delivered.
    ASSERT_TRUE(rec_.wait_for("event 0:143"));
    EXPECT_STREQ(theme_name(), "kivo");
    EXPECT_NE(log().find("Setting default theme"), std::string::npos);
    put(KIVO_THEMES_PATH "/ember/bg.anim", "x");
    put(KIVO_THEMES_PATH "/ember/theme.json", "{\"bg_path\":\"" KIVO_THEMES_PATH "/ember/bg.anim\"}");
    const KivoAppConfig ember = config("ember");
    EXPECT_EQ(kivo_set_config(api_, &ember), KivoStatusOk);
    EXPECT_STREQ(theme_name(), "ember");
    EXPECT_STREQ(rec_.core->config.theme_name, "ember");

    // RequestExit at the Start scene: it ignores ReturnToStart and the application stays.
    rec_.take();
    // 141 is ReturnToStart, likewise delivered after the answer.
    EXPECT_EQ(kivo_request_exit(api_), KivoStatusOk);
    ASSERT_TRUE(rec_.wait_for("event 0:141"));

    // ShowTimer goes through the ShowTimer scene to the Timer scene; a second one changes nothing.
    rec_.take();
    EXPECT_EQ(kivo_show_timer(api_), KivoStatusOk);
    ASSERT_TRUE(rec_.wait_for("enter 2"));
    EXPECT_TRUE(rec_.core->show_timer_requested);
    EXPECT_EQ(kivo_show_timer(api_), KivoStatusOk);
    // Taken after the second answer, so anything the second request had logged would show up here.
    // "exit 11" comes before "enter 2" because ShowTimer is replaced from within its own enter
    // handler and does not stay on the stack.
    EXPECT_EQ(rec_.take(), (Log{"exit 0", "enter 11", "exit 11", "enter 2"}));

    // RequestExit from the Timer scene returns to Start, leaving the scenes above it.
    EXPECT_EQ(kivo_request_exit(api_), KivoStatusOk);
    // The log was emptied just above, so this can only be the new entry into Start.
    ASSERT_TRUE(rec_.wait_for("enter 0"));
    EXPECT_EQ(rec_.take(), (Log{"event 2:141", "exit 2", "enter 0"}));
    EXPECT_FALSE(rec_.core->show_timer_requested);
    EXPECT_EQ(scene_manager_get_current_scene_id(rec_.core->scene_manager), KivoAppSceneIdStart);
}

// Timer mode enters no scene at start, and RequestExit stops the loop directly instead of sending
// an event.
TEST_F(KivoAppCoreTest, TimerRunShowsNothingUntilShowTimerAndLeavesOnRequestExit) {
    start("timer custom");
    // Can be read right away: the arguments are parsed during alloc, before the record exists.
    EXPECT_EQ(rec_.core->run_mode, KivoAppRunModeTimer);
    EXPECT_EQ(kivo_get_profile_id(rec_.core), KivoTimerProfileIdCustom);
    const KivoAppConfig c = config("kivo");
    EXPECT_EQ(kivo_set_config(api_, &c), KivoStatusOk); // no scene: nobody hears it, nothing breaks
    EXPECT_EQ(scene_manager_get_current_scene_id(rec_.core->scene_manager), SCENE_MANAGER_NO_SCENE);
    EXPECT_EQ(kivo_request_exit(api_), KivoStatusOk);
    orvo_record_close(RECORD_KIVO_APP); // the application withdraws its record once nobody holds it
    api_ = nullptr;
    // Waits for the core to be freed; TearDown then has just the thread to join.
    ASSERT_TRUE(rec_.wait_for("ended"));
    // The single line shows that no scene was entered, left or sent an event during the whole run.
    EXPECT_EQ(rec_.take(), Log{"ended"});
}

TEST_F(KivoAppCoreTest, BackGoesToTheSceneBelowUnlessTheSceneKeepsIt) {
    start("");
    ASSERT_TRUE(rec_.wait_for("enter 0"));
    EXPECT_EQ(kivo_show_timer(api_), KivoStatusOk);
    ASSERT_TRUE(rec_.wait_for("enter 2"));
    rec_.take();
    const InputEvent ok{InputKeyOk, InputTypeShort, 0, 1};
    const InputEvent long_back{InputKeyBack, InputTypeLong, 0, 2};
    const InputEvent back{InputKeyBack, InputTypeShort, 0, 3};
    // Refused keys return false and are not queued, so neither of the two leaves a "back" line in
    // the log below.
    EXPECT_FALSE(kivo_app_core_put_back_key(rec_.core, &ok));
    EXPECT_FALSE(kivo_app_core_put_back_key(rec_.core, &long_back));
    EXPECT_TRUE(kivo_app_core_put_back_key(rec_.core, &back));
    // The second Back is sent after Start was entered, so that it is Start that receives it and
    // keeps it.
    ASSERT_TRUE(rec_.wait_for("enter 0"));
    EXPECT_TRUE(kivo_app_core_put_back_key(rec_.core, &back));
    ASSERT_TRUE(rec_.wait_for("back 0"));
    // Back from Timer leads straight to Start, since ShowTimer was replaced and is not below it.
    EXPECT_EQ(rec_.take(), (Log{"back 2", "exit 2", "enter 0", "back 0"}));
}

TEST_F(KivoAppCoreTest, EventsSentToItselfBeyondTheQueueArriveInOrderWithoutAWait) {
    start("");
    ASSERT_TRUE(rec_.wait_for("enter 0"));
    rec_.take();
    kivo_send_custom_event(rec_.core, 1); // from this thread: the non-blocking form
    // 29 is the last number of the burst, so the log is complete when it appears.
    ASSERT_TRUE(rec_.wait_for("event 0:29"));
    // Event 1 has left the queue when its handler sends 10 to 29. The queue takes 10 to 17 and the
    // pending list 18 to 29, and the log must show no seam between 17 and 18.
    Log expected{"event 0:1"};
    for(int e = 10; e < 30; ++e) expected.push_back("event 0:" + std::to_string(e));
    EXPECT_EQ(rec_.take(), expected);
}

// Plain functions over constant tables, so no application thread or storage fixture is needed.
TEST(KivoAppTablesTest, TransitionsPresetsPrioritiesAndArguments) {
    // One expected preset. A null mask marks the row that is drawn with a colour instead of an
    // image.
    struct Row {
        KivoTransitionType type;
        TransitionOverlayType overlay;
        TransitionOverlayBlendMode blend;
        uint32_t in_ms, out_ms;
        TransitionOverlayEffect effect;
        const char* mask;
    };
    const char* kA = "/ext/apps_assets/kivo/animations/";
    const Row rows[] = {
        {KivoTransitionTypeDefault, TransitionOverlayTypeColor, TransitionOverlayBlendModeNormal, 200, 200,
         TransitionOverlayEffectNone, nullptr},
        {KivoTransitionTypeAutomatic, TransitionOverlayTypeMask, TransitionOverlayBlendModeMultiply, 340, 340,
         TransitionOverlayEffectNone, "transition_oval_72x16.anim"},
        {KivoTransitionTypeSkip, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 250, 250,
         TransitionOverlayEffectNone, "transition_skip_72x16.anim"},
        {KivoTransitionTypeSelect, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 100, 1000,
         TransitionOverlayEffectPress, "/ext/apps_assets/shared/animations/transition_select_72x16.anim"},
        {KivoTransitionTypeWork, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 100, 1000,
         TransitionOverlayEffectPress, "transition_select_red_72x16.anim"},
        {KivoTransitionTypeRest, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 100, 1000,
         TransitionOverlayEffectPress, "transition_select_green_72x16.anim"},
        {KivoTransitionTypeWorkDone, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 134, 500,
         TransitionOverlayEffectNone, "transition_done_kivo_72x16.anim"},
        {KivoTransitionTypeRestDone, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 134, 500,
         TransitionOverlayEffectNone, "transition_done_rest_72x16.anim"},
        {KivoTransitionTypeEnding, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 125, 125,
         TransitionOverlayEffectNone, "transition_flash_72x16.anim"},
    };
    for(const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.type));
        const TransitionOverlayPreset* p = kivo_transition_get_preset(r.type);
        EXPECT_EQ(p->type, r.overlay);
        EXPECT_EQ(p->blend_mode, r.blend);
        EXPECT_EQ(p->timings.in_ms, r.in_ms);
        EXPECT_EQ(p->timings.out_ms, r.out_ms);
        EXPECT_EQ(p->effect, r.effect);
        if(r.mask) {
            // A mask that starts with a slash is a full path, as for Select, whose image lies in
            // the shared folder; the others are names in the kivo animations folder.
            const std::string want = r.mask[0] == '/' ? std::string(r.mask) : std::string(kA) + r.mask;
            EXPECT_EQ(p->mask.file_path, want);
        } else {
            // The row without a mask is expected to have red 0 and full alpha.
            EXPECT_EQ(p->mask.color.r, 0);
            EXPECT_EQ(p->mask.color.a, 255);
        }
    }
    // The count is one past the last valid type, and asking for it must end the process. The empty
    // pattern accepts whatever is printed.
    EXPECT_DEATH(kivo_transition_get_preset(KivoTransitionTypeCount), "");

    EXPECT_EQ(kivo_app_get_global_preset(KivoAppPresetIdKivo)->profile_id, KivoTimerProfileIdKivo);
    EXPECT_STREQ(kivo_app_get_global_preset(KivoAppPresetIdCustom)->header_image_path,
                 "/ext/apps_assets/kivo/images/header_custom_41x16.image");
    EXPECT_STREQ(kivo_app_get_global_preset(KivoAppPresetIdKivo)->start_animation_path,
                 "/ext/apps_assets/kivo/animations/start_logo_kivo_41x16.anim");
    EXPECT_EQ(kivo_app_priority(true), 101U);
    EXPECT_EQ(kivo_app_priority(false), 9U);

    // The words are found anywhere in the argument, even joined as in "customtimer", and upper and
    // lower case differ: "Timer" gives a normal run.
    const struct {
        const char* args;
        KivoAppRunMode mode;
        KivoAppPresetId preset;
    } cases[] = {
        {nullptr, KivoAppRunModeNormal, KivoAppPresetIdKivo},
        {"", KivoAppRunModeNormal, KivoAppPresetIdKivo},
        {"custom", KivoAppRunModeNormal, KivoAppPresetIdCustom},
        {"timer", KivoAppRunModeTimer, KivoAppPresetIdKivo},
        {"customtimer", KivoAppRunModeTimer, KivoAppPresetIdCustom},
        {"Timer", KivoAppRunModeNormal, KivoAppPresetIdKivo},
    };
    for(const auto& c : cases) {
        KivoAppRunMode mode;
        KivoAppPresetId preset;
        // Both outputs start out unset, so the function has to write both for every argument, null
        // included.
        kivo_app_parse_args(c.args, &mode, &preset);
        // A null pointer must not be streamed as a string, hence the substitute text.
        EXPECT_EQ(mode, c.mode) << (c.args ? c.args : "NULL");
        EXPECT_EQ(preset, c.preset) << (c.args ? c.args : "NULL");
    }
}

} // namespace
