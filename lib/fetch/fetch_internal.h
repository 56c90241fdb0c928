// The Fetch and FetchLoader objects; private to the module.
#pragma once

#include "fetch.h"

#include <core/string.h>
#include <mongoose.h>
#include <temp_file.h>
#include <toolbox/timers.h>

#include <atomic>

struct Fetch {
    mg_mgr mgr; // lives for the length of a run
    const FetchRequest* request;
    FetchProgress progress;
    uint32_t started_raw_ticks; // start of the current speed-measuring window
    uint32_t started_download_ticks; // start of the body
    size_t delta_received_bytes; // body bytes in the current window
    uint32_t count_receive_packets; // body reads so far
    CoarseTimer activity_timer;
    FetchRxDataCallback rx_data_callback;
    FetchHeaderCallback header_callback;
    FetchErrorCallback error_callback;
    FetchProgressCallback progress_callback;
    void* callback_context;
    bool is_running;
    bool is_error_occurred;
    std::atomic<bool> is_stop_requested;
    // Beyond the run's state above:
    bool is_raw; // the response head is in; every read is body
    bool is_insecure_allowed; // fetch_allow_insecure
    TlsConfig tls_config; // the request's, as this run applies it
};

struct FetchLoader {
    OrvoString* remote_url;
    OrvoString* file_path;
    Fetch* fetch;
    TempFile* file;
    FetchLoaderProgressCallback progress_callback;
    FetchLoaderStateCallback state_callback;
    FetchLoaderDoneCallback done_callback;
    void* callback_context;
    std::atomic<bool> is_error_occurred;
    std::atomic<bool> is_stop_requested;
    // Beyond those:
    std::atomic<uint32_t> http_status; // of the last response head
    std::atomic<bool> is_running; // from start until the done callback
};
