// Test helper: a reader of USB descriptors written from the published layouts (USB 2.0 chapter 9,
// the Interface Association ECN, CDC 1.20 with its ECM and NCM 1.0 subclass documents, the USB 3.x
// BOS and device capability descriptors, WebUSB and Microsoft OS 2.0), independent of the device's
// own encoder: it knows field names and sizes, not the device's values. Private to tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace usb_decode {

struct Field {
    const char* name;
    int size; // bytes; 16 for UUIDs (kept as hex text)
};

// One decoded descriptor: its kind, the fields by name, the raw bytes, and any layout fault found.
struct Descriptor {
    std::string kind;
    std::map<std::string, uint64_t> fields;
    std::map<std::string, std::string> texts; // UUIDs, strings
    std::vector<uint8_t> raw;
    std::string fault; // empty when the layout was right
};

inline uint64_t read_le(const uint8_t* at, int size) {
    uint64_t v = 0;
    for(int i = size - 1; i >= 0; i--) v = (v << 8) | at[i];
    return v;
}

// A UUID in its text form from its wire form (first three fields little-endian).
inline std::string uuid_text(const uint8_t* b) {
    static const char* digits = "0123456789abcdef";
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s;
    for(int i = 0; i < 16; i++) {
        if(i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[b[order[i]] >> 4];
        s += digits[b[order[i]] & 15];
    }
    return s;
}

inline const std::vector<Field>* layout(uint8_t type, uint8_t subtype, std::string& kind) {
    // USB 2.0 Table 9-8
    static const std::vector<Field> device = {{"bLength", 1},         {"bDescriptorType", 1},   {"bcdUSB", 2},
                                              {"bDeviceClass", 1},    {"bDeviceSubClass", 1},   {"bDeviceProtocol", 1},
                                              {"bMaxPacketSize0", 1}, {"idVendor", 2},          {"idProduct", 2},
                                              {"bcdDevice", 2},       {"iManufacturer", 1},     {"iProduct", 1},
                                              {"iSerialNumber", 1},   {"bNumConfigurations", 1}};
    // Table 9-9
    static const std::vector<Field> qualifier = {
        {"bLength", 1},         {"bDescriptorType", 1},    {"bcdUSB", 2},
        {"bDeviceClass", 1},    {"bDeviceSubClass", 1},    {"bDeviceProtocol", 1},
        {"bMaxPacketSize0", 1}, {"bNumConfigurations", 1}, {"bReserved", 1}};
    // Table 9-10 (and 9-11, other speed)
    static const std::vector<Field> configuration = {{"bLength", 1},
                                                     {"bDescriptorType", 1},
                                                     {"wTotalLength", 2},
                                                     {"bNumInterfaces", 1},
                                                     {"bConfigurationValue", 1},
                                                     {"iConfiguration", 1},
                                                     {"bmAttributes", 1},
                                                     {"bMaxPower", 1}};
    // Table 9-12
    static const std::vector<Field> interface = {
        {"bLength", 1},       {"bDescriptorType", 1}, {"bInterfaceNumber", 1},   {"bAlternateSetting", 1},
        {"bNumEndpoints", 1}, {"bInterfaceClass", 1}, {"bInterfaceSubClass", 1}, {"bInterfaceProtocol", 1},
        {"iInterface", 1}};
    // Table 9-13
    static const std::vector<Field> endpoint = {{"bLength", 1},      {"bDescriptorType", 1}, {"bEndpointAddress", 1},
                                                {"bmAttributes", 1}, {"wMaxPacketSize", 2},  {"bInterval", 1}};
    // Interface Association Descriptor ECN, Table 9-Z
    static const std::vector<Field> association = {
        {"bLength", 1},        {"bDescriptorType", 1},   {"bFirstInterface", 1},   {"bInterfaceCount", 1},
        {"bFunctionClass", 1}, {"bFunctionSubClass", 1}, {"bFunctionProtocol", 1}, {"iFunction", 1}};
    // CDC 1.20 Tables 15 (header) and 16 (union, one subordinate)
    static const std::vector<Field> cdc_header = {
        {"bFunctionLength", 1}, {"bDescriptorType", 1}, {"bDescriptorSubtype", 1}, {"bcdCDC", 2}};
    static const std::vector<Field> cdc_union = {{"bFunctionLength", 1},
                                                 {"bDescriptorType", 1},
                                                 {"bDescriptorSubtype", 1},
                                                 {"bControlInterface", 1},
                                                 {"bSubordinateInterface0", 1}};
    // ECM 1.20 Table 3
    static const std::vector<Field> ethernet = {
        {"bFunctionLength", 1},      {"bDescriptorType", 1}, {"bDescriptorSubtype", 1}, {"iMACAddress", 1},
        {"bmEthernetStatistics", 4}, {"wMaxSegmentSize", 2}, {"wNumberMCFilters", 2},   {"bNumberPowerFilters", 1}};
    // NCM 1.0 Table 5-2
    static const std::vector<Field> ncm = {{"bFunctionLength", 1},
                                           {"bDescriptorType", 1},
                                           {"bDescriptorSubtype", 1},
                                           {"bcdNcmVersion", 2},
                                           {"bmNetworkCapabilities", 1}};
    // USB 3.2 Table 9-12 (BOS)
    static const std::vector<Field> bos = {
        {"bLength", 1}, {"bDescriptorType", 1}, {"wTotalLength", 2}, {"bNumDeviceCaps", 1}};
    // USB 3.2 Table 9-15 (USB 2.0 extension)
    static const std::vector<Field> usb2_extension = {
        {"bLength", 1}, {"bDescriptorType", 1}, {"bDevCapabilityType", 1}, {"bmAttributes", 4}};
    switch(type) {
    case 1:
        kind = "device";
        return &device;
    case 2:
    case 7:
        kind = type == 2 ? "configuration" : "other_speed_configuration";
        return &configuration;
    case 4:
        kind = "interface";
        return &interface;
    case 5:
        kind = "endpoint";
        return &endpoint;
    case 6:
        kind = "device_qualifier";
        return &qualifier;
    case 11:
        kind = "interface_association";
        return &association;
    case 15:
        kind = "bos";
        return &bos;
    case 16:
        if(subtype == 2) {
            kind = "usb2_extension";
            return &usb2_extension;
        }
        return nullptr; // platform capabilities: read apart
    case 0x24:
        switch(subtype) {
        case 0x00:
            kind = "cdc_header";
            return &cdc_header;
        case 0x06:
            kind = "cdc_union";
            return &cdc_union;
        case 0x0F:
            kind = "cdc_ethernet";
            return &ethernet;
        case 0x1A:
            kind = "cdc_ncm";
            return &ncm;
        default:
            return nullptr;
        }
    default:
        return nullptr;
    }
}

// Reads a chain of descriptors (a configuration with everything after it, a BOS with its
// capabilities, or one descriptor).
inline std::vector<Descriptor> decode(const std::vector<uint8_t>& bytes) {
    std::vector<Descriptor> out;
    size_t at = 0;
    while(at < bytes.size()) {
        Descriptor d;
        const uint8_t length = bytes[at];
        if(length < 2 || at + length > bytes.size()) {
            d.kind = "broken";
            d.fault = "bLength " + std::to_string(length) + " at " + std::to_string(at) + " runs past the end";
            out.push_back(d);
            return out;
        }
        const uint8_t* b = &bytes[at];
        d.raw.assign(b, b + length);
        const uint8_t type = b[1];
        const uint8_t subtype = length > 2 ? b[2] : 0;
        if(type == 3) {
            // USB 2.0 Table 9-15/9-16: string descriptors, UTF-16LE (or the language list)
            d.kind = "string";
            d.fields["bLength"] = length;
            if(length % 2) d.fault = "odd string length";
            std::string text;
            for(size_t i = 2; i + 1 < length; i += 2) {
                const uint16_t unit = (uint16_t)read_le(b + i, 2);
                if(unit > 0x7F) d.fault = "not ASCII";
                text += (char)unit;
                d.fields["unit" + std::to_string((i - 2) / 2)] = unit;
            }
            d.texts["bString"] = text;
        } else if(type == 16 && subtype == 5) {
            // USB 3.2 Table 9-14: platform capability; then the platform's own fields
            d.kind = "platform";
            d.fields["bLength"] = length;
            d.fields["bDevCapabilityType"] = subtype;
            d.fields["bReserved"] = b[3];
            const std::string uuid = uuid_text(b + 4);
            d.texts["PlatformCapabilityUUID"] = uuid;
            if(uuid == "3408b638-09a9-47a0-8bfd-a0768815b665") {
                // WebUSB 1.0 Table 3
                d.kind = "webusb";
                if(length != 24) d.fault = "WebUSB platform descriptor is 24 bytes";
                d.fields["bcdVersion"] = read_le(b + 20, 2);
                d.fields["bVendorCode"] = b[22];
                d.fields["iLandingPage"] = b[23];
            } else if(uuid == "d8dd60df-4589-4cc7-9cd2-659d9e648a9f") {
                // Microsoft OS 2.0 Descriptors, Table 4 (one descriptor set information block)
                d.kind = "ms_os_20";
                if(length != 28) d.fault = "Microsoft OS 2.0 platform descriptor with one set is 28 bytes";
                d.fields["dwWindowsVersion"] = read_le(b + 20, 4);
                d.fields["wMSOSDescriptorSetTotalLength"] = read_le(b + 24, 2);
                d.fields["bMS_VendorCode"] = b[26];
                d.fields["bAltEnumCode"] = b[27];
            }
        } else {
            std::string kind;
            const std::vector<Field>* fields = layout(type, subtype, kind);
            if(!fields) {
                d.kind = "unknown";
                d.fault = "unknown descriptor type " + std::to_string(type);
            } else {
                d.kind = kind;
                size_t offset = 0;
                for(const Field& f : *fields) {
                    if(offset + (size_t)f.size > length) {
                        d.fault = std::string("field ") + f.name + " beyond bLength";
                        break;
                    }
                    d.fields[f.name] = read_le(b + offset, f.size);
                    offset += (size_t)f.size;
                }
                if(d.fault.empty() && offset != length) d.fault = "bLength differs from the layout's size";
            }
        }
        out.push_back(d);
        at += length;
    }
    return out;
}

// Microsoft OS 2.0 descriptor set (Microsoft OS 2.0 Descriptors, Tables 10 to 14): a walk by the
// 16-bit wLength and wDescriptorType of each part.
struct MsOsPart {
    std::string kind;
    std::map<std::string, uint64_t> fields;
    std::map<std::string, std::string> texts;
};

inline std::string utf16_text(const uint8_t* b, size_t bytes) {
    std::string s;
    for(size_t i = 0; i + 1 < bytes; i += 2) {
        const uint16_t unit = (uint16_t)read_le(b + i, 2);
        s += unit == 0 ? '|' : (char)unit; // a terminator shown as "|"
    }
    return s;
}

inline std::vector<MsOsPart> decode_ms_os_20_set(const std::vector<uint8_t>& bytes, std::string& fault) {
    std::vector<MsOsPart> out;
    size_t at = 0;
    while(at + 4 <= bytes.size()) {
        const uint8_t* b = &bytes[at];
        const size_t length = read_le(b, 2);
        const uint64_t type = read_le(b + 2, 2);
        if(length < 4 || at + length > bytes.size()) {
            fault = "wLength " + std::to_string(length) + " at " + std::to_string(at) + " runs past the end";
            return out;
        }
        MsOsPart p;
        p.fields["wLength"] = length;
        switch(type) {
        case 0: // set header
            p.kind = "set_header";
            p.fields["dwWindowsVersion"] = read_le(b + 4, 4);
            p.fields["wTotalLength"] = read_le(b + 8, 2);
            break;
        case 1: // configuration subset header
            p.kind = "configuration_subset";
            p.fields["bConfigurationValue"] = b[4];
            p.fields["bReserved"] = b[5];
            p.fields["wTotalLength"] = read_le(b + 6, 2);
            break;
        case 2: // function subset header
            p.kind = "function_subset";
            p.fields["bFirstInterface"] = b[4];
            p.fields["bReserved"] = b[5];
            p.fields["wSubsetLength"] = read_le(b + 6, 2);
            break;
        case 3: // compatible id
            p.kind = "compatible_id";
            p.texts["CompatibleID"] = std::string(reinterpret_cast<const char*>(b + 4), 8);
            p.texts["SubCompatibleID"] = std::string(reinterpret_cast<const char*>(b + 12), 8);
            break;
        case 4: { // registry property
            p.kind = "registry_property";
            p.fields["wPropertyDataType"] = read_le(b + 4, 2);
            const size_t name_length = read_le(b + 6, 2);
            p.fields["wPropertyNameLength"] = name_length;
            if(8 + name_length + 2 > length) {
                fault = "registry property name runs past its wLength";
                return out;
            }
            p.texts["PropertyName"] = utf16_text(b + 8, name_length);
            const size_t data_length = read_le(b + 8 + name_length, 2);
            p.fields["wPropertyDataLength"] = data_length;
            if(10 + name_length + data_length != length) {
                fault = "registry property lengths do not add up to its wLength";
                return out;
            }
            p.texts["PropertyData"] = utf16_text(b + 10 + name_length, data_length);
            break;
        }
        default:
            fault = "unknown part type " + std::to_string(type);
            return out;
        }
        out.push_back(p);
        at += length;
    }
    if(at != bytes.size()) fault = "bytes left after the last part";
    return out;
}

} // namespace usb_decode
