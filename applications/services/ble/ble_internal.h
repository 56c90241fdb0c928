// BLE service internals: the frames on the BLE channel, the system-command engine and the GATT
// service mirror. Private to applications/services/ble.
#pragma once

#include "ble.h"

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <toolbox/api_lock.h>

#include <array>
#include <string>

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;
typedef struct BleStreaming BleStreaming;

#define BLE_FRAME_MAX 1004U
#define BLE_FRAME_HEADER_SIZE 14U
#define BLE_CHAR_RECORD_HEADER_SIZE 9U
#define BLE_SERVICE_COUNT 6U
/** A system command that the co-processor does not answer ends with failure after this long. */
#define BLE_COMMAND_TIMEOUT_MS 3000U
/** A characteristic Request that gets no Response within this long releases its lock. */
#define BLE_RESPONSE_TIMEOUT_MS 2000U
#define BLE_SEND_TIMEOUT_MS 1000U

typedef enum : uint8_t {
    BleSystemCommandUnknown = 0,
    BleSystemCommandInit = 1,
    BleSystemCommandDeinit = 2,
    BleSystemCommandEnable = 3,
    BleSystemCommandDisable = 4,
    BleSystemCommandGetStatus = 5,
    BleSystemCommandSetStatus = 6,
    BleSystemCommandForgetPairing = 7,
    BleSystemCommandCount = 8,
} BleSystemCommand;

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

#pragma pack(push, 1)
typedef struct {
    uint8_t result;
    uint8_t command;
    uint16_t service_index;
    uint32_t num;
    uint8_t source;
    uint8_t frame_type;
    uint32_t data_size;
} BleIntercomFrameHeader;

typedef struct {
    uint16_t index;
    uint16_t data_size;
    uint8_t frame_type;
    uint32_t seq_num;
} BleCharacteristicDataHeader;
#pragma pack(pop)
static_assert(sizeof(BleIntercomFrameHeader) == BLE_FRAME_HEADER_SIZE, "frame header is 14 bytes");
static_assert(sizeof(BleCharacteristicDataHeader) == BLE_CHAR_RECORD_HEADER_SIZE, "record header is 9 bytes");
static_assert(sizeof(BleState) == 19, "BleState is 19 bytes");

/** Checks a frame received on the BLE channel; false (and the reason) when it must be dropped. */
bool ble_frame_check(const uint8_t* data, size_t size, const char** reason);

// ---- GATT service mirror ------------------------------------------------------------------------

typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
} BleServiceCommandEnum;

typedef enum : uint8_t {
    BleCharacteristicStateInit = 0,
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,
    BleCharacteristicStateModifiedRemote = 3,
    BleCharacteristicStateWaitResponse = 4,
} BleCharacteristicState;

typedef struct BleServiceObject BleServiceObject;
typedef void (*BleCharacteristicCallback)(BleServiceObject* service, uint16_t index, const uint8_t* data, size_t size,
                                          void* context);

typedef struct {
    uint16_t intercom_index;
    uint8_t initial_data_size;
    const char* name;
} BleCharacteristicConfig;

typedef struct {
    uint16_t index;
    uint16_t characteristic_count;
    const BleCharacteristicConfig* characteristics;
    const char* name;
    bool (*init)(BleServiceObject* service, void* context);
    bool (*run)(BleServiceObject* service, const uint8_t* data, size_t size, void* context);
    void (*deinit)(BleServiceObject* service, void* context);
} BleServiceConfig;

typedef struct {
    OrvoSemaphore* lock; /**< taken from a change until the matching Response */
    BleCharacteristicState state;
    uint32_t sequence_num;
    uint8_t max_data_size;
    uint8_t data_size;
    std::array<uint8_t, 255> value;
    uint32_t wait_since; /**< tick of the Request that waits for its Response */
    BleCharacteristicCallback update_callback;
    void* update_context;
    BleCharacteristicCallback tx_done_callback;
    void* tx_done_context;
    const BleCharacteristicConfig* config;
} BleCharacteristicObject;

/** One queued message of the service queue: a service frame (header and data). */
typedef struct {
    uint8_t service_index;
    uint16_t size;
    uint8_t bytes[BLE_FRAME_MAX];
} BleServiceMessage;

struct BleServiceObject {
    bool ready;
    const BleServiceConfig* config;
    BleCharacteristicObject* characteristics;
    OrvoMessageQueue* queue;
    OrvoMutex* service_lock;
    IntercomChannel* channel;
    OrvoSemaphore* frame_lock;
    std::string error;
    void* context; /**< per-service context (battery: last level and power state) */
    uint32_t sequence_num;
    Ble* ble;
};

/** The Battery Status power state (Battery Level Status layout). */
uint16_t ble_battery_power_state(bool charging);

/** The six services, by index. */
extern const BleServiceConfig* const BLE_SERVICE_CONFIGS[BLE_SERVICE_COUNT];

BleServiceObject* ble_service_alloc(const BleServiceConfig* config, OrvoMessageQueue* queue, IntercomChannel* channel,
                                    Ble* ble);
void ble_service_free(BleServiceObject* service);
void ble_service_enqueue_init(BleServiceObject* service);
void ble_service_enqueue_run(BleServiceObject* service);
void ble_service_enqueue_run_with_data(BleServiceObject* service, size_t size, const void* data);
void ble_service_process_mailbox(BleServiceObject* service, const uint8_t* frame, size_t size);
/** Processes one queued message on the BLE thread; the outcome (false: see ble_service_is_ready). */
bool ble_service_process(BleServiceObject* service, const BleServiceMessage* message);
bool ble_service_write_data(BleServiceObject* service, uint16_t index, const uint8_t* data, size_t size);
/** Sets a value locally (takes the characteristic's lock within 250 ms); no run is queued. */
bool ble_service_set_local(BleServiceObject* service, uint16_t index, const uint8_t* data, size_t size);
void ble_service_register_update_callback(BleServiceObject* service, uint16_t index, BleCharacteristicCallback cb,
                                          void* context);
void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleCharacteristicCallback cb, void* context);
void ble_service_deinit(BleServiceObject* service);
bool ble_service_is_ready(const BleServiceObject* service);
const char* ble_service_get_name(const BleServiceObject* service);
const char* ble_service_get_error(const BleServiceObject* service);
/** Releases characteristics whose Request waited longer than BLE_RESPONSE_TIMEOUT_MS (BLE thread). */
void ble_service_check_timeouts(BleServiceObject* service, uint32_t now);
/** Gives up waiting for the Response of one characteristic (its lock is released). */
void ble_service_release_characteristic(BleServiceObject* service, uint16_t index);

// ---- The service object ------------------------------------------------------------------------

typedef struct {
    BleSystemCommand command_code;
    OrvoApiLock lock; /**< NULL for internal commands */
    size_t data_size;
    uint8_t data[19];
    bool result;
    bool internal;
} BleCommand;

typedef struct {
    Ble* ble;
    OrvoMessageQueue* queue; /**< BleCommand* entries */
    OrvoMutex* current_command_lock;
    BleCommand* current_command;
    uint8_t frame[BLE_FRAME_MAX];
    size_t frame_size;
    OrvoEventLoopTimer* timeout_timer;
} BleCommandEngine;

typedef struct {
    BleUartRxCallback rx;
    void* rx_context;
    BleUartTxDoneCallback tx_done;
    void* tx_done_context;
} BleUartCallbacks;

struct Ble {
    BleServiceStatus status;
    OrvoMutex* ble_lock;
    OrvoSemaphore* mailbox_lock;
    uint8_t mailbox[1019];
    size_t mailbox_size;
    BleCommandEngine engine;
    OrvoMessageQueue* service_queue;
    OrvoEventLoop* loop;
    Intercom* intercom;
    IntercomChannel* channel;
    std::string error;
    BleServiceObject* services[BLE_SERVICE_COUNT];
    char peer_address[18];
    BleStreaming* streaming;
    OrvoPubSub* on_status_change;
    OrvoEventLoopTimer* response_timer;
    OrvoMutex* uart_lock; /**< guards the UART callbacks and the service pointers for other threads */
    BleUartCallbacks uart[BleUartChannelCount];
    BleUartSessionCallback session_callback;
    void* session_context;
    bool services_started;
};

/** Custom events of the BLE thread. */
#define BLE_EVENT_MAILBOX 0x01U
#define BLE_EVENT_PACKET_LOST 0x02U
#define BLE_EVENT_LINK_UP 0x04U
#define BLE_EVENT_LINK_ERROR 0x08U
#define BLE_EVENT_RESETUP 0x10U

/** Builds the service object (no thread, no link): for the service thread and tests. */
Ble* ble_alloc(void);
/** Called by the GATT services with the UART characteristic values the peer wrote. */
void ble_on_uart_value(Ble* ble, uint16_t service_index, uint16_t index, const uint8_t* data, size_t size);
void ble_on_uart_tx_done(Ble* ble, uint16_t service_index, uint16_t index);

// ---- HTTP tunnel and state stream ---------------------------------------------------------------

void ble_http_repeater_init(void);
void ble_http_repeater_start(Ble* ble);
void ble_http_repeater_stop(void);

BleStreaming* ble_streaming_alloc(Ble* ble);
void ble_streaming_update(BleStreaming* streaming, BleServiceStatus status);
