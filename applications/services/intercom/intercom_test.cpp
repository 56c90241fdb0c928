// The link service on the board model with the co-processor stand-in in this process: link-up,
// channel readiness both ways, receiving, sending and splitting into frames, frames outside the
// protocol, and the heartbeat and readiness time-outs on the virtual clock.
#include "intercom_internal.h"

#include <core/event_loop_test_support.h>
#include <core/record.h>
#include <core/sim_clock.h>
#include <eventually.h>
#include <orvo_hal_test_support.h>
#include <sim_coprocessor.h>
#include <sim_usart.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kUsart1 = 0;

// Waits in host time (bounded) until `done` holds; the outcome is `done`, not the time.
using quilbex_test::eventually;

struct Received {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;
    void add(const void* data, size_t size) {
        std::lock_guard<std::mutex> g(lock);
        const auto* p = static_cast<const uint8_t*>(data);
        frames.emplace_back(p, p + size);
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
};

void on_frame(const void* data, size_t size, void* context) {
    static_cast<Received*>(context)->add(data, size);
}

// A firmware thread running one call, so kernel waits happen where the firmware's would.
struct Call : orvo::test::Call {
    explicit Call(std::function<void()> body) : orvo::test::Call(std::move(body), "IntercomTestCall", 4096) {}
};

// Sizes of the frames in what USART1 transmitted (whole frames only).
std::vector<std::pair<uint8_t, uint16_t>> transmitted_frames() {
    const std::vector<uint8_t> bytes = sim_usart_transmitted(kUsart1);
    std::vector<std::pair<uint8_t, uint16_t>> out;
    for(size_t i = 0; i + INTERCOM_FRAME_SIZE <= bytes.size(); i += INTERCOM_FRAME_SIZE) {
        out.emplace_back(bytes[i], (uint16_t)(bytes[i + 1] | (bytes[i + 2] << 8)));
    }
    return out;
}

class IntercomService : public orvo_hal_test::Board {
protected:
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        boot();
        orvo_record_init();
        orvo_log_set_level(OrvoLogLevelDebug);
        sim_coprocessor_attach_board();
    }
    void TearDown() override {
        sim_coprocessor_detach();
        orvo_hal_test::Board::TearDown();
    }

    IntercomStatus status() {
        IntercomStatus s;
        orvo_state_get(intercom_get_state(intercom), &s);
        return s;
    }

    // Starts the service and waits until its record exists.
    void start_service() {
        service = orvo_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        orvo_thread_start(service);
        intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    }
    void start_linked() {
        start_service();
        ASSERT_TRUE(eventually([&] { return status() == IntercomStatusOk; })) << log();
        // The stand-in declares its channels once the device's first frame (its heartbeat) arrived
        ASSERT_TRUE(eventually([&] { return sim_coprocessor_host_heartbeats() >= 1; }));
        ASSERT_TRUE(eventually([&] {
            return orvo_event_flag_get(intercom->channels[IntercomChannelIdStatusLights].flags) &
                   INTERCOM_CHANNEL_FLAG_READY;
        }));
    }
    // No frame in flight: the transmit frame is free again.
    bool wait_idle() {
        return eventually([&] { return orvo_semaphore_get_count(intercom->tx_semaphore) == 1; });
    }
    IntercomChannel* open(IntercomChannelId id, IntercomRxCallback cb, void* ctx) {
        IntercomChannel* channel = nullptr;
        {
            Call call([&] { channel = intercom_channel_open(intercom, id, cb, ctx); });
        }
        return channel;
    }

    OrvoThread* service = nullptr;
    Intercom* intercom = nullptr;
};

TEST_F(IntercomService, ComesUpAndChannelsMeet) {
    start_linked();
    EXPECT_EQ(log().find("[E]"), std::string::npos) << log();
    for(const char* line : {"OTHER side ready: Input", "OTHER side ready: StatusLights"}) {
        EXPECT_TRUE(eventually([&] { return log().find(line) != std::string::npos; })) << line;
    }

    Received received;
    IntercomChannel* input = open(IntercomChannelIdInput, on_frame, &received);
    ASSERT_NE(input, nullptr);
    EXPECT_NE(log().find("THIS side ready: Input"), std::string::npos);
    ASSERT_TRUE(eventually([] { return sim_coprocessor_host_channel_ready(IntercomChannelIdInput); }));

    // One 4-byte message per frame, in order; the first is the switch position the co-processor
    // reports at every link start (Kivo: never moved)
    ASSERT_TRUE(sim_coprocessor_inject_button(1, 0));
    ASSERT_TRUE(sim_coprocessor_inject_encoder(-2));
    ASSERT_TRUE(eventually([&] { return received.count() == 4; }));
    std::lock_guard<std::mutex> g(received.lock);
    EXPECT_EQ(received.frames[0], (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(received.frames[1], (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(received.frames[2], (std::vector<uint8_t>{2, 0, 0xFF, 0xFF}));
    EXPECT_EQ(received.frames[3], (std::vector<uint8_t>{2, 0, 0xFF, 0xFF}));
}

TEST_F(IntercomService, SendsAndSplitsIntoFrames) {
    start_linked();
    IntercomChannel* lights = open(IntercomChannelIdStatusLights, nullptr, nullptr);

    const uint8_t command[6] = {0, 3, 0x10, 0x20, 0x30, 0xFF};
    size_t sent = 0;
    {
        Call call([&] { sent = intercom_tx(lights, command, sizeof(command), 5000); });
    }
    EXPECT_EQ(sent, 6u);
    ASSERT_TRUE(eventually([] { return sim_coprocessor_last_status_lights().count == 1; }));
    EXPECT_EQ(sim_coprocessor_last_status_lights().bytes, (std::array<uint8_t, 6>{0, 3, 0x10, 0x20, 0x30, 0xFF}));

    struct Case {
        size_t size;
        std::vector<uint16_t> frames;
    } cases[] = {
        {1019, {1019}},
        {1020, {1019, 1}},
        {3000, {1019, 1019, 962}},
    };
    std::vector<uint8_t> payload(3000, 0x42);
    for(const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(wait_idle());
        sim_usart_clear_transmitted(kUsart1);
        {
            Call call([&] { sent = intercom_tx(lights, payload.data(), c.size, 5000); });
        }
        EXPECT_EQ(sent, c.size);
        ASSERT_TRUE(eventually([&] { return transmitted_frames().size() >= c.frames.size(); }));
        std::vector<uint16_t> sizes;
        for(auto& f : transmitted_frames()) {
            if(f.first == IntercomChannelIdStatusLights) sizes.push_back(f.second);
        }
        EXPECT_EQ(sizes, c.frames);
    }
    EXPECT_EQ(status(), IntercomStatusOk);
}

// Frames with a right check that lie outside the protocol are dropped; the link stays up.
TEST_F(IntercomService, FramesOutsideTheProtocolAreDropped) {
    start_linked();
    Received received;
    open(IntercomChannelIdInput, on_frame, &received);
    ASSERT_TRUE(eventually([] { return sim_coprocessor_host_channel_ready(IntercomChannelIdInput); }));

    struct Case {
        uint8_t channel;
        std::vector<uint8_t> payload;
        const char* line;
    } cases[] = {
        {12, {1, 2, 3, 4}, "Frame for unknown channel 12 dropped"},
        {11, {1, 0, 0}, "Meta frame of size 3 dropped"},
        {11, {9, 0}, "Meta frame of unknown type 9 dropped"},
        {11, {0, 11}, "ChannelReady for unknown channel 11 dropped"},
        {IntercomChannelIdCli, {1}, "Receive callback is NOT set, but other side is sending data"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(sim_coprocessor_send(c.channel, c.payload.data(), c.payload.size()));
        EXPECT_TRUE(eventually([&] { return log().find(c.line) != std::string::npos; }));
    }
    // Still receiving (after the switch position reported at the link start)
    ASSERT_TRUE(sim_coprocessor_inject_switch(3));
    EXPECT_TRUE(eventually([&] { return received.count() == 2; }));
    EXPECT_EQ(status(), IntercomStatusOk);
}

TEST_F(IntercomService, CorruptFrameIsAFramingError) {
    start_linked();
    sim_coprocessor_set_fault(SimCoprocessorFault::CorruptFrame);
    ASSERT_TRUE(sim_coprocessor_send(IntercomChannelIdCli, "x", 1));
    ASSERT_TRUE(eventually([&] { return status() == IntercomStatusErrorFraming; }));
    EXPECT_TRUE(eventually(
        [&] { return log().find("Unrecoverable error encountered. Suspending service...") != std::string::npos; }));
    EXPECT_NE(log().find("Corrupt frame received"), std::string::npos);
    // The receive thread writes the dump after the status changed
    EXPECT_TRUE(eventually([&] { return log().find("\r\ncheck: 0x") != std::string::npos; }));
    // (other threads' lines may fall between the dump's pieces)
    EXPECT_NE(log().find("chan : 4\r\nsize : 1\r\ndata : \r\n"), std::string::npos);
    EXPECT_NE(log().find("78 00 00 00 "), std::string::npos);
}

TEST_F(IntercomService, OpeningBeforeTheLinkIsUpWaitsForIt) {
    sim_coprocessor_set_fault(SimCoprocessorFault::Absent);
    start_service();
    Received received;
    IntercomChannel* channel = nullptr;
    Call call([&] { channel = intercom_channel_open(intercom, IntercomChannelIdInput, on_frame, &received); });
    // Without presence the link cannot be Ok, so the opener is still waiting
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_FALSE(call.done());
    EXPECT_EQ(status(), IntercomStatusUnknown);
    sim_coprocessor_set_fault(SimCoprocessorFault::None);
    ASSERT_TRUE(eventually([&] { return call.done(); })) << log();
    EXPECT_EQ(status(), IntercomStatusOk);
    EXPECT_EQ(channel, &intercom->channels[IntercomChannelIdInput]);
}

// Heartbeat frames USART1 sent (after the handshake's hash bytes).
size_t heartbeats_sent() {
    const std::vector<uint8_t> bytes = sim_usart_transmitted(kUsart1);
    const size_t first = strlen(intercom_get_version_string());
    size_t count = 0;
    for(size_t i = first; i + INTERCOM_FRAME_SIZE <= bytes.size(); i += INTERCOM_FRAME_SIZE) {
        if(bytes[i] == INTERCOM_META_CHANNEL && bytes[i + 3] == IntercomMetaFrameTypeHeartbeat) count++;
    }
    return count;
}

// Readiness and heartbeat are rules in time: once the link is up (in real time) the clock turns
// virtual and moves a millisecond at a time until the next heartbeat, whose time is then known.
TEST_F(IntercomService, HeartbeatEveryFiveSecondsAndReadinessTimeOut) {
    start_linked();
    for(const char* line : {"OTHER side ready: Input", "OTHER side ready: StatusLights"}) {
        ASSERT_TRUE(eventually([&] { return log().find(line) != std::string::npos; })) << line;
    }
    ASSERT_TRUE(wait_idle());
    sim_clock_set_virtual(true);
    const size_t first = heartbeats_sent();
    for(int step = 0; step < 5001 && heartbeats_sent() == first; step++) {
        ASSERT_TRUE(sim_clock_advance(1));
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    }
    ASSERT_EQ(heartbeats_sent(), first + 1);
    for(size_t i = first + 2; i <= first + 4; i++) {
        ASSERT_TRUE(sim_clock_advance(4999));
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
        EXPECT_EQ(heartbeats_sent(), i - 1);
        ASSERT_TRUE(sim_clock_advance(1));
        EXPECT_TRUE(eventually([&] { return heartbeats_sent() == i; })) << i;
    }

    // The stand-in never declares Debug ready: a send gives up at its time-out and frames nothing
    IntercomChannel* debug = nullptr;
    {
        Call open_call([&] { debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr); });
        ASSERT_TRUE(eventually([&] { return open_call.done(); }));
    }
    ASSERT_TRUE(wait_idle());
    sim_usart_clear_transmitted(kUsart1);
    size_t sent = 99;
    Call call([&] { sent = intercom_tx(debug, "abc", 3, 700); });
    ASSERT_TRUE(sim_clock_advance(699));
    EXPECT_FALSE(call.done());
    ASSERT_TRUE(sim_clock_advance(1));
    EXPECT_TRUE(eventually([&] { return call.done(); }));
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(sim_usart_transmitted(kUsart1).empty());
    EXPECT_EQ(status(), IntercomStatusOk);
}

// A peer that holds the flow control: the frame in flight is given 1000 ms, then the link is lost
// for good and later sends wait out their own time-out.
TEST_F(IntercomService, TransmissionStuckForASecondIsATimeout) {
    start_linked();
    ASSERT_TRUE(wait_idle());
    IntercomChannel* lights = open(IntercomChannelIdStatusLights, nullptr, nullptr);
    ASSERT_TRUE(wait_idle());
    sim_coprocessor_set_fault(SimCoprocessorFault::StalledFlowControl);
    sim_clock_set_virtual(true);
    size_t sent = 99;
    {
        Call call([&] { sent = intercom_tx(lights, "abcdef", 6, 5000); });
        ASSERT_TRUE(eventually([&] { return call.done(); }));
    }
    EXPECT_EQ(sent, 6u); // framed and handed to the transmitter
    ASSERT_TRUE(sim_clock_advance(999));
    EXPECT_EQ(status(), IntercomStatusOk);
    ASSERT_TRUE(sim_clock_advance(1));
    EXPECT_TRUE(eventually([&] { return status() == IntercomStatusErrorTimeout; }));
    EXPECT_TRUE(eventually(
        [&] { return log().find("Unrecoverable error encountered. Suspending service...") != std::string::npos; }));
    EXPECT_NE(log().find("Other side is not responding"), std::string::npos);

    Call late([&] { sent = intercom_tx(lights, "abcdef", 6, 300); });
    ASSERT_TRUE(sim_clock_advance(299));
    EXPECT_FALSE(late.done());
    ASSERT_TRUE(sim_clock_advance(1));
    EXPECT_TRUE(eventually([&] { return late.done(); }));
    EXPECT_EQ(sent, 0u);
}

// No presence: the synchronisation gives up 2000 ms after it started (after the 20 ms reset pulse).
TEST_F(IntercomService, NoPresenceWithinTwoSecondsIsASyncError) {
    sim_coprocessor_set_fault(SimCoprocessorFault::Absent);
    sim_clock_set_virtual(true);
    start_service();
    ASSERT_TRUE(sim_clock_advance(2000));
    EXPECT_EQ(status(), IntercomStatusUnknown);
    ASSERT_TRUE(sim_clock_advance(100));
    EXPECT_TRUE(eventually([&] { return status() == IntercomStatusErrorSync; }));
    EXPECT_TRUE(eventually(
        [&] { return log().find("Unrecoverable error encountered. Suspending service...") != std::string::npos; }));
    const std::string text = log();
    const size_t presence = text.find("No presence signal from the other side");
    const size_t failed = text.find("Failed to sync with the other side");
    ASSERT_NE(presence, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(presence, failed);
    // Neither the receive nor the heartbeat thread ever ran: nothing but the reset reached the line
    EXPECT_TRUE(sim_usart_transmitted(kUsart1).empty());
}

} // namespace
