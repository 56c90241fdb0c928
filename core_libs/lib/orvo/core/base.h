// Common status codes, wait values and flag options of the kernel layer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Result of kernel-object operations. */
typedef enum {
    OrvoStatusOk = 0,
    OrvoStatusError = -1,
    OrvoStatusErrorTimeout = -2,
    OrvoStatusErrorResource = -3,
    OrvoStatusErrorParameter = -4,
    OrvoStatusErrorNoMemory = -5,
    OrvoStatusErrorISR = -6,
    OrvoStatusReserved = 0x7FFFFFFF,
} OrvoStatus;

/** Time-outs are in kernel ticks (1 tick = 1 ms); this one never expires. */
typedef enum {
    OrvoWaitForever = 0xFFFFFFFFU,
} OrvoWait;

/** Options and results shared by event flags and thread flags. Results with bit 31 set are errors. */
enum {
    OrvoFlagWaitAny = 0x00000000U,
    OrvoFlagWaitAll = 0x00000001U,
    OrvoFlagNoClear = 0x00000002U,

    OrvoFlagError = 0x80000000U,
    OrvoFlagErrorUnknown = 0xFFFFFFFFU,
    OrvoFlagErrorTimeout = 0xFFFFFFFEU,
    OrvoFlagErrorResource = 0xFFFFFFFDU,
    OrvoFlagErrorParameter = 0xFFFFFFFCU,
    OrvoFlagErrorISR = 0xFFFFFFFAU,
};

/** Kernel task handle; for threads made with OrvoThread it is the OrvoThread's address. */
typedef void* OrvoThreadId;

#ifdef __cplusplus
}
#endif
