// The co-processor's key store over OpenSSL, in a library context of its own: the chip shares no
// crypto state with the firmware running in the same process.
#include "sim_coprocessor_keystore_internal.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim_coprocessor {

namespace {

namespace fs = std::filesystem;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const {
        EVP_PKEY_free(k);
    }
};
struct X509Free {
    void operator()(X509* x) const {
        X509_free(x);
    }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

constexpr long kValidDays = 20L * 365;

OSSL_LIB_CTX* chip_context() {
    return chip_crypto_context();
}

Pkey new_key() {
    return Pkey(EVP_PKEY_Q_keygen(chip_context(), nullptr, "EC", "P-256"));
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if(!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `cn`, signed by `issuer_key` (self-signed when issuer is null).
// `constraints`: the basic constraints; a certificate that is no CA is for TLS clients.
Cert issue(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, const char* constraints, const char* usage) {
    const bool ca = strstr(constraints, "CA:TRUE") != nullptr;
    Cert cert(X509_new_ex(chip_context(), nullptr));
    if(!cert) return nullptr;
    X509_set_version(cert.get(), 2);
    uint8_t serial[16];
    RAND_bytes_ex(chip_context(), serial, sizeof(serial), 0);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quilbex"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* issuer_cert = issuer ? issuer : cert.get();
    if(!add_ext(cert.get(), issuer_cert, NID_basic_constraints, constraints) ||
       !add_ext(cert.get(), issuer_cert, NID_key_usage, usage) ||
       !add_ext(cert.get(), issuer_cert, NID_subject_key_identifier, "hash") ||
       !add_ext(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always")) {
        return nullptr;
    }
    if(!ca && !add_ext(cert.get(), issuer_cert, NID_ext_key_usage, "clientAuth")) return nullptr;
    if(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

std::vector<uint8_t> der_of(X509* cert) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if(n <= 0) return {};
    std::vector<uint8_t> der(out, out + n);
    OPENSSL_free(out);
    return der;
}

std::string pem_of_key(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, (size_t)n);
    BIO_free(bio);
    return text;
}

std::string pem_of_cert(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, (size_t)n);
    BIO_free(bio);
    return text;
}

Pkey key_of_pem(const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), (int)text.size());
    EVP_PKEY* key = PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, chip_context(), nullptr);
    BIO_free(bio);
    return Pkey(key);
}

// A stored private key in PEM form, as written at provisioning: it is parsed when first used.
bool looks_like_private_key(const std::string& pem) {
    return pem.find("-----BEGIN ") != std::string::npos && pem.find("PRIVATE KEY-----") != std::string::npos &&
           pem.find("-----END ") != std::string::npos;
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool write_file(const fs::path& path, const std::string& data, bool secret) {
    FILE* f = fopen(path.c_str(), "wb");
    if(!f) return false;
    if(secret) fchmod(fileno(f), 0600);
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size() && fflush(f) == 0;
    return fclose(f) == 0 && ok;
}

std::string mac_text(const uint8_t* b) {
    char text[18];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

} // namespace

struct KeyStore::State {
    std::string folder;
    // The private keys as stored (PEM), parsed on their first signature: the chip's crypto library
    // starts up on its first use, which the start of the device need not wait for.
    std::string device_key_pem;
    std::string intermediate_key_pem;
    Pkey device_key;
    Pkey intermediate_key;
    std::vector<uint8_t> device_der;
    std::vector<uint8_t> intermediate_der;
    std::string root_pem;
    std::string wifi_mac;
    std::string ble_mac;
};

KeyStore::KeyStore() = default;
KeyStore::~KeyStore() {
    if(provisioner_.joinable()) provisioner_.join();
}

namespace {

// The files of a provisioned store, by name.
struct StoreFiles {
    std::string device_key, device_crt, intermediate_key, intermediate_crt, root_crt, identity;
};

const char* const kNames[] = {"device.key",       "device.der", "intermediate.key",
                              "intermediate.der", "root.pem",   "identity"};

std::string* field(StoreFiles& f, size_t i) {
    std::string* fields[] = {&f.device_key,       &f.device_crt, &f.intermediate_key,
                             &f.intermediate_crt, &f.root_crt,   &f.identity};
    return fields[i];
}

bool provision(StoreFiles& files) {
    Pkey root_key = new_key(), intermediate_key = new_key(), device_key = new_key();
    if(!root_key || !intermediate_key || !device_key) return false;
    uint8_t id[4];
    RAND_bytes_ex(chip_context(), id, sizeof(id), 0);
    char suffix[16];
    snprintf(suffix, sizeof(suffix), "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
    const std::string intermediate_cn = std::string("Quilbex Device CA ") + suffix;
    const std::string device_cn = std::string("quilbex-") + suffix;
    Cert root = issue(root_key.get(), "Quilbex Factory Root CA", nullptr, nullptr, "critical,CA:TRUE,pathlen:1",
                      "critical,keyCertSign,cRLSign");
    if(!root) return false;
    Cert intermediate = issue(intermediate_key.get(), intermediate_cn.c_str(), root.get(), root_key.get(),
                              "critical,CA:TRUE,pathlen:0", "critical,keyCertSign,cRLSign");
    if(!intermediate) return false;
    Cert device = issue(device_key.get(), device_cn.c_str(), intermediate.get(), intermediate_key.get(),
                        "critical,CA:FALSE", "critical,digitalSignature");
    if(!device) return false;
    files.device_key = pem_of_key(device_key.get());
    files.intermediate_key = pem_of_key(intermediate_key.get());
    const std::vector<uint8_t> dd = der_of(device.get()), id_der = der_of(intermediate.get());
    files.device_crt.assign(dd.begin(), dd.end());
    files.intermediate_crt.assign(id_der.begin(), id_der.end());
    files.root_crt = pem_of_cert(root.get());
    return true;
}

// Locally administered, unicast MAC addresses of the chip's Wi-Fi and BLE radios.
std::string make_identity() {
    uint8_t mac[6] = {};
    if(getrandom(mac, sizeof(mac), 0) != (ssize_t)sizeof(mac)) RAND_bytes(mac, sizeof(mac));
    mac[0] = (uint8_t)((mac[0] & 0xFC) | 0x02);
    std::string identity = "wifi_mac=" + mac_text(mac) + "\n";
    mac[5] = (uint8_t)(mac[5] + 1);
    identity += "ble_mac=" + mac_text(mac) + "\n";
    return identity;
}

// Writes the store whole into a staging folder, then puts it in place with one rename.
bool write_store(const std::string& dir, StoreFiles& files, std::string& error) {
    const fs::path store = fs::path(dir) / "keystore";
    const fs::path staging = fs::path(dir) / "keystore.tmp";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    ::chmod(dir.c_str(), 0700);
    ::chmod(staging.c_str(), 0700);
    for(size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); i++) {
        const bool secret = strstr(kNames[i], ".key") != nullptr;
        if(!write_file(staging / kNames[i], *field(files, i), secret)) {
            error = "key store " + staging.string() + ": cannot write " + kNames[i] + ": " + strerror(errno);
            return false;
        }
    }
    fs::rename(staging, store, ec);
    if(ec) {
        error = "key store " + store.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

bool KeyStore::open(const std::string& dir, std::string& error) {
    if(provisioner_.joinable()) provisioner_.join(); // an earlier open's provisioning
    StoreFiles files;
    bool have = false;
    if(!dir.empty()) {
        const fs::path store = fs::path(dir) / "keystore";
        std::error_code ec;
        if(fs::is_directory(store, ec)) {
            have = true;
            for(size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); i++) {
                if(!read_file(store / kNames[i], *field(files, i))) {
                    error = "key store " + store.string() + ": cannot read " + kNames[i];
                    return false;
                }
            }
        }
    }
    if(!have) {
        files.identity = make_identity();
        if(!dir.empty()) {
            // The chip's folder is there at once (its other state goes there too); the keys and
            // certificates are made beside the start of the board
            std::error_code ec;
            fs::create_directories(dir, ec);
            ::chmod(dir.c_str(), 0700);
            auto state = std::make_unique<State>();
            state->folder = (fs::path(dir) / "keystore").string();
            read_identity(files.identity, *state);
            std::lock_guard<std::mutex> g(lock_);
            state_ = std::move(state);
            provisioning_ = true;
            provisioner_ = std::thread([this, dir, identity = files.identity] { provision_into(dir, identity); });
            return true;
        }
        if(!provision(files)) {
            error = "key store: provisioning failed";
            return false;
        }
    }
    auto state = std::make_unique<State>();
    state->folder = dir.empty() ? "" : (fs::path(dir) / "keystore").string();
    state->device_key_pem = std::move(files.device_key);
    state->intermediate_key_pem = std::move(files.intermediate_key);
    state->device_der.assign(files.device_crt.begin(), files.device_crt.end());
    state->intermediate_der.assign(files.intermediate_crt.begin(), files.intermediate_crt.end());
    state->root_pem = files.root_crt;
    read_identity(files.identity, *state);
    if(!looks_like_private_key(state->device_key_pem) || !looks_like_private_key(state->intermediate_key_pem) ||
       state->device_der.empty() || state->intermediate_der.empty()) {
        error = "key store " + state->folder + ": a key or certificate cannot be parsed";
        return false;
    }
    std::lock_guard<std::mutex> g(lock_);
    state_ = std::move(state);
    return true;
}

void KeyStore::read_identity(const std::string& identity, State& state) {
    std::istringstream lines(identity);
    std::string line;
    while(std::getline(lines, line)) {
        if(line.rfind("wifi_mac=", 0) == 0) state.wifi_mac = line.substr(9);
        if(line.rfind("ble_mac=", 0) == 0) state.ble_mac = line.substr(8);
    }
}

void KeyStore::provision_into(const std::string& dir, const std::string& identity) {
    StoreFiles files;
    files.identity = identity;
    std::string error;
    bool ok = provision(files);
    if(!ok) error = "key store: provisioning failed";
    if(ok) ok = write_store(dir, files, error);
    std::lock_guard<std::mutex> g(lock_);
    if(ok) {
        state_->device_key_pem = std::move(files.device_key);
        state_->intermediate_key_pem = std::move(files.intermediate_key);
        state_->device_der.assign(files.device_crt.begin(), files.device_crt.end());
        state_->intermediate_der.assign(files.intermediate_crt.begin(), files.intermediate_crt.end());
        state_->root_pem = files.root_crt;
    } else {
        fprintf(stderr, "[coprocessor] %s\n", error.c_str());
    }
    provisioning_ = false;
    provisioned_.notify_all();
}

void KeyStore::wait_provisioned() const {
    std::unique_lock<std::mutex> g(lock_);
    provisioned_.wait(g, [this] { return !provisioning_; });
}

std::vector<uint8_t> KeyStore::certificate(uint8_t key_id) const {
    std::unique_lock<std::mutex> g(lock_);
    provisioned_.wait(g, [this] { return !provisioning_; });
    if(!state_) return {};
    if(key_id == kKeyDevice) return state_->device_der;
    if(key_id == kKeyIntermediate) return state_->intermediate_der;
    return {};
}

bool KeyStore::sign(uint8_t key_id, const uint8_t* message, size_t size, std::vector<uint8_t>& signature) const {
    std::unique_lock<std::mutex> g(lock_);
    provisioned_.wait(g, [this] { return !provisioning_; });
    if(!state_ || key_id > kKeyDevice) return false;
    Pkey& slot = key_id == kKeyDevice ? state_->device_key : state_->intermediate_key;
    if(!slot) slot = key_of_pem(key_id == kKeyDevice ? state_->device_key_pem : state_->intermediate_key_pem);
    if(!slot) return false;
    EVP_PKEY* key = slot.get();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    bool ok = EVP_DigestSignInit_ex(md, nullptr, "SHA256", chip_context(), nullptr, key, nullptr) == 1 &&
              EVP_DigestSign(md, nullptr, &len, message, size) == 1;
    if(ok) {
        signature.resize(len);
        ok = EVP_DigestSign(md, signature.data(), &len, message, size) == 1;
        signature.resize(ok ? len : 0);
    }
    EVP_MD_CTX_free(md);
    return ok;
}

std::string KeyStore::root_pem() const {
    std::unique_lock<std::mutex> g(lock_);
    provisioned_.wait(g, [this] { return !provisioning_; });
    return state_ ? state_->root_pem : "";
}

std::string KeyStore::wifi_mac() const {
    std::lock_guard<std::mutex> g(lock_);
    return state_ ? state_->wifi_mac : "";
}

std::string KeyStore::ble_mac() const {
    std::lock_guard<std::mutex> g(lock_);
    return state_ ? state_->ble_mac : "";
}

std::string KeyStore::folder() const {
    std::lock_guard<std::mutex> g(lock_);
    return state_ ? state_->folder : "";
}

OSSL_LIB_CTX* chip_crypto_context() {
    // One context for every chip of the process; the default provider only
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        return c;
    }();
    return ctx;
}

} // namespace sim_coprocessor
