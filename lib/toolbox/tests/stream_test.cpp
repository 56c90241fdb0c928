// Stream and FileStream over real files.
#include <toolbox/stream/file_stream.h>
#include <toolbox/stream/stream_internal.h>

#include <storage_test_fixture.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

// A stream that records the size of every write, to see the chunks of a copy.
struct RecordingStream {
    Stream base;
    std::string data;
    size_t pos = 0;
    std::vector<size_t> writes;
    size_t fail_write_at = SIZE_MAX; // the write with this index comes up short
};
RecordingStream* rec(Stream* s) {
    return reinterpret_cast<RecordingStream*>(s);
}
const StreamVTable recording_vtable = {
    [](Stream*) {},
    [](Stream* s) { return rec(s)->pos >= rec(s)->data.size(); },
    [](Stream* s) {
        rec(s)->data.clear();
        rec(s)->pos = 0;
    },
    [](Stream* s, int32_t offset, StreamOffset) {
        rec(s)->pos = static_cast<size_t>(offset);
        return true;
    },
    [](Stream* s) { return rec(s)->pos; },
    [](Stream* s) { return rec(s)->data.size(); },
    [](Stream* s, const uint8_t* d, size_t n) {
        auto* r = rec(s);
        if(r->writes.size() == r->fail_write_at) n /= 2;
        r->writes.push_back(n);
        r->data.append(reinterpret_cast<const char*>(d), n);
        return n;
    },
    [](Stream* s, uint8_t* d, size_t n) {
        auto* r = rec(s);
        const size_t got = std::min(n, r->data.size() - r->pos);
        memcpy(d, r->data.data() + r->pos, got);
        r->pos += got;
        return got;
    },
    [](Stream*, size_t, StreamWriteCB, const void*) { return false; },
};

class StreamTest : public storage_test::StorageTest {
protected:
    Stream* open(const char* path, FS_AccessMode access = FSAM_READ_WRITE, FS_OpenMode mode = FSOM_OPEN_ALWAYS) {
        Stream* s = file_stream_alloc(storage_);
        EXPECT_TRUE(file_stream_open(s, path, access, mode));
        return s;
    }
};

TEST_F(StreamTest, CopyRunsInChunksOfAtMost512Bytes) {
    const std::string content(1300, 'x');
    put("/ext/src.bin", content);
    Stream* from = open("/ext/src.bin", FSAM_READ, FSOM_OPEN_EXISTING);
    RecordingStream to{{&recording_vtable}};
    EXPECT_EQ(stream_copy(from, &to.base, 1300), 1300u);
    EXPECT_EQ(to.writes, (std::vector<size_t>{512, 512, 276}));
    EXPECT_EQ(to.data, content);

    // A short write ends the copy; only full chunks count.
    RecordingStream shorted{{&recording_vtable}};
    shorted.fail_write_at = 1;
    EXPECT_TRUE(stream_rewind(from));
    EXPECT_EQ(stream_copy(from, &shorted.base, 1300), 512u);
    // A short read ends it too: asking for more than there is.
    RecordingStream more{{&recording_vtable}};
    EXPECT_TRUE(stream_rewind(from));
    EXPECT_EQ(stream_copy(from, &more.base, 2000), 1024u);
    stream_free(from);
}

TEST_F(StreamTest, CopyFullRewindsBothStreams) {
    put("/ext/a.bin", "hello world");
    put("/ext/b.bin", "old content that is longer");
    Stream* a = open("/ext/a.bin");
    Stream* b = open("/ext/b.bin");
    ASSERT_TRUE(stream_seek(a, 5, StreamOffsetFromStart));
    ASSERT_TRUE(stream_seek(b, 0, StreamOffsetFromEnd));
    EXPECT_EQ(stream_copy_full(a, b), 11u);
    stream_free(a);
    stream_free(b);
    EXPECT_EQ(get("/ext/b.bin"), "hello world that is longer");
}

TEST_F(StreamTest, SeekClampsOutsideTheFile) {
    put("/ext/s.bin", "0123456789");
    Stream* s = open("/ext/s.bin", FSAM_READ, FSOM_OPEN_EXISTING);
    struct Case {
        int32_t offset;
        StreamOffset from;
        bool ok;
        size_t position;
    };
    const Case cases[] = {
        {4, StreamOffsetFromStart, true, 4},    {2, StreamOffsetFromCurrent, true, 6},
        {-3, StreamOffsetFromEnd, true, 7},     {-1, StreamOffsetFromStart, false, 0},
        {11, StreamOffsetFromStart, false, 10}, {-20, StreamOffsetFromCurrent, false, 0},
        {1, StreamOffsetFromEnd, false, 10},    {0, static_cast<StreamOffset>(7), false, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(stream_seek(s, c.offset, c.from), c.ok);
        EXPECT_EQ(stream_tell(s), c.position);
    }
    EXPECT_FALSE(stream_eof(s));
    stream_seek(s, 0, StreamOffsetFromEnd);
    EXPECT_TRUE(stream_eof(s));
    stream_free(s);
}

TEST_F(StreamTest, ReadWriteSizeCleanAndError) {
    Stream* s = file_stream_alloc(storage_);
    EXPECT_FALSE(file_stream_open(s, "/ext/none.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(file_stream_get_error(s), FSE_NOT_EXIST);
    stream_free(s);

    s = open("/ext/rw.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
    EXPECT_EQ(stream_write(s, reinterpret_cast<const uint8_t*>("abcdef"), 6), 6u);
    EXPECT_EQ(stream_size(s), 6u);
    stream_rewind(s);
    uint8_t buf[4] = {};
    EXPECT_EQ(stream_read(s, buf, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
    stream_clean(s);
    EXPECT_EQ(stream_size(s), 0u);
    EXPECT_EQ(stream_tell(s), 0u);
    EXPECT_EQ(file_stream_get_error(s), FSE_OK);
    stream_free(s);
    EXPECT_EQ(get("/ext/rw.bin"), "");
    EXPECT_EQ(storage_host_double_open_handle_count(), 0);
}

bool write_insert(Stream* stream, const void* ctx) {
    const auto* text = static_cast<const std::string*>(ctx);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text->data()), text->size()) == text->size();
}

bool refuse(Stream*, const void*) {
    return false;
}

TEST_F(StreamTest, DeleteAndInsertReplacesARangeAndLeavesNoScratchFile) {
    struct Case {
        const char* what;
        size_t position;
        size_t delete_size;
        const char* insert; // nullptr: delete only
        const char* result;
        size_t final_position;
    };
    const Case cases[] = {
        {"replace in the middle", 3, 2, "XYZ", "012XYZ56789", 6},
        {"insert at the start", 0, 0, "AB", "AB0123456789", 2},
        {"delete only", 4, 3, nullptr, "0123789", 4},
        {"delete past the end stops at the end", 8, 100, "!", "01234567!", 9},
        {"append at the end", 10, 5, "++", "0123456789++", 12},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("/ext/d.txt", "0123456789");
        Stream* s = open("/ext/d.txt");
        ASSERT_TRUE(stream_seek(s, static_cast<int32_t>(c.position), StreamOffsetFromStart));
        std::string insert = c.insert ? c.insert : "";
        EXPECT_TRUE(stream_delete_and_insert(s, c.delete_size, c.insert ? write_insert : nullptr, &insert));
        EXPECT_EQ(stream_tell(s), c.final_position);
        stream_free(s);
        EXPECT_EQ(get("/ext/d.txt"), c.result);
        EXPECT_FALSE(exists("/ext/.scratch.pad"));
    }

    // A callback that fails leaves the result false and still removes the scratch file.
    put("/ext/d.txt", "0123456789");
    Stream* s = open("/ext/d.txt");
    EXPECT_FALSE(stream_delete_and_insert(s, 1, refuse, nullptr));
    stream_free(s);
    EXPECT_FALSE(exists("/ext/.scratch.pad"));
}

TEST_F(StreamTest, DeleteAndInsertPicksAFreeScratchName) {
    put("/ext/.scratch.pad", "someone else's");
    put("/ext/d.txt", "abc");
    Stream* s = open("/ext/d.txt");
    std::string insert = "Z";
    EXPECT_TRUE(stream_delete_and_insert(s, 1, write_insert, &insert));
    stream_free(s);
    EXPECT_EQ(get("/ext/d.txt"), "Zbc");
    EXPECT_EQ(get("/ext/.scratch.pad"), "someone else's");
    EXPECT_FALSE(exists("/ext/.scratch1.pad"));
}

using StreamDeathTest = StreamTest;

TEST_F(StreamDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(stream_tell(nullptr), "orvo_check failed");
    EXPECT_DEATH(file_stream_alloc(nullptr), "orvo_check failed");
    RecordingStream other{{&recording_vtable}};
    EXPECT_DEATH(file_stream_open(&other.base, "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING), "orvo_check failed");
    EXPECT_DEATH(stream_copy(nullptr, &other.base, 1), "orvo_check failed");
}

} // namespace
