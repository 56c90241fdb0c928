// "Gui Test": one variable-item list with every kind of item; each change is logged.
#include "diagnostics.h"

#include <gui.h>
#include <var_item_list.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

// Builds a list of selectors, spinboxes, a timebox and a switch, and logs the new value whenever
// an item reports a change. The item callbacks need no application state: they read the value from
// the item itself. The application thread sits in the event loop until the input callback stops
// it, then takes the list down under the GUI lock.
#define TAG "GuiTest"

namespace {

// A selector's value is used as an index into its text array, so the order here fixes which text
// belongs to which value.
const char* gui_test_mode_text[] = {"Rx", "Tx", "Hopping"};
const char* gui_test_channel_text[] = {"2402", "2440", "2480"};

struct GuiTestApp {
    OrvoEventLoop* event_loop;
    Gui* gui;
    VarItemList* var_list;
};

// Converts the value to long so that it matches the %ld in the log formats and can index the text
// arrays.
long value_of(VarItem* item) {
    return long(var_item_get_value(item));
}

void mode_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Mode set: %s", gui_test_mode_text[value_of(item)]);
}
void channel_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Channel set: %s", gui_test_channel_text[value_of(item)]);
}
void power_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Power set: %ld", value_of(item));
}
void data_rate_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Data rate set: %ld %s", value_of(item), "Mbps");
}
void time_changed(VarItem* item, void*) {
    // The value is in minutes: 65 gives 65 / 60 = 1 and 65 % 60 = 5, logged as 1:05.
    ORVO_LOG_I(TAG, "Time set: %ld:%02ld", value_of(item) / 60, value_of(item) % 60);
}
void value_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Value set: %ld", value_of(item));
}
void switch_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Switch set: %s", value_of(item) ? "ON" : "OFF");
}

// GUI thread: a short Back ends the test; every other key goes to the list.
bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    orvo_event_loop_stop(static_cast<GuiTestApp*>(context)->event_loop);
    return true;
}

} // namespace

extern "C" int32_t gui_test_app(void*) {
    auto* app = static_cast<GuiTestApp*>(orvo_malloc(sizeof(GuiTestApp)));
    app->event_loop = orvo_event_loop_alloc();
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, app);
    app->var_list = var_item_list_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    VarItemList* list = app->var_list;
    // The count 3 is passed separately from the array, so adding a text means changing both;
    // mode_changed indexes the array with no range check.
    var_item_list_add_selector(list, "Mode", nullptr, gui_test_mode_text, 3, mode_changed, nullptr);
    var_item_list_add_selector(list, "Channel", nullptr, gui_test_channel_text, 3, channel_changed, nullptr);
    // The numbers are minimum, maximum and step: Power can be 0, 2, 4 or 6.
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, power_changed, nullptr);
    var_item_list_add_spinbox(list, "Data Rate", "Mbps", 1, 2, 1, data_rate_changed, nullptr);
    // The range is 0 to 180 minutes in steps of 5, so 13 steps up from 0 give 65.
    var_item_set_flags(var_item_list_add_timebox(list, "Time", 0, 180, 5, time_changed, nullptr), VarItemFlagMinIsInf);
    var_item_set_flags(var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, value_changed, nullptr),
                       VarItemFlagMaxIsInf);
    var_item_list_add_switch(list, "Switch", switch_changed, nullptr);
    widget_set_scrollbar_enabled(var_item_list_get_base(list), true);
    gui_unlock(app->gui);

    orvo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // The callback uses the app and its event loop, so it goes before either is freed.
    gui_layer_remove_input_callback(main, input_callback);
    var_item_list_free(app->var_list);
    gui_unlock(app->gui);
    orvo_record_close(RECORD_GUI);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    return 0;
}
