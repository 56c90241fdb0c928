// Umbrella header of the core runtime.
#pragma once

// kernel layer
#include "base.h"
#include "check.h"
#include "critical.h"
#include "event_flag.h"
#include "event_loop_link.h"
#include "isr.h"
#include "kernel.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "mutex.h"
#include "semaphore.h"
#include "sim_clock.h"
#include "sim_kernel.h"
#include "stream_buffer.h"
#include "string.h"
#include "thread.h"
#include "thread_list.h"
#include "timer.h"

// event loop and pipes
#include "event_loop.h"
#include "event_loop_tick.h"
#include "event_loop_timer.h"

// records and log
#include "log.h"
#include "pubsub.h"
#include "record.h"
#include "state.h"
