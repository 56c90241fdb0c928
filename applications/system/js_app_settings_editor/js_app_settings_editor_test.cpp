// The settings editor hosted as the Setup scene of a small application on the shared settings frame,
// against the GUI service in-process on the virtual clock: the levels as tables of key steps, with
// the rows each menu shows, the row the back display highlights, the navigation locations, the
// scenes the host is sent to and the values file after each change.
#include "js_app_settings_editor.h"

#include <gui_service_test_support.h>
#include <settings_frame.h>

#include <core/event_loop_test_support.h>
#include <core/record.h>
#include <core/thread.h>
#include <sim_card.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace gui_service_test;
using addons_test::Card;

constexpr const char* kValuesFile = "/ext/apps_data/jsrunner/all_settings.settings.json";

enum SceneId : uint32_t {
    SceneStart = 0,
    SceneSetup = 1,
    SceneStatus = 2,
    SceneWebSetup = 3,
    SceneCount = 4
};
constexpr uint32_t kOpenSetup = 1; // the start screen's Setup choice
constexpr uint32_t kShowStatus = 200; // the Setup scene's way to its status screen

struct Host {
    SettingsFrame frame;
    std::string app_id;
    JsAppSettingsStorage* storage;
    JsAppSettingsEditorLevels* levels;
    JsAppLauncherSceneSetup* setup;
    JsAppSettingsEditorOutcome outcome;
    std::mutex mutex;
    std::vector<std::string> journal; // scenes entered and navigation changes, in order
    std::vector<std::string> locations; // the navigation bar's stack
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        journal.push_back(line);
    }
};

bool post_event(uint32_t event, void* context) {
    return settings_frame_send_custom_event(&static_cast<Host*>(context)->frame, event);
}
void push_location(const char* name, void* context) {
    auto* host = static_cast<Host*>(context);
    settings_frame_push_location(&host->frame, name);
    host->locations.push_back(name);
}
void pop_location(void* context) {
    auto* host = static_cast<Host*>(context);
    settings_frame_pop_location(&host->frame);
    if(!host->locations.empty()) host->locations.pop_back();
}

void start_enter(void* context) {
    static_cast<Host*>(context)->note("start");
}
bool start_event(const SceneManagerEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    if(event->type == SceneManagerEventTypeCustom && event->event == kOpenSetup) {
        push_location("SETUP", host);
        scene_manager_next_scene(host->frame.scene_manager, SceneSetup);
        return true;
    }
    return event->type == SceneManagerEventTypeCustom;
}

void setup_enter(void* context) {
    auto* host = static_cast<Host*>(context);
    host->note("setup");
    const JsAppSettingsEditorHost editor_host = {host->frame.gui,
                                                 host->frame.front_scene_window,
                                                 host->frame.back_scene_window,
                                                 post_event,
                                                 push_location,
                                                 pop_location,
                                                 host};
    host->setup = js_app_settings_editor_enter(&editor_host, host->storage, host->levels, &host->outcome);
    if(!host->setup) settings_frame_send_custom_event(&host->frame, kShowStatus);
}
void setup_exit(void* context) {
    auto* host = static_cast<Host*>(context);
    if(host->setup) js_app_settings_editor_exit(host->setup);
    host->setup = nullptr;
}
bool setup_event(const SceneManagerEvent* event, void* context) {
    auto* host = static_cast<Host*>(context);
    if(event->type == SceneManagerEventTypeCustom && event->event == kShowStatus) {
        // The status replaces the Setup scene, so Back from it returns to the start screen
        scene_manager_previous_scene(host->frame.scene_manager);
        scene_manager_next_scene(host->frame.scene_manager, SceneStatus);
        return true;
    }
    if(!host->setup) return event->type == SceneManagerEventTypeCustom;
    JsAppSettingsEditorAction action = JsAppSettingsEditorActionNone;
    const bool consumed = js_app_settings_editor_handle_event(host->setup, event, &action);
    if(action == JsAppSettingsEditorActionOpenWebSetup)
        scene_manager_next_scene(host->frame.scene_manager, SceneWebSetup);
    return consumed;
}

void status_enter(void* context) {
    auto* host = static_cast<Host*>(context);
    host->note(host->outcome == JsAppSettingsEditorOutcomeSchemaMissing ? "status no settings" : "status cannot load");
}
void websetup_enter(void* context) {
    static_cast<Host*>(context)->note("websetup");
}
bool pass_back(const SceneManagerEvent* event, void*) {
    return event->type == SceneManagerEventTypeCustom;
}

const Scene kStart = {start_enter, nullptr, start_event, 0};
const Scene kSetup = {setup_enter, setup_exit, setup_event, 0};
const Scene kStatus = {status_enter, nullptr, pass_back, 0};
const Scene kWebSetup = {websetup_enter, nullptr, pass_back, 0};
const SceneArray kScenes[SceneCount] = {&kStart, &kSetup, &kStatus, &kWebSetup};
const SettingsFrameConfig kConfig = {"EditorHost", 8, 8, nullptr, "All settings", kScenes, SceneCount, false};

int32_t host_thread(void* context) {
    auto* host = static_cast<Host*>(context);
    JsAppSettingsStorageStatus status = JsAppSettingsStorageStatusOk;
    host->storage = js_app_settings_storage_alloc(host->app_id.c_str(), &status);
    host->levels = js_app_settings_editor_levels_alloc();
    settings_frame_init(&host->frame, &kConfig, host);
    scene_manager_next_scene(host->frame.scene_manager, SceneStart);
    settings_frame_run(&host->frame, true);
    settings_frame_deinit(&host->frame);
    js_app_settings_editor_levels_free(host->levels);
    if(host->storage) js_app_settings_storage_free(host->storage);
    return 0;
}

std::string fixture_file(const std::string& relative) {
    std::ifstream in(std::string(JS_APP_FIXTURES) + "/all_settings/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The visible texts of an object's labels, depth first, joined by spaces; the row decorations (the
// front cursor, the editing arrows, the arrow of a row that opens something) left out.
void collect_texts(lv_obj_t* obj, std::string* out) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_check_type(obj, &lv_label_class)) {
        const std::string text = lv_label_get_text(obj) ? lv_label_get_text(obj) : "";
        if(!text.empty() && text != "\u25B6" && text != "\u2039" && text != "\u203A" && text != ">") {
            if(!out->empty()) *out += " ";
            *out += text;
        }
    }
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) collect_texts(lv_obj_get_child(obj, int32_t(i)), out);
}

class JsAppSettingsEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_ = start_gui(0);
        static int desktop_stand_in;
        static std::once_flag once;
        std::call_once(once, [] { orvo_record_create(RECORD_DESKTOP, &desktop_stand_in); });
        sim_clock_set_virtual(true);
        std::error_code ec;
        std::filesystem::remove_all(Card::get().host("/ext/apps_data/jsrunner"), ec);
        Card::get().put("/ext/user_assets/all_settings/appmeta/manifest.json", fixture_file("appmeta/manifest.json"));
        Card::get().put("/ext/user_assets/all_settings/appmeta/settings.json", fixture_file("appmeta/settings.json"));
        Card::get().put("/ext/user_assets/all_settings/scripts/main.js", fixture_file("scripts/main.js"));
        Card::get().put("/ext/user_assets/bare/appmeta/manifest.json", "{}");
    }
    void TearDown() override {
        if(thread_) {
            orvo_thread_signal(thread_, OrvoSignalExit, nullptr);
            orvo::test::wait_stopped(thread_);
            orvo_thread_free(thread_);
        }
        sim_clock_set_virtual(false);
    }
    // Opens the Setup scene of `app_id`, with these card faults while it is entered.
    void start(const char* app_id, uint32_t faults = SimCardFaultNone) {
        host_->app_id = app_id;
        thread_ = orvo_thread_alloc_ex("EditorHost", 8192, host_thread, host_.get());
        orvo_thread_start(thread_);
        orvo::test::advance(100);
        ASSERT_EQ(journal(), std::vector<std::string>{"start"});
        sim_card_set_faults(faults);
        ASSERT_TRUE(settings_frame_send_custom_event(&host_->frame, kOpenSetup));
        orvo::test::advance(100);
        sim_card_set_faults(SimCardFaultNone);
    }
    void keys(std::initializer_list<InputKey> list) {
        for(InputKey key : list) {
            publish_keys({short_press(key)});
            orvo::test::advance(50);
        }
        orvo::test::advance(100);
    }
    std::vector<std::string> journal() {
        std::lock_guard<std::mutex> lock(host_->mutex);
        return host_->journal;
    }
    // The rows of the menu in a window; on the back display also which row the frame shows
    // highlighted (focused, white on the left) and which one is being edited (white value).
    struct Shown {
        std::vector<std::string> rows;
        int highlighted = -1;
        int edited = -1;
    };
    Shown shown(Widget* window, GuiDisplayId display) {
        Shown s;
        gui_lock(gui_);
        lv_obj_t* menu = lv_obj_get_child_count(&window->base) ? lv_obj_get_child(&window->base, 0) : nullptr;
        const uint8_t* frame = gui_display_get_frame_buffer(gui_, display);
        for(uint32_t i = 0; menu && i < lv_obj_get_child_count(menu); i++) {
            lv_obj_t* row = lv_obj_get_child(menu, int32_t(i));
            std::string text;
            collect_texts(row, &text);
            s.rows.push_back(text);
            if(display != GuiDisplayIdBack) continue;
            auto white = [frame](lv_obj_t* obj) {
                lv_area_t area;
                lv_obj_get_coords(obj, &area);
                const int32_t y = (area.y1 + area.y2) / 2;
                const int32_t x = area.x1 + 1;
                return y >= 0 && y < 80 && x >= 0 && x < 160 && frame[y * 160 + x] == 255;
            };
            if(white(row)) {
                s.highlighted = int(i); // the whole row, value included
            } else if(lv_obj_get_child_count(row) > 2 && white(lv_obj_get_child(row, 2))) {
                s.edited = int(i); // only the value
            }
        }
        gui_unlock(gui_);
        return s;
    }
    Shown back() {
        return shown(host_->frame.back_scene_window, GuiDisplayIdBack);
    }
    Shown front() {
        return shown(host_->frame.front_scene_window, GuiDisplayIdFront);
    }
    std::string stored(const char* key) {
        cJSON* doc = cJSON_Parse(Card::get().text(kValuesFile).c_str());
        cJSON* item = cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "values"), key);
        char* text = item ? cJSON_PrintUnformatted(item) : nullptr;
        std::string result = text ? text : "<none>";
        cJSON_free(text);
        cJSON_Delete(doc);
        return result;
    }
    size_t levels() {
        return js_app_settings_editor_levels_count(host_->levels);
    }

    Gui* gui_ = nullptr;
    std::unique_ptr<Host> host_ = std::make_unique<Host>();
    OrvoThread* thread_ = nullptr;
};

const std::vector<std::string> kRoot = {
    "Enabled On",     "Count 5",    "Greeting Hello", "Token ***", "Mode Slow",
    "Accent #22C55E", "Wake 07:30", "Place Prague",   "Display",
};

TEST_F(JsAppSettingsEditorTest, RootLevelShowsEveryKindAndEditsInPlace) {
    start("all_settings");
    ASSERT_EQ(journal(), (std::vector<std::string>{"start", "setup"}));
    EXPECT_EQ(host_->locations, std::vector<std::string>{"SETUP"});
    EXPECT_EQ(levels(), 1u);

    // Each step: keys, then the row the step works on as both menus show it, whether the back
    // display shows it highlighted or being edited, and the stored value of its field.
    const struct {
        std::initializer_list<InputKey> keys;
        size_t row;
        const char* row_text;
        bool editing;
        const char* key;
        const char* stored;
    } steps[] = {
        {{}, 0, "Enabled On", false, "enabled", "true"}, // the values file is written with the defaults
        {{InputKeyOk, InputKeyDown}, 0, "Enabled Off", true, "enabled", "false"}, // saved at once
        {{InputKeyUp, InputKeyOk}, 0, "Enabled On", false, "enabled", "true"},
        // Count: 0..20 in steps of 5
        {{InputKeyUp, InputKeyOk, InputKeyUp}, 1, "Count 10", true, "count", "10"},
        {{InputKeyUp, InputKeyUp, InputKeyUp}, 1, "Count 20", true, "count", "20"}, // stops at max
        {{InputKeyDown}, 1, "Count 15", true, "count", "15"},
        {{InputKeyDown, InputKeyDown, InputKeyDown, InputKeyDown}, 1, "Count 0", true, "count", "0"}, // min
        {{InputKeyOk}, 1, "Count 0", false, "count", "0"}, // editing ends
        // Mode: the option labels in schema order, stored by their value
        {{InputKeyUp, InputKeyUp, InputKeyUp, InputKeyOk, InputKeyUp}, 4, "Mode Fast", true, "mode", "\"fast\""},
        {{InputKeyUp}, 4, "Mode Off", true, "mode", "\"off\""},
        {{InputKeyUp}, 4, "Mode Off", true, "mode", "\"off\""}, // the last option
        {{InputKeyOk}, 4, "Mode Off", false, "mode", "\"off\""},
    };
    for(const auto& step : steps) {
        SCOPED_TRACE(step.row_text);
        keys(step.keys);
        const Shown b = back();
        ASSERT_EQ(b.rows.size(), kRoot.size());
        EXPECT_EQ(b.rows[step.row], step.row_text);
        EXPECT_EQ(b.highlighted, step.editing ? -1 : int(step.row));
        EXPECT_EQ(b.edited, step.editing ? int(step.row) : -1);
        EXPECT_EQ(front().rows[step.row], step.row_text); // both displays follow the same keys
        EXPECT_EQ(stored(step.key), step.stored);
    }
    EXPECT_EQ(journal(), (std::vector<std::string>{"start", "setup"})); // nothing left the level

    // Leaving and coming back shows the stored values
    keys({InputKeyBack});
    EXPECT_EQ(journal().back(), "start");
    EXPECT_TRUE(host_->locations.empty());
    EXPECT_EQ(levels(), 0u);
    ASSERT_TRUE(settings_frame_send_custom_event(&host_->frame, kOpenSetup));
    orvo::test::advance(100);
    std::vector<std::string> expected = kRoot;
    expected[1] = "Count 0";
    expected[4] = "Mode Off";
    EXPECT_EQ(back().rows, expected);
    EXPECT_EQ(back().highlighted, 0);
}

TEST_F(JsAppSettingsEditorTest, GroupsOpenAsLevelsAndBackRestoresTheSelection) {
    start("all_settings");
    const struct {
        std::initializer_list<InputKey> keys;
        std::vector<std::string> rows;
        int highlighted;
        std::vector<std::string> locations;
        const char* last_scene;
    } steps[] = {
        {{InputKeyDown}, kRoot, 0, {"SETUP"}, "setup"}, // already at the first row
        {{InputKeyUp, InputKeyUp, InputKeyUp, InputKeyUp, InputKeyUp, InputKeyUp, InputKeyUp, InputKeyUp},
         kRoot,
         8,
         {"SETUP"},
         "setup"},
        {{InputKeyOk}, {"Dim Off", "Advanced"}, 0, {"SETUP", "Display"}, "setup"},
        {{InputKeyUp, InputKeyOk}, {"Level 2"}, 0, {"SETUP", "Display", "Advanced"}, "setup"},
        {{InputKeyBack}, {"Dim Off", "Advanced"}, 1, {"SETUP", "Display"}, "setup"},
        {{InputKeyDown, InputKeyOk, InputKeyUp, InputKeyOk}, {"Dim On", "Advanced"}, 0, {"SETUP", "Display"}, "setup"},
        {{InputKeyBack}, kRoot, 8, {"SETUP"}, "setup"},
        {{InputKeyBack}, {}, -1, {}, "start"},
    };
    size_t depth[] = {1, 1, 2, 3, 2, 2, 1, 0};
    size_t i = 0;
    for(const auto& step : steps) {
        SCOPED_TRACE(i);
        keys(step.keys);
        if(step.rows.empty()) {
            EXPECT_EQ(journal().back(), step.last_scene);
        } else {
            const Shown b = back();
            EXPECT_EQ(b.rows, step.rows);
            EXPECT_EQ(b.highlighted, step.highlighted);
            EXPECT_EQ(front().rows, step.rows);
        }
        EXPECT_EQ(host_->locations, step.locations);
        EXPECT_EQ(levels(), depth[i]);
        i++;
    }
    EXPECT_EQ(stored("display"), "{\"dim\":true,\"advanced\":{\"level\":2}}");
}

TEST_F(JsAppSettingsEditorTest, FieldsEditedOnTheWebOpenTheWebSetupScreen) {
    start("all_settings");
    const struct {
        size_t row;
        const char* field;
    } cases[] = {{2, "Greeting"}, {3, "Token"}, {5, "Accent"}, {6, "Wake"}, {7, "Place"}};
    size_t at = 0;
    for(const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<InputKey> moves(c.row - at, InputKeyUp);
        for(InputKey k : moves) keys({k});
        at = c.row;
        keys({InputKeyOk});
        EXPECT_EQ(journal().back(), "websetup");
        EXPECT_EQ(levels(), 1u); // the level stack waits for the return
        // Meanwhile the values change through the API; coming back shows them
        if(c.row == 2) {
            cJSON* doc = cJSON_Parse(Card::get().text(kValuesFile).c_str());
            ASSERT_NE(doc, nullptr);
            cJSON_ReplaceItemInObject(cJSON_GetObjectItem(doc, "values"), "greeting", cJSON_CreateString("Hi"));
            char* text = cJSON_Print(doc);
            Card::get().put(kValuesFile, text);
            cJSON_free(text);
            cJSON_Delete(doc);
        }
        keys({InputKeyBack});
        EXPECT_EQ(journal().back(), "setup");
        const Shown b = back();
        EXPECT_EQ(b.highlighted, int(c.row)); // the same field stays selected
        EXPECT_EQ(b.rows[2], "Greeting Hi");
        EXPECT_EQ(b.rows[3], "Token ***"); // a sensitive value is never shown
    }
}

TEST_F(JsAppSettingsEditorTest, StatusScreensForAnAppWithoutSettingsOrUnreadableValues) {
    const struct {
        const char* app_id;
        bool values_unreadable;
        uint32_t faults;
        const char* status;
    } cases[] = {
        {"bare", false, SimCardFaultNone, "status no settings"},
        // A values file that cannot be read, and cannot be kept aside either
        {"all_settings", true, SimCardFaultRenameFail, "status cannot load"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.app_id);
        if(c.values_unreadable) std::filesystem::create_directories(Card::get().host(kValuesFile) + "/x");
        host_ = std::make_unique<Host>();
        start(c.app_id, c.faults);
        // (the host replaces its Setup scene by going back to the start screen and on to the status)
        EXPECT_EQ(journal(), (std::vector<std::string>{"start", "setup", "start", c.status}));
        EXPECT_TRUE(host_->locations.empty()); // "SETUP" was taken back
        EXPECT_EQ(levels(), 0u);
        keys({InputKeyBack});
        EXPECT_EQ(journal().back(), "start");
        orvo_thread_signal(thread_, OrvoSignalExit, nullptr);
        orvo::test::wait_stopped(thread_);
        orvo_thread_free(thread_);
        thread_ = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(Card::get().host(kValuesFile), ec);
    }
}

} // namespace
