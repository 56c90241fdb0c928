// The co-processor stand-in's protocol engine on a line of the test's own: frame check, socket
// message coding, handshake echo, channel readiness, heartbeat, channel handlers and fault modes.
#include <core/sim_clock.h>
#include <eventually.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim_coprocessor.h"
#include "sim_coprocessor_internal.h"
#include "sim_coprocessor_server.h"
#include "sim_coprocessor_wire.h"
#include "temp_dir.h"

using namespace sim_coprocessor;

namespace {

// Each input is the part of a frame that the check covers: channel, two size bytes and payload,
// without the padding. The heartbeat row is 3 header bytes and 2 payload bytes, and its 0x2EE5
// turns up again in the built frame of the next test. No bytes at all give 0.
TEST(SimCoprocessorFrame, CheckAtKnownValues) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t check;
    } cases[] = {
        {{0x61, 0x62, 0x63}, 0x28DB},
        {{0x0B, 0x02, 0x00, 0x01, 0x00}, 0x2EE5}, // heartbeat
        {{0x0B, 0x02, 0x00, 0x00, 0x03}, 0x29EC}, // StatusLights ready
        {{}, 0x0000},
    };
    for(const auto& c : cases) EXPECT_EQ(frame_check(c.bytes.data(), c.bytes.size()), c.check);
}

// Pins down the frame layout: channel in byte 0, payload size in bytes 1 and 2 (low byte first),
// payload from byte 3, and the check in bytes 1022 and 1023, low byte first.
TEST(SimCoprocessorFrame, BuildAndValidity) {
    const uint8_t beat[2] = {kMetaHeartbeat, 0};
    auto f = frame_build(kMetaChannel, beat, 2);
    EXPECT_EQ(f[0], 11);
    EXPECT_EQ(f[1], 2);
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[1022] | (f[1023] << 8), 0x2EE5);
    EXPECT_TRUE(frame_valid(f));
    // Byte 4 is the second payload byte, so one changed bit there must break the check.
    f[4] ^= 1;
    EXPECT_FALSE(frame_valid(f));

    std::vector<uint8_t> big(2000, 0xAB);
    auto full = frame_build(0, big.data(), big.size());
    // 2000 bytes do not fit, and frame_build cuts them to 1019: 1024 less 3 header bytes and 2
    // check bytes.
    EXPECT_EQ(full[1] | (full[2] << 8), 1019);
    EXPECT_TRUE(frame_valid(full));
    // 1020 is invalid whatever the check says
    full[1] = 0xFC;
    // 0x03FC is 1020. Such a payload would occupy bytes 3 to 1022 and so run into the low byte of
    // the check.
    full[2] = 0x03;
    const uint16_t c = frame_check(full.data(), 1023);
    full[1022] = (uint8_t)c;
    full[1023] = (uint8_t)(c >> 8);
    EXPECT_FALSE(frame_valid(full));
}

// A message is a type byte, a payload size of two bytes (low byte first) and the payload. The two
// messages here are 6 and 5 bytes long and are fed as one stream, so the decoder has to find the
// border between them itself.
TEST(SimCoprocessorWire, RoundTripAndMalformed) {
    std::vector<uint8_t> stream;
    const uint8_t data[3] = {1, 2, 3};
    auto a = sim_coprocessor_wire_encode(SimCoprocessorWireSerialData, data, 3);
    auto b = sim_coprocessor_wire_pin(SimCoprocessorPinCts, false);
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());

    SimCoprocessorWireDecoder d;
    // feed() appends to this vector, which is why messages finished in different calls can be
    // counted together at the end.
    std::vector<SimCoprocessorWireMessage> out;
    // Byte by byte: messages come out only when complete
    for(uint8_t x : stream) ASSERT_TRUE(d.feed(&x, 1, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, SimCoprocessorWireSerialData);
    EXPECT_EQ(out[0].payload, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(out[1].type, SimCoprocessorWirePin);
    EXPECT_EQ(out[1].payload, std::vector<uint8_t>({SimCoprocessorPinCts, 0}));

    struct Bad {
        std::vector<uint8_t> bytes;
    } bad[] = {
        {{9, 0, 0}}, // unknown type
        {{2, 3, 0, 0, 0, 0}}, // pin message of the wrong size
        {{1, 0xFF, 0xFF}}, // oversized payload
    };
    for(const auto& c : bad) {
        SimCoprocessorWireDecoder e;
        std::vector<SimCoprocessorWireMessage> o;
        // The first and last rows hold no payload, so the decoder must refuse them on the three
        // header bytes instead of waiting for more.
        EXPECT_FALSE(e.feed(c.bytes.data(), c.bytes.size(), o));
        EXPECT_TRUE(o.empty());
    }
}

// Each command is folded into the view that the one before it left. Command 0 carries preset,
// blue, green, red and alpha; command 1 carries a brightness in percent. In "half bright" 200,
// 100, 50 at 50 % become 100, 50, 25, which is 0x64, 0x32, 0x19 and reads 0x193264 with red first.
// In "half alpha" green is 255 * 128 / 255 = 128, or 0x80.
TEST(SimCoprocessorStatusLights, WhatTheLightsShow) {
    using Command = std::array<uint8_t, 6>;
    struct Case {
        const char* name;
        std::vector<Command> commands;
        uint8_t preset, brightness;
        uint32_t shown;
    } cases[] = {
        {"nothing yet", {}, 0, 100, 0x000000},
        {"static colour", {{0, 1, 10, 0, 255, 255}}, 1, 100, 0xFF000A},
        {"half bright", {{0, 1, 200, 100, 50, 255}, {1, 50, 0, 0, 0, 0}}, 1, 50, 0x193264},
        {"brightness above 100", {{1, 150, 0, 0, 0, 0}, {0, 4, 0, 0, 255, 255}}, 4, 100, 0xFF0000},
        {"half alpha", {{0, 2, 0, 255, 0, 128}}, 2, 100, 0x008000},
        {"off keeps the colour dark", {{0, 1, 1, 2, 3, 255}, {0, 0, 1, 2, 3, 255}}, 0, 100, 0x000000},
        {"unknown command ignored", {{0, 1, 0, 0, 255, 255}, {7, 0, 0, 0, 0, 0}}, 1, 100, 0xFF0000},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A default view is the starting state; the first row, without commands, fixes it at
        // preset 0, brightness 100 and dark.
        SimStatusLightsView v;
        for(const auto& command : c.commands) v = sim_coprocessor_status_lights_apply(v, command);
        EXPECT_EQ(v.preset, c.preset);
        EXPECT_EQ(v.brightness, c.brightness);
        EXPECT_EQ(v.shown, c.shown);
    }
}

// A line that records what the chip sends toward the device and how it drives CTS.
class TestLine : public Line {
public:
    // Takes everything at once and wakes the waiters. The lock is needed because the test thread
    // reads `bytes` while the chip may be sending.
    size_t send(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> g(lock);
        bytes.insert(bytes.end(), data, data + size);
        changed.notify_all();
        return size;
    }
    void set_cts(bool high) override {
        std::lock_guard<std::mutex> g(lock);
        cts_high = high;
        changed.notify_all();
    }
    // Waits (host time, bounded) until at least `count` bytes arrived; returns them all.
    std::vector<uint8_t> wait_bytes(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        // On a timeout the bytes so far are returned, not an error, so a caller has to check the
        // size before it indexes into them.
        changed.wait_for(g, std::chrono::seconds(5), [&] { return bytes.size() >= count; });
        return bytes;
    }
    // Tests the level, not an edge: it returns at once when CTS already stands as asked. Waiting
    // for high proves something only after low has been seen, since a new line starts high.
    bool wait_cts(bool high) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), [&] { return cts_high == high; });
    }
    // After this, wait_bytes() counts from zero again, so a test can look at just the frames its
    // next step causes.
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        bytes.clear();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> bytes;
    bool cts_high = true;
};

// `offset` skips bytes ahead of the first frame, such as the handshake echo. A piece shorter than
// a frame at the end is left out, so callers compare the number of frames first.
std::vector<std::array<uint8_t, kFrameSize>> split_frames(const std::vector<uint8_t>& bytes, size_t offset) {
    std::vector<std::array<uint8_t, kFrameSize>> frames;
    for(size_t i = offset; i + kFrameSize <= bytes.size(); i += kFrameSize) {
        std::array<uint8_t, kFrameSize> f;
        std::memcpy(f.data(), &bytes[i], kFrameSize);
        frames.push_back(f);
    }
    return frames;
}

// A chip with the build hash "abc123" on a recording line. `line` is declared before `chip`,
// because the chip is built on it and must be destroyed first.
class SimCoprocessorChip : public ::testing::Test {
protected:
    void SetUp() override {
        chip.set_build_hash("abc123");
    }
    void TearDown() override {
        // FaultModes has already stopped this chip by the time it gets here, so stop() has to bear
        // a second call.
        chip.stop();
    }
    void start(SimCoprocessorFault fault = SimCoprocessorFault::None) {
        // The fault is set before the start, so it is in force from the first CTS level and the
        // first echoed byte.
        chip.set_fault(fault);
        chip.start();
    }
    void handshake(const std::string& text) {
        // One byte per call, as a serial line may deliver them, so the chip has to gather the hash
        // across calls.
        for(char ch : text) chip.post_bytes(reinterpret_cast<const uint8_t*>(&ch), 1);
    }
    // The size field follows the vector's length, which lets a test send a well-formed frame whose
    // message has the wrong size for its channel.
    void send_frame(uint8_t channel, std::vector<uint8_t> payload) {
        auto f = frame_build(channel, payload.data(), payload.size());
        chip.post_bytes(f.data(), f.size());
    }
    // Brings the link up and returns the frames the chip sends first (its ChannelReady frames and
    // the first heartbeat), which come once the device's first frame arrived.
    std::vector<std::array<uint8_t, kFrameSize>> link_up() {
        // Waits for the 6 echoed bytes of "abc123" before sending a frame, since frames count only
        // once the link is up. The frames are then cut from offset 6, behind the echo.
        start();
        handshake("abc123");
        line.wait_bytes(6);
        EXPECT_TRUE(chip.linked());
        send_frame(kMetaChannel, {kMetaHeartbeat, 0});
        const size_t first = 6;
        // One ChannelReady frame for each handler and the heartbeat after them.
        const size_t count = kChannelHandlerCount + 1;
        return split_frames(line.wait_bytes(first + count * kFrameSize), first);
    }

    TestLine line;
    Chip chip{line};
};

TEST_F(SimCoprocessorChip, PresenceAndHandshakeEcho) {
    start();
    // The line starts with CTS high, so a low level can only come from the chip.
    EXPECT_TRUE(line.wait_cts(false));
    handshake("abc123");
    auto bytes = line.wait_bytes(6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc123");
    EXPECT_TRUE(chip.linked());
}

TEST_F(SimCoprocessorChip, DeclaresItsChannelsAndCountsHeartbeats) {
    auto frames = link_up();
    ASSERT_EQ(frames.size(), kChannelHandlerCount + 1);
    // The readiness frames must come in the order of the handler table: byte 3 is the message type
    // and byte 4 the channel it declares.
    for(size_t i = 0; i < kChannelHandlerCount; i++) {
        EXPECT_TRUE(frame_valid(frames[i]));
        EXPECT_EQ(frames[i][0], kMetaChannel);
        EXPECT_EQ(frames[i][3], kMetaChannelReady);
        EXPECT_EQ(frames[i][4], kChannelHandlers[i].channel_id);
    }
    EXPECT_EQ(frames.back()[3], kMetaHeartbeat);
    // This one beat is the frame link_up() sent to get the chip talking.
    EXPECT_EQ(chip.host_heartbeats(), 1u);

    send_frame(kMetaChannel, {kMetaChannelReady, kChannelInput});
    send_frame(kMetaChannel, {kMetaChannelReady, 40}); // beyond the table: dropped
    send_frame(kMetaChannel, {7, 0}); // unknown type: dropped
    send_frame(kMetaChannel, {kMetaHeartbeat, 0, 0}); // wrong size: dropped
    // The heartbeat goes last on purpose. Frames are handled in order, so once the count reaches 2
    // the frames before it have been dealt with and the counters below can be compared.
    send_frame(kMetaChannel, {kMetaHeartbeat, 0});
    // Polls for at least a second in steps of 2 ms, and ends early when the beat has been counted.
    for(int i = 0; i < 500 && chip.host_heartbeats() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(chip.host_heartbeats(), 2u);
    EXPECT_TRUE(chip.host_channel_ready(kChannelInput));
    EXPECT_FALSE(chip.host_channel_ready(kChannelStatusLights));
    // The channel beyond the table, the unknown type and the heartbeat of three bytes make 3.
    EXPECT_EQ(chip.frames_rejected(), 3u);
}

TEST_F(SimCoprocessorChip, InputNeedsTheDevicesReadinessAndStatusLightsAreRecorded) {
    link_up();
    const uint8_t press[4] = {0, 0, 0, 0};
    // With true as its last argument send() insists on the device's readiness for the channel.
    // Other tests pass false and get a frame out without any declaration.
    EXPECT_FALSE(chip.send(kChannelInput, press, 4, true));
    send_frame(kMetaChannel, {kMetaChannelReady, kChannelInput});
    for(int i = 0; i < 500 && !chip.host_channel_ready(kChannelInput); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Drops the frames of the link-up, so the first frame read below is the button message.
    line.clear();
    EXPECT_TRUE(chip.send(kChannelInput, press, 4, true));
    auto frames = split_frames(line.wait_bytes(kFrameSize), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], kChannelInput);
    EXPECT_EQ(frames[0][1], 4);

    SimStatusLightsCommand seen;
    std::mutex m;
    std::condition_variable cv;
    // Copies the command under a mutex of the test's own and wakes the wait below. That wait
    // checks `seen.valid`, so a command which arrives before the wait begins is not lost.
    chip.set_status_lights_listener([&](const SimStatusLightsCommand& c) {
        std::lock_guard<std::mutex> g(m);
        seen = c;
        cv.notify_all();
    });
    send_frame(kChannelStatusLights, {1, 2, 3, 4, 5, 6});
    send_frame(kChannelStatusLights, {1, 2, 3}); // wrong size: not a command
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(5), [&] { return seen.valid; });
    }
    const auto last = chip.last_status_lights();
    EXPECT_EQ(chip.status_lights_view().brightness, 2u); // {1, 2, ...} is SetBrightness 2
    EXPECT_TRUE(last.valid);
    // The three-byte frame must neither raise the count nor replace the bytes of the first
    // command.
    EXPECT_EQ(last.count, 1u);
    EXPECT_EQ(last.bytes, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SimCoprocessorChip, FaultModes) {
    // Absent: CTS stays high and nothing is echoed
    start(SimCoprocessorFault::Absent);
    handshake("abc123");
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // time to answer, if it would
    {
        // The fields are read directly here, not through a wait, so the test takes the line's lock
        // itself.
        std::lock_guard<std::mutex> g(line.lock);
        EXPECT_TRUE(line.cts_high);
        EXPECT_TRUE(line.bytes.empty());
    }
    EXPECT_FALSE(chip.linked());
    chip.stop();

    // Wrong hash echo: the last character differs
    TestLine line2;
    // The other two faults each get a chip and a line of their own, so no echo or CTS level from
    // an earlier part can satisfy a later wait.
    Chip wrong(line2);
    wrong.set_build_hash("abc123");
    wrong.set_fault(SimCoprocessorFault::WrongHashEcho);
    wrong.start();
    for(char ch : std::string("abc123")) wrong.post_bytes(reinterpret_cast<const uint8_t*>(&ch), 1);
    auto echoed = line2.wait_bytes(6);
    // The first five characters are right and only the sixth differs, so a device has to compare
    // the whole hash to notice.
    EXPECT_EQ(std::string(echoed.begin(), echoed.begin() + 5), "abc12");
    EXPECT_NE(echoed[5], '3');
    wrong.stop();

    // Stalled flow control: CTS goes high once frames would flow
    TestLine line3;
    Chip stalled(line3);
    stalled.set_build_hash("ab");
    stalled.set_fault(SimCoprocessorFault::StalledFlowControl);
    stalled.start();
    // Low must be seen first; without this step the wait for high further down would pass on the
    // line's initial level.
    EXPECT_TRUE(line3.wait_cts(false));
    for(char ch : std::string("ab")) stalled.post_bytes(reinterpret_cast<const uint8_t*>(&ch), 1);
    line3.wait_bytes(2);
    EXPECT_TRUE(line3.wait_cts(true));
    stalled.stop();
}

TEST_F(SimCoprocessorChip, CorruptFrameFaultBreaksTheCheck) {
    link_up();
    // Set after the link-up, so the readiness frames and the first heartbeat went out intact and
    // the damage falls on the next frame sent.
    chip.set_fault(SimCoprocessorFault::CorruptFrame);
    line.clear();
    EXPECT_TRUE(chip.send(kChannelStatusLights, "x", 1, false));
    auto frames = split_frames(line.wait_bytes(kFrameSize), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frame_valid(frames[0]));
    // Only that one frame
    EXPECT_EQ(chip.fault(), SimCoprocessorFault::None);
    line.clear();
    EXPECT_TRUE(chip.send(kChannelStatusLights, "y", 1, false));
    frames = split_frames(line.wait_bytes(kFrameSize), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frame_valid(frames[0]));
}

TEST_F(SimCoprocessorChip, ResetStartsOver) {
    link_up();
    // The first argument is whether reset is held, the second whether the boot strap asks for the
    // boot loader. Holding reset raises CTS, and a release without the strap lowers it again.
    chip.post_reset(true, false);
    EXPECT_TRUE(line.wait_cts(true));
    chip.post_reset(false, false);
    EXPECT_TRUE(line.wait_cts(false));
    for(int i = 0; i < 500 && chip.linked(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(chip.linked());
    // A reset forgets the device's beats along with the link, so the handshake has to be repeated
    // from its first character.
    EXPECT_EQ(chip.host_heartbeats(), 0u);
    line.clear();
    handshake("abc123");
    auto bytes = line.wait_bytes(6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "abc123");

    // Boot loader strap: the chip stays silent
    chip.post_reset(true, false);
    chip.post_reset(false, true);
    EXPECT_TRUE(line.wait_cts(true));
}

// Runs command lines first without a chip to act on and then against the fixture's chip. A null
// reply in the first table stands for the usage text, of which only the beginning is compared.
// "switch 5" fails because the positions end at 4, "encoder x" because no digits are read, and
// "encoder 1 2" because of the second argument.
TEST_F(SimCoprocessorChip, CommandLines) {
    struct Case {
        const char* line;
        const char* reply;
    } before[] = {
        {"linked", "no"},
        {"button ok press", "error: the device has not opened the channel"},
        {"button enter press", nullptr},
        {"switch 5", nullptr},
        {"encoder x", nullptr},
        {"encoder 1 2", nullptr},
        {"dance", nullptr},
        {"", nullptr},
    };
    for(const auto& c : before) {
        SCOPED_TRACE(c.line);
        const std::string reply = sim_coprocessor_command(c.line);
        if(c.reply) {
            EXPECT_EQ(reply, c.reply);
        } else {
            EXPECT_EQ(reply.rfind("error: usage:", 0), 0u) << reply;
        }
    }

    link_up();
    send_frame(kMetaChannel, {kMetaChannelReady, kChannelInput});
    for(int i = 0; i < 500 && !chip.host_channel_ready(kChannelInput); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // From here the control functions act on the fixture's chip. Until now "linked" answered "no"
    // and a valid button command failed.
    set_current_chip(&chip);
    line.clear();
    // The expected payloads: two bytes for the kind (0 button, 1 switch, 2 encoder), then the
    // values. "button back release" ends in 1, 1 for the second name in both lists. A detent of -1
    // is 0xFF, 0xFF in 16-bit two's complement, and "encoder -2" sends it twice.
    struct Sent {
        const char* line;
        std::vector<std::array<uint8_t, 4>> messages;
    } sent[] = {
        {"button back release", {{0, 0, 1, 1}}},
        {"switch apps", {{1, 0, 3, 0}}},
        {"switch 0", {{1, 0, 0, 0}}},
        {"encoder -2", {{2, 0, 0xFF, 0xFF}, {2, 0, 0xFF, 0xFF}}},
        {"encoder 1", {{2, 0, 1, 0}}},
        {"encoder 0", {}},
    };
    // The line is not cleared between rows, so the total is tracked. A surplus frame from one row
    // makes the size check of a later one fail.
    size_t frames_so_far = 0;
    for(const auto& c : sent) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(sim_coprocessor_command(c.line), "ok");
        frames_so_far += c.messages.size();
        auto frames = split_frames(line.wait_bytes(frames_so_far * kFrameSize), 0);
        ASSERT_EQ(frames.size(), frames_so_far);
        for(size_t i = 0; i < c.messages.size(); i++) {
            // Picks the frames of the current row from the end. For "encoder -2" five frames have
            // come and two belong to it, so these are frames 3 and 4.
            const auto& f = frames[frames_so_far - c.messages.size() + i];
            EXPECT_EQ(f[0], kChannelInput);
            EXPECT_EQ(f[1], 4);
            EXPECT_EQ(std::memcmp(&f[3], c.messages[i].data(), 4), 0);
        }
    }
    EXPECT_EQ(sim_coprocessor_command("linked"), "yes");
    EXPECT_EQ(sim_coprocessor_command("lights"), "preset 0 brightness 100 shows #000000");
    EXPECT_EQ(sim_coprocessor_command("fault stalled-flow"), "ok");
    EXPECT_EQ(chip.fault(), SimCoprocessorFault::StalledFlowControl);
    // The fixture's chip goes away after this test, so the control functions must stop pointing at
    // it.
    set_current_chip(nullptr);
}

// Whether something accepts connections on the unix socket at `path`.
bool socket_served(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if(fd >= 0) ::close(fd);
    return ok;
}

// A second stand-in on the socket of a running one refuses to start and leaves the first one
// listening; once the first has ended, its socket is gone and the path can be served again.
TEST(SimCoprocessorServer, ASocketAnotherStandInServesIsNotTaken) {
    std::string pattern = quilbex_test::temp_path("quilbex-coprocessor-XXXXXX");
    // mkdtemp writes the final name into the buffer it is given, so the pattern has to be a
    // modifiable string.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    SimCoprocessorServerOptions options;
    options.socket_path = dir + "/link.sock";

    std::atomic<bool> stop{false};
    int first_result = -1;
    std::thread first([&] { first_result = sim_coprocessor_serve(options, stop); });
    // The second call must not begin before the first one listens, or it would find the path free
    // and take it.
    ASSERT_TRUE(quilbex_test::eventually([&] { return socket_served(options.socket_path); }));

    std::atomic<bool> no_stop{false};
    // Runs in the test's own thread with a stop flag that stays false, so it returns only because
    // the start is refused; a call that went on to serve would hang here.
    EXPECT_EQ(sim_coprocessor_serve(options, no_stop), 1);
    // The refused call must leave the socket file alone, so the first server can still be reached
    // by its path.
    EXPECT_TRUE(socket_served(options.socket_path));

    stop = true;
    first.join();
    // The join before this orders the thread's write of the result ahead of the read.
    EXPECT_EQ(first_result, 0);
    EXPECT_FALSE(std::filesystem::exists(options.socket_path));
    std::filesystem::remove_all(dir);
}

} // namespace

// ---- Matter side ---------------------------------------------------------------------------------

TEST(SimCoprocessorMatter, PairingCodesFollowThePublishedOnboardingVectors) {
    using namespace sim_coprocessor;
    // The code can be followed by hand. 3840 >> 10 gives "3". The next two discriminator bits,
    // shifted to 49152, plus the low 14 bits of the passcode, 549, give "49701". The passcode >>
    // 14 gives "1233", and the check digit is "2".
    EXPECT_EQ(matter_manual_code(20202021, 3840), "34970112332");
    EXPECT_EQ(matter_qr_payload(0xFFF1, 0x8000, 0, 0x02, 3840, 20202021), "MT:Y.K9042C00KA0648G00");
    // The check digit catches a changed digit and swapped neighbours
    struct Row {
        const char* digits;
        char check;
    };
    // The second row is the manual code above without its last digit, so its check must be that
    // digit.
    const Row rows[] = {{"236", '3'}, {"3497011233", '2'}, {"12345", '1'}, {"142857", '0'}};
    for(const Row& row : rows) EXPECT_EQ(matter_verhoeff_check(row.digits), row.check) << row.digits;
    // The 2 and the first 3 of the ending 1233 are exchanged here, and the check digit must change
    // with them.
    EXPECT_NE(matter_verhoeff_check("3497011323"), '2');
}

namespace {
// Builds a full-size frame of zeros with the type in byte 0 and the value in byte 2; the side's
// own frames are read at the same places.
std::vector<uint8_t> matter_frame(uint8_t type, uint8_t value = 0) {
    std::vector<uint8_t> f(sim_coprocessor::kMatterFrameSize, 0);
    f[0] = type;
    f[2] = value;
    return f;
}
} // namespace

// One long course of events whose steps depend on each other: start, codes, commissioning,
// switching, a second start and a factory reset. The error replies also show the order of the
// checks: the backend first, then the fabric for the switch or the window for commissioning.
TEST(SimCoprocessorMatter, AnswersTheDeviceAndTheControllerCommissionsWithTheManualCode) {
    using namespace sim_coprocessor;
    const std::string dir = ::testing::TempDir() + "/matter_side_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::vector<std::vector<uint8_t>> out;
    const MatterSide::Send send = [&](const uint8_t* f, size_t n) { out.emplace_back(f, f + n); };
    // Returns the collected frame types and empties the list, so each check sees just the frames
    // since the last one. Some calls below are there for the emptying alone.
    auto types = [&] {
        std::vector<uint8_t> t;
        for(const auto& f : out) t.push_back(f[0]);
        out.clear();
        return t;
    };
    MatterSide side;
    side.open(dir);
    // Nothing works before the backend started
    side.on_frame(matter_frame(5).data(), kMatterFrameSize, send);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 0); // PairingCodes without success
    types();
    EXPECT_EQ(side.command({"switch", "on"}, send), "ERR backend not ready");
    side.on_frame(matter_frame(0).data(), kMatterFrameSize, send);
    EXPECT_EQ(types(), (std::vector<uint8_t>{1, 2, 8})); // BackendReady, SwitchState, FabricCountUpdate
    EXPECT_EQ(side.command({"switch", "on"}, send), "ERR not commissioned");
    EXPECT_EQ(side.command({"commission", "00000000000"}, send), "ERR no commissioning window");
    // The same request that failed before the Initialization now yields codes and opens the
    // window, as the commissioning replies below show.
    side.on_frame(matter_frame(5).data(), kMatterFrameSize, send);
    ASSERT_EQ(out.size(), 1u);
    // Both codes are zero-terminated text inside the frame: the QR payload from byte 3 and the
    // manual code 256 bytes later, at 259. They are copied into strings before types() discards
    // the frame.
    const std::string manual(reinterpret_cast<const char*>(&out[0][259]));
    const std::string qr(reinterpret_cast<const char*>(&out[0][3]));
    types();
    EXPECT_EQ(manual.size(), 11u);
    EXPECT_EQ(qr.rfind("MT:", 0), 0u);
    EXPECT_EQ(side.command({"codes"}, send), "OK manual=" + manual + " qr=" + qr);
    // A wrong code must leave the window open, since the right one is accepted straight after it.
    EXPECT_EQ(side.command({"commission", "12345678901"}, send), "ERR wrong pairing code");
    EXPECT_EQ(side.command({"commission", manual}, send), "OK fabric=1 fabrics=1");
    EXPECT_EQ(types(), (std::vector<uint8_t>{7, 8, 7}));
    // The switch reports every change, whoever made it
    EXPECT_EQ(side.command({"switch", "on"}, send), "OK switch=on");
    EXPECT_EQ(types(), std::vector<uint8_t>{2});
    // The device sets value 1, which is off, while the controller had just switched on. It is
    // therefore a real change and has to be reported back.
    side.on_frame(matter_frame(2, 1).data(), kMatterFrameSize, send);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 1);
    types();
    // Fabrics are kept across a start of the chip
    MatterSide again;
    again.open(dir);
    again.on_frame(matter_frame(0).data(), kMatterFrameSize, send);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2][2], 1); // one fabric
    types();
    // The pairing data is saved with the fabrics, so a code handed out earlier stays the same
    // after a restart.
    EXPECT_EQ(again.command({"codes"}, send), "OK manual=" + manual + " qr=" + qr);
    again.on_frame(matter_frame(4).data(), kMatterFrameSize, send); // factory reset
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 0);
    types();
    // The factory reset took the only fabric away, so there is nothing left to remove.
    EXPECT_EQ(again.command({"remove-fabric"}, send), "ERR not commissioned");
    EXPECT_EQ(again.command({"dance"}, send).rfind("ERR usage", 0), 0u);
    std::filesystem::remove_all(dir);
}

// CryptoBackup channel: the user-data area is replaced only by a new one that arrived whole; the
// requests are answered as the device relies on.
namespace {

// Writes command, address and data length as 32-bit numbers, low byte first, with the data from
// byte 12. `size` shortens the finished message without touching the length field, so a test can
// declare more data than it sends.
std::vector<uint8_t> backup_message(uint32_t cmd, uint32_t address = 0, uint32_t data_size = 0, uint8_t fill = 0,
                                    size_t size = kBackupMessageSize) {
    std::vector<uint8_t> m(kBackupMessageSize, 0);
    for(int i = 0; i < 4; i++) {
        m[i] = (uint8_t)(cmd >> (8 * i));
        m[4 + i] = (uint8_t)(address >> (8 * i));
        m[8 + i] = (uint8_t)(data_size >> (8 * i));
    }
    std::fill(m.begin() + 12, m.end(), fill);
    m.resize(size);
    return m;
}

uint32_t backup_cmd(const std::vector<uint8_t>& m) {
    return (uint32_t)m[0] | ((uint32_t)m[1] << 8) | ((uint32_t)m[2] << 16) | ((uint32_t)m[3] << 24);
}

// Reads the stored area as it is on disk; a file that cannot be opened gives an empty string.
std::string area_file(const std::string& dir) {
    std::ifstream in(dir + "/user_data", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(CoprocessorBackup, AnAreaIsReplacedOnlyWhole) {
    const std::string dir = std::filesystem::temp_directory_path() / ("backup_side_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    BackupSide side;
    side.open(dir);
    // The directory was removed beforehand, so this is the area that open() made by itself, kept
    // to compare with later.
    const std::string factory = area_file(dir);
    ASSERT_EQ(factory.size(), kUserDataSize);
    std::vector<std::vector<uint8_t>> out;
    const auto send = [&](const uint8_t* m, size_t n) { out.emplace_back(m, m + n); };
    bool failed = false;
    const auto fail = [&] { failed = true; };
    // Sends one message and returns the command of the first answer, or -1 when none came. 5 means
    // accepted and 6 refused; further messages, such as the pieces of a read, stay in `out`.
    auto ask = [&](const std::vector<uint8_t>& m) {
        out.clear();
        side.on_frame(m.data(), m.size(), send, fail);
        return out.empty() ? -1 : (int)backup_cmd(out[0]);
    };
    // Without access everything is refused
    EXPECT_EQ(ask(backup_message(0)), 6);
    EXPECT_EQ(ask(backup_message(4)), 6);
    EXPECT_EQ(ask(backup_message(3)), 6);
    EXPECT_EQ(ask(backup_message(2)), 5); // NwpInit
    EXPECT_EQ(ask(backup_message(1, 0, 512, 0xAA)), 6); // a Write before the wipe
    // Read: the Ask, then the area in 40 Read messages of 512 bytes at their offsets
    EXPECT_EQ(ask(backup_message(0)), 5);
    // 20480 bytes in pieces of 512 are 40 messages, and the answer ahead of them makes 41.
    ASSERT_EQ(out.size(), 41u);
    std::string read;
    for(size_t i = 1; i < out.size(); i++) {
        EXPECT_EQ(backup_cmd(out[i]), 0u);
        read.append(out[i].begin() + 12, out[i].end());
    }
    EXPECT_EQ(read, factory);
    // A new area that stops after 39 pieces leaves the old one
    EXPECT_EQ(ask(backup_message(4)), 5);
    // 39 pieces are 19968 bytes, one piece short of the area.
    for(uint32_t piece = 0; piece < 39; piece++) EXPECT_EQ(ask(backup_message(1, piece * 512, 512, 0x11)), 5);
    EXPECT_EQ(ask(backup_message(1, 20480, 512, 0x11)), 6); // beyond the area
    // 20000 lies inside the area, but 20000 + 512 = 20512 is past its end at 20480; the message is
    // refused as a whole.
    EXPECT_EQ(ask(backup_message(1, 20000, 512, 0x11)), 6); // runs past its end
    EXPECT_EQ(ask(backup_message(3)), 5);
    EXPECT_EQ(area_file(dir), factory);
    EXPECT_NE(side.command({"status"}).find("replaced=0"), std::string::npos);
    // A whole one replaces it; a length field beyond 512 counts as 512, beyond the message as what came
    EXPECT_EQ(ask(backup_message(2)), 5);
    EXPECT_EQ(ask(backup_message(4)), 5);
    // The length of 100000 counts as 512, so the next piece belongs at address 512.
    EXPECT_EQ(ask(backup_message(1, 0, 100000, 0x22)), 5);
    // The field says 512 but only 112 bytes are sent, 12 of them header. The 100 bytes that came
    // are counted, and the loop below goes on at 612.
    EXPECT_EQ(ask(backup_message(1, 512, 512, 0x22, 12 + 100)), 5); // 100 bytes
    for(uint32_t at = 612; at < 20480; at += 512) {
        // Starting from 612 the last step is at 20068, where just 412 bytes are left; a full piece
        // would run past the end and be refused.
        const uint32_t n = std::min<uint32_t>(512, 20480 - at);
        EXPECT_EQ(ask(backup_message(1, at, n, 0x22)), 5);
    }
    // The new area is on disk as soon as its last byte has arrived, before the closing command 3
    // is sent.
    EXPECT_EQ(area_file(dir), std::string(kUserDataSize, '\x22'));
    EXPECT_NE(side.command({"status"}).find("replaced=1"), std::string::npos);
    EXPECT_EQ(ask(backup_message(3)), 5);
    // Played faults: a short delivery, silence, a link loss after two pieces
    EXPECT_EQ(side.command({"short", "1000"}), "OK");
    EXPECT_EQ(ask(backup_message(2)), 5);
    EXPECT_EQ(ask(backup_message(0)), 5);
    EXPECT_EQ(out.size(), 3u); // the Ask, 512 and 488 bytes
    EXPECT_EQ(side.command({"silent", "on"}), "OK");
    EXPECT_EQ(ask(backup_message(3)), -1);
    EXPECT_EQ(side.command({"normal"}), "OK");
    EXPECT_EQ(side.command({"fail-after", "2"}), "OK");
    // The request itself is accepted and two pieces follow; then the `fail` callback reports the
    // loss, and the side stays mute until on_boot().
    EXPECT_EQ(ask(backup_message(0)), 5);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ask(backup_message(3)), -1); // nothing after the link went
    side.on_boot();
    EXPECT_EQ(ask(backup_message(2)), 5);
    // A file of another size is kept aside and a new area made
    std::ofstream(dir + "/user_data", std::ios::binary | std::ios::trunc) << "short";
    // A new object is needed, because the size of the stored file is examined when the directory
    // is opened.
    BackupSide fresh;
    fresh.open(dir);
    EXPECT_EQ(area_file(dir).size(), kUserDataSize);
    EXPECT_TRUE(std::filesystem::exists(dir + "/user_data.bad"));
    EXPECT_EQ(fresh.command({"bogus"}).rfind("ERR usage", 0), 0u);
    std::filesystem::remove_all(dir);
}
