// About application: Main menu, General, Firmware, Compliance, library list and library screens.
#include "about.h"

#include <app_desc.h>
#include <device_name.h>
#include <flex.h>
#include <image.h>
#include <label.h>
#include <menu.h>
#include <settings_frame.h>
#include <sl_info.h>
#include <status_view.h>
#include <web_server.h>

#include <orvo_hal_version.h>

#include <core/check.h>
#include <core/log.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <version/version.h>

#include <cstdio>
#include <cstring>
#include <string>

// Runs the About screens on the front and back displays as scenes of a settings frame. The main
// menu opens text, compliance and library scenes; each scene builds its widgets on enter and frees
// them on exit, under the GUI lock. Menu callbacks only send a number as a custom event, and the
// scene's event handler turns it into the next scene. The chosen library is kept in the
// application object, because the list and the library screen both need it. Called with a
// descriptor, the entry point just fills in the titles and icons.
#define TAG "About"

namespace {

// These values index about_scenes, so a new scene needs its id and its table entry in the same
// position.
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdGeneral = 1,
    SceneIdFirmware = 2,
    SceneIdCompliance = 3,
    SceneIdLibsList = 4,
    SceneIdLibInfo = 5,
    SceneIdCount
};
// Events of different scenes may share a number: General and the first library are both 1. That
// works because the main menu and the library list have separate handlers.
enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    SceneEventGeneral = 1,
    SceneEventFirmware = 2,
    SceneEventComplianceInfo = 3,
    SceneEventLibsList = 4,
    SceneEventLibSelectStart = 1,
};

constexpr const char* kInfoFront = "/ext/apps_assets/shared/images/info_front_8x8.image";
constexpr const char* kInfoBack = "/ext/apps_assets/shared/images/info_back_11x11.image";
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kivo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kivo_regular_7.font";
constexpr const char* kFont9 = "/ext/apps_assets/shared/fonts/kivo_regular_9.font";
constexpr const char* image_path[] = {
    "/ext/apps_assets/about/images/about_fcc_back_24x24.image",
    "/ext/apps_assets/about/images/about_ce_back_24x24.image",
    "/ext/apps_assets/about/images/about_uk_back_24x24.image",
    "/ext/apps_assets/about/images/about_dispose_back_24x24.image",
    "/ext/apps_assets/about/images/about_rohs_back_24x24.image",
};
constexpr size_t kImages = sizeof(image_path) / sizeof(image_path[0]);

struct About {
    SettingsFrame frame;
    // Set by the list when an item is chosen, read by the library screen, and used again to select
    // the same item when the list is rebuilt.
    size_t license_lib_index;
};

struct MainData {
    Submenu* front_menu;
    Submenu* back_menu;
    // The last item chosen, as an event number from 1 to 4. main_on_exit leaves it alone, so the
    // menu can select that item again on return.
    uint32_t menu_index;
};
struct TextData {
    Label* front_label;
    Label* back_label;
};
// Exit frees only front and back; the labels, the row and the images are built inside back and go
// with it.
struct ComplianceData {
    StatusView* front;
    FlexLayout* back;
    Label* info_label;
    FlexLayout* image_row;
    Label* message_label;
    Image* images[kImages];
};
struct LibsListData {
    Submenu* front_menu;
    Submenu* back_menu;
};
// The pointers from text_column on lie inside back_row, which is what exit frees along with front.
// The QR code is a plain LVGL object with no widget wrapper of its own.
struct LibInfoData {
    StatusView* front;
    FlexLayout* back_row;
    FlexLayout* text_column;
    Label* name_label;
    Label* license_label;
    lv_obj_t* qrcode;
};

// The cast is unchecked: T must be the type whose size the scene's table entry gives for this id.
template <typename T>
T* data_of(About* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

About* app_of(void* context) {
    return static_cast<About*>(context);
}

void about_push_location(About* app, const char* name) {
    settings_frame_push_location(&app->frame, name);
}
void about_pop_location(About* app) {
    settings_frame_pop_location(&app->frame);
}
void about_show_location(About* app, bool show) {
    settings_frame_show_nav_bar(&app->frame, show);
}

// GUI thread.
void send_id(uint32_t index, void* context) {
    settings_frame_send_custom_event(&app_of(context)->frame, index);
}

void scroll_windows(About* app, bool on) {
    widget_set_scrollbar_enabled(app->frame.front_scene_window, on);
    widget_set_scrollbar_enabled(app->frame.back_scene_window, on);
}

// ---- Main ----

struct MainItem {
    const char* text;
    uint32_t id;
};
// The ids must stay consecutive from SceneEventGeneral, as main_on_event uses them to index its
// table of targets.
constexpr MainItem kMainItems[] = {
    {"General", SceneEventGeneral},
    {"Firmware", SceneEventFirmware},
    {"Compliance Info", SceneEventComplianceInfo},
    {"Open-Source Libs", SceneEventLibsList},
};

void main_on_enter(void* context) {
    About* app = app_of(context);
    auto* data = data_of<MainData>(app, SceneIdMain);
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    for(const MainItem& item : kMainItems) {
        // The front menu alone gets a callback; the back one shows the same items and reports
        // nothing.
        submenu_add_item(data->front_menu, item.text, nullptr, item.id, send_id, app);
        submenu_add_item(data->back_menu, item.text, nullptr, item.id, nullptr, nullptr);
    }
    // A stored 0 falls outside the range and leaves the menus' own first selection; after a visit
    // to Compliance the value is 3 and that item is selected again.
    if(data->menu_index >= SceneEventGeneral && data->menu_index <= SceneEventLibsList) {
        submenu_set_selected_item_index(data->front_menu, data->menu_index);
        submenu_set_selected_item_index(data->back_menu, data->menu_index);
    }
    widget_set_scrollbar_enabled(submenu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_menu), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Main menu shown");
}

bool main_on_event(const SceneManagerEvent* event, void* context) {
    About* app = app_of(context);
    auto* data = data_of<MainData>(app, SceneIdMain);
    if(event->type == SceneManagerEventTypeBack) {
        // Main is the first scene, so Back has no earlier About screen to go to; the desktop is
        // asked to put the settings menu in place of this application.
        desktop_replace_current_app(app->frame.desktop, "settings_menu", ABOUT_APPID);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    static constexpr struct {
        uint32_t scene;
        const char* location;
    } kTargets[] = {{SceneIdGeneral, "GENERAL"},
                    {SceneIdFirmware, "FIRMWARE"},
                    {SceneIdCompliance, "COMPLIANCE INFO"},
                    {SceneIdLibsList, "OPEN-SOURCE LIBS"}};
    // Guards the table index below, and also turns away the frame's own about-to-exit event, which
    // shares this number space.
    if(event->event < SceneEventGeneral || event->event > SceneEventLibsList) return false;
    data->menu_index = event->event;
    // Opening the list from the main menu starts at the first library; coming back from a library
    // screen does not pass here and keeps the choice.
    if(event->event == SceneEventLibsList) app->license_lib_index = 0;
    // Compliance Info is event 3, so 3 - 1 = 2 picks the third row, whose scene is
    // SceneIdCompliance. The rows must follow the order of the events.
    const auto& target = kTargets[event->event - SceneEventGeneral];
    scene_manager_next_scene(app->frame.scene_manager, target.scene);
    // Pushed once per scene opened from here; leave_on_back pops it again, so the two must stay
    // paired.
    about_push_location(app, target.location);
    ORVO_LOG_I(TAG, "Showing %s", target.location);
    return true;
}

// Serves both MainData and LibsListData, which name their two menus alike; any other member, such
// as menu_index, is left untouched.
template <typename T>
void free_submenus(About* app, T* data) {
    gui_lock(app->frame.gui);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    data->front_menu = data->back_menu = nullptr;
    gui_unlock(app->frame.gui);
}

void main_on_exit(void* context) {
    free_submenus(app_of(context), data_of<MainData>(app_of(context), SceneIdMain));
}

// ---- Text screens ----

Label* text_label(Widget* parent, const char* font, const char* text) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    // Lets the text colour parts of itself: in "#888888 IC:# " the label is drawn in that grey,
    // and the closing # returns to the normal colour.
    label_set_inline_text_color_formatting(label, true);
    label_set_text(label, text);
    return label;
}

// Shows one text on both displays with a font for each. It takes the GUI lock itself, so callers
// prepare the text before the call. They free their string right after it returns, so the labels
// must hold a copy of their own.
void show_text(About* app, uint32_t scene, const char* text) {
    auto* data = data_of<TextData>(app, scene);
    gui_lock(app->frame.gui);
    data->front_label = text_label(app->frame.front_scene_window, kFont5, text);
    widget_set_padding(label_get_base(data->front_label), 0, 2, 0, 0);
    label_set_line_spacing(data->front_label, -2);
    data->back_label = text_label(app->frame.back_scene_window, kFont7, text);
    widget_set_padding(label_get_base(data->back_label), 2, 4, 0, 0);
    scroll_windows(app, true);
    gui_unlock(app->frame.gui);
}

void text_exit(About* app, uint32_t scene) {
    auto* data = data_of<TextData>(app, scene);
    gui_lock(app->frame.gui);
    // The windows belong to the frame and outlast this scene, so the scrollbars switched on by
    // show_text are switched off here and do not carry over to the next screen.
    scroll_windows(app, false);
    label_free(data->front_label);
    label_free(data->back_label);
    data->front_label = data->back_label = nullptr;
    gui_unlock(app->frame.gui);
}

// Back pops the location and returns to the previous scene.
bool leave_on_back(const SceneManagerEvent* event, void* context) {
    // Anything but Back is left unhandled, which lets libs_on_event call this first and then look
    // at its own events.
    if(event->type != SceneManagerEventTypeBack) return false;
    About* app = app_of(context);
    about_pop_location(app);
    scene_manager_previous_scene(app->frame.scene_manager);
    return true;
}

void general_on_enter(void* context) {
    About* app = app_of(context);
    OrvoString* name = orvo_string_alloc();
    device_name_get(static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME)), name);
    orvo_record_close(RECORD_DEVICE_NAME);
    auto* sl_info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
    const char* wifi_mac = nullptr;
    const char* ble_mac = nullptr;
    // A failed lookup is turned into a null pointer, so the formatter gets either a value or null
    // and not whatever the call left behind.
    if(sl_info_get_value(sl_info, "sl_wifi_mac", &wifi_mac) != SlInfoStatusOk) wifi_mac = nullptr;
    if(sl_info_get_value(sl_info, "sl_ble_mac", &ble_mac) != SlInfoStatusOk) ble_mac = nullptr;
    OrvoString* text = orvo_string_alloc();
    about_format_general(text, orvo_string_get_cstr(name), orvo_hal_version_uid(), orvo_hal_version_uid_size(),
                         orvo_hal_version_get_hw_version(), orvo_hal_version_get_hw_target(),
                         orvo_hal_version_get_hw_body(), orvo_hal_version_get_hw_connect(), wifi_mac, ble_mac,
                         orvo_hal_version_get_usb_mac());
    // Closed only after the text is formatted, because the two MAC strings come from this service
    // and are read while formatting.
    orvo_record_close(RECORD_SL_INFO);
    show_text(app, SceneIdGeneral, orvo_string_get_cstr(text));
    orvo_string_free(text);
    orvo_string_free(name);
}

void general_on_exit(void* context) {
    text_exit(app_of(context), SceneIdGeneral);
}

void firmware_on_enter(void* context) {
    About* app = app_of(context);
    const Version* v = version_get();
    OrvoString* text = orvo_string_alloc();
    // The tick count is read once on entry, so the text does not change while the screen stays
    // open.
    about_format_firmware(text, version_get_version(v), version_get_gitbranch(v), version_get_githash(v),
                          WEB_SERVER_API_VERSION, version_get_builddate(v), orvo_get_tick(),
                          orvo_kernel_get_tick_frequency());
    show_text(app, SceneIdFirmware, orvo_string_get_cstr(text));
    orvo_string_free(text);
}

void firmware_on_exit(void* context) {
    text_exit(app_of(context), SceneIdFirmware);
}

// ---- Compliance ----

StatusView* look_at_back(Widget* parent) {
    StatusView* view = status_view_alloc(parent);
    status_view_set_icon(view, kInfoFront, false);
    status_view_set_primary_text(view, "Look at back\nscreen");
    return view;
}

void compliance_on_enter(void* context) {
    About* app = app_of(context);
    auto* data = data_of<ComplianceData>(app, SceneIdCompliance);
    char info[160];
    // The output is bounded by the buffer: longer ids would cut the end of the text, which still
    // gets its terminator. The buffer is gone when this function returns, so the label must keep a
    // copy.
    snprintf(info, sizeof(info),
             "#888888 Product:# Quilbex\n#888888 Model/HVIN:# QX.1\n#888888 FCC ID:# %s\n#888888 IC:# %s",
             orvo_hal_version_get_fcc_id(), orvo_hal_version_get_ic_id());
    gui_lock(app->frame.gui);
    data->front = look_at_back(app->frame.front_scene_window);
    data->back = flex_layout_alloc(app->frame.back_scene_window, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(data->back);
    flex_layout_set_spacing(data->back, 3);
    widget_set_padding(column, 2, 0, 0, 0);
    // Scrolling is set on the column and not on the window, so it disappears with the column and
    // exit has nothing to switch back.
    widget_set_scrollbar_enabled(column, true);
    data->info_label = text_label(column, kFont7, info);
    data->image_row = flex_layout_alloc(column, FlexLayoutTypeRow);
    widget_set_height_content(flex_layout_get_base(data->image_row));
    for(size_t i = 0; i < kImages; i++) {
        data->images[i] = image_alloc(flex_layout_get_base(data->image_row));
        image_set_source(data->images[i], image_path[i]);
        widget_set_size_content(image_get_base(data->images[i]));
        // Every image gets the same grow factor, so the free width of the row is shared evenly
        // among them.
        flex_layout_set_child_widget_grow(data->image_row, image_get_base(data->images[i]), 1);
    }
    // The address is joined to the text by the compiler, so ABOUT_COMPLIANCE_URL must be a string
    // literal.
    data->message_label = text_label(
        column, kFont7, "#888888 For all compliance#\n#888888 certificates visit:#\n" ABOUT_COMPLIANCE_URL "\n");
    gui_unlock(app->frame.gui);
}

void compliance_on_exit(void* context) {
    About* app = app_of(context);
    auto* data = data_of<ComplianceData>(app, SceneIdCompliance);
    gui_lock(app->frame.gui);
    status_view_free(data->front);
    // Removes the labels, the row and the images along with the column. The whole struct is then
    // cleared, so no pointer to a deleted widget stays in the scene data.
    flex_layout_free(data->back);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Library list ----

// GUI thread: 1 + index (0 is the application's own event).
void send_lib(uint32_t index, void* context) {
    // Item 0 is sent as 1 and item 2 as 3; libs_on_event subtracts the same start value to get the
    // index back.
    settings_frame_send_custom_event(&app_of(context)->frame, SceneEventLibSelectStart + index);
}

void libs_on_enter(void* context) {
    About* app = app_of(context);
    auto* data = data_of<LibsListData>(app, SceneIdLibsList);
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    for(size_t i = 0; i < about_get_libs_count(); i++) {
        const AboutLibInfo* lib = about_get_lib_info(i);
        // The item id is the library's index, which is why the stored index can be passed directly
        // as the selection below.
        submenu_add_item(data->front_menu, lib->name, nullptr, uint32_t(i), send_lib, app);
        submenu_add_item(data->back_menu, lib->name, nullptr, uint32_t(i), nullptr, nullptr);
    }
    submenu_set_selected_item_index(data->front_menu, uint32_t(app->license_lib_index));
    submenu_set_selected_item_index(data->back_menu, uint32_t(app->license_lib_index));
    widget_set_scrollbar_enabled(submenu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_menu), true);
    gui_unlock(app->frame.gui);
}

bool libs_on_event(const SceneManagerEvent* event, void* context) {
    // Back comes first: it pops the location that the main menu pushed when it opened the list.
    if(leave_on_back(event, context)) return true;
    About* app = app_of(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    // With three libraries, events 1 to 3 pass and become indexes 0 to 2; 0 and anything from 4 up
    // are left unhandled.
    if(event->event < SceneEventLibSelectStart || event->event >= SceneEventLibSelectStart + about_get_libs_count())
        return false;
    // Must be stored before the scene changes, since lib_info_on_enter reads it to find the
    // library. No location is pushed for that screen.
    app->license_lib_index = event->event - SceneEventLibSelectStart;
    scene_manager_next_scene(app->frame.scene_manager, SceneIdLibInfo);
    return true;
}

void libs_on_exit(void* context) {
    free_submenus(app_of(context), data_of<LibsListData>(app_of(context), SceneIdLibsList));
}

// ---- Library screen ----

void lib_info_on_enter(void* context) {
    About* app = app_of(context);
    auto* data = data_of<LibInfoData>(app, SceneIdLibInfo);
    const AboutLibInfo* lib = about_get_lib_info(app->license_lib_index);
    // The library screen hides the navigation bar to use the space; lib_info_on_exit shows it
    // again. Both calls are made outside the GUI lock taken here.
    about_show_location(app, false);
    gui_lock(app->frame.gui);
    data->front = look_at_back(app->frame.front_scene_window);
    data->back_row = flex_layout_alloc(app->frame.back_scene_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(data->back_row, 12);
    widget_set_padding(flex_layout_get_base(data->back_row), 8, 8, 0, 0);
    flex_layout_set_align(data->back_row, FlexLayoutAlignSpaceBetween, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    data->text_column = flex_layout_alloc(flex_layout_get_base(data->back_row), FlexLayoutTypeColumn);
    flex_layout_set_spacing(data->text_column, 2);
    flex_layout_set_align(data->text_column, FlexLayoutAlignCenter, FlexLayoutAlignStart, FlexLayoutAlignStart);
    data->name_label = label_alloc(flex_layout_get_base(data->text_column));
    label_set_font(data->name_label, kFont9);
    label_set_text(data->name_label, lib->name);
    widget_set_size_content(label_get_base(data->name_label));
    data->license_label = label_alloc(flex_layout_get_base(data->text_column));
    label_set_font(data->license_label, kFont7);
    label_set_text_color(data->license_label, color_hex_to_rgb(0x888888));
    label_set_text_fmt(data->license_label, "License: %s", lib->license);
    widget_set_width(label_get_base(data->license_label), LV_PCT(100));
    widget_set_height_content(label_get_base(data->license_label));
    // The text column takes the width that the QR code leaves over, and the licence label fills
    // that column.
    flex_layout_set_child_widget_grow(data->back_row, flex_layout_get_base(data->text_column), 1);
    // Created straight in LVGL, hence the reach into the widget's base object for the parent. As a
    // child of the row it is deleted with it.
    data->qrcode = lv_qrcode_create(&flex_layout_get_base(data->back_row)->base);
    // The size comes before the update because it sets up the canvas that the code is drawn into.
    lv_qrcode_set_size(data->qrcode, 39);
    lv_qrcode_update(data->qrcode, lib->url, uint32_t(strlen(lib->url)));
    lv_obj_set_style_pad_all(data->qrcode, 2, 0);
    // Sized to its content so that the padding is added around the code and does not cut into it:
    // 39 plus 2 on each side makes 43.
    lv_obj_set_size(data->qrcode, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Library %s, %s", lib->name, lib->url);
}

// Unlike the other screens below the main menu, this one must not use leave_on_back: the pop there
// would remove the list's location while the list is still to be shown.
bool lib_info_on_event(const SceneManagerEvent*, void*) {
    return false; // Back returns to the list (it pushed no location)
}

void lib_info_on_exit(void* context) {
    About* app = app_of(context);
    auto* data = data_of<LibInfoData>(app, SceneIdLibInfo);
    gui_lock(app->frame.gui);
    status_view_free(data->front);
    // Takes the text column, both labels and the QR code with it, so none of them is freed
    // separately.
    flex_layout_free(data->back_row);
    *data = {};
    gui_unlock(app->frame.gui);
    about_show_location(app, true);
}

// Each entry ends with the size of the scene's data, which must match the type that the scene's
// functions pass to data_of. Scenes with nothing to choose use leave_on_back directly as their
// event handler.
const Scene kMain = {main_on_enter, main_on_exit, main_on_event, sizeof(MainData)};
const Scene kGeneral = {general_on_enter, general_on_exit, leave_on_back, sizeof(TextData)};
const Scene kFirmware = {firmware_on_enter, firmware_on_exit, leave_on_back, sizeof(TextData)};
const Scene kCompliance = {compliance_on_enter, compliance_on_exit, leave_on_back, sizeof(ComplianceData)};
const Scene kLibsList = {libs_on_enter, libs_on_exit, libs_on_event, sizeof(LibsListData)};
const Scene kLibInfo = {lib_info_on_enter, lib_info_on_exit, lib_info_on_event, sizeof(LibInfoData)};
// Ordered by scene id, because the ids are used as positions; the declared length alone would not
// reveal two swapped entries.
const SceneArray about_scenes[SceneIdCount] = {&kMain, &kGeneral, &kFirmware, &kCompliance, &kLibsList, &kLibInfo};

const SettingsFrameConfig kConfig = {TAG, 4, 4, nullptr, "ABOUT", about_scenes, SceneIdCount, true};

About* about_alloc() {
    // Raw memory on which no constructor runs, so About must stay a plain struct without members
    // that need one.
    auto* app = static_cast<About*>(orvo_malloc(sizeof(About)));
    // Must come before the first scene is opened, which already uses the frame's scene manager.
    settings_frame_init(&app->frame, &kConfig, app);
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    return app;
}

void about_free(About* app) {
    orvo_check(app);
    // The frame lies inside the application object, so it is taken down before that memory is
    // freed.
    settings_frame_deinit(&app->frame);
    orvo_free(app);
}

} // namespace

extern "C" {

// Works in two ways. With an argument it only describes the application to the caller and returns,
// creating no frame or scene; without one it runs the screens.
int32_t about_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        orvo_string_set_str(descriptor->front_title, "About device");
        orvo_string_set_str(descriptor->back_title, "About device");
        orvo_string_set_str(descriptor->front_icon, kInfoFront);
        orvo_string_set_str(descriptor->back_icon, kInfoBack);
        return 0;
    }
    About* app = about_alloc();
    settings_frame_run(&app->frame, true);
    // Follows directly on the run call, so that call must not return before the screens are
    // finished with.
    about_free(app);
    return 0;
}

} // extern "C"
