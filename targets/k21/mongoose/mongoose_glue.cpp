// The library's early state at network start.
#include "mongoose_hw_key_internal.h"
#include "mongoose_port.h"

extern "C" void mg_init_early(void) {
    // The device-key provider is loaded before any TLS context exists
    mongoose_port::hw_key_setup();
}
