// Pipes between threads: both directions, broken ends, event-loop callbacks and thread stdio.
#include "pipe.h"

#include <core/check.h>
#include <core/event_loop_test_support.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::CallLog;
using orvo::test::LoopThread;
using orvo::test::settle;

namespace {

/** Runs a function on a firmware thread; the test waits for it without blocking the clock. */
class Worker {
public:
    // The thread gets this as its context but doesn't run until start(), when the members are
    // built.
    explicit Worker(std::function<void()> body, const char* name = "PipeWorker") : body_(std::move(body)) {
        thread_ = orvo_thread_alloc_ex(name, 4096, &Worker::run, this);
    }
    // The thread runs body_ and writes the atomics inside this object, so it must have stopped
    // before they are destroyed.
    ~Worker() {
        join();
        orvo_thread_free(thread_);
    }
    // A copy would share thread_, and the running thread would still point at the first object.
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void start() {
        // ASSERT_TRUE leaves only start() on failure; the test body goes on with the failure
        // recorded.
        ASSERT_TRUE(orvo_thread_start_and_wait_blocked(thread_, 5000));
        settle();
    }
    bool done() const {
        return done_.load();
    }
    uint32_t done_at() const {
        return done_at_.load();
    }
    void join() {
        orvo::test::wait_stopped(thread_);
    }

private:
    static int32_t run(void* context) {
        auto* self = static_cast<Worker*>(context);
        self->body_();
        // The tick is stored before done_, so whoever sees done() as true also reads the final
        // done_at().
        self->done_at_.store(orvo_get_tick());
        self->done_.store(true);
        return 0;
    }

    std::function<void()> body_;
    OrvoThread* thread_;
    std::atomic<bool> done_{false};
    std::atomic<uint32_t> done_at_{0};
};

class Pipe : public ::testing::Test {
protected:
    // Starts the kernel on a virtual clock: time-outs pass when a test calls advance().
    void SetUp() override {
        orvo::test::start_kernel_virtual();
    }
};

// Cuts the buffer to the count received, so a short receive shows up as a shorter string and not
// as trailing zero bytes.
std::string text(const std::vector<char>& bytes, size_t length) {
    return std::string(bytes.data(), length);
}

TEST_F(Pipe, CarriesBytesInBothDirections) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    EXPECT_EQ(pipe_role(pipe.alices_side), PipeRoleAlice);
    EXPECT_EQ(pipe_role(pipe.bobs_side), PipeRoleBob);
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);

    // The sizes match "hello" and "pong" exactly. pipe_receive waits for the full length, so
    // larger buffers would keep both workers blocked on an open pipe.
    std::vector<char> at_bob(5), at_alice(4);
    size_t bob_got = 0, alice_got = 0;
    Worker bob([&] {
        bob_got = pipe_receive(pipe.bobs_side, at_bob.data(), at_bob.size());
        EXPECT_EQ(pipe_send(pipe.bobs_side, "pong", 4), 4U);
    });
    Worker alice([&] {
        EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5U);
        alice_got = pipe_receive(pipe.alices_side, at_alice.data(), at_alice.size());
    });
    // Bob starts first and blocks on an empty pipe, so Alice's send has to wake him.
    bob.start();
    alice.start();
    bob.join();
    alice.join();
    EXPECT_EQ(text(at_bob, bob_got), "hello");
    EXPECT_EQ(text(at_alice, alice_got), "pong");
    EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 0U);
    // Back to the full capacity of 16: Bob has read all 5 bytes of "hello".
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 16U);

    pipe_free(pipe.alices_side);
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
    pipe_free(pipe.bobs_side);
}

// Streams far larger than the buffers cross in both directions at once without loss or reordering.
TEST_F(Pipe, LongStreamsCrossInBothDirections) {
    // 20000 isn't a multiple of 48: after 416 full chunks (19968 bytes), a last chunk of 32 covers
    // the uneven end.
    constexpr size_t kTotal = 20000;
    // Must not exceed the capacity of 64. Both ends send before they receive, so with chunks of
    // 100 bytes each could put in 64 and then wait for a reader that is itself stuck sending.
    constexpr size_t kChunk = 48;
    PipeSideBundle pipe = pipe_alloc(64, 1);
    // The value depends on the position in the stream, so a lost or swapped byte shows as a
    // mismatch. Seed 1 gives 1, 32, 63 and so on, wrapping at 256: position 9 gives 280 & 0xFF =
    // 24.
    auto pattern = [](size_t i, uint8_t seed) { return static_cast<char>((i * 31 + seed) & 0xFF); };
    struct End {
        PipeSide* side;
        uint8_t out_seed;
        uint8_t in_seed;
        size_t errors = 0;
        size_t received = 0;
    };
    // The seeds are crossed between the ends: Alice writes with seed 1 and Bob expects 1. Bytes
    // that came back to their own sender would not match.
    End alice{pipe.alices_side, 1, 2};
    End bob{pipe.bobs_side, 2, 1};
    auto talk = [&](End& end) {
        std::vector<char> out(kChunk), in(kChunk);
        for(size_t done = 0; done < kTotal; done += kChunk) {
            const size_t n = std::min(kChunk, kTotal - done);
            for(size_t i = 0; i < n; i++) out[i] = pattern(done + i, end.out_seed);
            ASSERT_EQ(pipe_send(end.side, out.data(), n), n);
            const size_t got = pipe_receive(end.side, in.data(), n);
            for(size_t i = 0; i < got; i++) {
                // Compared by bytes received so far, not by the loop's send position, so a short
                // receive would shift what is expected next.
                if(in[i] != pattern(end.received + i, end.in_seed)) end.errors++;
            }
            end.received += got;
        }
    };
    Worker a([&] { talk(alice); }, "Alice");
    Worker b([&] { talk(bob); }, "Bob");
    a.start();
    b.start();
    a.join();
    b.join();
    EXPECT_EQ(alice.received, kTotal);
    EXPECT_EQ(bob.received, kTotal);
    EXPECT_EQ(alice.errors, 0U);
    EXPECT_EQ(bob.errors, 0U);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// Each direction holds bytes with the receiving end's settings.
TEST_F(Pipe, EachDirectionUsesTheReceiversSettings) {
    PipeSideBundle pipe = pipe_alloc_ex({8, 1}, {32, 1});
    // Spaces are seen from the sender, so Alice reports the 32 that Bob was given.
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32U); // towards Bob
    EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8U); // towards Alice
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

TEST_F(Pipe, ReceiveWaitsForTheWholeLength) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    // Four bytes fit into 16, so this returns before any reader exists.
    ASSERT_EQ(pipe_send(pipe.alices_side, "abcd", 4), 4U);
    std::vector<char> buffer(10);
    size_t got = 0;
    Worker bob([&] { got = pipe_receive(pipe.bobs_side, buffer.data(), buffer.size()); });
    bob.start();
    // The first slice brings "abcd"; the later ones bring nothing, and on an open pipe that must
    // not end the receive.
    advance(350); // several slices pass on an open pipe
    EXPECT_FALSE(bob.done());

    // These 6 bytes complete the 10 that Bob asked for.
    Worker alice([&] { pipe_send(pipe.alices_side, "efghij", 6); });
    alice.start();
    bob.join();
    EXPECT_EQ(text(buffer, got), "abcdefghij");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

struct BreakCase {
    const char* name;
    // False means pipe_free, which also destroys the end that breaks the pipe, so the cleanup
    // differs below.
    bool close_instead_of_free;
    bool break_the_receiver; // with close: the blocked end closes it itself
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeBreak : public Pipe, public ::testing::WithParamInterface<BreakCase> {};

// A blocked receive returns what it got within one slice of the other end breaking the pipe.
TEST_P(PipeBreak, BlockedReceiveReturnsWhatItGot) {
    const BreakCase& c = GetParam();
    PipeSideBundle pipe = pipe_alloc(16, 1);
    // Fewer bytes than the 10 Bob asks for, so he is left blocked with 3 in hand.
    ASSERT_EQ(pipe_send(pipe.alices_side, "xyz", 3), 3U);
    std::vector<char> buffer(10);
    size_t got = 0;
    Worker bob([&] { got = pipe_receive(pipe.bobs_side, buffer.data(), buffer.size()); });
    bob.start();
    EXPECT_FALSE(bob.done());

    // Taken before the break, so the difference to done_at() covers the whole delay. The clock
    // stands still until advance().
    const uint32_t broken_at = orvo_get_tick();
    if(c.close_instead_of_free) {
        pipe_close(c.break_the_receiver ? pipe.bobs_side : pipe.alices_side);
    } else {
        pipe_free(pipe.alices_side);
    }
    // Bob's end is alive in each case, so the state can be read here even after Alice's end was
    // freed.
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
    // One state check period: the slice Bob is waiting in runs out with nothing received, and he
    // then sees the broken state.
    advance(100);
    bob.join();
    EXPECT_EQ(text(buffer, got), "xyz");
    EXPECT_LE(bob.done_at() - broken_at, 100U);

    // In the free case Alice's end is already gone, and a second free would use released memory.
    if(c.close_instead_of_free) pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// A send blocked on a full pipe returns the bytes it sent once the pipe breaks.
TEST_P(PipeBreak, BlockedSendReturnsWhatItSent) {
    const BreakCase& c = GetParam();
    // Room for "0123"; the other 6 bytes keep Alice blocked because Bob never reads.
    PipeSideBundle pipe = pipe_alloc(4, 1);
    size_t sent = 0;
    Worker alice([&] { sent = pipe_send(pipe.alices_side, "0123456789", 10); });
    alice.start();
    // Longer than two slices, which shows that a full but open pipe doesn't make the send give up.
    advance(250);
    EXPECT_FALSE(alice.done());

    if(c.close_instead_of_free) {
        pipe_close(c.break_the_receiver ? pipe.bobs_side : pipe.alices_side);
    } else {
        pipe_free(pipe.bobs_side);
    }
    advance(100);
    alice.join();
    // The four bytes that went in before the break count as sent, although nobody read them.
    EXPECT_EQ(sent, 4U);

    // Once broken, a send into the full pipe waits for no slice: it returns at once, with the clock
    // standing still (a command whose reader is gone ends instead of waiting out every write).
    const uint32_t before = orvo_get_tick();
    Worker again([&] { sent = pipe_send(pipe.alices_side, "ab", 2); });
    again.start();
    again.join();
    // Overwrites the 4 from the first send. With no room and a broken pipe, the loop ends before
    // it reaches the stream buffer.
    EXPECT_EQ(sent, 0U);
    EXPECT_EQ(again.done_at(), before);

    if(c.close_instead_of_free) pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

// Each row gives the name, close_instead_of_free and break_the_receiver, in this order.
const BreakCase kBreakCases[] = {
    {"OtherEndFreed", false, false},
    {"OtherEndClosed", true, false},
    {"OwnEndClosed", true, true},
};

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, PipeBreak, ::testing::ValuesIn(kBreakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

/** One end attached to a loop, with all three callbacks logging. */
struct LoopEnd {
    PipeSide* side = nullptr;
    CallLog log;
    // Must stay within the 16 bytes of the local buffer in data_arrived. At 1 the receive is met
    // by the byte that raised the event; a higher value could block the loop while waiting for
    // more.
    size_t read_per_call = 1;

    static void data_arrived(PipeSide* pipe, void* context) {
        auto* self = static_cast<LoopEnd*>(context);
        char bytes[16];
        const size_t n = pipe_receive(pipe, bytes, self->read_per_call);
        self->log.add("data:" + std::string(bytes, n));
    }
    static void space_freed(PipeSide* pipe, void* context) {
        auto* self = static_cast<LoopEnd*>(context);
        // Logs the room as well, so a test can tell how much was read before the callback ran.
        self->log.add("space:" + std::to_string(pipe_spaces_available(pipe)));
        // Watch once per fill: re-armed by the test when needed.
        pipe_set_space_freed_callback(pipe, nullptr, static_cast<OrvoEventLoopEvent>(0));
    }
    static void broken(PipeSide* pipe, void* context) {
        static_cast<LoopEnd*>(context)->log.add("broken");
        (void)pipe;
    }

    // Attaching comes first because the setters check for a loop, and the context is set before
    // anything is subscribed, so no callback runs without it. The space callback is left to the
    // test, as an empty pipe has room at once.
    void attach(OrvoEventLoop* loop, OrvoEventLoopEvent broken_flags) {
        pipe_attach_to_event_loop(side, loop);
        pipe_set_callback_context(side, this);
        pipe_set_data_arrived_callback(side, data_arrived, static_cast<OrvoEventLoopEvent>(0));
        pipe_set_broken_callback(side, broken, broken_flags);
    }
};

// The broken callback of each end fires when the other end frees or closes the pipe.
TEST_F(Pipe, BrokenCallbackFiresForEitherEnd) {
    struct Case {
        bool watch_alice;
        bool by_close;
    };
    // Both ends watch in turn, each against a free and a close, since Alice and Bob wait on
    // different semaphores.
    for(const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.watch_alice ? "Alice watches" : "Bob watches") + (c.by_close ? ", close" : ", free"));
        PipeSideBundle pipe = pipe_alloc(16, 1);
        LoopEnd end;
        end.side = c.watch_alice ? pipe.alices_side : pipe.bobs_side;
        PipeSide* other = c.watch_alice ? pipe.bobs_side : pipe.alices_side;
        {
            LoopThread thread(
                [&](OrvoEventLoop* loop) {
                    // Once is needed because the semaphore stays taken after the break: a level
                    // subscription would find Out ready again on each pass and log "broken" more
                    // than one time.
                    end.attach(loop, static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventFlagOnce));
                },
                [&](OrvoEventLoop*) { pipe_detach_from_event_loop(end.side); });
            thread.start();
            // An open pipe must not report a break just because the callback was subscribed.
            EXPECT_TRUE(end.log.entries().empty());
            if(c.by_close) {
                pipe_close(other);
            } else {
                pipe_free(other);
            }
            settle();
            EXPECT_EQ(end.log.entries(), std::vector<std::string>{"broken"});
            // Stopped inside this block, so the loop no longer uses the end when it is freed
            // below.
            thread.stop_and_join();
        }
        // After a close both ends still exist; in the free case other was released above.
        if(c.by_close) pipe_free(other);
        pipe_free(end.side);
    }
}

// Data arriving from another thread wakes the loop end; a level callback drains the bytes one per pass.
TEST_F(Pipe, DataArrivedAndSpaceFreedCallbacksOnALoop) {
    // The small capacity lets four one-byte sends fill the pipe towards Bob.
    PipeSideBundle pipe = pipe_alloc(4, 1);
    LoopEnd end;
    end.side = pipe.alices_side;
    {
        LoopThread thread(
            [&](OrvoEventLoop* loop) {
                end.attach(loop, static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventFlagOnce));
                // Subscriptions belong to the thread that owns the loop, so the test asks for them
                // through a custom event instead of calling the setter itself.
                orvo_event_loop_set_custom_event_callback(
                    loop,
                    [](uint32_t, void* context) {
                        auto* self = static_cast<LoopEnd*>(context);
                        // Fill the pipe towards Bob, then watch for room.
                        while(pipe_spaces_available(self->side)) pipe_send(self->side, "f", 1);
                        // Subscribed after the pipe is full. With room left, the level event would
                        // fire at once and the log would not be empty below.
                        pipe_set_space_freed_callback(self->side, LoopEnd::space_freed,
                                                      static_cast<OrvoEventLoopEvent>(0));
                    },
                    &end);
            },
            [&](OrvoEventLoop*) { pipe_detach_from_event_loop(end.side); });
        thread.start();

        Worker bob([&] { pipe_send(pipe.bobs_side, "abc", 3); });
        bob.start();
        bob.join();
        settle();
        // One send of three bytes gives three calls: each reads a single byte, and the level event
        // stays ready while bytes remain.
        EXPECT_EQ(end.log.entries(), (std::vector<std::string>{"data:a", "data:b", "data:c"}));

        end.log.clear();
        orvo_event_loop_set_custom_event(thread.loop(), 1);
        settle();
        EXPECT_TRUE(end.log.entries().empty()); // full: no room yet
        char byte;
        // Taking one "f" out of the full buffer opens exactly one byte of room, which is the 1 in
        // "space:1".
        Worker reader([&] { pipe_receive(pipe.bobs_side, &byte, 1); });
        reader.start();
        reader.join();
        settle();
        // A single entry although the room stays free: the callback removes its own subscription.
        EXPECT_EQ(end.log.entries(), std::vector<std::string>{"space:1"});
        thread.stop_and_join();
    }
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// An edge data callback runs once per send that reaches the trigger level, even with bytes left.
TEST_F(Pipe, EdgeDataCallbackRunsOncePerTriggeringSend) {
    // With a trigger level of 2, each two-byte send below reaches the level by itself.
    PipeSideBundle pipe = pipe_alloc(16, 2);
    LoopEnd end;
    end.side = pipe.bobs_side;
    {
        LoopThread thread(
            [&](OrvoEventLoop* loop) {
                // LoopEnd::attach isn't used here because it subscribes the data callback without
                // the Edge flag.
                pipe_attach_to_event_loop(end.side, loop);
                pipe_set_callback_context(end.side, &end);
                pipe_set_data_arrived_callback(end.side, LoopEnd::data_arrived,
                                               static_cast<OrvoEventLoopEvent>(OrvoEventLoopEventFlagEdge));
            },
            [&](OrvoEventLoop*) { pipe_detach_from_event_loop(end.side); });
        thread.start();
        Worker alice([&] { pipe_send(pipe.alices_side, "ab", 2); });
        alice.start();
        alice.join();
        settle();
        Worker alice2([&] { pipe_send(pipe.alices_side, "cd", 2); });
        alice2.start();
        alice2.join();
        settle();
        // The first call reads "a" and leaves "b" without running again. The send of "cd" triggers
        // the second call, which reads "b", so "c" and "d" are the 2 bytes left.
        EXPECT_EQ(end.log.entries(), (std::vector<std::string>{"data:a", "data:b"}));
        EXPECT_EQ(pipe_bytes_available(end.side), 2U);
        thread.stop_and_join();
    }
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// A thread whose stdin and stdout are one end of a pipe: the other end talks to it.
TEST_F(Pipe, ServesAsAThreadsStandardInputAndOutput) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    Worker command(
        [&] {
            // Has to run inside the worker, since stdio is set for the calling thread.
            pipe_install_as_stdio(pipe.bobs_side);
            const char prompt[] = "name?\n";
            orvo_thread_stdout_write(prompt, strlen(prompt));
            char name[3];
            // The time-out of 0 has no effect: the read goes through pipe_receive and waits until
            // three bytes are there.
            const size_t n = orvo_thread_stdin_read(name, sizeof(name), 0);
            const std::string reply = "hi " + std::string(name, n) + "\n";
            orvo_thread_stdout_write(reply.data(), reply.size());
            // Partial line: stays buffered until the body ends.
            orvo_thread_stdout_write("bye", 3);
        },
        "Command");
    command.start();

    Worker terminal([&] {
        // Exactly the length of "name?\n" without a terminator, because a longer receive would
        // wait for bytes that never come.
        char line[6];
        ASSERT_EQ(pipe_receive(pipe.alices_side, line, sizeof(line)), sizeof(line));
        EXPECT_EQ(std::string(line, sizeof(line)), "name?\n");
        // Three bytes, the size of the command's name buffer, so its read completes.
        pipe_send(pipe.alices_side, "bob", 3);
        // "hi bob\n" is 7 bytes and "bye" is 3. The receive can finish only once the unfinished
        // last line has been passed on as well.
        char reply[10];
        ASSERT_EQ(pipe_receive(pipe.alices_side, reply, sizeof(reply)), sizeof(reply));
        EXPECT_EQ(std::string(reply, sizeof(reply)), "hi bob\nbye");
    });
    terminal.start();
    command.join();
    terminal.join();
    // Freed after the command has ended, because its last output still goes through this end.
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
}

// The stdin reader sees the end of input when the terminal side goes away.
TEST_F(Pipe, StandardInputEndsWhenThePipeBreaks) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    // A start value that the 8-byte read can't return, so a read that never finished would not
    // pass for one that gave 0.
    size_t got = 99;
    Worker command([&] {
        pipe_install_as_stdio(pipe.bobs_side);
        char buffer[8];
        got = orvo_thread_stdin_read(buffer, sizeof(buffer), OrvoWaitForever);
    });
    command.start();
    // Two of the eight bytes asked for, so the reader has data but stays blocked.
    pipe_send(pipe.alices_side, "ab", 2);
    settle();
    EXPECT_FALSE(command.done());
    pipe_free(pipe.alices_side);
    // The reader's current slice runs out, and the broken pipe then ends the read even though it
    // was given OrvoWaitForever.
    advance(100);
    command.join();
    EXPECT_EQ(got, 2U);
    pipe_free(pipe.bobs_side);
}

// Misuse stops the system.
struct PipeMisuseCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture and get what they need
    // as arguments.
    void (*misuse)(OrvoEventLoop* loop, PipeSideBundle pipe);
};

void PrintTo(const PipeMisuseCase& c, std::ostream* os) {
    *os << c.name;
}

// Body of the death test: it runs in a child process, which needs a kernel of its own.
void run_pipe_misuse(const PipeMisuseCase& c) {
    orvo::test::start_kernel_virtual();
    // Static so that the captureless thread function below can reach the case.
    static const PipeMisuseCase* current;
    current = &c;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Misuse", 4096,
        [](void*) -> int32_t {
            // Allocated on this thread because the misuse calls act as the loop's owner.
            OrvoEventLoop* loop = orvo_event_loop_alloc();
            current->misuse(loop, pipe_alloc(8, 1));
            return 0;
        },
        nullptr);
    orvo_thread_start(thread);
    orvo::test::wait_stopped(thread);
    // Reached only if the misuse went unnoticed. The child then ends without the "orvo_check
    // failed" message, and the test fails.
    _exit(0);
}

// Not based on Pipe, so the parent process doesn't start a kernel for these cases.
class PipeMisuse : public ::testing::TestWithParam<PipeMisuseCase> {};

TEST_P(PipeMisuse, StopsTheSystem) {
    // Both must match: the exit code of a halted system and the check's message on stderr.
    EXPECT_EXIT(run_pipe_misuse(GetParam()), ::testing::ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), "orvo_check failed");
}

// A real callback for the setters, so that a missing function can't be what stops the system.
void nop_side(PipeSide*, void*) {}

const PipeMisuseCase kPipeMisuseCases[] = {
    {"FreeWhileAttached",
     [](OrvoEventLoop* loop, PipeSideBundle pipe) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         // The loop could still hold subscriptions to this end's objects, so pipe_free insists on
         // a detach first.
         pipe_free(pipe.alices_side);
     }},
    {"DataCallbackWithInBit",
     [](OrvoEventLoop* loop, PipeSideBundle pipe) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         // The setter adds the In bit itself; from the caller it counts as a foreign flag.
         pipe_set_data_arrived_callback(pipe.alices_side, nop_side, OrvoEventLoopEventIn);
     }},
    {"SpaceCallbackWithOutBit",
     [](OrvoEventLoop* loop, PipeSideBundle pipe) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         pipe_set_space_freed_callback(pipe.alices_side, nop_side, OrvoEventLoopEventOut);
     }},
    {"CallbackOnDetachedEnd",
     [](OrvoEventLoop*, PipeSideBundle pipe) {
         // The flags are valid, so the missing loop is what fails the check.
         pipe_set_broken_callback(pipe.alices_side, nop_side, static_cast<OrvoEventLoopEvent>(0));
     }},
    {"AttachTwice",
     [](OrvoEventLoop* loop, PipeSideBundle pipe) {
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         // Even the same loop is refused a second time, since the check looks only at whether a
         // loop is set.
         pipe_attach_to_event_loop(pipe.alices_side, loop);
     }},
    {"DetachUnattached", [](OrvoEventLoop*, PipeSideBundle pipe) { pipe_detach_from_event_loop(pipe.alices_side); }},
    {"NullEnd", [](OrvoEventLoop*, PipeSideBundle) { pipe_state(nullptr); }},
};

INSTANTIATE_TEST_SUITE_P(Table, PipeMisuse, ::testing::ValuesIn(kPipeMisuseCases),
                         [](const ::testing::TestParamInfo<PipeMisuseCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
