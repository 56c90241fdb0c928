// The HTTP server's file system over the storage client API (its host-folder stand-in): stat flags
// and sizes, listing, opening for reading and for appending, directories refused, renames, removal
// and folders with their missing parents.
#include "mongoose_port.h"

#include <storage_test_fixture.h>

#include <set>
#include <string>

namespace {

// The tests seed files on the host side with the fixture's helpers, call the server's function
// table from http_fs_get, then check both the returned values and what is left on the host. A
// handle from op belongs to the test until cl gives it back, and the storage double counts those
// still open.
class MongooseFs : public storage_test::StorageTest {};

TEST_F(MongooseFs, StatGivesFlagsSizeAndTime) {
    put("/ext/www/index.html", "hello");
    struct mg_fs* fs = http_fs_get();
    ASSERT_EQ(fs, &mg_fs_tandrel);
    size_t size = 0;
    time_t mtime = 0;
    EXPECT_EQ(fs->st("/ext/www/index.html", &size, &mtime), MG_FS_READ | MG_FS_WRITE);
    EXPECT_EQ(size, 5u);
    // Null out-pointers are accepted when the caller wants only the flags; 0 in the next check
    // means that the path does not exist.
    EXPECT_EQ(fs->st("/ext/www", nullptr, nullptr), MG_FS_READ | MG_FS_WRITE | MG_FS_DIR);
    EXPECT_EQ(fs->st("/ext/missing", &size, &mtime), 0);
}

TEST_F(MongooseFs, ListNamesEveryEntry) {
    put("/ext/d/a.txt", "1");
    put("/ext/d/b.txt", "2");
    std::filesystem::create_directories(host("/ext/d/sub"));
    std::set<std::string> names;
    // A lambda without captures converts to the C callback type, so the set has to travel through
    // the user pointer.
    http_fs_get()->ls(
        "/ext/d", [](const char* name, void* u) { static_cast<std::set<std::string>*>(u)->insert(name); }, &names);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "sub"}));
}

TEST_F(MongooseFs, OpenReadsOrAppendsAndRefusesDirectories) {
    struct mg_fs* fs = http_fs_get();
    EXPECT_EQ(fs->op("/ext", MG_FS_DIR), nullptr);
    EXPECT_NE(log().find("directories are not supported: /ext"), std::string::npos) << log();
    EXPECT_EQ(fs->op("/ext/none.txt", MG_FS_READ), nullptr);

    // Writing to a missing file creates it; a second writer appends
    for(const char* part : {"abc", "def"}) {
        void* fd = fs->op("/ext/up.bin", MG_FS_WRITE);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fs->wr(fd, part, 3), 3u);
        fs->cl(fd);
    }
    EXPECT_EQ(get("/ext/up.bin"), "abcdef");
    void* fd = fs->op("/ext/up.bin", MG_FS_READ);
    ASSERT_NE(fd, nullptr);
    // Offset 2 of the six bytes "abcdef" leaves four to read, fewer than the eight asked for; the
    // zero-filled buffer ends the string for the comparison.
    EXPECT_EQ(fs->sk(fd, 2), 2u);
    char buf[8] = {};
    EXPECT_EQ(fs->rd(fd, buf, sizeof(buf)), 4u);
    EXPECT_STREQ(buf, "cdef");
    fs->cl(fd);
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

TEST_F(MongooseFs, RenameRemoveAndFoldersWithParents) {
    struct mg_fs* fs = http_fs_get();
    put("/ext/a.txt", "x");
    EXPECT_TRUE(fs->mv("/ext/a.txt", "/ext/b.txt"));
    EXPECT_TRUE(exists("/ext/b.txt"));
    // The first rename took the source away, so a second one from the same path must fail.
    EXPECT_FALSE(fs->mv("/ext/a.txt", "/ext/c.txt"));
    EXPECT_TRUE(fs->rm("/ext/b.txt"));
    EXPECT_FALSE(fs->rm("/ext/b.txt"));
    EXPECT_TRUE(fs->mkd("/ext/one/two/three"));
    EXPECT_TRUE(std::filesystem::is_directory(host("/ext/one/two/three")));
    EXPECT_TRUE(fs->mkd("/ext/one/two/three")); // already there
}

} // namespace
