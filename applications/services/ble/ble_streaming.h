// The BLE state stream's object (ble_streaming.cpp). Private to applications/services/ble.
#pragma once

#include "ble_internal.h"

#include <core/thread.h>
#include <state_publisher.h>

#include <atomic>

#define BLE_STREAMING_DATA_SIZE 231U

#pragma pack(push, 1)
typedef struct {
    uint16_t num; /**< piece number within the message, from 0 */
    uint16_t count; /**< pieces of the message */
    uint16_t size; /**< data bytes in this piece */
} BleStreamingDataHeader;

/** The whole "HM10 Tx" value: the header and 231 data bytes (zero after a short piece's data). */
typedef struct {
    BleStreamingDataHeader header;
    uint8_t data[BLE_STREAMING_DATA_SIZE];
} BleStreamingData;
#pragma pack(pop)
static_assert(sizeof(BleStreamingData) == 237, "one HM10 Tx value");

typedef enum : uint32_t {
    BleStreamingEventFramePending = 1,
    BleStreamingEventIncreaseFramePeriod = 2,
    BleStreamingEventDecreaseFramePeriod = 4,
    BleStreamingEventFrameExit = 8,
} BleStreamingEvent;

struct BleStreaming {
    std::atomic<bool> run{false};
    OrvoMutex* lock = nullptr;
    OrvoSemaphore* wait_tx = nullptr;
    StatePublisher* publisher = nullptr;
    StatePublisherTransportHandle handle = STATE_PUBLISHER_TRANSPORT_NONE;
    std::atomic<OrvoEventLoop*> loop{nullptr};
    OrvoThread* thread = nullptr;
    SharedByteArray pending = nullptr;
    Ble* ble = nullptr;
    uint32_t period_ms = 1000;
    uint32_t packet_cnt = 0;
};

void ble_streaming_start(BleStreaming* streaming);
void ble_streaming_stop(BleStreaming* streaming);
/** Sends one message in pieces; true only when every piece was acknowledged. */
bool ble_streaming_send_data(BleStreaming* streaming, const uint8_t* data, size_t size);
void ble_stream_check_send_result_adjust_frame_period(BleStreaming* streaming, bool success);
void ble_stream_set_frame_period(BleStreaming* streaming, int32_t step);
uint32_t ble_streaming_period_ms(const BleStreaming* streaming);
