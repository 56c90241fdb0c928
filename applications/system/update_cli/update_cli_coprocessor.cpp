// The co-processor images of an applied update: the update stage leaves their paths on the card,
// and after the reset a thread of ours sends them through the co-processor's boot loader, the
// network image first, then the application image.
#include "update_cli.h"
#include "update_cli_internal.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <storage.h>
#include <toolbox/json_helper.h>
#include <update_util.h>

#include <string>

namespace {

constexpr const char* kTag = "UpdateCoproc";
constexpr uint32_t kCardWaitMs = 20000;
constexpr uint32_t kCardPollMs = 100;

struct PendingImage {
    const char* key;
    bool is_stack_image;
    const char* what;
};
constexpr PendingImage kImages[] = {
    {"updater_sil_radio_fw", true, "network"},
    {"updater_sil_fw", false, "application"},
};

void log_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* last = static_cast<int*>(context);
    // One line per phase and per quarter, not per block.
    const int step = phase * 10 + percent / 25;
    if(step == *last) return;
    *last = step;
    ORVO_LOG_I(kTag, "%s %u%%", phase == SlUpdaterProgressPhaseUploading ? "Uploading" : "Awaiting installation",
               percent);
}

int32_t upload_thread(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    for(uint32_t waited = 0; storage_sd_status(storage, "/ext") != FSE_OK && waited < kCardWaitMs; waited += kCardPollMs) {
        orvo_delay_ms(kCardPollMs);
    }
    std::string paths[2];
    bool any = false;
    if(storage_common_exists(storage, UPDATE_COPROCESSOR_PATH)) {
        JsonConfig* json = json_config_alloc();
        const bool opened = json_config_open_read_only(json, UPDATE_COPROCESSOR_PATH) == JsonConfigStatusOk;
        OrvoString* value = orvo_string_alloc();
        for(size_t i = 0; opened && i < 2; i++) {
            if(json_config_read_str(json, kImages[i].key, value, "") == JsonConfigStatusOk) {
                paths[i] = orvo_string_get_cstr(value);
                any = any || !paths[i].empty();
            }
        }
        orvo_string_free(value);
        json_config_free(json);
        // Removed before the upload: an image that breaks the boot loader must not be retried
        // on every start.
        storage_common_remove(storage, UPDATE_COPROCESSOR_PATH);
        if(!opened) ORVO_LOG_E(kTag, "Unreadable list of co-processor images, nothing sent");
    }
    orvo_record_close(RECORD_STORAGE);
    for(size_t i = 0; any && i < 2; i++) {
        if(paths[i].empty()) continue;
        const PendingImage& image = kImages[i];
        ORVO_LOG_I(kTag, "Installing co-processor %s image %s", image.what, paths[i].c_str());
        int last = -1;
        const SlUpdaterStatus status = update_cli_upload_coprocessor_image(
            paths[i].c_str(), image.is_stack_image, log_progress, &last, [&](int attempt) {
                last = -1;
                ORVO_LOG_W(kTag, "Co-processor %s image failed, try %d/%d", image.what, attempt, kUploadTries);
            });
        if(status == SlUpdaterStatusOk) {
            ORVO_LOG_I(kTag, "Co-processor %s image installed", image.what);
        } else {
            ORVO_LOG_E(kTag, "Co-processor %s image not installed (%s)", image.what,
                       status == SlUpdaterStatusFileNotFound ? "file not found" : "failure");
        }
    }
    return 0;
}

void upload_thread_state(OrvoThread* thread, OrvoThreadState state, void* context) {
    (void)context;
    if(state == OrvoThreadStateStopped) orvo_thread_free(thread);
}

} // namespace

SlUpdaterStatus update_cli_upload_coprocessor_image(const char* path, bool is_stack_image,
                                                    SlUpdaterProgressCallback progress, void* progress_context,
                                                    const std::function<void(int attempt)>& on_try_failed) {
    SlUpdaterStatus status = SlUpdaterStatusFailure;
    for(int attempt = 1; attempt <= kUploadTries; attempt++) {
        SlUpdater* uploader = sl_updater_alloc();
        sl_updater_set_progress_callback(uploader, progress, progress_context);
        status = sl_updater_run(uploader, path, is_stack_image, update_cli_install_timeout(is_stack_image),
                                static_cast<uint8_t>(attempt - 1));
        sl_updater_free(uploader);
        if(status != SlUpdaterStatusFailure) return status;
        on_try_failed(attempt);
    }
    return status;
}

extern "C" void update_cli_on_system_start(void) {
    OrvoThread* thread = orvo_thread_alloc_ex("UpdateCoproc", 2048, upload_thread, nullptr);
    orvo_thread_set_state_callback(thread, upload_thread_state);
    orvo_thread_start(thread);
}
