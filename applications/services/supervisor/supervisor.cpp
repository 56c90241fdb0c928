// The supervisor service: turns power, link, Matter, script-runner and card conditions into the
// full-screen warnings of its table, counts down a critical battery and restarts the device where
// a condition calls for it.
//
// Every subscription runs in its publisher's thread (the input callback in the GUI thread) and only
// posts an event to this service's queue, with a bounded wait: the supervisor itself waits for the
// power service (battery, switch-off, reboot), so a publisher that waited without a bound for room
// here could hold the power thread while the supervisor waits for it. An event that finds no room
// within the bound is dropped with an error line.
#include "supervisor_internal.h"

#include <builtin_images.h>
#include <log_storage.h>
#include <low_power.h>
#include <matter.h>
#include <orvo_hal_nvm.h>
#include <power.h>
#include <storage.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>

namespace {

constexpr const char* TAG = "Supervisor";

constexpr const char* kBackupPath = "/bkp";
constexpr const char* kExternalPath = "/ext";
constexpr const char* kCardRoot = "/";

// Macros rather than constants, because the paths are built by joining adjacent string literals.
// Everything under them lies on /ext and can be loaded only while that volume is mounted.
#define SHARED_IMAGES "/ext/apps_assets/shared/images/"
#define SHARED_ANIMATIONS "/ext/apps_assets/shared/animations/"
constexpr const char* kErrorFront = SHARED_IMAGES "error_front_8x8.image";
constexpr const char* kErrorBack = SHARED_IMAGES "error_back_11x11.image";

constexpr const char* kStorageFront = "Storage error\nOK = reset device";
constexpr const char* kStorageBack = "Storage error,\npress OK to reset device";
constexpr const char* kResettingText = "Resetting device...\nPlease wait";
constexpr const char* kRestartHint = "To restart device, hold\nBACK + START buttons";

// Declared ahead because the table below needs their addresses, while their bodies use helpers
// that come after it.
void ok_format(Supervisor* supervisor, void* context);
void ok_make_filesystem(Supervisor* supervisor, void* context);

} // namespace

// Indexed by SupervisorWarningType, so the entries must keep the order of that enum. The order is
// also the priority: of several active warnings the earliest entry is shown. Each entry holds the
// front and back presets, the OK action with its argument, and whether other keys are swallowed.
// Warnings shown while /ext is missing use the built-in I_ images, since the image files would be
// on the missing volume; StorageNoBackup can use files because there /ext is present.
const SupervisorWarning supervisor_warnings[SupervisorWarningTypeCount] = {
    // BatteryNotReady
    {
        {{"Battery issue,\ncontact support", nullptr, SHARED_IMAGES "missing_battery_front_8x8.image", false},
         {"Battery issue", "Please contact support", kErrorBack, false}},
        nullptr,
        nullptr,
        true,
    },
    // BatteryCritical
    {
        {{"Connect charger", "Power off in 00:30", SHARED_IMAGES "low_battery_front_8x8.image", false},
         {"Connect charger", "Power off in 00:30", kErrorBack, false}},
        nullptr,
        nullptr,
        false,
    },
    // Rebooting
    {
        {{"Restarting device", nullptr, SHARED_ANIMATIONS "spinner_front_8x8.anim", true},
         {"Restarting device", nullptr, SHARED_ANIMATIONS "spinner_back_16x16.anim", true}},
        nullptr,
        nullptr,
        true,
    },
    // StorageNoPartitions
    {
        {{kStorageFront, nullptr, &I_error_front_8x8, false}, {kStorageBack, nullptr, &I_error_back_11x11, false}},
        ok_make_filesystem,
        const_cast<char*>(kCardRoot),
        true,
    },
    // StorageNoBackup
    {
        {{kStorageFront, nullptr, kErrorFront, false}, {kStorageBack, nullptr, kErrorBack, false}},
        ok_format,
        const_cast<char*>(kBackupPath),
        true,
    },
    // StorageNoExternal
    {
        {{kStorageFront, nullptr, &I_error_front_8x8, false}, {kStorageBack, nullptr, &I_error_back_11x11, false}},
        ok_format,
        const_cast<char*>(kExternalPath),
        true,
    },
    // JsError
    {
        {{"JS fatal error,\nrestart device", nullptr, kErrorFront, false},
         {"JavaScript error", kRestartHint, kErrorBack, false}},
        nullptr,
        nullptr,
        true,
    },
    // JsOutOfMemory
    {
        {{"App crashed,\nRestart device", nullptr, kErrorFront, false},
         {"App crashed", "Out of memory: heap overflow.\nRestart device.", kErrorBack, false}},
        nullptr,
        nullptr,
        true,
    },
    // IntercomError
    {
        {{"System error,\nrestart device", nullptr, kErrorFront, false},
         {"System error", kRestartHint, kErrorBack, false}},
        nullptr,
        nullptr,
        true,
    },
};

// Splits the seconds into minutes and seconds: 30 gives "Power off in 00:30" and 95 gives "Power
// off in 01:35". The output is cut to size, terminator included; the callers' 32 bytes hold the
// usual 18 characters with room to spare.
void supervisor_format_countdown(char* out, size_t size, size_t seconds_left) {
    std::snprintf(out, size, "Power off in %02zu:%02zu", seconds_left / 60, seconds_left % 60);
}

namespace {

// ---- Posting (other threads) ----------------------------------------------------------------------

void post(Supervisor* supervisor, const SupervisorEvent& event, uint32_t timeout_ms) {
    if(orvo_message_queue_put(supervisor->message_queue, &event, orvo_ms_to_ticks(timeout_ms)) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Event %u dropped: the queue stayed full", static_cast<unsigned>(event.type));
    }
}

void post_type(Supervisor* supervisor, SupervisorEventType type) {
    SupervisorEvent event{};
    event.type = type;
    post(supervisor, event, SUPERVISOR_POST_TIMEOUT_MS);
}

// Runs in the power service's publishing thread, so it only translates and posts. Power events
// without a case here are ignored on purpose of the default branch and take no room in the queue.
void on_power_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryCriticalStart:
        post_type(supervisor, SupervisorEventTypeBatteryCriticalStart);
        break;
    case PowerEventBatteryCriticalStop:
        post_type(supervisor, SupervisorEventTypeBatteryCriticalStop);
        break;
    case PowerEventBatteryNotPresent:
        post_type(supervisor, SupervisorEventTypeBatteryNotPresent);
        break;
    case PowerEventBatteryPresent:
        post_type(supervisor, SupervisorEventTypeBatteryPresent);
        break;
    default:
        break;
    }
}

// Posts every status, good ones included; on_intercom_error sorts them out in the supervisor
// thread.
void on_intercom_status(const void* value, void* context) {
    SupervisorEvent event{};
    event.type = SupervisorEventTypeIntercomStatusChanged;
    event.intercom_status = *static_cast<const IntercomStatus*>(value);
    post(static_cast<Supervisor*>(context), event, SUPERVISOR_POST_TIMEOUT_MS);
}

void on_matter_event(const void* message, void* context) {
    if(static_cast<const MatterEvent*>(message)->type != MatterEventTypeWillReboot) return;
    post_type(static_cast<Supervisor*>(context), SupervisorEventTypeWillReboot);
}

// The message is a single byte holding the fatal code, so it is read as uint8_t and only then
// widened to the enum. Reading the enum directly could run past the byte.
void on_js_fatal(const void* message, void* context) {
    SupervisorEvent event{};
    event.type = SupervisorEventTypeJsError;
    event.js_fatal = static_cast<JsRunnerFatal>(*static_cast<const uint8_t*>(message));
    post(static_cast<Supervisor*>(context), event, SUPERVISOR_POST_TIMEOUT_MS);
}

// GUI thread, GUI lock held; on the System layer, so it sees every key first.
bool on_input(const InputEvent* event, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // An atomic load, since the supervisor thread replaces this pointer while the GUI thread reads
    // it. It points into the constant table, so it stays valid even if the warning is cleared
    // right afterwards.
    const SupervisorWarning* warning = supervisor->displayed_warning.load();
    if(!warning) return false;
    // Only the press counts, so one push of the key posts one event. The release falls through to
    // the last line and is swallowed or passed on by do_lock_input.
    if(warning->ok_callback && event->type == InputTypePress &&
       (event->key == InputKeyOk || event->key == InputKeyStart)) {
        SupervisorEvent ok{};
        ok.type = SupervisorEventTypeOkPressed;
        // The wait has its own bound because the GUI lock is held here: the supervisor thread may
        // be waiting for that lock to redraw, and then it cannot empty the queue until this call
        // returns. The key is consumed even if the event is dropped.
        post(supervisor, ok, SUPERVISOR_INPUT_POST_TIMEOUT_MS);
        return true;
    }
    // True keeps the key from the layers below. BatteryCritical is the one entry with false, so
    // the device can still be used during the countdown.
    return warning->do_lock_input;
}

// ---- Screens (supervisor thread) ------------------------------------------------------------------

void show_preset(StatusView* view, const SupervisorUiPreset* preset, const char* auxiliary_text) {
    // The caller holds the GUI lock. A null preset empties and hides the view. The auxiliary text
    // comes separately from the preset because the countdown replaces the table's fixed text.
    lv_obj_t* obj = &status_view_get_base(view)->base;
    if(!preset) {
        status_view_set_primary_text(view, nullptr);
        status_view_set_auxiliary_text(view, nullptr);
        status_view_set_icon(view, nullptr, false);
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    status_view_set_primary_text(view, preset->primary_text);
    status_view_set_auxiliary_text(view, auxiliary_text);
    status_view_set_icon(view, preset->icon, preset->is_icon_animated);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    // Raised on each update so that the warning covers whatever else was put on this layer's root.
    lv_obj_move_foreground(obj);
}

// The countdown's text while the critical-battery warning shows (the table's text is its start).
void countdown_text(const Supervisor* supervisor, char* out, size_t size) {
    // The counter can reach or pass the timeout, and the unsigned subtraction would then wrap to a
    // huge number, so the rest is held at 0. With a timeout of 30, a counter of 12 gives "00:18",
    // and 30 or 31 gives "00:00".
    const size_t counter = supervisor->battery_critical_counter;
    supervisor_format_countdown(
        out, size, counter < SUPERVISOR_BATTERY_CRITICAL_TIMEOUT_S ? SUPERVISOR_BATTERY_CRITICAL_TIMEOUT_S - counter : 0);
}

// Changes only the auxiliary line and leaves text, icon and visibility as they are. Call it only
// while the critical-battery warning is on top, or the countdown would appear under another
// warning's title.
void show_countdown(Supervisor* supervisor) {
    char text[32];
    countdown_text(supervisor, text, sizeof(text));
    gui_lock(supervisor->gui);
    for(StatusView* view : supervisor->status_views) status_view_set_auxiliary_text(view, text);
    gui_unlock(supervisor->gui);
}

// The lowest set bit wins. With bits 1 and 4 active the mask is 0x12, which has one trailing zero,
// so entry 1 is shown. The check for 0 is required because __builtin_ctz is undefined for it.
const SupervisorWarning* topmost(const Supervisor* supervisor) {
    if(supervisor->active_warnings == 0) return nullptr;
    return &supervisor_warnings[__builtin_ctz(supervisor->active_warnings)];
}

bool is_topmost(const Supervisor* supervisor, SupervisorWarningType type) {
    return topmost(supervisor) == &supervisor_warnings[type];
}

// Overwrites the visible views without touching active_warnings or displayed_warning, so input is
// still handled by the warning that was shown. The next supervisor_update_warning draws over this
// text.
void show_resetting(Supervisor* supervisor) {
    gui_lock(supervisor->gui);
    for(StatusView* view : supervisor->status_views) {
        status_view_set_primary_text(view, kResettingText);
        status_view_set_auxiliary_text(view, nullptr);
        status_view_set_icon(view, nullptr, false);
    }
    gui_unlock(supervisor->gui);
}

// Can return if the restart does not happen, so callers must have a sensible path after it. It
// blocks the supervisor thread for the 100 ms pause.
void reboot(Supervisor* supervisor) {
    ORVO_LOG_I(TAG, "Rebooting...");
    orvo_delay_ms(100);
    power_reboot(supervisor->power, PowerRebootNormal);
}

// Clears the whole NVM record, then restarts.
void supervisor_reset(Supervisor* supervisor) {
    // Must come before the restart, since nothing after a successful reboot would run.
    orvo_hal_nvm_reset();
    reboot(supervisor);
}

// ---- OK actions -------------------------------------------------------------------------------------

void ok_format(Supervisor* supervisor, void* context) {
    const char* path = static_cast<const char*>(context);
    // Drawn before the format starts, because this thread cannot update the screen again until the
    // storage call returns.
    show_resetting(supervisor);
    ORVO_LOG_I(TAG, "Formatting %s partition...", path);
    const FS_Error error = storage_sd_format(supervisor->storage, path);
    if(error != FSE_OK) {
        ORVO_LOG_E(TAG, "Failed to format %s partition: %s", path, storage_error_get_desc(error));
    } else {
        ORVO_LOG_I(TAG, "Partition %s formatted successfully", path);
    }
    // The device restarts after a failure too. check_storage runs again at the next start and
    // brings the warning back if the volume is still not ready.
    supervisor_reset(supervisor);
}

// Same course as ok_format, but the context is the card root "/", so the whole card is partitioned
// anew and both volumes lose their content.
void ok_make_filesystem(Supervisor* supervisor, void* context) {
    show_resetting(supervisor);
    ORVO_LOG_I(TAG, "Creating filesystem...");
    const FS_Error error = storage_sd_make_filesystem(supervisor->storage, static_cast<const char*>(context));
    if(error != FSE_OK) {
        ORVO_LOG_E(TAG, "Failed to create filesystem: %s", storage_error_get_desc(error));
    } else {
        ORVO_LOG_I(TAG, "Filesystem was successfully created");
    }
    supervisor_reset(supervisor);
}

// ---- Events (supervisor thread) ---------------------------------------------------------------------

bool may_reboot_by_itself() {
    // Both conditions must hold for a restart without the user. The uptime limit keeps an error
    // that returns right after every start from restarting the device in a loop: the warning is
    // shown instead. A debug device stays up so that its state can be examined.
    return !orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug) && orvo_get_tick() > SUPERVISOR_AUTO_REBOOT_MIN_UPTIME_MS;
}

void on_tick_to_die(Supervisor* supervisor) {
    // A warning above the countdown pauses it
    if(!is_topmost(supervisor, SupervisorWarningTypeBatteryCritical)) return;
    supervisor->battery_critical_counter++;
    // Tested for equality, so the switch-off is requested once; later ticks count past the limit
    // without asking again. With a timeout of 30 it happens on the thirtieth tick that was not
    // paused.
    if(supervisor->battery_critical_counter == SUPERVISOR_BATTERY_CRITICAL_TIMEOUT_S) {
        ORVO_LOG_I(TAG, "Battery critical timeout reached");
        if(!power_off(supervisor->power)) {
            ORVO_LOG_E(TAG, "Power off failed");
            // Without a switch-off there is nothing left to count. The warning stays active and
            // shows 00:00 until a battery event changes it.
            orvo_event_loop_timer_stop(supervisor->battery_critical_timer);
        }
    }
    show_countdown(supervisor);
}

// Ok and Unknown are no errors and end here. In particular, a later Ok does not clear a warning
// that an earlier error has set.
void on_intercom_error(Supervisor* supervisor, IntercomStatus status) {
    if(status == IntercomStatusOk || status == IntercomStatusUnknown) return;
    ORVO_LOG_E(TAG, "Intercom error received: 0x%X", static_cast<unsigned>(status));
    auto* log_storage = static_cast<LogStorage*>(orvo_record_open(RECORD_LOG_STORAGE));
    // The dump comes before any restart, as the code after a successful reboot would not run.
    log_storage_dump(log_storage, SUPERVISOR_INTERCOM_FAILURE_LOG);
    log_storage_suspend_remote(log_storage);
    orvo_record_close(RECORD_LOG_STORAGE);
    // A sync error skips the restart and goes straight to the warning. For other errors the reboot
    // is tried first, and the warning is reached only if that is not allowed or returns.
    if(status != IntercomStatusErrorSync && may_reboot_by_itself()) reboot(supervisor);
    // Still here: within the first seconds, a debug device, a build mismatch or a failed reboot
    supervisor_update_warning(supervisor, SupervisorWarningTypeIntercomError, true);
}

void on_js_error(Supervisor* supervisor, JsRunnerFatal fatal) {
    ORVO_LOG_I(TAG, "JS fatal event received with code %d", static_cast<int>(fatal));
    if(may_reboot_by_itself()) {
        reboot(supervisor);
        return;
    }
    // Reached only when an automatic restart is not allowed. Running out of memory has its own
    // text; every other code shares the general JavaScript error.
    supervisor_update_warning(
        supervisor,
        fatal == JsRunnerFatalOutOfMemory ? SupervisorWarningTypeJsOutOfMemory : SupervisorWarningTypeJsError, true);
}

// Everything that changes the warnings after start-up passes through here in the supervisor
// thread, so active_warnings and the countdown's counter need no lock.
void handle(Supervisor* supervisor, const SupervisorEvent& event) {
    switch(event.type) {
    case SupervisorEventTypeBatteryCriticalStart:
        ORVO_LOG_I(TAG, "Battery critical warning received");
        // Reset before the warning is set, because supervisor_update_warning draws the remaining
        // time from this counter. The other way round, a second critical period would first show
        // what was left of the previous one.
        supervisor->battery_critical_counter = 0;
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryCritical, true);
        orvo_event_loop_timer_start(supervisor->battery_critical_timer, orvo_ms_to_ticks(1000));
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        ORVO_LOG_I(TAG, "Clearing battery critical warning");
        // A tick may already be in the queue when the timer stops. It does no harm: with the
        // warning cleared, on_tick_to_die finds that the countdown is not on top and returns.
        orvo_event_loop_timer_stop(supervisor->battery_critical_timer);
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        ORVO_LOG_I(TAG, "Battery not present warning received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        ORVO_LOG_I(TAG, "Battery present event received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie:
        on_tick_to_die(supervisor);
        break;
    case SupervisorEventTypeIntercomStatusChanged:
        on_intercom_error(supervisor, event.intercom_status);
        break;
    case SupervisorEventTypeOkPressed: {
        ORVO_LOG_I(TAG, "OK pressed event received");
        // Read again because the warning may have changed between the key press and this point;
        // with none shown, or one without an action, the press is ignored.
        const SupervisorWarning* warning = supervisor->displayed_warning.load();
        if(warning && warning->ok_callback) warning->ok_callback(supervisor, warning->context);
        break;
    }
    case SupervisorEventTypeWillReboot:
        ORVO_LOG_I(TAG, "Will Reboot event received");
        // No event clears this warning again; it stays until the device restarts.
        supervisor_update_warning(supervisor, SupervisorWarningTypeRebooting, true);
        break;
    case SupervisorEventTypeJsError:
        on_js_error(supervisor, event.js_fatal);
        break;
    default:
        // A new event type needs its own case here, or the first such event halts the device.
        orvo_crash("Unknown SupervisorEventType value");
    }
}

// Takes events until the queue is empty, so several posted close together are handled in one call,
// in the order they were queued.
void on_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    while(orvo_message_queue_get(supervisor->message_queue, &event, 0) == OrvoStatusOk) handle(supervisor, event);
}

// The countdown's timer runs in this thread: a tick that finds the queue full is handled at once
// instead of waiting for room that only this thread can make.
void on_battery_critical_timer(void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event{};
    event.type = SupervisorEventTypeTickToDie;
    // The zero timeout makes the call return at once. If the queue is full, this tick overtakes
    // the events already waiting in it.
    if(orvo_message_queue_put(supervisor->message_queue, &event, 0) != OrvoStatusOk) handle(supervisor, event);
}

// Sets at most one storage warning. When both volumes fail, the card is treated as unpartitioned
// and OK rebuilds all of it; when one fails, OK formats only that one and the other keeps its
// data. Nothing clears these warnings at run time, since each OK action ends in a restart.
void check_storage(Supervisor* supervisor) {
    const bool backup_ok = storage_sd_status(supervisor->storage, kBackupPath) == FSE_OK;
    const bool external_ok = storage_sd_status(supervisor->storage, kExternalPath) == FSE_OK;
    if(!backup_ok && !external_ok) {
        ORVO_LOG_E(TAG, "No partitions found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoPartitions, true);
    } else if(!backup_ok) {
        ORVO_LOG_E(TAG, "Backup partition not found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoBackup, true);
    } else if(!external_ok) {
        ORVO_LOG_E(TAG, "External partition not found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        ORVO_LOG_I(TAG, "All partitions are OK");
    }
}

} // namespace

// Sets or clears one warning and redraws both displays from the whole set, so clearing the top one
// uncovers the next. Setting an active warning or clearing an inactive one changes nothing but the
// redraw. It takes the GUI lock itself, and the views must already exist.
void supervisor_update_warning(Supervisor* supervisor, SupervisorWarningType type, bool set) {
    orvo_check(supervisor);
    if(type >= SupervisorWarningTypeCount) orvo_crash("Invalid SupervisorWarningType value");
    // The old mask is kept to detect the change between none and some. Setting bit 1 on an empty
    // mask takes the low-power lock, adding bit 4 does not take it again, clearing bit 1 leaves
    // 0x10 and keeps it, and clearing bit 4 releases it.
    const uint32_t before = supervisor->active_warnings;
    const uint32_t bit = 1u << type;
    supervisor->active_warnings = set ? (before | bit) : (before & ~bit);
    // The displays stay on while a warning shows
    if(before == 0 && supervisor->active_warnings != 0) low_power_lock(supervisor->low_power);
    if(before != 0 && supervisor->active_warnings == 0) low_power_unlock(supervisor->low_power);

    const SupervisorWarning* warning = topmost(supervisor);
    char countdown[32];
    countdown_text(supervisor, countdown, sizeof(countdown));
    gui_lock(supervisor->gui);
    for(int display = 0; display < GuiDisplayIdMax; display++) {
        const SupervisorUiPreset* preset = warning ? &warning->ui_presets[display] : nullptr;
        const char* auxiliary = preset ? preset->auxiliary_text : nullptr;
        // The table holds only the countdown's starting text. If the warning comes back into view
        // after a higher one is cleared, it must show the time really left.
        if(warning == &supervisor_warnings[SupervisorWarningTypeBatteryCritical]) auxiliary = countdown;
        show_preset(supervisor->status_views[display], preset, auxiliary);
    }
    gui_unlock(supervisor->gui);
    // Stored after the redraw, so a key is judged by the new warning only once that warning has
    // been drawn.
    supervisor->displayed_warning.store(warning);
}

// The order matters: the queue exists before any callback that posts to it, and the views exist
// before anything that can set a warning.
Supervisor* supervisor_alloc(void) {
    auto* supervisor = new Supervisor();
    supervisor->event_loop = orvo_event_loop_alloc();
    supervisor->message_queue = orvo_message_queue_alloc(SUPERVISOR_QUEUE_SIZE, sizeof(SupervisorEvent));
    supervisor->battery_critical_timer = orvo_event_loop_timer_alloc(supervisor->event_loop, on_battery_critical_timer,
                                                                     OrvoEventLoopTimerTypePeriodic, supervisor);
    // on_queue runs only from the event loop, so events posted during the rest of this function
    // wait in the queue until supervisor_run.
    orvo_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue, OrvoEventLoopEventIn,
                                            on_queue, supervisor);

    supervisor->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    supervisor->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    supervisor->matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
    supervisor->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    supervisor->low_power = static_cast<LowPower*>(orvo_record_open(RECORD_LOW_POWER));
    supervisor->js_runner = static_cast<JsRunner*>(orvo_record_open(RECORD_JS_RUNNER));
    // Set before the input callback is added, as the GUI thread may read it as soon as that is
    // done.
    supervisor->displayed_warning.store(nullptr);

    gui_lock(supervisor->gui);
    GuiLayer* layer = gui_get_layer(supervisor->gui, GuiLayerIdSystem);
    gui_layer_add_input_callback(layer, on_input, supervisor);
    for(int display = 0; display < GuiDisplayIdMax; display++) {
        StatusView* view = status_view_alloc(gui_layer_get_root_widget(layer, static_cast<GuiDisplayId>(display)));
        lv_obj_t* obj = &status_view_get_base(view)->base;
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
        lv_obj_set_style_bg_color(obj, lv_color_black(), 0);
        // Fully opaque, so the screen below does not show through a warning.
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
        // The back display's right column belongs to the status bar
        if(display == GuiDisplayIdBack) lv_obj_set_style_pad_right(obj, 12, 0);
        supervisor->status_views[display] = view;
    }
    gui_unlock(supervisor->gui);

    supervisor->power_subscription =
        orvo_pubsub_subscribe(power_get_pubsub(supervisor->power), on_power_event, supervisor);
    supervisor->intercom_subscription =
        orvo_state_subscribe(intercom_get_state(supervisor->intercom), on_intercom_status, supervisor);
    supervisor->matter_subscription =
        orvo_pubsub_subscribe(matter_get_pubsub(supervisor->matter), on_matter_event, supervisor);
    // Checked after subscribing: a battery change between the two is queued and handled later,
    // whereas checking first could miss it.
    if(!power_is_battery_ready(supervisor->power)) {
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
    }
    supervisor->js_subscription =
        orvo_pubsub_subscribe(js_runner_get_fatal_pubsub(supervisor->js_runner), on_js_fatal, supervisor);
    check_storage(supervisor);
    return supervisor;
}

// Blocks the calling thread, which becomes the supervisor thread, until supervisor_stop ends the
// loop.
void supervisor_run(Supervisor* supervisor) {
    orvo_check(supervisor);
    orvo_event_loop_run(supervisor->event_loop);
}

void supervisor_stop(Supervisor* supervisor) {
    orvo_check(supervisor);
    orvo_event_loop_stop(supervisor->event_loop);
}

// Call it only when the event loop is no longer running. The teardown goes from the outside in:
// first the sources of events, then the views, then the queue and loop, and last the records.
void supervisor_free(Supervisor* supervisor) {
    orvo_check(supervisor);
    // The subscriptions end first, because their callbacks post to the queue that is freed further
    // down.
    orvo_pubsub_unsubscribe(js_runner_get_fatal_pubsub(supervisor->js_runner), supervisor->js_subscription);
    orvo_pubsub_unsubscribe(matter_get_pubsub(supervisor->matter), supervisor->matter_subscription);
    orvo_state_unsubscribe(supervisor->intercom_subscription);
    orvo_pubsub_unsubscribe(power_get_pubsub(supervisor->power), supervisor->power_subscription);
    // The low-power lock is held once however many warnings are active, so a single unlock
    // balances it.
    if(supervisor->active_warnings != 0) low_power_unlock(supervisor->low_power);
    gui_lock(supervisor->gui);
    // Removed under the GUI lock, which on_input also runs under, so no key can be in the middle
    // of the callback when the views and the queue go away.
    gui_layer_remove_input_callback(gui_get_layer(supervisor->gui, GuiLayerIdSystem), on_input);
    for(StatusView* view : supervisor->status_views) status_view_free(view);
    gui_unlock(supervisor->gui);
    // The timer and the queue's subscription belong to the event loop and must be gone before the
    // loop is freed.
    orvo_event_loop_timer_free(supervisor->battery_critical_timer);
    orvo_event_loop_unsubscribe(supervisor->event_loop, (OrvoEventLoopObject*)supervisor->message_queue);
    orvo_message_queue_free(supervisor->message_queue);
    orvo_event_loop_free(supervisor->event_loop);
    orvo_record_close(RECORD_JS_RUNNER);
    orvo_record_close(RECORD_LOW_POWER);
    orvo_record_close(RECORD_GUI);
    orvo_record_close(RECORD_MATTER);
    orvo_record_close(RECORD_INTERCOM);
    orvo_record_close(RECORD_STORAGE);
    orvo_record_close(RECORD_POWER);
    delete supervisor;
}

// Never returns: if the loop is stopped it is entered again with the same supervisor, so the
// service keeps its state and is not freed on this path.
extern "C" int32_t supervisor_start(void* context) {
    (void)context;
    Supervisor* supervisor = supervisor_alloc();
    for(;;) supervisor_run(supervisor);
}
