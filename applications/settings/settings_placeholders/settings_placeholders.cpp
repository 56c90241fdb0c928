// The settings applications' placeholders: the descriptor side of the contract and a screen with
// the title until the loader stops them.
#include "settings_placeholders.h"

#include <app_desc.h>
#include <desktop.h>
#include <gui.h>
#include <status_view.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

// Each exported entry passes its constant row and its argument to entry(), which either fills a
// descriptor and returns at once or runs a screen. The screen puts one status view on each
// display, then blocks in an event loop until the exit signal. Back presses arrive on the GUI
// thread and reach the desktop through the Run that the input callback was given. Teardown then
// undoes the setup before the function returns.
#define TAG "SettingsPlaceholder"

namespace {

struct Placeholder {
    const char* appid;
    const char* title;
};

// Lives on the stack of run_placeholder and is lent to the input callback as its context, so the
// callback must be removed before that function returns.
struct Run {
    const Placeholder* row;
    OrvoEventLoop* event_loop;
    Desktop* desktop;
};

// Sets the titles and icons only; the other descriptor fields keep what the caller put there.
void describe(const Placeholder& row, SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, row.title);
    orvo_string_set_str(descriptor->back_title, row.title);
    orvo_string_set_str(descriptor->front_icon, SETTINGS_PLACEHOLDER_FRONT_ICON);
    orvo_string_set_str(descriptor->back_icon, SETTINGS_PLACEHOLDER_BACK_ICON);
}

// GUI thread: a short Back returns to the settings menu (the request only queues).
bool input_callback(const InputEvent* event, void* context) {
    // Other keys and other press types are reported as not handled.
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    auto* run = static_cast<Run*>(context);
    desktop_replace_current_app(run->desktop, "settings_menu", run->row->appid);
    return true;
}

// The caller holds the GUI lock and frees the returned view.
StatusView* show(Gui* gui, GuiDisplayId display, const char* icon, const char* title) {
    StatusView* view = status_view_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
    status_view_set_icon(view, icon, false);
    status_view_set_primary_text(view, title);
    status_view_set_auxiliary_text(view, SETTINGS_PLACEHOLDER_TEXT);
    return view;
}

int32_t run_placeholder(const Placeholder& row) {
    Run run{&row, orvo_event_loop_alloc(), static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP))};
    auto* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    // One lock covers the callback and both views, so the GUI thread sees the screen complete or
    // not at all. It is released before the event loop, which would otherwise keep the GUI thread
    // blocked for the whole run.
    gui_lock(gui);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), input_callback, &run);
    StatusView* front = show(gui, GuiDisplayIdFront, SETTINGS_PLACEHOLDER_FRONT_ICON, row.title);
    StatusView* back = show(gui, GuiDisplayIdBack, SETTINGS_PLACEHOLDER_BACK_ICON, row.title);
    gui_unlock(gui);
    ORVO_LOG_I(TAG, "%s is a placeholder: it shows its title until it is asked to exit", row.appid);

    orvo_event_loop_run(run.event_loop); // until OrvoSignalExit

    gui_lock(gui);
    // Removed under the lock while `run` and the desktop record are still valid, because the
    // callback uses both.
    gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), input_callback);
    status_view_free(front);
    status_view_free(back);
    gui_unlock(gui);
    orvo_record_close(RECORD_GUI);
    orvo_record_close(RECORD_DESKTOP);
    orvo_event_loop_free(run.event_loop);
    return 0;
}

int32_t entry(const Placeholder& row, void* arg) {
    // The argument alone selects the mode: a non-null pointer is taken to be a
    // SettingsAppDescriptor, so nothing else may be passed here.
    if(arg) {
        describe(row, static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    return run_placeholder(row);
}

const Placeholder kBle = {"ble_settings", "Bluetooth"};
const Placeholder kMatter = {"matter_settings", "Smart home"};
const Placeholder kAccount = {"account_settings", "Account"};

} // namespace

extern "C" {

int32_t ble_settings_entry(void* arg) {
    return entry(kBle, arg);
}
int32_t matter_settings_entry(void* arg) {
    return entry(kMatter, arg);
}
int32_t account_settings_entry(void* arg) {
    return entry(kAccount, arg);
}

} // extern "C"
