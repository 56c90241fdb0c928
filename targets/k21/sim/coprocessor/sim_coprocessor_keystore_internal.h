// The co-processor's key store: the device key and the key of the per-device intermediate CA that
// issued the device certificate, each with its certificate. The private keys never leave it: the
// store hands out certificates and signatures only. Private to targets/k21/sim/coprocessor.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim_coprocessor {

// The chip's own OpenSSL library context (the default provider only), apart from the firmware's.
OSSL_LIB_CTX* chip_crypto_context();

constexpr uint8_t kKeyIntermediate = 0;
constexpr uint8_t kKeyDevice = 1;

class KeyStore {
public:
    KeyStore();
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Opens the store kept in `dir` (its folder `keystore/`), provisioning it on first use as the
    // factory would: a factory root CA (only its certificate is kept), a per-device intermediate CA
    // and the device key pair (P-256), the certificates issued in that chain, and the chip's MAC
    // addresses. An empty `dir` keeps a freshly provisioned store in memory only. False (with the
    // reason) when the folder cannot be read or written.
    bool open(const std::string& dir, std::string& error);

    // DER certificate of key 0 (intermediate) or 1 (device); empty for another id or before open.
    std::vector<uint8_t> certificate(uint8_t key_id) const;
    // ECDSA P-256 signature (DER) of the SHA-256 digest of `message`; false for an unknown key.
    bool sign(uint8_t key_id, const uint8_t* message, size_t size, std::vector<uint8_t>& signature) const;

    // The factory root's certificate (PEM), which verifies the chain.
    std::string root_pem() const;
    std::string wifi_mac() const;
    std::string ble_mac() const;

    // Where the store lives ("" in memory).
    std::string folder() const;

private:
    struct State;
    mutable std::mutex lock_;
    std::unique_ptr<State> state_;
};

} // namespace sim_coprocessor
