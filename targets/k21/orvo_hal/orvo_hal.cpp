#include "orvo_hal.h"

extern "C" void orvo_hal_init_early(void) {}

extern "C" void orvo_hal_init(void) {}
