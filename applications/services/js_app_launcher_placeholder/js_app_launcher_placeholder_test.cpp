// The launcher's calls for other modules while no launcher application runs, and the mapping of an
// app's "/ext/data" paths.
#include "js_app_launcher.h"

#include <storage_test_fixture.h>

#include <core/log.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class JsAppLauncherTest : public storage_test::StorageTest {};

struct TranslateCase {
    const char* virtual_path;
    bool allowed;
    const char* fs_path;
};

TEST_F(JsAppLauncherTest, TranslatesOnlyTheDataFolderAndWhatLiesBelowIt) {
    const TranslateCase cases[] = {
        {"/ext/data", true, "/ext/apps_data/js_apps/clock"},
        {"/ext/data/", true, "/ext/apps_data/js_apps/clock"},
        {"/ext/data/notes.txt", true, "/ext/apps_data/js_apps/clock/notes.txt"},
        {"/ext/data/a/b/", true, "/ext/apps_data/js_apps/clock/a/b"},
        {"/ext/datafoo", false, ""},
        {"/ext/dat", false, ""},
        {"/ext/other", false, ""},
        {"/ext", false, ""},
        {"/int/data", false, ""},
        {"ext/data", false, ""},
        {"", false, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.virtual_path);
        OrvoString* out = orvo_string_alloc();
        EXPECT_EQ(js_app_launcher_translate_path("clock", out, c.virtual_path), c.allowed);
        if(c.allowed) {
            EXPECT_STREQ(orvo_string_get_cstr(out), c.fs_path);
        }
        orvo_string_free(out);
    }
}

TEST_F(JsAppLauncherTest, RefusedPathIsLoggedAtDebugLevel) {
    const OrvoLogLevel level = orvo_log_get_level();
    orvo_log_set_level(OrvoLogLevelDebug);
    OrvoString* out = orvo_string_alloc();
    EXPECT_FALSE(js_app_launcher_translate_path("clock", out, "/ext/other"));
    orvo_string_free(out);
    orvo_log_set_level(level);
    EXPECT_NE(log().find("Path /ext/other is not allowed for JS apps"), std::string::npos) << log();
}

TEST_F(JsAppLauncherTest, EnsuresThePrivateFolderWithItsParents) {
    EXPECT_TRUE(js_app_launcher_ensure_app_directories("clock"));
    EXPECT_TRUE(std::filesystem::is_directory(host("/ext/apps_data/js_apps/clock")));
    EXPECT_TRUE(js_app_launcher_ensure_app_directories("clock")) << "an existing folder is fine";
}

TEST_F(JsAppLauncherTest, EnsureFailsWhenAFileIsInTheWay) {
    put("/ext/apps_data/js_apps", "not a folder");
    EXPECT_FALSE(js_app_launcher_ensure_app_directories("clock"));
    EXPECT_NE(log().find("Cannot make path: /ext/apps_data/js_apps/clock"), std::string::npos) << log();
}

TEST_F(JsAppLauncherTest, WithoutARunningLauncherNoAppRuns) {
    OrvoString* id = orvo_string_alloc_printf("stale");
    EXPECT_EQ(js_app_launcher_get_running_app_id(id), JsAppLauncherStatusNotRunning);
    EXPECT_STREQ(orvo_string_get_cstr(id), "");
    orvo_string_free(id);
    EXPECT_EQ(js_app_launcher_stop(JsAppLauncherStopModeNormal), JsAppLauncherStatusNotRunning);
    EXPECT_EQ(js_app_launcher_stop(JsAppLauncherStopModeForget), JsAppLauncherStatusNotRunning);
}

TEST_F(JsAppLauncherTest, StartRefusesAnIdentifierAbove32Characters) {
    // Refused before the loader or the desktop is asked (neither runs here).
    EXPECT_EQ(js_app_launcher_start(std::string(33, 'a').c_str(), JsAppLauncherStartModeShowMenu),
              JsAppLauncherStatusInvalidAppId);
    EXPECT_EQ(js_app_launcher_start(std::string(40, 'a').c_str(), JsAppLauncherStartModeResume),
              JsAppLauncherStatusInvalidAppId);
}

} // namespace
