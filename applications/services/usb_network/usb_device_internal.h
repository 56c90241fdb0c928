// The USB device side of the USB network adapter: its descriptor tables (CDC-NCM configuration,
// WebUSB and Microsoft OS 2.0 descriptors, strings) and the control requests of endpoint 0
// (standard, NCM class and vendor requests). Independent of the controller, so the tables and the
// request handling are tested alone. Private to applications/services/usb_network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usb_device {

constexpr uint16_t kVendorId = 0x3E21; // the maker's vendor id
constexpr uint16_t kProductId = 0x6213;
constexpr uint16_t kDeviceRelease = 0x0101;
constexpr const char* kManufacturer = "Quilbex";
constexpr const char* kProduct = "Quilbex USB Ethernet";
constexpr const char* kInterfaceName = "Network Interface";
constexpr uint8_t kVendorCodeWebUsb = 1;
constexpr uint8_t kVendorCodeMsOs20 = 2;
constexpr uint16_t kMsOs20DescriptorIndex = 7;
constexpr size_t kConfigurationSize = 94;
constexpr size_t kBosSize = 64;
constexpr size_t kMsOs20SetSize = 178;
constexpr size_t kStringCharsMax = 32;
constexpr uint16_t kMaxSegmentSize = 1514;
constexpr uint8_t kEndpointNotification = 0x81;
constexpr uint8_t kEndpointDataIn = 0x82;
constexpr uint8_t kEndpointDataOut = 0x02;

// What the strings of one device carry: its MCU unique id and the USB MAC address.
struct Identity {
    std::array<uint8_t, 12> uid{};
    std::array<uint8_t, 6> mac{};
};

std::vector<uint8_t> device_descriptor();
std::vector<uint8_t> device_qualifier();
// The configuration for one speed (bulk packets of 512 bytes at high speed, 64 at full speed); as
// the other-speed configuration its type is 7.
std::vector<uint8_t> configuration(bool high_speed, bool other_speed = false);
std::vector<uint8_t> bos();
std::vector<uint8_t> ms_os_20_descriptor_set();
// String descriptor `index` (0: the language list); nothing above 5.
std::optional<std::vector<uint8_t>> string_descriptor(uint8_t index, const Identity& identity);
// The WebUSB URL descriptor of the landing page: "http://" + `host` + ".local".
std::vector<uint8_t> webusb_url(const std::string& host);
// The host name of the landing page: the lower-case letters and digits of the device name.
std::string landing_page_host(const std::string& device_name);
// The MAC address of the device's own side: the host's with the lowest bit of its last byte
// inverted.
std::array<uint8_t, 6> device_side_mac(const std::array<uint8_t, 6>& host_mac);

// ---- Endpoint 0 -----------------------------------------------------------------------------------

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// The answer of one control transfer: stalled, or the data stage (IN: what goes to the host, at
// most wLength bytes; OUT and no data: empty).
struct Reply {
    bool stall = false;
    std::vector<uint8_t> data;
};

// The control requests of the device and the state they move (address, configuration, the data
// interface's alternate setting, NCM parameters). Used from one thread.
class Control {
public:
    explicit Control(Identity identity, std::string device_name = "Quilbex", bool high_speed = true);

    // One control transfer: its setup and, for OUT requests, the data stage the host sent.
    Reply handle(const SetupPacket& setup, const std::vector<uint8_t>& out_data = {});
    // A bus reset (or a detach): unaddressed, unconfigured.
    void reset();

    uint8_t address() const {
        return address_;
    }
    uint8_t configuration_value() const {
        return configuration_;
    }
    uint8_t data_alternate() const {
        return data_alternate_;
    }
    uint32_t ntb_input_size() const {
        return ntb_input_size_;
    }
    uint16_t packet_filter() const {
        return packet_filter_;
    }

private:
    std::optional<std::vector<uint8_t>> descriptor(uint16_t value, uint16_t index) const;
    Reply standard(const SetupPacket& setup);
    Reply ncm_class(const SetupPacket& setup, const std::vector<uint8_t>& out_data);
    Reply vendor(const SetupPacket& setup) const;

    Identity identity_;
    std::string device_name_;
    bool high_speed_;
    uint8_t address_ = 0;
    uint8_t configuration_ = 0;
    uint8_t data_alternate_ = 0;
    uint32_t ntb_input_size_;
    uint16_t packet_filter_ = 0;
};

// NTB parameters of the NCM function (the answer to GET_NTB_PARAMETERS, 28 bytes).
constexpr uint32_t kNtbInMaxSize = 8192;
constexpr uint32_t kNtbOutMaxSize = 8192;
constexpr uint16_t kNdpDivisor = 4;
constexpr uint16_t kNdpAlignment = 4;
std::vector<uint8_t> ntb_parameters();

} // namespace usb_device
