// The device key as an OpenSSL key: a small built-in provider with a key manager for an "EC" P-256
// key that holds only the public point, and a signature (under a name of its own) whose one-shot
// digest-sign hands the whole message to the TLS crypto service. libssl signs the TLS 1.3
// CertificateVerify that way; every other use (TLS 1.2's streaming sign, bare digests) is refused.
// The same provider is the seed source of OpenSSL's random generators: the device's RNG.
#include "mongoose_hw_key_internal.h"

#include <tls_crypto.h>

#include <core/log.h>
#include <core/record.h>

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <orvo_hal_random.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Lets OpenSSL sign with a key whose private half it never holds, and seed its generators from the
// device. hw_key_setup registers the provider once per process, and hw_key_from_certificate then
// copies a certificate's public point into a provider key through km_import. When that key signs,
// km_operation_name leads OpenSSL to the signature table, where sig_digest_sign_init stores the
// key and sig_digest_sign passes the message to the TLS crypto service. The random callbacks share
// only an atomic byte counter, which hw_rng_bytes_drawn reads.
#define TAG "MongooseTls"

namespace mongoose_port {

namespace {

constexpr const char* kProviderName = "quilbex-hw";
constexpr const char* kSignatureName = "QUILBEX-HW-ECDSA";
constexpr const char* kGroup = "prime256v1";
constexpr const char* kSeedSourceName = "QUILBEX-HW-RNG";
// The longest case: a 2-byte sequence header and two integers of 2 + 33 bytes each, 2 + 35 + 35 =
// 72. Many signatures are shorter.
constexpr size_t kMaxSignature = 72; // DER ECDSA P-256

// Empty until km_import fills it, then 65 bytes: a format byte and two 32-byte coordinates. No
// field exists for a private half.
struct HwKey {
    std::vector<uint8_t> public_point; // uncompressed
};

// The key is borrowed: sig_free deletes the context alone, and a copy made by sig_dup points at
// the same key.
struct HwSignCtx {
    HwKey* key = nullptr;
};

// ---- Key manager --------------------------------------------------------------------------------

void* km_new(void*) {
    return new HwKey();
}
void km_free(void* k) {
    delete static_cast<HwKey*>(k);
}
// Asking for the private half gives the same answer as asking for the public one, so callers that
// insist on a full pair accept the key. A selection without either half, such as the curve
// parameters alone, is met by any key that is not null.
int km_has(const void* k, int selection) {
    const auto* key = static_cast<const HwKey*>(k);
    if(!key) return 0;
    // The private half lives in the co-processor: the key counts as a whole pair
    if(selection & OSSL_KEYMGMT_SELECT_KEYPAIR) return key->public_point.empty() ? 0 : 1;
    return 1;
}
int km_match(const void* a, const void* b, int) {
    return static_cast<const HwKey*>(a)->public_point == static_cast<const HwKey*>(b)->public_point ? 1 : 0;
}
// Fills the key from the caller's parameters and copies the point, so their buffers may go away
// afterwards. A selection without the public key succeeds and changes nothing. A missing group
// name is accepted, but a name for another curve is refused.
int km_import(void* k, int selection, const OSSL_PARAM params[]) {
    auto* key = static_cast<HwKey*>(k);
    if(!(selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) return 1;
    const OSSL_PARAM* group = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
    const char* name = nullptr;
    if(group &&
       (!OSSL_PARAM_get_utf8_string_ptr(group, &name) || (strcmp(name, kGroup) != 0 && strcmp(name, "P-256") != 0))) {
        return 0;
    }
    const OSSL_PARAM* pub = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY);
    const void* data = nullptr;
    size_t len = 0;
    // 65 = 1 + 32 + 32, the uncompressed form; a compressed point of 33 bytes is refused here.
    if(!pub || !OSSL_PARAM_get_octet_string_ptr(pub, &data, &len) || len != 65) return 0;
    key->public_point.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    return 1;
}
const OSSL_PARAM kKeyTypes[] = {
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_END,
};
const OSSL_PARAM* km_types(int) {
    return kKeyTypes;
}
// The parameters point into the key and at this stack frame, so they hold only while the callback
// runs. A request for a whole pair includes the private bit and is therefore refused too.
int km_export(void* k, int selection, OSSL_CALLBACK* cb, void* cbarg) {
    auto* key = static_cast<HwKey*>(k);
    if(selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) return 0; // never leaves the co-processor
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kGroup), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, key->public_point.data(), key->public_point.size()),
        OSSL_PARAM_construct_end(),
    };
    return cb(params, cbarg);
}
// Fills in only what the caller asked for: locate gives null for an absent parameter, which is
// skipped, while a present one that cannot be set fails the whole call. Both public-key names
// return the same 65 bytes.
int km_get_params(void* k, OSSL_PARAM params[]) {
    auto* key = static_cast<HwKey*>(k);
    OSSL_PARAM* p;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) && !OSSL_PARAM_set_int(p, 256)) return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) && !OSSL_PARAM_set_int(p, 128)) return 0;
    // Callers size their signature buffers by this value, so it must stay the upper bound that
    // sig_digest_sign also reports.
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) &&
       !OSSL_PARAM_set_int(p, static_cast<int>(kMaxSignature)))
        return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) && !OSSL_PARAM_set_utf8_string(p, kGroup)) return 0;
    // Names the one digest that sig_digest_sign_init accepts, so a caller that leaves the choice
    // to the key gets one that works.
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) && !OSSL_PARAM_set_utf8_string(p, "SHA256"))
        return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) &&
       !OSSL_PARAM_set_octet_string(p, key->public_point.data(), key->public_point.size())) {
        return 0;
    }
    if((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PUB_KEY)) &&
       !OSSL_PARAM_set_octet_string(p, key->public_point.data(), key->public_point.size())) {
        return 0;
    }
    return 1;
}
// Keep this list in step with km_get_params: it tells OpenSSL which parameters may be asked for.
const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_END,
};
const OSSL_PARAM* km_gettable(void*) {
    return kGettable;
}
// The key type is the ordinary "EC", so without this answer OpenSSL would look for a signature by
// its usual name for such keys. Null for other operations means that no name is offered.
const char* km_operation_name(int operation) {
    return operation == OSSL_OP_SIGNATURE ? kSignatureName : nullptr;
}

using Fn = void (*)(void);
// OpenSSL casts each pointer back to the type that belongs to its number, so a function's
// signature must fit its entry exactly. The zero entry ends the table.
const OSSL_DISPATCH kKeyMgmt[] = {
    {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<Fn>(km_new)},
    {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<Fn>(km_free)},
    {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<Fn>(km_has)},
    {OSSL_FUNC_KEYMGMT_MATCH, reinterpret_cast<Fn>(km_match)},
    {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<Fn>(km_import)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<Fn>(km_types)},
    {OSSL_FUNC_KEYMGMT_EXPORT, reinterpret_cast<Fn>(km_export)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, reinterpret_cast<Fn>(km_types)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<Fn>(km_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<Fn>(km_gettable)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, reinterpret_cast<Fn>(km_operation_name)},
    {0, nullptr},
};

// ---- Signature ----------------------------------------------------------------------------------

void* sig_new(void*, const char*) {
    return new HwSignCtx();
}
void sig_free(void* ctx) {
    delete static_cast<HwSignCtx*>(ctx);
}
void* sig_dup(void* ctx) {
    return new HwSignCtx(*static_cast<HwSignCtx*>(ctx));
}

// The digest kinds by the numbers the TLS glue reports them with.
int md_number(const char* name) {
    struct Md {
        const char* name;
        int number;
    };
    static const Md kMds[] = {{"SHA1", 0x05}, {"SHA224", 0x08}, {"SHA256", 0x09}, {"SHA384", 0x0A}, {"SHA512", 0x0B}};
    // Upper case without dashes brings the spellings together: "sha2-256" becomes "SHA2256", whose
    // seven characters turn into "SHA256" below, while "SHA224" has six and stays as it is. A null
    // or unknown name gives 0.
    std::string n;
    for(const char* p = name; p && *p; p++) {
        if(*p != '-') n += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    }
    if(n.rfind("SHA2", 0) == 0 && n.size() == 7) n = "SHA" + n.substr(4); // SHA2-256 is SHA256
    for(const Md& md : kMds) {
        if(n == md.name) return md.number;
    }
    return 0;
}

// A missing digest name counts as SHA-256. A null key keeps the one from an earlier call, which
// lets a context be initialised again; with no key at all the call fails.
int sig_digest_sign_init(void* ctx, const char* mdname, void* key, const OSSL_PARAM[]) {
    auto* c = static_cast<HwSignCtx*>(ctx);
    // Only SHA-256: that is how libssl learns which schemes the key can do
    const int md = mdname ? md_number(mdname) : 0x09;
    if(md != 0x09) {
        ORVO_LOG_D(TAG, "Unsupported MD algorithm 0x%02X", md);
        return 0;
    }
    if(key) c->key = static_cast<HwKey*>(key);
    return c->key ? 1 : 0;
}

int sig_digest_sign(void* ctx, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
                    size_t tbslen) {
    (void)ctx;
    // The sizing call: OpenSSL passes no buffer to learn how much room is needed. The real
    // signature may be shorter, and its exact length is reported only after signing.
    if(!sig) {
        *siglen = kMaxSignature;
        return 1;
    }
    // Checked before the record is opened, so an empty or oversized message never reaches the
    // service.
    if(tbslen == 0 || tbslen > TLS_CRYPTO_MESSAGE_MAX) return 0;
    auto* tls_crypto = static_cast<TlsCrypto*>(orvo_record_open(RECORD_TLS_CRYPTO));
    TlsCryptoSignature signature{};
    const TlsCryptoStatus status = tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, tbs, tbslen, &signature);
    // Closed before the status is looked at, so that none of the failure returns below leaves the
    // record open.
    orvo_record_close(RECORD_TLS_CRYPTO);
    if(status == TlsCryptoStatusErrorTimeout) {
        ORVO_LOG_E(TAG, "Failed to sign with hw crypto: timeout");
        return 0;
    }
    if(status != TlsCryptoStatusOk) {
        ORVO_LOG_E(TAG, "Failed to sign with hw crypto: internal error");
        return 0;
    }
    // The length is known only now. The caller's buffer and length stay untouched unless the
    // signature fits.
    if(signature.length > sigsize) return 0;
    std::memcpy(sig, signature.bytes, signature.length);
    *siglen = signature.length;
    return 1;
}

// There are no entries for streaming updates or for signing a bare digest, and that absence is
// what makes OpenSSL refuse those uses.
const OSSL_DISPATCH kSignature[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, reinterpret_cast<Fn>(sig_new)},
    {OSSL_FUNC_SIGNATURE_FREECTX, reinterpret_cast<Fn>(sig_free)},
    {OSSL_FUNC_SIGNATURE_DUPCTX, reinterpret_cast<Fn>(sig_dup)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, reinterpret_cast<Fn>(sig_digest_sign_init)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, reinterpret_cast<Fn>(sig_digest_sign)},
    {0, nullptr},
};

// ---- Random numbers: the seed source of OpenSSL's generators is the device's RNG ------------------

std::atomic<uint64_t> g_rng_bytes{0};

// Holds only the life-cycle state that OpenSSL asks for; the random bytes come straight from the
// device and leave nothing behind here.
struct RngCtx {
    int state = EVP_RAND_STATE_UNINITIALISED;
};

void* rng_new(void*, void*, const OSSL_DISPATCH*) {
    return new RngCtx();
}
void rng_free(void* ctx) {
    delete static_cast<RngCtx*>(ctx);
}
// The requested strength and the personalisation string are ignored. Only the state changes, and
// rng_get_ctx_params reports it to OpenSSL.
int rng_instantiate(void* ctx, unsigned int, int, const unsigned char*, size_t, const OSSL_PARAM[]) {
    static_cast<RngCtx*>(ctx)->state = EVP_RAND_STATE_READY;
    return 1;
}
int rng_uninstantiate(void* ctx) {
    static_cast<RngCtx*>(ctx)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}
// The one place that draws from the device, for both generated bytes and seeds, so the counter
// covers the two paths.
void rng_fill(unsigned char* out, size_t len) {
    if(len == 0) return;
    orvo_hal_random_fill_buf(out, static_cast<uint32_t>(len));
    g_rng_bytes += len;
}
int rng_generate(void*, unsigned char* out, size_t outlen, unsigned int, int, const unsigned char*, size_t) {
    rng_fill(out, outlen);
    return 1;
}
// Succeeds without doing anything, because no internal state exists that could be refreshed.
int rng_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) {
    return 1;
}
// The locking callbacks can be empty for this code's own data: generating touches no field of the
// context, and the counter is atomic.
int rng_enable_locking(void*) {
    return 1;
}
int rng_lock(void*) {
    return 1;
}
void rng_unlock(void*) {}
int rng_get_ctx_params(void* ctx, OSSL_PARAM params[]) {
    OSSL_PARAM* p;
    if((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE)) && !OSSL_PARAM_set_int(p, static_cast<RngCtx*>(ctx)->state))
        return 0;
    if((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH)) && !OSSL_PARAM_set_uint(p, 256)) return 0;
    // 1 << 16 is 65536 bytes for one request; EVP_RAND_generate splits a longer one into pieces of
    // at most this size.
    if((p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST)) && !OSSL_PARAM_set_size_t(p, 1 << 16)) return 0;
    return 1;
}
const OSSL_PARAM kRngGettable[] = {
    OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
    OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
    OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM* rng_gettable_ctx_params(void*, void*) {
    return kRngGettable;
}
// Gives exactly the minimum length asked for, so a request for 48 bytes draws 48. The buffer
// belongs to the caller until rng_clear_seed takes it back. At least one byte is allocated, so a
// null pointer means that memory ran out.
size_t rng_get_seed(void*, unsigned char** buffer, int, size_t min_len, size_t, int, const unsigned char*, size_t) {
    auto* p = static_cast<unsigned char*>(OPENSSL_secure_malloc(min_len ? min_len : 1));
    if(!p) return 0;
    rng_fill(p, min_len);
    *buffer = p;
    return min_len;
}
// Must stay the counterpart of the secure allocation in rng_get_seed; it wipes the seed before
// releasing it.
void rng_clear_seed(void*, unsigned char* buffer, size_t len) {
    OPENSSL_secure_clear_free(buffer, len);
}

const OSSL_DISPATCH kRng[] = {
    {OSSL_FUNC_RAND_NEWCTX, reinterpret_cast<Fn>(rng_new)},
    {OSSL_FUNC_RAND_FREECTX, reinterpret_cast<Fn>(rng_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, reinterpret_cast<Fn>(rng_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, reinterpret_cast<Fn>(rng_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, reinterpret_cast<Fn>(rng_generate)},
    {OSSL_FUNC_RAND_RESEED, reinterpret_cast<Fn>(rng_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, reinterpret_cast<Fn>(rng_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, reinterpret_cast<Fn>(rng_lock)},
    {OSSL_FUNC_RAND_UNLOCK, reinterpret_cast<Fn>(rng_unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, reinterpret_cast<Fn>(rng_get_ctx_params)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(rng_gettable_ctx_params)},
    {OSSL_FUNC_RAND_GET_SEED, reinterpret_cast<Fn>(rng_get_seed)},
    {OSSL_FUNC_RAND_CLEAR_SEED, reinterpret_cast<Fn>(rng_clear_seed)},
    {0, nullptr},
};

// ---- Provider -----------------------------------------------------------------------------------

const OSSL_ALGORITHM kKeyMgmtAlgorithms[] = {
    {"EC:id-ecPublicKey:1.2.840.10045.2.1", "provider=quilbex-hw", kKeyMgmt, "Device key held by the co-processor"},
    {nullptr, nullptr, nullptr, nullptr},
};
// The property text repeats kProviderName, as do the queries that select this provider. Change
// them together, or the lookups no longer find these algorithms.
const OSSL_ALGORITHM kSignatureAlgorithms[] = {
    {kSignatureName, "provider=quilbex-hw", kSignature, "ECDSA by the co-processor"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kRandAlgorithms[] = {
    {kSeedSourceName, "provider=quilbex-hw", kRng, "The device's random-number generator"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Null for any other operation sends OpenSSL on to the other providers. Zero in no_cache allows it
// to keep the answer, which fits tables that never change.
const OSSL_ALGORITHM* provider_query(void*, int operation, int* no_cache) {
    *no_cache = 0;
    if(operation == OSSL_OP_RAND) return kRandAlgorithms;
    if(operation == OSSL_OP_KEYMGMT) return kKeyMgmtAlgorithms;
    if(operation == OSSL_OP_SIGNATURE) return kSignatureAlgorithms;
    return nullptr;
}

const OSSL_DISPATCH kProvider[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<Fn>(provider_query)},
    {0, nullptr},
};

// No provider context is needed: the callbacks that receive one ignore it, and there is nothing to
// release at unload.
int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
    *out = kProvider;
    *provctx = nullptr;
    return 1;
}

// g_ready is written only inside the call_once and read after it, which also makes the result
// visible to threads that waited.
std::once_flag g_once;
bool g_ready = false;

// The providers' loading: OpenSSL reads its configuration and sets up the default provider, about
// a millisecond. Done once per process, on the first caller's thread; others wait for it.
bool load_providers() {
    // The order matters: a built-in provider must be registered before it can be loaded by name,
    // and the default one is loaded explicitly because OpenSSL stops loading it by itself once
    // another has been. The question mark makes the default a preference, so algorithms found only
    // here stay reachable. The first failing step ends the chain and leaves g_ready false.
    std::call_once(g_once, [] {
        // The default provider stays in charge of everything but the device key's signature
        g_ready = OSSL_PROVIDER_add_builtin(nullptr, kProviderName, provider_init) == 1 &&
                  OSSL_PROVIDER_load(nullptr, "default") != nullptr &&
                  OSSL_PROVIDER_load(nullptr, kProviderName) != nullptr &&
                  EVP_set_default_properties(nullptr, "?provider=default") == 1 &&
                  RAND_set_seed_source_type(nullptr, kSeedSourceName, "provider=quilbex-hw") == 1;
    });
    return g_ready;
}

} // namespace

// A failure is final for the process, since loading is not tried again. Every later call returns
// false, but the log line appears once.
bool hw_key_setup() {
    if(load_providers()) return true;
    static std::once_flag reported;
    std::call_once(reported, [] { ORVO_LOG_E(TAG, "Device key provider cannot be loaded"); });
    return false;
}

uint64_t hw_rng_bytes_drawn() {
    return g_rng_bytes.load();
}

// The caller owns the returned key and frees it with EVP_PKEY_free; the certificate's own key is
// only borrowed. An RSA or P-384 certificate ends in null at the first check.
EVP_PKEY* hw_key_from_certificate(X509* certificate) {
    if(!hw_key_setup()) return nullptr;
    EVP_PKEY* pub = X509_get0_pubkey(certificate);
    if(!pub || !EVP_PKEY_is_a(pub, "EC") || EVP_PKEY_get_bits(pub) != 256) return nullptr;
    uint8_t point[65];
    size_t len = 0;
    if(EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point), &len) != 1 ||
       len != 65) {
        return nullptr;
    }
    // The explicit property overrides the preference for the default provider, so "EC" resolves to
    // the key manager above.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", "provider=quilbex-hw");
    EVP_PKEY* key = nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kGroup), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, len),
        OSSL_PARAM_construct_end(),
    };
    // The pair selection includes the public bit, so km_import takes the point; it is not told of
    // any private part. The local point buffer may end with this function because the import
    // copies it.
    if(!ctx || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    return key;
}

} // namespace mongoose_port
