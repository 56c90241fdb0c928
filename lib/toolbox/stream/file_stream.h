// A stream over one storage file.
#pragma once

#include "stream.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A stream with its own unopened file of that storage. */
Stream* file_stream_alloc(Storage* storage);
/** Opens the file (storage_file_open). */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/** The file's last error. */
FS_Error file_stream_get_error(Stream* stream);

/** Scratch files of stream_delete_and_insert: "/ext/.scratch<n>.pad". */
#define FILE_STREAM_SCRATCH_DIR "/ext"
#define FILE_STREAM_SCRATCH_BASE ".scratch"
#define FILE_STREAM_SCRATCH_EXTENSION ".pad"

#ifdef __cplusplus
}
#endif
