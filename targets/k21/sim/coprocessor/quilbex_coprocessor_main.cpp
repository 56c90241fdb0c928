// quilbex-coprocessor: the co-processor stand-in as its own process, for a device started with
// `--coprocessor-socket PATH`.
//   quilbex-coprocessor --socket PATH [--fault none|absent|wrong-hash|corrupt-frame|stalled-flow]
//                       [--hash TEXT] [--state-dir DIR]
// --state-dir: where the chip keeps its key store (provisioned there on first start).
// Lines on standard input act on the chip (keys, switch, encoder, faults, lights; see
// sim_coprocessor_command); each gets one reply line on standard output.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <string>

#include "sim_coprocessor_server.h"

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) {
    g_stop = true;
}
} // namespace

int main(int argc, char** argv) {
    SimCoprocessorServerOptions options;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if(arg == "--socket" && has_value) {
            options.socket_path = argv[++i];
        } else if(arg == "--state-dir" && has_value) {
            options.state_dir = argv[++i];
        } else if(arg == "--hash" && has_value) {
            options.build_hash = argv[++i];
        } else if(arg == "--fault" && has_value) {
            if(!sim_coprocessor_parse_fault(argv[++i], options.fault)) {
                fprintf(stderr, "unknown fault \"%s\"\n", argv[i]);
                return 2;
            }
        } else {
            fprintf(
                stderr, "usage: %s --socket PATH [--fault none|absent|wrong-hash|corrupt-frame|stalled-flow] [--hash TEXT] [--state-dir DIR]\n",
                argv[0]);
            return arg == "--help" ? 0 : 2;
        }
    }
    if(options.socket_path.empty()) {
        fprintf(stderr, "--socket PATH is required\n");
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);
    // Commands until standard input ends; the chip runs on regardless
    std::thread([] {
        pthread_setname_np(pthread_self(), "CoprocCommands");
        std::string line;
        while(std::getline(std::cin, line)) {
            if(line.empty()) continue;
            const std::string reply = sim_coprocessor_command(line);
            printf("%s\n", reply.c_str());
            fflush(stdout);
        }
    }).detach();
    return sim_coprocessor_serve(options, g_stop);
}
