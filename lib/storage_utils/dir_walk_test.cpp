// Directory walks over real folders.
#include "dir_walk.h"

#include <storage_test_fixture.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

class DirWalkTest : public storage_test::StorageTest {
protected:
    // Every entry of a walk: "path" for files, "path/" for folders; then the final result.
    std::vector<std::string> walk(const char* path, bool recursive = true, DirWalkFilterCb filter = nullptr,
                                  void* context = nullptr, DirWalkResult* end = nullptr) {
        // One object per walk, closed and freed here, so a test can run several walks in a row.
        // The end of the walk is expected to be DirWalkLast, which makes this helper fit for walks
        // that complete, not for error cases.
        DirWalk* w = dir_walk_alloc(storage_);
        dir_walk_set_recursive(w, recursive);
        dir_walk_set_filter_cb(w, filter, context);
        std::vector<std::string> out;
        EXPECT_TRUE(dir_walk_open(w, path));
        OrvoString* p = orvo_string_alloc();
        FileInfo info{};
        DirWalkResult r;
        while((r = dir_walk_read(w, p, &info)) == DirWalkOK) {
            // The slash added to folders lets the expected lists check the kind of each entry as
            // well as its place.
            out.push_back(std::string(orvo_string_get_cstr(p)) + (file_info_is_dir(&info) ? "/" : ""));
            // Only one directory handle is ever open.
            EXPECT_LE(storage_host_double_open_handle_count(), 1);
        }
        if(end) *end = r;
        EXPECT_EQ(r, DirWalkLast);
        dir_walk_close(w);
        EXPECT_EQ(storage_host_double_open_handle_count(), 0);
        orvo_string_free(p);
        dir_walk_free(w);
        return out;
    }
};

using ::testing::ElementsAre;

TEST_F(DirWalkTest, EmptyFolderEndsAtOnce) {
    std::filesystem::create_directories(host("/ext/empty"));
    EXPECT_TRUE(walk("/ext/empty").empty());
}

TEST_F(DirWalkTest, RecursiveWalkIsDepthFirstPreOrder) {
    put("/ext/t/a/1.txt", "1");
    put("/ext/t/a/2.txt", "22");
    put("/ext/t/a/deep/x.txt", "x");
    put("/ext/t/b.txt", "b");
    put("/ext/t/c/3.txt", "3");
    // "b.txt" after the content of "a" shows that the return to /ext/t resumed behind "a", and
    // "x.txt" before it that two levels were unwound in one call.
    EXPECT_THAT(walk("/ext/t"), ElementsAre("/ext/t/a/", "/ext/t/a/1.txt", "/ext/t/a/2.txt", "/ext/t/a/deep/",
                                            "/ext/t/a/deep/x.txt", "/ext/t/b.txt", "/ext/t/c/", "/ext/t/c/3.txt"));
    // Without recursion folders are still reported, just not entered.
    EXPECT_THAT(walk("/ext/t", false), ElementsAre("/ext/t/a/", "/ext/t/b.txt", "/ext/t/c/"));
}

TEST_F(DirWalkTest, SubFolderWithTwoFiles) {
    put("/ext/t/sub/one", "1");
    put("/ext/t/sub/two", "2");
    // After "two" the listing of sub ends, the parent is reopened, its one entry is skipped and
    // the walk ends.
    EXPECT_THAT(walk("/ext/t"), ElementsAre("/ext/t/sub/", "/ext/t/sub/one", "/ext/t/sub/two"));
    EXPECT_THAT(walk("/ext/t", false), ElementsAre("/ext/t/sub/"));
}

TEST_F(DirWalkTest, FiltersSkipEntriesButFoldersAreStillEntered) {
    put("/ext/t/a/b/f.txt", "f");
    put("/ext/t/g.txt", "g");
    put("/ext/t/h.log", "h");
    EXPECT_THAT(walk("/ext/t", true, dir_walk_is_dir_callback), ElementsAre("/ext/t/a/", "/ext/t/a/b/"));
    // Captures nothing, so it converts to the plain function pointer of DirWalkFilterCb; the
    // counter travels through the context instead.
    auto txt_only = [](const char* name, FileInfo* info, void* ctx) {
        ++*static_cast<int*>(ctx);
        const std::string n = name;
        return !file_info_is_dir(info) && n.size() > 4 && n.substr(n.size() - 4) == ".txt";
    };
    int calls = 0;
    // Both folders are rejected by this filter, yet the file below them is found.
    EXPECT_THAT(walk("/ext/t", true, txt_only, &calls), ElementsAre("/ext/t/a/b/f.txt", "/ext/t/g.txt"));
    // The five are a, b, f.txt, g.txt and h.log. Entries skipped on the way back to a parent are
    // read without the filter, so none is counted twice.
    EXPECT_EQ(calls, 5); // every entry, folders included, passes through the filter
}

TEST_F(DirWalkTest, FileInformationAndNullOutputs) {
    put("/ext/t/f.bin", std::string(1234, 'z'));
    DirWalk* w = dir_walk_alloc(storage_);
    ASSERT_TRUE(dir_walk_open(w, "/ext/t"));
    FileInfo info{};
    EXPECT_EQ(dir_walk_read(w, nullptr, &info), DirWalkOK);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(dir_walk_read(w, nullptr, nullptr), DirWalkLast);
    dir_walk_close(w);
    // Reopened after closing: starts again.
    ASSERT_TRUE(dir_walk_open(w, "/ext/t"));
    EXPECT_EQ(dir_walk_read(w, nullptr, nullptr), DirWalkOK);
    dir_walk_close(w);
    dir_walk_free(w);
}

TEST_F(DirWalkTest, MissingFolderAndVanishedParentAreErrors) {
    DirWalk* w = dir_walk_alloc(storage_);
    EXPECT_FALSE(dir_walk_open(w, "/ext/none"));
    // The error is that of the walk's file handle, here left by the failed open.
    EXPECT_EQ(dir_walk_get_error(w), FSE_NOT_EXIST);
    dir_walk_close(w);

    put("/ext/t/sub/f", "f");
    ASSERT_TRUE(dir_walk_open(w, "/ext/t"));
    EXPECT_EQ(dir_walk_read(w, nullptr, nullptr), DirWalkOK); // sub, now entered
    // The parent disappears while the walk is inside the sub-folder.
    std::filesystem::rename(host("/ext/t"), host("/ext/moved"));
    EXPECT_EQ(dir_walk_read(w, nullptr, nullptr), DirWalkOK); // f (the listing was read at open)
    // The end of sub leads back to /ext/t, which no longer opens. This must show as an error,
    // since DirWalkLast would pass off a partial walk as complete.
    EXPECT_EQ(dir_walk_read(w, nullptr, nullptr), DirWalkError);
    dir_walk_close(w);
    dir_walk_free(w);
}

using DirWalkDeathTest = DirWalkTest;

TEST_F(DirWalkDeathTest, MisuseStopsTheSystem) {
    // EXPECT_DEATH runs the statement in a child process, so the stop does not end the test
    // program.
    EXPECT_DEATH(dir_walk_alloc(nullptr), "orvo_check failed");
    EXPECT_DEATH(dir_walk_read(nullptr, nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(dir_walk_is_dir_callback("x", nullptr, nullptr), "orvo_assert failed");
}

} // namespace
