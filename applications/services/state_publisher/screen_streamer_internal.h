// The streamer's outputs and its dispatch, for the tests.
#pragma once

#include "screen_streamer.h"

#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <vector>

#define SCREEN_STREAMER_OUTPUTS 3u
#define SCREEN_STREAMER_NO_WAIT UINT32_MAX
#define SCREEN_STREAMER_HASH_SEED 0x12345678u

typedef struct {
    bool is_valid;
    uint32_t frame_interval_ms;
    int64_t last_frame_timestamp_ms;
    uint32_t last_hash;
    bool last_frame_skipped;
} Output;

typedef struct {
    GuiDisplayId display_id;
    ScreenStreamerPixelFormat pixel_format;
    uint32_t image_w;
    uint32_t image_h;
    // On the firmware heap, as the firmware's own buffers are
    std::pmr::vector<uint8_t> conversion_buf{orvo_pmr_resource()};
    std::pmr::vector<uint8_t> compression_buf{orvo_pmr_resource()};
} FrameData;

struct ScreenStreamer {
    Gui* gui;
    OrvoThread* thread;
    bool running;
    OrvoMessageQueue* queue;
    GuiDisplayId display_id;
    Output outputs[SCREEN_STREAMER_OUTPUTS];
    OrvoMutex* mutex;
    FrameData frame_data;
    ScreenStreamerCallback cb;
    void* context;
};

void frame_data_init(FrameData* fd, GuiDisplayId display);
/** Copies a display picture (RGB888 front, L8 back) into fd, packed to the stream's pixel format
 * (the only step that reads the display, so the only one under the GUI lock). */
void frame_data_pack(FrameData* fd, const uint8_t* picture);
/** Encodes what fd holds (run-length when that is smaller); frame points into fd. */
void frame_data_compress(FrameData* fd, ScreenStreamerFrame* frame);
/** Both steps at once. */
void frame_data_encode(FrameData* fd, const uint8_t* picture, ScreenStreamerFrame* frame);
/** Decides which outputs get the frame (none: only the wait); answers the ms until the next is due.
 * now_ms is the monotonic tick. */
uint32_t screen_streamer_dispatch_frame(ScreenStreamer* s, const ScreenStreamerFrame* frame, int64_t now_ms);
