// The link frame: check at known values, validity at the size limits, building and the raw dump.
#include "intercom_internal.h"

#include <core/log.h>
#include <core/log_test_support.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the frame functions on frames made in memory, without a serial line. Expected checks
// are fixed numbers, while the limits around 1019 data bytes are probed from both sides. Unused
// bytes are filled with a marker pattern so that reading or writing too far shows up.
IntercomFrame frame_of(const std::vector<uint8_t>& first_bytes) {
    IntercomFrame f;
    std::memset(&f, 0, sizeof(f));
    std::memcpy(&f, first_bytes.data(), first_bytes.size());
    return f;
}

TEST(IntercomFrame, CheckAtKnownValues) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t check;
    } cases[] = {
        {{0x61, 0x62, 0x63}, 0x28DB},
        {{0x0B, 0x02, 0x00, 0x01, 0x00}, 0x2EE5}, // heartbeat
        {{0x0B, 0x02, 0x00, 0x00, 0x03}, 0x29EC}, // ChannelReady for StatusLights
        {{}, 0x0000},
    };
    for(const auto& c : cases) EXPECT_EQ(intercom_checksum(c.bytes.data(), c.bytes.size()), c.check);
    // A frame's check covers channel, size and its meaningful data bytes only
    for(size_t i = 1; i < 3; i++) {
        IntercomFrame f = frame_of(cases[i].bytes);
        std::memset(&f.data[2], 0x77, 10);
        EXPECT_EQ(intercom_frame_get_checksum(&f), cases[i].check);
    }
}

TEST(IntercomFrame, ValidityAtTheSizeLimit) {
    struct Case {
        uint16_t size;
        bool check_right;
        bool valid;
    } cases[] = {
        {0, true, true},      {2, true, true},     {1019, true, true},
        {1019, false, false}, {1020, true, false}, {0xFFFF, true, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.size);
        IntercomFrame f;
        std::memset(&f, 0x5A, sizeof(f));
        f.channel_id = 3;
        f.data_size = c.size;
        // For 1020 and 0xFFFF the clamped checksum still matches what is stored, so only the size
        // test can reject these frames.
        f.check = intercom_frame_get_checksum(&f);
        if(!c.check_right) f.check ^= 1;
        EXPECT_EQ(intercom_frame_is_valid(&f), c.valid);
    }
}

TEST(IntercomFrame, BuildCutsAtTheDataSizeAndLeavesTheRest) {
    std::vector<uint8_t> payload(3000);
    for(size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)i;
    struct Case {
        size_t size;
        size_t framed;
    } cases[] = {{1, 1}, {4, 4}, {1019, 1019}, {1020, 1019}, {3000, 1019}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.size);
        IntercomFrame f;
        // The payload holds 0, 1, 2 and so on, so for the short cases a surviving 0xEE right after
        // the copied bytes shows that the copy stopped in time.
        std::memset(&f, 0xEE, sizeof(f));
        EXPECT_EQ(intercom_build_frame(&f, IntercomChannelIdStatusLights, payload.data(), c.size), c.framed);
        EXPECT_EQ(f.channel_id, IntercomChannelIdStatusLights);
        EXPECT_EQ(f.data_size, c.framed);
        EXPECT_EQ(std::memcmp(f.data, payload.data(), c.framed), 0);
        // At 1019 the index would lie past the end of the data array.
        if(c.framed < INTERCOM_FRAME_DATA_MAX) {
            EXPECT_EQ(f.data[c.framed], 0xEE);
        }
        EXPECT_TRUE(intercom_frame_is_valid(&f));
    }
    // Little-endian on the line
    IntercomFrame f;
    const uint8_t meta[2] = {IntercomMetaFrameTypeHeartbeat, 0};
    intercom_build_frame(&f, INTERCOM_META_CHANNEL, meta, 2);
    const auto* raw = reinterpret_cast<const uint8_t*>(&f);
    const uint8_t head[5] = {0x0B, 0x02, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(raw, head, 5), 0);
    // The check 0x2EE5 fills the last two bytes of the frame, low byte first.
    EXPECT_EQ(raw[1022], 0xE5);
    EXPECT_EQ(raw[1023], 0x2E);
}

TEST(IntercomFrame, DumpFormat) {
    orvo_test::runtime_init();
    orvo_test::LogCapture capture;
    IntercomFrame f;
    std::memset(&f, 0, sizeof(f));
    f.channel_id = 7;
    // One above the limit on purpose: the dump must print the size as stored and still show all
    // 1019 data bytes.
    f.data_size = 1020;
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_MAX; i++) f.data[i] = (uint8_t)i;
    f.check = 0xBEEF;
    intercom_dump_frame(&f);
    const std::string out = capture.text();

    std::string expected = "chan : 7\r\nsize : 1020\r\ndata : \r\n";
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_MAX; i++) {
        // Gives 31 full rows of 32 bytes and a last row of 27.
        if(i != 0 && i % 32 == 0) expected += "\r\n";
        char hex[4];
        snprintf(hex, sizeof(hex), "%02X ", (unsigned)(uint8_t)i);
        expected += hex;
    }
    expected += "\r\ncheck: 0xBEEF\r\n";
    EXPECT_EQ(out, expected);
}

} // namespace
