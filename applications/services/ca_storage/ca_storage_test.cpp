// CA storage on a real card model: the bundle's size limits, damaged certificates counted and
// skipped, a missing or empty bundle leaving an empty store, and a loaded store that verifies.
#include "ca_storage.h"

#include <storage_test_support.h>

#include <core/record.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using storage_test::run_as;
using storage_test::StorageFixture;

// A self-signed CA certificate as PEM, with its object kept for verification.
struct TestCa {
    std::string pem;
    // Owned by the test, which frees it with X509_free; copies of the struct share the one object.
    X509* cert = nullptr;
};

// Each call makes a new key, so two authorities never share one even if their names were equal.
TestCa make_ca(const char* cn) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts an hour in the past and ends a day ahead, so the certificate is current when
    // it is verified.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Issuer equal to subject, together with signing by its own key, makes the certificate a root.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    // The signature covers the fields set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
    EVP_PKEY_free(key);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory inside the BIO, so the text is copied before the BIO is
    // freed.
    TestCa ca{std::string(data, static_cast<size_t>(n)), cert};
    BIO_free(bio);
    return ca;
}

class CaStorageTest : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        // The loader opens the storage through this record, so it must exist before load() and is
        // withdrawn before the fixture takes the storage down.
        orvo_record_create(RECORD_STORAGE, storage());
    }
    void TearDown() override {
        orvo_record_destroy(RECORD_STORAGE);
        StorageFixture::TearDown();
    }
    CaStorage* load() {
        CaStorage* store = nullptr;
        run_as("tests", [&] { store = ca_storage_alloc_from("/ext/ca/cacert.pem"); });
        return store;
    }
};

// Breaks the base64 body of a PEM block in its middle.
std::string damaged(std::string pem) {
    // An asterisk is not in the base64 alphabet, so the block keeps its armour lines but cannot be
    // decoded.
    pem[pem.size() / 2] = '*';
    return pem;
}

TEST_F(CaStorageTest, BundlesAreTakenWithinTheirLimits) {
    const TestCa a = make_ca("Test CA A"), b = make_ca("Test CA B");
    struct Case {
        const char* what;
        std::string bundle; // "" with `file` false: no file at all
        bool file;
        size_t count;
        const char* log;
    };
    std::string exact = a.pem + b.pem;
    // Pads the bundle to exactly 350000 bytes, the last size accepted; the next case adds one byte
    // and is refused before parsing.
    exact += std::string(CA_STORAGE_BUNDLE_MAX - exact.size(), '#'); // text between blocks is skipped
    // In the damaged case A stands on both sides of the broken block, which proves that parsing
    // goes on after it. The repeat counts again, as each successful add raises the count, giving
    // 2.
    const std::vector<Case> cases = {
        {"two certificates", a.pem + b.pem, true, 2, "Load CA bundle OK"},
        {"exactly the largest size", exact, true, 2, "Load CA bundle OK"},
        {"one byte more", exact + "#", true, 0, "CA bundle file size exceeds 350 KB"},
        {"one damaged certificate", a.pem + damaged(b.pem) + a.pem, true, 2,
         "Failed to parse 1 certificates in the chain"},
        {"nothing usable", "no certificates here\n", true, 0,
         "Failed to parse CA bundle file: no certificate in the bundle\r\n"},
        {"only a damaged certificate", damaged(a.pem), true, 0, "Failed to parse CA bundle file: "},
        {"empty file", "", true, 0, "CA bundle file is empty"},
        {"no file", "", false, 0, "Failed to open CA bundle file: /ext/ca/cacert.pem"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's bundle; otherwise the case without a file would find the
        // empty one left before it.
        std::filesystem::remove(host("ext/ca/cacert.pem"));
        if(c.file) put_host_file("ext/ca/cacert.pem", c.bundle);
        orvo_test::LogCapture log;
        CaStorage* store = load();
        // A failed load still returns a store with a chain, only with a count of 0.
        ASSERT_NE(store, nullptr);
        ASSERT_NE(ca_storage_get_cert_chain(store), nullptr);
        EXPECT_EQ(ca_storage_get_cert_count(store), c.count);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        // The line names what was wrong, never a code made up for it
        EXPECT_EQ(log.text().find("-0x2180"), std::string::npos) << log.text();
        if(std::string(c.what) == "only a damaged certificate") {
            const size_t at = log.text().find(c.log);
            ASSERT_NE(at, std::string::npos);
            // The wording comes from OpenSSL and may vary, so the test cuts out what follows the
            // prefix up to the carriage return and asks only that a reason is given.
            const std::string reason =
                log.text().substr(at + strlen(c.log), log.text().find('\r', at) - at - strlen(c.log));
            EXPECT_FALSE(reason.empty());
            EXPECT_NE(reason, "no certificate in the bundle");
        }
    }
    // The store parsed its own certificates from the text, so these objects are separate and still
    // have to be freed.
    X509_free(a.cert);
    X509_free(b.cert);
}

TEST_F(CaStorageTest, TheChainVerifiesWhatItsAuthoritiesSigned) {
    const TestCa a = make_ca("Test CA A"), other = make_ca("Not in the bundle");
    put_host_file("ext/ca/cacert.pem", a.pem);
    CaStorage* store = load();
    // No intermediate certificates are passed, so a self-signed certificate verifies only if the
    // store itself holds it.
    auto verifies = [&](X509* cert) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, ca_storage_get_cert_chain(store), cert, nullptr);
        const bool ok = X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        return ok;
    };
    EXPECT_TRUE(verifies(a.cert));
    // This one is just as well formed and current; it fails only because its root was not in the
    // bundle.
    EXPECT_FALSE(verifies(other.cert));
    X509_free(a.cert);
    X509_free(other.cert);
}

} // namespace
