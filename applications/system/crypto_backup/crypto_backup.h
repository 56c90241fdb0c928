// The console command "crypto_backup": copies the network co-processor's user-data area (its
// cryptographic material, 20480 bytes, opaque to this device) to "/bkp/crypto_backup.bin" and back,
// compares the two, or deletes the file. Every run ends its output with "RET: 0" or "RET: 1".
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_FILE_PATH "/bkp/crypto_backup.bin"
#define CRYPTO_BACKUP_USER_DATA_SIZE 20480u
#define CRYPTO_BACKUP_PIECE_SIZE 512u
/** Each wait for the co-processor (an answer, the whole area) in milliseconds. */
#define CRYPTO_BACKUP_TIMEOUT_MS 15000u

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5, /**< acknowledge */
    CryptoBackupCmdNack = 6,
} CryptoBackupCmd;

/** One message on the CryptoBackup channel, both directions, little-endian. */
typedef struct __attribute__((packed)) {
    uint32_t cmd; /**< CryptoBackupCmd */
    uint32_t address; /**< byte offset in the user-data area (Write) */
    uint32_t data_size; /**< data bytes in use */
    uint8_t data[CRYPTO_BACKUP_PIECE_SIZE];
} CryptoBackupEvent;

/** Command table entry (exclusive): "create", "remove Yes", "restore", "verify". */
void crypto_backup_cli_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}

static_assert(sizeof(CryptoBackupEvent) == 524, "CryptoBackupEvent is 524 bytes on the wire");
#endif
