// The shared frame and start screen of the apps and settings menus.
#include "menu_app_frame.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

const char* tag_of(const MenuAppFrame* frame) {
    return frame->config->tag;
}

// Loader's context: only stops the loop or queues.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* frame = static_cast<MenuAppFrame*>(context);
    if(signal == OrvoSignalExit) {
        orvo_event_loop_stop(frame->event_loop);
        return true;
    }
    if(signal == OrvoSignalAboutToExit) {
        menu_app_frame_post(frame, frame->config->about_to_exit_event);
        return true;
    }
    return false;
}

// GUI thread: short Back presses no widget took go to the application.
bool back_input_callback(const InputEvent* event, void* context) {
    auto* frame = static_cast<MenuAppFrame*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    if(orvo_message_queue_put(frame->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(tag_of(frame), "Input queue full, Back dropped");
    }
    return true;
}

void input_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* frame = static_cast<MenuAppFrame*>(context);
    InputEvent event;
    while(orvo_message_queue_get(frame->input_queue, &event, 0) == OrvoStatusOk) {
        scene_manager_handle_back_event(frame->scene_manager);
    }
}

void event_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* frame = static_cast<MenuAppFrame*>(context);
    uint32_t event = 0;
    while(orvo_message_queue_get(frame->event_queue, &event, 0) == OrvoStatusOk) {
        scene_manager_handle_custom_event(frame->scene_manager, event);
    }
}

Widget* main_root(MenuAppFrame* frame, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(frame->gui, GuiLayerIdMain), display);
}

// GUI thread: a short Ok or Start on the start screen opens the list.
bool start_input_callback(const InputEvent* event, void* context) {
    auto* scene = static_cast<MenuStartScene*>(context);
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    menu_app_frame_post(scene->frame, scene->start_event);
    return true;
}

// Plays the card's background animation 1 s after entry, then every 5 s.
void start_timer_callback(void* context) {
    auto* scene = static_cast<MenuStartScene*>(context);
    gui_lock(scene->frame->gui);
    anim_title_card_run_background_anim(scene->front_card);
    gui_unlock(scene->frame->gui);
    if(scene->is_timer_initial_run) {
        scene->is_timer_initial_run = false;
        orvo_event_loop_timer_start(scene->timer, MENU_START_SCENE_ANIM_PERIOD_MS);
    }
}

} // namespace

extern "C" {

void menu_app_frame_alloc(MenuAppFrame* frame, const MenuAppFrameConfig* config, const SceneArray* scenes,
                          uint32_t scene_count, void* scene_context) {
    orvo_check(frame && config && scenes);
    *frame = MenuAppFrame{};
    frame->config = config;
    frame->event_loop = orvo_event_loop_alloc();
    frame->input_queue = orvo_message_queue_alloc(MENU_APP_FRAME_QUEUE_SIZE, sizeof(InputEvent));
    frame->event_queue = orvo_message_queue_alloc(MENU_APP_FRAME_QUEUE_SIZE, sizeof(uint32_t));
    orvo_thread_set_signal_callback(orvo_thread_get_current(), signal_callback, frame);

    frame->scene_manager = scene_manager_alloc(scenes, scene_count, scene_context);
    frame->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(frame->gui);
    gui_layer_add_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), back_input_callback, frame);
    frame->front_scene_window = widget_alloc(main_root(frame, GuiDisplayIdFront));
    frame->back_container = flex_layout_alloc(main_root(frame, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(frame->back_container, config->back_spacing);
    Widget* column = flex_layout_get_base(frame->back_container);
    frame->back_nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(frame->back_nav_bar);
    nav_bar_set_header_image(frame->back_nav_bar, config->nav_bar_image);
    nav_bar_set_header_text(frame->back_nav_bar, config->nav_bar_text);
    widget_set_height(bar, config->nav_bar_height);
    widget_set_padding(bar, config->nav_bar_margin_left, config->nav_bar_margin_right, config->nav_bar_margin_top,
                       config->nav_bar_margin_bottom);
    widget_set_visible(bar, false);
    frame->back_scene_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(frame->back_container, frame->back_scene_window, 1);
    gui_unlock(frame->gui);

    orvo_event_loop_subscribe_message_queue(frame->event_loop, frame->input_queue, OrvoEventLoopEventIn,
                                            input_queue_callback, frame);
    orvo_event_loop_subscribe_message_queue(frame->event_loop, frame->event_queue, OrvoEventLoopEventIn,
                                            event_queue_callback, frame);
}

void menu_app_frame_run(MenuAppFrame* frame) {
    orvo_check(frame);
    orvo_event_loop_run(frame->event_loop);
}

void menu_app_frame_free(MenuAppFrame* frame) {
    orvo_check(frame);
    orvo_event_loop_unsubscribe(frame->event_loop, reinterpret_cast<OrvoEventLoopObject*>(frame->event_queue));
    orvo_event_loop_unsubscribe(frame->event_loop, reinterpret_cast<OrvoEventLoopObject*>(frame->input_queue));
    scene_manager_free(frame->scene_manager);
    gui_lock(frame->gui);
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), back_input_callback);
    widget_free(frame->front_scene_window);
    flex_layout_free(frame->back_container);
    gui_unlock(frame->gui);
    orvo_record_close(RECORD_GUI);
    orvo_thread_set_signal_callback(orvo_thread_get_current(), nullptr, nullptr);
    orvo_message_queue_free(frame->event_queue);
    orvo_message_queue_free(frame->input_queue);
    orvo_event_loop_free(frame->event_loop);
    *frame = MenuAppFrame{};
}

bool menu_app_frame_post(MenuAppFrame* frame, uint32_t event) {
    orvo_check(frame);
    if(orvo_message_queue_put(frame->event_queue, &event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(tag_of(frame), "Event queue full, event %lu dropped", static_cast<unsigned long>(event));
        return false;
    }
    return true;
}

void menu_app_frame_show_nav_bar(MenuAppFrame* frame, bool show) {
    orvo_check(frame);
    gui_lock(frame->gui);
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), show);
    gui_unlock(frame->gui);
}

void menu_start_scene_enter(MenuStartScene* scene, MenuAppFrame* frame, const MenuStartSceneConfig* config) {
    orvo_check(scene && frame && config);
    scene->frame = frame;
    scene->start_event = config->start_event;
    gui_lock(frame->gui);
    gui_layer_add_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), start_input_callback, scene);
    scene->front_card = anim_title_card_alloc(frame->front_scene_window);
    anim_title_card_set_icon(scene->front_card, config->front_icon_anim);
    anim_title_card_set_title(scene->front_card, config->title);
    anim_title_card_run_icon_anim(scene->front_card, scene->is_not_first_enter ? "steady" : "enter");
    scene->back_card = title_card_alloc(frame->back_scene_window);
    title_card_set_icon(scene->back_card, config->back_icon_image);
    title_card_set_title(scene->back_card, config->title);
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), false);
    gui_unlock(frame->gui);
    scene->is_not_first_enter = true;
    scene->is_timer_initial_run = true;
    scene->timer =
        orvo_event_loop_timer_alloc(frame->event_loop, start_timer_callback, OrvoEventLoopTimerTypePeriodic, scene);
    orvo_event_loop_timer_start(scene->timer, MENU_START_SCENE_FIRST_ANIM_MS);
}

void menu_start_scene_play_exit(MenuStartScene* scene, MenuAppFrame* frame) {
    orvo_check(scene && frame);
    gui_lock(frame->gui);
    anim_title_card_run_icon_anim(scene->front_card, "exit");
    gui_unlock(frame->gui);
}

void menu_start_scene_exit(MenuStartScene* scene, MenuAppFrame* frame) {
    orvo_check(scene && frame);
    orvo_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(frame->gui);
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), start_input_callback);
    anim_title_card_free(scene->front_card);
    title_card_free(scene->back_card);
    gui_unlock(frame->gui);
    scene->front_card = nullptr;
    scene->back_card = nullptr;
}

} // extern "C"
