// The storage and tar commands over the real storage service on a simulated card: their output
// formats, the chunked transfer handshake, and archives that try to leave their destination.
#include "cli_main_commands.h"

#include "cli_command_test_support.h"

#include "storage_cli_test_support.h"

#include <orvo_hal_nvm.h>
#include <sim_card.h>
#include <sysctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using cli_test::command;

class StorageCliTest : public cli_test::StorageRecordFixture {
protected:
    std::string storage_cmd(const std::string& args, const std::string& input = "", bool hang_up = false) {
        return command(storage_command, args, input, hang_up);
    }
    std::string tar_cmd(const std::string& args) {
        return command(tar_command, args);
    }
};

/** One ustar entry: a 512-byte header and the data padded to 512 bytes. */
std::string tar_entry(const std::string& name, const std::string& data, char type = '0') {
    std::string header(512, '\0');
    std::memcpy(&header[0], name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(&header[100], 8, "%07o", 0644);
    std::snprintf(&header[108], 8, "%07o", 0);
    std::snprintf(&header[116], 8, "%07o", 0);
    std::snprintf(&header[124], 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(&header[136], 12, "%011o", 0);
    header[156] = type;
    std::memcpy(&header[257], "ustar", 6);
    std::memcpy(&header[263], "00", 2);
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for(unsigned char c : header) sum += c;
    std::snprintf(&header[148], 8, "%06o", sum);
    header[155] = ' ';
    std::string body = data;
    body.resize((data.size() + 511) / 512 * 512, '\0');
    return header + body;
}

std::string tar_end() {
    return std::string(1024, '\0');
}

TEST_F(StorageCliTest, WriteReadAndStat) {
    // Ctrl+C as the first byte ends at once and appends nothing.
    EXPECT_EQ(storage_cmd("write /ext/note.txt", "\x03"),
              "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n\r\n");
    EXPECT_EQ(host_text("ext/note.txt"), "");
    // Ctrl+C after 600 bytes appends all 600 (one full 512-byte buffer and the rest); bytes are echoed.
    std::string text(600, 'q');
    EXPECT_EQ(storage_cmd("write /ext/note.txt", text + "\x03"),
              "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n" + text + "\r\n");
    EXPECT_EQ(host_text("ext/note.txt"), text);
    // A broken pipe ends the input too, keeping what arrived.
    storage_cmd("write /ext/note.txt", "tail", true);
    EXPECT_EQ(host_text("ext/note.txt"), text + "tail");

    EXPECT_EQ(storage_cmd("read /ext/note.txt"), "Size: 604\r\n" + text + "tail\r\n");
    EXPECT_EQ(storage_cmd("stat /ext/note.txt"), "File, size: 604b\r\n");
    EXPECT_EQ(storage_cmd("read /ext/missing.txt"), "Storage error: file/dir not exist\r\n");
    EXPECT_NE(storage_cmd("stat /bkp").find(", read-only, "), std::string::npos);
    EXPECT_EQ(storage_cmd("stat /ext").find(", read-only"), std::string::npos);
}

TEST_F(StorageCliTest, ChunkedReadHandshake) {
    put_host_file("ext/five.bin", "hello");
    EXPECT_EQ(storage_cmd("read_chunks /ext/five.bin 0"), "Size: 5\r\n\r\n");
    EXPECT_EQ(storage_cmd("read_chunks /ext/five.bin 4096", "."), "Size: 5\r\n\r\nReady?\r\nhello\r\n");
    EXPECT_EQ(storage_cmd("read_chunks /ext/five.bin 2", "..."),
              "Size: 5\r\n\r\nReady?\r\nhe\r\nReady?\r\nll\r\nReady?\r\no\r\n");
    // The host hangs up after the first block: the transfer ends there.
    storage_cmd("read_chunks /ext/five.bin 2", ".", true);
}

TEST_F(StorageCliTest, ChunkedWriteAppendsExactlyTheCount) {
    std::string data(2500, '\0');
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(storage_cmd("write_chunk /ext/up.bin 2500", data + "extra"), "Ready\r\n");
    EXPECT_EQ(host_text("ext/up.bin"), data);
    EXPECT_EQ(storage_cmd("write_chunk /ext/up.bin 3", "abc"), "Ready\r\n");
    EXPECT_EQ(host_text("ext/up.bin"), data + "abc");
    // Fewer bytes than announced: what arrived is kept and the command ends silently.
    storage_cmd("write_chunk /ext/short.bin 10", "1234", true);
    EXPECT_EQ(host_text("ext/short.bin"), "1234");
    // A non-numeric count prints the usage and creates nothing.
    EXPECT_EQ(storage_cmd("write_chunk /ext/none.bin 1x").rfind("Usage:\r\n", 0), 0U);
    EXPECT_FALSE(std::filesystem::exists(host("ext/none.bin")));
}

TEST_F(StorageCliTest, ListTreeAndQuotedPaths) {
    // Without quotes the path ends at the first space.
    EXPECT_EQ(storage_cmd("mkdir /ext/my dir"), "");
    EXPECT_TRUE(std::filesystem::is_directory(host("ext/my")));
    EXPECT_EQ(storage_cmd("mkdir \"/ext/my dir\""), "");
    EXPECT_TRUE(std::filesystem::is_directory(host("ext/my dir")));
    put_host_file("ext/my dir/a file.txt", "abc");
    EXPECT_EQ(storage_cmd("copy \"/ext/my dir/a file.txt\" \"/ext/my dir/b file.txt\""), "");
    EXPECT_EQ(host_text("ext/my dir/b file.txt"), "abc");
    EXPECT_EQ(storage_cmd("rename \"/ext/my dir/b file.txt\" \"/ext/my dir/c.txt\""), "");
    EXPECT_EQ(host_text("ext/my dir/c.txt"), "abc");
    EXPECT_EQ(storage_cmd("copy /ext/x").rfind("Usage:\r\n", 0), 0U);

    std::string list = storage_cmd("list \"/ext/my dir\"");
    EXPECT_NE(list.find("\t[F] a file.txt 3b\r\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\t[F] c.txt 3b\r\n"), std::string::npos) << list;
    std::string tree = storage_cmd("tree /ext");
    EXPECT_NE(tree.find("\t[D] /ext/my dir\r\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\t[F] /ext/my dir/c.txt 3b\r\n"), std::string::npos) << tree;
    EXPECT_EQ(storage_cmd("mkdir /ext/empty"), "");
    EXPECT_EQ(storage_cmd("list /ext/empty"), "\tEmpty\r\n");
    EXPECT_EQ(storage_cmd("tree /ext/empty"), "\tEmpty\r\n");
    EXPECT_EQ(storage_cmd("remove /ext/empty"), "");
    EXPECT_FALSE(std::filesystem::exists(host("ext/empty")));
    EXPECT_EQ(storage_cmd("md5 \"/ext/my dir/c.txt\""), "900150983cd24fb0d6963f7d28e17f72\r\n");
}

TEST_F(StorageCliTest, TarRoundTripAndMessages) {
    put_host_file("ext/src/a.txt", "alpha");
    put_host_file("ext/src/sub/b.txt", "beta");
    std::string out = tar_cmd("c /ext/pack.tar /ext/src");
    EXPECT_EQ(out.rfind("Compressing directory /ext/src to /ext/pack.tar\r\nCompression \033[32msuccess\033[0m in ", 0), 0U)
        << out;
    EXPECT_NE(out.find(" ms \r\nRET: 0\r\n"), std::string::npos) << out;

    out = tar_cmd("x /ext/pack.tar /ext/out/deep");
    EXPECT_EQ(
        out.rfind("Extracting archive /ext/pack.tar to /ext/out/deep\r\nDecompression \033[32msuccess\033[0m in ", 0), 0U)
        << out;
    EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos);
    EXPECT_EQ(host_text("ext/out/deep/a.txt"), "alpha");
    EXPECT_EQ(host_text("ext/out/deep/sub/b.txt"), "beta");

    EXPECT_EQ(tar_cmd("c /ext/pack2.tar /ext/missing"),
              "\033[31mError: Source directory does not exist: /ext/missing\r\n\033[0mRET: 1\r\n");
    EXPECT_EQ(tar_cmd("x /ext/missing.tar /ext/out2"),
              "\033[31mError: Failed to open archive for reading\r\n\033[0mRET: 1\r\n");

    out = storage_cmd("extract /ext/pack.tar /ext/out3");
    EXPECT_EQ(out.rfind("Unpacking to /ext/out3\r\n", 0), 0U) << out;
    EXPECT_NE(out.find("\tF a.txt\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Decompression success in "), std::string::npos) << out;
    EXPECT_EQ(host_text("ext/out3/sub/b.txt"), "beta");
    EXPECT_EQ(storage_cmd("extract /ext/nothing.tar /ext/out4"), "Failed to open archive\r\n");
}

// An archive that cannot be written whole is removed, so no reader takes a cut-off archive for a
// complete one; the shell still says what failed.
TEST_F(StorageCliTest, AFailedArchiveIsRemoved) {
    // A name of 150 characters fits neither the ustar name field nor a prefix split.
    put_host_file("ext/long/" + std::string(150, 'n') + ".txt", "long");
    put_host_file("ext/long/a.txt", "alpha");
    std::string out = tar_cmd("c /ext/long.tar /ext/long");
    EXPECT_NE(out.find("Compression \033[31mfailed\033[0m in "), std::string::npos) << out;
    EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(host("ext/long.tar")));

    // A write error part-way.
    put_host_file("ext/big/data.bin", std::string(64 * 1024, 'd'));
    sim_card_set_faults(SimCardFaultShortWrite);
    out = tar_cmd("c /ext/big.tar /ext/big");
    sim_card_set_faults(0);
    EXPECT_NE(out.find("Compression \033[31mfailed\033[0m in "), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(host("ext/big.tar")));

    // A good archive of the same folder is kept.
    out = tar_cmd("c /ext/big.tar /ext/big");
    EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(host("ext/big.tar")));
}

TEST_F(StorageCliTest, AnArchiveInsideItsSourceIsNotPackedIntoItself) {
    // However the archive inside the source is spelled, it is left out (and the command ends).
    put_host_file("ext/self/a.txt", "alpha");
    put_host_file("ext/self/sub/b.txt", "beta");
    struct Case {
        const char* archive;
        const char* source;
        const char* host_archive;
    } cases[] = {
        {"/ext/self/p1.tar", "/ext/self", "ext/self/p1.tar"},
        {"/ext/SELF/p2.tar", "/ext/self/", "ext/self/p2.tar"},
        {"/ext/self//./p3.tar", "/ext/self", "ext/self/p3.tar"},
        {"/ext/self/SUB/p4.tar", "/ext/Self", "ext/self/sub/p4.tar"},
        {"/ext/self/P1.TAR", "/ext/self", "ext/self/p1.tar"}, // an existing archive, rewritten
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string out = tar_cmd(std::string("c ") + c.archive + " " + c.source);
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
        ASSERT_TRUE(std::filesystem::exists(host(c.host_archive)));
        put_host_file("ext/check.tar", host_text(c.host_archive));
        std::filesystem::remove_all(host("ext/check"));
        out = tar_cmd("x /ext/check.tar /ext/check");
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
        EXPECT_EQ(host_text("ext/check/a.txt"), "alpha");
        EXPECT_EQ(host_text("ext/check/sub/b.txt"), "beta");
        const std::string name = std::filesystem::path(c.host_archive).filename();
        const std::string folder = std::filesystem::path(c.host_archive).parent_path().filename();
        EXPECT_FALSE(std::filesystem::exists(host("ext/check/" + name)));
        EXPECT_FALSE(std::filesystem::exists(host("ext/check/" + folder + "/" + name)));
    }
}

TEST_F(StorageCliTest, AnEntryNamedLikeItsOwnArchiveIsSkipped) {
    // Unpacking an archive into its own folder: the entry that would overwrite the archive being
    // read is left out, the others are unpacked.
    const std::string archive = tar_entry("PACK.tar", "not me") + tar_entry("other.txt", "other") + tar_end();
    put_host_file("ext/own/pack.tar", archive);
    std::string out = tar_cmd("x /ext/own/pack.tar /ext/own");
    EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
    EXPECT_EQ(host_text("ext/own/pack.tar"), archive);
    EXPECT_EQ(host_text("ext/own/other.txt"), "other");

    out = storage_cmd("extract /ext/own/pack.tar /ext/own/");
    EXPECT_NE(out.find("Decompression success"), std::string::npos) << out;
    EXPECT_NE(out.find("\tF other.txt\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("PACK.tar"), std::string::npos) << out;
    EXPECT_EQ(host_text("ext/own/pack.tar"), archive);
}

TEST_F(StorageCliTest, ArchivesCannotLeaveTheirDestination) {
    // Names that leave the destination fail the unpack; links and device entries are never created
    // (left out with a log line), so they cannot point outside either.
    struct Case {
        const char* name;
        std::string archive;
        bool fails;
    } cases[] = {
        {"dot-dot entry", tar_entry("ok.txt", "fine") + tar_entry("../escaped.txt", "evil") + tar_end(), true},
        {"nested dot-dot entry", tar_entry("a/../../escaped.txt", "evil") + tar_end(), true},
        {"absolute entry", tar_entry("/ext/escaped.txt", "evil") + tar_end(), true},
        {"symbolic link", tar_entry("escaped.txt", "", '2') + tar_entry("ok.txt", "fine") + tar_end(), false},
        {"hard link", tar_entry("escaped.txt", "", '1') + tar_entry("ok.txt", "fine") + tar_end(), false},
        {"device entry", tar_entry("escaped.txt", "", '3') + tar_entry("ok.txt", "fine") + tar_end(), false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(host("ext/dest"));
        std::filesystem::remove_all(host("ext/dest2"));
        put_host_file("ext/bad.tar", c.archive);
        std::string out = tar_cmd("x /ext/bad.tar /ext/dest");
        EXPECT_NE(out.find(c.fails ? "Decompression \033[31mfailed\033[0m" : "Decompression \033[32msuccess\033[0m"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.fails ? "RET: 1\r\n" : "RET: 0\r\n"), std::string::npos) << out;
        out = storage_cmd("extract /ext/bad.tar /ext/dest2");
        EXPECT_NE(out.find(c.fails ? "Decompression failed" : "Decompression success"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(host("ext/escaped.txt")));
        EXPECT_FALSE(std::filesystem::exists(host("escaped.txt")));
        if(!c.fails) {
            for(const char* dest : {"ext/dest", "ext/dest2"}) {
                // (a link that points nowhere counts too)
                EXPECT_FALSE(
                    std::filesystem::exists(std::filesystem::symlink_status(host(std::string(dest) + "/escaped.txt"))))
                    << dest;
                EXPECT_EQ(host_text(std::string(dest) + "/ok.txt"), "fine") << dest;
            }
        }
    }
}

TEST_F(StorageCliTest, VolumeInformationTimestampAndTreeOfBothVolumes) {
    std::string info = storage_cmd("info /ext");
    EXPECT_EQ(info.rfind("Label: ", 0), 0U) << info;
    for(const char* part : {"\r\nType: ", "\r\nTotal: ", "KiB\r\nFree: ", "KiB\r\nUsed: ", "KiB\r\nID: ", "\r\nSN: "}) {
        EXPECT_NE(info.find(part), std::string::npos) << part << info;
    }
    std::string stamp = storage_cmd("timestamp /ext");
    EXPECT_EQ(stamp.rfind("Timestamp ", 0), 0U) << stamp;
    EXPECT_EQ(storage_cmd("timestamp /nowhere"), "Invalid arguments\r\n");

    put_host_file("ext/t/one.txt", "1");
    std::string tree = storage_cmd("tree /");
    EXPECT_EQ(tree.rfind("\t[D] bkp\r\n", 0), 0U) << tree;
    size_t ext = tree.find("\t[D] ext\r\n");
    ASSERT_NE(ext, std::string::npos) << tree;
    EXPECT_NE(tree.find("\t[F] /ext/t/one.txt 1b\r\n", ext), std::string::npos) << tree;
    EXPECT_EQ(storage_cmd("tree /ext/none"), "Storage error: file/dir not exist\r\n");
    EXPECT_EQ(storage_cmd("list /ext/none"), "Storage error: file/dir not exist\r\n");
}

TEST_F(StorageCliTest, BackupVolumeUnlockSwitchNeedsDebugAndIsNotStored) {
    const bool debug_before = orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
    orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
    EXPECT_EQ(command(cli_command_sysctl, "storage_bkp_unlock 1"), "Backup storage unlocked.");
    EXPECT_EQ(storage_cmd("stat /bkp").find(", read-only"), std::string::npos);
    EXPECT_EQ(storage_cmd("mkdir /bkp/unlocked"), "");
    EXPECT_TRUE(std::filesystem::is_directory(host("bkp/unlocked")));
    EXPECT_EQ(command(cli_command_sysctl, "storage_bkp_unlock 0"), "Backup storage locked.");
    EXPECT_NE(storage_cmd("stat /bkp").find(", read-only"), std::string::npos);
    EXPECT_EQ(storage_cmd("mkdir /bkp/locked").rfind("Storage error: ", 0), 0U);
    EXPECT_EQ(command(cli_command_sysctl, "storage_bkp_unlock yes"),
              "storage_bkp_unlock: illegal option -- yes\r\nusage: storage_bkp_unlock <1|0>");
    // The unlock is not a stored switch: the settings file never names it.
    EXPECT_EQ(host_text("ext/apps_data/sysctl/settings.json").find("bkp"), std::string::npos);
    if(!debug_before) orvo_hal_nvm_reset_flag(OrvoHalNvmFlagDebug);
}

TEST_F(StorageCliTest, UsageListsTheVisibleSubcommands) {
    std::string usage = storage_cmd("");
    EXPECT_EQ(
        usage.rfind("Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\nCmd list:\r\n"
                    "\twrite_chunk\t - read data from cli and append it to file, <args> should contain how many "
                    "bytes you want to write\r\n",
                    0),
        0U)
        << usage;
    EXPECT_NE(usage.find("\tlist\t\t - list files and dirs\r\n"), std::string::npos);
    EXPECT_NE(usage.find("\ttimestamp\t - last modification timestamp\r\n"), std::string::npos);
    EXPECT_EQ(usage.find("mkfs"), std::string::npos);
    EXPECT_EQ(storage_cmd("mkfs /"), usage);
    EXPECT_EQ(storage_cmd("list /", ""), "\t[D] bkp\r\n\t[D] ext\r\n");
    // format asks first; other bytes are ignored and 'n' cancels.
    EXPECT_EQ(storage_cmd("format /ext", "xzqn"),
              "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\nCancelled.\r\n");
}

} // namespace
