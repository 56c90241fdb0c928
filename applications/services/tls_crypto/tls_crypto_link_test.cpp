// The TLS crypto service and the co-processor information over the real co-processor link, with
// the stand-in in this process: the certificates chain up to the factory root, the device key's
// signatures verify with OpenSSL, a silent co-processor gives the time-out, and the information
// list arrives once the channel opens.
#include "tls_crypto_internal.h"

#include <device_info.h>
#include <sl_info.h>

#include <core/record.h>
#include <eventually.h>
#include <orvo_hal_test_support.h>
#include <sim_coprocessor.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using quilbex_test::eventually;

// Runs the TLS crypto and co-processor information services together against the simulated
// co-processor and checks what callers finally receive. The fixture boots the board, creates the
// records, attaches the simulator, starts the link and service threads, and lets a test begin once
// the TlsCrypto channel is ready. Tests issue service calls through a helper that runs them on a
// firmware thread and joins it, so results captured by reference are complete when the helper
// returns. Certificates come back as DER bytes and are parsed and verified with OpenSSL on the
// test's own thread.
X509* parse_der(const TlsCryptoCertificate& certificate) {
    const unsigned char* p = certificate.bytes;
    return d2i_X509(nullptr, &p, certificate.length);
}

class TlsCryptoLink : public orvo_hal_test::Board {
protected:
    // Order matters: the record store must exist before the device information record is created,
    // and the simulated co-processor is attached before the services that talk to it start.
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        boot();
        orvo_record_init();
        orvo_record_create(RECORD_DEVICE_INFO, device_info_alloc());
        sim_coprocessor_attach_board();
        start("IntercomSrv", 2048, intercom_srv);
        start("TlsCryptoSrv", 3072, tls_crypto_srv);
        sl_info_on_system_start();
        tls_crypto_ = static_cast<TlsCrypto*>(orvo_record_open(RECORD_TLS_CRYPTO));
        // Waiting here keeps link start-up out of the tests: a time-out seen later comes from the
        // exchange itself. A failed ASSERT in SetUp makes gtest skip the test body.
        ASSERT_TRUE(eventually([] { return sim_coprocessor_host_channel_ready(IntercomChannelIdTlsCrypto); })) << log();
    }
    void TearDown() override {
        // The silent switch belongs to the process, not to the fixture, so it is reset here even
        // when a test stopped halfway; otherwise the next test would start with a mute
        // co-processor.
        sim_coprocessor_set_tls_crypto_silent(false);
        sim_coprocessor_detach();
        orvo_hal_test::Board::TearDown();
    }
    static void start(const char* name, uint32_t stack, OrvoThreadCallback entry) {
        orvo_thread_start(orvo_thread_alloc_service(name, stack, entry, nullptr));
    }
    // Runs body on a firmware thread (the service's callers are firmware threads) and waits.
    static void run(std::function<void()> body) {
        // The struct lives on this stack frame and the thread gets its address, which holds
        // because the join below comes before the return.
        struct Call {
            std::function<void()> body;
        } call{std::move(body)};
        OrvoThread* thread = orvo_thread_alloc_ex(
            "Caller", 64 * 1024,
            [](void* c) -> int32_t {
                // A lambda without captures converts to the plain function pointer the thread API
                // takes; the real closure travels through the context pointer.
                static_cast<Call*>(c)->body();
                return 0;
            },
            &call);
        orvo_thread_start(thread);
        orvo_thread_join(thread);
        orvo_thread_free(thread);
    }
    TlsCrypto* tls_crypto_ = nullptr;
};

TEST_F(TlsCryptoLink, CertificatesChainToTheFactoryRootAndTheDeviceKeySigns) {
    auto device = std::make_unique<TlsCryptoCertificate>();
    auto intermediate = std::make_unique<TlsCryptoCertificate>();
    TlsCryptoSignature signature{};
    std::vector<uint8_t> message(800);
    for(size_t i = 0; i < message.size(); i++) message[i] = static_cast<uint8_t>(i);
    // All three start as a time-out, so an Ok below can only have been written by the calls.
    TlsCryptoStatus s1 = TlsCryptoStatusErrorTimeout, s2 = s1, s3 = s1;
    run([&] {
        s1 = tls_crypto_get_certificate(tls_crypto_, TlsCryptoKeyIdDevice, device.get());
        s2 = tls_crypto_get_certificate(tls_crypto_, TlsCryptoKeyIdIntermediate, intermediate.get());
        s3 = tls_crypto_sign(tls_crypto_, TlsCryptoKeyIdDevice, message.data(), message.size(), &signature);
    });
    ASSERT_EQ(s1, TlsCryptoStatusOk) << log();
    ASSERT_EQ(s2, TlsCryptoStatusOk);
    ASSERT_EQ(s3, TlsCryptoStatusOk);

    X509* device_cert = parse_der(*device);
    X509* intermediate_cert = parse_der(*intermediate);
    ASSERT_NE(device_cert, nullptr);
    ASSERT_NE(intermediate_cert, nullptr);
    const std::string root_pem = sim_coprocessor_root_certificate_pem();
    // The memory BIO reads straight from root_pem without copying, so the string has to outlive
    // it.
    BIO* bio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
    X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(root, nullptr);
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the root, which is why root is still freed separately
    // at the end.
    X509_STORE_add_cert(store, root);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // The intermediate goes in as untrusted: it may help to build the chain, but the chain has to
    // end at the root in the store. The stack takes no reference, so freeing it leaves the
    // certificate to be freed on its own.
    sk_X509_push(untrusted, intermediate_cert);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, device_cert, untrusted);
    // With this purpose the check also covers whether the certificates may be used for a TLS
    // client, beyond their signatures and dates.
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));

    // ECDSA P-256 over the SHA-256 digest of the whole message, in the DER form TLS carries
    EVP_PKEY* public_key = X509_get0_pubkey(device_cert);
    EXPECT_EQ(EVP_PKEY_get_bits(public_key), 256);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, public_key), 1);
    EXPECT_EQ(EVP_DigestVerify(md, signature.bytes, signature.length, message.data(), message.size()), 1);
    message[0] ^= 1;
    EXPECT_NE(EVP_DigestVerify(md, signature.bytes, signature.length, message.data(), message.size()), 1);
    EVP_MD_CTX_free(md);

    X509_STORE_CTX_free(ctx);
    // Frees the stack alone, not its elements; intermediate_cert is released below.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    X509_free(root);
    X509_free(device_cert);
    X509_free(intermediate_cert);

    // The key store lives in the device folder: its private keys are readable by the owner only
    const std::filesystem::path key = std::filesystem::path(device_dir) / "coprocessor/keystore/device.key";
    ASSERT_TRUE(std::filesystem::exists(key));
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

TEST_F(TlsCryptoLink, ASilentCoprocessorGivesTheTimeoutAndTheServiceRecovers) {
    sim_coprocessor_set_tls_crypto_silent(true);
    auto certificate = std::make_unique<TlsCryptoCertificate>();
    // A marker value: after the time-out it must still be 7, which shows that the service left the
    // caller's record alone.
    certificate->length = 7;
    TlsCryptoStatus status = TlsCryptoStatusOk;
    run([&] { status = tls_crypto_get_certificate(tls_crypto_, TlsCryptoKeyIdDevice, certificate.get()); });
    EXPECT_EQ(status, TlsCryptoStatusErrorTimeout);
    EXPECT_EQ(certificate->length, 7u);
    sim_coprocessor_set_tls_crypto_silent(false);
    // The same service object is used again, so a time-out must leave neither the request slot nor
    // the exchange stuck.
    run([&] { status = tls_crypto_get_certificate(tls_crypto_, TlsCryptoKeyIdDevice, certificate.get()); });
    EXPECT_EQ(status, TlsCryptoStatusOk);
    EXPECT_GT(certificate->length, 100u);
}

TEST_F(TlsCryptoLink, TheInformationListArrivesAndDeviceInfoListsIt) {
    auto* sl_info = static_cast<SlInfo*>(orvo_record_open(RECORD_SL_INFO));
    const char* value = nullptr;
    // The list arrives some time after the channel opens, so the first lookup is repeated. The
    // later ones are asserted at once, which requires the values to become available together.
    ASSERT_TRUE(eventually([&] { return sl_info_get_value(sl_info, "sl_nwp_firmware", &value) == SlInfoStatusOk; }))
        << log();
    EXPECT_NE(std::string(value).find("sim"), std::string::npos);
    ASSERT_EQ(sl_info_get_value(sl_info, "sl_wifi_mac", &value), SlInfoStatusOk);
    // Six pairs of hex digits and five separators: 12 + 5 = 17 characters.
    EXPECT_EQ(std::string(value).size(), 17u);
    ASSERT_EQ(sl_info_get_value(sl_info, "sl_m4_signature", &value), SlInfoStatusOk);
    // The exact text matters, because the updater compares this value with "true" to choose the
    // file type and the security flags.
    EXPECT_STREQ(value, "false");

    std::string listed;
    auto* info = static_cast<DeviceInfo*>(orvo_record_open(RECORD_DEVICE_INFO));
    device_info_query(
        info,
        [](const char* key, const char* v, bool, void* context) {
            *static_cast<std::string*>(context) += std::string(key) + "=" + v + "\n";
        },
        '_', &listed);
    orvo_record_close(RECORD_DEVICE_INFO);
    EXPECT_NE(listed.find("sl_ble_mac="), std::string::npos) << listed;
    EXPECT_NE(listed.find("sl_intercom_status=ok"), std::string::npos) << listed;
    orvo_record_close(RECORD_SL_INFO);
}

} // namespace
