// "Settings menu" with the real desktop, loader and GUI service on the virtual clock, over a
// settings table of the test's own rows: the start screen and its keys, the list built from the
// rows' descriptions (a hidden row left out), choosing a row starts that row's application through
// the desktop without an argument, and a returning application's id selects its row.
#include "settings_menu_app.h"

#include <app_desc.h>
#include <desktop_test_support.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using desktop_test::idle_app;
using desktop_test::keys;
using desktop_test::open;
using desktop_test::running;
using orvo::test::advance;

namespace {

orvo::test::CallLog g_runs; // "<row> <argument or null>" for each run of a row
orvo::test::CallLog g_described; // "<row> on <thread>" for each description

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
    return idle_app(nullptr);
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
    {idle_app, "Message", "message", 2048, TandrelInternalApplicationFlagDefault},
    {settings_app, "Settings menu", "settings_menu", 4096, TandrelInternalApplicationFlagDefault},
    {idle_app, "Power On", "power_on", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 3;
const TandrelInternalApplication TANDREL_DEBUG_APPS[] = {
    {idle_app, "Idle", "idle", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_DEBUG_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_APPS[] = {
    {idle_app, "Kivo", "kivo", 4096, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_APPS_COUNT = 1;
const char* TANDREL_AUTORUN_APP_NAME = "";
}

namespace {

class SettingsMenuEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Power On gives way to the switch position's application: the settings menu.
        desktop_test::start(InputSwitchPositionSettings);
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
    // Lit pixels of the back scene area below the navigation bar's place (the list or the card).
    bool nav_bar_shown() {
        advance(50);
        Gui* gui = desktop_test::devices().gui;
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        int lit = 0;
        for(int y = 0; y < 12; y++)
            for(int x = 14; x < 148; x++) lit += frame[y * 160 + x] != 0;
        gui_unlock(gui);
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
