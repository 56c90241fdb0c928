/*
 * Computes a CRC-32 over memory or over an open file. The file form rewinds, reads chunk by chunk
 * and passes the running value through the buffer form, so the result equals one pass over all the
 * bytes read.
 */
#include "crc32_calc.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <zlib.h>

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    orvo_check(buffer || size == 0);
    // zlib's CRC-32 has the same definition and continuation rule.
    const auto* p = static_cast<const Bytef*>(buffer);
    uLong value = crc;
    // For size 0 the loop is skipped and crc comes back unchanged, even with a null buffer.
    while(size > 0) {
        uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        value = crc32(value, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(value);
}

uint32_t crc32_calc_fs_file(const ToolboxFs* fs, void* file, FileCrcProgressCb progress_cb, void* context) {
    orvo_check(fs && fs->ops);
    orvo_check(file);
    orvo_check(fs->ops->file_is_open(file));
    orvo_check(fs->ops->file_seek(file, 0, true));

    const uint64_t size = fs->ops->file_size(file);
    auto* buffer = static_cast<uint8_t*>(orvo_malloc(CRC32_CALC_FILE_CHUNK));
    uint32_t crc = 0;
    uint64_t position = 0;
    while(position < size) {
        size_t got = fs->ops->file_read(file, buffer, CRC32_CALC_FILE_CHUNK);
        if(got == 0) break;
        position += got;
        crc = crc32_calc_buffer(crc, buffer, got);
        // If reads come back full, a 1300-byte file reports 39 and 78 percent; its last 276 bytes
        // bring no call.
        if(progress_cb && (position % CRC32_CALC_FILE_CHUNK) == 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
    }
    orvo_free(buffer);
    return crc;
}
