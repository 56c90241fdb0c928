// Test fixture: the storage service on a simulated card, published as the record "storage" for the
// commands under test. Private to tests.
#pragma once

#include <core/event_loop_test_support.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <storage_test_support.h>

namespace cli_test {

class StorageRecordFixture : public storage_test::StorageFixture {
protected:
    // The record "storage" of this test's service is published and withdrawn by one owner thread.
    struct RecordOwner {
        Storage* storage;
        OrvoSemaphore* release;
        static int32_t body(void* context) {
            auto* self = static_cast<RecordOwner*>(context);
            orvo_record_create(RECORD_STORAGE, self->storage);
            orvo_semaphore_acquire(self->release, OrvoWaitForever);
            orvo_record_destroy(RECORD_STORAGE);
            return 0;
        }
    };
    void SetUp() override {
        storage_test::StorageFixture::SetUp();
        owner_.storage = storage();
        owner_.release = orvo_semaphore_alloc(1, 0);
        owner_thread_ = orvo_thread_alloc_ex("RecordOwner", 4096, &RecordOwner::body, &owner_);
        orvo_thread_start(owner_thread_);
        // Wait until the record is published.
        storage_test::run_as("tests", [] {
            orvo_record_open(RECORD_STORAGE);
            orvo_record_close(RECORD_STORAGE);
        });
    }
    void TearDown() override {
        orvo_semaphore_release(owner_.release);
        orvo::test::wait_stopped(owner_thread_);
        orvo_thread_free(owner_thread_);
        orvo_semaphore_free(owner_.release);
        storage_test::StorageFixture::TearDown();
    }
    RecordOwner owner_{};
    OrvoThread* owner_thread_ = nullptr;
};

} // namespace cli_test
