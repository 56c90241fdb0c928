// The DNS server of every event manager follows the Wi-Fi connection: the address its state names,
// else the fallback. One atomic word is shared; each manager applies it on its own thread.
#include "mongoose_port.h"

#include <core/record.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

std::atomic<uint32_t>* g_address = nullptr;
const char kFallback[] = MONGOOSE_DNS_FALLBACK_URL;
// The URLs this module allocated: only those are ever freed
std::mutex g_urls_lock;
std::set<const char*> g_urls;

const char* own_copy(const char* url) {
    char* copy = strdup(url);
    std::lock_guard<std::mutex> g(g_urls_lock);
    g_urls.insert(copy);
    return copy;
}

} // namespace

extern "C" void mongoose_dns_startup(void) {
    g_address = new std::atomic<uint32_t>(0);
    // The Wi-Fi service's state subscription stores its DNS address with mongoose_dns_set_address
    orvo_record_create(RECORD_MONGOOSE_DNS, g_address);
}

extern "C" void mongoose_dns_set_address(uint32_t address) {
    if(g_address) g_address->store(address);
}

extern "C" void mongoose_dns_deinit(struct mg_mgr* mgr) {
    // Only a URL of ours is freed; the built-in fallback stays
    {
        std::lock_guard<std::mutex> g(g_urls_lock);
        if(g_urls.erase(mgr->dns4.url)) free(const_cast<char*>(mgr->dns4.url));
    }
    mgr->dns4.url = kFallback;
}

extern "C" void mongoose_dns_init(struct mg_mgr* mgr) {
    auto* word = static_cast<std::atomic<uint32_t>*>(orvo_record_open(RECORD_MONGOOSE_DNS));
    const uint32_t address = word->load();
    orvo_record_close(RECORD_MONGOOSE_DNS);
    mongoose_dns_deinit(mgr);
    if(address != 0) {
        char url[32];
        snprintf(url, sizeof(url), "udp://%hhu.%hhu.%hhu.%hhu:53", static_cast<unsigned char>(address),
                 static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address >> 16),
                 static_cast<unsigned char>(address >> 24));
        mgr->dns4.url = own_copy(url);
    } else {
        mgr->dns4.url = own_copy(kFallback);
    }
    // The manager's resolver sets up its channel again for the new server at the next lookup
}
