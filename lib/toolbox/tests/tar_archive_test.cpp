/*
 * Drives the tar_archive calls from end to end on files in a temporary root folder. Most tests
 * write a tree or raw archive bytes under /ext, unpack them through a fresh handle into another
 * folder and compare the result with what was written. The fixture shares the root and a map from
 * path to expected content between its helpers; make_tree fills that map and has to run before
 * pack and expect_tree. Paths given to the library are relative to the root, while shell commands
 * need root.path() in front.
 */
#include <toolbox/tar/tar_archive.h>

#include "archive_test_support.h"
#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace archive_test;

namespace {

struct ArchiveDeleter {
    // unique_ptr calls its deleter only for a non-null pointer. That matters here, because
    // tar_archive_free stops the program on null, as MisuseStops expects.
    void operator()(TarArchive* a) const {
        tar_archive_free(a);
    }
};
using ArchivePtr = std::unique_ptr<TarArchive, ArchiveDeleter>;

class ToolboxTarArchiveTest : public ::testing::Test {
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
    // functions. The handle comes back even when opening failed, so the caller's ArchivePtr frees
    // it in both cases.
    ArchivePtr open(const std::string& path, TarOpenMode mode, bool expect_ok = true) {
        ArchivePtr a(tar_archive_alloc_fs(root.fs()));
        EXPECT_EQ(tar_archive_open(a.get(), path.c_str(), mode), expect_ok) << path << " mode " << char(mode);
        return a;
    }

    // A small tree of files under /ext/src.
    void make_tree() {
        // The sizes cover the block arithmetic of tar: no data at all, one byte, 50000 bytes (97
        // full blocks of 512 and 336 bytes over) and 16384 bytes, which is exactly 32 blocks and
        // needs no padding.
        files = {
            {"/ext/src/readme.txt", to_bytes("hello quilbex\n")},
            {"/ext/src/empty", {}},
            {"/ext/src/sub/data.bin", sample_data(50000, 11)},
            {"/ext/src/sub/deeper/x", to_bytes("x")},
            {"/ext/src/block", Bytes(16384, 'b')},
        };
        for(const auto& [path, data] : files) root.write(path, data);
        // The empty folder is not in the map, so expect_tree checks for it separately. No file
        // path leads to it, so only its own directory entry can bring it back.
        std::filesystem::create_directories(root.path() + "/ext/src/emptydir");
    }

    // The tree under `dest` matches the files written by make_tree.
    void expect_tree(const std::string& dest) {
        // Only the listed paths are compared; extra files under dest go unnoticed. Tests that care
        // about extras compare root.listing() instead.
        for(const auto& [path, data] : files) {
            // Swaps the source folder for dest: with dest "/ext/dest", "/ext/src/sub/data.bin"
            // becomes "/ext/dest/sub/data.bin".
            std::string target = dest + path.substr(std::strlen("/ext/src"));
            EXPECT_TRUE(root.exists(target)) << target;
            EXPECT_EQ(root.read(target), data) << target;
        }
        EXPECT_TRUE(std::filesystem::is_directory(root.path() + dest + "/emptydir"));
    }

    // Writes /ext/src into a plain archive at `path`.
    void pack(const std::string& path, const char* prefix = "") {
        // A failing ASSERT below leaves pack only, and the calling test carries on. The handle is
        // freed when pack returns, before a test opens the archive again.
        ArchivePtr a = open(path, TarOpenModeWrite);
        ASSERT_TRUE(tar_archive_add_dir(a.get(), "/ext/src", prefix));
        ASSERT_TRUE(tar_archive_finalize(a.get()));
    }

    // Returns the result instead of checking it, so that tests can expect a refusal. open still
    // demands success here, which means a false result comes from unpacking and not from opening.
    bool unpack(const std::string& path, TarOpenMode mode, const std::string& dest,
                TarArchiveNameConverter converter = nullptr) {
        ArchivePtr a = open(path, mode);
        return tar_archive_unpack_to(a.get(), dest.c_str(), converter);
    }

    // gtest builds a new fixture for each test, so tests share neither files nor map. Handles are
    // locals of the test body and are gone before the root whose fs they use.
    TempRoot root;
    std::map<std::string, Bytes> files;
};

TEST_F(ToolboxTarArchiveTest, PlainRoundTrip) {
    make_tree();
    pack("/ext/out.tar");
    EXPECT_TRUE(unpack("/ext/out.tar", TarOpenModeReadAuto, "/ext/dest"));
    expect_tree("/ext/dest");
    // The same archive is read once with detection and once with the plain mode named, so a
    // failure of the first alone points at detection.
    EXPECT_TRUE(unpack("/ext/out.tar", TarOpenModeRead, "/ext/dest2"));
    expect_tree("/ext/dest2");

    // GNU tar reads what we write.
    ASSERT_EQ(run("tar -tf " + root.path() + "/ext/out.tar > /dev/null"), 0);
    ASSERT_EQ(
        run("mkdir -p " + root.path() + "/gnu && tar -xf " + root.path() + "/ext/out.tar -C " + root.path() + "/gnu"), 0);
    // The shell wrote to the real path, while root.read takes the path below the root. With the
    // empty prefix, entry names start right under /ext/src, hence "sub/data.bin".
    EXPECT_EQ(root.read("/gnu/sub/data.bin"), files["/ext/src/sub/data.bin"]);
}

TEST_F(ToolboxTarArchiveTest, CompressedRoundTrips) {
    make_tree();
    pack("/ext/plain.tar");
    // All compressed variants are made from these same bytes, so a case that fails points at its
    // decoder or at detection, not at the tar content.
    const Bytes tar = root.read("/ext/plain.tar");
    root.write("/ext/a.tar.gz", gzip(tar));
    root.write("/ext/b.tar.gz", gzip(tar, true)); // flags byte non-zero
    root.write("/ext/c.tar.hs", heatshrink_file(tar, 13, 6));
    root.write("/ext/d.tar.hs", heatshrink_file(tar, 8, 4));
    struct {
        const char* path;
        TarOpenMode mode;
    } cases[] = {
        {"/ext/a.tar.gz", TarOpenModeReadAuto},       {"/ext/a.tar.gz", TarOpenModeReadGzip},
        {"/ext/b.tar.gz", TarOpenModeReadAuto},       {"/ext/c.tar.hs", TarOpenModeReadAuto},
        {"/ext/c.tar.hs", TarOpenModeReadHeatshrink}, {"/ext/d.tar.hs", TarOpenModeReadAuto},
    };
    int n = 0;
    for(const auto& c : cases) {
        // Each case gets its own folder, /ext/dest0 to /ext/dest5; otherwise files left by an
        // earlier case could satisfy expect_tree.
        std::string dest = "/ext/dest" + std::to_string(n++);
        EXPECT_TRUE(unpack(c.path, c.mode, dest)) << c.path;
        expect_tree(dest);
    }
    // The same archive can be extracted twice: a rewind restarts the decoder.
    ArchivePtr a = open("/ext/c.tar.hs", TarOpenModeReadHeatshrink);
    EXPECT_TRUE(tar_archive_unpack_to(a.get(), "/ext/again1", nullptr));
    EXPECT_TRUE(tar_archive_unpack_to(a.get(), "/ext/again2", nullptr));
    expect_tree("/ext/again2");
}

TEST_F(ToolboxTarArchiveTest, ArchivesMadeByGnuTar) {
    make_tree();
    // The path is 60 + 1 + 60 + 1 + 18 = 140 characters, more than the 100 of the tar name field.
    // Each format below therefore has to use its own way of storing long names.
    const std::string long_dir = std::string(60, 'l') + "/" + std::string(60, 'm');
    root.write("/ext/src/" + long_dir + "/long_file_name.txt", to_bytes("long"));
    // expect_tree walks the map only, so the extra file has to be entered here as well as written
    // to disk.
    files["/ext/src/" + long_dir + "/long_file_name.txt"] = to_bytes("long");
    const std::string src = root.path() + "/ext/src";
    struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"/ext/gnu.tar", "tar --format=gnu -cf " + root.path() + "/ext/gnu.tar -C " + src + " ."},
        {"/ext/ustar.tar", "tar --format=ustar -cf " + root.path() + "/ext/ustar.tar -C " + src + " ."},
        {"/ext/pax.tar", "tar --format=pax -cf " + root.path() + "/ext/pax.tar -C " + src + " ."},
        {"/ext/gnu.tgz", "tar --format=gnu -czf " + root.path() + "/ext/gnu.tgz -C " + src + " ."},
    };
    int n = 0;
    for(const auto& c : cases) {
        ASSERT_EQ(run(c.command), 0) << c.command;
        std::string dest = "/ext/from_gnu" + std::to_string(n++);
        EXPECT_TRUE(unpack(c.name, TarOpenModeReadAuto, dest)) << c.name;
        expect_tree(dest);
    }
}

TEST_F(ToolboxTarArchiveTest, FilterAndSpecialEntries) {
    Bytes archive;
    // Appends raw blocks by hand, since these entries include types that a writer for files and
    // folders does not produce. An entry with data is a header followed by its padded data block.
    auto add = [&](const Bytes& b) { archive.insert(archive.end(), b.begin(), b.end()); };
    add(raw_header("/", '5', 0));
    add(raw_header("keep", '5', 0));
    add(raw_header("keep/a.txt", '0', 1));
    add(padded("a"));
    add(raw_header("skip.txt", '0', 1));
    add(padded("s"));
    // The magic is split into two literals on purpose: written as "\000" the digits would form one
    // octal escape and both zeros of the version would be lost. It is passed here only to reach
    // the link target after it.
    add(raw_header("link", '2', 0,
                   "ustar\0"
                   "00",
                   "/etc/passwd"));
    add(raw_header("hard", '1', 0,
                   "ustar\0"
                   "00",
                   "keep/a.txt"));
    add(raw_header("dev", '3', 0));
    add(raw_header("fifo", '6', 0));
    add(end_blocks());
    root.write("/ext/special.tar", archive);

    // A filter that refuses everything: success, nothing created.
    {
        ArchivePtr a = open("/ext/special.tar", TarOpenModeRead);
        // A refused entry is skipped and is not an error. The destination folder must not appear
        // either, so it cannot be created before the first accepted entry.
        tar_archive_set_file_callback(
            a.get(), [](const char*, bool, void*) { return false; }, nullptr);
        EXPECT_TRUE(tar_archive_unpack_to(a.get(), "/ext/none", nullptr));
        EXPECT_FALSE(root.exists("/ext/none"));
    }
    // A selective filter; "/" and the links, device and fifo create nothing.
    {
        std::vector<std::pair<std::string, bool>> seen;
        ArchivePtr a = open("/ext/special.tar", TarOpenModeRead);
        // The callback is a plain function pointer, so the lambda cannot capture; the vector
        // travels through the context pointer.
        tar_archive_set_file_callback(
            a.get(),
            [](const char* name, bool is_dir, void* ctx) {
                static_cast<std::vector<std::pair<std::string, bool>>*>(ctx)->emplace_back(name, is_dir);
                return std::strcmp(name, "skip.txt") != 0;
            },
            &seen);
        EXPECT_TRUE(tar_archive_unpack_to(a.get(), "/ext/out", nullptr));
        // The filter is asked about all eight entries, including "/", the links, the device and
        // the fifo, which create nothing even though it accepts them.
        EXPECT_EQ(seen.size(), 8u);
        EXPECT_EQ(seen[0], std::make_pair(std::string("/"), true));
        EXPECT_EQ(seen[2], std::make_pair(std::string("keep/a.txt"), false));
    }
    // Comparing the whole listing proves the absences too: neither skip.txt nor the special
    // entries may show up anywhere under the root, and the first run must have left nothing.
    std::vector<std::string> expected = {"ext/", "ext/out/", "ext/out/keep/", "ext/out/keep/a.txt", "ext/special.tar"};
    EXPECT_EQ(root.listing(), expected);
}

TEST_F(ToolboxTarArchiveTest, HostileNamesNeverLeaveTheDestination) {
    // Covers an absolute path, climbing at the start, climbing hidden behind a real folder name, a
    // bare ".." and backslashes as separators. In "a/../../up2.txt" the first ".." cancels "a" and
    // the second one leaves the destination.
    const char* names[] = {"/abs.txt", "../up.txt", "a/../../up2.txt", "ok/../../../up3.txt", "..", "a\\..\\b"};
    for(const char* name : names) {
        // Each name is tried as a file and as a folder, since the two are created in different
        // ways. The folder entry has size 0, so no data block may follow its header.
        for(char type : {'0', '5'}) {
            Bytes archive;
            Bytes h = raw_header(name, type, type == '0' ? 4 : 0);
            archive.insert(archive.end(), h.begin(), h.end());
            if(type == '0') {
                Bytes d = padded("evil");
                archive.insert(archive.end(), d.begin(), d.end());
            }
            Bytes e = end_blocks();
            archive.insert(archive.end(), e.begin(), e.end());
            root.write("/ext/evil.tar", archive);
            // Such a name must make the whole unpack fail; skipping the entry and reporting
            // success would not do.
            EXPECT_FALSE(unpack("/ext/evil.tar", TarOpenModeReadAuto, "/ext/dest/inner")) << name << " " << type;
        }
    }
    // evil.tar is overwritten in each of the twelve rounds, so one archive is all that may remain.
    // Even the destination folder must not have been created.
    std::vector<std::string> expected = {"ext/", "ext/evil.tar"};
    EXPECT_EQ(root.listing(), expected);
    // The listing covers the root only, so the folder above it is looked at directly.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root.path()).parent_path() / "up.txt"));

    // A converter cannot smuggle a ".." in either.
    Bytes archive = make_tar({{"plain.txt", MTAR_TREG, "data"}});
    root.write("/ext/ok.tar", archive);
    // The stored name is harmless, so the refusal can only come from checking the name again after
    // the converter has run. From /ext/dest, "../../escaped.txt" would land at the top of the
    // root.
    EXPECT_FALSE(unpack("/ext/ok.tar", TarOpenModeRead, "/ext/dest",
                        [](OrvoString* name) { orvo_string_set_str(name, "../../escaped.txt"); }));
    EXPECT_FALSE(root.exists("/escaped.txt"));
    // A harmless converter is applied.
    EXPECT_TRUE(unpack("/ext/ok.tar", TarOpenModeRead, "/ext/dest",
                       [](OrvoString* name) { orvo_string_cat_str(name, ".bak"); }));
    EXPECT_EQ(root.read("/ext/dest/plain.txt.bak"), to_bytes("data"));
    // "./" prefixes and doubled slashes are cleaned, not refused.
    root.write("/ext/dots.tar", make_tar({{"./a//b/./c.txt", MTAR_TREG, "c"}}));
    EXPECT_TRUE(unpack("/ext/dots.tar", TarOpenModeRead, "/ext/dots"));
    EXPECT_EQ(root.read("/ext/dots/a/b/c.txt"), to_bytes("c"));
}

TEST_F(ToolboxTarArchiveTest, SizeLimits) {
    root.write("/ext/sizes.tar",
               make_tar({{"a", MTAR_TREG, std::string(1000, 'a')}, {"b", MTAR_TREG, std::string(1000, 'b')}}));
    {
        ArchivePtr a = open("/ext/sizes.tar", TarOpenModeRead);
        // The first limit is per entry, the second is for the sum of all entries. At 999 the
        // 1000-byte "a" is refused before its file is created.
        tar_archive_set_unpack_limits(a.get(), 999, UINT64_MAX);
        EXPECT_FALSE(tar_archive_unpack_to(a.get(), "/ext/d1", nullptr));
        EXPECT_FALSE(root.exists("/ext/d1/a"));
    }
    {
        ArchivePtr a = open("/ext/sizes.tar", TarOpenModeRead);
        // Both entries meet the per-entry limit, which is inclusive. The sum is 1000 after "a" and
        // would be 2000 with "b", over 1500, so "b" is not created while "a" stays on disk.
        tar_archive_set_unpack_limits(a.get(), 1000, 1500);
        EXPECT_FALSE(tar_archive_unpack_to(a.get(), "/ext/d2", nullptr));
        EXPECT_TRUE(root.exists("/ext/d2/a"));
        EXPECT_FALSE(root.exists("/ext/d2/b"));
    }
    {
        ArchivePtr a = open("/ext/sizes.tar", TarOpenModeRead);
        // Exactly at both limits: 1000 per entry and 2000 in total still pass.
        tar_archive_set_unpack_limits(a.get(), 1000, 2000);
        EXPECT_TRUE(tar_archive_unpack_to(a.get(), "/ext/d3", nullptr));
    }
}

TEST_F(ToolboxTarArchiveTest, TruncatedCompressedArchivesFail) {
    make_tree();
    pack("/ext/plain.tar");
    const Bytes tar = root.read("/ext/plain.tar");
    Bytes hs = heatshrink_file(tar, 11, 4);
    // The start of the file stays intact, so opening and detection succeed and the loss is met
    // only while extracting. It must then be reported, not taken for the end of the archive.
    hs.resize(hs.size() * 2 / 3);
    root.write("/ext/cut.tar.hs", hs);
    EXPECT_FALSE(unpack("/ext/cut.tar.hs", TarOpenModeReadAuto, "/ext/cut"));

    Bytes gz = gzip(tar);
    gz.resize(gz.size() * 2 / 3);
    root.write("/ext/cut.tar.gz", gz);
    EXPECT_FALSE(unpack("/ext/cut.tar.gz", TarOpenModeReadAuto, "/ext/cutgz"));

    Bytes plain = tar;
    // 3000 bytes is more than the 1024 bytes of the two zero blocks that close a tar.
    plain.resize(plain.size() - 3000);
    root.write("/ext/cut.tar", plain);
    EXPECT_FALSE(unpack("/ext/cut.tar", TarOpenModeRead, "/ext/cutplain"));
}

TEST_F(ToolboxTarArchiveTest, OpeningRefusesBadFiles) {
    // Ends after six bytes, while the other files here carry a seventh before their payload.
    root.write("/ext/short.hs", to_bytes("HSDS\x01\x08"));
    root.write("/ext/magic.hs", to_bytes("HSDX\x01\x08\x04rest"));
    // The byte after 0x01 is the window size in bits. 0x10 is 16, one above heatshrink's maximum
    // of 15.
    root.write("/ext/params.hs", to_bytes("HSDS\x01\x10\x04rest"));
    // Window and lookahead are both 8 bits here, but heatshrink needs the lookahead to be smaller
    // than the window.
    root.write("/ext/params2.hs", to_bytes("HSDS\x01\x08\x08rest"));
    open("/ext/short.hs", TarOpenModeReadHeatshrink, false);
    open("/ext/magic.hs", TarOpenModeReadHeatshrink, false);
    open("/ext/params.hs", TarOpenModeReadHeatshrink, false);
    // With the magic present but unusable sizes, automatic mode must refuse the file instead of
    // falling back to plain tar.
    open("/ext/params2.hs", TarOpenModeReadAuto, false);
    open("/ext/missing.tar", TarOpenModeRead, false);
    open("/ext/missing.tar", TarOpenModeReadAuto, false);
    // The file exists, so this is not the missing-file case again; the mode itself is a letter
    // outside the enum.
    open("/ext/short.hs", static_cast<TarOpenMode>('x'), false);
    // Opening for writing does not create missing parent folders.
    open("/nodir/out.tar", TarOpenModeWrite, false);
}

TEST_F(ToolboxTarArchiveTest, DetectionOrder) {
    // A plain tar whose first name starts with "HSDS" is still a tar.
    root.write("/ext/hsds.tar", make_tar({{"HSDS-notes.txt", MTAR_TREG, "not compressed"}}));
    EXPECT_TRUE(unpack("/ext/hsds.tar", TarOpenModeReadAuto, "/ext/hsds"));
    EXPECT_EQ(root.read("/ext/hsds/HSDS-notes.txt"), to_bytes("not compressed"));

    // Unknown content is read as plain tar (and fails as one).
    root.write("/ext/junk.bin", Bytes(2048, 'j'));
    EXPECT_FALSE(unpack("/ext/junk.bin", TarOpenModeReadAuto, "/ext/junk"));
    EXPECT_FALSE(root.exists("/ext/junk"));
}

TEST_F(ToolboxTarArchiveTest, AddFileUsesExactlyItsSize) {
    root.write("/ext/f.txt", to_bytes("0123456789"));
    {
        ArchivePtr a = open("/ext/wrong.tar", TarOpenModeWrite);
        // The file holds 10 bytes. A declared size of 5 must not store a cut copy, and 20 below
        // must not be filled up.
        EXPECT_FALSE(tar_archive_add_file(a.get(), "/ext/f.txt", "f.txt", 5));
    }
    {
        ArchivePtr a = open("/ext/wrong.tar", TarOpenModeWrite);
        EXPECT_FALSE(tar_archive_add_file(a.get(), "/ext/f.txt", "f.txt", 20));
    }
    {
        ArchivePtr a = open("/ext/missing.tar", TarOpenModeWrite);
        // The declared size 0 would match an empty file, so the refusal has to come from the
        // missing source.
        EXPECT_FALSE(tar_archive_add_file(a.get(), "/ext/none.txt", "none.txt", 0));
    }
    // 191 characters, but splitting at '/' gives a prefix of 130 (up to 155 allowed) and a name of
    // 60 (up to 100 allowed), so it fits a ustar header.
    const std::string long_name = std::string(130, 'd') + "/" + std::string(60, 'n');
    {
        ArchivePtr a = open("/ext/ok.tar", TarOpenModeWrite);
        EXPECT_TRUE(tar_archive_add_file(a.get(), "/ext/f.txt", "f.txt", 10));
        EXPECT_TRUE(tar_archive_add_file(a.get(), "/ext/f.txt", long_name.c_str(), 10));
        // 120 characters without a '/' cannot be split and are refused. The archive must stay
        // usable afterwards: finalizing and unpacking below still succeed.
        EXPECT_FALSE(tar_archive_add_file(a.get(), "/ext/f.txt", std::string(120, 'x').c_str(), 10));
        EXPECT_TRUE(tar_archive_finalize(a.get()));
    }
    EXPECT_TRUE(unpack("/ext/ok.tar", TarOpenModeReadAuto, "/ext/ok"));
    EXPECT_EQ(root.read("/ext/ok/f.txt"), to_bytes("0123456789"));
    EXPECT_EQ(root.read("/ext/ok/" + long_name), to_bytes("0123456789"));
}

TEST_F(ToolboxTarArchiveTest, AddDirWithPrefixAndArchiveInsideTheFolder) {
    make_tree();
    // The archive is written inside the folder it archives: it is not put into itself.
    {
        // Opening first makes self.tar exist in the folder before add_dir lists it, which is the
        // situation under test.
        ArchivePtr a = open("/ext/src/self.tar", TarOpenModeWrite);
        ASSERT_TRUE(tar_archive_add_dir(a.get(), "/ext/src", "backup"));
        ASSERT_TRUE(tar_archive_finalize(a.get()));
    }
    std::vector<std::string> names;
    ArchivePtr a = open("/ext/src/self.tar", TarOpenModeRead);
    tar_archive_set_file_callback(
        a.get(),
        [](const char* name, bool, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(name);
            return true;
        },
        &names);
    ASSERT_TRUE(tar_archive_unpack_to(a.get(), "/ext/restored", nullptr));
    for(const auto& n : names) {
        // rfind with position 0 can match only at the start, so this is a "starts with" test. It
        // also means that no entry is stored for the bare prefix "backup".
        EXPECT_EQ(n.rfind("backup/", 0), 0u) << n;
        EXPECT_NE(n, "backup/self.tar");
    }
    expect_tree("/ext/restored/backup");
}

TEST_F(ToolboxTarArchiveTest, LowLevelWriters) {
    ArchivePtr a = open("/ext/manual.tar", TarOpenModeWrite);
    EXPECT_TRUE(tar_archive_dir_add_element(a.get(), "d"));
    EXPECT_TRUE(tar_archive_file_add_header(a.get(), "d/f", 6));
    EXPECT_TRUE(tar_archive_file_add_data_block(a.get(), reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_TRUE(tar_archive_file_add_data_block(a.get(), reinterpret_cast<const uint8_t*>("def"), 3));
    // The declared 6 bytes are already used up, so a seventh is refused. The refusal leaves the
    // entry intact and it can still be finalized.
    EXPECT_FALSE(tar_archive_file_add_data_block(a.get(), reinterpret_cast<const uint8_t*>("g"), 1));
    EXPECT_TRUE(tar_archive_file_finalize(a.get()));
    EXPECT_TRUE(tar_archive_file_add_header(a.get(), "short", 5));
    EXPECT_TRUE(tar_archive_file_add_data_block(a.get(), reinterpret_cast<const uint8_t*>("ab"), 2));
    // Only 2 of 5 bytes have been written, so the entry cannot be closed. It stays open, and the
    // missing 3 bytes can follow.
    EXPECT_FALSE(tar_archive_file_finalize(a.get()));
    EXPECT_TRUE(tar_archive_file_add_data_block(a.get(), reinterpret_cast<const uint8_t*>("cde"), 3));
    // "short" is complete but has not been finalized on its own; finalizing the archive closes it
    // as well.
    EXPECT_TRUE(tar_archive_finalize(a.get()));
    // Frees the writer before the same file is opened for reading.
    a.reset();
    EXPECT_TRUE(unpack("/ext/manual.tar", TarOpenModeRead, "/ext/m"));
    EXPECT_EQ(root.read("/ext/m/d/f"), to_bytes("abcdef"));
    EXPECT_EQ(root.read("/ext/m/short"), to_bytes("abcde"));
}

TEST(ToolboxTarArchiveDeathTest, MisuseStops) {
    // The statement runs in a child process, which is the one that dies; the test itself goes on
    // with the next line.
    EXPECT_CRASH(tar_archive_alloc_fs(nullptr));
    EXPECT_CRASH(tar_archive_free(nullptr));
    // No folder is touched before the check (the crashing child would leave it behind).
    ToolboxFs* fs = toolbox_host_fs_alloc("/nonexistent-toolbox-root");
    ArchivePtr a(tar_archive_alloc_fs(fs));
    // A null prefix is misuse, whereas the empty string that pack passes by default is valid and
    // means no prefix.
    EXPECT_CRASH(tar_archive_add_dir(a.get(), "/ext", nullptr));
    // The archive was given this fs, so it has to be freed before the fs is.
    a.reset();
    toolbox_host_fs_free(fs);
}

} // namespace

namespace {

TEST_F(ToolboxTarArchiveTest, HeatshrinkToolMakesArchivesTheReaderTakes) {
    make_tree();
    // tar and the heatshrink tool are separate programs and need real paths; the library calls
    // below use the same files by their /ext paths.
    const std::string src = root.path() + "/ext/src";
    const std::string tar = root.path() + "/ext/gnu.tar";
    const std::string hs = root.path() + "/ext/gnu.tar.hs";
    ASSERT_EQ(run("tar --format=ustar -cf " + tar + " -C " + src + " ."), 0);
    ASSERT_EQ(run(std::string(TOOLBOX_HEATSHRINK_TOOL) + " -w 11 -l 5 pack " + tar + " " + hs), 0);
    // Byte 5 of the header, after the four magic letters and one more byte, holds the window size
    // and has to repeat the -w option.
    EXPECT_EQ(root.read("/ext/gnu.tar.hs")[5], 11);
    EXPECT_TRUE(unpack("/ext/gnu.tar.hs", TarOpenModeReadAuto, "/ext/hs"));
    expect_tree("/ext/hs");

    ASSERT_EQ(run(std::string(TOOLBOX_HEATSHRINK_TOOL) + " unpack " + hs + " " + root.path() + "/ext/back.tar"), 0);
    // Packing and unpacking with the tool must give back the tar byte for byte.
    EXPECT_EQ(root.read("/ext/back.tar"), root.read("/ext/gnu.tar"));
    // A window of 3 is below heatshrink's minimum of 4, and the plain tar in the next call lacks
    // the magic. Both calls name the packed file as output, so they come after the checks that
    // read it.
    EXPECT_NE(run(std::string(TOOLBOX_HEATSHRINK_TOOL) + " -w 3 pack " + tar + " " + hs + " 2>/dev/null"), 0);
    EXPECT_NE(run(std::string(TOOLBOX_HEATSHRINK_TOOL) + " unpack " + tar + " " + hs + " 2>/dev/null"), 0);
}

} // namespace
