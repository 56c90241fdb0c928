#include <toolbox/bit_queue.h>
#include <toolbox/rle_encode.h>

#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(ToolboxBitQueueTest, ReadsMsbFirstAndStopsAtTheEnd) {
    const uint8_t data[] = {0xAB, 0xCD};
    BitQ q;
    bit_queue_init(&q, data, 16);
    EXPECT_EQ(q.size_bytes, 2u);
    EXPECT_EQ(bit_queue_read(&q, 12), 0xABCu);
    EXPECT_FALSE(bit_queue_end(&q));
    EXPECT_EQ(bit_queue_read(&q, 8), 0xDu); // only 4 bits were left
    EXPECT_TRUE(bit_queue_end(&q));
    EXPECT_EQ(bit_queue_read(&q, 8), 0u);

    bit_queue_init(&q, data, 16);
    const size_t widths[] = {1, 3, 4, 5, 3};
    const size_t expected[] = {1, 0b010, 0b1011, 0b11001, 0b101};
    for(size_t i = 0; i < 5; i++) {
        EXPECT_EQ(bit_queue_read(&q, widths[i]), expected[i]) << i;
    }
    EXPECT_TRUE(bit_queue_end(&q));
}

TEST(ToolboxBitQueueTest, PartialLastByteAndWideReads) {
    const uint8_t data[] = {0xFF, 0x12, 0x34, 0x56, 0x78, 0xF0};
    BitQ q;
    bit_queue_init(&q, data, 44);
    EXPECT_EQ(q.size_bytes, 6u);
    EXPECT_EQ(bit_queue_read(&q, 8), 0xFFu);
    EXPECT_EQ(bit_queue_read(&q, 32), 0x12345678u);
    EXPECT_EQ(bit_queue_read(&q, 8), 0xFu); // 44 bits: 4 left
    EXPECT_TRUE(bit_queue_end(&q));
}

TEST(ToolboxBitQueueDeathTest, WidthAbove32Stops) {
    const uint8_t data[8] = {};
    BitQ q;
    bit_queue_init(&q, data, 64);
    EXPECT_CRASH(bit_queue_read(&q, 33));
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& src, size_t blk, size_t dest_len, bool* ok) {
    std::vector<uint8_t> dest(dest_len + 1, 0xEE);
    size_t len = 99;
    *ok = rle_compress(src.data(), src.size(), dest.data(), dest_len, blk, &len);
    if(!*ok) {
        EXPECT_EQ(len, 0u);
        return {};
    }
    dest.resize(len);
    return dest;
}

TEST(ToolboxRleTest, EncoderTable) {
    struct {
        std::vector<uint8_t> src;
        size_t blk;
        std::vector<uint8_t> expected;
    } cases[] = {
        {{7, 7, 7, 7, 7}, 1, {0x05, 7}},
        {{1, 2, 3}, 1, {0x83, 1, 2, 3}},
        {{1, 1, 2}, 1, {0x83, 1, 1, 2}},
        {{9, 9, 9, 1, 2}, 1, {0x03, 9, 0x82, 1, 2}},
        {{1, 2, 2, 2, 2, 2, 3}, 1, {0x81, 1, 0x05, 2, 0x81, 3}},
        {{1, 2, 2, 2, 2, 3}, 1, {0x86, 1, 2, 2, 2, 2, 3}}, // three equal comparisons stay stored
        {{1, 2, 1, 2, 1, 2, 5}, 2, {0x03, 1, 2}}, // trailing partial block dropped
        {{1, 2, 3, 4}, 2, {0x82, 1, 2, 3, 4}},
        {{}, 1, {}},
    };
    for(const auto& c : cases) {
        bool ok = false;
        auto out = encode(c.src, c.blk, 64, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ToolboxRleTest, LongRunsSplitAt127) {
    std::vector<uint8_t> same(300, 4);
    bool ok = false;
    auto out = encode(same, 1, 64, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, (std::vector<uint8_t>{127, 4, 127, 4, 46, 4}));

    std::vector<uint8_t> distinct(200);
    for(size_t i = 0; i < distinct.size(); i++) distinct[i] = static_cast<uint8_t>(i);
    out = encode(distinct, 1, 400, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 202u);
    EXPECT_EQ(out[0], 0x80 + 127);
    EXPECT_EQ(out[128], 0x80 + 73);
}

TEST(ToolboxRleTest, OutputMustStayShorterThanTheDestination) {
    bool ok = true;
    encode({7, 7, 7, 7, 7}, 1, 2, &ok); // needs exactly 2
    EXPECT_FALSE(ok);
    auto out = encode({7, 7, 7, 7, 7}, 1, 3, &ok);
    EXPECT_TRUE(ok);
    encode({1, 2, 3}, 1, 4, &ok);
    EXPECT_FALSE(ok);
}

TEST(ToolboxRleTest, RoundTripsRandomData) {
    std::mt19937 rng(42);
    for(size_t blk : {1u, 2u, 4u}) {
        for(int round = 0; round < 20; round++) {
            std::vector<uint8_t> src(blk * (rng() % 400));
            // Few symbols so that runs occur.
            for(auto& b : src) b = static_cast<uint8_t>(rng() % 3);
            for(size_t i = 0; i + blk * 10 < src.size(); i += blk * 37) {
                for(size_t k = blk; k < blk * 10; k++) src[i + k] = src[i + k % blk];
            }
            bool ok = false;
            auto enc = encode(src, blk, src.size() * 2 + 8, &ok);
            ASSERT_TRUE(ok);
            std::vector<uint8_t> dec(src.size());
            size_t len = 0;
            ASSERT_TRUE(rle_decompress(enc.data(), enc.size(), dec.data(), dec.size(), blk, &len));
            EXPECT_EQ(len, src.size());
            EXPECT_EQ(dec, src);
        }
    }
}

TEST(ToolboxRleTest, DecoderRefusesOverflowAndTruncation) {
    struct {
        std::vector<uint8_t> src;
        size_t blk;
        size_t dest_len;
        bool ok;
        std::vector<uint8_t> expected;
    } cases[] = {
        {{0x05, 7}, 1, 5, true, {7, 7, 7, 7, 7}},
        {{0x05, 7}, 1, 4, false, {}}, // run overflows the destination
        {{0x83, 1, 2}, 1, 8, false, {}}, // stored payload beyond the source
        {{0x02, 1}, 2, 8, false, {}}, // repeat block beyond the source
        {{0x02, 1, 2, 0x81, 9, 9}, 2, 6, true, {1, 2, 1, 2, 9, 9}},
        {{}, 1, 0, true, {}},
        {{0x00, 5}, 1, 0, true, {}}, // an empty repeat run
        {{0x00}, 1, 0, false, {}}, // its block is missing
    };
    for(const auto& c : cases) {
        std::vector<uint8_t> dest(c.dest_len + 4, 0xEE);
        size_t len = 0;
        EXPECT_EQ(rle_decompress(c.src.data(), c.src.size(), dest.data(), c.dest_len, c.blk, &len), c.ok);
        if(c.ok) {
            EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + static_cast<long>(len)), c.expected);
        }
        for(size_t i = c.dest_len; i < dest.size(); i++) {
            EXPECT_EQ(dest[i], 0xEE);
        }
    }
}

} // namespace
