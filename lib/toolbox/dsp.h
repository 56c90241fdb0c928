// Two-dimensional convolution kernels and a low-pass filter.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t* first_pixel;
    size_t width;
    size_t stride; /* pixels per row in memory */
    size_t height;
    size_t channels;
} DspImageBuffer;

/** alpha * prev_output + (1 - alpha) * input. */
float dsp_low_pass(float input, float prev_output, float alpha);

/** The kernel_sz x kernel_sz weights sum to 1 within 0.001. */
bool dsp_2d_kernel_is_normalized(size_t kernel_sz, const float* kernel);

/** Builds a kernel (kernel_sz x kernel_sz, row-major) that shifts an image by a fraction
 * of a pixel; kernel_sz odd and at least 3, |x|, |y| below kernel_sz - 1 + 0.001. */
void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y);

/** Convolves four-channel images. The source memory must extend kernel_sz / 2 pixels
 * beyond every edge of the described image. Each channel is clamped to 0..255. */
void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, DspImageBuffer src, DspImageBuffer dst, int offs_x,
                         int offs_y);

#ifdef __cplusplus
}
#endif
