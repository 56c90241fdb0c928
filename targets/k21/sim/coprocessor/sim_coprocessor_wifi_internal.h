// Co-processor stand-in: the Wi-Fi station behind the WifiControl and WifiData channels, and the
// networks it can see. Private to targets/k21/sim/coprocessor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim_coprocessor {

constexpr uint8_t kChannelWifiControl = 1;
constexpr uint8_t kChannelWifiData = 2;
constexpr size_t kWifiRequestSize = 100;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiScanMax = 28;

// One network in the stand-in's air: what its access point offers and the lease its DHCP server
// gives (none: it never answers).
struct SimWifiNetwork {
    std::string ssid;
    uint8_t security = 0; // WifiSecurityMode numbering (0 open, 2 WPA2, ...)
    std::string passphrase;
    int rssi = -50; // dBm
    uint16_t channel = 6;
    bool in_range = true;
    bool dhcp = true;
    std::array<uint8_t, 4> address{}, mask{}, gateway{}, dns{};
    std::array<uint8_t, 6> bssid{};
};

// The station and the networks. Thread-safe; answers go out through `send` (channel, bytes).
class WifiStation {
public:
    using Send = std::function<bool(uint8_t channel, const void* data, size_t size)>;

    explicit WifiStation(Send send);

    // The networks kept in `dir`/wifi_networks (provisioned there on first use; "" in memory).
    void open(const std::string& dir);
    // The MAC address answered to Init ("AA:BB:CC:DD:EE:FF" text).
    void set_mac(const std::string& mac);

    void on_control(const uint8_t* data, size_t size);
    void on_data(const uint8_t* data, size_t size);
    // The link went down (co-processor reset): the station forgets its association.
    void reset();

    // Control-socket command ("wifi ..." without the word wifi); the answer line ("OK ..."/"ERR ...").
    std::string command(const std::vector<std::string>& words);

    // Tests
    std::vector<SimWifiNetwork> networks();
    std::string associated();

private:
    void respond(uint8_t type, uint8_t status, const uint8_t* payload = nullptr, size_t size = 0);
    void report(uint8_t state, const SimWifiNetwork& network);
    void save_locked();
    SimWifiNetwork* find_locked(const std::string& ssid);

    Send send_;
    std::mutex lock_;
    std::string file_;
    std::vector<SimWifiNetwork> networks_;
    std::array<uint8_t, 6> mac_{};
    std::string associated_; // SSID of the joined network, "" when none
    bool lost_ = false; // the joined network went out of range
};

// The networks a new co-processor finds around it.
std::vector<SimWifiNetwork> wifi_default_networks();
// The station of the chip running in this process, if any.
WifiStation* current_wifi_station();

} // namespace sim_coprocessor
