#include "tls_config.h"

#include <core/check.h>

void tls_config_init(TlsConfig* config) {
    orvo_check(config);
    config->client_cert_info.type = TlsClientCertTypeNone;
    config->client_cert_info.paths.certificate = nullptr;
    config->client_cert_info.paths.private_key = nullptr;
    config->is_server_cert_ignored = false;
}

TlsConfigValidationStatus tls_config_validate(const TlsConfig* config) {
    orvo_check(config);
    switch(config->client_cert_info.type) {
    case TlsClientCertTypeNone:
    case TlsClientCertTypeDevice:
        return TlsConfigValidationStatusOk;
    case TlsClientCertTypeCustom:
        return tls_config_validate_client_cert_paths(&config->client_cert_info.paths);
    default:
        return TlsConfigValidationStatusInvalidType;
    }
}

TlsConfigValidationStatus tls_config_validate_client_cert_paths(const TlsClientCertPaths* paths) {
    orvo_check(paths);
    if(!paths->certificate || paths->certificate[0] == '\0') {
        return TlsConfigValidationStatusClientCertNotSpecified;
    }
    if(!paths->private_key || paths->private_key[0] == '\0') {
        return TlsConfigValidationStatusPrivateKeyNotSpecified;
    }
    return TlsConfigValidationStatusOk;
}
