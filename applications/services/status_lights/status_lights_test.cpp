// The status lights service over a test double of the co-processor link, on the virtual clock: the
// commands byte for byte, the time-outs before the link is up and after it is lost, requests stored
// while the channel opens, several events in one batch, and the "status_lights" command.
#include "status_lights_internal.h"

#include <intercom_fake.h>

#include <cli_command_test_support.h>
#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/log_test_support.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

using Bytes = std::vector<uint8_t>;

class StatusLightsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        intercom_fake::start_with_service("StatusLightsSrv", 1024, status_lights_srv);
        orvo_record_open(RECORD_STATUS_LIGHTS);
        orvo_record_close(RECORD_STATUS_LIGHTS);
        settle();
    }
};

IntercomStatus link_status() {
    auto* intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    uint8_t status = 0;
    orvo_state_get(intercom_get_state(intercom), &status);
    orvo_record_close(RECORD_INTERCOM);
    return static_cast<IntercomStatus>(status);
}

// What the service sent on the link since the last clear: the StatusLights channel only.
std::vector<Bytes> sent_commands() {
    std::vector<Bytes> out;
    for(const intercom_fake::Sent& s : intercom_fake::sent()) {
        EXPECT_EQ(s.channel_id, IntercomChannelIdStatusLights);
        out.push_back(s.bytes);
    }
    return out;
}

class StatusLightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
        settle();
        intercom_fake::clear_sent();
        intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
    }
    void TearDown() override {
        orvo_record_close(RECORD_STATUS_LIGHTS);
    }
    // Brings the link up once (later calls change nothing) and lets the service open its channel.
    // Link errors are final, so a case after one in the same process cannot run.
    static void link_up() {
        if(link_status() != IntercomStatusOk && link_status() != IntercomStatusUnknown) {
            GTEST_SKIP() << "the link went down earlier in this process";
        }
        if(link_status() != IntercomStatusOk) intercom_fake::set_status(IntercomStatusOk);
        settle();
        ASSERT_TRUE(intercom_fake::is_open(IntercomChannelIdStatusLights));
    }
    // Cases that need the service as it started (each case runs in a process of its own under ctest).
    static bool fresh() {
        return link_status() == IntercomStatusUnknown;
    }

    // Raises custom events on the service loop exactly as given, in one batch.
    void raise(uint32_t events) {
        orvo_event_loop_set_custom_event(service_->event_loop, events);
        settle();
    }
    // Puts a request into the slot as a caller holding the service would, without raising its event.
    void store_request(StatusLightsStatus* status, OrvoApiLock lock, uint8_t brightness) {
        service_->api_message = StatusLightsApiMessage{};
        service_->api_message.type = StatusLightsApiMessageTypeSetBrightness;
        service_->api_message.set_brightness.brightness = brightness;
        service_->api_message.status = status;
        service_->api_message.lock = lock;
    }

    StatusLights* service_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StatusLightsEnvironment);

// A call made in a firmware thread of its own, so that the test can move the clock while it waits.
class Call {
public:
    explicit Call(std::function<StatusLightsStatus()> body)
        : thread_("Caller", [this, body = std::move(body)] { status_ = body(); }) {
        thread_.start();
        settle();
    }
    bool done() const {
        return thread_.done();
    }
    StatusLightsStatus status() const {
        return status_.load();
    }

private:
    std::atomic<StatusLightsStatus> status_{StatusLightsStatusOk};
    orvo_test::TestThread thread_;
};

TEST_F(StatusLightsTest, CallBeforeTheLinkIsUpTimesOutAfter5000Ms) {
    if(!fresh()) GTEST_SKIP() << "needs the service as it started";
    orvo_test::LogCapture log;
    Call call([this] { return status_lights_set_brightness(service_, 50); });
    advance(4999);
    EXPECT_FALSE(call.done());
    advance(1);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), StatusLightsStatusTimeout);
    EXPECT_NE(log.text().find("StatusLights"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Request timed out"), std::string::npos) << log.text();
    EXPECT_TRUE(sent_commands().empty());

    // Once the link is up the service is free.
    link_up();
    if(IsSkipped()) return;
    EXPECT_EQ(status_lights_set_brightness(service_, 50), StatusLightsStatusOk);
    EXPECT_EQ(sent_commands(), (std::vector<Bytes>{{1, 50, 0, 0, 0, 0}}));
}

TEST_F(StatusLightsTest, CommandsGoOutByteForByte) {
    link_up();
    if(IsSkipped()) return;
    struct Case {
        const char* what;
        std::function<StatusLightsStatus(StatusLights*)> call;
        Bytes expected;
    };
    const Case cases[] = {
        {"brightness 150 is taken as 100",
         [](StatusLights* s) { return status_lights_set_brightness(s, 150); },
         {1, 100, 0, 0, 0, 0}},
        {"brightness 255", [](StatusLights* s) { return status_lights_set_brightness(s, 255); }, {1, 100, 0, 0, 0, 0}},
        {"brightness 100", [](StatusLights* s) { return status_lights_set_brightness(s, 100); }, {1, 100, 0, 0, 0, 0}},
        {"brightness 37", [](StatusLights* s) { return status_lights_set_brightness(s, 37); }, {1, 37, 0, 0, 0, 0}},
        {"brightness 0", [](StatusLights* s) { return status_lights_set_brightness(s, 0); }, {1, 0, 0, 0, 0, 0}},
        {"static colour keeps b g r a",
         [](StatusLights* s) {
             return status_lights_run_preset(s, StatusLightsPresetStaticColor,
                                             Color{.b = 10, .g = 0, .r = 255, .a = 255});
         },
         {0, 1, 10, 0, 255, 255}},
        {"off",
         [](StatusLights* s) { return status_lights_run_preset(s, StatusLightsPresetOff, Color{}); },
         {0, 0, 0, 0, 0, 0}},
        {"fade",
         [](StatusLights* s) {
             return status_lights_run_preset(s, StatusLightsPresetFade, Color{.b = 1, .g = 2, .r = 3, .a = 4});
         },
         {0, 2, 1, 2, 3, 4}},
        {"rainbow",
         [](StatusLights* s) {
             return status_lights_run_preset(s, StatusLightsPresetRainbowGradient,
                                             Color{.b = 0x11, .g = 0x22, .r = 0x33, .a = 0x80});
         },
         {0, 3, 0x11, 0x22, 0x33, 0x80}},
        {"blink",
         [](StatusLights* s) {
             return status_lights_run_preset(s, StatusLightsPresetBlink, Color{.b = 0, .g = 255, .r = 0, .a = 255});
         },
         {0, 4, 0, 255, 0, 255}},
        {"notification",
         [](StatusLights* s) {
             return status_lights_run_preset(s, StatusLightsPresetNotification, Color{.b = 9, .g = 8, .r = 7, .a = 6});
         },
         {0, 5, 9, 8, 7, 6}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        intercom_fake::clear_sent();
        EXPECT_EQ(c.call(service_), StatusLightsStatusOk);
        EXPECT_EQ(sent_commands(), std::vector<Bytes>{c.expected});
    }
}

TEST_F(StatusLightsTest, StoredBrightnessIsReadWithoutLinkTraffic) {
    link_up();
    if(IsSkipped()) return;
    ASSERT_EQ(status_lights_set_brightness(service_, 180), StatusLightsStatusOk);
    intercom_fake::clear_sent();
    StatusLightsBrightness brightness = 0;
    StatusLightsApiMessage message{};
    message.type = StatusLightsApiMessageTypeGetBrightness;
    message.get_brightness.brightness = &brightness;
    EXPECT_EQ(status_lights_request(service_, &message), StatusLightsStatusOk);
    EXPECT_EQ(brightness, 100);
    EXPECT_TRUE(sent_commands().empty());
}

TEST_F(StatusLightsTest, SendThatDoesNotCompleteGivesTimeoutAndFreesTheService) {
    link_up();
    if(IsSkipped()) return;
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Stall);
    Call call([this] { return status_lights_run_preset(service_, StatusLightsPresetBlink, Color{}); });
    advance(4999);
    EXPECT_FALSE(call.done());
    advance(1);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), StatusLightsStatusTimeout);

    intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
    EXPECT_EQ(status_lights_run_preset(service_, StatusLightsPresetOff, Color{}), StatusLightsStatusOk);
    EXPECT_EQ(sent_commands(), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0}}));
}

TEST_F(StatusLightsTest, AfterALinkErrorCallersGetTheTimeout) {
    link_up();
    if(IsSkipped()) return;
    ASSERT_EQ(status_lights_set_brightness(service_, 10), StatusLightsStatusOk);
    intercom_fake::set_status(IntercomStatusErrorFraming);
    settle();
    intercom_fake::clear_sent();
    orvo_test::LogCapture log;
    for(int i = 0; i < 2; i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        Call call([this] { return status_lights_run_preset(service_, StatusLightsPresetFade, Color{}); });
        EXPECT_FALSE(call.done());
        advance(4999);
        EXPECT_FALSE(call.done());
        advance(1);
        ASSERT_TRUE(call.done());
        EXPECT_EQ(call.status(), StatusLightsStatusTimeout);
    }
    EXPECT_NE(log.text().find("Request timed out"), std::string::npos);
    EXPECT_TRUE(sent_commands().empty());
}

TEST_F(StatusLightsTest, RequestStoredBeforeTheChannelOpensIsSent) {
    if(!fresh()) GTEST_SKIP() << "needs the service as it started";
    StatusLightsStatus status = StatusLightsStatusError;
    OrvoApiLock lock = api_lock_alloc_locked();
    store_request(&status, lock, 42);
    raise(STATUS_LIGHTS_EVENT_REQUEST);
    EXPECT_TRUE(api_lock_is_locked(lock));
    EXPECT_TRUE(sent_commands().empty());

    link_up();
    if(IsSkipped()) return;
    EXPECT_FALSE(api_lock_is_locked(lock));
    EXPECT_EQ(status, StatusLightsStatusOk);
    EXPECT_EQ(sent_commands(), (std::vector<Bytes>{{1, 42, 0, 0, 0, 0}}));
    api_lock_free(lock);
    // And the service is free for the next caller.
    EXPECT_EQ(status_lights_set_brightness(service_, 43), StatusLightsStatusOk);
}

TEST_F(StatusLightsTest, RequestAndLinkLossInOneBatchAnswerErrorAndLeaveTheServiceTaken) {
    link_up();
    if(IsSkipped()) return;
    ASSERT_EQ(orvo_semaphore_acquire(service_->api_semaphore, 0), OrvoStatusOk);
    StatusLightsStatus status = StatusLightsStatusOk;
    OrvoApiLock lock = api_lock_alloc_locked();
    store_request(&status, lock, 5);
    raise(STATUS_LIGHTS_EVENT_REQUEST | STATUS_LIGHTS_EVENT_LINK_LOST);
    EXPECT_FALSE(api_lock_is_locked(lock));
    EXPECT_EQ(status, StatusLightsStatusError);
    EXPECT_TRUE(sent_commands().empty());
    api_lock_free(lock);

    Call call([this] { return status_lights_set_brightness(service_, 6); });
    advance(5000);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), StatusLightsStatusTimeout);
}

TEST_F(StatusLightsTest, LinkOkAndLossInOneBatchLeaveTheServiceUnavailable) {
    if(!fresh()) GTEST_SKIP() << "needs the service as it started";
    raise(STATUS_LIGHTS_EVENT_LINK_OK | STATUS_LIGHTS_EVENT_LINK_LOST);
    // The loss wins: the service does not wait for a channel of a link that is gone.
    EXPECT_FALSE(intercom_fake::is_open(IntercomChannelIdStatusLights));
    Call call([this] { return status_lights_set_brightness(service_, 6); });
    advance(5000);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), StatusLightsStatusTimeout);
}

TEST(StatusLightsDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(status_lights_run_preset(nullptr, StatusLightsPresetOff, Color{}), "orvo_check failed");
    EXPECT_DEATH(status_lights_set_brightness(nullptr, 1), "orvo_check failed");
    auto* service = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    EXPECT_DEATH(status_lights_run_preset(service, StatusLightsPresetsCount, Color{}), "orvo_check failed");
    orvo_record_close(RECORD_STATUS_LIGHTS);
}

// ---- The "status_lights" command ----------------------------------------------------------------

const char* const kUsage = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";

TEST_F(StatusLightsTest, CommandRunsStaticColourWithFullAlpha) {
    link_up();
    if(IsSkipped()) return;
    struct Case {
        const char* args;
        Bytes expected;
    };
    const Case cases[] = {
        {"255 0 10", {0, 1, 10, 0, 255, 255}},
        {"0 0 0", {0, 1, 0, 0, 0, 255}},
        {"  1   2 3  ", {0, 1, 3, 2, 1, 255}},
        {"007 255 128", {0, 1, 128, 255, 7, 255}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.args);
        intercom_fake::clear_sent();
        EXPECT_EQ(cli_test::command(status_lights_cli_command, c.args), "");
        EXPECT_EQ(sent_commands(), std::vector<Bytes>{c.expected});
    }
}

TEST_F(StatusLightsTest, CommandPrintsTheUsageForBadValues) {
    for(const char* args : {"", "1", "1 2", "256 0 0", "0 256 0", "0 0 256", "-1 0 0", "0 -1 0", "+1 0 0", "a 0 0",
                            "1 2 x", "1.5 2 3", "0x10 0 0", "12abc 0 0", "99999999999999999999 0 0", "1 2 3 4"}) {
        SCOPED_TRACE(std::string("args \"") + args + "\"");
        EXPECT_EQ(cli_test::command(status_lights_cli_command, args), kUsage);
    }
    EXPECT_TRUE(sent_commands().empty());
}

TEST_F(StatusLightsTest, CommandReportsAFailedSend) {
    link_up();
    if(IsSkipped()) return;
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Fail);
    EXPECT_EQ(cli_test::command(status_lights_cli_command, "1 2 3"), "Failed to set status lights color\r\n");
}

} // namespace
