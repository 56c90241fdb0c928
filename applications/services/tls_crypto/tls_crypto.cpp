// The TLS crypto service: one exchange at a time with the co-processor's key store.
#include "tls_crypto_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstring>

#define TAG "TlsCrypto"

static_assert(sizeof(TlsCryptoRequest) == TLS_CRYPTO_REQUEST_SIZE, "TlsCrypto requests are 812 bytes");
static_assert(sizeof(TlsCryptoResponse) == TLS_CRYPTO_RESPONSE_SIZE, "TlsCrypto answers are 808 bytes");
static_assert(sizeof(TlsCryptoCertificate) == 804 && sizeof(TlsCryptoSignature) == 84, "record sizes");

namespace {

const char* tls_crypto_request_type_name(TlsCryptoRequestType type) {
    return type == TlsCryptoRequestTypeGetCertificate ? "GetCertificate" : "SignMessage";
}

void tls_crypto_rx_callback(const void* data, size_t size, void* context) {
    auto* tls_crypto = static_cast<TlsCrypto*>(context);
    if(size != TLS_CRYPTO_RESPONSE_SIZE) {
        ORVO_LOG_W(TAG, "Dropping answer of %u bytes", static_cast<unsigned>(size));
        return;
    }
    if(orvo_message_queue_put(tls_crypto->response_queue, data, orvo_ms_to_ticks(TLS_CRYPTO_RX_TIMEOUT_MS)) !=
       OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Dropping response");
    }
}

// Copies the answer's record into the caller's by its own length field. A length beyond the
// record is a broken answer: the caller's record stays as it was.
bool tls_crypto_copy_answer(const TlsCryptoApiMessage& message, const TlsCryptoResponse& response) {
    if(message.type == TlsCryptoApiMessageTypeGetCertificate) {
        const uint32_t length = response.certificate.length;
        if(length > TLS_CRYPTO_CERTIFICATE_MAX) return false;
        std::memcpy(message.get_cert.certificate->bytes, response.certificate.bytes, length);
        message.get_cert.certificate->length = length;
    } else {
        const uint32_t length = response.signature.length;
        if(length > TLS_CRYPTO_SIGNATURE_MAX) return false;
        std::memcpy(message.sign_message.signature->bytes, response.signature.bytes, length);
        message.sign_message.signature->length = length;
    }
    return true;
}

TlsCryptoStatus tls_crypto_exchange(TlsCrypto* tls_crypto, const TlsCryptoApiMessage& message) {
    TlsCryptoRequest request{};
    request.type = message.type == TlsCryptoApiMessageTypeGetCertificate ? TlsCryptoRequestTypeGetCertificate
                                                                         : TlsCryptoRequestTypeSignMessage;
    request.id = tls_crypto->current_request_id;
    tls_crypto->current_request_id = static_cast<uint16_t>(tls_crypto->current_request_id + 1);
    if(message.type == TlsCryptoApiMessageTypeGetCertificate) {
        request.key_id = message.get_cert.key_id;
    } else {
        request.key_id = message.sign_message.key_id;
        std::memcpy(request.message, message.sign_message.data, message.sign_message.data_len);
        request.message_length = static_cast<uint32_t>(message.sign_message.data_len);
    }
    const auto type = static_cast<TlsCryptoRequestType>(request.type);
    if(intercom_tx(tls_crypto->intercom_ch, &request, sizeof(request), TLS_CRYPTO_TX_TIMEOUT_MS) != sizeof(request)) {
        ORVO_LOG_E(TAG, "%s (%hu) not sent", tls_crypto_request_type_name(type), request.id);
        return TlsCryptoStatusErrorTimeout;
    }
    // One deadline for the answer: unrelated answers (late ones of requests that timed out) are
    // dropped without extending it
    const uint32_t start = orvo_get_tick();
    const uint32_t limit = orvo_ms_to_ticks(TLS_CRYPTO_RESPONSE_TIMEOUT_MS);
    for(;;) {
        const uint32_t elapsed = orvo_get_tick() - start;
        if(elapsed >= limit) break;
        TlsCryptoResponse response;
        if(orvo_message_queue_get(tls_crypto->response_queue, &response, limit - elapsed) != OrvoStatusOk) break;
        if(response.type != request.type || response.id != request.id) continue;
        if(!tls_crypto_copy_answer(message, response)) {
            ORVO_LOG_E(TAG, "%s (%hu) answer with a length beyond the record", tls_crypto_request_type_name(type),
                       request.id);
            return TlsCryptoStatusErrorInternal;
        }
        const auto status = static_cast<TlsCryptoStatus>(response.status);
        if(status == TlsCryptoStatusOk) {
            ORVO_LOG_D(TAG, "%s OK", tls_crypto_request_type_name(type));
        } else {
            ORVO_LOG_E(TAG, "%s (%hu) failed with error: %d", tls_crypto_request_type_name(type), request.id, status);
        }
        return status;
    }
    ORVO_LOG_E(TAG, "%s (%hu) timed out", tls_crypto_request_type_name(type), request.id);
    return TlsCryptoStatusErrorTimeout;
}

TlsCryptoStatus tls_crypto_call(TlsCrypto* tls_crypto, TlsCryptoApiMessage& message) {
    TlsCryptoStatus status = TlsCryptoStatusErrorTimeout;
    message.status = &status;
    message.lock = api_lock_alloc_locked();
    if(orvo_message_queue_put(tls_crypto->api_queue, &message, orvo_ms_to_ticks(TLS_CRYPTO_API_TIMEOUT_MS)) !=
       OrvoStatusOk) {
        // The slot stayed taken: answer ourselves
        api_lock_unlock(message.lock);
    }
    // Every exchange ends within its send and answer limits, so this wait is bounded
    api_lock_wait_unlock_and_free(message.lock);
    return status;
}

} // namespace

extern "C" TlsCrypto* tls_crypto_alloc(void) {
    auto* tls_crypto = static_cast<TlsCrypto*>(orvo_malloc(sizeof(TlsCrypto)));
    std::memset(tls_crypto, 0, sizeof(*tls_crypto));
    tls_crypto->api_queue = orvo_message_queue_alloc(1, sizeof(TlsCryptoApiMessage));
    tls_crypto->response_queue = orvo_message_queue_alloc(1, sizeof(TlsCryptoResponse));
    tls_crypto->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    tls_crypto->intercom_ch =
        intercom_channel_open(tls_crypto->intercom, IntercomChannelIdTlsCrypto, tls_crypto_rx_callback, tls_crypto);
    return tls_crypto;
}

extern "C" void tls_crypto_run_once(TlsCrypto* tls_crypto) {
    TlsCryptoApiMessage message;
    orvo_check(orvo_message_queue_get(tls_crypto->api_queue, &message, OrvoWaitForever) == OrvoStatusOk);
    *message.status = tls_crypto_exchange(tls_crypto, message);
    api_lock_unlock(message.lock);
}

extern "C" TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id,
                                                      TlsCryptoCertificate* certificate) {
    orvo_check(tls_crypto);
    orvo_check(key_id <= TlsCryptoKeyIdDevice);
    orvo_check(certificate);
    TlsCryptoApiMessage message{};
    message.type = TlsCryptoApiMessageTypeGetCertificate;
    message.get_cert.key_id = key_id;
    message.get_cert.certificate = certificate;
    return tls_crypto_call(tls_crypto, message);
}

extern "C" TlsCryptoStatus tls_crypto_sign(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, const void* data,
                                           size_t data_len, TlsCryptoSignature* signature) {
    orvo_check(tls_crypto);
    orvo_check(key_id <= TlsCryptoKeyIdDevice);
    orvo_check(data);
    orvo_check(signature);
    orvo_check(data_len >= 1 && data_len <= TLS_CRYPTO_MESSAGE_MAX);
    TlsCryptoApiMessage message{};
    message.type = TlsCryptoApiMessageTypeSignMessage;
    message.sign_message.key_id = key_id;
    message.sign_message.data = data;
    message.sign_message.data_len = data_len;
    message.sign_message.signature = signature;
    return tls_crypto_call(tls_crypto, message);
}

extern "C" int32_t tls_crypto_srv(void* p) {
    (void)p;
    TlsCrypto* tls_crypto = tls_crypto_alloc();
    orvo_record_create(RECORD_TLS_CRYPTO, tls_crypto);
    for(;;) tls_crypto_run_once(tls_crypto);
}
