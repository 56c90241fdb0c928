/*
 * Filters four-channel images with small square kernels and smooths single values. A kernel is a
 * row-major float array owned by the caller: the translate function fills it in place, and the
 * apply function turns it into integer weights before it touches pixels. The translation kernel
 * spreads the weight over at most four cells, the centre and its neighbours by column, row and
 * diagonal.
 */
#include "dsp.h"

#include <core/check.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

float dsp_low_pass(float input, float prev_output, float alpha) {
    // A larger alpha means slower change: with alpha 0.75, a previous output of 100 and an input
    // of 20 the result is 75 + 5 = 80.
    return alpha * prev_output + (1.0f - alpha) * input;
}

bool dsp_2d_kernel_is_normalized(size_t kernel_sz, const float* kernel) {
    orvo_check(kernel);
    float sum = 0;
    for(size_t i = 0; i < kernel_sz * kernel_sz; i++) sum += kernel[i];
    return std::fabs(sum - 1.0f) <= 0.001f;
}

void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y) {
    orvo_check(kernel);
    orvo_check(kernel_sz >= 3 && (kernel_sz % 2) == 1);
    const float limit = static_cast<float>(kernel_sz) - 1.0f + 0.001f;
    orvo_check(std::fabs(x) < limit && std::fabs(y) < limit);

    const long c = static_cast<long>(kernel_sz / 2);
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    // The neighbour lies on the side the picture moves from: c - floor(v) for a negative
    // shift; for a positive one floor() would pick the centre itself (a kernel that no
    // longer sums to 1), so the step is rounded away from zero.
    auto neighbour = [c](float v, float av) -> long {
        // For a shift of 0 both roundings would give the centre, and the neighbour's weight would
        // then overwrite it. The cell after the centre exists because kernel_sz is at least 3.
        if(av <= 0.001f) return c + 1;
        return c - static_cast<long>(v > 0 ? std::ceil(v) : std::floor(v));
    };
    const long column = neighbour(x, ax);
    const long row = neighbour(y, ay);
    orvo_check(column >= 0 && column < static_cast<long>(kernel_sz));
    orvo_check(row >= 0 && row < static_cast<long>(kernel_sz));

    auto k = [&](long r, long col) -> float& { return kernel[r * static_cast<long>(kernel_sz) + col]; };
    std::fill(kernel, kernel + kernel_sz * kernel_sz, 0.0f);
    k(c, c) = 1.0f;
    k(c, column) = ax;
    k(c, c) *= 1.0f - ax;
    // The row cells must be derived before the centre and column cells are scaled by 1 - ay. For x
    // = 0.25 and y = 0.5 the centre and row cells end at 0.375, the column and diagonal cells at
    // 0.125, which sums to 1.
    k(row, c) = ay * k(c, c);
    k(row, column) = ay * k(c, column);
    k(c, c) *= 1.0f - ay;
    k(c, column) *= 1.0f - ay;
}

void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, DspImageBuffer src, DspImageBuffer dst, int offs_x,
                         int offs_y) {
    orvo_check(kernel_sz != 0 && (kernel_sz % 2) == 1);
    orvo_check(kernel);
    orvo_check(dst.width <= src.width && dst.height <= src.height);
    orvo_check(src.channels == 4 && dst.channels == 4);
    orvo_check(src.first_pixel && dst.first_pixel);

    std::vector<int32_t> weights(kernel_sz * kernel_sz);
    for(size_t i = 0; i < weights.size(); i++) {
        // Weights become fixed point with 256 for 1.0, each rounded alone. A 3 x 3 kernel of 1/9
        // gives nine times 28, or 252, so a channel value of 255 comes out as 251.
        weights[i] = static_cast<int32_t>(std::lround(kernel[i] * 256.0f));
    }
    // Cleared row by row, because stride may exceed width. Pixels that the offsets leave without a
    // source stay zero.
    for(size_t y = 0; y < dst.height; y++) {
        std::memset(dst.first_pixel + y * dst.stride * 4, 0, dst.width * 4);
    }

    const long half = static_cast<long>(kernel_sz / 2);
    // Limits x so that x + offs_x stays inside the source: an offset of -2 starts at column 2, and
    // an offset of 3 with both widths 10 ends before column 7.
    const long x_begin = std::max(0L, -static_cast<long>(offs_x));
    const long x_end = std::min(static_cast<long>(src.width) - offs_x, static_cast<long>(dst.width));
    const long y_begin = std::max(0L, -static_cast<long>(offs_y));
    const long y_end = std::min(static_cast<long>(src.height) - offs_y, static_cast<long>(dst.height));

    for(long y = y_begin; y < y_end; y++) {
        for(long x = x_begin; x < x_end; x++) {
            const long sx = x + offs_x;
            const long sy = y + offs_y;
            int32_t acc[4] = {0, 0, 0, 0};
            for(long ky = 0; ky < static_cast<long>(kernel_sz); ky++) {
                for(long kx = 0; kx < static_cast<long>(kernel_sz); kx++) {
                    const int32_t w = weights[static_cast<size_t>(ky) * kernel_sz + static_cast<size_t>(kx)];
                    if(w == 0) continue;
                    // Signed on purpose: at the left edge with a 3 x 3 kernel px is -1, which
                    // addresses the border around the image.
                    const long px = sx + kx - half;
                    const long py = sy + ky - half;
                    const uint8_t* p = src.first_pixel + (py * static_cast<long>(src.stride) + px) * 4;
                    for(int ch = 0; ch < 4; ch++) acc[ch] += w * p[ch];
                }
            }
            uint8_t* d = dst.first_pixel + (static_cast<size_t>(y) * dst.stride + static_cast<size_t>(x)) * 4;
            for(int ch = 0; ch < 4; ch++) {
                // Saturate: negative and over-full weights must not wrap around.
                d[ch] = static_cast<uint8_t>(std::clamp(acc[ch] >> 8, 0, 255));
            }
        }
    }
}
