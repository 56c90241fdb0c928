// MQTT state streaming (thread "MqttStreamingSrv"): while the cloud asks for it ("stream-request"),
// an MQTT transport of the state publisher sends every encoded state message to the response topic
// the cloud chose, within the request's limits, until a stop, the expiry or the loss of the link.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Service entry (thread "MqttStreamingSrv"). Never returns. */
int32_t mqtt_streaming_srv(void* context);

#ifdef __cplusplus
}
#endif
