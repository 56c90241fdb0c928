// The engine's shared library, loaded when the first engine context is made rather than with the
// program: a device that runs no app never maps it, and the start-up does not wait for its
// relocation. The runner's calls into the engine are jumps through slots that the load fills (the
// first call through an unfilled slot loads it). Builds that link the engine with the program
// (JS_ENGINE_LINKED) load nothing here.
#pragma once

struct JSClassOps;

/** Loads the engine library and fills every slot (once per process); false, logged, when the
 * library or one of its functions is missing. */
bool js_engine_library_load(void);

/** The engine's class operations of a global object (the library's own), once loaded. */
const JSClassOps* js_engine_library_default_global_class_ops(void);
