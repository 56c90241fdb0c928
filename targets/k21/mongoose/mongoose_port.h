// The network library's port: DNS server that follows the Wi-Fi connection, TLS set-up with the
// device's hardware-held key (an OpenSSL provider whose signature is made by the TLS crypto
// service), and the library's early start.
#pragma once

#include <mongoose.h>
#include <toolbox/tls_config.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MONGOOSE_DNS "mongoose_dns"
/** The DNS server used while the Wi-Fi connection names none (an ordinary setting). */
#define MONGOOSE_DNS_FALLBACK_URL "udp://8.8.8.8:53"

/** The HTTP server's file system over the storage service (static files, uploads). */
extern struct mg_fs mg_fs_tandrel;
struct mg_fs* http_fs_get(void);

/** Loads the TLS providers (the device key's beside the default one) now; each TLS context's
 * set-up does so itself the first time, so only a program that wants the cost paid early calls it. */
void mg_init_early(void);

/** At network start: the DNS address word and the record "mongoose_dns". */
void mongoose_dns_startup(void);
/** What the Wi-Fi state subscription stores: the IPv4 DNS server of the connection in network order
 * (first octet in the lowest byte), 0 when none is known. */
void mongoose_dns_set_address(uint32_t address);
/** Applies the current address to an event manager (the manager's thread). */
void mongoose_dns_init(struct mg_mgr* mgr);
/** Releases what mongoose_dns_init set; the manager goes back to the fallback. */
void mongoose_dns_deinit(struct mg_mgr* mgr);

/** TLS for a connection: client (or accepted server end) with TLS 1.2 to 1.3, the CA storage's
 * authorities, SNI and name check against the URL's host, verification unless the setting turns
 * it off, and the client certificate by type (device: the co-processor's chain and key). False,
 * with the log line, when anything fails: the connection then has no TLS. */
bool mongoose_tls_init(struct mg_connection* c, const char* url, const TlsConfig* config);

/** A client context with the same set-up for a library that makes its own TLS connections (the
 * MQTT client): the peer is verified, with its name checked against `host` (an address or a host
 * name), unless the setting turns it off. The caller frees it (SSL_CTX_free). NULL, with the log
 * line, when anything fails. */
typedef struct ssl_ctx_st SSL_CTX;
SSL_CTX* mongoose_tls_client_context(const char* host, const TlsConfig* config);

#ifdef __cplusplus
}
#endif
