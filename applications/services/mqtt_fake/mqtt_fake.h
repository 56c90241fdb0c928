// Test double of the MQTT service (record "mqtt", entry mqtt_srv) for services that use the cloud
// link without a broker: what was published, and messages delivered as if from the cloud.
#pragma once

#include "mqtt.h"

#include <string>
#include <vector>

struct MqttFakePublished {
    MqttQos qos;
    std::string topic;
    std::string data;
};

/** Everything published since the last take, oldest first; forgets it. */
std::vector<MqttFakePublished> mqtt_fake_take_published(Mqtt* mqtt);
/** Runs the subscriptions of `topic` with the payload on the MQTT thread (returns once queued). */
void mqtt_fake_deliver(Mqtt* mqtt, const std::string& topic, const std::string& payload);
/** Sets the reported status as if the link changed, publishing StatusChanged on the MQTT thread
 * when it differs (returns once queued). */
void mqtt_fake_set_status(Mqtt* mqtt, MqttStatus status);
