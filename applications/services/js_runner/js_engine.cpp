// SpiderMonkey behind the runner: one JSContext per runner context, made and used on the app
// thread; this file and the bindings are the only ones that see the engine's headers.
#include "js_engine.h"

#include "js_engine_library.h"

#include <core/check.h>
#include <core/log.h>
#include <time_service.h>

#include <jsapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/UniquePtr.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count of the bytes allocated (its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Runs modules and snippets in a SpiderMonkey context and turns the way each run ended into a
// stage, an outcome and a text. Control goes from compiling to linking, where imports come in
// through resolve_module, then to evaluation and the promise jobs. Two things stop a run: the
// runner's should_terminate hook and the sticky out_of_memory flag. Both are looked at in
// on_interrupt while script runs and in js_engine_run_jobs between jobs. A poller thread asks for
// interrupts regularly, so it has to be joined before the context is destroyed.
#define TAG "JsEngine"

namespace {

// Bounds how late growth outside the GC heap is noticed while a script runs without collecting.
constexpr std::chrono::milliseconds kMemoryPollPeriod{10};

// Bytes the process has allocated from the heap (under AddressSanitizer its allocator stands in
// for the C library's, and keeps its own count).
size_t process_malloc_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped separately by the C library and do not appear in uordblks, so hblkhd
    // is added.
    return info.uordblks + info.hblkhd;
#endif
}

// Date reads the device clock: the engine asks this hook for the current time (microseconds).
double device_clock_us(double host_time_us, JSContext* cx) {
    (void)host_time_us;
    (void)cx;
    // Milliseconds become microseconds: 1500 ms gives 1500000.0, so script time advances in whole
    // milliseconds.
    return static_cast<double>(time_get_timestamp_ms()) * 1000.0;
}

// Raised once a context exists and lowered after it is destroyed; shut_down_at_exit reads it
// because JS_ShutDown must not run while a context lives.
std::atomic<int> live_contexts{0};

// At exit the engine is shut down before its own static objects go, unless a context still lives
// (an app thread still running when the program ends).
void shut_down_at_exit() {
    if(live_contexts.load() == 0) JS_ShutDown();
}

// Not const: init_process fills in cOps at run time, before the first global object is made from
// it.
JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, nullptr};

// The engine library must already be loaded, as js_engine_alloc ensures. JS_Init may run only once
// per process, hence the once flag shared by later contexts.
void init_process() {
    static std::once_flag once;
    std::call_once(once, [] {
        kGlobalClass.cOps = js_engine_library_default_global_class_ops();
        orvo_check(JS_Init());
        JS::SetReduceMicrosecondTimePrecisionCallback(device_clock_us);
        std::atexit(shut_down_at_exit);
    });
}

// "a/./b/../c" -> "a/c"; never rises above the first component of an absolute path.
std::string canonical(const std::string& path) {
    // Works on a stack of components: ".." pops one and is ignored on an empty stack, so
    // "/ext/a/../../../b" ends as "/b". The result starts with a slash even for relative input.
    std::vector<std::string> parts;
    size_t at = 0;
    // With at equal to the size, the last pass sees an empty part, which is skipped; this also
    // covers an empty path, which gives "/".
    while(at <= path.size()) {
        size_t end = path.find('/', at);
        if(end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if(part == "..") {
            if(!parts.empty()) parts.pop_back();
        } else if(!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for(const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// "/ext/app/main.js" gives "/ext/app"; "/main.js" and a bare "main.js" both give "/".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Both paths must be canonical, since this compares text only. The character after the root must
// be a slash, so "/ext/app2/x.js" is not inside "/ext/app". The root "/" already ends in its slash
// and needs its own case.
bool inside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

} // namespace

// The promise jobs, rooted until they ran.
class JsEngineJobQueue final : public JS::JobQueue {
public:
    explicit JsEngineJobQueue(JsEngine* engine) : engine_(engine) {}

    JSObject* getIncumbentGlobal(JSContext* cx) override {
        return JS::CurrentGlobalOrNull(cx);
    }
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                           JS::HandleObject allocation_site, JS::HandleObject incumbent_global) override {
        (void)promise;
        (void)allocation_site;
        (void)incumbent_global;
        // A job waits here across collections, so it needs a persistent root; a plain pointer
        // would not keep it alive or follow it when it moves.
        jobs_.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
        return true;
    }
    void runJobs(JSContext* cx) override {
        (void)cx;
        // When the engine itself drains the queue, it uses the runner's loop, with the same stop
        // checks and logging.
        js_engine_run_jobs(engine_);
    }
    bool empty() const override {
        return jobs_.empty();
    }

    // Hands over the oldest job together with its root, or null when the queue is empty; the
    // caller must root the job itself before dropping the result.
    std::unique_ptr<JS::PersistentRootedObject> take() {
        if(jobs_.empty()) return nullptr;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }
    void clear() {
        jobs_.clear();
    }

private:
    // Parks the pending jobs while the engine needs an empty queue, and puts them back when
    // destroyed.
    class Saved final : public SavedJobQueue {
    public:
        explicit Saved(JsEngineJobQueue* queue) : queue_(queue), jobs_(std::move(queue->jobs_)) {
            // A moved-from deque has no guaranteed content; clearing makes it empty for certain.
            queue->jobs_.clear();
        }
        ~Saved() override {
            // This replaces the queue's content instead of merging, so jobs queued in the meantime
            // must have run by now.
            queue_->jobs_ = std::move(jobs_);
        }

    private:
        JsEngineJobQueue* queue_;
        std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
    };
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override {
        (void)cx;
        // The engine frees it with js_delete (its destructor, then free): made with malloc, as
        // js::MakeUnique would, without reading the engine's arena variable
        void* memory = std::malloc(sizeof(Saved));
        if(!memory) return nullptr;
        return js::UniquePtr<SavedJobQueue>(new(memory) Saved(this));
    }

    JsEngine* engine_;
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
};

// Owned by the pointer that js_engine_alloc returns. The persistent roots in it must be released
// before the context is destroyed, which js_engine_free does by hand because the members'
// destructors would run too late.
struct JsEngine {
    JSContext* cx = nullptr;
    JsEngineHooks hooks{};
    std::unique_ptr<JsEngineJobQueue> jobs;
    std::unique_ptr<JS::PersistentRootedObject> global;
    // The realm to go back to in js_engine_free; the global's realm stays entered for the whole
    // life of the engine.
    JS::Realm* previous_realm = nullptr;
    // Modules of the current module run by canonical path, and the folder they may come from.
    std::map<std::string, std::unique_ptr<JS::PersistentRootedObject>> modules;
    std::string confine_root;
    // Memory outside the GC heap: the growth of the process's allocations since the start.
    size_t malloc_baseline = 0;
    size_t malloc_limit = 0;
    // Set once and never cleared, so after reaching the ceiling the engine runs no further jobs
    // and reports failures as OutOfMemory.
    std::atomic<bool> out_of_memory{false};
    // Requests an interrupt every poll period, so the memory check runs while scripts run.
    std::mutex poll_mutex;
    std::condition_variable poll_changed;
    // Guarded by poll_mutex; poll_changed wakes the poller early when it is set.
    bool poll_stop = false;
    std::thread poller;
};

namespace {

JsEngine* engine_of(JSContext* cx) {
    return static_cast<JsEngine*>(JS_GetContextPrivate(cx));
}

void check_memory(JsEngine* engine) {
    // The flag is sticky, so returning here keeps the ceiling message to one line.
    if(engine->out_of_memory.load()) return;
    if(js_engine_counted_bytes(engine) > engine->malloc_limit) {
        ORVO_LOG_E(TAG, "Heap ceiling reached: %zu bytes outside the GC heap", js_engine_counted_bytes(engine));
        engine->out_of_memory.store(true);
        // A caller such as on_gc cannot stop the script itself; the requested interrupt lets
        // on_interrupt see the flag and do it.
        JS_RequestInterruptCallback(engine->cx);
    }
}

// Returning false ends the script with no exception pending, so script code cannot catch it.
// failure() later tells the two causes apart by the out_of_memory flag.
bool on_interrupt(JSContext* cx) {
    JsEngine* engine = engine_of(cx);
    check_memory(engine);
    if(engine->out_of_memory.load()) return false;
    return !engine->hooks.should_terminate(engine->hooks.context);
}

void on_out_of_memory(JSContext* cx, void* data) {
    (void)data;
    JsEngine* engine = engine_of(cx);
    // The engine may report this repeatedly; exchange lets only the first setter log.
    if(!engine->out_of_memory.exchange(true)) ORVO_LOG_E(TAG, "Engine out of memory");
    JS_RequestInterruptCallback(cx);
}

void on_gc(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data) {
    (void)reason;
    (void)data;
    if(status == JSGC_END) check_memory(engine_of(cx));
}

// The pending exception as text; false when none is pending (the run was terminated).
bool take_exception(JSContext* cx, std::string* text) {
    if(!JS_IsExceptionPending(cx)) return false;
    JS::RootedValue exception(cx);
    if(!JS_GetPendingException(cx, &exception)) return false;
    // Cleared before the conversion, because ToString may run the script's own toString and must
    // not start with an exception pending.
    JS_ClearPendingException(cx);
    JS::RootedString string(cx, JS::ToString(cx, exception));
    if(string) {
        JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, string);
        if(chars) {
            *text = chars.get();
            return true;
        }
    }
    // The conversion may itself have thrown; that second exception is dropped, so none stays
    // pending for the next call.
    JS_ClearPendingException(cx);
    *text = "Uncaught exception";
    return true;
}

JsEngineOutcome failure(JsEngine* engine, std::string* text) {
    // Taken even when the ceiling was reached, so that no exception stays pending on the context.
    // OutOfMemory then outranks Threw, and the text may still be set.
    const bool threw = take_exception(engine->cx, text);
    if(engine->out_of_memory.load()) return JsEngineOutcome::OutOfMemory;
    return threw ? JsEngineOutcome::Threw : JsEngineOutcome::Aborted;
}

// Returns an unrooted module or null with the error left pending; the caller must root it at once.
JSObject* compile_module(JsEngine* engine, const std::string& path, const char* text, size_t length) {
    JSContext* cx = engine->cx;
    const size_t slash = path.rfind('/');
    // Error messages show only the file name, "util.js" for "/ext/app/lib/util.js"; the full path
    // goes into the module's private value.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    JS::CompileOptions options(cx);
    options.setFileAndLine(name.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    // Borrowed means the engine does not copy or free the text, so the caller must keep it alive
    // through the compile.
    if(!source.init(cx, text, length, JS::SourceOwnership::Borrowed)) return nullptr;
    JS::RootedObject module(cx, JS::CompileModule(cx, options, source));
    if(!module) return nullptr;
    JSString* module_path = JS_NewStringCopyN(cx, path.data(), path.size());
    if(!module_path) return nullptr;
    // resolve_module gets this value back as the referencing module and derives the base folder
    // for imports from it.
    JS::SetModulePrivate(module, JS::StringValue(module_path));
    return module;
}

// Imports: relative to the importing module's folder (bare names too), only inside the confining
// folder; the same path gives the same module.
JSObject* resolve_module(JSContext* cx, JS::HandleValue referencing, JS::HandleObject request) {
    JsEngine* engine = engine_of(cx);
    JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, request));
    if(!specifier) return nullptr;
    JS::UniqueChars spec = JS_EncodeStringToUTF8(cx, specifier);
    if(!spec) return nullptr;
    std::string base = engine->confine_root;
    if(referencing.isString()) {
        JS::RootedString referencing_path(cx, referencing.toString());
        JS::UniqueChars from = JS_EncodeStringToUTF8(cx, referencing_path);
        if(!from) return nullptr;
        base = folder_of(from.get());
    }
    // In "/ext/app/lib/a.js" the import "../b.js" becomes "/ext/app/lib/../b.js", then
    // "/ext/app/b.js". A leading slash skips the base folder.
    const std::string requested = spec.get()[0] == '/' ? std::string(spec.get()) : base + "/" + spec.get();
    const std::string path = canonical(requested);
    // Checked after canonical() has removed the ".." parts; on the raw text a prefix comparison
    // could be passed by a path that climbs out.
    if(!inside(path, engine->confine_root)) {
        ORVO_LOG_E("JSGlue", "Cannot open file %s", path.c_str());
        JS_ReportErrorUTF8(cx, "Module %s is outside %s", spec.get(), engine->confine_root.c_str());
        return nullptr;
    }
    auto cached = engine->modules.find(path);
    if(cached != engine->modules.end()) return *cached->second;
    std::string text;
    if(!engine->hooks.read_source(path.c_str(), &text, engine->hooks.context)) {
        JS_ReportErrorUTF8(cx, "Cannot open file %s", path.c_str());
        return nullptr;
    }
    JS::RootedObject module(cx, compile_module(engine, path, text.data(), text.size()));
    if(!module) return nullptr;
    // Stored before its own imports are resolved, so modules that import each other find this
    // entry instead of compiling again without end.
    engine->modules.emplace(path, std::make_unique<JS::PersistentRootedObject>(cx, module));
    return module;
}

} // namespace

JsEngine* js_engine_alloc(size_t heap_size, const JsEngineHooks* hooks) {
    if(!js_engine_library_load()) return nullptr;
    init_process();
    auto engine = std::make_unique<JsEngine>();
    engine->hooks = *hooks;
    // A heap_size of 1 MiB gives 8 + 32 * 1 = 40 MiB here, and the same for memory outside the GC
    // heap.
    const size_t gc_limit = JS_ENGINE_GC_BASE_BYTES + JS_ENGINE_HEAP_MULTIPLE * heap_size;
    engine->malloc_limit = JS_ENGINE_MALLOC_BASE_BYTES + JS_ENGINE_HEAP_MULTIPLE * heap_size;
    // Read before the context is made, so the engine's own setup allocations count against the
    // limit too.
    engine->malloc_baseline = process_malloc_bytes();
    JSContext* cx = JS_NewContext(static_cast<uint32_t>(gc_limit));
    if(!cx) {
        ORVO_LOG_E(TAG, "Cannot make an engine context");
        return nullptr;
    }
    engine->cx = cx;
    live_contexts.fetch_add(1);
    // Interrupt, GC and out-of-memory callbacks find the engine through this pointer, so it is set
    // before they are registered.
    JS_SetContextPrivate(cx, engine.get());
    JS_SetNativeStackQuota(cx, JS_ENGINE_NATIVE_STACK_QUOTA);
    if(!JS::InitSelfHostedCode(cx)) {
        ORVO_LOG_E(TAG, "Cannot set up the engine's built-in code");
        JS_DestroyContext(cx);
        live_contexts.fetch_sub(1);
        return nullptr;
    }
    engine->jobs = std::make_unique<JsEngineJobQueue>(engine.get());
    JS::SetJobQueue(cx, engine->jobs.get());
    JS_AddInterruptCallback(cx, on_interrupt);
    JS::SetOutOfMemoryCallback(cx, on_out_of_memory, nullptr);
    JS_SetGCCallback(cx, on_gc, nullptr);
    JS::SetModuleResolveHook(JS_GetRuntime(cx), resolve_module);

    JS::RealmOptions options;
    options.behaviors().setClampAndJitterTime(true); // Date.now goes through device_clock_us
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if(!global) {
        ORVO_LOG_E(TAG, "Cannot make the global object");
        js_engine_free(engine.release());
        return nullptr;
    }
    engine->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
    // Stays entered, so later calls and the bindings need not enter the realm themselves.
    engine->previous_realm = JS::EnterRealm(cx, global);

    // The thread gets the plain pointer, since the unique_ptr gives up ownership on return while
    // the object stays where it is.
    JsEngine* raw = engine.get();
    engine->poller = std::thread([raw] {
        std::unique_lock<std::mutex> lock(raw->poll_mutex);
        // wait_for returns the predicate's value: false after a quiet period, which requests an
        // interrupt, and true once poll_stop is set, which ends the thread.
        while(!raw->poll_changed.wait_for(lock, kMemoryPollPeriod, [raw] { return raw->poll_stop; })) {
            JS_RequestInterruptCallback(raw->cx);
        }
    });
    return engine.release();
}

void js_engine_free(JsEngine* engine) {
    orvo_check(engine);
    // Not joinable when js_engine_alloc gave up on the global object, before starting the thread.
    // Otherwise the join must come first, because the poller uses the context.
    if(engine->poller.joinable()) {
        {
            std::lock_guard<std::mutex> lock(engine->poll_mutex);
            engine->poll_stop = true;
        }
        engine->poll_changed.notify_all();
        engine->poller.join();
    }
    JSContext* cx = engine->cx;
    // From here on the roots go first, then the context, then the engine: a persistent root must
    // not outlive its context.
    engine->modules.clear();
    if(engine->jobs) engine->jobs->clear();
    if(engine->global) {
        JS::LeaveRealm(cx, engine->previous_realm);
        engine->global.reset();
    }
    // Detached because the queue object is deleted with the engine, after the context.
    JS::SetJobQueue(cx, nullptr);
    JS_DestroyContext(cx);
    live_contexts.fetch_sub(1);
    delete engine;
}

void js_engine_request_interrupt(JsEngine* engine) {
    JS_RequestInterruptCallback(engine->cx);
}

JsEngineResult js_engine_run_module(JsEngine* engine, const char* path, const char* confine_root, const char* text,
                                    size_t length, void (*started)(void* context), void* context) {
    JSContext* cx = engine->cx;
    JsEngineResult result;
    // Modules cached by an earlier run may come from another folder or hold old state, so each run
    // starts without them.
    engine->modules.clear();
    engine->confine_root = canonical(confine_root);
    result.stage = JsEngineStage::Parse;
    // The canonical path becomes the module's private value, from which its imports take their
    // folder.
    JS::RootedObject module(cx, compile_module(engine, canonical(path), text, length));
    if(!module) {
        result.outcome = failure(engine, &result.text);
        return result;
    }
    result.stage = JsEngineStage::Link;
    // Imports are read and compiled in this step, so a syntax error in an imported module is
    // reported with stage Link, not Parse.
    if(!JS::ModuleInstantiate(cx, module)) {
        result.outcome = failure(engine, &result.text);
        engine->modules.clear();
        return result;
    }
    result.stage = JsEngineStage::Run;
    started(context);
    JS::RootedValue evaluation(cx);
    if(!JS::ModuleEvaluate(cx, module, &evaluation)) {
        result.outcome = failure(engine, &result.text);
    } else {
        // Run before the promise is looked at, since code after a top-level await continues as a
        // job and may still reject it.
        js_engine_run_jobs(engine);
        // The evaluation is a promise: a top-level throw rejects it.
        if(evaluation.isObject()) {
            JS::RootedObject promise(cx, &evaluation.toObject());
            if(JS::IsPromiseObject(promise) && JS::GetPromiseState(promise) == JS::PromiseState::Rejected) {
                JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
                // Made pending again so that failure() can turn the rejection reason into text as
                // it does for a thrown exception.
                JS_SetPendingException(cx, reason);
                result.outcome = failure(engine, &result.text);
            }
        }
        // js_engine_run_jobs returns nothing when it stops at the ceiling, so the flag is checked
        // separately.
        if(result.outcome == JsEngineOutcome::Ok && engine->out_of_memory.load()) {
            result.outcome = JsEngineOutcome::OutOfMemory;
        }
    }
    engine->modules.clear();
    return result;
}

JsEngineResult js_engine_run_snippet(JsEngine* engine, const char* code, bool want_result,
                                     void (*started)(void* context), void* context) {
    JSContext* cx = engine->cx;
    JsEngineResult result;
    result.stage = JsEngineStage::Parse;
    JS::CompileOptions options(cx);
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedScript script(cx);
    // If init fails, script stays null and takes the same path as a parse error.
    if(source.init(cx, code, strlen(code), JS::SourceOwnership::Borrowed)) script = JS::Compile(cx, options, source);
    if(!script) {
        result.outcome = failure(engine, &result.text);
        return result;
    }
    result.stage = JsEngineStage::Run;
    started(context);
    JS::RootedValue value(cx);
    if(!JS_ExecuteScript(cx, script, &value)) {
        result.outcome = failure(engine, &result.text);
        return result;
    }
    if(want_result) {
        // Converting an object may run script code and throw, so a snippet that ran well can still
        // end in Threw here.
        JS::RootedString string(cx, JS::ToString(cx, value));
        JS::UniqueChars chars = string ? JS_EncodeStringToUTF8(cx, string) : nullptr;
        if(!chars) {
            result.outcome = failure(engine, &result.text);
            return result;
        }
        result.text = chars.get();
    }
    return result;
}

void js_engine_run_jobs(JsEngine* engine) {
    JSContext* cx = engine->cx;
    // Jobs queued by a running job join the end of the queue and are run by this same loop.
    for(;;) {
        if(engine->out_of_memory.load() || engine->hooks.should_terminate(engine->hooks.context)) {
            engine->jobs->clear(); // what the stopped run left
            return;
        }
        std::unique_ptr<JS::PersistentRootedObject> job = engine->jobs->take();
        if(!job) return;
        JS::RootedObject callable(cx, *job);
        // The local root now holds the function, so the persistent one can go before the call.
        job.reset();
        JS::RootedValue ignored(cx);
        if(JS::Call(cx, JS::UndefinedHandleValue, callable, JS::HandleValueArray::empty(), &ignored)) continue;
        ORVO_LOG_E("JsRunner", "Exception when running jobs");
        std::string text;
        // Any outcome but Threw means the run was stopped or memory ran out, so the remaining jobs
        // are dropped; a plain exception costs only its own job.
        if(failure(engine, &text) != JsEngineOutcome::Threw) {
            ORVO_LOG_E("JsRunner", "Must terminate");
            engine->jobs->clear();
            return;
        }
        ORVO_LOG_E("JsRunner", "%s: %s", "Job", text.c_str());
    }
}

bool js_engine_out_of_memory(const JsEngine* engine) {
    return engine->out_of_memory.load();
}

namespace {

// The zone for Date as an IANA zone that the engine's time zone library knows: "Etc/GMT-h" for
// whole hours (the sign of those names points west), else a zone whose standard offset is that
// one (most of them without daylight saving time).
std::string zone_name_for(int32_t offset_minutes) {
    // 120 minutes gives "Etc/GMT-2" and -180 gives "Etc/GMT+3".
    if(offset_minutes % 60 == 0 && offset_minutes >= -12 * 60 && offset_minutes <= 14 * 60) {
        const int32_t hours = offset_minutes / 60;
        if(hours == 0) return "Etc/UTC";
        return std::string("Etc/GMT") + (hours > 0 ? "-" : "+") + std::to_string(std::abs(hours));
    }
    static const struct {
        int32_t offset_minutes;
        const char* zone;
    } kZones[] = {
        {-9 * 60 - 30, "Pacific/Marquesas"},   {-3 * 60 - 30, "America/St_Johns"}, {3 * 60 + 30, "Asia/Tehran"},
        {4 * 60 + 30, "Asia/Kabul"},           {5 * 60 + 30, "Asia/Kolkata"},      {5 * 60 + 45, "Asia/Kathmandu"},
        {6 * 60 + 30, "Asia/Yangon"},          {8 * 60 + 45, "Australia/Eucla"},   {9 * 60 + 30, "Australia/Darwin"},
        {10 * 60 + 30, "Australia/Lord_Howe"}, {12 * 60 + 45, "Pacific/Chatham"},
    };
    for(const auto& zone : kZones) {
        if(zone.offset_minutes == offset_minutes) return zone.zone;
    }
    // An offset no zone has: the nearest whole hour.
    const int32_t rounded = static_cast<int32_t>(std::lround(offset_minutes / 60.0)) * 60;
    // 100 minutes rounds to 120, and -780 is clamped to -720, "Etc/GMT+12". The argument is now a
    // whole hour in range, so the recursion ends after one step.
    return zone_name_for(std::clamp(rounded, -12 * 60, 14 * 60));
}

} // namespace

void js_engine_set_zone_offset_minutes(int32_t offset_minutes) {
    // Starts at a value that is no real offset, so the first call sets the zone even for offset 0.
    static int32_t current = INT32_MIN;
    if(offset_minutes == current) return;
    current = offset_minutes;
    // Process-wide: the engine reads TZ when its zone is reset. Nothing else in the program uses
    // the C library's local time.
    setenv("TZ", zone_name_for(offset_minutes).c_str(), 1);
    tzset();
    JS::ResetTimeZone();
}

JSContext* js_engine_get_context(JsEngine* engine) {
    return engine->cx;
}

// The pointer is unrooted; callers must root it before anything that may collect, as
// js_console_register does.
JSObject* js_engine_get_global(JsEngine* engine) {
    return *engine->global;
}

size_t js_engine_gc_heap_bytes(JsEngine* engine) {
    return JS_GetGCParameter(engine->cx, JSGC_BYTES);
}

// Counts growth of the whole process, so allocations by other threads are included. If memory from
// before the start has been freed, the total may be below the baseline; the result is then 0
// instead of wrapping round.
size_t js_engine_counted_bytes(JsEngine* engine) {
    const size_t now = process_malloc_bytes();
    return now > engine->malloc_baseline ? now - engine->malloc_baseline : 0;
}
