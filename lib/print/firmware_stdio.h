// Maps the standard stdio names of one firmware source file to the firmware's printf family.
// Include it after every other header of that file: it must not be seen by library headers.
#pragma once

#include <cstdio>
#include <stdio.h>

#include "wrappers.h"

#define printf(...) __wrap_printf(__VA_ARGS__)
#define vprintf(...) __wrap_vprintf(__VA_ARGS__)
#define puts(...) __wrap_puts(__VA_ARGS__)
#define putchar(...) __wrap_putchar(__VA_ARGS__)
#define putc(...) __wrap_putc(__VA_ARGS__)
#define fflush(...) __wrap_fflush(__VA_ARGS__)
#define fgetc(...) __wrap_fgetc(__VA_ARGS__)
#define getchar(...) __wrap_getchar(__VA_ARGS__)
