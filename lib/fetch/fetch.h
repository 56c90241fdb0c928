// HTTP client: one outgoing HTTP/1.0 request at a time on the calling thread (Fetch), and a
// background download of one URL into one file (FetchLoader).
//
// A run opens a private event manager, sends the request with "Connection: close", hands out the
// raw response head once, then every body byte as it arrives, then progress. It never reuses a
// connection, does not decode chunked transfer coding and does not follow redirects. Every wait of
// a run has a time limit: 5 s without progress (connecting, TLS, the head, then between body
// reads) ends it with "Inactivity timeout", and a stop from another thread ends it within a few
// seconds even when the peer does not take the last bytes.
#pragma once

#include <toolbox/tls_config.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FETCH_REQUEST_HEADERS_MAX 12U
/** Time without progress after which a run ends. */
#define FETCH_INACTIVITY_TIMEOUT_MS 5000U

/** Extra header lines: each a whole line (name, colon, value) without its line end. */
typedef struct {
    const char* data[FETCH_REQUEST_HEADERS_MAX];
    uint32_t count;
} FetchRequestHeaders;

typedef struct {
    const void* data;
    uint32_t length;
} FetchRequestBody;

/** Owned by the caller; it and every text it points to stay valid until fetch_run returns. */
typedef struct {
    const char* url; /**< absolute URL; "https://" uses TLS */
    const char* method; /**< sent as it is; NULL: "GET" */
    FetchRequestHeaders headers;
    FetchRequestBody body; /**< sent when data and length are both non-zero */
    TlsConfig tls_config; /**< is_server_cert_ignored is honoured only where fetch_allow_insecure
                               was called or the debug flag is set */
} FetchRequest;

typedef struct {
    size_t total_download_size; /**< body length announced by the server */
    size_t received_download_size; /**< body bytes handed out so far */
    uint32_t speed_bytes_per_sec;
    bool has_total_download_size; /**< the head gave a body length */
} FetchProgress;

typedef enum {
    FetchStatusOk = 0,
    FetchStatusError = 1, /**< an error was raised during the run */
    FetchStatusAborted = 2, /**< a stop was requested */
} FetchStatus;

/** The raw response head: status line through the empty line. */
typedef void (*FetchHeaderCallback)(const void* data, size_t size, void* context);
/** One body chunk, valid only during the call. */
typedef void (*FetchRxDataCallback)(const void* data, size_t size, void* context);
typedef void (*FetchErrorCallback)(const char* message, void* context);
typedef void (*FetchProgressCallback)(const FetchProgress* progress, void* context);

typedef struct Fetch Fetch;

/** Zero-filled object; never NULL. */
Fetch* fetch_alloc(void);
/** NULL or a running Fetch stops the system. */
void fetch_free(Fetch* fetch);

void fetch_set_callback_context(Fetch* fetch, void* context);
void fetch_set_rx_data_callback(Fetch* fetch, FetchRxDataCallback callback);
void fetch_set_header_callback(Fetch* fetch, FetchHeaderCallback callback);
void fetch_set_error_callback(Fetch* fetch, FetchErrorCallback callback);
void fetch_set_progress_callback(Fetch* fetch, FetchProgressCallback callback);

/** Lets this Fetch honour a request's is_server_cert_ignored. Only for an operator's explicit
 * choice on the console ("fetch -k"); every run that skips the check logs a warning. */
void fetch_allow_insecure(Fetch* fetch);

/** Performs the request on the calling thread and returns when the exchange is over. Errors
 * (through the error callback): the server's or resolver's text, "Unknown error", "Failed to
 * connect to server", "Invalid characters in request" (CR, LF or another control byte in the URL,
 * method or a header line: nothing is sent), "Failed to establish TLS connection", "Inactivity
 * timeout", "Connection closed unexpectedly" (no whole response head), "Incomplete response
 * body". A Fetch that was stopped returns FetchStatusAborted for this and every later run. */
FetchStatus fetch_run(Fetch* fetch, const FetchRequest* request);

/** From any thread: asks the current (or next) run to end; does not wait. */
void fetch_stop(Fetch* fetch);

// ---- Background download into a file -------------------------------------------------------------

typedef void (*FetchLoaderProgressCallback)(const FetchProgress* progress, void* context);
/** "Connecting to server...", the client's error texts, and "HTTP status %u" for a refusal. */
typedef void (*FetchLoaderStateCallback)(const char* message, void* context);
/** The last call of a download (on the runtime's background thread): the loader may be freed. */
typedef void (*FetchLoaderDoneCallback)(FetchStatus status, void* context);

typedef struct FetchLoader FetchLoader;

FetchLoader* fetch_loader_alloc(void);
/** A download still running stops the system. */
void fetch_loader_free(FetchLoader* loader);

void fetch_loader_set_callback_context(FetchLoader* loader, void* context);
void fetch_loader_set_progress_callback(FetchLoader* loader, FetchLoaderProgressCallback callback);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback);

/** Starts the thread "FetchLoader" that downloads url into file_path (folders created, file
 * created or truncated) and returns at once. A response whose status is not 2xx is a failure:
 * the file is removed and done reports FetchStatusError. */
void fetch_loader_start(FetchLoader* loader, const char* url, const char* file_path);
/** From any thread: ends the download (the partial file is removed); does not wait. */
void fetch_loader_stop(FetchLoader* loader);
/** The status code of the last response head (0 before one arrived). */
uint32_t fetch_loader_get_http_status(FetchLoader* loader);

#ifdef __cplusplus
}
#endif
