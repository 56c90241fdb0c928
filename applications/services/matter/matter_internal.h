// Matter service internals: the service object, the request message and the co-processor frame.
// Private to the service, its command and its tests.
#pragma once

#include "matter.h"

#include <intercom.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/semaphore.h>
#include <core/timer.h>
#include <toolbox/api_lock.h>

#include <atomic>

#define MATTER_API_QUEUE_SIZE 4U
#define MATTER_RX_QUEUE_SIZE 4U
/** How long an asynchronous call waits for room, a frame for the link and a request for its answer. */
#define MATTER_API_TIMEOUT_MS 5000U
#define MATTER_TX_TIMEOUT_MS 5000U
#define MATTER_RESPONSE_TIMEOUT_MS 5000U
/** How long the start waits for the co-processor link. */
#define MATTER_LINK_WAIT_MS 2000U
#define MATTER_REBOOT_DELAY_MS 2500U
#define MATTER_WINDOW_DURATION_S 900U

#define MATTER_FRAME_SIZE 538U
#define MATTER_CD_MAX 512U
#define MATTER_HW_VERSION_STR_MAX 20U

#define MATTER_CD_SELECTION_PATH "/ext/apps_data/matter/cd_selection.txt"
#define MATTER_CD_PATH_FORMAT "/ext/apps_assets/matter/cd-%s.der"
/** Hardware version sent when the device has no valid OTP record. */
#define MATTER_FALLBACK_HW_VERSION 4U
#define MATTER_FALLBACK_HW_VERSION_STR "4.K22.B7.C2"

/** Custom event of the service loop: the co-processor link came (back) to Ok. */
#define MATTER_LOOP_EVENT_LINK_UP (1U << 0)

typedef enum : uint8_t {
    MatterIntercomFrameTypeInitialization = 0,
    MatterIntercomFrameTypeBackendReady = 1,
    MatterIntercomFrameTypeSwitchState = 2,
    MatterIntercomFrameTypeSwitchStartupMode = 3,
    MatterIntercomFrameTypeReset = 4,
    MatterIntercomFrameTypeCommission = 5,
    MatterIntercomFrameTypePairingCodes = 6,
    MatterIntercomFrameTypeCommissionStatus = 7,
    MatterIntercomFrameTypeFabricCountUpdate = 8,
    MatterIntercomFrameTypeMax = 9,
} MatterIntercomFrameType;

/** One message on the Matter channel, both directions: exactly 538 bytes, zero-filled. */
typedef struct __attribute__((packed)) {
    uint8_t type; /**< MatterIntercomFrameType */
    uint8_t alignment;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t hardware_version_num;
            char hardware_version_str[MATTER_HW_VERSION_STR_MAX];
            uint8_t alignment;
            uint8_t cd_data[MATTER_CD_MAX];
            uint16_t cd_length;
        } initialization;
        struct __attribute__((packed)) {
            uint8_t state;
        } switch_state;
        struct __attribute__((packed)) {
            uint8_t mode;
        } switch_startup_mode;
        struct __attribute__((packed)) {
            uint8_t success;
            char qr_code[256];
            char manual_code[27];
        } pairing_codes;
        struct __attribute__((packed)) {
            uint8_t status;
        } commission_status;
        struct __attribute__((packed)) {
            uint8_t fabric_count;
        } fabric_count_update;
        uint8_t payload[MATTER_FRAME_SIZE - 2];
    };
} MatterIntercomFrame;

static_assert(sizeof(MatterIntercomFrame) == MATTER_FRAME_SIZE, "Matter frames are 538 bytes");

/** What a blocking caller and the service share: the status cell, the lock and room for the
 * answer. Held by both sides; the last one to let go frees it, so a caller that stopped waiting
 * never leaves the service writing into its stack. */
typedef struct {
    std::atomic<int> holders;
    MatterStatus status;
    OrvoApiLock lock;
    union {
        MatterCommissioningInfo info;
        MatterCommissionedFabrics fabrics;
    } answer;
} MatterApiCall;

typedef struct {
    MatterApiMessageType type;
    union {
        struct {
            MatterSwitchState state;
        } set_switch_state;
        struct {
            MatterSwitchStartupMode mode;
        } set_switch_startup_mode;
        struct {
            MatterCommissioningInfo* info;
        } start_commissioning;
        struct {
            MatterCommissionedFabrics* fabrics;
        } get_fabrics;
        struct {
            MatterReboot reboot_mode;
        } factory_reset;
    } data;
    MatterStatus* status; /**< NULL for asynchronous calls */
    OrvoApiLock lock; /**< NULL for asynchronous calls */
    MatterApiCall* call; /**< the shared record of a blocking call, else NULL */
} MatterApiMessage;

struct Matter {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* api_queue; /**< MATTER_API_QUEUE_SIZE MatterApiMessage */
    OrvoMessageQueue* rx_queue; /**< MATTER_RX_QUEUE_SIZE MatterIntercomFrame */
    OrvoPubSub* pubsub;
    OrvoState* switch_state;
    Intercom* intercom;
    OrvoStateSub* link_sub;
    OrvoSemaphore* link_ok_sem; /**< released whenever the link comes to Ok */
    IntercomChannel* intercom_ch; /**< NULL until the link has been seen Ok */
    MatterCommissionedFabrics fabrics;
    MatterCertificationConfig cert_config;
    OrvoTimer* reboot_timer;
    /** Link-ups seen (moves on each time the link comes to Ok) and the one the backend was last
     * started for. */
    std::atomic<uint32_t> link_ups;
    std::atomic<bool> link_ok;
    uint32_t initialised_for;
    bool rx_drop_logged;
};

/** The service object, its queues and its loop; publishes nothing (tests run it in their thread). */
Matter* matter_alloc(void);
void matter_free(Matter* matter);

/** Certification declaration: reads the selection file and finds a usable declaration file. */
void matter_certification_read_config(MatterCertificationConfig* config);
/** Reads the declaration of `type` into data (at most MATTER_CD_MAX - 1 bytes); bytes read. */
size_t matter_certification_read_cd(MatterCertificationType type, uint8_t* data, size_t size);
/** The file word of a type ("production", "dev", "certification"). */
const char* matter_certification_file_word(MatterCertificationType type);
