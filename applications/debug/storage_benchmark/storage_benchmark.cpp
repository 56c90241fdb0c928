// Storage benchmark command.
#include "storage_benchmark.h"

#include <dir_walk.h>

#include <orvo_hal_cortex.h>

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <print/firmware_stdio.h>

#include <cstdint>

// Checks that the card answers, counts the entries under /ext, then writes and reads back one file
// for each block count in kRunSizes. Each read depends on the write before it: it opens the file
// only if it exists and compares the data with the byte pattern the write put there. Both time all
// their passes together in CPU cycles and report the mean of one pass. A dead card ends the run at
// once, while a later failure prints a red line and the next step still runs.
#define RED "\033[31m"
#define RESET "\033[0m"

namespace {

// Blocks per run. Write and read each allocate one buffer for the whole run, so the last entry
// needs 256 * 512 = 131072 bytes of heap at once.
constexpr size_t kRunSizes[] = {1, 2, 5, 10, 50, 64, 128, 256};

/** Seconds of one pass from the cycles of all passes; the unsigned difference survives one wrap of
 * the 32-bit counter. */
float pass_seconds(uint32_t start, uint32_t end) {
    const uint32_t cycles = end - start;
    uint32_t per_us = orvo_hal_cpu_get_cycles_per_us();
    // Keeps the divisor below above zero; the cycles are then simply counted as microseconds.
    if(per_us == 0) per_us = 1;
    // For example, 64,000,000 cycles at 64 per microsecond are 1 s for all ten passes, so 0.1 s is
    // returned.
    return float(cycles) / float(per_us) / 1000000.0f / float(STORAGE_BENCHMARK_PASSES);
}

void print_speed(const char* what, size_t size, float seconds) {
    // A time of zero prints a speed of 0.00 instead of infinity. For example, 1024 bytes in 0.001
    // s give 1000 KiB/s, or 0.98 MiB/s.
    const float speed = seconds > 0.0f ? float(size) / seconds / 1024.0f : 0.0f;
    printf("%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)\r\n", what, size, double(seconds * 1000.0f),
           double(speed), double(speed / 1024.0f));
}

} // namespace

extern "C" {

void storage_printf_error(FS_Error error) {
    printf(RED "Storage error: %s\r\n" RESET, storage_error_get_desc(error));
}

void storage_benchmark_tree(Storage* storage) {
    printf("Listing /ext directory\r\n");
    unsigned long files = 0, directories = 0;
    DirWalk* walk = dir_walk_alloc(storage);
    if(dir_walk_open(walk, "/ext")) {
        OrvoString* path = orvo_string_alloc();
        FileInfo info;
        while(dir_walk_read(walk, path, &info) == DirWalkOK) {
            if(file_info_is_dir(&info)) {
                directories++;
            } else {
                files++;
            }
        }
        orvo_string_free(path);
    } else {
        // The error is read while the walk still exists; the close and free below run on this path
        // too.
        storage_printf_error(dir_walk_get_error(walk));
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    printf("Total files: %lu\r\n", files);
    printf("Total directories: %lu\r\n", directories);
}

void storage_benchmark_file_write(Storage* storage, size_t blocks) {
    const size_t size = blocks * STORAGE_BENCHMARK_BLOCK_SIZE;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, STORAGE_BENCHMARK_FILE, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        printf(RED "Failed to open file\r\n" RESET);
        storage_file_free(file);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(orvo_malloc(size));
    // The pattern restarts every 256 bytes and a block is 512, so each block holds the same bytes
    // whatever the run size.
    for(size_t i = 0; i < size; i++) buffer[i] = uint8_t(i % 256);
    // Taken after the open and the fill, so neither counts towards the speed.
    const uint32_t start = orvo_hal_cpu_get_cycle_count();
    bool ok = true;
    for(unsigned pass = 0; pass < STORAGE_BENCHMARK_PASSES && ok; pass++) {
        const size_t written = storage_file_write(file, buffer, size);
        // A short write ends the passes and leaves out the speed line, because pass_seconds
        // divides by the full number of passes.
        if(written < size) {
            printf(RED "Tried to write %zu bytes, wrote %zu\r\n" RESET, size, written);
            printf(RED "Failed to write %zu blocks\r\n" RESET, blocks);
            ok = false;
        }
    }
    if(ok) print_speed("Write", size, pass_seconds(start, orvo_hal_cpu_get_cycle_count()));
    storage_file_close(file);
    storage_file_free(file);
    orvo_free(buffer);
}

void storage_benchmark_file_read(Storage* storage, size_t blocks) {
    const size_t size = blocks * STORAGE_BENCHMARK_BLOCK_SIZE;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, STORAGE_BENCHMARK_FILE, FSAM_READ, FSOM_OPEN_EXISTING)) {
        printf(RED "Failed to open file\r\n" RESET);
        storage_file_free(file);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(orvo_malloc(size));
    const uint32_t start = orvo_hal_cpu_get_cycle_count();
    bool ok = true;
    for(unsigned pass = 0; pass < STORAGE_BENCHMARK_PASSES && ok; pass++) {
        // There is no seek between passes: each continues where the last one stopped, in step with
        // the write, which put down ten runs one after the other.
        const size_t read = storage_file_read(file, buffer, size);
        if(read < size) {
            printf(RED "Tried to read %zu bytes, read %zu\r\n" RESET, size, read);
            printf(RED "Failed to read %zu blocks\r\n" RESET, blocks);
            ok = false;
        }
    }
    if(ok) {
        print_speed("Read", size, pass_seconds(start, orvo_hal_cpu_get_cycle_count()));
        // Runs after the end time was taken, so it does not slow the result. The buffer now holds
        // the last pass only, and the first wrong byte ends the check.
        for(size_t i = 0; i < size; i++) {
            if(buffer[i] != uint8_t(i % 256)) {
                printf(RED "Data mismatch at address %zu: %u != %u\r\n" RESET, i, unsigned(buffer[i]), unsigned(i % 256));
                break;
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    orvo_free(buffer);
}

void storage_benchmark_file(Storage* storage, size_t blocks) {
    storage_benchmark_file_write(storage, blocks);
    storage_benchmark_file_read(storage, blocks);
}

void do_storage_benchmark(Storage* storage) {
    if(storage_sd_status(storage, "/ext") != FSE_OK) {
        printf(RED "SD card is dead\r\n" RESET);
        return;
    }
    printf("SD card is alive\r\n");
    storage_benchmark_tree(storage);
    for(size_t blocks : kRunSizes) storage_benchmark_file(storage, blocks);
}

void storage_benchmark(PipeSide*, OrvoString*, void*) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    do_storage_benchmark(storage);
    orvo_record_close(RECORD_STORAGE);
}

} // extern "C"
