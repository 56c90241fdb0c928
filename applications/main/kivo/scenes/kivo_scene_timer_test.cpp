// The Timer scene's decisions: each key in each state of the focus session with the command it
// sends to the timer, the inbox between the timer thread and the application, and the footer text.
#include "kivo_scene_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

InputEvent key(InputKey k, InputType t = InputTypeShort) {
    InputEvent e{};
    e.key = k;
    e.type = t;
    return e;
}

// A key as the scene receives it: through its input callback, or Back through the application.
KivoSceneTimerCommand press(InputKey k, KivoTimerMode mode, bool paused) {
    if(k == InputKeyBack) return kivo_scene_timer_command(KIVO_SCENE_TIMER_BACK, mode, paused);
    const InputEvent e = key(k);
    const uint32_t event = kivo_scene_timer_key_event(&e);
    if(event == 0) return KivoSceneTimerCommandNone;
    EXPECT_TRUE(kivo_scene_timer_is_key_event(event));
    return kivo_scene_timer_command(event, mode, paused);
}

TEST(KivoSceneTimerTest, EachKeyInEachStateSendsItsCommand) {
    using C = KivoSceneTimerCommand;
    constexpr C N = KivoSceneTimerCommandNone, T = KivoSceneTimerCommandToggle, S = KivoSceneTimerCommandSkip,
                A = KivoSceneTimerCommandAddTime, D = KivoSceneTimerCommandSubtractTime, X = KivoSceneTimerCommandStop;
    struct Row {
        KivoTimerMode mode;
        bool paused;
        C up, down, ok, start, back;
    };
    const Row rows[] = {
        {KivoTimerModeInterval, false, A, D, S, T, X}, // running Interval: Ok skips the phase
        {KivoTimerModeInterval, true, A, D, N, T, T}, // paused: Ok does nothing, Back resumes
        {KivoTimerModeSimple, false, A, D, N, T, X}, // Simple: no phases to skip
        {KivoTimerModeSimple, true, A, D, N, T, T},
        {KivoTimerModeInfinite, false, A, D, N, T, X}, // Up turns it into a countdown (the timer's rule)
        {KivoTimerModeInfinite, true, A, D, N, T, T},
        {KivoTimerModeMax, false, A, D, N, T, X}, // before the first mode report
    };
    for(const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + (r.paused ? " paused" : " running"));
        EXPECT_EQ(press(InputKeyUp, r.mode, r.paused), r.up);
        EXPECT_EQ(press(InputKeyDown, r.mode, r.paused), r.down);
        EXPECT_EQ(press(InputKeyOk, r.mode, r.paused), r.ok);
        EXPECT_EQ(press(InputKeyStart, r.mode, r.paused), r.start);
        EXPECT_EQ(press(InputKeyBack, r.mode, r.paused), r.back);
        EXPECT_EQ(press(InputKeyLeft, r.mode, r.paused), N);
        EXPECT_EQ(press(InputKeyRight, r.mode, r.paused), N);
    }
}

TEST(KivoSceneTimerTest, OnlyShortPressesOfItsKeysAreTaken) {
    for(InputKey k : {InputKeyUp, InputKeyDown, InputKeyOk, InputKeyStart}) {
        const InputEvent short_press = key(k);
        EXPECT_NE(kivo_scene_timer_key_event(&short_press), 0U) << k;
        for(InputType t : {InputTypePress, InputTypeRelease, InputTypeLong, InputTypeRepeat}) {
            const InputEvent e = key(k, t);
            EXPECT_EQ(kivo_scene_timer_key_event(&e), 0U) << k << " " << t;
        }
    }
    // Back comes through the application's queue, the others belong to no one here.
    for(InputKey k : {InputKeyBack, InputKeyLeft, InputKeyRight, InputKeyKivo}) {
        const InputEvent e = key(k);
        EXPECT_EQ(kivo_scene_timer_key_event(&e), 0U) << k;
    }
    // Timer events are no keys: a Tick never runs a command.
    EXPECT_FALSE(kivo_scene_timer_is_key_event(KivoCustomEventTimerTick));
    EXPECT_EQ(kivo_scene_timer_command(KivoCustomEventTimerTick, KivoTimerModeInterval, false),
              KivoSceneTimerCommandNone);
}

KivoTimerEvent tick(uint32_t remaining) {
    KivoTimerEvent e{};
    e.type = KivoTimerEventTypeTick;
    e.tick.time_elapsed_s = 100 - remaining;
    e.tick.time_remaining_s = remaining;
    return e;
}

KivoTimerEvent state(KivoTimerState s) {
    KivoTimerEvent e{};
    e.type = KivoTimerEventTypeStateChanged;
    e.state_changed.state = s;
    return e;
}

std::vector<std::string> drain(KivoSceneTimerInbox* inbox) {
    std::vector<std::string> out;
    KivoTimerEvent e;
    while(kivo_scene_timer_inbox_take(inbox, &e)) {
        if(e.type == KivoTimerEventTypeTick) {
            out.push_back("tick " + std::to_string(e.tick.time_remaining_s));
        } else {
            out.push_back("state " + std::to_string(e.state_changed.state));
        }
    }
    return out;
}

TEST(KivoSceneTimerTest, InboxKeepsTheOrderAndMergesTicks) {
    KivoSceneTimerInbox* inbox = kivo_scene_timer_inbox_alloc();
    const KivoTimerEvent events[] = {tick(9), tick(8), state(KivoTimerStateRest), tick(7), tick(6), tick(5)};
    for(const auto& e : events) EXPECT_TRUE(kivo_scene_timer_inbox_put(inbox, &e));
    EXPECT_EQ(drain(inbox), (std::vector<std::string>{"tick 8", "state 2", "tick 5"}));
    EXPECT_TRUE(drain(inbox).empty());
    kivo_scene_timer_inbox_free(inbox);
}

TEST(KivoSceneTimerTest, FullInboxDropsTicksBeforeAnyOtherEvent) {
    KivoSceneTimerInbox* inbox = kivo_scene_timer_inbox_alloc();
    // Alternating so that no Tick merges: half Ticks, half state changes.
    for(uint32_t i = 0; i < KIVO_SCENE_TIMER_INBOX_SIZE; i++) {
        const KivoTimerEvent e = i % 2 ? state(KivoTimerStateWork) : tick(50 - i);
        kivo_scene_timer_inbox_put(inbox, &e);
    }
    const KivoTimerEvent late_tick = tick(1);
    const KivoTimerEvent idle = state(KivoTimerStateIdle);
    EXPECT_TRUE(kivo_scene_timer_inbox_put(inbox, &late_tick)); // dropped: the next Tick tells the same
    EXPECT_TRUE(kivo_scene_timer_inbox_put(inbox, &idle)); // takes the place of the oldest Tick
    std::vector<std::string> got = drain(inbox);
    ASSERT_EQ(got.size(), KIVO_SCENE_TIMER_INBOX_SIZE);
    EXPECT_EQ(got.front(), "state 1"); // "tick 50" gave way
    EXPECT_EQ(got.back(), "state 0");
    // Full of state changes only: a further one is refused and said so.
    for(uint32_t i = 0; i < KIVO_SCENE_TIMER_INBOX_SIZE; i++) {
        const KivoTimerEvent e = state(KivoTimerStateRest);
        EXPECT_TRUE(kivo_scene_timer_inbox_put(inbox, &e));
    }
    EXPECT_FALSE(kivo_scene_timer_inbox_put(inbox, &idle));
    EXPECT_EQ(drain(inbox).back(), "state 2");
    kivo_scene_timer_inbox_free(inbox);
}

// A producer thread (the timer) and a consumer (the application) at once: every state change that
// was taken arrives, in order.
TEST(KivoSceneTimerTest, InboxBetweenTwoThreadsLosesNoStateChange) {
    KivoSceneTimerInbox* inbox = kivo_scene_timer_inbox_alloc();
    constexpr int kRounds = 2000;
    std::thread producer([&] {
        for(int i = 0; i < kRounds; i++) {
            const KivoTimerEvent t = tick(static_cast<uint32_t>(i));
            const KivoTimerEvent s = state(static_cast<KivoTimerState>(i % 3));
            kivo_scene_timer_inbox_put(inbox, &t);
            while(!kivo_scene_timer_inbox_put(inbox, &s)) {
                std::this_thread::yield();
            }
            if(i % 64 == 0) std::this_thread::yield();
        }
    });
    int states = 0;
    int next_state = 0;
    while(states < kRounds) {
        KivoTimerEvent e;
        if(!kivo_scene_timer_inbox_take(inbox, &e)) {
            std::this_thread::yield();
            continue;
        }
        if(e.type != KivoTimerEventTypeStateChanged) continue;
        EXPECT_EQ(e.state_changed.state, next_state % 3);
        if(e.state_changed.state != next_state % 3) break;
        next_state++;
        states++;
    }
    producer.join();
    kivo_scene_timer_inbox_free(inbox);
}

TEST(KivoSceneTimerTest, FooterSwitchesFromTheHoursFormOneSecondBelowAnHour) {
    const struct {
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"}, {5, "00:05"}, {300, "05:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"},
    };
    for(const auto& c : cases) {
        char text[24];
        kivo_scene_timer_format_footer(c.seconds, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
}

} // namespace
