// The USB network adapter's descriptor tables and endpoint 0 requests.
#include "usb_device_internal.h"

#include <cctype>
#include <cstdio>

namespace usb_device {

namespace {

// Descriptor types
constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfiguration = 2;
constexpr uint8_t kTypeString = 3;
constexpr uint8_t kTypeInterface = 4;
constexpr uint8_t kTypeEndpoint = 5;
constexpr uint8_t kTypeQualifier = 6;
constexpr uint8_t kTypeOtherSpeed = 7;
constexpr uint8_t kTypeInterfaceAssociation = 11;
constexpr uint8_t kTypeBos = 15;
constexpr uint8_t kTypeDeviceCapability = 16;
constexpr uint8_t kTypeCsInterface = 0x24;
// Device capability types
constexpr uint8_t kCapabilityUsb20Extension = 2;
constexpr uint8_t kCapabilityPlatform = 5;
// CDC
constexpr uint8_t kClassCdc = 2;
constexpr uint8_t kSubclassNcm = 0x0D;
constexpr uint8_t kClassCdcData = 0x0A;
constexpr uint8_t kProtocolNcmData = 1;
constexpr uint8_t kCdcHeader = 0x00;
constexpr uint8_t kCdcUnion = 0x06;
constexpr uint8_t kCdcEthernet = 0x0F;
constexpr uint8_t kCdcNcm = 0x1A;
// String indexes
constexpr uint8_t kStringManufacturer = 1;
constexpr uint8_t kStringProduct = 2;
constexpr uint8_t kStringSerial = 3;
constexpr uint8_t kStringInterface = 4;
constexpr uint8_t kStringMac = 5;
// Platform capability UUIDs as they go on the wire (the first three fields little-endian)
constexpr std::array<uint8_t, 16> kWebUsbUuid = {0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47,
                                                 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65};
constexpr std::array<uint8_t, 16> kMsOs20Uuid = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                                 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint32_t kWindowsVersion = 0x06030000; // Windows 8.1
// Microsoft OS 2.0 descriptor types
constexpr uint16_t kMsOsSetHeader = 0;
constexpr uint16_t kMsOsConfigurationSubset = 1;
constexpr uint16_t kMsOsFunctionSubset = 2;
constexpr uint16_t kMsOsCompatibleId = 3;
constexpr uint16_t kMsOsRegistryProperty = 4;
constexpr uint16_t kRegistryMultiString = 7;
constexpr const char* kInterfaceGuidsName = "DeviceInterfaceGUIDs";
constexpr const char* kInterfaceGuid = "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}";

// Requests
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kDirectionIn = 0x80;
// The low five bits name the recipient: 0xA1 & 0x1F is 1, an interface.
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientDevice = 0;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientEndpoint = 2;
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
// NCM class requests
constexpr uint8_t kSetEthernetPacketFilter = 0x43;
constexpr uint8_t kGetNtbParameters = 0x80;
constexpr uint8_t kGetNtbFormat = 0x83;
constexpr uint8_t kSetNtbFormat = 0x84;
constexpr uint8_t kGetNtbInputSize = 0x85;
constexpr uint8_t kSetNtbInputSize = 0x86;
constexpr uint8_t kInterfaceCommunication = 0;
constexpr uint8_t kInterfaceData = 1;
constexpr uint16_t kNtbMinInputSize = 2048; // the least an NCM function must take

// Appends descriptor fields in wire order, with calls chained through the returned reference. It
// knows nothing of descriptor lengths: callers write the length bytes themselves and must keep
// them in step with the fields that follow.
class Writer {
public:
    Writer& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Writer& u16(uint16_t v) {
        // Low byte first, as USB wants its multi-byte fields: 0x0210 goes out as 10 02.
        return u8((uint8_t)v).u8((uint8_t)(v >> 8));
    }
    Writer& u32(uint32_t v) {
        return u16((uint16_t)v).u16((uint16_t)(v >> 16));
    }
    template <size_t N>
    Writer& bytes(const std::array<uint8_t, N>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // ASCII text as UTF-16LE code units, with `terminators` zero code units after it
    Writer& utf16(const char* text, int terminators = 0) {
        // The cast to uint8_t comes before the widening to 16 bits, so a char above 0x7F is not
        // sign-extended into the high byte.
        for(const char* c = text; *c; c++) u16((uint8_t)*c);
        for(int i = 0; i < terminators; i++) u16(0);
        return *this;
    }
    std::vector<uint8_t> take() {
        // Moves the buffer out, so this has to be the last call on a Writer.
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
};

// The byte count that Writer::utf16 produces for the same arguments. Length fields precede the
// text they measure, so the size is computed here first; both calls must be given the same number
// of terminators.
uint16_t utf16_size(const char* text, int terminators = 0) {
    size_t n = 0;
    while(text[n]) n++;
    return (uint16_t)(2 * (n + (size_t)terminators));
}

Writer& endpoint(Writer& w, uint8_t address, uint8_t attributes, uint16_t size, uint8_t interval) {
    return w.u8(7).u8(kTypeEndpoint).u8(address).u8(attributes).u16(size).u8(interval);
}

// The `endpoints` count leaves out endpoint 0 and has to equal the number of endpoint descriptors
// written after this interface.
Writer& interface(Writer& w, uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls, uint8_t subclass,
                  uint8_t protocol, uint8_t string) {
    return w.u8(9).u8(kTypeInterface).u8(number).u8(alternate).u8(endpoints).u8(cls).u8(subclass).u8(protocol).u8(string);
}

std::vector<uint8_t> string_of(const std::string& text) {
    // The cut comes before the length is computed, so bLength describes the shortened text. With
    // 32 characters at most it is at most 2 + 2 * 32 = 66 and fits its single byte.
    const std::string cut = text.substr(0, kStringCharsMax);
    Writer w;
    w.u8((uint8_t)(2 + 2 * cut.size())).u8(kTypeString).utf16(cut.c_str());
    return w.take();
}

std::string hex(const uint8_t* bytes, size_t count, bool upper) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for(size_t i = 0; i < count; i++) {
        snprintf(two, sizeof(two), upper ? "%02X" : "%02x", bytes[i]);
        out += two;
    }
    return out;
}

Reply stall() {
    return Reply{true, {}};
}

Reply in(std::vector<uint8_t> data, uint16_t length) {
    // A host may ask for less than there is, such as the first 9 bytes of the configuration to
    // learn its total length. The data is cut to that, while the length fields inside still state
    // the full size. A longer request is not padded: 255 asked of the configuration gives 94
    // bytes.
    if(data.size() > length) data.resize(length);
    return Reply{false, std::move(data)};
}

} // namespace

std::vector<uint8_t> device_descriptor() {
    Writer w;
    // The class triple EF/02/01 tells the host that interface associations group the interfaces;
    // without it the association in the configuration could go unread. Release 0x0210 is what
    // makes a host ask for the BOS descriptor.
    w.u8(18).u8(kTypeDevice).u16(0x0210).u8(0xEF).u8(2).u8(1).u8(64);
    w.u16(kVendorId).u16(kProductId).u16(kDeviceRelease);
    w.u8(kStringManufacturer).u8(kStringProduct).u8(kStringSerial).u8(1);
    return w.take();
}

std::vector<uint8_t> device_qualifier() {
    Writer w;
    // Repeats the version, class triple, packet size and configuration count of
    // device_descriptor(), so a change there belongs here too. The last byte is reserved.
    w.u8(10).u8(kTypeQualifier).u16(0x0210).u8(0xEF).u8(2).u8(1).u8(64).u8(1).u8(0);
    return w.take();
}

std::vector<uint8_t> configuration(bool high_speed, bool other_speed) {
    const uint16_t bulk = high_speed ? 512 : 64;
    Writer w;
    // The total length comes from a constant, not from the bytes written: 9 + 8 + 9 + 5 + 5 + 13 +
    // 6 + 7 + 9 + 9 + 7 + 7 = 94. Adding or resizing a descriptor below means changing
    // kConfigurationSize as well.
    w.u8(9).u8(other_speed ? kTypeOtherSpeed : kTypeConfiguration).u16(kConfigurationSize).u8(2).u8(1).u8(0);
    // The power field counts in steps of 2 mA, and bit 7 of the attributes is reserved and has to
    // be set.
    w.u8(0x80).u8(250); // bus powered, 500 mA
    // Interface association: interfaces 0 and 1 make the NCM function
    w.u8(8).u8(kTypeInterfaceAssociation).u8(kInterfaceCommunication).u8(2).u8(kClassCdc).u8(kSubclassNcm).u8(0).u8(0);
    // The class-specific descriptors that follow belong to this interface by position alone, so
    // they must stay between it and the next interface descriptor.
    interface(w, kInterfaceCommunication, 0, 1, kClassCdc, kSubclassNcm, 0, kStringInterface);
    w.u8(5).u8(kTypeCsInterface).u8(kCdcHeader).u16(0x0110);
    w.u8(5).u8(kTypeCsInterface).u8(kCdcUnion).u8(kInterfaceCommunication).u8(kInterfaceData);
    // Ethernet networking: MAC string, no statistics, segment size, no multicast or power filters
    w.u8(13).u8(kTypeCsInterface).u8(kCdcEthernet).u8(kStringMac).u32(0).u16(kMaxSegmentSize).u16(0).u8(0);
    // Capability bit 0 promises SET_ETHERNET_PACKET_FILTER, which ncm_class() answers. Setting a
    // further bit would invite requests that stall there.
    w.u8(6).u8(kTypeCsInterface).u8(kCdcNcm).u16(0x0100).u8(0x01); // packet filter
    // The interval is read differently by speed: 10 means every 10 ms at full speed, but 2^(10-1)
    // microframes of 125 us, or 64 ms, at high speed.
    endpoint(w, kEndpointNotification, 0x03, 64, 10);
    // Alternate 0 has no endpoints, so no data can flow until the host selects alternate 1 with
    // SET_INTERFACE. NCM relies on this to settle the NTB parameters first.
    interface(w, kInterfaceData, 0, 0, kClassCdcData, 0, kProtocolNcmData, 0);
    interface(w, kInterfaceData, 1, 2, kClassCdcData, 0, kProtocolNcmData, 0);
    // The two bulk endpoints share number 2; bit 7 of the address tells IN (0x82) from OUT (0x02).
    endpoint(w, kEndpointDataIn, 0x02, bulk, 0);
    endpoint(w, kEndpointDataOut, 0x02, bulk, 0);
    return w.take();
}

std::vector<uint8_t> bos() {
    Writer w;
    // The sizes add up to 5 + 24 + 28 + 7 = 64. A new capability changes both kBosSize and the
    // count of 3.
    w.u8(5).u8(kTypeBos).u16(kBosSize).u8(3);
    // WebUSB: version 1.00, vendor code, landing page string 1
    w.u8(24).u8(kTypeDeviceCapability).u8(kCapabilityPlatform).u8(0).bytes(kWebUsbUuid);
    // The host sends this vendor code back as bRequest, and Control::vendor() compares it with the
    // same constant.
    w.u16(0x0100).u8(kVendorCodeWebUsb).u8(1);
    // Microsoft OS 2.0: Windows version, descriptor set length, vendor code, no alternate enumeration
    w.u8(28).u8(kTypeDeviceCapability).u8(kCapabilityPlatform).u8(0).bytes(kMsOs20Uuid);
    // The host uses this length as the wLength of its request for the set, so kMsOs20SetSize must
    // equal what ms_os_20_descriptor_set() builds; a smaller value would cut the set short.
    w.u32(kWindowsVersion).u16(kMsOs20SetSize).u8(kVendorCodeMsOs20).u8(0);
    // USB 2.0 extension without link power management
    w.u8(7).u8(kTypeDeviceCapability).u8(kCapabilityUsb20Extension).u32(0);
    return w.take();
}

std::vector<uint8_t> ms_os_20_descriptor_set() {
    // Sizes are worked out from the inside outwards, because an outer header carries the length of
    // what it encloses. The name has 20 characters and a terminator: 2 * 21 = 42 bytes.
    const uint16_t name_size = utf16_size(kInterfaceGuidsName, 1);
    // 38 characters and two zero units make 80 bytes.
    const uint16_t data_size = utf16_size(kInterfaceGuid, 2); // the GUID, then an empty string
    // 10 bytes of fixed fields, then name and data: 10 + 42 + 80 = 132.
    const uint16_t property_size = (uint16_t)(10 + name_size + data_size);
    // Its own 8-byte header, the 20-byte compatible id and the property: 8 + 20 + 132 = 160. The
    // configuration subset adds 8 more, giving 168.
    const uint16_t function_size = (uint16_t)(8 + 20 + property_size);
    const uint16_t configuration_size = (uint16_t)(8 + function_size);
    Writer w;
    // The whole set is 10 + 168 = 178 bytes, the figure that bos() announces through
    // kMsOs20SetSize.
    w.u16(10).u16(kMsOsSetHeader).u32(kWindowsVersion).u16((uint16_t)(10 + configuration_size));
    w.u16(8).u16(kMsOsConfigurationSubset).u8(0).u8(0).u16(configuration_size);
    // The function is named by its first interface, the same one the interface association starts
    // with.
    w.u16(8).u16(kMsOsFunctionSubset).u8(kInterfaceCommunication).u8(0).u16(function_size);
    w.u16(20).u16(kMsOsCompatibleId);
    // The id is a fixed field of 8 bytes, filled up with zeros. It makes Windows pick its own NCM
    // driver without an INF file.
    const char compatible[8] = {'W', 'I', 'N', 'N', 'C', 'M', 0, 0};
    for(char c : compatible) w.u8((uint8_t)c);
    for(int i = 0; i < 8; i++) w.u8(0); // no sub-compatible id
    w.u16(property_size).u16(kMsOsRegistryProperty).u16(kRegistryMultiString);
    w.u16(name_size).utf16(kInterfaceGuidsName, 1);
    // A multi-string list ends with an empty string, hence the second zero unit after the one that
    // ends the GUID.
    w.u16(data_size).utf16(kInterfaceGuid, 2);
    return w.take();
}

std::optional<std::vector<uint8_t>> string_descriptor(uint8_t index, const Identity& identity) {
    switch(index) {
    case 0: {
        Writer w;
        // String 0 is a list of language codes rather than text: 0x0409 is US English, the single
        // entry.
        w.u8(4).u8(kTypeString).u16(0x0409);
        return w.take();
    }
    case kStringManufacturer:
        return string_of(kManufacturer);
    case kStringProduct:
        return string_of(kProduct);
    case kStringSerial:
        return string_of(hex(identity.uid.data(), identity.uid.size(), false));
    case kStringInterface:
        return string_of(kInterfaceName);
    case kStringMac:
        // CDC wants the MAC address as 12 upper-case hex digits without separators. The host takes
        // it for its own end of the link.
        return string_of(hex(identity.mac.data(), identity.mac.size(), true));
    default:
        return std::nullopt;
    }
}

std::vector<uint8_t> webusb_url(const std::string& host) {
    const std::string url = host + ".local";
    Writer w;
    // The length counts the 3 header bytes: "quilbex.local" has 13 characters, so it is 16. The
    // URL follows as plain bytes, not as UTF-16 like the string descriptors.
    w.u8((uint8_t)(3 + url.size())).u8(3).u8(0); // type 3 (URL), scheme 0 ("http://")
    std::vector<uint8_t> bytes = w.take();
    bytes.insert(bytes.end(), url.begin(), url.end());
    return bytes;
}

std::string landing_page_host(const std::string& device_name) {
    std::string host;
    for(char c : device_name) {
        // The cast matters where char is signed: isalnum and tolower are undefined for negative
        // values other than EOF.
        if(std::isalnum((unsigned char)c)) host += (char)std::tolower((unsigned char)c);
    }
    return host;
}

std::array<uint8_t, 6> device_side_mac(const std::array<uint8_t, 6>& host_mac) {
    std::array<uint8_t, 6> mac = host_mac;
    // The two ends of the link need different addresses. Flipping the last bit always gives
    // another one (0x44 becomes 0x45, 0xFF becomes 0xFE) and leaves the multicast and locally
    // administered bits of the first byte alone.
    mac[5] ^= 0x01;
    return mac;
}

std::vector<uint8_t> ntb_parameters() {
    Writer w;
    w.u16(28).u16(0x0001); // NTB-16 only
    // Largest IN block, then divisor, remainder and alignment for placing datagrams, then a
    // reserved field. The OUT line has the same layout, but its last field is the datagram limit.
    w.u32(kNtbInMaxSize).u16(kNdpDivisor).u16(0).u16(kNdpAlignment).u16(0);
    w.u32(kNtbOutMaxSize).u16(kNdpDivisor).u16(0).u16(kNdpAlignment).u16(1); // one datagram per NTB
    return w.take();
}

// ---- Endpoint 0 -----------------------------------------------------------------------------------

Control::Control(Identity identity, std::string device_name, bool high_speed)
    : identity_(identity), device_name_(std::move(device_name)), high_speed_(high_speed),
      ntb_input_size_(kNtbInMaxSize) {}

// Identity, device name and speed stay as constructed; only what the host negotiated goes back to
// its initial value.
void Control::reset() {
    address_ = 0;
    configuration_ = 0;
    data_alternate_ = 0;
    ntb_input_size_ = kNtbInMaxSize;
    packet_filter_ = 0;
}

std::optional<std::vector<uint8_t>> Control::descriptor(uint16_t value, uint16_t index) const {
    // The high byte of wValue is the descriptor type and the low byte the index: 0x0305 asks for
    // string 5, 0x0201 for a second configuration, which does not exist.
    const uint8_t type = (uint8_t)(value >> 8);
    const uint8_t number = (uint8_t)value;
    switch(type) {
    case kTypeDevice:
        return device_descriptor();
    case kTypeConfiguration:
        if(number != 0) return std::nullopt;
        return configuration(high_speed_);
    case kTypeOtherSpeed:
        if(number != 0) return std::nullopt;
        // Describes the speed not in use: a device running at high speed reports its 64-byte bulk
        // endpoints here, under type 7.
        return configuration(!high_speed_, true);
    case kTypeQualifier:
        return device_qualifier();
    case kTypeBos:
        return bos();
    case kTypeString:
        (void)index; // one language
        return string_descriptor(number, identity_);
    default:
        return std::nullopt;
    }
}

Reply Control::standard(const SetupPacket& s) {
    const uint8_t recipient = s.bmRequestType & kRecipientMask;
    const bool to_host = (s.bmRequestType & kDirectionIn) != 0;
    switch(s.bRequest) {
    case kGetDescriptor: {
        if(!to_host) return stall();
        auto d = descriptor(s.wValue, s.wIndex);
        // An unknown type or index becomes a stall, which is how a USB device says it lacks a
        // descriptor.
        if(!d) return stall();
        return in(std::move(*d), s.wLength);
    }
    case kSetAddress:
        // USB addresses have 7 bits, hence the limit of 127. A configured device keeps its address
        // until a reset or SET_CONFIGURATION 0.
        if(to_host || recipient != kRecipientDevice || s.wValue > 127 || configuration_ != 0) return stall();
        address_ = (uint8_t)s.wValue;
        return {};
    case kSetConfiguration:
        if(to_host || recipient != kRecipientDevice || s.wValue > 1 || address_ == 0) return stall();
        configuration_ = (uint8_t)s.wValue;
        // Selecting a configuration returns the data interface to alternate 0, even when the same
        // value is set again, so the host has to open the data path anew.
        data_alternate_ = 0;
        return {};
    case kGetConfiguration:
        if(!to_host || recipient != kRecipientDevice) return stall();
        return in({configuration_}, s.wLength);
    case kGetStatus:
        if(!to_host) return stall();
        if(recipient == kRecipientInterface && (configuration_ == 0 || s.wIndex > kInterfaceData)) return stall();
        return in({0, 0}, s.wLength); // bus powered, no remote wake-up, no halt
    case kSetInterface:
        if(to_host || recipient != kRecipientInterface || configuration_ == 0) return stall();
        // The communication interface has alternate 0 alone, so selecting it succeeds and changes
        // nothing.
        if(s.wIndex == kInterfaceCommunication && s.wValue == 0) return {};
        if(s.wIndex == kInterfaceData && s.wValue <= 1) {
            data_alternate_ = (uint8_t)s.wValue; // alternate 1: the data path is on
            return {};
        }
        return stall();
    case kGetInterface:
        if(!to_host || recipient != kRecipientInterface || configuration_ == 0 || s.wIndex > kInterfaceData) {
            return stall();
        }
        // The cast keeps both branches uint8_t; a plain 0 would make the expression int, which may
        // not be narrowed inside the braces.
        return in({s.wIndex == kInterfaceData ? data_alternate_ : (uint8_t)0}, s.wLength);
    case kClearFeature:
    case kSetFeature:
        if(to_host) return stall();
        if(recipient == kRecipientEndpoint && configuration_ != 0) return {}; // endpoint halt
        if(recipient == kRecipientDevice && s.wValue == 1) return {}; // remote wake-up: nothing to do
        return stall();
    default:
        return stall();
    }
}

Reply Control::ncm_class(const SetupPacket& s, const std::vector<uint8_t>& out_data) {
    const bool to_host = (s.bmRequestType & kDirectionIn) != 0;
    // The NCM function is addressed through its communication interface, so the same request to
    // the data interface stalls, as does any class request before SET_CONFIGURATION.
    if((s.bmRequestType & kRecipientMask) != kRecipientInterface || s.wIndex != kInterfaceCommunication ||
       configuration_ == 0) {
        return stall();
    }
    switch(s.bRequest) {
    case kGetNtbParameters:
        if(!to_host) return stall();
        return in(ntb_parameters(), s.wLength);
    case kGetNtbFormat:
        if(!to_host) return stall();
        return in({0, 0}, s.wLength); // NTB-16
    case kSetNtbFormat:
        // Only NTB-16, and only while the data path is off
        if(to_host || s.wValue != 0 || data_alternate_ != 0) return stall();
        return {};
    case kGetNtbInputSize:
        if(!to_host) return stall();
        // Sent low byte first: the initial 8192 (0x2000) goes out as 00 20 00 00.
        return in({(uint8_t)ntb_input_size_, (uint8_t)(ntb_input_size_ >> 8), (uint8_t)(ntb_input_size_ >> 16),
                   (uint8_t)(ntb_input_size_ >> 24)},
                  s.wLength);
    case kSetNtbInputSize: {
        // The host may send 4 bytes or the longer 8-byte form; the size is in the first four
        // either way. Comparing the received bytes with wLength here keeps the reads of
        // out_data[0] to [3] within the vector.
        if(to_host || (s.wLength != 4 && s.wLength != 8) || out_data.size() != s.wLength) return stall();
        const uint32_t size = (uint32_t)out_data[0] | ((uint32_t)out_data[1] << 8) | ((uint32_t)out_data[2] << 16) |
                              ((uint32_t)out_data[3] << 24);
        // Both limits are accepted: 2048 and 8192 pass, 1024 and 65536 stall and leave the
        // previous size in place. Unlike the format, the size may change while the data path is
        // on.
        if(size < kNtbMinInputSize || size > kNtbInMaxSize) return stall();
        ntb_input_size_ = size;
        return {};
    }
    case kSetEthernetPacketFilter:
        if(to_host || s.wLength != 0) return stall();
        // The filter bits travel in wValue itself, so there is no data stage.
        packet_filter_ = s.wValue;
        return {};
    default:
        return stall();
    }
}

Reply Control::vendor(const SetupPacket& s) const {
    // Address and configuration are not consulted, so a host can read these descriptors before it
    // configures the device.
    if(!(s.bmRequestType & kDirectionIn)) return stall();
    if(s.bRequest == kVendorCodeWebUsb) return in(webusb_url(landing_page_host(device_name_)), s.wLength);
    if(s.bRequest == kVendorCodeMsOs20 && s.wIndex == kMsOs20DescriptorIndex) {
        return in(ms_os_20_descriptor_set(), s.wLength);
    }
    return stall();
}

Reply Control::handle(const SetupPacket& setup, const std::vector<uint8_t>& out_data) {
    // Only the class branch receives the data stage; the standard and vendor requests answered
    // here need none.
    switch(setup.bmRequestType & kTypeMask) {
    case kTypeStandard:
        return standard(setup);
    case kTypeClass:
        return ncm_class(setup, out_data);
    case kTypeVendor:
        return vendor(setup);
    default:
        return stall();
    }
}

} // namespace usb_device
