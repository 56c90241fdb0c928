// "Power On": the start-up message and the first-boot greeting.
#include "power_on_app.h"

#include <anim_player.h>
#include <gui.h>
#include <power.h>
#include <status_view.h>
#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>
#include <core/timer.h>

#define TAG "PowerOn"

namespace {

enum : uint32_t {
    PowerOnAppFlagStartupComplete = 1,
    PowerOnAppFlagUserInteracted = 2,
    PowerOnAppFlagShutdownRequired = 4,
};

const char* const power_on_spinner_paths[GuiDisplayIdMax] = {
    "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
    "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
};

// The doubled "/" is part of the stored paths; the storage service folds it.
const char* const power_on_anim_paths[GuiDisplayIdMax] = {
    "/assets/animations//front_power_on_72x16.anim",
    "/assets/animations//back_power_on_148x80.anim",
};

struct PowerOnApp {
    Gui* gui;
    Power* power;
    Storage* storage;
    OrvoThreadId thread_id;
    OrvoTimer* shutdown_timer;
    StatusView* status_views[GuiDisplayIdMax];
    AnimPlayer* anims[GuiDisplayIdMax];
};

void set_flag(PowerOnApp* app, uint32_t flag) {
    orvo_check(!(orvo_thread_flags_set(app->thread_id, flag) & OrvoFlagError));
}

// Loader's context: the desktop wants the switch position's application.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != OrvoSignalExit) return false;
    set_flag(static_cast<PowerOnApp*>(context), PowerOnAppFlagStartupComplete);
    return true;
}

// Timer service thread.
void shutdown_timer_callback(void* context) {
    set_flag(static_cast<PowerOnApp*>(context), PowerOnAppFlagShutdownRequired);
}

// GUI thread: a short press of any key but the four directions ends the greeting.
bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key < InputKeyOk || event->key > InputKeySettings) return false;
    set_flag(static_cast<PowerOnApp*>(context), PowerOnAppFlagUserInteracted);
    return true;
}

Widget* main_root(PowerOnApp* app, uint32_t display) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayId(display));
}

void show_starting(PowerOnApp* app) {
    gui_lock(app->gui);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        StatusView* view = status_view_alloc(main_root(app, id));
        status_view_set_icon(view, power_on_spinner_paths[id], true);
        status_view_set_primary_text(view, POWER_ON_STARTING_TEXT);
        app->status_views[id] = view;
    }
    gui_unlock(app->gui);
    ORVO_LOG_I(TAG, "Showing \"%s\"", POWER_ON_STARTING_TEXT);
}

void show_first_boot(PowerOnApp* app) {
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, app);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        AnimPlayer* player = anim_player_alloc(main_root(app, id));
        if(anim_player_set_source(player, power_on_anim_paths[id])) {
            anim_player_set_section(player, AnimFilePlayFlagLoop, "loop");
        }
        app->anims[id] = player;
    }
    gui_unlock(app->gui);
    ORVO_LOG_I(TAG, "First boot: greeting until a key is pressed");
}

void write_marker(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    if(!storage_file_open(file, POWER_ON_DONE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ORVO_LOG_W(TAG, "Failed to create file");
    } else {
        ORVO_LOG_I(TAG, "First boot done");
    }
    storage_file_close(file);
    storage_file_free(file);
}

void greet_until_key_or_timeout(PowerOnApp* app) {
    show_first_boot(app);
    const uint32_t flags = orvo_thread_flags_wait(PowerOnAppFlagUserInteracted | PowerOnAppFlagShutdownRequired,
                                                  OrvoFlagWaitAny, OrvoWaitForever);
    orvo_check(!(flags & OrvoFlagError));
    if(flags & PowerOnAppFlagShutdownRequired) {
        ORVO_LOG_I(TAG, "No key for %lu minutes: powering off",
                   static_cast<unsigned long>(POWER_ON_SHUTDOWN_MS / 60000u));
        if(!power_off(app->power)) ORVO_LOG_W(TAG, "Power off refused while USB power is present");
    }
    if(flags & PowerOnAppFlagUserInteracted) {
        orvo_timer_stop(app->shutdown_timer);
        write_marker(app);
    }
}

void cleanup(PowerOnApp* app) {
    orvo_thread_set_signal_callback(orvo_thread_get_current(), nullptr, nullptr);
    orvo_timer_free(app->shutdown_timer);
    gui_lock(app->gui);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        if(app->status_views[id]) status_view_free(app->status_views[id]);
        if(app->anims[id]) anim_player_free(app->anims[id]);
    }
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    gui_unlock(app->gui);
    orvo_record_close(RECORD_STORAGE);
    orvo_record_close(RECORD_POWER);
    orvo_record_close(RECORD_GUI);
}

} // namespace

extern "C" int32_t power_on_app(void* arg) {
    (void)arg;
    auto* app = static_cast<PowerOnApp*>(orvo_calloc(1, sizeof(PowerOnApp)));
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    app->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    app->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    app->thread_id = orvo_thread_get_current_id();
    app->shutdown_timer = orvo_timer_alloc(shutdown_timer_callback, OrvoTimerTypeOnce, app);
    orvo_timer_start(app->shutdown_timer, POWER_ON_SHUTDOWN_MS);
    orvo_thread_set_signal_callback(orvo_thread_get_current(), signal_callback, app);

    uint32_t flags = orvo_thread_flags_wait(PowerOnAppFlagStartupComplete, OrvoFlagWaitAny, POWER_ON_STARTUP_WAIT_MS);
    if(flags & OrvoFlagError) {
        show_starting(app);
        flags = orvo_thread_flags_wait(PowerOnAppFlagStartupComplete, OrvoFlagWaitAny, OrvoWaitForever);
        orvo_check(!(flags & OrvoFlagError));
    }

    if(!storage_file_exists(app->storage, POWER_ON_DONE_PATH)) greet_until_key_or_timeout(app);

    cleanup(app);
    orvo_free(app);
    return 0;
}
