// The snapshot readers and validity rule at a given present time (the public ones read the
// real-time clock). For the timer's own modules and tests.
#pragma once

#include "kivo_timer_format.h"

#ifdef __cplusplus
extern "C" {
#endif

bool kivo_timer_snapshot_is_valid_at(const KivoTimerSnapshot* snapshot, int64_t now_ms);
bool kivo_timer_snapshot_deserialize_raw_at(KivoTimerSnapshot* snapshot, const cJSON* item, int64_t now_ms);
bool kivo_timer_snapshot_deserialize_at(KivoTimerSnapshot* snapshot, const char* text, size_t length, int64_t now_ms);

#ifdef __cplusplus
}
#endif
