// The GATT service mirror against a test double of the co-processor link: the frames it sends,
// the characteristic state machine with its sequence numbers and locks, and the frame check that
// keeps bad input from the co-processor out.
#include "ble_internal.h"
#include "ble_streaming.h"

#include <core/kernel.h>
#include <core/record.h>
#include <core/sim_clock.h>
#include <intercom_fake.h>

#include <applications.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

// The GUI library behind the state stream reaches the command table; this test has no commands.
extern "C" {
// Drives one service object, index 5, without a BLE thread: a test calls the service functions
// itself, moves queued messages into ble_service_process and reads the resulting frames back from
// the intercom fake. peer_frame builds what the co-processor would send, and parse turns sent
// bytes back into records. The fixture completes the Init exchange first, so its tests start with
// a ready service and both characteristics idle. Calls that block run on a helper thread while the
// test thread moves the virtual clock. The last two tests call plain functions and need no
// fixture.
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[] = {{nullptr, "none", 0, 0}};
// The array has one filler entry because standard C++ has no zero-length arrays; the count of 0 is
// what marks the table as empty.
const size_t TANDREL_CLI_COMMANDS_COUNT = 0;
}

namespace {

// Never returns, so the thread started with it lasts as long as the test process.
int32_t idle_service(void*) {
    for(;;) orvo_delay_ms(1000);
}

// One characteristic entry of a frame. The data size of the wire format is not kept apart: it is
// value.size().
struct Record {
    uint16_t index;
    uint8_t frame_type;
    uint32_t seq_num;
    std::vector<uint8_t> value;
};

struct Frame {
    BleIntercomFrameHeader header;
    std::vector<Record> records;
};

// Walks the layout header, 4-byte record count, then for each record its own header followed by
// data_size bytes. The count and sizes are used as they come, so the input must be a complete
// service frame.
Frame parse(const std::vector<uint8_t>& bytes) {
    Frame f{};
    std::memcpy(&f.header, bytes.data(), sizeof(f.header));
    uint32_t count;
    std::memcpy(&count, bytes.data() + sizeof(f.header), 4);
    size_t at = sizeof(f.header) + 4;
    for(uint32_t i = 0; i < count; i++) {
        BleCharacteristicDataHeader h;
        // Copied out rather than cast: a record header follows a value of arbitrary length and may
        // start at an unaligned offset.
        std::memcpy(&h, bytes.data() + at, sizeof(h));
        at += sizeof(h);
        f.records.push_back({h.index, h.frame_type, h.seq_num, {bytes.begin() + at, bytes.begin() + at + h.data_size}});
        at += h.data_size;
    }
    return f;
}

// A service frame as the co-processor sends it
BleServiceMessage peer_frame(uint8_t command, uint8_t frame_type, const std::vector<Record>& records) {
    // The first 4 bytes are reserved for the record count; the records are appended behind them.
    std::vector<uint8_t> pack(4);
    const uint32_t count = static_cast<uint32_t>(records.size());
    std::memcpy(pack.data(), &count, 4);
    for(const Record& r : records) {
        BleCharacteristicDataHeader h{r.index, static_cast<uint16_t>(r.value.size()), r.frame_type, r.seq_num};
        const auto* p = reinterpret_cast<const uint8_t*>(&h);
        pack.insert(pack.end(), p, p + sizeof(h));
        pack.insert(pack.end(), r.value.begin(), r.value.end());
    }
    BleServiceMessage m{};
    // The last field counts the pack only, without this header, whereas m.size below covers both.
    BleIntercomFrameHeader h{
        1, command, 5, 0, BleIntercomFrameSourceService, frame_type, static_cast<uint32_t>(pack.size())};
    std::memcpy(m.bytes, &h, sizeof(h));
    std::memcpy(m.bytes + sizeof(h), pack.data(), pack.size());
    m.size = static_cast<uint16_t>(sizeof(h) + pack.size());
    m.service_index = 5;
    return m;
}

// Each test gets its own queue and service object, but the channel and the Ble object are shared
// by the whole suite. Whatever a test sets on the shared two must be undone before the next test
// runs.
class BleServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        intercom_fake::start_with_service("BleTestIdle", 1024, idle_service);
        intercom_fake::set_status(IntercomStatusOk);
    }

    void SetUp() override {
        intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
        auto* intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
        // A function-local static is initialised once: the first test opens the channel and later
        // tests reuse it.
        static IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdBle, nullptr, nullptr);
        queue_ = orvo_message_queue_alloc(6, sizeof(BleServiceMessage));
        // The UART callbacks land in the service object; none is set here
        static Ble* ble = [] {
            auto* b = new Ble();
            b->uart_lock = orvo_mutex_alloc(OrvoMutexTypeRecursive);
            return b;
        }();
        ble_ = ble;
        // Config 5 has to match the service index that peer_frame writes into its frames.
        service_ = ble_service_alloc(BLE_SERVICE_CONFIGS[5], queue_, channel, ble);
        // Our start: both characteristics go out as Requests with their initial values
        intercom_fake::clear_sent();
        // This only queues the Init message; the frame goes out when process_queued hands it to
        // the service.
        ble_service_enqueue_init(service_);
        process_queued();
        const Frame init = last_sent();
        EXPECT_EQ(init.header.command, BleServiceCommandInit);
        EXPECT_EQ(init.header.frame_type, BleIntercomFrameTypeRequest);
        EXPECT_EQ(init.header.num, 0u);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // service whose Init went wrong.
        ASSERT_EQ(init.records.size(), 2u);
        for(const Record& r : init.records) {
            EXPECT_EQ(r.frame_type, BleIntercomFrameTypeRequest);
            EXPECT_EQ(r.seq_num, 0u);
            // The initial value goes out at the full 237 bytes, although nothing has been written
            // yet.
            EXPECT_EQ(r.value, std::vector<uint8_t>(237, 0));
        }
        EXPECT_FALSE(ble_service_is_ready(service_));
        // The Response names both characteristics with the sequence number 0 of the Request and
        // carries no values. Only after it does the service report ready.
        const auto answer =
            peer_frame(BleServiceCommandInit, BleIntercomFrameTypeResponse,
                       {{0, BleIntercomFrameTypeResponse, 0, {}}, {1, BleIntercomFrameTypeResponse, 0, {}}});
        EXPECT_TRUE(ble_service_process(service_, &answer));
        EXPECT_TRUE(ble_service_is_ready(service_));
        // Drops the Init frame, so that a test sees only frames it caused itself.
        intercom_fake::clear_sent();
    }

    void TearDown() override {
        // The shared Ble object must not keep a pointer to the service freed on the next line.
        // Only the stream test sets it; for the others this changes nothing.
        ble_->services[5] = nullptr;
        ble_service_free(service_);
        orvo_message_queue_free(queue_);
    }

    // Plays the part of the BLE thread. With a timeout of 0 the loop ends as soon as the queue is
    // empty.
    void process_queued() {
        BleServiceMessage m;
        while(orvo_message_queue_get(queue_, &m, 0) == OrvoStatusOk) ble_service_process(service_, &m);
    }

    static Frame last_sent() {
        const auto sent = intercom_fake::sent();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with
        // a result; the empty Frame below keeps back() from being called on an empty list.
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? Frame{} : parse(sent.back().bytes);
    }

    // A write that waits on the virtual clock: the clock moves on until the write returns
    bool write_waiting(uint16_t index, const std::vector<uint8_t>& value) {
        std::atomic<bool> done{false};
        // Needs no atomic: it is read only after join, which orders the writer's store before the
        // read.
        bool result = false;
        std::thread writer([&] {
            result = ble_service_write_data(service_, index, value.data(), value.size());
            done = true;
        });
        // Each turn moves the virtual clock by 50 ms and gives the writer 2 ms of real time, so a
        // limit of 250 ms is used up after about five turns.
        while(!done) {
            sim_clock_advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        writer.join();
        return result;
    }

    OrvoMessageQueue* queue_ = nullptr;
    BleServiceObject* service_ = nullptr;
    Ble* ble_ = nullptr;
};

TEST_F(BleServiceTest, LocalWritesWaitForTheResponseAndCarrySequenceNumbers) {
    const std::vector<uint8_t> value(237, 0xAB);
    // The characteristic is idle, so this returns at once with the value queued; nothing is sent
    // before process_queued.
    ASSERT_TRUE(ble_service_write_data(service_, 1, value.data(), value.size()));
    // A second write before the acknowledgement fails once the lock's 250 ms have passed
    EXPECT_FALSE(write_waiting(1, value));
    process_queued();
    Frame update = last_sent();
    EXPECT_EQ(update.header.command, BleServiceCommandUpdate);
    // Number 1 also shows that the refused second write sent no frame of its own, as this one
    // would then be number 2.
    EXPECT_EQ(update.header.num, 1u); // the Init frame was number 0
    ASSERT_EQ(update.records.size(), 1u);
    EXPECT_EQ(update.records[0].index, 1u);
    EXPECT_EQ(update.records[0].seq_num, 1u);
    EXPECT_EQ(update.records[0].value, value);

    const auto ack =
        peer_frame(BleServiceCommandUpdate, BleIntercomFrameTypeResponse, {{1, BleIntercomFrameTypeResponse, 1, {}}});
    ble_service_process(service_, &ack);
    // Called directly on the test thread: success without moving the clock shows that the Response
    // released the lock.
    EXPECT_TRUE(ble_service_write_data(service_, 1, value.data(), 10));
    process_queued();
    update = last_sent();
    ASSERT_EQ(update.records.size(), 1u);
    EXPECT_EQ(update.records[0].seq_num, 2u);
    // The value goes out at its written length and is not padded to 237 bytes.
    EXPECT_EQ(update.records[0].value.size(), 10u);
    // A value longer than the characteristic is refused at once
    const std::vector<uint8_t> too_long(238, 1);
    // Without this acknowledgement the characteristic would still be locked, and the refusal below
    // could come from the lock instead of the length, 238 against 237.
    const auto ack2 =
        peer_frame(BleServiceCommandUpdate, BleIntercomFrameTypeResponse, {{1, BleIntercomFrameTypeResponse, 2, {}}});
    ble_service_process(service_, &ack2);
    EXPECT_FALSE(ble_service_write_data(service_, 1, too_long.data(), too_long.size()));
}

TEST_F(BleServiceTest, ALostResponseReleasesTheLockAfterItsTimeLimit) {
    const std::vector<uint8_t> value(5, 7);
    ASSERT_TRUE(ble_service_write_data(service_, 1, value.data(), value.size()));
    process_queued();
    // The time is an argument, so the clock itself need not move. One tick short of the limit the
    // wait goes on, exactly at the limit it ends. This relies on the tick standing still between
    // the send and both checks.
    ble_service_check_timeouts(service_, orvo_get_tick() + orvo_ms_to_ticks(BLE_RESPONSE_TIMEOUT_MS) - 1);
    EXPECT_EQ(service_->characteristics[1].state, BleCharacteristicStateWaitResponse);
    ble_service_check_timeouts(service_, orvo_get_tick() + orvo_ms_to_ticks(BLE_RESPONSE_TIMEOUT_MS));
    EXPECT_EQ(service_->characteristics[1].state, BleCharacteristicStateIdle);
    EXPECT_TRUE(ble_service_write_data(service_, 1, value.data(), value.size()));
    // The session reset of the tunnel releases it as well
    process_queued();
    // No Response came and no time has passed, so only this call can have made the next write
    // possible.
    ble_service_release_characteristic(service_, 1);
    EXPECT_TRUE(ble_service_write_data(service_, 1, value.data(), value.size()));
}

TEST_F(BleServiceTest, PeerRequestsAreAppliedAnsweredOrRefused) {
    struct Case {
        const char* what;
        uint32_t seq_num;
        std::vector<uint8_t> value;
        bool applied;
    };
    // The cases run in order on the same characteristic and build on each other: the dropped third
    // value must leave {4, 5} from the second in place.
    const Case cases[] = {
        {"matching sequence number", 1, {1, 2, 3}, true},
        {"other sequence number (a warning)", 9, {4, 5}, true},
        {"zero-length value: dropped, still answered", 3, {}, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first data_size bytes are the current value, so the snapshot stops there.
        std::vector<uint8_t> before(service_->characteristics[0].value.begin(),
                                    service_->characteristics[0].value.begin() + service_->characteristics[0].data_size);
        intercom_fake::clear_sent();
        const auto request = peer_frame(BleServiceCommandUpdate, BleIntercomFrameTypeRequest,
                                        {{0, BleIntercomFrameTypeRequest, c.seq_num, c.value}});
        ble_service_process(service_, &request);
        const Frame answer = last_sent();
        EXPECT_EQ(answer.header.command, BleServiceCommandUpdate);
        EXPECT_EQ(answer.header.frame_type, BleIntercomFrameTypeResponse);
        ASSERT_EQ(answer.records.size(), 1u);
        EXPECT_EQ(answer.records[0].frame_type, BleIntercomFrameTypeResponse);
        EXPECT_TRUE(answer.records[0].value.empty());
        const auto& ch = service_->characteristics[0];
        std::vector<uint8_t> now(ch.value.begin(), ch.value.begin() + ch.data_size);
        EXPECT_EQ(now, c.applied ? c.value : before);
        EXPECT_EQ(ch.state, BleCharacteristicStateIdle);
    }
    // A peer Request while our own Request on it waits for its Response is a decode error
    const std::vector<uint8_t> value(3, 9);
    ASSERT_TRUE(ble_service_write_data(service_, 0, value.data(), value.size()));
    process_queued();
    // Removes the Update frame just sent; otherwise the check below for no answer would find it.
    intercom_fake::clear_sent();
    const auto clash =
        peer_frame(BleServiceCommandUpdate, BleIntercomFrameTypeRequest, {{0, BleIntercomFrameTypeRequest, 0, {1}}});
    ble_service_process(service_, &clash);
    EXPECT_EQ(service_->characteristics[0].state, BleCharacteristicStateWaitResponse);
    EXPECT_TRUE(intercom_fake::sent().empty());
}

// The state stream's pieces as the phone receives them: the peer acknowledges each "HM10 Tx" value
// (or loses the acknowledgement of piece `lost`), on a thread of its own as the BLE thread would
TEST_F(BleServiceTest, StreamMessagesGoOutInAcknowledgedPiecesAndCountOnlyWhenAllArrived) {
    // The stream's HM10 writes reach this service, and so queue_, through this entry.
    ble_->services[5] = service_;
    BleStreaming* stream = ble_streaming_alloc(ble_);
    // Set by hand because no stream thread is started: ble_streaming_send_data stops sending as
    // soon as `run` is false.
    stream->run = true;
    // Stands in for the callback that the stream thread would install: it lets the sender go on to
    // its next piece.
    ble_uart_set_tx_done_callback(
        ble_, BleUartChannelHM10, [](void* s) { orvo_semaphore_release(static_cast<BleStreaming*>(s)->wait_tx); },
        stream);
    struct Case {
        size_t size;
        int lost; // the piece whose acknowledgement is lost, -1 none
        std::vector<uint16_t> sizes;
        bool sent;
    };
    // 500 bytes make 231 + 231 + 38. With piece 1 lost, the third piece is never sent, and an
    // empty message counts as not sent.
    const Case cases[] = {
        {500, -1, {231, 231, 38}, true},
        {231, -1, {231}, true},
        {500, 1, {231, 231}, false}, // the first piece arrived, the message did not
        {0, -1, {}, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> message(c.size);
        // The pattern repeats every 256 bytes, not every 231, so pieces start differently: the
        // second with 231, the third with 462 - 256 = 206. A piece cut at the wrong offset is
        // noticed.
        for(size_t i = 0; i < c.size; i++) message[i] = static_cast<uint8_t>(i);
        std::vector<BleStreamingData> pieces;
        std::atomic<bool> done{false};
        bool sent = false;
        // The sender blocks until each piece is acknowledged, and the acknowledgement comes from
        // the loop below, so the two need separate threads.
        std::thread sender([&] {
            sent = ble_streaming_send_data(stream, message.data(), message.size());
            done = true;
        });
        uint32_t seq = 1 + 0;
        // Handles at most one message a turn and then moves the clock 10 ms, so the 250 ms wait
        // for a lost acknowledgement ends after about 25 turns.
        while(!done) {
            BleServiceMessage m;
            if(orvo_message_queue_get(queue_, &m, 0) == OrvoStatusOk) {
                intercom_fake::clear_sent();
                ble_service_process(service_, &m);
                for(const auto& out : intercom_fake::sent()) {
                    const Frame f = parse(out.bytes);
                    for(const Record& r : f.records) {
                        BleStreamingData piece;
                        ASSERT_EQ(r.value.size(), sizeof(piece));
                        std::memcpy(&piece, r.value.data(), sizeof(piece));
                        pieces.push_back(piece);
                        seq = r.seq_num;
                        // The index of the piece just stored is at least 0, so a `lost` of -1
                        // never matches.
                        if(static_cast<int>(pieces.size()) - 1 == c.lost) {
                            ble_service_release_characteristic(service_, 1); // as the time limit would
                            continue;
                        }
                        // Processing this Response fires the tx-done callback, which wakes the
                        // sender.
                        const auto ack = peer_frame(BleServiceCommandUpdate, BleIntercomFrameTypeResponse,
                                                    {{1, BleIntercomFrameTypeResponse, seq, {}}});
                        ble_service_process(service_, &ack);
                    }
                }
            }
            sim_clock_advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sender.join();
        EXPECT_EQ(sent, c.sent);
        ASSERT_EQ(pieces.size(), c.sizes.size());
        size_t at = 0;
        for(size_t i = 0; i < pieces.size(); i++) {
            // The header is packed: its fields are read by value, never bound to a reference
            EXPECT_EQ(static_cast<size_t>(pieces[i].header.num), i);
            // Rounded up: (500 + 230) / 231 is 3. The lost case announces 3 as well, though only
            // two pieces arrive.
            EXPECT_EQ(static_cast<size_t>(pieces[i].header.count), (c.size + 230) / 231);
            EXPECT_EQ(static_cast<size_t>(pieces[i].header.size), static_cast<size_t>(c.sizes[i]));
            EXPECT_EQ(0, std::memcmp(pieces[i].data, message.data() + at, c.sizes[i]));
            // In the 38-byte piece, bytes 38 to 230 must be zero and not left over from the piece
            // before.
            for(size_t k = c.sizes[i]; k < BLE_STREAMING_DATA_SIZE; k++) EXPECT_EQ(pieces[i].data[k], 0) << k;
            at += c.sizes[i];
        }
    }
    // The Ble object outlives this test, so the callback must not keep pointing at its stream.
    ble_uart_set_tx_done_callback(ble_, BleUartChannelHM10, nullptr, nullptr);
}

TEST(BleFrameCheckTest, BadFramesFromTheCoprocessorAreDropped) {
    // data_size and the real length are separate arguments, so that a case can make them disagree.
    auto frame = [](uint8_t command, uint16_t service, uint8_t source, uint8_t type, uint32_t data_size, size_t size) {
        std::vector<uint8_t> f(size, 0);
        BleIntercomFrameHeader h{1, command, service, 0, source, type, data_size};
        // The 10-byte case gets only the first 10 bytes of the header, so the copy stays inside
        // the vector.
        std::memcpy(f.data(), &h, std::min(sizeof(h), size));
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // Each bad frame is meant to break one rule. The 1005-byte one has 14 + 991 = 1005, so its
    // sizes agree and only the length limit can reject it.
    const Case cases[] = {
        {"system response", frame(5, 0, 1, 2, 19, 33), true},
        {"service update", frame(4, 5, 2, 1, 4, 18), true},
        {"shorter than the header", frame(5, 0, 1, 2, 0, 10), false},
        {"data size beyond the frame", frame(5, 0, 1, 2, 100, 33), false},
        {"longer than 1004 bytes", frame(4, 5, 2, 1, 991, 1005), false},
        {"unknown source", frame(5, 0, 0, 2, 0, 14), false},
        {"unknown frame type", frame(5, 0, 1, 0, 0, 14), false},
        {"service index 6", frame(4, 6, 2, 1, 0, 14), false},
        {"system command 8", frame(8, 0, 1, 2, 0, 14), false},
        {"service command 0", frame(0, 3, 2, 1, 0, 14), false},
    };
    for(const Case& c : cases) {
        // Reset for each case, so that a reason left by an earlier one cannot satisfy the check.
        const char* reason = nullptr;
        EXPECT_EQ(ble_frame_check(c.bytes.data(), c.bytes.size(), &reason), c.valid) << c.what;
        if(!c.valid) {
            EXPECT_NE(reason, nullptr) << c.what;
        }
    }
}

// The two values differ in bits 1, 5 and 6 only: 0x04A3 xor 0x04C1 is 0x62.
TEST(BleBatteryTest, PowerStateFollowsTheBatteryLevelStatusLayout) {
    EXPECT_EQ(ble_battery_power_state(true), 0x04A3);
    EXPECT_EQ(ble_battery_power_state(false), 0x04C1);
}

} // namespace
