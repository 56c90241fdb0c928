// The co-processor's key store: the device key and the key of the per-device intermediate CA that
// issued the device certificate, each with its certificate. The private keys never leave it: the
// store hands out certificates and signatures only. Private to targets/k21/sim/coprocessor.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // reason) when the folder cannot be read. A store provisioned into a folder takes its MAC
    // addresses at once and makes its keys and certificates on a thread of its own, as a factory
    // station does while the rest of the board starts; what needs them waits for it.
    bool open(const std::string& dir, std::string& error);

    // Waits until a provisioning that open() began has ended (a reset or power-off must not cut it
    // short: the next start would make another identity).
    void wait_provisioned() const;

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
    static void read_identity(const std::string& identity, State& state);
    void provision_into(const std::string& dir, const std::string& identity);
    mutable std::mutex lock_;
    mutable std::condition_variable provisioned_;
    bool provisioning_ = false;
    std::unique_ptr<State> state_;
    std::thread provisioner_;
};

} // namespace sim_coprocessor
