// Application tables without rows, for tests of services that link the loader but run no
// application (the command table is the test's own).
#include "applications.h"

extern "C" {
const TandrelInternalApplication TANDREL_APPS[1] = {};
const size_t TANDREL_APPS_COUNT = 0;
const TandrelInternalApplication TANDREL_SETTINGS_APPS[1] = {};
const size_t TANDREL_SETTINGS_APPS_COUNT = 0;
const TandrelInternalApplication TANDREL_SYSTEM_APPS[1] = {};
const size_t TANDREL_SYSTEM_APPS_COUNT = 0;
const TandrelInternalApplication TANDREL_DEBUG_APPS[1] = {};
const size_t TANDREL_DEBUG_APPS_COUNT = 0;
const char* TANDREL_AUTORUN_APP_NAME = "";
}
