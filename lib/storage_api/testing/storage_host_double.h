// A stand-in of the storage client API over a folder of the host, for the tests of modules that
// are clients of storage (settings files, JSON files, streams, directory walks, archives).
//
// "/ext/x" is <root>/ext/x and "/bkp/x" is <root>/bkp/x; "/data" and "/assets" lead to
// "/ext/apps_data/<appid>" and "/ext/apps_assets/<appid>" of the calling thread (appid "test"
// for threads without one). Requests are served in the calling thread under one lock. Faults can
// be injected: a write budget (bytes that may still be written before writes come up short, as
// on a full or failing card), failing renames and failing opens for writing.
#pragma once

#include <storage.h>

#include <cstdint>
#include <string>

/** Publishes the "storage" record (once per process) and points it at `root`, creating root/ext
 * and root/bkp. Calling it again switches to another root and clears every fault. */
Storage* storage_host_double_start(const std::string& root);

/** The host path of a device path ("/ext/a" -> <root>/ext/a); empty for paths outside the volumes. */
std::string storage_host_double_host_path(const std::string& device_path);

/** Bytes that may still be written; -1 (the default) is no limit. A write beyond it writes what
 * fits and reports FSE_INTERNAL. */
void storage_host_double_set_write_budget(int64_t bytes);
/** Renames fail with FSE_INTERNAL while set. */
void storage_host_double_fail_renames(bool fail);
/** Opens with write access fail with FSE_DENIED while set. */
void storage_host_double_fail_write_opens(bool fail);
/** Number of files opened for writing since the last start (a file left alone is not written). */
int storage_host_double_write_open_count();
/** Number of handles open right now (files and folders). */
int storage_host_double_open_handle_count();
