// CA storage: the bundle read through the storage service and parsed with OpenSSL into one shared
// certificate store. A damaged certificate is counted and skipped; the others stay.
#include "ca_storage.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#define TAG "CaStorage"

struct CaStorage {
    X509_STORE* chain;
    size_t count;
};

namespace {

constexpr size_t kReadChunk = 16384;

// Reads the bundle whole (size + 1 bytes with the terminating zero); false with the log line.
bool ca_storage_read_bundle(const char* path, std::vector<char>& text) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_E(TAG, "Failed to open CA bundle file: %s", path);
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            ORVO_LOG_E(TAG, "CA bundle file is empty");
        } else if(size > CA_STORAGE_BUNDLE_MAX) {
            ORVO_LOG_E(TAG, "CA bundle file size exceeds %llu KB",
                       static_cast<unsigned long long>(CA_STORAGE_BUNDLE_MAX / 1000));
        } else {
            text.assign(static_cast<size_t>(size) + 1, '\0');
            size_t done = 0;
            while(done < size) {
                const size_t n =
                    storage_file_read(file, text.data() + done, std::min(kReadChunk, static_cast<size_t>(size) - done));
                if(n == 0) break;
                done += n;
            }
            if(done != size) {
                ORVO_LOG_E(TAG, "Failed to read CA bundle file: expected %llu, read %llu bytes",
                           static_cast<unsigned long long>(size), static_cast<unsigned long long>(done));
            } else {
                ORVO_LOG_D(TAG, "Load CA bundle file OK");
                ok = true;
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    orvo_record_close(RECORD_STORAGE);
    return ok;
}

bool ca_storage_is_certificate_block(const char* name) {
    return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ||
           std::strcmp(name, PEM_STRING_X509_OLD) == 0;
}

// The TLS library's reason for the error it reported last ("" when it gave none).
std::string last_error_text() {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason ? reason : "";
}

// Adds every certificate of the PEM text; returns how many blocks could not be taken, and in
// `first_error` why the first of them was refused.
int ca_storage_parse(CaStorage* ca_storage, const std::vector<char>& text, std::string* first_error) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size() - 1));
    int failed = 0;
    auto refused = [&](const std::string& why) {
        if(failed++ == 0) *first_error = why.empty() ? "unreadable certificate" : why;
    };
    for(;;) {
        const int pending = BIO_pending(bio);
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        ERR_clear_error();
        if(PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if(ERR_GET_REASON(error) == PEM_R_NO_START_LINE || BIO_pending(bio) >= pending) break;
            refused(last_error_text()); // a block whose armour or base64 is broken
            continue;
        }
        if(ca_storage_is_certificate_block(name)) {
            const unsigned char* p = data;
            X509* cert = std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ? d2i_X509_AUX(nullptr, &p, length)
                                                                         : d2i_X509(nullptr, &p, length);
            if(cert && X509_STORE_add_cert(ca_storage->chain, cert) == 1) {
                ca_storage->count++;
            } else if(!cert) {
                refused(last_error_text());
            }
            X509_free(cert);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(bio);
    ERR_clear_error();
    return failed;
}

} // namespace

extern "C" CaStorage* ca_storage_alloc_from(const char* path) {
    // The bundle is read before the TLS library is first called: the start-up hook's launcher goes
    // on when the hook first waits (here for the storage), so the library's load, when this is
    // its first use, does not hold up the start
    std::vector<char> text;
    const bool read = ca_storage_read_bundle(path, text);
    void* memory = orvo_malloc(sizeof(CaStorage));
    auto* ca_storage = new(memory) CaStorage{X509_STORE_new(), 0};
    orvo_check(ca_storage->chain);
    if(read) {
        std::string why;
        const int failed = ca_storage_parse(ca_storage, text, &why);
        if(ca_storage->count == 0) {
            // What the TLS library found wrong, or that the text holds no certificate at all
            ORVO_LOG_E(TAG, "Failed to parse CA bundle file: %s", failed ? why.c_str() : "no certificate in the bundle");
        } else if(failed > 0) {
            ORVO_LOG_W(TAG, "Failed to parse %d certificates in the chain", failed);
        } else {
            ORVO_LOG_I(TAG, "Load CA bundle OK");
        }
    }
    return ca_storage;
}

extern "C" CaStorage* ca_storage_alloc_from_chain(CaStorageChain* chain) {
    orvo_check(chain);
    void* memory = orvo_malloc(sizeof(CaStorage));
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(chain);
    return new(memory) CaStorage{chain, static_cast<size_t>(sk_X509_OBJECT_num(objects))};
}

extern "C" CaStorage* ca_storage_alloc(void) {
    return ca_storage_alloc_from(CA_STORAGE_BUNDLE_PATH);
}

extern "C" void ca_storage_on_system_start(void) {
    orvo_record_create(RECORD_CA_STORAGE, ca_storage_alloc());
}

extern "C" CaStorageChain* ca_storage_get_cert_chain(CaStorage* ca_storage) {
    orvo_check(ca_storage);
    return ca_storage->chain;
}

extern "C" size_t ca_storage_get_cert_count(const CaStorage* ca_storage) {
    orvo_check(ca_storage);
    return ca_storage->count;
}
