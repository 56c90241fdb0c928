#include "update_cli.h"
#include "update_cli_internal.h"

#include <ble.h>
#include <cli/args.h>
#include <core/record.h>
#include <matter.h>
#include <orvo_hal_nvm.h>
#include <print/firmware_stdio.h>
#include <sl_updater.h>
#include <storage.h>
#include <update_util.h>
#include <updater.h>

#include <cstring>
#include <string>

namespace {

void usage() {
    printf("Usage:\r\n");
    printf("update <917|917_ta%s|install|install_tar|install_web> path\r\n",
           orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug) ? "|917_probe" : "");
}

enum class Source {
    Manifest,
    Archive,
    Url
};

// One session around the steps: the first failing step is printed with its status text.
void install(Source source, const std::string& where) {
    auto* updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    printf("Installing update bundle from: %s\r\n", where.c_str());
    UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(status));
        orvo_record_close(RECORD_UPDATER);
        return;
    }
    const char* manifest = where.c_str();
    if(source == Source::Url) {
        status = updater_download(updater, where.c_str(), nullptr, true);
        if(status != UpdaterStatusOk) printf("Download failed: %s\r\n", updater_get_status_string(status));
    }
    if(status == UpdaterStatusOk && source != Source::Manifest) {
        status = updater_unpack(updater, source == Source::Url ? nullptr : where.c_str(), nullptr, nullptr, true);
        if(status != UpdaterStatusOk) printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
        manifest = nullptr;
    }
    if(status == UpdaterStatusOk) {
        status = updater_installation_prepare(updater, manifest, true);
        if(status != UpdaterStatusOk) {
            printf("Update preparation failed: %s\r\n", updater_get_status_string(status));
        } else {
            printf("Update preparation successful, rebooting...\r\n");
            updater_installation_apply(updater, true);
        }
    }
    updater_session_stop(updater);
    orvo_record_close(RECORD_UPDATER);
}

// The upload's progress as the console shows it: each phase on a line of its own, rewritten in place.
struct ProgressPrinter {
    SlUpdaterProgressPhase last = SlUpdaterProgressPhaseNone;
    size_t spin = 0;
};

void updater_cli_progress_callback(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* p = static_cast<ProgressPrinter*>(context);
    if(phase != p->last) {
        printf("\n");
        p->last = phase;
    }
    if(phase == SlUpdaterProgressPhaseUploading) {
        printf("\033[1A\033[0K\rUploading: %d%%...\r\n", percent);
    } else if(phase == SlUpdaterProgressPhaseAwaitingInstall) {
        static const char kSpinner[] = {'|', '/', '-', '\\'};
        printf("\033[1A\033[0K\rAwaiting installation... %c\r\n", kSpinner[p->spin++ % 4]);
    }
}

// "917" (application image) or "917_ta" (network image): up to three tries at falling rates.
void upload_coprocessor_image(const std::string& path, bool is_stack_image) {
    printf("Starting update...\r\n");
    ProgressPrinter printer;
    const SlUpdaterStatus status = update_cli_upload_coprocessor_image(
        path.c_str(), is_stack_image, updater_cli_progress_callback, &printer, [&](int attempt) {
            printer = ProgressPrinter{};
            if(attempt < kUploadTries) {
                printf("Update installation failed, retrying: %d/%d...\r\n", attempt, kUploadTries);
            } else {
                printf("Update installation failed.\r\n");
            }
        });
    if(status == SlUpdaterStatusOk) {
        printf("Update installed successfully.\r\n");
    } else if(status == SlUpdaterStatusFileNotFound) {
        printf("Firmware file not found: %s.\r\n", path.c_str());
    }
}

void probe_coprocessor_boot_loader() {
    SlUpdater* uploader = sl_updater_alloc();
    OrvoString* version = orvo_string_alloc();
    for(int attempt = 1; attempt <= kUploadTries; attempt++) {
        printf("Probing...\r\n");
        if(sl_update_probe(uploader, static_cast<uint8_t>(attempt - 1), version) == SlUpdaterStatusOk) {
            printf("Success\r\n%s", orvo_string_get_cstr(version));
            break;
        }
        if(attempt < kUploadTries) {
            printf("Probing failed, retrying (%d/%d)\r\n", attempt, kUploadTries);
        } else {
            printf("Probe failed\r\n");
        }
    }
    orvo_string_free(version);
    sl_updater_free(uploader);
}

} // namespace

extern "C" void update_cli_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* command = orvo_string_alloc();
    OrvoString* where = orvo_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    const bool has_path = args_read_probably_quoted_string_and_trim(args, where);
    const std::string sub = orvo_string_get_cstr(command);
    const std::string path = orvo_string_get_cstr(where);
    orvo_string_free(command);
    orvo_string_free(where);
    const bool probe = sub == "917_probe" && orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
    if(probe) return probe_coprocessor_boot_loader();
    if(!has_command || !has_path) return usage();
    if(sub == "install") return install(Source::Manifest, path);
    if(sub == "install_tar") return install(Source::Archive, path);
    if(sub == "install_web") return install(Source::Url, path);
    if(sub == "917" || sub == "917_ta") return upload_coprocessor_image(path, sub == "917_ta");
    usage();
}

extern "C" void factory_reset_perform(Updater* updater, bool shipping_mode) {
    printf("Performing factory reset...\r\n");
    printf("Resetting BLE pairing...\r\n");
    if(orvo_record_exists(RECORD_BLE)) {
        auto* ble = static_cast<Ble*>(orvo_record_open(RECORD_BLE));
        if(ble_forget(ble)) {
            printf("BLE pairing reset done\r\n");
        } else {
            printf("BLE not ready, skipping\r\n");
        }
        orvo_record_close(RECORD_BLE);
    } else {
        printf("BLE not ready, skipping\r\n");
    }
    printf("Resetting Matter pairing...\r\n");
    if(orvo_record_exists(RECORD_MATTER)) {
        auto* matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
        if(matter_factory_reset(matter, MatterRebootManually) == MatterStatusOk) {
            printf("Matter pairing reset done\r\n");
        } else {
            printf("Matter not ready, skipping\r\n");
        }
        orvo_record_close(RECORD_MATTER);
    } else {
        printf("Matter not ready, skipping\r\n");
    }
    printf("Formatting EMMC...\r\n");
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, "/ext");
    orvo_record_close(RECORD_STORAGE);
    if(error != FSE_OK) {
        printf("EMMC formatting error: %s\r\n", storage_error_get_desc(error));
    } else {
        printf("EMMC was successfully formatted\r\n");
    }
    orvo_hal_nvm_reset();
    if(shipping_mode) orvo_hal_nvm_set_flag(OrvoHalNvmFlagRebootIntoShippingMode);
    printf("Resetting firmware to factory default...\r\n");
    const UpdaterStatus status = updater_installation_prepare(updater, UPDATE_RECOVERY_MANIFEST_PATH, true);
    if(status != UpdaterStatusOk) {
        printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
        return;
    }
    printf("Preparation for the installation is complete, device will reboot...\r\n");
    updater_installation_apply(updater, false);
}

extern "C" void cli_command_factory_reset(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    bool shipping = false;
    bool help = false;
    OrvoString* word = orvo_string_alloc();
    while(args_read_string_and_trim(args, word)) {
        const char* w = orvo_string_get_cstr(word);
        if(!std::strcmp(w, "-s") || !std::strcmp(w, "--shipping-mode")) {
            shipping = true;
        } else if(!std::strcmp(w, "-h") || !std::strcmp(w, "--help")) {
            help = true;
        } else {
            printf("Unknown argument: %s\r\n", w);
            help = true;
        }
    }
    orvo_string_free(word);
    if(help) {
        printf("Usage: factory_reset [options]\r\n");
        printf("Options:\r\n");
        printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
        printf("  -h, --help             Show this help message\r\n");
        return;
    }
    auto* updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        printf("Factory reset is not allowed: %s\r\n", updater_get_status_string(status));
        orvo_record_close(RECORD_UPDATER);
        return;
    }
    printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
    fflush(stdout);
    for(;;) {
        char c = 0;
        if(pipe_receive(pipe, &c, 1) != 1) break;
        if(c == 'y' || c == 'Y') {
            factory_reset_perform(updater, shipping);
            break;
        }
        if(c == 'n' || c == 'N') {
            printf("\r\nCancelled");
            break;
        }
    }
    updater_session_stop(updater);
    orvo_record_close(RECORD_UPDATER);
}
