// Fetch: one HTTP/1.0 request on the calling thread with a private event manager.
#include "fetch_internal.h"

#include <mongoose_port.h>
#include <network.h>
#include <orvo_hal_nvm.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#define TAG "Fetch"

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
    "Safari/537.36";
constexpr int kPollWaitMs = 1000;
constexpr uint32_t kProgressEveryReads = 96;
/** After a stop, how long the connection may take to send what it holds before it is cut. */
constexpr uint32_t kStopDrainMs = 2000;

void raise_error(Fetch* fetch, const char* message) {
    ORVO_LOG_D(TAG, "Error: %s", message);
    if(fetch->error_callback) fetch->error_callback(message, fetch->callback_context);
    fetch->is_error_occurred = true;
}

uint32_t speed_of(size_t bytes, uint32_t since_ticks) {
    const double seconds =
        static_cast<double>(orvo_get_tick() - since_ticks + 1) / static_cast<double>(orvo_kernel_get_tick_frequency());
    return static_cast<uint32_t>(static_cast<double>(bytes) / seconds);
}

void report_progress(Fetch* fetch) {
    if(fetch->progress_callback) fetch->progress_callback(&fetch->progress, fetch->callback_context);
}

/** A byte that would split or end a request line or header line. */
bool is_line_breaking(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool text_is_clean(const char* text, bool blanks_allowed) {
    for(const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if(*p == '\t' && blanks_allowed) continue;
        if(is_line_breaking(*p)) return false;
        if(*p == ' ' && !blanks_allowed) return false;
    }
    return true;
}

bool request_is_clean(const FetchRequest* request) {
    if(!text_is_clean(request->url, false)) return false;
    if(request->method && (!text_is_clean(request->method, false) || request->method[0] == '\0')) return false;
    for(uint32_t i = 0; i < request->headers.count; i++) {
        if(!request->headers.data[i] || !text_is_clean(request->headers.data[i], true)) return false;
    }
    return true;
}

/** The URL's host with its port when it names one ("example.com:8080"), without user info. */
std::string host_header_of(const char* url) {
    const char* p = strstr(url, "://");
    p = p ? p + 3 : url;
    const char* end = p + strcspn(p, "/?#");
    for(const char* q = p; q < end; q++) {
        if(*q == '@') p = q + 1;
    }
    return std::string(p, static_cast<size_t>(end - p));
}

/** True when the response carries no body whatever its head says. */
bool has_no_body(const FetchRequest* request, int status) {
    return (request->method && strcasecmp(request->method, "HEAD") == 0) || status == 204 || status == 304 ||
           (status >= 100 && status < 200);
}

void send_request(mg_connection* c, Fetch* fetch) {
    const FetchRequest* request = fetch->request;
    const std::string host = host_header_of(request->url);
    mg_printf(c, "%s %s HTTP/1.0\r\n", request->method ? request->method : "GET", mg_url_uri(request->url));
    mg_printf(c, "Host: %s\r\nUser-Agent: %s\r\nAccept: */*\r\nConnection: close\r\n", host.c_str(), kUserAgent);
    const bool has_body = request->body.data && request->body.length;
    if(request->body.length) mg_printf(c, "Content-length: %u\r\n", static_cast<unsigned>(request->body.length));
    for(uint32_t i = 0; i < request->headers.count; i++) {
        mg_printf(c, "%s\r\n", request->headers.data[i]);
    }
    mg_printf(c, "\r\n");
    if(has_body) mg_send(c, request->body.data, request->body.length);
}

void on_head(mg_connection* c, Fetch* fetch, mg_http_message* hm) {
    fetch->is_raw = true;
    if(fetch->header_callback) fetch->header_callback(hm->head.buf, hm->head.len, fetch->callback_context);
    fetch->started_raw_ticks = fetch->started_download_ticks = orvo_get_tick();
    if(has_no_body(fetch->request, hm->status)) {
        fetch->progress.total_download_size = 0;
        fetch->progress.has_total_download_size = true;
    } else if(const struct mg_str* length = mg_http_get_header(hm, "Content-Length")) {
        fetch->progress.total_download_size = strtoull(std::string(length->buf, length->len).c_str(), nullptr, 10);
        fetch->progress.has_total_download_size = true;
    }
    // From here on the network library's HTTP handler lets go: the head leaves c->recv and every
    // byte that follows, also those that came with the head, reaches the handler as a read.
    mg_http_stream_body(c);
    if(fetch->progress.has_total_download_size && fetch->progress.total_download_size == 0) c->is_draining = 1;
}

void on_read(mg_connection* c, Fetch* fetch) {
    if(!fetch->is_raw || c->recv.len == 0) return;
    size_t n = c->recv.len;
    if(fetch->progress.has_total_download_size) {
        // Bytes beyond the announced length are not the body
        const size_t left = fetch->progress.total_download_size - fetch->progress.received_download_size;
        if(n > left) n = left;
    }
    fetch->activity_timer = coarse_timer_create(FETCH_INACTIVITY_TIMEOUT_MS);
    fetch->progress.received_download_size += n;
    fetch->delta_received_bytes += n;
    fetch->count_receive_packets++;
    if(fetch->count_receive_packets % kProgressEveryReads == 0) {
        fetch->progress.speed_bytes_per_sec = speed_of(fetch->delta_received_bytes, fetch->started_raw_ticks);
        fetch->started_raw_ticks = orvo_get_tick();
        report_progress(fetch);
        fetch->delta_received_bytes = 0;
    }
    if(n && fetch->rx_data_callback) fetch->rx_data_callback(c->recv.buf, n, fetch->callback_context);
    mg_iobuf_del(&c->recv, 0, c->recv.len);
    if(fetch->progress.has_total_download_size &&
       fetch->progress.received_download_size >= fetch->progress.total_download_size) {
        c->is_draining = 1;
    }
}

void on_close(mg_connection* c, Fetch* fetch) {
    if(!fetch->is_running) return; // an error or the time-out has already ended the run
    if(!fetch->is_raw) {
        if(!fetch->is_error_occurred && !fetch->is_stop_requested) raise_error(fetch, "Connection closed unexpectedly");
    } else {
        fetch->progress.speed_bytes_per_sec =
            speed_of(fetch->progress.received_download_size, fetch->started_download_ticks);
        report_progress(fetch);
    }
    c->is_draining = 1;
    fetch->is_running = false;
}

void event_handler(mg_connection* c, int ev, void* ev_data) {
    auto* fetch = static_cast<Fetch*>(c->fn_data);
    switch(ev) {
    case MG_EV_ERROR: {
        const char* message = static_cast<const char*>(ev_data);
        if(fetch->is_running) raise_error(fetch, message && *message ? message : "Unknown error");
        fetch->is_running = false;
        break;
    }
    case MG_EV_CONNECT:
        orvo_assert(fetch->request);
        if(mg_url_is_ssl(fetch->request->url) && !mongoose_tls_init(c, fetch->request->url, &fetch->tls_config)) {
            raise_error(fetch, "Failed to establish TLS connection");
            c->is_draining = 1;
            break;
        }
        send_request(c, fetch);
        break;
    case MG_EV_HTTP_HDRS:
        if(!fetch->is_raw) on_head(c, fetch, static_cast<mg_http_message*>(ev_data));
        break;
    case MG_EV_READ:
        on_read(c, fetch);
        break;
    case MG_EV_CLOSE:
        on_close(c, fetch);
        break;
    default:
        break;
    }
}

void apply_tls_policy(Fetch* fetch, const FetchRequest* request) {
    fetch->tls_config = request->tls_config;
    if(!fetch->tls_config.is_server_cert_ignored || !mg_url_is_ssl(request->url)) return;
    if(fetch->is_insecure_allowed || orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)) {
        // The host only: a URL's query may carry a token
        const struct mg_str host = mg_url_host(request->url);
        ORVO_LOG_W(TAG, "Server certificate of %.*s is not verified", static_cast<int>(host.len), host.buf);
    } else {
        ORVO_LOG_W(TAG, "Server certificate check cannot be turned off here: verifying");
        fetch->tls_config.is_server_cert_ignored = false;
    }
}

/** The poll loop of a run (step 7 of the run). */
void poll_until_done(Fetch* fetch, mg_connection* c) {
    bool stop_seen = false;
    CoarseTimer stop_timer{};
    while(fetch->is_running) {
        if(coarse_timer_is_expired(fetch->activity_timer)) {
            raise_error(fetch, "Inactivity timeout");
            c->is_draining = 1;
            break;
        }
        if(fetch->is_stop_requested) {
            if(!stop_seen) {
                stop_seen = true;
                stop_timer = coarse_timer_create(kStopDrainMs);
            }
            c->is_draining = 1;
            // A peer that does not take the rest must not hold the stop
            if(coarse_timer_is_expired(stop_timer)) break;
        }
        mg_mgr_poll(&fetch->mgr, kPollWaitMs);
    }
}

} // namespace

extern "C" {

Fetch* fetch_alloc(void) {
    void* memory = orvo_malloc(sizeof(Fetch));
    memset(memory, 0, sizeof(Fetch));
    return new(memory) Fetch();
}

void fetch_free(Fetch* fetch) {
    orvo_check(fetch);
    orvo_check(!fetch->is_running);
    fetch->~Fetch();
    orvo_free(fetch);
}

void fetch_set_callback_context(Fetch* fetch, void* context) {
    orvo_check(fetch);
    fetch->callback_context = context;
}

void fetch_set_rx_data_callback(Fetch* fetch, FetchRxDataCallback callback) {
    orvo_check(fetch);
    fetch->rx_data_callback = callback;
}

void fetch_set_header_callback(Fetch* fetch, FetchHeaderCallback callback) {
    orvo_check(fetch);
    fetch->header_callback = callback;
}

void fetch_set_error_callback(Fetch* fetch, FetchErrorCallback callback) {
    orvo_check(fetch);
    fetch->error_callback = callback;
}

void fetch_set_progress_callback(Fetch* fetch, FetchProgressCallback callback) {
    orvo_check(fetch);
    fetch->progress_callback = callback;
}

void fetch_allow_insecure(Fetch* fetch) {
    orvo_check(fetch);
    fetch->is_insecure_allowed = true;
}

FetchStatus fetch_run(Fetch* fetch, const FetchRequest* request) {
    orvo_check(fetch);
    orvo_check(!fetch->is_running);
    orvo_check(request);
    orvo_check(request->url);
    orvo_check(request->headers.count <= FETCH_REQUEST_HEADERS_MAX);
    if(fetch->is_stop_requested) return FetchStatusAborted;

    fetch->progress = FetchProgress{};
    fetch->delta_received_bytes = 0;
    fetch->count_receive_packets = 0;
    fetch->is_error_occurred = false;
    // is_stop_requested is known to be clear here; clearing it again could lose a stop that
    // another thread sends right now
    fetch->is_raw = false;

    if(!request_is_clean(request)) {
        // Nothing of a request that would smuggle lines into the head goes out
        raise_error(fetch, "Invalid characters in request");
        return FetchStatusError;
    }
    apply_tls_policy(fetch, request);

    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    memset(&fetch->mgr, 0, sizeof(fetch->mgr));
    mg_mgr_init(&fetch->mgr);
    mongoose_dns_init(&fetch->mgr);

    // Set before the connection exists: an address that is refused at once reports its error
    // from inside mg_http_connect
    fetch->request = request;
    fetch->activity_timer = coarse_timer_create(FETCH_INACTIVITY_TIMEOUT_MS);
    fetch->is_running = true;
    mg_connection* c = mg_http_connect(&fetch->mgr, request->url, event_handler, fetch);
    if(!c) {
        fetch->is_running = false;
        raise_error(fetch, "Failed to connect to server");
    } else {
        poll_until_done(fetch, c);
        // Also after another error: a time-out in the middle of a body leaves it incomplete too
        if(!fetch->is_stop_requested && fetch->progress.has_total_download_size &&
           fetch->progress.received_download_size != fetch->progress.total_download_size) {
            raise_error(fetch, "Incomplete response body");
        }
    }

    mongoose_dns_deinit(&fetch->mgr);
    // Closes what is still open; the run has ended, so its close is not reported again
    fetch->is_running = false;
    mg_mgr_free(&fetch->mgr);
    fetch->request = nullptr;
    network_deinit_current_thread(network);
    orvo_record_close(RECORD_NETWORK);

    if(fetch->is_error_occurred) return FetchStatusError;
    if(fetch->is_stop_requested) return FetchStatusAborted;
    return FetchStatusOk;
}

void fetch_stop(Fetch* fetch) {
    orvo_check(fetch);
    fetch->is_stop_requested = true;
}

} // extern "C"
