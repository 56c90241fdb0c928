// Validation of TLS client settings.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Stored settings can hold any number here: the fixed underlying type keeps every value a valid
 * one for the validation to refuse. */
typedef enum : uint32_t {
    TlsClientCertTypeNone = 0,
    TlsClientCertTypeDevice = 1, /* the device's own certificate */
    TlsClientCertTypeCustom = 2, /* files given by path */
    TlsClientCertTypeInvalid = 3,
} TlsClientCertType;

typedef enum {
    TlsConfigValidationStatusOk = 0,
    TlsConfigValidationStatusInvalidType = 1,
    TlsConfigValidationStatusClientCertNotSpecified = 2,
    TlsConfigValidationStatusPrivateKeyNotSpecified = 3,
} TlsConfigValidationStatus;

typedef struct {
    const char* certificate;
    const char* private_key;
} TlsClientCertPaths;

typedef struct {
    TlsClientCertType type;
    TlsClientCertPaths paths;
} TlsClientCertInfo;

typedef struct {
    TlsClientCertInfo client_cert_info;
    bool is_server_cert_ignored;
} TlsConfig;

/** Type None, no paths, server certificate verified. */
void tls_config_init(TlsConfig* config);
TlsConfigValidationStatus tls_config_validate(const TlsConfig* config);
TlsConfigValidationStatus tls_config_validate_client_cert_paths(const TlsClientCertPaths* paths);

#ifdef __cplusplus
}
#endif
