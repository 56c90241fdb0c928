// Shared by the "update" command and the co-processor upload after an update's reset.
#pragma once

#include <sl_updater.h>

#include <functional>

constexpr int kUploadTries = 3;

/** Install time-out of an image, in seconds: 30 for the network image, 15 for the application one. */
constexpr uint8_t update_cli_install_timeout(bool is_stack_image) {
    return is_stack_image ? 30 : 15;
}

/** Sends one co-processor image through the boot loader, up to kUploadTries tries at falling rates
 * (throttle 0, 1, 2); on_try_failed(attempt) runs after each failed try. A missing file ends it at
 * once (FileNotFound). */
SlUpdaterStatus update_cli_upload_coprocessor_image(const char* path, bool is_stack_image,
                                                    SlUpdaterProgressCallback progress, void* progress_context,
                                                    const std::function<void(int attempt)>& on_try_failed);
