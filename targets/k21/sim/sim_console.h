// The console's host end: what the device writes on its serial console (and the log before the
// serial console runs), written to a host descriptor (stdout or the --console file).
//
// The serial port hands its bytes over one register write at a time; one host write per byte made
// every log line cost some sixty system calls in the thread that logged it. Bytes are gathered here
// instead: everything up to the last line end of a piece goes out at once, and a tail without a
// line end (a prompt, a line still being written) follows within a millisecond from a thread of
// its own. Order is kept; a reset or power-off writes out what is still held.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the console goes (default: stdout). The tail writer starts with the first byte held.
void sim_console_set_fd(int fd);

// Takes the bytes (any thread).
void sim_console_write(const uint8_t* data, size_t size);

// Writes out what is held, unless another thread is writing right now (a crash or a reset may come
// at any moment; waiting for that thread could wait forever).
void sim_console_flush(void);

#ifdef __cplusplus
}
#endif
