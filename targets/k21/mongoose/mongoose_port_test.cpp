// The TLS set-up of the port against openssl s_server on loopback, with the co-processor stand-in
// holding the device key: TLS 1.3 with the device certificate as client certificate (the server
// verifies the chain and the CertificateVerify), TLS 1.2 with it failing cleanly, verification
// on and off, no host, a co-processor that does not answer; and the DNS server by the Wi-Fi state.
#include "mongoose_hw_key_internal.h"
#include "mongoose_port.h"

#include <mongoose_test_support.h>

#include <ca_storage.h>
#include <intercom.h>
#include <tls_crypto.h>

#include <core/log_test_support.h>
#include <core/record.h>
#include <eventually.h>
#include <orvo_hal_test_support.h>
#include <sim_coprocessor.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>

namespace {

using mg_test::Peer;
using mg_test::poll_until;
namespace fs = std::filesystem;

// Each handshake test runs a real openssl server process and one client connection to it, with the
// simulated co-processor answering for the device key. The fixture starts the services and makes
// the certificates; run then connects and polls the manager until the client handler marks this
// record as done. The handler notes how far the connection came, so a test can tell a failed
// set-up from a failed handshake. Other tests call the key, the random source and the DNS
// functions directly.
struct Outcome {
    const char* url = nullptr;
    TlsConfig config{};
    bool tls_set_up = false;
    bool handshake = false;
    std::string body;
    std::string error;
    bool done = false;
};

// In a good run the events come in the order connect, handshake, read, close. The record arrives
// through fn_data, as given to mg_connect.
void client(mg_connection* c, int ev, void* ev_data) {
    auto* o = static_cast<Outcome*>(c->fn_data);
    // TLS is set up as soon as the socket connects and before the request is queued, so that the
    // request goes out encrypted. If it fails, the connection is closed without sending anything.
    if(ev == MG_EV_CONNECT) {
        o->tls_set_up = mongoose_tls_init(c, o->url, &o->config);
        if(!o->tls_set_up) {
            o->done = true;
            c->is_closing = 1;
            return;
        }
        // Only placed in the send buffer here; it leaves after the handshake. With HTTP/1.0 the
        // server closes after its answer, and that close ends the run.
        mg_printf(c, "GET / HTTP/1.0\r\n\r\n");
    } else if(ev == MG_EV_TLS_HS) {
        o->handshake = true;
    } else if(ev == MG_EV_READ) {
        o->body.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        // Marks the bytes as consumed; otherwise the next read event would append them to the body
        // a second time.
        c->recv.len = 0;
    } else if(ev == MG_EV_ERROR) {
        o->error = static_cast<const char*>(ev_data);
        o->done = true;
    } else if(ev == MG_EV_CLOSE) {
        o->done = true;
    }
}

class MongoosePort : public orvo_hal_test::Board {
protected:
    // The order matters: records exist before the services that use them, and the co-processor is
    // attached before the threads that talk to it start.
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        boot();
        orvo_record_init();
        sim_coprocessor_attach_board();
        start("IntercomSrv", 2048, intercom_srv);
        start("TlsCryptoSrv", 3072, tls_crypto_srv);
        // The services come up on their own threads, so the set-up waits for the channel; a test
        // that asked for the device certificate earlier could find nobody answering.
        ASSERT_TRUE(
            quilbex_test::eventually([] { return sim_coprocessor_host_channel_ready(IntercomChannelIdTlsCrypto); }));
        mg_init_early();
        mongoose_dns_startup();
        // A server certificate for 127.0.0.1 that the device trusts, and the factory root that
        // verifies the device's chain on the server
        dir_ = device_dir + "/peer";
        fs::create_directories(dir_);
        // The address is given as a subject alternative name because the client checks the URL's
        // host against the certificate. The key is written without a passphrase, so the server
        // starts without prompting.
        Peer req({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", dir_ + "/server.key", "-out", dir_ + "/server.pem", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1", "-days", "2"});
        ASSERT_EQ(req.wait(), 0) << req.output();
        std::ofstream(dir_ + "/root.pem") << sim_coprocessor_root_certificate_pem();
        X509_STORE* store = X509_STORE_new();
        FILE* f = fopen((dir_ + "/server.pem").c_str(), "r");
        X509* server = PEM_read_X509(f, nullptr, nullptr, nullptr);
        fclose(f);
        // The store takes its own reference, so the local one is released right after.
        X509_STORE_add_cert(store, server);
        X509_free(server);
        if(!orvo_record_exists(RECORD_CA_STORAGE))
            orvo_record_create(RECORD_CA_STORAGE, ca_storage_alloc_from_chain(store));
        mg_mgr_init(&mgr_);
    }
    // Connections go first, while the services behind them still exist. The silent switch is put
    // back so that one test's setting does not reach the next.
    void TearDown() override {
        mg_mgr_free(&mgr_);
        sim_coprocessor_set_tls_crypto_silent(false);
        sim_coprocessor_detach();
        orvo_hal_test::Board::TearDown();
    }
    static void start(const char* name, uint32_t stack, OrvoThreadCallback entry) {
        orvo_thread_start(orvo_thread_alloc_service(name, stack, entry, nullptr));
    }
    // openssl s_server with the server certificate, asking for a client certificate that chains
    // to the factory root.
    std::unique_ptr<Peer> s_server(uint16_t port, const char* version, const std::string& cert = "server") {
        // The capital -Verify makes a client certificate compulsory, and -www answers with a page
        // about the session, which the tests search for the protocol version and signature type.
        auto p = std::make_unique<Peer>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), version,
                                     "-cert", dir_ + "/" + cert + ".pem", "-key", dir_ + "/" + cert + ".key", "-Verify",
                                     "3", "-CAfile", dir_ + "/root.pem", "-www"});
        // Without this wait the client could connect before the new process listens.
        EXPECT_TRUE(mg_test::wait_listening(port)) << p->output();
        return p;
    }
    // The URL is kept in a member because the record holds only a pointer to its text; the next
    // run replaces it. The defaults are set first and then overridden, and the 15 seconds bound a
    // connection that never finishes.
    Outcome run(const std::string& url, TlsClientCertType type, bool ignore_server = false) {
        Outcome o;
        url_ = url;
        o.url = url_.c_str();
        tls_config_init(&o.config);
        o.config.client_cert_info.type = type;
        o.config.is_server_cert_ignored = ignore_server;
        EXPECT_NE(mg_connect(&mgr_, url_.c_str(), client, &o), nullptr);
        EXPECT_TRUE(poll_until(
            &mgr_, [&] { return o.done; }, std::chrono::seconds(15)));
        return o;
    }
    mg_mgr mgr_{};
    std::string dir_;
    std::string url_;
};

TEST_F(MongoosePort, Tls13WithTheDeviceCertificateIsVerifiedByTheServer) {
    const uint16_t port = mg_test::free_port();
    auto server = s_server(port, "-tls1_3");
    const Outcome o = run("https://127.0.0.1:" + std::to_string(port), TlsClientCertTypeDevice);
    EXPECT_TRUE(o.tls_set_up);
    EXPECT_TRUE(o.handshake) << o.error << "\n" << server->output();
    EXPECT_NE(o.body.find("TLSv1.3"), std::string::npos) << o.body;
    // The server saw the device's chain up to the factory root and a valid CertificateVerify
    const std::string seen = server->output();
    // The subject lines show that the server received both the device certificate and its issuer;
    // the missing error line shows that it accepted the chain.
    EXPECT_NE(seen.find("CN = quilbex-"), std::string::npos) << seen;
    EXPECT_NE(seen.find("CN = Quilbex Device CA"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("verify error"), std::string::npos) << seen;
    EXPECT_NE(o.body.find("Peer signature type: ECDSA"), std::string::npos) << o.body;
}

TEST_F(MongoosePort, Tls12WithTheDeviceCertificateFailsCleanly) {
    const uint16_t port = mg_test::free_port();
    auto server = s_server(port, "-tls1_2");
    orvo_test::LogCapture log;
    const Outcome o = run("https://127.0.0.1:" + std::to_string(port), TlsClientCertTypeDevice);
    // The certificate and key load as usual, so the set-up succeeds. The failure comes later, when
    // TLS 1.2 wants the streaming signature that the provider does not offer.
    EXPECT_TRUE(o.tls_set_up);
    EXPECT_FALSE(o.handshake);
    EXPECT_NE(o.error.find("TLS handshake"), std::string::npos) << o.error;
    EXPECT_EQ(o.body, "");
}

TEST_F(MongoosePort, ServerVerificationIsRequiredUnlessTurnedOff) {
    // A server whose certificate no trusted authority issued
    Peer req({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              dir_ + "/other.key", "-out", dir_ + "/other.pem", "-subj", "/CN=127.0.0.1", "-days", "2"});
    ASSERT_EQ(req.wait(), 0);
    const uint16_t port = mg_test::free_port();
    // Started without the helper, whose server insists on a client certificate; these runs offer
    // none, so only the server's own certificate can decide the result.
    auto server = std::make_unique<Peer>(
        std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                 dir_ + "/other.pem", "-key", dir_ + "/other.key", "-www"});
    ASSERT_TRUE(mg_test::wait_listening(port));
    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    const Outcome verified = run(url, TlsClientCertTypeNone);
    EXPECT_FALSE(verified.handshake);
    EXPECT_NE(verified.error.find("certificate"), std::string::npos) << verified.error;
    // The same server and URL as before: the ignore flag is the only difference between the
    // refused and the accepted run.
    const Outcome ignored = run(url, TlsClientCertTypeNone, true);
    EXPECT_TRUE(ignored.handshake) << ignored.error;
    EXPECT_NE(ignored.body.find("HTTP/1.0 200"), std::string::npos) << ignored.body;
}

TEST_F(MongoosePort, SetUpFailsWithoutHostOrWhenTheCoprocessorIsSilent) {
    const uint16_t port = mg_test::free_port();
    auto server = s_server(port, "-tls1_3");
    // No handler is needed: this connection only serves as an argument for the direct set-up call
    // below.
    mg_connection* c = mg_connect(&mgr_, ("tcp://127.0.0.1:" + std::to_string(port)).c_str(), nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    TlsConfig config;
    tls_config_init(&config);
    {
        orvo_test::LogCapture log;
        // The host part between the slashes and the port is empty, so there is no name to check
        // the server against, and the connection must stay without TLS.
        EXPECT_FALSE(mongoose_tls_init(c, "https://:443/", &config));
        EXPECT_NE(log.text().find("Failed to determine hostname"), std::string::npos) << log.text();
        EXPECT_FALSE(c->is_tls);
    }
    sim_coprocessor_set_tls_crypto_silent(true);
    orvo_test::LogCapture log;
    const Outcome o = run("https://127.0.0.1:" + std::to_string(port), TlsClientCertTypeDevice);
    EXPECT_FALSE(o.tls_set_up);
    EXPECT_FALSE(o.handshake);
    // Two lines are expected: the cause from the co-processor request, then its consequence for
    // the client certificate.
    EXPECT_NE(log.text().find("Failed to get certificate from hw crypto: timeout"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Failed to load client certificates"), std::string::npos) << log.text();
}

TEST_F(MongoosePort, TheDeviceKeySignsWholeMessagesThatOpenSslVerifies) {
    // The device certificate as the TLS set-up gets it
    auto* tls_crypto = static_cast<TlsCrypto*>(orvo_record_open(RECORD_TLS_CRYPTO));
    auto certificate = std::make_unique<TlsCryptoCertificate>();
    ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, certificate.get()), TlsCryptoStatusOk);
    orvo_record_close(RECORD_TLS_CRYPTO);
    // d2i_X509 moves the pointer it is given past the data, so it gets a copy rather than the
    // array itself.
    const unsigned char* p = certificate->bytes;
    X509* cert = d2i_X509(nullptr, &p, certificate->length);
    ASSERT_NE(cert, nullptr);
    EVP_PKEY* key = mongoose_port::hw_key_from_certificate(cert);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
    EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
    EXPECT_EQ(X509_check_private_key(cert, key), 1); // the public halves match

    // A TLS 1.3 CertificateVerify content: 130 bytes with a SHA-256 suite
    std::string message(64, ' ');
    // 64 spaces, 33 characters of text, a zero byte and 32 bytes in place of the transcript hash:
    // 64 + 33 + 1 + 32 = 130. The zero is added on its own because appending a C string stops at
    // it.
    message += "TLS 1.3, client CertificateVerify";
    message += '\0';
    message += std::string(32, 'h');
    ASSERT_EQ(message.size(), 130u);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit_ex(md, nullptr, "SHA256", nullptr, nullptr, key, nullptr), 1);
    // 80 bytes leave room for the longest signature of 72. The length goes in as the buffer's
    // capacity and comes back as the real size, which the verification needs.
    unsigned char sig[80];
    size_t len = sizeof(sig);
    ASSERT_EQ(EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
    EVP_MD_CTX_free(md);
    md = EVP_MD_CTX_new();
    // Verified with the certificate's own public key, which does not belong to the device-key
    // provider, so the check does not depend on the code that signed.
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig, len, reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
    EVP_MD_CTX_free(md);

    // Any other digest, and the streaming sign of TLS 1.2, are refused before the co-processor is asked
    for(const char* digest : {"SHA384", "SHA512", "SHA1"}) {
        SCOPED_TRACE(digest);
        md = EVP_MD_CTX_new();
        EXPECT_NE(EVP_DigestSignInit_ex(md, nullptr, digest, nullptr, nullptr, key, nullptr), 1);
        EVP_MD_CTX_free(md);
    }
    md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit_ex(md, nullptr, "SHA256", nullptr, nullptr, key, nullptr), 1);
    // The initialisation succeeds, since the digest is the accepted one; the update is what fails,
    // for lack of an entry in the signature table.
    EXPECT_NE(EVP_DigestSignUpdate(md, message.data(), message.size()), 1);
    EVP_MD_CTX_free(md);
    // The refused calls leave entries in the thread's OpenSSL error queue, which later code could
    // mistake for its own.
    ERR_clear_error();
    EVP_PKEY_free(key);
    X509_free(cert);
}

TEST_F(MongoosePort, OpenSslDrawsItsSeedFromTheDeviceRng) {
    unsigned char bytes[64];
    ASSERT_EQ(RAND_bytes(bytes, sizeof(bytes)), 1);
    // Only more than zero can be expected: the generators stretch a seed over many requests, and
    // the counter runs for the whole process.
    EXPECT_GT(mongoose_port::hw_rng_bytes_drawn(), 0u);
}

TEST_F(MongoosePort, DnsServerFollowsTheWifiConnection) {
    mongoose_dns_init(&mgr_);
    EXPECT_STREQ(mgr_.dns4.url, MONGOOSE_DNS_FALLBACK_URL);
    mongoose_dns_set_address(0x0101A8C0u); // 192.168.1.1, first octet in the lowest byte
    // Setting the address does not touch the manager; it takes effect when init is called again.
    // From the lowest byte up, C0 A8 01 01 reads 192, 168, 1, 1.
    mongoose_dns_init(&mgr_);
    EXPECT_STREQ(mgr_.dns4.url, "udp://192.168.1.1:53");
    mongoose_dns_deinit(&mgr_);
    EXPECT_STREQ(mgr_.dns4.url, MONGOOSE_DNS_FALLBACK_URL);
    // A URL the manager got elsewhere is not freed
    static const char kOwn[] = "udp://127.0.0.1:5353";
    // A static array, so an attempt to free it would be an error; deinit has to recognise that the
    // URL is not its own.
    mgr_.dns4.url = kOwn;
    mongoose_dns_deinit(&mgr_);
    EXPECT_STREQ(mgr_.dns4.url, MONGOOSE_DNS_FALLBACK_URL);
    mongoose_dns_deinit(&mgr_); // twice: the built-in string stays
    // The address is shared by the whole process, so it is cleared for the tests that follow.
    mongoose_dns_set_address(0);
}

} // namespace
