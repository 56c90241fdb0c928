// Temporary files over real folders.
#include "temp_file.h"

#include <storage_test_fixture.h>

namespace {

using TempFileTest = storage_test::StorageTest;

TEST_F(TempFileTest, CreatesMissingFoldersWritesAndIsKeptWhenFreed) {
    TempFile* t = temp_file_alloc(storage_);
    ASSERT_TRUE(temp_file_create(t, "/ext/a/b/c/upload.bin"));
    EXPECT_TRUE(temp_file_write(t, "hello ", 6));
    EXPECT_TRUE(temp_file_write(t, "world", 5));
    EXPECT_STREQ(temp_file_get_path(t), "/ext/a/b/c/upload.bin");
    // Freed without an explicit close: the content must be complete on the host, and the handle
    // count back at zero.
    temp_file_free(t);
    EXPECT_EQ(get("/ext/a/b/c/upload.bin"), "hello world");
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

TEST_F(TempFileTest, RemoveDeletesTheRecordedFile) {
    TempFile* t = temp_file_alloc(storage_);
    EXPECT_TRUE(temp_file_remove(t)); // nothing created yet
    ASSERT_TRUE(temp_file_create(t, "/ext/tmp/x.bin"));
    EXPECT_TRUE(temp_file_write(t, "x", 1));
    EXPECT_TRUE(temp_file_remove(t));
    EXPECT_FALSE(exists("/ext/tmp/x.bin"));
    EXPECT_FALSE(temp_file_write(t, "x", 1)); // closed
    temp_file_free(t);
}

TEST_F(TempFileTest, EachCreationClosesThePreviousFileAndTruncates) {
    put("/ext/y.bin", "old content");
    TempFile* t = temp_file_alloc(storage_);
    ASSERT_TRUE(temp_file_create(t, "/ext/x.bin"));
    EXPECT_TRUE(temp_file_write(t, "first", 5));
    ASSERT_TRUE(temp_file_create(t, "/ext/y.bin"));
    // One and not two: the handle that wrote x.bin was closed and reused for y.bin.
    EXPECT_EQ(storage_host_double_open_handle_count(), 1);
    EXPECT_TRUE(temp_file_write(t, "new", 3));
    EXPECT_TRUE(temp_file_remove(t));
    temp_file_free(t);
    // Only the latest path is recorded, so the removal took y.bin and left the earlier file alone.
    EXPECT_EQ(get("/ext/x.bin"), "first");
    EXPECT_FALSE(exists("/ext/y.bin"));
}

TEST_F(TempFileTest, FailuresAreReported) {
    TempFile* t = temp_file_alloc(storage_);
    // A file where a folder is needed.
    put("/ext/blocker", "f");
    // Creating the parent folder fails because its name belongs to a file, so nothing is opened
    // and the write that follows returns false.
    EXPECT_FALSE(temp_file_create(t, "/ext/blocker/x.bin"));
    EXPECT_FALSE(temp_file_write(t, "x", 1));
    // A path held open by someone else: no waiting.
    File* other = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(other, "/ext/held.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    // Creation opens with FSOM_NONBLOCKING. A waiting open would hang here, since this same thread
    // releases the other handle only afterwards.
    EXPECT_FALSE(temp_file_create(t, "/ext/held.bin"));
    storage_file_free(other);
    // A short write.
    ASSERT_TRUE(temp_file_create(t, "/ext/short.bin"));
    // Three of the six bytes fit, so the count written differs from the count asked for.
    storage_host_double_set_write_budget(3);
    EXPECT_FALSE(temp_file_write(t, "abcdef", 6));
    temp_file_free(t);
}

using TempFileDeathTest = TempFileTest;

TEST_F(TempFileDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(temp_file_alloc(nullptr), "orvo_check failed");
    TempFile* t = temp_file_alloc(storage_);
    // No file is open here, yet the call stops instead of returning false: the data pointer is
    // checked before the open state.
    EXPECT_DEATH(temp_file_write(t, nullptr, 1), "orvo_check failed");
    EXPECT_DEATH(temp_file_create(t, nullptr), "orvo_check failed");
    temp_file_free(t);
}

} // namespace
