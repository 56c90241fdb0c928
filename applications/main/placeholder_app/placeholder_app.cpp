// Placeholder applications: the name on both displays until the exit signal.
#include "placeholder_app.h"

#include <gui.h>
#include <widget.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#define TAG "Placeholder"

struct PlaceholderApp {
    Gui* gui;
    OrvoEventLoop* event_loop;
    Widget* views[GuiDisplayIdMax];
    lv_obj_t* labels[GuiDisplayIdMax];
};

namespace {

void views_create(PlaceholderApp* app, const char* name) {
    gui_lock(app->gui);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        Widget* root = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayId(id));
        Widget* view = widget_alloc(root);
        widget_set_background_color(view, Color{0, 0, 0, 255});
        lv_obj_set_style_border_width(&view->base, 0, LV_PART_MAIN);
        lv_obj_set_style_radius(&view->base, 0, LV_PART_MAIN);
        lv_obj_t* label = lv_label_create(&view->base);
        lv_label_set_text(label, name);
        lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
        lv_obj_align(label, LV_ALIGN_CENTER, 0, 0);
        app->views[id] = view;
        app->labels[id] = label;
    }
    gui_unlock(app->gui);
}

void views_free(PlaceholderApp* app) {
    gui_lock(app->gui);
    for(Widget*& view : app->views) {
        if(view) widget_free(view);
        view = nullptr;
    }
    gui_unlock(app->gui);
}

} // namespace

extern "C" {

int32_t placeholder_app_run(const char* name, PlaceholderAppHook on_start, PlaceholderAppHook on_exit, void* context) {
    orvo_check(name);
    auto* app = static_cast<PlaceholderApp*>(orvo_calloc(1, sizeof(PlaceholderApp)));
    // Without a signal callback of its own, the loop stops on OrvoSignalExit.
    app->event_loop = orvo_event_loop_alloc();
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    views_create(app, name);
    ORVO_LOG_I(TAG, "%s is a placeholder: it shows its name until it is asked to exit", name);
    if(on_start) on_start(app, context);
    orvo_event_loop_run(app->event_loop);
    if(on_exit) on_exit(app, context);
    views_free(app);
    orvo_record_close(RECORD_GUI);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    return 0;
}

void placeholder_app_set_text(PlaceholderApp* app, const char* text) {
    orvo_check(app && text);
    gui_lock(app->gui);
    for(lv_obj_t* label : app->labels) {
        if(label) lv_label_set_text(label, text);
    }
    gui_unlock(app->gui);
}

OrvoEventLoop* placeholder_app_get_event_loop(PlaceholderApp* app) {
    orvo_check(app);
    return app->event_loop;
}

} // extern "C"
