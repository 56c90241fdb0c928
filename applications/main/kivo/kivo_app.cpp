// The kivo application: start-up, the fixed screen parts on both displays, leaving, and the
// operations its scenes share.
#include "kivo_app_internal.h"
#include "kivo_app_services.h"
#include "scenes/kivo_scene.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#define TAG "Kivo"

namespace {

constexpr int32_t kNavBarHeight = 20;
constexpr int32_t kNavBarPadding = 2;
constexpr int32_t kBackSpacing = 2;
constexpr int32_t kTimerCardMargin = 2;

GuiLayer* main_layer(KivoApp* app) {
    return gui_get_layer(app->gui, GuiLayerIdMain);
}

// GUI thread, GUI lock held: short Back presses go to the application's input queue.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    return kivo_app_core_put_back_key(app->core, event);
}

// The callback is looked up on delivery, not when the bits were raised, so bits still pending
// during a scene change reach whichever callback is set by then.
void on_wake(uint32_t events, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    if(app->wake_callback) app->wake_callback(events, app->wake_context);
}

// Needs app->core and app->gui to be set. The GUI lock is held from the first call to the last, so
// on_input, which runs under that lock, cannot run before all the parts exist.
void screen_alloc(KivoApp* app) {
    gui_lock(app->gui);
    gui_layer_add_input_callback(main_layer(app), on_input, app);

    Widget* front_root = gui_layer_get_root_widget(main_layer(app), GuiDisplayIdFront);
    app->front_window = widget_alloc(front_root);
    widget_set_background_color(app->front_window, Color{0, 0, 0, 255});
    lv_obj_set_style_border_width(&app->front_window->base, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(&app->front_window->base, 0, LV_PART_MAIN);
    // Created after the front window under the same root, because LVGL draws later siblings on
    // top.
    app->transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    Widget* back_root = gui_layer_get_root_widget(main_layer(app), GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, kBackSpacing);
    Widget* container = flex_layout_get_base(app->back_container);
    app->nav_bar = nav_bar_alloc(container);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    lv_obj_set_style_pad_left(&bar->base, kNavBarPadding, LV_PART_MAIN);
    lv_obj_set_style_pad_right(&bar->base, kNavBarPadding, LV_PART_MAIN);
    nav_bar_set_header_image(app->nav_bar, kivo_get_global_preset(app->core)->header_image_path);
    app->back_window = widget_alloc(container);
    // The bar has a fixed height and this is the one child told to grow, so it takes the height
    // left over.
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    // A child of the root and not of the column, so the column neither positions it nor frees it;
    // screen_free releases it separately.
    app->timer_card = mirror_card_alloc(back_root);
    Widget* card = mirror_card_get_base(app->timer_card);
    // Takes the margin off twice, for top and bottom: a root 80 high gives a card of 76, which the
    // centring places 2 from each edge.
    widget_set_height(card, widget_get_height(back_root) - 2 * kTimerCardMargin);
    widget_set_align(card, AlignCenter);
    mirror_card_set_header_text(app->timer_card, KIVO_TIMER_CARD_HEADER);
    mirror_card_set_footer_secondary_text(app->timer_card, KIVO_TIMER_CARD_FOOTER_SECONDARY);
    widget_set_visible(card, false);
    gui_unlock(app->gui);
}

// Input is cut off first, so no key arrives for parts being freed. The overlay goes before the
// front window because it was given a pointer to that window.
void screen_free(KivoApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(main_layer(app), on_input);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    mirror_card_free(app->timer_card);
    flex_layout_free(app->back_container); // with the navigation bar and the back window
    gui_unlock(app->gui);
}

} // namespace

extern "C" {

// The core comes first because it owns the event loop and reads the argument, which decides the
// header image screen_alloc asks for. It receives app as scene context while most fields are still
// null, so no scene may be entered before kivo_run. The screen is built last, once the GUI record
// is open.
KivoApp* kivo_alloc(const char* args) {
    // Zeroed memory leaves wake_callback null, which on_wake relies on until a scene sets one.
    auto* app = static_cast<KivoApp*>(orvo_calloc(1, sizeof(KivoApp)));
    app->core = kivo_app_core_alloc(args, kivo_scene_handlers, app);
    app->kivo_timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    app->services = kivo_app_services_open();
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    app->loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    app->front_display = static_cast<FrontDisplaySrv*>(orvo_record_open(RECORD_FRONT_DISPLAY));
    orvo_event_loop_set_custom_event_callback(app->core->event_loop, on_wake, app);
    screen_alloc(app);
    return app;
}

void kivo_run(KivoApp* app) {
    orvo_check(app);
    kivo_app_core_start(app->core);
    orvo_event_loop_run(app->core->event_loop);
}

// Undoes kivo_alloc roughly in reverse. The timer and the display are used while their records are
// still open, and the core goes last because it holds the event loop.
void kivo_free(KivoApp* app) {
    orvo_check(app);
    // Answers waiting requests, withdraws "kivo_app" and leaves the current scene.
    kivo_app_core_stop(app->core);
    // Leaving the application ends a running focus session.
    kivo_timer_stop(app->kivo_timer);
    // Without this the front display could stay blanked after the application has gone, if a scene
    // had blanked it.
    front_display_set_blanked(app->front_display, false);
    // Must precede screen_free: a leaving scene may still touch the windows, the overlay and the
    // open records.
    kivo_app_core_leave_scene(app->core);
    screen_free(app);
    orvo_record_close(RECORD_FRONT_DISPLAY);
    orvo_record_close(RECORD_LOADER);
    orvo_record_close(RECORD_GUI);
    kivo_app_services_close(app->services);
    orvo_record_close(RECORD_KIVO_TIMER);
    kivo_app_core_free(app->core);
    orvo_free(app);
}

// Covers the application's whole life: the call returns only after the event loop has stopped and
// everything is released. args is the start text, or null.
int32_t kivo_app(void* args) {
    KivoApp* app = kivo_alloc(static_cast<const char*>(args));
    kivo_run(app);
    kivo_free(app);
    return 0;
}

// First half of a scene change: call it while the old picture is still shown, change the front
// widgets, then call kivo_start_transition. The lock is released in between, so the scene takes it
// itself for its changes.
void kivo_prepare_transition(KivoApp* app, KivoTransitionType type) {
    orvo_check(app);
    const TransitionOverlayPreset* preset = kivo_transition_get_preset(type);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, preset);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void kivo_start_transition(KivoApp* app) {
    orvo_check(app);
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void kivo_set_priority(KivoApp* app, bool active) {
    orvo_check(app);
    loader_set_priority(app->loader, kivo_app_priority(active));
}

// The flag is read at the time of the call, so a configuration change has no effect on the display
// until this is called again. With the flag off, a request to blank passes false.
void kivo_set_front_display_blanking(KivoApp* app, bool blank) {
    orvo_check(app);
    front_display_set_blanked(app->front_display, blank && app->core->config.is_show_work_only_enabled);
}

void kivo_push_location(KivoApp* app, const char* name) {
    orvo_check(app && name);
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

void kivo_pop_location(KivoApp* app) {
    orvo_check(app);
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

// The slot follows from the preset chosen at start, so scenes work the same for Kivo and Custom
// without knowing which one is active.
void kivo_get_timer_preset(KivoApp* app, KivoTimerPreset* preset) {
    orvo_check(app && preset);
    kivo_timer_peek_preset(app->kivo_timer, kivo_get_profile_id(app->core), preset);
}

void kivo_set_timer_preset(KivoApp* app, const KivoTimerPreset* preset) {
    orvo_check(app && preset);
    kivo_timer_set_preset(app->kivo_timer, kivo_get_profile_id(app->core), preset);
}

// Takes no profile id, unlike the preset calls: the run information belongs to the timer as a
// whole and not to a slot.
void kivo_get_timer_run_info(KivoApp* app, KivoTimerRunInfo* info) {
    orvo_check(app && info);
    kivo_timer_peek_run_info(app->kivo_timer, info);
}

// Two plain stores without a lock. They are sound because on_wake reads both fields on this same
// thread; from another thread a new callback could be paired with the old context.
void kivo_set_wake_callback(KivoApp* app, KivoWakeCallback callback, void* context) {
    orvo_check(app);
    app->wake_callback = callback;
    app->wake_context = context;
}

// Bits are merged, not counted: raising 1 and then 4 before the loop runs delivers 5 once, and
// raising 1 twice delivers a single 1. Give each kind of event its own bit and have the receiver
// read the current state.
void kivo_wake(KivoApp* app, uint32_t events) {
    orvo_check(app);
    orvo_event_loop_set_custom_event(app->core->event_loop, events);
}

void kivo_play_sound(KivoApp* app, const char* path) {
    orvo_check(app && path);
    kivo_app_services_play(app->services, path);
}

void kivo_pause_autoupdates(KivoApp* app, bool pause) {
    orvo_check(app);
    kivo_app_services_pause_autoupdates(app->services, pause);
}

} // extern "C"
