// Which certification declaration the Matter backend starts with: the selection file names the
// wanted one, the search goes upward from it to the first declaration file that can be read.
#include "matter_internal.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>

// Maps certification types to file words, keeps the wanted one in a selection file and finds the
// declaration to use for it. matter_set_certification_config only writes the word;
// matter_certification_read_config reads it back and fills wanted and actual, and
// matter_certification_read_cd loads the bytes of one type. Types serve as indexes into
// kFileWords, so its order must follow the enumeration.
#define TAG "MatterCert"

namespace {

const char* const kFileWords[MatterCertificationTypeMax] = {"production", "dev", "certification"};

// Indexes kFileWords unchecked: callers must pass a type below MatterCertificationTypeMax.
std::string cd_path(MatterCertificationType type) {
    char path[96];
    std::snprintf(path, sizeof(path), MATTER_CD_PATH_FORMAT, kFileWords[type]);
    return path;
}

bool usable(Storage* storage, MatterCertificationType type) {
    FileInfo info{};
    return storage_common_stat(storage, cd_path(type).c_str(), &info) == FSE_OK && !file_info_is_dir(&info) &&
           info.size > 0;
}

} // namespace

const char* matter_certification_file_word(MatterCertificationType type) {
    return type < MatterCertificationTypeMax ? kFileWords[type] : "(not set)";
}

void matter_certification_read_config(MatterCertificationConfig* config) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // Zero-filled, so when nothing is read the comparison sees an empty string, which matches no
    // word.
    char selection[65] = {};
    storage_simply_read_entire_file(storage, MATTER_CD_SELECTION_PATH, selection, sizeof(selection));
    config->wanted = MatterCertificationTypeMax;
    for(int i = 0; i < MatterCertificationTypeMax; i++) {
        // The whole content must equal a word: "dev" matches index 1, "dev" with a newline after
        // it matches none.
        if(std::strcmp(selection, kFileWords[i]) == 0) config->wanted = static_cast<MatterCertificationType>(i);
    }
    if(config->wanted == MatterCertificationTypeMax) {
        ORVO_LOG_W(TAG, "Certification type not configured or invalid, falling back");
    }
    config->actual = MatterCertificationTypeMax;
    // Without a valid selection the search starts at 0. A lower type never replaces the wanted
    // one: with index 2 wanted and only the production file present, actual stays at Max.
    const int first = config->wanted == MatterCertificationTypeMax ? 0 : config->wanted;
    for(int i = first; i < MatterCertificationTypeMax; i++) {
        if(usable(storage, static_cast<MatterCertificationType>(i))) {
            config->actual = static_cast<MatterCertificationType>(i);
            ORVO_LOG_I(TAG, "Config loaded");
            break;
        }
    }
    if(config->actual == MatterCertificationTypeMax) ORVO_LOG_E(TAG, "No certification data available");
    orvo_record_close(RECORD_STORAGE);
}

size_t matter_certification_read_cd(MatterCertificationType type, uint8_t* data, size_t size) {
    orvo_check(type < MatterCertificationTypeMax);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const size_t n = storage_simply_read_entire_file(storage, cd_path(type).c_str(), data, size);
    orvo_record_close(RECORD_STORAGE);
    return n;
}

extern "C" MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type) {
    orvo_check(matter);
    orvo_check(type < MatterCertificationTypeMax);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, "/ext/apps_data/matter");
    const char* word = kFileWords[type];
    // Neither terminator nor newline is written, as the exact comparison in
    // matter_certification_read_config needs.
    const bool ok = storage_simply_write_entire_file(storage, MATTER_CD_SELECTION_PATH, word, std::strlen(word));
    orvo_record_close(RECORD_STORAGE);
    if(!ok) {
        ORVO_LOG_E(TAG, "Failed to set config");
        return MatterStatusFsError;
    }
    ORVO_LOG_I(TAG, "Config set successfully");
    return MatterStatusOk;
}
