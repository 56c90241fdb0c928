// Maps the standard stdio names of one firmware source file to the firmware's printf family.
// Include it after every other header of that file: it must not be seen by library headers.
#pragma once

#include <cstdio>
#include <stdio.h>

#include "wrappers.h"

#define printf(...) firmware_printf(__VA_ARGS__)
#define vprintf(...) firmware_vprintf(__VA_ARGS__)
#define puts(...) firmware_puts(__VA_ARGS__)
#define putchar(...) firmware_putchar(__VA_ARGS__)
#define putc(...) firmware_putc(__VA_ARGS__)
#define fflush(...) firmware_fflush(__VA_ARGS__)
#define fgetc(...) firmware_fgetc(__VA_ARGS__)
#define getchar(...) firmware_getchar(__VA_ARGS__)
