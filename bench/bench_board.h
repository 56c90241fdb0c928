// Benchmark helper: the kernel layer, the log, the records and the board model on a fresh device
// folder, as the benchmarks of services on the board start them.
#pragma once

#include <stdlib.h>

#include <string>

#include <core/log.h>
#include <core/record.h>
#include <core/sim_kernel.h>

#include "sim_board.h"

namespace bench {

/** Starts them; returns the device folder (under /tmp, named after `name`). */
inline std::string start_board(const char* name) {
    sim_kernel_start_for_tests();
    orvo_log_init();
    orvo_record_init();
    std::string dir = std::string("/tmp/") + name + "_XXXXXX";
    if(!mkdtemp(dir.data())) abort();
    sim_board_init(dir.c_str(), 0, nullptr);
    return dir;
}

} // namespace bench
