// The MQTT HTTP relay (thread "MqttHttpProxySrv"): the cloud calls the device's local HTTP API while
// the device is linked. A raw HTTP/1.1 request arrives on the session topic "http-request"; it is
// checked, sent to the device's own web server on loopback (marked, out of band, as coming from
// the cloud) and the raw response goes back to the request's Response Topic with its Correlation
// Data.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Service entry (thread "MqttHttpProxySrv"). Never returns. */
int32_t mqtt_http_proxy_srv(void* context);

#ifdef __cplusplus
}
#endif
