// Storage throughput: sequential write and read of a 1 MiB file through the storage client API,
// against the same through plain host file calls. Each storage case reports "vs_host", its time
// over the host time of the same transfer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <core/log.h>
#include <core/record.h>
#include <core/sim_kernel.h>
#include <core/thread.h>

#include "bench_board.h"
#include "bench_thread.h"
#include "orvo_hal.h"
#include "orvo_hal_rtc.h"
#include "power_test_record.h"
#include "sim_board.h"
#include "sim_card.h"
#include "storage.h"
#include "storage_internal.h"

namespace {

// Must stay a multiple of kBlock: the transfer loops move whole blocks without trimming the last
// one. Here 1048576 / 65536 gives 16 blocks.
constexpr size_t kFileSize = 1 << 20;
constexpr size_t kBlock = 64 * 1024;

// Built once by env() and never freed. The data block is the source for the host writes and the
// storage writes alike, so both move the same bytes.
struct Env {
    std::string dir;
    Storage* storage = nullptr;
    std::vector<uint8_t> data = std::vector<uint8_t>(kFileSize, 0x5A);
};

// Thread entry that hands the Storage from env() to the service loop.
int32_t serve_entry(void* context) {
    storage_serve(static_cast<Storage*>(context));
    return 0;
}

// Runs the set-up on the first call only. The card is opened before the storage is allocated, and
// the service thread starts last, once it has a Storage to serve. The benchmarks use the pointer
// kept here, so no record is opened for it.
Env& env() {
    static Env* e = [] {
        auto* e = new Env();
        e->dir = bench::start_board("storage_bench");
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        power_test_record_create();
        sim_card_set_assets_bundle_dir("");
        sim_card_open(e->dir.c_str());
        e->storage = storage_app_alloc();
        OrvoThread* t = orvo_thread_alloc_service("StorageSrv", 8192, serve_entry, e->storage);
        orvo_thread_start(t);
        return e;
    }();
    return *e;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times open, 16 block writes and close. Nothing forces the data to disk, so the figure can be
// that of the host's page cache.
double host_write_once(const std::string& path, const std::vector<uint8_t>& data) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for(size_t off = 0; off < data.size(); off += kBlock) {
        // A short write counts as a failure too. A failed open also ends here, since writing to
        // descriptor -1 returns -1.
        if(::write(fd, data.data() + off, kBlock) != static_cast<ssize_t>(kBlock)) std::abort();
    }
    ::close(fd);
    return seconds_since(start);
}

// The size of buf decides how much is read. The file must already exist and be at least that long,
// because a short read aborts.
double host_read_once(const std::string& path, std::vector<uint8_t>& buf) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    for(size_t off = 0; off < buf.size(); off += kBlock) {
        if(::read(fd, buf.data() + off, kBlock) != static_cast<ssize_t>(kBlock)) std::abort();
    }
    ::close(fd);
    return seconds_since(start);
}

// Storage counterpart of host_write_once, with the same block size. The clock runs inside the
// firmware thread, so creating the thread is not counted, while allocating and freeing the file
// handle is, as open and close are on the host side.
double storage_write_once(Storage* storage, const std::vector<uint8_t>& data) {
    double t = 0;
    bench::run_in_thread([&] {
        const auto start = std::chrono::steady_clock::now();
        File* f = storage_file_alloc(storage);
        storage_file_open(f, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        for(size_t off = 0; off < data.size(); off += kBlock) {
            if(storage_file_write(f, data.data() + off, kBlock) != kBlock) std::abort();
        }
        storage_file_free(f);
        // Written through the reference capture; the outer function returns it after run_in_thread
        // has come back.
        t = seconds_since(start);
    });
    return t;
}

// Opens the file that storage_write_once leaves on the card, so a write must have come first. The
// caller owns buf and reuses it, which keeps its allocation out of the time.
double storage_read_once(Storage* storage, std::vector<uint8_t>& buf) {
    double t = 0;
    bench::run_in_thread([&] {
        const auto start = std::chrono::steady_clock::now();
        File* f = storage_file_alloc(storage);
        storage_file_open(f, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        for(size_t off = 0; off < buf.size(); off += kBlock) {
            if(storage_file_read(f, buf.data() + off, kBlock) != kBlock) std::abort();
        }
        storage_file_free(f);
        t = seconds_since(start);
    });
    return t;
}

// Calls env(), so the first use of the path also brings up the board.
std::string host_path() {
    return env().dir + "/host_bench.bin";
}

// The first env() call may fall inside the loop. This does not distort the result, because only
// the seconds passed to SetIterationTime count.
void BM_HostWrite1MiB(benchmark::State& state) {
    for(auto _ : state) state.SetIterationTime(host_write_once(host_path(), env().data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_HostRead1MiB(benchmark::State& state) {
    std::vector<uint8_t> buf(kFileSize);
    // Creates the file to be read, so this benchmark also works when a filter selects it alone.
    host_write_once(host_path(), env().data);
    for(auto _ : state) state.SetIterationTime(host_read_once(host_path(), buf));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Pairs each storage write with a host write of the same data, so both totals cover the same
// number of transfers under similar conditions. Only the storage time is reported for the
// iteration.
void BM_StorageWrite1MiB(benchmark::State& state) {
    double storage_total = 0, host_total = 0;
    for(auto _ : state) {
        const double t = storage_write_once(env().storage, env().data);
        state.SetIterationTime(t);
        storage_total += t;
        host_total += host_write_once(host_path(), env().data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    // Total over total: 8 ms through the storage against 2 ms on the host gives 4. A zero host
    // total yields 0 instead of a division by zero.
    state.counters["vs_host"] = host_total > 0 ? storage_total / host_total : 0;
}

void BM_StorageRead1MiB(benchmark::State& state) {
    std::vector<uint8_t> buf(kFileSize);
    // Both files are written once before the loop, outside the measured time, since each of the
    // two readers needs its own file in place.
    storage_write_once(env().storage, env().data);
    host_write_once(host_path(), env().data);
    double storage_total = 0, host_total = 0;
    for(auto _ : state) {
        const double t = storage_read_once(env().storage, buf);
        state.SetIterationTime(t);
        storage_total += t;
        host_total += host_read_once(host_path(), buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["vs_host"] = host_total > 0 ? storage_total / host_total : 0;
}

// With manual time the byte rate also follows from the times set in the loops, so the paired host
// transfers do not lower the storage throughput.
BENCHMARK(BM_HostWrite1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StorageWrite1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostRead1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StorageRead1MiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
