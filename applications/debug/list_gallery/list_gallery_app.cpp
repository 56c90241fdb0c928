// "ListGallery": list widgets page by page, from the application's event loop.
#include "list_gallery_app.h"

#include <dialog.h>
#include <gui.h>
#include <menu.h>
#include <smenu.h>
#include <var_item_list.h>
#include <widget.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>

// Shows four pages of sample widgets on both displays and logs what the user picks or changes. A
// short Back arrives in input_callback on the GUI thread, passes through input_queue and is
// handled by input_queue_callback on the application's thread, which calls page_enter for the next
// page or stops the event loop. page_enter swaps the widgets under the GUI lock and finds the
// page's builder in kPages. The page number is used on the application's thread alone, so it needs
// no lock.
#define TAG "ListGallery"

namespace {

constexpr uint32_t kQueueSize = 8;
constexpr const char* kInfoFront = "/ext/apps_assets/shared/images/info_front_8x8.image";
constexpr const char* kInfoBack = "/ext/apps_assets/shared/images/info_back_11x11.image";

struct ListGalleryApp {
    Gui* gui;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue;
    // Index into kPages while a page is shown, -1 once the widgets are torn down.
    int page;
    // One container per display, freed by page_enter; the page builders put their widgets inside.
    Widget* views[GuiDisplayIdMax];
};

// Widget callbacks run in the GUI thread: they only log.
void chosen(uint32_t index, void*) {
    // The cast makes the argument match %lu whichever integer type uint32_t is on the platform.
    ORVO_LOG_I(TAG, "Chosen %lu", static_cast<unsigned long>(index));
}
void dialog_chosen(uint8_t index, void*) {
    ORVO_LOG_I(TAG, "Dialog %u", unsigned(index));
}
void item_changed(VarItem* item, void*) {
    ORVO_LOG_I(TAG, "Value %ld", static_cast<long>(var_item_get_value(item)));
}
void smenu_chosen(SMenuItem*) {
    ORVO_LOG_I(TAG, "Settings item chosen");
}

// Both menus number their entries from 0 and share one callback, so the log tells the entry but
// not the display: the second entry of either gives "Chosen 1".
void page_menus(Widget* front, Widget* back) {
    Menu* menu = menu_alloc(front);
    menu_add_item(menu, "Timer", "25m", kInfoFront, 0, chosen, nullptr);
    menu_add_item(menu, "Spinner", "", "/ext/apps_assets/shared/animations/spinner_front_8x8.anim", 1, chosen, nullptr);
    menu_add_item(menu, "About", nullptr, kInfoFront, 2, chosen, nullptr);
    widget_set_scrollbar_enabled(menu_get_base(menu), true);
    Submenu* submenu = submenu_alloc(back);
    submenu_add_item(submenu, "Wi-Fi", "on", 0, chosen, nullptr);
    submenu_add_item(submenu, "A long entry that scrolls while it is focused", nullptr, 1, chosen, nullptr);
    submenu_add_item(submenu, "About", nullptr, 2, chosen, nullptr);
}

void item_list(Widget* parent) {
    VarItemList* list = var_item_list_alloc(parent);
    // Minimum, maximum and step: from 15, one encoder step gives 30, which item_changed logs as
    // "Value 30".
    var_item_list_add_timebox(list, "Focus", 15, 120, 15, item_changed, nullptr);
    var_item_list_add_spinbox(list, "Level", "%", 0, 100, 10, item_changed, nullptr);
    // Static, so the array outlives this call even if the list keeps the pointer; the 3 below must
    // match its length.
    static const char* kModes[] = {"Calm", "Bright", "Auto"};
    var_item_list_add_selector(list, "Mode", nullptr, kModes, 3, item_changed, nullptr);
    var_item_list_add_switch(list, "Sound", item_changed, nullptr);
}

void page_item_list(Widget* front, Widget* back) {
    item_list(front);
    item_list(back);
}

void settings(Widget* parent) {
    SMenu* menu = smenu_alloc(parent, true);
    SMenuItemSimple* about = smenu_item_simple_alloc(smenu_get_base(menu));
    smenu_item_simple_set_primary_text(about, "About this device");
    smenu_item_simple_set_auxiliary_text(about, "v1.0");
    // Only this item reports to the log; the three editable ones below get no callback.
    smenu_item_set_callback(smenu_item_simple_get_base(about), smenu_chosen);
    // Second in the menu: the system test reaches it with one encoder step, so the order matters.
    SMenuItemEditable* sw = smenu_item_editable_switch_alloc(smenu_get_base(menu));
    smenu_item_editable_set_primary_text(sw, "Sound");
    SMenuItemEditable* spin = smenu_item_editable_spinbox_alloc(smenu_get_base(menu), "%", 0, 100, 15);
    smenu_item_editable_set_primary_text(spin, "Brightness");
    static const char* kChoices[] = {"English", "Deutsch", "Francais"};
    SMenuItemEditable* sel = smenu_item_editable_selector_alloc(smenu_get_base(menu), kChoices, 3);
    smenu_item_editable_set_primary_text(sel, "Language");
}

void page_settings(Widget* front, Widget* back) {
    settings(front);
    settings(back);
}

// Asks the same question on either display. Cancel is option 0 and Restart option 1, so choosing
// Restart logs "Dialog 1" and restarts nothing.
Dialog* dialog(Widget* parent, const char* icon) {
    Dialog* d = dialog_alloc(parent);
    dialog_set_icon(d, icon);
    dialog_set_text(d, "Restart now?");
    dialog_set_text_sub(d, "Unsaved changes are lost");
    dialog_set_options(d, "Cancel", "Restart");
    dialog_set_callback(d, dialog_chosen, nullptr);
    return d;
}

void page_dialog(Widget* front, Widget* back) {
    dialog(front, kInfoFront);
    Widget* column = widget_alloc(back);
    lv_obj_set_flex_flow(&column->base, LV_FLEX_FLOW_COLUMN);
    NavBar* bar = nav_bar_alloc(column);
    for(const char* name : {"settings", "wi-fi", "network"}) nav_bar_push_location(bar, name);
    Widget* rest = widget_alloc(column);
    // The bar keeps its own height and this container grows into the rest of the column, which
    // gives the dialog its room.
    lv_obj_set_flex_grow(&rest->base, 1);
    dialog(rest, kInfoBack);
}

// The order must follow ListGalleryPage, because page_enter indexes with the page number. If the
// count grew without a new entry here, the last slot would be a null pointer.
void (*const kPages[ListGalleryPageCount])(Widget*, Widget*) = {page_menus, page_item_list, page_settings, page_dialog};

// Replaces the current page; a negative number just removes it. It takes the GUI lock itself, so
// its callers do not hold it.
void page_enter(ListGalleryApp* app, int page) {
    // Held from the first free to the last new widget, so the GUI thread cannot meet a half-built
    // page.
    gui_lock(app->gui);
    for(Widget*& view : app->views) {
        if(view) widget_free(view);
        // Written through the reference into the array: a slot still pointing at a freed widget
        // would be freed again by the next call.
        view = nullptr;
    }
    app->page = page;
    if(page >= 0) {
        for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
            Widget* root = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayId(id));
            app->views[id] = widget_alloc(root);
        }
        kPages[page](app->views[GuiDisplayIdFront], app->views[GuiDisplayIdBack]);
    }
    gui_unlock(app->gui);
    if(page >= 0) ORVO_LOG_I(TAG, "Page %d entered", page + 1);
}

// GUI thread, GUI lock held: a Back no widget took goes to the application without waiting.
bool input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<ListGalleryApp*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    // No timeout, because the GUI thread holds the lock page_enter needs: waiting here for space
    // could block both threads for good.
    if(orvo_message_queue_put(app->input_queue, event, 0) != OrvoStatusOk)
        ORVO_LOG_W(TAG, "Input queue full, key dropped");
    // The key counts as taken even when the queue was full.
    return true;
}

void input_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* app = static_cast<ListGalleryApp*>(context);
    InputEvent event;
    while(orvo_message_queue_get(app->input_queue, &event, 0) == OrvoStatusOk) {
        // Page 2 gives 3 < 4 and moves to the last page; page 3 gives 4 < 4, which fails, so the
        // loop stops.
        if(app->page + 1 < ListGalleryPageCount) {
            page_enter(app, app->page + 1);
        } else {
            orvo_event_loop_stop(app->event_loop);
        }
    }
}

} // namespace

extern "C" int32_t list_gallery_app(void* args) {
    (void)args;
    auto* app = static_cast<ListGalleryApp*>(orvo_malloc(sizeof(ListGalleryApp)));
    app->event_loop = orvo_event_loop_alloc();
    // Created before input_callback is registered, since a key can arrive from the GUI thread
    // right after that.
    app->input_queue = orvo_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, OrvoEventLoopEventIn,
                                            input_queue_callback, app);
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, app);
    gui_unlock(app->gui);
    page_enter(app, 0);
    orvo_event_loop_run(app->event_loop);
    // The callback goes first, so that the GUI thread no longer writes to the queue freed below.
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    gui_unlock(app->gui);
    // Clears whatever page the loop ended on; it still uses app->gui, so it comes before the
    // record is closed.
    page_enter(app, -1);
    orvo_record_close(RECORD_GUI);
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(app->input_queue));
    orvo_message_queue_free(app->input_queue);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    ORVO_LOG_I(TAG, "Done");
    return 0;
}
