// The screen streamer: grabs one display's picture from the GUI in a thread of its own, packs and
// run-length encodes it and hands it on only when it changed, at most once per each consumer
// class's frame interval (one output per transport class).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <gui.h>

typedef enum : uint8_t {
    ScreenStreamerPixelFormatR8G8B8 = 0,
    ScreenStreamerPixelFormatL8 = 1,
    ScreenStreamerPixelFormatL4 = 2,
} ScreenStreamerPixelFormat;

typedef enum : uint8_t {
    ScreenStreamerCompressionPlain = 0,
    ScreenStreamerCompressionRLE = 1,
} ScreenStreamerCompression;

typedef struct {
    uint32_t width;
    uint32_t height;
    ScreenStreamerPixelFormat pixel_format;
    ScreenStreamerCompression compression;
    const uint8_t* data; /**< valid during the callback only */
    size_t data_size;
} ScreenStreamerFrame;

/** bit c of stream_flags stands for transport class c. Runs on the streamer's thread (or the caller's
 * for a single frame); copies what it keeps. */
typedef void (*ScreenStreamerCallback)(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t stream_flags,
                                       void* context);

typedef struct ScreenStreamer ScreenStreamer;

ScreenStreamer* screen_streamer_alloc(GuiDisplayId display, Gui* gui, ScreenStreamerCallback cb, void* context);
void screen_streamer_start(ScreenStreamer* streamer);
/** Valid output: its interval becomes the smaller of both. The next grabbed frame goes out at once. */
void screen_streamer_enable_output(ScreenStreamer* streamer, uint8_t transport_class, uint32_t frame_interval_ms);
/** As enable, but the interval becomes exactly the given one (the minimum over the consumers that
 * remain, when the fastest left). */
void screen_streamer_set_output(ScreenStreamer* streamer, uint8_t transport_class, uint32_t frame_interval_ms);
void screen_streamer_disable_output(ScreenStreamer* streamer, uint8_t transport_class);
/** One frame on the caller's thread, with buffers of its own; outputs are untouched. */
void screen_streamer_get_single_frame(ScreenStreamer* streamer, ScreenStreamerCallback cb, void* context);
