// Storage service internals: the record, volumes, open entries, requests and the backend table.
// Private to the storage module.
#pragma once

#include <list>

#include <toolbox/api_lock.h>
#include <core/message_queue.h>
#include <core/event_flag.h>
#include <core/pubsub.h>
#include <core/string.h>
#include <core/thread.h>

#include <storage.h>
#include <storage_paths.h>

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType_Values;
typedef uint8_t StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus_Values;
typedef uint8_t StorageStatus;

const char* storage_data_status_text(StorageStatus status);

struct StorageData;

/** One open file or directory. */
struct StorageFile {
    File* file;
    void* file_data; // the backend's object
    OrvoString* path; // canonical request path as opened
    FS_AccessMode access_mode; // 0 for a directory; includes FSAM_WRITE for creating/truncating opens
    OrvoThreadId owner; // the thread that opened it
};

/** The volume backend. Every operation except equivalent_path gets the volume as context. */
struct FS_Api {
    struct {
        bool (*open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
        bool (*close)(void* ctx, File* file);
        uint32_t (*read)(void* ctx, File* file, void* buff, uint32_t count);
        uint32_t (*write)(void* ctx, File* file, const void* buff, uint32_t count);
        bool (*seek)(void* ctx, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(void* ctx, File* file);
        bool (*truncate)(void* ctx, File* file);
        uint64_t (*size)(void* ctx, File* file);
        bool (*sync)(void* ctx, File* file);
        bool (*eof)(void* ctx, File* file);
    } file;
    struct {
        bool (*open)(void* ctx, File* file, const char* path);
        bool (*close)(void* ctx, File* file);
        bool (*read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
        bool (*rewind)(void* ctx, File* file);
    } dir;
    struct {
        FS_Error (*stat)(void* ctx, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(void* ctx, const char* path);
        FS_Error (*mkdir)(void* ctx, const char* path);
        FS_Error (*fs_info)(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
        bool (*equivalent_path)(const char* path1, const char* path2);
        FS_Error (*rename)(void* ctx, const char* old_path, const char* new_path);
    } common;
    struct {
        FS_Error (*mount)(void* ctx);
        FS_Error (*unmount)(void* ctx);
        FS_Error (*format)(void* ctx);
        FS_Error (*info)(void* ctx, SDInfo* info);
        const char* (*prefix)(void* ctx);
    } storage;
};

struct StorageData {
    const FS_Api* fs_api;
    void* data;
    StorageStatus status;
    std::list<StorageFile>* files; // newest first
    uint32_t timestamp;
    bool read_only;
};

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
    StorageCommandCommonRename = 29, // a real rename within one volume
    // A read or write queued behind one of the same file by the same call: it answers 0 and leaves
    // the file as the one before left it when that one failed
    StorageCommandFileReadNext = 30,
    StorageCommandFileWriteNext = 31,
} StorageCommand_Values;
typedef uint8_t StorageCommand;

typedef union {
    struct {
        File* file;
        const char* path;
        FS_AccessMode access_mode;
        FS_OpenMode open_mode;
        OrvoThreadId thread_id;
        bool held_by_caller; // answer: refused for a handle of the caller's own thread
    } fopen;
    struct {
        File* file;
        void* buff;
        uint16_t bytes_to_read;
    } fread;
    struct {
        File* file;
        const void* buff;
        uint16_t bytes_to_write;
    } fwrite;
    struct {
        File* file;
        uint32_t offset;
        bool from_start;
    } fseek;
    struct {
        File* file;
        const char* path;
        OrvoThreadId thread_id;
        bool held_by_caller; // answer: refused for a handle of the caller's own thread
    } dopen;
    struct {
        File* file;
        FileInfo* fileinfo;
        char* name;
        uint16_t name_length;
    } dread;
    struct {
        const char* path;
        uint32_t* timestamp;
        OrvoThreadId thread_id;
    } ctimestamp;
    struct {
        const char* path;
        FileInfo* fileinfo;
        OrvoThreadId thread_id;
    } cstat;
    struct {
        const char* fs_path;
        uint64_t* total_space;
        uint64_t* free_space;
        bool* is_read_only;
        OrvoThreadId thread_id;
    } cfsinfo;
    struct {
        OrvoString* path;
        OrvoThreadId thread_id;
    } cresolvepath;
    struct {
        const char* path1;
        const char* path2;
        bool check_subdir;
        OrvoThreadId thread_id;
    } cequivpath;
    struct {
        const char* old_path;
        const char* new_path;
        OrvoThreadId thread_id;
    } crename;
    struct {
        File* file;
    } file;
    struct {
        const char* path;
        OrvoThreadId thread_id;
    } path;
    struct {
        const char* path;
        SDInfo* info;
        OrvoThreadId thread_id;
    } sdinfo;
    struct {
        bool readonly;
    } readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef struct {
    OrvoApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#define STORAGE_MESSAGE_QUEUE_SIZE 8

struct Storage {
    OrvoMessageQueue* message_queue;
    OrvoEventFlag* shutdown_gate; // bit 0: serving
    StorageData storage[ST_MAX];
    OrvoPubSub* pubsub;
    OrvoString* path_aliased;
    OrvoString* path_storage;
    uint32_t next_file_id;
    bool shut_down; // after the shutdown request: every request answers "not ready"
};

#define STORAGE_GATE_SERVING (1u << 0)

/** The service object, its start-up and one message. */
Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);
/** Serves messages until the thread is told to stop (tests) or forever. */
void storage_serve(Storage* app);
/** The service thread's entry. */
extern "C" int32_t storage_srv(void* context);

/** The volume of a canonical path (ST_MAX for none), exposed for tests; the other path rules are
 * in storage_paths.h. */
StorageType storage_get_type_by_path(const char* path);

/** Bound of the shutdown request sent from another service's callback (ms). */
#define STORAGE_SHUTDOWN_TIMEOUT_MS 5000u
