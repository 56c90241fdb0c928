// The co-processor's key store in a device folder: provisioned once (its MAC addresses at once, its
// keys and certificates beside the start of the board), then read back with the same identity; its
// device key signs what its certificate verifies.
#include "sim_coprocessor_keystore_internal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sim_coprocessor::KeyStore;

class SimKeyStore : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        std::string tmpl = quilbex_test::temp_path("quilbex-keystore-XXXXXX");
        dir = std::string(mkdtemp(tmpl.data())) + "/coprocessor";
    }
    void TearDown() override {
        fs::remove_all(fs::path(dir).parent_path());
    }
};

bool verifies(const std::vector<uint8_t>& der, const std::vector<uint8_t>& message, const std::vector<uint8_t>& sig) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if(!cert) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    X509_free(cert);
    return ok;
}

TEST_F(SimKeyStore, ProvisionedOnceThenReadBackWithTheSameIdentity) {
    std::string wifi_mac, ble_mac;
    std::vector<uint8_t> device_cert;
    const std::vector<uint8_t> message = {1, 2, 3, 4, 5};
    {
        KeyStore store;
        std::string error;
        ASSERT_TRUE(store.open(dir, error)) << error;
        wifi_mac = store.wifi_mac();
        ble_mac = store.ble_mac();
        EXPECT_EQ(wifi_mac.size(), 17u) << "the MAC addresses are there at once";
        EXPECT_NE(wifi_mac, ble_mac);
        // What needs the keys waits for them
        device_cert = store.certificate(sim_coprocessor::kKeyDevice);
        ASSERT_FALSE(device_cert.empty());
        std::vector<uint8_t> signature;
        ASSERT_TRUE(store.sign(sim_coprocessor::kKeyDevice, message.data(), message.size(), signature));
        EXPECT_TRUE(verifies(device_cert, message, signature));
        store.wait_provisioned();
        for(const char* name :
            {"device.key", "device.der", "intermediate.key", "intermediate.der", "root.pem", "identity"})
            EXPECT_TRUE(fs::exists(fs::path(dir) / "keystore" / name)) << name;
        EXPECT_FALSE(fs::exists(fs::path(dir) / "keystore.tmp"));
        EXPECT_EQ(fs::status(fs::path(dir) / "keystore" / "device.key").permissions() & fs::perms::group_all,
                  fs::perms::none);
    }
    KeyStore again;
    std::string error;
    ASSERT_TRUE(again.open(dir, error)) << error;
    EXPECT_EQ(again.wifi_mac(), wifi_mac);
    EXPECT_EQ(again.ble_mac(), ble_mac);
    EXPECT_EQ(again.certificate(sim_coprocessor::kKeyDevice), device_cert);
    // The stored private key is parsed on its first signature
    std::vector<uint8_t> signature;
    ASSERT_TRUE(again.sign(sim_coprocessor::kKeyDevice, message.data(), message.size(), signature));
    EXPECT_TRUE(verifies(device_cert, message, signature));
}

// A store whose private key file is damaged opens (the key is parsed when first used) but signs
// nothing, and says no: no signature from a key it cannot read.
TEST_F(SimKeyStore, ADamagedPrivateKeySignsNothing) {
    {
        KeyStore store;
        std::string error;
        ASSERT_TRUE(store.open(dir, error)) << error;
        store.wait_provisioned();
    }
    {
        std::FILE* f = std::fopen((fs::path(dir) / "keystore" / "device.key").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n", f);
        std::fclose(f);
    }
    KeyStore store;
    std::string error;
    ASSERT_TRUE(store.open(dir, error)) << error;
    const std::vector<uint8_t> message = {9, 9, 9};
    std::vector<uint8_t> signature;
    EXPECT_FALSE(store.sign(sim_coprocessor::kKeyDevice, message.data(), message.size(), signature));
    EXPECT_TRUE(signature.empty());
    EXPECT_TRUE(store.sign(sim_coprocessor::kKeyIntermediate, message.data(), message.size(), signature));
}

} // namespace
