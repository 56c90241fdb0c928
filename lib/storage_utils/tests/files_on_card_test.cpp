// The file modules against the real storage service on the card model: settings files, JSON
// files, streams, directory walks, temporary files and archives, with card faults injected.
#include "dir_walk.h"
#include "temp_file.h"

#include <setting_provider.h>
#include <toolbox/json_helper.h>
#include <toolbox/stream/file_stream.h>
#include <toolbox/tar/tar_archive_storage.h>

#include "storage_test_support.h"

#include <core/record.h>

#include <gmock/gmock.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using storage_test::run_as;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The setting tables below reach these members by offset, so a member added here needs its own
// entry in kFields to be stored.
struct Config {
    int volume;
    char name[16];
};
// The values 5 and "desk" are the defaults, which a load falls back to when the file is missing or
// cannot be used.
const SettingProviderIntInterface kVolume = {nullptr, 5};
const SettingProviderStringInterface kName = {nullptr, "desk", sizeof(Config::name)};
const SettingProviderSetting kFields[] = {
    {"volume", &kVolume, nullptr, offsetof(Config, volume), SettingProviderSettingTypeInt},
    {"name", &kName, nullptr, offsetof(Config, name), SettingProviderSettingTypeString},
};
// The 2 is the number of entries in kFields and must change with it.
const SettingProviderStructInterface kRootInterface = {nullptr, kFields, 2};
// Offset 0 makes the field offsets count from the start of the Config passed to load and save.
const SettingProviderSetting kRoot = {nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

class FilesOnCardTest : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        storage_test::StorageFixture::SetUp();
        // The settings provider and the JSON file helper open the service by its record.
        if(!orvo_record_exists(RECORD_STORAGE)) {
            // Created only when missing, so a record that is already there is left in place.
            run_as("storage", [this] { orvo_record_create(RECORD_STORAGE, storage()); });
        }
    }
    // Runs as "tests", which decides where "/data" leads. The result leaves the lambda through a
    // captured local, so run_as has to finish before this returns. The provider is allocated with
    // version 1, the version the files below are measured against.
    bool load(const char* path, Config& c) {
        bool ok = false;
        run_as("tests", [&] {
            SettingProvider* p = setting_provider_alloc(path, 1, nullptr, 0);
            ok = setting_provider_load(p, &kRoot, &c);
            setting_provider_free(p);
        });
        return ok;
    }
    bool save(const char* path, const Config& c) {
        bool ok = false;
        run_as("tests", [&] {
            SettingProvider* p = setting_provider_alloc(path, 1, nullptr, 0);
            ok = setting_provider_save(p, &kRoot, &c);
            setting_provider_free(p);
        });
        return ok;
    }
};

TEST_F(FilesOnCardTest, SettingsFileIsCreatedSavedAndLoadedBack) {
    Config c{};
    // Nothing is at the path yet: the load still succeeds, fills in the defaults and writes them
    // to a new file.
    EXPECT_TRUE(load("/data/config.json", c));
    EXPECT_EQ(c.volume, 5);
    const std::string created = host_text("ext/apps_data/tests/config.json");
    // The tab is part of the searched text, so this also pins the layout of the written JSON.
    EXPECT_NE(created.find("\"version\":\t1"), std::string::npos);

    c.volume = 9;
    strcpy(c.name, "studio");
    EXPECT_TRUE(save("/data/config.json", c));
    Config back{};
    EXPECT_TRUE(load("/data/config.json", back));
    EXPECT_EQ(back.volume, 9);
    EXPECT_STREQ(back.name, "studio");
    // A finished save leaves no temporary file beside the settings.
    EXPECT_FALSE(fs::exists(host("ext/apps_data/tests/config.json.tmp")));
}

TEST_F(FilesOnCardTest, UnparseableSettingsFileIsKeptAside) {
    put_host_file("ext/s.json", "{oops");
    Config c{};
    // Broken JSON does not fail the load: the old text moves to the ".bad" name and a file with
    // the defaults takes its place.
    EXPECT_TRUE(load("/ext/s.json", c));
    EXPECT_EQ(c.volume, 5);
    EXPECT_EQ(host_text("ext/s.json.bad"), "{oops");
    EXPECT_NE(host_text("ext/s.json").find("\"volume\""), std::string::npos);
}

TEST_F(FilesOnCardTest, CurrentFileIsLeftAloneAndNewerOneIsKeptAside) {
    // Spaced differently from what the provider writes (a tab after the colon), so a rewrite would
    // show in the comparison even with equal values.
    const std::string current = "{ \"version\": 1, \"values\": { \"volume\": 3, \"name\": \"a\" } }";
    put_host_file("ext/s.json", current);
    Config c{};
    EXPECT_TRUE(load("/ext/s.json", c));
    EXPECT_EQ(c.volume, 3);
    EXPECT_EQ(host_text("ext/s.json"), current);

    const std::string newer = "{\"version\": 2, \"values\": {\"volume\": 4}}";
    put_host_file("ext/s.json", newer);
    EXPECT_TRUE(load("/ext/s.json", c));
    // c still held 3 from the first load and the file says 4, so 5 can only be the default.
    EXPECT_EQ(c.volume, 5);
    EXPECT_EQ(host_text("ext/s.json.bad"), newer);
}

TEST_F(FilesOnCardTest, FailingCardWritesLeaveTheOldSettingsFileIntact) {
    Config c{7, "old"};
    ASSERT_TRUE(save("/ext/s.json", c));
    const std::string before = host_text("ext/s.json");
    c.volume = 8;
    // One fault at a time, cleared before the comparison; the trace tells which one a failure
    // belongs to.
    for(uint32_t fault : {SimCardFaultWriteFail, SimCardFaultShortWrite, SimCardFaultRenameFail, SimCardFaultFull}) {
        SCOPED_TRACE(fault);
        sim_card_set_faults(fault);
        EXPECT_FALSE(save("/ext/s.json", c));
        sim_card_set_faults(0);
        // Compared as a whole, so a partly written file would be noticed as well as a changed
        // value.
        EXPECT_EQ(host_text("ext/s.json"), before);
    }
    // A disk error leaves the volume in error until it is mounted again.
    run_as("tests", [this] {
        storage_sd_unmount(storage(), "/ext");
        EXPECT_EQ(storage_sd_mount(storage(), "/ext"), FSE_OK);
    });
    Config back{};
    EXPECT_TRUE(load("/ext/s.json", back));
    // The last value saved without a fault; 8 was refused each time.
    EXPECT_EQ(back.volume, 7);
}

TEST_F(FilesOnCardTest, JsonFileRoundTrip) {
    run_as("audio", [] {
        // 0.75 is exact in binary, so it survives the trip through text. The thread name "audio"
        // puts the file in that folder of apps_data.
        EXPECT_EQ(json_config_write_single_number("/data/audio.json", "volume", 0.75f), JsonConfigStatusOk);
        float v = 0;
        EXPECT_EQ(json_config_read_single_number("/data/audio.json", "volume", &v, nullptr), JsonConfigStatusOk);
        EXPECT_FLOAT_EQ(v, 0.75f);
    });
    EXPECT_NE(host_text("ext/apps_data/audio/audio.json").find("0.75"), std::string::npos);
}

// Writes the text at the stream's current position without its terminator; true only if all of it
// went in.
bool insert_text(Stream* stream, const void* ctx) {
    const auto* text = static_cast<const char*>(ctx);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), strlen(text)) == strlen(text);
}

TEST_F(FilesOnCardTest, FileStreamDeleteAndInsert) {
    put_host_file("ext/d.txt", "0123456789");
    run_as("tests", [&] {
        Stream* s = file_stream_alloc(storage());
        ASSERT_TRUE(file_stream_open(s, "/ext/d.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(s, 3, StreamOffsetFromStart));
        // From position 3, "3456" is deleted and "abc" put in its place: "012" + "abc" + "789".
        // The position ends behind the inserted text, 3 + 3 = 6.
        EXPECT_TRUE(stream_delete_and_insert(s, 4, insert_text, "abc"));
        EXPECT_EQ(stream_tell(s), 6u);
        stream_free(s);
    });
    EXPECT_EQ(host_text("ext/d.txt"), "012abc789");
    EXPECT_FALSE(fs::exists(host("ext/.scratch.pad")));
}

TEST_F(FilesOnCardTest, DirWalkAndTempFile) {
    std::vector<std::string> seen;
    run_as("tests", [&] {
        TempFile* t = temp_file_alloc(storage());
        // An ASSERT in here leaves only the lambda; the checks after run_as still run.
        ASSERT_TRUE(temp_file_create(t, "/ext/w/a/b/f.bin"));
        EXPECT_TRUE(temp_file_write(t, "data", 4));
        // Closes the file and keeps it, so the walk and the host both see the finished content.
        temp_file_free(t);

        DirWalk* w = dir_walk_alloc(storage());
        ASSERT_TRUE(dir_walk_open(w, "/ext/w"));
        OrvoString* p = orvo_string_alloc();
        while(dir_walk_read(w, p, nullptr) == DirWalkOK) seen.push_back(orvo_string_get_cstr(p));
        orvo_string_free(p);
        dir_walk_close(w);
        dir_walk_free(w);
    });
    // Each folder holds a single entry, so this order does not depend on how the card sorts a
    // listing.
    EXPECT_THAT(seen, ElementsAre("/ext/w/a", "/ext/w/a/b", "/ext/w/a/b/f.bin"));
    EXPECT_EQ(host_text("ext/w/a/b/f.bin"), "data");
}

TEST_F(FilesOnCardTest, TarArchiveRoundTripOnTheCard) {
    put_host_file("ext/src/one.txt", "one");
    // 20000 is not a multiple of the 512-byte tar block (39 blocks are 19968, 32 bytes remain), so
    // the padding of the last block must not end up in the unpacked file.
    put_host_file("ext/src/sub/two.txt", std::string(20000, '2'));
    run_as("tests", [&] {
        TarArchive* a = tar_archive_alloc(storage());
        ASSERT_TRUE(tar_archive_open(a, "/ext/out.tar", TarOpenModeWrite));
        // Entries are stored under "src", which is why they unpack to /ext/dest/src.
        ASSERT_TRUE(tar_archive_add_dir(a, "/ext/src", "src"));
        ASSERT_TRUE(tar_archive_finalize(a));
        tar_archive_free(a);
        a = tar_archive_alloc(storage());
        ASSERT_TRUE(tar_archive_open(a, "/ext/out.tar", TarOpenModeReadAuto));
        EXPECT_TRUE(tar_archive_unpack_to(a, "/ext/dest", nullptr));
        tar_archive_free(a);
    });
    EXPECT_EQ(host_text("ext/dest/src/one.txt"), "one");
    EXPECT_EQ(host_text("ext/dest/src/sub/two.txt"), std::string(20000, '2'));
    // The host's own tar must be able to list the archive, so the format is not checked only
    // against the code that wrote it. This needs a tar command on the host.
    EXPECT_EQ(std::system(("tar -tf " + host("ext/out.tar") + " > /dev/null").c_str()), 0);
}

} // namespace
