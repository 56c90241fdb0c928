// The "crypto_backup" command: moves the co-processor's user-data area between the co-processor
// (channel CryptoBackup of the link) and the backup volume, as opaque bytes.
#include "crypto_backup.h"

#include <intercom.h>
#include <storage.h>

#include <cli/args.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <core/stream_buffer.h>

#include <print/firmware_stdio.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define TAG "CryptoBackup"

namespace {

constexpr size_t kHeaderSize = offsetof(CryptoBackupEvent, data);
constexpr uint32_t kPieces = CRYPTO_BACKUP_USER_DATA_SIZE / CRYPTO_BACKUP_PIECE_SIZE;
constexpr uint32_t kProgressPeriodMs = 100;
constexpr int kNoAnswer = -1;
constexpr const char* kTempPath = CRYPTO_BACKUP_FILE_PATH ".tmp";

// One transfer (one run of a sub-command that talks to the co-processor).
struct CryptoBackup {
    IntercomChannel* intercom_ch = nullptr;
    OrvoStreamBuffer* rx_buffer = nullptr; // the area as it arrives, 20480 bytes
    std::atomic<uint32_t> cmd{CryptoBackupCmdNack}; // the command of the last message received
    OrvoSemaphore* access_semaphore = nullptr; // released by every message received
    // Ask or Nack, the answer to the latest request (Read messages also release the semaphore,
    // so the answer is kept apart from them)
    std::atomic<int> answer{kNoAnswer};
    std::atomic<bool> overflow{false}; // more than the area arrived: the transfer is over
    CryptoBackupEvent request{};
};

// The channel's receive side outlives every transfer: the callback stays registered with the
// link after a run, so it reaches a transfer only while one is attached here.
struct CryptoBackupLink {
    std::mutex lock;
    CryptoBackup* active = nullptr;
};

CryptoBackupLink& link() {
    static CryptoBackupLink instance;
    return instance;
}

uint32_t read_u32(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

// Link receive thread: never waits. The data goes into the buffer as far as it has room; what
// does not fit ends the transfer.
void rx_callback(const void* data, size_t size, void* context) {
    auto* l = static_cast<CryptoBackupLink*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if(size < kHeaderSize) {
        ORVO_LOG_W(TAG, "Message of %u bytes dropped", (unsigned)size);
        return;
    }
    const uint32_t cmd = read_u32(bytes);
    std::lock_guard<std::mutex> guard(l->lock);
    CryptoBackup* b = l->active;
    if(!b) {
        ORVO_LOG_W(TAG, "Message %lu with no transfer running dropped", (unsigned long)cmd);
        return;
    }
    switch(cmd) {
    case CryptoBackupCmdRead: {
        // The length field, within its field and within what arrived
        size_t n = read_u32(bytes + 8);
        if(n > CRYPTO_BACKUP_PIECE_SIZE) n = CRYPTO_BACKUP_PIECE_SIZE;
        if(n > size - kHeaderSize) n = size - kHeaderSize;
        if(!b->overflow.load() && n > 0) {
            const size_t kept = orvo_stream_buffer_send(b->rx_buffer, bytes + kHeaderSize, n, 0);
            if(kept < n) {
                b->overflow = true;
                ORVO_LOG_W(TAG, "More data than the user-data area: transfer ended");
            }
        }
        break;
    }
    case CryptoBackupCmdAsk:
    case CryptoBackupCmdNack:
        b->answer = (int)cmd;
        break;
    case CryptoBackupCmdWrite:
        break;
    default:
        ORVO_LOG_W(TAG, "Message %lu dropped", (unsigned long)cmd);
        return;
    }
    b->cmd = cmd;
    orvo_semaphore_release(b->access_semaphore); // at most one waits: a full semaphore stays full
}

IntercomStatus link_status(Intercom* intercom) {
    IntercomStatus status = IntercomStatusUnknown;
    orvo_state_get(intercom_get_state(intercom), &status);
    return status;
}

enum class Answer {
    Ask,
    Other,
    None,
};

// Sends the request with `cmd` (the rest of the message as the last request left it) and waits
// for its answer.
Answer request(CryptoBackup* b, CryptoBackupCmd cmd) {
    b->request.cmd = cmd;
    b->answer = kNoAnswer;
    // The link takes a request within the answer's time or the co-processor is gone: a send never
    // waits for ever, so a dead link ends the run instead of holding the terminal.
    if(intercom_tx(b->intercom_ch, &b->request, sizeof(b->request), CRYPTO_BACKUP_TIMEOUT_MS) != sizeof(b->request)) {
        ORVO_LOG_W(TAG, "Request %lu not taken by the link", (unsigned long)cmd);
        return Answer::None;
    }
    const uint32_t start = orvo_get_tick();
    const uint32_t limit = orvo_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS);
    for(;;) {
        const int answer = b->answer.load();
        if(answer != kNoAnswer) return answer == CryptoBackupCmdAsk ? Answer::Ask : Answer::Other;
        const uint32_t elapsed = orvo_get_tick() - start;
        if(elapsed >= limit) return Answer::None;
        if(orvo_semaphore_acquire(b->access_semaphore, limit - elapsed) != OrvoStatusOk) {
            if(b->answer.load() == kNoAnswer) return Answer::None;
        }
    }
}

// A step with its two failure texts; prints the one that applies.
bool step(CryptoBackup* b, CryptoBackupCmd cmd, const char* timeout_text, const char* failed_text) {
    const Answer answer = request(b, cmd);
    if(answer == Answer::None) printf("%s", timeout_text);
    if(answer == Answer::Other) printf("%s", failed_text);
    return answer == Answer::Ask;
}

bool nwp_init(CryptoBackup* b) {
    return step(b, CryptoBackupCmdNwpInit, "\033[31mError: NWP initialization timeout\r\n\033[0m",
                "\033[31mError: NWP initialization failed\r\n\033[0m");
}

bool nwp_deinit(CryptoBackup* b) {
    return step(b, CryptoBackupCmdNwpDeinit, "\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m",
                "\r\n\033[31mError: NWP deinitialization failed\r\n\033[0m");
}

// Reads the whole area from the co-processor into `out`.
bool read_area(CryptoBackup* b, std::vector<uint8_t>& out) {
    if(!nwp_init(b)) return false;
    b->request.address = 0;
    if(!step(b, CryptoBackupCmdRead, "\033[31mError: User data read timeout\r\n\033[0m",
             "\033[31mError: User data read failed\r\n\033[0m")) {
        return false;
    }
    const uint32_t start = orvo_get_tick();
    const uint32_t limit = orvo_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS);
    for(;;) {
        const size_t got = orvo_stream_buffer_bytes_available(b->rx_buffer);
        const uint32_t elapsed = orvo_get_tick() - start;
        if(got >= CRYPTO_BACKUP_USER_DATA_SIZE || b->overflow.load() || elapsed >= limit) break;
        printf("\rProgress: %d%%, timeout: %ld s ", (int)(got * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
               (long)((limit - elapsed) / orvo_ms_to_ticks(1000)));
        fflush(stdout);
        orvo_delay_ms(kProgressPeriodMs);
    }
    // What the Read messages left in the semaphore
    orvo_semaphore_acquire(b->access_semaphore, orvo_ms_to_ticks(CRYPTO_BACKUP_TIMEOUT_MS));
    const bool deinit = nwp_deinit(b);
    const size_t got = orvo_stream_buffer_bytes_available(b->rx_buffer);
    if(b->overflow.load()) {
        printf("\033[31mError: Received more than %u bytes of user data\r\n\033[0m", CRYPTO_BACKUP_USER_DATA_SIZE);
        return false;
    }
    if(got != CRYPTO_BACKUP_USER_DATA_SIZE) {
        printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m", (int)got);
        return false;
    }
    printf("\rProgress: 100%% \r\n");
    out.resize(CRYPTO_BACKUP_USER_DATA_SIZE);
    size_t at = 0;
    while(at < out.size()) {
        const size_t n = orvo_stream_buffer_receive(b->rx_buffer, out.data() + at, out.size() - at, 0);
        if(n == 0) break;
        at += n;
    }
    return deinit && at == out.size();
}

// Writes the whole area into the co-processor.
bool write_area(CryptoBackup* b, const std::vector<uint8_t>& data) {
    if(!nwp_init(b)) return false;
    bool good = step(b, CryptoBackupCmdUserDataWipe, "\033[31mError: User data wipe timeout\r\n\033[0m",
                     "\033[31mError: User data wipe failed\r\n\033[0m");
    for(uint32_t piece = 0; good && piece < kPieces; piece++) {
        const uint32_t offset = piece * CRYPTO_BACKUP_PIECE_SIZE;
        b->request.address = offset;
        b->request.data_size = CRYPTO_BACKUP_PIECE_SIZE;
        memcpy(b->request.data, data.data() + offset, CRYPTO_BACKUP_PIECE_SIZE);
        good = step(b, CryptoBackupCmdWrite, "\033[31mError: User data write timeout\r\n\033[0m",
                    "\033[31mError: User data write failed\r\n\033[0m");
        if(good) {
            printf("\rProgress: %d%%, write: %u bytes ",
                   (int)((offset + CRYPTO_BACKUP_PIECE_SIZE) * 100 / CRYPTO_BACKUP_USER_DATA_SIZE), (unsigned)offset);
            fflush(stdout);
        }
    }
    if(good) printf("\rProgress: 100%%, write: %u bytes\r\n", CRYPTO_BACKUP_USER_DATA_SIZE);
    return nwp_deinit(b) && good;
}

// One transfer with the co-processor: the channel opened, a fresh buffer and semaphore, and the
// receive side attached for the time of `body`.
template <typename Body>
bool with_transfer(Body body) {
    auto* intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    bool result = false;
    if(link_status(intercom) != IntercomStatusOk) {
        printf("\033[31mError: Co-processor link is not up\r\n\033[0m");
    } else {
        CryptoBackup b;
        b.rx_buffer = orvo_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
        b.access_semaphore = orvo_semaphore_alloc(1, 0);
        b.intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, rx_callback, &link());
        {
            std::lock_guard<std::mutex> guard(link().lock);
            link().active = &b;
        }
        result = body(&b);
        {
            // A late message finds no transfer and is dropped
            std::lock_guard<std::mutex> guard(link().lock);
            link().active = nullptr;
        }
        orvo_semaphore_free(b.access_semaphore);
        orvo_stream_buffer_free(b.rx_buffer);
    }
    orvo_record_close(RECORD_INTERCOM);
    return result;
}

bool read_area_transfer(std::vector<uint8_t>& out) {
    return with_transfer([&](CryptoBackup* b) { return read_area(b, out); });
}

bool read_file(Storage* storage, std::vector<uint8_t>& out) {
    File* file = storage_file_alloc(storage);
    bool good = false;
    if(!storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_E(TAG, "Failed to open file");
    } else {
        out.assign(CRYPTO_BACKUP_USER_DATA_SIZE, 0);
        uint8_t extra = 0;
        if(storage_file_read(file, out.data(), out.size()) != out.size() || storage_file_read(file, &extra, 1) != 0) {
            ORVO_LOG_E(TAG, "Failed to read data from file");
        } else {
            good = true;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return good;
}

// Writes the file whole or not at all: a temporary file renamed into place, so a failed write
// never leaves a partial backup that later runs would take for one.
bool create_file(Storage* storage, const std::vector<uint8_t>& data) {
    if(storage_common_exists(storage, CRYPTO_BACKUP_FILE_PATH)) {
        ORVO_LOG_E(TAG, "File already exists");
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool good = false;
    if(!storage_file_open(file, kTempPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ORVO_LOG_E(TAG, "Failed to open file");
    } else if(storage_file_write(file, data.data(), data.size()) != data.size()) {
        ORVO_LOG_E(TAG, "Failed to write data to file");
    } else {
        good = true;
    }
    good = storage_file_close(file) && good;
    storage_file_free(file);
    if(good && storage_common_rename(storage, kTempPath, CRYPTO_BACKUP_FILE_PATH) != FSE_OK) {
        ORVO_LOG_E(TAG, "Failed to write data to file");
        good = false;
    }
    if(!good) storage_common_remove(storage, kTempPath);
    return good;
}

void ret(bool good) {
    printf("RET: %d\r\n", good ? 0 : 1);
}

void cmd_create(Storage* storage, OrvoString* args) {
    (void)args;
    std::vector<uint8_t> area;
    if(!read_area_transfer(area)) {
        ret(false);
        return;
    }
    if(create_file(storage, area)) {
        printf("\033[32mData successfully created to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(true);
    } else {
        printf("\033[31mError: Failed to create to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(false);
    }
}

void cmd_remove(Storage* storage, OrvoString* args) {
    if(orvo_string_cmp_str(args, "Yes") != 0) {
        printf("\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n\033["
               "0m");
        ret(false);
        return;
    }
    if(storage_common_remove(storage, CRYPTO_BACKUP_FILE_PATH) == FSE_OK) {
        printf("\033[32mFile %s removed successfully\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(true);
    } else {
        ORVO_LOG_E(TAG, "Failed to delete file");
        printf("\033[31mError: Failed to remove file %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(false);
    }
}

void cmd_restore(Storage* storage, OrvoString* args) {
    (void)args;
    std::vector<uint8_t> data;
    if(!read_file(storage, data)) {
        printf("\033[31mError: Failed to read data from %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(false);
        return;
    }
    if(with_transfer([&](CryptoBackup* b) { return write_area(b, data); })) {
        printf("\033[32mData successfully restored to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(true);
    } else {
        printf("\033[31mError: Failed to restore data to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        ret(false);
    }
}

void cmd_verify(Storage* storage, OrvoString* args) {
    (void)args;
    std::vector<uint8_t> area, data;
    bool good = read_area_transfer(area);
    if(!good) {
        printf("\033[31mError: Failed to read user data\r\n\033[0m");
    } else if(!(good = read_file(storage, data))) {
        printf("\033[31mError: Failed to read data from file\r\n\033[0m");
    } else {
        good = area == data;
    }
    if(good) {
        printf("\033[32mData verification successful to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    } else {
        printf("\033[31mError: Data verification failed to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    }
    ret(good);
}

struct CryptoBackupSubCommand {
    const char* name;
    const char* help;
    void (*run)(Storage* storage, OrvoString* args);
};

const CryptoBackupSubCommand kSubCommands[] = {
    {"create", "create user_data NWP", cmd_create},
    {"remove", "remove user_data NWP", cmd_remove},
    {"restore", "restore user_data NWP", cmd_restore},
    {"verify", "verify user_data NWP", cmd_verify},
};

void usage() {
    printf("Usage:\r\n");
    printf("crypto_backup <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    for(const CryptoBackupSubCommand& sub : kSubCommands) {
        printf("\t%s%s - %s\r\n", sub.name, strlen(sub.name) < 9 ? "\t\t" : "\t", sub.help);
    }
}

} // namespace

extern "C" void crypto_backup_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* word = orvo_string_alloc();
    const CryptoBackupSubCommand* chosen = nullptr;
    if(args_read_string_and_trim(args, word)) {
        for(const CryptoBackupSubCommand& sub : kSubCommands) {
            if(orvo_string_cmp_str(word, sub.name) == 0) chosen = &sub;
        }
    }
    if(chosen) {
        auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
        chosen->run(storage, args);
        orvo_record_close(RECORD_STORAGE);
    } else {
        usage();
    }
    orvo_string_free(word);
}
