// "JsAppLauncher" with the real desktop, loader, GUI service, JavaScript runner and canvas service on
// the virtual clock, over app folders on the card: the start screen, running a script and leaving
// it with a long Back, the statuses (load failures, API version, syntax error, settings), the
// requests other threads make, the script console in the log and the path mapping.
#include "js_app_launcher_internal.h"

#include <apps_menu_control.h>
#include <canvas_srv.h>
#include <desktop_test_support.h>
#include <js_runner.h>
#include <low_power_internal.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using desktop_test::idle_app;
using desktop_test::keys;
using desktop_test::open;
using desktop_test::running;

extern "C" {
// The application tables for this test program. js_app_launcher_app is the one real application in
// them; the others run idle_app and give the desktop and the loader something to open.
const TandrelInternalApplication TANDREL_SETTINGS_APPS[] = {
    {idle_app, "Settings menu", "settings_menu", 2048, TandrelInternalApplicationFlagDefault},
};
const size_t TANDREL_SETTINGS_APPS_COUNT = 1;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[] = {
    {idle_app, "Message", "message", 2048, TandrelInternalApplicationFlagDefault},
    {js_app_launcher_app, "JsAppLauncher", "js_app_launcher", 4096, TandrelInternalApplicationFlagDefault},
    {idle_app, "AppsMenu", "apps_menu", 2048, TandrelInternalApplicationFlagDefault},
    {idle_app, "Power On", "power_on", 2048, TandrelInternalApplicationFlagDefault},
};
// The counts are written by hand and must be changed together with their tables; the one above has
// four entries.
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

void no_output(void*, bool) {}
// The low power service itself is real, but its outputs lead to functions that do nothing.
const LowPowerOutputs kOutputs = {no_output, no_output, no_output, nullptr};

int32_t low_power_thread(void* context) {
    low_power_run(static_cast<LowPower*>(context));
    return 0;
}

// Starts the services once for the whole program. There is no TearDown: the threads keep running
// across the tests, which is why each test has to put the desktop and the card back into a known
// state.
class LauncherEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        desktop_test::start(InputSwitchPositionKivo);
        apps_menu_on_system_start();
        LowPower* low_power = low_power_alloc_with_outputs(&kOutputs);
        orvo_thread_start(orvo_thread_alloc_service("LowPowerSrv", 1024, low_power_thread, low_power));
        orvo_record_create(RECORD_LOW_POWER, low_power);
        orvo_thread_start(orvo_thread_alloc_service("Canvas", 2048, canvas_service_start, nullptr));
        OrvoThread* runner = orvo_thread_alloc_service("JsRunnerSrv", 2048, js_runner_srv, nullptr);
        orvo_thread_set_appid(runner, "js_runner");
        orvo_thread_start(runner);

        // Lets the new threads run until they wait, so that the first test finds the services up.
        orvo::test::settle();
    }
};
// googletest takes ownership of the environment and deletes it, so the bare new is right here. The
// registration happens during static initialisation, before the tests are run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LauncherEnvironment);

// Follows the chain of base classes, so that an object of a class derived from the LVGL label
// counts as a label too.
bool is_label(const lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == &lv_label_class) return true;
    }
    return false;
}

// Depth first, in the order of the children. A hidden object ends the descent, so labels below it
// are left out even if they are not hidden themselves.
void collect_texts(lv_obj_t* obj, std::string& out) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(is_label(obj)) {
        const char* text = lv_label_get_text(obj);
        if(text && *text) out += std::string(text) + "|";
    }
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) collect_texts(lv_obj_get_child(obj, int32_t(i)), out);
}

// The visible label texts of the Main layer on one display, "|" after each.
std::string screen(GuiDisplayId display) {
    Gui* gui = desktop_test::devices().gui;
    std::string out;
    // The tests run outside the GUI thread, so the widget tree is read under its lock.
    gui_lock(gui);
    collect_texts(&gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display)->base, out);
    gui_unlock(gui);
    return out;
}

InputEvent key_event(InputKey key, InputType type, uint32_t sequence) {
    InputEvent event{};
    event.key = key;
    event.type = type;
    event.sequence_number = sequence;
    return event;
}

// A real press of Back as the input service reports it: press, then short (or long and release).
void back(bool long_press) {
    static uint32_t sequence = 1000;
    // The events of one press share a sequence number, and the next press gets a new one. The
    // first press here has 1001.
    sequence++;
    if(long_press) {
        gui_service_test::publish_keys({key_event(InputKeyBack, InputTypePress, sequence),
                                        key_event(InputKeyBack, InputTypeLong, sequence),
                                        key_event(InputKeyBack, InputTypeRelease, sequence)});
    } else {
        gui_service_test::publish_keys({key_event(InputKeyBack, InputTypePress, sequence),
                                        key_event(InputKeyBack, InputTypeShort, sequence),
                                        key_event(InputKeyBack, InputTypeRelease, sequence)});
    }
    // The keys are handled first, then the clock moves on by two fade times and 100 ms, so that a
    // change of application has time to finish.
    orvo::test::settle();
    orvo::test::advance(2 * DESKTOP_FADE_MS + 100);
}

// Asks for the flag with a timeout of 0, so it does not wait; a flag that is not set comes back as
// an error value. Some callers ignore the result and use the call to drop a flag left over from
// earlier steps.
bool forget_flag_taken() {
    auto* control = static_cast<AppsMenuControl*>(orvo_record_open(RECORD_APPS_MENU_CONTROL));
    const uint32_t flags = orvo_event_flag_wait(control->flags, AppsMenuControlFlagResetCurrentApp, OrvoFlagWaitAny, 0);
    orvo_record_close(RECORD_APPS_MENU_CONTROL);
    return !(flags & OrvoFlagError);
}

class JsAppLauncherTest : public ::testing::Test {
protected:
    orvo_test::LogCapture log_;
    addons_test::Card& card_ = addons_test::Card::get();

    void SetUp() override {
        // Another application is opened first, so the launcher is no longer in front when its
        // folders are deleted. The log is cleared last, which keeps the lines of this switch out
        // of the test.
        open("kivo");
        // With the error code, a folder that cannot be removed does not throw.
        std::error_code ec;
        fs::remove_all(card_.host("/ext/user_assets"), ec);
        fs::remove_all(card_.host("/ext/apps_data/jsrunner"), ec);
        forget_flag_taken();
        log_.clear();
    }
    void TearDown() override {
        open("kivo");
    }

    // The display name is "App " plus the id, so the tests recognise the start screen of "clock"
    // by "App clock". The default API version is accepted by the launcher; 28.0.0 serves as the
    // one that is too new.
    static std::string manifest(const std::string& id, const std::string& api = "27.0.0") {
        return "{\"format_version\":1,\"id\":\"" + id + "\",\"name\":\"App " + id +
               "\",\"version\":\"1.0.0\",\"api_version\":\"" + api + "\"}";
    }
    // Lays out an app as the launcher expects it. For "clock" this gives
    // /ext/user_assets/clock/appmeta/manifest.json and /ext/user_assets/clock/scripts/main.js.
    void install(const std::string& id, const std::string& script, const std::string& api = "27.0.0") {
        const std::string root = "/ext/user_assets/" + id;
        card_.put(root + "/appmeta/manifest.json", manifest(id, api));
        card_.put(root + "/scripts/main.js", script);
    }
    std::string log() {
        return log_.text();
    }
    // Runs the virtual clock in steps until `done` (at most `ms`).
    bool run_until(const std::function<bool()>& done, int ms = 5000) {
        // The condition is tested before the clock moves, so one that already holds costs no
        // virtual time. The default of 5000 ms gives 100 steps of 50 ms, and the check after the
        // loop covers the last step.
        for(int waited = 0; waited < ms; waited += 50) {
            orvo::test::settle();
            if(done()) return true;
            orvo::test::advance(50);
        }
        orvo::test::settle();
        return done();
    }
    // Searches everything logged since the last clear, not just the lines that are new since the
    // call.
    bool log_has(const std::string& text, int ms = 5000) {
        return run_until([&] { return log().find(text) != std::string::npos; }, ms);
    }
    // A request that waits on the kernel's clock, made from a firmware thread while the clock runs.
    template <typename T>
    T call(const std::function<T()>& request) {
        // The request blocks until the virtual clock moves, and it is the test's own thread that
        // moves it. Made directly, the call would wait for itself; so it runs in a second thread
        // while run_until advances the clock, for at most 20000 ms. result is read after
        // wait_done, when the other thread no longer writes to it.
        T result{};
        orvo_test::TestThread caller("Caller", [&] { result = request(); });
        caller.start();
        EXPECT_TRUE(run_until([&] { return caller.done(); }, 20000));
        caller.wait_done();
        return result;
    }
    JsAppLauncherStatus running_app_id(std::string& id) {
        // Filled beforehand, so that an empty id afterwards proves that the launcher cleared the
        // string and did not just leave it alone.
        OrvoString* text = orvo_string_alloc_printf("stale");
        const auto status = call<JsAppLauncherStatus>([&] { return js_app_launcher_get_running_app_id(text); });
        id = orvo_string_get_cstr(text);
        orvo_string_free(text);
        return status;
    }
    JsAppLauncherStatus stop(JsAppLauncherStopMode mode) {
        return call<JsAppLauncherStatus>([&] { return js_app_launcher_stop(mode); });
    }
    bool shows(const std::string& text, GuiDisplayId display = GuiDisplayIdFront) {
        return run_until([&] { return screen(display).find(text) != std::string::npos; });
    }
};

// The interval keeps the script alive until it is stopped from outside, and the console line shows
// that its body was really executed.
constexpr const char* kRunsUntilStopped = "console.info('tick start'); setInterval(() => {}, 1000);\n";

TEST_F(JsAppLauncherTest, StartRunLongBackToTheStartScreenAndBackLeaves) {
    install("clock", kRunsUntilStopped);
    open("js_app_launcher", "clock");
    ASSERT_EQ(running(), "JsAppLauncher");
    EXPECT_TRUE(shows("App clock")) << screen(GuiDisplayIdFront);
    EXPECT_TRUE(shows("Start"));
    EXPECT_TRUE(shows("Setup", GuiDisplayIdBack)) << screen(GuiDisplayIdBack);

    std::string id;
    EXPECT_EQ(running_app_id(id), JsAppLauncherStatusOk) << "an app loaded on the start screen";
    EXPECT_EQ(id, "clock");

    // "Start" is the option selected at first, so Ok alone runs the app.
    keys({InputKeyOk});
    EXPECT_TRUE(log_has("Script started")) << log();
    EXPECT_TRUE(log_has("tick start")) << log();
    EXPECT_TRUE(shows("Loading...")) << "the labels stay while the app runs";
    back(false);
    EXPECT_TRUE(shows("Loading...")) << "a short Back does not leave a running app";

    // A long Back goes through run_on_system_input to run_leave. The run is aborted without an
    // error, so the launcher returns to the start screen and stays open.
    back(true);
    EXPECT_TRUE(shows("App clock")) << screen(GuiDisplayIdFront);
    EXPECT_EQ(running(), "JsAppLauncher");
    // Going back to the start screen is not leaving the launcher, so the apps menu must still
    // remember the app.
    EXPECT_FALSE(forget_flag_taken());

    back(false);
    EXPECT_TRUE(run_until([] { return running() != "JsAppLauncher"; }));
    EXPECT_TRUE(forget_flag_taken()) << "leaving for good makes the apps menu forget the app";
    EXPECT_EQ(running_app_id(id), JsAppLauncherStatusNotRunning);
    EXPECT_EQ(id, "");
}

TEST_F(JsAppLauncherTest, ResumeRunsAtOnceAndAScriptThatEndsReturnsToTheStartScreen) {
    install("quick", "console.info('done at once');\n");
    // The "+" after the id asks for the run without the start screen. When the script ends, the
    // launcher still shows that screen, so Start has to lie below Run in this mode too.
    open("js_app_launcher", "quick+");
    EXPECT_TRUE(log_has("done at once")) << log();
    EXPECT_TRUE(shows("App quick")) << screen(GuiDisplayIdFront);
    EXPECT_EQ(screen(GuiDisplayIdFront).find("error"), std::string::npos) << screen(GuiDisplayIdFront);
    EXPECT_EQ(running(), "JsAppLauncher");
}

struct StatusCase {
    const char* argument;
    const char* front;
    const char* back;
};

TEST_F(JsAppLauncherTest, AppsThatCannotRunShowTheirStatusAndBackLeaves) {
    install("clock", kRunsUntilStopped);
    install("newer", kRunsUntilStopped, "28.0.0");
    // One character too many: the longest argument is an id of 32 characters plus "+", that is 33.
    // The string must outlive the table below, which keeps a pointer to its text.
    const std::string long_argument(34, 'a');
    // The cases cover an argument without an id, one that is too long, an id with a path
    // separator, an app that is not installed, a lone "+", and an app for a newer API with and
    // without "+". Where two back texts are given, the "|" between them is the separator that
    // collect_texts writes, so they must come from neighbouring labels.
    const StatusCase cases[] = {
        {"", "App failed to load,\nrestart app", "App failed to load|Restart app"},
        {long_argument.c_str(), "App failed to load,\nrestart app", "App failed to load"},
        {"a/b", "App failed to load,\nrestart app", "App failed to load"},
        {"missing", "App failed to load,\nrestart app", "App failed to load"},
        {"+", "App failed to load,\nrestart app", "App failed to load"},
        {"newer", "App not supported\nUpdate firmware", "App not supported|Update firmware to use it"},
        {"newer+", "App not supported\nUpdate firmware", "App not supported"},
    };
    for(const StatusCase& c : cases) {
        SCOPED_TRACE(std::string("argument \"") + c.argument + "\"");
        forget_flag_taken();
        open("js_app_launcher", c.argument);
        ASSERT_EQ(running(), "JsAppLauncher");
        EXPECT_TRUE(shows(c.front)) << screen(GuiDisplayIdFront);
        EXPECT_TRUE(shows(c.back, GuiDisplayIdBack)) << screen(GuiDisplayIdBack);
        std::string id;
        // The launcher is open, but no app is loaded in it, and that counts as not running.
        EXPECT_EQ(running_app_id(id), JsAppLauncherStatusNotRunning);
        // The flag is there while the status is still on the screen: an app that fails to load is
        // forgotten before the user presses Back.
        EXPECT_TRUE(forget_flag_taken());
        back(false);
        EXPECT_TRUE(run_until([] { return running() != "JsAppLauncher"; }));
    }
}

TEST_F(JsAppLauncherTest, ASyntaxErrorShowsOverTheStartScreenAndBackReturnsToIt) {
    install("broken", "let = ;\n");
    open("js_app_launcher", "broken");
    // The script is not looked at until it runs, so the start screen appears as usual and the
    // error comes after Ok.
    keys({InputKeyOk});
    EXPECT_TRUE(shows("Syntax error")) << screen(GuiDisplayIdFront);
    EXPECT_TRUE(shows("Check the app script file", GuiDisplayIdBack)) << screen(GuiDisplayIdBack);
    // Back has to pass over the Run scene; stopping there would start the broken script again and
    // bring the same status back.
    back(false);
    EXPECT_TRUE(shows("App broken")) << screen(GuiDisplayIdFront);
    EXPECT_EQ(running(), "JsAppLauncher");
}

TEST_F(JsAppLauncherTest, SetupWithoutSchemaShowsNoSettingsAndWithOneTheWebHint) {
    install("plain", kRunsUntilStopped);
    install("configurable", kRunsUntilStopped);
    // A switch that can be edited with the keys and a time that cannot, so both ways through the
    // editor are taken.
    card_.put("/ext/user_assets/configurable/appmeta/settings.json",
              R"({"format_version": 1, "version": 1, "fields": {
                    "on": {"type": "boolean", "label": "Power", "default": true},
                    "wake": {"type": "time", "label": "Wake", "default": "07:30"}}})");
    install("badschema", kRunsUntilStopped);
    // The JSON breaks off after the first key, so the file exists but cannot be parsed.
    card_.put("/ext/user_assets/badschema/appmeta/settings.json", "{\"version\":");

    open("js_app_launcher", "plain");
    // Up moves from "Start" to "Setup", and Ok opens it.
    keys({InputKeyUp, InputKeyOk});
    EXPECT_TRUE(shows("No settings\nto adjust")) << screen(GuiDisplayIdFront);
    EXPECT_TRUE(shows("Nothing to set up in this app", GuiDisplayIdBack)) << screen(GuiDisplayIdBack);
    back(false);
    EXPECT_TRUE(shows("App plain")) << screen(GuiDisplayIdFront);

    // The editor in the launcher's windows, "SETUP" on the navigation bar; a time field opens the
    // web hint, and Ok returns to the same level.
    open("js_app_launcher", "configurable");
    keys({InputKeyUp, InputKeyOk});
    EXPECT_TRUE(shows("Power")) << screen(GuiDisplayIdFront);
    EXPECT_TRUE(shows("SETUP", GuiDisplayIdBack)) << screen(GuiDisplayIdBack);
    EXPECT_TRUE(shows("07:30", GuiDisplayIdBack)) << screen(GuiDisplayIdBack);
    // Up moves on from "Power" to "Wake"; Ok on the time field makes the editor ask for the
    // WebSetup scene.
    keys({InputKeyUp, InputKeyOk});
    EXPECT_TRUE(shows("Set up via\nhttp://10.0.4.20")) << screen(GuiDisplayIdFront);
    // This Ok is taken by web_setup_on_input, which posts the exit request. "Wake" then shows that
    // the editor has come back to the field it was left on.
    keys({InputKeyOk});
    EXPECT_TRUE(shows("Wake")) << screen(GuiDisplayIdFront);
    back(false);
    EXPECT_TRUE(shows("App configurable")) << screen(GuiDisplayIdFront);
    // The location pushed when Setup was chosen must be gone from the navigation bar again.
    EXPECT_EQ(screen(GuiDisplayIdBack).find("SETUP"), std::string::npos) << screen(GuiDisplayIdBack);

    open("js_app_launcher", "badschema");
    // No key is pressed before this: a settings file that cannot be read is reported as soon as
    // the app is opened, not first in Setup.
    EXPECT_TRUE(shows("Invalid settings\nfile")) << screen(GuiDisplayIdFront);
}

TEST_F(JsAppLauncherTest, StopLeavesTheRunningAppAndForgetsItOnRequest) {
    install("clock", kRunsUntilStopped);
    open("js_app_launcher", "clock+");
    ASSERT_TRUE(log_has("Script started")) << log();
    // The stop comes from another thread through call, because it waits until the launcher has
    // acted on it.
    EXPECT_EQ(stop(JsAppLauncherStopModeForget), JsAppLauncherStatusOk);
    EXPECT_TRUE(run_until([] { return running() != "JsAppLauncher"; }));
    EXPECT_TRUE(forget_flag_taken());
    // With the launcher gone there is nothing to stop, and the request says so instead of waiting.
    EXPECT_EQ(stop(JsAppLauncherStopModeNormal), JsAppLauncherStatusNotRunning);
    // The runner is free for the next app.
    open("js_app_launcher", "clock+");
    EXPECT_TRUE(log_has("Script started")) << log();
}

TEST_F(JsAppLauncherTest, ConsoleTextReachesTheLogUnderTheAppsTagWithControlCharactersEscaped) {
    // After C++ has read the literal, the script holds the JavaScript escapes \n, \x1b and \\. The
    // console therefore gets a real line break, a real escape character and a single backslash.
    install("talker", "console.warn('one\\nfake [E][Sys] line\\x1b[31mred\\\\');\n");
    open("js_app_launcher", "talker+");
    EXPECT_TRUE(log_has("[talker]")) << log();
    // In the log, the line break appears as \n, the escape character as \e and the backslash
    // doubled. The text stays on one line, so "[E][Sys]" cannot pass for an entry of its own.
    EXPECT_TRUE(log_has("one\\nfake [E][Sys] line\\e[31mred\\\\")) << log();
    EXPECT_EQ(log().find("\x1b[31mred"), std::string::npos) << log();
}

TEST_F(JsAppLauncherTest, StartRefusesLongIdentifiersAndBusyForegrounds) {
    // 33 characters are one more than an id may have. These two calls are made directly, without
    // call, as they are refused before anything waits for the clock.
    EXPECT_EQ(js_app_launcher_start(std::string(33, 'a').c_str(), JsAppLauncherStartModeShowMenu),
              JsAppLauncherStatusInvalidAppId);
    EXPECT_EQ(js_app_launcher_start(std::string(40, 'a').c_str(), JsAppLauncherStartModeResume),
              JsAppLauncherStatusInvalidAppId);
    // 32 characters and "+" fit the argument whole.
    const std::string longest(32, 'b');
    install(longest, kRunsUntilStopped);
    EXPECT_EQ(
        call<JsAppLauncherStatus>([&] { return js_app_launcher_start(longest.c_str(), JsAppLauncherStartModeResume); }),
        JsAppLauncherStatusOk);
    // The log shows the argument as the launcher received it: all 32 characters and the "+", with
    // nothing cut off.
    EXPECT_TRUE(log_has("Opening \"" + longest + "+\"")) << log();
    EXPECT_TRUE(log_has("Script started")) << log();
}

// fs_path is compared only when allowed is true; for the refused cases it is just a placeholder.
struct TranslateCase {
    const char* app_id;
    const char* virtual_path;
    bool allowed;
    const char* fs_path;
};

TEST(JsAppLauncherPaths, TranslatesOnlyTheDataFolderAndWhatLiesBelowIt) {
    // One slash at the end is dropped, but an empty part, as in "/ext/data//a", is refused. "."
    // and ".." are refused as whole parts only, so the name "..notes" is fine. The prefix must end
    // at a part's border: "/ext/datafoo" begins with "/ext/data" and still lies outside. The last
    // two rows show that the app id is checked in the same way, even when the path itself is good.
    const TranslateCase cases[] = {
        {"clock", "/ext/data", true, "/ext/apps_data/js_apps/clock"},
        {"clock", "/ext/data/", true, "/ext/apps_data/js_apps/clock"},
        {"clock", "/ext/data/notes.txt", true, "/ext/apps_data/js_apps/clock/notes.txt"},
        {"clock", "/ext/data/a/b/", true, "/ext/apps_data/js_apps/clock/a/b"},
        {"clock", "/ext/data/..notes", true, "/ext/apps_data/js_apps/clock/..notes"},
        {"clock", "/ext/datafoo", false, ""},
        {"clock", "/ext/dat", false, ""},
        {"clock", "/ext/other", false, ""},
        {"clock", "/ext", false, ""},
        {"clock", "/int/data", false, ""},
        {"clock", "ext/data", false, ""},
        {"clock", "", false, ""},
        {"clock", "/ext/data/..", false, ""},
        {"clock", "/ext/data/../other_app", false, ""},
        {"clock", "/ext/data/a/../../b", false, ""},
        {"clock", "/ext/data/./a", false, ""},
        {"clock", "/ext/data//a", false, ""},
        {"clock", "/ext/data//", false, ""},
        {"..", "/ext/data/a", false, ""},
        {"a/b", "/ext/data", false, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app_id) + " " + c.virtual_path);
        OrvoString* out = orvo_string_alloc();
        EXPECT_EQ(js_app_launcher_translate_path(c.app_id, out, c.virtual_path), c.allowed);
        if(c.allowed) {
            EXPECT_STREQ(orvo_string_get_cstr(out), c.fs_path);
        }
        orvo_string_free(out);
    }
}

TEST_F(JsAppLauncherTest, EnsuresThePrivateFolderWithItsParents) {
    // The parent folder is removed as well, so the call has to create two levels and not just the
    // last one.
    fs::remove_all(card_.host("/ext/apps_data/js_apps"));
    EXPECT_TRUE(js_app_launcher_ensure_app_directories("clock"));
    EXPECT_TRUE(fs::is_directory(card_.host("/ext/apps_data/js_apps/clock")));
    EXPECT_TRUE(js_app_launcher_ensure_app_directories("clock")) << "an existing folder is fine";
    // An id that would lead out of the folder for app data is refused.
    EXPECT_FALSE(js_app_launcher_ensure_app_directories("../x"));
}

} // namespace
