// The USB network adapter's descriptors and endpoint 0 requests, read back by a decoder written
// from the USB, CDC/NCM, BOS, WebUSB and Microsoft OS 2.0 layouts (not by the encoder), and by
// Debian's tshark from a usbmon capture of the control transfers.
#include "usb_descriptor_decoder_test_support.h"
#include "usb_device_internal.h"

#include <sim_usbmon.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using usb_decode::Descriptor;
using usb_device::Control;
using usb_device::Identity;
using usb_device::Reply;
using usb_device::SetupPacket;

Identity identity() {
    Identity id;
    // Twelve distinct bytes from 0xA0 to 0xA0 + 11 * 5 = 0xD7, so a swapped, repeated or dropped
    // byte shows up in the serial string.
    for(uint8_t i = 0; i < 12; i++) id.uid[i] = (uint8_t)(0xA0 + i * 5);
    id.mac = {0x02, 0x51, 0xB3, 0x0C, 0x7E, 0x44};
    return id;
}

// (descriptor, field, value) rows compared with what the decoder reads.
struct Expect {
    // Finding a descriptor by position also fixes the order of the chain, which carries meaning in
    // a configuration.
    size_t index; // position in the decoded chain
    const char* kind;
    const char* field;
    uint64_t value;
};

void check(const std::vector<Descriptor>& chain, const std::vector<Expect>& rows) {
    // Faults are looked for in the whole chain first, including descriptors that no row mentions.
    for(const Descriptor& d : chain) EXPECT_EQ(d.fault, "") << d.kind;
    for(const Expect& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " " + row.kind + "." + row.field);
        // The fatal form leaves check() before chain is indexed out of range. It returns from this
        // helper alone, so the calling test goes on.
        ASSERT_LT(row.index, chain.size());
        EXPECT_EQ(chain[row.index].kind, row.kind);
        const auto it = chain[row.index].fields.find(row.field);
        // Guards the dereference below: a field the decoder did not produce fails here by name.
        ASSERT_NE(it, chain[row.index].fields.end());
        EXPECT_EQ(it->second, row.value);
    }
}

// Expected values are written as literals instead of the header's constants, so an accidental
// change of a constant fails the test.
TEST(UsbDescriptors, DeviceAndQualifier) {
    const auto device = usb_decode::decode(usb_device::device_descriptor());
    // Exactly one descriptor means that bLength covers all the bytes, with nothing left over to
    // decode as a second one.
    ASSERT_EQ(device.size(), 1u);
    check(device, {
                      {0, "device", "bLength", 18},
                      {0, "device", "bcdUSB", 0x0210},
                      {0, "device", "bDeviceClass", 0xEF},
                      {0, "device", "bDeviceSubClass", 2},
                      {0, "device", "bDeviceProtocol", 1},
                      {0, "device", "bMaxPacketSize0", 64},
                      {0, "device", "idProduct", 0x6213},
                      {0, "device", "bcdDevice", 0x0101},
                      {0, "device", "iManufacturer", 1},
                      {0, "device", "iProduct", 2},
                      {0, "device", "iSerialNumber", 3},
                      {0, "device", "bNumConfigurations", 1},
                  });
    const auto qualifier = usb_decode::decode(usb_device::device_qualifier());
    ASSERT_EQ(qualifier.size(), 1u);
    // The values shared with the device descriptor are listed again, so the two cannot drift apart
    // unnoticed.
    check(qualifier, {
                         {0, "device_qualifier", "bLength", 10},
                         {0, "device_qualifier", "bcdUSB", 0x0210},
                         {0, "device_qualifier", "bDeviceClass", 0xEF},
                         {0, "device_qualifier", "bDeviceSubClass", 2},
                         {0, "device_qualifier", "bDeviceProtocol", 1},
                         {0, "device_qualifier", "bMaxPacketSize0", 64},
                         {0, "device_qualifier", "bNumConfigurations", 1},
                     });
}

// The configuration for each speed, and each as the other-speed configuration.
TEST(UsbDescriptors, ConfigurationAtBothSpeeds) {
    // One of the four combinations of speed and descriptor type. `kind` is the decoder's name for
    // the first descriptor, which changes with the type byte; `bulk` is the packet size that
    // follows from the speed.
    struct Speed {
        bool high;
        bool other;
        const char* kind;
        uint64_t bulk;
    };
    for(const Speed& speed :
        {Speed{true, false, "configuration", 512}, Speed{false, false, "configuration", 64},
         Speed{true, true, "other_speed_configuration", 512}, Speed{false, true, "other_speed_configuration", 64}}) {
        SCOPED_TRACE(std::string(speed.kind) + (speed.high ? " high" : " full"));
        const std::vector<uint8_t> bytes = usb_device::configuration(speed.high, speed.other);
        // Measures the real bytes, while the wTotalLength row below checks the number written into
        // them. Both must be 94, or a host would read too little or wait for more.
        EXPECT_EQ(bytes.size(), 94u);
        const auto chain = usb_decode::decode(bytes);
        // Configuration, association, communication interface, four class-specific descriptors,
        // notification endpoint, the data interface twice (once for each alternate setting) and
        // two bulk endpoints: 12 in all.
        ASSERT_EQ(chain.size(), 12u);
        // Rows 8 and 9 are the same interface number with alternates 0 and 1; the first has no
        // endpoints, and the bulk endpoints at 10 and 11 belong to the second.
        check(chain, {
                         {0, speed.kind, "wTotalLength", 94},
                         {0, speed.kind, "bNumInterfaces", 2},
                         {0, speed.kind, "bConfigurationValue", 1},
                         {0, speed.kind, "iConfiguration", 0},
                         {0, speed.kind, "bmAttributes", 0x80},
                         {0, speed.kind, "bMaxPower", 250},
                         {1, "interface_association", "bFirstInterface", 0},
                         {1, "interface_association", "bInterfaceCount", 2},
                         {1, "interface_association", "bFunctionClass", 2},
                         {1, "interface_association", "bFunctionSubClass", 0x0D},
                         {1, "interface_association", "bFunctionProtocol", 0},
                         {2, "interface", "bInterfaceNumber", 0},
                         {2, "interface", "bAlternateSetting", 0},
                         {2, "interface", "bNumEndpoints", 1},
                         {2, "interface", "bInterfaceClass", 2},
                         {2, "interface", "bInterfaceSubClass", 0x0D},
                         {2, "interface", "bInterfaceProtocol", 0},
                         {2, "interface", "iInterface", 4},
                         {3, "cdc_header", "bcdCDC", 0x0110},
                         {4, "cdc_union", "bControlInterface", 0},
                         {4, "cdc_union", "bSubordinateInterface0", 1},
                         {5, "cdc_ethernet", "iMACAddress", 5},
                         {5, "cdc_ethernet", "bmEthernetStatistics", 0},
                         {5, "cdc_ethernet", "wMaxSegmentSize", 1514},
                         {5, "cdc_ethernet", "wNumberMCFilters", 0},
                         {5, "cdc_ethernet", "bNumberPowerFilters", 0},
                         {6, "cdc_ncm", "bcdNcmVersion", 0x0100},
                         {6, "cdc_ncm", "bmNetworkCapabilities", 0x01},
                         {7, "endpoint", "bEndpointAddress", 0x81},
                         {7, "endpoint", "bmAttributes", 0x03},
                         {7, "endpoint", "wMaxPacketSize", 64},
                         {7, "endpoint", "bInterval", 10},
                         {8, "interface", "bInterfaceNumber", 1},
                         {8, "interface", "bAlternateSetting", 0},
                         {8, "interface", "bNumEndpoints", 0},
                         {8, "interface", "bInterfaceClass", 0x0A},
                         {8, "interface", "bInterfaceProtocol", 1},
                         {9, "interface", "bInterfaceNumber", 1},
                         {9, "interface", "bAlternateSetting", 1},
                         {9, "interface", "bNumEndpoints", 2},
                         {9, "interface", "bInterfaceClass", 0x0A},
                         {9, "interface", "bInterfaceProtocol", 1},
                         {10, "endpoint", "bEndpointAddress", 0x82},
                         {10, "endpoint", "bmAttributes", 0x02},
                         {10, "endpoint", "wMaxPacketSize", speed.bulk},
                         {11, "endpoint", "bEndpointAddress", 0x02},
                         {11, "endpoint", "bmAttributes", 0x02},
                         {11, "endpoint", "wMaxPacketSize", speed.bulk},
                     });
        // Class-specific descriptors carry type CS_INTERFACE
        for(size_t i : {3, 4, 5, 6}) EXPECT_EQ(chain[i].fields.at("bDescriptorType"), 0x24u) << i;
    }
    // The speeds differ only in the bulk sizes
    std::vector<uint8_t> full = usb_device::configuration(false);
    // Both vectors were shown to be 94 bytes long in the loop above, so they can be compared byte
    // by byte under one index.
    std::vector<uint8_t> high = usb_device::configuration(true);
    size_t differing = 0;
    for(size_t i = 0; i < full.size(); i++) differing += full[i] != high[i];
    // 64 is stored as 40 00 and 512 as 00 02, so both bytes of a size field change.
    EXPECT_EQ(differing, 4u); // two wMaxPacketSize fields, two bytes each
}

TEST(UsbDescriptors, BosWithItsThreeCapabilities) {
    const std::vector<uint8_t> bytes = usb_device::bos();
    // A 5-byte header and capabilities of 24, 28 and 7 bytes.
    EXPECT_EQ(bytes.size(), 64u);
    const auto chain = usb_decode::decode(bytes);
    ASSERT_EQ(chain.size(), 4u);
    // The vendor codes 1 and 2 here are the bRequest values that the vendor rows of the request
    // table send, and 178 is the wLength used there for the Microsoft set.
    check(chain, {
                     {0, "bos", "wTotalLength", 64},
                     {0, "bos", "bNumDeviceCaps", 3},
                     {1, "webusb", "bcdVersion", 0x0100},
                     {1, "webusb", "bVendorCode", 1},
                     {1, "webusb", "iLandingPage", 1},
                     {1, "webusb", "bReserved", 0},
                     {2, "ms_os_20", "dwWindowsVersion", 0x06030000},
                     {2, "ms_os_20", "wMSOSDescriptorSetTotalLength", 178},
                     {2, "ms_os_20", "bMS_VendorCode", 2},
                     {2, "ms_os_20", "bAltEnumCode", 0},
                     {3, "usb2_extension", "bmAttributes", 0}, // no link power management
                 });
}

TEST(UsbDescriptors, MicrosoftOs20DescriptorSet) {
    const std::vector<uint8_t> bytes = usb_device::ms_os_20_descriptor_set();
    // The real size of the set has to match three statements of it: this count, the set header's
    // wTotalLength below, and the length in the BOS descriptor, checked in the test before.
    EXPECT_EQ(bytes.size(), 178u);
    std::string fault;
    // The set has its own layout of nested subsets with 16-bit lengths, so it goes through a
    // separate decoder function, which reports problems in `fault`.
    const auto parts = usb_decode::decode_ms_os_20_set(bytes, fault);
    EXPECT_EQ(fault, "");
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].kind, "set_header");
    EXPECT_EQ(parts[0].fields.at("wLength"), 10u);
    EXPECT_EQ(parts[0].fields.at("dwWindowsVersion"), 0x06030000u);
    EXPECT_EQ(parts[0].fields.at("wTotalLength"), 178u);
    EXPECT_EQ(parts[1].kind, "configuration_subset");
    EXPECT_EQ(parts[1].fields.at("bConfigurationValue"), 0u);
    // A subset's length includes its own header and everything nested in it: 178 less the 10-byte
    // set header is 168.
    EXPECT_EQ(parts[1].fields.at("wTotalLength"), 168u);
    EXPECT_EQ(parts[2].kind, "function_subset");
    EXPECT_EQ(parts[2].fields.at("bFirstInterface"), 0u);
    // The 8-byte header of the configuration subset is taken off: 168 - 8 = 160.
    EXPECT_EQ(parts[2].fields.at("wSubsetLength"), 160u);
    EXPECT_EQ(parts[3].kind, "compatible_id");
    // The explicit length of 8 keeps the two padding zeros; built from the literal alone, the
    // string would stop after six characters.
    EXPECT_EQ(parts[3].texts.at("CompatibleID"), std::string("WINNCM\0\0", 8));
    EXPECT_EQ(parts[3].texts.at("SubCompatibleID"), std::string(8, '\0'));
    EXPECT_EQ(parts[4].kind, "registry_property");
    EXPECT_EQ(parts[4].fields.at("wPropertyDataType"), 7u); // REG_MULTI_SZ
    // The decoder's text shows a zero code unit as "|": one ends the property name, two end the
    // list of GUIDs in the data.
    EXPECT_EQ(parts[4].texts.at("PropertyName"), "DeviceInterfaceGUIDs|");
    EXPECT_EQ(parts[4].texts.at("PropertyData"), "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}||");
}

TEST(UsbDescriptors, StringsByIndex) {
    struct Row {
        uint8_t index;
        const char* text; // nullptr: no such string
    };
    // The indexes are those the other descriptors refer to: 1 to 3 from the device descriptor, 4
    // from the communication interface and 5 from the Ethernet descriptor. 6 is the first index
    // past the end and 0xEE lies far beyond it.
    const Row rows[] = {
        {1, "Quilbex"},
        {2, "Quilbex USB Ethernet"},
        {3, "a0a5aaafb4b9bec3c8cdd2d7"}, // the unique id, lower-case
        {4, "Network Interface"},
        {5, "0251B30C7E44"}, // the MAC the host uses, upper-case
        {6, nullptr},
        {0xEE, nullptr},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.index);
        const auto bytes = usb_device::string_descriptor(row.index, identity());
        if(!row.text) {
            // An index without a string gives an empty optional, which Control turns into a stall.
            EXPECT_FALSE(bytes);
            continue;
        }
        ASSERT_TRUE(bytes);
        const auto chain = usb_decode::decode(*bytes);
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0].kind, "string");
        EXPECT_EQ(chain[0].fault, "");
        EXPECT_EQ(chain[0].texts.at("bString"), row.text);
        // Two header bytes and two for each character: the 24 digits of the serial make 50. The
        // texts here are shorter than the 32-character limit, so none is cut.
        EXPECT_EQ(chain[0].fields.at("bLength"), 2 + 2 * strlen(row.text));
    }
    const auto languages = usb_decode::decode(*usb_device::string_descriptor(0, identity()));
    ASSERT_EQ(languages.size(), 1u);
    // The 2-byte header and a single language code.
    EXPECT_EQ(languages[0].fields.at("bLength"), 4u);
    EXPECT_EQ(languages[0].fields.at("unit0"), 0x0409u);
}

TEST(UsbDescriptors, DeviceSideMacDiffersInTheLowestBitOnly) {
    const std::array<uint8_t, 6> host = {0x02, 0x51, 0xB3, 0x0C, 0x7E, 0x44};
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(usb_device::device_side_mac(host), (std::array<uint8_t, 6>{0x02, 0x51, 0xB3, 0x0C, 0x7E, 0x45}));
    // 0xFF shows that the bit is flipped, not added: an increment would wrap to 0x00.
    EXPECT_EQ(usb_device::device_side_mac({1, 2, 3, 4, 5, 0xFF}), (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 0xFE}));
}

// ---- Endpoint 0 ------------------------------------------------------------------------------------

std::vector<uint8_t> first_bytes(std::vector<uint8_t> bytes, size_t count) {
    // Works on its own copy. resize() would pad with zeros if `count` were larger than the data,
    // so callers ask for no more than there is.
    bytes.resize(count);
    return bytes;
}

// Brings a new device to the configured state in the order the code demands, since
// SET_CONFIGURATION stalls while the address is 0. The data interface is left at alternate 0,
// which the SET_NTB_FORMAT row needs in order to succeed.
Control enumerated() {
    Control c(identity());
    EXPECT_FALSE(c.handle({0x00, 5, 7, 0, 0}).stall); // SET_ADDRESS 7
    EXPECT_FALSE(c.handle({0x00, 9, 1, 0, 0}).stall); // SET_CONFIGURATION 1
    return c;
}

// Each request: its answer (stall or the data stage) on an addressed and configured device.
TEST(UsbControl, RequestTable) {
    struct Row {
        const char* name;
        // Filled by position: bmRequestType, bRequest, wValue, wIndex, wLength.
        SetupPacket setup;
        // The data stage of an OUT request. It is separate from wLength so that a row can send
        // fewer bytes than it announces.
        std::vector<uint8_t> out;
        bool stall;
        std::vector<uint8_t> data; // expected data stage (IN); empty: none
        size_t data_size; // when `data` is empty and this is not 0: only the size is checked
    };
    // The first byte is the length, 3 header bytes and the 13 characters of "quilbex.local"; then
    // type 3 and scheme 0.
    const std::vector<uint8_t> url = {16, 3, 0, 'q', 'u', 'i', 'l', 'b', 'e', 'x', '.', 'l', 'o', 'c', 'a', 'l'};
    // The first setup byte combines direction, kind and recipient: 0x80 reads from the device,
    // 0x01 writes to an interface, 0xA1 and 0x21 read and write as class requests to an interface,
    // 0xC0 reads as a vendor request. A wLength of 255 is more than any descriptor read that way
    // has, so those rows expect it whole; 8, 9 and 3 show the cut to a shorter length.
    const Row rows[] = {
        // Standard
        {"device descriptor", {0x80, 6, 0x0100, 0, 64}, {}, false, usb_device::device_descriptor(), 0},
        {"device descriptor, first 8", {0x80, 6, 0x0100, 0, 8}, {}, false, first_bytes(usb_device::device_descriptor(), 8), 0},
        {"configuration header", {0x80, 6, 0x0200, 0, 9}, {}, false, {}, 9},
        {"configuration", {0x80, 6, 0x0200, 0, 255}, {}, false, usb_device::configuration(true), 0},
        {"second configuration", {0x80, 6, 0x0201, 0, 255}, {}, true, {}, 0},
        {"other speed", {0x80, 6, 0x0700, 0, 255}, {}, false, usb_device::configuration(false, true), 0},
        {"qualifier", {0x80, 6, 0x0600, 0, 10}, {}, false, usb_device::device_qualifier(), 0},
        {"bos", {0x80, 6, 0x0F00, 0, 255}, {}, false, usb_device::bos(), 0},
        {"string 0", {0x80, 6, 0x0300, 0, 255}, {}, false, {4, 3, 0x09, 0x04}, 0},
        {"string 5", {0x80, 6, 0x0305, 0x0409, 255}, {}, false, *usb_device::string_descriptor(5, identity()), 0},
        {"string 6 refused", {0x80, 6, 0x0306, 0x0409, 255}, {}, true, {}, 0},
        {"unknown descriptor type", {0x80, 6, 0x2100, 0, 255}, {}, true, {}, 0},
        {"get configuration", {0x80, 8, 0, 0, 1}, {}, false, {1}, 0},
        {"get status", {0x80, 0, 0, 0, 2}, {}, false, {0, 0}, 0},
        {"set interface data alt 1", {0x01, 11, 1, 1, 0}, {}, false, {}, 0},
        {"set interface data alt 2", {0x01, 11, 2, 1, 0}, {}, true, {}, 0},
        {"set interface 2", {0x01, 11, 0, 2, 0}, {}, true, {}, 0},
        {"get interface data", {0x81, 10, 0, 1, 1}, {}, false, {0}, 0},
        {"set configuration 2", {0x00, 9, 2, 0, 0}, {}, true, {}, 0},
        {"synch frame", {0x82, 12, 0, 0x82, 2}, {}, true, {}, 0},
        // NCM class requests on the communication interface
        {"GET_NTB_PARAMETERS", {0xA1, 0x80, 0, 0, 28}, {}, false, usb_device::ntb_parameters(), 0},
        {"GET_NTB_FORMAT", {0xA1, 0x83, 0, 0, 2}, {}, false, {0, 0}, 0},
        {"SET_NTB_FORMAT 16", {0x21, 0x84, 0, 0, 0}, {}, false, {}, 0},
        {"SET_NTB_FORMAT 32", {0x21, 0x84, 1, 0, 0}, {}, true, {}, 0},
        {"GET_NTB_INPUT_SIZE", {0xA1, 0x85, 0, 0, 4}, {}, false, {0x00, 0x20, 0, 0}, 0},
        {"SET_NTB_INPUT_SIZE 4096", {0x21, 0x86, 0, 0, 4}, {0x00, 0x10, 0, 0}, false, {}, 0},
        {"SET_NTB_INPUT_SIZE too small", {0x21, 0x86, 0, 0, 4}, {0x00, 0x04, 0, 0}, true, {}, 0},
        {"SET_NTB_INPUT_SIZE too large", {0x21, 0x86, 0, 0, 4}, {0x00, 0x00, 1, 0}, true, {}, 0},
        {"SET_NTB_INPUT_SIZE short data", {0x21, 0x86, 0, 0, 4}, {0x00, 0x10}, true, {}, 0},
        {"SET_ETHERNET_PACKET_FILTER", {0x21, 0x43, 0x000C, 0, 0}, {}, false, {}, 0},
        {"GET_NET_ADDRESS (not offered)", {0xA1, 0x81, 0, 0, 6}, {}, true, {}, 0},
        {"GET_MAX_DATAGRAM_SIZE (not offered)", {0xA1, 0x87, 0, 0, 2}, {}, true, {}, 0},
        {"class request to the data interface", {0xA1, 0x80, 0, 1, 28}, {}, true, {}, 0},
        {"SEND_ENCAPSULATED_COMMAND", {0x21, 0x00, 0, 0, 0}, {}, true, {}, 0},
        // Vendor requests
        {"WebUSB landing page", {0xC0, 1, 1, 2, 255}, {}, false, url, 0},
        {"WebUSB landing page, header only", {0xC0, 1, 1, 2, 3}, {}, false, {16, 3, 0}, 0},
        {"Microsoft OS 2.0 set", {0xC0, 2, 0, 7, 178}, {}, false, usb_device::ms_os_20_descriptor_set(), 0},
        {"Microsoft OS 2.0, other index", {0xC0, 2, 0, 8, 178}, {}, true, {}, 0},
        {"vendor request 3", {0xC0, 3, 0, 0, 64}, {}, true, {}, 0},
        {"vendor request, host to device", {0x40, 1, 0, 0, 0}, {}, true, {}, 0},
        {"reserved type", {0xE0, 1, 0, 0, 0}, {}, true, {}, 0},
    };
    // The NTB input size rows are little-endian: 00 10 00 00 is 4096 and accepted, 00 04 00 00 is
    // 1024 and below the minimum of 2048, 00 00 01 00 is 65536 and above the maximum of 8192. The
    // short row announces 4 bytes but brings 2.
    for(const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new device for each row, so no row sees the state another one left. "get interface
        // data" expects alternate 0 although an earlier row selects alternate 1.
        Control c = enumerated();
        const Reply r = c.handle(row.setup, row.out);
        EXPECT_EQ(r.stall, row.stall);
        // Three cases: the exact bytes where the row gives them, just the size where it gives one,
        // and otherwise no data at all. The last also holds for stalls, which must not carry a
        // data stage.
        if(!row.data.empty()) {
            EXPECT_EQ(r.data, row.data);
        } else if(row.data_size) {
            EXPECT_EQ(r.data.size(), row.data_size);
        } else {
            EXPECT_TRUE(r.data.empty());
        }
    }
}

// Unlike the request table, this keeps one device through the whole sequence, so each step depends
// on the ones before it.
TEST(UsbControl, StateMovesWithTheRequests) {
    Control c(identity());
    // Unaddressed: no configuration, no class requests
    EXPECT_TRUE(c.handle({0x00, 9, 1, 0, 0}).stall);
    // The same GET_NTB_PARAMETERS succeeds in the request table; here the missing configuration
    // makes it stall.
    EXPECT_TRUE(c.handle({0xA1, 0x80, 0, 0, 28}).stall);
    EXPECT_FALSE(c.handle({0x00, 5, 12, 0, 0}).stall);
    EXPECT_EQ(c.address(), 12);
    // Identical to the first request of this test, which stalled; the address set in between makes
    // the difference.
    EXPECT_FALSE(c.handle({0x00, 9, 1, 0, 0}).stall);
    EXPECT_EQ(c.configuration_value(), 1);
    // In SET_INTERFACE wValue is the alternate setting and wIndex the interface, so this is
    // alternate 1 of interface 1.
    EXPECT_FALSE(c.handle({0x01, 11, 1, 1, 0}).stall);
    EXPECT_EQ(c.data_alternate(), 1);
    // The NTB format is fixed while the data path runs
    EXPECT_TRUE(c.handle({0x21, 0x84, 0, 0, 0}).stall);
    // The input size is not tied to the data path as the format is. 00 18 00 00 is 0x1800 or 6144,
    // between the limits of 2048 and 8192.
    EXPECT_FALSE(c.handle({0x21, 0x86, 0, 0, 4}, {0x00, 0x18, 0, 0}).stall);
    EXPECT_EQ(c.ntb_input_size(), 0x1800u);
    // The filter value travels in wValue, with no data stage.
    EXPECT_FALSE(c.handle({0x21, 0x43, 0x001F, 0, 0}).stall);
    EXPECT_EQ(c.packet_filter(), 0x001F);
    // SET_CONFIGURATION 0 leaves the configured state and the data path
    EXPECT_FALSE(c.handle({0x00, 9, 0, 0, 0}).stall);
    EXPECT_EQ(c.configuration_value(), 0);
    // Nothing set the alternate back explicitly: it follows from SET_CONFIGURATION.
    EXPECT_EQ(c.data_alternate(), 0);
    // The address and the input size survive SET_CONFIGURATION 0, so it takes the reset to clear
    // them: the address from 12 to 0 and the size from 6144 to 8192.
    c.reset();
    EXPECT_EQ(c.address(), 0);
    EXPECT_EQ(c.ntb_input_size(), usb_device::kNtbInMaxSize);
}

TEST(UsbControl, LandingPageHostFromTheDeviceName) {
    EXPECT_EQ(usb_device::landing_page_host("Quilbex"), "quilbex");
    // Spaces, the hyphen and the apostrophe are dropped, not replaced, the digit stays, and
    // capitals become lower-case.
    EXPECT_EQ(usb_device::landing_page_host("Desk 2 - Ana's"), "desk2anas");
    Control c(identity(), "Quilbex");
    const Reply r = c.handle({0xC0, 1, 1, 2, 255});
    // Skips the length, type and scheme bytes to compare the URL text alone.
    EXPECT_EQ(std::string(r.data.begin() + 3, r.data.end()), "quilbex.local");
}

// ---- The same transfers through tshark ---------------------------------------------------------------

std::string shell(const std::string& command) {
    // Returns what the command printed. If popen fails the result is empty, and the searches for
    // expected lines then fail in turn.
    std::string out;
    if(FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(UsbDescriptorsTshark, EnumerationCaptureDecodedByTshark) {
    // The reader is an optional tool, so its absence skips the test instead of failing it.
    if(access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    // What a host asks while it enumerates the device and starts the NCM function
    Control c(identity());
    std::vector<SimUsbmonTransfer> capture;
    // Runs one request against the device and records both sides of it for the capture. It works
    // on `c` and `capture` by reference, so the calls below form one continuous session.
    auto transfer = [&](const SetupPacket& s, const std::vector<uint8_t>& out = {}) {
        SimUsbmonTransfer t;
        // Read before handle() changes it. SET_ADDRESS itself is therefore recorded at address 0,
        // and the transfer after it at address 7, as on a real bus.
        t.device = c.address();
        // The setup packet as its 8 wire bytes, with the 16-bit fields low byte first: wValue
        // 0x0100 becomes 00 01.
        t.setup = {s.bmRequestType,    s.bRequest,
                   (uint8_t)s.wValue,  (uint8_t)(s.wValue >> 8),
                   (uint8_t)s.wIndex,  (uint8_t)(s.wIndex >> 8),
                   (uint8_t)s.wLength, (uint8_t)(s.wLength >> 8)};
        t.out_data = out;
        const Reply r = c.handle(s, out);
        t.answered = true;
        // A stall is recorded as an answer of its own kind, which the reader shows as a broken
        // pipe status.
        t.stalled = r.stall;
        t.in_data = r.data;
        capture.push_back(t);
        return r;
    };
    // The first read happens at address 0 and asks for 64 bytes, of which the device has 18. It is
    // repeated after SET_ADDRESS with the exact length.
    transfer({0x80, 6, 0x0100, 0, 64});
    transfer({0x00, 5, 7, 0, 0});
    transfer({0x80, 6, 0x0100, 0, 18});
    transfer({0x80, 6, 0x0600, 0, 10});
    // Read in two steps: 9 bytes for the header with its wTotalLength, then the 94 bytes it
    // announces. The BOS descriptor below is read the same way, with 5 and 64.
    transfer({0x80, 6, 0x0200, 0, 9});
    transfer({0x80, 6, 0x0200, 0, 94});
    transfer({0x80, 6, 0x0300, 0, 255});
    transfer({0x80, 6, 0x0302, 0x0409, 255});
    transfer({0x80, 6, 0x0301, 0x0409, 255});
    transfer({0x80, 6, 0x0303, 0x0409, 255});
    transfer({0x80, 6, 0x0F00, 0, 5});
    transfer({0x80, 6, 0x0F00, 0, 64});
    // Has to come before the class requests and SET_INTERFACE further down, which stall on an
    // unconfigured device.
    transfer({0x00, 9, 1, 0, 0});
    transfer({0x80, 6, 0x0304, 0x0409, 255});
    transfer({0x80, 6, 0x0305, 0x0409, 255});
    transfer({0x80, 6, 0x0306, 0x0409, 255}); // refused
    transfer({0xA1, 0x80, 0, 0, 28});
    // 00 20 00 00 is 8192, the largest size the device accepts.
    transfer({0x21, 0x86, 0, 0, 4}, {0x00, 0x20, 0, 0});
    // Opens the data path last, after the NTB parameters are settled.
    transfer({0x01, 11, 1, 1, 0});

    std::string dir = quilbex_test::temp_path("usb_capture_XXXXXX");
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer; from
    // here on `dir` holds the real name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = std::string(dir) + "/enumeration.pcap";
    ASSERT_TRUE(sim_usbmon_write(path, capture));
    // -V prints the full decoding, which the checks below search, and -n turns name resolution
    // off. With 2>&1 the tool's own error messages land in the text as well and can be seen when
    // the test fails.
    const std::string text = shell("/usr/bin/tshark -n -r " + path + " -V 2>&1");
    // A compact table of the same capture. It is not compared with anything and serves as the
    // trace shown with a failure.
    const std::string fields =
        shell("/usr/bin/tshark -n -r " + path +
              " -T fields -E separator=/ -e frame.number -e usb.urb_status -e usb.bDescriptorType -e usb.idVendor "
              "-e usb.idProduct -e usb.bcdUSB -e usb.bcdDevice -e usb.bNumConfigurations -e usb.wTotalLength "
              "-e usb.bInterfaceClass -e usb.bInterfaceSubClass -e usb.bInterfaceProtocol -e usb.bEndpointAddress "
              "-e usb.wMaxPacketSize -e usb.bString 2>&1");
    SCOPED_TRACE(fields);
    // Phrases as tshark prints them, so a version with other wording would need them adjusted.
    // Each is searched for anywhere in the text, without regard to order or frame. The newline
    // after "bString: Quilbex" keeps the product string, which starts with the same word, from
    // matching in its place.
    const char* expected[] = {
        // The device descriptor
        "idProduct: Unknown (0x6213)",
        "bcdUSB: 0x0210",
        "bDeviceClass: Miscellaneous (0xef)",
        "bDeviceSubClass: 2",
        "bDeviceProtocol: 1 (Interface Association Descriptor)",
        "bMaxPacketSize0: 64",
        "bcdDevice: 0x0101",
        "iManufacturer: 1",
        "iProduct: 2",
        "iSerialNumber: 3",
        "bNumConfigurations: 1",
        "DEVICE QUALIFIER DESCRIPTOR",
        // The configuration with its interface association, interfaces and endpoints
        "wTotalLength: 94",
        "bNumInterfaces: 2",
        "bConfigurationValue: 1",
        "Configuration bmAttributes: 0x80  NOT SELF-POWERED  NO REMOTE-WAKEUP",
        "bMaxPower: 250  (500mA)",
        "INTERFACE ASSOCIATION DESCRIPTOR",
        "bFirstInterface: 0",
        "bInterfaceCount: 2",
        "bFunctionClass: Communications and CDC Control (0x02)",
        "bFunctionSubClass: 0x0d",
        "INTERFACE DESCRIPTOR (0.0): class Communications and CDC Control",
        "bInterfaceSubClass: Network Control Model (0x0d)",
        "iInterface: 4",
        "INTERFACE DESCRIPTOR (1.0): class CDC-Data",
        "INTERFACE DESCRIPTOR (1.1): class CDC-Data",
        "bInterfaceProtocol: Network Transfer Block (0x01)",
        "bEndpointAddress: 0x81  IN  Endpoint:1",
        "bEndpointAddress: 0x82  IN  Endpoint:2",
        "bEndpointAddress: 0x02  OUT  Endpoint:2",
        "Transfertype: Interrupt-Transfer (0x3)",
        "Transfertype: Bulk-Transfer (0x2)",
        "wMaxPacketSize: 512",
        "bInterval: 10",
        // The CDC functional descriptors
        "Descriptor Subtype: Header Functional Descriptor (0x00)",
        "CDC: 0x0110",
        "Descriptor Subtype: Union Functional Descriptor (0x06)",
        "Control Interface: 0x00",
        "Subordinate Interface: 0x01",
        "Descriptor Subtype: Ethernet Networking Functional Descriptor (0x0f)",
        "MAC Address: 0x05",
        "Ethernet Statistics: 0x00000000",
        "Max Segment Size: 1514",
        "Number MC Filters: 0x0000",
        "Number Power Filters: 0",
        "Descriptor Subtype: NCM Functional Descriptor (0x1a)",
        "Payload: 000101", // bcdNcmVersion 1.00, capabilities 0x01
        // The strings
        "wLANGID: English (United States) (0x0409)",
        "bString: Quilbex\n",
        "bString: Quilbex USB Ethernet",
        "bString: a0a5aaafb4b9bec3c8cdd2d7",
        "bString: Network Interface",
        "bString: 0251B30C7E44",
        // The refused string: a stall
        "URB status: Broken pipe (-EPIPE) (-32)",
        // The NCM requests as the CDC dissector reads them
        "Request Code: GET NTB PARAMETERS (0x80)",
        "NTB Formats Supported: 0x0001, 16-bit NTB",
        "NTB IN Max Size: 8192",
        "NDP IN Divisor: 4",
        "NDP IN Alignment: 4",
        "NTB OUT Max Size: 8192",
        "NTB OUT Max Datagrams: 1",
        "Request Code: SET NTB INPUT SIZE (0x86)",
        "bRequest: SET INTERFACE (11)",
        // tshark 4.0 shows the BOS as raw bytes: its header (64 bytes, three capabilities) at least
        "GET DESCRIPTOR Response data (unknown descriptor type 15): 050f400003",
    };
    // Not fatal, so one run lists every line that is missing.
    for(const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
    // No part of the capture was malformed for the reader
    EXPECT_EQ(text.find("Malformed"), std::string::npos);
    // Catches what the dissector flags as an error without calling the packet malformed.
    EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos);
    // With USB_CAPTURE_KEEP set, the decoded text is stored beside the capture even when the test
    // passes.
    if(getenv("USB_CAPTURE_KEEP")) std::ofstream(std::string(dir) + "/tshark.txt") << text;
    // Covers any failure recorded so far in this test, including those inside the transfers. The
    // directory then stays for inspection, and the message names it.
    if(::testing::Test::HasFailure()) {
        std::ofstream(std::string(dir) + "/tshark.txt") << text;
        ADD_FAILURE() << "tshark's reading kept in " << dir;
    } else if(!getenv("USB_CAPTURE_KEEP")) {
        // Reached only when nothing failed and the variable is unset, so a capture someone may
        // want to look at is not deleted.
        shell(std::string("rm -rf ") + dir);
    }
}

} // namespace
