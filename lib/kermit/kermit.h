// Kermit file sender (the published Kermit protocol, block check type 1, long packets): sends one
// file to a receiver through two functions of the caller, reading the file and writing to the line,
// and is fed the receiver's bytes one at a time.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2, /**< not entered */
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferState;

typedef enum : uint8_t {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketState;

typedef enum : char {
    KermitPacketTypeInit = 'S',
    KermitPacketTypeData = 'D',
    KermitPacketTypeEof = 'Z',
    KermitPacketTypeAck = 'Y',
    KermitPacketTypeNak = 'N',
    KermitPacketTypeBreak = 'B',
    KermitPacketTypeFile = 'F',
} KermitPacketType;

typedef struct {
    /** Bytes read from the file into buffer (0 at its end). */
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    /** Bytes written to the line. */
    size_t (*comms_send)(void* context, const uint8_t* data, size_t size);
} KermitIo;

typedef struct Kermit Kermit;

Kermit* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(Kermit* kermit);
/** Sequence 0, max lengths 94 and 9024, nothing pending, receiver waiting for a mark, Idle. */
void kermit_reset_state(Kermit* kermit);
/** From Idle only: sends the Send-Init with the time-out field and enters SyncParams. */
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);
/** One received byte; false when the transfer failed. */
bool kermit_feed_byte(Kermit* kermit, uint8_t byte);
KermitFileTransferState kermit_get_state(const Kermit* kermit);
bool kermit_is_done(const Kermit* kermit);
uint32_t kermit_get_max_packet_length(const Kermit* kermit);
uint32_t kermit_get_max_ext_packet_length(const Kermit* kermit);

/** The quoted form of data bytes: controls (0x00..0x1F, 0x80..0x9F) and 0x7F as '#' and the byte
 * XOR 64, '#' doubled, the rest as they are. Returns the length written (out holds 2 x size). */
size_t kermit_quote(const uint8_t* data, size_t size, uint8_t* out);
/** Type 1 block check of bytes. */
uint8_t kermit_check(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
