// TempFile: a file written now and kept or removed later; missing parent folders are created.
#pragma once

#include <storage.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TempFile TempFile;

TempFile* temp_file_alloc(Storage* storage);
/** Closes a previous file, records the path, creates the missing parent folders and opens the
 * file for writing (created or truncated; never waits for another holder). */
bool temp_file_create(TempFile* instance, const char* path);
/** False when no file is open; true only if every byte was written. */
bool temp_file_write(TempFile* instance, const void* data, size_t data_len);
/** Closes the file and removes it by its recorded path; true when there is no recorded path. */
bool temp_file_remove(TempFile* instance);
/** Closes the file (it is kept) and frees the object. */
void temp_file_free(TempFile* instance);
/** The recorded path ("" before the first creation). */
const char* temp_file_get_path(TempFile* instance);

#ifdef __cplusplus
}
#endif
