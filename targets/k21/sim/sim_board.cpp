#include "sim_board.h"

#include <string>
#include <vector>

namespace {
std::string g_device_dir;
std::vector<std::string> g_argv;
}  // namespace

extern "C" void sim_board_init(const char* device_dir, int argc, char** argv) {
    g_device_dir = device_dir ? device_dir : "";
    g_argv.assign(argv, argv + argc);
}
