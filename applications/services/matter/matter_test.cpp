// The Matter service over a test double of the co-processor link, on the virtual clock: the
// Initialization frame, each request with its frame and answer, late, missing and stray answers,
// frames outside the table, a full receive queue, and the link going away and coming back.
#include "matter_internal.h"

#include <intercom_fake.h>
#include <storage_host_double.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <orvo_hal.h>
#include <orvo_hal_rtc.h>
#include <orvo_hal_version.h>
#include <sim_board.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

using orvo::test::advance;
using orvo::test::settle;
namespace fs = std::filesystem;

namespace {

// Runs the real service thread once for the whole program and plays the co-processor by hand:
// deliver() hands the service a frame, take_sent() collects what it sent, and advance() moves the
// virtual clock past its timeouts. MatterEnvironment prepares storage, board and link before the
// service starts. All tests share that one service, so switch state and fabric count carry over
// from test to test, and the fixture clears pending work before each one. Calls that block run in
// a Call thread, which leaves the test thread free to answer them.
std::string g_root;
const std::string kDeclaration(600, 'd'); // longer than the frame's field

// Stands for the other services of the device: waits for ever.
int32_t idle_entry(void*) {
    OrvoSemaphore* never = orvo_semaphore_alloc(1, 0);
    orvo_semaphore_acquire(never, OrvoWaitForever);
    return 0;
}

class MatterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The link double and its Ok status come before the service thread, so the service finds
        // the link up at its start and sends the Initialization frame that the first test
        // inspects.
        intercom_fake::start_with_service("Idle", 1024, idle_entry);
        intercom_fake::set_status(IntercomStatusOk);
        std::string tmpl = quilbex_test::temp_path("matter_test_XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        g_root = tmpl;
        sim_board_init((g_root + "/device").c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        fs::create_directories(g_root + "/card/ext/apps_assets/matter");
        // Only the certification file is created while the selection below says "dev". The gap
        // makes the start-up search pass over a missing file before it finds one.
        std::ofstream(g_root + "/card/ext/apps_assets/matter/cd-certification.der", std::ios::binary) << kDeclaration;
        fs::create_directories(g_root + "/card/ext/apps_data/matter");
        // Written without a newline, because the selection is compared as a whole.
        std::ofstream(g_root + "/card/ext/apps_data/matter/cd_selection.txt") << "dev";
        // The files are in place before storage and service start, since the service reads the
        // selection during its own start.
        storage_host_double_start(g_root + "/card");
        OrvoThread* thread = orvo_thread_alloc_service("MatterSrv", 4096, matter_srv, nullptr);
        orvo_thread_set_appid(thread, "matter");
        orvo_thread_start(thread);
        orvo_record_open(RECORD_MATTER);
        settle();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
};
// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// takes ownership and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MatterEnvironment);

// A call in a firmware thread of its own, so the test can answer and move the clock while it waits.
class Call {
public:
    // Settles after the start, so that when the constructor returns the request has already
    // reached the service and its frame can be collected. The body usually captures the test's
    // locals by reference; these must be declared before the Call so that they outlive it.
    explicit Call(std::function<MatterStatus()> body)
        : thread_("Caller", [this, body = std::move(body)] { status_ = body(); }) {
        thread_.start();
        settle();
    }
    bool done() const {
        return thread_.done();
    }
    MatterStatus status() const {
        return status_.load();
    }

private:
    // MatterStatusMax marks a call that has not returned yet. Declared before thread_, so it
    // exists before the thread can write to it and is destroyed after the thread object.
    std::atomic<MatterStatus> status_{MatterStatusMax};
    orvo_test::TestThread thread_;
};

MatterIntercomFrame frame_of(uint8_t type, uint8_t value = 0) {
    MatterIntercomFrame f{};
    f.type = type;
    // The payload overlays the union, so its first byte is also state, mode, success, status or
    // fabric_count: frame_of(MatterIntercomFrameTypeFabricCountUpdate, 2) reads back as
    // fabric_count 2. The rest stays zero.
    f.payload[0] = value;
    return f;
}

void deliver(const MatterIntercomFrame& f) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdMatter, &f, sizeof(f)));
    settle();
}

// The Matter frames sent since the last call.
std::vector<MatterIntercomFrame> take_sent() {
    std::vector<MatterIntercomFrame> out;
    for(const auto& s : intercom_fake::sent()) {
        if(s.channel_id != IntercomChannelIdMatter) continue;
        EXPECT_EQ(s.bytes.size(), MATTER_FRAME_SIZE);
        MatterIntercomFrame f{};
        // The copy is bounded by both sizes, so a frame of the wrong length fails the check above
        // without reading or writing out of bounds.
        std::memcpy(&f, s.bytes.data(), std::min(s.bytes.size(), sizeof(f)));
        out.push_back(f);
    }
    // Clears the complete record, including frames of other channels that were skipped.
    intercom_fake::clear_sent();
    return out;
}

std::vector<uint8_t> types(const std::vector<MatterIntercomFrame>& frames) {
    std::vector<uint8_t> out;
    for(const auto& f : frames) out.push_back(f.type);
    return out;
}

// Events are appended from the publishing thread and read from the test thread, hence the lock.
struct EventLog {
    std::mutex lock;
    std::vector<MatterEvent> events;
};

void on_event(const void* message, void* context) {
    auto* log = static_cast<EventLog*>(context);
    std::lock_guard<std::mutex> g(log->lock);
    log->events.push_back(*static_cast<const MatterEvent*>(message));
}

// Gives each test a quiet service and an empty event log. What the service itself remembers, such
// as the last reported switch state, is not reset, so tests that depend on it deliver a known
// value first.
class MatterTest : public ::testing::Test {
protected:
    void SetUp() override {
        matter_ = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
        // Undoes a Stall left by an earlier test; otherwise the sends of this one would hang as
        // well.
        intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
        advance(MATTER_RESPONSE_TIMEOUT_MS); // whatever waited before is over
        drain();
        // Subscribed only after the old work has run out, because several tests check the exact
        // number of events.
        sub_ = orvo_pubsub_subscribe(matter_get_pubsub(matter_), on_event, &events_);
    }
    void TearDown() override {
        // The subscription points at events_, a member of this fixture, so it must end before the
        // fixture is destroyed.
        orvo_pubsub_unsubscribe(matter_get_pubsub(matter_), sub_);
        orvo_record_close(RECORD_MATTER);
    }
    void drain() {
        settle();
        take_sent();
    }
    uint8_t observed() {
        uint8_t s = 0;
        orvo_state_get(matter_get_switch_state(matter_), &s);
        return s;
    }
    std::vector<MatterEvent> events() {
        // Returns a copy, so the caller can inspect it while further events are appended.
        std::lock_guard<std::mutex> g(events_.lock);
        return events_.events;
    }
    Matter* matter_ = nullptr;
    EventLog events_;
    OrvoPubSubSubscription* sub_ = nullptr;
};

// A plain TEST on purpose: the fixture's SetUp would throw away the start-up frame. It also has to
// stay ahead of the MatterTest cases for the same reason.
TEST(MatterStart, InitializationCarriesTheHardwareVersionAndTheDeclarationThatWasFound) {
    // First test to run: the start-up frame is still in the double's record
    const auto sent = take_sent();
    ASSERT_FALSE(sent.empty());
    const MatterIntercomFrame& init = sent.front();
    EXPECT_EQ(init.type, MatterIntercomFrameTypeInitialization);
    // The board's OTP record is valid: its version, not the fallback
    ASSERT_NE(orvo_hal_version_get_hw_version(), 0);
    EXPECT_EQ(init.initialization.hardware_version_num, orvo_hal_version_get_hw_version());
    EXPECT_STREQ(init.initialization.hardware_version_str, orvo_hal_version_get_hw_version_code());
    // "dev" was wanted, only the certification file exists: the search goes upward to it
    MatterCertificationConfig config{};
    matter_get_certification_config(static_cast<Matter*>(orvo_record_open(RECORD_MATTER)), &config);
    orvo_record_close(RECORD_MATTER);
    EXPECT_EQ(config.wanted, MatterCertificationTypeDevelopment);
    EXPECT_EQ(config.actual, MatterCertificationTypeProvisional);
    // The field holds 512 bytes but one is kept back, so 511 of the 600 bytes in the file are sent
    // and the length says 511.
    EXPECT_EQ(init.initialization.cd_length, MATTER_CD_MAX - 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(init.initialization.cd_data), init.initialization.cd_length),
              kDeclaration.substr(0, MATTER_CD_MAX - 1));
    // Answers the Initialization frame, so the service does not go on waiting for it in the next
    // test.
    deliver(frame_of(MatterIntercomFrameTypeBackendReady));
}

TEST_F(MatterTest, SwitchRequestsSendOnlyChangesAndTheStateFollowsTheReports) {
    // Sets the starting point for the rows: the request for Off then equals the reported state and
    // sends nothing, while On differs and sends one frame.
    deliver(frame_of(MatterIntercomFrameTypeSwitchState, MatterSwitchStateOff));
    EXPECT_EQ(observed(), MatterSwitchStateOff);
    struct Row {
        MatterSwitchState request;
        std::vector<uint8_t> frames; // what goes to the co-processor
    };
    const Row rows[] = {
        {MatterSwitchStateOff, {}},
        {MatterSwitchStateOn, {MatterIntercomFrameTypeSwitchState}},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.request));
        EXPECT_EQ(matter_set_switch_state(matter_, row.request), MatterStatusOk);
        settle();
        const auto sent = take_sent();
        EXPECT_EQ(types(sent), row.frames);
        // The Off row sends no frame, so there is nothing to look at.
        if(!sent.empty()) {
            EXPECT_EQ(sent[0].switch_state.state, row.request);
        }
    }
    // Not until the co-processor reports it
    EXPECT_EQ(observed(), MatterSwitchStateOff);
    deliver(frame_of(MatterIntercomFrameTypeSwitchState, MatterSwitchStateOn));
    EXPECT_EQ(observed(), MatterSwitchStateOn);
    // A value beyond the enumeration changes nothing
    deliver(frame_of(MatterIntercomFrameTypeSwitchState, 7));
    EXPECT_EQ(observed(), MatterSwitchStateOn);
    EXPECT_EQ(matter_set_switch_startup_mode(matter_, MatterSwitchStartupModeToggle), MatterStatusOk);
    settle();
    const auto sent = take_sent();
    ASSERT_EQ(types(sent), std::vector<uint8_t>{MatterIntercomFrameTypeSwitchStartupMode});
    EXPECT_EQ(sent[0].switch_startup_mode.mode, MatterSwitchStartupModeToggle);
}

TEST_F(MatterTest, CommissioningAnswers) {
    struct Row {
        const char* name;
        std::function<void()> answer;
        MatterStatus status;
    };
    // A successful answer with awkward strings. All 256 bytes of the QR code are filled, so the
    // service has to cut it to 255 characters and a terminator; the manual code uses 11 bytes and
    // the zeros behind it end the string.
    MatterIntercomFrame codes = frame_of(MatterIntercomFrameTypePairingCodes, 1);
    std::memset(codes.pairing_codes.qr_code, 'Q', sizeof(codes.pairing_codes.qr_code)); // no terminator
    std::memcpy(codes.pairing_codes.manual_code, "34970112332", 11);
    const Row rows[] = {
        {"codes", [&] { deliver(codes); }, MatterStatusOk},
        {"unprovisioned", [] { deliver(frame_of(MatterIntercomFrameTypePairingCodes, 0)); }, MatterStatusUnprovisioned},
        {"silent", [] { advance(MATTER_RESPONSE_TIMEOUT_MS); }, MatterStatusTimeout},
        // A stray BackendReady is dropped and the wait goes on to the real answer
        {"stray first",
         [&] {
             deliver(frame_of(MatterIntercomFrameTypeBackendReady));
             deliver(codes);
         },
         MatterStatusOk},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MatterCommissioningInfo info{};
        Call call([&] { return matter_enable_commissioning(matter_, &info); });
        // Checked before the answer: the request frame is out, yet the caller is still blocked.
        EXPECT_EQ(types(take_sent()), std::vector<uint8_t>{MatterIntercomFrameTypeCommission});
        EXPECT_FALSE(call.done());
        // Each row plays its part here: deliver codes, deliver a refusal, let the full response
        // timeout pass, or send an unrelated frame first.
        row.answer();
        ASSERT_TRUE(call.done());
        EXPECT_EQ(call.status(), row.status);
        if(row.status == MatterStatusOk) {
            EXPECT_EQ(std::string(info.qr_code), std::string(255, 'Q'));
            EXPECT_STREQ(info.manual_code, "34970112332");
            EXPECT_EQ(info.window_duration_s, MATTER_WINDOW_DURATION_S);
        }
    }
}

TEST_F(MatterTest, ReportsWhileWaitingAreAppliedAndPublished) {
    // Makes the On below a real change of the observed state.
    deliver(frame_of(MatterIntercomFrameTypeSwitchState, MatterSwitchStateOff));
    MatterCommissioningInfo info{};
    Call call([&] { return matter_enable_commissioning(matter_, &info); });
    // These reports arrive while the service waits for pairing codes. None of them answers the
    // request, so they must be applied without ending the wait.
    deliver(frame_of(MatterIntercomFrameTypeSwitchState, MatterSwitchStateOn));
    deliver(frame_of(MatterIntercomFrameTypeCommissionStatus, MatterCommissioningStatusStarted));
    deliver(frame_of(MatterIntercomFrameTypeFabricCountUpdate, 2));
    deliver(frame_of(MatterIntercomFrameTypeFabricCountUpdate, 2)); // the same count is published again
    EXPECT_EQ(observed(), MatterSwitchStateOn);
    advance(MATTER_RESPONSE_TIMEOUT_MS);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), MatterStatusTimeout);
    const auto e = events();
    // Two fabric reports and one commissioning status. The switch report is absent because it goes
    // to the observable state and not to the event channel.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].type, MatterEventTypeCommissioning);
    EXPECT_EQ(e[0].commissioning.status, MatterCommissioningStatusStarted);
    EXPECT_EQ(e[1].type, MatterEventTypeFabricCountChanged);
    EXPECT_EQ(e[1].fabric_count, 2u);
    EXPECT_EQ(e[2].type, MatterEventTypeFabricCountChanged);
    MatterCommissionedFabrics fabrics{};
    // Finishes without a delivered frame: the service answers from what the earlier reports left
    // in its fabrics record.
    Call get([&] { return matter_get_commissioned_fabrics(matter_, &fabrics); });
    ASSERT_TRUE(get.done());
    EXPECT_EQ(get.status(), MatterStatusOk);
    EXPECT_EQ(fabrics.count, 2u);
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusStarted);
    EXPECT_NE(fabrics.last_status_at, 0u);
}

TEST_F(MatterTest, StrayAndUnknownFramesAreDroppedAndAFullQueueLosesOnlyTheExtraFrames) {
    orvo_test::LogCapture log;
    deliver(frame_of(MatterIntercomFrameTypeBackendReady));
    deliver(frame_of(MatterIntercomFrameTypePairingCodes, 1));
    deliver(frame_of(MatterIntercomFrameTypeMax));
    deliver(frame_of(200));
    deliver(frame_of(MatterIntercomFrameTypeCommission)); // a type the co-processor does not send
    // Ten bytes instead of 538. The double takes it, and the service is expected to turn it down
    // by its length.
    uint8_t short_frame[10] = {};
    EXPECT_TRUE(intercom_fake::deliver(IntercomChannelIdMatter, short_frame, sizeof(short_frame)));
    settle();
    EXPECT_NE(log.text().find("BackendReady answers no request"), std::string::npos);
    EXPECT_NE(log.text().find("Frame of type 9 dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Frame of type 200 dropped"), std::string::npos);
    EXPECT_NE(log.text().find("Dropping frame of 10 bytes"), std::string::npos);
    // While the service waits on a send that stalls, frames pile up in the 4-slot queue
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Stall);
    // With Off reported, the On request is a change and must be sent. That send stalls and keeps
    // the service busy.
    deliver(frame_of(MatterIntercomFrameTypeSwitchState, MatterSwitchStateOff));
    EXPECT_EQ(matter_set_switch_state(matter_, MatterSwitchStateOn), MatterStatusOk);
    settle();
    // Six reports meet four free slots: counts 1 to 4 are queued, 5 and 6 are lost.
    for(uint8_t i = 1; i <= 6; i++) deliver(frame_of(MatterIntercomFrameTypeFabricCountUpdate, i));
    const std::string text = log.text();
    size_t drops = 0;
    for(size_t at = text.find("Dropping frame"); at != std::string::npos; at = text.find("Dropping frame", at + 1)) {
        // The 17 characters tell the two messages apart: "Dropping frame of" reports the wrong
        // length from above, so only the other matches count as losses to a full queue.
        if(text.compare(at, 17, "Dropping frame of") != 0) drops++;
    }
    EXPECT_EQ(drops, 2u) << text;
    // Ends the stalled send; the service then works through its queue and publishes the four
    // reports that were kept, the last with count 4.
    advance(MATTER_TX_TIMEOUT_MS);
    const auto e = events();
    ASSERT_EQ(e.size(), MATTER_RX_QUEUE_SIZE);
    EXPECT_EQ(e.back().fabric_count, MATTER_RX_QUEUE_SIZE);
}

TEST_F(MatterTest, FactoryResetAnswersAfterTheResetFrameWasSent) {
    Call call([&] { return matter_factory_reset(matter_, MatterRebootManually); });
    // Done without any delivered frame: the call waits for the reset frame to be sent, not for an
    // answer from the co-processor.
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), MatterStatusOk);
    EXPECT_EQ(types(take_sent()), std::vector<uint8_t>{MatterIntercomFrameTypeReset});
    // A link that does not take the frame: the reset is reported as not done
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Stall);
    Call stalled([&] { return matter_factory_reset(matter_, MatterRebootManually); });
    // Still blocked, because the result depends on whether the frame leaves. Only the send timeout
    // decides it.
    EXPECT_FALSE(stalled.done());
    advance(MATTER_TX_TIMEOUT_MS);
    ASSERT_TRUE(stalled.done());
    EXPECT_EQ(stalled.status(), MatterStatusTimeout);
    EXPECT_TRUE(events().empty()); // no reboot announced for a manual reset
}

TEST_F(MatterTest, ATimedCallGivesUpAndTheLateAnswerIsDropped) {
    MatterCommissioningInfo info{};
    // A recognisable pattern instead of zeros, so that any later write to the caller's structure
    // shows up in the comparison.
    std::memset(&info, 0x5A, sizeof(info));
    const MatterCommissioningInfo before = info;
    // The caller's limit of 1000 ms is shorter than the service's 5000 ms wait for the
    // co-processor, so the caller leaves while the request is still open.
    Call call([&] { return matter_enable_commissioning_timed(matter_, &info, 1000); });
    advance(1000);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), MatterStatusTimeout);
    // The service still waits for the co-processor; its answer lands in the call's own record
    deliver(frame_of(MatterIntercomFrameTypePairingCodes, 1));
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
}

TEST_F(MatterTest, TheBackendStartsAgainWhenTheLinkComesBack) {
    // Losing the link sends nothing by itself; the return to Ok is what triggers the new
    // Initialization frame.
    intercom_fake::set_status(IntercomStatusErrorSync);
    settle();
    EXPECT_TRUE(take_sent().empty());
    intercom_fake::set_status(IntercomStatusOk);
    settle();
    const auto sent = take_sent();
    // Exactly one frame: a return of the link must not start the backend twice.
    ASSERT_EQ(types(sent), std::vector<uint8_t>{MatterIntercomFrameTypeInitialization});
    deliver(frame_of(MatterIntercomFrameTypeBackendReady));
    // An Ok that is not a return (the link stayed up) starts nothing
    intercom_fake::set_status(IntercomStatusOk);
    settle();
    EXPECT_TRUE(take_sent().empty());
}

} // namespace
