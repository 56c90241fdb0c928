// The input and status lights services over the real co-processor link, on the board model with the
// co-processor stand-in in this process: reports of the keys, encoder and switch become events, and
// status-light commands reach the stand-in byte for byte. (Timing rules are tested on the virtual
// clock over the link's test double.)
#include "status_lights_internal.h"

#include <input.h>
#include <intercom.h>

#include <cli_command_test_support.h>
#include <core/record.h>
#include <eventually.h>
#include <orvo_hal_test_support.h>
#include <sim_coprocessor.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits in host time (bounded) until `done` holds; the outcome is `done`, not the time.
using quilbex_test::eventually;

class LinkClients : public orvo_hal_test::Board {
protected:
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        boot();
        orvo_record_init();
        sim_coprocessor_attach_board();
        // The clients first (they wait for the link's record), then this fixture's subscriber, then
        // the link: the switch report of the link's start comes after the subscription, however
        // slowly this thread runs.
        start("InputSrv", 1024, input_srv);
        start("StatusLightsSrv", 1024, status_lights_srv);
        events_channel_ = static_cast<OrvoPubSub*>(orvo_record_open(RECORD_INPUT_EVENTS));
        subscription_ = orvo_pubsub_subscribe(events_channel_, on_event, this);
        start("IntercomSrv", 2048, intercom_srv);
        input_ = static_cast<Input*>(orvo_record_open(RECORD_INPUT));
        status_lights_ = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
        ASSERT_TRUE(eventually([] {
            return sim_coprocessor_host_channel_ready(IntercomChannelIdInput) &&
                   sim_coprocessor_host_channel_ready(IntercomChannelIdStatusLights);
        })) << log();
        // Every link start reports where the mode switch stands (Kivo on a board that never moved it).
        ASSERT_TRUE(eventually([this] { return events().size() >= 3; })) << log();
        EXPECT_EQ(events(), (std::vector<std::string>{"InputTypePress InputKeyKivo", "InputTypeShort InputKeyKivo",
                                                      "InputTypeRelease InputKeyKivo"}));
        EXPECT_EQ(switch_position(), InputSwitchPositionKivo);
        clear_events();
    }
    void TearDown() override {
        // The services outlive the fixture: its subscriber goes first.
        if(subscription_) orvo_pubsub_unsubscribe(events_channel_, subscription_);
        sim_coprocessor_detach();
        orvo_hal_test::Board::TearDown();
    }

    static void start(const char* name, uint32_t stack, OrvoThreadCallback entry) {
        orvo_thread_start(orvo_thread_alloc_service(name, stack, entry, nullptr));
    }
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<LinkClients*>(context);
        const auto* event = static_cast<const InputEvent*>(message);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(std::string(input_get_type_name(event->type)) + " " + input_get_key_name(event->key));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear_events() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    bool wait_events(size_t count) {
        return eventually([&] { return events().size() >= count; });
    }
    uint8_t switch_position() {
        uint8_t position = 0xFF;
        orvo_state_get(input_get_switch_pos(input_), &position);
        return position;
    }

    Input* input_ = nullptr;
    StatusLights* status_lights_ = nullptr;
    OrvoPubSub* events_channel_ = nullptr;
    OrvoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST_F(LinkClients, KeysEncoderAndSwitchFromTheCoprocessorBecomeEvents) {
    ASSERT_TRUE(sim_coprocessor_inject_button(InputButtonOk, InputActionPress));
    ASSERT_TRUE(wait_events(1));
    ASSERT_TRUE(sim_coprocessor_inject_button(InputButtonOk, InputActionRelease));
    // Short, or Long and Repeats when the host held the test up between press and release: the
    // click is whole once its Release came.
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> now = events();
        return !now.empty() && now.back() == "InputTypeRelease InputKeyOk";
    })) << ::testing::PrintToString(events());
    const std::vector<std::string> click = events();
    EXPECT_EQ(click.front(), "InputTypePress InputKeyOk");
    EXPECT_EQ(click.back(), "InputTypeRelease InputKeyOk");

    clear_events();
    ASSERT_TRUE(sim_coprocessor_inject_encoder(-2));
    ASSERT_TRUE(wait_events(6)) << ::testing::PrintToString(events());
    EXPECT_EQ(events(), (std::vector<std::string>{"InputTypePress InputKeyDown", "InputTypeShort InputKeyDown",
                                                  "InputTypeRelease InputKeyDown", "InputTypePress InputKeyDown",
                                                  "InputTypeShort InputKeyDown", "InputTypeRelease InputKeyDown"}));

    clear_events();
    ASSERT_TRUE(sim_coprocessor_inject_switch(InputSwitchPositionSettings));
    ASSERT_TRUE(wait_events(3));
    EXPECT_EQ(events(), (std::vector<std::string>{"InputTypePress InputKeySettings", "InputTypeShort InputKeySettings",
                                                  "InputTypeRelease InputKeySettings"}));
    EXPECT_EQ(switch_position(), InputSwitchPositionSettings);

    // A message outside the protocol is dropped by the service; the link stays up.
    clear_events();
    ASSERT_TRUE(sim_coprocessor_inject_input({InputDeviceMAX, 0, 0, 0}));
    ASSERT_TRUE(sim_coprocessor_inject_button(InputButtonBack, InputActionPress));
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(events().front(), "InputTypePress InputKeyBack");
    EXPECT_TRUE(sim_coprocessor_is_linked());
}

TEST_F(LinkClients, StatusLightCommandsReachTheCoprocessorByteForByte) {
    struct Case {
        const char* what;
        std::function<StatusLightsStatus(StatusLights*)> call;
        std::array<uint8_t, 6> expected;
    };
    const Case cases[] = {
        {"brightness 150", [](StatusLights* s) { return status_lights_set_brightness(s, 150); }, {1, 100, 0, 0, 0, 0}},
        {"brightness 20", [](StatusLights* s) { return status_lights_set_brightness(s, 20); }, {1, 20, 0, 0, 0, 0}},
        {"blink",
         [](StatusLights* s) {
             return status_lights_run_preset(s, StatusLightsPresetBlink, Color{.b = 1, .g = 2, .r = 3, .a = 4});
         },
         {0, 4, 1, 2, 3, 4}},
        {"off",
         [](StatusLights* s) { return status_lights_run_preset(s, StatusLightsPresetOff, Color{}); },
         {0, 0, 0, 0, 0, 0}},
    };
    uint32_t count = sim_coprocessor_last_status_lights().count;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(status_lights_), StatusLightsStatusOk);
        ASSERT_TRUE(eventually([&] { return sim_coprocessor_last_status_lights().count == count + 1; }));
        count++;
        EXPECT_EQ(sim_coprocessor_last_status_lights().bytes, c.expected);
    }

    EXPECT_EQ(cli_test::command(status_lights_cli_command, "255 0 10"), "");
    ASSERT_TRUE(eventually([&] { return sim_coprocessor_last_status_lights().count == count + 1; }));
    EXPECT_EQ(sim_coprocessor_last_status_lights().bytes, (std::array<uint8_t, 6>{0, 1, 10, 0, 255, 255}));
}

} // namespace
