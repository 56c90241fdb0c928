// The script engine behind one small interface: SpiderMonkey set up once per process, one engine
// context per runner context (on the app thread), its heap ceiling, interruption, the module loader
// confined to a folder, our own job queue and the device clock and zone for Date.
//
// Everything here runs on the app thread that made the context, except
// js_engine_request_interrupt, which any thread may call while the context lives (the runner
// guarantees that with its abort lock).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct JSContext;
class JSObject;

struct JsEngine;

/** How a call into script ended. */
enum class JsEngineOutcome {
    Ok,
    Threw, /**< an exception (text set) */
    Aborted, /**< terminated on request (uncatchable) */
    OutOfMemory, /**< the heap ceiling was reached */
};

/** Where a module run stopped. */
enum class JsEngineStage {
    Parse,
    Link,
    Run,
};

struct JsEngineResult {
    JsEngineStage stage = JsEngineStage::Run;
    JsEngineOutcome outcome = JsEngineOutcome::Ok;
    std::string text; /**< the exception's text, or the snippet's value as text */
};

/** Callbacks of the runner into which the engine reports (app thread). */
struct JsEngineHooks {
    /** Whether the current run must stop; read by the interrupt handler. */
    bool (*should_terminate)(void* context);
    /** Reading a module source: false (logged by the reader) when it cannot be read whole. */
    bool (*read_source)(const char* path, std::string* text, void* context);
    void* context;
};

/** Heap ceiling of a context: a measured base plus a multiple of the app's heap size. The GC heap
 * is capped by the engine; the memory the engine and the bindings take outside the GC heap is
 * counted and checked when the engine collects and on each interrupt. */
#define JS_ENGINE_GC_BASE_BYTES (8u * 1024u * 1024u)
#define JS_ENGINE_MALLOC_BASE_BYTES (8u * 1024u * 1024u)
#define JS_ENGINE_HEAP_MULTIPLE 32u
/** Stack that the engine may use on the app thread (below the thread's host stack). */
#define JS_ENGINE_NATIVE_STACK_QUOTA (3u * 1024u * 1024u)
#define JS_ENGINE_HOST_STACK_SIZE (4u * 1024u * 1024u)

/** Makes a context with its global object; NULL when the engine cannot be set up. */
JsEngine* js_engine_alloc(size_t heap_size, const JsEngineHooks* hooks);
/** Releases every rooted value, then the context. */
void js_engine_free(JsEngine* engine);

/** Any thread, while the engine lives: the running script stops at its next interrupt check. */
void js_engine_request_interrupt(JsEngine* engine);

/** Parses, links and evaluates a module file (the whole text given); module imports resolve
 * relative to the importing file and only inside `confine_root`. `started` runs once the module is
 * linked, just before it is evaluated. The job queue runs after the evaluation; a top-level throw
 * (a rejected evaluation) is reported as Threw. */
JsEngineResult js_engine_run_module(JsEngine* engine, const char* path, const char* confine_root, const char* text,
                                    size_t length, void (*started)(void* context), void* context);

/** Parses `code` as a classic script in the shared global scope; on a parse error returns stage
 * Parse. `started` runs after the parse, before the run; with `want_result` the value is returned
 * as text. The job queue is not run. */
JsEngineResult js_engine_run_snippet(JsEngine* engine, const char* code, bool want_result,
                                     void (*started)(void* context), void* context);

/** Runs the pending promise jobs until the queue is empty, the run must stop, or the heap ceiling
 * is reached (a throwing job is logged and the others still run). */
void js_engine_run_jobs(JsEngine* engine);

/** Whether the heap ceiling was reached since the context was made (it stays set). */
bool js_engine_out_of_memory(const JsEngine* engine);

/** The current local zone for Date (process-wide): set when it differs from the one in use. */
void js_engine_set_zone_offset_minutes(int32_t offset_minutes);

/** For the bindings: the engine's context and global object. */
JSContext* js_engine_get_context(JsEngine* engine);
JSObject* js_engine_get_global(JsEngine* engine);

/** Bytes the context holds: its GC heap and the memory counted outside it. */
size_t js_engine_gc_heap_bytes(JsEngine* engine);
size_t js_engine_counted_bytes(JsEngine* engine);
