// The settings editor. Menus are built and changed under the GUI lock; the value buffer is written
// by the front menu's callbacks on the GUI thread and saved on the host's thread, under the
// editor's mutex. A chosen item crosses to the host's thread through `pending_setting` and a
// custom event; rebuilding a level clears it, so a late event after a rebuild does nothing.
#include "js_app_settings_editor.h"

#include <smenu.h>

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/string.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

// Shows one level of a settings tree at a time as two menus with the same rows, and turns key
// presses into stored values or a move to another level. build_top_level() reads the last level on
// the stack, looks each field up in a table indexed by node type and ties the field's setting to
// its menu items as their context. The table also decides what a row does: a kind with a store
// function is edited in place, any other is chosen. Both paths end in an event that
// js_app_settings_editor_handle_event() answers by saving, opening a level or asking for the web
// screen. Calls run enter, events, exit, and the caller's level stack and storage must outlive
// that span.
#define TAG "JsAppSettingsEditor"

struct JsAppSettingsEditorLevels {
    // The last entry is the level on screen. The stack is never empty while menus are being built,
    // because build_top_level() calls back() on it unchecked.
    std::vector<JsAppLauncherSceneSetupLevel> levels;
};

// Owns the two menus and the mutex, which js_app_settings_editor_exit() frees; `storage` and
// `levels` are borrowed from the caller.
struct JsAppLauncherSceneSetup {
    SMenu* front_menu;
    SMenu* back_menu;
    std::atomic<const SettingProviderSetting*> pending_setting;
    OrvoMutex* settings_mutex;
    JsAppSettingsEditorHost host;
    JsAppSettingsStorage* storage;
    JsAppSettingsEditorLevels* levels;
};

namespace {

// Builds one field's item in a menu; the item's primary text is the field's label.
typedef SMenuItem* (*JsAppLauncherSceneSetupItemBuild)(Widget* menu, const JsAppSettingsNode* node, const void* value);
// Writes an edited item value into the field's slot; NULL for the kinds that are chosen, not edited.
typedef void (*JsAppLauncherSceneSetupItemStore)(int32_t item_value, void* value);

struct JsAppLauncherSceneSetupItemTypeApi {
    JsAppLauncherSceneSetupItemBuild build;
    JsAppLauncherSceneSetupItemStore store;
};

// Takes an item the caller has already allocated, because switch, spin box and selector differ
// only in how they are allocated. The base item is returned so that the table can treat every kind
// alike.
SMenuItem* editable(SMenuItemEditable* item, const JsAppSettingsNode* node, int32_t value) {
    smenu_item_editable_set_primary_text(item, node->label);
    smenu_item_editable_set_value(item, value);
    return smenu_item_editable_get_base(item);
}

SMenuItem* simple(Widget* menu, const JsAppSettingsNode* node, const char* auxiliary) {
    SMenuItemSimple* item = smenu_item_simple_alloc(menu);
    smenu_item_simple_set_primary_text(item, node->label);
    smenu_item_simple_set_auxiliary_text(item, auxiliary);
    return smenu_item_simple_get_base(item);
}

SMenuItem* build_bool(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    return editable(smenu_item_editable_switch_alloc(menu), node, *static_cast<const bool*>(value) ? 1 : 0);
}

SMenuItem* build_int(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    const auto* data = static_cast<const JsAppSettingsIntData*>(node->data);
    // The step is unsigned in the schema but signed for the spin box, so it is capped first and
    // raised to at least 1 below: 3000000000 becomes 2147483647, 0 becomes 1 and 5 stays 5.
    const int32_t step = static_cast<int32_t>(std::min<uint32_t>(data->value_step, INT32_MAX));
    SMenuItemEditable* item =
        smenu_item_editable_spinbox_alloc(menu, nullptr, data->min_value, data->max_value, std::max(step, 1));
    return editable(item, node, *static_cast<const int32_t*>(value));
}

// The value slot holds an option's index, not its stored text. Labels are pushed in schema order,
// so the selector's position is that index: with Slow, Fast, Off, a value of 1 shows Fast.
SMenuItem* build_enum(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    const auto* data = static_cast<const JsAppSettingsEnumData*>(node->data);
    std::vector<const char*> labels;
    for(size_t i = 0; i < data->options_count; i++) labels.push_back(data->options[i].label);
    SMenuItemEditable* item =
        smenu_item_editable_selector_alloc(menu, labels.data(), static_cast<int32_t>(labels.size()));
    return editable(item, node, *static_cast<const int32_t*>(value));
}

SMenuItem* build_string(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    const auto* data = static_cast<const JsAppSettingsStringData*>(node->data);
    // The mask has a fixed length, so it does not tell how long the value is or whether one is
    // set.
    return simple(menu, node, data->is_sensitive ? "***" : static_cast<const char*>(value));
}

SMenuItem* build_color(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    OrvoString* text = orvo_string_alloc();
    js_app_settings_color_format(static_cast<const Color*>(value), text);
    SMenuItem* item = simple(menu, node, orvo_string_get_cstr(text));
    orvo_string_free(text);
    return item;
}

SMenuItem* build_time(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    OrvoString* text = orvo_string_alloc();
    js_app_settings_time_format(static_cast<const JsAppSettingsTimeValue*>(value), text);
    SMenuItem* item = simple(menu, node, orvo_string_get_cstr(text));
    orvo_string_free(text);
    return item;
}

SMenuItem* build_geo(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    const auto* geo = static_cast<const JsAppSettingsGeoValue*>(value);
    // An empty name falls back to the text of the mode, so the row still says something when no
    // place is named.
    return simple(menu, node, geo->name[0] ? geo->name : js_app_settings_geo_mode_format(geo->mode));
}

SMenuItem* build_group(Widget* menu, const JsAppSettingsNode* node, const void* value) {
    (void)value;
    return simple(menu, node, nullptr);
}

// Reverses the 1 or 0 that build_bool() gives the switch; any non-zero item value counts as true.
void store_bool(int32_t item_value, void* value) {
    *static_cast<bool*>(value) = item_value != 0;
}

// Serves integers and enums alike, as both keep an int32_t in their slot.
void store_int32(int32_t item_value, void* value) {
    *static_cast<int32_t*>(value) = item_value;
}

// Rows are found by position, so their order must follow the values of the node types; a swapped
// row would read a slot as the wrong type. A null store also makes build_top_level() attach
// on_item_chosen() instead of on_value_changed().
const JsAppLauncherSceneSetupItemTypeApi js_app_launcher_scene_setup_item_type_apis[JsAppSettingsNodeTypesCount] = {
    {build_bool, store_bool}, // boolean: switch
    {build_int, store_int32}, // integer: spin box
    {build_string, nullptr}, // string
    {build_enum, store_int32}, // enum: selector, the option index
    {build_color, nullptr}, // color
    {build_time, nullptr}, // time
    {build_geo, nullptr}, // geolocation
    {build_group, nullptr}, // group: opens the group
};

const JsAppLauncherSceneSetupItemTypeApi& item_api(const JsAppSettingsNode* node) {
    orvo_check(node->type >= 0 && node->type < JsAppSettingsNodeTypesCount);
    return js_app_launcher_scene_setup_item_type_apis[node->type];
}

// The level points at the struct's own field array without copying it, so that array must stay in
// place for as long as the level is on the stack.
JsAppLauncherSceneSetupLevel level_of(const SettingProviderSetting* parent) {
    orvo_check(parent->type == SettingProviderSettingTypeStruct);
    const auto* fields = static_cast<const SettingProviderStructInterface*>(parent->interface);
    return JsAppLauncherSceneSetupLevel{fields->inner_settings, fields->inner_settings_count, nullptr};
}

// Goes from the item to its menu and reads the context that js_app_settings_editor_enter() put on
// the menu's widget. The item's own context is taken by its setting.
JsAppLauncherSceneSetup* setup_of_item(SMenuItem* item) {
    SMenu* menu = smenu_get_from_item(item);
    orvo_check(menu);
    return static_cast<JsAppLauncherSceneSetup*>(widget_get_context(smenu_get_base(menu)));
}

const SettingProviderSetting* setting_of_item(SMenuItem* item) {
    return static_cast<const SettingProviderSetting*>(widget_get_context(smenu_item_get_base(item)));
}

// GUI thread: an edited value goes into the buffer at once; the host's thread saves it.
void on_value_changed(SMenuItem* item) {
    JsAppLauncherSceneSetup* setup = setup_of_item(item);
    const SettingProviderSetting* setting = setting_of_item(item);
    // The cast holds because this callback is attached only to kinds with a store function, and
    // their builders all make editable items.
    const int32_t value = smenu_item_editable_get_value(reinterpret_cast<SMenuItemEditable*>(item));
    const JsAppLauncherSceneSetupItemStore store = item_api(js_app_settings_storage_get_node(setting)).store;
    orvo_check(store);
    orvo_check(orvo_mutex_acquire(setup->settings_mutex, OrvoWaitForever) == OrvoStatusOk);
    store(value, js_app_settings_storage_get_value(setting));
    orvo_check(orvo_mutex_release(setup->settings_mutex) == OrvoStatusOk);
    // Posted after the mutex is released: posting may wait for room in the queue, and the host's
    // thread, which empties it, needs the same mutex to save.
    setup->host.post_event(JS_APP_SETTINGS_EDITOR_EVENT_SETTINGS_CHANGED, setup->host.context);
}

// GUI thread: a group or a field edited on the web was chosen.
void on_item_chosen(SMenuItem* item) {
    JsAppLauncherSceneSetup* setup = setup_of_item(item);
    // Stored before the event is posted, so the host's thread finds the setting when it handles
    // the event. A second choice made before then replaces the first.
    setup->pending_setting.store(setting_of_item(item));
    setup->host.post_event(JS_APP_SETTINGS_EDITOR_EVENT_ITEM_SELECTED, setup->host.context);
}

// Under the GUI lock.
void build_top_level(JsAppLauncherSceneSetup* setup) {
    setup->pending_setting.store(nullptr);
    smenu_reset(setup->front_menu);
    smenu_reset(setup->back_menu);
    const JsAppLauncherSceneSetupLevel& level = setup->levels->levels.back();
    // One past the last index stands for no selection; it stays so if the level has no chosen
    // field yet, and the menus are then left as they are.
    size_t selected = level.settings_count;
    for(size_t i = 0; i < level.settings_count; i++) {
        const SettingProviderSetting* setting = &level.settings[i];
        const JsAppSettingsNode* node = js_app_settings_storage_get_node(setting);
        const void* value = js_app_settings_storage_get_value(setting);
        const JsAppLauncherSceneSetupItemTypeApi& api = item_api(node);
        SMenuItem* front = api.build(smenu_get_base(setup->front_menu), node, value);
        SMenuItem* back = api.build(smenu_get_base(setup->back_menu), node, value);
        widget_set_context(smenu_item_get_base(front), const_cast<SettingProviderSetting*>(setting));
        widget_set_context(smenu_item_get_base(back), const_cast<SettingProviderSetting*>(setting));
        // Only the front menu's items get a callback, so an edit or a choice is reported once
        // although both menus hold the row.
        smenu_item_set_callback(front, api.store ? on_value_changed : on_item_chosen);
        if(setting == level.selected_setting) selected = i;
    }
    if(selected < level.settings_count) {
        smenu_set_selected_item_index(setup->front_menu, selected);
        smenu_set_selected_item_index(setup->back_menu, selected);
    }
}

// Call without the GUI lock held. js_app_settings_editor_enter() uses build_top_level() directly,
// since it already holds the lock while it creates the menus.
void rebuild(JsAppLauncherSceneSetup* setup) {
    gui_lock(setup->host.gui);
    build_top_level(setup);
    gui_unlock(setup->host.gui);
}

JsAppLauncherSceneSetup* show_status(const JsAppSettingsEditorHost* host, JsAppSettingsEditorLevels* levels,
                                     JsAppSettingsEditorOutcome status, JsAppSettingsEditorOutcome* outcome) {
    // The root level matches the location the host pushed before entering, and each open group
    // added one more. So an empty stack gives 1 pop, and a stack of root, Display and Advanced
    // gives 3.
    const size_t pops = std::max<size_t>(1, levels->levels.size());
    for(size_t i = 0; i < pops; i++) host->pop_location(host->context);
    levels->levels.clear();
    *outcome = status;
    return nullptr;
}

bool handle_item_selected(JsAppLauncherSceneSetup* setup, JsAppSettingsEditorAction* action) {
    const SettingProviderSetting* setting = setup->pending_setting.load();
    // Nothing is pending after a rebuild, but the event is still the editor's own and counts as
    // consumed.
    if(!setting) return true;
    // Must come before the push below, which makes back() the new level. handle_back() relies on
    // this record to highlight the opened group again.
    setup->levels->levels.back().selected_setting = setting;
    const JsAppSettingsNode* node = js_app_settings_storage_get_node(setting);
    if(node->type == JsAppSettingsNodeTypeGroup) {
        setup->levels->levels.push_back(level_of(setting));
        rebuild(setup);
        // Called after rebuild() has let go of the GUI lock, as the host's callback requires.
        setup->host.push_location(node->label, setup->host.context);
    } else {
        *action = JsAppSettingsEditorActionOpenWebSetup;
    }
    return true;
}

bool handle_back(JsAppLauncherSceneSetup* setup) {
    setup->levels->levels.pop_back();
    setup->host.pop_location(setup->host.context);
    // With the root gone there is no level to draw, so the old menus stay until
    // js_app_settings_editor_exit() frees them.
    if(setup->levels->levels.empty()) return false; // back to the start screen
    rebuild(setup);
    return true;
}

} // namespace

extern "C" {

JsAppSettingsEditorLevels* js_app_settings_editor_levels_alloc(void) {
    return new JsAppSettingsEditorLevels();
}

// Not to be called while an editor is shown, because its setup keeps this pointer.
void js_app_settings_editor_levels_free(JsAppSettingsEditorLevels* levels) {
    orvo_check(levels);
    delete levels;
}

size_t js_app_settings_editor_levels_count(const JsAppSettingsEditorLevels* levels) {
    orvo_check(levels);
    return levels->levels.size();
}

// The next js_app_settings_editor_enter() then starts at the root level.
void js_app_settings_editor_levels_clear(JsAppSettingsEditorLevels* levels) {
    orvo_check(levels);
    levels->levels.clear();
}

JsAppLauncherSceneSetup* js_app_settings_editor_enter(const JsAppSettingsEditorHost* host,
                                                      JsAppSettingsStorage* storage, JsAppSettingsEditorLevels* levels,
                                                      JsAppSettingsEditorOutcome* outcome) {
    // `storage` is left out of these checks because null is a valid input, answered with the
    // schema-missing outcome.
    orvo_check(host && levels && outcome);
    orvo_check(host->gui && host->front_window && host->back_window);
    orvo_check(host->post_event && host->push_location && host->pop_location);
    if(!storage) return show_status(host, levels, JsAppSettingsEditorOutcomeSchemaMissing, outcome);
    if(!js_app_settings_storage_load(storage)) {
        ORVO_LOG_E(TAG, "Cannot load the settings values");
        return show_status(host, levels, JsAppSettingsEditorOutcomeLoadFailed, outcome);
    }
    // Levels left from an earlier visit are kept, so a return from the web screen lands in the
    // same group with the same field selected.
    if(levels->levels.empty()) levels->levels.push_back(level_of(js_app_settings_storage_get_root(storage)));

    auto* setup = new JsAppLauncherSceneSetup();
    // Copied, so the caller may pass a struct that lives only for this call.
    setup->host = *host;
    setup->storage = storage;
    setup->levels = levels;
    setup->settings_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    // One hold of the lock covers creating, linking and filling the menus, so the GUI thread
    // cannot run a callback before the setup is complete.
    gui_lock(host->gui);
    setup->front_menu = smenu_alloc(host->front_window, true);
    setup->back_menu = smenu_alloc(host->back_window, false);
    widget_set_context(smenu_get_base(setup->front_menu), setup);
    widget_set_context(smenu_get_base(setup->back_menu), setup);
    build_top_level(setup);
    gui_unlock(host->gui);
    *outcome = JsAppSettingsEditorOutcomeShown;
    return setup;
}

bool js_app_settings_editor_handle_event(JsAppLauncherSceneSetup* setup, const SceneManagerEvent* event,
                                         JsAppSettingsEditorAction* action) {
    orvo_check(setup && event && action);
    *action = JsAppSettingsEditorActionNone;
    // False here means the stack is empty, so the host must leave the scene and send no further
    // Back to this setup.
    if(event->type == SceneManagerEventTypeBack) return handle_back(setup);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    // The mutex is held for the whole save, so an edit on the GUI thread waits and the file cannot
    // mix values from before and after it.
    case JS_APP_SETTINGS_EDITOR_EVENT_SETTINGS_CHANGED: {
        // A failed save is not shown; the next change saves again.
        orvo_check(orvo_mutex_acquire(setup->settings_mutex, OrvoWaitForever) == OrvoStatusOk);
        if(!js_app_settings_storage_save(setup->storage)) ORVO_LOG_W(TAG, "Cannot save the settings values");
        orvo_check(orvo_mutex_release(setup->settings_mutex) == OrvoStatusOk);
        return true;
    }
    case JS_APP_SETTINGS_EDITOR_EVENT_ITEM_SELECTED:
        return handle_item_selected(setup, action);
    default:
        return false;
    }
}

void js_app_settings_editor_exit(JsAppLauncherSceneSetup* setup) {
    orvo_check(setup);
    gui_lock(setup->host.gui);
    // The menus go first: their callbacks use the mutex and the setup, so both must outlive the
    // last item.
    smenu_free(setup->front_menu);
    smenu_free(setup->back_menu);
    gui_unlock(setup->host.gui);
    orvo_mutex_free(setup->settings_mutex);
    delete setup;
}

} // extern "C"
