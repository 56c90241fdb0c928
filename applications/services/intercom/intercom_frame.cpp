// The link frame: check, validity, building and the raw dump.
#include "intercom_internal.h"

#include <core/log.h>

#include <stdio.h>
#include <string.h>

// Builds, checks and prints the fixed-size link frame. A sender fills a frame with
// intercom_build_frame, which stores the check last; the receiver runs intercom_frame_is_valid
// before trusting any field, and a rejected frame can be dumped raw. Both sides share one checksum
// over the header and the used data.
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "the frame is 1024 bytes on the line");
static_assert(sizeof(IntercomMetaFrame) == 2, "a meta frame payload is 2 bytes");

extern "C" uint16_t intercom_checksum(const uint8_t* bytes, size_t count) {
    uint16_t c = 0;
    for(size_t i = 0; i < count; i++) {
        // Starting from 0, the bytes 0B 02 00 01 00 give 0x0031, 0x310E, 0x0E97, 0x972D and
        // 0x2EE5.
        const uint16_t b = (uint16_t)(bytes[i] ^ (c >> 8));
        c = (uint16_t)(b ^ (b << 1) ^ (b << 2) ^ (c << 8));
    }
    return c;
}

extern "C" uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    size_t size = frame->data_size;
    if(size > INTERCOM_FRAME_DATA_MAX) size = INTERCOM_FRAME_DATA_MAX; // never read past the data
    return intercom_checksum(reinterpret_cast<const uint8_t*>(frame), size + 3);
}

extern "C" bool intercom_frame_is_valid(const IntercomFrame* frame) {
    // The size needs its own test, because the checksum clamps it and could match for 1020.
    return frame->data_size <= INTERCOM_FRAME_DATA_MAX && intercom_frame_get_checksum(frame) == frame->check;
}

extern "C" size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size) {
    const size_t n = size < INTERCOM_FRAME_DATA_MAX ? size : INTERCOM_FRAME_DATA_MAX;
    if(n) memcpy(frame->data, data, n);
    frame->data_size = (uint16_t)n;
    frame->channel_id = channel_id;
    // Covers the channel and size, so both must be stored first.
    frame->check = intercom_frame_get_checksum(frame);
    return n;
}

extern "C" void intercom_dump_frame(const IntercomFrame* frame) {
    char line[128];
    snprintf(line, sizeof(line), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel_id,
             (unsigned short)frame->data_size);
    orvo_log_puts(line);
    // One row of 32 bytes at a time
    char row[32 * 3 + 3];
    size_t fill = 0;
    for(size_t i = 0; i < INTERCOM_FRAME_DATA_MAX; i++) {
        if(i != 0 && i % 32 == 0) {
            row[fill] = '\0';
            orvo_log_puts(row);
            fill = 0;
            row[fill++] = '\r';
            row[fill++] = '\n';
        }
        snprintf(&row[fill], sizeof(row) - fill, "%02X ", frame->data[i]);
        fill += 3;
    }
    row[fill] = '\0';
    orvo_log_puts(row);
    snprintf(line, sizeof(line), "\r\ncheck: 0x%04X\r\n", (unsigned)frame->check);
    orvo_log_puts(line);
}
