// The desktop with the real loader and GUI service, on the virtual clock: the switch table, the
// debounce, the start queue's rules, failed starts through "message", the overlay's transitions,
// pinning, applications without a signal handler, and the "loader" command through the desktop.
#include "desktop_internal.h"

#include <loader_internal.h>

#include <anim_file_test_support.h>
#include <cli_command_test_support.h>
#include <gui_service_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using orvo::test::advance;
using orvo::test::settle;

namespace {

orvo::test::CallLog g_started;
OrvoSemaphore* g_release = nullptr;
std::atomic<bool> g_lingering_asked{false};

// A well-behaved application: records its start and runs its loop until the exit signal.
int32_t loop_app(void* args) {
    const char* name = orvo_thread_get_name(orvo_thread_get_current_id());
    g_started.add(std::string(name) + (args ? std::string(" ") + static_cast<const char*>(args) : ""));
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    return 0;
}

// Takes the exit signal but leaves only when the test lets it.
bool lingering_signal(uint32_t signal, void*, void*) {
    if(signal == OrvoSignalExit) g_lingering_asked = true;
    return signal == OrvoSignalExit;
}
int32_t lingering_app(void*) {
    g_started.add("Lingering");
    orvo_thread_set_signal_callback(orvo_thread_get_current(), lingering_signal, nullptr);
    orvo_semaphore_acquire(g_release, OrvoWaitForever);
    return 0;
}

// Has no signal handler: only the test ends it.
int32_t stubborn_app(void*) {
    g_started.add("Stubborn");
    orvo_semaphore_acquire(g_release, OrvoWaitForever);
    return 0;
}

// Starts slowly: its loop (and with it the signal handler) runs only after 300 ms.
int32_t slow_starter_app(void*) {
    g_started.add("SlowStarter");
    orvo_delay_ms(300);
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    return 0;
}

// Ends by itself at once.
int32_t quitter_app(void*) {
    g_started.add("Quitter");
    return 0;
}

} // namespace

extern "C" {
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {loop_app, "Time settings", "time_settings", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {loop_app, "Settings menu", "settings_menu", 2048, TandrelInternalApplicationFlagDefault},
    {loop_app, "Message", "message", 2048, TandrelInternalApplicationFlagDefault},
    {loop_app, "Software Power Off", "soft_off", 2048, TandrelInternalApplicationFlagDefault},
    {loop_app, "AppsMenu", "apps_menu", 2048, TandrelInternalApplicationFlagDefault},
    {loop_app, "Power On", "power_on", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 5;
const TandrelInternalApplication TANDREL_DEBUG_APPS[] = {
    {lingering_app, "Lingering", "lingering", 2048, TandrelInternalApplicationFlagDefault},
    {stubborn_app, "Stubborn", "stubborn", 2048, TandrelInternalApplicationFlagDefault},
    {slow_starter_app, "SlowStarter", "slow_starter", 2048, TandrelInternalApplicationFlagDefault},
    {quitter_app, "Quitter", "quitter", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_DEBUG_APPS_COUNT = 4;
const TandrelInternalApplication TANDREL_APPS[] = {
    {loop_app, "Kivo", "kivo", 4096, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_APPS_COUNT = 1;
const char* TANDREL_AUTORUN_APP_NAME = "";
}

namespace {

OrvoState* g_switch = nullptr;
Desktop* g_desktop = nullptr;
Loader* g_loader = nullptr;
Gui* g_gui = nullptr;

int32_t desktop_thread(void*) {
    Desktop* desktop = desktop_alloc(g_switch);
    orvo_record_create(RECORD_DESKTOP, desktop);
    orvo_event_loop_run(desktop->event_loop);
    return 0;
}

// A wipe of two white frames with both sections, at 10 frames a second.
std::string mask_animation() {
    anim_test::FileBuilder b(72, 16, 0);
    b.frame(anim_test::FrameSpec::raw_white(std::vector<uint8_t>(72 * 16 * 3, 0xFF)));
    b.frame(anim_test::FrameSpec::raw_white(std::vector<uint8_t>(72 * 16 * 3, 0x80)));
    b.section("right_to_left", 0, 1);
    b.section("left_to_right", 0, 1);
    b.max_pixels = 72 * 16 * 3;
    return b.bytes();
}

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_gui = gui_service_test::start_gui(0);
        addons_test::Card::get().put(DESKTOP_MASK_ANIM_PATH, mask_animation());
        sim_clock_set_virtual(true);
        settle();
        g_release = orvo_semaphore_alloc(1, 0);
        orvo_thread_start(orvo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr));
        g_loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
        g_switch = orvo_state_alloc(1);
        const uint8_t unknown = InputSwitchPositionMAX;
        orvo_state_set(g_switch, &unknown);
        orvo_thread_start(orvo_thread_alloc_service("DesktopSrv", 8192, desktop_thread, nullptr));
        g_desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
        settle();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

class DesktopTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    void move(InputSwitchPosition position) {
        const uint8_t value = position;
        orvo_state_set(g_switch, &value);
        settle();
    }
    std::string running() {
        OrvoString* name = orvo_string_alloc();
        std::string result = loader_get_application_name(g_loader, name) ? orvo_string_get_cstr(name) : "";
        orvo_string_free(name);
        return result;
    }
    // The first position after boot: Power On gives way to the position's application.
    void boot_to(InputSwitchPosition position) {
        ASSERT_EQ(running(), "Power On");
        move(position);
        advance(DESKTOP_SWITCH_DEBOUNCE_MS + DESKTOP_FADE_MS);
        g_started.clear();
    }
    // From Kivo's position, opens the application `name` (whose thread is called `shown`), then
    // moves the switch to `position` while it runs.
    void open_then_move(const char* name, const char* shown, InputSwitchPosition position) {
        boot_to(InputSwitchPositionKivo);
        ASSERT_TRUE(desktop_replace_current_app(g_desktop, name, nullptr));
        advance(DESKTOP_FADE_MS);
        ASSERT_EQ(running(), shown);
        switch_to(position);
    }
    // A move settled: debounce, stop, fade.
    void switch_to(InputSwitchPosition position) {
        move(position);
        advance(DESKTOP_SWITCH_DEBOUNCE_MS);
        advance(DESKTOP_FADE_MS);
    }
    std::string log() {
        return log_.text();
    }
};

TEST_F(DesktopTest, BootRunsPowerOnUntilTheFirstPositionsApplicationReplacesIt) {
    EXPECT_EQ(running(), "Power On");
    EXPECT_FALSE(g_desktop->overlay->show_requested); // no overlay while Power On runs
    move(InputSwitchPositionApps);
    EXPECT_FALSE(g_desktop->overlay->show_requested);
    advance(DESKTOP_SWITCH_DEBOUNCE_MS - 1);
    EXPECT_EQ(running(), "Power On");
    advance(1);
    // Power On was asked to exit; its end starts the fade, and the fade's end the application.
    EXPECT_EQ(running(), "");
    EXPECT_TRUE(g_desktop->overlay->show_requested);
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "AppsMenu");
    EXPECT_FALSE(g_desktop->overlay->show_requested);
}

// Power On ends before the switch has reported a position: nothing starts until it reports, and
// then its position's application does.
TEST_F(DesktopTest, AStartupApplicationEndingBeforeTheFirstPositionWaitsForIt) {
    ASSERT_EQ(running(), "Power On");
    g_started.clear();
    loader_stop(g_loader);
    settle();
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "");
    EXPECT_FALSE(g_desktop->overlay->show_requested);
    EXPECT_TRUE(g_started.entries().empty());
    // The first position then starts its application.
    move(InputSwitchPositionSettings);
    advance(DESKTOP_SWITCH_DEBOUNCE_MS + DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "Settings menu");
}

TEST_F(DesktopTest, EachPositionStartsItsDefaultApplication) {
    boot_to(InputSwitchPositionKivo);
    struct Case {
        InputSwitchPosition position;
        const char* started;
        const char* wipe; // nullptr: none
    };
    const Case cases[] = {
        {InputSwitchPositionStatus, "Kivo custom", "left_to_right"},
        {InputSwitchPositionApps, "AppsMenu", "left_to_right"},
        {InputSwitchPositionSettings, "Settings menu", "left_to_right"},
        {InputSwitchPositionOff, "Software Power Off", nullptr}, // soft-off starts without a wipe
        {InputSwitchPositionKivo, "Kivo", "right_to_left"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.started);
        g_started.clear();
        g_desktop->overlay->last_wipe_section = nullptr;
        switch_to(c.position);
        EXPECT_EQ(g_started.entries(), std::vector<std::string>{c.started});
        EXPECT_FALSE(g_desktop->overlay->show_requested);
        if(c.wipe) {
            ASSERT_NE(g_desktop->overlay->last_wipe_section, nullptr);
            EXPECT_STREQ(g_desktop->overlay->last_wipe_section, c.wipe);
        } else {
            EXPECT_EQ(g_desktop->overlay->last_wipe_section, nullptr);
        }
    }
}

TEST_F(DesktopTest, AMoveFadesTheFrontOutUntilTheNextApplicationHasStarted) {
    boot_to(InputSwitchPositionKivo);
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "lingering", nullptr));
    advance(DESKTOP_FADE_MS);
    ASSERT_EQ(running(), "Lingering");
    lv_obj_t* fade = &g_desktop->overlay->fade_out_widget->base;
    move(InputSwitchPositionApps);
    gui_lock(g_gui);
    EXPECT_TRUE(widget_is_visible(g_desktop->overlay->fade_out_widget));
    EXPECT_EQ(lv_obj_get_style_bg_opa(fade, LV_PART_MAIN), LV_OPA_TRANSP);
    gui_unlock(g_gui);
    // Lingering is asked to leave after the debounce and takes its time: the front stays covered.
    advance(DESKTOP_FADE_MS + 40);
    EXPECT_TRUE(g_lingering_asked);
    gui_lock(g_gui);
    EXPECT_TRUE(widget_is_visible(g_desktop->overlay->fade_out_widget));
    EXPECT_EQ(lv_obj_get_style_bg_opa(fade, LV_PART_MAIN), LV_OPA_COVER);
    gui_unlock(g_gui);
    orvo_semaphore_release(g_release);
    settle();
    EXPECT_EQ(running(), "AppsMenu");
    gui_lock(g_gui);
    EXPECT_FALSE(widget_is_visible(g_desktop->overlay->fade_out_widget));
    gui_unlock(g_gui);
}

TEST_F(DesktopTest, TheNextApplicationIsUncoveredByTheWipe) {
    boot_to(InputSwitchPositionKivo);
    // The wipe after Power On has played out.
    for(int i = 0; i < 100; i++) advance(GUI_TICK_PERIOD_MS);
    Widget* mask = anim_player_get_base(g_desktop->overlay->mask_anim);
    gui_lock(g_gui);
    EXPECT_FALSE(widget_is_visible(mask));
    gui_unlock(g_gui);
    move(InputSwitchPositionApps);
    advance(DESKTOP_SWITCH_DEBOUNCE_MS);
    ASSERT_EQ(running(), "AppsMenu");
    gui_lock(g_gui);
    EXPECT_TRUE(widget_is_visible(mask));
    EXPECT_EQ(lv_obj_get_style_blend_mode(&mask->base, LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY);
    gui_unlock(g_gui);
    // Two frames at 10 a second: the section has played and the wipe hides itself.
    for(int i = 0; i < 100; i++) advance(GUI_TICK_PERIOD_MS);
    gui_lock(g_gui);
    EXPECT_FALSE(widget_is_visible(mask));
    gui_unlock(g_gui);
}

TEST_F(DesktopTest, QuickMovesStartOnlyTheFinalPosition) {
    boot_to(InputSwitchPositionKivo);
    move(InputSwitchPositionStatus);
    advance(50);
    move(InputSwitchPositionOff);
    advance(50);
    move(InputSwitchPositionApps);
    advance(DESKTOP_SWITCH_DEBOUNCE_MS - 1);
    EXPECT_EQ(running(), "Kivo");
    advance(1 + DESKTOP_FADE_MS);
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"AppsMenu"});
}

TEST_F(DesktopTest, ADefaultNeverReplacesAComponentsRequest) {
    boot_to(InputSwitchPositionKivo);
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "lingering", nullptr));
    advance(DESKTOP_FADE_MS);
    ASSERT_EQ(running(), "Lingering");
    g_started.clear();
    // Lingering is asked to leave for Settings but takes its time; meanwhile the switch moves.
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "Settings menu", nullptr));
    advance(DESKTOP_FADE_MS);
    EXPECT_TRUE(g_lingering_asked);
    move(InputSwitchPositionApps);
    advance(DESKTOP_SWITCH_DEBOUNCE_MS); // the default request for Apps is dropped
    // A second component request replaces the first.
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "kivo", "again"));
    settle();
    orvo_semaphore_release(g_release);
    settle();
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "Kivo");
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"Kivo again"});
}

TEST_F(DesktopTest, AFullStartQueueRefusesTheRequest) {
    boot_to(InputSwitchPositionKivo);
    // The desktop thread is busy while the GUI lock is held by the test: requests pile up.
    gui_lock(g_gui);
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "AppsMenu", nullptr));
    settle(); // the desktop now waits for the GUI lock (showing the overlay)
    for(uint32_t i = 0; i < DESKTOP_START_QUEUE_SIZE; i++)
        EXPECT_TRUE(desktop_replace_current_app(g_desktop, "kivo", nullptr));
    EXPECT_FALSE(desktop_replace_current_app(g_desktop, "Settings menu", nullptr));
    gui_unlock(g_gui);
    settle();
    EXPECT_NE(log().find("Dropping request for app 'Settings menu': queue full"), std::string::npos);
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "Kivo");
}

TEST_F(DesktopTest, AFailedStartShowsTheErrorThroughTheMessageApplication) {
    boot_to(InputSwitchPositionKivo);
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "nope", nullptr));
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(running(), "Message");
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"Message App not found \"nope\""});
}

// Every start fails while a command holds the loader lock; the failure of "message" itself must
// not ask for "message" again and again.
TEST_F(DesktopTest, AFailedMessageStartIsNotRetriedForEver) {
    boot_to(InputSwitchPositionKivo);
    loader_stop(g_loader);
    settle();
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "Kivo"); // an application that ends is followed by its position's default
    loader_stop(g_loader);
    settle();
    ASSERT_TRUE(loader_lock(g_loader));
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(running(), "");
    EXPECT_NE(log().find("Error starting app: Loader is locked"), std::string::npos);
    EXPECT_FALSE(g_desktop->overlay->show_requested); // the front is not left covered
    loader_unlock(g_loader);
    g_started.clear();
    switch_to(InputSwitchPositionApps);
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"AppsMenu"});
}

TEST_F(DesktopTest, AnApplicationThatEndsByItselfIsFollowedByThePositionsDefault) {
    boot_to(InputSwitchPositionSettings);
    ASSERT_TRUE(desktop_replace_current_app(g_desktop, "Quitter", nullptr));
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(g_started.entries()[0], "Quitter");
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "Settings menu");
}

TEST_F(DesktopTest, WhilePinnedTheSwitchChangesNothing) {
    boot_to(InputSwitchPositionKivo);
    desktop_pin_current_app(g_desktop, true);
    switch_to(InputSwitchPositionApps);
    EXPECT_EQ(running(), "Kivo");
    EXPECT_FALSE(g_desktop->overlay->show_requested);
    desktop_pin_current_app(g_desktop, false);
    switch_to(InputSwitchPositionSettings);
    EXPECT_EQ(running(), "Settings menu");
}

TEST_F(DesktopTest, AnApplicationWithoutSignalHandlerIsAskedTwice) {
    open_then_move("stubborn", "Stubborn", InputSwitchPositionApps);
    EXPECT_EQ(running(), "Stubborn");
    const std::string text = log();
    size_t count = 0;
    for(size_t at = text.find("no signal handler installed"); at != std::string::npos;
        at = text.find("no signal handler installed", at + 1)) {
        count++;
    }
    EXPECT_EQ(count, 2u);
    // Once it ends, the desktop follows the loader's Stopped event.
    orvo_semaphore_release(g_release);
    settle();
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(running(), "AppsMenu");
}

// The switch moves while the application is still starting (no signal handler yet): the stop is
// asked again until it takes it, and the new position's application starts.
TEST_F(DesktopTest, AnApplicationStillStartingIsStoppedOnceItCanBe) {
    open_then_move("slow_starter", "SlowStarter", InputSwitchPositionApps);
    EXPECT_NE(log().find("no signal handler installed"), std::string::npos);
    for(int i = 0; i < 10 && running() != "AppsMenu"; i++) {
        advance(DESKTOP_STOP_RETRY_MS);
        settle();
        advance(DESKTOP_FADE_MS);
        settle();
    }
    EXPECT_EQ(running(), "AppsMenu");
}

// The desktop is held up (here by the GUI lock) after taking one stop, while another application
// ends: the loader's Stopped event must not wait for the desktop for ever, since the desktop's next
// step is a call into the loader.
TEST_F(DesktopTest, AStopWhileTheDesktopIsBusyDoesNotHoldTheLoader) {
    boot_to(InputSwitchPositionApps);
    gui_lock(g_gui);
    loader_stop(g_loader); // AppsMenu ends; the desktop takes the stop and waits for the GUI lock
    settle();
    ASSERT_EQ(loader_start(g_loader, "Quitter", nullptr, nullptr), LoaderStatusOk); // ends at once
    settle();
    gui_unlock(g_gui);
    settle();
    advance(DESKTOP_STOPPED_WAIT_MS);
    advance(DESKTOP_FADE_MS);
    advance(DESKTOP_FADE_MS);
    EXPECT_EQ(running(), "AppsMenu");
    EXPECT_EQ(g_started.entries(), (std::vector<std::string>{"Quitter", "AppsMenu"}));
}

TEST_F(DesktopTest, LoaderCommandOpensThroughTheDesktopAndKills) {
    using cli_test::command;
    boot_to(InputSwitchPositionKivo);
    const std::string usage = "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n"
                              "\topen <Application Name:string>\t - Open application by name\r\n"
                              "\tkill\t - Kill the current application\r\n";
    struct Case {
        const char* args;
        std::string output;
    } cases[] = {
        {"", usage},
        {"start x", usage},
        {"open", "No application provided\r\n"},
        {"open \"Settings menu", "No application provided\r\n"}, // the quote is never closed
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(command(loader_cli_command, c.args), c.output);
    }
    // A quoted name; the rest of the line, trimmed, is the argument text.
    EXPECT_EQ(command(loader_cli_command, "open \"Settings menu\"  one two \t\r\n"), "");
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"Settings menu one two"});
    g_started.clear();
    EXPECT_EQ(command(loader_cli_command, "open settings_menu   "), ""); // only blanks: no arguments
    settle();
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"Settings menu"});
    g_started.clear();
    EXPECT_EQ(command(loader_cli_command, "open nope"), "");
    advance(DESKTOP_FADE_MS);
    settle();
    EXPECT_EQ(g_started.entries(), std::vector<std::string>{"Message App not found \"nope\""});
    EXPECT_EQ(command(loader_cli_command, "kill"), "App stopped successfully");
}

} // namespace
