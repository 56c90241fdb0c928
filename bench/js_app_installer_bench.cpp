// JavaScript app installer: stage and install of a 256 KiB package (an app with a 256 KiB file of
// random bytes, so gzip cannot shrink it) through the installer service and the storage service on
// the simulated card, against GNU tar unpacking the same package into a host folder ("vs_host_tar"
// is the installer's time over tar's; tar's includes its process start).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <core/record.h>
#include <core/thread.h>

#include "bench_board.h"
#include "bench_thread.h"
#include "js_app_installer.h"
#include "orvo_hal.h"
#include "orvo_hal_random.h"
#include "orvo_hal_rtc.h"
#include "power_test_record.h"
#include "sim_card.h"
#include "storage.h"
#include "storage_internal.h"

namespace {

namespace fs = std::filesystem;

// Size of the random file inside the package; the packed archive also holds the manifest, the
// script and the tar and gzip framing.
constexpr size_t kPackageBytes = 256 * 1024;

// Built once by env() and never freed, so both benchmarks share one board, one installer and one
// package.
struct Env {
    std::string dir;
    Storage* storage = nullptr;
    JsAppInstaller* installer = nullptr;
    std::string package; // host copy of the package
};

// Thread entry: adapts storage_serve to the signature a thread body needs; the context is the
// Storage made in env().
int32_t serve_entry(void* context) {
    storage_serve(static_cast<Storage*>(context));
    return 0;
}

// The package: "bench_app/" with a manifest, an entry script and the random file.
std::string make_package(const std::string& dir) {
    const std::string src = dir + "/package_src/bench_app";
    fs::create_directories(src + "/appmeta");
    fs::create_directories(src + "/scripts");
    std::ofstream(src + "/appmeta/manifest.json")
        << "{\"format_version\":1,\"id\":\"bench_app\",\"name\":\"Bench\",\"version\":\"1.0.0\","
           "\"api_version\":\"27.15.0\"}";
    std::ofstream(src + "/scripts/main.js") << "console.log('bench');\n";
    std::vector<char> blob(kPackageBytes);
    // The fixed seed gives the same bytes in every run, so results from different runs compare the
    // same package.
    std::mt19937 random(42);
    for(char& c : blob) c = static_cast<char>(random());
    std::ofstream(src + "/blob.bin", std::ios::binary).write(blob.data(), static_cast<std::streamsize>(blob.size()));
    const std::string package = dir + "/app.tgz";
    // With -C the names in the archive start at "bench_app/" and not at the host folder's path.
    const std::string command = "tar -czf " + package + " -C " + dir + "/package_src bench_app";
    if(std::system(command.c_str()) != 0) std::abort();
    return package;
}

// The static local runs the set-up on the first call and hands back the same object afterwards.
// Both benchmarks call this before their loop, so no iteration contains the set-up.
Env& env() {
    static Env* e = [] {
        auto* e = new Env();
        e->dir = bench::start_board("js_app_installer_bench");
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        orvo_hal_random_init();
        power_test_record_create();
        sim_card_set_assets_bundle_dir("");
        sim_card_open(e->dir.c_str());
        e->storage = storage_app_alloc();
        OrvoThread* storage_thread = orvo_thread_alloc_service("StorageSrv", 8192, serve_entry, e->storage);
        orvo_thread_start(storage_thread);
        // The storage record is published before the installer's thread is started below.
        // run_in_thread is used because record calls are made from a firmware thread, not from the
        // host's main thread.
        bench::run_in_thread([e] { orvo_record_create(RECORD_STORAGE, e->storage); });
        OrvoThread* installer_thread = orvo_thread_alloc_service("JsAppInstaller", 2048, js_app_installer_app, nullptr);
        orvo_thread_set_appid(installer_thread, "js_app_installer");
        orvo_thread_start(installer_thread);
        bench::run_in_thread(
            [e] { e->installer = static_cast<JsAppInstaller*>(orvo_record_open(RECORD_JS_APP_INSTALLER)); });
        e->package = make_package(e->dir);
        // The package goes straight into the host folder behind the card, at the path the
        // installer reads, so no iteration pays for bringing it there.
        const std::string card_package = e->dir + "/card" + JS_APP_INSTALLER_PACKAGE_PATH;
        fs::create_directories(fs::path(card_package).parent_path());
        // Overwriting lets the set-up succeed when a package from an earlier run is still in the
        // folder.
        fs::copy_file(e->package, card_package, fs::copy_options::overwrite_existing);
        return e;
    }();
    return *e;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one stage and install pair. The clock runs inside the firmware thread, so creating that
// thread is not counted; t is written through the reference capture and read once run_in_thread
// has returned.
double install_once(Env& e) {
    double t = 0;
    bench::run_in_thread([&] {
        const auto start = std::chrono::steady_clock::now();
        JsAppInstallerStageResult staged = js_app_installer_stage(e.installer);
        if(staged.error != JsAppInstallerErrorNone) std::abort();
        // The key comes from the stage result, so the install call can only follow a successful
        // stage.
        if(js_app_installer_install(e.installer, staged.install_key) != JsAppInstallerErrorNone) std::abort();
        t = seconds_since(start);
        // The clock has been read by now, so freeing the descriptions is outside the time. The
        // staged app is freed each time, but installed_app can be null and is checked first.
        js_app_free(staged.staged_app);
        if(staged.installed_app) js_app_free(staged.installed_app);
    });
    return t;
}

// Unpacks the host copy into an emptied folder. Removing and recreating the folder happens before
// the clock starts, so tar never pays for clearing the files of the previous round.
double host_tar_once(Env& e) {
    const std::string out = e.dir + "/host_unpack";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string command = "tar -xzf " + e.package + " -C " + out;
    const auto start = std::chrono::steady_clock::now();
    if(std::system(command.c_str()) != 0) std::abort();
    return seconds_since(start);
}

void BM_HostTarUnpack256KiB(benchmark::State& state) {
    Env& e = env();
    for(auto _ : state) state.SetIterationTime(host_tar_once(e));
}

// Each iteration installs once and then unpacks once with tar, so both sides of the ratio meet
// similar host load. Only the installer's time is reported as the iteration time; tar's goes into
// the counter alone.
void BM_StageAndInstall256KiB(benchmark::State& state) {
    Env& e = env();
    double installer_total = 0, tar_total = 0;
    for(auto _ : state) {
        const double t = install_once(e);
        state.SetIterationTime(t);
        installer_total += t;
        tar_total += host_tar_once(e);
    }
    // A ratio of sums, not a mean of ratios: 300 ms of installing against 100 ms of tar gives 3.
    // The test avoids a division by zero.
    state.counters["vs_host_tar"] = tar_total > 0 ? installer_total / tar_total : 0;
}

// Manual time makes the library use the values given to SetIterationTime, which leaves out the
// folder clearing here and the tar pass in the benchmark below.
BENCHMARK(BM_HostTarUnpack256KiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageAndInstall256KiB)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
