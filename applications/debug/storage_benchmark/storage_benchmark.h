// The console command "storage_benchmark": checks the SD card, counts the files and folders under
// "/ext", and times writing and reading "/ext/benchmark.bin" for 1 to 256 blocks of 512 bytes
// (ten passes each) with the processor's cycle counter. The file stays on the card.
#pragma once

#include <storage.h>

#include <core/string.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_BENCHMARK_FILE "/ext/benchmark.bin"
#define STORAGE_BENCHMARK_BLOCK_SIZE 512u
#define STORAGE_BENCHMARK_PASSES 10u

typedef struct PipeSide PipeSide;

void do_storage_benchmark(Storage* storage);
void storage_benchmark_tree(Storage* storage);
void storage_benchmark_file(Storage* storage, size_t blocks);
void storage_benchmark_file_write(Storage* storage, size_t blocks);
void storage_benchmark_file_read(Storage* storage, size_t blocks);
void storage_printf_error(FS_Error error);

/** Command callback; the arguments are ignored. */
void storage_benchmark(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
