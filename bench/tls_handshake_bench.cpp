// TLS 1.3 handshake of the network library against openssl s_server on loopback (which asks for a
// client certificate): with the device key, whose CertificateVerify the co-processor stand-in signs
// over the link (the set-up also fetches both certificates from it), and with a key in memory.
#include <benchmark/benchmark.h>

#include <mongoose_port.h>
#include <mongoose_test_support.h>

#include <ca_storage.h>
#include <intercom.h>
#include <tls_crypto.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal.h>
#include <sim_board.h>
#include <sim_coprocessor.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_board.h"

namespace {

struct Env {
    std::string dir;
    uint16_t port = 0;
    std::unique_ptr<mg_test::Peer> server;
    SSL_CTX* memory_ctx = nullptr;
};

void start(const char* name, uint32_t stack, OrvoThreadCallback entry) {
    orvo_thread_start(orvo_thread_alloc_service(name, stack, entry, nullptr));
}

Env& env() {
    static Env* e = [] {
        auto* e = new Env();
        e->dir = bench::start_board("tls_handshake_bench");
        orvo_log_set_level(OrvoLogLevelWarn);
        sim_flash_set_option_word(0x0FEFF8AAu);
        orvo_hal_init_early();
        orvo_hal_init();
        sim_coprocessor_attach_board();
        start("IntercomSrv", 2048, intercom_srv);
        start("TlsCryptoSrv", 3072, tls_crypto_srv);
        while(!sim_coprocessor_host_channel_ready(IntercomChannelIdTlsCrypto))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mg_init_early();
        orvo_record_create(RECORD_CA_STORAGE, ca_storage_alloc_from_chain(X509_STORE_new()));
        // The server's certificate, and a client certificate with its key in memory
        for(const char* who : {"server", "client"}) {
            mg_test::Peer req({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-keyout", e->dir + "/" + who + ".key", "-out", e->dir + "/" + who + ".pem",
                               "-subj", std::string("/CN=") + who, "-days", "2"});
            if(req.wait() != 0) abort();
        }
        {
            std::ofstream trust(e->dir + "/trust.pem");
            trust << sim_coprocessor_root_certificate_pem();
            std::ifstream client(e->dir + "/client.pem");
            trust << client.rdbuf();
        }
        e->port = mg_test::free_port();
        e->server = std::make_unique<mg_test::Peer>(
            std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(e->port),
                                     "-tls1_3", "-cert", e->dir + "/server.pem", "-key", e->dir + "/server.key",
                                     "-verify", "3", "-CAfile", e->dir + "/trust.pem", "-naccept", "1000000"});
        if(!mg_test::wait_listening(e->port)) abort();
        e->memory_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(e->memory_ctx, TLS1_3_VERSION);
        SSL_CTX_use_certificate_file(e->memory_ctx, (e->dir + "/client.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(e->memory_ctx, (e->dir + "/client.key").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_verify(e->memory_ctx, SSL_VERIFY_NONE, nullptr);
        return e;
    }();
    return *e;
}

struct Handshake {
    bool device = false;
    bool done = false;
    bool ok = false;
    std::string url;
};

void client(mg_connection* c, int ev, void*) {
    auto* h = static_cast<Handshake*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        if(h->device) {
            TlsConfig config;
            tls_config_init(&config);
            config.client_cert_info.type = TlsClientCertTypeDevice;
            config.is_server_cert_ignored = true;
            if(!mongoose_tls_init(c, h->url.c_str(), &config)) h->done = true;
        } else {
            SSL* ssl = SSL_new(env().memory_ctx);
            SSL_set_tlsext_host_name(ssl, "127.0.0.1");
            mg_tls_attach(c, ssl);
        }
    } else if(ev == MG_EV_TLS_HS) {
        h->ok = true;
        h->done = true;
        c->is_closing = 1;
    } else if(ev == MG_EV_ERROR || ev == MG_EV_CLOSE) {
        h->done = true;
    }
}

void handshakes(benchmark::State& state, bool device) {
    Env& e = env();
    mg_mgr mgr;
    mg_mgr_init(&mgr);
    const std::string url = "https://127.0.0.1:" + std::to_string(e.port);
    for(auto _ : state) {
        Handshake h{device, false, false, url};
        mg_connect(&mgr, url.c_str(), client, &h);
        while(!h.done) mg_mgr_poll(&mgr, 1);
        if(!h.ok) {
            state.SkipWithError("handshake failed");
            break;
        }
        // Let the close go out before the next one
        mg_mgr_poll(&mgr, 0);
    }
    mg_mgr_free(&mgr);
}

void BM_Tls13HandshakeDeviceKey(benchmark::State& state) {
    handshakes(state, true);
}
void BM_Tls13HandshakeKeyInMemory(benchmark::State& state) {
    handshakes(state, false);
}

BENCHMARK(BM_Tls13HandshakeDeviceKey)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Tls13HandshakeKeyInMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
