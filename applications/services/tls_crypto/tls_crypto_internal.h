// TLS crypto service internals: the service object, the API message and the wire records. Private
// to the service, its command and its tests.
#pragma once

#include "tls_crypto.h"

#include <intercom.h>

#include <core/message_queue.h>
#include <toolbox/api_lock.h>

#ifdef __cplusplus
extern "C" {
#endif

/** How long a caller waits for the request slot, a send for the link, and the exchange for the
 * co-processor's answer (one deadline, however many unrelated answers arrive meanwhile). */
#define TLS_CRYPTO_API_TIMEOUT_MS 1000U
#define TLS_CRYPTO_TX_TIMEOUT_MS 1000U
#define TLS_CRYPTO_RESPONSE_TIMEOUT_MS 1000U
/** How long the link's receive thread waits for room in the response slot. */
#define TLS_CRYPTO_RX_TIMEOUT_MS 100U

#define TLS_CRYPTO_REQUEST_SIZE 812U
#define TLS_CRYPTO_RESPONSE_SIZE 808U

typedef enum : uint8_t {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
} TlsCryptoRequestType;

typedef enum : uint8_t {
    TlsCryptoApiMessageTypeGetCertificate = 0,
    TlsCryptoApiMessageTypeSignMessage = 1,
} TlsCryptoApiMessageType;

typedef struct {
    TlsCryptoApiMessageType type;
    TlsCryptoStatus* status;
    OrvoApiLock lock;
    union {
        struct {
            TlsCryptoKeyId key_id;
            TlsCryptoCertificate* certificate;
        } get_cert;
        struct {
            TlsCryptoKeyId key_id;
            const void* data;
            size_t data_len;
            TlsCryptoSignature* signature;
        } sign_message;
    };
} TlsCryptoApiMessage;

/** Request on the TlsCrypto channel, device to co-processor. */
typedef struct __attribute__((packed)) {
    uint8_t type; /**< TlsCryptoRequestType */
    uint8_t reserved0;
    uint16_t id;
    uint8_t key_id;
    uint8_t reserved1[3];
    uint8_t message[TLS_CRYPTO_MESSAGE_MAX];
    uint32_t message_length;
} TlsCryptoRequest;

/** Answer on the TlsCrypto channel, co-processor to device. */
typedef struct __attribute__((packed)) {
    uint8_t type; /**< TlsCryptoRequestType, as in the request */
    uint8_t status; /**< TlsCryptoStatus */
    uint16_t id;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t bytes[TLS_CRYPTO_CERTIFICATE_MAX];
            uint32_t length;
        } certificate;
        struct __attribute__((packed)) {
            uint8_t bytes[TLS_CRYPTO_SIGNATURE_MAX];
            uint32_t length;
        } signature;
    };
} TlsCryptoResponse;

struct TlsCrypto {
    OrvoMessageQueue* api_queue; /**< 1 TlsCryptoApiMessage */
    OrvoMessageQueue* response_queue; /**< 1 TlsCryptoResponse */
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    uint16_t current_request_id;
};

/** The service object with its queues and channel; publishes nothing (tests). */
TlsCrypto* tls_crypto_alloc(void);
/** One exchange: takes the next API message (waiting for it) and answers it. */
void tls_crypto_run_once(TlsCrypto* tls_crypto);

#ifdef __cplusplus
}
#endif
