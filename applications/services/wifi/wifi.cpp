// The Wi-Fi service: one request at a time to the co-processor's station over the WifiControl
// channel, the "WL" interface brought up once joined and addressed, the saved network rejoined at
// start, Reconnecting while the station has lost the network.
#include "wifi.h"
#include "wifi_internal.h"

#include <device_name.h>
#include <intercom.h>
#include <mongoose_port.h>
#include <network.h>
#include <network_host.h>
#include <power.h>
#include <setting_provider.h>
#include <storage.h>
#include <usb_network.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/state.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#define TAG "WifiSrv"

namespace {

constexpr uint32_t kApiPutTimeoutMs = 5000;
constexpr uint32_t kPriorityPutTimeoutMs = 10;
constexpr uint32_t kResponsePutTimeoutMs = 200;
constexpr uint32_t kControlWriteTimeoutMs = 5000;
constexpr uint32_t kDataWriteTimeoutMs = 500;
constexpr uint32_t kDhcpTimeoutMs = 30000;

/** What a caller waits on. Shared by the caller and the service (two references), so that a caller
 * that stops waiting never leaves the service writing into memory that is gone. */
struct Waiter {
    std::atomic<int> refs{2};
    OrvoSemaphore* done = nullptr;
    WifiStatus status = WifiStatusMax;
    WifiScanResult results[WIFI_SCAN_RESULTS_MAX] = {};
    uint8_t count = 0;
};

void waiter_put(Waiter* w) {
    if(w && w->refs.fetch_sub(1) == 1) {
        orvo_semaphore_free(w->done);
        delete w;
    }
}

struct WifiMessage {
    WifiRequestType request_type;
    bool is_priority;
    Waiter* waiter; // NULL: nobody waits
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    uint8_t max_count;
};

struct WifiEvent {
    DeviceNameInfo device_name_info;
};

} // namespace

struct Wifi {
    OrvoEventLoop* loop;
    OrvoMessageQueue* api_queue;
    OrvoMessageQueue* event_queue;
    OrvoMessageQueue* priority_queue;
    OrvoMessageQueue* response_queue;
    OrvoMessageQueue* lease_queue; // WifiIpv4Settings from the DHCP client
    OrvoEventLoopTimer* dhcp_timer;
    OrvoState* state;
    Intercom* intercom;
    IntercomChannel* control;
    IntercomChannel* data;
    char host_name[64];
    bool netif_added;
    WifiMessage current;
    uint8_t request[WIFI_REQUEST_SIZE];
    bool is_processing;
    // DHCP on the WL interface
    bool dhcp_pending;
    bool dhcp_for_reconnect;
    uint32_t dhcp_xid;
    uint8_t mac[6];
    WifiIpConfig config_in_force;
};

namespace {

Wifi* g_wifi = nullptr;

// ---- Settings -------------------------------------------------------------------------------

const char* const kSecurityKeys[] = {"open",       "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition",
                                     "unsupported"};
const char* const kManagementKeys[] = {"static", "dhcp"};
const char* const kTypeKeys[] = {"v4", "v6"};
const uint8_t kSecurityDefault = WifiSecurityModeOpen;
const uint8_t kManagementDefault = WifiIpManagementDynamic;
const uint8_t kTypeDefault = WifiIpTypeV4;

const SettingProviderStringInterface kSsidInterface = {nullptr, "", WIFI_SSID_SIZE};
const SettingProviderStringInterface kPassphraseInterface = {nullptr, "", WIFI_PASSPHRASE_SIZE};
const SettingProviderEnumInterface kSecurityInterface = {kSecurityKeys, 8, 1, &kSecurityDefault};
const SettingProviderEnumInterface kManagementInterface = {kManagementKeys, 2, 1, &kManagementDefault};
const SettingProviderEnumInterface kTypeInterface = {kTypeKeys, 2, 1, &kTypeDefault};

bool ipv4_serialize(const SettingProviderSetting*, const void* field, OrvoString* out) {
    const auto* a = static_cast<const WifiIpv4*>(field);
    orvo_string_printf(out, "%hhu.%hhu.%hhu.%hhu", a->bytes[0], a->bytes[1], a->bytes[2], a->bytes[3]);
    return true;
}

bool ipv4_deserialize(const SettingProviderSetting*, const char* text, void* field) {
    WifiIpv4 a = {};
    return wifi_parse_ipv4(text, &a) ? (*static_cast<WifiIpv4*>(field) = a, true) : false;
}

void ipv4_default(void* field) {
    static_cast<WifiIpv4*>(field)->value = 0;
}

bool ipv6_serialize(const SettingProviderSetting*, const void*, OrvoString* out) {
    orvo_string_set_str(out, "not implemented");
    return true;
}

bool ipv6_deserialize(const SettingProviderSetting*, const char*, void*) {
    return true; // anything is accepted and the value stays as it is
}

void ipv6_default(void* field) {
    std::memset(field, 0, sizeof(WifiIpv6));
}

const SettingProviderCustomInterface kIpv4Interface = {nullptr,      ipv4_serialize, ipv4_deserialize,
                                                       ipv4_default, nullptr,        sizeof(WifiIpv4)};
const SettingProviderCustomInterface kIpv6Interface = {nullptr,      ipv6_serialize, ipv6_deserialize,
                                                       ipv6_default, nullptr,        sizeof(WifiIpv6)};

#define WIFI_OFFSET(member) offsetof(WifiSettingsV1, member)
const SettingProviderSetting kCredentials[] = {
    {"ssid", &kSsidInterface, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString},
    {"passphrase", &kPassphraseInterface, nullptr, offsetof(WifiCredentials, passphrase),
     SettingProviderSettingTypeString},
    {"security", &kSecurityInterface, nullptr, offsetof(WifiCredentials, security_mode), SettingProviderSettingTypeEnum},
};
const SettingProviderStructInterface kCredentialsInterface = {nullptr, kCredentials, 3};
const SettingProviderSetting kIpv4[] = {
    {"address", &kIpv4Interface, nullptr, offsetof(WifiIpv4Settings, address), SettingProviderSettingTypeCustom},
    {"mask", &kIpv4Interface, nullptr, offsetof(WifiIpv4Settings, mask), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv4Interface, nullptr, offsetof(WifiIpv4Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpv4StructInterface = {nullptr, kIpv4, 3};
const SettingProviderSetting kIpv6[] = {
    {"local", &kIpv6Interface, nullptr, offsetof(WifiIpv6Settings, local), SettingProviderSettingTypeCustom},
    {"global", &kIpv6Interface, nullptr, offsetof(WifiIpv6Settings, global), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv6Interface, nullptr, offsetof(WifiIpv6Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpv6StructInterface = {nullptr, kIpv6, 3};
const SettingProviderSetting kIpConfig[] = {
    {"management", &kManagementInterface, nullptr, offsetof(WifiIpConfig, mgmt), SettingProviderSettingTypeEnum},
    {"type", &kTypeInterface, nullptr, offsetof(WifiIpConfig, type), SettingProviderSettingTypeEnum},
    {"ipv4", &kIpv4StructInterface, nullptr, offsetof(WifiIpConfig, ip4), SettingProviderSettingTypeStruct},
    {"ipv6", &kIpv6StructInterface, nullptr, offsetof(WifiIpConfig, ip6), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kIpConfigInterface = {nullptr, kIpConfig, 4};
const SettingProviderSetting kSettings[] = {
    {"credentials", &kCredentialsInterface, nullptr, WIFI_OFFSET(credentials), SettingProviderSettingTypeStruct},
    {"ip_config", &kIpConfigInterface, nullptr, WIFI_OFFSET(ip_config), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kSettingsInterface = {nullptr, kSettings, 2};
const SettingProviderSetting kSettingsRoot = {nullptr, &kSettingsInterface, nullptr, 0, SettingProviderSettingTypeStruct};

void settings_prepare_dir() {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, WIFI_SETTINGS_DIR);
    orvo_record_close(RECORD_STORAGE);
}

void settings_load(WifiSettingsV1* settings) {
    settings_prepare_dir();
    SettingProvider* p = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    setting_provider_load(p, &kSettingsRoot, settings);
    setting_provider_free(p);
}

bool settings_save(const WifiSettingsV1* settings) {
    WifiSettingsV1 copy = *settings;
    copy.ip_config.ip4.dns.value = 0; // the DNS server of a static configuration is not kept
    settings_prepare_dir();
    SettingProvider* p = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(p, &kSettingsRoot, &copy);
    setting_provider_free(p);
    return ok;
}

void settings_reset() {
    settings_prepare_dir();
    SettingProvider* p = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    setting_provider_reset(p, &kSettingsRoot, nullptr);
    setting_provider_free(p);
}

// ---- State ----------------------------------------------------------------------------------

WifiState current_state(Wifi* wifi) {
    WifiInfo info;
    orvo_state_get(wifi->state, &info);
    return info.state;
}

void info_reset(WifiInfo* info) {
    std::memset(info, 0, sizeof(*info));
    info->rssi = -99;
}

void transition(Wifi* wifi, WifiState to, const WifiCredentials* credentials, const WifiIpConfig* config) {
    auto* info = static_cast<WifiInfo*>(orvo_state_acquire(wifi->state));
    const WifiState from = info->state;
    if(!wifi_state_transition_allowed(from, to)) {
        orvo_state_release(wifi->state);
        orvo_crash(wifi_state_transition_error(from, to));
    }
    const bool reset = to == WifiStateUnknown || (from == WifiStateUnknown && to == WifiStateDisconnected) ||
                       (to == WifiStateDisconnected && (from == WifiStateDisconnecting || from == WifiStateReconnecting));
    if(reset) info_reset(info);
    if(to == WifiStateConnecting && credentials) {
        std::memcpy(info->ssid, credentials->ssid, sizeof(info->ssid));
        info->ssid[sizeof(info->ssid) - 1] = 0;
        info->security_mode = credentials->security_mode;
    }
    if(to == WifiStateConnected && config) info->ip_config = *config;
    info->state = to;
    orvo_state_release(wifi->state);
}

// ---- Interface "WL" -------------------------------------------------------------------------

void net_down(Wifi* wifi) {
    wifi->dhcp_pending = false;
    orvo_event_loop_timer_stop(wifi->dhcp_timer);
    orvo_message_queue_reset(wifi->lease_queue);
    network::iface_set_up(network::Iface::Wifi, false);
    mongoose_dns_set_address(0);
}

void net_set_config(Wifi* wifi, const WifiIpConfig& config) {
    wifi->config_in_force = config;
    wifi->config_in_force.type = WifiIpTypeV4;
    mongoose_dns_set_address(config.ip4.dns.value);
    network::iface_set_up(network::Iface::Wifi, true);
}

void log_summary(Wifi* wifi) {
    WifiInfo info;
    orvo_state_get(wifi->state, &info);
    const WifiIpv4Settings& a = info.ip_config.ip4;
    ORVO_LOG_I(TAG,
               "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu\r\n\tIPv4 "
               "gateway:\t%hhu.%hhu.%hhu.%hhu\r\n\tIPv4 mask:\t%hhu.%hhu.%hhu.%hhu\r\n\tDNS "
               "address:\t%hhu.%hhu.%hhu.%hhu\r\n",
               info.ssid, a.address.bytes[0], a.address.bytes[1], a.address.bytes[2], a.address.bytes[3],
               a.gateway.bytes[0], a.gateway.bytes[1], a.gateway.bytes[2], a.gateway.bytes[3], a.mask.bytes[0],
               a.mask.bytes[1], a.mask.bytes[2], a.mask.bytes[3], a.dns.bytes[0], a.dns.bytes[1], a.dns.bytes[2],
               a.dns.bytes[3]);
}

/** Static: configured at once (true). DHCP: the DISCOVER goes out and the answer (or the time-out)
 * arrives on the loop later (false). */
bool net_up(Wifi* wifi, const WifiIpConfig& config, bool for_reconnect) {
    if(config.mgmt == WifiIpManagementStatic) {
        net_set_config(wifi, config);
        return true;
    }
    mongoose_dns_set_address(0);
    wifi->dhcp_pending = true;
    wifi->dhcp_for_reconnect = for_reconnect;
    wifi->dhcp_xid = orvo_get_tick() ^ 0x51B3C0DEu;
    orvo_message_queue_reset(wifi->lease_queue);
    ORVO_LOG_I(TAG, "Waiting for IP configuration");
    uint8_t frame[WIFI_DHCP_FRAME_MAX];
    const size_t size = wifi_dhcp_build_discover(wifi->mac, wifi->dhcp_xid, wifi->host_name, frame, sizeof(frame));
    if(wifi->data && intercom_tx(wifi->data, frame, size, kDataWriteTimeoutMs) != size) {
        ORVO_LOG_W(TAG, "intercom_tx timeout or incomplete send");
    }
    orvo_event_loop_timer_start(wifi->dhcp_timer, kDhcpTimeoutMs);
    return false;
}

// ---- Requests -------------------------------------------------------------------------------

void send_request(Wifi* wifi);
void try_next(Wifi* wifi);

void finish(Wifi* wifi, WifiStatus status) {
    if(!wifi->is_processing) return;
    Waiter* w = wifi->current.waiter;
    const bool priority = wifi->current.is_priority;
    if(w) {
        if(w->status == WifiStatusMax) w->status = status;
        orvo_semaphore_release(w->done);
        waiter_put(w);
    }
    if(!priority) {
        WifiMessage dropped;
        orvo_message_queue_get(wifi->api_queue, &dropped, 0);
    }
    wifi->is_processing = false;
    orvo_event_loop_pend_callback(
        wifi->loop, [](void* context) { try_next(static_cast<Wifi*>(context)); }, wifi);
}

void fail(Wifi* wifi, WifiStatus status) {
    ORVO_LOG_E(TAG, "Request type: %d failed with status: %d", wifi->current.request_type, status);
    finish(wifi, status);
}

void send_request(Wifi* wifi) {
    std::memset(wifi->request, 0, sizeof(wifi->request));
    wifi->request[0] = wifi->current.request_type;
    if(wifi->current.request_type == WifiRequestTypeConnect) {
        std::memcpy(&wifi->request[1], &wifi->current.credentials, sizeof(WifiCredentials));
    }
    if(intercom_tx(wifi->control, wifi->request, sizeof(wifi->request), kControlWriteTimeoutMs) != sizeof(wifi->request)) {
        fail(wifi, WifiStatusTimeout);
    }
}

void connect_failed_configuration(Wifi* wifi) {
    // The address could not be configured: a Disconnect takes the Connect's place
    if(wifi->current.waiter && wifi->current.waiter->status == WifiStatusMax) {
        wifi->current.waiter->status = WifiStatusConfigurationFailed;
    }
    wifi->current.request_type = WifiRequestTypeDisconnect;
    ORVO_LOG_I(TAG, "Disconnecting");
    transition(wifi, WifiStateDisconnecting, nullptr, nullptr);
    send_request(wifi);
}

void connected(Wifi* wifi) {
    transition(wifi, WifiStateConnected, nullptr, &wifi->config_in_force);
    log_summary(wifi);
}

void start(Wifi* wifi, const WifiMessage& msg) {
    wifi->current = msg;
    wifi->is_processing = true;
    const WifiStatus gate = wifi_state_check_request_type(current_state(wifi), msg.request_type);
    if(gate != WifiStatusOk) {
        fail(wifi, gate);
        return;
    }
    switch(msg.request_type) {
    case WifiRequestTypeInit:
        ORVO_LOG_I(TAG, "Initializing");
        send_request(wifi);
        break;
    case WifiRequestTypeDisconnect:
        ORVO_LOG_I(TAG, "Disconnecting");
        net_down(wifi);
        transition(wifi, WifiStateDisconnecting, nullptr, nullptr);
        send_request(wifi);
        break;
    case WifiRequestTypeScan:
        send_request(wifi);
        break;
    case WifiRequestTypeForget:
        ORVO_LOG_I(TAG, "Forgetting saved network");
        settings_reset();
        finish(wifi, WifiStatusOk);
        break;
    case WifiRequestTypeDeinit:
        ORVO_LOG_W(TAG, "Deinitializing due to error");
        net_down(wifi);
        transition(wifi, WifiStateUnknown, nullptr, nullptr);
        finish(wifi, WifiStatusOk);
        break;
    case WifiRequestTypeConnect:
        transition(wifi, WifiStateConnecting, &msg.credentials, nullptr);
        ORVO_LOG_I(TAG, "Connecting to \"%s\"", wifi->current.credentials.ssid); // never the passphrase
        send_request(wifi);
        break;
    default:
        fail(wifi, WifiStatusError);
        break;
    }
}

void try_next(Wifi* wifi) {
    if(wifi->is_processing) return;
    WifiMessage msg;
    if(orvo_message_queue_get(wifi->priority_queue, &msg, 0) == OrvoStatusOk) {
        start(wifi, msg);
        return;
    }
    if(orvo_message_queue_peek(wifi->api_queue, &msg, 0) == OrvoStatusOk) start(wifi, msg);
}

void on_priority(OrvoEventLoopObject*, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(wifi->is_processing) {
        // The request under way is cut short; its answer, if it comes, is dropped as late
        orvo_message_queue_reset(wifi->response_queue);
        if(wifi->dhcp_pending) {
            wifi->dhcp_pending = false;
            orvo_event_loop_timer_stop(wifi->dhcp_timer);
        }
        fail(wifi, WifiStatusError);
        wifi->is_processing = false;
    }
    try_next(wifi);
}

void on_api(OrvoEventLoopObject*, void* context) {
    try_next(static_cast<Wifi*>(context));
}

void rejoin_saved(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiSettingsV1 settings = {};
    settings_load(&settings);
    if(settings.credentials.ssid[0] == 0) {
        ORVO_LOG_I(TAG, "No SSID specified");
        return;
    }
    WifiMessage msg = {};
    msg.request_type = WifiRequestTypeConnect;
    msg.credentials = settings.credentials;
    msg.ip_config = settings.ip_config;
    if(orvo_message_queue_put(wifi->api_queue, &msg, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Saved network not joined: a request is waiting");
    }
}

void on_backend_info(Wifi* wifi, const uint8_t* r) {
    const uint8_t backend = r[4];
    WifiInfo info;
    orvo_state_get(wifi->state, &info);
    if(info.state == WifiStateConnected && backend == 2) {
        ORVO_LOG_W(TAG, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        net_down(wifi);
        transition(wifi, WifiStateReconnecting, nullptr, nullptr);
    } else if(info.state == WifiStateReconnecting && backend == 1) {
        ORVO_LOG_I(TAG, "Reconnected to \"%s\"", info.ssid);
        WifiIpConfig config = info.ip_config;
        WifiSettingsV1 saved = {};
        settings_load(&saved);
        if(saved.ip_config.mgmt == WifiIpManagementDynamic) config.mgmt = WifiIpManagementDynamic;
        if(net_up(wifi, config, true)) connected(wifi);
    } else if(info.state == WifiStateReconnecting && backend == 0) {
        transition(wifi, WifiStateDisconnected, nullptr, nullptr);
    }
    auto* value = static_cast<WifiInfo*>(orvo_state_acquire(wifi->state));
    if(value->state != WifiStateDisconnected && value->state != WifiStateUnknown) {
        std::memcpy(value->bssid, &r[5], 6);
        std::memcpy(&value->rssi, &r[12], 4);
        value->channel = (uint16_t)(r[16] | (r[17] << 8));
    }
    orvo_state_release(wifi->state);
}

void on_response(OrvoEventLoopObject*, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    uint8_t r[WIFI_RESPONSE_SIZE];
    while(orvo_message_queue_get(wifi->response_queue, r, 0) == OrvoStatusOk) {
        const uint8_t type = r[0];
        const WifiStatus status = static_cast<WifiStatus>(r[1]);
        if(type == WifiRequestTypeBackendInfo) {
            on_backend_info(wifi, r);
            continue;
        }
        if(!wifi->is_processing || type != wifi->current.request_type || wifi->dhcp_pending) {
            ORVO_LOG_W(TAG, "Co-processor answer of type %d dropped: no such request under way", type);
            continue;
        }
        if(status != WifiStatusOk) {
            if(type == WifiRequestTypeConnect || type == WifiRequestTypeDisconnect) {
                net_down(wifi);
                transition(wifi, WifiStateDisconnected, nullptr, nullptr);
            }
            fail(wifi, status >= WifiStatusMax ? WifiStatusError : status);
            continue;
        }
        switch(type) {
        case WifiRequestTypeInit:
            std::memcpy(wifi->mac, &r[4], 6);
            if(!wifi->netif_added) {
                orvo_record_open(RECORD_USB_NETWORK); // the USB interface exists first
                wifi->netif_added = true;
            }
            transition(wifi, WifiStateDisconnected, nullptr, nullptr);
            orvo_event_loop_pend_callback(wifi->loop, rejoin_saved, wifi);
            finish(wifi, WifiStatusOk);
            break;
        case WifiRequestTypeScan:
            if(Waiter* w = wifi->current.waiter) {
                uint8_t n = r[4 + WIFI_SCAN_RESULTS_MAX * sizeof(WifiScanResult)];
                if(n > WIFI_SCAN_RESULTS_MAX) n = WIFI_SCAN_RESULTS_MAX;
                if(n > wifi->current.max_count) n = wifi->current.max_count;
                std::memcpy(w->results, &r[4], n * sizeof(WifiScanResult));
                for(uint8_t i = 0; i < n; i++) w->results[i].ssid[WIFI_SSID_SIZE - 1] = 0;
                w->count = n;
            }
            finish(wifi, WifiStatusOk);
            break;
        case WifiRequestTypeConnect:
            if(net_up(wifi, wifi->current.ip_config, false)) {
                connected(wifi);
                WifiSettingsV1 s = {wifi->current.credentials, wifi->current.ip_config};
                settings_save(&s);
                finish(wifi, WifiStatusOk);
            }
            break;
        case WifiRequestTypeDisconnect:
            net_down(wifi);
            transition(wifi, WifiStateDisconnected, nullptr, nullptr);
            finish(wifi, WifiStatusOk);
            break;
        default:
            ORVO_LOG_W(TAG, "Co-processor answer of type %d dropped", type);
            break;
        }
    }
}

void on_lease(OrvoEventLoopObject*, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiIpv4Settings lease;
    while(orvo_message_queue_get(wifi->lease_queue, &lease, 0) == OrvoStatusOk) {
        if(!wifi->dhcp_pending) continue;
        wifi->dhcp_pending = false;
        orvo_event_loop_timer_stop(wifi->dhcp_timer);
        WifiIpConfig config = {};
        config.mgmt = WifiIpManagementDynamic;
        config.type = WifiIpTypeV4;
        config.ip4 = lease;
        net_set_config(wifi, config);
        connected(wifi);
        if(!wifi->dhcp_for_reconnect && wifi->is_processing && wifi->current.request_type == WifiRequestTypeConnect) {
            WifiSettingsV1 s = {wifi->current.credentials, wifi->current.ip_config};
            settings_save(&s);
            finish(wifi, WifiStatusOk);
        }
    }
}

void on_dhcp_timeout(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(!wifi->dhcp_pending) return;
    wifi->dhcp_pending = false;
    ORVO_LOG_E(TAG, "Failed to receive IP configuration");
    network::iface_set_up(network::Iface::Wifi, false);
    if(!wifi->dhcp_for_reconnect && wifi->is_processing && wifi->current.request_type == WifiRequestTypeConnect) {
        connect_failed_configuration(wifi);
        return;
    }
    WifiMessage msg = {};
    msg.request_type = WifiRequestTypeDisconnect;
    if(orvo_message_queue_put(wifi->api_queue, &msg, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Disconnect after the lost address not queued");
    }
}

void on_event(OrvoEventLoopObject*, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiEvent event;
    while(orvo_message_queue_get(wifi->event_queue, &event, 0) == OrvoStatusOk) {
        wifi_host_name(event.device_name_info.name, wifi->host_name, sizeof(wifi->host_name));
    }
}

// ---- Callbacks from other threads (bounded) ---------------------------------------------------

void control_rx(const void* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(size != WIFI_RESPONSE_SIZE) {
        ORVO_LOG_W(TAG, "Co-processor message of %u bytes dropped", (unsigned)size);
        return;
    }
    if(orvo_message_queue_put(wifi->response_queue, data, kResponsePutTimeoutMs) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "BUG: response queue overrun");
    }
}

void data_rx(const void* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiIpv4Settings lease;
    if(!wifi_dhcp_parse_ack(static_cast<const uint8_t*>(data), size, wifi->dhcp_xid, &lease)) return;
    if(orvo_message_queue_put(wifi->lease_queue, &lease, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "DHCP answer dropped");
    }
}

bool post_priority(Wifi* wifi, WifiRequestType type) {
    WifiMessage msg = {};
    msg.request_type = type;
    msg.is_priority = true;
    if(orvo_message_queue_put(wifi->priority_queue, &msg, kPriorityPutTimeoutMs) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Priority request timed out");
        return false;
    }
    return true;
}

void intercom_status_changed(const void* value, void* context) {
    const auto status = *static_cast<const IntercomStatus*>(value);
    if(status == IntercomStatusOk) {
        post_priority(static_cast<Wifi*>(context), WifiRequestTypeInit);
    } else if(status != IntercomStatusUnknown) {
        post_priority(static_cast<Wifi*>(context), WifiRequestTypeDeinit);
    }
}

void device_name_changed(const void* value, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiEvent event = {};
    event.device_name_info = *static_cast<const DeviceNameInfo*>(value);
    if(orvo_message_queue_put(wifi->event_queue, &event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Failed to deliver event");
    }
}

void power_event(const void* message, void* context) {
    const auto* event = static_cast<const PowerEvent*>(message);
    if(event->type != PowerEventShutdown) return;
    auto* wifi = static_cast<Wifi*>(context);
    const WifiState state = current_state(wifi);
    if(state == WifiStateConnected || state == WifiStateConnecting || state == WifiStateReconnecting) {
        post_priority(wifi, WifiRequestTypeDisconnect); // bounded: the power-off does not wait for it
    }
}

// ---- Blocking calls -----------------------------------------------------------------------------

WifiStatus call(Wifi* wifi, WifiMessage& msg, uint32_t timeout_ms, WifiScanResult* results, uint8_t* count) {
    orvo_check(wifi);
    auto* w = new Waiter();
    w->done = orvo_semaphore_alloc(1, 0);
    msg.waiter = w;
    // A Disconnect while a Connect is under way does not wait behind it
    const bool jump = msg.request_type == WifiRequestTypeDisconnect && current_state(wifi) == WifiStateConnecting;
    OrvoMessageQueue* queue = jump ? wifi->priority_queue : wifi->api_queue;
    msg.is_priority = jump;
    if(orvo_message_queue_put(queue, &msg, orvo_ms_to_ticks(kApiPutTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Request timed out");
        w->refs = 1;
        waiter_put(w);
        return WifiStatusTimeout;
    }
    const uint32_t wait = timeout_ms == OrvoWaitForever ? OrvoWaitForever : orvo_ms_to_ticks(timeout_ms);
    WifiStatus status = WifiStatusMax;
    if(orvo_semaphore_acquire(w->done, wait) == OrvoStatusOk) {
        status = w->status;
        if(results && count) {
            std::memcpy(results, w->results, w->count * sizeof(WifiScanResult));
            *count = w->count;
        }
    } else {
        ORVO_LOG_W(TAG, "No answer in time to request type %d", msg.request_type);
    }
    waiter_put(w);
    return status;
}

} // namespace

// ---- Public --------------------------------------------------------------------------------------

extern "C" OrvoState* wifi_get_state(Wifi* wifi) {
    orvo_check(wifi);
    return wifi->state;
}

extern "C" WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    orvo_check(wifi && info);
    orvo_state_get(wifi->state, info);
    return WifiStatusOk;
}

extern "C" WifiStatus wifi_scan_timeout(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count,
                                        uint32_t timeout_ms) {
    orvo_check(results && count && max_count);
    WifiMessage msg = {};
    msg.request_type = WifiRequestTypeScan;
    msg.max_count = max_count;
    return call(wifi, msg, timeout_ms, results, count);
}

extern "C" WifiStatus wifi_connect_timeout(Wifi* wifi, const WifiCredentials* credentials,
                                           const WifiIpConfig* ip_config, uint32_t timeout_ms) {
    orvo_check(credentials && ip_config);
    WifiMessage msg = {};
    msg.request_type = WifiRequestTypeConnect;
    msg.credentials = *credentials;
    msg.ip_config = *ip_config;
    return call(wifi, msg, timeout_ms, nullptr, nullptr);
}

extern "C" WifiStatus wifi_disconnect_timeout(Wifi* wifi, uint32_t timeout_ms) {
    WifiMessage msg = {};
    msg.request_type = WifiRequestTypeDisconnect;
    return call(wifi, msg, timeout_ms, nullptr, nullptr);
}

extern "C" WifiStatus wifi_forget_timeout(Wifi* wifi, uint32_t timeout_ms) {
    WifiMessage msg = {};
    msg.request_type = WifiRequestTypeForget;
    return call(wifi, msg, timeout_ms, nullptr, nullptr);
}

extern "C" WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    return wifi_scan_timeout(wifi, results, count, max_count, OrvoWaitForever);
}

extern "C" WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    return wifi_connect_timeout(wifi, credentials, ip_config, OrvoWaitForever);
}

extern "C" WifiStatus wifi_disconnect(Wifi* wifi) {
    return wifi_disconnect_timeout(wifi, OrvoWaitForever);
}

extern "C" WifiStatus wifi_forget(Wifi* wifi) {
    return wifi_forget_timeout(wifi, OrvoWaitForever);
}

extern "C" int32_t wifi_srv(void* context) {
    (void)context;
    auto* wifi = new Wifi();
    wifi->loop = orvo_event_loop_alloc();
    wifi->api_queue = orvo_message_queue_alloc(1, sizeof(WifiMessage));
    wifi->event_queue = orvo_message_queue_alloc(4, sizeof(WifiEvent));
    wifi->priority_queue = orvo_message_queue_alloc(1, sizeof(WifiMessage));
    wifi->response_queue = orvo_message_queue_alloc(4, WIFI_RESPONSE_SIZE);
    wifi->lease_queue = orvo_message_queue_alloc(2, sizeof(WifiIpv4Settings));
    wifi->dhcp_timer = orvo_event_loop_timer_alloc(wifi->loop, on_dhcp_timeout, OrvoEventLoopTimerTypeOnce, wifi);
    wifi->state = orvo_state_alloc(sizeof(WifiInfo));
    {
        auto* info = static_cast<WifiInfo*>(orvo_state_acquire(wifi->state));
        info_reset(info);
        orvo_state_release(wifi->state);
    }
    wifi_host_name("Quilbex", wifi->host_name, sizeof(wifi->host_name));
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->api_queue, OrvoEventLoopEventIn, on_api, wifi);
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->priority_queue, OrvoEventLoopEventIn, on_priority, wifi);
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->response_queue, OrvoEventLoopEventIn, on_response, wifi);
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->lease_queue, OrvoEventLoopEventIn, on_lease, wifi);
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->event_queue, OrvoEventLoopEventIn, on_event, wifi);

    wifi->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
    auto* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    orvo_pubsub_subscribe(power_get_pubsub(power), power_event, wifi);
    orvo_record_open(RECORD_NETWORK);
    auto* device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    orvo_state_subscribe(device_name_get_state(device_name), device_name_changed, wifi);
    g_wifi = wifi;
    orvo_record_create(RECORD_WIFI, wifi);
    // The channels: opening waits for the link, so it runs after the record exists
    wifi->control = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, control_rx, wifi);
    wifi->data = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, data_rx, wifi);
    IntercomStatus status = IntercomStatusUnknown;
    orvo_state_get_subscribe(intercom_get_state(wifi->intercom), &status, intercom_status_changed, wifi);
    if(status == IntercomStatusOk) post_priority(wifi, WifiRequestTypeInit);
    for(;;) orvo_event_loop_run(wifi->loop);
}
