// The input service over a test double of the co-processor link, on the virtual clock: the timing of
// Press, Short, Long, Repeat and Release, the encoder and the mode switch, messages outside the
// protocol, and the "input" command.
#include "input_internal.h"

#include <intercom_fake.h>

#include <cli_command_test_support.h>
#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

struct Seen {
    uint64_t at_ms;
    std::string what; // "Press InputKeyOk" or "Switch 3"
    uint32_t sequence;
    uint8_t source;
};

std::mutex g_mutex;
std::vector<Seen> g_seen;
uint64_t g_t0 = 0;

std::string short_type(InputType type) {
    return std::string(input_get_type_name(type)).substr(sizeof("InputType") - 1);
}

void on_input_event(const void* message, void* context) {
    (void)context;
    const auto* event = static_cast<const InputEvent*>(message);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back(Seen{sim_clock_now_ms() - g_t0, short_type(event->type) + " " + input_get_key_name(event->key),
                          event->sequence_number, event->sequence_source});
}

void on_switch_position(const void* value, void* context) {
    (void)context;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back(
        Seen{sim_clock_now_ms() - g_t0, "Switch " + std::to_string(*static_cast<const uint8_t*>(value)), 0, 0});
}

class InputEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        intercom_fake::start_with_service("InputSrv", 1024, input_srv);
        auto* events = static_cast<OrvoPubSub*>(orvo_record_open(RECORD_INPUT_EVENTS));
        orvo_pubsub_subscribe(events, on_input_event, nullptr);
        auto* input = static_cast<Input*>(orvo_record_open(RECORD_INPUT));
        orvo_state_get_subscribe(input_get_switch_pos(input), nullptr, on_switch_position, nullptr);
        settle();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new InputEnvironment);

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = static_cast<Input*>(orvo_record_open(RECORD_INPUT));
        settle();
        // Past the switch's start-up time, so that its assumed position does not mix into the cases.
        if(!keep_start_up_) {
            link_up();
            advance(INPUT_SWITCH_STARTUP_TIMEOUT_MS);
        }
        clear();
    }
    void TearDown() override {
        orvo_record_close(RECORD_INPUT);
    }

    static void clear() {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.clear();
        g_t0 = sim_clock_now_ms();
    }
    static std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_seen;
    }
    static std::vector<std::string> seen_what() {
        std::vector<std::string> out;
        for(const Seen& s : seen()) out.push_back(s.what);
        return out;
    }
    // "Press InputKeyOk @0" for every event since clear().
    static std::vector<std::string> seen_timed() {
        std::vector<std::string> out;
        for(const Seen& s : seen()) out.push_back(s.what + " @" + std::to_string(s.at_ms));
        return out;
    }

    // The service opens its channel once the link is up, then runs its loop.
    static void link_up() {
        intercom_fake::set_status(IntercomStatusOk);
        settle();
        ASSERT_TRUE(intercom_fake::is_open(IntercomChannelIdInput));
    }
    static void send(std::array<uint8_t, 4> message) {
        ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdInput, message.data(), message.size()));
        settle();
    }
    static void button(InputButton which, InputAction action) {
        send({InputDeviceButton, 0, which, action});
    }
    static void encoder(int16_t delta) {
        const auto raw = static_cast<uint16_t>(delta);
        send({InputDeviceEncoder, 0, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)});
    }
    static uint8_t switch_position(Input* input) {
        uint8_t position = 0xFF;
        orvo_state_get(input_get_switch_pos(input), &position);
        return position;
    }

    Input* input_ = nullptr;
    bool keep_start_up_ = false;
};

class InputStartUpTest : public InputTest {
protected:
    InputStartUpTest() {
        keep_start_up_ = true;
    }
};

// The service as it started: first in this file (and each case runs in a process of its own under
// ctest). The switch's start-up time counts from the service's start, also while the link comes up.
TEST_F(InputStartUpTest, SwitchPositionIsKivoWhenNothingIsReportedWithin1500Ms) {
    if(intercom_fake::is_open(IntercomChannelIdInput)) GTEST_SKIP() << "needs the service as it started";
    EXPECT_EQ(switch_position(input_), InputSwitchPositionMAX);
    advance(1000);
    link_up();
    advance(499);
    EXPECT_EQ(switch_position(input_), InputSwitchPositionMAX);
    advance(1);
    EXPECT_EQ(switch_position(input_), InputSwitchPositionKivo);
    EXPECT_EQ(seen_what(), std::vector<std::string>{"Switch 0"});

    // A later report overrides the assumption.
    send({InputDeviceSwitch, 0, InputSwitchPositionSettings, 0});
    EXPECT_EQ(switch_position(input_), InputSwitchPositionSettings);
}

TEST_F(InputStartUpTest, LinkLaterThan1500MsGivesKivoAtOnce) {
    if(intercom_fake::is_open(IntercomChannelIdInput)) GTEST_SKIP() << "needs the service as it started";
    advance(2000);
    EXPECT_EQ(switch_position(input_), InputSwitchPositionMAX);
    link_up();
    EXPECT_EQ(switch_position(input_), InputSwitchPositionKivo);
}

TEST_F(InputStartUpTest, ReportBefore1500MsIsKept) {
    if(intercom_fake::is_open(IntercomChannelIdInput)) GTEST_SKIP() << "needs the service as it started";
    link_up();
    send({InputDeviceSwitch, 0, InputSwitchPositionOff, 0});
    advance(2000);
    EXPECT_EQ(switch_position(input_), InputSwitchPositionOff);
    EXPECT_EQ(seen_what().front(), "Switch 2");
    EXPECT_EQ(seen_what().size(), 4u);
}

TEST_F(InputTest, TimingOfShortLongRepeatAndRelease) {
    struct Case {
        uint32_t hold_ms;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, {"Press InputKeyOk @0", "Short InputKeyOk @0", "Release InputKeyOk @0"}},
        {149, {"Press InputKeyOk @0", "Short InputKeyOk @149", "Release InputKeyOk @149"}},
        {299, {"Press InputKeyOk @0", "Short InputKeyOk @299", "Release InputKeyOk @299"}},
        {300, {"Press InputKeyOk @0", "Long InputKeyOk @300", "Release InputKeyOk @300"}},
        {449, {"Press InputKeyOk @0", "Long InputKeyOk @300", "Release InputKeyOk @449"}},
        {450, {"Press InputKeyOk @0", "Long InputKeyOk @300", "Repeat InputKeyOk @450", "Release InputKeyOk @450"}},
        {1000,
         {"Press InputKeyOk @0", "Long InputKeyOk @300", "Repeat InputKeyOk @450", "Repeat InputKeyOk @600",
          "Repeat InputKeyOk @750", "Repeat InputKeyOk @900", "Release InputKeyOk @1000"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE("held for " + std::to_string(c.hold_ms) + " ms");
        clear();
        button(InputButtonOk, InputActionPress);
        advance(c.hold_ms);
        button(InputButtonOk, InputActionRelease);
        EXPECT_EQ(seen_timed(), c.expected);
        // Every event of one press carries that press's number.
        const std::vector<Seen> events = seen();
        ASSERT_FALSE(events.empty());
        for(const Seen& s : events) {
            EXPECT_EQ(s.sequence, events.front().sequence) << s.what;
            EXPECT_EQ(s.source, INPUT_SEQUENCE_SOURCE_HARDWARE);
        }
        // Nothing more comes after the release.
        advance(1000);
        EXPECT_EQ(seen_timed(), c.expected);
    }
}

TEST_F(InputTest, ButtonsMapToOkBackStartAndPressesGetConsecutiveNumbers) {
    button(InputButtonBack, InputActionPress);
    button(InputButtonStart, InputActionPress);
    button(InputButtonBack, InputActionRelease);
    button(InputButtonStart, InputActionRelease);
    EXPECT_EQ(seen_what(),
              (std::vector<std::string>{"Press InputKeyBack", "Press InputKeyStart", "Short InputKeyBack",
                                        "Release InputKeyBack", "Short InputKeyStart", "Release InputKeyStart"}));
    const std::vector<Seen> events = seen();
    EXPECT_EQ(events[1].sequence, events[0].sequence + 1);
    EXPECT_EQ(events[2].sequence, events[0].sequence);
    EXPECT_EQ(events[4].sequence, events[1].sequence);
}

TEST_F(InputTest, EncoderGivesOnePressCyclePerMessageAndNothingForDeltaZero) {
    struct Case {
        int16_t delta;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {3, {"Press InputKeyUp", "Short InputKeyUp", "Release InputKeyUp"}},
        {1, {"Press InputKeyUp", "Short InputKeyUp", "Release InputKeyUp"}},
        {-1, {"Press InputKeyDown", "Short InputKeyDown", "Release InputKeyDown"}},
        {-300, {"Press InputKeyDown", "Short InputKeyDown", "Release InputKeyDown"}},
        {0, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE("delta " + std::to_string(c.delta));
        clear();
        encoder(c.delta);
        EXPECT_EQ(seen_what(), c.expected);
    }
}

// Reports that come faster than the service's loop runs: two detents stay two steps, two switch
// reports leave the switch where the last one put it, and keys keep the order they came in.
TEST_F(InputTest, EventsThatComeBeforeTheLoopRunsStayApartAndInOrder) {
    const auto deliver = [](std::array<uint8_t, 4> message) {
        ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdInput, message.data(), message.size()));
    };
    deliver({InputDeviceEncoder, 0, 0xFF, 0xFF});
    deliver({InputDeviceEncoder, 0, 0xFF, 0xFF});
    settle();
    EXPECT_EQ(seen_what(),
              (std::vector<std::string>{"Press InputKeyDown", "Short InputKeyDown", "Release InputKeyDown",
                                        "Press InputKeyDown", "Short InputKeyDown", "Release InputKeyDown"}));

    clear();
    deliver({InputDeviceSwitch, 0, InputSwitchPositionSettings, 0});
    deliver({InputDeviceSwitch, 0, InputSwitchPositionKivo, 0});
    settle();
    EXPECT_EQ(switch_position(input_), InputSwitchPositionKivo);
    EXPECT_EQ(seen_what(), (std::vector<std::string>{"Switch 4", "Press InputKeySettings", "Short InputKeySettings",
                                                     "Release InputKeySettings", "Switch 0", "Press InputKeyKivo",
                                                     "Short InputKeyKivo", "Release InputKeyKivo"}));

    // A click, a detent and a click again, all before the loop runs: taken in that order (the
    // detent's key has the lower number, and must not overtake the first click).
    clear();
    deliver({InputDeviceButton, 0, InputButtonOk, InputActionPress});
    deliver({InputDeviceButton, 0, InputButtonOk, InputActionRelease});
    deliver({InputDeviceEncoder, 0, 0xFF, 0xFF});
    deliver({InputDeviceButton, 0, InputButtonOk, InputActionPress});
    deliver({InputDeviceButton, 0, InputButtonOk, InputActionRelease});
    settle();
    EXPECT_EQ(seen_what(), (std::vector<std::string>{"Press InputKeyOk", "Short InputKeyOk", "Release InputKeyOk",
                                                     "Press InputKeyDown", "Short InputKeyDown", "Release InputKeyDown",
                                                     "Press InputKeyOk", "Short InputKeyOk", "Release InputKeyOk"}));
}

TEST_F(InputTest, SwitchReportSetsThePositionBeforeThePressOfItsKey) {
    send({InputDeviceSwitch, 0, InputSwitchPositionApps, 0});
    EXPECT_EQ(switch_position(input_), InputSwitchPositionApps);
    EXPECT_EQ(seen_what(),
              (std::vector<std::string>{"Switch 3", "Press InputKeyApps", "Short InputKeyApps", "Release InputKeyApps"}));
    // Every report notifies, also when the position stays the same.
    clear();
    send({InputDeviceSwitch, 0, InputSwitchPositionApps, 0});
    EXPECT_EQ(seen_what().front(), "Switch 3");

    const struct {
        InputSwitchPosition position;
        const char* key;
    } positions[] = {
        {InputSwitchPositionKivo, "Press InputKeyKivo"},         {InputSwitchPositionStatus, "Press InputKeyCustom"},
        {InputSwitchPositionOff, "Press InputKeyOff"},           {InputSwitchPositionApps, "Press InputKeyApps"},
        {InputSwitchPositionSettings, "Press InputKeySettings"},
    };
    for(const auto& p : positions) {
        clear();
        send({InputDeviceSwitch, 0, p.position, 0});
        EXPECT_EQ(switch_position(input_), p.position);
        ASSERT_EQ(seen_what().size(), 4u);
        EXPECT_EQ(seen_what()[1], p.key);
    }
}

TEST_F(InputTest, MessagesOutsideTheProtocolAreDroppedAndTheServiceGoesOn) {
    const std::vector<std::vector<uint8_t>> bad = {
        {InputDeviceButton, 0, InputButtonOk}, // 3 bytes
        {InputDeviceButton, 0, InputButtonOk, 0, 0}, // 5 bytes
        {InputDeviceMAX, 0, 0, 0}, // unknown device
        {0xFF, 0, 0, 0}, // unknown device
        {InputDeviceButton, 0, 3, InputActionPress}, // unknown button (would be a switch key)
        {InputDeviceSwitch, 0, InputSwitchPositionMAX, 0}, // unknown position
        {InputDeviceSwitch, 0, 200, 0}, // beyond every key
    };
    // Each one is logged as dropped
    struct Lines {
        std::mutex mutex;
        std::string text;
        static void write(const uint8_t* data, size_t size, void* context) {
            auto* lines = static_cast<Lines*>(context);
            std::lock_guard<std::mutex> g(lines->mutex);
            lines->text.append(reinterpret_cast<const char*>(data), size);
        }
    } lines;
    const OrvoLogHandler handler = {Lines::write, &lines};
    ASSERT_TRUE(orvo_log_add_handler(handler));
    const uint8_t before = switch_position(input_);
    for(const auto& message : bad) {
        ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdInput, message.data(), message.size()));
    }
    settle();
    orvo_log_remove_handler(handler);
    size_t dropped = 0;
    for(size_t at = lines.text.find("Dropped"); at != std::string::npos; at = lines.text.find("Dropped", at + 1))
        dropped++;
    EXPECT_EQ(dropped, bad.size()) << lines.text;
    EXPECT_NE(lines.text.find("Dropped input message of unknown device 255"), std::string::npos) << lines.text;
    advance(1000);
    EXPECT_TRUE(seen_what().empty());
    EXPECT_EQ(switch_position(input_), before);

    button(InputButtonOk, InputActionPress);
    button(InputButtonOk, InputActionRelease);
    EXPECT_EQ(seen_what(), (std::vector<std::string>{"Press InputKeyOk", "Short InputKeyOk", "Release InputKeyOk"}));
}

TEST_F(InputTest, ToggleFromAnyThreadGivesAQuickPress) {
    input_key_toggle(input_, InputKeyLeft);
    settle();
    EXPECT_EQ(seen_what(),
              (std::vector<std::string>{"Press InputKeyLeft", "Short InputKeyLeft", "Release InputKeyLeft"}));
}

TEST(InputNames, KeyAndTypeNamesAreTheEnumeratorNames) {
    const char* const keys[] = {"InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
                                "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyKivo",
                                "InputKeyCustom", "InputKeyOff",  "InputKeyApps",  "InputKeySettings"};
    for(uint8_t k = 0; k < InputKeyMAX; k++) EXPECT_STREQ(input_get_key_name(static_cast<InputKey>(k)), keys[k]);
    const char* const types[] = {"InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong",
                                 "InputTypeRepeat"};
    for(uint8_t t = 0; t < InputTypeMAX; t++) EXPECT_STREQ(input_get_type_name(static_cast<InputType>(t)), types[t]);
}

TEST(InputDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(input_get_key_name(InputKeyMAX), "orvo_check failed");
    EXPECT_DEATH(input_get_type_name(InputTypeMAX), "orvo_check failed");
    EXPECT_DEATH(input_key_press(nullptr, InputKeyOk), "orvo_check failed");
    EXPECT_DEATH(input_key_release(nullptr, InputKeyOk), "orvo_check failed");
    EXPECT_DEATH(input_key_toggle(nullptr, InputKeyOk), "orvo_check failed");
    EXPECT_DEATH(input_get_switch_pos(nullptr), "orvo_check failed");
}

// ---- The "input" command -----------------------------------------------------------------------

const char* const kUsage = "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n\tsend "
                           "<key> <type> - Inject input\r\n";

TEST_F(InputTest, CommandSendPublishesTheEventAsInjected) {
    EXPECT_EQ(cli_test::command(input_cli_command, "send InputKeyOk InputTypeShort"), "");
    EXPECT_EQ(cli_test::command(input_cli_command, "send  InputKeySettings   InputTypeRepeat "), "");
    const std::vector<Seen> events = seen();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, "Short InputKeyOk");
    EXPECT_EQ(events[1].what, "Repeat InputKeySettings");
    for(const Seen& s : events) {
        EXPECT_EQ(s.source, INPUT_SEQUENCE_SOURCE_SOFTWARE);
        EXPECT_EQ(s.sequence, 0u);
    }
    // Injected events bypass the service: no Short, Long or Repeat is made for them.
    advance(1000);
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(InputTest, CommandPrintsTheUsageForAnythingElse) {
    for(const char* args :
        {"", "   ", "help", "dum", "send", "send InputKeyOk", "send InputKeyOk Short", "send Ok InputTypeShort",
         "send inputkeyok InputTypeShort", "send InputKeyMAX InputTypePress", "send InputKeyOk InputTypeMAX"}) {
        SCOPED_TRACE(std::string("args \"") + args + "\"");
        EXPECT_EQ(cli_test::command(input_cli_command, args), kUsage);
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(InputTest, CommandDumpPrintsEventsUntilCtrlC) {
    PipeSideBundle bundle = pipe_alloc(1 << 16, 1);
    struct Run {
        PipeSide* pipe;
        static int32_t body(void* context) {
            auto* self = static_cast<Run*>(context);
            pipe_install_as_stdio(self->pipe);
            OrvoString* args = orvo_string_alloc_set_str("dump");
            input_cli_command(self->pipe, args, nullptr);
            orvo_string_free(args);
            orvo_thread_stdout_flush();
            return 0;
        }
    } run{bundle.bobs_side};
    OrvoThread* thread = orvo_thread_alloc_ex("input", 32 * 1024, &Run::body, &run);
    orvo_thread_start(thread);
    settle();

    input_key_toggle(input_, InputKeyOk);
    settle();
    advance(100);
    const char ctrl_c = 3;
    pipe_send(bundle.alices_side, &ctrl_c, 1);
    advance(100);
    orvo::test::wait_stopped(thread);
    orvo_thread_free(thread);

    std::string text(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, text.data(), text.size());
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
    EXPECT_EQ(text, "Press CTRL+C to stop\r\n"
                    "key: InputKeyOk type: InputTypePress\r\n"
                    "key: InputKeyOk type: InputTypeShort\r\n"
                    "key: InputKeyOk type: InputTypeRelease\r\n");
}

TEST_F(InputTest, CommandDumpEndsWhenTheTerminalHangsUp) {
    EXPECT_EQ(cli_test::command(input_cli_command, "dump", "", true), "Press CTRL+C to stop\r\n");
}

} // namespace
