// The device key as an OpenSSL key (mongoose_hw_key.cpp). Private to targets/k21/mongoose.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

namespace mongoose_port {

/** Loads the device-key provider beside the default one and makes the device's RNG the seed source
 * of OpenSSL's random generators (once per process, before any TLS use); false on failure. */
bool hw_key_setup();
/** Bytes the seed source has drawn from the device's RNG so far. */
uint64_t hw_rng_bytes_drawn();
/** A key whose public point is the certificate's and whose signatures the co-processor makes;
 * NULL when the certificate holds no P-256 key. */
EVP_PKEY* hw_key_from_certificate(X509* certificate);

} // namespace mongoose_port
