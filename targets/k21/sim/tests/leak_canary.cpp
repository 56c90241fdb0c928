// Loses a heap block on purpose, then powers the board off: in a sanitizer build with
// detect_leaks=1 the power-off's leak check must report the block and end with SIM_BOARD_EXIT_LEAKS.
// Proves that the check of the simulator's power-off runs under the options a test gives it.
#include "sim_board.h"

#include <cstdlib>
#include <thread>

namespace {

void* volatile held = nullptr; // volatile: the allocation cannot be left out

} // namespace

int main() {
    // On a thread that has ended, so that no stale copy of the pointer stays on a scanned stack.
    std::thread([] {
        held = std::malloc(4096);
        held = nullptr;
    }).join();
    sim_board_power_off(0);
}
