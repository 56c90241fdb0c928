// The Timer scene: the screen of a running focus session. It starts or resumes the session when
// entered, follows the focus timer's events, turns keys into timer commands, plays the countdown
// sounds and hands over to Progress, Ending or Finish when a phase ends.
//
// The timer's events arrive on the timer thread. The subscriber only copies them into the scene's
// inbox (a short ring under its own mutex, Ticks merged into the newest Tick) and wakes the
// application's loop, which never waits: the timer thread never waits for the application, and the
// application, which unsubscribes under the channel's lock, never waits for a subscriber that waits
// for it.
#include "kivo_scene.h"
#include "kivo_scene_timer.h"

#include <core/check.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>

// Runs the session screen as a small state machine fed by two sources: timer events taken from the
// inbox and key events sent by the GUI thread. on_wake first copies a timer event into
// KivoSceneTimer through apply, then passes a matching custom event to timer_event, whose handlers
// read those fields to update the screen, sounds and next scene. Key codes go through the same
// timer_event but become commands to the focus timer, and its answers come back as timer events.
// timer_enter and timer_exit set up and tear down this path in an order that matters.
#define TAG "KivoTimerScene"

namespace {

constexpr uint32_t kWakeTimerEvents = 1U << 0;
// With a custom theme the label cycles during Work: 15 s hidden, then 5 s shown, so a full round
// takes 20 s. The two values must differ, because on_show_label_timer tells the phases apart by
// them.
constexpr uint32_t kLabelHiddenMs = 15000;
constexpr uint32_t kLabelShownMs = 5000;
// Signed, because subtracting time passes the negated value, -5, to the same timer call.
constexpr int32_t kAddTimeMinutes = 5;
constexpr uint32_t kPausedTransitionHideMs = 100;

const char* const kSoundTick = "/ext/apps_assets/kivo/sounds/countdown_tick.snd";
const char* const kSoundFinish = "/ext/apps_assets/kivo/sounds/countdown_finish.snd";

KivoSceneTimer* scene_data(KivoApp* app) {
    return static_cast<KivoSceneTimer*>(scene_manager_get_scene_data(app->core->scene_manager, KivoAppSceneIdTimer));
}

// True when the label should come and go by itself: a custom theme during Work. In other cases the
// handlers keep the label shown and its timer stopped.
bool label_tweaks(const KivoSceneTimer* s) {
    return s->is_custom_theme && s->timer_state == KivoTimerStateWork;
}

// ----- the inbox (timer thread in, application thread out) -----

void on_timer_event(const void* message, void* context) {
    auto* s = static_cast<KivoSceneTimer*>(context);
    const auto* event = static_cast<const KivoTimerEvent*>(message);
    // Types from ProfileChanged upwards are dropped here, which also keeps the later index into
    // kCustomEvents inside the table.
    if(event->type >= KivoTimerEventTypeProfileChanged) return;
    kivo_scene_timer_inbox_put(s->inbox, event);
    kivo_wake(s->app, kWakeTimerEvents);
}

// Runs before the scene handler of the same event, so a handler sees the state as of its own
// event, not of later ones still in the inbox. A mode change keeps the old mode too, as
// on_mode_changed compares against it.
void apply(KivoSceneTimer* s, const KivoTimerEvent& event) {
    switch(event.type) {
    case KivoTimerEventTypeTick:
        s->time_elapsed_s = event.tick.time_elapsed_s;
        s->time_remaining_s = event.tick.time_remaining_s;
        break;
    case KivoTimerEventTypeModeChanged:
        s->prev_timer_mode = s->timer_mode;
        s->timer_mode = event.mode_changed.mode;
        break;
    case KivoTimerEventTypeStateChanged:
        s->timer_state = event.state_changed.state;
        break;
    case KivoTimerEventTypeIntervalEnded:
        s->is_force_ended = event.interval_ended.is_forced;
        break;
    case KivoTimerEventTypePaused:
        s->is_paused = event.paused.is_paused;
        break;
    default:
        break;
    }
}

// Indexed by the timer event type, so the order must match the KivoTimerEventType values from Tick
// to Paused. A new type below ProfileChanged needs an entry here.
constexpr uint32_t kCustomEvents[] = {
    KivoCustomEventTimerTick,          KivoCustomEventTimerModeChanged, KivoCustomEventTimerStateChanged,
    KivoCustomEventTimerIntervalEnded, KivoCustomEventTimerPaused,
};

// Application thread: hands the inbox's events to the scene one by one, until the scene is left.
void on_wake(uint32_t events, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    if(!(events & kWakeTimerEvents)) return;
    // Handling an event can leave the scene, for example when an interval ends, and timer_exit
    // then frees the inbox. The scene id and the inbox are therefore checked again before the next
    // take; events still queued at that point are dropped.
    while(scene_manager_get_current_scene_id(app->core->scene_manager) == KivoAppSceneIdTimer) {
        KivoSceneTimer* s = scene_data(app);
        KivoTimerEvent event;
        if(!s->inbox || !kivo_scene_timer_inbox_take(s->inbox, &event)) break;
        apply(s, event);
        scene_manager_handle_custom_event(app->core->scene_manager, kCustomEvents[event.type]);
    }
}

// ----- keys (GUI thread, never waits) and commands -----

void show_label_timer_start(KivoSceneTimer* s, uint32_t interval_ms);

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    const uint32_t custom = kivo_scene_timer_key_event(event);
    // Zero means the key has no meaning here, so the press is left to others; no key code may be
    // 0.
    if(custom == 0) return false;
    kivo_send_custom_event_nonblocking(app->core, custom);
    return true;
}

void run_command(KivoApp* app, KivoSceneTimer* s, KivoSceneTimerCommand command) {
    switch(command) {
    case KivoSceneTimerCommandToggle:
        kivo_timer_toggle(app->kivo_timer);
        break;
    case KivoSceneTimerCommandSkip:
        // The transition is started before the skip, so it is already under way when the timer's
        // resulting events reach the scene.
        kivo_prepare_transition(app, KivoTransitionTypeSkip);
        kivo_start_transition(app);
        kivo_timer_skip(app->kivo_timer);
        break;
    case KivoSceneTimerCommandAddTime:
    case KivoSceneTimerCommandSubtractTime:
        // A time change brings a hidden label back for 5 s; the label timer then hides it again.
        if(label_tweaks(s)) {
            kivo_scene_timer_label_show(app, s, true);
            show_label_timer_start(s, kLabelShownMs);
        }
        kivo_timer_add_time(app->kivo_timer,
                            command == KivoSceneTimerCommandAddTime ? kAddTimeMinutes : -kAddTimeMinutes);
        break;
    case KivoSceneTimerCommandStop:
        kivo_timer_stop(app->kivo_timer);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        front_display_set_blanked(app->front_display, false);
        // With no Start scene to go back to, the application exits instead.
        if(!kivo_return_to_start_scene(app->core)) kivo_exit(app->core);
        break;
    case KivoSceneTimerCommandNone:
        break;
    }
}

// ----- screen -----

void show_label_timer_start(KivoSceneTimer* s, uint32_t interval_ms) {
    s->show_label_interval_ms = interval_ms;
    orvo_event_loop_timer_start(s->show_label_timer, interval_ms);
}

void show_label_timer_stop(KivoSceneTimer* s) {
    orvo_event_loop_timer_stop(s->show_label_timer);
    s->show_label_interval_ms = 0;
}

void on_show_label_timer(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    KivoSceneTimer* s = scene_data(app);
    // The timer fires once per start, so each branch starts the opposite phase itself. An interval
    // of 0, set by show_label_timer_stop, must not be seen here and ends in a crash.
    if(s->show_label_interval_ms == kLabelHiddenMs) {
        kivo_scene_timer_label_show(app, s, true);
        show_label_timer_start(s, kLabelShownMs);
    } else if(s->show_label_interval_ms == kLabelShownMs) {
        kivo_scene_timer_label_hide(app, s, true);
        show_label_timer_start(s, kLabelHiddenMs);
    } else {
        orvo_crash("Illegal timer label interval");
    }
}

// Sets the flag that label_tweaks depends on, so timer_enter calls it before timer events can be
// handled.
void apply_theme(KivoApp* app, KivoSceneTimer* s) {
    s->is_custom_theme = !kivo_theme_is_default(app->core->theme);
    if(s->is_custom_theme) kivo_scene_timer_build_custom_preset(app, s);
}

// Depends on both the state and the pause flag, so both handlers call it. Running Work passes
// false for blanking; paused Work, Rest and Idle pass true. Priority stays raised during a pause,
// since it looks at the state alone.
void update_activity(KivoApp* app, KivoSceneTimer* s) {
    kivo_set_priority(app, s->timer_state != KivoTimerStateIdle);
    kivo_set_front_display_blanking(app, s->timer_state != KivoTimerStateWork || s->is_paused);
}

void set_footer_time(KivoApp* app, uint32_t remaining_s) {
    char text[24];
    kivo_scene_timer_format_footer(remaining_s, text, sizeof(text));
    gui_lock(app->gui);
    mirror_card_set_footer_primary_text(app->timer_card, text);
    gui_unlock(app->gui);
}

void on_tick(KivoApp* app, KivoSceneTimer* s) {
    const uint32_t elapsed = s->time_elapsed_s;
    const uint32_t remaining = s->time_remaining_s;
    kivo_scene_timer_show_time(app, s, elapsed, remaining);
    set_footer_time(app, remaining);
    // Showing the label for 5 s from the third-last second keeps it visible through the end of the
    // countdown.
    if(label_tweaks(s) && remaining == 3) {
        kivo_scene_timer_label_show(app, s, true);
        show_label_timer_start(s, kLabelShownMs);
    }
    // Remaining values 3, 2 and 1 play the tick and 0 plays the finish sound. Infinite mode has no
    // countdown to announce. Since Ticks are merged, a late loop plays one sound for the newest
    // value rather than a backlog.
    if(s->timer_mode != KivoTimerModeInfinite) {
        if(remaining == 0) {
            kivo_play_sound(app, kSoundFinish);
        } else if(remaining <= 3) {
            kivo_play_sound(app, kSoundTick);
        }
    }
}

void on_mode_changed(KivoApp* app, KivoSceneTimer* s) {
    // True when leaving Infinite mode. timer_enter sets both modes to KivoTimerModeMax, so the
    // first mode change after entering doesn't count as such a transition.
    s->is_mode_transition = s->prev_timer_mode == KivoTimerModeInfinite;
    if(s->timer_mode == KivoTimerModeMax) return;
    const bool show = s->timer_mode != KivoTimerModeInfinite;
    kivo_scene_timer_set_label_visible(app, s, show);
    gui_lock(app->gui);
    mirror_card_set_show_footer(app->timer_card, show);
    gui_unlock(app->gui);
}

void on_state_changed(KivoApp* app, KivoSceneTimer* s) {
    const bool tweaks = label_tweaks(s);
    // With label tweaks the state is applied without a transition, even when the mode has just
    // left Infinite. In that case the label is also left alone here, and on_paused clears the flag
    // later.
    const bool transition = !tweaks && s->is_mode_transition;
    kivo_scene_timer_apply_state(app, s, transition);
    if(tweaks) {
        if(!s->is_mode_transition) {
            kivo_scene_timer_label_hide(app, s, false);
            show_label_timer_start(s, kLabelHiddenMs);
        }
    } else {
        kivo_scene_timer_label_show(app, s, false);
        show_label_timer_stop(s);
    }
    update_activity(app, s);
}

// A forced end takes precedence over the state when the transition is picked. In Interval mode, an
// unforced end in Rest gives RestDone and goes to Progress, while one in Idle gives WorkDone and
// goes to Ending. Other modes go to Finish.
void on_interval_ended(KivoApp* app, KivoSceneTimer* s) {
    KivoTransitionType transition = KivoTransitionTypeWorkDone;
    if(s->is_force_ended) {
        transition = KivoTransitionTypeSkip;
    } else if(s->timer_state == KivoTimerStateRest) {
        transition = KivoTransitionTypeRestDone;
    }
    KivoAppSceneId next = KivoAppSceneIdFinish;
    if(s->timer_mode == KivoTimerModeInterval) {
        next = s->timer_state == KivoTimerStateIdle ? KivoAppSceneIdEnding : KivoAppSceneIdProgress;
    }
    kivo_prepare_transition(app, transition);
    kivo_set_front_display_blanking(app, true);
    scene_manager_next_scene(app->core->scene_manager, next);
}

void on_paused(KivoApp* app, KivoSceneTimer* s) {
    // If a transition had to be hidden, the application thread waits 100 ms before showing the
    // pause screen. The GUI lock is not taken for the wait, and timer events meanwhile collect in
    // the inbox.
    if(s->is_paused && kivo_scene_timer_hide_transition(app)) {
        orvo_delay_ms(kPausedTransitionHideMs);
    }
    kivo_scene_timer_show_paused(app, s, s->is_paused);
    gui_lock(app->gui);
    mirror_card_set_show_header(app->timer_card, !s->is_paused);
    gui_unlock(app->gui);
    if(!s->is_paused && label_tweaks(s)) {
        // The first resume after leaving Infinite mode just uses up the flag and keeps the label
        // as it is; later resumes hide it and start the 15 s phase.
        if(s->is_mode_transition) {
            s->is_mode_transition = false;
        } else {
            show_label_timer_start(s, kLabelHiddenMs);
            kivo_scene_timer_label_hide(app, s, true);
        }
    } else {
        show_label_timer_stop(s);
    }
    update_activity(app, s);
}

// ----- scene handlers -----

void timer_enter(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    KivoSceneTimer* s = scene_data(app);
    s->app = app;
    kivo_pause_autoupdates(app, true);
    // The widgets first: a custom theme's indicator preset lives with them.
    kivo_scene_timer_widgets_alloc(app, s);
    apply_theme(app, s);

    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    gui_unlock(app->gui);
    gui_lock(app->gui);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    mirror_card_set_show_header(app->timer_card, true);
    gui_unlock(app->gui);

    // The inbox and the wake callback must exist before subscribing, because the timer thread may
    // deliver an event at once. The fields set after that are not at risk: apply runs on this same
    // thread, once this handler has returned.
    s->inbox = kivo_scene_timer_inbox_alloc();
    kivo_set_wake_callback(app, on_wake, app);
    s->timer_sub = orvo_pubsub_subscribe(kivo_timer_get_pubsub(app->kivo_timer), on_timer_event, s);
    s->show_label_timer =
        orvo_event_loop_timer_alloc(app->core->event_loop, on_show_label_timer, OrvoEventLoopTimerTypeOnce, app);
    s->timer_mode = KivoTimerModeMax;
    s->prev_timer_mode = KivoTimerModeMax;

    // Starting comes after subscribing so that the first events are not missed. When the focus
    // timer itself asked for the scene, its session is already there and is not started again.
    if(!app->core->show_timer_requested) kivo_timer_start(app->kivo_timer, kivo_get_profile_id(app->core));
    kivo_start_transition(app);
}

// Leaves the session as it is: stopping it is up to run_command. Unsubscribing must precede
// freeing the inbox, since on_timer_event writes to it from the timer thread. The label timer goes
// before the widgets its callback changes.
void timer_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    KivoSceneTimer* s = scene_data(app);
    app->core->show_timer_requested = false;
    kivo_set_priority(app, false);
    orvo_event_loop_timer_free(s->show_label_timer);
    s->show_label_timer = nullptr;
    // After this no callback runs: the channel's lock is held while it calls its subscribers.
    orvo_pubsub_unsubscribe(kivo_timer_get_pubsub(app->kivo_timer), s->timer_sub);
    s->timer_sub = nullptr;
    kivo_set_wake_callback(app, nullptr, nullptr);
    kivo_scene_timer_inbox_free(s->inbox);
    s->inbox = nullptr;
    s->is_force_ended = false;
    s->is_paused = false;

    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    gui_unlock(app->gui);
    kivo_scene_timer_widgets_free(app, s);
    kivo_pause_autoupdates(app, false);
}

bool timer_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    KivoSceneTimer* s = scene_data(app);
    // Back gets a code of its own, so it passes through the same command table as the keys.
    const uint32_t code = event->type == SceneManagerEventTypeBack ? KIVO_SCENE_TIMER_BACK : event->event;
    if(event->type == SceneManagerEventTypeBack || event->type == SceneManagerEventTypeCustom) {
        const KivoSceneTimerCommand command = kivo_scene_timer_command(code, s->timer_mode, s->is_paused);
        // A key without a command in the present mode or pause state is still consumed. This test
        // runs before the switch, so key codes must not overlap the timer event codes below.
        if(command != KivoSceneTimerCommandNone || kivo_scene_timer_is_key_event(code)) {
            run_command(app, s, command);
            return true;
        }
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case KivoCustomEventTimerTick:
        on_tick(app, s);
        return true;
    case KivoCustomEventTimerModeChanged:
        on_mode_changed(app, s);
        return true;
    case KivoCustomEventTimerStateChanged:
        on_state_changed(app, s);
        return true;
    case KivoCustomEventTimerIntervalEnded:
        on_interval_ended(app, s);
        return true;
    case KivoCustomEventTimerPaused:
        on_paused(app, s);
        return true;
    case KivoCustomEventReturnToStart:
        kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
        // Unlike the Stop command, this path has no fallback to exiting: a Start scene must be
        // there to return to.
        orvo_check(kivo_return_to_start_scene(app->core));
        return true;
    case KivoCustomEventAppConfigChanged:
        apply_theme(app, s);
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

// The last value sizes the KivoSceneTimer block that scene_data casts to, so the handlers and this
// entry must agree on the type.
const Scene kivo_scene_timer = {timer_enter, timer_exit, timer_event, sizeof(KivoSceneTimer)};

} // extern "C"
