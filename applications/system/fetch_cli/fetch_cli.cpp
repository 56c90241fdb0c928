// The console command "fetch": runs one request with the HTTP client on the command's thread and
// prints the response (escaped where it is not text) or writes the body to a file with a progress
// line.
#include "fetch_cli.h"

#include <fetch.h>
#include <storage.h>
#include <temp_file.h>
#include <toolbox/argparse.h>
#include <toolbox/tls_config.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <print/firmware_stdio.h>

#include <cctype>
#include <cstring>
#include <string>

#define TAG "FetchCli"

namespace {

constexpr const char* kOptions = "o:d:H:X:a:C:K:kv";
constexpr const char* kUsage =
    "Usage:\r\n\tfetch [options] <url>\r\nOptions:\r\n\t-o Output file path\r\n\t-d HTTP POST/PUT data\r\n"
    "\t-H Custom header(s)\r\n\t-X Request method\r\n\t-k (TLS) Ignore server certificate\r\n"
    "\t-a (TLS) Client auth type (\"none\" (default), \"device\" or \"cert\")\r\n"
    "\t-C (TLS) Custom client certificate file path\r\n\t-K (TLS) Custom client private key file path\r\n"
    "\t-v Enable full output\r";
constexpr size_t kBytesUnitLimit = 2048;

struct FetchCliParams {
    FetchRequest request;
    OrvoString* url_store;
    const char* output_path; // NULL: print to the console
    bool is_full_output;
    bool is_parse_error;
};

struct FetchCli {
    Fetch* fetch;
    TempFile* output_file;
    int32_t progress_len;
    bool is_error;
};

void print_error(const char* message) {
    printf("Error: %s\r\n", message);
}

void print_usage() {
    printf("%s\n", kUsage);
}

TlsClientCertType cert_type_of(const char* word) {
    if(strcmp(word, "none") == 0) return TlsClientCertTypeNone;
    if(strcmp(word, "device") == 0) return TlsClientCertTypeDevice;
    if(strcmp(word, "cert") == 0) return TlsClientCertTypeCustom;
    return TlsClientCertTypeInvalid;
}

void on_option(char opt, const char* optarg, void* context) {
    auto* params = static_cast<FetchCliParams*>(context);
    FetchRequest& request = params->request;
    switch(opt) {
    case 0:
        if(strncmp(optarg, "http://", 7) == 0 || strncmp(optarg, "https://", 8) == 0) {
            orvo_string_set_str(params->url_store, optarg);
        } else {
            ORVO_LOG_D(TAG, "No protocol prefix given, assuming http");
            orvo_string_set_str(params->url_store, "http://");
            orvo_string_cat_str(params->url_store, optarg);
        }
        request.url = orvo_string_get_cstr(params->url_store);
        break;
    case 'o':
        params->output_path = optarg;
        break;
    case 'd':
        request.body.data = optarg;
        request.body.length = static_cast<uint32_t>(strlen(optarg));
        break;
    case 'H':
        if(request.headers.count < FETCH_REQUEST_HEADERS_MAX) request.headers.data[request.headers.count++] = optarg;
        break;
    case 'X':
        request.method = optarg;
        break;
    case 'k':
        request.tls_config.is_server_cert_ignored = true;
        break;
    case 'a':
        request.tls_config.client_cert_info.type = cert_type_of(optarg);
        break;
    case 'C':
        request.tls_config.client_cert_info.paths.certificate = optarg;
        break;
    case 'K':
        request.tls_config.client_cert_info.paths.private_key = optarg;
        break;
    case 'v':
        params->is_full_output = true;
        break;
    default:
        params->is_parse_error = true;
        break;
    }
}

/** The first problem of the parsed command line, or NULL. */
const char* validate(const FetchCliParams& params) {
    if(!params.request.url) return "No URL specified";
    const TlsConfig& tls = params.request.tls_config;
    switch(tls_config_validate(&tls)) {
    case TlsConfigValidationStatusOk:
        break;
    case TlsConfigValidationStatusInvalidType:
        return "Invalid client auth type";
    case TlsConfigValidationStatusClientCertNotSpecified:
        return "No certificate file specified";
    case TlsConfigValidationStatusPrivateKeyNotSpecified:
        return "No private key file specified";
    default:
        return "Unknown TLS error";
    }
    if(tls.client_cert_info.type == TlsClientCertTypeCustom) {
        auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
        const bool cert = storage_file_exists(storage, tls.client_cert_info.paths.certificate);
        const bool key = storage_file_exists(storage, tls.client_cert_info.paths.private_key);
        orvo_record_close(RECORD_STORAGE);
        if(!cert) return "Certificate file does not exist";
        if(!key) return "Private key file does not exist";
    }
    return nullptr;
}

/** Text bytes as they are (an LF followed by a CR), every other byte as "\xNN". */
void print_raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size + size / 8);
    char escape[5];
    for(size_t i = 0; i < size; i++) {
        const unsigned char c = bytes[i];
        if(c < 0x80 && (isalnum(c) || ispunct(c) || isspace(c))) {
            out.push_back(static_cast<char>(c));
            if(c == '\n') out.push_back('\r');
        } else {
            snprintf(escape, sizeof(escape), "\\x%02x", c);
            out.append(escape);
        }
    }
    orvo_thread_stdout_write(out.data(), out.size());
    fflush(stdout);
}

void on_error(const char* message, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    print_error(message);
    cli->is_error = true;
}

void on_head(const void* data, size_t size, void* context) {
    (void)context;
    print_raw(data, size);
}

void on_body_print(const void* data, size_t size, void* context) {
    (void)context;
    print_raw(data, size);
}

void on_body_file(const void* data, size_t size, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    if(size == 0) {
        ORVO_LOG_W(TAG, "No data received for file write");
        return;
    }
    if(!temp_file_write(cli->output_file, data, size)) {
        fetch_stop(cli->fetch);
        cli->is_error = true;
    }
}

void on_progress(const FetchProgress* progress, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    const double speed_kib = progress->speed_bytes_per_sec / 1024.0;
    char line[160];
    int len = 0;
    if(progress->has_total_download_size) {
        if(progress->total_download_size == 0) return;
        const bool in_bytes = progress->total_download_size <= kBytesUnitLimit;
        const size_t divisor = in_bytes ? 1 : 1024;
        const char* unit = in_bytes ? "B" : "KiB";
        const size_t received = progress->received_download_size / divisor;
        const size_t total = progress->total_download_size / divisor;
        const size_t percent = total ? received * 100 / total : 100;
        const size_t filled = total ? received * 20 / total : 20;
        std::string bar(filled > 20 ? 20 : filled, '=');
        bar.resize(20, ' ');
        len = snprintf(line, sizeof(line), "\rDownloaded: %3zu%% [%s] %8.2f KiB/s, %zu %s/%zu %s", percent, bar.c_str(),
                       speed_kib, received, unit, total, unit);
    } else {
        len = snprintf(line, sizeof(line), "\rDownloaded: %8.2fKiB/s, %zuKiB/?KiB", speed_kib,
                       progress->received_download_size / 1024);
    }
    printf("%s", line);
    if(len < cli->progress_len) printf("%*s", static_cast<int>(cli->progress_len - len), "");
    cli->progress_len = len;
    fflush(stdout);
}

void run(FetchCliParams& params) {
    FetchCli cli{};
    cli.fetch = fetch_alloc();
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    cli.output_file = temp_file_alloc(storage);
    fetch_set_callback_context(cli.fetch, &cli);
    fetch_set_error_callback(cli.fetch, on_error);
    // The operator asked for it on the command line: the one place that may skip the check
    if(params.request.tls_config.is_server_cert_ignored) fetch_allow_insecure(cli.fetch);
    if(params.is_full_output) fetch_set_header_callback(cli.fetch, on_head);

    bool go = true;
    if(params.output_path) {
        if(!temp_file_create(cli.output_file, params.output_path)) {
            print_error("Failed to open output file for writing");
            go = false;
        } else {
            fetch_set_rx_data_callback(cli.fetch, on_body_file);
            fetch_set_progress_callback(cli.fetch, on_progress);
        }
    } else {
        fetch_set_rx_data_callback(cli.fetch, on_body_print);
    }
    if(go) {
        fetch_run(cli.fetch, &params.request);
        if(params.output_path) {
            if(cli.progress_len > 0) printf("\r\n");
            if(cli.is_error) temp_file_remove(cli.output_file);
        }
    }
    temp_file_free(cli.output_file);
    orvo_record_close(RECORD_STORAGE);
    fetch_free(cli.fetch);
}

} // namespace

extern "C" void fetch_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    FetchCliParams params{};
    params.url_store = orvo_string_alloc();
    tls_config_init(&params.request.tls_config);
    if(!parse_args(args, kOptions, on_option, &params) || params.is_parse_error) {
        print_error("Invalid arguments");
        print_usage();
    } else if(const char* problem = validate(params)) {
        print_error(problem);
        print_usage();
    } else {
        run(params);
    }
    orvo_string_free(params.url_store);
}
