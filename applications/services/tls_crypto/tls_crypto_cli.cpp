// The console command "tls_crypto_test": signs 800 random bytes with the device key again and again
// until ten passes are done, Ctrl+C or a broken terminal.
#include "tls_crypto_internal.h"

#include <cli/args.h>
#include <core/kernel.h>
#include <core/record.h>
#include <orvo_hal_random.h>

#include <print/firmware_stdio.h>

#define TLS_CRYPTO_TEST_PASSES 10U
#define TLS_CRYPTO_TEST_MAX_ERRORS 63U

extern "C" void tls_crypto_test_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    auto* tls_crypto = static_cast<TlsCrypto*>(orvo_record_open(RECORD_TLS_CRYPTO));
    uint32_t pass_start = orvo_get_tick();
    uint32_t passes = 0;
    uint32_t errors = 0;
    uint8_t data[TLS_CRYPTO_MESSAGE_MAX];
    TlsCryptoSignature signature;
    while(passes < TLS_CRYPTO_TEST_PASSES && !cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        orvo_hal_random_fill_buf(data, sizeof(data));
        if(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data, sizeof(data), &signature) != TlsCryptoStatusOk) {
            printf("\033[31mFailed to sign data\r\n\033[0m");
            errors++;
        } else if(errors > 0) {
            printf("\033[32mRecovered after %lu errors\r\n\033[0m", static_cast<unsigned long>(errors));
            errors = 0;
        }
        if(errors > TLS_CRYPTO_TEST_MAX_ERRORS) {
            printf("\033[33mMax error count reached in %lu s, retrying ...\r\n\033[0m",
                   static_cast<unsigned long>((orvo_get_tick() - pass_start) / orvo_ms_to_ticks(1000)));
            orvo_delay_ms(1000);
            passes++;
            pass_start = orvo_get_tick();
            errors = 0;
        }
    }
    orvo_record_close(RECORD_TLS_CRYPTO);
}
