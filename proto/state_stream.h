// The state-stream messages: the generated nanopb types of every message (state.pb.h and what it
// includes), the encoder into a growable byte array, and the screen-frame formats.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "state.pb.h"

// Front screen: 72 x 16 pixels, three bytes each (blue, green, red), rows top to bottom.
#define STATE_STREAM_FRONT_WIDTH 72u
#define STATE_STREAM_FRONT_HEIGHT 16u
#define STATE_STREAM_FRONT_BLOCK 3u
#define STATE_STREAM_FRONT_FRAME_SIZE (STATE_STREAM_FRONT_WIDTH * STATE_STREAM_FRONT_HEIGHT * 3u)
// Back screen: 160 x 80 pixels of four bits, two per byte (first pixel in the low nibble).
#define STATE_STREAM_BACK_WIDTH 160u
#define STATE_STREAM_BACK_HEIGHT 80u
#define STATE_STREAM_BACK_BLOCK 2u
#define STATE_STREAM_BACK_FRAME_SIZE (STATE_STREAM_BACK_WIDTH * STATE_STREAM_BACK_HEIGHT / 2u)

/** Appends the encoded message to out (no size limit). False when nanopb refuses the message; out
 * then holds what it had before. */
bool state_stream_encode(const QVX_State_State* state, std::vector<uint8_t>* out);

/** Encodes one packed frame of size bytes (a whole number of blocks) for sending: the run-length form
 * in dest when it is shorter than the frame, else a plain copy of all size bytes. dest holds at least
 * size bytes. Returns the encoding and sets *dest_size. */
QVX_Frame_Encoding state_stream_frame_encode(const uint8_t* frame, size_t size, size_t block, uint8_t* dest,
                                             size_t* dest_size);

/** Decodes a received frame into exactly size bytes; false when the data does not decode to exactly
 * that size or the encoding is not one the device sends. */
bool state_stream_frame_decode(QVX_Frame_Encoding encoding, const uint8_t* data, size_t data_size, size_t block,
                               uint8_t* dest, size_t size);
