/*
 * Tests the streaming decompressor on heatshrink and gzip data held in memory. make_decoder
 * compresses a sample into a Source and passes source_read to the decoder, which pulls compressed
 * bytes through it. Decoder and test share the Source by pointer, so a test can cap chunks, make
 * reads fail or rewind it at any time. The Source is declared before the decoder so that it
 * outlives it. Parameterized tests state what holds for both formats; the others cover stream
 * ends, damaged data, refused parameters and misuse.
 */
#include <toolbox/compress/compress.h>
#include <toolbox/compress/heatshrink_encoder.h>

#include "archive_test_support.h"
#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace archive_test;

namespace {

struct Source {
    Bytes data;
    size_t pos = 0;
    size_t max_chunk = 1000; // at most this many bytes per callback
    bool fail = false;
};

// Returns -1 on failure and 0 once the data is used up. With 400 bytes of data, pos 333 and size
// 256, it copies the last 67.
ssize_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    if(s->fail) return -1;
    size_t n = std::min({size, s->data.size() - s->pos, s->max_chunk});
    std::copy_n(s->data.begin() + static_cast<long>(s->pos), n, buffer);
    s->pos += n;
    return static_cast<ssize_t>(n);
}

struct DecoderDeleter {
    void operator()(CompressStreamDecoder* d) const {
        compress_stream_decoder_free(d);
    }
};
using DecoderPtr = std::unique_ptr<CompressStreamDecoder, DecoderDeleter>;

// A decoder over `plain` compressed the way `type` says.
DecoderPtr make_decoder(CompressType type, const Bytes& plain, Source& source, uint16_t input_buffer = 256) {
    // Static so that the pointer given to the decoder stays valid after the return. A later
    // heatshrink call overwrites it.
    static CompressConfigHeatshrink config;
    if(type == CompressTypeHeatshrink) {
        // Window and look-ahead bits must equal those given to the encoder below, because a
        // heatshrink stream does not carry them.
        config = {10, 5, input_buffer};
        source.data.clear();
        EXPECT_TRUE(heatshrink::encode(plain.data(), plain.size(), 10, 5, source.data));
    } else {
        source.data = gzip(plain);
    }
    return DecoderPtr(compress_stream_decoder_alloc(type, &config, source_read, &source));
}

class ToolboxCompressTest : public ::testing::TestWithParam<CompressType> {};

TEST_P(ToolboxCompressTest, ReadsInChunksAndTellsThePosition) {
    const Bytes plain = sample_data(40000, 3);
    Source source;
    source.max_chunk = 333;
    auto d = make_decoder(GetParam(), plain, source);
    ASSERT_TRUE(d);
    Bytes out;
    const size_t chunks[] = {1, 511, 512, 4096, 17};
    size_t i = 0;
    while(out.size() < plain.size()) {
        // The sizes add up to 5137 per round, so seven rounds give 35959 bytes. The last read is
        // then cut from 4096 to 3017, since heatshrink fails a request it cannot fill.
        size_t want = std::min(chunks[i++ % 5], plain.size() - out.size());
        Bytes buf(want);
        ASSERT_EQ(compress_stream_decoder_read(d.get(), buf.data(), want), static_cast<ssize_t>(want));
        out.insert(out.end(), buf.begin(), buf.end());
        EXPECT_EQ(compress_stream_decoder_tell(d.get()), out.size());
    }
    EXPECT_EQ(out, plain);
}

TEST_P(ToolboxCompressTest, SeekForwardAndResetToTheStart) {
    const Bytes plain = sample_data(20000, 5);
    Source source;
    auto d = make_decoder(GetParam(), plain, source);
    ASSERT_TRUE(d);
    ASSERT_TRUE(compress_stream_decoder_seek(d.get(), 12345));
    EXPECT_EQ(compress_stream_decoder_tell(d.get()), 12345u);
    uint8_t b[10];
    ASSERT_EQ(compress_stream_decoder_read(d.get(), b, sizeof(b)), 10);
    EXPECT_TRUE(std::equal(b, b + 10, plain.begin() + 12345));
    EXPECT_TRUE(compress_stream_decoder_seek(d.get(), 12355)); // already there

    // Reset has no way to rewind the callback's data, so without this the decoder would start over
    // in the middle of the compressed stream.
    source.pos = 0; // the caller rewinds the source itself
    ASSERT_TRUE(compress_stream_decoder_reset(d.get()));
    EXPECT_EQ(compress_stream_decoder_tell(d.get()), 0u);
    ASSERT_EQ(compress_stream_decoder_read(d.get(), b, sizeof(b)), 10);
    EXPECT_TRUE(std::equal(b, b + 10, plain.begin()));

    // Past the end the seek fails.
    EXPECT_FALSE(compress_stream_decoder_seek(d.get(), plain.size() + 100));
}

TEST_P(ToolboxCompressTest, FailingSourceIsAnError) {
    const Bytes plain = sample_data(20000, 9);
    Source source;
    auto d = make_decoder(GetParam(), plain, source);
    ASSERT_TRUE(d);
    // Set after the decoder exists, so the error has to come out of the read and not the
    // allocation.
    source.fail = true;
    uint8_t b[64];
    EXPECT_EQ(compress_stream_decoder_read(d.get(), b, sizeof(b)), -1);
}

TEST_P(ToolboxCompressTest, SeekBackwardsStops) {
    Source source;
    auto d = make_decoder(GetParam(), sample_data(1000, 1), source);
    ASSERT_TRUE(compress_stream_decoder_seek(d.get(), 100));
    // Going from 100 back to 50 stops the program instead of returning false; the way back is a
    // reset.
    EXPECT_CRASH(compress_stream_decoder_seek(d.get(), 50));
}

// The name function calls everything but heatshrink "Gzip". A further format needs its own name,
// as GoogleTest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(BothFormats, ToolboxCompressTest, ::testing::Values(CompressTypeHeatshrink, CompressTypeGzip),
                         [](const auto& info) { return info.param == CompressTypeHeatshrink ? "Heatshrink" : "Gzip"; });

TEST(ToolboxCompressFormatTest, ReadsAtTheEndOfTheStream) {
    const Bytes plain = sample_data(1000, 2);
    // heatshrink fills the whole request or fails.
    {
        Source source;
        auto d = make_decoder(CompressTypeHeatshrink, plain, source, 64);
        Bytes buf(1500);
        EXPECT_EQ(compress_stream_decoder_read(d.get(), buf.data(), buf.size()), -1);
    }
    // gzip returns what is left, then 0.
    {
        Source source;
        auto d = make_decoder(CompressTypeGzip, plain, source);
        Bytes buf(1500);
        EXPECT_EQ(compress_stream_decoder_read(d.get(), buf.data(), buf.size()), 1000);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin()));
        EXPECT_EQ(compress_stream_decoder_read(d.get(), buf.data(), buf.size()), 0);
    }
}

TEST(ToolboxCompressFormatTest, TruncatedAndCorruptGzip) {
    const Bytes plain = sample_data(30000, 4);
    Source source;
    source.data = gzip(plain);
    // Half a stream still decodes to something, so the read gives a short count and not -1.
    source.data.resize(source.data.size() / 2);
    DecoderPtr d(compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &source));
    Bytes buf(plain.size());
    ssize_t got = compress_stream_decoder_read(d.get(), buf.data(), buf.size());
    EXPECT_GT(got, 0);
    EXPECT_LT(got, static_cast<ssize_t>(plain.size()));

    Source bad;
    bad.data = gzip(plain);
    // Starts past the fixed 10-byte gzip header, so the stream is still recognized and the damage
    // is met later. The compressed sample must be at least 60 bytes long.
    for(size_t i = 20; i < 60; i++) bad.data[i] ^= 0x5A;
    DecoderPtr d2(compress_stream_decoder_alloc(CompressTypeGzip, nullptr, source_read, &bad));
    EXPECT_EQ(compress_stream_decoder_read(d2.get(), buf.data(), buf.size()), -1);
}

TEST(ToolboxCompressFormatTest, RefusedHeatshrinkParameters) {
    Source source;
    // In order: window below 4, window above 15, look-ahead not smaller than the window, and an
    // empty input buffer. Bad numbers give a null decoder, while the null arguments in the next
    // test stop the program.
    const CompressConfigHeatshrink bad[] = {{3, 2, 64}, {16, 4, 64}, {8, 8, 64}, {8, 4, 0}};
    for(const auto& config : bad) {
        EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source), nullptr);
    }
}

TEST(ToolboxCompressFormatDeathTest, MisuseStops) {
    Source source;
    EXPECT_CRASH(compress_stream_decoder_alloc(CompressTypeHeatshrink, nullptr, source_read, &source));
    EXPECT_CRASH(compress_stream_decoder_alloc(CompressTypeGzip, nullptr, nullptr, &source));
    EXPECT_CRASH(compress_stream_decoder_alloc(CompressTypeMax, nullptr, source_read, &source));
    EXPECT_CRASH(compress_stream_decoder_read(nullptr, nullptr, 1));
}

} // namespace
