/*
 * Tests the mtar reader and writer on archives held in memory. Archives come from the writer or
 * are put together from raw headers and padded blocks; read_all then walks them with mtar_foreach,
 * and visit collects names, types and data in a Visited. Its error code shows whether the reader
 * accepted the archive. The broken archives and the seeded random damage at the end check that
 * reading stops with an error.
 */
#include <toolbox/tar/ustar.h>

#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace archive_test;

namespace {

struct Visited {
    std::vector<std::string> names;
    std::vector<char> types;
    std::vector<std::string> data;
};

// Runs once per entry and reads its data to the end. The name is stored before the data, so after
// a failed read names has one element more than data.
int visit(mtar_t* tar, const mtar_header_t* h, void* context) {
    auto* v = static_cast<Visited*>(context);
    v->names.push_back(h->name);
    v->types.push_back(static_cast<char>(h->type));
    std::string d;
    char buf[100];
    while(!mtar_eof_data(tar)) {
        int n = mtar_read_data(tar, buf, sizeof(buf));
        // Zero bytes before the end of the data would repeat this loop for ever, so that counts as
        // a read error. The code returned here becomes the result of mtar_foreach.
        if(n <= 0) return n < 0 ? n : MTAR_EREADFAIL;
        d.append(buf, static_cast<size_t>(n));
    }
    v->data.push_back(d);
    return MTAR_ESUCCESS;
}

int read_all(const Bytes& archive, Visited* v) {
    MemoryStream m{archive};
    mtar_t tar;
    mtar_init(&tar, 'r', &memory_ops, &m);
    return mtar_foreach(&tar, visit, v);
}

TEST(ToolboxUstarTest, WriteThenReadBack) {
    const std::string big(1300, 'q');
    Bytes archive = make_tar({{"dir", MTAR_TDIR, ""},
                              {"dir/a.txt", MTAR_TREG, "hello"},
                              {"empty", MTAR_TREG, ""},
                              {"dir/big.bin", MTAR_TREG, big}});
    EXPECT_EQ(archive.size() % 512, 0u);
    // Blocks per entry: 1 for the folder, 2 for "hello" (header and data), 1 for the empty file
    // and 4 for 1300 bytes (header and 3 data blocks). That makes 8 * 512 = 4096, plus 1024 for
    // the two zero blocks at the end.
    EXPECT_EQ(archive.size(), 512u * (1 + 2 + 1 + 4) + 1024);
    // POSIX magic and version at 257.
    EXPECT_EQ(std::memcmp(archive.data() + 257,
                          "ustar\0"
                          "00",
                          8),
              0);
    Visited v;
    ASSERT_EQ(read_all(archive, &v), MTAR_ESUCCESS);
    EXPECT_EQ(v.names, (std::vector<std::string>{"dir", "dir/a.txt", "empty", "dir/big.bin"}));
    EXPECT_EQ(v.types, (std::vector<char>{'5', '0', '0', '0'}));
    EXPECT_EQ(v.data[1], "hello");
    EXPECT_EQ(v.data[2], "");
    EXPECT_EQ(v.data[3], big);
    EXPECT_TRUE(mtar_is_header_block(archive.data()));
    // The last 512 bytes are a zero block of the end record, which must not pass for a header.
    EXPECT_FALSE(mtar_is_header_block(archive.data() + archive.size() - 512));
}

TEST(ToolboxUstarTest, LongNamesUsePrefixOrFail) {
    const std::string dir(120, 'd');
    const std::string file(90, 'f');
    // A header has a name field of 100 characters and a prefix field of 155, joined by a '/' that
    // is not stored. Longer names fit only if some '/' splits them within both limits.
    struct {
        std::string name;
        bool ok;
    } cases[] = {
        {std::string(100, 'n'), true}, // fits the name field exactly
        {dir + "/" + file, true}, // prefix 120, name 90
        {std::string(155, 'p') + "/" + std::string(100, 'n'), true}, // both fields full
        {std::string(156, 'p') + "/" + std::string(10, 'n'), false}, // prefix too long
        {std::string(20, 'p') + "/" + std::string(101, 'n'), false}, // last segment too long
        {std::string(101, 'n'), false}, // no '/' to split at
        {"", false},
    };
    for(const auto& c : cases) {
        MemoryStream m;
        mtar_t tar;
        mtar_init(&tar, 'w', &memory_ops, &m);
        int err = mtar_write_file_header(&tar, c.name.c_str(), 3);
        EXPECT_EQ(err == MTAR_ESUCCESS, c.ok) << c.name.size() << ": " << mtar_strerror(err);
        if(!c.ok) {
            // The name has to be checked before the first byte goes out, otherwise a refused entry
            // would leave half a header in the archive.
            EXPECT_TRUE(m.data.empty()) << "nothing is written for a refused name";
            continue;
        }
        ASSERT_EQ(mtar_write_data(&tar, "abc", 3), 3);
        ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
        Visited v;
        ASSERT_EQ(read_all(m.data, &v), MTAR_ESUCCESS);
        ASSERT_EQ(v.names.size(), 1u);
        // The reader has to join prefix and name again with the '/' in between.
        EXPECT_EQ(v.names[0], c.name);
        EXPECT_EQ(v.data[0], "abc");
    }
}

TEST(ToolboxUstarTest, DataMustMatchTheDeclaredSize) {
    MemoryStream m;
    mtar_t tar;
    mtar_init(&tar, 'w', &memory_ops, &m);
    ASSERT_EQ(mtar_write_file_header(&tar, "f", 4), MTAR_ESUCCESS);
    // A write that would go past the 4 declared bytes is refused as a whole. Nothing of it is
    // counted, so the 2 bytes written next leave exactly 2 missing.
    EXPECT_EQ(mtar_write_data(&tar, "abcde", 5), MTAR_ETOOBIG);
    EXPECT_EQ(mtar_write_data(&tar, "ab", 2), 2);
    EXPECT_EQ(mtar_end_data(&tar), MTAR_EFAILURE); // two bytes short
    // Finalizing with an incomplete entry fails too, but keeps the entry open, so the last two
    // bytes can still be added.
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_data(&tar, "cd", 2), 2);
    EXPECT_EQ(mtar_end_data(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    Visited v;
    ASSERT_EQ(read_all(m.data, &v), MTAR_ESUCCESS);
    EXPECT_EQ(v.data[0], "abcd");

    // A reader refuses to write and a writer to read.
    mtar_t reader;
    mtar_init(&reader, 'r', &memory_ops, &m);
    EXPECT_EQ(mtar_write_file_header(&reader, "x", 0), MTAR_EACCESS);
    // The mode is checked before the header pointer is used, so null does no harm here.
    EXPECT_EQ(mtar_read_header(&tar, nullptr), MTAR_EACCESS);
}

TEST(ToolboxUstarTest, HostileAndBrokenArchives) {
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for(const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes good = cat({raw_header("a", '0', 3), padded("abc"), end_blocks()});
    Bytes bad_checksum = good;
    // Changes the name without updating the checksum that covers it.
    bad_checksum[0] = 'b';
    Bytes bad_size = cat({raw_header("a", '0', 3), padded("abc"), end_blocks()});
    // The size field starts at offset 124 and holds octal digits, so the 'x' makes it unreadable.
    std::memcpy(bad_size.data() + 124, "0000000003x", 11);
    // Recompute the checksum so only the size field is wrong.
    {
        // The checksum is computed with its own eight bytes, at offset 148, counted as spaces, so
        // they have to be blanked before summing.
        std::memset(bad_size.data() + 148, ' ', 8);
        unsigned sum = 0;
        for(int i = 0; i < 512; i++) sum += bad_size[static_cast<size_t>(i)];
        char chk[8];
        std::snprintf(chk, sizeof(chk), "%06o", sum);
        // Copies six octal digits and the NUL; the eighth byte keeps the space set above.
        std::memcpy(bad_size.data() + 148, chk, 7);
    }
    // 3000 declared bytes need 6 data blocks, but only one follows.
    Bytes truncated_data = cat({raw_header("a", '0', 3000), padded("abc")});
    Bytes no_end = cat({raw_header("a", '0', 3), padded("abc")});
    // The largest value that eleven octal digits can hold, 8 GiB minus 1.
    Bytes huge = cat({raw_header("a", '0', 077777777777ULL), padded("abc"), end_blocks()});

    // An archive of zero length is an error, because the end record is missing, while the end
    // record alone is a valid archive with no entries.
    struct {
        const char* what;
        Bytes archive;
        int expected;
    } cases[] = {
        {"good", good, MTAR_ESUCCESS},
        {"bad checksum", bad_checksum, MTAR_EBADCHKSUM},
        {"bad size field", bad_size, MTAR_EBADHEADER},
        {"data cut short", truncated_data, MTAR_EREADFAIL},
        {"no end record", no_end, MTAR_EREADFAIL},
        {"empty", {}, MTAR_EREADFAIL},
        {"only the end record", end_blocks(), MTAR_ESUCCESS},
        {"huge entry", huge, MTAR_EREADFAIL},
    };
    for(const auto& c : cases) {
        Visited v;
        EXPECT_EQ(read_all(c.archive, &v), c.expected) << c.what;
    }

    // The reader's size cap refuses an entry before its data is touched.
    MemoryStream m{huge};
    mtar_t tar;
    mtar_init(&tar, 'r', &memory_ops, &m);
    // Set after mtar_init, which prepares the struct. The cap of 1 MiB lies far below the size
    // declared in the header.
    tar.max_entry_size = 1 << 20;
    EXPECT_EQ(mtar_read_header(&tar, nullptr), MTAR_ETOOBIG);
}

TEST(ToolboxUstarTest, GnuAndPaxLongNames) {
    const std::string long_name = std::string(150, 'L') + "/file.txt";
    std::string pax_record = "path=" + long_name + "\n";
    // The length prefix counts itself.
    std::string len = std::to_string(pax_record.size() + 4);
    std::string pax = len + " " + pax_record;
    ASSERT_EQ(pax.size(), std::stoul(len));

    Bytes archive;
    auto add = [&](const Bytes& b) { archive.insert(archive.end(), b.begin(), b.end()); };
    // A GNU 'L' entry carries the name of the next entry as its data, including the closing NUL,
    // hence the + 1.
    add(raw_header("././@LongLink", 'L', long_name.size() + 1, "ustar  \0"));
    add(padded(long_name + std::string(1, '\0')));
    add(raw_header("truncated-gnu", '0', 2, "ustar  \0"));
    add(padded("g1"));
    add(raw_header("PaxHeaders/x", 'x', pax.size()));
    add(padded(pax));
    add(raw_header("truncated-pax", '0', 2));
    add(padded("p1"));
    // A global pax header concerns no single entry: it must be skipped without being reported and
    // without changing the name "plain".
    add(raw_header("global", 'g', 10));
    add(padded("10 a=bcde\n"));
    add(raw_header("plain", '0', 0));
    add(end_blocks());

    Visited v;
    ASSERT_EQ(read_all(archive, &v), MTAR_ESUCCESS);
    // Each long name replaces only the name of the entry right after it, and the helper entries
    // themselves do not appear.
    EXPECT_EQ(v.names, (std::vector<std::string>{long_name, long_name, "plain"}));
    EXPECT_EQ(v.data[0], "g1");
    EXPECT_EQ(v.data[1], "p1");
}

TEST(ToolboxUstarTest, EntriesWithoutDataSkipNothing) {
    // A symbolic link whose size field claims data: no data blocks follow it.
    Bytes archive = raw_header("link", '2', 5000,
                               "ustar\0"
                               "00",
                               "target");
    Bytes next = raw_header("after", '0', 1);
    archive.insert(archive.end(), next.begin(), next.end());
    Bytes data = padded("x");
    archive.insert(archive.end(), data.begin(), data.end());
    Bytes end = end_blocks();
    archive.insert(archive.end(), end.begin(), end.end());
    Visited v;
    ASSERT_EQ(read_all(archive, &v), MTAR_ESUCCESS);
    EXPECT_EQ(v.names, (std::vector<std::string>{"link", "after"}));
    EXPECT_EQ(v.data[1], "x");
}

} // namespace

namespace {

TEST(ToolboxUstarTest, CorruptedArchivesFailCleanly) {
    const Bytes good = make_tar({{"d", MTAR_TDIR, ""},
                                 {"d/one.txt", MTAR_TREG, std::string(700, '1')},
                                 {std::string(120, 'p') + "/two.txt", MTAR_TREG, "two"}});
    // A fixed start value makes the damage the same in each run, so a failing round can be
    // repeated.
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        // Drops the low 8 bits, because the low bits of such a generator repeat after a short
        // period.
        return x >> 8;
    };
    for(int round = 0; round < 300; round++) {
        Bytes archive = good;
        int flips = 1 + static_cast<int>(next() % 8);
        for(int i = 0; i < flips; i++) archive[next() % archive.size()] = static_cast<uint8_t>(next());
        // Every third round also cuts the archive, to any length from 0 to one byte less than
        // full.
        if(round % 3 == 0) archive.resize(next() % archive.size());
        Visited v;
        int err = read_all(archive, &v);
        // Either a clean read or an error: never a crash, never an endless loop.
        EXPECT_LE(err, MTAR_ESUCCESS);
        // Checks the names gathered before an error too, since damaged name and prefix fields must
        // not give an overlong name.
        for(const auto& name : v.names) EXPECT_LE(name.size(), static_cast<size_t>(MTAR_NAME_MAX));
    }
}

} // namespace
