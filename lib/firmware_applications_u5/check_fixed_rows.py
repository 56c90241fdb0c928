#!/usr/bin/env python3
"""Checks the firmware's tandrel_manifest.json rows against the device's fixed table rows.

Every service, start-up hook and application of the firmware has a fixed row: its thread name,
application id, stack, entry function and flags (and, for hooks, callback and stack). A manifest
that builds one of them must give exactly that row. Rows of modules that are not among the fixed
ones (test and tool applications) are left alone.

Usage: check_fixed_rows.py MANIFEST...   (exit status 1 and one line per mismatch)
"""
import json
import sys

D = "Default"

# name: (appid, stack, entry, flags)
SERVICES = {
    "CliIntercomSrv": ("cli_intercom", 2048, "cli_intercom_srv", D),
    "LogStorageSrv": ("log_storage", 2048, "log_storage_srv", D),
    "StorageSrv": ("storage", 8192, "storage_srv", D),
    "USBSrv": ("usb_srv", 4096, "usb_srv", D),
    "IntercomSrv": ("intercom", 2048, "intercom_srv", D),
    "PowerSrv": ("power_srv", 2048, "power_srv_app", D),
    "DeviceNameSrv": ("device_name", 2048, "device_name_srv", D),
    "Supervisor": ("supervisor", 4096, "supervisor_start", D),
    "InputSrv": ("input", 1024, "input_srv", D),
    "Canvas": ("canvas", 2048, "canvas_service_start", D),
    "BackDisplaySrv": ("back_display", 4096, "back_display_srv", D),
    "FrontDisplaySrv": ("front_display", 4096, "front_display_srv", D),
    "LightSensorSrv": ("light_sensor", 1024, "light_sensor_srv", D),
    "BrightnessControl": ("brightness_control", 1536, "brightness_control_srv", D),
    "AudioSrv": ("audio", 2048, "audio_srv", D),
    "WifiSrv": ("wifi", 4096, "wifi_srv", D),
    "LoaderSrv": ("loader", 2048, "loader_srv", D),
    "StatusLightsSrv": ("status_lights", 1024, "status_lights_srv", D),
    "BleSrv": ("ble", 2048, "ble_srv", D),
    "TimeSrv": ("time", 2048, "time_srv", D),
    "MqttSrv": ("mqtt", 8192, "mqtt_srv", D),
    "DiscoverySrv": ("discovery", 2048, "discovery_srv", D),
    "WebSrv": ("web_server", 8192, "web_srv_start", D),
    "TlsCryptoSrv": ("tls_crypto", 3072, "tls_crypto_srv", D),
    "StatePublisherSrv": ("state_publisher", 16384, "state_publisher_srv", D),
    "KivoTimer": ("kivo_timer", 2048, "kivo_timer_srv", D),
    "Gui": ("gui", 8192, "gui_srv", D),
    "StatusBarSrv": ("status_bar", 2048, "status_bar_srv", D),
    "DesktopSrv": ("desktop", 8192, "desktop_srv", D),
    "MatterSrv": ("matter", 4096, "matter_srv", D),
    "MqttStreamingSrv": ("mqtt_streaming", 1536, "mqtt_streaming_srv", D),
    "MqttHttpProxySrv": ("mqtt_http_proxy", 4096, "mqtt_http_proxy_srv", D),
    "JsRunnerSrv": ("js_runner", 2048, "js_runner_srv", D),
    "UpdaterSvc": ("updater", 4096, "updater_srv", D),
    "LowPowerSrv": ("low_power", 1024, "low_power_srv", D),
    "JsAppInstaller": ("js_app_installer", 2048, "js_app_installer_app", D),
}

# callback: stack
HOOKS = {
    "apps_menu_on_system_start": 2048,
    "device_info_on_system_start": 1024,
    "sl_info_on_system_start": 1024,
    "cli_on_system_start": 512,
    "network_on_system_start": 512,
    "sysctl_on_system_start": 2048,
    "cli_socket_on_system_start": 1024,
    "font_registry_startup": 1024,
    "ca_storage_on_system_start": 1024,
    "api_tokens_start": 2048,
    "update_ui_startup": 1024,
}

APPS = {
    "Kivo": ("kivo", 4096, "kivo_app", D),
}

SYSTEM_APPS = {
    "Message": ("message", 2048, "message_app", D),
    "Software Power Off": ("soft_off", 2048, "soft_off_app", D),
    "JsAppLauncher": ("js_app_launcher", 4096, "js_app_launcher_app", D),
    "Settings menu": ("settings_menu", 4096, "settings_app", D),
    "AppsMenu": ("apps_menu", 2048, "apps_menu_app", D),
    "Power On": ("power_on", 2048, "power_on_app", D),
}

SETTINGS_APPS = {
    "Ble settings": ("ble_settings", 4096, "ble_settings_entry", D),
    "Wifi settings": ("wifi_settings", 4096, "wifi_settings_entry", D),
    "Matter settings": ("matter_settings", 4096, "matter_settings_entry", D),
    "Account settings": ("account_settings", 8192, "account_settings_entry", D),
    "Sound settings": ("sound_settings", 4096, "sound_settings_entry", D),
    "Brightness settings": ("brightness_settings", 4096, "brightness_settings_entry", D),
    "Time settings": ("time_settings", 4096, "time_settings_entry", D),
    "Firmware Settings": ("firmware_settings", 4096, "firmware_settings_entry", D),
    "System Settings": ("system_settings", 4096, "system_settings_entry", D),
    "About": ("about", 4096, "about_entry", D),
    "Debug app list": ("debug_app_list", 4096, "debug_app_list_entry", D),
}

DEBUG_APPS = {
    "AnimTest": ("anim_test", 2048, "anim_test_app", D),
    "Input Test": ("input_test", 2048, "input_test_app", D),
    "Gui Test": ("gui_test", 4096, "gui_test_app", D),
    "LightSensorTest": ("light_sensor_test", 2048, "light_sensor_test_app", D),
    "FrontDisplayTest": ("front_display_test", 2048, "front_display_test_app", D),
    "BackDisplayTest": ("back_display_test", 4096, "back_display_test", D),
    "Dummy": ("dummy", 2048, "dummy_app", D),
}

APP_TABLES = {
    "services": SERVICES,
    "apps": APPS,
    "system_apps": SYSTEM_APPS,
    "settings_apps": SETTINGS_APPS,
    "debug_apps": DEBUG_APPS,
}


def check_app_rows(where, key, rows, fixed, errors):
    by_entry = {row[2]: name for name, row in fixed.items()}
    for i, row in enumerate(rows):
        name = row.get("name")
        got = (row.get("appid"), row.get("stack"), row.get("entry"), row.get("flags", D))
        if name in fixed:
            if got != fixed[name]:
                errors.append(f"{where}: {key}[{i}] {name!r}: (appid, stack, entry, flags) {got} "
                              f"instead of {fixed[name]}")
        elif row.get("entry") in by_entry:
            errors.append(f"{where}: {key}[{i}]: entry {row.get('entry')!r} belongs to the row "
                          f"{by_entry[row.get('entry')]!r}, not {name!r}")
        else:
            # the other fixed tables must not have it either: a row in the wrong table
            for other_key, other in APP_TABLES.items():
                if other_key != key and name in other:
                    errors.append(f"{where}: {key}[{i}] {name!r} belongs to {other_key}")


def check_manifest(path, errors):
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    for key, fixed in APP_TABLES.items():
        check_app_rows(path, key, manifest.get(key, []), fixed, errors)
    for i, row in enumerate(manifest.get("startup_hooks", [])):
        callback = row.get("callback")
        if callback in HOOKS and row.get("stack") != HOOKS[callback]:
            errors.append(f"{path}: startup_hooks[{i}] {callback}: stack {row.get('stack')} "
                          f"instead of {HOOKS[callback]}")


def main(paths):
    errors = []
    for path in paths:
        check_manifest(path, errors)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
