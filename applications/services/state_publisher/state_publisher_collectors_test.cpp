// Each source event against the update it becomes.
#include "state_publisher_collectors.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <string>

namespace {

using Update = std::unique_ptr<QVX_State_StateUpdate, void (*)(QVX_State_StateUpdate*)>;

// Takes over the update that a collector hands to its caller, so it is freed when the test leaves
// the scope, also when an ASSERT ends it early. A null is fine: unique_ptr does not call its
// deleter for one, which lets the input table wrap the "none" rows as well.
Update wrap(QVX_State_StateUpdate* u) {
    return Update(u, state_publisher_free_state_update);
}

/** A short text of an input update: "none", "encoder +1", "button 2/1", "switch 3". */
std::string describe(const QVX_State_StateUpdate* u) {
    // Null is an expected answer here, so it becomes a text that the table can compare like the
    // others.
    if(!u) return "none";
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns a string.
    EXPECT_EQ(u->which_state, QVX_State_StateUpdate_input_tag);
    const QVX_Input_InputEvent& e = u->state.input;
    switch(e.which_event) {
    case QVX_Input_InputEvent_encoder_event_tag:
        // std::to_string writes the minus sign but no plus, so the plus is added by hand: delta 1
        // gives "encoder +1" and delta -1 gives "encoder -1".
        return std::string("encoder ") + (e.event.encoder_event.delta > 0 ? "+" : "") +
               std::to_string(e.event.encoder_event.delta);
    case QVX_Input_InputEvent_button_event_tag:
        // Button and action appear as their enum numbers. In the table below action 0 goes with
        // the press rows and 1 with the release row, so "button 2/1" is Start released.
        return "button " + std::to_string(e.event.button_event.button) + "/" +
               std::to_string(e.event.button_event.action);
    case QVX_Input_InputEvent_switch_event_tag:
        return "switch " + std::to_string(e.event.switch_event.position);
    default:
        // Matches no expected text, so an input update with some other event fails its row instead
        // of passing unnoticed.
        return "?";
    }
}

// Runs each key and type pair through the collector and compares the whole result as text, so one
// table covers both the kind of event and its value.
TEST(StatePublisherCollectorsTest, InputEventsMapToTheirUpdates) {
    struct Case {
        InputKey key;
        InputType type;
        const char* expected;
    };
    // Encoder and switch keys answer to the press alone: the releases of Down and Settings give
    // none. Short, Long and Repeat give none even for the button keys, so one physical press is
    // not reported twice. The switch keys take positions 0 to 4 in the order of the rows.
    const Case cases[] = {
        {InputKeyUp, InputTypePress, "encoder +1"},
        {InputKeyDown, InputTypePress, "encoder -1"},
        {InputKeyDown, InputTypeRelease, "none"},
        {InputKeyOk, InputTypePress, "button 0/0"},
        {InputKeyBack, InputTypePress, "button 1/0"},
        {InputKeyStart, InputTypeRelease, "button 2/1"},
        {InputKeyOk, InputTypeShort, "none"},
        {InputKeyStart, InputTypeLong, "none"},
        {InputKeyBack, InputTypeRepeat, "none"},
        {InputKeyKivo, InputTypePress, "switch 0"},
        {InputKeyCustom, InputTypePress, "switch 1"},
        {InputKeyOff, InputTypePress, "switch 2"},
        {InputKeyApps, InputTypePress, "switch 3"},
        {InputKeySettings, InputTypePress, "switch 4"},
        {InputKeySettings, InputTypeRelease, "none"},
        // Keys the device does not have (the console can inject them): nothing, no stop.
        {InputKeyRight, InputTypePress, "none"},
        {InputKeyLeft, InputTypePress, "none"},
        {InputKeyLeft, InputTypeRelease, "none"},
    };
    for(const auto& c : cases) {
        const InputEvent e = {c.key, c.type, INPUT_SEQUENCE_SOURCE_HARDWARE, 1};
        Update u = wrap(collect_input(&e));
        // describe returns a std::string, so this compares the characters and not two pointers.
        // The rows have no name of their own, so a failure prints the key and type numbers.
        EXPECT_EQ(describe(u.get()), c.expected) << int(c.key) << " " << int(c.type);
    }
}

// Covers all four combinations of the two flags and, with the same numbers in each row, the
// conversion of the measurements.
TEST(StatePublisherCollectorsTest, PowerInfoMapsToTheKnownState) {
    struct Case {
        bool charging, full;
        QVX_State_BatteryStatus status;
    };
    // The full flag counts only while charging: full without charging is still DISCHARGING, and
    // CHARGED needs both flags.
    const Case cases[] = {
        {false, false, QVX_State_BatteryStatus_DISCHARGING},
        {false, true, QVX_State_BatteryStatus_DISCHARGING},
        {true, false, QVX_State_BatteryStatus_CHARGING},
        {true, true, QVX_State_BatteryStatus_CHARGED},
    };
    for(const auto& c : cases) {
        PowerInfo info = {};
        info.is_charging = c.charging;
        info.is_full_charged = c.full;
        info.charge = 57;
        // The two voltages have fractions on either side of one half to pin the rounding: 3812.6
        // must become 3813, which cutting off would make 3812, and 5020.4 must become 5020, which
        // rounding up would make 5021.
        info.voltage_battery = 3812.6f;
        info.voltage_usb = 5020.4f;
        // Negative on purpose: the sign has to survive into the update.
        info.current_battery = -230;
        Update u = wrap(collect_power(&info));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_power_tag);
        // The state is a oneof, so its tag is checked with ASSERT before the member is read.
        // Reading on after a wrong tag would interpret another member's bytes.
        ASSERT_EQ(u->state.power.which_state, QVX_State_Power_known_tag);
        const QVX_State_PowerState& k = u->state.power.state.known;
        EXPECT_EQ(k.battery_status, c.status);
        EXPECT_EQ(k.battery_charge_percent, 57u);
        EXPECT_EQ(k.battery_voltage_mv, 3813u);
        EXPECT_EQ(k.usb_voltage_mv, 5020u);
        EXPECT_EQ(k.battery_current_ma, -230);
    }
}

TEST(StatePublisherCollectorsTest, BrightnessModesMapToTheirSettings) {
    struct Case {
        BrightnessControlBrightnessMode mode;
        pb_size_t setting;
        uint32_t manual;
    };
    const Case cases[] = {
        {BrightnessControlBrightnessModeAuto, QVX_State_Brightness_automatic_tag, 0},
        {BrightnessControlBrightnessModeManual, QVX_State_Brightness_manual_tag, 120},
    };
    for(const auto& c : cases) {
        // The source carries the actual brightness 200 and the manual setting 120 in both rows,
        // whichever mode is chosen.
        const BrightnessControlState state = {c.mode, 200, 120};
        Update u = wrap(collect_brightness(&state));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_brightness_tag);
        EXPECT_EQ(u->state.brightness.which_setting, c.setting);
        // The automatic row reads this member too and expects 0, so the source's 120 must not slip
        // into an update whose mode is automatic.
        EXPECT_EQ(u->state.brightness.setting.manual.brightness, c.manual);
        // The actual brightness goes out in both modes, independent of the chosen setting.
        EXPECT_EQ(u->state.brightness.actual_brightness, 200u);
    }
}

TEST(StatePublisherCollectorsTest, DeviceNameIsCopiedWithinItsLimit) {
    Update u = wrap(collect_device_name("Desk"));
    ASSERT_EQ(u->which_state, QVX_State_StateUpdate_device_name_tag);
    EXPECT_STREQ(u->state.device_name.name, "Desk");
    // Longer than the update's name field, to force the cut.
    const std::string long_name(100, 'x');
    Update v = wrap(collect_device_name(long_name.c_str()));
    // A length of exactly one less than the field shows two things at once: the name fills the
    // field as far as it can, and the last byte is still the terminator.
    EXPECT_EQ(strlen(v->state.device_name.name), sizeof v->state.device_name.name - 1);
}

TEST(StatePublisherCollectorsTest, TimerAndProfilesCarryTheirJsonTexts) {
    KivoTimerSnapshot snapshot = {};
    // The serializer's own text is the reference, so this test checks that the text is carried
    // whole and does not fix the JSON format itself. A change of that format needs no change here.
    char* expected = kivo_timer_snapshot_serialize(&snapshot);
    ASSERT_NE(expected, nullptr);
    Update u = wrap(collect_kivo_timer(&snapshot));
    ASSERT_EQ(u->which_state, QVX_State_StateUpdate_timer_tag);
    ASSERT_TRUE(u->state.timer.has_json);
    EXPECT_EQ(u->state.timer.json.compression, QVX_Util_Compression_PLAIN);
    const pb_bytes_array_t* data = u->state.timer.json.data;
    // The data is a counted byte array, so the string is built from pointer and size and does not
    // rely on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes), data->size), expected);
    // The serializer's text belongs to the test and is separate from the copy inside the update.
    free(expected);

    KivoTimerProfile profiles[2] = {};
    const char* const names[2] = {"kivo", "custom"};
    Update p = wrap(collect_kivo_timer_profiles(profiles, names));
    ASSERT_EQ(p->which_state, QVX_State_StateUpdate_timer_profiles_tag);
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(p->state.timer_profiles.profiles_count, 2u);
    EXPECT_STREQ(p->state.timer_profiles.profiles[0].name, "kivo");
    EXPECT_STREQ(p->state.timer_profiles.profiles[1].name, "custom");
    for(int i = 0; i < 2; i++) {
        EXPECT_TRUE(p->state.timer_profiles.profiles[i].has_json);
        EXPECT_NE(p->state.timer_profiles.profiles[i].json.data, nullptr);
    }
    // The whole update encodes (the pointer fields are complete).
    std::vector<uint8_t> out;
    QVX_State_State s = QVX_State_State_init_zero;
    s.updates_count = 1;
    // The stream state merely borrows the update: p still owns it and frees it at the end of the
    // test, so s must not be released as well.
    s.updates = p.get();
    EXPECT_TRUE(state_stream_encode(&s, &out));
}

// Every row fills the same complete Wi-Fi information and varies the state, the address type and
// its management, so a row that expects less shows that the collector leaves data out and not that
// the data was absent.
TEST(StatePublisherCollectorsTest, WifiStatesMapToUnknownInactiveOrActive) {
    struct Case {
        const char* what;
        WifiState state;
        WifiIpType ip_type;
        WifiIpManagement mgmt;
        pb_size_t expected;
        QVX_State_WifiConnectionStatus status;
        pb_size_t addresses;
        QVX_State_IpConfigurationMethod method;
    };
    // In the unknown and disconnected rows the status and method columns are fillers: the loop
    // leaves those rows before it compares them. The same holds for the method of the IPv6 row,
    // which has no address entry to carry it.
    const Case cases[] = {
        {"unknown", WifiStateUnknown, WifiIpTypeV4, WifiIpManagementDynamic, QVX_State_Wifi_unknown_tag,
         QVX_State_WifiConnectionStatus_CONNECTED, 0, QVX_State_IpConfigurationMethod_DHCP},
        {"disconnected", WifiStateDisconnected, WifiIpTypeV4, WifiIpManagementDynamic, QVX_State_Wifi_inactive_tag,
         QVX_State_WifiConnectionStatus_CONNECTED, 0, QVX_State_IpConfigurationMethod_DHCP},
        {"connected over DHCP", WifiStateConnected, WifiIpTypeV4, WifiIpManagementDynamic, QVX_State_Wifi_active_tag,
         QVX_State_WifiConnectionStatus_CONNECTED, 1, QVX_State_IpConfigurationMethod_DHCP},
        {"connecting with a static address", WifiStateConnecting, WifiIpTypeV4, WifiIpManagementStatic,
         QVX_State_Wifi_active_tag, QVX_State_WifiConnectionStatus_CONNECTING, 1, QVX_State_IpConfigurationMethod_STATIC},
        {"disconnecting", WifiStateDisconnecting, WifiIpTypeV4, WifiIpManagementDynamic, QVX_State_Wifi_active_tag,
         QVX_State_WifiConnectionStatus_DISCONNECTING, 1, QVX_State_IpConfigurationMethod_DHCP},
        {"reconnecting over IPv6", WifiStateReconnecting, WifiIpTypeV6, WifiIpManagementDynamic,
         QVX_State_Wifi_active_tag, QVX_State_WifiConnectionStatus_RECONNECTING, 0, QVX_State_IpConfigurationMethod_DHCP},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WifiInfo info = {};
        strcpy(info.ssid, "Office");
        // The bytes are chosen for the text form: 0x0a must print as "0A", with its leading zero
        // and in capitals, and 0xff covers the top of the range.
        const uint8_t bssid[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0xff};
        memcpy(info.bssid, bssid, sizeof bssid);
        info.rssi = -61;
        info.channel = 11;
        info.security_mode = WifiSecurityModeWpa2;
        info.ip_config.mgmt = c.mgmt;
        info.ip_config.type = c.ip_type;
        // inet_addr gives the address in network byte order, so 192 is the first byte in memory.
        // The collector has to read the value in that order, or the text below would come out
        // reversed.
        info.ip_config.ip4.address.value = inet_addr("192.168.1.23");
        info.ip_config.ip4.gateway.value = inet_addr("192.168.1.1");
        info.ip_config.ip4.mask.value = inet_addr("255.255.255.0");
        info.state = c.state;
        Update u = wrap(collect_wifi_info(&info));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_wifi_tag);
        const QVX_State_Wifi& w = u->state.wifi;
        EXPECT_EQ(w.which_wifi_state, c.expected);
        // Checked before the early exits, so it also shows that unknown and disconnected carry no
        // address although the source holds one. ASSERT guards the read of entry 0 further down.
        ASSERT_EQ(w.ip_addresses_count, c.addresses);
        // The active member means something only under its own tag, so the other rows stop here.
        if(c.expected != QVX_State_Wifi_active_tag) continue;
        const QVX_State_WifiStateActive& a = w.wifi_state.active;
        EXPECT_EQ(a.status, c.status);
        EXPECT_STREQ(a.ssid, "Office");
        EXPECT_STREQ(a.bssid, "0A:1B:2C:3D:4E:FF");
        EXPECT_EQ(a.channel, 11u);
        EXPECT_EQ(a.rssi, -61);
        EXPECT_EQ(a.security, QVX_State_WifiSecurity_WPA2);
        // The IPv6 row ends here: its link details are checked above, and the filled IPv4 fields
        // must not have become an entry.
        if(c.addresses == 0) continue;
        EXPECT_EQ(w.ip_addresses[0].protocol, QVX_State_IpProtocol_IPV4);
        EXPECT_EQ(w.ip_addresses[0].method, c.method);
        EXPECT_STREQ(w.ip_addresses[0].address, "192.168.1.23");
        EXPECT_STREQ(w.ip_addresses[0].gateway, "192.168.1.1");
        EXPECT_STREQ(w.ip_addresses[0].netmask, "255.255.255.0");
    }
}

TEST(StatePublisherCollectorsTest, WifiSecurityModesAndAFullLengthSsid) {
    // Indexed by the number of the security mode, so the order has to follow the WifiSecurityMode
    // enum. The loop includes WifiSecurityModeMax itself, so a longer enum needs more entries
    // here, or the loop reads past the end.
    const QVX_State_WifiSecurity expected[] = {
        QVX_State_WifiSecurity_OPEN,      QVX_State_WifiSecurity_WPA,      QVX_State_WifiSecurity_WPA2,
        QVX_State_WifiSecurity_WEP,       QVX_State_WifiSecurity_WPA_WPA2, QVX_State_WifiSecurity_WPA3,
        QVX_State_WifiSecurity_WPA2_WPA3, QVX_State_WifiSecurity_UNKNOWN,  QVX_State_WifiSecurity_UNKNOWN};
    for(uint8_t mode = 0; mode <= WifiSecurityModeMax; mode++) {
        WifiInfo info = {};
        // The name takes up the whole source field, so a collector that looked for the end of the
        // text would run on into the fields after it. The copy must stop at the field's size.
        memset(info.ssid, 's', sizeof info.ssid); // no terminator at all
        info.security_mode = static_cast<WifiSecurityMode>(mode);
        info.state = WifiStateConnected;
        Update u = wrap(collect_wifi_info(&info));
        EXPECT_EQ(u->state.wifi.wifi_state.active.security, expected[mode]) << int(mode);
        // Building the string reads up to a terminator, so getting exactly 32 characters shows
        // that the collector added the one the source lacks.
        EXPECT_EQ(std::string(u->state.wifi.wifi_state.active.ssid), std::string(32, 's'));
    }
}

// The first part pins chosen status values by name, the second walks through the event numbers.
// Together they guard the agreement of the updater's enums with those of the stream.
TEST(StatePublisherCollectorsTest, UpdateStatesKeepTheirNumbersAndASecurityMismatchIsAFailure) {
    struct Case {
        UpdaterStatus status;
        QVX_Update_UpdateStatus expected;
    };
    // The rows after the security mismatch matter as much as the mismatch itself: they show that
    // the later statuses still reach their own stream values and are not shifted by the one the
    // stream lacks.
    const Case cases[] = {
        {UpdaterStatusOk, QVX_Update_UpdateStatus_OK},
        {UpdaterStatusBatteryLow, QVX_Update_UpdateStatus_BATTERY_LOW},
        {UpdaterStatusBusy, QVX_Update_UpdateStatus_BUSY},
        {UpdaterStatusShaMismatch, QVX_Update_UpdateStatus_SHA_MISMATCH},
        {UpdaterStatusInstallationPrepareManifestInvalid, QVX_Update_UpdateStatus_INSTALLATION_PREPARE_MANIFEST_INVALID},
        // The stream has no value of its own for a security mismatch: it must not read as OK.
        {UpdaterStatusInstallationPrepareSecurityMismatch, QVX_Update_UpdateStatus_UNKNOWN_FAILURE},
        {UpdaterStatusInstallationPrepareSessionConfigSetupFailure,
         QVX_Update_UpdateStatus_INSTALLATION_PREPARE_SESSION_CONFIG_SETUP_FAILURE},
        {UpdaterStatusInstallationPreparePointerSetupFailure,
         QVX_Update_UpdateStatus_INSTALLATION_PREPARE_POINTER_SETUP_FAILURE},
        {UpdaterStatusUnknownFailure, QVX_Update_UpdateStatus_UNKNOWN_FAILURE},
    };
    for(const Case& c : cases) {
        UpdaterUpdateState state = {};
        state.event = UpdaterUpdateEventActionDone;
        state.action = UpdaterUpdateActionInstallationPrepare;
        state.status = c.status;
        Update u = wrap(collect_update_state(&state));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_update_state_tag);
        EXPECT_EQ(u->state.update_state.status, c.expected) << int(c.status);
        EXPECT_EQ(u->state.update_state.event, QVX_Update_UpdateEvent_ACTION_DONE);
        EXPECT_EQ(u->state.update_state.action, QVX_Update_UpdateAction_INSTALLATION_PREPARE);
    }
    // Goes through every event number, so an event added to one enum and not at the same place in
    // the other shows up here.
    for(int i = 0; i < UpdaterUpdateEventsCount; i++) {
        UpdaterUpdateState state = {};
        state.event = static_cast<UpdaterUpdateEvent>(i);
        // The remainder keeps the action inside its enum for any event number, so the two counts
        // need not be equal.
        state.action = static_cast<UpdaterUpdateAction>(i % UpdaterUpdateActionsCount);
        Update u = wrap(collect_update_state(&state));
        EXPECT_EQ(int(u->state.update_state.event), i);
        EXPECT_EQ(int(u->state.update_state.action), i % UpdaterUpdateActionsCount);
    }
}

TEST(StatePublisherCollectorsTest, CheckStatesGiveTheFoundVersionOrTheReason) {
    struct Case {
        UpdaterCheckResult result;
        UpdaterCheckEvent event;
        pb_size_t which;
        QVX_Update_CheckError reason;
        QVX_Update_CheckEvent stream_event;
    };
    // A result of None gives IDLE under either event: the reason follows the result, while the
    // event is passed on separately. The reason in the available row is a filler, since the loop
    // compares a version there.
    const Case cases[] = {
        {UpdaterCheckResultAvailable, UpdaterCheckEventStop, QVX_Update_CheckState_available_tag,
         QVX_Update_CheckError_NOT_AVAILABLE, QVX_Update_CheckEvent_STOP},
        {UpdaterCheckResultNotAvailable, UpdaterCheckEventStop, QVX_Update_CheckState_unavailable_tag,
         QVX_Update_CheckError_NOT_AVAILABLE, QVX_Update_CheckEvent_STOP},
        {UpdaterCheckResultFailure, UpdaterCheckEventStop, QVX_Update_CheckState_unavailable_tag,
         QVX_Update_CheckError_FAILURE, QVX_Update_CheckEvent_STOP},
        {UpdaterCheckResultNone, UpdaterCheckEventStart, QVX_Update_CheckState_unavailable_tag,
         QVX_Update_CheckError_IDLE, QVX_Update_CheckEvent_START},
        {UpdaterCheckResultNone, UpdaterCheckEventNone, QVX_Update_CheckState_unavailable_tag,
         QVX_Update_CheckError_IDLE, QVX_Update_CheckEvent_NONE},
    };
    for(const Case& c : cases) {
        const UpdaterCheckState state = {c.result, c.event};
        // The version is handed over in every row, also where no build is available, so the tag
        // check below shows that its presence alone does not make an update available.
        Update u = wrap(collect_update_check(&state, "1.4.2"));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_update_check_tag);
        const QVX_Update_CheckState& s = u->state.update_check;
        EXPECT_EQ(s.which_status, c.which) << int(c.result);
        EXPECT_EQ(s.event, c.stream_event) << int(c.result);
        // Version and reason share a oneof, so just the member that belongs to the tag may be
        // read.
        if(c.which == QVX_Update_CheckState_available_tag) {
            EXPECT_STREQ(s.status.available.version, "1.4.2");
        } else {
            EXPECT_EQ(s.status.unavailable.reason, c.reason) << int(c.result);
        }
    }
    // The version text is cut to its field.
    const UpdaterCheckState available = {UpdaterCheckResultAvailable, UpdaterCheckEventStop};
    const std::string long_version(100, '9');
    Update u = wrap(collect_update_check(&available, long_version.c_str()));
    // 63 characters and the terminator make a field of 64 bytes. A change of that size in the
    // stream's definition has to be followed here.
    EXPECT_EQ(strlen(u->state.update_check.status.available.version), 63u);
}

TEST(StatePublisherCollectorsTest, AutomaticUpdateSettingsGiveTheSwitchAndTheWindow) {
    UpdaterSettings s = {};
    // Switched off, and yet the interval is expected below: the window is sent regardless of the
    // switch, so a receiver can show it while automatic updates are disabled.
    s.autoupdate_enabled = false;
    // The start is larger than the end. Both must come through as they are, neither swapped nor
    // rejected.
    s.autoupdate_interval_start = 1380;
    s.autoupdate_interval_end = 60;
    Update u = wrap(collect_autoupdate(&s));
    ASSERT_EQ(u->which_state, QVX_State_StateUpdate_auto_update_state_tag);
    EXPECT_FALSE(u->state.auto_update_state.enabled);
    ASSERT_TRUE(u->state.auto_update_state.has_interval);
    EXPECT_EQ(u->state.auto_update_state.interval.start, 1380u);
    EXPECT_EQ(u->state.auto_update_state.interval.end, 60u);
}

// Builds a UTC moment to the minute; the fields that are not given stay zero.
DateTime utc(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
    DateTime dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.hour = hour;
    dt.minute = minute;
    return dt;
}

TEST(StatePublisherCollectorsTest, TimeZoneSendsTheOffsetInForceWithTheAbbreviationInForce) {
    struct Case {
        const char* zone;
        DateTime when;
        int32_t offset;
        const char* abbr;
    };
    // The zones include offsets that are not whole hours, which a collector that dropped the
    // minutes would get wrong: St Johns is -3:30, so -(3 * 60 + 30) = -210, and an hour more in
    // summer, -150. Katmandu is 5 * 60 + 45 = 345.
    const Case cases[] = {
        {"New York", utc(2026, 1, 15, 12, 0), -300, "EST"},
        // Summer time: the summer offset goes with the summer abbreviation.
        {"New York", utc(2026, 7, 1, 12, 0), -240, "EDT"},
        {"Berlin", utc(2026, 7, 1, 12, 0), 120, "CEST"},
        {"Berlin", utc(2026, 12, 1, 12, 0), 60, "CET"},
        {"St Johns", utc(2026, 1, 10, 12, 0), -210, "NST"},
        {"St Johns", utc(2026, 7, 10, 12, 0), -150, "NDT"},
        {"Katmandu", utc(2026, 6, 1, 0, 0), 345, "NPT"},
    };
    for(const Case& c : cases) {
        utz_zone_t zone;
        // The lookup fills the zone used below, so a name missing from the table ends the test
        // here.
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone)) << c.zone;
        Update u = wrap(collect_time_settings(&zone, &c.when));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_timezone_tag);
        EXPECT_STREQ(u->state.timezone.name, c.zone);
        EXPECT_EQ(u->state.timezone.offset, c.offset) << c.zone;
        EXPECT_STREQ(u->state.timezone.abbr, c.abbr) << c.zone;
    }
    // A stored zone whose name the table does not know: its stored offset, no abbreviation.
    utz_zone_t stored = {};
    stored.name = "Nowhere";
    // Minutes first, then hours, and the two are added with their own signs: -4 * 60 + 30 = -210,
    // which is -3:30 and not -4:30.
    stored.offset = {30, -4};
    const DateTime now = utc(2026, 7, 1, 12, 0);
    Update u = wrap(collect_time_settings(&stored, &now));
    EXPECT_STREQ(u->state.timezone.name, "Nowhere");
    EXPECT_EQ(u->state.timezone.offset, -210);
    EXPECT_STREQ(u->state.timezone.abbr, "");
}

// Daylight saving begins in Berlin at 01:00 UTC on 29 March 2026 and ends at 01:00 UTC on
// 25 October: the watch gives an update once each time the offset in force changes, none between.
TEST(StatePublisherCollectorsTest, TimeZoneWatchPublishesWhenTheOffsetInForceChanges) {
    utz_zone_t zone;
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &zone));
    TimeZoneWatch watch;
    // The last minute of winter time, so the first step below is the very next minute.
    const DateTime before = utc(2026, 3, 29, 0, 59);
    // A fresh watch holds INT32_MIN, which differs from every real offset. The check still gives
    // nothing, so it does not announce a change before a first update has been noted.
    EXPECT_EQ(time_zone_watch_check(&watch, &zone, &before), nullptr) << "nothing published yet";
    Update first = wrap(collect_time_settings(&zone, &before));
    // Noting stores the offset of this update, 60, as the value that later checks compare with.
    time_zone_watch_note(&watch, first.get());
    EXPECT_EQ(time_zone_watch_check(&watch, &zone, &before), nullptr);
    struct Step {
        DateTime when;
        int32_t offset; // 0: no update
        const char* abbr;
    };
    // All steps share one watch, so their order is part of the test. At 01:00 the offset goes from
    // 60 to 120 and the check notes 120 itself; the next three steps still find 120 and give none;
    // on 25 October at 01:00 it falls to 60, and an hour later nothing is new. Zero can stand for
    // no update because neither Berlin offset is 0.
    const Step steps[] = {
        {utc(2026, 3, 29, 1, 0), 120, "CEST"}, {utc(2026, 3, 29, 1, 1), 0, ""},      {utc(2026, 7, 1, 12, 0), 0, ""},
        {utc(2026, 10, 25, 0, 59), 0, ""},     {utc(2026, 10, 25, 1, 0), 60, "CET"}, {utc(2026, 10, 25, 2, 0), 0, ""},
    };
    for(const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (int)step.when.date.month << "/" << (int)step.when.date.dayofmonth << " "
                                        << (int)step.when.hour << ":" << (int)step.when.minute);
        // Kept as a plain pointer at first, because in most steps null is the right answer.
        QVX_State_StateUpdate* u = time_zone_watch_check(&watch, &zone, &step.when);
        if(step.offset == 0) {
            EXPECT_EQ(u, nullptr);
            // Reached when the expectation above has failed: the unwanted update is still the
            // caller's to free.
            if(u) state_publisher_free_state_update(u);
            continue;
        }
        // Fatal, since the lines below read through the pointer.
        ASSERT_NE(u, nullptr);
        Update changed = wrap(u);
        EXPECT_STREQ(changed->state.timezone.name, "Berlin");
        EXPECT_EQ(changed->state.timezone.offset, step.offset);
        EXPECT_STREQ(changed->state.timezone.abbr, step.abbr);
    }
}

// The fabric count is sent in both cases; the commissioning state is an optional part whose
// presence flag is what the first case tests.
TEST(StatePublisherCollectorsTest, MatterStateOnlyOnceACommissioningStatusArrived) {
    const MatterCommissionedFabrics never = {0, MatterCommissioningStatusNeverStarted, 0};
    Update u = wrap(collect_matter(&never));
    ASSERT_EQ(u->which_state, QVX_State_StateUpdate_matter_tag);
    EXPECT_EQ(u->state.matter.fabric_count, 0u);
    EXPECT_FALSE(u->state.matter.has_state);

    // The timestamp is larger than 32 bits can hold (4294967295), so passing it through a narrower
    // type would change it and fail the comparison below.
    const MatterCommissionedFabrics done = {2, MatterCommissioningStatusComplete, 1798545600123ull};
    Update v = wrap(collect_matter(&done));
    EXPECT_EQ(v->state.matter.fabric_count, 2u);
    ASSERT_TRUE(v->state.matter.has_state);
    EXPECT_EQ(v->state.matter.state.status, QVX_State_MatterCommissioningStatus_COMPLETED_SUCCESSFULLY);
    EXPECT_EQ(v->state.matter.state.timestamp, 1798545600123ull);
}

TEST(StatePublisherCollectorsTest, AudioVolumeIsRoundedToWholePercent) {
    struct Case {
        float volume;
        uint32_t percent;
    };
    // The rows sit on both sides of the rounding step: 0.374 is 37.4 percent and gives 37, while
    // 0.375 is 37.5 and goes up to 38. The value 0.375 is exact in binary, so the half is a true
    // half. A negative volume gives 0; converted to the unsigned field without a limit, it could
    // not be represented.
    const Case cases[] = {{0.0f, 0}, {0.004f, 0}, {0.006f, 1}, {0.374f, 37}, {0.375f, 38}, {1.0f, 100}, {-0.2f, 0}};
    for(const Case& c : cases) {
        Update u = wrap(collect_audio(c.volume));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_audio_volume_tag);
        EXPECT_EQ(u->state.audio_volume.volume, c.percent) << c.volume;
    }
}

TEST(StatePublisherCollectorsTest, BleStatusCarriesThePeerOnlyWhileConnected) {
    // Walks through every status by number and expects the same number in the stream, so the two
    // enums have to stay in step.
    for(int status = BleServiceStatusReset; status < BleServiceStatusCount; status++) {
        BleState state = {};
        state.status = static_cast<BleServiceStatus>(status);
        // 17 characters and the terminator. The address is set for every status, so its absence
        // from the update is the collector's decision and not the result of an empty source.
        memcpy(state.remote_device_address, "AA:BB:CC:DD:EE:FF", 18);
        Update u = wrap(collect_ble(&state));
        ASSERT_EQ(u->which_state, QVX_State_StateUpdate_ble_tag);
        EXPECT_EQ(int(u->state.ble.status), status);
        const bool connected = status == BleServiceStatusConnected;
        // Compared for all statuses, so both the missing address while connected and a leftover
        // one in another status would fail.
        EXPECT_EQ(u->state.ble.has_remote_address, connected) << status;
        if(connected) {
            EXPECT_STREQ(u->state.ble.remote_address, "AA:BB:CC:DD:EE:FF");
        }
    }
    // An address without its terminator is cut to the field.
    BleState state = {};
    state.status = BleServiceStatusConnected;
    // Fills the source to its last byte, so a copy that trusted the terminator would read beyond
    // the field.
    memset(state.remote_device_address, '7', sizeof state.remote_device_address);
    Update u = wrap(collect_ble(&state));
    // 17 characters are the length of a full address text; stopping there shows that the update's
    // field is terminated.
    EXPECT_EQ(std::string(u->state.ble.remote_address), std::string(17, '7'));
}

} // namespace
