// TLS crypto service: the main chip's client of the co-processor's key store. It fetches the
// certificate of a key and has the co-processor sign a whole message with a key, over the
// co-processor link's TlsCrypto channel, one request at a time. Published as the record
// "tls_crypto".
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TLS_CRYPTO "tls_crypto"

#define TLS_CRYPTO_CERTIFICATE_MAX 800U
#define TLS_CRYPTO_SIGNATURE_MAX 80U
#define TLS_CRYPTO_MESSAGE_MAX 800U

typedef enum : uint8_t {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
} TlsCryptoKeyId;

typedef enum : uint8_t {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,
    TlsCryptoStatusErrorInternal = 2,
} TlsCryptoStatus;

/** A DER certificate. */
typedef struct {
    uint8_t bytes[TLS_CRYPTO_CERTIFICATE_MAX];
    uint32_t length;
} TlsCryptoCertificate;

/** A signature as TLS carries it (ECDSA: the DER sequence of the two integers). */
typedef struct {
    uint8_t bytes[TLS_CRYPTO_SIGNATURE_MAX];
    uint32_t length;
} TlsCryptoSignature;

typedef struct TlsCrypto TlsCrypto;

/** Fetches the certificate of `key_id` into `certificate`; blocks. The record is written only when a
 * matching answer arrived. A NULL object or certificate, or a key id above 1, stops the system. */
TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id,
                                           TlsCryptoCertificate* certificate);

/** Has the co-processor sign `data` (1 to 800 bytes, hashed there with SHA-256) with `key_id`;
 * blocks. A NULL object, data or signature, a key id above 1 or a length outside 1..800 stops the
 * system. */
TlsCryptoStatus tls_crypto_sign(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, const void* data, size_t data_len,
                                TlsCryptoSignature* signature);

/** Service entry (thread "TlsCryptoSrv"). Never returns. */
int32_t tls_crypto_srv(void* p);

/** The console command "tls_crypto_test": signs random data until ten passes are done or Ctrl+C. */
void tls_crypto_test_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
