// The state-stream messages on the wire and the screen-frame formats.
#include "state_stream.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A refused message fails the calling test here but still returns a vector, so the byte comparison
// that follows runs and reports as well.
Bytes encode(const QVX_State_State& state) {
    Bytes out;
    EXPECT_TRUE(state_stream_encode(&state, &out));
    return out;
}

// Builds the start that the State messages here share: 0x09 is field 1 with wire type 1 (8 * 1 +
// 1), followed by the eight timestamp bytes, least significant first. The bytes in rest follow
// directly.
Bytes with_timestamp(std::initializer_list<uint8_t> rest) {
    Bytes b = {0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    b.insert(b.end(), rest);
    return b;
}

// Eight different byte values, so a swapped or dropped byte shows up in the comparison.
constexpr uint64_t kTimestamp = 0x0102030405060708ull;

// The message keeps a bare pointer to the vector's elements. The vector must outlive the returned
// message and must not grow before it is encoded.
QVX_State_State state_with(std::vector<QVX_State_StateUpdate>& updates) {
    QVX_State_State s = QVX_State_State_init_zero;
    s.timestamp = kTimestamp;
    s.updates_count = static_cast<pb_size_t>(updates.size());
    s.updates = updates.data();
    return s;
}

// With no updates and no error set, nothing but field 1 reaches the wire: nine bytes in total.
TEST(StateStreamMessageTest, HeartbeatIsTheTimestampAlone) {
    QVX_State_State s = QVX_State_State_init_zero;
    s.timestamp = kTimestamp;
    EXPECT_EQ(encode(s), with_timestamp({}));
}

// 0x1a is field 3 as a sub-message and 0x00 its length. The body is empty because zero-valued
// fields are left out, yet has_error still puts the sub-message itself on the wire.
TEST(StateStreamMessageTest, RefusalCarriesAnEmptyErrorSubMessage) {
    QVX_State_State s = QVX_State_State_init_zero;
    s.timestamp = kTimestamp;
    s.has_error = true;
    s.error.cause = QVX_Error_Cause_RESOURCE_LIMIT;
    s.error.severity = QVX_Error_Severity_FATAL;
    EXPECT_EQ(encode(s), with_timestamp({0x1a, 0x00}));
}

// Expected bytes are nested tag and length pairs. A tag is the field number times 8 plus the wire
// type, so 0x12 is field 2 and 0x1a field 3, both length-delimited, and each length counts the
// bytes after it in that sub-message.
TEST(StateStreamMessageTest, UpdatesEncodeAtWorkedValues) {
    struct Case {
        const char* name;
        QVX_State_StateUpdate update;
        Bytes expected; // the update's bytes after the State's tag 2
    };
    std::vector<Case> cases;
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_brightness_tag;
        u.state.brightness.which_setting = QVX_State_Brightness_automatic_tag;
        // 200 does not fit in seven bits: the low seven give 0x48, sent as 0xc8 with the
        // continuation bit, then 0x01 for the remaining 128.
        u.state.brightness.actual_brightness = 200;
        // automatic: tag 1, length 0; actual_brightness beside it.
        cases.push_back({"automatic brightness", u, {0x12, 0x07, 0x1a, 0x05, 0x0a, 0x00, 0x18, 0xc8, 0x01}});
    }
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_brightness_tag;
        u.state.brightness.which_setting = QVX_State_Brightness_manual_tag;
        // The manual setting is a sub-message of its own, 0x12 0x02 0x08 0x07, while the actual
        // brightness follows outside it as 0x18 0x07.
        u.state.brightness.setting.manual.brightness = 7;
        u.state.brightness.actual_brightness = 7;
        cases.push_back({"manual brightness", u, {0x12, 0x08, 0x1a, 0x06, 0x12, 0x02, 0x08, 0x07, 0x18, 0x07}});
    }
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_ble_tag;
        u.state.ble.status = QVX_State_Ble_ServiceStatus_READY;
        // Not connected: no remote_address on the wire at all.
        cases.push_back({"ble not connected", u, {0x12, 0x04, 0x6a, 0x02, 0x08, 0x02}});
    }
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_ble_tag;
        u.state.ble.status = QVX_State_Ble_ServiceStatus_CONNECTED;
        // The optional address goes out because of this flag; filling the character array alone
        // would not send it.
        u.state.ble.has_remote_address = true;
        strcpy(u.state.ble.remote_address, "A1");
        cases.push_back({"ble connected", u, {0x12, 0x08, 0x6a, 0x06, 0x08, 0x05, 0x12, 0x02, 'A', '1'}});
    }
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_input_tag;
        u.state.input.which_event = QVX_Input_InputEvent_encoder_event_tag;
        u.state.input.event.encoder_event.delta = -1; // zigzag 1
        cases.push_back({"encoder down", u, {0x12, 0x06, 0x5a, 0x04, 0x1a, 0x02, 0x08, 0x01}});
    }
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_input_tag;
        u.state.input.which_event = QVX_Input_InputEvent_button_event_tag;
        u.state.input.event.button_event.button = QVX_Input_Button_OK;
        u.state.input.event.button_event.action = QVX_Input_ButtonAction_PRESS;
        // Both values are 0: the button event is an empty sub-message, still present.
        cases.push_back({"ok pressed", u, {0x12, 0x04, 0x5a, 0x02, 0x0a, 0x00}});
    }
    {
        QVX_State_StateUpdate u = QVX_State_StateUpdate_init_zero;
        u.which_state = QVX_State_StateUpdate_timezone_tag;
        strcpy(u.state.timezone.name, "UTC");
        // Zigzag maps a negative n to 2 * |n| - 1, so -60 becomes 119, which is 0x77 and fits in
        // one byte.
        u.state.timezone.offset = -60; // zigzag 119
        strcpy(u.state.timezone.abbr, "X");
        cases.push_back({"timezone", u, {0x12, 0x0c, 0x42, 0x0a, 0x0a, 0x03, 'U', 'T', 'C', 0x10, 0x77, 0x1a, 0x01, 'X'}});
    }
    // Each update is encoded as the single entry of its own message, so the expected bytes are the
    // timestamp followed by that case alone.
    for(auto& c : cases) {
        std::vector<QVX_State_StateUpdate> updates = {c.update};
        Bytes expected = with_timestamp({});
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(encode(state_with(updates)), expected) << c.name;
    }
}

TEST(StateStreamMessageTest, PointerFieldsCarryTheirBuffers) {
    const char text[] = "{\"a\":1}";
    // The allocation covers nanopb's size header plus 7 text bytes. The terminating zero of the
    // literal is left out here and in the size, so it does not reach the wire.
    auto* json = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(sizeof text - 1)));
    json->size = sizeof text - 1;
    memcpy(json->bytes, text, json->size);
    std::vector<QVX_State_StateUpdate> updates(1);
    updates[0] = QVX_State_StateUpdate_init_zero;
    updates[0].which_state = QVX_State_StateUpdate_timer_tag;
    updates[0].state.timer.has_json = true;
    updates[0].state.timer.json.data = json;
    // The lengths build from the inside out: 7 text bytes, 9 with their tag and length, 11 for the
    // timer's body, 13 (0x0d) for the update.
    Bytes expected = with_timestamp({0x12, 0x0d, 0x62, 0x0b, 0x0a, 0x09, 0x12, 0x07});
    expected.insert(expected.end(), text, text + json->size);
    EXPECT_EQ(encode(state_with(updates)), expected);
    // The buffer belongs to the test. Encoding takes a const message and just reads it, so it is
    // released here, after the comparison.
    free(json);
}

// The 0xAA already in the array would vanish if the encoder cleared it or wrote from the start.
TEST(StateStreamMessageTest, EncodingAppendsToWhatTheArrayHolds) {
    QVX_State_State s = QVX_State_State_init_zero;
    s.timestamp = kTimestamp;
    Bytes out = {0xAA};
    ASSERT_TRUE(state_stream_encode(&s, &out));
    Bytes expected = {0xAA};
    Bytes ts = with_timestamp({});
    expected.insert(expected.end(), ts.begin(), ts.end());
    EXPECT_EQ(out, expected);
}

// The schema in proto/ is what clients decode with: protoc reads our bytes back.
TEST(StateStreamMessageTest, ProtocDecodesTheMessages) {
    std::vector<QVX_State_StateUpdate> updates(3);
    for(auto& u : updates) u = QVX_State_StateUpdate_init_zero;
    updates[0].which_state = QVX_State_StateUpdate_device_name_tag;
    strcpy(updates[0].state.device_name.name, "Desk");
    updates[1].which_state = QVX_State_StateUpdate_brightness_tag;
    updates[1].state.brightness.which_setting = QVX_State_Brightness_automatic_tag;
    updates[1].state.brightness.actual_brightness = 200;
    updates[2].which_state = QVX_State_StateUpdate_input_tag;
    updates[2].state.input.which_event = QVX_Input_InputEvent_switch_event_tag;
    updates[2].state.input.event.switch_event.position = QVX_Input_SwitchPosition_APPS;
    Bytes bytes = encode(state_with(updates));

    // mkstemp replaces the six X characters in place, so path names the real file afterwards and
    // is used again for the command and the unlink.
    std::string path = quilbex_test::temp_path("state_stream_XXXXXX");
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // protoc reads the message from standard input. Its error output is merged into the same pipe,
    // so a schema error appears in the failure text.
    std::string cmd = std::string(PROTOC_PROGRAM) + " --decode=QVX.State.State -I " + STATE_STREAM_PROTO_DIR +
                      " state.proto < " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[256];
    while(fgets(buf, sizeof buf, p)) text += buf;
    // pclose waits for protoc to finish and returns its exit status; zero means the bytes matched
    // the schema.
    EXPECT_EQ(pclose(p), 0) << text;
    unlink(path.c_str());
    // The decimal form of 0x0102030405060708. The searches below depend on protoc's text layout,
    // which indents two spaces per nesting level: name sits two levels deep, position three.
    EXPECT_NE(text.find("timestamp: 72623859790382856"), std::string::npos) << text;
    EXPECT_NE(text.find("device_name {\n    name: \"Desk\""), std::string::npos) << text;
    EXPECT_NE(text.find("automatic {\n    }\n    actual_brightness: 200"), std::string::npos) << text;
    EXPECT_NE(text.find("switch_event {\n      position: APPS"), std::string::npos) << text;
}

// The buffer is larger than the frame and filled with 0xEE, then cut to the reported size. A wrong
// size therefore shows up as missing bytes or as stray 0xEE in the comparison.
Bytes frame_encode(const Bytes& frame, size_t block, QVX_Frame_Encoding* enc) {
    Bytes dest(frame.size() + 8, 0xEE);
    size_t n = 0;
    *enc = state_stream_frame_encode(frame.data(), frame.size(), block, dest.data(), &n);
    dest.resize(n);
    return dest;
}

// A header byte below 0x80 gives the number of copies of the one block after it. A header with the
// top bit set gives the number of different blocks that follow, so 0x82 introduces two.
TEST(StateStreamFrameTest, RunLengthAtWorkedValues) {
    struct Case {
        const char* name;
        Bytes frame;
        size_t block;
        QVX_Frame_Encoding encoding;
        Bytes expected;
    };
    const Bytes a = {1, 2, 3}, b = {4, 5, 6}, c = {7, 8, 9};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for(auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A black front frame: 1152 blocks = 9 runs of 127 and one of 9.
    Bytes black_front_rle;
    // Ten runs of a header and a three-byte block make 40 bytes for a frame of 3456.
    for(int i = 0; i < 9; i++) black_front_rle.insert(black_front_rle.end(), {0x7f, 0, 0, 0});
    black_front_rle.insert(black_front_rle.end(), {0x09, 0, 0, 0});
    // A back frame of one grey: 3200 blocks = 25 runs of 127 and one of 25.
    Bytes grey_back_rle;
    // 26 runs of three bytes make 78 bytes for a frame of 6400.
    for(int i = 0; i < 25; i++) grey_back_rle.insert(grey_back_rle.end(), {0x7f, 0x11, 0x11});
    grey_back_rle.insert(grey_back_rle.end(), {0x19, 0x11, 0x11});
    const Case cases[] = {
        {"three copies then two literals", cat({a, a, a, b, c}), 3, QVX_Frame_Encoding_RUN_LENGTH,
         cat({{0x03}, a, {0x82}, b, c})},
        // A literal run takes up to three equal neighbours along; a longer repetition ends it.
        {"literals then copies", cat({b, c, a, a, a, a, a, a, a, a}), 3, QVX_Frame_Encoding_RUN_LENGTH,
         cat({{0x82}, b, c, {0x08}, a})},
        {"black front frame", Bytes(STATE_STREAM_FRONT_FRAME_SIZE, 0), 3, QVX_Frame_Encoding_RUN_LENGTH, black_front_rle},
        {"grey back frame", Bytes(STATE_STREAM_BACK_FRAME_SIZE, 0x11), 2, QVX_Frame_Encoding_RUN_LENGTH, grey_back_rle},
        {"no repetition is sent plain", cat({a, b, c}), 3, QVX_Frame_Encoding_PLAIN, cat({a, b, c})},
    };
    // The last case stays plain because three literal blocks would need one header plus 9 bytes,
    // 10 in all, against 9 for the frame itself.
    for(const auto& tc : cases) {
        QVX_Frame_Encoding enc;
        EXPECT_EQ(frame_encode(tc.frame, tc.block, &enc), tc.expected) << tc.name;
        EXPECT_EQ(enc, tc.encoding) << tc.name;
    }
}

// With 1152 blocks and at most 127 per run, the literal form needs 10 headers: 3466 bytes against
// 3456.
TEST(StateStreamFrameTest, FrameThatDoesNotShrinkGoesOutPlainInFull) {
    // Every block differs from its neighbour: literal runs cost one header per 127 blocks.
    Bytes frame(STATE_STREAM_FRONT_FRAME_SIZE);
    // Odd blocks are 0xff throughout. Even blocks hold three consecutive counter values, which
    // cannot all be 0xff, so no two neighbours are equal.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>((i / 3) % 2 ? 0xff : i);
    QVX_Frame_Encoding enc;
    Bytes out = frame_encode(frame, STATE_STREAM_FRONT_BLOCK, &enc);
    EXPECT_EQ(enc, QVX_Frame_Encoding_PLAIN);
    EXPECT_EQ(out, frame);
}

TEST(StateStreamFrameTest, FramesRoundTrip) {
    struct Case {
        size_t size;
        size_t block;
    };
    const Case cases[] = {{STATE_STREAM_FRONT_FRAME_SIZE, STATE_STREAM_FRONT_BLOCK},
                          {STATE_STREAM_BACK_FRAME_SIZE, STATE_STREAM_BACK_BLOCK}};
    // The fixed start value gives the same frames on every run, so a failure can be repeated.
    unsigned seed = 7;
    for(const auto& c : cases) {
        for(int pattern = 0; pattern < 4; pattern++) {
            Bytes frame(c.size);
            for(size_t i = 0; i < c.size; i++) {
                // A linear congruential generator on unsigned arithmetic, where wrapping is
                // defined. The noise is taken from bit 16 upwards because the low bits of such a
                // generator repeat quickly.
                seed = seed * 1103515245u + 12345u;
                // Runs of varying length: mostly repeated blocks, with noise in between.
                size_t blk = i / c.block;
                // One group of blocks in three is noise. Pattern 0 has groups of 5 blocks, so 5
                // noisy and 10 steady; pattern 1 has groups of 45, pattern 2 of 85. Pattern 3 is
                // noise throughout.
                bool noisy = pattern == 3 || (blk / (5 + pattern * 40)) % 3 == 0;
                frame[i] = noisy ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(blk / 200 + pattern);
            }
            QVX_Frame_Encoding enc;
            Bytes wire = frame_encode(frame, c.block, &enc);
            Bytes back(c.size);
            // The decoder gets the encoding chosen for this frame, so the round trip holds for
            // whichever form was sent.
            ASSERT_TRUE(state_stream_frame_decode(enc, wire.data(), wire.size(), c.block, back.data(), back.size()))
                << c.size << " " << pattern;
            EXPECT_EQ(back, frame) << c.size << " " << pattern;
        }
    }
}

TEST(StateStreamFrameTest, DecodeRefusesDataOfTheWrongSize) {
    uint8_t out[6];
    const uint8_t short_run[] = {0x01, 1, 2, 3}; // decodes to 3 of 6 bytes
    EXPECT_FALSE(state_stream_frame_decode(QVX_Frame_Encoding_RUN_LENGTH, short_run, sizeof short_run, 3, out, 6));
    const uint8_t plain[] = {1, 2, 3};
    EXPECT_FALSE(state_stream_frame_decode(QVX_Frame_Encoding_PLAIN, plain, sizeof plain, 3, out, 6));
    // The data is as long as the output here, 3 bytes each, so the refusal can come from the
    // encoding alone.
    EXPECT_FALSE(state_stream_frame_decode(QVX_Frame_Encoding_DEFLATE, plain, sizeof plain, 3, out, 3));
}

} // namespace
