/*
 * Tests the heatshrink decoder on hand-made bit streams, on the output of the project's own
 * encoder and on pseudo-random input. The decode helper drives the streaming calls the way a
 * caller has to: sink some input, poll until nothing more comes out, then ask finish whether the
 * decoder is done. Window and look-ahead sizes are passed as bit counts and must be the same on
 * both sides.
 */
#include <toolbox/compress/heatshrink_decoder.h>
#include <toolbox/compress/heatshrink_encoder.h>

#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace archive_test;

namespace {

// Decodes `in` through the streaming interface with small, uneven buffers.
Bytes decode(const Bytes& in, uint8_t w, uint8_t l, uint16_t input_buffer = 32, size_t out_chunk = 7) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, w, l);
    // An EXPECT with a return, because ASSERT macros only work in functions returning void.
    EXPECT_NE(hsd, nullptr);
    if(!hsd) return {};
    Bytes out;
    std::vector<uint8_t> chunk(out_chunk);
    size_t pos = 0;
    for(;;) {
        if(pos < in.size()) {
            size_t fed = 0;
            EXPECT_GE(heatshrink_decoder_sink(hsd, in.data() + pos, in.size() - pos, &fed), 0);
            // Sink may accept less than offered, so only the bytes it took are skipped.
            pos += fed;
        }
        HSD_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_decoder_poll(hsd, chunk.data(), chunk.size(), &n);
            EXPECT_GE(res, 0);
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
        } while(res == HSDR_POLL_MORE);
        // Finish is asked only when all input has been handed over. If it wants more, the next
        // round polls again without sinking.
        if(pos >= in.size() && heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) break;
    }
    heatshrink_decoder_free(hsd);
    return out;
}

TEST(ToolboxHeatshrinkTest, HandMadeStreamsFromTheFormat) {
    // window 8, look-ahead 4: literals 'a' 'b' 'c' (1 + 8 bits each), then a
    // back-reference (0, distance-1 = 2 in 8 bits, length-1 = 5 in 4 bits):
    // 101100001 101100010 101100011 0 00000010 0101 -> B0 D8 AC 60 25
    const Bytes abc = {0xB0, 0xD8, 0xAC, 0x60, 0x25};
    EXPECT_EQ(to_string(decode(abc, 8, 4)), "abcabcabc");

    // window 4, look-ahead 3: 'x', back-reference distance 1 length 8 (an
    // overlapping copy), 'y', then zero padding: 1 01111000 0 0000 111 1 01111001 000000
    const Bytes run = {0xBC, 0x03, 0xDE, 0x40};
    // One literal and eight copies give nine 'x'. The six padding bits are too few for another
    // token, which takes at least 1 + 4 + 3 = 8 bits here, so they yield no output.
    EXPECT_EQ(to_string(decode(run, 4, 3)), "xxxxxxxxxy");

    // The hand-made streams are what the encoder produces too.
    Bytes encoded;
    ASSERT_TRUE(heatshrink::encode(reinterpret_cast<const uint8_t*>("abcabcabc"), 9, 8, 4, encoded));
    EXPECT_EQ(encoded, abc);
}

TEST(ToolboxHeatshrinkTest, BackReferenceBeforeTheStartReadsZeros) {
    Bytes stream;
    heatshrink::BitWriter writer(stream);
    // Distance 4, length 3, with nothing decoded yet: the copy reads window bytes that were never
    // written and must find zeros there.
    writer.backref(4, 3, 8, 4);
    writer.literal('z');
    // The tokens take 13 + 9 = 22 bits, so the third byte is incomplete until the flush.
    writer.flush();
    EXPECT_EQ(decode(stream, 8, 4), (Bytes{0, 0, 0, 'z'}));
}

TEST(ToolboxHeatshrinkTest, RoundTripsAtSeveralSizes) {
    const std::pair<uint8_t, uint8_t> params[] = {{4, 3}, {5, 4}, {8, 4}, {10, 5}, {11, 4}, {13, 6}, {15, 14}, {9, 8}};
    const Bytes inputs[] = {
        {}, {42}, sample_data(5000, 1), Bytes(3000, 0x55), sample_data(70000, 7),
    };
    for(auto [w, l] : params) {
        for(const Bytes& in : inputs) {
            Bytes enc;
            ASSERT_TRUE(heatshrink::encode(in.data(), in.size(), w, l, enc));
            EXPECT_EQ(decode(enc, w, l), in) << "window " << int(w) << " lookahead " << int(l) << " size " << in.size();
            // One byte of input buffer and one byte of output force the decoder to pause inside
            // tokens and copies and resume correctly.
            EXPECT_EQ(decode(enc, w, l, 1, 1), in) << "byte by byte, window " << int(w);
        }
    }
    // Repetitive data compresses.
    Bytes enc;
    ASSERT_TRUE(heatshrink::encode(inputs[3].data(), inputs[3].size(), 8, 4, enc));
    // The limit is 375 bytes. A 13-bit back-reference covers up to 16 bytes, so one literal and
    // 188 references come to 2453 bits, or 307 bytes.
    EXPECT_LT(enc.size(), inputs[3].size() / 8);
}

TEST(ToolboxHeatshrinkTest, ParameterRanges) {
    struct {
        uint8_t w, l;
        bool ok;
    } cases[] = {
        {4, 3, true}, {15, 14, true}, {3, 2, false}, {16, 4, false}, {8, 8, false}, {8, 2, false}, {0, 0, false},
    };
    // The window must be 4 to 15 and the look-ahead at least 3 and below the window. The check,
    // the decoder and the encoder have to agree on that.
    for(const auto& c : cases) {
        EXPECT_EQ(heatshrink_decoder_params_valid(c.w, c.l), c.ok) << int(c.w) << "/" << int(c.l);
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, c.w, c.l);
        EXPECT_EQ(hsd != nullptr, c.ok);
        // Also reached with null for the refused sizes, which free must accept.
        heatshrink_decoder_free(hsd);
        Bytes out;
        EXPECT_EQ(heatshrink::encode(nullptr, 0, c.w, c.l, out), c.ok);
    }
    EXPECT_EQ(heatshrink_decoder_alloc(0, 8, 4), nullptr);
}

TEST(ToolboxHeatshrinkTest, SinkReportsFullAndResetStartsOver) {
    // A 4-byte buffer for a 5-byte stream, so the first sink takes four bytes and the next one
    // finds it full.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(hsd, nullptr);
    const Bytes abc = {0xB0, 0xD8, 0xAC, 0x60, 0x25};
    size_t fed = 0;
    EXPECT_EQ(heatshrink_decoder_sink(hsd, abc.data(), abc.size(), &fed), HSDR_SINK_OK);
    EXPECT_EQ(fed, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, abc.data() + 4, 1, &fed), HSDR_SINK_FULL);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);

    heatshrink_decoder_reset(hsd);
    // Reset drops the buffered input as well; otherwise finish would still ask for more.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    uint8_t out[16];
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &n), HSDR_POLL_EMPTY);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, abc.data(), 1, &fed), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, nullptr, 1, &n), HSDR_POLL_ERROR_NULL);
    heatshrink_decoder_free(hsd);
}

} // namespace

namespace {

TEST(ToolboxHeatshrinkTest, ArbitraryInputNeverOverrunsTheOutput) {
    uint32_t x = 99;
    for(int round = 0; round < 200; round++) {
        Bytes junk(1 + round * 3);
        for(auto& b : junk) {
            // A fixed seed makes each run see the same bytes. The top byte is used because the low
            // bits of such a generator repeat quickly.
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        const uint8_t w = static_cast<uint8_t>(4 + round % 12);
        // Keeps the look-ahead between 3 and window - 1. Round 13 gives window 5 and look-ahead 3
        // + 13 % 2 = 4.
        const uint8_t l = static_cast<uint8_t>(3 + round % (w - 3));
        Bytes out = decode(junk, w, l, 16, 5);
        // Every token yields at most 2^l bytes and takes at least 9 bits.
        EXPECT_LE(out.size(), (junk.size() * 8 / 9 + 1) * (size_t{1} << l));
    }
}

} // namespace
