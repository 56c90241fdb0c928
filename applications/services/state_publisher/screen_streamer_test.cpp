// The screen streamer's decisions on given times: which output gets a frame, and the waits.
#include "screen_streamer_internal.h"

#include <core/event_loop_test_support.h>
#include <state_stream.h>

#include <applications.h>

#include <gtest/gtest.h>

#include <vector>

// The GUI library reaches the command table; this test has no commands.
extern "C" {
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[] = {{nullptr, "none", 0, 0}};
const size_t TANDREL_CLI_COMMANDS_COUNT = 0;
}

namespace {

struct Sent {
    std::vector<std::pair<int64_t, uint8_t>> frames; // time, stream flags
    int64_t now = 0;
};

void on_frame(GuiDisplayId, const ScreenStreamerFrame*, uint8_t flags, void* context) {
    auto* s = static_cast<Sent*>(context);
    s->frames.emplace_back(s->now, flags);
}

class ScreenStreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::start_kernel_virtual();
        // No GUI and no thread: the tests drive the dispatch themselves.
        s_ = screen_streamer_alloc(GuiDisplayIdFront, nullptr, on_frame, &sent_);
    }
    /** Dispatches a frame whose data is the single byte `picture` at time t; answers the wait. */
    uint32_t grab_at(int64_t t, uint8_t picture) {
        sent_.now = t;
        const uint8_t data[1] = {picture};
        ScreenStreamerFrame f = {72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionRLE, data, 1};
        return screen_streamer_dispatch_frame(s_, &f, t);
    }
    ScreenStreamer* s_ = nullptr;
    Sent sent_;
};

TEST_F(ScreenStreamerTest, StaticPictureGoesOutOnce) {
    screen_streamer_enable_output(s_, 0, 100);
    for(int64_t t = 1000; t <= 5000; t += 100) grab_at(t, 1);
    ASSERT_EQ(sent_.frames.size(), 1u);
    EXPECT_EQ(sent_.frames[0], std::make_pair(int64_t{1000}, uint8_t{1}));
}

TEST_F(ScreenStreamerTest, BlinkingPictureGoesOutAtMostOncePerInterval) {
    screen_streamer_enable_output(s_, 2, 1000);
    uint8_t picture = 0;
    for(int64_t t = 1000; t < 5000; t += 100) grab_at(t, picture ^= 1);
    ASSERT_EQ(sent_.frames.size(), 4u);
    for(size_t i = 1; i < sent_.frames.size(); i++) {
        EXPECT_GE(sent_.frames[i].first - sent_.frames[i - 1].first, 1000) << i;
        EXPECT_EQ(sent_.frames[i].second, 4u);
    }
}

TEST_F(ScreenStreamerTest, ChangeAfterAQuietPeriodGoesOutAtTheNextGrab) {
    screen_streamer_enable_output(s_, 0, 1000);
    grab_at(1000, 1); // sent
    EXPECT_EQ(grab_at(2000, 1), 1000u); // unchanged and due: skipped, waits a whole interval
    grab_at(2100, 2); // changed, early, but the due frame was skipped: sent
    ASSERT_EQ(sent_.frames.size(), 2u);
    EXPECT_EQ(sent_.frames[1].first, 2100);
    grab_at(2200, 3); // changed and early after a sent frame: dropped
    EXPECT_EQ(sent_.frames.size(), 2u);
}

TEST_F(ScreenStreamerTest, OutputsIntervalsAndWaits) {
    EXPECT_EQ(grab_at(1000, 1), SCREEN_STREAMER_NO_WAIT); // no output
    screen_streamer_enable_output(s_, 0, 500);
    screen_streamer_enable_output(s_, 0, 2000); // keeps the faster 500
    EXPECT_EQ(s_->outputs[0].frame_interval_ms, 500u);
    EXPECT_EQ(grab_at(1000, 1), 500u);
    EXPECT_EQ(grab_at(1200, 1), 300u);
    // The fastest consumer left: the interval becomes exactly the one that remains.
    screen_streamer_set_output(s_, 0, 2000);
    EXPECT_EQ(s_->outputs[0].frame_interval_ms, 2000u);
    screen_streamer_enable_output(s_, 1, 100);
    sent_.frames.clear();
    grab_at(3000, 1); // both outputs were re-enabled: the next frame goes to both at once
    ASSERT_EQ(sent_.frames.size(), 1u);
    EXPECT_EQ(sent_.frames[0].second, 3u);
    screen_streamer_disable_output(s_, 1);
    EXPECT_EQ(grab_at(3100, 1), 1900u);
}

TEST(ScreenStreamerFrameTest, BackPictureIsPackedToFourBitsFirstPixelLow) {
    FrameData fd;
    frame_data_init(&fd, GuiDisplayIdBack);
    std::vector<uint8_t> picture(STATE_STREAM_BACK_WIDTH * STATE_STREAM_BACK_HEIGHT, 0);
    picture[0] = 0xA5;
    picture[1] = 0x3C;
    ScreenStreamerFrame frame;
    frame_data_encode(&fd, picture.data(), &frame);
    EXPECT_EQ(frame.width, 160u);
    EXPECT_EQ(frame.height, 80u);
    EXPECT_EQ(frame.pixel_format, ScreenStreamerPixelFormatL4);
    EXPECT_EQ(fd.conversion_buf[0], 0x3A);
    EXPECT_EQ(frame.compression, ScreenStreamerCompressionRLE);
    std::vector<uint8_t> back(STATE_STREAM_BACK_FRAME_SIZE);
    ASSERT_TRUE(state_stream_frame_decode(QVX_Frame_Encoding_RUN_LENGTH, frame.data, frame.data_size,
                                          STATE_STREAM_BACK_BLOCK, back.data(), back.size()));
    EXPECT_EQ(back, std::vector<uint8_t>(fd.conversion_buf.begin(), fd.conversion_buf.end()));
}

// The encoding works on the packed copy alone: a display that changes once the copy is taken (the
// GUI lock released) does not reach the frame.
TEST(ScreenStreamerFrameTest, TheFrameIsEncodedFromTheCopyTakenUnderTheLock) {
    for(GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        SCOPED_TRACE(display == GuiDisplayIdFront ? "front" : "back");
        FrameData taken, expected;
        frame_data_init(&taken, display);
        frame_data_init(&expected, display);
        const size_t size = display == GuiDisplayIdFront ? STATE_STREAM_FRONT_FRAME_SIZE
                                                         : STATE_STREAM_BACK_WIDTH * STATE_STREAM_BACK_HEIGHT;
        std::vector<uint8_t> picture(size, 0x10);
        for(size_t i = 0; i < size / 4; i++) picture[i] = 0xF0;
        ScreenStreamerFrame want;
        frame_data_encode(&expected, picture.data(), &want);
        frame_data_pack(&taken, picture.data());
        std::fill(picture.begin(), picture.end(), 0x77); // drawn meanwhile
        ScreenStreamerFrame frame;
        frame_data_compress(&taken, &frame);
        EXPECT_EQ(frame.compression, ScreenStreamerCompressionRLE);
        EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.data_size),
                  std::vector<uint8_t>(want.data, want.data + want.data_size));
    }
}

TEST(ScreenStreamerFrameTest, FrontPictureThatDoesNotShrinkIsPlain) {
    FrameData fd;
    frame_data_init(&fd, GuiDisplayIdFront);
    std::vector<uint8_t> picture(STATE_STREAM_FRONT_FRAME_SIZE);
    for(size_t i = 0; i < picture.size(); i++) picture[i] = static_cast<uint8_t>(i * 7 + i / 3);
    ScreenStreamerFrame frame;
    frame_data_encode(&fd, picture.data(), &frame);
    EXPECT_EQ(frame.compression, ScreenStreamerCompressionPlain);
    EXPECT_EQ(frame.data_size, STATE_STREAM_FRONT_FRAME_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.data_size), picture);
}

} // namespace
