// TLS on a connection: OpenSSL over two memory BIOs between the socket and c->recv / c->send.
#include "mongoose_internal.h"

#include <core/log.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

// Runs TLS entirely in memory: received ciphertext goes into the read BIO of an SSL object, and
// what OpenSSL produces is collected from its write BIO into impl.tls_out. mg_tls_attach installs
// the SSL object and marks the handshake pending, and tls_start or tls_received drives it until
// is_tls_hs is cleared. From then on tls_received appends plaintext to c->recv and tls_flush
// encrypts from c->send.
#define TAG "MongooseTls"

namespace mg_impl {

namespace {

std::string ssl_error_text() {
    // Takes the oldest queued error and clears the rest: SSL_get_error looks at the same queue, so
    // a leftover entry could make a later plain retry look like a failure.
    const unsigned long e = ERR_get_error();
    char text[256] = "unknown error";
    if(e) ERR_error_string_n(e, text, sizeof(text));
    ERR_clear_error();
    return text;
}

void drain_out(ConnImpl& impl) {
    BIO* wbio = SSL_get_wbio(impl.ssl);
    uint8_t buf[16384];
    for(;;) {
        const int n = BIO_read(wbio, buf, sizeof(buf));
        // An empty memory BIO returns zero or less, the normal end of the loop. A backlog of 40000
        // bytes takes reads of 16384, 16384 and 7232.
        if(n <= 0) break;
        impl.tls_out.insert(impl.tls_out.end(), buf, buf + n);
    }
}

// Runs the handshake on; true once it is done.
bool handshake(mg_connection* c, ConnImpl& impl) {
    const int r = SSL_do_handshake(impl.ssl);
    // Drained before the result is examined, so that the alert of a failed handshake is collected
    // as well as the messages of an unfinished one.
    drain_out(impl);
    if(r == 1) {
        c->is_tls_hs = 0;
        int nid = NID_undef;
        const bool signed_ = SSL_get_certificate(impl.ssl) && SSL_get_signature_nid(impl.ssl, &nid) == 1;
        ORVO_LOG_D(TAG, "%lu %s done with %s, own signature %s", c->id, SSL_get_version(impl.ssl),
                   SSL_get_cipher_name(impl.ssl), signed_ ? OBJ_nid2sn(nid) : "none");
        mg_call(c, MG_EV_TLS_HS, nullptr);
        return true;
    }
    const int error = SSL_get_error(impl.ssl, r);
    if(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
    const long verify = SSL_get_verify_result(impl.ssl);
    std::string text = ssl_error_text();
    if(verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    ORVO_LOG_E(TAG, "%lu handshake failed: %s", c->id, text.c_str());
    mg_error(c, "TLS handshake: %s", text.c_str());
    return false;
}

void read_plain(mg_connection* c, ConnImpl& impl) {
    uint8_t buf[16384];
    for(;;) {
        const int n = SSL_read(impl.ssl, buf, sizeof(buf));
        if(n > 0) {
            mg_iobuf_add(&c->recv, c->recv.len, buf, static_cast<size_t>(n));
            long len = n;
            mg_call(c, MG_EV_READ, &len);
            // The handler may have ended the connection, so impl.c is tested before c is used
            // again.
            if(!impl.c || c->is_closing) return;
            continue;
        }
        const int error = SSL_get_error(impl.ssl, n);
        if(error == SSL_ERROR_ZERO_RETURN) {
            c->is_draining = 1; // the peer's close_notify
        } else if(error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            mg_error(c, "TLS read: %s", ssl_error_text().c_str());
        }
        break;
    }
    drain_out(impl);
}

} // namespace

void tls_received(mg_connection* c, const uint8_t* data, size_t size) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || !impl->ssl) return;
    BIO_write(SSL_get_rbio(impl->ssl), data, static_cast<int>(size));
    // A handshake that finishes here goes on to reading, because the same bytes may already carry
    // application records.
    if(c->is_tls_hs && !handshake(c, *impl)) return;
    if(impl->c && !c->is_closing) read_plain(c, *impl);
}

void tls_flush(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || !impl->ssl) return;
    if(!c->is_tls_hs && c->send.len > 0) {
        const int n = SSL_write(impl->ssl, c->send.buf, static_cast<int>(c->send.len));
        if(n > 0) {
            mg_iobuf_del(&c->send, 0, static_cast<size_t>(n));
            long len = n;
            mg_call(c, MG_EV_WRITE, &len);
        }
    }
    drain_out(*impl);
}

void tls_start(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(impl && impl->ssl && c->is_tls_hs) handshake(c, *impl);
}

void tls_close_notify(mg_connection* c, ConnImpl& impl) {
    if(!impl.ssl || c->is_tls_hs || !impl.stream || !impl.stream->is_open()) return;
    if(SSL_shutdown(impl.ssl) < 0) {
        ERR_clear_error();
        return;
    }
    drain_out(impl);
    // A few bytes after everything else was sent: written at once, best effort
    boost::system::error_code ignored;
    impl.stream->non_blocking(true, ignored);
    if(!impl.tls_out.empty()) impl.stream->write_some(asio::buffer(impl.tls_out), ignored);
}

void tls_free(ConnImpl& impl) {
    // Also releases both BIOs, which SSL_set_bio handed over to the SSL object.
    if(impl.ssl) SSL_free(impl.ssl);
    impl.ssl = nullptr;
}

} // namespace mg_impl

using namespace mg_impl;

// Takes ownership of ssl whatever the result: a refusal frees it at once, so the caller must not
// free it after false.
extern "C" bool mg_tls_attach(struct mg_connection* c, SSL* ssl) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || !impl->stream || impl->ssl) {
        SSL_free(ssl);
        return false;
    }
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, rbio, wbio);
    impl->ssl = ssl;
    c->is_tls = 1;
    c->is_tls_hs = 1;
    if(c->is_accepted) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
    }
    // Bytes that came before the attach belong to the handshake
    if(c->recv.len > 0) {
        BIO_write(rbio, c->recv.buf, static_cast<int>(c->recv.len));
        c->recv.len = 0;
    }
    // A connection still resolving or connecting has no peer yet; its handshake waits for a later
    // tls_start.
    if(!c->is_connecting && !c->is_resolving) {
        handshake(c, *impl);
        conn_arm(c);
    }
    return true;
}

extern "C" SSL* mg_tls_ssl(struct mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    return impl ? impl->ssl : nullptr;
}
