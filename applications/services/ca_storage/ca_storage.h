// CA storage: the trusted certificate authorities every outgoing TLS connection checks its server
// against, parsed once at start from the card's bundle and shared read-only. Published as the
// record "ca_storage" by its start-up hook.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CA_STORAGE "ca_storage"
#define CA_STORAGE_BUNDLE_PATH "/ext/apps_assets/shared/ca/cacert.pem"
#define CA_STORAGE_BUNDLE_MAX 350000U

typedef struct CaStorage CaStorage;
/** OpenSSL's certificate store (X509_STORE). */
typedef struct x509_store_st CaStorageChain;

/** Start-up hook: creates the record "ca_storage" with a new store. */
void ca_storage_on_system_start(void);

/** A store loaded from the bundle; every failure leaves it usable but possibly empty. */
CaStorage* ca_storage_alloc(void);
/** The same from a bundle at another path (tests). */
CaStorage* ca_storage_alloc_from(const char* path);

/** A store over a chain built elsewhere (tests and tools); the store takes it over. */
CaStorage* ca_storage_alloc_from_chain(CaStorageChain* chain);

/** The chain, never NULL (a NULL store stops the system). Owned by the store, which is never
 * destroyed; callers share it with their TLS contexts and neither change nor free it. */
CaStorageChain* ca_storage_get_cert_chain(CaStorage* ca_storage);

/** How many certificates the chain holds. */
size_t ca_storage_get_cert_count(const CaStorage* ca_storage);

#ifdef __cplusplus
}
#endif
