/*
 * Turns state messages into nanopb wire bytes and screen frames into run-length or plain form, and
 * turns such frames back into pixels. Message bytes go through a stream callback straight onto the
 * caller's vector. The encoding value returned for a frame must travel with its bytes, because
 * decoding picks its branch by it.
 */
#include "state_stream.h"

#include <string.h>

#include <pb_encode.h>
#include <toolbox/rle_encode.h>

namespace {

bool append_to_vector(pb_ostream_t* stream, const pb_byte_t* buf, size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(stream->state);
    out->insert(out->end(), buf, buf + count);
    return true;
}

} // namespace

bool state_stream_encode(const QVX_State_State* state, std::vector<uint8_t>* out) {
    const size_t before = out->size();
    pb_ostream_t stream = {&append_to_vector, out, SIZE_MAX, 0, nullptr};
    if(!pb_encode(&stream, QVX_State_State_fields, state)) {
        // Cuts off what a partial encode has already appended.
        out->resize(before);
        return false;
    }
    return true;
}

QVX_Frame_Encoding state_stream_frame_encode(const uint8_t* frame, size_t size, size_t block, uint8_t* dest,
                                             size_t* dest_size) {
    size_t encoded = 0;
    if(rle_compress(frame, size, dest, size, block, &encoded)) {
        *dest_size = encoded;
        return QVX_Frame_Encoding_RUN_LENGTH;
    }
    memcpy(dest, frame, size);
    *dest_size = size;
    return QVX_Frame_Encoding_PLAIN;
}

bool state_stream_frame_decode(QVX_Frame_Encoding encoding, const uint8_t* data, size_t data_size, size_t block,
                               uint8_t* dest, size_t size) {
    if(encoding == QVX_Frame_Encoding_PLAIN) {
        if(data_size != size) return false;
        memcpy(dest, data, size);
        return true;
    }
    if(encoding != QVX_Frame_Encoding_RUN_LENGTH) return false;
    size_t decoded = 0;
    // The length is compared too: 3 bytes decoded for a 6-byte frame fail.
    return rle_decompress(data, data_size, dest, size, block, &decoded) && decoded == size;
}
