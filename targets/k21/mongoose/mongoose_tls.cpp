// TLS set-up of a connection over OpenSSL: protocol range, trusted authorities, host name, and the
// client certificate by type.
#include "mongoose_hw_key_internal.h"
#include "mongoose_port.h"

#include <ca_storage.h>
#include <storage.h>
#include <tls_crypto.h>

#include <core/log.h>
#include <core/record.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

// Log tag shared by the helpers and both entry points. A helper that fails mostly logs its own
// cause, and make_context then adds a general line for a failed client certificate, so one failure
// can give two lines.
#define TAG "MongooseTls"

namespace {

using mongoose_port::hw_key_from_certificate;

// Lets make_context and mongoose_tls_init return early on an error without leaking the context.
// SSL_CTX_free drops one reference, so a context that an SSL object still refers to lives on.
struct CtxFree {
    void operator()(SSL_CTX* c) const {
        SSL_CTX_free(c);
    }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

// Takes the newest error, then empties the thread's queue so that a later log line cannot report
// this failure again. The peek has to come before the clear. The mask keeps the low 16 bits, for
// example 0x0A000086 becomes 0x0086, and an empty queue gives 0.
unsigned long last_error_code() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e & 0xFFFF;
}

// A certificate of the co-processor's key store; NULL with the log line.
X509* load_cert_from_hw_crypto(TlsCryptoKeyId key_id) {
    // The record is needed only while the certificate is fetched into the local buffer, so it is
    // closed before the status is looked at and no error path has to close it.
    auto* tls_crypto = static_cast<TlsCrypto*>(orvo_record_open(RECORD_TLS_CRYPTO));
    auto certificate = std::make_unique<TlsCryptoCertificate>();
    const TlsCryptoStatus status = tls_crypto_get_certificate(tls_crypto, key_id, certificate.get());
    orvo_record_close(RECORD_TLS_CRYPTO);
    if(status == TlsCryptoStatusErrorTimeout) {
        ORVO_LOG_E(TAG, "Failed to get certificate from hw crypto: timeout");
        return nullptr;
    }
    if(status != TlsCryptoStatusOk) {
        ORVO_LOG_E(TAG, "Failed to get certificate from hw crypto: internal error");
        return nullptr;
    }
    // d2i_X509 advances the pointer it is given, hence the separate variable. The parsed object
    // keeps its own data, so the buffer may go at return; the caller frees the X509.
    const unsigned char* p = certificate->bytes;
    X509* cert = d2i_X509(nullptr, &p, certificate->length);
    if(!cert) ORVO_LOG_E(TAG, "Cert parse error -0x%04lX", last_error_code());
    return cert;
}

// A whole file through the storage service; false with the log line.
bool read_file(const char* path, std::string& text) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_E(TAG, "Failed to open file for reading: %s", storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        text.assign(static_cast<size_t>(size), '\0');
        size_t done = 0;
        // Reads at most 16384 bytes a call until the stated size is reached: 40000 bytes take
        // 16384, 16384 and 7232 if each read is full. A read of 0 bytes ends the loop early and
        // makes the result false. An empty file skips the loop and counts as success.
        while(done < text.size()) {
            const size_t n = storage_file_read(file, text.data() + done, std::min<size_t>(16384, text.size() - done));
            if(n == 0) break;
            done += n;
        }
        ok = done == text.size();
        if(!ok) ORVO_LOG_E(TAG, "Failed to read file: %s", storage_file_get_error_desc(file));
    }
    storage_file_close(file);
    storage_file_free(file);
    orvo_record_close(RECORD_STORAGE);
    return ok;
}

// Sets the certificate before the key, because SSL_CTX_use_PrivateKey checks the key against the
// certificate already in the context. The certificate may be PEM or DER, the key is read as PEM
// only, and just the first certificate of a PEM file is used. A missing path returns false with no
// log line of its own.
bool load_custom(SSL_CTX* ctx, const TlsClientCertPaths& paths) {
    std::string cert_text, key_text;
    if(!paths.certificate || !paths.private_key || !read_file(paths.certificate, cert_text)) return false;
    BIO* bio = BIO_new_mem_buf(cert_text.data(), static_cast<int>(cert_text.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if(!cert) {
        // The PEM attempt has consumed the memory BIO, so the DER attempt gets a fresh one over
        // the same bytes. These BIOs do not copy, so the text must outlive them.
        BIO_free(bio);
        bio = BIO_new_mem_buf(cert_text.data(), static_cast<int>(cert_text.size()));
        cert = d2i_X509_bio(bio, nullptr);
    }
    BIO_free(bio);
    if(!cert) {
        ORVO_LOG_E(TAG, "Cert parse error -0x%04lX", last_error_code());
        return false;
    }
    const bool cert_ok = SSL_CTX_use_certificate(ctx, cert) == 1;
    // The context holds its own reference once the certificate is accepted, so the local one is
    // dropped whether or not the call succeeded. The key below is treated the same way.
    X509_free(cert);
    if(!cert_ok || !read_file(paths.private_key, key_text)) return false;
    bio = BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(bio);
    if(!key) {
        ORVO_LOG_E(TAG, "Key parse error -0x%04lX", last_error_code());
        return false;
    }
    const bool ok = SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    if(!ok) ORVO_LOG_E(TAG, "Own certificate and key do not match: -%04lX", last_error_code());
    return ok;
}

// Both certificates must be available before the context is touched; if the intermediate cannot be
// had, the device certificate is freed here.
bool load_device(SSL_CTX* ctx) {
    X509* device = load_cert_from_hw_crypto(TlsCryptoKeyIdDevice);
    if(!device) return false;
    X509* intermediate = load_cert_from_hw_crypto(TlsCryptoKeyIdIntermediate);
    if(!intermediate) {
        X509_free(device);
        return false;
    }
    EVP_PKEY* key = hw_key_from_certificate(device);
    // The order matters: the chain certificate is attached to the certificate set just before it,
    // and the key is checked against that same certificate. The add1 form takes its own reference,
    // so all three objects can be freed below; a null key is accepted by EVP_PKEY_free.
    bool ok = key && SSL_CTX_use_certificate(ctx, device) == 1 && SSL_CTX_add1_chain_cert(ctx, intermediate) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    if(!ok) ORVO_LOG_E(TAG, "Own certificate and key refused: -%04lX", last_error_code());
    EVP_PKEY_free(key);
    X509_free(device);
    X509_free(intermediate);
    return ok;
}

} // namespace

namespace {

// The context of one connection's end: protocol range, the shared authorities, verification and
// the client certificate; NULL with the log line.
SSL_CTX* make_context(bool server, const TlsConfig* config) {
    // Comes first for every context, even one without a client certificate, so a failure here
    // stops plain connections too.
    if(!mongoose_port::hw_key_setup()) return nullptr;
    Ctx ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if(!ctx) {
        ORVO_LOG_E(TAG, "SSL context set-up failed: -%04lX", last_error_code());
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    // The shared authorities of the CA storage (not copied)
    auto* ca_storage = static_cast<CaStorage*>(orvo_record_open(RECORD_CA_STORAGE));
    SSL_CTX_set1_cert_store(ctx.get(), ca_storage_get_cert_chain(ca_storage));
    orvo_record_close(RECORD_CA_STORAGE);
    // Without a config the peer is verified and no client certificate is loaded.
    const bool ignored = config && config->is_server_cert_ignored;
    SSL_CTX_set_verify(ctx.get(), ignored ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);

    const TlsClientCertType type = config ? config->client_cert_info.type : TlsClientCertTypeNone;
    bool loaded = true;
    switch(type) {
    case TlsClientCertTypeNone:
        break;
    case TlsClientCertTypeDevice:
        loaded = load_device(ctx.get());
        break;
    case TlsClientCertTypeCustom:
        loaded = load_custom(ctx.get(), config->client_cert_info.paths);
        break;
    default:
        // An unknown type fails the set-up instead of connecting without the certificate that was
        // asked for.
        loaded = false;
        break;
    }
    if(!loaded) {
        ORVO_LOG_E(TAG, "Failed to load client certificates");
        return nullptr;
    }
    return ctx.release();
}

} // namespace

// The caller owns the returned context. The host must be non-empty even when the server
// certificate is ignored.
extern "C" SSL_CTX* mongoose_tls_client_context(const char* host, const TlsConfig* config) {
    if(!host || !*host) {
        ORVO_LOG_E(TAG, "Failed to determine hostname");
        return nullptr;
    }
    SSL_CTX* ctx = make_context(false, config);
    if(!ctx) return nullptr;
    if(!(config && config->is_server_cert_ignored)) {
        // The peer's name is checked by the context itself: every connection made with it is held to it
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        // A numeric address has to be matched against the certificate's IP entries and not its DNS
        // names, so it is tried first. A name such as example.com is refused by that parser and
        // falls through to the host check.
        if(X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1 && X509_VERIFY_PARAM_set1_host(param, host, 0) != 1) {
            ORVO_LOG_E(TAG, "Failed to set the host name to check");
            SSL_CTX_free(ctx);
            return nullptr;
        }
    }
    // SSL_get_error also looks at this thread's queue, so an entry left over from set-up could
    // make a later, healthy read or write look failed.
    ERR_clear_error();
    return ctx;
}

// Serves outgoing and accepted connections; a listener is refused because it carries no session
// itself. The URL must yield a host for accepted connections as well, though only outgoing ones
// use it.
extern "C" bool mongoose_tls_init(struct mg_connection* c, const char* url, const TlsConfig* config) {
    if(c->is_listening) return false;
    const struct mg_str host = mg_url_host(url);
    if(host.len == 0) {
        ORVO_LOG_E(TAG, "Failed to determine hostname");
        return false;
    }
    // mg_str is a pointer and a length without a promised terminator, while the OpenSSL calls
    // below need a C string.
    const std::string hostname(host.buf, host.len);
    const bool ignored = config && config->is_server_cert_ignored;
    Ctx ctx(make_context(c->is_accepted, config));
    if(!ctx) return false;
    // The SSL object takes its own reference to the context, so the context survives when the
    // local owner lets go at return.
    SSL* ssl = SSL_new(ctx.get());
    if(!ssl) {
        ORVO_LOG_E(TAG, "SSL set-up failed: -%04lX", last_error_code());
        return false;
    }
    if(!c->is_accepted) {
        // The server name is sent even if the certificate is ignored, since a server may choose
        // its site by it. Only the name check depends on that flag.
        SSL_set_tlsext_host_name(ssl, hostname.c_str());
        if(!ignored) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            if(X509_VERIFY_PARAM_set1_ip_asc(param, hostname.c_str()) != 1) SSL_set1_host(ssl, hostname.c_str());
        }
    }
    ERR_clear_error();
    return mg_tls_attach(c, ssl);
}
