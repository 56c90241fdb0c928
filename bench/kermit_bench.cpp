// Kermit sender throughput: a 4 MiB image to Debian's gkermit on a pseudo-terminal (no baud limit:
// the figure is what the sender and the protocol allow, the line speed of the boot loader's port
// is the cap on the board). Prints every round and the median in bytes per second.
#include <kermit_test_support.h>

#include <core/log_test_support.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    orvo_test::runtime_init();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> rates;
    for(int r = 0; r < rounds; r++) {
        char tmpl[] = "/tmp/quilbex-kermit-bench-XXXXXX";
        if(!mkdtemp(tmpl)) return 1;
        kermit_test::Source s;
        std::mt19937 rng(static_cast<unsigned>(r));
        s.data.resize(4u << 20);
        for(uint8_t& b : s.data) b = static_cast<uint8_t>(rng());
        const auto start = std::chrono::steady_clock::now();
        const bool ok = kermit_test::send_to_gkermit(s, tmpl);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool same = kermit_test::received_file(tmpl).size() == s.data.size();
        std::filesystem::remove_all(tmpl);
        if(!ok || !same) {
            std::printf("round %d: transfer failed\n", r + 1);
            return 1;
        }
        rates.push_back(s.data.size() / seconds);
        std::printf("round %d: %.0f bytes/s (%.3f s, %zu bytes on the line)\n", r + 1, rates.back(), seconds,
                    s.sent.size());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("median: %.0f bytes/s\n", rates[rates.size() / 2]);
    return 0;
}
