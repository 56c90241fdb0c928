// The state publisher on the virtual clock: coalescing, rate limits, heartbeats, pausing, complete
// snapshots and the transport slots.
#include "state_publisher_internal.h"

#include <core/event_loop_test_support.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <orvo_hal_rtc.h>
#include <orvo_hal_test_support.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/** What a test reads back from one message: the timestamp and each update's member and bytes. */
struct Received {
    uint64_t timestamp = 0;
    // One entry for each update, in message order: the member's tag, then its encoded body without
    // key and length.
    std::vector<std::pair<uint32_t, Bytes>> updates;
    bool has_error = false;
};

// Reads a protobuf varint at *i and moves *i past it. Each byte gives seven bits, lowest group
// first, and a clear top bit ends the number: 0xAC 0x02 gives 44 + (2 << 7) = 300.
uint64_t varint(const Bytes& b, size_t* i) {
    uint64_t v = 0;
    for(int shift = 0; *i < b.size(); shift += 7) {
        uint8_t c = b[(*i)++];
        v |= uint64_t{c & 0x7fu} << shift;
        if(!(c & 0x80)) break;
    }
    return v;
}

// Splits an encoded State into its top-level fields and expects a whole, well-formed message. A
// key is the field number shifted left by three plus the wire type, so 0x09 is field 1 with eight
// fixed bytes, while 0x12 and 0x1a are fields 2 and 3 with a length in front.
Received parse(const Bytes& b) {
    Received r;
    size_t i = 0;
    while(i < b.size()) {
        const uint64_t key = varint(b, &i);
        if(key == 0x09) {
            // Fixed 64-bit fields are little-endian on the wire, so the plain copy needs a
            // little-endian host.
            memcpy(&r.timestamp, &b[i], 8);
            i += 8;
            continue;
        }
        const size_t len = varint(b, &i);
        Bytes body(b.begin() + i, b.begin() + i + len);
        i += len;
        if(key == 0x12) {
            size_t j = 0;
            // The update's own key is read as a varint too, because a tag above 15 no longer fits
            // in one byte. Shifting out the three wire type bits leaves the tag.
            const uint32_t tag = static_cast<uint32_t>(varint(body, &j) >> 3);
            const size_t inner = varint(body, &j);
            r.updates.emplace_back(tag, Bytes(body.begin() + j, body.begin() + j + inner));
        } else if(key == 0x1a) {
            r.has_error = true;
        }
    }
    return r;
}

// A transport's receiving end. The publisher's callback fills it while the test thread empties it,
// hence the mutex. The publisher keeps its address, so a sink must stay in place while its
// transport exists.
struct Sink {
    std::mutex m;
    std::vector<Received> got;
    StatePublisher* publisher = nullptr;
    StatePublisherTransportHandle handle = 0;
    size_t pause_after = SIZE_MAX; // pauses itself once it holds this many messages

    // Hands over what has arrived and leaves the list empty, so each call sees only the messages
    // since the one before. It also restarts the count that pause_after is compared with.
    std::vector<Received> take() {
        std::lock_guard<std::mutex> g(m);
        std::vector<Received> out;
        out.swap(got);
        return out;
    }
};

void sink_cb(const SharedByteArray* message, void* context) {
    auto* s = static_cast<Sink*>(context);
    // The bytes are copied out and parsed here, so the sink needs no reference to the message
    // after the callback returns.
    Bytes b(SharedByteArray_data(*message), SharedByteArray_data(*message) + SharedByteArray_size(*message));
    size_t n;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->got.push_back(parse(b));
        n = s->got.size();
    }
    // Called after the sink's own lock is released, so the sink never calls the publisher while
    // holding it. The count was taken under the lock for the same reason.
    if(n >= s->pause_after) state_publisher_set_paused(s->publisher, s->handle, true);
}

// Sets the manual and the actual value alike. Tests use values below 128, which encode in one
// byte, because brightness_of reads a single byte.
QVX_State_StateUpdate* brightness(uint32_t value) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = QVX_State_StateUpdate_brightness_tag;
    u->state.brightness.which_setting = QVX_State_Brightness_manual_tag;
    u->state.brightness.setting.manual.brightness = value;
    u->state.brightness.actual_brightness = value;
    return u;
}

QVX_State_StateUpdate* device_name(const char* name) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = QVX_State_StateUpdate_device_name_tag;
    strcpy(u->state.device_name.name, name);
    return u;
}

// Input updates are the key events of these tests: they queue up in arrival order, where a second
// brightness replaces the first.
QVX_State_StateUpdate* encoder(int32_t delta) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = QVX_State_StateUpdate_input_tag;
    u->state.input.which_event = QVX_Input_InputEvent_encoder_event_tag;
    u->state.input.event.encoder_event.delta = delta;
    return u;
}

// A 2 by 2 frame with one byte per pixel, all of them set to fill.
QVX_State_StateUpdate* frame(uint8_t fill) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = QVX_State_StateUpdate_frame_tag;
    const uint8_t pixels[4] = {fill, fill, fill, fill};
    u->state.frame.width = 2;
    u->state.frame.height = 2;
    u->state.frame.data = state_publisher_alloc_bytes(pixels, sizeof(pixels));
    return u;
}

/** The brightness a received brightness update carries (manual value). */
uint32_t brightness_of(const Bytes& body) {
    // 0x12 len 0x08 value ...
    return body.size() >= 4 ? body[3] : 0;
}

/** The encoder delta of a received input update (zigzag, one byte). */
int32_t delta_of(const Bytes& body) {
    const uint32_t z = body.size() >= 4 ? body[3] : 0;
    // Undoes zigzag coding, where the lowest bit holds the sign: 2 gives 1 ^ 0 = 1, and 1 gives 0
    // ^ 0xFFFFFFFF, which is -1 after the cast.
    return static_cast<int32_t>((z >> 1) ^ -(z & 1));
}

std::vector<uint32_t> tags(const Received& r) {
    std::vector<uint32_t> t;
    for(auto& u : r.updates) t.push_back(u.first);
    return t;
}

// What the fake snapshot reads. The entries are functions and not updates, because each snapshot
// needs fresh updates that its shared handles can own and free.
struct FakeSources {
    std::vector<QVX_State_StateUpdate* (*)()> snapshot;
    // Runs while the snapshot reads its sources (an update arriving in the meantime).
    std::function<void(StatePublisher*)> during_collect;
};
// Global, so it outlives a test: a hook left in during_collect would run again in the next
// snapshot.
FakeSources g_sources;

void fake_collect_all(StatePublisher* p, std::vector<SharedStateUpdate>* updates, void*) {
    // The hook runs before the snapshot's updates are made, so an update it stores arrives while
    // the collection is under way.
    if(g_sources.during_collect) g_sources.during_collect(p);
    for(auto make : g_sources.snapshot) updates->push_back(state_publisher_share(make()));
}

StatePublisher* g_publisher = nullptr;

int32_t publisher_thread(void*) {
    const StatePublisherSources sources = {fake_collect_all, nullptr, nullptr};
    // Set before the loop starts, so SetUp can pick up the pointer once the thread has settled.
    g_publisher = state_publisher_alloc(&sources);
    orvo_event_loop_run(g_publisher->event_loop);
    return 0;
}

constexpr uint32_t kStartTick = 5000;

class StatePublisherTest : public orvo_hal_test::Board {
protected:
    StatePublisher* p = nullptr;

    void SetUp() override {
        Board::SetUp();
        open_board(true);
        orvo_hal_rtc_init();
        sim_clock_set_virtual(true);
        // Start at a known tick, so windows and heartbeats fall at fixed times: the publisher
        // starts at 5000 ms, heartbeats at 5991, 6982, ...
        const uint32_t now = orvo_get_tick();
        // The subtraction below is unsigned: a tick already past 5000 would wrap into an enormous
        // advance.
        ASSERT_LT(now, kStartTick);
        ASSERT_TRUE(sim_clock_advance(kStartTick - now));
        OrvoThread* t = orvo_thread_alloc_service("StatePublisherSrv", 16384, publisher_thread, nullptr);
        orvo_thread_start(t);
        orvo::test::settle();
        // Valid only after the settle above, which gives the new thread time to allocate the
        // publisher.
        p = g_publisher;
        ASSERT_NE(p, nullptr);
    }

    StatePublisherTransportHandle add(Sink& s, RateLimiterLimit limit,
                                      StatePublisherTransportClass c = StatePublisherTransportClassWebSocket) {
        s.publisher = p;
        s.handle = state_publisher_add_transport(p, c, 100, limit, sink_cb, &s);
        return s.handle;
    }

    void schedule(QVX_State_StateUpdate* u, uint8_t flags = StreamFlagAll) {
        state_publisher_schedule_state_update(p, u, flags);
        // Settling after each update lets the publisher handle it before the next one comes, so
        // updates are not merged merely because they were scheduled close together.
        orvo::test::settle();
    }
};

// The limits are the window's length in milliseconds, then the messages allowed in it.
constexpr RateLimiterLimit kOnePerSecond = {1000, 1};
constexpr RateLimiterLimit kUnlimited = {1000, 1000};

// The first brightness uses the window's only slot. 20 is then replaced by 30 while both wait, and
// the window that opens at 6000 ms sends 30 alone. The heartbeat due at 5991 ms falls into the
// spent window and adds no message.
TEST_F(StatePublisherTest, InsideAnExhaustedWindowOnlyTheNewestValueOfAKindGoesOut) {
    Sink s;
    add(s, kOnePerSecond);
    schedule(brightness(10));
    auto first = s.take();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(tags(first[0]), std::vector<uint32_t>{QVX_State_StateUpdate_brightness_tag});
    schedule(brightness(20));
    schedule(brightness(30));
    EXPECT_TRUE(s.take().empty());
    orvo::test::advance(1000);
    auto next = s.take();
    ASSERT_EQ(next.size(), 1u);
    ASSERT_EQ(next[0].updates.size(), 1u);
    EXPECT_EQ(brightness_of(next[0].updates[0].second), 30u);
}

TEST_F(StatePublisherTest, TwelfthMessageOfAWindowWaitsForTheWindowToEnd) {
    Sink s;
    add(s, {1000, 11});
    for(uint32_t i = 1; i <= 12; i++) schedule(brightness(i));
    EXPECT_EQ(s.take().size(), 11u);
    // A different kind of update does not get past the limit either; it waits beside brightness
    // 12.
    schedule(device_name("Desk"));
    EXPECT_TRUE(s.take().empty());
    // When the window ends the timer sends everything held back in one State.
    orvo::test::advance(1000);
    auto held = s.take();
    ASSERT_EQ(held.size(), 1u);
    // Everything pending in one State, in ascending member order.
    EXPECT_EQ(tags(held[0]),
              (std::vector<uint32_t>{QVX_State_StateUpdate_device_name_tag, QVX_State_StateUpdate_brightness_tag}));
    EXPECT_EQ(brightness_of(held[0].updates[1].second), 12u);
}

TEST_F(StatePublisherTest, HeartbeatReachesEveryTransportThatIsNotPaused) {
    Sink a, b, paused;
    add(a, kUnlimited);
    add(b, {500, 1}, StatePublisherTransportClassMQTT);
    add(paused, kUnlimited, StatePublisherTransportClassBLE);
    state_publisher_set_paused(p, paused.handle, true);
    // Three intervals bring three heartbeats. They are 991 ms apart, so even the limit of one
    // message in 500 ms lets each of them through.
    orvo::test::advance(STATE_PUBLISHER_HEARTBEAT_MS * 3);
    for(Sink* s : {&a, &b}) {
        auto got = s->take();
        ASSERT_EQ(got.size(), 3u);
        for(auto& r : got) {
            EXPECT_TRUE(r.updates.empty());
            EXPECT_FALSE(r.has_error);
            EXPECT_NE(r.timestamp, 0u);
        }
    }
    EXPECT_TRUE(paused.take().empty());
}

TEST_F(StatePublisherTest, PausedTransportGetsWhatAccumulatedWhenResumed) {
    Sink s;
    add(s, kUnlimited);
    state_publisher_set_paused(p, s.handle, true);
    schedule(brightness(1));
    schedule(encoder(1));
    schedule(brightness(2));
    schedule(encoder(-1));
    EXPECT_TRUE(s.take().empty());
    // Resumed from another thread: through the control queue.
    state_publisher_set_paused(p, s.handle, false);
    orvo::test::settle();
    auto got = s.take();
    ASSERT_EQ(got.size(), 1u);
    // Key events first, in order, then the newest brightness.
    EXPECT_EQ(tags(got[0]), (std::vector<uint32_t>{QVX_State_StateUpdate_input_tag, QVX_State_StateUpdate_input_tag,
                                                   QVX_State_StateUpdate_brightness_tag}));
    EXPECT_EQ(delta_of(got[0].updates[0].second), 1);
    EXPECT_EQ(delta_of(got[0].updates[1].second), -1);
    EXPECT_EQ(brightness_of(got[0].updates[2].second), 2u);
}

TEST_F(StatePublisherTest, TransportPausingItselfInItsCallbackStopsFurtherSends) {
    Sink s;
    s.pause_after = 2;
    add(s, kUnlimited);
    // Messages 1 and 2 go out, and the second callback pauses the transport. 3 and 4 share one
    // pending slot, so the resume sends 4 alone. That single message stays below pause_after,
    // since take() has emptied the list.
    for(uint32_t i = 1; i <= 4; i++) schedule(brightness(i));
    EXPECT_EQ(s.take().size(), 2u);
    state_publisher_set_paused(p, s.handle, false);
    orvo::test::settle();
    auto got = s.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(brightness_of(got[0].updates[0].second), 4u);
}

TEST_F(StatePublisherTest, The129thKeyEventEmptiesThePendingOnes) {
    Sink s;
    add(s, kUnlimited);
    state_publisher_set_paused(p, s.handle, true);
    // Events 0 to 127 fill the list. Event 128, the 129th, empties it and is then stored itself,
    // and event 129 joins it, which leaves two.
    for(int i = 0; i < 130; i++) {
        state_publisher_store_state_update(p, encoder(i % 2 ? -1 : 1), StreamFlagAll);
    }
    EXPECT_NE(log().find("Sequential updates full, dropping"), std::string::npos);
    state_publisher_set_paused(p, s.handle, false);
    orvo::test::settle();
    auto got = s.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].updates.size(), 2u); // events 128 and 129
}

TEST_F(StatePublisherTest, UpdatesReachOnlyTheStreamsTheyAreAddressedTo) {
    Sink ws, ble;
    add(ws, kUnlimited, StatePublisherTransportClassWebSocket);
    add(ble, kUnlimited, StatePublisherTransportClassBLE);
    // Both transports have free slots, so only the stream flag can keep the update from the
    // WebSocket one.
    schedule(brightness(5), StreamFlagBLE);
    EXPECT_TRUE(ws.take().empty());
    EXPECT_EQ(ble.take().size(), 1u);
}

TEST_F(StatePublisherTest, CompleteSnapshotDropsOlderStateUpdatesButKeepsKeyEvents) {
    Sink s;
    add(s, kUnlimited);
    state_publisher_set_paused(p, s.handle, true);
    schedule(brightness(1));
    schedule(encoder(1));
    g_sources.snapshot = {[] { return device_name("Snap"); }};
    // The snapshot goes out although the transport is paused. It replaces the pending brightness,
    // because a snapshot stands for the whole state, but it cannot stand for a key event, which
    // therefore stays pending.
    state_publisher_send_complete_snapshot(p, s.handle);
    auto snap = s.take();
    ASSERT_EQ(snap.size(), 1u);
    EXPECT_EQ(tags(snap[0]), std::vector<uint32_t>{QVX_State_StateUpdate_device_name_tag});
    state_publisher_set_paused(p, s.handle, false);
    orvo::test::settle();
    auto rest = s.take();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(tags(rest[0]), std::vector<uint32_t>{QVX_State_StateUpdate_input_tag});
}

TEST_F(StatePublisherTest, UpdateArrivingWhileTheSnapshotIsReadIsNotLost) {
    Sink s;
    add(s, kUnlimited);
    state_publisher_set_paused(p, s.handle, true);
    schedule(brightness(1));
    g_sources.snapshot = {[] { return brightness(2); }};
    // Brightness 3 arrives after 1 was pending and before 2 is read. The snapshot may drop 1, but
    // 3 has to survive it: clearing the pending updates after the read would lose the newest
    // value.
    g_sources.during_collect = [](StatePublisher* pub) {
        state_publisher_store_state_update(pub, brightness(3), StreamFlagAll);
    };
    state_publisher_send_complete_snapshot(p, s.handle);
    // Clears the hook, so that it does not run in a later test's snapshot.
    g_sources = {};
    auto snap = s.take();
    ASSERT_EQ(snap.size(), 1u);
    EXPECT_EQ(brightness_of(snap[0].updates[0].second), 2u);
    state_publisher_set_paused(p, s.handle, false);
    orvo::test::settle();
    auto rest = s.take();
    ASSERT_EQ(rest.size(), 1u);
    ASSERT_EQ(rest[0].updates.size(), 1u);
    EXPECT_EQ(brightness_of(rest[0].updates[0].second), 3u);
}

TEST_F(StatePublisherTest, TransportBeyondTheSlotsIsRefusedAndTheRestGoOn) {
    // Built at its full size, because a Sink holds a mutex and cannot be moved, and the publisher
    // keeps pointers to the elements.
    std::vector<Sink> sinks(STATE_PUBLISHER_MAX_TRANSPORTS + 1);
    for(size_t i = 0; i < STATE_PUBLISHER_MAX_TRANSPORTS; i++) EXPECT_EQ(add(sinks[i], kUnlimited), i);
    EXPECT_EQ(add(sinks.back(), kUnlimited), STATE_PUBLISHER_TRANSPORT_NONE);
    EXPECT_NE(log().find("No free transport slot"), std::string::npos);
    schedule(brightness(9));
    EXPECT_EQ(sinks[15].take().size(), 1u);
    EXPECT_TRUE(sinks.back().take().empty());
}

TEST_F(StatePublisherTest, DeletedTransportReleasesItsPendingUpdatesAndItsSlotStartsClean) {
    Sink old_sink, new_sink;
    add(old_sink, kUnlimited);
    state_publisher_set_paused(p, old_sink.handle, true);
    QVX_State_StateUpdate* u = brightness(7);
    state_publisher_store_state_update(p, u, StreamFlagAll);
    state_publisher_store_state_update(p, encoder(1), StreamFlagAll);
    // A weak pointer sees whether the update still exists without keeping it alive, so expired()
    // turns true only when the publisher has let go of its last handle.
    std::weak_ptr<QVX_State_StateUpdate> held =
        p->transports[old_sink.handle].state_updates[QVX_State_StateUpdate_brightness_tag];
    ASSERT_FALSE(held.expired());
    state_publisher_del_transport(p, old_sink.handle);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(add(new_sink, kUnlimited), old_sink.handle);
    // The new transport has the old handle. Its first message is a bare heartbeat, which shows
    // that neither the old brightness nor the old key event stayed in the slot.
    orvo::test::advance(STATE_PUBLISHER_HEARTBEAT_MS);
    auto got = new_sink.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].updates.empty());
    EXPECT_TRUE(old_sink.take().empty());
}

TEST_F(StatePublisherTest, ClockStepBackDoesNotSilenceATransport) {
    Sink s;
    add(s, kOnePerSecond);
    schedule(brightness(1));
    ASSERT_EQ(s.take().size(), 1u);
    schedule(brightness(2));
    // The real-time clock is set back an hour inside the window.
    const DateTimeMs dt =
        datetime_timestamp_ms_to_datetime(static_cast<uint64_t>(orvo_hal_rtc_get_timestamp_ms() - 3600000));
    ASSERT_TRUE(orvo_hal_rtc_set_datetime(&dt));
    // The window opened at 5000 ms on the tick and ends at 6000 ms whatever the real-time clock
    // says. Measured on that clock, it would last an hour longer.
    orvo::test::advance(1000);
    auto got = s.take();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].updates.size(), 1u);
    EXPECT_EQ(brightness_of(got[0].updates[0].second), 2u);
    // Heartbeats go on (the one at 6982 ms falls into the window that began at 6000 ms).
    orvo::test::advance(2 * STATE_PUBLISHER_HEARTBEAT_MS);
    EXPECT_EQ(s.take().size(), 1u);
}

// A message is one block of the firmware heap, kept while any holder keeps its reference.
TEST_F(StatePublisherTest, MessagesLiveOnTheFirmwareHeapUntilTheLastReferenceGoes) {
    struct Keeper {
        SharedByteArray kept = nullptr;
    } keeper;
    state_publisher_add_transport(
        p, StatePublisherTransportClassWebSocket, 100, kUnlimited,
        [](const SharedByteArray* message, void* context) {
            auto* k = static_cast<Keeper*>(context);
            // Takes a reference to the first message only, so a later one cannot replace the block
            // being measured.
            if(!k->kept) SharedByteArray_init_set(&k->kept, *message);
        },
        &keeper);
    schedule(device_name("A desk with a long name"));
    ASSERT_NE(keeper.kept, nullptr);
    const size_t size = SharedByteArray_size(keeper.kept);
    EXPECT_GT(size, 20u);
    const size_t free_while_kept = memmgr_get_free_heap();
    SharedByteArray_clear(&keeper.kept);
    // At least the message's own bytes must come back; the heap may return more, since a block
    // also has overhead.
    EXPECT_GE(memmgr_get_free_heap(), free_while_kept + size);
}

TEST_F(StatePublisherTest, ErrorMessageIsTheTimestampAndAnEmptyError) {
    // The old contents show that the buffer is replaced and not appended to: the size is 11, made
    // of one key byte, eight timestamp bytes, the error's key and its zero length.
    std::vector<uint8_t> buf = {1, 2, 3};
    ASSERT_TRUE(
        state_publisher_serialize_error_message(p, &buf, QVX_Error_Severity_FATAL, QVX_Error_Cause_RESOURCE_LIMIT));
    ASSERT_EQ(buf.size(), 11u);
    EXPECT_EQ(buf[0], 0x09);
    EXPECT_EQ(buf[9], 0x1a);
    EXPECT_EQ(buf[10], 0x00);
}

// Frames every 100 ms and a key press every 400 ms under the WebSocket limit of 11 a second: each
// key event goes out the moment it arrives, a held frame rides with it, and frames keep coming at
// 4 a second or more.
TEST_F(StatePublisherTest, FramesNeverTakeTheSlotsKeyEventsNeed) {
    Sink s;
    add(s, RateLimiterLimit{1000, 11});
    int keys_late = 0, frames = 0;
    std::vector<int> frames_per_second(8, 0);
    for(int step = 0; step < 80; step++) {
        schedule(frame(static_cast<uint8_t>(step)));
        // A key event comes on every fourth step, so on two or three of the ten steps that make up
        // a second.
        if(step % 4 == 2) {
            schedule(encoder(1));
            bool seen = false;
            for(const auto& r : s.take()) {
                for(const auto& u : r.updates) {
                    // take() empties the sink on each step, so a key event counts as on time only
                    // if it arrives before the clock moves on.
                    seen = seen || u.first == QVX_State_StateUpdate_input_tag;
                    if(u.first == QVX_State_StateUpdate_frame_tag) frames_per_second[step / 10]++;
                }
            }
            if(!seen) keys_late++;
        } else {
            for(const auto& r : s.take()) {
                for(const auto& u : r.updates) {
                    if(u.first == QVX_State_StateUpdate_frame_tag) frames_per_second[step / 10]++;
                }
            }
        }
        ASSERT_TRUE(sim_clock_advance(100));
        orvo::test::settle();
    }
    EXPECT_EQ(keys_late, 0);
    // Second 0 is left out, because no window before it has counted key messages yet. The other
    // seven seconds offer 70 frames, and fewer than that must arrive.
    for(size_t second = 1; second < frames_per_second.size(); second++) {
        EXPECT_GE(frames_per_second[second], 4) << "second " << second;
        frames += frames_per_second[second];
    }
    EXPECT_LT(frames, 7 * 10); // frames did give way
}

// A frame may go while the messages sent plus the kept slots stay below the limit. The kept slots
// are last window's others less this window's, not below zero, plus two. With 5 before and 1 now,
// 6 are kept: 4 + 6 = 10 is below 11 and the frame goes. With none sent yet 7 are kept, 4 + 7 =
// 11, and it waits.
TEST(RateLimiterTest, AFrameAloneLeavesTheSlotsTheWindowsKeysStillNeed) {
    struct Case {
        const char* name;
        uint32_t max, sent, others, others_last, frames;
        uint32_t expected_wait;
    };
    const Case cases[] = {
        {"an empty window", 11, 0, 0, 0, 0, STATE_PUBLISHER_NO_WAIT},
        {"quiet before: two slots kept", 11, 8, 0, 0, 8, STATE_PUBLISHER_NO_WAIT},
        {"quiet before: the tenth frame waits", 11, 9, 0, 0, 9, 700},
        {"five key messages before: frames below four go", 11, 3, 0, 5, 3, STATE_PUBLISHER_NO_WAIT},
        {"five key messages before: seven slots kept", 11, 4, 0, 5, 4, 700},
        {"five key messages before, one sent: six kept", 11, 4, 1, 5, 4, STATE_PUBLISHER_NO_WAIT},
        {"five key messages before, three sent: four kept", 11, 7, 3, 5, 4, 700},
        {"more keys in this window than the last", 11, 8, 4, 0, 4, STATE_PUBLISHER_NO_WAIT},
        {"more keys in this window than the last: two kept", 11, 9, 5, 0, 4, 700},
        {"keys take the window, frames rode along", 11, 9, 9, 11, 5, 700},
        {"keys take the window, fewer than four frames", 11, 10, 10, 11, 2, STATE_PUBLISHER_NO_WAIT},
        {"a small limit", 1, 0, 0, 3, 0, STATE_PUBLISHER_NO_WAIT},
    };
    for(const auto& c : cases) {
        // The window began at 1000 ms and lasts 1000 ms, so at 1300 ms a held frame waits 700 ms.
        RateLimiter l = {{1000, c.max}, 1000, c.sent, false, c.others, c.others_last, c.frames};
        EXPECT_EQ(rate_limiter_frame_wait(&l, 1300), c.expected_wait) << c.name;
    }
    // A new window after a busy one keeps its count; after a quiet gap it starts from none.
    RateLimiter l = {{1000, 11}, 0, 9, false, 6, 0, 5};
    EXPECT_EQ(rate_limiter_frame_wait(&l, 1000), STATE_PUBLISHER_NO_WAIT);
    EXPECT_EQ(l.others_last_window, 6u);
    EXPECT_EQ(l.frames_since_last_tick, 0u);
    // At 2500 ms a whole window has passed with nothing sent, so the six messages of the window
    // from 0 no longer describe the one just before.
    l = {{1000, 11}, 0, 9, false, 6, 0, 5};
    EXPECT_EQ(rate_limiter_frame_wait(&l, 2500), STATE_PUBLISHER_NO_WAIT);
    EXPECT_EQ(l.others_last_window, 0u);
}

TEST(RateLimiterTest, WindowsOnTheGivenTime) {
    struct Step {
        int64_t now;
        uint32_t expected_wait;
        int expected_sent;
    };
    RateLimiter l = {{1000, 2}, 0, 0, false, 0, 0, 0};
    int sent = 0;
    // Counts its calls through the context and reports a message as sent each time, so each
    // permitted attempt uses a slot.
    auto send = [](bool, void* c) {
        ++*static_cast<int*>(c);
        return true;
    };
    const Step steps[] = {
        {10, STATE_PUBLISHER_NO_WAIT, 1},
        {20, STATE_PUBLISHER_NO_WAIT, 2},
        {30, 970, 2}, // window 0..1000 exhausted
        {-50, 1050, 2}, // a time before the window start counts as inside it
        {1000, STATE_PUBLISHER_NO_WAIT, 3}, // new window
    };
    for(const auto& st : steps) {
        EXPECT_EQ(rate_limiter_send_if_allowed(&l, st.now, send, &sent, false), st.expected_wait) << st.now;
        EXPECT_EQ(sent, st.expected_sent) << st.now;
    }
    // At 5000 ms a new window would be open, yet a paused transport sends nothing, not even a
    // heartbeat. It also asks for no wait, since time alone will not end a pause.
    l.paused = true;
    EXPECT_EQ(rate_limiter_send_if_allowed(&l, 5000, send, &sent, true), STATE_PUBLISHER_NO_WAIT);
    EXPECT_EQ(sent, 3);
}

} // namespace
