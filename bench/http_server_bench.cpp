// HTTP requests on one event-manager thread: a minimal handler answering every request with the
// same small response, for a load generator run beside Debian's nginx (bench/http_vs_nginx.sh).
//   http_server_bench PORT      serves on 127.0.0.1:PORT until SIGINT or SIGTERM
#include <mongoose.h>

#include <core/log.h>
#include <orvo_hal_random.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "bench_board.h"

namespace {

std::atomic<bool> g_stop{false};

void handler(mg_connection* c, int ev, void*) {
    if(ev == MG_EV_HTTP_MSG) mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "hello\n");
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    bench::start_board("http_server_bench");
    orvo_log_set_level(OrvoLogLevelWarn);
    orvo_hal_random_init();
    signal(SIGINT, [](int) { g_stop = true; });
    signal(SIGTERM, [](int) { g_stop = true; });
    mg_mgr mgr;
    mg_mgr_init(&mgr);
    const std::string url = std::string("http://127.0.0.1:") + argv[1];
    if(!mg_http_listen(&mgr, url.c_str(), handler, nullptr)) {
        fprintf(stderr, "cannot listen on %s\n", url.c_str());
        return 1;
    }
    printf("serving %s\n", url.c_str());
    fflush(stdout);
    while(!g_stop) mg_mgr_poll(&mgr, 50);
    mg_mgr_free(&mgr);
    return 0;
}
