/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP interface. The public functions only
 * choose the algorithm, the chunk size and the output form; digest_file() does the work for files
 * and digest_buffer() for memory. The string forms first collect the raw digest in a local array
 * and then turn it into hex. Bad arguments and OpenSSL failures stop at orvo_check, while file
 * errors are returned to the caller.
 */
#include "digest_calc.h"

#include "hex.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <openssl/evp.h>

namespace {

void digest_buffer(const EVP_MD* md, const void* buffer, size_t size, unsigned char* output) {
    unsigned int len = 0;
    // The digest is computed inside the argument of the check, so that argument has to be
    // evaluated in every build.
    orvo_check(EVP_Digest(buffer, size, output, &len, md, nullptr) == 1);
}

bool digest_file(const EVP_MD* md, size_t chunk, const ToolboxFs* fs, void* file, const char* path,
                 unsigned char* output, int* file_error) {
    orvo_check(fs && fs->ops);
    orvo_check(file);
    orvo_check(path);
    orvo_check(output);

    if(!fs->ops->file_open(file, path, ToolboxFileModeRead)) {
        // The error is fetched before the close, so that it describes the failed open.
        if(file_error) *file_error = fs->ops->file_get_error(file);
        fs->ops->file_close(file);
        return false;
    }

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    orvo_check(ctx);
    orvo_check(EVP_DigestInit_ex(ctx, md, nullptr) == 1);
    auto* buffer = static_cast<uint8_t*>(orvo_malloc(chunk));
    bool ok = true;
    for(;;) {
        size_t got = fs->ops->file_read(file, buffer, chunk);
        // The error is checked after each read, not only after an empty one. Bytes that arrive
        // together with an error still enter the digest before the loop ends.
        if(fs->ops->file_get_error(file) != ToolboxFileOk) {
            ok = false;
        }
        if(got > 0) orvo_check(EVP_DigestUpdate(ctx, buffer, got) == 1);
        if(got == 0 || !ok) break;
    }
    unsigned int len = 0;
    orvo_check(EVP_DigestFinal_ex(ctx, output, &len) == 1);
    EVP_MD_CTX_free(ctx);
    orvo_free(buffer);

    // Read before the close, so the caller gets the state left by reading and not by closing.
    if(file_error) *file_error = fs->ops->file_get_error(file);
    fs->ops->file_close(file);
    return ok;
}

// digest_size must fit md, since it alone decides how many digest bytes are turned into hex.
bool digest_string_file(const EVP_MD* md, size_t chunk, size_t digest_size, const ToolboxFs* fs, void* file,
                        const char* path, OrvoString* output, int* file_error) {
    orvo_check(output);
    unsigned char digest[EVP_MAX_MD_SIZE];
    bool ok = digest_file(md, chunk, fs, file, path, digest, file_error);
    hex_bytes_to_string(digest, digest_size, output);
    return ok;
}

} // namespace

bool md5_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, unsigned char* output, int* file_error) {
    // The chunk size affects the heap buffer and the number of reads, but not the digest.
    return digest_file(EVP_md5(), MD5_CALC_FILE_CHUNK, fs, file, path, output, file_error);
}

bool md5_string_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, OrvoString* output, int* file_error) {
    return digest_string_file(EVP_md5(), MD5_CALC_FILE_CHUNK, MD5_DIGEST_SIZE, fs, file, path, output, file_error);
}

bool sha256_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, unsigned char* output, int* file_error) {
    return digest_file(EVP_sha256(), SHA256_CALC_FILE_CHUNK, fs, file, path, output, file_error);
}

bool sha256_string_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, OrvoString* output, int* file_error) {
    return digest_string_file(EVP_sha256(), SHA256_CALC_FILE_CHUNK, SHA256_DIGEST_SIZE, fs, file, path, output,
                              file_error);
}

void sha256_calc_buffer(const void* buffer, size_t size, unsigned char* output) {
    // A null buffer is refused even when size is 0.
    orvo_check(buffer);
    orvo_check(output);
    digest_buffer(EVP_sha256(), buffer, size, output);
}

void sha256_string_calc_buffer(const void* buffer, size_t size, OrvoString* output) {
    orvo_check(buffer);
    orvo_check(output);
    unsigned char digest[SHA256_DIGEST_SIZE];
    digest_buffer(EVP_sha256(), buffer, size, digest);
    hex_bytes_to_string(digest, sizeof(digest), output);
}

void md5_calc_buffer(const void* buffer, size_t size, unsigned char* output) {
    orvo_check(buffer);
    orvo_check(output);
    digest_buffer(EVP_md5(), buffer, size, output);
}
