// "AppsMenu" with the real desktop, loader, launcher requests and GUI service on the virtual clock,
// over app folders on the card: the list in the card's order without the folders that do not load,
// the 256-item cap, debug apps only with the NVM Debug flag, the Empty screen, the launcher start
// of the chosen app, the resume of the app last opened until the launcher makes the menu forget it,
// and the settings file's migration from version 1.
#include "apps_menu_app.h"
#include "apps_menu_settings.h"

#include <apps_menu_control.h>

#include <desktop_test_support.h>

#include <orvo_hal_nvm.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using desktop_test::idle_app;
using desktop_test::keys;
using desktop_test::open;
using desktop_test::running;

namespace {

orvo::test::CallLog g_launches; // the launcher's argument of each start

int32_t launcher_stand_in(void* arg) {
    g_launches.add(arg ? static_cast<const char*>(arg) : "");
    return idle_app(nullptr);
}

} // namespace

extern "C" {
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {idle_app, "Settings menu", "settings_menu", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {idle_app, "Message", "message", 2048, TandrelInternalApplicationFlagDefault},
    {launcher_stand_in, "JsAppLauncher", "js_app_launcher", 4096, TandrelInternalApplicationFlagDefault},
    {apps_menu_app, "AppsMenu", "apps_menu", 2048, TandrelInternalApplicationFlagDefault},
    {idle_app, "Power On", "power_on", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SYSTEM_APPS_COUNT = 4;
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

namespace fs = std::filesystem;

constexpr const char* kSettingsFile = "/ext/apps_data/apps_menu/settings.json";

class AppsMenuEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        desktop_test::start(InputSwitchPositionKivo);
        orvo_hal_nvm_init();
        apps_menu_on_system_start();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppsMenuEnvironment);

class AppsMenuTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;
    addons_test::Card& card_ = addons_test::Card::get();

    void SetUp() override {
        open("kivo"); // nothing of the previous case runs
        std::error_code ec;
        fs::remove_all(card_.host("/ext/user_assets"), ec);
        fs::remove_all(card_.host("/ext/apps_data/apps_menu"), ec);
        orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
        g_launches.clear();
        log_.clear();
    }

    static std::string manifest(const std::string& id, const std::string& name, bool debug = false) {
        return "{\"format_version\":1,\"id\":\"" + id + "\",\"name\":\"" + name +
               "\",\"version\":\"1.0.0\",\"api_version\":\"27.0.0\"" + (debug ? ",\"debug\":true" : "") + "}";
    }
    void install(const std::string& folder, const std::string& manifest_text, bool with_script = true) {
        const std::string root = "/ext/user_assets/" + folder;
        card_.put(root + "/appmeta/manifest.json", manifest_text);
        if(with_script) card_.put(root + "/scripts/main.js", "console.log('hi');\n");
    }
    std::string log() {
        return log_.text();
    }
    // The stored app of a version 2 file, "(unreadable)" otherwise.
    std::string stored_active_application() {
        const std::string text = card_.text(kSettingsFile);
        std::smatch version, active;
        if(!std::regex_search(text, version, std::regex("\"version\"\\s*:\\s*2\\b")) ||
           !std::regex_search(text, active, std::regex("\"active_application\"\\s*:\\s*\"([^\"]*)\""))) {
            return "(unreadable)";
        }
        return active[1];
    }
};

TEST_F(AppsMenuTest, ListsTheAppsThatLoadInTheCardsOrderAndStartsTheChosenOne) {
    install("b_app", manifest("b_app", "Beta"));
    install("A_app", manifest("A_app", "Alpha"));
    install("c_app", manifest("other_id", "Misnamed")); // the folder is not named after the id
    install("d_app", manifest("d_app", "No script"), false);
    install("e_app", "{\"id\":\"e_app\",\"name\":\"" + std::string(600, 'x') + "\"}"); // manifest over 512 bytes
    install("f app", manifest("f app", "Bad id"));
    install("g_app", "not json");
    open("apps_menu");
    ASSERT_EQ(running(), "AppsMenu");
    EXPECT_EQ(log().find("apps listed"), std::string::npos) << "the start screen comes first";
    keys({InputKeyOk});
    EXPECT_NE(log().find("2 apps listed"), std::string::npos) << log();
    // The card lists "A_app" before "b_app"; Up moves to the next item.
    keys({InputKeyUp, InputKeyOk});
    EXPECT_EQ(g_launches.entries(), std::vector<std::string>{"b_app"});
    EXPECT_EQ(running(), "JsAppLauncher");
    EXPECT_EQ(stored_active_application(), "b_app");
}

TEST_F(AppsMenuTest, ListsAtMost256Apps) {
    for(int i = 0; i < 260; i++) {
        char id[16];
        std::snprintf(id, sizeof(id), "app%03d", i);
        install(id, manifest(id, id));
    }
    open("apps_menu");
    keys({InputKeyOk});
    EXPECT_NE(log().find("256 apps listed"), std::string::npos) << log();
}

TEST_F(AppsMenuTest, DebugAppsAreListedOnlyWithTheDebugFlag) {
    install("debug_tool", manifest("debug_tool", "Tool", true));
    install("plain", manifest("plain", "Plain"));
    open("apps_menu");
    keys({InputKeyOk, InputKeyOk});
    EXPECT_NE(log().find("1 apps listed"), std::string::npos) << log();
    EXPECT_EQ(g_launches.entries(), std::vector<std::string>{"plain"});

    g_launches.clear();
    log_.clear();
    apps_menu_forget_current_app();
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
    open("apps_menu");
    EXPECT_NE(log().find("2 apps listed"), std::string::npos) << log();
    keys({InputKeyOk});
    EXPECT_EQ(g_launches.entries(), std::vector<std::string>{"debug_tool"});
}

TEST_F(AppsMenuTest, NoAppsShowTheEmptyScreenWhereBackReturnsToTheStartScreen) {
    open("apps_menu");
    keys({InputKeyStart});
    EXPECT_NE(log().find("0 apps listed"), std::string::npos) << log();
    keys({InputKeyOk});
    EXPECT_TRUE(g_launches.entries().empty());
    log_.clear();
    keys({InputKeyBack}); // to the start screen
    keys({InputKeyBack}); // does nothing there
    EXPECT_EQ(running(), "AppsMenu");
    keys({InputKeyOk});
    EXPECT_NE(log().find("0 apps listed"), std::string::npos) << "Ok on the start screen lists again";
}

TEST_F(AppsMenuTest, TheAppLastOpenedIsResumedUntilTheLauncherMakesTheMenuForgetIt) {
    install("clock", manifest("clock", "Clock"));
    open("apps_menu");
    keys({InputKeyOk, InputKeyOk});
    ASSERT_EQ(g_launches.entries(), std::vector<std::string>{"clock"});

    // Away and back: the launcher runs the app at once; the menu shows nothing.
    g_launches.clear();
    log_.clear();
    open("kivo");
    open("apps_menu");
    EXPECT_EQ(g_launches.entries(), std::vector<std::string>{"clock+"});
    EXPECT_EQ(running(), "JsAppLauncher");
    EXPECT_EQ(log().find("Apps menu open"), std::string::npos) << log();

    // Left for good: the list shows at once, over the start screen, and the record is cleared.
    g_launches.clear();
    apps_menu_forget_current_app();
    open("apps_menu");
    EXPECT_TRUE(g_launches.entries().empty());
    EXPECT_EQ(running(), "AppsMenu");
    EXPECT_NE(log().find("1 apps listed"), std::string::npos) << log();
    EXPECT_EQ(stored_active_application(), "");
    keys({InputKeyBack}); // the start screen is below the list
    keys({InputKeyOk, InputKeyOk});
    EXPECT_EQ(g_launches.entries(), std::vector<std::string>{"clock"});
}

TEST_F(AppsMenuTest, AVersionOneFileNamingClockIsMigratedAndResumed) {
    card_.put(kSettingsFile, "{\"version\":1,\"values\":{\"active_application\":\"clock\"}}");
    open("apps_menu");
    EXPECT_EQ(g_launches.entries(), std::vector<std::string>{"app.kivo.clock+"});
    EXPECT_EQ(stored_active_application(), "app.kivo.clock");
}

TEST_F(AppsMenuTest, AnyOtherVersionOneContentGivesNoActiveApp) {
    for(const char* text :
        {"{\"version\":1,\"values\":{\"active_application\":\"weather\"}}", "{\"version\":1,\"values\":{}}",
         "{\"version\":3,\"values\":{\"active_application\":\"x\"}}", "garbage"}) {
        SCOPED_TRACE(text);
        card_.put(kSettingsFile, text);
        g_launches.clear();
        log_.clear();
        open("apps_menu");
        EXPECT_TRUE(g_launches.entries().empty());
        EXPECT_EQ(running(), "AppsMenu");
        EXPECT_NE(log().find("Apps menu open"), std::string::npos);
        EXPECT_EQ(stored_active_application(), "");
        open("kivo");
    }
}

} // namespace
