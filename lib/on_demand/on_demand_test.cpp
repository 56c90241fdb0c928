// Libraries loaded on their first call: arguments in registers and on the stack reach the function
// through the loading jump, threads calling at once all get there after one load, and a library
// that cannot be found is reported by its open function and ends the program at its first call.
#include <on_demand_test_on_demand.h>
#include <on_demand_missing_on_demand.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
long on_demand_test_sum(long a, long b, long c, long d, long e, long f, long g, long h);
double on_demand_test_mix(double a, long b, double c, long d, double e, long f, double g, long h, double i, long j,
                          double k, double l, double m, double n, double o);
double on_demand_test_varargs(int count, ...);
int on_demand_test_count(void);
int on_demand_missing_call(void);
}

namespace {

bool mapped(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while(std::getline(maps, line)) {
        if(line.find(name) != std::string::npos) return true;
    }
    return false;
}

} // namespace

TEST(OnDemandLibrary, TheFirstCallLoadsTheLibraryAndEveryArgumentArrives) {
    // Each case runs in a child, so that the load is the first in its process
    EXPECT_EXIT(
        {
            if(mapped("libquilbex_on_demand_test")) _exit(10);
            // The first call: integer registers and two stack arguments
            if(on_demand_test_sum(1, 2, 3, 4, 5, 6, 7, 8) != 204) _exit(11);
            if(!mapped("libquilbex_on_demand_test")) _exit(12);
            // Floating-point and integer registers mixed, floating-point arguments on the stack
            const double mix = on_demand_test_mix(1.5, 2, 3.5, 4, 5.5, 6, 7.5, 8, 9.5, 10, 11.5, 12.5, 13.5, 14.5, 15.5);
            if(mix != 1.5 + 4 + 10.5 + 16 + 27.5 + 36 + 52.5 + 64 + 85.5 + 100 + 126.5 + 150 + 175.5 + 203 + 232.5)
                _exit(13);
            if(on_demand_test_varargs(3, 1.25, 2.5, 4.0) != 7.75) _exit(14);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // A variable-argument call first: the count of vector registers in %al survives the load
            if(on_demand_test_varargs(8, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0) != 36.0) _exit(20);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OnDemandLibrary, ThreadsCallingAtOnceShareOneLoad) {
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for(int t = 0; t < 16; t++) {
                threads.emplace_back([&, t] {
                    while(!go.load()) {}
                    if(on_demand_test_sum(t, 0, 0, 0, 0, 0, 0, 1) != t + 8) wrong++;
                    on_demand_test_count();
                });
            }
            go = true;
            for(auto& thread : threads) thread.join();
            // One copy of the library: its counter saw every thread's call
            const int count = on_demand_test_count();
            if(wrong.load() != 0 || count != 17) {
                std::fprintf(stderr, "wrong %d count %d\n", wrong.load(), count);
                _exit(1);
            }
            const char* error = "unset";
            if(!on_demand_test_open(&error) || std::string(error) != "unset") _exit(2);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OnDemandLibrary, AMissingLibraryIsReportedAndItsFirstCallEndsTheProgram) {
    EXPECT_EXIT(
        {
            const char* error = nullptr;
            if(on_demand_missing_open(&error) != nullptr || !error) _exit(1);
            std::fprintf(stderr, "open: %s\n", error);
            on_demand_missing_call();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT),
        "open: libquilbex_on_demand_missing.so.*\n(.|\n)*Cannot load libquilbex_on_demand_missing.so: ");
}
