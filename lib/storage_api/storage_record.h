// The "storage" record held for one scope (C++ callers): opened on construction, closed on every
// way out of the scope.
#pragma once

#include "storage.h"

#include <core/record.h>

class StorageRecord {
public:
    StorageRecord() : storage_(static_cast<Storage*>(orvo_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() {
        orvo_record_close(RECORD_STORAGE);
    }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const {
        return storage_;
    }

private:
    Storage* storage_;
};
