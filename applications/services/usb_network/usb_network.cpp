// The USB network device: the device side of the USB stack (endpoint 0 on the controller of the
// hardware layer) and the "EX" interface, which follows the host's mount of the device: up once the
// host has set the configuration, down when it unplugs, resets or suspends the bus.
#include "usb_network.h"
#include "dhserv.h"
#include "usb_device_internal.h"

#include <device_name.h>
#include <network.h>
#include <network_host.h>
#include <orvo_hal_usb.h>
#include <orvo_hal_version.h>
#include <setting_provider.h>
#include <storage.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/sim_clock.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#define TAG "UsbGlue"

struct UsbNetworkIpConfig {
    DhcpAddress address; // network order
    DhcpAddress netmask;
    DhcpAddress gateway;
};

struct UsbNetworkSettingsV1 {
    UsbNetworkIpConfig ip_config;
};

struct UsbNetwork {
    // The network interface: the host's stack carries "EX"; its hardware address is kept here
    std::array<uint8_t, 6> hw_address;
    DhcpServerConfig dhcp_config;
    UsbNetworkSettingsV1 settings;
    OrvoState* state;
};

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

/** The DHCP server on the USB interface: a UDP socket on the TCP/IP thread at device port 67. Its
 * answers go to the requesting address and port (a broadcast from the host would leave loopback). */
struct DhcpService {
    explicit DhcpService(asio::io_context& context) : socket(context) {}
    ~DhcpService() {
        if(id) network::socket_unregister(*id);
    }
    udp::socket socket;
    std::optional<network::SocketId> id;
    std::unique_ptr<DhcpServer> server;
    std::array<uint8_t, kDhcpMessageSize> rx{};
    udp::endpoint peer;
};

std::shared_ptr<DhcpService> g_dhcp; // used on the TCP/IP thread only

void dhcp_receive(std::shared_ptr<DhcpService> dhcp) {
    dhcp->socket.async_receive_from(asio::buffer(dhcp->rx), dhcp->peer,
                                    [dhcp](const boost::system::error_code& error, size_t size) {
                                        if(error) return; // closed
                                        network::TcpipBusy busy;
                                        auto reply = dhcp->server->handle(dhcp->rx.data(), size, sim_clock_now_ms());
                                        if(reply) {
                                            boost::system::error_code ignored;
                                            dhcp->socket.send_to(asio::buffer(*reply), dhcp->peer, 0, ignored);
                                        }
                                        dhcp_receive(dhcp);
                                    });
}

} // namespace

bool dhserv_init(const DhcpServerConfig& config) {
    bool started = false;
    network::tcpip_call([&] {
        g_dhcp.reset(); // any earlier instance stops first
        auto dhcp = std::make_shared<DhcpService>(network::tcpip_context());
        boost::system::error_code error;
        const auto address = asio::ip::make_address_v4(network::iface_address(network::Iface::Usb), error);
        if(error) return;
        dhcp->socket.open(udp::v4(), error);
        if(!error) network::fd_close_on_exec(dhcp->socket.native_handle());
        if(!error) dhcp->socket.bind(udp::endpoint(address, network::host_port(config.port)), error);
        if(error) {
            ORVO_LOG_E("UsbNet", "DHCP server: cannot listen: %s", error.message().c_str());
            return;
        }
        dhcp->id = network::socket_register(network::Proto::Udp, false, network::Iface::Usb,
                                            dhcp->socket.native_handle(), true);
        dhcp->server = std::make_unique<DhcpServer>(config);
        g_dhcp = dhcp;
        dhcp_receive(dhcp);
        started = true;
    });
    return started;
}

void dhserv_deinit() {
    network::tcpip_call([] {
        if(!g_dhcp) return;
        boost::system::error_code ignored;
        g_dhcp->socket.close(ignored);
        g_dhcp.reset(); // the leases are forgotten
    });
}

namespace {

/** The iperf server: TCP port 5001 of the USB interface only; it takes what a client sends and
 * throws it away (iperf 2's client measures the rate at which it could send). */
constexpr uint16_t kIperfPort = 5001;

struct IperfSession {
    network::TcpConnectionPtr connection;
    std::array<uint8_t, 16384> buffer{};
};

void iperf_read(std::shared_ptr<IperfSession> session) {
    session->connection->socket().async_read_some(boost::asio::buffer(session->buffer),
                                                  [session](const boost::system::error_code& error, size_t) {
                                                      network::TcpipBusy busy;
                                                      if(error) {
                                                          session->connection->close();
                                                          return;
                                                      }
                                                      iperf_read(session);
                                                  });
}

void iperf_start() {
    network::TcpListenerConfig config;
    config.device_port = kIperfPort;
    config.ifaces = {network::Iface::Usb};
    config.tag = "UsbNet";
    config.on_accept = [](const boost::system::error_code& error, network::TcpConnectionPtr connection) {
        if(error || !connection) return;
        if(!connection->counted()) {
            connection->abort();
            return;
        }
        auto session = std::make_shared<IperfSession>();
        session->connection = std::move(connection);
        iperf_read(session);
    };
    network::tcp_listen(std::move(config));
}

UsbNetwork* g_usb = nullptr;

// ---- Settings ---------------------------------------------------------------------------------------

constexpr const char* kSettingsPath = "/data/settings.json";

// "%lu.%lu.%lu.%lu", four numbers each at most 255, nothing after them
bool parse_address(const char* text, DhcpAddress& out) {
    unsigned long v[4];
    char tail;
    if(!text || sscanf(text, "%lu.%lu.%lu.%lu%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return false;
    for(int i = 0; i < 4; i++) {
        if(v[i] > 255) return false;
        out[i] = (uint8_t)v[i];
    }
    return true;
}

bool address_serialize(const SettingProviderSetting*, const void* field, OrvoString* out) {
    const auto* a = static_cast<const DhcpAddress*>(field);
    orvo_string_printf(out, "%hhu.%hhu.%hhu.%hhu", (*a)[0], (*a)[1], (*a)[2], (*a)[3]);
    return true;
}

bool address_deserialize(const SettingProviderSetting*, const char* text, void* field) {
    DhcpAddress a{};
    if(!parse_address(text, a)) return false;
    *static_cast<DhcpAddress*>(field) = a;
    return true;
}

const DhcpAddress kDefaultAddress{10, 0, 4, 20};
const DhcpAddress kDefaultNetmask{255, 255, 255, 0};
const DhcpAddress kDefaultGateway{0, 0, 0, 0};
const SettingProviderCustomInterface kAddressInterface = {nullptr, address_serialize, address_deserialize,
                                                          nullptr, &kDefaultAddress,  sizeof(DhcpAddress)};
const SettingProviderCustomInterface kNetmaskInterface = {nullptr, address_serialize, address_deserialize,
                                                          nullptr, &kDefaultNetmask,  sizeof(DhcpAddress)};
const SettingProviderCustomInterface kGatewayInterface = {nullptr, address_serialize, address_deserialize,
                                                          nullptr, &kDefaultGateway,  sizeof(DhcpAddress)};
const SettingProviderSetting kIpConfigFields[] = {
    {"address", &kAddressInterface, nullptr, offsetof(UsbNetworkIpConfig, address), SettingProviderSettingTypeCustom},
    {"netmask", &kNetmaskInterface, nullptr, offsetof(UsbNetworkIpConfig, netmask), SettingProviderSettingTypeCustom},
    {"gateway", &kGatewayInterface, nullptr, offsetof(UsbNetworkIpConfig, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpConfigInterface = {nullptr, kIpConfigFields, 3};
const SettingProviderSetting kSettingsFields[] = {
    {"ip_config", &kIpConfigInterface, nullptr, offsetof(UsbNetworkSettingsV1, ip_config),
     SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kSettingsInterface = {nullptr, kSettingsFields, 1};
const SettingProviderSetting kSettingsRoot = {nullptr, &kSettingsInterface, nullptr, 0, SettingProviderSettingTypeStruct};

// Read once at start, in the service's thread (its folder is /ext/apps_data/usb_srv)
void settings_load(UsbNetworkSettingsV1& settings) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, "/data");
    orvo_record_close(RECORD_STORAGE);
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, 1, nullptr, 0);
    setting_provider_load(provider, &kSettingsRoot, &settings);
    setting_provider_free(provider);
}

std::string address_text(const DhcpAddress& a) {
    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

void set_state(UsbNetwork* usb, UsbNetworkState state) {
    const uint8_t value = state;
    orvo_state_set(usb->state, &value);
}

// ---- The USB device ---------------------------------------------------------------------------------

constexpr size_t kEventQueueLength = 16;
std::atomic<uint32_t> g_events_dropped{0};

// Interrupt context: handed to the service thread without waiting; a full queue drops the event
// (counted; the host retries a control transfer that gets no answer)
void usb_event_isr(const OrvoHalUsbEvent* event, void* context) {
    if(orvo_message_queue_put(static_cast<OrvoMessageQueue*>(context), event, 0) != OrvoStatusOk) g_events_dropped++;
}

usb_device::Identity device_identity() {
    usb_device::Identity id;
    std::memcpy(id.uid.data(), orvo_hal_version_uid(), id.uid.size());
    std::memcpy(id.mac.data(), orvo_hal_version_get_usb_mac(), id.mac.size());
    return id;
}

// The device stack's state between events: configured (mounted by the host) and suspended.
struct UsbDeviceTask {
    usb_device::Control control{device_identity(), DEVICE_NAME_DEFAULT};
    bool mounted = false;
    bool suspended = false;
};

void mount(UsbNetwork* usb, UsbDeviceTask& task, const char* how) {
    ORVO_LOG_I(TAG, "%s", how);
    task.mounted = true;
    usb_network_up(usb);
}

void unmount(UsbNetwork* usb, UsbDeviceTask& task, const char* how) {
    if(!task.mounted) return;
    ORVO_LOG_I(TAG, "%s", how);
    task.mounted = false;
    usb_network_down(usb);
}

void handle_event(UsbNetwork* usb, UsbDeviceTask& task, const OrvoHalUsbEvent& event) {
    switch(event.type) {
    case OrvoHalUsbEventBusReset:
        task.control.reset();
        task.suspended = false;
        unmount(usb, task, "Unmounted");
        break;
    case OrvoHalUsbEventDisconnect:
        task.control.reset();
        task.suspended = false;
        unmount(usb, task, "Unmounted");
        break;
    case OrvoHalUsbEventSuspend:
        task.suspended = true;
        unmount(usb, task, "Suspended");
        break;
    case OrvoHalUsbEventResume:
        task.suspended = false;
        if(task.control.configuration_value() != 0 && !task.mounted) mount(usb, task, "Resumed");
        break;
    case OrvoHalUsbEventSetup: {
        const usb_device::SetupPacket setup{event.setup.bmRequestType, event.setup.bRequest, event.setup.wValue,
                                            event.setup.wIndex, event.setup.wLength};
        const std::vector<uint8_t> out(event.out_data, event.out_data + event.out_size);
        const usb_device::Reply reply = task.control.handle(setup, out);
        if(reply.stall) {
            orvo_hal_usb_device_stall(event.transfer);
        } else {
            orvo_hal_usb_device_reply(event.transfer, reply.data.data(), reply.data.size());
        }
        // The host set (or left) the configuration: mounted (or not)
        const bool configured = task.control.configuration_value() != 0;
        if(configured && !task.mounted) mount(usb, task, "Mounted");
        if(!configured) unmount(usb, task, "Unmounted");
        break;
    }
    }
    const uint32_t dropped = g_events_dropped.exchange(0);
    if(dropped) ORVO_LOG_W(TAG, "%lu USB events dropped", (unsigned long)dropped);
}

} // namespace

extern "C" OrvoState* usb_network_get_state(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    return usb_network->state;
}

extern "C" UsbNetwork* usb_network_init(void) {
    orvo_record_open(RECORD_NETWORK);
    orvo_check(!g_usb);
    g_usb = new UsbNetwork();
    g_usb->state = orvo_state_alloc(sizeof(uint8_t));
    g_usb->settings.ip_config = {kDefaultAddress, kDefaultNetmask, kDefaultGateway};
    settings_load(g_usb->settings);
    // The device's side of the link differs from the address the host uses (string 5)
    std::array<uint8_t, 6> host_mac{};
    std::memcpy(host_mac.data(), orvo_hal_version_get_usb_mac(), host_mac.size());
    g_usb->hw_address = usb_device::device_side_mac(host_mac);
    DhcpServerConfig& dhcp = g_usb->dhcp_config;
    dhcp.address = g_usb->settings.ip_config.address;
    dhcp.netmask = g_usb->settings.ip_config.netmask;
    dhcp.router = {0, 0, 0, 0};
    dhcp.port = 67;
    dhcp.dns = {0, 0, 0, 0};
    dhcp.domain = "usb";
    dhcp.max_lease_count = 3;
    const auto& a = g_usb->hw_address;
    ORVO_LOG_I("UsbNet", "EX %s/%s gateway %s, hardware address %02X:%02X:%02X:%02X:%02X:%02X",
               address_text(dhcp.address).c_str(), address_text(dhcp.netmask).c_str(),
               address_text(g_usb->settings.ip_config.gateway).c_str(), a[0], a[1], a[2], a[3], a[4], a[5]);
    // At start "EX" is what the board brought up with the cable (plugged by default), so clients that
    // reach the device right after start-up find it; the state, the DHCP server and every later
    // change follow the host's mount
    iperf_start();
    set_state(g_usb, UsbNetworkStateDown);
    orvo_record_create(RECORD_USB_NETWORK, g_usb);
    return g_usb;
}

extern "C" void usb_network_up(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    // The DHCP server first: a host that can reach the interface finds it answering
    bool started = false;
    for(int i = 0; i < 10 && !started; i++) started = dhserv_init(usb_network->dhcp_config);
    if(!started) ORVO_LOG_E(TAG, "Failed to start DHCP server");
    network::iface_set_up(network::Iface::Usb, true);
    set_state(usb_network, UsbNetworkStateUp);
}

extern "C" void usb_network_down(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    dhserv_deinit();
    network::iface_set_up(network::Iface::Usb, false);
    set_state(usb_network, UsbNetworkStateDown);
}

extern "C" int32_t usb_srv(void* context) {
    (void)context;
    UsbNetwork* usb = usb_network_init();
    OrvoMessageQueue* events = orvo_message_queue_alloc(kEventQueueLength, sizeof(OrvoHalUsbEvent));
    UsbDeviceTask task;
    // The device shows itself on the bus; the host's requests arrive as events
    orvo_hal_usb_device_start(usb_event_isr, events);
    for(;;) {
        OrvoHalUsbEvent event;
        orvo_check(orvo_message_queue_get(events, &event, OrvoWaitForever) == OrvoStatusOk);
        handle_event(usb, task, event);
    }
}
