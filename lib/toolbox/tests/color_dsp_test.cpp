#include <toolbox/color.h>
#include <toolbox/dsp.h>

#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

bool same(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

TEST(ToolboxColorTest, LayoutIsBgraLittleEndian) {
    Color c = color_hex_to_rgb(0x123456);
    uint32_t word;
    static_assert(sizeof(Color) == 4);
    std::memcpy(&word, &c, 4);
    EXPECT_EQ(word, 0xFF123456u);
}

TEST(ToolboxColorTest, ParseHexStrings) {
    struct {
        const char* text;
        bool hexa; // #RRGGBBAA
        bool ok;
        Color expected;
    } cases[] = {
        {"#ff8000", false, true, {0, 128, 255, 255}},
        {"#FFFFFF", false, true, {255, 255, 255, 255}},
        {"ff8000", false, false, {}},
        {"#ff800", false, false, {}},
        {"#ff80000", false, false, {}},
        {"#ff80g0", false, false, {}},
        {"#ff8000 ", false, false, {}},
        {"", false, false, {}},
        {"#11223344", true, true, {0x33, 0x22, 0x11, 0x44}},
        {"#112233", true, false, {}},
        {"#1122334", true, false, {}},
        {"#112233445", true, false, {}},
    };
    for(const auto& c : cases) {
        Color out = {1, 2, 3, 4};
        bool ok = c.hexa ? color_parse_hexa_string(c.text, &out) : color_parse_hex_string(c.text, &out);
        EXPECT_EQ(ok, c.ok) << c.text;
        if(c.ok) {
            EXPECT_TRUE(same(out, c.expected)) << c.text;
        }
    }
}

TEST(ToolboxColorTest, GreyConversions) {
    EXPECT_EQ(color_rgb_to_l8(Color{255, 255, 255, 255}), 255);
    EXPECT_EQ(color_rgb_to_l8(Color{0, 0, 255, 255}), 76); // red: 77 * 255 / 256
    EXPECT_EQ(color_rgb_to_l8(Color{0, 255, 0, 0}), 149);
    EXPECT_EQ(color_rgb_to_l8(Color{255, 0, 0, 0}), 28);

    const uint8_t src[] = {0x12, 0xAB, 0xF0, 0x0F, 0x77};
    uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
    color_buf_l8_to_l4(dst, src, sizeof(src));
    EXPECT_EQ(dst[0], 0xA1);
    EXPECT_EQ(dst[1], 0x0F);
    EXPECT_EQ(dst[2], 0xEE); // the odd last pixel is dropped
}

TEST(ToolboxColorDeathTest, OutOfRangeHexStops) {
    EXPECT_CRASH(color_hex_to_rgb(0x1000000));
}

TEST(ToolboxDspTest, LowPassAndNormalization) {
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.25f), 7.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 2.0f, 1.0f), 2.0f);
    const float ok[9] = {0, 0, 0, 0, 0.5f, 0.2f, 0, 0.3f, 0.0005f};
    const float bad[9] = {0, 0, 0, 0, 0.5f, 0.2f, 0, 0.3f, 0.002f};
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, ok));
    EXPECT_FALSE(dsp_2d_kernel_is_normalized(3, bad));
}

TEST(ToolboxDspTest, SubpixelKernels) {
    float k[9];
    dsp_2d_kernel_subpixel_translate(3, k, 0.0f, 0.0f);
    const float identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    for(int i = 0; i < 9; i++) {
        EXPECT_FLOAT_EQ(k[i], identity[i]) << i;
    }

    // The animation reader's shifts are in (-1, 0]: the right and lower neighbours.
    dsp_2d_kernel_subpixel_translate(3, k, -0.5f, 0.0f);
    EXPECT_FLOAT_EQ(k[1 * 3 + 1], 0.5f);
    EXPECT_FLOAT_EQ(k[1 * 3 + 2], 0.5f);
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, k));

    dsp_2d_kernel_subpixel_translate(3, k, -0.25f, -0.5f);
    EXPECT_FLOAT_EQ(k[1 * 3 + 1], 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(k[1 * 3 + 2], 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(k[2 * 3 + 1], 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(k[2 * 3 + 2], 0.5f * 0.25f);
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, k));

    // A positive shift takes the left and upper neighbours and still sums to 1.
    dsp_2d_kernel_subpixel_translate(3, k, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(k[1 * 3 + 1], 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(k[1 * 3 + 0], 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(k[0 * 3 + 1], 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(k[0 * 3 + 0], 0.25f * 0.5f);
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, k));
}

TEST(ToolboxDspDeathTest, SubpixelKernelChecks) {
    float k[16];
    EXPECT_CRASH(dsp_2d_kernel_subpixel_translate(4, k, 0, 0));
    EXPECT_CRASH(dsp_2d_kernel_subpixel_translate(1, k, 0, 0));
    EXPECT_CRASH(dsp_2d_kernel_subpixel_translate(3, k, 2.5f, 0));
}

// A w x h four-channel image with a one-pixel margin all around.
struct Image {
    size_t w, h;
    std::vector<uint8_t> mem;
    Image(size_t w_, size_t h_) : w(w_), h(h_), mem((w_ + 2) * (h_ + 2) * 4, 0) {}
    uint8_t* px(long x, long y) {
        return &mem[((static_cast<size_t>(y + 1)) * (w + 2) + static_cast<size_t>(x + 1)) * 4];
    }
    DspImageBuffer buffer() {
        return DspImageBuffer{px(0, 0), w, w + 2, h, 4};
    }
};

TEST(ToolboxDspTest, ConvolutionIdentityShiftAndOffsets) {
    Image src(4, 3);
    for(long y = 0; y < 3; y++)
        for(long x = 0; x < 4; x++)
            for(int ch = 0; ch < 4; ch++) src.px(x, y)[ch] = static_cast<uint8_t>(10 * (y * 4 + x) + ch);

    const float identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    Image dst(4, 3);
    std::fill(dst.mem.begin(), dst.mem.end(), 0xEE);
    dsp_2d_kernel_apply(3, identity, src.buffer(), dst.buffer(), 0, 0);
    for(long y = 0; y < 3; y++)
        for(long x = 0; x < 4; x++)
            for(int ch = 0; ch < 4; ch++) {
                EXPECT_EQ(dst.px(x, y)[ch], src.px(x, y)[ch]);
            }

    // An offset reads source (x + 1, y); the last column has no source pixel and stays 0.
    dsp_2d_kernel_apply(3, identity, src.buffer(), dst.buffer(), 1, 0);
    for(long y = 0; y < 3; y++) {
        for(long x = 0; x < 3; x++) {
            EXPECT_EQ(dst.px(x, y)[0], src.px(x + 1, y)[0]);
        }
        EXPECT_EQ(dst.px(3, y)[0], 0);
    }
    dsp_2d_kernel_apply(3, identity, src.buffer(), dst.buffer(), -1, -1);
    EXPECT_EQ(dst.px(0, 0)[0], 0);
    EXPECT_EQ(dst.px(1, 1)[0], src.px(0, 0)[0]);
}

TEST(ToolboxDspTest, ConvolutionSaturatesInsteadOfWrapping) {
    Image src(3, 3);
    for(long y = 0; y < 3; y++)
        for(long x = 0; x < 3; x++)
            for(int ch = 0; ch < 4; ch++) src.px(x, y)[ch] = 200;
    src.px(1, 1)[0] = 250;
    src.px(1, 1)[1] = 0;

    // Sharpening: centre 5, neighbours -1.
    const float sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    Image dst(3, 3);
    dsp_2d_kernel_apply(3, sharpen, src.buffer(), dst.buffer(), 0, 0);
    EXPECT_EQ(dst.px(1, 1)[0], 255); // 5 * 250 - 800 = 450
    EXPECT_EQ(dst.px(1, 1)[1], 0); // -800
    EXPECT_EQ(dst.px(1, 1)[2], 200);
    // Next to the centre the margin (0) lowers the sum: 1000 - 200 - 0 - 200 - 0 - 250 = 350.
    EXPECT_EQ(dst.px(1, 0)[0], 255);
    EXPECT_EQ(dst.px(1, 0)[1], 255); // 1000 - 200 - 200 - 0 = 600
}

TEST(ToolboxDspDeathTest, ConvolutionChecks) {
    Image a(3, 3);
    Image b(4, 3);
    const float k[9] = {};
    EXPECT_CRASH(dsp_2d_kernel_apply(3, k, a.buffer(), b.buffer(), 0, 0)); // destination wider
    EXPECT_CRASH(dsp_2d_kernel_apply(2, k, a.buffer(), a.buffer(), 0, 0));
    DspImageBuffer three = a.buffer();
    three.channels = 3;
    EXPECT_CRASH(dsp_2d_kernel_apply(3, k, three, a.buffer(), 0, 0));
}

} // namespace
