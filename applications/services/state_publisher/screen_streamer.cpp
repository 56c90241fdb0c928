#include "screen_streamer_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <state_stream.h>
#include <toolbox/crc32_calc.h>

#include <string.h>

namespace {

constexpr uint8_t kCommandStop = 0;
constexpr uint8_t kCommandOutputsChanged = 1;

class OutputsLock {
public:
    explicit OutputsLock(ScreenStreamer* s) : m_(s->mutex) {
        orvo_check(orvo_mutex_acquire(m_, OrvoWaitForever) == OrvoStatusOk);
    }
    ~OutputsLock() {
        orvo_mutex_release(m_);
    }
    OutputsLock(const OutputsLock&) = delete;
    OutputsLock& operator=(const OutputsLock&) = delete;

private:
    OrvoMutex* m_;
};

int64_t monotonic_ms() {
    // The tick wraps after 49 days; the streamer only compares nearby times, so the wrap is kept
    // out by extending it here on the streamer's own thread or under its mutex.
    static uint32_t last = 0;
    static int64_t high = 0;
    const uint32_t t = orvo_get_tick();
    if(t < last) high += int64_t{1} << 32;
    last = t;
    return high + t;
}

void notify(ScreenStreamer* s) {
    // A full queue already holds a pending recompute: nothing is lost by not waiting.
    if(s->running) {
        const uint8_t cmd = kCommandOutputsChanged;
        orvo_message_queue_put(s->queue, &cmd, 0);
    }
}

// The GUI lock is held only while the picture is copied and packed; the run-length encoding works
// on the copy after the lock is released.
void grab(ScreenStreamer* s, FrameData* fd, ScreenStreamerFrame* frame) {
    gui_lock(s->gui);
    frame_data_pack(fd, gui_display_get_frame_buffer(s->gui, fd->display_id));
    gui_unlock(s->gui);
    frame_data_compress(fd, frame);
}

int32_t streamer_thread(void* context) {
    auto* s = static_cast<ScreenStreamer*>(context);
    bool frame_needed = false;
    for(;;) {
        uint32_t wait;
        if(frame_needed) {
            ScreenStreamerFrame frame;
            grab(s, &s->frame_data, &frame);
            wait = screen_streamer_dispatch_frame(s, &frame, monotonic_ms());
        } else {
            wait = screen_streamer_dispatch_frame(s, nullptr, monotonic_ms());
        }
        uint8_t cmd;
        const OrvoStatus st = orvo_message_queue_get(
            s->queue, &cmd, wait == SCREEN_STREAMER_NO_WAIT ? OrvoWaitForever : orvo_ms_to_ticks(wait));
        // A wait of 0 ticks that finds the queue empty answers Resource rather than Timeout.
        if(st == OrvoStatusErrorTimeout || st == OrvoStatusErrorResource) {
            frame_needed = true;
            continue;
        }
        orvo_check(st == OrvoStatusOk);
        if(cmd == kCommandStop) break;
        orvo_check(cmd == kCommandOutputsChanged);
        frame_needed = false;
    }
    return 0;
}

void set_output(ScreenStreamer* s, uint8_t transport_class, uint32_t interval, bool exact) {
    orvo_check(transport_class < SCREEN_STREAMER_OUTPUTS);
    {
        OutputsLock lock(s);
        Output& o = s->outputs[transport_class];
        o.frame_interval_ms = o.is_valid && !exact && o.frame_interval_ms < interval ? o.frame_interval_ms : interval;
        o.is_valid = true;
        o.last_frame_timestamp_ms = 0;
        o.last_hash = 0;
        o.last_frame_skipped = false;
    }
    notify(s);
}

} // namespace

void frame_data_init(FrameData* fd, GuiDisplayId display) {
    fd->display_id = display;
    if(display == GuiDisplayIdFront) {
        fd->pixel_format = ScreenStreamerPixelFormatR8G8B8;
        fd->image_w = STATE_STREAM_FRONT_WIDTH;
        fd->image_h = STATE_STREAM_FRONT_HEIGHT;
        fd->conversion_buf.assign(STATE_STREAM_FRONT_FRAME_SIZE, 0);
    } else {
        orvo_check(display == GuiDisplayIdBack);
        fd->pixel_format = ScreenStreamerPixelFormatL4;
        fd->image_w = STATE_STREAM_BACK_WIDTH;
        fd->image_h = STATE_STREAM_BACK_HEIGHT;
        fd->conversion_buf.assign(STATE_STREAM_BACK_FRAME_SIZE, 0);
    }
    fd->compression_buf.assign(fd->conversion_buf.size(), 0);
}

void frame_data_pack(FrameData* fd, const uint8_t* picture) {
    if(fd->display_id == GuiDisplayIdFront) {
        memcpy(fd->conversion_buf.data(), picture, fd->conversion_buf.size());
    } else {
        for(size_t i = 0; i < fd->conversion_buf.size(); i++) {
            fd->conversion_buf[i] = static_cast<uint8_t>((picture[2 * i] >> 4) | (picture[2 * i + 1] & 0xF0));
        }
    }
}

void frame_data_compress(FrameData* fd, ScreenStreamerFrame* frame) {
    const size_t block = fd->display_id == GuiDisplayIdFront ? STATE_STREAM_FRONT_BLOCK : STATE_STREAM_BACK_BLOCK;
    size_t size = 0;
    const QVX_Frame_Encoding enc = state_stream_frame_encode(fd->conversion_buf.data(), fd->conversion_buf.size(),
                                                             block, fd->compression_buf.data(), &size);
    frame->width = fd->image_w;
    frame->height = fd->image_h;
    frame->pixel_format = fd->pixel_format;
    frame->compression =
        enc == QVX_Frame_Encoding_RUN_LENGTH ? ScreenStreamerCompressionRLE : ScreenStreamerCompressionPlain;
    frame->data = enc == QVX_Frame_Encoding_RUN_LENGTH ? fd->compression_buf.data() : fd->conversion_buf.data();
    frame->data_size = size;
}

void frame_data_encode(FrameData* fd, const uint8_t* picture, ScreenStreamerFrame* frame) {
    frame_data_pack(fd, picture);
    frame_data_compress(fd, frame);
}

uint32_t screen_streamer_dispatch_frame(ScreenStreamer* s, const ScreenStreamerFrame* frame, int64_t now) {
    const uint32_t hash = frame ? crc32_calc_buffer(SCREEN_STREAMER_HASH_SEED, frame->data, frame->data_size) : 0;
    uint8_t send_flags = 0;
    uint32_t wait = SCREEN_STREAMER_NO_WAIT;
    {
        OutputsLock lock(s);
        for(uint8_t c = 0; c < SCREEN_STREAMER_OUTPUTS; c++) {
            Output& o = s->outputs[c];
            if(!o.is_valid) continue;
            if(frame) {
                const bool early = now - o.last_frame_timestamp_ms < static_cast<int64_t>(o.frame_interval_ms);
                if(hash == o.last_hash) {
                    if(!early) {
                        o.last_frame_skipped = true;
                        o.last_frame_timestamp_ms = now;
                    }
                } else if(!early || o.last_frame_skipped) {
                    o.last_frame_skipped = false;
                    o.last_hash = hash;
                    o.last_frame_timestamp_ms = now;
                    send_flags |= static_cast<uint8_t>(1u << c);
                }
            }
            const int64_t due = o.last_frame_timestamp_ms + o.frame_interval_ms;
            const uint32_t w = due > now ? static_cast<uint32_t>(due - now) : 0;
            if(w < wait) wait = w;
        }
    }
    if(send_flags) s->cb(s->display_id, frame, send_flags, s->context);
    return wait;
}

ScreenStreamer* screen_streamer_alloc(GuiDisplayId display, Gui* gui, ScreenStreamerCallback cb, void* context) {
    auto* s = new ScreenStreamer();
    s->gui = gui;
    s->display_id = display;
    s->cb = cb;
    s->context = context;
    s->queue = orvo_message_queue_alloc(2, 1);
    s->mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    frame_data_init(&s->frame_data, display);
    s->thread = orvo_thread_alloc_ex("ScreenStreamer", 1024, streamer_thread, s);
    return s;
}

void screen_streamer_start(ScreenStreamer* s) {
    s->running = true;
    orvo_thread_start(s->thread);
}

void screen_streamer_enable_output(ScreenStreamer* s, uint8_t transport_class, uint32_t frame_interval_ms) {
    set_output(s, transport_class, frame_interval_ms, false);
}

void screen_streamer_set_output(ScreenStreamer* s, uint8_t transport_class, uint32_t frame_interval_ms) {
    set_output(s, transport_class, frame_interval_ms, true);
}

void screen_streamer_disable_output(ScreenStreamer* s, uint8_t transport_class) {
    orvo_check(transport_class < SCREEN_STREAMER_OUTPUTS);
    bool was_valid;
    {
        OutputsLock lock(s);
        was_valid = s->outputs[transport_class].is_valid;
        s->outputs[transport_class].is_valid = false;
    }
    if(was_valid) notify(s);
}

void screen_streamer_get_single_frame(ScreenStreamer* s, ScreenStreamerCallback cb, void* context) {
    FrameData fd;
    frame_data_init(&fd, s->display_id);
    ScreenStreamerFrame frame;
    grab(s, &fd, &frame);
    cb(s->display_id, &frame, 0, context);
}
