// "Software Power Off": the turn-off animation, then the displays may sleep.
#include "soft_off_app.h"

#include <anim_player.h>
#include <gui.h>
#include <loader.h>
#include <low_power.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

// Plays the animation from the GUI thread while the application thread sleeps on two thread flags.
// frame_callback raises one when the animation finishes, and signal_callback raises the other when
// the loader asks for the exit. The first gives up the low-power hold once; the second ends the
// loop, after which the hold is taken back only if it was given up.
#define TAG "SoftOff"

namespace {

enum : uint32_t {
    SoftOffThreadFlagExit = 1,
    SoftOffThreadFlagAnimationDone = 2,
};

void set_flag(OrvoThreadId thread_id, uint32_t flag) {
    orvo_check(!(orvo_thread_flags_set(thread_id, flag) & OrvoFlagError));
}

// Loader's context.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != OrvoSignalExit) return false;
    set_flag(static_cast<OrvoThreadId>(context), SoftOffThreadFlagExit);
    return true;
}

// GUI thread, GUI lock held.
void frame_callback(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    (void)player;
    // A frame with an error never counts as the end, so the hold is kept and the application just
    // waits for the exit signal.
    if(info->flags & AnimFileFrameFlagError) return;
    if(info->flags & AnimFileFrameFlagFinished)
        set_flag(static_cast<OrvoThreadId>(context), SoftOffThreadFlagAnimationDone);
}

} // namespace

extern "C" int32_t soft_off_app(void* arg) {
    (void)arg;
    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    loader_set_priority(loader, 0);
    orvo_record_close(RECORD_LOADER);

    auto* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    auto* low_power = static_cast<LowPower*>(orvo_record_open(RECORD_LOW_POWER));
    OrvoThreadId thread_id = orvo_thread_get_current_id();
    // The thread id is passed as context because the callback runs in the caller's context, where
    // the current thread is another one.
    orvo_thread_set_signal_callback(orvo_thread_get_current(), signal_callback, thread_id);

    gui_lock(gui);
    AnimPlayer* player =
        anim_player_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    anim_player_set_frame_callback(player, frame_callback, thread_id);
    if(anim_player_set_source(player, SOFT_OFF_ANIMATION_PATH)) {
        anim_player_set_section(player, AnimFilePlayFlagNone, "default");
    }
    gui_unlock(gui);
    ORVO_LOG_I(TAG, "Turning off");

    bool unlocked = false;
    for(;;) {
        const uint32_t flags = orvo_thread_flags_wait(SoftOffThreadFlagExit | SoftOffThreadFlagAnimationDone,
                                                      OrvoFlagWaitAny, OrvoWaitForever);
        orvo_check(!(flags & OrvoFlagError));
        // Handled before the exit flag: if both arrive in one wake (1 | 2 = 3), the hold is
        // released here and taken back after the loop, so the count stays balanced.
        if((flags & SoftOffThreadFlagAnimationDone) && !unlocked) {
            low_power_unlock(low_power);
            unlocked = true;
            ORVO_LOG_I(TAG, "Turned off: the displays may sleep");
        }
        if(flags & SoftOffThreadFlagExit) break;
    }

    orvo_thread_set_signal_callback(orvo_thread_get_current(), nullptr, nullptr);
    gui_lock(gui);
    // Freed under the GUI lock, as frame_callback runs with that lock held.
    anim_player_free(player);
    gui_unlock(gui);
    if(unlocked) low_power_lock(low_power);
    orvo_record_close(RECORD_LOW_POWER);
    orvo_record_close(RECORD_GUI);
    return 0;
}
