// The generated application tables: services, start-up hooks and the four application tables that
// the loader searches. The rows come from the tandrel_manifest.json files of the modules that are
// built (tools/gen_app_tables.py).
#pragma once

#include <core/string.h>
#include <core/thread.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TandrelInternalApplicationFlagDefault = 0,
    /** The loader does not hold the insomnia count while such an application runs. */
    TandrelInternalApplicationFlagInsomniaSafe = 1,
} TandrelInternalApplicationFlag;

/** One row of the service and application tables. */
typedef struct {
    const OrvoThreadCallback app; /**< entry function, the body of the row's thread */
    const char* const name; /**< thread name; the loader also finds applications by it */
    const char* const appid; /**< application id given to the thread */
    const size_t stack_size; /**< bytes */
    const uint8_t flags; /**< TandrelInternalApplicationFlag */
} TandrelInternalApplication;

/** One row of the start-up hook table. */
typedef struct {
    void (*const callback)(void);
    const size_t stack_size; /**< bytes of the hook thread's stack */
} TandrelInternalOnStartHook;

typedef struct PipeSide PipeSide;

/** One row of the console command table: registered in table order with a NULL context. */
typedef struct {
    void (*const callback)(PipeSide* pipe, OrvoString* args, void* context);
    const char* const name;
    const size_t stack_size; /**< bytes of the command thread's stack */
    const uint8_t flags; /**< command flags of the command registry */
} TandrelInternalCliCommand;

extern const TandrelInternalApplication TANDREL_SERVICES[];
extern const size_t TANDREL_SERVICES_COUNT;

extern const TandrelInternalOnStartHook TANDREL_ON_SYSTEM_START[];
extern const size_t TANDREL_ON_SYSTEM_START_COUNT;

extern const TandrelInternalApplication TANDREL_APPS[];
extern const size_t TANDREL_APPS_COUNT;

extern const TandrelInternalApplication TANDREL_SYSTEM_APPS[];
extern const size_t TANDREL_SYSTEM_APPS_COUNT;

extern const TandrelInternalApplication TANDREL_SETTINGS_APPS[];
extern const size_t TANDREL_SETTINGS_APPS_COUNT;

extern const TandrelInternalApplication TANDREL_DEBUG_APPS[];
extern const size_t TANDREL_DEBUG_APPS_COUNT;

extern const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[];
extern const size_t TANDREL_CLI_COMMANDS_COUNT;

/** Application started at boot; empty: none. */
extern const char* TANDREL_AUTORUN_APP_NAME;

#ifdef __cplusplus
}
#endif
