/*
 * Two parts work in turn. A watcher set up once at start-up runs inside the updater's state
 * changes, and when a session's first download, verification or unpack begins it ends an older
 * screen thread, waits for it and starts a new one. That thread owns the windows, queues and event
 * loop; callbacks from other threads only post to its queues, so scene changes happen in one
 * thread. Each post makes it read the current update state and move from download to preparation
 * or failure. Stopping the loop is the one way out, and it leads to the teardown in reverse order.
 */
#include "update_ui.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <font_registry/font_registry.h>
#include <gui.h>
#include <anim_player.h>
#include <image.h>
#include <input.h>
#include <updater.h>
#include <widget.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kTag = "UpdateUi";
constexpr uint32_t kQueueWaitMs = 3000;
// Counted from the moment the failure scene is built. The system test expects the error mark at 3
// s and its absence at 5.5 s, so a new value has to stay between these.
constexpr uint32_t kFailureShowMs = 4000;
// The one value ever put into the event queue. The reader doesn't look at it, since a post only
// means "read the state again".
constexpr uint32_t kEventUpdateState = 0;
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kivo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kivo_regular_7.font";
constexpr const char* kFont9 = "/ext/apps_assets/shared/fonts/kivo_regular_9.font";
constexpr const char* kDownloadBackImage = "/ext/apps_assets/update_ui/images/download_back_12x12.image";
constexpr const char* kArrowBackImage = "/ext/apps_assets/update_ui/images/arrow_back_11x11.image";
constexpr const char* kSpinnerFront = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr const char* kSpinnerBack = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr const char* kErrorFrontImage = "/ext/apps_assets/shared/images/error_front_8x8.image";
constexpr const char* kErrorBackImage = "/ext/apps_assets/shared/images/error_back_11x11.image";

// Shared by the updater's callback and the UI threads. One instance is made at start-up and reused
// for each new thread, so nothing in it may belong to a single screen.
struct UpdateUiStartup {
    OrvoSemaphore* exit_thread_semaphore; // given: a running UI thread ends
    OrvoSemaphore* join_thread_semaphore; // held while a UI thread runs
    // Written before the thread starts and read by it once, for its first scene.
    UpdateUiSceneIdx startup_scene_idx;
    // Set when a thread is spawned and cleared at the session's stop, not when the screen closes.
    // A screen closed early therefore doesn't come back for a later action of the same session.
    bool is_updater_session_active;
};

struct UpdateUiFailurePreset {
    std::string front_text;
    std::string back_primary_text;
    std::string back_detail_text;
};

// Lives on the stack of `ui_thread`, and its address is the context of the callbacks registered
// there. Each of them has to be removed before that function returns.
struct UpdateUi {
    Gui* gui;
    Updater* updater;
    FontRegistry* fonts;
    OrvoEventLoop* loop;
    OrvoMessageQueue* input_queue;
    OrvoMessageQueue* event_queue;
    UpdateUiStartup* startup;
    UpdateUiSceneIdx scene;
    // Has to be filled before the failure scene is built, because `build_failure` takes its texts
    // from here.
    UpdateUiFailurePreset failure;
    Widget* window[GuiDisplayIdMax];
    // Labels and bars of the current scene, or null when the scene has none. They belong to the
    // window's object tree, so they are valid only until the next `clear_windows`.
    lv_obj_t* percent[GuiDisplayIdMax];
    lv_obj_t* bar[GuiDisplayIdMax];
    OrvoStateSub* subscription;
    OrvoEventLoopTimer* exit_timer;
    const lv_font_t* font5;
    const lv_font_t* font7;
    const lv_font_t* font9;
};

// LVGL copies the text, so a caller may pass a short-lived buffer. With a null font the label
// keeps the font it inherits, so a font that did not load still leaves readable text.
lv_obj_t* label(lv_obj_t* parent, const char* text, const lv_font_t* font) {
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_text(l, text);
    if(font) lv_obj_set_style_text_font(l, font, 0);
    return l;
}

// Cleaning deletes the children, so the stored pointers are reset in the same step; otherwise a
// later progress update would write to deleted objects.
void clear_windows(UpdateUi* ui) {
    for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
        lv_obj_clean(&ui->window[d]->base);
        ui->percent[d] = nullptr;
        ui->bar[d] = nullptr;
    }
}

// Returns the underlying LVGL object so that the caller can add padding. No pointer is kept: the
// object goes with its parent when the window is cleaned.
lv_obj_t* image(lv_obj_t* parent, const char* path) {
    Image* picture = image_alloc(reinterpret_cast<Widget*>(parent));
    image_set_source(picture, path);
    return &image_get_base(picture)->base;
}

lv_obj_t* spinner(lv_obj_t* parent, const char* path) {
    AnimPlayer* player = anim_player_alloc(reinterpret_cast<Widget*>(parent));
    anim_player_set_source(player, path);
    return &anim_player_get_base(player)->base;
}

// A content-sized flex container without a look of its own.
lv_obj_t* box(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap) {
    lv_obj_t* b = lv_obj_create(parent);
    // Removes the theme's padding, border and background, so the pixel sums of the layouts below
    // hold.
    lv_obj_remove_style_all(b);
    lv_obj_set_size(b, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(b, flow);
    lv_obj_set_style_pad_gap(b, gap, 0);
    lv_obj_remove_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    return b;
}

lv_obj_t* progress_bar(lv_obj_t* parent, int32_t height) {
    lv_obj_t* bar = lv_bar_create(parent);
    lv_obj_set_size(bar, LV_PCT(100), height);
    // The range equals the percent scale, so `on_update_state` passes its percent in unconverted.
    lv_bar_set_range(bar, 0, 100);
    lv_bar_set_value(bar, 0, LV_ANIM_OFF);
    // A dim track with the received part lit
    for(lv_part_t part : {LV_PART_MAIN, LV_PART_INDICATOR}) {
        lv_obj_set_style_radius(bar, 0, part);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, part);
    }
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x444444), LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFFFFFF), LV_PART_INDICATOR);
    return bar;
}

// On the front the rows add up as 9 for the title, 1 for the gap and 4 for the bar, 14 of the
// display's 16. The system test checks these bands, including the blank row 9, so a changed height
// or gap needs a changed test.
void build_download(UpdateUi* ui, lv_obj_t* front, lv_obj_t* back) {
    // Front: "Downloading" and the percent above the bar
    lv_obj_t* column = box(front, LV_FLEX_FLOW_COLUMN, 1);
    lv_obj_set_size(column, LV_PCT(100), LV_PCT(100));
    lv_obj_t* row = box(column, LV_FLEX_FLOW_ROW, 0);
    lv_obj_set_size(row, LV_PCT(100), 9);
    // The title takes all the spare width and so pushes the percent to the right edge. When the
    // text grows from "9%" to "10%" it widens to the left.
    lv_obj_set_flex_grow(label(row, "Downloading", ui->font5), 1);
    ui->percent[GuiDisplayIdFront] = label(row, "0%", ui->font5);
    ui->bar[GuiDisplayIdFront] = progress_bar(column, 4);

    // Back: from the bottom up, the cancel hint, the bar and the title row with the download mark
    column = box(back, LV_FLEX_FLOW_COLUMN, 0);
    lv_obj_set_size(column, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_left(column, 2, 0);
    lv_obj_set_style_pad_right(column, 2, 0);
    row = box(column, LV_FLEX_FLOW_ROW, 4);
    lv_obj_set_width(row, LV_PCT(100));
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_margin_bottom(row, 7, 0);
    lv_obj_set_style_pad_bottom(image(row, kDownloadBackImage), 1, 0);
    label(row, "Downloading", ui->font9);
    ui->percent[GuiDisplayIdBack] = label(row, "0%", ui->font9);
    // Taken out of the flex layout, which would otherwise place the label right after the title
    // and override the alignment set next.
    lv_obj_add_flag(ui->percent[GuiDisplayIdBack], LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_align(ui->percent[GuiDisplayIdBack], LV_ALIGN_RIGHT_MID, 0, 0);
    ui->bar[GuiDisplayIdBack] = progress_bar(column, 6);
    lv_obj_set_style_margin_bottom(ui->bar[GuiDisplayIdBack], 14, 0);
    lv_obj_t* hint_row = box(column, LV_FLEX_FLOW_ROW, 3);
    lv_obj_set_width(hint_row, LV_PCT(100));
    lv_obj_set_flex_align(hint_row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_bottom(hint_row, 8, 0);
    lv_obj_t* hint = label(hint_row, "To cancel update press", ui->font7);
    lv_obj_set_style_text_color(hint, lv_color_hex(0x888888), 0);
    image(hint_row, kArrowBackImage);
}

// Creates no percent label or bar, so both arrays stay null as `clear_windows` left them.
void build_prepare(UpdateUi* ui, lv_obj_t* front, lv_obj_t* back) {
    lv_obj_t* row = box(front, LV_FLEX_FLOW_ROW, 2);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(row, LV_ALIGN_LEFT_MID, 0, 0);
    spinner(row, kSpinnerFront);
    label(row, "Preparing update", ui->font5);

    lv_obj_t* column = box(back, LV_FLEX_FLOW_COLUMN, 7);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(column, LV_ALIGN_CENTER, 0, 0);
    spinner(column, kSpinnerBack);
    label(column, "Preparing update...", ui->font9);
}

void build_failure(UpdateUi* ui, lv_obj_t* front, lv_obj_t* back) {
    lv_obj_t* row = box(front, LV_FLEX_FLOW_ROW, 2);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(row, LV_ALIGN_LEFT_MID, 0, 0);
    image(row, kErrorFrontImage);
    label(row, ui->failure.front_text.c_str(), ui->font5);

    lv_obj_t* column = box(back, LV_FLEX_FLOW_COLUMN, 0);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(column, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t* mark = image(column, kErrorBackImage);
    // The uneven padding makes a 16 by 16 area around a mark of 11 by 11, the size in its file
    // name: 2 + 11 + 3 in both directions.
    lv_obj_set_style_pad_left(mark, 2, 0);
    lv_obj_set_style_pad_right(mark, 3, 0);
    lv_obj_set_style_pad_top(mark, 2, 0);
    lv_obj_set_style_pad_bottom(mark, 3, 0);
    lv_obj_set_style_margin_top(label(column, ui->failure.back_primary_text.c_str(), ui->font9), 6, 0);
    lv_obj_t* detail = label(column, ui->failure.back_detail_text.c_str(), ui->font7);
    lv_obj_set_style_text_color(detail, lv_color_hex(0x888888), 0);
    lv_obj_set_style_margin_top(detail, 2, 0);
}

// GUI lock held.
void build_scene(UpdateUi* ui) {
    clear_windows(ui);
    lv_obj_t* front = &ui->window[GuiDisplayIdFront]->base;
    lv_obj_t* back = &ui->window[GuiDisplayIdBack]->base;
    switch(ui->scene) {
    case UpdateUiSceneIdxDownload:
        build_download(ui, front, back);
        break;
    case UpdateUiSceneIdxPrepare:
        build_prepare(ui, front, back);
        break;
    case UpdateUiSceneIdxFailure:
        build_failure(ui, front, back);
        break;
    default:
        break;
    }
}

// Takes the GUI lock itself, and its callers don't hold it. The scene is set first because
// `build_scene` chooses the layout by it.
void show_scene(UpdateUi* ui, UpdateUiSceneIdx scene) {
    ui->scene = scene;
    gui_lock(ui->gui);
    build_scene(ui);
    gui_unlock(ui->gui);
    // The timer fires once and ends the loop; a short Back can end it sooner.
    if(scene == UpdateUiSceneIdxFailure) orvo_event_loop_timer_start(ui->exit_timer, kFailureShowMs);
}

// The texts are copied into `ui->failure` before the scene is built from them. None of the three
// may be null, since a `std::string` is made from each.
void fail(UpdateUi* ui, const char* front, const char* primary, const char* detail) {
    ui->failure = {front, primary, detail};
    show_scene(ui, UpdateUiSceneIdxFailure);
}

// Runs in the UI thread, once directly before the loop starts and then for each post. What a state
// means depends on the scene now shown; in the failure scene it changes nothing, so further posts
// can't replace the message.
void on_update_state(UpdateUi* ui) {
    UpdaterUpdateState s;
    orvo_state_get(updater_get_update_state(ui->updater), &s);
    // The state is read as it is now, so changes may have been folded together: the outcome of
    // the last action is judged first, and a failure is shown even when the session already ended.
    switch(ui->scene) {
    case UpdateUiSceneIdxDownload:
        // An abort closes the screen without a failure message.
        if(s.status == UpdaterStatusDownloadAbort) {
            orvo_event_loop_stop(ui->loop);
        } else if(s.status == UpdaterStatusDownloadFailure) {
            fail(ui, "Download failed", "Download failed", "Cannot download file");
        } else if(s.action != UpdaterUpdateActionDownload) {
            show_scene(ui, UpdateUiSceneIdxPrepare);
            // Judges the state again under the new scene, so a verification that has already
            // failed is shown as a failure at once. The nesting ends there, because the
            // preparation branch never calls back into this function.
            return on_update_state(ui);
        } else if(s.event == UpdaterUpdateEventActionProgress) {
            const uint8_t percent = update_ui_download_percent(s.as_download.received_size, s.as_download.total_size);
            char text[8];
            // The longest text is "100%", five bytes with its terminator.
            snprintf(text, sizeof(text), "%hhu%%", percent);
            gui_lock(ui->gui);
            for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
                if(ui->percent[d]) lv_label_set_text(ui->percent[d], text);
                if(ui->bar[d]) lv_bar_set_value(ui->bar[d], percent, LV_ANIM_OFF);
            }
            gui_unlock(ui->gui);
        }
        break;
    case UpdateUiSceneIdxPrepare:
        // Busy counts as work still going on, not as a failure.
        if(s.status != UpdaterStatusOk && s.status != UpdaterStatusBusy) {
            fail(ui, "Update failed", "Update failed", updater_get_status_string(s.status));
        }
        break;
    default:
        break;
    }
    // The session is over (also an automatic install stopped before apply): nothing but a failure
    // stays on top, so the screen never keeps the keys
    if(s.event == UpdaterUpdateEventSessionStop && ui->scene != UpdateUiSceneIdxFailure) orvo_event_loop_stop(ui->loop);
}

// Updater's threads: only posts, with a bounded wait.
void state_callback(const void* value, void* context) {
    (void)value;
    auto* ui = static_cast<UpdateUi*>(context);
    const uint32_t event = kEventUpdateState;
    if(orvo_message_queue_put(ui->event_queue, &event, kQueueWaitMs) != OrvoStatusOk) {
        ORVO_LOG_E(kTag, "Failed to put an item into event queue.");
    }
}

void event_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    // Empties the queue in one go. Several posts may read the same state, which only repeats the
    // same result.
    uint32_t event;
    while(orvo_message_queue_get(ui->event_queue, &event, 0) == OrvoStatusOk) on_update_state(ui);
}

// GUI thread with the GUI lock held: every key is the screen's while it exists.
bool input_callback(const InputEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    // Doesn't wait, because the UI thread that empties this queue may itself be waiting for the
    // GUI lock held here. With a full queue the key is dropped, yet still reported as handled.
    if(orvo_message_queue_put(ui->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_E(kTag, "Failed to put an item into input queue.");
    }
    return true;
}

void input_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    InputEvent event;
    while(orvo_message_queue_get(ui->input_queue, &event, 0) == OrvoStatusOk) {
        if(event.key != InputKeyBack || event.type != InputTypeShort) continue;
        // Only asks for the abort; the screen closes when the updater reports the abort status.
        // During preparation Back does nothing.
        if(ui->scene == UpdateUiSceneIdxDownload) updater_abort_download(ui->updater);
        if(ui->scene == UpdateUiSceneIdxFailure) orvo_event_loop_stop(ui->loop);
    }
}

void exit_semaphore_callback(OrvoEventLoopObject*, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    // Uses up the unit, so that it isn't left over for the next thread's loop.
    orvo_semaphore_acquire(ui->startup->exit_thread_semaphore, 0);
    orvo_event_loop_stop(ui->loop);
}

void exit_timer_callback(void* context) {
    orvo_event_loop_stop(static_cast<UpdateUi*>(context)->loop);
}

int32_t ui_thread(void* context) {
    auto* startup = static_cast<UpdateUiStartup*>(context);
    ORVO_LOG_T(kTag, "UI thread is running...");
    UpdateUi ui{};
    ui.startup = startup;
    ui.gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    ui.updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    ui.fonts = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    ui.font5 = font_registry_load_font(ui.fonts, kFont5);
    ui.font7 = font_registry_load_font(ui.fonts, kFont7);
    ui.font9 = font_registry_load_font(ui.fonts, kFont9);
    ui.loop = orvo_event_loop_alloc();
    ui.input_queue = orvo_message_queue_alloc(8, sizeof(InputEvent));
    ui.event_queue = orvo_message_queue_alloc(8, sizeof(uint32_t));
    ui.exit_timer = orvo_event_loop_timer_alloc(ui.loop, exit_timer_callback, OrvoEventLoopTimerTypeOnce, &ui);
    // The input callback runs under this same lock, so no key can arrive before the windows are
    // complete.
    gui_lock(ui.gui);
    GuiLayer* layer = gui_get_layer(ui.gui, GuiLayerIdSystem);
    gui_layer_add_input_callback(layer, input_callback, &ui);
    for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
        ui.window[d] = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(d)));
        widget_set_size(ui.window[d], LV_PCT(100), LV_PCT(100));
        lv_obj_set_style_bg_color(&ui.window[d]->base, lv_color_hex(0x000000), 0);
        // Opaque black over the full size hides whatever the application draws below.
        lv_obj_set_style_bg_opa(&ui.window[d]->base, LV_OPA_COVER, 0);
    }
    gui_unlock(ui.gui);
    orvo_event_loop_subscribe_message_queue(ui.loop, ui.input_queue, OrvoEventLoopEventIn, input_queue_callback, &ui);
    orvo_event_loop_subscribe_message_queue(ui.loop, ui.event_queue, OrvoEventLoopEventIn, event_queue_callback, &ui);
    // A stale unit must not end the new loop at once
    orvo_semaphore_acquire(startup->exit_thread_semaphore, 0);
    orvo_event_loop_subscribe_semaphore(ui.loop, startup->exit_thread_semaphore, OrvoEventLoopEventIn,
                                        exit_semaphore_callback, &ui);
    // Subscribed before the first read, so a change in between is still posted. The direct call to
    // `on_update_state` below covers changes made while this thread was starting, before it had a
    // subscription.
    ui.subscription = orvo_state_subscribe(updater_get_update_state(ui.updater), state_callback, &ui);
    show_scene(&ui, startup->startup_scene_idx);
    on_update_state(&ui);

    orvo_event_loop_run(ui.loop);

    // The sources of posts are removed before the queues they write to are freed, and the queues
    // leave the loop before the loop is freed.
    orvo_state_unsubscribe(ui.subscription);
    orvo_event_loop_unsubscribe(ui.loop, reinterpret_cast<OrvoEventLoopObject*>(startup->exit_thread_semaphore));
    orvo_event_loop_unsubscribe(ui.loop, reinterpret_cast<OrvoEventLoopObject*>(ui.event_queue));
    orvo_event_loop_unsubscribe(ui.loop, reinterpret_cast<OrvoEventLoopObject*>(ui.input_queue));
    gui_lock(ui.gui);
    gui_layer_remove_input_callback(layer, input_callback);
    for(Widget* w : ui.window) widget_free(w);
    gui_unlock(ui.gui);
    orvo_event_loop_timer_free(ui.exit_timer);
    orvo_message_queue_free(ui.event_queue);
    orvo_message_queue_free(ui.input_queue);
    orvo_event_loop_free(ui.loop);
    // Comes after the windows are freed, because their labels still point to these fonts until
    // then.
    for(const lv_font_t* f : {ui.font5, ui.font7, ui.font9}) {
        if(f) font_registry_unload_font(ui.fonts, f);
    }
    orvo_record_close(RECORD_FONT_REGISTRY);
    orvo_record_close(RECORD_UPDATER);
    orvo_record_close(RECORD_GUI);
    ORVO_LOG_T(kTag, "UI thread is exiting...");
    return 0;
}

// Frees the thread object before giving the semaphore, so whoever gets the unit knows that the
// earlier thread is gone completely.
void ui_thread_state(OrvoThread* thread, OrvoThreadState state, void* context) {
    if(state != OrvoThreadStateStopped) return;
    auto* startup = static_cast<UpdateUiStartup*>(context);
    orvo_thread_free(thread);
    orvo_semaphore_release(startup->join_thread_semaphore);
}

// Runs in whichever thread changes the update state: semaphores with bounded waits and a thread start.
void startup_state_callback(const void* value, void* context) {
    const auto* s = static_cast<const UpdaterUpdateState*>(value);
    auto* startup = static_cast<UpdateUiStartup*>(context);
    // Only the flag is cleared here; a running screen learns of the stop through its own
    // subscription.
    if(s->event == UpdaterUpdateEventSessionStop) {
        startup->is_updater_session_active = false;
        return;
    }
    // Later actions of a session pass by here: the running screen moves from download to
    // preparation by itself.
    if(s->event != UpdaterUpdateEventActionBegin || startup->is_updater_session_active) return;
    UpdateUiSceneIdx scene;
    if(s->action == UpdaterUpdateActionDownload) {
        scene = UpdateUiSceneIdxDownload;
    } else if(s->action == UpdaterUpdateActionShaVerification || s->action == UpdaterUpdateActionUnpack) {
        scene = UpdateUiSceneIdxPrepare;
    } else {
        return;
    }
    ORVO_LOG_T(kTag, "Preparing to spawn UI thread...");
    // Given even when no UI thread runs, which is why a new thread first takes a leftover unit.
    // The count is checked because the semaphore holds at most one.
    if(orvo_semaphore_get_count(startup->exit_thread_semaphore) == 0)
        orvo_semaphore_release(startup->exit_thread_semaphore);
    // Waits for the earlier thread to finish its teardown. On a timeout the session flag is still
    // false, so the next action that begins tries again.
    if(orvo_semaphore_acquire(startup->join_thread_semaphore, 3000) != OrvoStatusOk) {
        ORVO_LOG_E(kTag, "Failed to join running UI thread.");
        return;
    }
    startup->is_updater_session_active = true;
    startup->startup_scene_idx = scene;
    ORVO_LOG_T(kTag, "Spawning UI thread...");
    OrvoThread* thread = orvo_thread_alloc_ex("UpdateUi", 2048, ui_thread, startup);
    // Set before the start, so that the stop is reported even if the thread ends quickly; without
    // that report the join semaphore would never be given back.
    orvo_thread_set_state_callback(thread, ui_thread_state);
    orvo_thread_set_state_context(thread, startup);
    orvo_thread_start(thread);
}

} // namespace

extern "C" uint8_t update_ui_download_percent(uint32_t received, uint32_t total) {
    if(total == 0) return 0;
    // Widened before multiplying: 50,000,000 bytes times 100 is 5,000,000,000, too large for 32
    // bits. Of a total of 80,000,000 that gives 62, with the fraction cut off.
    const uint64_t percent = static_cast<uint64_t>(received) * 100u / total;
    // More bytes than announced still give 100, so the result fits the bar's range and the type.
    return static_cast<uint8_t>(percent > 100 ? 100 : percent);
}

extern "C" void update_ui_startup(void) {
    // Never freed, because the subscription made below and later UI threads keep using it.
    auto* startup = new UpdateUiStartup();
    startup->exit_thread_semaphore = orvo_semaphore_alloc(1, 0);
    // Starts with its unit available, as no UI thread runs yet; the first spawn takes it without
    // waiting.
    startup->join_thread_semaphore = orvo_semaphore_alloc(1, 1);
    startup->startup_scene_idx = UpdateUiSceneIdxDownload;
    startup->is_updater_session_active = false;
    auto* updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    orvo_state_subscribe(updater_get_update_state(updater), startup_state_callback, startup);
}
