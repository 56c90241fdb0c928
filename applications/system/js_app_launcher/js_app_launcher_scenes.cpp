// The launcher's Start, Run, Status and WebSetup scenes, and the scene table.
#include "js_app_launcher_internal.h"

#include <anim_player.h>
#include <canvas_srv.h>
#include <image.h>
#include <input.h>
#include <js_runner.h>
#include <label.h>
#include <menu.h>
#include <overlay.h>
#include <status_view.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#define TAG JS_APP_LAUNCHER_TAG

namespace {

constexpr const char* kStartIconBack = "/ext/apps_assets/shared/images/start_11x11.image";
constexpr const char* kSetupIconBack = "/ext/apps_assets/shared/images/setup_11x11.image";
constexpr const char* kSpinnerFront = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr const char* kSpinnerBack = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr const char* kInfoFront = "/ext/apps_assets/shared/images/info_front_8x8.image";
constexpr const char* kInfoBack = "/ext/apps_assets/shared/images/info_back_11x11.image";
constexpr const char* kErrorFront = "/ext/apps_assets/shared/images/error_front_8x8.image";
constexpr const char* kErrorBack = "/ext/apps_assets/shared/images/error_back_11x11.image";
constexpr const char* kBackArrowFront = "/ext/apps_assets/shared/images/back_arrow_front_7x7.image";
constexpr const char* kWebSetupText = "Set up via\nhttp://10.0.4.20";
constexpr const char* kLoadingText = "Loading...";
constexpr int32_t kFaderWidth = 10;

// These values are the option's index in the dialog and, at the same time, the custom event that
// start_chosen posts. "Start" is passed first and "Setup" second, so choosing "Setup" gives index
// 1 and event 1; changing the order in one place means changing it in the other.
enum : uint32_t {
    StartOptionStart = 0,
    StartOptionSetup = 1,
};

struct StatusTypeConfig {
    const char* front_icon;
    const char* back_icon;
};
// Indexed by the type of a status description, so the order of the rows must follow that enum: the
// error icons come first, the info icons second.
const StatusTypeConfig js_app_launcher_scene_status_type_configs[] = {
    {kErrorFront, kErrorBack},
    {kInfoFront, kInfoBack},
};

JsAppLauncher* launcher_of(void* context) {
    return static_cast<JsAppLauncher*>(context);
}

// The cast is unchecked: T must be the struct whose size the scene table registers for this id.
template <typename T>
T* scene_data(JsAppLauncher* launcher, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(launcher->scene_manager, id));
}

// ---- Start -------------------------------------------------------------------------------------

struct StartScene {
    Dialog* front_dialog;
    Menu* back_menu;
};

// The callback only posts the index; the scene switch then happens in on_event, outside the GUI
// thread's callback.
void start_chosen(uint8_t index, void* context) {
    js_app_launcher_post_event(launcher_of(context), index); // GUI thread
}

} // namespace

void js_app_launcher_scene_start_on_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    // The icon and the name below come from js_app_info, which describes the loaded app.
    orvo_check(launcher->js_app, "start screen without an app");
    auto* scene = scene_data<StartScene>(launcher, JsAppLauncherSceneIdStart);
    gui_lock(launcher->gui);
    scene->front_dialog = dialog_alloc(launcher->front_window);
    dialog_set_icon(scene->front_dialog, launcher->js_app_info.path.icon.front);
    dialog_set_text(scene->front_dialog, launcher->js_app_info.manifest.name);
    dialog_set_options(scene->front_dialog, "Start", "Setup");
    dialog_set_option_colors(scene->front_dialog, Color{0x22, 0xC5, 0x5E, 0xFF}, Color{0xFF, 0x6D, 0x16, 0xFF});
    // start_chosen is registered with the dialog alone, so a choice is reported once although both
    // windows list the two options.
    dialog_set_callback(scene->front_dialog, start_chosen, launcher);
    scene->back_menu = menu_alloc(launcher->back_window);
    menu_add_item(scene->back_menu, "Start", nullptr, kStartIconBack, StartOptionStart, nullptr, nullptr);
    menu_add_item(scene->back_menu, "Setup", nullptr, kSetupIconBack, StartOptionSetup, nullptr, nullptr);
    gui_unlock(launcher->gui);
}

bool js_app_launcher_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back leaves the launcher from here
    if(event->event == StartOptionStart) {
        scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdRun);
    } else if(event->event == StartOptionSetup) {
        // The lock is given back before the scene switch, because the enter and exit handlers of
        // the scenes take it themselves.
        gui_lock(launcher->gui);
        nav_bar_push_location(launcher->nav_bar, "SETUP");
        gui_unlock(launcher->gui);
        scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdSetup);
    }
    // Other custom events are consumed as well, for instance one that a run posted shortly before
    // it was left.
    return true;
}

void js_app_launcher_scene_start_on_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<StartScene>(launcher, JsAppLauncherSceneIdStart);
    gui_lock(launcher->gui);
    dialog_free(scene->front_dialog);
    menu_free(scene->back_menu);
    gui_unlock(launcher->gui);
    *scene = StartScene{};
}

// ---- Run ---------------------------------------------------------------------------------------

namespace {

// What one run owns. context and execution are set to null as soon as they are given up, which is
// what lets run_stop be called more than once. has_app_id records that a context was made, so that
// on_exit knows whether there can be drawings to remove.
struct RunScene {
    JsRunner* runner;
    JsRunnerContextHandle* context;
    JsRunnerExecutionHandle* execution;
    JsRunnerError error;
    bool has_app_id;
    FlexBox* front_box;
    FlexBox* back_box;
    AnimPlayer* front_spinner;
    AnimPlayer* back_spinner;
};

// System layer (GUI thread): a long Back leaves the running app; everything else passes.
bool run_on_system_input(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeLong) return false;
    // Stopping a run can block for the whole join timeout, so the GUI thread only posts the
    // request and the scene's on_event does the waiting.
    js_app_launcher_post_event(launcher_of(context), JsAppLauncherCustomEventLongBackPressed);
    return true;
}

// App thread: the run's start and end become custom events.
void run_on_runner_event(const JsRunnerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    // An event that is not the start is taken as the end of the run, with the reason in error.
    if(event->type == JsRunnerEventTypeScriptStarted) {
        js_app_launcher_post_event(launcher, JsAppLauncherCustomEventScriptStarted);
    } else if(event->error == JsRunnerErrorNone) {
        js_app_launcher_post_event(launcher, JsAppLauncherCustomEventScriptFinished);
    } else {
        ORVO_LOG_E(TAG, "Error running JS app: %s", js_runner_get_error_message(event->error));
        // The error travels inside the event number: error 3 is posted as base + 3, and on_event
        // gets the 3 back with the error mask. This works as long as the base has no bits inside
        // the mask and the errors fit into it.
        js_app_launcher_post_event(launcher, uint32_t(JsAppLauncherCustomEventScriptErrorBase) + uint32_t(event->error));
    }
}

// App thread: the script's console output as log lines of the app.
void run_on_console(JsRunnerConsoleSeverity severity, const char* text, size_t length, JsRunnerConsoleSeparator,
                    void* context) {
    // The app thread reads js_app_info here, so it must stay unchanged while a run can still write
    // to its console.
    js_app_launcher_console_to_log(launcher_of(context)->js_app_info.manifest.id, severity, text, length);
}

// Builds a spinner with a "Loading..." label next to it or below it, depending on flow. The caller
// owns the returned box; the spinner and the label are its children and are released with it, so
// the pointer stored in player is valid only as long as the box. Call it with the GUI locked.
FlexBox* loading_box(Widget* parent, FlexBoxFlow flow, int32_t spacing, const char* spinner, AnimPlayer** player) {
    FlexBox* box = flex_box_alloc(parent);
    flex_box_set_flow(box, flow);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(box, spacing);
    Widget* base = flex_box_get_base(box);
    widget_set_align(base, flow == FlexBoxFlowRow ? AlignLeftMid : AlignCenter);
    *player = anim_player_alloc(base);
    anim_player_set_source(*player, spinner);
    Label* label = label_alloc(base);
    label_set_text(label, kLoadingText);
    return box;
}

// Ends the run: abort, then wait for it at most JS_APP_LAUNCHER_JOIN_TIMEOUT_MS. A run that does not
// end in time is left to the runner (it frees the context when the app thread ends): false.
bool run_stop(RunScene* scene) {
    bool ended = true;
    // No execution means that the run did not start or was already ended here; only the context
    // may be left to free.
    if(scene->execution) {
        // A script that ended by itself comes through here too: its execution is still set, and
        // the join confirms that the app thread is done before the context is freed.
        js_runner_abort(scene->execution);
        if(js_runner_join(scene->execution, orvo_ms_to_ticks(JS_APP_LAUNCHER_JOIN_TIMEOUT_MS)) != JsRunnerErrorNone) {
            ORVO_LOG_E(TAG, "The app did not stop within %u ms", JS_APP_LAUNCHER_JOIN_TIMEOUT_MS);
            js_runner_context_release(scene->context, scene->execution);
            // Clearing the pointer skips the free below. The app thread may still be using the
            // context, and after the release it belongs to the runner.
            scene->context = nullptr;
            ended = false;
        }
        scene->execution = nullptr;
    }
    if(scene->context) js_runner_context_free(scene->context);
    scene->context = nullptr;
    return ended;
}

// Leaves the scene after a finished, failed or aborted run. The run is stopped first, because a
// timeout replaces the error that decides where to go. An error without a status, such as
// JsRunnerErrorNone after a script that ended normally, leads back to the previous scene; the
// others open Status. There, Back looks for Start and so passes over this scene.
void run_leave(JsAppLauncher* launcher, RunScene* scene) {
    if(!run_stop(scene)) scene->error = JsRunnerErrorOutOfMemory; // shown as "App crashed"
    const JsAppLauncherShowStatus status = js_app_launcher_status_of_runner_error(scene->error);
    if(status == JsAppLauncherShowStatusNone) {
        scene_manager_previous_scene(launcher->scene_manager);
        return;
    }
    launcher->show_status = status;
    scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdStatus);
}

// Each call needs a matching orvo_record_close(RECORD_CANVAS) once the caller is done with the
// pointer.
CanvasSrv* open_canvas() {
    return static_cast<CanvasSrv*>(orvo_record_open(RECORD_CANVAS));
}

} // namespace

void js_app_launcher_scene_run_on_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    orvo_check(launcher->js_app, "run scene without an app");
    auto* scene = scene_data<RunScene>(launcher, JsAppLauncherSceneIdRun);
    *scene = RunScene{};
    // Stays open for the whole scene and is closed in on_exit, also when the run fails to start.
    scene->runner = static_cast<JsRunner*>(orvo_record_open(RECORD_JS_RUNNER));
    scene->error = JsRunnerErrorUnknown;

    gui_lock(launcher->gui);
    scene->front_box = loading_box(launcher->front_window, FlexBoxFlowRow, 2, kSpinnerFront, &scene->front_spinner);
    scene->back_box = loading_box(launcher->back_window, FlexBoxFlowColumn, 9, kSpinnerBack, &scene->back_spinner);
    // Installed before the script is started, so that a script can be left with a long Back from
    // its first moment on.
    gui_layer_add_input_callback(gui_get_layer(launcher->gui, GuiLayerIdSystem), run_on_system_input, launcher);
    gui_unlock(launcher->gui);

    // Starting takes two steps, and each can fail: first a context with the app's id and heap
    // size, then the run of its entry script. If the second fails, the context stays in the scene
    // and run_stop frees it in on_exit.
    const JsAppInfo& info = launcher->js_app_info;
    const JsRunnerContextInitResult made =
        js_runner_context_alloc(scene->runner, info.manifest.id, info.manifest.heap_size, run_on_console, launcher);
    JsRunnerError error = made.error;
    if(error == JsRunnerErrorNone) {
        scene->context = made.handle;
        scene->has_app_id = true;
        const JsRunnerRunResult run = js_runner_run(scene->context, info.path.entry, run_on_runner_event, launcher);
        error = run.error;
        scene->execution = run.handle;
    }
    // With a successful start this is JsRunnerErrorNone. It stays so until an error event arrives,
    // which is why a finished script and a long Back lead to the start screen and not to a status.
    scene->error = error;
    // Nothing is undone here: the switch to Status brings on on_exit, which frees the boxes,
    // removes the input callback and closes the runner's record.
    if(error != JsRunnerErrorNone) {
        ORVO_LOG_E(TAG, "Cannot run %s: %s", info.manifest.id, js_runner_get_error_message(error));
        launcher->show_status = js_app_launcher_status_of_runner_error(error);
        scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdStatus);
        return;
    }
    // Back belongs to the app while it runs, not to the canvas' clearing.
    canvas_set_clear_on_back(open_canvas(), false);
    orvo_record_close(RECORD_CANVAS);
}

bool js_app_launcher_scene_run_on_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<RunScene>(launcher, JsAppLauncherSceneIdRun);
    if(event->type != SceneManagerEventTypeCustom) return true; // a short Back does not leave a running app
    const uint32_t code = event->event;
    if(code == JsAppLauncherCustomEventScriptStarted) {
        ORVO_LOG_I(TAG, "Script started");
        // The spinners are only paused; the boxes with their labels stay until on_exit.
        gui_lock(launcher->gui);
        if(scene->front_spinner) anim_player_pause(scene->front_spinner);
        if(scene->back_spinner) anim_player_pause(scene->back_spinner);
        gui_unlock(launcher->gui);
    } else if(code >= JsAppLauncherCustomEventScriptErrorBase) {
        // Errors are recognised by being at or above the base, and this test comes before the two
        // below. The other custom events must therefore have numbers under the base, or they would
        // be taken for errors.
        scene->error = static_cast<JsRunnerError>(code & JsAppLauncherCustomEventScriptErrorMask);
        run_leave(launcher, scene);
    } else if(code == JsAppLauncherCustomEventScriptFinished || code == JsAppLauncherCustomEventLongBackPressed) {
        run_leave(launcher, scene);
    }
    return true;
}

void js_app_launcher_scene_run_on_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<RunScene>(launcher, JsAppLauncherSceneIdRun);
    const bool was_running = scene->execution != nullptr;
    run_stop(scene);
    if(was_running) {
        canvas_set_clear_on_back(open_canvas(), true);
        orvo_record_close(RECORD_CANVAS);
    }
    gui_lock(launcher->gui);
    // The callback was added with the launcher as its context, on a layer that outlives the scene.
    // Left in place, it would go on catching the long Back in other scenes.
    gui_layer_remove_input_callback(gui_get_layer(launcher->gui, GuiLayerIdSystem), run_on_system_input);
    if(scene->front_box) flex_box_free(scene->front_box);
    if(scene->back_box) flex_box_free(scene->back_box);
    gui_unlock(launcher->gui);
    // The drawings are removed by the manifest's id, the one the context was made with. If no
    // context was made, no script ran and the canvas is left alone.
    if(scene->has_app_id) {
        const CanvasResult result = canvas_delete_elements(open_canvas(), launcher->js_app_info.manifest.id, nullptr);
        orvo_record_close(RECORD_CANVAS);
        // An empty screen is no failure: a script does not have to draw anything.
        if(result != CanvasResultOk && result != CanvasResultEmptyScreen) {
            ORVO_LOG_W(TAG, "Failed to clear canvas: %d", static_cast<int>(result));
        }
    }
    // Closed after run_stop, which still works with the runner's handles.
    orvo_record_close(RECORD_JS_RUNNER);
    *scene = RunScene{};
}

// ---- Status ------------------------------------------------------------------------------------

namespace {

struct StatusScene {
    StatusView* front;
    StatusView* back;
};

} // namespace

void js_app_launcher_scene_status_on_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<StatusScene>(launcher, JsAppLauncherSceneIdStatus);
    // Whoever opens this scene must set show_status beforehand. It indexes the table of
    // descriptions below, so None and anything from Max on must not get through.
    orvo_check(launcher->show_status > JsAppLauncherShowStatusNone && launcher->show_status < JsAppLauncherShowStatusMax);
    const JsAppLauncherShowStatusDesc& desc = js_app_launcher_show_status_descs[launcher->show_status];
    const StatusTypeConfig& icons = js_app_launcher_scene_status_type_configs[desc.type];
    ORVO_LOG_I(TAG, "Status: %s", desc.primary.back);
    // The navigation bar is hidden for as long as the status is shown; on_exit brings it back.
    js_app_launcher_show_nav_bar(launcher, false);
    gui_lock(launcher->gui);
    scene->front = status_view_alloc(launcher->front_window);
    status_view_set_icon(scene->front, icons.front_icon, false);
    status_view_set_primary_text(scene->front, desc.primary.front);
    scene->back = status_view_alloc(launcher->back_window);
    status_view_set_icon(scene->back, icons.back_icon, false);
    status_view_set_primary_text(scene->back, desc.primary.back);
    status_view_set_auxiliary_text(scene->back, desc.auxiliary.back);
    gui_unlock(launcher->gui);
}

bool js_app_launcher_scene_status_on_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    // Custom events are swallowed, so an event left over from a run does not close the status. For
    // Back the search names Start instead of taking one step back: after a failed run the scene
    // below can be Run, and entering it would start the same script again.
    if(event->type != SceneManagerEventTypeBack) return true;
    // Opened straight on a status (the app did not load): the Back leaves the launcher.
    return scene_manager_search_and_switch_to_previous_scene(launcher->scene_manager, JsAppLauncherSceneIdStart);
}

void js_app_launcher_scene_status_on_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<StatusScene>(launcher, JsAppLauncherSceneIdStatus);
    gui_lock(launcher->gui);
    status_view_free(scene->front);
    status_view_free(scene->back);
    gui_unlock(launcher->gui);
    *scene = StatusScene{};
    // Cleared so that the next entry without a fresh status is caught by the check in on_enter.
    launcher->show_status = JsAppLauncherShowStatusNone;
    js_app_launcher_show_nav_bar(launcher, true);
}

// ---- WebSetup ----------------------------------------------------------------------------------

namespace {

// front lies inside front_row and is freed with it; back stands alone in the other window. So
// on_exit frees front_row and back, and must not free front.
struct WebSetupScene {
    FlexLayout* front_row;
    StatusView* front;
    StatusView* back;
};

// Main layer (GUI thread): a short Ok or Start returns, as Back does.
bool web_setup_on_input(const InputEvent* event, void* context) {
    // Back is not handled here. It reaches on_event as the scene manager's own event and ends up
    // in the same call.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    js_app_launcher_post_event(launcher_of(context), JsAppLauncherCustomEventSceneExitRequested);
    return true;
}

} // namespace

void js_app_launcher_scene_web_setup_on_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<WebSetupScene>(launcher, JsAppLauncherSceneIdWebSetup);
    js_app_launcher_show_nav_bar(launcher, false);
    gui_lock(launcher->gui);
    gui_layer_add_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain), web_setup_on_input, launcher);
    // The row shares its width between the text and the arrow: the text has grow 1 and takes what
    // is left, the arrow has grow 0 and keeps the size of its image.
    scene->front_row = flex_layout_alloc(launcher->front_window, FlexLayoutTypeRow);
    flex_layout_set_align(scene->front_row, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    Widget* row = flex_layout_get_base(scene->front_row);
    scene->front = status_view_alloc(row);
    status_view_set_icon(scene->front, kInfoFront, false);
    status_view_set_primary_text(scene->front, kWebSetupText);
    flex_layout_set_child_widget_grow(scene->front_row, status_view_get_base(scene->front), 1);
    Image* arrow = image_alloc(row);
    image_set_source(arrow, kBackArrowFront);
    widget_set_size_content(image_get_base(arrow));
    flex_layout_set_child_widget_grow(scene->front_row, image_get_base(arrow), 0);
    // The fader is a strip of kFaderWidth, 10 wide, placed at the arrow's left side, where the
    // text ends.
    OverlapFader* fader = overlap_fader_alloc(row);
    widget_set_width(overlap_fader_get_base(fader), kFaderWidth);
    overlap_fader_align_to(fader, &image_get_base(arrow)->base, OverlapFaderSideLeft);
    scene->back = status_view_alloc(launcher->back_window);
    status_view_set_icon(scene->back, kInfoBack, false);
    status_view_set_primary_text(scene->back, kWebSetupText);
    gui_unlock(launcher->gui);
}

bool js_app_launcher_scene_web_setup_on_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    // Custom events other than the exit request are consumed without effect. What remains, the
    // request itself and Back, returns to the previous scene, where Setup enters its editor again.
    if(event->type == SceneManagerEventTypeCustom && event->event != JsAppLauncherCustomEventSceneExitRequested)
        return true;
    scene_manager_previous_scene(launcher->scene_manager);
    return true;
}

void js_app_launcher_scene_web_setup_on_exit(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    auto* scene = scene_data<WebSetupScene>(launcher, JsAppLauncherSceneIdWebSetup);
    gui_lock(launcher->gui);
    // Without the removal, a short Ok in the scenes that follow would still post the exit request.
    gui_layer_remove_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain), web_setup_on_input);
    // The arrow and its fader go with the row.
    flex_layout_free(scene->front_row);
    status_view_free(scene->back);
    gui_unlock(launcher->gui);
    *scene = WebSetupScene{};
    js_app_launcher_show_nav_bar(launcher, true);
}

// ---- table -------------------------------------------------------------------------------------

namespace {

// The handlers are listed as enter, exit, event, which is not the order in which they are defined
// above. The size is that of the struct which the handlers obtain through scene_data.
const Scene kStart = {js_app_launcher_scene_start_on_enter, js_app_launcher_scene_start_on_exit,
                      js_app_launcher_scene_start_on_event, sizeof(StartScene)};
const Scene kRun = {js_app_launcher_scene_run_on_enter, js_app_launcher_scene_run_on_exit,
                    js_app_launcher_scene_run_on_event, sizeof(RunScene)};
const Scene kStatus = {js_app_launcher_scene_status_on_enter, js_app_launcher_scene_status_on_exit,
                       js_app_launcher_scene_status_on_event, sizeof(StatusScene)};
const Scene kWebSetup = {js_app_launcher_scene_web_setup_on_enter, js_app_launcher_scene_web_setup_on_exit,
                         js_app_launcher_scene_web_setup_on_event, sizeof(WebSetupScene)};
// The Setup scene's data is the editor host and its state (js_app_launcher_scene_setup.cpp).
constexpr size_t kSetupSceneSize = sizeof(JsAppSettingsEditorHost) + sizeof(void*);
const Scene kSetup = {js_app_launcher_scene_setup_on_enter, js_app_launcher_scene_setup_on_exit,
                      js_app_launcher_scene_setup_on_event, kSetupSceneSize};

} // namespace

// Indexed by scene id, so the order must be that of the enum. An id added before
// JsAppLauncherSceneIdMax without an entry here would leave a null pointer at the end.
const SceneArray js_app_launcher_scenes[JsAppLauncherSceneIdMax] = {&kStart, &kRun, &kSetup, &kStatus, &kWebSetup};
