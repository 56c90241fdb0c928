// The USB network device: the "EX" interface follows the host's mount of the device. The USB host
// is the panel's cable: the device counts as mounted while VBUS is present (the power service's
// USB connection state), and as unmounted while it is gone.
#include "usb_network.h"
#include "dhserv.h"

#include <network.h>
#include <network_host.h>
#include <power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/sim_clock.h>

#include <array>
#include <memory>
#include <optional>

#define TAG "UsbGlue"

struct UsbNetwork {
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
constexpr uint32_t kEventPutTimeoutMs = 100;

struct UsbEvent {
    bool check_cable;
};

void set_state(UsbNetwork* usb, UsbNetworkState state) {
    const uint8_t value = state;
    orvo_state_set(usb->state, &value);
}

// Runs in the power service's thread: a bounded hand-over, dropped with a log line
void power_event(const void* message, void* context) {
    if(static_cast<const PowerEvent*>(message)->type != PowerEventUsbConnectionStateUpdate) return;
    const UsbEvent event{true};
    if(orvo_message_queue_put(static_cast<OrvoMessageQueue*>(context), &event, orvo_ms_to_ticks(kEventPutTimeoutMs)) !=
       OrvoStatusOk) {
        ORVO_LOG_W(TAG, "USB connection change dropped");
    }
}

} // namespace

extern "C" OrvoState* usb_network_get_state(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    return usb_network->state;
}

extern "C" UsbNetwork* usb_network_init(void) {
    orvo_record_open(RECORD_NETWORK);
    orvo_check(!g_usb);
    g_usb = new UsbNetwork{orvo_state_alloc(sizeof(uint8_t))};
    // At start the link is what the board brought up with the cable (plugged unless told otherwise)
    set_state(g_usb, UsbNetworkStateDown);
    if(network::iface_is_up(network::Iface::Usb)) usb_network_up(g_usb);
    iperf_start();
    orvo_record_create(RECORD_USB_NETWORK, g_usb);
    return g_usb;
}

extern "C" void usb_network_up(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    ORVO_LOG_I(TAG, "Mounted");
    network::iface_set_up(network::Iface::Usb, true);
    bool started = false;
    for(int i = 0; i < 10 && !started; i++) started = dhserv_init(DhcpServerConfig{});
    if(!started) ORVO_LOG_E(TAG, "Failed to start DHCP server");
    set_state(usb_network, UsbNetworkStateUp);
}

extern "C" void usb_network_down(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    ORVO_LOG_I(TAG, "Unmounted");
    dhserv_deinit();
    network::iface_set_up(network::Iface::Usb, false);
    set_state(usb_network, UsbNetworkStateDown);
}

extern "C" int32_t usb_srv(void* context) {
    (void)context;
    UsbNetwork* usb = usb_network_init();
    OrvoMessageQueue* events = orvo_message_queue_alloc(4, sizeof(UsbEvent));
    auto* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    orvo_pubsub_subscribe(power_get_pubsub(power), power_event, events);
    for(;;) {
        UsbEvent event;
        orvo_check(orvo_message_queue_get(events, &event, OrvoWaitForever) == OrvoStatusOk);
        const bool mounted = power_is_usb_connected(power);
        uint8_t state = UsbNetworkStateUnknown;
        orvo_state_get(usb->state, &state);
        if(mounted && state != UsbNetworkStateUp) usb_network_up(usb);
        if(!mounted && state == UsbNetworkStateUp) usb_network_down(usb);
    }
}
