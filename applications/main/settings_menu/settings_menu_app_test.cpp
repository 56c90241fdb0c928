// "Settings menu" with the real desktop, loader and GUI service on the virtual clock, over a
// settings table of the test's own rows: the start screen and its keys, the list built from the
// rows' descriptions (a hidden row left out), choosing a row starts that row's application through
// the desktop without an argument, and a returning application's id selects its row.
#include "settings_menu_app.h"

#include <desktop_internal.h>
#include <loader_internal.h>

#include <app_desc.h>
#include <gui_service_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

orvo::test::CallLog g_runs; // "<row> <argument or null>" for each run of a row
orvo::test::CallLog g_described; // "<row> on <thread>" for each description

int32_t loop_app(void*) {
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    return 0;
}

// A settings row: describes itself as "<title>" with an extra line, or runs until the loader stops it.
template <int Row>
int32_t row_entry(void* arg);

struct RowSpec {
    const char* title;
    const char* extra;
    bool visible;
};
const RowSpec kRows[] = {
    {"Bluetooth", "", true},
    {"Hidden", "", false},
    {"Time", "12:00", true},
    {"About", "", true},
};

template <int Row>
int32_t row_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        orvo_string_set_str(descriptor->front_title, kRows[Row].title);
        orvo_string_set_str(descriptor->back_title, kRows[Row].title);
        orvo_string_set_str(descriptor->menu_extra, kRows[Row].extra);
        orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/shared/images/info_front_8x8.image");
        orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/shared/images/info_back_11x11.image");
        descriptor->display_in_menu = kRows[Row].visible;
        g_described.add(std::string(kRows[Row].title) + " on " + orvo_thread_get_name(orvo_thread_get_current_id()));
        return 0;
    }
    g_runs.add(std::string(kRows[Row].title) + " null");
    return loop_app(nullptr);
}

} // namespace

extern "C" {
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {row_entry<0>, "Ble settings", "ble_settings", 4096, TandrelInternalApplicationFlagDefault},
    {row_entry<1>, "Hidden settings", "hidden_settings", 4096, TandrelInternalApplicationFlagDefault},
    {row_entry<2>, "Time settings", "time_settings", 4096, TandrelInternalApplicationFlagDefault},
    {row_entry<3>, "About", "about", 4096, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 4;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {loop_app, "Message", "message", 2048, TandrelInternalApplicationFlagDefault},
    {settings_app, "Settings menu", "settings_menu", 4096, TandrelInternalApplicationFlagDefault},
    {loop_app, "Power On", "power_on", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 3;
const TandrelInternalApplication TANDREL_DEBUG_APPS[] = {
    {loop_app, "Idle", "idle", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_DEBUG_APPS_COUNT = 1;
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

class SettingsMenuEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_gui = gui_service_test::start_gui(0);
        sim_clock_set_virtual(true);
        settle();
        orvo_thread_start(orvo_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr));
        g_loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
        g_switch = orvo_state_alloc(1);
        const uint8_t position = InputSwitchPositionSettings;
        orvo_state_set(g_switch, &position);
        orvo_thread_start(orvo_thread_alloc_service("DesktopSrv", 8192, desktop_thread, nullptr));
        g_desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
        settle();
        // Power On gives way to the switch position's application: the settings menu.
        advance(DESKTOP_SWITCH_DEBOUNCE_MS + DESKTOP_FADE_MS + 100);
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsMenuEnvironment);

class SettingsMenuTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;

    void SetUp() override {
        // Every case starts from a fresh settings menu without an argument.
        open("settings_menu", nullptr);
        g_runs.clear();
        g_described.clear();
    }
    std::string running() {
        OrvoString* name = orvo_string_alloc();
        std::string result = loader_get_application_name(g_loader, name) ? orvo_string_get_cstr(name) : "";
        orvo_string_free(name);
        return result;
    }
    // A start request as components make it, then the desktop's fade.
    void open(const char* name, const char* args) {
        ASSERT_TRUE(desktop_replace_current_app(g_desktop, name, args));
        settle();
        advance(DESKTOP_FADE_MS + 50);
    }
    void keys(std::initializer_list<InputKey> list) {
        for(InputKey key : list) {
            gui_service_test::publish_keys({gui_service_test::short_press(key)});
            settle();
            advance(20);
        }
        advance(DESKTOP_FADE_MS + 50);
    }
    // Lit pixels of the back scene area below the navigation bar's place (the list or the card).
    bool nav_bar_shown() {
        advance(50);
        gui_lock(g_gui);
        const uint8_t* frame = gui_display_get_frame_buffer(g_gui, GuiDisplayIdBack);
        int lit = 0;
        for(int y = 0; y < 12; y++)
            for(int x = 14; x < 148; x++) lit += frame[y * 160 + x] != 0;
        gui_unlock(g_gui);
        return lit > 10;
    }
};

TEST_F(SettingsMenuTest, OpensOnTheStartScreenWhereOnlyOkOrStartShowTheList) {
    ASSERT_EQ(running(), "Settings menu");
    EXPECT_TRUE(g_described.entries().empty()) << "the list is not built yet";
    keys({InputKeyBack, InputKeyUp, InputKeyDown});
    EXPECT_EQ(running(), "Settings menu");
    EXPECT_TRUE(g_described.entries().empty());
    keys({InputKeyStart});
    // Every row was asked for its entry, on the menu's own thread.
    EXPECT_EQ(g_described.entries(), (std::vector<std::string>{"Bluetooth on Settings menu", "Hidden on Settings menu",
                                                               "Time on Settings menu", "About on Settings menu"}));
    EXPECT_TRUE(g_runs.entries().empty()) << "describing starts nothing";
    EXPECT_TRUE(nav_bar_shown());
    // Back returns to the start screen, which hides the bar; Back there does nothing.
    keys({InputKeyBack});
    EXPECT_FALSE(nav_bar_shown());
    keys({InputKeyBack});
    EXPECT_EQ(running(), "Settings menu");
    keys({InputKeyOk, InputKeyOk});
    EXPECT_EQ(g_runs.entries(), std::vector<std::string>{"Bluetooth null"});
    EXPECT_EQ(running(), "Ble settings");
}

// The hidden row is left out of the list, so the second item is the third row: choosing it starts
// that row's application, not the row at the item's position.
TEST_F(SettingsMenuTest, ChoosingAnItemStartsItsOwnRowWithoutAnArgument) {
    keys({InputKeyOk, InputKeyUp, InputKeyOk});
    EXPECT_EQ(g_runs.entries(), std::vector<std::string>{"Time null"});
    EXPECT_EQ(running(), "Time settings");
    EXPECT_NE(log_.text().find("Opening Time settings"), std::string::npos) << log_.text();
}

TEST_F(SettingsMenuTest, AReturningApplicationsIdOpensTheListWithItsRowSelected) {
    open("settings_menu", "about");
    EXPECT_TRUE(nav_bar_shown()) << "the list shows at once";
    keys({InputKeyOk});
    EXPECT_EQ(g_runs.entries(), std::vector<std::string>{"About null"});

    // The application returns as a settings application does; Back then shows the start screen,
    // and the list opened again starts at the first item.
    g_runs.clear();
    open("settings_menu", "time_settings");
    keys({InputKeyBack});
    EXPECT_FALSE(nav_bar_shown());
    keys({InputKeyOk, InputKeyOk});
    EXPECT_EQ(g_runs.entries(), std::vector<std::string>{"Bluetooth null"});
}

TEST_F(SettingsMenuTest, AnIdOfNoRowOpensTheListAtTheFirstItem) {
    open("settings_menu", "nope");
    EXPECT_TRUE(nav_bar_shown());
    keys({InputKeyOk});
    EXPECT_EQ(g_runs.entries(), std::vector<std::string>{"Bluetooth null"});
}

// A settings application is never handed a text: its one pointer would be taken for a descriptor.
TEST_F(SettingsMenuTest, ASettingsApplicationAskedForWithATextStartsWithout) {
    open("Time settings", "a text");
    EXPECT_EQ(running(), "Time settings");
    EXPECT_EQ(g_runs.entries(), std::vector<std::string>{"Time null"});
    EXPECT_TRUE(g_described.entries().empty());
}

} // namespace
