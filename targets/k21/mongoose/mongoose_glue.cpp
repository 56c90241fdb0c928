// The library's early state, for a program that wants it before its first TLS context (which takes
// it up itself).
#include "mongoose_hw_key_internal.h"
#include "mongoose_port.h"

extern "C" void mg_init_early(void) {
    mongoose_port::hw_key_setup();
}
